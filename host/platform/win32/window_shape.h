// A pet window takes the pointer only where it is drawn. Its web view draws the pet, its bubble and its menu, so
// the drawn pixels are read from what the view shows (a PNG capture of it, `ICoreWebView2::CapturePreview`), and
// the window's region is set to them: Windows neither draws nor hit-tests a window outside its region, so a click
// on a clear pixel reaches the window under it, whatever process that window (or the web view's own child
// windows) belongs to.
//
// Loop thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "desktop/drawn_shape.h"

namespace kivro::platform::win32 {

// The drawn shape of the PNG image `png`, in the pixels of a `width` × `height` window (the image is scaled to it
// when its size differs). Fails with the decoder's text when `png` is no readable image.
Result<std::vector<desktop::ShapeRect>> png_drawn_shape(std::span<const uint8_t> png, int32_t width, int32_t height);

// Gives `window` the region `shape` (window pixels from its top-left corner); an empty shape takes no click at
// all. Fails with the system's text.
Status set_window_shape(HWND window, const std::vector<desktop::ShapeRect>& shape);

// The whole window takes the pointer again.
void clear_window_shape(HWND window);

}  // namespace kivro::platform::win32
