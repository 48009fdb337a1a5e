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

// `open_link`: only addresses beginning exactly with "https://" or "mailto:" are handed to the desktop.
Status open_link(platform::Process& process, const std::string& url);

}  // namespace kivro
