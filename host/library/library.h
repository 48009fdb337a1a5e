// The pet library: installed pets on disk, installation from bytes or downloads, and the user's sound files.
// Public signatures here are called by the command table and the setup routine; keep them stable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/host.h"
#include "core/pets.h"

namespace kivro::library {

class PetStore final : public PetLibrary {
public:
    PetStore(Host& host, PetDesktop& desktop);

    // The pets folder, created if missing (moving the earlier identifier's library in once).
    Result<std::filesystem::path> pets_folder();
    Result<OrderedJson> read_pet(const std::string& id) override;

    // Every installed pet's record, newest folder first, as a JSON array.
    Result<JsonText> list_pets();
    Result<OrderedJson> update_pet(const std::string& id, const std::string& name, const std::string& description);
    Status delete_pet(const std::string& id);
    // Installs the default pet once per data folder; the setup routine ignores the result.
    Status install_default_pet();

private:
    friend class Installer;

    // The record of `id` inside the pets folder `pets`; the id has been checked.
    Result<OrderedJson> read_record(const std::filesystem::path& pets, const std::string& id);
    // Puts right what an installation cut short in `pets` left behind, once per pets folder.
    void recover_once(const std::filesystem::path& pets);

    // A manifest as read from `pet.json`, kept while the file's bytes stay the same: listing reads every
    // pet.json again but parses only those that changed.
    struct ParsedManifest;
    Result<std::shared_ptr<const ParsedManifest>> parse_cached(const std::filesystem::path& pets, const std::string& id,
                                                               std::span<const uint8_t> bytes);
    // Forgets every parsed manifest but those of the pets `kept` in `pets`.
    void prune_parsed(const std::filesystem::path& pets, const std::set<std::string>& kept);

    Host& m_host;
    PetDesktop& m_desktop;
    std::mutex m_recovery_mutex;
    std::optional<std::filesystem::path> m_recovered;
    std::mutex m_parsed_mutex;
    std::unordered_map<std::string, std::shared_ptr<const ParsedManifest>> m_parsed;  // by pet id
};

// A pet's files as the main window uploads them: the pet id, the manifest's bytes and the sprite sheet's bytes.
struct PetUpload {
    std::string id;
    std::span<const uint8_t> manifest;
    std::span<const uint8_t> sheet;
};

// A sound file as the main window uploads it: which sound it is (`key`, one of the pet's sound slots), the file's
// extension, the pet it is for (empty: every pet) and its bytes.
struct SoundUpload {
    std::string key;
    std::string extension;
    std::string pet;
    std::span<const uint8_t> bytes;
};

class Installer {
public:
    Installer(Host& host, PetStore& store, PetDesktop& desktop);

    // Installs the uploaded files as pet `upload.id`; errors: "invalid pet id", the manifest's and the sheet's
    // checks, and the file system's.
    Result<OrderedJson> save_pet_files(const PetUpload& upload);
    Result<OrderedJson> download_pet(const std::string& id, const std::string& pet_json_url,
                                     const std::string& spritesheet_url, const std::optional<std::string>& api_key);
    Result<std::vector<uint8_t>> pet_files(const std::string& id);

private:
    friend struct InstallerTestAccess;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Checks both files, stages them and swaps the staging folder in for the pet's folder.
    Result<OrderedJson> install(const std::string& id, std::span<const uint8_t> manifest_bytes,
                                std::span<const uint8_t> sheet_bytes);
    // One download; `label` names the file in error texts.
    Result<std::vector<uint8_t>> fetch(const std::string& label, const std::string& url, const Headers& headers, uint64_t max_bytes);

    Host& m_host;
    PetStore& m_store;
    PetDesktop& m_desktop;
    long m_timeout_seconds = 60;  // per request, connect to last byte
};

class SoundStore {
public:
    explicit SoundStore(Host& host);
    // Stores the sound, replacing the earlier file of its key and pet; answers the absolute path of the stored file.
    Result<std::string> save_sound(const SoundUpload& sound);

private:
    Host& m_host;
};

}  // namespace kivro::library
