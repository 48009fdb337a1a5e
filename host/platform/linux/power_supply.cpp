/*
 * Turns the text attributes of a power-supply folder into one power reading. A read lists the
 * folder first, then sorts the supplies by type into mains sources, which only set two booleans,
 * and system batteries, which are collected in a list. From that list it derives the line state,
 * the combined percentage and the flag bits, in that order. Only the root path is kept between
 * reads.
 */
#include "platform/linux/power_supply.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace kivro::platform::gtk {
namespace {

// Battery flag bits of the classic power status.
constexpr uint8_t flag_high = 1;
constexpr uint8_t flag_low = 2;
constexpr uint8_t flag_critical = 4;
constexpr uint8_t flag_charging = 8;
constexpr uint8_t flag_no_battery = 128;
constexpr uint8_t unknown = 255;

// Gives the first line without trailing spaces, so "Mains\n" compares equal to "Mains" below. A
// file that cannot be read gives no value, while a blank one gives an empty string.
std::optional<std::string> read_attribute(const std::filesystem::path& supply, const char* name) {
    auto read = read_regular_file(supply / name);
    if (!read) return std::nullopt;
    std::string value(read->bytes.begin(), read->bytes.end());
    if (const auto end = value.find('\n'); end != std::string::npos) value.resize(end);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
}

std::optional<long long> read_number(const std::filesystem::path& supply, const char* name) {
    auto text = read_attribute(supply, name);
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    long long value = std::strtoll(text->c_str(), &end, 10);
    // The first check rejects text without digits, the second anything after the number: "85"
    // passes, "85%" does not.
    if (end == text->c_str() || *end != '\0') return std::nullopt;
    return value;
}

struct Battery {
    std::string status;  // "Charging", "Discharging", "Full", "Not charging", "Unknown" or empty
    std::optional<long long> capacity;
    std::optional<long long> energy_now, energy_full;
    std::optional<long long> charge_now, charge_full;
};

bool is_ac_type(const std::string& type) {
    return type == "Mains" || type.starts_with("USB");
}

// The combined charge in percent, or empty when no battery tells.
std::optional<long long> combined_percent(const std::vector<Battery>& batteries) {
    // Sums before dividing, so a large battery weighs more than a small one: 20 of 20 and 20 of 80
    // give 40 percent, where the mean of 100 and 25 would give 63. One battery without a usable
    // pair rejects the whole unit, as a partial sum would mislead. The list must not be empty;
    // read() returns before that case gets here.
    auto ratio = [&](auto now_of, auto full_of) -> std::optional<long long> {
        long double now = 0, full = 0;
        for (const auto& b : batteries) {
            auto n = now_of(b);
            auto f = full_of(b);
            if (!n || !f || *f <= 0) return std::nullopt;
            now += static_cast<long double>(*n);
            full += static_cast<long double>(*f);
        }
        return static_cast<long long>(std::llround(now * 100 / full));
    };
    if (auto p = ratio([](const Battery& b) { return b.energy_now; }, [](const Battery& b) { return b.energy_full; }))
        return p;
    if (auto p = ratio([](const Battery& b) { return b.charge_now; }, [](const Battery& b) { return b.charge_full; }))
        return p;
    long long sum = 0;
    long long count = 0;
    for (const auto& b : batteries) {
        if (!b.capacity) continue;
        sum += *b.capacity;
        ++count;
    }
    if (count == 0) return std::nullopt;
    // Half the count is added to round to the nearest: 100 and 25 give (125 + 1) / 2 = 63.
    return (sum + count / 2) / count;
}

}  // namespace

SysfsPower::SysfsPower(std::filesystem::path root) : m_root(std::move(root)) {}

std::filesystem::path SysfsPower::default_root() {
    if (const char* dir = std::getenv("KIVRO_POWER_SUPPLY_DIR"); dir && *dir) return dir;
    return "/sys/class/power_supply";
}

std::optional<PowerReading> SysfsPower::read() {
    std::error_code ec;
    std::vector<std::filesystem::path> supplies;
    std::filesystem::directory_iterator it(m_root, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return PowerReading{1, flag_no_battery, unknown};
        return std::nullopt;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        supplies.push_back(it->path());
    }

    bool any_ac = false;
    bool ac_online = false;
    std::vector<Battery> batteries;
    for (const auto& supply : supplies) {
        auto type = read_attribute(supply, "type");
        if (!type) continue;
        if (is_ac_type(*type)) {
            any_ac = true;
            if (read_number(supply, "online").value_or(0) == 1) ac_online = true;
        } else if (*type == "Battery") {
            if (read_attribute(supply, "scope").value_or("System") == "Device") continue;
            // A battery that does not say whether it is present counts as present; only an
            // explicit 0 drops it.
            if (read_number(supply, "present").value_or(1) == 0) continue;
            Battery b;
            b.status = read_attribute(supply, "status").value_or("");
            b.capacity = read_number(supply, "capacity");
            b.energy_now = read_number(supply, "energy_now");
            b.energy_full = read_number(supply, "energy_full");
            b.charge_now = read_number(supply, "charge_now");
            b.charge_full = read_number(supply, "charge_full");
            batteries.push_back(std::move(b));
        }
    }

    PowerReading reading;
    if (batteries.empty()) {
        // Without a battery the computer can only be running on mains.
        reading.ac_line = any_ac ? (ac_online ? 1 : 0) : 1;
        reading.battery_flag = flag_no_battery;
        reading.percent = unknown;
        return reading;
    }

    auto has_status = [&](const char* status) {
        return std::ranges::any_of(batteries, [&](const Battery& b) { return b.status == status; });
    };
    bool charging = has_status("Charging");
    // When there is a mains supply it alone decides the line state. Otherwise the batteries do,
    // and one that is charging, full or not charging outranks one that is discharging.
    if (any_ac) {
        reading.ac_line = ac_online ? 1 : 0;
    } else if (charging || has_status("Full") || has_status("Not charging")) {
        reading.ac_line = 1;
    } else if (has_status("Discharging")) {
        reading.ac_line = 0;
    } else {
        reading.ac_line = unknown;
    }

    auto percent = combined_percent(batteries);
    // The clamp keeps the number within a byte and apart from 255, which stands for unknown.
    if (percent) reading.percent = static_cast<uint8_t>(std::clamp<long long>(*percent, 0, 100));

    bool status_known =
        std::ranges::any_of(batteries, [](const Battery& b) { return !b.status.empty() && b.status != "Unknown"; });
    if (!percent && !status_known) {
        reading.battery_flag = unknown;
        return reading;
    }
    uint8_t flag = 0;
    if (percent) {
        // From 33 to 66 no level bit is set. Low and critical add up: 4 percent gives 2 + 4 = 6,
        // and 14 while charging.
        if (*percent > 66) flag |= flag_high;
        if (*percent < 33) flag |= flag_low;
        if (*percent < 5) flag |= flag_critical;
    }
    if (charging) flag |= flag_charging;
    reading.battery_flag = flag;
    return reading;
}

}  // namespace kivro::platform::gtk
