// The coat's colours as a person names them, sampled from the subject of a photo: its colours clustered in L*a*b*,
// shades of one colour (the lit and the shaded side of the same fur) taken together, highlights and deep shadow
// left out, and each colour cleaned up a little, as a drawn character's would be.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

#include "maker/traits.h"

namespace kivro::service::maker {

struct CoatColour {
    cv::Vec3f lab;     // as a person names it (cleaned up)
    cv::Vec3f raw;     // as the photo shows it
    double share = 0;  // of the subject
};

struct Coat {
    std::vector<CoatColour> colours;  // distinct colours, most of the coat first; empty when nothing was sampled
    Pattern pattern = Pattern::solid;
    // Whether the main colour's darker shade lies over it in stripes (a tabby) and what that shade is.
    std::optional<cv::Vec3f> stripes;
    // The colour covering most of an area of the photo, among `colours` (its index); none when the area shows
    // too little of the subject.
    std::optional<std::size_t> main_in(const cv::Rect& area) const;

    cv::Mat labels;  // CV_32S at `scale` of the photo: index into `colours`, −1 off the subject
    double scale = 1;
};

struct SampleHints {
    std::optional<cv::Rect> head;  // where the head is, when a face or eyes tell it: its colours are the pet's own
    bool fur = true;               // a furred animal: vivid blues, greens, purples and pinks are what it wears
    std::vector<cv::Vec3f> worn;   // colours of what it wears, as the words give them: not its coat
};

// `mask`: CV_8UC1 of the photo's size, 255 on the subject.
Coat sample_coat(const cv::Mat& bgr, const cv::Mat& mask, const SampleHints& hints = {});

// A colour as a drawn character wears it: a little clearer than the photo's, near-whites white, near-greys grey.
cv::Vec3f cleaned(cv::Vec3f lab);

}  // namespace kivro::service::maker
