// The application's updater: checks the update manifest, downloads and verifies the offered file, installs it
// and restarts into it. Used by the main window through the `update_*` commands and `app_restart`.
//
// Trust: the addresses and the public key are the build's own (compiled in; a test build may be handed loopback
// fixtures by its composition root). Every downloaded file is checked against the key before the updater keeps
// it, and only a kept file is ever installed. Without a key updates are off: every check fails and says so.
// The signature's trusted comment says which release the file is ("kivro 0.2.0 linux-x86_64-tar", release.h):
// only a file signed for this build's platform key, as a version newer than the running one, is kept, and only
// a package whose own version is the signed one is installed, so that no one can put an older release back.
//
// How an update is installed depends on the build's package kind:
//   tar   the per-user installation from the Linux bundle: unpacked beside the running version, `current`
//         switched (see tar_install.h); a restart then starts the new version
//   deb   the Debian package, installed with administrator rights through the desktop's password dialog
//   nsis  the Windows setup program, started in its update mode; it waits for the app to end, installs over it
//         and starts the new version. The file stays in the data folder's `updates` until the next start
//
// An installation always ends the running program: once one has succeeded the `on_installed` handler runs, and
// the application ends (or restarts into the new version, when asked to). The running program is the old
// version from then on, with files of the new one around it.
//
// Threads: every operation may be called from any thread; check, download and install block (worker threads).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/platform.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace kivro::update {

struct UpdaterConfig {
    std::string running_version;
    std::vector<std::string> manifest_urls;  // tried in order
    std::string public_key;                  // Base64 of the minisign public-key file; empty: updates are off
    std::string target;                      // "linux-x86_64"
    std::string kind;                        // "tar", "deb", "nsis"
    uint64_t max_manifest_bytes = uint64_t{1024} * 1024;
    uint64_t max_download_bytes = uint64_t{256} * 1024 * 1024;
    long manifest_timeout_seconds = 30;
    long download_timeout_seconds = 900;
};

class Updater {
public:
    Updater(platform::Platform& platform, UpdaterConfig config);

    // The update offered, as the pages get it: {"version", "currentVersion", "date", "body", "rawJson"}; an
    // empty optional when the manifest offers no newer version. Remembers the offer for `download`.
    Result<std::optional<OrderedJson>> check();
    // Downloads the file of the last offer and verifies its signature; only then keeps it (in memory) in place
    // of any update kept before. After a failure no update is kept.
    Status download();
    // Installs the kept update, then runs the `on_installed` handler (on the calling thread): the running
    // program has to end. A `restart` asked for while the installation runs follows it.
    Status install();
    // Starts the application again (the installed version when the build lives in a bundle installation) and
    // ends this process. While an installation runs, the restart waits for it, so that it starts the version
    // installed rather than the one being replaced. Fails with the text the user reads when the new process
    // cannot be started; this one then goes on (a restart that waited reports its failure to `on_restart_failed`).
    Status restart();
    // Set once, before the first `install`.
    void on_installed(std::function<void()> handler) { m_on_installed = std::move(handler); }
    // Set once, before the first `restart`; runs on the thread that tried the restart.
    void on_restart_failed(std::function<void(const std::string& text)> handler) {
        m_on_restart_failed = std::move(handler);
    }
    // After start-up: removes what an update left for the new version to clean (the version it replaced).
    void tidy_after_start();

    const UpdaterConfig& config() const { return m_config; }

private:
    Result<PublicKey> key() const;
    Result<Json> fetch_manifest();
    struct Downloaded {
        std::string version;  // the version its signature names, newer than the running one
        std::vector<uint8_t> bytes;
    };
    Status install_tar(const Downloaded& update);
    Status install_deb(const Downloaded& update);
    // Hands the update to `Process::install_package` as a file of the data folder's `updates` named `*.extension`;
    // `keep` leaves the file for the installer that goes on after the app has ended.
    Status install_package_file(const std::vector<uint8_t>& bytes, const std::string& extension, bool keep);
    Status restart_now();

    struct Offer {
        std::string version;
        UpdateEntry entry;
    };
    Result<std::shared_ptr<const Downloaded>> fetch_verified(const PublicKey& public_key, const Offer& offer);

    platform::Platform& m_platform;
    UpdaterConfig m_config;
    std::mutex m_mutex;  // guards the offer and the kept update, never held across a request
    std::optional<Offer> m_offer;
    std::shared_ptr<const Downloaded> m_downloaded;
    int m_installing = 0;            // installations running or waiting (guarded by m_mutex)
    bool m_restart_waiting = false;  // a restart asked for while installing (guarded by m_mutex)
    std::mutex m_install_mutex;      // one installation at a time
    std::function<void()> m_on_installed;
    std::function<void(const std::string&)> m_on_restart_failed;
};

}  // namespace kivro::update
