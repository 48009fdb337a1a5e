/*
 * Turns one job's input into a pet: manifest text, WebP sheet and preview strip. `make_pet` wraps
 * `make`, so OpenCV and allocation exceptions reach the caller as a failed result. `make` works in
 * a fixed order: style, words, photo, refusal, drawing, encoding, final check; the traits gathered
 * in the first half are what the drawing is made from. In `draw_sheet` the workers share a cell
 * list, a counter and a failure flag, and each cell has its own rectangle of the sheet.
 */
#include "maker/photo_maker.h"

#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include "image/encode.h"
#include "maker/load.h"
#include "maker/reader.h"
#include "maker/render.h"
#include "maker/rig.h"
#include "maker/styles.h"
#include "pet_format/manifest.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::maker {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

namespace {

constexpr const char* unreadable_photo_text = "Kivro couldn't open that photo. Try a JPEG or PNG.";
constexpr const char* undrawable_text = "Kivro couldn't draw a pet from that photo. Try another one.";
constexpr const char* broken_pet_text = "Kivro couldn't put the pet together.";
constexpr const char* unknown_style_text = "Pick one of the styles Kivro offers.";

constexpr int preview_frames = 6;  // idle's frames
constexpr unsigned most_threads = 4;

std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Each state's `durationMs` is the sum of its frame durations: {100, 150, 100} gives 3 frames and
// 350 ms.
Json manifest_of(const Input& input) {
    Json manifest = Json::object();
    manifest["id"] = input.id;
    manifest["displayName"] = input.name;
    manifest["description"] = input.notes;
    manifest["style"] = input.style;
    manifest["spritesheetPath"] = "spritesheet.webp";
    manifest["cell"] = {{"width", cell_width}, {"height", cell_height}};
    manifest["columns"] = sheet_layout::columns;
    manifest["rows"] = sheet_layout::rows;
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

// `row` is the animation's row and `column` the frame's index in it. The pointer goes into the
// list `animations()` gives, which has to stay in place while the workers run.
struct Cell {
    int row = 0, column = 0;
    const Animation* animation = nullptr;
};

// Poses and draws every cell of the sheet on a few threads; each cell is drawn on its own, so the bytes do not
// depend on how the cells are shared out. Reports each animation once all its cells (and those before it) are in.
bool draw_sheet(const Traits& traits, const std::string& style, cv::Mat& sheet, const Progress& progress) {
    std::vector<Cell> cells;
    for (const Animation& animation : animations()) {
        for (int frame = 0; frame < static_cast<int>(animation.durations_ms.size()); ++frame) {
            cells.push_back({animation.row, frame, &animation});
        }
    }
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    const auto work = [&] {
        // An exception leaving a thread's function ends the process, so drawing errors become the
        // shared flag here.
        try {
            // `next++` hands each index out once, so no two workers draw the same cell. Once one
            // fails, the others stop before their next cell.
            for (std::size_t i = next++; i < cells.size() && !failed; i = next++) {
                const Cell& cell = cells[i];
                const cv::Mat drawn = render(pose(traits, *cell.animation, cell.column), style);
                // An unknown style makes `render` return an empty matrix, which fails here too.
                if (drawn.rows != cell_height || drawn.cols != cell_width || drawn.type() != CV_8UC4) {
                    failed = true;
                    return;
                }
                drawn.copyTo(sheet(cv::Rect(cell.column * cell_width, cell.row * cell_height, cell_width,
                                            cell_height)));
            }
        } catch (const cv::Exception&) {
            failed = true;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    };
    // `hardware_concurrency` may return 0, which the clamp raises to 1. The calling thread is one
    // of the workers: 8 cores give 4 threads, 3 of them helpers.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, most_threads);
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
    // Joined before `failed` is judged and before the locals the workers hold by reference go
    // away.
    for (std::thread& helper : helpers) helper.join();
    if (failed) return false;
    // Runs on the calling thread after the whole sheet is drawn, so a failed sheet reports no
    // animation.
    if (progress.animation_done) {
        for (const Animation& animation : animations()) progress.animation_done(animation.name);
    }
    return true;
}

Result<Made> make(const Input& input, const Progress& progress, Traits* read) {
    const Style* style = find_style(input.style);
    if (!style) return fail(unknown_style_text);
    Traits traits = read_words(input.notes, input.name);
    {
        auto photo = load_photo(input.photo, working_side);
        if (!photo) return fail(unreadable_photo_text);
        traits = read_photo(*photo, std::move(traits));
    }
    // Handed over before the refusal check, so a caller also gets the traits of a refused photo.
    if (read) *read = traits;
    if (auto refused = refusal(traits)) return fail(*refused);
    if (progress.base_done) progress.base_done();

    // Starts fully transparent: cells past an animation's last frame are not drawn and stay clear.
    cv::Mat sheet(sheet_layout::height, sheet_layout::width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    if (!draw_sheet(traits, input.style, sheet, progress)) return fail(undrawable_text);
    if (progress.assembling) progress.assembling();

    const image::WebpKind kind = style->encoding;
    Made made;
    made.manifest = manifest::write(manifest_of(input));
    // The preview strip alongside the sheet.
    Result<std::string> preview = fail(broken_pet_text);
    // Encodes the first cells of the top row while the calling thread encodes the whole sheet.
    // Until the join, `sheet` must not change and `preview` must not be read.
    std::thread previewing([&] {
        try {
            preview = image::encode_webp(sheet(cv::Rect(0, 0, preview_frames * cell_width, cell_height)), kind);
        } catch (...) {
            preview = fail(broken_pet_text);
        }
    });
    auto sheet_bytes = image::encode_webp(sheet, kind);
    // Joined ahead of the returns below: destroying a joinable thread ends the process.
    previewing.join();
    if (!sheet_bytes) return std::unexpected(sheet_bytes.error());
    if (!preview) return std::unexpected(preview.error());
    made.sheet = std::move(*sheet_bytes);
    made.preview = std::move(*preview);

    // The pet must install: the host's own checks, and the standard sheet size.
    int width = 0, height = 0;
    // `WebPGetInfo` comes before the size comparisons, which use the width and height it fills in.
    if (!manifest::check(bytes_of(made.manifest)) || !manifest::valid_sheet(bytes_of(made.sheet)) ||
        !WebPGetInfo(bytes_of(made.sheet).data(), made.sheet.size(), &width, &height) || width != sheet_layout::width ||
        height != sheet_layout::height) {
        return fail(broken_pet_text);
    }
    return made;
}

}  // namespace

Result<Made> make_pet(const Input& input, const Progress& progress, Traits* read) {
    try {
        return make(input, progress, read);
    } catch (const cv::Exception&) {
        return fail(undrawable_text);
    } catch (const std::bad_alloc&) {
        return fail(undrawable_text);
    }
}

Maker photo_maker() {
    return [](const Input& input, const Progress& progress) { return make_pet(input, progress); };
}

}  // namespace kivro::service::maker
