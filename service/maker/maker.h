// The maker: a photo and a style in, a pet out (manifest, sprite sheet, preview strip). It does no I/O except
// through its arguments and reports its progress as it goes, so the worker can move the job through its steps.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kivro::service::maker {

// The ten animations in sheet order (row 0 first); the job's `animations` object has one entry per name.
const std::vector<std::string>& animation_names();

struct Input {
    std::string id;     // the job id, also the pet's id in its manifest
    std::string name;   // the pet's display name
    std::string notes;  // its description, may be empty
    std::string style;  // the id of one of `styles()` (styles.h)
    std::string photo;  // the uploaded image bytes (PNG, JPEG or WebP), already checked by the API
};

struct Made {
    std::string manifest;  // pet.json in the canonical form
    std::string sheet;     // spritesheet.webp, 1536 × 2080
    std::string preview;   // the idle row alone, one 192 × 208 cell per frame, WebP
};

// Progress, in order: "base" once the base drawing is done, then one call per animation name as it is drawn,
// then "assembling" before encoding.
struct Progress {
    std::function<void()> base_done;
    std::function<void(const std::string& animation)> animation_done;
    std::function<void()> assembling;
};

using Maker = std::function<Result<Made>(const Input&, const Progress&)>;

}  // namespace kivro::service::maker
