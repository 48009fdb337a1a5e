/*
 * Turns a picture of a window into the region that window is cut to. The PNG is decoded into
 * 32-bit pixels, `desktop::drawn_shape` finds the drawn rectangles, and these are scaled if the
 * picture and the window differ in size. `set_window_shape` then packs such a list into one region
 * and hands it to the system.
 */
#include "platform/win32/window_shape.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/win32/com.h"
#include "platform/win32/system/text.h"

namespace kivro::platform::win32 {

namespace {

std::string hresult(HRESULT code) {
    return error_text(static_cast<DWORD>(code));
}

}  // namespace

Result<std::vector<desktop::ShapeRect>> png_drawn_shape(std::span<const uint8_t> png, int32_t width, int32_t height) {
    if (png.empty() || png.size() > std::numeric_limits<DWORD>::max()) return fail("the capture is empty");
    Com<IWICImagingFactory> factory;
    HRESULT result = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                        reinterpret_cast<void**>(factory.put()));
    if (FAILED(result)) return fail("could not start the image decoder: " + hresult(result));
    Com<IWICStream> stream;
    result = factory->CreateStream(stream.put());
    // From here each step runs only if the one before succeeded, so a single check after GetSize
    // covers the whole chain. The stream reads `png` in place without copying it, so the bytes
    // must stay valid until the pixels are copied.
    if (SUCCEEDED(result))
        result = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
    Com<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(result))
        result = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
    Com<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(result)) result = decoder->GetFrame(0, frame.put());
    Com<IWICFormatConverter> converter;
    if (SUCCEEDED(result)) result = factory->CreateFormatConverter(converter.put());
    // Whatever format the PNG has, the pixels come out as four bytes each, blue, green, red and
    // alpha, which the stride below counts on.
    if (SUCCEEDED(result))
        result = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
    UINT image_width = 0;
    UINT image_height = 0;
    if (SUCCEEDED(result)) result = converter->GetSize(&image_width, &image_height);
    if (FAILED(result)) return fail("could not read the capture: " + hresult(result));
    // The limit also keeps the buffer's size within a UINT: 16384 × 4 × 16384 is 1,073,741,824
    // bytes.
    if (image_width == 0 || image_height == 0 || image_width > 16384 || image_height > 16384)
        return fail("the capture has no usable size");
    const UINT stride = image_width * 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * image_height);
    result = converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data());
    if (FAILED(result)) return fail("could not read the capture: " + hresult(result));

    auto shape = desktop::drawn_shape(pixels, static_cast<int32_t>(image_width), static_cast<int32_t>(image_height),
                                      static_cast<int32_t>(stride));
    if (static_cast<int32_t>(image_width) == width && static_cast<int32_t>(image_height) == height) return shape;
    // Scaled outwards, so that a drawn pixel never ends up outside the window's shape.
    const double sx = static_cast<double>(width) / image_width;
    const double sy = static_cast<double>(height) / image_height;
    // For an image 200 wide and a window 150 wide sx is 0.75: a rectangle at x 3 with width 2 runs
    // from 2.25 to 3.75, which becomes 2 to 4.
    for (auto& rect : shape) {
        const auto left = static_cast<int32_t>(std::floor(rect.x * sx));
        const auto top = static_cast<int32_t>(std::floor(rect.y * sy));
        const auto right = static_cast<int32_t>(std::ceil((rect.x + rect.width) * sx));
        const auto bottom = static_cast<int32_t>(std::ceil((rect.y + rect.height) * sy));
        // Both edges can round to the same pixel, as when the window has width 0; the rectangle
        // still keeps one pixel each way.
        rect = desktop::ShapeRect{left, top, std::max(1, right - left), std::max(1, bottom - top)};
    }
    return shape;
}

Status set_window_shape(HWND window, const std::vector<desktop::ShapeRect>& shape) {
    // The region's data: a header and the rectangles.
    std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + shape.size() * sizeof(RECT));
    auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
    header->dwSize = sizeof(RGNDATAHEADER);
    header->iType = RDH_RECTANGLES;
    header->nCount = static_cast<DWORD>(shape.size());
    header->nRgnSize = static_cast<DWORD>(shape.size() * sizeof(RECT));
    // Starts inside out, so that the first rectangle replaces all four sides.
    RECT bounds{std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::max(), std::numeric_limits<LONG>::min(),
                std::numeric_limits<LONG>::min()};
    auto* rects = reinterpret_cast<RECT*>(data.data() + sizeof(RGNDATAHEADER));
    for (size_t i = 0; i < shape.size(); ++i) {
        const auto& s = shape[i];
        // The right and bottom edges are exclusive: x 10 with width 5 covers pixels 10 to 14 and
        // gives right 15.
        rects[i] = RECT{s.x, s.y, s.x + s.width, s.y + s.height};
        bounds = RECT{std::min(bounds.left, rects[i].left), std::min(bounds.top, rects[i].top),
                      std::max(bounds.right, rects[i].right), std::max(bounds.bottom, rects[i].bottom)};
    }
    // With no rectangle the loop leaves `bounds` inside out, so an empty box is given instead.
    header->rcBound = shape.empty() ? RECT{0, 0, 0, 0} : bounds;
    // The region is ours until SetWindowRgn succeeds, so the failure path below has to delete it.
    HRGN region = ::ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), reinterpret_cast<RGNDATA*>(data.data()));
    if (region == nullptr) return fail("could not make the window's shape: " + last_error_text());
    // Once set, the region is the window's: the system frees it.
    if (::SetWindowRgn(window, region, TRUE) == 0) {
        ::DeleteObject(region);
        return fail("could not give the window its shape: " + last_error_text());
    }
    return {};
}

// A null region removes the shape. An empty region would do the opposite and leave nothing of the
// window to see or click.
void clear_window_shape(HWND window) {
    ::SetWindowRgn(window, nullptr, TRUE);
}

}  // namespace kivro::platform::win32
