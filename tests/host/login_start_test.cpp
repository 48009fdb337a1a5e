// Starting at login: the XDG autostart entry that Settings' switch writes and removes, read back as a desktop
// reads it (the Exec value unquoted by the desktop entry rules, and by Debian's desktop-file-validate where it is
// installed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/xdg/xdg_autostart.h"
#include "support/tools.h"

namespace kivro::platform::xdg {
namespace {

namespace fs = std::filesystem;

// These tests switch login start on and off in a temporary folder, then read back the desktop
// entry that results. The fixture supplies that folder and the entry's raw text, and two small
// readers undo the escaping of Exec and TryExec, so a path is compared as a desktop would see it
// and not as it was escaped. Other tests write entries by hand to check what counts as on, follow
// a version link to the program's path, and change the environment that names the folder.
constexpr const char* app_id = "com.dovrelanta.kivro";

class LoginStartTest : public ::testing::Test {
protected:
    // Only the outer folder is made here. The autostart folder below it is still absent, so the
    // first switch-on has to create it.
    LoginStartTest() { fs::create_directories(folder); }
    ~LoginStartTest() override {
        // The overload with an error code does not throw on a failed removal; an exception leaving
        // a destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path entry() const { return autostart / (std::string(app_id) + ".desktop"); }
    std::string entry_text() const {
        // A missing entry gives empty text, from which the readers below get no words and an empty
        // string.
        std::ifstream in(entry());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    const fs::path folder =
        fs::temp_directory_path() / ("kivro-login-start-" + std::to_string(std::random_device{}()));
    // Built from `folder`, so it must stay declared after it: members are initialised in the order
    // of declaration.
    const fs::path autostart = folder / "config" / "autostart";
};

// The Exec value as a desktop splits it: the string escapes first, then the quoting of arguments.
std::vector<std::string> exec_words(const std::string& text) {
    std::string value;
    std::istringstream lines(text);
    // TryExec lines do not match, since the prefix is tested at the start of the line. If several
    // Exec lines were present, the last would count.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Exec=")) value = line.substr(5);
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        // Only a doubled backslash shrinks here; a single one stays for the quoting pass. A
        // literal backslash inside quotes is therefore four in the file: this pass leaves two, the
        // next leaves one.
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
        unescaped += value[i];
    }
    std::vector<std::string> words;
    std::string word;
    // `any` tells an empty quoted argument, which is a word, from a run of spaces, which is not.
    bool quoted = false, any = false;
    for (size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        // Tested before the quote character, so that an escaped quote inside quotes joins the word
        // instead of closing it.
        if (quoted && c == '\\' && i + 1 < unescaped.size()) {
            word += unescaped[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            // Two percent signs stand for one, as a single one starts a field code: `100%%` reads
            // as `100%`.
            word += unescaped[++i];
        } else if (c == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    // The last word has no space after it to push it.
    if (any) words.push_back(word);
    return words;
}

// The TryExec value, a string value: only `\\` is unescaped.
std::string try_exec(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("TryExec=")) continue;
        std::string value;
        // Starts at 8, the length of `TryExec=`.
        for (size_t i = 8; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') ++i;
            value += line[i];
        }
        return value;
    }
    return {};
}

TEST_F(LoginStartTest, SwitchingOnWritesAnEntryThatStartsThisProgramAtLoginAndOffRemovesIt) {
    const fs::path program = "/usr/bin/kivro";
    // Asked before the folder exists: a missing entry reads as off, not as an error.
    EXPECT_FALSE(autostart_enabled(autostart, app_id));
    ASSERT_TRUE(set_autostart(autostart, app_id, true, program));
    EXPECT_TRUE(autostart_enabled(autostart, app_id));
    EXPECT_EQ(exec_words(entry_text()), (std::vector<std::string>{"/usr/bin/kivro", "--autostart"}));
    // A removed program's entry is skipped by the desktop instead of failing at every login.
    EXPECT_EQ(try_exec(entry_text()), "/usr/bin/kivro");
    // Written under another name and renamed: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart), fs::directory_iterator()), 1);
    if (kivro::testing::has_tool("desktop-file-validate")) {
        const auto check = kivro::testing::run_tool("desktop-file-validate", {kivro::testing::tool_path(entry())});
        EXPECT_EQ(check.code, 0) << check.output;
        // Empty output is required as well as code 0, so a mere warning from the validator also
        // fails the test.
        EXPECT_EQ(check.output, "");
    }

    // Again while on: the entry is rewritten, still one.
    ASSERT_TRUE(set_autostart(autostart, app_id, true, program));
    EXPECT_TRUE(autostart_enabled(autostart, app_id));

    ASSERT_TRUE(set_autostart(autostart, app_id, false, program));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(autostart_enabled(autostart, app_id));
    // Off when already off succeeds and changes nothing.
    EXPECT_TRUE(set_autostart(autostart, app_id, false, program));
}

TEST_F(LoginStartTest, ProgramPathsWithReservedCharactersSurviveTheEntrysQuoting) {
    for (const std::string program : {"/home/ann/My Apps/kivro", "/opt/a\"b/kivro", "/opt/$HOME/kivro",
                                      "/opt/back\\slash/kivro", "/opt/100%/kivro", "/opt/it's `here`/kivro"}) {
        ASSERT_TRUE(set_autostart(autostart, app_id, true, program)) << program;
        EXPECT_EQ(exec_words(entry_text()), (std::vector<std::string>{program, "--autostart"})) << entry_text();
        // Percent signs are not doubled in TryExec: the reader leaves them alone, so
        // `/opt/100%%/kivro` would not match.
        EXPECT_EQ(try_exec(entry_text()), program) << entry_text();
    }
    // An entry is read line by line, so a raw line break would cut the value off at `/opt/two`.
    const auto refused = set_autostart(autostart, app_id, true, "/opt/two\nlines/kivro");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the program's path cannot be written into a desktop entry");
}

TEST_F(LoginStartTest, AnEntrySwitchedOffByTheDesktopReadsAsOff) {
    // There is no TryExec here, so reading an entry as on must not depend on one.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Kivro\nExec=kivro --autostart\n";
    const std::vector<std::pair<std::string, bool>> cases = {
        {head, true},
        {head + "Hidden=true\n", false},
        {head + "Hidden = true\n", false},
        {head + "Hidden=false\n", true},
        {head + "X-GNOME-Autostart-enabled=false\n", false},
        {head + "X-GNOME-Autostart-enabled=true\n", true},
        // Keys of another group are not the entry's.
        {head + "[Desktop Action quiet]\nHidden=true\n", true},
    };
    for (const auto& [text, enabled] : cases) {
        fs::create_directories(autostart);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is read back.
        std::ofstream(entry(), std::ios::trunc) << text;
        EXPECT_EQ(autostart_enabled(autostart, app_id), enabled) << text;
    }
}

TEST_F(LoginStartTest, ABundleInstalledForOneUserIsStartedThroughItsCurrentLink) {
    // ~/.local/lib/kivro/{0.1.16/kivro, current -> 0.1.16}: updates switch `current`, so the entry names it.
    const fs::path root = folder / "lib" / "kivro";
    fs::create_directories(root / "0.1.16");
    std::ofstream(root / "0.1.16" / "kivro") << "";
    // With no `current` link yet, the versioned path comes back unchanged.
    EXPECT_EQ(autostart_program(root / "0.1.16" / "kivro"), root / "0.1.16" / "kivro");
    const bool linked = kivro::testing::make_symlink("0.1.16", root / "current", true);
#ifdef _WIN32
    if (!linked) GTEST_SKIP() << "symbolic links cannot be made here";
#endif
    // Outside Windows a link that cannot be made is a failure, not a reason to skip.
    ASSERT_TRUE(linked);
    EXPECT_EQ(autostart_program(root / "0.1.16" / "kivro"), root / "current" / "kivro");
    EXPECT_EQ(autostart_program("/usr/bin/kivro"), fs::path("/usr/bin/kivro"));
}

TEST_F(LoginStartTest, TheFolderComesFromXdgConfigHomeOrHomeAndAFailureIsReadable) {
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied before the first change, because setting a variable may invalidate what `getenv`
    // returned. Later the old pointers are only tested for null.
    const std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";
    using kivro::testing::set_environment;
    set_environment("XDG_CONFIG_HOME", "/tmp/xdg-config");
    set_environment("HOME", "/home/ann");
    // EXPECT rather than ASSERT up to the restoring lines: a failure must not return early and
    // leave the changed environment to later tests.
    EXPECT_EQ(autostart_folder().value_or(""), fs::path("/tmp/xdg-config/autostart"));
    set_environment("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored, as the XDG rule says
    EXPECT_EQ(autostart_folder().value_or(""), fs::path("/home/ann/.config/autostart"));
    set_environment("XDG_CONFIG_HOME", std::nullopt);
    set_environment("HOME", std::nullopt);
    EXPECT_FALSE(autostart_folder());
    // A variable that was unset is unset again, not left empty.
    set_environment("XDG_CONFIG_HOME", saved_xdg ? std::optional(xdg) : std::nullopt);
    set_environment("HOME", saved_home ? std::optional(home) : std::nullopt);

    // A file where the autostart folder should be.
    fs::create_directories(autostart.parent_path());
    // A plain file takes the folder's name, so neither the folder nor an entry in it can be
    // created.
    std::ofstream(autostart) << "";
    const auto failed = set_autostart(autostart, app_id, true, "/usr/bin/kivro");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

}  // namespace
}  // namespace kivro::platform::xdg
