// Process services: single instance across real processes, restart, exit codes; the tray icon and its menu.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "gtk_fixture.h"

namespace kivro::gtk_test {
namespace {

std::string self_exe() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Runs this test program in a child mode and answers its exit status.
int run_child(const std::vector<std::string>& args) {
    std::string command = "'" + self_exe() + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    return sh(command);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProcessTest, SecondLaunchIsDivertedToTheFirst) {
    auto& process = backend().process();
    int launches = 0;
    std::string app_id = "com.example.kivro-test-" + std::to_string(getpid());
    ASSERT_TRUE(process.claim_single_instance(app_id, [&] {
        EXPECT_TRUE(backend().loop().is_loop_thread());
        ++launches;
    }));
    auto socket_path = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / (app_id + ".sock");
    struct stat info {};
    ASSERT_EQ(stat(socket_path.c_str(), &info), 0);

    for (int expected = 1; expected <= 2; ++expected) {
        auto second = std::async(std::launch::async, [&] { return run_child({"--child-instance", app_id}); });
        ASSERT_TRUE(pump_until([&] { return second.wait_for(0s) == std::future_status::ready; }, 15s));
        EXPECT_EQ(second.get(), 3) << "the second launch claimed the instance";
        EXPECT_TRUE(pump_until([&] { return launches == expected; }, 5s));
    }
    // Someone speaking another protocol is not taken for a launch.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(fd, "hello\n", 6), 6);
    close(fd);
    pump_for(300ms);
    EXPECT_EQ(launches, 2);
}

TEST(ProcessTest, RestartStartsTheProgramAgainAfterThisOneLetsGo) {
    auto marker = run_root() / "restarted.txt";
    std::string app_id = "com.example.kivro-restart-" + std::to_string(getpid());
    EXPECT_EQ(run_child({"--child-restart", app_id, marker.string()}), 0);
    // The new process waits for the instance lock, claims it and writes its marker.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (read_text(marker).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_text(marker), "restarted first");
}

// As after an update whose new program a web process inherited while it was being written.
TEST(ProcessTest, RestartIntoAProgramAnotherProcessHoldsOpenForWritingStartsAFreshCopyOfIt) {
    const auto folder = run_root() / "held";
    std::filesystem::create_directories(folder);
    const auto program = folder / "program";
    std::filesystem::copy_file(self_exe(), program, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const auto size = std::filesystem::file_size(program);
    auto holder = backend().process().start_child(
        {"/bin/sh", {"-c", "exec 3>>\"$0\"; echo held; exec sleep 30", program.string()}, {}, {}});
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE((*holder)->first_line(std::chrono::seconds(10)));

    auto marker = folder / "restarted.txt";
    std::string app_id = "com.example.kivro-restart-held-" + std::to_string(getpid());
    EXPECT_EQ(run_child({"--child-restart-into", app_id, marker.string(), program.string()}), 0);
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (read_text(marker).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_text(marker), "restarted first");
    // The fresh copy took the program's name, bytes and mode.
    EXPECT_EQ(std::filesystem::file_size(program), size);
    EXPECT_EQ(std::filesystem::status(program).permissions(), std::filesystem::perms::owner_all);
    EXPECT_FALSE(std::filesystem::exists(folder / "program.restarting"));
    (*holder)->stop(1s);
}

TEST(ProcessTest, ExitEndsTheLoopWithItsCodeFromAnyThread) {
    EXPECT_EQ(run_child({"--child-exit"}), 7);
}

TEST(ProcessTest, ChildrenReportTheirFirstLineTheirEndAndKeepNoneOfOurFiles) {
    auto& process = backend().process();
    const auto folder = std::filesystem::temp_directory_path() / ("kivro-child-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    // Ready line, then more output than a pipe holds (read and dropped, so the child never blocks), then it waits.
    platform::ChildSpec spec{"/bin/sh",
                             {"-c",
                              "echo \"ready at $$\"; ls /proc/self/fd > \"$0\"; head -c 300000 /dev/zero; "
                              "echo oops >&2; exec sleep 30",
                              (folder / "fds").string()},
                             folder / "child.log",
                             {}};
    auto child = process.start_child(spec);
    ASSERT_TRUE(child) << child.error();
    auto line = (*child)->first_line(std::chrono::seconds(10));
    ASSERT_TRUE(line) << line.error();
    EXPECT_TRUE(line->starts_with("ready at ")) << *line;
    EXPECT_FALSE((*child)->exit_code());
    EXPECT_TRUE(pump_until([&] { return read_text(folder / "child.log") == "oops\n"; }, std::chrono::seconds(5)));
    // 0, 1, 2 and the descriptor `ls` reads with: nothing of the app's (its lock, its sockets, X) leaks in.
    std::istringstream fds(read_text(folder / "fds"));
    std::vector<std::string> open;
    for (std::string fd; fds >> fd;) open.push_back(fd);
    EXPECT_LE(open.size(), 4u) << read_text(folder / "fds");
    (*child)->stop(std::chrono::seconds(3));
    EXPECT_EQ((*child)->exit_code(), 128 + SIGTERM);

    // Variables given for the child reach it on top of ours, replacing one of the same name; ours stay as they were.
    ::setenv("KIVRO_TEST_INHERITED", "kept", 1);
    ::setenv("KIVRO_TEST_REPLACED", "ours", 1);
    platform::ChildSpec with_environment{
        "/bin/sh",
        {"-c", "echo \"$KIVRO_TEST_INHERITED $KIVRO_TEST_REPLACED $KIVRO_TEST_GIVEN\""},
        {},
        {{"KIVRO_TEST_REPLACED", "theirs"}, {"KIVRO_TEST_GIVEN", "a b=c"}}};
    auto told = process.start_child(with_environment);
    ASSERT_TRUE(told) << told.error();
    EXPECT_EQ((*told)->first_line(std::chrono::seconds(10)).value_or("<no line>"), "kept theirs a b=c");
    EXPECT_STREQ(::getenv("KIVRO_TEST_REPLACED"), "ours");
    ::unsetenv("KIVRO_TEST_INHERITED");
    ::unsetenv("KIVRO_TEST_REPLACED");

    // A program that ends first: no line, its own exit code.
    auto quitter = process.start_child({"/bin/sh", {"-c", "exit 3"}, {}, {}});
    ASSERT_TRUE(quitter);
    EXPECT_FALSE((*quitter)->first_line(std::chrono::seconds(10)));
    EXPECT_TRUE(pump_until([&] { return (*quitter)->exit_code() == 3; }, std::chrono::seconds(5)));

    // A program that is not there.
    auto missing = process.start_child({folder / "no-such-program", {}, {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("no-such-program"), std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST(ProcessTest, AChildEndsWhenTheAppIsKilled) {
    const auto pid_file = std::filesystem::temp_directory_path() / ("kivro-orphan-" + std::to_string(getpid()));
    std::filesystem::remove(pid_file);
    EXPECT_NE(run_child({"--child-killed-parent", pid_file.string()}), 0);
    pid_t orphan = 0;
    std::istringstream(read_text(pid_file)) >> orphan;
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(pump_until([&] { return kill(orphan, 0) != 0; }, std::chrono::seconds(5)))
        << "the child outlived the app";
    if (kill(orphan, 0) == 0) kill(orphan, SIGKILL);
    std::filesystem::remove(pid_file);
}

TEST(ProcessTest, UserDataHomeFollowsXdg) {
    EXPECT_EQ(backend().process().user_data_home(), std::filesystem::path(std::getenv("XDG_DATA_HOME")));
}

// The package installer's command line and how its endings read, with a stand-in for pkexec that records its
// arguments, says something on its error output and ends as pkexec and apt-get do.
TEST(ProcessTest, PackageInstallationAsksPkexecForAptAndReadsItsEnding) {
    const auto folder = std::filesystem::temp_directory_path() / ("kivro-elevator-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto package = folder / "kivro update.deb";
    std::ofstream(package) << "package";
    const struct {
        int code;
        std::string said;
        platform::Status expected;
    } cases[] = {
        {0, "", {}},
        {126, "Error executing command as another user: Request dismissed",
         std::unexpected("permission to install was not given")},
        {127, "Error executing command as another user: Not authorized",
         std::unexpected("permission to install was not given")},
        {100, "Reading package lists...\nE: Unable to locate package kivro\n",
         std::unexpected("the package manager failed (exit code 100): E: Unable to locate package kivro")},
        {1, "", std::unexpected("the package manager failed (exit code 1)")},
    };
    for (const auto& c : cases) {
        const auto script = folder / ("pkexec-" + std::to_string(c.code));
        const auto args = folder / ("args-" + std::to_string(c.code));
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" << args.string() << "'\nprintf '" << c.said
                              << "' >&2\nexit " << c.code << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        gtk::GtkProcess process(backend().gtk_loop(), {"kivro"}, script);
        EXPECT_EQ(process.install_package(package), c.expected) << c.code;
        EXPECT_EQ(read_text(args), "/usr/bin/apt-get\ninstall\n--yes\n--\n" + package.string() + "\n") << c.code;
    }
    std::filesystem::remove_all(folder);
}

TEST(ProcessTest, OpenUrlHandsTheAddressToTheDesktop) {
    std::filesystem::remove(opened_urls_file());
    ASSERT_TRUE(backend().process().open_url("https://example.com/direct?a=1&b=2"));
    EXPECT_TRUE(
        pump_until([] { return opened_urls() == std::vector<std::string>{"https://example.com/direct?a=1&b=2"}; }));
    auto failed = backend().process().open_url("no-such-scheme-kivro:thing");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
}

TEST(TrayTest, IconMenuAndItemsReachTheHandler) {
    auto& tray = backend().indicator_tray();
    // The real icon: the indicator (or its status-icon fallback) loads it while the loop runs.
    const std::string icon = read_text(std::filesystem::path(KIVRO_SOURCE_DIR) / "assets" / "tray-icon.png");
    ASSERT_FALSE(icon.empty());
    std::vector<uint8_t> png(icon.begin(), icon.end());
    // The tray outlives the test: its handler must not hold on to the test's locals.
    auto chosen = std::make_shared<std::vector<std::string>>();
    platform::TraySpec spec{
        "kivro-tray",
        "Kivro",
        png,
        {{"tray_open", "Open Kivro"}, {"tray_hide_pets", "Hide All Pets"}, {"", ""}, {"tray_quit", "Quit Kivro"}}};
    EXPECT_FALSE(backend().tray().create(platform::TraySpec{"kivro-tray", "Kivro", {}, {}}, nullptr))
        << "an icon without an image was accepted";
    ASSERT_TRUE(backend().tray().create(spec, [chosen](const std::string& id) {
        EXPECT_TRUE(backend().loop().is_loop_thread());
        chosen->push_back(id);
    }));
    EXPECT_EQ(backend().tray().create(spec, nullptr).error(), "the tray icon exists already");

    AppIndicator* indicator = tray.indicator();
    ASSERT_NE(indicator, nullptr);
    EXPECT_STREQ(app_indicator_get_id(indicator), "kivro-tray");
    EXPECT_STREQ(app_indicator_get_title(indicator), "Kivro");
    EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);

    // The image is a private file holding exactly the given bytes.
    struct stat info {};
    ASSERT_EQ(stat(tray.icon_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_text(tray.icon_file()), std::string(png.begin(), png.end()));
    EXPECT_EQ(app_indicator_get_icon_theme_path(indicator), nullptr);
    EXPECT_EQ(std::string(app_indicator_get_icon(indicator)), tray.icon_file().string());

    GList* children = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
    std::vector<std::string> texts;
    std::vector<GtkWidget*> items;
    for (GList* it = children; it; it = it->next) {
        auto* widget = GTK_WIDGET(it->data);
        items.push_back(widget);
        texts.emplace_back(GTK_IS_SEPARATOR_MENU_ITEM(widget) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(widget)));
    }
    g_list_free(children);
    EXPECT_EQ(texts, (std::vector<std::string>{"Open Kivro", "Hide All Pets", "-", "Quit Kivro"}));
    gtk_menu_item_activate(GTK_MENU_ITEM(items[3]));
    gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
    EXPECT_EQ(*chosen, (std::vector<std::string>{"tray_quit", "tray_open"}));
}

}  // namespace
}  // namespace kivro::gtk_test

// Child modes of the test program, run as separate processes by the tests above. Exit statuses: 0 first instance
// or done, 3 diverted to another instance, other values the code under test.
int child_main(int argc, char** argv) {
    namespace gtk = kivro::platform::gtk;
    std::string mode = argv[1];
    if (mode == "--child-instance" && argc == 3) {
        gtk::GtkLoop loop;
        gtk::GtkProcess process(loop, {argv[0]});
        return process.claim_single_instance(argv[2], [] {}) ? 0 : 3;
    }
    if (mode == "--child-restart" && argc == 4) {
        bool restarted = std::getenv(gtk::GtkProcess::restart_variable) != nullptr;
        gtk::GtkLoop loop;
        gtk::GtkProcess process(loop, std::vector<std::string>(argv, argv + argc));
        bool first = process.claim_single_instance(argv[2], [] {});
        if (restarted) {
            std::ofstream(argv[3]) << "restarted " << (first ? "first" : "second");
            return 0;
        }
        if (!first) return 3;
        // Keep the lock a moment after starting the new process, as a real app does while it shuts down.
        return loop.run([&] {
            process.restart();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
    }
    if (mode == "--child-restart-into" && argc == 5) {
        bool restarted = std::getenv(gtk::GtkProcess::restart_variable) != nullptr;
        gtk::GtkLoop loop;
        gtk::GtkProcess process(loop, std::vector<std::string>(argv, argv + argc));
        bool first = process.claim_single_instance(argv[2], [] {});
        if (restarted) {
            std::ofstream(argv[3]) << "restarted " << (first ? "first" : "second");
            return 0;
        }
        if (!first) return 3;
        // A failed restart leaves the loop running: it ends with 4.
        return loop.run([&] {
            if (!process.restart_into(argv[4])) process.exit(4);
        });
    }
    if (mode == "--child-exit") {
        gtk::GtkLoop loop;
        gtk::GtkProcess process(loop, {argv[0]});
        int code = loop.run([&] { std::thread([&] { process.exit(7); }).detach(); });
        // Once the loop has ended, requests that need it answer at once instead of waiting.
        bool answered = false;
        std::thread([&] { answered = loop.call([] { return 1; }, [] { return 2; }) == 2; }).join();
        return answered ? code : 99;
    }
    if (mode == "--child-killed-parent" && argc == 3) {
        // Starts a long-lived child, records its pid, then dies the hardest way.
        gtk::GtkLoop loop;
        gtk::GtkProcess process(loop, {argv[0]});
        int code = loop.run([&] {
            auto child = process.start_child({"/bin/sh", {"-c", "echo ready; exec sleep 60"}, {}, {}});
            if (!child || !(*child)->first_line(std::chrono::seconds(10))) std::_Exit(5);
            std::ifstream status("/proc/self/task/" + std::to_string(getpid()) + "/children");
            std::string pid;
            status >> pid;
            std::ofstream(argv[2]) << pid;
            raise(SIGKILL);
        });
        return code;
    }
    if (mode == "--child-transparent") {
        auto platform = gtk::GtkPlatform::create(argc, argv);
        if (!platform) return 4;
        int created = 0;
        for (const char* label : {"pet-one", "pet-two"})
            created += (*platform)->windows().create(kivro::gtk_test::pet_spec(label, "none.html", 0, 0)) ? 1 : 0;
        kivro::gtk_test::pump_for(std::chrono::milliseconds(500));
        std::printf("transparent windows: %d\n", created);
        return 0;
    }
    std::fprintf(stderr, "unknown child mode %s\n", mode.c_str());
    return 2;
}
