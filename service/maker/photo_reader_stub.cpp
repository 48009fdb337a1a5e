// Placeholder of the photo reader until it lands: the photo's mean colour as the coat.
#include <opencv2/core.hpp>

#include "maker/reader.h"

namespace kivro::service::maker {

Traits read_photo(const Photo& photo, Traits traits) {
    const cv::Scalar mean = cv::mean(photo.bgr);
    traits.base = {static_cast<uint8_t>(mean[2]), static_cast<uint8_t>(mean[1]), static_cast<uint8_t>(mean[0])};
    traits.parts = {traits.base, traits.base, traits.base, traits.base,
                    traits.base, traits.base, traits.base, traits.base};
    return traits;
}

std::optional<std::string> refusal(const Traits&) { return std::nullopt; }

}  // namespace kivro::service::maker
