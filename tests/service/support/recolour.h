// A quick stand-in maker for tests of the job machinery that need a pet fast whatever the photo: it
// recolours the default pet towards the photo's main colour, taken from the middle of the photo,
// and gives it the job's id, name, description and style. The result is a complete, installable pet in the
// standard layout. The service itself runs the photo maker (photo_maker.h).
#pragma once

#include "maker/maker.h"

namespace kivro::service::testing {

Result<maker::Made> recolour(const maker::Input& input, const maker::Progress& progress);

}  // namespace kivro::service::testing
