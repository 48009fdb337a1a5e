/*
 * Takes a photo through the whole pipeline: load, cut out, find the eyes, frame on the face, draw
 * the look, then draw and assemble the animations, encode them and check the result. The look is
 * built once and shared by two threads that split the rows between them; a second thread later
 * encodes the preview beside the sheet. Progress callbacks run only on the calling thread. `make`
 * does the work, `make_pet` turns OpenCV and memory exceptions into failures, and `photo_maker`
 * binds a segmenter to it.
 */
#include "maker/photo_maker.h"

#include <webp/decode.h>

#include <array>
#include <new>
#include <span>
#include <thread>

#include "library/manifest.h"
#include "maker/cutout.h"
#include "maker/encode.h"
#include "maker/eyes.h"
#include "maker/layout.h"
#include "maker/load.h"
#include "maker/paint.h"
#include "maker/rows.h"
#include "maker/style.h"

namespace kivro::service::maker {

namespace {

constexpr const char* unreadable_photo_text = "Kivro couldn't open that photo. Try a JPEG or PNG.";
constexpr const char* undrawable_text = "Kivro couldn't draw a pet from that photo. Try another one.";
constexpr const char* broken_pet_text = "Kivro couldn't put the pet together.";
constexpr const char* unknown_style_text = "Pick one of the styles Kivro offers.";

// The preview is cut from the sheet's top-left corner, so this must match idle's frame count and
// idle must stay in row 0.
constexpr int preview_frames = 6;  // idle's frames

// The span borrows the string's memory, so the string must outlive it unchanged.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Takes the geometry from the layout constants and the timing from `animations()`, the same
// sources the sheet is built from, so the two agree. Frame times of 100, 100 and 200 ms would give
// 3 frames and a `durationMs` of 400.
Json manifest_of(const Input& input) {
    Json manifest = Json::object();
    manifest["id"] = input.id;
    manifest["displayName"] = input.name;
    manifest["description"] = input.notes;
    manifest["style"] = input.style;
    manifest["spritesheetPath"] = "spritesheet.webp";
    manifest["cell"] = {{"width", cell_width}, {"height", cell_height}};
    manifest["columns"] = sheet_columns;
    manifest["rows"] = sheet_rows;
    Json states = Json::object();
    for (const Animation& animation : animations()) {
        int total = 0;
        for (const int ms : animation.durations_ms) total += ms;
        states[animation.name] = {{"row", animation.row},
                                  {"frames", static_cast<int>(animation.durations_ms.size())},
                                  {"durationMs", total},
                                  {"durationsMs", animation.durations_ms},
                                  {"trigger", animation.trigger}};
    }
    manifest["states"] = std::move(states);
    return manifest;
}

Result<Made> make(const Input& input, const Progress& progress, const Segmenter& segmenter) {
    if (!known_style(input.style)) return fail(unknown_style_text);
    auto photo = load_photo(input.photo, working_side);
    if (!photo) return fail(unreadable_photo_text);
    const Cutout whole = cut_out(*photo, segmenter);
    // The eyes are sought on the whole cut-out because the framing needs them; the look is then
    // drawn from the framed one.
    const Eyes eyes = find_eyes(photo->bgr, whole.mask);
    const Cutout cutout = framed_on_face(whole, eyes);
    auto look = draw_look(*photo, cutout, eyes, input.style);
    if (!look) return fail(undrawable_text);
    // The look is drawn, so the photo is let go before the rows take up memory.
    photo->bgr.release();
    photo->alpha.release();
    if (progress.base_done) progress.base_done();

    // The rows on two threads (each row is drawn on its own), reported in order once drawn.
    const std::vector<Animation>& all = animations();
    // Sized before the threads start: each writes only its own elements, and the vector never
    // reallocates under them.
    std::vector<std::vector<cv::Mat>> rows(all.size());
    std::array<bool, 2> drawn = {false, false};
    // Start 0 takes rows 0, 2, 4 and so on, start 1 the odd ones. Exceptions are caught here
    // because one leaving the helper, or leaving this function while the helper is still joinable,
    // would end the process. A caught one leaves `drawn[first]` false, which is read after the
    // join.
    const auto draw_rows = [&](std::size_t first) {
        try {
            for (std::size_t i = first; i < all.size(); i += 2) rows[i] = draw_animation(*look, all[i]);
            drawn[first] = true;
        } catch (const cv::Exception&) {
        } catch (const std::bad_alloc&) {
        }
    };
    std::thread helper(draw_rows, 1);
    draw_rows(0);
    helper.join();
    if (!drawn[0] || !drawn[1]) return fail(undrawable_text);
    // Starts fully clear, so the columns after a row's last frame stay transparent.
    cv::Mat sheet(sheet_height, sheet_width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (std::size_t row = 0; row < all.size(); ++row) {
        const Animation& animation = all[row];
        const std::vector<cv::Mat>& cells = rows[row];
        // Checked before copying: the manifest promises this many frames, and a ninth cell would
        // lie outside the sheet.
        if (cells.size() != animation.durations_ms.size() || cells.size() > static_cast<std::size_t>(sheet_columns)) {
            return fail(broken_pet_text);
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Frame 2 of row 3 goes to x = 384, y = 624.
            cells[i].copyTo(sheet(
                cv::Rect(static_cast<int>(i) * cell_width, animation.row * cell_height, cell_width, cell_height)));
        }
        if (progress.animation_done) progress.animation_done(animation.name);
    }
    rows.clear();
    if (progress.assembling) progress.assembling();

    // The cells are drawn with premultiplied alpha, but WebP stores it straight.
    const cv::Mat plain = straight(sheet);
    sheet.release();
    const WebpKind kind = look->pixel ? WebpKind::lossless : WebpKind::lossy;
    Made made;
    made.manifest = library::manifest::write(manifest_of(input));
    // The preview strip alongside the sheet.
    Result<std::string> preview = fail(broken_pet_text);
    // Both encoders only read `plain`, and `preview` belongs to this thread until the join. The
    // handler catches everything because an escaping exception would end the process.
    std::thread previewing([&] {
        try {
            preview = encode_webp(plain(cv::Rect(0, 0, preview_frames * cell_width, cell_height)), kind);
        } catch (...) {
            preview = fail(broken_pet_text);
        }
    });
    auto sheet_bytes = encode_webp(plain, kind);
    // Joined before either result is examined, since returning with the thread still joinable
    // would end the process.
    previewing.join();
    if (!sheet_bytes) return std::unexpected(sheet_bytes.error());
    if (!preview) return std::unexpected(preview.error());
    made.sheet = std::move(*sheet_bytes);
    made.preview = std::move(*preview);

    // The pet must install: the host's own checks, and the standard sheet size.
    int width = 0, height = 0;
    if (!library::manifest::check(bytes_of(made.manifest)) || !library::manifest::valid_sheet(bytes_of(made.sheet)) ||
        !WebPGetInfo(bytes_of(made.sheet).data(), made.sheet.size(), &width, &height) || width != sheet_width ||
        height != sheet_height) {
        return fail(broken_pet_text);
    }
    return made;
}

}  // namespace

Result<Made> make_pet(const Input& input, const Progress& progress, const Segmenter& segmenter) {
    try {
        return make(input, progress, segmenter);
    } catch (const cv::Exception&) {
        return fail(undrawable_text);
    } catch (const std::bad_alloc&) {
        return fail(undrawable_text);
    }
}

// Copies of the returned maker share one segmenter and keep it alive. The null case is settled
// once, here.
Maker photo_maker(std::shared_ptr<const Segmenter> segmenter) {
    if (!segmenter) segmenter = grabcut_segmenter();
    return [segmenter](const Input& input, const Progress& progress) { return make_pet(input, progress, *segmenter); };
}

}  // namespace kivro::service::maker
