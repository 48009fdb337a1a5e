#include "platform/gtk/sprite_layer.h"

#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace kivro::platform::gtk {

namespace {

// A sheet past this many pixels is refused rather than decoded (the pet format's own limits are far below).
constexpr uint64_t most_sheet_pixels = 8192ull * 8192ull;

// Lets the decoders return early on an error without leaking. Cairo's create functions report
// failure through an error surface rather than null, hence the status checks after each creation,
// and destroying such a surface is allowed.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

Result<std::vector<uint8_t>> read_file(const std::filesystem::path& file) {
    auto read = read_regular_file(file);
    if (!read) return std::unexpected("could not open the spritesheet " + file.filename().string());
    return std::move(read->bytes);
}

// Decodes straight into the pixels of a cairo surface, so no second full-size buffer is needed.
// The header is read first because the surface must have its final size before the decoder runs.
Result<Surface> decode_webp(const std::vector<uint8_t>& bytes) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected("the WebP decoder could not start");
    if (WebPGetFeatures(bytes.data(), bytes.size(), &config.input) != VP8_STATUS_OK)
        return std::unexpected("the spritesheet is not a readable WebP image");
    const int width = config.input.width;
    const int height = config.input.height;
    // The sides are widened to 64 bits before multiplying, so the product cannot overflow an int.
    // 8192x8192 just passes; 8192x8193 is refused.
    if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > most_sheet_pixels)
        return std::unexpected("the spritesheet is too large to show");
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected("there is no memory for the spritesheet");
    // Cairo requires a flush before its pixels are written directly, and
    // `cairo_surface_mark_dirty` afterwards, so that it drops anything it cached about the old
    // contents.
    cairo_surface_flush(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Premultiplied B, G, R, A bytes: cairo's ARGB32 on a little-endian machine.
    config.output.colorspace = MODE_bgrA;
    // The decoder writes into memory that the surface owns. With this flag set,
    // `WebPFreeDecBuffer` leaves that memory alone; without it the surface's pixels would be taken
    // for the decoder's own.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = cairo_image_surface_get_data(surface.get());
    // The row length comes from cairo, which may pad rows; the decoder has to step by the same
    // amount or the image would shear.
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::unexpected("the spritesheet is not a readable WebP image");
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Feeds the bytes in memory to cairo's PNG reader through a callback that advances `at`. `reader`
// lives on the stack, which is enough because cairo reads the whole image before the create call
// returns.
Result<Surface> decode_png(const std::vector<uint8_t>& bytes) {
    struct Reader {
        const std::vector<uint8_t>* bytes;
        size_t at = 0;
    } reader{&bytes};
    Surface surface(cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
            auto* r = static_cast<Reader*>(closure);
            // Cairo expects exactly `length` bytes or an error. With 100 bytes held and `at` at
            // 96, a request for 8 fails because only 4 remain. `at` never passes the size, so the
            // subtraction cannot wrap.
            if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::copy_n(r->bytes->data() + r->at, length, data);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return std::unexpected("the spritesheet is not a readable PNG image");
    return surface;
}

Result<Surface> decode(const std::filesystem::path& file) {
    auto bytes = read_file(file);
    if (!bytes) return std::unexpected(bytes.error());
    const auto& b = *bytes;
    // The format is told by content, not by file extension. A WebP file has "RIFF" in bytes 0 to 3
    // and "WEBP" in bytes 8 to 11, with a length field between them. The size is tested first so
    // that a short or empty file is never indexed past its end.
    if (b.size() >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") && std::equal(b.begin() + 8, b.begin() + 12, "WEBP"))
        return decode_webp(b);
    if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return decode_png(b);
    return std::unexpected("the spritesheet is neither a PNG nor a WebP image");
}

// The key names what the finished frames depend on: the file with its time and size, the cell
// layout, both scales, the filter choice and the rows. A rewritten sheet thus gets a new key
// instead of stale frames. A new field that affects the result must be added here too. The
// `error_code` overloads do not throw, so a missing file still yields a key and `decode` reports
// the failure.
std::string key_of(const SpriteSheet& sheet, int device_scale) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(sheet.file, error);
    const auto size = std::filesystem::file_size(sheet.file, error);
    std::string key = sheet.file.string() + '|' + std::to_string(modified.time_since_epoch().count()) + '|' +
                      std::to_string(size) + '|' + std::to_string(sheet.cell.width) + 'x' +
                      std::to_string(sheet.cell.height) + '|' + std::to_string(sheet.columns) + '|' +
                      std::to_string(sheet.scale) + '|' + std::to_string(device_scale) + (sheet.pixel_art ? "|p" : "|s");
    for (const auto& [row, count] : sheet.rows) key += '|' + std::to_string(row) + ':' + std::to_string(count);
    return key;
}

// A pixel at least this opaque (of 255) takes the pointer; the faint rim of a soft edge lets it through.
constexpr uint32_t least_input_alpha = 16;

// The opaque pixels of the premultiplied ARGB32 image `data` inside `area` (device pixels), as a region in logical
// pixels: each run of opaque pixels in a row, widened to whole logical pixels.
cairo_region_t* opaque_region(const unsigned char* data, int stride, const cairo_rectangle_int_t& area, int device_scale) {
    std::vector<cairo_rectangle_int_t> runs;
    const int scale = std::max(1, device_scale);
    const auto floor_div = [scale](int v) { return v >= 0 ? v / scale : -((-v + scale - 1) / scale); };
    const auto ceil_div = [scale](int v) { return v >= 0 ? (v + scale - 1) / scale : -(-v / scale); };
    for (int y = area.y; y < area.y + area.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = area.x; x < area.x + area.width;) {
            if ((row[x] >> 24) < least_input_alpha) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < area.x + area.width && (row[x] >> 24) >= least_input_alpha) ++x;
            const int left = floor_div(start), top = floor_div(y);
            runs.push_back({left, top, ceil_div(x) - left, ceil_div(y + 1) - top});
        }
    }
    return cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size()));
}

// A pixel more opaque than this (of 255) counts as drawn for a row's bounds: the anti-aliased fringe of an edge
// does not lift a bubble standing on the pet.
constexpr uint32_t least_drawn_alpha = 48;

// The box of the pixels of `frame` (premultiplied ARGB32, device pixels) more than faintly opaque: left, top and
// one past the right; nothing when there are none.
std::optional<std::array<int, 3>> drawn_box(cairo_surface_t* frame) {
    cairo_surface_flush(frame);
    const int width = cairo_image_surface_get_width(frame);
    const int height = cairo_image_surface_get_height(frame);
    const int stride = cairo_image_surface_get_stride(frame);
    const unsigned char* data = cairo_image_surface_get_data(frame);
    int left = width, top = -1, right = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            if ((row[x] >> 24) <= least_drawn_alpha) continue;
            if (top < 0) top = y;
            left = std::min(left, x);
            right = std::max(right, x + 1);
        }
    }
    if (top < 0) return std::nullopt;
    return std::array{left, top, right};
}

// `frame` cut to the box of its pixels that are not fully transparent (a cell is mostly empty around the pet),
// with its input shape; takes the surface over.
ScaledFrames::Frame crop(cairo_surface_t* frame, int device_scale) {
    cairo_surface_flush(frame);
    const int width = cairo_image_surface_get_width(frame);
    const int height = cairo_image_surface_get_height(frame);
    const int stride = cairo_image_surface_get_stride(frame);
    const unsigned char* data = cairo_image_surface_get_data(frame);
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            if ((row[x] >> 24) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    cairo_region_t* shape = opaque_region(data, stride, {0, 0, width, height}, device_scale);
    if (right < 0) left = top = right = bottom = 0;   // an empty frame: one transparent pixel
    cairo_surface_t* cut = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, right - left + 1, bottom - top + 1);
    cairo_t* cr = cairo_create(cut);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, frame, -left, -top);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(frame);
    cairo_surface_set_device_scale(cut, device_scale, device_scale);
    return {cut, left, top, shape};
}

}  // namespace

ScaledFrames::~ScaledFrames() {
    for (auto& [at, frame] : frames) {
        cairo_surface_destroy(frame.surface);
        cairo_region_destroy(frame.shape);
    }
}

Result<std::shared_ptr<const ScaledFrames>> SpriteSheets::frames(const SpriteSheet& sheet, int device_scale) {
    std::erase_if(m_kept, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = m_kept.find(key_of(sheet, device_scale)); it != m_kept.end()) {
        if (auto kept = it->second.lock()) return kept;
    }
    auto made = make(sheet, device_scale);
    if (made) keep(sheet, device_scale, *made);
    return made;
}

void SpriteSheets::keep(const SpriteSheet& sheet, int device_scale, const std::shared_ptr<const ScaledFrames>& frames) {
    m_kept[key_of(sheet, device_scale)] = frames;
}

Result<std::shared_ptr<const ScaledFrames>> SpriteSheets::make(const SpriteSheet& sheet, int device_scale) {
    if (sheet.cell.width == 0 || sheet.cell.height == 0) return std::unexpected("the pet has no frame size");
    if (!(sheet.scale > 0) || !std::isfinite(sheet.scale)) return std::unexpected("the pet's scale must be positive");

    auto decoded = decode(sheet.file);
    if (!decoded) return std::unexpected(decoded.error());
    cairo_surface_t* whole = decoded->get();
    const double sheet_width = cairo_image_surface_get_width(whole);
    const double sheet_height = cairo_image_surface_get_height(whole);

    auto made = std::make_shared<ScaledFrames>();
    made->device_scale = device_scale;
    made->scale = sheet.scale;
    made->width = std::max(1, static_cast<int>(std::lround(sheet.cell.width * sheet.scale * device_scale)));
    made->height = std::max(1, static_cast<int>(std::lround(sheet.cell.height * sheet.scale * device_scale)));
    // Sheet pixels per cell pixel: a sheet `columns` cells wide gives exact cells at any pixel size.
    const double per_cell = sheet.columns > 0 ? sheet_width / (sheet.cell.width * sheet.columns) : sheet.scale;
    const double source_width = sheet.cell.width * per_cell;
    const double source_height = sheet.cell.height * per_cell;
    // Device pixels per sheet pixel; pixel art stays crisp where that is near a whole number, else it is smoothed.
    const double zoom = made->width / source_width;
    const bool crisp = sheet.pixel_art && zoom >= 0.95 && std::abs(zoom - std::round(zoom)) <= 0.1;

    for (const auto& [row, count] : sheet.rows) {
        for (uint32_t column = 0; column < count; ++column) {
            const double x = column * source_width;
            const double y = row * source_height;
            // A frame the sheet does not hold is left out; the layer keeps the frame before it.
            if (x + source_width > sheet_width + 0.5 || y + source_height > sheet_height + 0.5) continue;
            if (made->frames.contains({row, column})) continue;
            Surface cell(cairo_surface_create_for_rectangle(whole, x, y, std::min(source_width, sheet_width - x),
                                                            std::min(source_height, sheet_height - y)));
            cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, made->width, made->height);
            cairo_t* cr = cairo_create(frame);
            cairo_scale(cr, made->width / source_width, made->height / source_height);
            cairo_set_source_surface(cr, cell.get(), 0, 0);
            cairo_pattern_t* pattern = cairo_get_source(cr);
            cairo_pattern_set_filter(pattern, crisp ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
            // Nothing of the neighbouring cells: the cell's own edge pixels stand in beyond it.
            cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
            cairo_paint(cr);
            cairo_destroy(cr);
            if (const auto drawn = drawn_box(frame)) {
                // Device pixels to the manifest's: the frame is the whole cell, scaled.
                const double across = sheet.cell.width / static_cast<double>(made->width);
                const double down = sheet.cell.height / static_cast<double>(made->height);
                const SpriteRowBounds seen{row, (*drawn)[1] * down, (*drawn)[0] * across, (*drawn)[2] * across};
                auto [it, first] = made->row_bounds.try_emplace(row, seen);
                if (!first) {
                    it->second.top = std::min(it->second.top, seen.top);
                    it->second.left = std::min(it->second.left, seen.left);
                    it->second.right = std::max(it->second.right, seen.right);
                }
            }
            made->frames.emplace(std::pair{row, column}, crop(frame, device_scale));
        }
    }
    if (made->frames.empty()) return std::unexpected("the spritesheet holds none of the pet's frames");
    return std::shared_ptr<const ScaledFrames>(std::move(made));
}

SpriteLayer::SpriteLayer(GtkWidget* window, SpriteSheets& sheets) : m_window(window), m_sheets(sheets) {
    m_draw_handler = g_signal_connect(window, "draw", G_CALLBACK(&SpriteLayer::on_draw), this);
    m_scale_handler = g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&SpriteLayer::on_scale_factor), this);
    // The frame's box follows the window's size, and a window mapped anew has lost its shape: send it again.
    m_allocate_handler = g_signal_connect(window, "size-allocate", G_CALLBACK(&SpriteLayer::on_reshape), this);
    m_map_handler = g_signal_connect(window, "map-event", G_CALLBACK(&SpriteLayer::on_mapped), this);
}

void SpriteLayer::resend_input_shape() {
    if (m_input_shape) cairo_region_destroy(m_input_shape);
    m_input_shape = nullptr;
    update_input_shape();
}

void SpriteLayer::on_reshape(GtkWidget*, GdkRectangle*, gpointer data) {
    static_cast<SpriteLayer*>(data)->resend_input_shape();
}

gboolean SpriteLayer::on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<SpriteLayer*>(data)->resend_input_shape();
    return FALSE;
}

SpriteLayer::~SpriteLayer() {
    stop_timer();
    if (m_page) cairo_surface_destroy(m_page);
    if (m_box) cairo_surface_destroy(m_box);
    cairo_region_destroy(m_flipped);
    cairo_region_destroy(m_page_shape);
    if (m_input_shape) cairo_region_destroy(m_input_shape);
    if (m_animation_shape) cairo_region_destroy(m_animation_shape);
    if (GTK_IS_WIDGET(m_window)) {
        g_signal_handler_disconnect(m_window, m_draw_handler);
        g_signal_handler_disconnect(m_window, m_scale_handler);
        g_signal_handler_disconnect(m_window, m_allocate_handler);
        g_signal_handler_disconnect(m_window, m_map_handler);
    }
}

Status SpriteLayer::set_sheet(const SpriteSheet& sheet) {
    auto frames = m_sheets.frames(sheet, std::max(1, gtk_widget_get_scale_factor(m_window)));
    if (!frames) return std::unexpected(frames.error());
    m_sheet = sheet;
    m_frames = std::move(*frames);
    m_page_in_box.reset();   // the frame's box follows the frame size
    // The whole window: the frame's box may have grown or shrunk with the scale.
    const cairo_rectangle_int_t all{0, 0, gtk_widget_get_allocated_width(m_window),
                                    gtk_widget_get_allocated_height(m_window)};
    cairo_region_union_rectangle(m_flipped, &all);
    gtk_widget_queue_draw(m_window);
    reshape_animation();
    update_input_shape();
    return {};
}

Status SpriteLayer::play(const SpriteAnimation& animation) {
    if (!m_frames) return std::unexpected("the pet's sprite has no sheet yet");
    if (animation.columns.empty() || animation.durations_ms.size() != animation.columns.size())
        return std::unexpected("an animation needs one time for each of its frames");
    stop_timer();
    m_animation = animation;
    reshape_animation();
    show(0);
    update_input_shape();
    return {};
}

void SpriteLayer::reshape_animation() {
    if (m_animation_shape) cairo_region_destroy(m_animation_shape);
    m_animation_shape = nullptr;
    if (!m_frames || !m_animation) return;
    m_animation_shape = cairo_region_create();
    for (const uint32_t column : m_animation->columns) {
        if (auto it = m_frames->frames.find({m_animation->row, column}); it != m_frames->frames.end()) {
            cairo_region_union(m_animation_shape, it->second.shape);
        }
    }
}

std::optional<SpriteFrame> SpriteLayer::shown() const {
    if (!m_shown || !m_frames) return std::nullopt;
    return SpriteFrame{m_shown->first, m_shown->second, m_frames->scale};
}

std::vector<SpriteRowBounds> SpriteLayer::row_bounds() const {
    std::vector<SpriteRowBounds> rows;
    if (m_frames) {
        for (const auto& [row, bounds] : m_frames->row_bounds) rows.push_back(bounds);
    }
    return rows;
}

void SpriteLayer::show(size_t index) {
    const auto& animation = *m_animation;
    m_index = index;
    const std::pair at{animation.row, animation.columns[index]};
    // A frame the sheet lacks keeps the one before it on screen.
    if (m_frames->frames.contains(at) && m_shown != at) {
        m_shown = at;
        if (!paint_flip()) queue_box();
        update_input_shape();   // sent only when it differs: a new size, or a frame of another animation
    }
    const bool last = index + 1 == animation.columns.size();
    if (last && !animation.loop) return;
    if (last && animation.columns.size() == 1) return;
    m_timer = g_timeout_add(std::max<uint32_t>(1, animation.durations_ms[index]), &SpriteLayer::on_flip, this);
}

gboolean SpriteLayer::on_flip(gpointer data) {
    auto* self = static_cast<SpriteLayer*>(data);
    // The source that is firing ends with the return value below, so its id is forgotten before
    // `show` stores a new one. Clearing it later would lose the new timer, and keeping it would
    // let `stop_timer` remove a source that is gone.
    self->m_timer = 0;
    const size_t next = self->m_index + 1 < self->m_animation->columns.size() ? self->m_index + 1 : 0;
    self->show(next);
    return G_SOURCE_REMOVE;
}

void SpriteLayer::stop_timer() {
    if (m_timer) g_source_remove(m_timer);
    m_timer = 0;
}

// Centres the frame horizontally and rests it on the window's bottom edge. A 192x208 frame at
// device scale 2 measures 96x104, so in a 200x300 window it sits at (52, 196). A frame larger than
// the window gives a negative offset.
GdkRectangle SpriteLayer::box() const {
    if (!m_frames) return {};
    const int width = m_frames->width / m_frames->device_scale;
    const int height = m_frames->height / m_frames->device_scale;
    const int window_width = gtk_widget_get_allocated_width(m_window);
    const int window_height = gtk_widget_get_allocated_height(m_window);
    return {(window_width - width) / 2, window_height - height, width, height};
}

void SpriteLayer::queue_box() {
    const GdkRectangle r = box();
    cairo_region_union_rectangle(m_flipped, &r);
    gtk_widget_queue_draw_area(m_window, r.x, r.y, r.width, r.height);
}

gboolean SpriteLayer::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<SpriteLayer*>(data);
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(widget));
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!view || !window) return FALSE;
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    if (!self->m_page || self->m_page_width != width || self->m_page_height != height || self->m_page_scale != scale) {
        if (self->m_page) cairo_surface_destroy(self->m_page);
        self->m_page = gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, width * scale,
                                                               height * scale, scale);
        self->m_page_width = width;
        self->m_page_height = height;
        self->m_page_scale = scale;
        cairo_region_destroy(self->m_page_shape);   // a new buffer holds nothing yet
        self->m_page_shape = cairo_region_create();
    }
    cairo_rectangle_list_t* rectangles = cairo_copy_clip_rectangle_list(cr);
    cairo_region_t* clip = cairo_region_create();
    if (rectangles->status == CAIRO_STATUS_SUCCESS) {
        for (int i = 0; i < rectangles->num_rectangles; ++i) {
            const auto& r = rectangles->rectangles[i];
            const cairo_rectangle_int_t whole{static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
                                              static_cast<int>(std::ceil(r.x + r.width) - std::floor(r.x)),
                                              static_cast<int>(std::ceil(r.y + r.height) - std::floor(r.y))};
            cairo_region_union_rectangle(clip, &whole);
        }
    } else {
        const cairo_rectangle_int_t all{0, 0, width, height};
        cairo_region_union_rectangle(clip, &all);
    }
    cairo_rectangle_list_destroy(rectangles);

    // The web view paints only what changed in its page, over what is there: it is drawn into a buffer of the
    // layer's that keeps the rest. What it repaints is cleared first; the boxes of frame flips are not (the view
    // has nothing new for them), so that a flip under the bubble or the menu never loses them.
    cairo_region_t* cleared = cairo_region_copy(clip);
    cairo_region_subtract(cleared, self->m_flipped);
    cairo_t* page = cairo_create(self->m_page);
    cairo_save(page);
    gdk_cairo_region(page, cleared);
    cairo_clip(page);
    cairo_set_operator(page, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(page, 0, 0, 0, 0);
    cairo_paint(page);
    cairo_restore(page);
    gdk_cairo_region(page, clip);
    cairo_clip(page);
    gtk_container_propagate_draw(GTK_CONTAINER(widget), view, page);
    cairo_destroy(page);
    self->reshape_page(clip);
    cairo_region_destroy(cleared);
    cairo_region_destroy(clip);
    cairo_region_destroy(self->m_flipped);
    self->m_flipped = cairo_region_create();
    self->m_page_in_box.reset();

    self->compose(cr, true);
    self->update_input_shape();
    // The view is drawn already: GTK's own drawing of the window's child is skipped.
    return TRUE;
}

void SpriteLayer::reshape_page(const cairo_region_t* clip) {
    cairo_surface_flush(m_page);
    const int stride = cairo_image_surface_get_stride(m_page);
    const unsigned char* data = cairo_image_surface_get_data(m_page);
    const cairo_rectangle_int_t all{0, 0, m_page_width * m_page_scale, m_page_height * m_page_scale};
    cairo_region_subtract(m_page_shape, clip);
    for (int i = 0; i < cairo_region_num_rectangles(clip); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(clip, i, &r);
        const cairo_rectangle_int_t scanned{std::clamp(r.x * m_page_scale, 0, all.width),
                                            std::clamp(r.y * m_page_scale, 0, all.height), 0, 0};
        const cairo_rectangle_int_t area{scanned.x, scanned.y,
                                         std::clamp((r.x + r.width) * m_page_scale, 0, all.width) - scanned.x,
                                         std::clamp((r.y + r.height) * m_page_scale, 0, all.height) - scanned.y};
        if (area.width <= 0 || area.height <= 0) continue;
        cairo_region_t* opaque = opaque_region(data, stride, area, m_page_scale);
        cairo_region_union(m_page_shape, opaque);
        cairo_region_destroy(opaque);
    }
}

void SpriteLayer::update_input_shape() {
    cairo_region_t* shape = cairo_region_copy(m_page_shape);
    if (m_frames && m_animation_shape) {
        const GdkRectangle r = box();
        cairo_region_t* frames = cairo_region_copy(m_animation_shape);
        cairo_region_translate(frames, r.x, r.y);
        cairo_region_union(shape, frames);
        cairo_region_destroy(frames);
    } else if (m_frames && m_shown) {
        if (auto it = m_frames->frames.find(*m_shown); it != m_frames->frames.end()) {
            const GdkRectangle r = box();
            cairo_region_t* frame = cairo_region_copy(it->second.shape);
            cairo_region_translate(frame, r.x, r.y);
            cairo_region_union(shape, frame);
            cairo_region_destroy(frame);
        }
    }
    if (m_input_shape && cairo_region_equal(m_input_shape, shape)) {
        cairo_region_destroy(shape);
        return;
    }
    if (m_input_shape) cairo_region_destroy(m_input_shape);
    m_input_shape = shape;
    gtk_widget_input_shape_combine_region(m_window, shape);
}

bool SpriteLayer::takes_input_at(double x, double y) const {
    if (!m_input_shape) return true;
    return cairo_region_contains_point(m_input_shape, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

void SpriteLayer::compose(cairo_t* cr, bool with_page) {
    // Every paint starts from fully transparent pixels, so nothing of an earlier frame can stay behind; then the
    // frame, then the page over it.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (m_frames && m_shown) {
        if (auto it = m_frames->frames.find(*m_shown); it != m_frames->frames.end()) {
            const GdkRectangle r = box();
            const double device = m_frames->device_scale;
            // The box is in logical pixels and the crop offset in device pixels, hence the
            // division: an offset of 20 at device scale 2 moves the frame by 10.
            cairo_set_source_surface(cr, it->second.surface, r.x + it->second.x / device, r.y + it->second.y / device);
            cairo_paint(cr);
        }
    }
    if (with_page) {
        cairo_set_source_surface(cr, m_page, 0, 0);
        cairo_paint(cr);
    }
}

// Scans the page buffer under the frame's box once and remembers the answer, so later flips can
// skip blending an empty page. `paint_flip` calls it only after checking that `m_page` exists and
// matches the window.
bool SpriteLayer::page_in_box() {
    if (m_page_in_box) return *m_page_in_box;
    const GdkRectangle r = box();
    cairo_surface_flush(m_page);
    const int stride = cairo_image_surface_get_stride(m_page);
    const unsigned char* data = cairo_image_surface_get_data(m_page);
    // The box is converted to buffer pixels and clamped, since it can reach outside the window and
    // the scan must stay within the buffer. For the box from 52 to 148 in a window 200 wide at
    // scale 2, columns 104 to 295 are read.
    const int x0 = std::clamp(r.x * m_page_scale, 0, m_page_width * m_page_scale);
    const int x1 = std::clamp((r.x + r.width) * m_page_scale, 0, m_page_width * m_page_scale);
    const int y0 = std::clamp(r.y * m_page_scale, 0, m_page_height * m_page_scale);
    const int y1 = std::clamp((r.y + r.height) * m_page_scale, 0, m_page_height * m_page_scale);
    bool any = false;
    for (int y = y0; y < y1 && !any; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = x0; x < x1; ++x) {
            // Colours are premultiplied, so a fully transparent pixel is zero as a whole.
            if (row[x] != 0) {
                any = true;
                break;
            }
        }
    }
    m_page_in_box = any;
    return any;
}

bool SpriteLayer::paint_flip() {
    GdkWindow* window = gtk_widget_get_window(m_window);
    // A false return has painted nothing, and `show` then falls back to `queue_box`.
    if (!window || !gtk_widget_get_mapped(m_window) || !m_page || !m_frames) return false;
    // Only a window whose page buffer is current: after a resize or a scale change GTK paints it whole first.
    const int scale = std::max(1, gtk_widget_get_scale_factor(m_window));
    if (m_page_width != gtk_widget_get_allocated_width(m_window) ||
        m_page_height != gtk_widget_get_allocated_height(m_window) || m_page_scale != scale)
        return false;
    const GdkRectangle r = box();
    if (r.width <= 0 || r.height <= 0) return false;
    // The box is composed off screen, in a buffer of the window's kind kept between flips, and copied to the
    // window in one step: the window never shows a half-drawn box, and no buffer is made per flip.
    if (!m_box || m_box_width != r.width || m_box_height != r.height || m_box_scale != scale) {
        if (m_box) cairo_surface_destroy(m_box);
        m_box = gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR_ALPHA, r.width, r.height);
        m_box_width = r.width;
        m_box_height = r.height;
        m_box_scale = scale;
    }
    cairo_t* back = cairo_create(m_box);
    // Shifts the window's coordinates so that the box's corner lands at the buffer's origin, which
    // lets `compose` work unchanged for both targets.
    cairo_translate(back, -r.x, -r.y);
    compose(back, page_in_box());
    cairo_destroy(back);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    cairo_t* cr = gdk_cairo_create(window);   // the window's own surface, outside a paint
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    // Replaces the window's pixels, alpha included. Blending instead would leave the old frame
    // visible wherever the new one is transparent.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, m_box, r.x, r.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Painting outside GTK's cycle gets no flush at the end of a frame, so the drawing requests
    // are sent on here.
    gdk_display_flush(gdk_window_get_display(window));
    return true;
}

void SpriteLayer::on_scale_factor(GObject*, GParamSpec*, gpointer data) {
    // If rebuilding fails, the error is dropped and the frames of the former scale stay in use.
    auto* self = static_cast<SpriteLayer*>(data);
    // Frames are scaled to device pixels: a window moved to a monitor of another scale factor gets them anew.
    if (self->m_sheet) (void)self->set_sheet(*self->m_sheet);
}

}  // namespace kivro::platform::gtk
