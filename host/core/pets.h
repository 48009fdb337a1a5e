// The two halves of pet handling reach each other only through these seams: the library reads and installs
// pets on disk, the desktop opens and closes their windows. Implemented by library::PetStore and
// desktop::PetWindows; wired together by the composition root.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"
#include "pet_format/pet_id.h"

namespace kivro {

class PetLibrary {
public:
    virtual ~PetLibrary() = default;
    // The pet record of an installed pet, or "invalid pet id", "pet {id} is not installed",
    // "pet.json is not valid: {error}", "pet {id} has no spritesheet". Any thread.
    virtual Result<OrderedJson> read_pet(const std::string& id) = 0;
};

class PetDesktop {
public:
    virtual ~PetDesktop() = default;
    // Whether the pet window "pet-" + id exists. Any thread.
    virtual bool pet_window_open(const std::string& id) = 0;
    // Destroys the pet window if it exists; no close hook runs; failures are ignored. Any thread.
    virtual void close_pet_window(const std::string& id) = 0;
    // Edits the active list under its lock: removes `id`, appends (id, scale) when `active`. Write failures are
    // ignored. Any thread.
    virtual void set_pet_active(const std::string& id, bool active, double scale) = 0;
};

}  // namespace kivro
