#include "image/encode.h"

#include <png.h>
#include <webp/decode.h>

namespace kivro::service::image {

namespace {

constexpr const char* encode_failed_text = "Kivro couldn't put the pet together.";

}  // namespace

Result<std::string> encode_webp(const WebPConfig& config, const Raster& raster) {
    if (!WebPValidateConfig(&config)) return fail("the WebP settings are not valid");
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return fail("the WebP encoder could not start");
    picture.use_argb = 1;
    picture.width = raster.width;
    picture.height = raster.height;
    const bool imported = raster.order == Raster::Order::bgra
                              ? WebPPictureImportBGRA(&picture, raster.data, raster.stride)
                              : WebPPictureImportRGBA(&picture, raster.data, raster.stride);
    if (!imported) {
        WebPPictureFree(&picture);
        return fail("the pixels could not be handed to the WebP encoder");
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    WebPPictureFree(&picture);
    std::string bytes;
    if (encoded) bytes.assign(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    if (!encoded) return fail("the WebP encoder failed");
    return bytes;
}

Result<std::string> encode_webp(const cv::Mat& bgra, WebpKind kind) {
    if (bgra.type() != CV_8UC4 || bgra.empty()) return fail(encode_failed_text);
    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail(encode_failed_text);
    if (kind == WebpKind::lossless) {
        // Level 1 of 9: pixel-art sheets come out within a few kilobytes of the slowest level at a fraction of its
        // time.
        if (!WebPConfigLosslessPreset(&config, 1)) return fail(encode_failed_text);
    } else {
        // Quality 90 at method 0, the fastest: a photo-like sheet in about 0.5 MB, 1.6 to 1.9 times smaller than
        // lossless, in half the time of method 2 (which saves another fifth of the size).
        config.quality = 90;
        config.method = 0;
        config.alpha_quality = 100;  // the silhouette stays exact; only colours are approximated
        config.alpha_filtering = 0;
        config.exact = 0;  // colours under fully transparent pixels may change: they are never seen
    }
    // A second thread for the alpha plane of lossy sheets (the bytes are the same either way); workers run at a
    // lower priority, so the desktop still comes first.
    config.thread_level = kind == WebpKind::lossy ? 1 : 0;
    const cv::Mat continuous = bgra.isContinuous() ? bgra : bgra.clone();
    auto bytes = encode_webp(config, {continuous.data, continuous.cols, continuous.rows,
                                      static_cast<int>(continuous.step[0]), Raster::Order::bgra});
    if (!bytes) return fail(encode_failed_text);
    return bytes;
}

Result<std::string> encode_png(const cv::Mat& bgra) {
    if ((bgra.type() != CV_8UC4 && bgra.type() != CV_8UC3) || bgra.empty()) return fail(encode_failed_text);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(bgra.cols);
    image.height = static_cast<png_uint_32>(bgra.rows);
    image.format = bgra.type() == CV_8UC4 ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    const auto stride = static_cast<png_int_32>(bgra.step[0]);  // in samples, which are bytes here
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data, stride, nullptr)) {
        return fail(encode_failed_text);
    }
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, bgra.data, stride, nullptr)) {
        return fail(encode_failed_text);
    }
    bytes.resize(size);
    return bytes;
}

cv::Mat decode_webp(std::string_view bytes) {
    int width = 0, height = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!WebPGetInfo(data, bytes.size(), &width, &height)) return {};
    cv::Mat out(height, width, CV_8UC4);
    if (!WebPDecodeBGRAInto(data, bytes.size(), out.data, out.total() * 4, static_cast<int>(out.step[0]))) return {};
    return out;
}

}  // namespace kivro::service::image
