// What a pet window's sprite layer is given: the sheet of an installed pet at a scale, and the animations its page
// asks for. Pure functions of their inputs.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "platform/platform.h"

namespace kivro::desktop {

// Limits of one animation a page may ask the sprite layer for.
inline constexpr size_t most_sprite_frames = 256;
inline constexpr double longest_sprite_frame_ms = 60'000;

// The sheet of the pet `record` (as `PetLibrary::read_pet` answers it) at `scale`: its cell (the manifest's frame
// size, manifest::frame_size), its column count, crisp scaling for pixel-art pets, and every frame its
// states name. Fails only for a record without a sheet.
Result<platform::SpriteSheet> pet_sprite_sheet(const OrderedJson& record, double scale);

// The idle loop of the pet `record` as its page plays it (a missing or broken time is 120 ms, a broken count one
// frame), or nothing when the pet has no idle animation. A new pet window shows it from the start, so the pet is
// drawn before its page has loaded.
std::optional<platform::SpriteAnimation> idle_animation(const OrderedJson& record);

// The animation a page asks for with `{row, frames: [column...], durationsMs: [ms...], loop}`. Rejects what no
// sheet holds (a negative or fractional row or column, no frames, a time per frame missing); times are limited
// to 1 ms .. 60 s.
Result<platform::SpriteAnimation> sprite_animation_from(const Json& args);

}  // namespace kivro::desktop
