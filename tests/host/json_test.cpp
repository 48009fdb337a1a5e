// Reading JSON from outside the process: one value, whitespace around it and nothing else, bounded nesting.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace kivro {
namespace {

using namespace std::literals;

TEST(ReadJson, OneValueWithOnlyWhitespaceAround) {
    struct Case {
        std::string_view text;
        const char* error;  // a prefix of the error, or nullptr when the text reads
    };
    const std::string deep_enough = std::string(128, '[') + std::string(128, ']');
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    const std::string far_too_deep = std::string(100000, '[');
    const std::string deep_in_string = "\"" + std::string(1000, '[') + "\"";
    const Case cases[] = {
        {R"({"states":{}})", nullptr},
        {" \t\r\n[1, 2]\n ", nullptr},
        {deep_enough, nullptr},
        {deep_in_string, nullptr},
        {R"({"a":"[[[\"]]]"})", nullptr},
        {R"({"states":{}})"
         "\0garbage"sv,
         "a NUL byte at offset 13"},
        {"[1]\0"sv, "a NUL byte at offset 3"},
        {"\"a\0b\""sv, "a NUL byte at offset 2"},
        {"[1] [2]", "parse error"},
        {"[1] x", "parse error"},
        {"", "parse error"},
        {too_deep, "nesting deeper than 128 levels"},
        {far_too_deep, "nesting deeper than 128 levels"},
        {"\"\xff\"", "parse error"},
    };
    for (const auto& c : cases) {
        const auto value = read_json(c.text);
        const std::string shown(c.text.substr(0, 40));
        if (!c.error) {
            EXPECT_TRUE(value) << shown << ": " << value.error();
        } else {
            ASSERT_FALSE(value) << shown;
            EXPECT_TRUE(value.error().starts_with(c.error)) << shown << ": " << value.error();
        }
    }
}

TEST(ReadJson, TextWithInvalidUtf8IsWrittenWithReplacementsNotThrown) {
    // Labels and names from outside reach scripts and driver lines as JSON text; writing them never throws.
    EXPECT_EQ(compact_text(Json("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(compact_text(OrderedJson{{"label", "\xff"}}), "{\"label\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace kivro
