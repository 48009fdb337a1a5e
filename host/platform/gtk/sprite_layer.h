// A pet window's sprite layer: the pet's frame painted by the toplevel itself, under its transparent web view.
//
// The toplevel's own `draw` paints the whole window: the web view (background alpha 0) is drawn into a buffer of
// the layer's that keeps its pixels between paints (the view repaints only what changed in its page, over what is
// there, so what it repaints is cleared first), then the dirty area is cleared to fully transparent pixels, the
// current frame painted at the bottom centre, and the page's pixels (bubble and menu included) over it.
//
// A frame change is painted at once, straight to the window and outside GTK's paint cycle: only the frame's box,
// from the kept page pixels (skipped when the page has none there). It wakes neither the web process nor the
// page, nor GTK's frame clock.
//
// Frames are cut from the sheet and scaled once (`SpriteSheets`), to the window's device pixels, and shared by
// every layer showing the same sheet at the same scale; the last layer to let go frees them.
//
// The window takes the pointer only where something is drawn: its input shape is the current frame's opaque
// pixels (worked out once per frame, with the frames) joined with the page's (the bubble, the menu), kept from
// the page's paints. Elsewhere clicks reach the windows under it. The shape is sent to the X server only when it
// changes, on a frame flip or a page paint; the page is never asked.
//
// Loop thread only.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kivro::platform::gtk {

// The frames of one sheet at one scale, in device pixels (premultiplied ARGB32 surfaces carrying their device
// scale, so they paint at logical size).
struct ScaledFrames {
    ScaledFrames() = default;
    ~ScaledFrames();
    ScaledFrames(const ScaledFrames&) = delete;
    ScaledFrames& operator=(const ScaledFrames&) = delete;

    // One frame cut to the box of its visible pixels, `x`, `y` device pixels into the frame.
    struct Frame {
        cairo_surface_t* surface = nullptr;
        int x = 0;
        int y = 0;
        // Where the frame takes the pointer: its opaque pixels, logical pixels from the frame's top-left corner.
        cairo_region_t* shape = nullptr;
    };
    std::map<std::pair<uint32_t, uint32_t>, Frame> frames;   // (row, column)
    // Each row's drawn bounds (its frames' pixels more than faintly opaque), in the manifest's pixels; a row with
    // nothing drawn has none.
    std::map<uint32_t, SpriteRowBounds> row_bounds;
    int width = 0;    // device pixels
    int height = 0;
    int device_scale = 1;
    double scale = 1.0;
};

class SpriteSheets {
public:
    // The frames of `sheet` at `device_scale`, shared when some layer holds them already.
    Result<std::shared_ptr<const ScaledFrames>> frames(const SpriteSheet& sheet, int device_scale);
    // Reads and cuts the frames of `sheet` at `device_scale`. Any thread (cairo image surfaces and libwebp only).
    static Result<std::shared_ptr<const ScaledFrames>> make(const SpriteSheet& sheet, int device_scale);
    // Keeps `frames` as the frames of `sheet` at `device_scale` for the layers that ask next (while anyone holds
    // them).
    void keep(const SpriteSheet& sheet, int device_scale, const std::shared_ptr<const ScaledFrames>& frames);

private:
    std::map<std::string, std::weak_ptr<const ScaledFrames>> m_kept;
};

class SpriteLayer {
public:
    SpriteLayer(GtkWidget* window, SpriteSheets& sheets);
    ~SpriteLayer();
    SpriteLayer(const SpriteLayer&) = delete;
    SpriteLayer& operator=(const SpriteLayer&) = delete;

    Status set_sheet(const SpriteSheet& sheet);
    Status play(const SpriteAnimation& animation);
    std::optional<SpriteFrame> shown() const;
    std::vector<SpriteRowBounds> row_bounds() const;
    // Whether the window's input shape holds (x, y), logical pixels from its top-left corner; true before the
    // layer has given it one (the window then takes the pointer everywhere).
    bool takes_input_at(double x, double y) const;

private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data);
    static gboolean on_flip(gpointer data);
    static void on_scale_factor(GObject* object, GParamSpec*, gpointer data);
    void show(size_t index);
    // Paints a flipped frame straight to the window, outside GTK's paint cycle: the frame's box is cleared, the
    // frame drawn, and the page's kept pixels over it (only where the page has any). The web view is not asked to
    // draw. False when the window cannot be painted so (not shown yet, or its page buffer is not current).
    bool paint_flip();
    void compose(cairo_t* cr, bool with_page);
    bool page_in_box();
    void stop_timer();
    // Scans the page buffer inside `clip` (logical pixels) again for the page's part of the input shape.
    void reshape_page(const cairo_region_t* clip);
    // Gives the window the input shape of what it shows now, when that differs from the one it has.
    void update_input_shape();
    // The frame's box in the window, logical pixels.
    GdkRectangle box() const;
    void queue_box();

    GtkWidget* m_window;
    SpriteSheets& m_sheets;
    gulong m_draw_handler = 0;
    gulong m_scale_handler = 0;
    gulong m_allocate_handler = 0;
    gulong m_map_handler = 0;
    static void on_reshape(GtkWidget* widget, GdkRectangle* allocation, gpointer data);
    static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer data);
    void resend_input_shape();
    guint m_timer = 0;
    std::optional<SpriteSheet> m_sheet;
    std::shared_ptr<const ScaledFrames> m_frames;
    std::optional<SpriteAnimation> m_animation;
    size_t m_index = 0;
    std::optional<std::pair<uint32_t, uint32_t>> m_shown;   // (row, column)
    // What the web view has painted so far, at the window's size and scale.
    cairo_surface_t* m_page = nullptr;
    int m_page_width = 0;
    int m_page_height = 0;
    int m_page_scale = 0;
    // The frame's box composed off screen for a flip, a surface of the window's kind (logical size, scale).
    cairo_surface_t* m_box = nullptr;
    int m_box_width = 0;
    int m_box_height = 0;
    int m_box_scale = 0;
    // Whether the page has any pixel inside the frame's box, known since the page buffer last changed.
    std::optional<bool> m_page_in_box;
    // Frame boxes invalidated by flips since the last paint (logical pixels).
    cairo_region_t* m_flipped = cairo_region_create();
    // Where the page buffer holds opaque pixels, and the input shape the window was given (logical pixels).
    cairo_region_t* m_page_shape = cairo_region_create();
    cairo_region_t* m_input_shape = nullptr;
    // Where the playing animation takes the pointer: the opaque pixels of all its frames together, logical pixels
    // from the frame's top-left corner. The input shape follows the animation rather than every flip, so a
    // breathing or walking pet sends the X server no new shape four times a second.
    cairo_region_t* m_animation_shape = nullptr;
    void reshape_animation();
};

}  // namespace kivro::platform::gtk
