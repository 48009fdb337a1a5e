// The active list file: exact text, lenient reading, and edits that never lose an entry.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "desktop/active_list.h"
#include "platform/files.h"
#include "support/tools.h"

namespace kivro::desktop {
namespace {

using namespace std::literals;

// Whole scales keep their ".0", and 0.1 + 0.2 keeps all 17 digits because it is not the same
// double as 0.3. JSON has no NaN or infinity, so these are written as null, and a list holding a
// null reads back as empty.
TEST(ActiveListFormat, ExactText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ActiveEntries entries;
        std::string text;
    };
    const Case cases[] = {
        {{}, "[]"},
        {{{"kivro", 0.7}}, R"([["kivro",0.7]])"},
        {{{"kivro", 1.0}, {"bolt", 2.0}, {"a-1", 0.4}}, R"([["kivro",1.0],["bolt",2.0],["a-1",0.4]])"},
        {{{"x", 0.1 + 0.2}}, R"([["x",0.30000000000000004]])"},
        {{{"x", 1e300}, {"y", 1.5e-7}}, R"([["x",1.0e+300],["y",1.5e-07]])"},
        {{{"x", nan}, {"y", inf}, {"z", -inf}}, R"([["x",null],["y",null],["z",null]])"},
        {{{"odd\"id", 1.25}}, R"([["odd\"id",1.25]])"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_active_list(c.entries), c.text);
}

TEST(ActiveListFormat, WrittenTextReadsBackTheSameEntries) {
    // Only finite scales belong here: the comparison is exact, and a null would empty the list on
    // reading.
    const ActiveEntries entries{{"kivro", 0.7}, {"bolt", 1.0}, {"c", 0.1 + 0.2}, {"d", 1e300}, {"e", 1.5e-7}};
    EXPECT_EQ(parse_active_list(format_active_list(entries)), entries);
}

TEST(ActiveListFormat, LenientRead) {
    struct Case {
        // A view, so that the last case can carry a NUL: its `sv` literal knows its full length,
        // while a plain C string would end at the NUL and leave a valid list.
        std::string_view text;
        ActiveEntries entries;
    };
    // Reading is all or nothing: one bad entry empties the result even when the entries before it
    // are good. Duplicate ids are not an error and stay in order, and a whole number such as 1 is
    // accepted as a scale.
    const Case cases[] = {
        {R"([["kivro",0.7],["bolt",1]])", {{"kivro", 0.7}, {"bolt", 1.0}}},
        {" [ [ \"kivro\" , 0.7 ] ]\n", {{"kivro", 0.7}}},
        {R"([["kivro",0.7],["kivro",1.0]])", {{"kivro", 0.7}, {"kivro", 1.0}}},  // kept as written
        {"[]", {}},
        {"", {}},
        {"not json", {}},
        {R"([["kivro",0.7])", {}},  // cut short
        {R"({"kivro":0.7})", {}},   // an object
        {R"("kivro")", {}},
        {"null", {}},
        {R"([["kivro",null]])", {}},  // a null scale spoils the whole list
        {R"([["kivro",0.7],["bolt",null]])", {}},
        {R"([["kivro","0.7"]])", {}},
        {R"([["kivro"]])", {}},
        {R"([["kivro",0.7,1]])", {}},
        {R"([[7,0.7]])", {}},
        {R"([["kivro",0.7],"bolt"])", {}},
        {"[[\"kivro\",0.7]]\0[[\"x\",1.0]]"sv, {}},  // a NUL is no end of the text
    };
    for (const auto& c : cases) EXPECT_EQ(parse_active_list(c.text), c.entries) << c.text;
}

// Gives each test a randomly named folder of its own, so that runs side by side do not edit the
// same list.
class ActiveListFile : public ::testing::Test {
protected:
    ActiveListFile()
        : m_folder(std::filesystem::temp_directory_path() /
                   ("kivro-active-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(m_folder);
    }
    ~ActiveListFile() override {
        std::error_code ignored;
        // The error_code overload reports a failed cleanup instead of throwing, which in a
        // destructor would end the test program.
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::filesystem::path file() const { return m_folder / ".active.json"; }
    std::string text() const {
        // Binary mode keeps the comparison byte for byte. A file that cannot be opened gives an
        // empty string.
        std::ifstream in(file(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::filesystem::path m_folder;
};

TEST_F(ActiveListFile, MissingFileReadsEmptyAndSetCreatesIt) {
    ActiveList list(file());
    EXPECT_TRUE(list.read().empty());
    ASSERT_TRUE(list.set("kivro", true, 0.7));
    EXPECT_EQ(text(), R"([["kivro",0.7]])");
}

TEST_F(ActiveListFile, SetMovesThePetToTheEndAndDropsEveryOtherEntryOfIt) {
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // list reads it.
    std::ofstream(file()) << R"([["kivro",0.7],["bolt",1.0],["kivro",1.5],["cat",0.4]])";
    ActiveList list(file());
    // Both old entries, 0.7 and 1.5, go and one with 1.2 is appended; bolt and cat keep their
    // order.
    ASSERT_TRUE(list.set("kivro", true, 1.2));
    EXPECT_EQ(text(), R"([["bolt",1.0],["cat",0.4],["kivro",1.2]])");
    ASSERT_TRUE(list.set("bolt", false, 0));
    EXPECT_EQ(text(), R"([["cat",0.4],["kivro",1.2]])");
    // Switching off a pet that is not listed succeeds and leaves the text as it was.
    ASSERT_TRUE(list.set("nobody", false, 0));
    EXPECT_EQ(text(), R"([["cat",0.4],["kivro",1.2]])");
}

TEST_F(ActiveListFile, MalformedFileIsReplacedByTheNextWrite) {
    std::ofstream(file()) << "{{{ garbage";
    ActiveList list(file());
    EXPECT_TRUE(list.read().empty());
    ASSERT_TRUE(list.set("kivro", true, 1.0));
    EXPECT_EQ(text(), R"([["kivro",1.0]])");
}

TEST_F(ActiveListFile, UnwritableFileAnswersTheSystemsText) {
    // The parent folder does not exist and `set` does not create it, so the write fails.
    ActiveList list(m_folder / "missing-folder" / ".active.json");
    const Status status = list.set("kivro", true, 1.0);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "could not save the pets on the desktop: No such file or directory");
}

TEST_F(ActiveListFile, ConcurrentEditsThroughSeparateInstancesLoseNoEntry) {
    // One lock for the whole process: separate ActiveList objects on the same file still serialise.
    constexpr int threads = 16;
    // Every thread adds its pet 8 times and removes it 7 times, skipping the last removal, so each
    // must end up listed. If two edits read the same old list, the later write would undo the
    // earlier one and an entry could go missing.
    constexpr int rounds = 8;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            ActiveList list(file());
            const std::string id = "pet-" + std::to_string(t);
            for (int r = 0; r < rounds; ++r) {
                (void)list.set(id, true, 1.0);
                if (r + 1 < rounds) (void)list.set(id, false, 0);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    const ActiveEntries entries = ActiveList(file()).read();
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(threads));
}

TEST_F(ActiveListFile, AReaderNeverSeesATornList) {
    // Another process reads the file while the list changes: each read is the whole old or the whole new list.
    std::string long_id(300, 'p');
    ActiveList list(file());
    // Written before the writer starts, so the list is never rightly empty while the reader runs.
    // The long ids of the 7 rotating pets let the file grow to about 2 KB, giving a partial write
    // more room to show.
    ASSERT_TRUE(list.set(long_id + "0", true, 1.0));
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int round = 1; round < 400; ++round) (void)list.set(long_id + std::to_string(round % 7), true, 1.0);
        done = true;
    });
    int torn = 0;
    int reads = 0;
    while (!done) {
        // Through the files seam, which lets a writer replace the file while it is open (Windows' share modes).
        const auto read = platform::read_regular_file(file());
        // A failed read becomes empty text and so counts as torn too, as would a moment in which
        // the file is absent.
        const std::string seen = read ? std::string(read->bytes.begin(), read->bytes.end()) : "";
        ++reads;
        // This relies on the all-or-nothing parser: a list cut short parses as empty, not as its
        // first few entries.
        if (parse_active_list(seen).empty()) ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(ActiveListFile, AFifoInPlaceOfTheListIsReadAsEmptyWithoutWaiting) {
    {
        // Opening a FIFO for reading normally blocks until a writer opens the other end, so a
        // plain open in `read` would hang this test instead of failing it.
        const kivro::testing::UnreadableFile fifo(file());
        ASSERT_TRUE(fifo.made());
        EXPECT_TRUE(ActiveList(file()).read().empty());
    }
    // The next write replaces it with a real list.
    ASSERT_TRUE(ActiveList(file()).set("kivro", true, 1.0));
    EXPECT_EQ(text(), R"([["kivro",1.0]])");
}

TEST_F(ActiveListFile, RemoveDropsManyPetsInOneWrite) {
    std::ofstream(file()) << R"([["a",1.0],["b",0.5],["c",0.4],["b",2.0]])";
    // Both entries of `b` go, and the unknown `zzz` does not make the call fail.
    ASSERT_TRUE(ActiveList(file()).remove({"b", "c", "zzz"}));
    EXPECT_EQ(text(), R"([["a",1.0]])");
}

}  // namespace
}  // namespace kivro::desktop
