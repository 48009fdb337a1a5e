/*
 * Carries an update from an unsigned manifest to a restarted program, in an order its state
 * enforces: a check stores an offer, a download turns the offer into verified bytes, and an
 * install consumes those bytes. What the manifest claims serves just to find a file; the signed
 * comment inside the signature then decides whether the bytes are kept. One mutex guards the
 * offer, the kept bytes and the restart bookkeeping, and is released before network or disk work.
 * A second mutex runs installations one after another, while a counter lets a restart asked for
 * meanwhile wait for the last of them.
 */
#include "update/updater.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/config.h"
#include "core/files.h"
#include "core/http_status.h"
#include "update/release.h"
#include "update/tar_install.h"
#include "update/version.h"

namespace kivro::update {

namespace fs = std::filesystem;

namespace {

// The separator goes in once the text has something in it, so {"a", "b"} with "; " gives "a; b",
// and an empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// A missing member and one that is not a string both come out as JSON null, so the pages find the
// field present either way.
OrderedJson optional_text(const Json& manifest, const char* name) {
    const auto member = manifest.find(name);
    if (member == manifest.end() || !member->is_string()) return nullptr;
    return member->get<std::string>();
}

}  // namespace

Updater::Updater(platform::Platform& platform, UpdaterConfig config)
    : m_platform(platform), m_config(std::move(config)) {}

// The key is parsed anew on each call, and both `check` and `download` call this before any
// request. An empty key and an unreadable one fail with different texts.
Result<PublicKey> Updater::key() const {
    if (m_config.public_key.empty()) return fail("Updates are off in this build: it has no key to check them with.");
    auto key = parse_public_key(m_config.public_key);
    if (!key) return fail("Updates are off in this build: its update key cannot be read (" + key.error() + ").");
    return key;
}

// The first address that yields a readable manifest wins and later ones are not asked, even if
// they would offer a newer version. Each failure is collected with its address, so when none works
// the user sees the reason for all of them.
Result<Json> Updater::fetch_manifest() {
    if (m_config.manifest_urls.empty()) return fail("Updates are off in this build: it has no update address.");
    std::vector<std::string> failures;
    for (const auto& url : m_config.manifest_urls) {
        auto response = m_platform.http().get({.url = url,
                                               .headers = {},
                                               .timeout_seconds = m_config.manifest_timeout_seconds,
                                               .max_body_bytes = m_config.max_manifest_bytes});
        if (!response) {
            failures.push_back(url + ": " + response.error());
            continue;
        }
        if (response->status < 200 || response->status > 299) {
            failures.push_back(url + ": status " + status_text(response->status));
            continue;
        }
        // The view borrows the response's body, which lives until the end of this loop round.
        const std::string_view text(reinterpret_cast<const char*>(response->body.data()), response->body.size());
        auto manifest = read_manifest(text);
        if (!manifest) {
            failures.push_back(url + ": " + manifest.error());
            continue;
        }
        return manifest;
    }
    return fail("Could not read the update information: " + joined(failures, "; ") + ".");
}

Result<std::optional<OrderedJson>> Updater::check() {
    // A build that cannot verify an update does not look for one.
    if (auto checked = key(); !checked) return fail(checked.error());
    auto manifest = fetch_manifest();
    if (!manifest) return fail(manifest.error());
    const std::string version = manifest->at("version").get<std::string>();
    // The answer has three states: no value fails the check, false means nothing to offer, true
    // goes on to look for this platform's file.
    const auto newer = is_newer(version, m_config.running_version);
    if (!newer) return fail("The running version \"" + m_config.running_version + "\" is not a version number.");
    if (!*newer) {
        std::lock_guard lock(m_mutex);
        // An offer remembered from an earlier check must not outlive this answer, or `download`
        // would still fetch it. An update already kept is not touched here.
        m_offer.reset();
        return std::optional<OrderedJson>();
    }
    const auto keys = platform_keys(m_config.target, m_config.kind);
    auto entry = platform_entry(*manifest, keys);
    if (!entry) {
        std::string reason = entry.error();
        // Reasons are written to follow a colon, so one that opens a sentence gets its capital
        // here. The cast to unsigned char is needed because toupper is undefined for negative
        // values.
        if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        return fail(reason + ".");
    }
    {
        std::lock_guard lock(m_mutex);
        // Version and entry are replaced together under the lock, so a download never pairs the
        // version of one check with the file of another.
        m_offer = Offer{version, std::move(*entry)};
    }
    return std::optional<OrderedJson>(OrderedJson{{"version", version},
                                                  {"currentVersion", m_config.running_version},
                                                  {"date", optional_text(*manifest, "pub_date")},
                                                  {"body", optional_text(*manifest, "notes")},
                                                  {"rawJson", OrderedJson(*manifest)}});
}

Status Updater::download() {
    auto public_key = key();
    if (!public_key) return fail(public_key.error());
    std::optional<Offer> offer;
    {
        std::lock_guard lock(m_mutex);
        // Works on a copy, so the lock is free during a request that may take up to the download
        // timeout, and a check made meanwhile cannot change what is being fetched.
        offer = m_offer;
    }
    if (!offer) return fail("There is no update to download: check for one first.");

    auto fetched = fetch_verified(*public_key, *offer);
    std::lock_guard lock(m_mutex);
    // A failed download leaves nothing to install, not even an update kept before it.
    m_downloaded = fetched ? std::move(*fetched) : nullptr;
    if (!fetched) return fail(fetched.error());
    return {};
}

// The order of the checks matters: the comment is read after the signature over the bytes has
// held, because until then its text proves nothing. Platform, then newness, then agreement with
// the offer are tested on that signed text.
Result<std::shared_ptr<const Updater::Downloaded>> Updater::fetch_verified(const PublicKey& public_key,
                                                                           const Offer& offer) {
    auto response = m_platform.http().get({.url = offer.entry.url,
                                           .headers = {},
                                           .timeout_seconds = m_config.download_timeout_seconds,
                                           .max_body_bytes = m_config.max_download_bytes});
    if (!response) return fail("Could not download the update: " + response.error() + ".");
    if (response->status < 200 || response->status > 299)
        return fail("Could not download the update (status " + status_text(response->status) + ").");
    auto comment = verify_signature(public_key, response->body, offer.entry.signature);
    if (!comment) return fail("The downloaded update failed its signature check: " + comment.error() + ".");
    // The manifest is not signed; what the signature says the file is decides.
    const auto release = read_signed_release(*comment);
    if (!release)
        return fail("The downloaded update failed its signature check: its trusted comment \"" + *comment +
                    "\" does not say which release it is.");
    // Joined the way the signer writes it: "linux-x86_64" and "tar" give "linux-x86_64-tar".
    const std::string platform = m_config.target + "-" + m_config.kind;
    if (release->platform != platform)
        return fail("The downloaded update is signed as the " + release->platform + " release, not this build's " +
                    platform + ".");
    // Comparing with true also refuses the case where the versions cannot be compared. With 0.3.0
    // running, a file signed as 0.2.0 stops here even if the manifest announced it as 0.4.0.
    if (is_newer(release->version, m_config.running_version) != true)
        return fail("The downloaded update is signed as version " + release->version +
                    ", which is not newer than the running version " + m_config.running_version +
                    ": Kivro does not go back to an older version.");
    // Being newer is not enough: with 0.2.0 running and 0.4.0 offered, a genuine 0.3.0 file is
    // refused, so the user gets the version that was shown.
    if (parse_version(release->version) != parse_version(offer.version))
        return fail("The downloaded update is signed as version " + release->version + ", not the version " +
                    offer.version + " offered.");
    // The body is moved rather than copied, as it can be as large as the download limit. The
    // result is const and shared, so an installation can go on reading it while another download
    // replaces the kept one.
    return std::make_shared<const Downloaded>(Downloaded{release->version, std::move(response->body)});
}

Status Updater::install() {
    std::shared_ptr<const Downloaded> update;
    {
        std::lock_guard lock(m_mutex);
        update = m_downloaded;
    }
    if (!update) return fail("No update has been downloaded.");
    {
        std::lock_guard lock(m_mutex);
        // Counted before waiting for the install mutex, so a restart also waits for installations
        // that are still queued.
        ++m_installing;
    }
    Status installed;
    {
        std::lock_guard lock(m_install_mutex);
        if (m_config.kind == "tar")
            installed = install_tar(*update);
        else if (m_config.kind == "deb")
            installed = install_deb(*update);
        else if (m_config.kind == "nsis")
            installed = install_package_file(update->bytes, ".exe", true);
        else
            installed = fail("This build cannot install updates of the kind \"" + m_config.kind + "\".");
    }
    bool restart_waiting = false;
    {
        std::lock_guard lock(m_mutex);
        // The last installation to finish takes the waiting restart and clears it. With two under
        // way, the first brings the count to 1 and leaves the flag; the second reaches 0 and
        // restarts.
        if (--m_installing == 0) restart_waiting = std::exchange(m_restart_waiting, false);
    }
    // Runs with both mutexes released, so the handler may itself call `restart` without a
    // deadlock.
    if (installed && m_on_installed) m_on_installed();
    // The restart asked for meanwhile goes ahead whatever the outcome: without an installation it starts the
    // version that runs, as a restart does.
    if (restart_waiting) (void)restart_now();
    return installed;
}

Status Updater::install_tar(const Downloaded& update) {
    auto folder = m_platform.process().program_folder();
    if (!folder) return fail("Could not install the update: " + folder.error() + ".");
    const auto layout = find_tar_layout(*folder);
    if (!layout)
        return fail(
            "Could not install the update: this copy of Kivro was not installed from its Linux bundle, so it "
            "cannot replace itself.");
    // The signed version goes along because the bundle's folder name has to match it before
    // `current` is switched.
    if (auto installed = install_bundle(*layout, update.bytes, update.version); !installed)
        return fail("Could not install the update: " + installed.error() + ".");
    return {};
}

// Name and version are checked before the file is handed over, since the install step gets nothing
// but a path. A package version such as "1:0.2.0-1" matches the signed "0.2.0", as epoch and
// revision do not count.
Status Updater::install_deb(const Downloaded& update) {
    const auto package = read_debian_package(update.bytes);
    if (!package) return fail("Could not install the update: " + package.error() + ".");
    if (package->name != "kivro")
        return fail("Could not install the update: the downloaded file is the package \"" + package->name +
                    "\", not kivro.");
    if (!debian_version_is(package->version, update.version))
        return fail("Could not install the update: the package is version " + package->version + ", not version " +
                    update.version + " its signature names.");
    return install_package_file(update.bytes, ".deb", false);
}

Status Updater::install_package_file(const std::vector<uint8_t>& bytes, const std::string& extension, bool keep) {
    // The installer reads the package from a file in the user's own data folder (not a shared temporary folder
    // another user could place a link in); the file is removed once the package manager is done, or, for a setup
    // program that goes on after the app has ended, at the next start.
    static std::atomic<uint64_t> counter{0};
    auto home = m_platform.process().user_data_home();
    if (!home) return fail("Could not install the update: " + home.error() + ".");
    const fs::path folder = *home / config::app_id / "updates";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("Could not install the update: " + files::error_text(error) + ".");
    // The counter keeps names apart when two fall on the same clock tick. `tidy_after_start` finds
    // leftover setup programs by this prefix and the ".exe" ending, so the two places must change
    // together.
    const fs::path file =
        folder / ("kivro-update-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                  std::to_string(counter.fetch_add(1)) + extension);
    if (auto written = files::write(file, bytes); !written) {
        fs::remove(file, error);
        return fail("Could not install the update: " + written.error() + ".");
    }
    auto installed = m_platform.process().install_package(file);
    // A failed start leaves no installer to read the file, so it goes even when `keep` is set. An
    // error in removing it does not change the outcome.
    if (!keep || !installed) fs::remove(file, error);
    if (!installed) return fail("Could not install the update: " + installed.error() + ".");
    return {};
}

Status Updater::restart() {
    {
        std::lock_guard lock(m_mutex);
        if (m_installing > 0) {
            // Count and flag share one mutex, so a request is never lost: either it sees an
            // installation and leaves the flag for it, or it sees none and restarts at once.
            // Success here means the restart was noted, not that it happened.
            m_restart_waiting = true;
            return {};
        }
    }
    return restart_now();
}

// A bundle installation restarts through `current`, because the running program's own folder is
// still the old version: started from 0.1.16 with `current` switched to 0.2.0, it starts 0.2.0.
// Without a layout the platform's plain restart is used.
Status Updater::restart_now() {
    auto& process = m_platform.process();
    std::optional<TarLayout> layout;
    if (m_config.kind == "tar") {
        if (auto folder = process.program_folder()) layout = find_tar_layout(*folder);
    }
    const Status restarted = layout ? process.restart_into(current_program(*layout)) : process.restart();
    if (restarted) return {};
    const std::string text = "Kivro couldn't restart (" + restarted.error() +
                             "). Quit Kivro and open it again to start the new version.";
    // A restart that waited has no caller to read the returned status, so this handler is how its
    // failure reaches the user.
    if (m_on_restart_failed) m_on_restart_failed(text);
    return fail(text);
}

void Updater::tidy_after_start() {
    if (m_config.kind == "nsis") {
        // The setup programs of earlier updates: the version they installed is the one running now.
        auto home = m_platform.process().user_data_home();
        if (!home) return;
        std::error_code error;
        // A missing folder sets the error and the loop does not run. Removal uses an error of its
        // own, so one file that cannot be deleted does not end the walk.
        for (fs::directory_iterator it(*home / config::app_id / "updates", error), end; !error && it != end;
             it.increment(error)) {
            const std::string name = it->path().filename().string();
            std::error_code ignored;
            if (name.starts_with("kivro-update-") && name.ends_with(".exe")) fs::remove(it->path(), ignored);
        }
        return;
    }
    // The "deb" kind needs nothing here, as its package file was already removed when the
    // installation returned.
    if (m_config.kind != "tar") return;
    auto folder = m_platform.process().program_folder();
    if (!folder) return;
    if (const auto layout = find_tar_layout(*folder)) tidy_layout(*layout);
}

}  // namespace kivro::update
