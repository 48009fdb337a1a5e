/*
 * Reads versions of the form major.minor.patch with optional pre-release and build parts, and
 * orders them by semantic versioning precedence. `parse_version` refuses leading zeros and empty
 * parts, and the comparison relies on that. The build part is checked, then dropped, so it never
 * affects the order.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace kivro::update {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero (except "0" itself), fitting 64 bits.
std::optional<uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow ends here: 18446744073709551615 passes, one more is refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool identifier_chars(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Empty pieces are kept ("1..2" gives "1", "", "2"), so that callers can refuse them. The views
// point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Numeric identifiers are never converted, so they may exceed 64 bits. "9" sorts before "10" by
// length, where plain text order would reverse them.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool a_number = all_digits(a);
    const bool b_number = all_digits(b);
    if (a_number && b_number) {
        // Without leading zeros, a longer number is the larger one; equal lengths compare as text.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below one with letters: "1" comes before "alpha".
    if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = major <=> other.major; std::is_neq(c)) return c;
    if (auto c = minor <=> other.minor; std::is_neq(c)) return c;
    if (auto c = patch <=> other.patch; std::is_neq(c)) return c;
    // A release is above its own pre-releases: 1.0.0 is newer than 1.0.0-rc.1.
    if (pre_release.empty() != other.pre_release.empty())
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const size_t common = std::min(pre_release.size(), other.pre_release.size());
    for (size_t i = 0; i < common; ++i)
        if (auto c = compare_identifiers(pre_release[i], other.pre_release[i]); std::is_neq(c)) return c;
    // When the shared identifiers are equal, the longer list wins: "rc" comes before "rc.1".
    return pre_release.size() <=> other.pre_release.size();
}

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    // The build part goes first because it may hold hyphens: in "1.2.3+a-b" the search for a dash
    // would otherwise find a pre-release.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (const auto part : split(text.substr(plus + 1), '.'))
            if (!identifier_chars(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        // "1.2.3-" is refused here, since an empty `pre` means no pre-release further down.
        if (pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    Version version;
    const auto major = number(core[0]);
    const auto minor = number(core[1]);
    const auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    if (!pre.empty()) {
        for (const auto part : split(pre, '.')) {
            if (!identifier_chars(part)) return std::nullopt;
            if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;  // no leading zero
            version.pre_release.emplace_back(part);
        }
    }
    return version;
}

// Empty when either text does not parse, which callers must tell apart from false. Equal versions
// give false.
std::optional<bool> is_newer(std::string_view offered, std::string_view running) {
    const auto a = parse_version(offered);
    const auto b = parse_version(running);
    if (!a || !b) return std::nullopt;
    return *a > *b;
}

}  // namespace kivro::update
