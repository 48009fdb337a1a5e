// The host's feature modules, owned by the App. Members reference each other through the seams of core/pets.h;
// none uses another in its constructor, so declaration order only matters for destruction.
#pragma once

#include "app/app.h"
#include "desktop/glide.h"

namespace kivro {

struct App::Modules {
    explicit Modules(Host& host)
        : store(host, pet_windows),
          installer(host, store, pet_windows),
          sounds(host),
          pet_windows(host, store),
          screen(host),
          drags(host),
          glides(host) {}

    library::PetStore store;
    library::Installer installer;
    library::SoundStore sounds;
    desktop::PetWindows pet_windows;
    desktop::ScreenQueries screen;
    desktop::DragTracker drags;
    desktop::WindowGlides glides;
};

// Registers the one command table of the bridge.
void add_commands(Bridge& bridge, App& app, App::Modules& modules);

// The raw-body commands' requests, read from the call's body and `x-` headers (a header counts only when it is
// visible ASCII and tabs). The spans point into `call.raw`.
// `save_pet_files`: "x-pet-id", and "x-manifest-length", the manifest's length in bytes: the body is the manifest
// followed by the sprite sheet. Errors: "no pet files were sent", "invalid pet id", "missing pet details length",
// "the pet files were incomplete".
Result<library::PetUpload> pet_upload_of(const Call& call);
// `save_sound`: "x-sound-key", "x-sound-ext" and "x-sound-pet" (absent: every pet's), ASCII letters lower-cased;
// the body is the file. Error: "no sound file was sent".
Result<library::SoundUpload> sound_upload_of(const Call& call);

// `open_link`: only addresses `platform::openable_link` lets out ("https://", "mailto:") go to the desktop.
Status open_link(platform::Process& process, const std::string& url);

}  // namespace kivro
