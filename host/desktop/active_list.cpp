/*
 * Keeps the list of pets and scales as compact JSON in one file. Edits read the file, change the
 * entries in memory and write the whole list back through a temporary file, all under one
 * process-wide lock. Nothing is cached between calls, so the file is the only state. The formatter
 * builds its text by hand to control how scales look, and the parser accepts only an array of id
 * and number pairs.
 */
#include "desktop/active_list.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "base/json.h"
#include "platform/files.h"

namespace kivro::desktop {
namespace {

// One mutex for all instances, since two ActiveList objects may name the same file. It is not
// recursive: code that holds it must call the _locked methods, because read() or write() would
// lock it again.
std::mutex& list_lock() {
    static std::mutex lock;
    return lock;
}

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

}  // namespace

std::string active_scale_text(double value) {
    if (!std::isfinite(value)) return "null";
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc()) return "null";
    std::string text(buffer.data(), end);
    // The exponent is split off so that a decimal place goes into the mantissa: "1" becomes "1.0",
    // "1e+300" becomes "1.0e+300" and "0.7" stays. Without an exponent, find gives npos and substr
    // takes the whole text.
    const auto exponent = text.find('e');
    const std::string mantissa = text.substr(0, exponent);
    if (mantissa.find('.') == std::string::npos) {
        if (exponent == std::string::npos) {
            text += ".0";
        } else {
            text.insert(exponent, ".0");
        }
    }
    return text;
}

std::string format_active_list(const ActiveEntries& entries) {
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += ',';
        text += '[';
        // Goes through the JSON writer so that quotes and control characters in an id are escaped.
        text += compact_text(Json(entries[i].id));
        text += ',';
        text += active_scale_text(entries[i].scale);
        text += ']';
    }
    text += ']';
    return text;
}

ActiveEntries parse_active_list(std::string_view text) {
    const auto root = read_json(text);
    if (!root || !root->is_array()) return {};
    ActiveEntries entries;
    entries.reserve(root->size());
    for (const auto& item : *root) {
        // One malformed item empties the whole result; entries already collected are not returned.
        if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_number()) return {};
        entries.push_back({item[0].get<std::string>(), item[1].get<double>()});
    }
    return entries;
}

ActiveEntries ActiveList::read() {
    std::lock_guard lock(list_lock());
    return read_locked();
}

Status ActiveList::write(const ActiveEntries& entries) {
    std::lock_guard lock(list_lock());
    return write_locked(entries);
}

// An id that is already listed moves to the end with its new scale, which keeps the list ordered
// by activation and free of duplicates of that id.
Status ActiveList::set(const std::string& id, bool active, double scale) {
    std::lock_guard lock(list_lock());
    ActiveEntries entries = read_locked();
    std::erase_if(entries, [&](const ActiveEntry& entry) { return entry.id == id; });
    if (active) entries.push_back({id, scale});
    return write_locked(entries);
}

Status ActiveList::remove(const std::vector<std::string>& ids) {
    // Returns before the lock and the file are touched, so an empty request does not rewrite the
    // list.
    if (ids.empty()) return {};
    const std::unordered_set<std::string> gone(ids.begin(), ids.end());
    std::lock_guard lock(list_lock());
    ActiveEntries entries = read_locked();
    std::erase_if(entries, [&](const ActiveEntry& entry) { return gone.contains(entry.id); });
    return write_locked(entries);
}

// The caller holds list_lock(). A failed read gives an empty list, so a first set() starts from
// nothing and creates the file.
ActiveEntries ActiveList::read_locked() {
    auto file = platform::read_regular_file(m_file);
    if (!file) return {};
    return parse_active_list(std::string_view(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()));
}

// Written beside the list and renamed over it: a reader, or a start after the process was killed mid-write, sees
// the old list or the new one, never a torn one.
Status ActiveList::write_locked(const ActiveEntries& entries) {
    const std::string text = format_active_list(entries);
    // The temporary file sits in the same folder, so the rename stays within one file system. Its
    // fixed name is enough because the lock admits one writer at a time in this process.
    std::filesystem::path temporary = m_file;
    temporary += ".tmp";
    std::FILE* file = platform::open_for_writing(temporary);
    if (file == nullptr) return fail("could not save the pets on the desktop: " + errno_text(errno));
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), file);
    // errno is saved at once, before fclose can change it. The file is closed even after a failed
    // write, and the write error is reported ahead of the close error.
    const int write_error = written == text.size() ? 0 : errno;
    const int close_result = std::fclose(file);
    const int close_error = close_result == 0 ? 0 : errno;
    std::error_code error;
    if (write_error != 0 || close_error != 0) {
        std::filesystem::remove(temporary, error);
        return fail("could not save the pets on the desktop: " + errno_text(write_error != 0 ? write_error : close_error));
    }
    // The old list stays in place until this step; on failure only the temporary file is removed.
    std::filesystem::rename(temporary, m_file, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail("could not save the pets on the desktop: " + error.message());
    }
    return {};
}

}  // namespace kivro::desktop
