// Updates on the simulated desktop with real parts: signatures made by Debian's `minisign` at test time, bundles
// packed by GNU tar, manifests and files served over real HTTP on loopback.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/sim/sim.h"
#include "support/http_server.h"
#include "support/tools.h"
#include "update/updater.h"

namespace kivro::update::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

inline std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Runs the system's tool `name`; the test fails when it does not end with 0.
inline void run(const std::string& name, const std::vector<std::string>& args) {
    const auto ran = kivro::testing::run_tool(name, args);
    std::string command = name;
    for (const auto& arg : args) command += " " + arg;
    ASSERT_EQ(ran.code, 0) << command << "\n" << ran.output;
}

inline std::string tool_path(const fs::path& path) {
    return kivro::testing::tool_path(path);
}

// A folder of its own per test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = fs::temp_directory_path() / ("kivro-update-" + std::string(info->test_suite_name()) + "-" +
                                              info->name() + "-" + std::to_string(std::random_device{}()));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// The trusted comment a published package is signed with: what release it is.
inline std::string release_comment(const std::string& version, const std::string& kind = "tar") {
    return "kivro " + version + " linux-x86_64-" + kind;
}

// A minisign key pair made by the real tool, without a password.
class SigningKey {
public:
    SigningKey(const fs::path& folder, const std::string& name)
        : m_public(folder / (name + ".pub")), m_secret(folder / (name + ".key")) {
        run("minisign", {"-G", "-W", "-p", tool_path(m_public), "-s", tool_path(m_secret)});
    }
    // The public key as the build carries it: Base64 of the key file.
    std::string public_key() const { return base64(read_file(m_public)); }
    std::string public_key_file() const { return read_file(m_public); }

    // The text of the .minisig file for `file` (legacy: the pre-hash-less "Ed" form).
    std::string signature_file(const fs::path& file, bool legacy = false, const std::string& comment = "") const {
        const fs::path out = file.string() + ".minisig";
        std::vector<std::string> args{"-S", "-s", tool_path(m_secret), "-m", tool_path(file), "-x", tool_path(out)};
        if (legacy) args.push_back("-l");
        if (!comment.empty()) args.insert(args.end(), {"-t", comment});
        run("minisign", args);
        return read_file(out);
    }
    // The signature as a manifest carries it: Base64 of the .minisig file, signed as `comment` says (by default
    // as the 0.2.0 bundle the tests offer).
    std::string signature(const fs::path& file, bool legacy = false,
                          const std::string& comment = release_comment("0.2.0")) const {
        return base64(signature_file(file, legacy, comment));
    }

private:
    fs::path m_public;
    fs::path m_secret;
};

// Packs `folder_name` under `parent` into a gzip-compressed ustar archive, as scripts/make-bundle does.
inline std::string pack(const fs::path& parent, const std::string& folder_name, const fs::path& out) {
    run("tar",
        {"--format=ustar", "--owner=0", "--group=0", "-czf", tool_path(out), "-C", tool_path(parent), folder_name});
    return read_file(out);
}

// A bundle folder "kivro-{version}" with a `kivro` program that says its version, and a data file.
inline fs::path bundle_folder(const fs::path& parent, const std::string& version) {
    const fs::path folder = parent / ("kivro-" + version);
    write_file(folder / "kivro", "#!/bin/sh\necho " + version + "\n");
    fs::permissions(folder / "kivro", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    write_file(folder / "share" / "notes.txt", "version " + version + "\n");
    return folder;
}

// A Debian package built by `dpkg-deb` (its control member compressed with `compression`: "xz", "gzip", "none").
inline std::string debian_package(const fs::path& folder, const std::string& name, const std::string& version,
                                  const std::string& compression = "xz") {
    const fs::path tree = folder / ("deb-" + name + "-" + version + "-" + compression);
    write_file(tree / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                                "\nArchitecture: amd64\nMaintainer: Kivro <dev@kivro.invalid>\n"
                                                "Description: Desktop pets\n");
    write_file(tree / "usr" / "lib" / "kivro" / "notes.txt", "version " + version + "\n");
    const fs::path out = tree.string() + ".deb";
    run("dpkg-deb", {"--root-owner-group", "-Z" + compression, "--build", tool_path(tree), tool_path(out)});
    return read_file(out);
}

inline UpdaterConfig config_for(std::vector<std::string> urls, std::string key, std::string kind = "tar") {
    UpdaterConfig config;
    config.running_version = "0.1.16";
    config.manifest_urls = std::move(urls);
    config.public_key = std::move(key);
    config.target = "linux-x86_64";
    config.kind = std::move(kind);
    return config;
}

inline std::string manifest(const std::string& version, const OrderedJson& platforms) {
    OrderedJson m = {{"version", version}, {"notes", "Fixes."}, {"pub_date", "2025-02-01T10:00:00Z"}};
    if (!platforms.is_null()) m["platforms"] = platforms;
    return m.dump();
}

}  // namespace kivro::update::testing
