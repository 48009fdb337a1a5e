// Version numbers: what reads as one and which is newer.
#include <gtest/gtest.h>

#include "update/version.h"

namespace kivro::update {
namespace {

// Checks how version texts are read and ordered. Numeric parts compare as numbers, so 0.1.100 is
// newer than 0.1.99, a pre-release ranks below its release, and build metadata after the plus
// changes nothing.
TEST(UpdateVersion, NewerFollowsSemanticVersionPrecedence) {
    const struct {
        const char* offered;
        const char* running;
        bool newer;
    } cases[] = {
        {"0.1.17", "0.1.16", true},
        {"0.1.16", "0.1.16", false},
        {"0.1.15", "0.1.16", false},
        {"0.2.0", "0.1.16", true},
        {"1.0.0", "0.99.99", true},
        {"0.1.100", "0.1.99", true},
        {"0.10.0", "0.9.0", true},
        {"v0.1.17", "0.1.16", true},
        {"0.1.16+build.7", "0.1.16", false},
        {"0.1.17-rc.1", "0.1.16", true},
        {"0.1.16-rc.1", "0.1.16", false},
        {"0.1.16", "0.1.16-rc.1", true},
        {"1.0.0-rc.2", "1.0.0-rc.1", true},
        {"1.0.0-rc.10", "1.0.0-rc.9", true},
        {"1.0.0-beta", "1.0.0-alpha.9", true},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
        {"18446744073709551615.0.0", "1.0.0", true},
    };
    for (const auto& c : cases) {
        const auto newer = is_newer(c.offered, c.running);
        // Must pass before the dereference below: an unreadable text gives no value rather than
        // false.
        ASSERT_TRUE(newer.has_value()) << c.offered << " vs " << c.running;
        EXPECT_EQ(*newer, c.newer) << c.offered << " vs " << c.running;
    }
}

TEST(UpdateVersion, TextsOutsideTheGrammarAreNoVersion) {
    // 18446744073709551616 is 2 to the power of 64, one more than the number taken in the test
    // above. A lower-case v is accepted there, an upper-case V is refused here.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.-3", "+1.2.3", " 1.2.3", "1.2.3 ",
                             "1.2.3-", "1.2.3-rc..1", "1.2.3-01", "1.2.3+", "1.2.3+a..b", "1.2.x", "V1.2.3",
                             "18446744073709551616.0.0", "1.2.3-ü"}) {
        EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
        // Asks for the absence of an answer; an answer of false would still fail here.
        EXPECT_FALSE(is_newer(text, "0.1.16")) << '"' << text << '"';
    }
    EXPECT_TRUE(parse_version("1.2.3-0.a-b.0+20250201.sha-1"));
}

}  // namespace
}  // namespace kivro::update
