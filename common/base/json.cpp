/*
 * Turns outside text into a JSON value or an error string: the text is checked for NUL bytes, then
 * its nesting is scanned without building anything, and only then does the parser run, with its
 * exceptions caught here.
 */
#include "base/json.h"

namespace kivro {

bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[" passes and the third "[" answers true at once.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is skipped, as the unsigned count would wrap; rejecting
            // such text is left to the parser.
            --depth;
        }
    }
    return false;
}

Result<Json> read_json(std::string_view text, std::size_t max_depth) {
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        return fail("a NUL byte at offset " + std::to_string(nul));
    if (nested_deeper_than(text, max_depth)) return fail("nesting deeper than " + std::to_string(max_depth) + " levels");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        std::string_view what = error.what();
        if (!what.empty() && what.front() == '[') {
            const auto end = what.find("] ");
            if (end != std::string_view::npos) what.remove_prefix(end + 2);
        }
        return fail(std::string(what));
    }
}

}  // namespace kivro
