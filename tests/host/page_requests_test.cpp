// What the web-view backends read alike from a page's request (the decoded path, the header names), and which
// links the app hands to the desktop.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/common/page_requests.h"

namespace kivro::platform {
namespace {

TEST(PageRequests, PercentDecodingTakesTwoHexDigitsOrNothing) {
    const struct {
        std::string text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"/pets/a%20b/pet.json", "/pets/a b/pet.json"},
        {"/%e2%9c%93%E2%9C%93", "/\u2713\u2713"},
        {"/a+b", "/a+b"},                   // a plus sign in a path
        {"/%2F%25", "//%"},                 // decoded once, never again
        {"/%00x", std::string("/\0x", 3)},  // a NUL byte comes through as it is
        {"", ""},
        {"/100%", std::nullopt},
        {"/%4", std::nullopt},
        {"/%zz", std::nullopt},
        {"/%g0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decoded(c.text), c.decoded) << c.text;
}

TEST(PageRequests, HeaderNamesAreLowerCasedAndRepeatsJoined) {
    std::map<std::string, std::string> headers;
    add_header(headers, "Content-Type", "application/json");
    add_header(headers, "X-Kivro-Window", "main");
    add_header(headers, "ACCEPT", "text/html");
    add_header(headers, "accept", "*/*");
    add_header(headers, "X-\xC3\x84", "kept");  // bytes beyond ASCII are not letters to fold
    const std::map<std::string, std::string> expected = {{"content-type", "application/json"},
                                                         {"x-kivro-window", "main"},
                                                         {"accept", "text/html, */*"},
                                                         {"x-\xC3\x84", "kept"}};
    EXPECT_EQ(headers, expected);
}

TEST(PageRequests, OnlyHttpsAndMailtoLinksLeaveTheApp) {
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://example.com/help", true},
        {"mailto:someone@example.com", true},
        {"http://example.com/", false},
        {"tel:+15550100", false},
        {"HTTPS://example.com/", false},  // exactly as written: web views hand
                                          // schemes on lower-cased
        {"https:example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"kivro://app/index.html", false},
        {" https://example.com/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(openable_link(c.url), c.opens) << c.url;
}

}  // namespace
}  // namespace kivro::platform
