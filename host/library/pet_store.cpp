/*
 * Reads, lists, edits and deletes the pets that live as one folder each under `pets` in the data
 * folder, and installs the built-in one on a first start. The operations that take an id check it
 * first; then each gets its path from `pets_folder`, which brings over an earlier library, creates
 * the folder and runs recovery before anything in it is read. Listing and single reads share the
 * cache `m_parsed`, whose entries count only while they equal the bytes just read from disk. Edits
 * and deletions emit `pets-changed` once the disk holds the new state.
 */
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/assets.h"
#include "core/config.h"
#include "core/files.h"
#include "library/library.h"
#include "library/pet_folders.h"
#include "pet_format/manifest.h"
#include "pet_format/names.h"
#include "platform/files.h"

namespace kivro::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* default_pet_id = "kivro";
constexpr double default_pet_scale = 0.7;

std::string not_installed(const std::string& id) {
    return "pet " + id + " is not installed";
}

// Looks at the entry itself, so a dangling symbolic link counts as existing. A path that cannot be
// examined counts as absent.
bool exists_no_follow(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Moves the earlier identifier's `pets` folder in as `pets`; any failure leaves things as they were.
void move_earlier_library(const fs::path& data, const fs::path& pets) {
    const fs::path earlier = data.parent_path() / std::string(config::earlier_app_id) / "pets";
    std::error_code error;
    if (!fs::is_directory(earlier, error)) return;
    // The rename needs the parent of its target to exist, and on a first start the data folder may
    // not.
    fs::create_directories(data, error);
    if (error) return;
    fs::rename(earlier, pets, error);
}

}  // namespace

// Handed out as a shared pointer to const: a listing can go on using an entry while another thread
// replaces or prunes it in the cache.
struct PetStore::ParsedManifest {
    fs::path pets;               // the pets folder it was read in
    std::string id;
    std::vector<uint8_t> bytes;  // the whole pet.json
    OrderedJson manifest;        // members sorted by key
    std::string name;
    std::string description;
    // The pet's record as compact JSON up to the value of `active`: `{"id":…,"manifest":{…},"active":`.
    std::string record_head;
};

PetStore::PetStore(Host& host, PetDesktop& desktop) : m_host(host), m_desktop(desktop) {}

// Answers the cached entry for `id` or parses `bytes` and caches the result. Parsing runs outside
// the lock, so two threads may parse the same pet at once; the later one replaces the other's
// entry and both results stay usable. Bytes that do not parse are not cached, and the entry
// already there is left alone.
Result<std::shared_ptr<const PetStore::ParsedManifest>> PetStore::parse_cached(const fs::path& pets,
                                                                               const std::string& id,
                                                                               std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(m_parsed_mutex);
        const auto it = m_parsed.find(id);
        // The whole content is compared, not a timestamp, so an edit made by another program is
        // noticed too. The folder must match as well, because `record_head` contains the sheet's
        // full path.
        if (it != m_parsed.end() && std::ranges::equal(it->second->bytes, bytes) &&
            it->second->pets.native() == pets.native())
            return it->second;
    }
    auto value = manifest::parse(bytes);
    if (!value) return fail("pet.json is not valid: " + value.error());
    auto parsed = std::make_shared<ParsedManifest>();
    parsed->pets = pets;
    parsed->id = id;
    parsed->name = manifest::name_of(*value, id);
    parsed->description = manifest::description_of(*value);
    parsed->manifest = OrderedJson(*value);   // a conversion between JSON kinds copies either way
    // The span does not own its bytes, and `list_pets` reads each manifest into the same buffer,
    // so the entry needs its own copy.
    parsed->bytes.assign(bytes.begin(), bytes.end());
    // `Json` keeps members sorted by key, as the conversion above does, so both write the same text.
    parsed->record_head = R"({"id":)" + compact_text(OrderedJson(id)) + R"(,"name":)" + compact_text(OrderedJson(parsed->name)) +
                          R"(,"description":)" + compact_text(OrderedJson(parsed->description)) +
                          R"(,"spritesheet_path":)" + compact_text(OrderedJson((pets / id / "spritesheet.webp").string())) +
                          R"(,"manifest":)" + compact_text(*value) + R"(,"active":)";
    std::lock_guard lock(m_parsed_mutex);
    m_parsed.insert_or_assign(id, parsed);
    return parsed;
}

// Keeps the cache from holding pets that are gone or that belong to another pets folder. Callers
// still holding a pruned entry keep it alive themselves.
void PetStore::prune_parsed(const fs::path& pets, const std::set<std::string>& kept) {
    std::lock_guard lock(m_parsed_mutex);
    std::erase_if(m_parsed, [&](const auto& entry) {
        return entry.second->pets.native() != pets.native() || !kept.contains(entry.first);
    });
}

Result<fs::path> PetStore::pets_folder() {
    auto data = m_host.data_folder();
    if (!data) return fail(data.error());
    std::error_code error;
    // Made absolute so that the sheet paths in the records do not depend on the working directory,
    // and so that `parent_path` has a parent to find.
    const fs::path folder = fs::absolute(*data, error);
    if (error) return fail(files::error_text(error));
    const fs::path pets = folder / "pets";
    const auto status = fs::status(pets, error);
    // Has to come before `create_directories`: once `pets` exists, the earlier library is no
    // longer looked for.
    if (error || !fs::exists(status)) move_earlier_library(folder, pets);
    error.clear();
    fs::create_directories(pets, error);
    if (error) return fail(files::error_text(error));
    recover_once(pets);
    return pets;
}

void PetStore::recover_once(const fs::path& pets) {
    // Held during the whole recovery, so a second caller waits instead of reading a library that
    // is still being put right.
    std::lock_guard lock(m_recovery_mutex);
    // Recovery is not repeated for the same folder: between the two renames of a `swap_in` on
    // another thread, the aside folder looks just like one a killed process left. A changed data
    // folder gets its own recovery.
    if (m_recovered == pets) return;
    pet_folders::recover_all(pets);
    m_recovered = pets;
}

// Expects an id already checked and a folder from `pets_folder`. Its members and their order match
// `record_head` plus `active`, so a change to the record has to be made in both places.
Result<OrderedJson> PetStore::read_record(const fs::path& pets, const std::string& id) {
    const fs::path folder = pets / id;
    auto bytes = files::read(folder / "pet.json");
    if (!bytes) return fail(not_installed(id));
    auto parsed = parse_cached(pets, id, *bytes);
    if (!parsed) return fail(parsed.error());
    const fs::path sheet = folder / "spritesheet.webp";
    std::error_code error;
    if (!fs::is_regular_file(sheet, error)) return fail("pet " + id + " has no spritesheet");

    OrderedJson record = OrderedJson::object();
    record["id"] = id;
    record["name"] = (*parsed)->name;
    record["description"] = (*parsed)->description;
    record["spritesheet_path"] = sheet.string();
    record["manifest"] = (*parsed)->manifest;
    // Asked afresh and kept out of the cache, because a window opens and closes without the
    // manifest changing.
    record["active"] = m_desktop.pet_window_open(id);
    return record;
}

Result<OrderedJson> PetStore::read_pet(const std::string& id) {
    if (!valid_pet_id(id)) return fail(invalid_pet_id_text);
    auto pets = pets_folder();
    if (!pets) return fail(pets.error());
    return read_record(*pets, id);
}

// Joins the cached record texts instead of building a JSON tree. One bad pet is skipped, but a
// scan that fails midway fails the whole call, so a partial list is never passed off as complete.
Result<JsonText> PetStore::list_pets() {
    auto pets = pets_folder();
    if (!pets) return fail(pets.error());

    // Everything is looked up relative to the open pets folder: 1,000 pets cost little more than reading their
    // 1,000 manifests.
    auto scan = platform::FolderScan::open(*pets);
    if (!scan) return fail(scan.error());

    struct Listed {
        platform::EntryStatus folder;
        std::shared_ptr<const ParsedManifest> parsed;
        bool active;
    };
    std::vector<Listed> listed;
    std::vector<uint8_t> buffer;
    for (;;) {
        auto entry = (*scan)->next();
        if (!entry) return fail(entry.error());
        if (!*entry) break;
        // Hidden entries (staging folders, markers, the active list) and other names that are no pet id are
        // never pets; a pet whose folder, manifest or sheet cannot be read is left out.
        const std::string& id = **entry;
        if (!valid_pet_id(id)) continue;
        const auto status = (*scan)->status(id);
        if (!status || !status->folder) continue;
        const auto bytes = (*scan)->read(id + "/pet.json", buffer);
        if (!bytes) continue;
        auto parsed = parse_cached(*pets, id, *bytes);
        if (!parsed) continue;
        const auto sheet = (*scan)->status(id + "/spritesheet.webp");
        if (!sheet || !sheet->regular) continue;
        listed.push_back({*status, std::move(*parsed), m_desktop.pet_window_open(id)});
    }
    // Newest folder first.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        // Nanoseconds decide only within the same second: 100 s + 9 ns comes before 100 s + 5 ns.
        // Full ties keep the order of the scan.
        if (a.folder.modified_seconds != b.folder.modified_seconds)
            return a.folder.modified_seconds > b.folder.modified_seconds;
        return a.folder.modified_nanoseconds > b.folder.modified_nanoseconds;
    });

    std::set<std::string> kept;
    // Starts with the two brackets; each pet then adds its head and 7 characters, enough for
    // `false}` and a comma. Heads of 100 and 120 characters reserve 2 + 107 + 127 = 236, and the
    // longest text possible for them is 235.
    std::size_t length = 2;
    for (const auto& item : listed) {
        kept.insert(item.parsed->id);
        length += item.parsed->record_head.size() + 7;
    }
    // Reached only after a complete scan, so a failed one drops nothing. Losing the entry of a pet
    // installed meanwhile costs just another parse.
    prune_parsed(*pets, kept);

    JsonText records;
    records.text.reserve(length);
    records.text += '[';
    for (const auto& item : listed) {
        // More than the opening bracket means a record is already there.
        if (records.text.size() > 1) records.text += ',';
        records.text += item.parsed->record_head;
        // Supplies the value and the closing brace that `record_head` leaves open.
        records.text += item.active ? "true}" : "false}";
    }
    records.text += ']';
    return records;
}

Result<OrderedJson> PetStore::update_pet(const std::string& id, const std::string& name,
                                         const std::string& description) {
    if (!valid_pet_id(id)) return fail(invalid_pet_id_text);
    const std::string new_name = names::trim_space(name);
    const std::string new_description = names::trim_space(description);
    if (new_name.empty()) return fail("Give your pet a name.");
    // Measured after trimming, so spaces at the ends do not count towards the limits. An empty
    // description is accepted, an empty name is not.
    if (names::code_points(new_name) > names::max_name_code_points ||
        names::code_points(new_description) > names::max_description_code_points)
        return fail("That name or description is too long.");

    auto pets = pets_folder();
    if (!pets) return fail(pets.error());
    const fs::path folder = *pets / id;
    auto bytes = files::read(folder / "pet.json");
    if (!bytes) return fail(not_installed(id));
    // Parsed anew because `set_names` changes the value, while cached entries are const and
    // shared. The next read finds different bytes and replaces the entry by itself.
    auto value = manifest::parse(*bytes);
    if (!value) return fail("pet.json is not valid: " + value.error());
    if (!value->is_object()) return fail("pet.json is not valid");
    manifest::set_names(*value, new_name, new_description);

    // Readers see the old or the new file, never a half-written one.
    const fs::path temporary = folder / "pet.json.tmp";
    // The temporary file sits in the pet's own folder, which keeps the rename within one file
    // system. If writing fails, `pet.json` has not been touched.
    if (auto written = files::write(temporary, manifest::write(*value)); !written) return fail(written.error());
    std::error_code error;
    fs::rename(temporary, folder / "pet.json", error);
    if (error) return fail(files::error_text(error));

    // Emitted after the rename, so a listener that reads the pet at once gets the new names.
    m_host.events.emit_all("pets-changed");
    return read_record(*pets, id);
}

// The window is closed and the pet made inactive before its files go. If the removal then fails,
// the pet stays installed but inactive.
Status PetStore::delete_pet(const std::string& id) {
    if (!valid_pet_id(id)) return fail(invalid_pet_id_text);
    m_desktop.close_pet_window(id);
    m_desktop.set_pet_active(id, false, 0);

    auto pets = pets_folder();
    if (!pets) return fail(pets.error());
    // Returning here keeps the sounds of a pet that could not be deleted, and emits no event.
    if (auto removed = pet_folders::remove_folder(*pets, id); !removed) return removed;
    // A show that read the pet before it went may have opened its window meanwhile.
    m_desktop.close_pet_window(id);
    m_desktop.set_pet_active(id, false, 0);
    std::error_code error;
    // The folder where `SoundStore` saves this pet's own sounds. Errors are dropped because the
    // pet itself is already gone.
    if (auto data = m_host.data_folder()) fs::remove_all(*data / "sounds" / "pets" / id, error);

    m_host.events.emit_all("pets-changed");
    return {};
}

// Installs the default pet until it has succeeded once. The marker outlives the pet, so a user who
// deletes the pet does not get it back at the next start; a failure returns before the marker is
// written, so the next call tries again.
Status PetStore::install_default_pet() {
    auto pets = pets_folder();
    if (!pets) return fail(pets.error());
    const fs::path marker = *pets / ".default-installed";
    if (exists_no_follow(marker)) return {};

    // A folder already there, from an earlier library or from a run that ended before writing the
    // marker, is left as it is, and only the marker is added.
    if (!exists_no_follow(*pets / default_pet_id)) {
        const auto manifest_bytes = assets::find("/sample/kivro.json");
        const auto sheet_bytes = assets::find("/sample/kivro.webp");
        if (!manifest_bytes || !sheet_bytes) return fail("the default pet is not built into this program");
        // Staged like any installation, so an interrupted first start never leaves a half-written pet; the next
        // start then installs it again.
        if (auto staged = pet_folders::prepare_staging(*pets, default_pet_id); !staged) return staged;
        const fs::path staging = pet_folders::staging(*pets, default_pet_id);
        if (auto written = files::write(staging / "pet.json", *manifest_bytes); !written) return written;
        if (auto written = files::write(staging / "spritesheet.webp", *sheet_bytes); !written) return written;
        if (auto swapped = pet_folders::swap_in(*pets, default_pet_id); !swapped) return swapped;
        // Made active only once the folder is in place, so the active pet has files to show.
        m_desktop.set_pet_active(default_pet_id, true, default_pet_scale);
    }
    // Written last and left empty: only its existence is tested.
    return files::write(marker, std::string_view());
}

}  // namespace kivro::library
