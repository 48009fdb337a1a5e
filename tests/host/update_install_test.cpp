// Installing a downloaded update: the Linux bundle into a per-user installation laid out as the bundle's install
// script does it, and the Debian package through the system's package installer. Bundles are packed by GNU tar
// and signed by `minisign`; manifests and files come over real HTTP on loopback.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "update/bundle.h"
#include "update/tar_install.h"
#include "update_fixture.h"

namespace kivro::update::testing {
namespace {

using kivro::testing::HttpServer;

// Offers one package at a time, takes an Updater through check, download and install, and then
// looks at what is left: the entries of the installation folder, the target of `current`, the
// files handed to the package installer, and the recorded restarts and end-of-app calls. The
// simulated platform ties an Updater to the installation through its program folder, so moving
// that folder plays the part of another copy or a new start. Debian packages and setup programs go
// to a callback whose answer the test decides. The last test calls the unpacker directly to reach
// its limits.
class UpdateInstallTest : public ::testing::Test {
protected:
    UpdateInstallTest() : key(folder.path(), "ours"), other(folder.path(), "other") {
        // Version 0.1.16 installed: ~/.local/lib/kivro/{0.1.16/, current -> 0.1.16}.
        fs::create_directories(root);
        // The bundle's folder is called kivro-0.1.16, but an installed version lives in a folder
        // named by the bare version.
        fs::rename(bundle_folder(root, "0.1.16"), running);
        // The link's target is relative, so reading the link gives just the version name, which
        // current() relies on.
        fs::create_directory_symlink("0.1.16", root / "current");
        // The updater tells from the folder of the running program whether this is a bundle
        // installation and where it lies.
        sim.set_program_folder(running);
        sim.on_restart([this](const std::string& program) { restarts.push_back(program); });
    }

    // Serves `bundle` as 0.2.0's file, signed by `signer` as 0.2.0 over `signed_bytes` (the bundle itself by
    // default).
    void offer(const std::string& bundle, const SigningKey& signer, const std::string& kind = "tar",
               std::optional<std::string> signed_bytes = std::nullopt) {
        // The bytes to sign go to a file of their own, apart from the bytes served. Passing other
        // `signed_bytes` thus gives a genuine signature that does not match the download.
        const fs::path signed_file = folder.path() / "signed";
        write_file(signed_file, signed_bytes.value_or(bundle));
        server.route("/files/update", {.body = bundle});
        // The kind in the trusted comment has to agree with the platform key below and with the
        // updater's kind, or the download is refused before the installation is reached.
        const std::string signature = signer.signature(signed_file, false, release_comment("0.2.0", kind));
        server.route("/releases/latest.json",
                     {.body = manifest("0.2.0", {{"linux-x86_64-" + kind,
                                                  {{"url", server.url("/files/update")}, {"signature", signature}}}})});
    }
    // Each call gives a new Updater that knows nothing of earlier downloads, as after a fresh
    // start of the app; the platform and the folders on disk are shared.
    Updater updater(const std::string& kind = "tar") {
        return Updater(sim, config_for({server.url("/releases/latest.json")}, key.public_key(), kind));
    }
    std::string bundle_of(const std::string& version) {
        const fs::path parent = folder.path() / ("src-" + version);
        // Each version has a source folder of its own, so several bundles can be packed in one
        // test without mixing.
        bundle_folder(parent, version);
        return pack(parent, "kivro-" + version, folder.path() / ("kivro-" + version + ".tar.gz"));
    }
    std::vector<std::string> root_entries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared. Names with a leading dot are included, which makes leftover unpacking folders
        // visible.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Reads the link itself without following it. It throws when `current` is missing or is not a
    // link, which also fails the test.
    std::string current() { return fs::read_symlink(root / "current").string(); }

    TempFolder folder;
    SigningKey key;
    SigningKey other;
    fs::path root = folder.path() / "home" / ".local" / "lib" / "kivro";
    fs::path running = root / "0.1.16";
    HttpServer server;
    platform::sim::SimPlatform sim;
    // The program each restart was asked to start; an empty string stands for the same program
    // again.
    std::vector<std::string> restarts;
};

TEST_F(UpdateInstallTest, BundleUnpacksBesideTheRunningVersionAndTheSwitchWaitsForTheNewStart) {
    offer(bundle_of("0.2.0"), key);
    auto u = updater();
    // The installation tells the app to end, once it is complete: `current` already names the new version.
    std::vector<std::string> ends;
    // Storing the link's target instead of counting calls lets one comparison show both that the
    // callback ran once and that the switch came before it.
    u.on_installed([&] { ends.push_back(current()); });
    ASSERT_TRUE(u.check());
    ASSERT_TRUE(u.download());
    const auto installed = u.install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(ends, std::vector<std::string>{"0.2.0"});

    EXPECT_EQ(current(), "0.2.0");
    EXPECT_EQ(read_file(root / "current" / "kivro"), "#!/bin/sh\necho 0.2.0\n");
    EXPECT_EQ(read_file(root / "0.2.0" / "share" / "notes.txt"), "version 0.2.0\n");
    // The program has to come out executable and the data file must not: the modes in the archive
    // are carried over to the unpacked files.
    EXPECT_NE(fs::status(root / "0.2.0" / "kivro").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(root / "0.2.0" / "share" / "notes.txt").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    // The running version stays whole until the new one has started.
    EXPECT_EQ(read_file(running / "kivro"), "#!/bin/sh\necho 0.1.16\n");
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"0.1.16", "0.2.0", "current"}));
    // The program folder is still 0.1.16 here, so tidying must not remove it although `current`
    // already points elsewhere.
    u.tidy_after_start();
    EXPECT_TRUE(fs::exists(running));

    // The restart starts the installed version through `current`.
    u.restart();
    EXPECT_EQ(restarts, std::vector<std::string>{(root / "current" / "kivro").string()});

    // The new version starts (from its own folder) and tidies: only it is left.
    sim.set_program_folder(root / "0.2.0");
    // Stands for an unpacking folder left by an installation that was interrupted; tidying has to
    // clear it along with the old version.
    fs::create_directories(root / ".incoming-123" / "kivro-0.1.9");
    updater().tidy_after_start();
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"0.2.0", "current"}));
}

TEST_F(UpdateInstallTest, ATamperedOrMisbuiltBundleLeavesTheInstallationUntouched) {
    const std::string good = bundle_of("0.2.0");
    std::string tampered = good;
    // Flipping one bit keeps the length the same, so it takes the signature over `good` to notice
    // the change.
    tampered[tampered.size() / 2] ^= 0x20;

    // Bundles signed as they are but wrong inside: a link, a name climbing out, two folders, no program.
    const fs::path odd = folder.path() / "odd";
    bundle_folder(odd, "0.2.0");
    fs::create_symlink("/etc/passwd", odd / "kivro-0.2.0" / "passwd");
    const std::string with_link = pack(odd, "kivro-0.2.0", folder.path() / "link.tar.gz");
    // The link is taken out again so that the next archives from this tree have no fault but their
    // own.
    fs::remove(odd / "kivro-0.2.0" / "passwd");
    write_file(odd / "escape" / "x", "x");
    // The rename turns escape/x into kivro-0.2.0/../x, which would land beside the version's
    // folder. The expected error names the folder entry kivro-0.2.0/../, so the refusal comes
    // before the file inside it is reached.
    run("tar", {"--format=ustar", "-czf", tool_path(folder.path() / "climb.tar.gz"), "-C", tool_path(odd),
                "--transform", "s,^escape,kivro-0.2.0/..,", "kivro-0.2.0", "escape"});
    const std::string climbing = read_file(folder.path() / "climb.tar.gz");
    bundle_folder(odd, "0.3.0");
    run("tar", {"--format=ustar", "-czf", tool_path(folder.path() / "two.tar.gz"), "-C", tool_path(odd), "kivro-0.2.0",
                "kivro-0.3.0"});
    const std::string two = read_file(folder.path() / "two.tar.gz");
    // Done after two.tar.gz is packed, which still needs the program. The bundle is also version
    // 0.3.0 under a signature for 0.2.0, so the expected message shows that the program is looked
    // for before the version is compared.
    fs::remove(odd / "kivro-0.3.0" / "kivro");
    const std::string no_program = pack(odd, "kivro-0.3.0", folder.path() / "noprogram.tar.gz");
    const std::string not_gzip = "this is not an archive";
    // A whole gzip stream whose archive ends inside its fifth file: the first four are written when it fails.
    const fs::path big = folder.path() / "big";
    bundle_folder(big, "0.2.0");
    // Naming the files one by one fixes their order in the archive and leaves out folder entries,
    // which the calculation of the cut depends on.
    std::vector<std::string> names = {"kivro-0.2.0/kivro", "kivro-0.2.0/share/notes.txt"};
    for (int i = 0; i < 3; ++i) {
        write_file(big / "kivro-0.2.0" / "share" / ("part" + std::to_string(i)), std::string(256 * 1024, 'a' + i));
        names.push_back("kivro-0.2.0/share/part" + std::to_string(i));
    }
    // Each small file takes a 512-byte header and one 512-byte block, together 2048 bytes for two.
    // Each part takes 512 + 262144, together 525312 for two. The cut at 527360 + 4096 = 531456
    // therefore falls in part2, after its header and 3584 bytes of its data.
    const size_t cut_at = 2 * 1024 + 2 * (512 + 256 * 1024) + 4096;
    const fs::path half_tar = folder.path() / "half.tar";
    std::vector<std::string> tar_args = {"--format=ustar",    "--owner=0", "--group=0",   "-cf",
                                         tool_path(half_tar), "-C",        tool_path(big)};
    tar_args.insert(tar_args.end(), names.begin(), names.end());
    run("tar", tar_args);
    // The tar is shortened before it is compressed, so the gzip stream is whole and the error has
    // to come from reading the archive.
    write_file(half_tar, read_file(half_tar).substr(0, cut_at));
    // gzip replaces half.tar with half.tar.gz, the file read next.
    run("gzip", {"-n", tool_path(half_tar)});
    const std::string half_way = read_file(folder.path() / "half.tar.gz");

    const struct {
        const char* what;
        std::string bundle;
        std::optional<std::string> signed_bytes;
        std::string error;
    } cases[] = {
        {"one byte changed after signing", tampered, good,
         "The downloaded update failed its signature check: it does not match the file."},
        {"a symbolic link", with_link, std::nullopt,
         "Could not install the update: the bundle has an entry that is not a file or folder: kivro-0.2.0/passwd."},
        {"a name outside the folder", climbing, std::nullopt,
         "Could not install the update: the bundle has an entry outside its folder: kivro-0.2.0/../."},
        {"two folders", two, std::nullopt, "Could not install the update: the bundle holds more than one folder."},
        {"no program", no_program, std::nullopt, "Could not install the update: the bundle has no kivro program."},
        {"not an archive", not_gzip, std::nullopt,
         "Could not install the update: the bundle is not a complete gzip archive."},
        {"cut short half-way", half_way, std::nullopt,
         "Could not install the update: the bundle ends inside kivro-0.2.0/share/part2."},
        // Genuine bundles of older releases, signed as 0.2.0: the bundle's own version has to be the signed one.
        {"an older release inside", bundle_of("0.1.9"), std::nullopt,
         "Could not install the update: the bundle holds version 0.1.9, not version 0.2.0 its signature names."},
        {"the running release inside", bundle_of("0.1.16"), std::nullopt,
         "Could not install the update: the bundle holds version 0.1.16, not version 0.2.0 its signature names."},
    };
    int ends = 0;
    for (const auto& c : cases) {
        offer(c.bundle, key, "tar", c.signed_bytes);
        auto u = updater();
        u.on_installed([&] { ++ends; });
        ASSERT_TRUE(u.check()) << c.what;
        // The changed bundle already fails in the download; the others are properly signed and
        // fail in the installation. `done` holds the result of whichever step failed.
        auto done = u.download();
        if (done) done = u.install();
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), c.error) << c.what;
        EXPECT_EQ(current(), "0.1.16") << c.what;
        // Neither a 0.2.0 folder nor an unpacking folder may remain, even for the archive that
        // fails after four files have been written.
        EXPECT_EQ(root_entries(), (std::vector<std::string>{"0.1.16", "current"})) << c.what;
        EXPECT_EQ(read_file(running / "kivro"), "#!/bin/sh\necho 0.1.16\n") << c.what;
    }
    // A failed installation leaves the app running.
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(restarts.empty());
}

TEST_F(UpdateInstallTest, AVersionWhoseProgramsCannotStartHereIsNotSwitchedToAndWhatIsMissingIsNamed) {
    // Real programs, linked against libraries that only their build folder holds: the system's loader does not
    // find them, as on a computer that lacks a library the new version needs.
    const fs::path lib = folder.path() / "libs";
    fs::create_directories(lib);
    write_file(lib / "fake.c", "int kivro_fake(void) { return 0; }\n");
    write_file(lib / "other.c", "int kivro_other(void) { return 0; }\n");
    // The soname is what the linker records in a program that uses the library, and so the name
    // the loader looks for and the error message shows.
    for (const auto& [name, source] : {std::pair{"libkivrofake.so.1", "fake.c"}, {"libkivroother.so.2", "other.c"}})
        run("cc", {"-shared", "-fPIC", "-Wl,-soname," + std::string(name), "-o", tool_path(lib / name),
                   tool_path(lib / source)});
    write_file(lib / "one.c", "int kivro_fake(void);\nint main(void) { return kivro_fake(); }\n");
    // Both functions are called, so both libraries stay on the program's list even where the
    // linker drops the ones that are not used.
    write_file(lib / "two.c",
               "int kivro_fake(void);\nint kivro_other(void);\n"
               "int main(void) { return kivro_fake() + kivro_other(); }\n");
    // Giving the library by its path is enough to link, but no search path is stored in the
    // program. When it starts, the loader looks in the system's places and finds nothing.
    run("cc", {"-o", tool_path(lib / "needs-one"), tool_path(lib / "one.c"), tool_path(lib / "libkivrofake.so.1")});
    run("cc", {"-o", tool_path(lib / "needs-two"), tool_path(lib / "two.c"), tool_path(lib / "libkivrofake.so.1"),
               tool_path(lib / "libkivroother.so.2")});
    // The bundle's list of what its programs need of the system, as scripts/make-bundle writes it.
    const std::string listed = "libc.so.6 libc6\nlibkivrofake.so.1 libkivrofake1\n";
    const auto bundle = [&](const std::string& name, const fs::path& kivro, const fs::path& service,
                            const std::string& libraries) {
        const fs::path parent = folder.path() / name;
        const fs::path made = bundle_folder(parent, "0.2.0");
        // bundle_folder() has already written a script under this name, and copy_file would throw
        // on an existing file without this option.
        fs::copy_file(kivro, made / "kivro", fs::copy_options::overwrite_existing);
        // An empty path makes a bundle without the service program.
        if (!service.empty()) fs::copy_file(service, made / "kivro-service");
        write_file(made / "libraries", libraries);
        return pack(parent, "kivro-0.2.0", folder.path() / (name + ".tar.gz"));
    };
    // The cases cover the wording for one and for several missing items, and the closing hint for
    // libraries without a package. The third has programs that start, but its list names an absent
    // file by full path, which alone is enough to refuse. The list also names libkivrofake.so.1
    // there, yet the message does not: a listed library counts as missing when a program needs it.
    const struct {
        const char* what;
        std::string bundle;
        std::string error;
    } cases[] = {
        {"the app needs a library the system lacks", bundle("one", lib / "needs-one", {}, listed),
         "Could not install the update: version 0.2.0 needs a library that this system lacks (libkivrofake.so.1). "
         "Install it with \"sudo apt install libkivrofake1\", then update again."},
        {"the service needs two, one of them not listed", bundle("two", "/bin/true", lib / "needs-two", listed),
         "Could not install the update: version 0.2.0 needs libraries that this system lacks (libkivrofake.so.1, "
         "libkivroother.so.2). Install them with \"sudo apt install libkivrofake1\", then update again (your "
         "system's package manager can tell which packages bring the others)."},
        {"a system file the maker reads is missing",
         bundle("file", "/bin/true", "/bin/true", listed + (folder.path() / "absent.xml").string() + " kivro-data\n"),
         "Could not install the update: version 0.2.0 needs a file that this system lacks (" +
             (folder.path() / "absent.xml").string() +
             "). Install it with \"sudo apt install kivro-data\", then "
             "update again."},
    };
    int ends = 0;
    for (const auto& c : cases) {
        offer(c.bundle, key);
        auto u = updater();
        u.on_installed([&] { ++ends; });
        ASSERT_TRUE(u.check()) << c.what;
        ASSERT_TRUE(u.download()) << c.what;
        // The download is genuine and complete, so the refusal falls to the installation, which
        // has to find out before `current` is switched.
        const auto done = u.install();
        ASSERT_FALSE(done) << c.what;
        EXPECT_EQ(done.error(), c.error) << c.what;
        EXPECT_EQ(current(), "0.1.16") << c.what;
        // The new version had to be unpacked to be examined; its folder must be gone again after
        // the refusal.
        EXPECT_EQ(root_entries(), (std::vector<std::string>{"0.1.16", "current"})) << c.what;
    }
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(restarts.empty());

    // The same programs where every library is found: real programs of the system.
    offer(bundle("whole", "/bin/true", "/bin/true", listed), key);
    auto u = updater();
    ASSERT_TRUE(u.check());
    ASSERT_TRUE(u.download());
    const auto installed = u.install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(current(), "0.2.0");
}

TEST_F(UpdateInstallTest, OnlyABundleInstallationReplacesItself) {
    offer(bundle_of("0.2.0"), key);
    const fs::path build = folder.path() / "build" / "bin";
    fs::create_directories(build);
    // The program now runs from a folder outside the installation, as a copy built from source
    // would. The check and the download still work; the installation is what refuses.
    sim.set_program_folder(build);
    auto u = updater();
    ASSERT_TRUE(u.check());
    ASSERT_TRUE(u.download());
    const auto installed = u.install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "Could not install the update: this copy of Kivro was not installed from its Linux bundle, so it cannot "
              "replace itself.");
    // A plain restart of the same program.
    u.restart();
    EXPECT_EQ(restarts, std::vector<std::string>{""});
    // The installation that does exist in the user's folder is left alone, since the running copy
    // is not part of it.
    EXPECT_EQ(current(), "0.1.16");
}

TEST_F(UpdateInstallTest, TheDebianPackageGoesToTheSystemInstallerAndIsRemovedAfterwards) {
    const std::string package = debian_package(folder.path(), "kivro", "0.2.0");
    offer(package, key, "deb");
    // The package is written below this folder before it is handed over.
    sim.set_data_home(folder.path() / "data");
    std::vector<std::string> handed;
    std::vector<fs::path> files;
    // A default Status is a success. The callback refers to this variable, so changing it later
    // changes the answer to the next installation.
    Status answer;
    sim.set_package_installer([&](const fs::path& file) -> Status {
        files.push_back(file);
        // The content is read during the call, because the file is removed once the installer has
        // answered.
        handed.push_back(read_file(file));
        return answer;
    });
    auto u = updater("deb");
    int ends = 0;
    u.on_installed([&] { ++ends; });
    ASSERT_TRUE(u.check());
    ASSERT_TRUE(u.download());
    ASSERT_TRUE(u.install());
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(handed, std::vector<std::string>{package});
    EXPECT_EQ(files[0].parent_path(), folder.path() / "data" / "com.dovrelanta.kivro" / "updates");
    EXPECT_EQ(files[0].extension(), ".deb");
    EXPECT_FALSE(fs::exists(files[0]));

    answer = std::unexpected("permission to install was not given");
    // The second installation follows without a new check or download: the downloaded package is
    // still held after the first one.
    const auto refused = u.install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not install the update: permission to install was not given.");
    // The package file goes away after a refusal too, so failed attempts do not pile up in the
    // updates folder.
    EXPECT_FALSE(fs::exists(files[1]));
    // Still the one call from the first installation: a refused one must not end the app.
    EXPECT_EQ(ends, 1);
    // The bundle installation is not touched by a package build.
    EXPECT_EQ(current(), "0.1.16");
}

TEST_F(UpdateInstallTest, OnlyADebianPackageOfTheSignedVersionGoesToTheSystemInstaller) {
    sim.set_data_home(folder.path() / "data");
    int handed = 0;
    sim.set_package_installer([&](const fs::path&) -> Status {
        ++handed;
        return {};
    });
    // Every package here is signed as 0.2.0, so what decides is the name and version inside it. In
    // 1:0.2.0-3 the epoch 1: and the revision -3 are left aside, which gives 0.2.0; the same rule
    // makes 0.1.16-1 the running release. The first three also cover a control member packed with
    // xz, with gzip and not at all.
    const struct {
        const char* what;
        std::string package;
        std::string error;  // empty: installed
    } cases[] = {
        {"the signed version, control.tar.xz", debian_package(folder.path(), "kivro", "0.2.0"), ""},
        {"the signed version, control.tar.gz", debian_package(folder.path(), "kivro", "0.2.0", "gzip"), ""},
        {"with an epoch and a revision", debian_package(folder.path(), "kivro", "1:0.2.0-3", "none"), ""},
        {"an older release", debian_package(folder.path(), "kivro", "0.1.9"),
         "Could not install the update: the package is version 0.1.9, not version 0.2.0 its signature names."},
        {"the running release", debian_package(folder.path(), "kivro", "0.1.16-1"),
         "Could not install the update: the package is version 0.1.16-1, not version 0.2.0 its signature names."},
        {"another program", debian_package(folder.path(), "kivro-tools", "0.2.0"),
         "Could not install the update: the downloaded file is the package \"kivro-tools\", not kivro."},
        {"not a package", "MZ" + std::string(600, 'x'),
         "Could not install the update: the downloaded file is not a Debian package."},
    };
    for (const auto& c : cases) {
        offer(c.package, key, "deb");
        auto u = updater("deb");
        ASSERT_TRUE(u.check()) << c.what;
        ASSERT_TRUE(u.download()) << c.what;
        // The count is taken before each installation, so a package that is handed over shows as
        // exactly one more and a refused one as no change.
        const int before = handed;
        const auto installed = u.install();
        if (c.error.empty()) {
            EXPECT_TRUE(installed) << c.what << ": " << installed.error();
            EXPECT_EQ(handed, before + 1) << c.what;
            continue;
        }
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error(), c.error) << c.what;
        EXPECT_EQ(handed, before) << c.what;
    }
}

TEST_F(UpdateInstallTest, TheSetupProgramIsStartedAndKeptUntilTheNextStartTidiesIt) {
    const std::string setup = "MZ" + std::string(700, 's');
    // The target stays linux-x86_64, so the entry is linux-x86_64-nsis. It is the kind that
    // decides the file's ending and how long the file is kept.
    offer(setup, key, "nsis");
    sim.set_data_home(folder.path() / "data");
    const fs::path updates = folder.path() / "data" / "com.dovrelanta.kivro" / "updates";
    std::vector<fs::path> files;
    Status answer;
    sim.set_package_installer([&](const fs::path& file) -> Status {
        files.push_back(file);
        // Read during the call: the file has to be complete by the time the setup program is
        // started.
        EXPECT_EQ(read_file(file), setup);
        return answer;
    });
    auto u = updater("nsis");
    int ends = 0;
    u.on_installed([&] { ++ends; });
    ASSERT_TRUE(u.check());
    ASSERT_TRUE(u.download());
    ASSERT_TRUE(u.install());
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), updates);
    EXPECT_EQ(files[0].extension(), ".exe");
    // The setup program goes on after the app has ended: its file stays.
    EXPECT_TRUE(fs::exists(files[0]));

    answer = std::unexpected("the setup program could not be started: Access is denied");
    // When the setup program did not start, nothing needs its file any more, so it is removed at
    // once instead of at the next start.
    const auto refused = u.install();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Could not install the update: the setup program could not be started: Access is denied.");
    EXPECT_FALSE(fs::exists(files[1]));
    EXPECT_EQ(ends, 1);

    // The next start of the installed version removes the setup programs, and only them.
    write_file(updates / "notes.txt", "kept");
    // A new Updater of the same kind takes the part of the next start.
    updater("nsis").tidy_after_start();
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(updates / "notes.txt"));
    EXPECT_EQ(current(), "0.1.16");
}

TEST_F(UpdateInstallTest, ARestartAskedForDuringTheInstallationStartsTheInstalledVersionAfterIt) {
    offer(debian_package(folder.path(), "kivro", "0.2.0"), key, "deb");
    sim.set_data_home(folder.path() / "data");
    // Guards `installing`, `go_on` and `order`, which the installing thread and the test's own
    // thread both use.
    std::mutex mutex;
    std::condition_variable wake;
    bool installing = false;
    bool go_on = false;
    std::vector<std::string> order;
    sim.set_package_installer([&](const fs::path&) -> Status {
        std::unique_lock lock(mutex);
        installing = true;
        wake.notify_all();
        // Waiting releases the mutex, so the test's thread can go on while the installation stays
        // open. The condition is tested again on each wake-up, so neither an early wake-up nor the
        // notification above ends the wait.
        wake.wait(lock, [&] { return go_on; });
        order.emplace_back("installed");
        return {};
    });
    sim.on_restart([&](const std::string&) {
        std::lock_guard lock(mutex);
        order.emplace_back("restart");
    });
    auto u = updater("deb");
    u.on_installed([&] {
        // The package callback has returned and let go of the mutex by now; a std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard lock(mutex);
        order.emplace_back("end");
    });
    ASSERT_TRUE(u.check());
    ASSERT_TRUE(u.download());
    // The installation blocks in the callback, so it runs on a thread of its own while this one
    // asks for the restart.
    std::thread installer([&] { EXPECT_TRUE(u.install()); });
    {
        std::unique_lock lock(mutex);
        // Makes sure the installation is inside the callback before the restart is asked for;
        // otherwise the restart could come first and happen at once.
        wake.wait(lock, [&] { return installing; });
    }
    // The page's second "Restart now" while the first one installs: nothing restarts before the package is in.
    u.restart();
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty());
        // Set under the mutex, so the change cannot slip in between the callback's test of the
        // condition and its wait.
        go_on = true;
    }
    wake.notify_all();
    // After the join no other thread touches `order`, so it can be read below without the mutex.
    installer.join();
    // The app is told to end before the postponed restart is carried out, and the single request
    // gives a single restart.
    EXPECT_EQ(order, (std::vector<std::string>{"installed", "end", "restart"}));
    // Once done, a restart is at once.
    u.restart();
    // The fourth entry is there as soon as restart() returns, as nothing is being installed to
    // wait for.
    EXPECT_EQ(order.size(), 4u);
}

TEST(UpdateBundle, ArchivesPastTheCeilingsAreRefused) {
    TempFolder folder;
    const fs::path src = folder.path() / "src";
    // The program alone unpacks to 64 KiB, twice the smaller size limit below, although a run of
    // one letter compresses to very little. The limit therefore has to count unpacked bytes.
    write_file(src / "kivro-1.0.0" / "kivro", std::string(64 * 1024, 'a'));
    // Five more files make six with the program, over the limit of three entries but far below one
    // hundred.
    for (int i = 0; i < 5; ++i) write_file(src / "kivro-1.0.0" / ("f" + std::to_string(i)), "x");
    const std::string archive = pack(src, "kivro-1.0.0", folder.path() / "b.tar.gz");
    const auto bytes = bytes_of(archive);

    // Each pair of limits is exceeded in one respect: 64 KiB against 32 KiB with room for 100
    // entries, then six files against three with 1 MiB of room. So each error can have just one
    // cause.
    for (const auto& [limits, error] : std::vector<std::pair<BundleLimits, std::string>>{
             {{.max_unpacked_bytes = 32 * 1024, .max_entries = 100}, "the bundle unpacks to more than 32 KiB"},
             {{.max_unpacked_bytes = 1 << 20, .max_entries = 3}, "the bundle holds too many files"}}) {
        // The entry limit, 100 or 3, goes into the name, so each round unpacks into an empty
        // folder of its own.
        const fs::path into = folder.path() / ("into-" + std::to_string(limits.max_entries));
        fs::create_directories(into);
        const auto unpacked = unpack_bundle(bytes, into, limits);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error(), error);
    }
    // Within the ceilings it unpacks; cut short it does not.
    const fs::path into = folder.path() / "whole";
    fs::create_directories(into);
    const auto whole = unpack_bundle(bytes, into);
    ASSERT_TRUE(whole) << whole.error();
    // Success returns the name of the bundle's single top folder, from which a caller can tell the
    // version.
    EXPECT_EQ(*whole, "kivro-1.0.0");
    EXPECT_EQ(read_file(into / "kivro-1.0.0" / "kivro").size(), 64u * 1024);
    const fs::path cut_into = folder.path() / "cut";
    fs::create_directories(cut_into);
    // A gzip stream ends with 8 bytes of checksum and length, so dropping 20 also takes 12 bytes
    // of compressed data. The stream itself is broken here, unlike the archive cut before
    // compression above, and the message differs accordingly.
    const auto cut = unpack_bundle(std::span(bytes).first(bytes.size() - 20), cut_into);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "the bundle is not a complete gzip archive");
}

}  // namespace
}  // namespace kivro::update::testing
