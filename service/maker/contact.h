// A contact sheet of a made pet, for people tuning the art: every animation's frames in a labelled row, shown on a
// light checkerboard at the size a pet usually has on the desktop.
#pragma once

#include <opencv2/core.hpp>

#include "base/json.h"

namespace kivro::service::maker {

// `sheet`: the decoded sprite sheet (CV_8UC4 BGRA, straight alpha); `manifest`: its pet.json. Cells are shown
// `cell_display_width` pixels wide. Answers an opaque CV_8UC3 BGR image.
cv::Mat contact_sheet(const cv::Mat& sheet, const Json& manifest, int cell_display_width = 140);

}  // namespace kivro::service::maker
