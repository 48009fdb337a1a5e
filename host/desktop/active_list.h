// The active list: which pets to put back on the desktop at the next start, and at which scale.
//
// File `pets/.active.json`, e.g. `[["kivro",0.7],["bolt",1.0]]`: oldest activation first, no spaces, numbers in
// their shortest round-trip form with at least one decimal place, a non-finite scale as null. Written in place.
// Read leniently: a missing or unreadable file, text that is not JSON, or JSON of any other shape (a null scale
// included) reads as an empty list.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kivro::desktop {

struct ActiveEntry {
    std::string id;
    double scale = 1.0;
    bool operator==(const ActiveEntry&) const = default;
};
using ActiveEntries = std::vector<ActiveEntry>;

std::string format_active_list(const ActiveEntries& entries);
ActiveEntries parse_active_list(std::string_view text);
// A JSON number in its shortest round-trip form with at least one decimal place (1 -> "1.0", 1e300 ->
// "1.0e+300"); "null" for a value that is not finite.
std::string active_scale_text(double value);

// One list file. Every access of every instance in the process goes through one lock, held from a read to the
// end of the write that follows it, so overlapping edits never lose an entry.
class ActiveList {
public:
    explicit ActiveList(std::filesystem::path file) : m_file(std::move(file)) {}

    ActiveEntries read();
    Status write(const ActiveEntries& entries);
    // Removes every entry of `id`, then appends (id, scale) when `active`, and writes the list back.
    Status set(const std::string& id, bool active, double scale);
    // Removes every entry of each of `ids` in one read and one write.
    Status remove(const std::vector<std::string>& ids);

private:
    ActiveEntries read_locked();
    Status write_locked(const ActiveEntries& entries);

    std::filesystem::path m_file;
};

}  // namespace kivro::desktop
