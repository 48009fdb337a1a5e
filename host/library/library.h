// The pet library: installed pets on disk, installation from bytes or downloads, and the user's sound files.
// Public signatures here are called by the command table and the setup routine; keep them stable.
#pragma once

#include <filesystem>
#include <string>

#include "core/bridge.h"
#include "core/host.h"
#include "core/pets.h"

namespace kivro::library {

class PetStore final : public PetLibrary {
public:
    PetStore(Host& host, PetDesktop& desktop);

    // The pets folder, created if missing (moving the earlier identifier's library in once).
    Result<std::filesystem::path> pets_folder();
    Result<OrderedJson> read_pet(const std::string& id) override;

    Result<OrderedJson> list_pets();
    Result<OrderedJson> update_pet(const std::string& id, const std::string& name, const std::string& description);
    Status delete_pet(const std::string& id);
    // Installs the default pet once per data folder; the setup routine ignores the result.
    Status install_default_pet();

private:
    Host& m_host;
    PetDesktop& m_desktop;
};

class Installer {
public:
    Installer(Host& host, PetStore& store, PetDesktop& desktop);

    Result<OrderedJson> save_pet_files(const Call& call);
    Result<OrderedJson> download_pet(const std::string& id, const std::string& pet_json_url,
                                     const std::string& spritesheet_url, const std::optional<std::string>& api_key);
    Result<Bytes> pet_files(const std::string& id);

private:
    Host& m_host;
    PetStore& m_store;
    PetDesktop& m_desktop;
};

class SoundStore {
public:
    explicit SoundStore(Host& host);
    // Answers the absolute path of the stored file.
    Result<std::string> save_sound(const Call& call);

private:
    Host& m_host;
};

}  // namespace kivro::library
