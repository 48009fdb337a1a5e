// A pet window takes clicks only where it is drawn: the drawn shape of a captured PNG, and a real pet window
// given a shape over a real window of "another program", clicked with the real mouse.
#include <gtest/gtest.h>

#include <wincodec.h>
#include <windows.h>

#include <string>
#include <vector>

#include "desktop/pet_window_layout.h"
#include "platform/win32/com.h"
#include "platform/win32/window_shape.h"
#include "platform/win32/windows.h"
#include "win32_fixture.h"

namespace kivro::platform::win32 {
namespace {

using desktop::ShapeRect;
using testing::pump_until;
using testing::test_loop;

// A PNG of `width` × `height` clear pixels with the rectangles `drawn` opaque, encoded by WIC as a capture is.
std::vector<uint8_t> png_with(int width, int height, const std::vector<RECT>& drawn) {
    // Four bytes a pixel, all zero, so whatever no rectangle covers stays fully transparent.
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4), 0);
    // The right and bottom edges are exclusive. Nothing clips a rectangle to the picture, so
    // callers must keep each one inside `width` × `height`.
    for (const RECT& rect : drawn)
        for (LONG y = rect.top; y < rect.bottom; ++y)
            for (LONG x = rect.left; x < rect.right; ++x) {
                uint8_t* pixel = &pixels[static_cast<size_t>((y * width + x) * 4)];
                // The bytes are blue, green, red, alpha, matching the BGRA format given to the
                // encoder below. Alpha 255 is what makes the pixel opaque.
                pixel[0] = 40, pixel[1] = 80, pixel[2] = 120, pixel[3] = 255;
            }
    // Creating the factory needs COM on this thread, which main sets up before the tests run.
    Com<IWICImagingFactory> factory;
    EXPECT_HRESULT_SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put())));
    Com<IStream> stream;
    // TRUE ties the memory block to the stream: the last release frees it, so nothing here calls
    // GlobalFree.
    EXPECT_HRESULT_SUCCEEDED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.put()));
    Com<IWICBitmapEncoder> encoder;
    EXPECT_HRESULT_SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put()));
    EXPECT_HRESULT_SUCCEEDED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache));
    Com<IWICBitmapFrameEncode> frame;
    EXPECT_HRESULT_SUCCEEDED(encoder->CreateNewFrame(frame.put(), nullptr));
    EXPECT_HRESULT_SUCCEEDED(frame->Initialize(nullptr));
    EXPECT_HRESULT_SUCCEEDED(frame->SetSize(static_cast<UINT>(width), static_cast<UINT>(height)));
    // SetPixelFormat may replace `format` with the nearest one the encoder supports. The check
    // after it makes sure the bytes are really written as BGRA.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    EXPECT_HRESULT_SUCCEEDED(frame->SetPixelFormat(&format));
    EXPECT_TRUE(IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA));
    EXPECT_HRESULT_SUCCEEDED(frame->WritePixels(static_cast<UINT>(height), static_cast<UINT>(width * 4),
                                                static_cast<UINT>(pixels.size()), pixels.data()));
    // The frame has to be committed before the encoder; only after both is the PNG complete in the
    // stream.
    EXPECT_HRESULT_SUCCEEDED(frame->Commit());
    EXPECT_HRESULT_SUCCEEDED(encoder->Commit());
    HGLOBAL memory = nullptr;
    EXPECT_HRESULT_SUCCEEDED(::GetHGlobalFromStream(stream.get(), &memory));
    ULARGE_INTEGER size{};
    // Moving by zero from the current position just reports that position, which is taken as the
    // PNG's length. The memory block can be larger than the data, so its own size would not do.
    EXPECT_HRESULT_SUCCEEDED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &size));
    const auto* bytes = static_cast<const uint8_t*>(::GlobalLock(memory));
    // Copied while the block is locked, because it goes away with the stream when this function
    // returns.
    std::vector<uint8_t> png(bytes, bytes + size.QuadPart);
    ::GlobalUnlock(memory);
    return png;
}

TEST(Win32Shape, CapturedPixelsGiveTheDrawnShapeAtTheWindowsSize) {
    const auto png = png_with(40, 30, {{4, 2, 10, 12}, {20, 20, 40, 30}});
    auto same = png_drawn_shape(png, 40, 30);
    ASSERT_TRUE(same) << same.error();
    // RECT holds edges and ShapeRect a size: 4..10 by 2..12 becomes 6 wide and 10 high at (4, 2).
    // Comparing vectors also fixes the order of the rectangles.
    EXPECT_EQ(*same, (std::vector<ShapeRect>{{4, 2, 6, 10}, {20, 20, 20, 10}}));
    // A capture at half the window's pixels (another scale) covers the same part of the window.
    auto doubled = png_drawn_shape(png, 80, 60);
    ASSERT_TRUE(doubled) << doubled.error();
    EXPECT_EQ(*doubled, (std::vector<ShapeRect>{{8, 4, 12, 20}, {40, 40, 40, 20}}));
    // A readable picture with nothing drawn succeeds with an empty list, unlike the empty input
    // below, which is an error.
    auto clear = png_drawn_shape(png_with(16, 16, {}), 16, 16);
    ASSERT_TRUE(clear) << clear.error();
    EXPECT_TRUE(clear->empty());

    EXPECT_FALSE(png_drawn_shape({}, 16, 16));
    const std::vector<uint8_t> not_png = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    const auto refused = png_drawn_shape(not_png, 16, 16);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("could not read the capture: ")) << refused.error();
}

// A plain window of "another program" that counts the clicks it gets.
struct Below {
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // The click is counted and still passed on for default handling.
        if (message == WM_LBUTTONDOWN) ++clicks;
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    Below(int x, int y, int width, int height) {
        WNDCLASSW type{};
        type.lpfnWndProc = &procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"KivroTestBelow";
        type.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        ::RegisterClassW(&type);
        // A popup has no frame, so its client area fills the rectangle and a press anywhere
        // arrives as WM_LBUTTONDOWN.
        window = ::CreateWindowExW(0, L"KivroTestBelow", L"below", WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr,
                                   nullptr, type.hInstance, nullptr);
        clicks = 0;
    }
    ~Below() { ::DestroyWindow(window); }
    HWND window = nullptr;
    // Static because the window procedure has no object to reach. The constructor sets it back to
    // zero, so only one Below can be counted at a time.
    static inline int clicks = 0;
};

// The clicks a pet window gets, counted in front of the backend's own window procedure.
WNDPROC pet_procedure = nullptr;
int pet_clicks = 0;
LRESULT CALLBACK counting_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_LBUTTONDOWN) ++pet_clicks;
    // The value SetWindowLongPtrW returns may be a handle instead of a plain address, so it must
    // go through CallWindowProcW.
    return ::CallWindowProcW(pet_procedure, window, message, wparam, lparam);
}

// Moves the real cursor, in screen coordinates. A failed ASSERT here leaves only this helper, not
// the test that called it.
void click_at(POINT point) {
    ASSERT_TRUE(::SetCursorPos(point.x, point.y));
    INPUT press[2] = {};
    press[0].type = press[1].type = INPUT_MOUSE;
    press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(::SendInput(2, press, sizeof(INPUT)), 2u);
}

TEST(Win32Shape, AClickOnAClearPixelOfAPetWindowReachesTheWindowBelow) {
    Win32Windows windows{test_loop()};
    const WindowSpec spec = desktop::pet_window_spec("kivro", 1.0, desktop::Position{200, 150});
    ASSERT_TRUE(windows.create(spec));
    HWND pet = windows.handle(spec.label);
    RECT frame{};
    ::GetWindowRect(pet, &frame);
    // Covers exactly the pet window's rectangle, so a click the pet lets through lands here. Being
    // created later, it could lie above the pet, hence the topmost call that follows.
    Below below(frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
    ::SetWindowPos(pet, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    pet_procedure = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(pet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&counting_procedure)));
    pet_clicks = 0;
    // The condition never holds, so this simply dispatches messages for 200 ms to let both windows
    // settle before the clicks.
    pump_until([] { return false; }, std::chrono::milliseconds(200));

    // The pet drawn in a block near the window's bottom; its top part is clear.
    const POINT drawn{frame.left + 60, frame.bottom - 40};
    const POINT clear{frame.left + 20, frame.top + 20};
    // The shape is relative to the window: x 40..120, y from height - 80 to height - 20. `drawn`
    // is at (60, height - 40), inside it; `clear` is at x 20, left of it.
    ASSERT_TRUE(set_window_shape(pet, {{40, frame.bottom - frame.top - 80, 80, 60}}));
    struct Case {
        const char* what;
        POINT point;
        HWND hit;
        // Both counts are running totals, not reset between cases: the second case still expects
        // the pet's 1 from the first.
        int pet_clicks;
        int below_clicks;
    };
    for (const Case& c : {Case{"a drawn pixel", drawn, pet, 1, 0}, Case{"a clear pixel", clear, below.window, 1, 1}}) {
        EXPECT_EQ(::WindowFromPoint(c.point), c.hit) << c.what;
        click_at(c.point);
        // Input arrives through the message queue, so the counts change only while messages are
        // dispatched. After a timeout the checks below show which count is off.
        pump_until([&] { return pet_clicks == c.pet_clicks && Below::clicks == c.below_clicks; });
        EXPECT_EQ(pet_clicks, c.pet_clicks) << c.what;
        EXPECT_EQ(Below::clicks, c.below_clicks) << c.what;
    }

    // Nothing drawn: nothing of the window takes a click.
    ASSERT_TRUE(set_window_shape(pet, {}));
    EXPECT_EQ(::WindowFromPoint(drawn), below.window);
    // The whole window again.
    clear_window_shape(pet);
    // `clear` lay outside both earlier shapes, so a hit here shows that the limit is gone, which
    // an empty shape would not give.
    EXPECT_EQ(::WindowFromPoint(clear), pet);

    ::SetWindowLongPtrW(pet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pet_procedure));
    ASSERT_TRUE(windows.destroy(spec.label));
}

}  // namespace
}  // namespace kivro::platform::win32
