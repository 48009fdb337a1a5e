/*
 * Makes a pet from a photo by shifting the fur of the default pet to one colour taken from that
 * photo. The recolour function reads the photo and the default sheet, fills in the manifest,
 * recolours the sheet row of each animation, then encodes the sheet and a preview strip. Pixels
 * pass through HSV, so the hue can be replaced while the shading is only scaled. The finished
 * bytes are checked before they are returned, and progress is reported between the steps.
 */
#include "support/recolour.h"

#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "image/encode.h"
#include "image/photo.h"
#include "pet_format/manifest.h"
#include "pet_format/sheet_layout.h"
#include "support/default_pet.h"

namespace kivro::service::testing {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

namespace {

constexpr const char* unreadable_photo_text = "Kivro couldn't open that photo. Try a JPEG or PNG.";
constexpr const char* broken_pet_text = "Kivro couldn't put the pet together.";

struct Hsv {
    double h = 0;  // degrees, 0..360
    double s = 0;  // 0..1
    double v = 0;  // 0..1
};

Hsv to_hsv(double r, double g, double b) {
    const double most = std::max({r, g, b});
    const double least = std::min({r, g, b});
    const double range = most - least;
    Hsv out;
    out.v = most;
    out.s = most > 0 ? range / most : 0;
    // Greys leave here with hue and saturation 0; the divisions below need a range above 0.
    if (range <= 0) return out;
    // Adding 6 before fmod keeps hues on the blue side of red positive: (1, 0, 0.5) gives 5.5, so
    // 330 degrees instead of -30.
    if (most == r)
        out.h = 60 * std::fmod((g - b) / range + 6, 6.0);
    else if (most == g)
        out.h = 60 * ((b - r) / range + 2);
    else
        out.h = 60 * ((r - g) / range + 4);
    return out;
}

// The inverse of to_hsv: c goes to the strongest channel, x to the middle one, and m lifts all
// three. Hue 30, saturation 0.5, value 0.8 gives c 0.4, x 0.2, m 0.4, so (0.8, 0.6, 0.4).
void from_hsv(const Hsv& hsv, double& r, double& g, double& b) {
    const double c = hsv.v * hsv.s;
    // A hue of 360 wraps to 0, so h stays below 6 and the last branch covers only 5 to 6.
    const double h = std::fmod(hsv.h, 360.0) / 60;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    const double m = hsv.v - c;
    double r1 = 0, g1 = 0, b1 = 0;
    if (h < 1)
        r1 = c, g1 = x;
    else if (h < 2)
        r1 = x, g1 = c;
    else if (h < 3)
        g1 = c, b1 = x;
    else if (h < 4)
        g1 = x, b1 = c;
    else if (h < 5)
        r1 = x, b1 = c;
    else
        r1 = c, b1 = x;
    r = r1 + m;
    g = g1 + m;
    b = b1 + m;
}

// The photo's main colour: hue as the circular mean weighted by how colourful each pixel is, saturation and
// value as plain means, all over the middle half of the photo (where the pet usually is).
Hsv main_colour(const image::Pixels& photo) {
    // A width of 100 gives columns 25 to 74. The max keeps one column for tiny photos, and the
    // loops also test the real size, so an empty photo is never indexed.
    const uint32_t x0 = photo.width / 4, x1 = std::max(x0 + 1, photo.width - photo.width / 4);
    const uint32_t y0 = photo.height / 4, y1 = std::max(y0 + 1, photo.height - photo.height / 4);
    // Large photos are sampled: a middle part 2000 wide gives step 7, about 286 columns. Neither
    // side yields more than 511 samples.
    const uint32_t step = std::max<uint32_t>(1, std::max(x1 - x0, y1 - y0) / 256);
    double hue_x = 0, hue_y = 0, saturation = 0, value = 0, count = 0;
    for (uint32_t y = y0; y < y1 && y < photo.height; y += step) {
        for (uint32_t x = x0; x < x1 && x < photo.width; x += step) {
            const uint8_t* p = &photo.rgba[(std::size_t{y} * photo.width + x) * 4];
            if (p[3] < 128) continue;
            const Hsv hsv = to_hsv(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
            // Greys and near blacks have no reliable hue, so they weigh next to nothing; otherwise
            // the hue 0 of a grey would pull the mean towards red.
            const double weight = hsv.s * hsv.v;
            const double angle = hsv.h * std::numbers::pi / 180;
            // Summing directions handles the wrap at 360: hues 350 and 10 average to 0, where a
            // plain mean would say 180.
            hue_x += weight * std::cos(angle);
            hue_y += weight * std::sin(angle);
            saturation += hsv.s;
            value += hsv.v;
            count += 1;
        }
    }
    Hsv out{30, 0.6, 0.8};  // ginger, when nothing opaque was seen
    if (count == 0) return out;
    // A photo of pure greys leaves both sums at 0, for which atan2 gives 0. Its mean saturation of
    // 0 then turns the fur grey whatever the hue.
    double hue = std::atan2(hue_y, hue_x) * 180 / std::numbers::pi;
    if (hue < 0) hue += 360;
    out.h = hue;
    out.s = saturation / count;
    out.v = value / count;
    return out;
}

// The default pet's fur: its ginger tones (lit, base, shaded, stripes). Outline, eyes, cream, pink, collar and bell
// keep their colours.
bool is_fur(const Hsv& hsv) {
    // For example (230, 130, 50) has hue 26.7, saturation 0.78 and value 0.90 and counts as fur; a
    // pale (255, 240, 210) has hue 40 and saturation 0.18 and does not.
    return hsv.h >= 12 && hsv.h <= 37 && hsv.s >= 0.4 && hsv.v >= 0.45;
}

void recolour_cells(std::vector<uint8_t>& rgba, int width, int row, const Hsv& target) {
    // A target saturation of 0.55 and value of 0.7 leave the fur's own unchanged. The clamps bound
    // the change: a value of 0.315 or less scales by 0.45, so the fur of a black pet keeps some
    // visible shading.
    const double saturation_scale = std::clamp(target.s / 0.55, 0.0, 1.6);
    const double value_scale = std::clamp(target.v / 0.7, 0.45, 1.2);
    for (int y = row * cell_height; y < (row + 1) * cell_height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p =
                &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                      4];
            if (p[3] == 0) continue;
            Hsv hsv = to_hsv(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
            if (!is_fur(hsv)) continue;
            // Only the hue is replaced. Saturation and value are multiplied, so lit, shaded and
            // striped fur stay distinct unless they reach the limit of 1.
            hsv.h = target.h;
            hsv.s = std::clamp(hsv.s * saturation_scale, 0.0, 1.0);
            hsv.v = std::clamp(hsv.v * value_scale, 0.0, 1.0);
            double r = 0, g = 0, b = 0;
            from_hsv(hsv, r, g, b);
            p[0] = static_cast<uint8_t>(std::lround(r * 255));
            p[1] = static_cast<uint8_t>(std::lround(g * 255));
            p[2] = static_cast<uint8_t>(std::lround(b * 255));
        }
    }
}

// Lossless WebP at the fastest setting: pixel art stays exact and small.
Result<std::string> encode_webp(const uint8_t* rgba, int width, int height, int stride) {
    WebPConfig config;
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, 0)) return fail(broken_pet_text);
    auto bytes = image::encode_webp(config, {rgba, width, height, stride, image::Raster::Order::rgba});
    if (!bytes) return fail(broken_pet_text);
    return bytes;
}

// A view, not a copy: the string must outlive it.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<maker::Made> recolour(const maker::Input& input, const maker::Progress& progress) {
    auto photo = image::decode(input.photo);
    if (!photo) return fail(unreadable_photo_text);
    const Hsv target = main_colour(*photo);

    const std::string_view sheet_file = default_pet_sheet();
    int width = 0, height = 0;
    uint8_t* decoded =
        WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(sheet_file.data()), sheet_file.size(), &width, &height);
    if (!decoded) return fail(broken_pet_text);
    std::vector<uint8_t> sheet(decoded,
                               decoded + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    WebPFree(decoded);
    // Checked before any recolouring, because the row offsets are computed from the layout's cell
    // height and would run outside a smaller sheet.
    if (width != cell_width * sheet_layout::columns || height != cell_height * sheet_layout::rows)
        return fail(broken_pet_text);

    auto manifest = manifest::parse(default_pet_manifest());
    if (!manifest || !manifest->is_object() || !(*manifest)["states"].is_object()) return fail(broken_pet_text);
    (*manifest)["id"] = input.id;
    (*manifest)["style"] = input.style;
    manifest::set_names(*manifest, input.name, input.notes);
    if (progress.base_done) progress.base_done();

    for (const std::string& name : maker::animation_names()) {
        const Json& state = (*manifest)["states"][name];
        if (state.is_object() && state["row"].is_number_integer()) {
            const int row = state["row"].get<int>();
            // An animation without a usable row is left as it is, but its progress is still
            // reported below.
            if (row >= 0 && row < sheet_layout::rows) recolour_cells(sheet, width, row, target);
        }
        if (progress.animation_done) progress.animation_done(name);
    }
    if (progress.assembling) progress.assembling();

    maker::Made made;
    made.manifest = manifest::write(*manifest);
    auto sheet_bytes = encode_webp(sheet.data(), width, height, width * 4);
    if (!sheet_bytes) return std::unexpected(sheet_bytes.error());
    made.sheet = std::move(*sheet_bytes);

    // The preview strip: the idle frames of row 0 side by side.
    int idle_row = 0, idle_frames = sheet_layout::columns;
    if (const Json& idle = (*manifest)["states"]["idle"]; idle.is_object()) {
        if (idle["row"].is_number_integer()) idle_row = std::clamp(idle["row"].get<int>(), 0, sheet_layout::rows - 1);
        if (idle["frames"].is_number_integer())
            idle_frames = std::clamp(idle["frames"].get<int>(), 1, sheet_layout::columns);
    }
    // Points at the first pixel of the idle row inside the full sheet. Passing the full sheet's
    // stride lets the encoder take a strip narrower than the sheet without copying it.
    const uint8_t* strip =
        &sheet[static_cast<std::size_t>(idle_row) * cell_height * static_cast<std::size_t>(width) * 4];
    auto preview = encode_webp(strip, idle_frames * cell_width, cell_height, width * 4);
    if (!preview) return std::unexpected(preview.error());
    made.preview = std::move(*preview);

    // The pet must install: the host's own checks, and the standard sheet size.
    int made_width = 0, made_height = 0;
    // The size is read back from the encoded bytes, so a fault in encoding shows here and not when
    // the pet is installed.
    if (!manifest::check(bytes_of(made.manifest)) || !manifest::valid_sheet(bytes_of(made.sheet)) ||
        !WebPGetInfo(reinterpret_cast<const uint8_t*>(made.sheet.data()), made.sheet.size(), &made_width,
                     &made_height) ||
        made_width != width || made_height != height) {
        return fail(broken_pet_text);
    }
    return made;
}

}  // namespace kivro::service::testing
