/*
 * Installs pets from bytes or downloads and packs an installed pet's files for sharing. Uploads
 * and downloads both end in `install`, which checks the files, writes them to a staging folder and
 * swaps that in for the pet's folder, so a failed check or write leaves the installed pet as it
 * was. The windows hear of the change only after the swap. `pet_files` goes the other way and
 * reads the two files back into one block of bytes.
 */
#include <optional>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/http_status.h"
#include "library/library.h"
#include "library/pet_folders.h"
#include "pet_format/manifest.h"
#include "platform/files.h"

namespace kivro::library {

namespace fs = std::filesystem;

namespace {

using manifest::max_sheet_bytes;
using manifest::valid_sheet;
// No real manifest comes near this; it only bounds what a broken or hostile server can make us hold.
constexpr uint64_t max_manifest_download_bytes = uint64_t{1024} * 1024;


}  // namespace

Installer::Installer(Host& host, PetStore& store, PetDesktop& desktop)
    : m_host(host), m_store(store), m_desktop(desktop) {}

Result<OrderedJson> Installer::install(const std::string& id, std::span<const uint8_t> manifest_bytes,
                                       std::span<const uint8_t> sheet_bytes) {
    // The id becomes part of folder names, so it is checked before any path is built from it. The
    // manifest and sheet checks also come before the disk is touched.
    if (!valid_pet_id(id)) return fail(invalid_pet_id_text);
    auto new_manifest = manifest::check(manifest_bytes);
    if (!new_manifest) return fail(new_manifest.error());
    if (!valid_sheet(sheet_bytes)) return fail("the spritesheet was not a valid image");

    auto pets = m_store.pets_folder();
    if (!pets) return fail(pets.error());
    // Must come before the old manifest is read: if an earlier swap was cut short, the pet's
    // folder may exist only under its aside name, and its names would be lost.
    pet_folders::recover(*pets, id);

    // A first install has no old manifest, and one that can't be read or parsed is passed over;
    // neither stops the installation.
    if (auto current = files::read(*pets / id / "pet.json")) {
        if (auto old_manifest = manifest::parse(*current)) manifest::carry_names_over(*old_manifest, *new_manifest);
    }

    if (auto staged = pet_folders::prepare_staging(*pets, id); !staged) return fail(staged.error());
    const fs::path staging = pet_folders::staging(*pets, id);
    if (auto written = files::write(staging / "pet.json", manifest::write(*new_manifest)); !written)
        return fail(written.error());
    if (auto written = files::write(staging / "spritesheet.webp", sheet_bytes); !written) return fail(written.error());
    if (auto swapped = pet_folders::swap_in(*pets, id); !swapped) return fail(swapped.error());

    // Sent after the swap, so a window that reads the pet on hearing the event finds the new
    // files.
    if (m_desktop.pet_window_open(id)) m_host.events.emit_all("pet-reload");
    m_host.events.emit_all("pets-changed");
    return m_store.read_record(*pets, id);
}

Result<OrderedJson> Installer::save_pet_files(const PetUpload& upload) {
    return install(upload.id, upload.manifest, upload.sheet);
}

Result<std::vector<uint8_t>> Installer::fetch(const std::string& label, const std::string& url, const Headers& headers,
                               uint64_t max_bytes) {
    platform::HttpRequest request;
    request.url = url;
    request.headers = headers;
    request.timeout_seconds = m_timeout_seconds;
    request.max_body_bytes = max_bytes;
    auto response = m_host.platform.http().get(request);
    if (!response) return fail("could not download the " + label + ": " + response.error());
    // An answer with an error status still counts as a response, so its body has to be refused
    // here or an error page would be taken for the file.
    if (response->status < 200 || response->status > 299)
        return fail("could not download the " + label + " (status " + status_text(response->status) + ")");
    return std::move(response->body);
}

Result<OrderedJson> Installer::download_pet(const std::string& id, const std::string& pet_json_url,
                                            const std::string& spritesheet_url,
                                            const std::optional<std::string>& api_key) {
    // `install` checks the id again; checking it here as well saves two downloads for an id that
    // would be refused.
    if (!valid_pet_id(id)) return fail(invalid_pet_id_text);
    Headers headers;
    if (api_key && !api_key->empty()) headers.emplace_back("Authorization", "Bearer " + *api_key);
    auto manifest_bytes = fetch("pet details", pet_json_url, headers, max_manifest_download_bytes);
    if (!manifest_bytes) return fail(manifest_bytes.error());
    // A sheet past the ceiling would be refused anyway; stopping at the ceiling keeps a hostile or broken server
    // from filling memory.
    auto sheet_bytes = fetch("spritesheet", spritesheet_url, headers, max_sheet_bytes);
    if (!sheet_bytes) return fail(sheet_bytes.error());
    return install(id, *manifest_bytes, *sheet_bytes);
}

// The result is the manifest's length in four bytes, the manifest, then the sheet, which runs to
// the end and so needs no length of its own.
Result<std::vector<uint8_t>> Installer::pet_files(const std::string& id) {
    if (!valid_pet_id(id)) return fail(invalid_pet_id_text);
    auto pets = m_store.pets_folder();
    if (!pets) return fail(pets.error());
    // These bytes leave the machine when the user shares the pet: only the pet's own files go, never a file
    // elsewhere that a symlink or a hard link in its folder leads to.
    const std::string link_text = "pet " + id + " has a file that is a link to another file; only a pet's own files can be shared";
    std::error_code error;
    const auto folder = std::filesystem::canonical(*pets / id, error);
    if (error) return fail("pet " + id + " is not installed");
    // Both sides have their links resolved, so the pets folder itself may be reached through a
    // link, but a pet folder that is one resolves to another path and is refused.
    if (folder != std::filesystem::canonical(*pets, error) / id) return fail(link_text);
    // Answers the file's bytes, or nothing when it is missing or unreadable; `linked` when it leads elsewhere.
    bool linked = false;
    const auto own_file = [&](const char* name) -> std::optional<std::vector<uint8_t>> {
        auto file = platform::read_regular_file(folder / name, platform::LastLink::refuse);
        if (!file) {
            linked = linked || file.error() == platform::link_refused_text;
            return std::nullopt;
        }
        // A link count other than 1 means the file has another name somewhere, which a path check
        // alone can't show.
        if (file->real_path.parent_path() != folder || file->links != 1) {
            linked = true;
            return std::nullopt;
        }
        return std::move(file->bytes);
    };
    auto manifest_bytes = own_file("pet.json");
    if (!manifest_bytes) return fail(linked ? link_text : "pet " + id + " is not installed");
    auto sheet_bytes = own_file("spritesheet.webp");
    if (!sheet_bytes) return fail(linked ? link_text : "pet " + id + " has no spritesheet");
    // The length has to fit the 32-bit prefix; a larger one would be cut by the cast below.
    if (manifest_bytes->size() > UINT32_MAX) return fail("pet.json of pet " + id + " is larger than 4 GiB");

    const auto length = static_cast<uint32_t>(manifest_bytes->size());
    std::vector<uint8_t> out;
    out.reserve(4 + manifest_bytes->size() + sheet_bytes->size());
    // Highest byte first: a manifest of 300 bytes, 0x12C, gives 00 00 01 2C.
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(length >> shift));
    out.insert(out.end(), manifest_bytes->begin(), manifest_bytes->end());
    out.insert(out.end(), sheet_bytes->begin(), sheet_bytes->end());
    return out;
}

}  // namespace kivro::library
