// The manifest rules: the installation check, the name readers, carrying names over, renaming, the canonical
// form, and the default pet's built-in manifest. Also the small text rules of names and raw-body headers.
#include <gtest/gtest.h>

#include <string>

#include "core/assets.h"
#include "core/http_status.h"
#include "core/text.h"
#include "pet_format/manifest.h"
#include "pet_format/names.h"

namespace kivro::library {
namespace {

std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A text that does not parse marks the test as failed, yet the caller goes on with a null value.
// ASSERT_TRUE cannot stand here: it returns without a value, and this function must return one.
Json parsed(std::string_view text) {
    auto value = manifest::parse(text);
    EXPECT_TRUE(value) << value.error();
    return value.value_or(Json());
}

// Two failures are told apart: text that is not one whole JSON value, and JSON that is not an
// object with an object under "states". Wrong types in other members do not matter, such as a cell
// of 5.
TEST(LibraryManifest, CheckAcceptsAnyObjectWithStatesObject) {
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    // A second value after the first, single quotes, a comment or the stray byte 0xff make the
    // whole text unreadable. In the last case the outer object and 200 arrays nest 201 deep, past
    // the reader's limit of 128.
    const Case cases[] = {
        {R"({"states":{}})", std::nullopt},
        {" \r\n\t{\"states\":{\"idle\":{}}} \n", std::nullopt},
        {R"({"states":{},"id":"other","cell":5,"columns":"x"})", std::nullopt},
        {R"({"states":[]})", manifest::no_states_text},
        {R"([{"states":{}}])", manifest::no_states_text},
        {R"("states")", manifest::no_states_text},
        {"42", manifest::no_states_text},
        {"null", manifest::no_states_text},
        {R"({"State":{}})", manifest::no_states_text},
        {R"({"states":null})", manifest::no_states_text},
        {"", manifest::not_json_text},
        {R"({"states":{}} x)", manifest::not_json_text},
        {R"({"states":{}}{})", manifest::not_json_text},
        {R"({'states':{}})", manifest::not_json_text},
        {"{\"states\":{},\"a\":\"\xff\"}", manifest::not_json_text},
        {R"({"states":{}, /* note */ "a":1})", manifest::not_json_text},
        {"{\"states\":{},\"deep\":" + std::string(200, '[') + std::string(200, ']') + "}", manifest::not_json_text},
    };
    for (const auto& c : cases) {
        auto result = manifest::check(as_bytes(c.text));
        if (c.error) {
            ASSERT_FALSE(result) << c.text;
            EXPECT_EQ(result.error(), *c.error) << c.text;
        } else {
            EXPECT_TRUE(result) << c.text;
        }
    }
}

TEST(LibraryManifest, ReaderDescribesTheProblemWithoutLibraryPrefix) {
    // Counting from 1, the closing brace is the sixth character and the first that cannot follow
    // the colon, so the message has to point there.
    auto result = manifest::parse(std::string_view("{\"a\":}"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().find("[json.exception"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("line 1, column 6"), std::string::npos) << result.error();

    // Nesting as deep as the limit reads; one level more is refused before parsing.
    const std::size_t limit = manifest::max_depth;
    // With the limit at 128, 128 nested arrays parse and 129 do not. The number is also spelled
    // out in the message below, so a changed limit needs a changed text here.
    EXPECT_TRUE(manifest::parse(std::string(limit, '[') + std::string(limit, ']')));
    auto deep = manifest::parse(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "nesting deeper than 128 levels");
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(manifest::parse("{\"s\":\"" + std::string(500, '[') + "\\\"\"}"));
}

// The second argument of name_of is the fallback, given back when the member is missing or no
// string, or when the value is no object. description_of gives an empty string instead.
TEST(LibraryManifest, NameAndDescriptionReaders) {
    EXPECT_EQ(manifest::name_of(parsed(R"({"displayName":"Bolt"})"), "bolt-1"), "Bolt");
    EXPECT_EQ(manifest::name_of(parsed(R"({"displayName":5})"), "bolt-1"), "bolt-1");
    EXPECT_EQ(manifest::name_of(parsed(R"({})"), "bolt-1"), "bolt-1");
    EXPECT_EQ(manifest::name_of(parsed(R"(["displayName"])"), "bolt-1"), "bolt-1");
    EXPECT_EQ(manifest::description_of(parsed(R"({"description":"Fast."})")), "Fast.");
    EXPECT_EQ(manifest::description_of(parsed(R"({"description":null})")), "");
    EXPECT_EQ(manifest::description_of(parsed(R"("text")")), "");
}

// The second argument is changed in place. Each name moves on its own: the old displayName
// replaces the new one, the old description is a number and is passed over, and style stays new
// because it is not a name.
TEST(LibraryManifest, CarryNamesOverTakesOnlyStringsFromAnObject) {
    Json fresh = parsed(R"({"displayName":"New","description":"New text","style":"pixel"})");
    manifest::carry_names_over(parsed(R"({"displayName":"Mine","description":7,"style":"old"})"), fresh);
    EXPECT_EQ(fresh, parsed(R"({"displayName":"Mine","description":"New text","style":"pixel"})"));

    // Members that the target lacks are added. The two cases below change nothing, because one
    // side is an array.
    Json bare = parsed(R"({"states":{}})");
    manifest::carry_names_over(parsed(R"({"displayName":"Mine","description":"Kept"})"), bare);
    EXPECT_EQ(bare, parsed(R"({"displayName":"Mine","description":"Kept","states":{}})"));

    Json unchanged = parsed(R"({"displayName":"New"})");
    manifest::carry_names_over(parsed(R"([{"displayName":"Mine"}])"), unchanged);
    EXPECT_EQ(unchanged, parsed(R"({"displayName":"New"})"));

    Json not_object = parsed("[1]");
    manifest::carry_names_over(parsed(R"({"displayName":"Mine"})"), not_object);
    EXPECT_EQ(not_object, parsed("[1]"));
}

// An empty description is stored as an empty string, not left out, and a name of the wrong type is
// overwritten.
TEST(LibraryManifest, SetNamesReplacesOnlyTheTwoMembers) {
    Json value = parsed(R"({"displayName":3,"states":{"idle":{}},"zz":[1]})");
    manifest::set_names(value, "Bolt", "");
    EXPECT_EQ(value, parsed(R"({"displayName":"Bolt","description":"","states":{"idle":{}},"zz":[1]})"));
}

// Byte order puts B (0x42) before _ (0x5f), a (0x61) and the accented key, which starts with 0xc3.
// Numbers keep their kind: 2.0 stays a fraction, 1.5e3 becomes 1500.0, and the largest unsigned
// 64-bit value loses no digit. Accented letters stay UTF-8, while the control character keeps its
// escape.
TEST(LibraryManifest, CanonicalFormSortsByBytesAndKeepsNumbers) {
    const std::string input =
        "{\"\xc3\xa9t\xc3\xa9\":1,\"b\":{\"z\":[],\"Z\":{},\"a\":[1,2.0,-3,1.5e3]},\"B\":18446744073709551615,"
        "\"a\":\"caf\xc3\xa9 \\\"q\\\" \\u0001\",\"_\":null,\"c\":[{\"y\":true,\"x\":false}]}";
    const std::string expected =
        "{\n"
        "  \"B\": 18446744073709551615,\n"
        "  \"_\": null,\n"
        "  \"a\": \"caf\xc3\xa9 \\\"q\\\" \\u0001\",\n"
        "  \"b\": {\n"
        "    \"Z\": {},\n"
        "    \"a\": [\n"
        "      1,\n"
        "      2.0,\n"
        "      -3,\n"
        "      1500.0\n"
        "    ],\n"
        "    \"z\": []\n"
        "  },\n"
        "  \"c\": [\n"
        "    {\n"
        "      \"x\": false,\n"
        "      \"y\": true\n"
        "    }\n"
        "  ],\n"
        "  \"\xc3\xa9t\xc3\xa9\": 1\n"
        "}\n";
    EXPECT_EQ(manifest::write(parsed(input)), expected);
    EXPECT_EQ(manifest::write(parsed("{}")), "{}\n");
}

// The text is pinned to the byte because installing the default pet writes it out unchanged.
// Converted line endings would already alter the size.
TEST(LibraryManifest, DefaultPetManifestIsTheFixedText) {
    const auto bytes = assets::find("/sample/kivro.json");
    ASSERT_TRUE(bytes);
    const std::string text(bytes->begin(), bytes->end());
    EXPECT_EQ(text.size(), 2756u);
    EXPECT_TRUE(text.starts_with("{\r\n  \"id\": \"kivro\",\r\n  \"displayName\": \"Kivro\",\r\n"));
    EXPECT_TRUE(text.ends_with("}\r\n}\r\n"));
    std::size_t lone_lf = 0;
    // The test for i == 0 comes first, so text[i - 1] is not read in front of the text.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++lone_lf;
    EXPECT_EQ(lone_lf, 0u);

    auto value = manifest::check(*bytes);
    ASSERT_TRUE(value);
    EXPECT_EQ(manifest::name_of(*value, "kivro"), "Kivro");
    EXPECT_EQ(manifest::description_of(*value), "A fluffy ginger kitten with a red collar and a small red bell.");
    EXPECT_EQ((*value)["states"]["fall"]["durationsMs"], Json::parse("[100,100,120,140,240]"));
    EXPECT_EQ((*value)["states"].size(), 10u);
    // Two values of each state must agree with its list of durations. For fall, 100 + 100 + 120 +
    // 140 + 240 makes durationMs 700, and five entries make frames 5.
    for (const auto& [name, state] : (*value)["states"].items()) {
        int total = 0;
        for (const auto& ms : state["durationsMs"]) total += ms.get<int>();
        EXPECT_EQ(state["durationMs"].get<int>(), total) << name;
        EXPECT_EQ(state["frames"].get<std::size_t>(), state["durationsMs"].size()) << name;
    }

    const std::string canonical = manifest::write(*value);
    EXPECT_EQ(canonical.size(), 2600u);
    std::vector<std::string> top_keys;
    const Json reread = parsed(canonical);  // named: a range over a temporary's items() would dangle
    for (const auto& [key, member] : reread.items()) top_keys.push_back(key);
    EXPECT_EQ(top_keys, (std::vector<std::string>{"cell", "columns", "description", "displayName", "id", "rows",
                                                  "spritesheetPath", "states", "style"}));
    // This looks at the written text itself: durationMs precedes durationsMs because M (0x4d)
    // sorts before s (0x73).
    EXPECT_NE(canonical.find("\"idle\": {\n      \"durationMs\": 1100,\n      \"durationsMs\": [\n"),
              std::string::npos);
}

TEST(PetNames, TrimsUnicodeWhiteSpaceAndCountsCodePoints) {
    EXPECT_EQ(names::trim_space("  Biscuit  "), "Biscuit");
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, \x80 and the letter a would be read as one number.
    EXPECT_EQ(names::trim_space("\t\n\xc2\xa0\xe3\x80\x80"
                                "a b\xe2\x80\xa8\xc2\x85\r"),
              "a b");
    EXPECT_EQ(names::trim_space("\xe2\x80\x8b"
                                "a"),
              "\xe2\x80\x8b"
              "a");  // zero-width space is not white space
    EXPECT_EQ(names::trim_space("   "), "");
    EXPECT_EQ(names::trim_space("\xff "), "\xff");
    EXPECT_EQ(names::code_points("abc"), 3u);
    EXPECT_EQ(names::code_points("\xf0\x9f\x90\xb1"), 1u);                  // one emoji
    EXPECT_EQ(names::code_points("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"), 2u);  // emoji + skin tone
    // The accented letter is one code point in two bytes, and the invalid byte counts as one more.
    EXPECT_EQ(names::code_points("\xc3\xa9\xff"), 2u);
}

// A value with a byte outside printable ASCII and tab reads as if the header were absent. An empty
// header is different: it gives an empty string, not nullopt.
TEST(LibraryText, ReadsRawBodyHeadersAndLengths) {
    const std::map<std::string, std::string> headers{
        {"plain", "Abc 1\t~"}, {"umlaut", "\xc3\xa4"}, {"newline", "a\nb"}, {"del", "a\x7f"}, {"empty", ""}};
    EXPECT_EQ(text::header_value(headers, "plain"), "Abc 1\t~");
    EXPECT_EQ(text::header_value(headers, "umlaut"), std::nullopt);
    EXPECT_EQ(text::header_value(headers, "newline"), std::nullopt);
    EXPECT_EQ(text::header_value(headers, "del"), std::nullopt);
    EXPECT_EQ(text::header_value(headers, "empty"), "");
    EXPECT_EQ(text::header_value(headers, "absent"), std::nullopt);

    // One leading plus and leading zeros are allowed. The largest 64-bit value is read, and one
    // more gives nullopt instead of wrapping round to 0.
    const std::pair<std::string, std::optional<uint64_t>> lengths[] = {
        {"120", 120},
        {"+120", 120},
        {"007", 7},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& [input, expected] : lengths) EXPECT_EQ(text::parse_decimal_u64(input), expected) << input;
}

TEST(LibraryHttpStatus, StandardPhrasesAndUnknownCodes) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(418), "418 <unknown status code>");
}

}  // namespace
}  // namespace kivro::library
