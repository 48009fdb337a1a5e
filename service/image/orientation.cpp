/*
 * Reads the orientation from a JPEG's EXIF data with libexif and undoes it on an OpenCV image. The
 * number from `exif_orientation` selects the case in `upright`; its fallback of 1 lands in the
 * default, which changes nothing.
 */
#include "image/orientation.h"

#include <libexif/exif-data.h>

#include <opencv2/core.hpp>

namespace kivro::service::image {

int exif_orientation(std::string_view jpeg) {
    ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(jpeg.data()),
                                             static_cast<unsigned>(jpeg.size()));
    if (!data) return 1;
    int orientation = 1;
    // The entry belongs to `data`, so its value has to be read before the unref below.
    if (ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data && entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
        if (value >= 1 && value <= 8) orientation = value;
    }
    exif_data_unref(data);
    return orientation;
}

cv::Mat upright(const cv::Mat& image, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2:
            cv::flip(image, out, 1);
            return out;
        case 3:
            cv::rotate(image, out, cv::ROTATE_180);
            return out;
        case 4:
            cv::flip(image, out, 0);
            return out;
        case 5:
            cv::transpose(image, out);
            return out;
        case 6:
            cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
            return out;
        case 7:
            cv::transpose(image, out);
            // Flipping both axes after the transpose mirrors over the other diagonal: the top left
            // pixel of a 4×3 picture ends at the bottom right of a 3×4 one.
            cv::flip(out, out, -1);
            return out;
        case 8:
            cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            return out;
        default:
            // This shares its pixels with `image`; the other cases fill a new buffer.
            return image;
    }
}

}  // namespace kivro::service::image
