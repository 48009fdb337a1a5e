// kivro-service: the local pet-making service and marketplace.
//
//   kivro-service serve [--listen HOST:PORT] [--data DIR] [--db DATABASE] [--role all|api|worker] [--workers N]
//                       [--allow-origin ORIGIN]... [--auto-approve] [--pace SECONDS] [--lease SECONDS]
//                       [--client-jobs N] [--blobs file:DIR|s3://BUCKET?endpoint=URL]
//                       [--public [--trust-proxy ADDRESS]...] [--quiet-reads]
//   kivro-service review [--data DIR] [--db DATABASE] list | approve ID | reject ID REASON
//   kivro-service make [--style S] [--name NAME] [--notes TEXT] PHOTO OUTDIR
//
// `--data DIR` may also stand before the command. `--db` names a PostgreSQL database (libpq connection string or
// URI) shared by any number of api and worker processes; without it the service keeps everything in SQLite in
// the data folder. KIVRO_DATABASE stands for `--db` when that is not given, so a password need not appear in a
// command line (libpq's own PGPASSWORD and password file work too). A worker process listens nowhere.
// `--blobs s3://…` keeps the files in an S3-compatible object store, with its keys from KIVRO_S3_ACCESS_KEY and
// KIVRO_S3_SECRET_KEY; `/files/…` is still answered by the service, so the pages' origin stays the same.
// `--public` serves every origin on any interface, behind a proxy: callers are named by the X-Real-IP header of
// the `--trust-proxy` peers and keyed with KIVRO_CLIENT_KEY_SECRET (required, the same for every API process).
// KIVRO_OWNER_KEY (at least 32 characters) names the key of the person the service runs for: requests carrying it
// in the X-Kivro-Owner-Key header have their shared pets listed at once, and /api/meta tells them so; everyone
// else's wait for review as on a public service. The app hands its own service a fresh one at each start, through
// the environment, which only its user can read. `--auto-approve` lists everyone's shared pets at once.
// Every request is logged on stderr; `--quiet-reads` leaves out the reads answered without an error (the app's
// routine polls), keeping changes and failures.
// `serve` prints one line to stdout once it listens: its base address ("http://127.0.0.1:8787"; with port 0 the
// port it got); a worker process prints "working" once it takes jobs. Exit codes: 0 after SIGTERM/SIGINT, 2 for a usage error, 3 when the address is in use by another
// program, 1 for any other failure.
// `make` runs the maker alone on one photo, for people tuning the art: it writes pet.json, spritesheet.webp and
// preview.webp into OUTDIR (created when missing), frames.png (every animation's frames in labelled rows) and
// traits.json (what the maker read of the pet: its plan, features, colours, pattern, eyes, and where each came from;
// written even when the pet is refused).
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/instance.h"
#include "blobs/blobs.h"
#include "image/encode.h"
#include "maker/contact.h"
#include "maker/photo_maker.h"
#include "maker/reader.h"
#include "maker/styles.h"
#include "market/market.h"
#include "pet_format/manifest.h"
#include "store/pg.h"

namespace {

using namespace kivro::service;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr int exit_in_use = 3;
// A shorter owner's key could be guessed by other users of the computer.
constexpr std::size_t min_owner_key_size = 32;

int usage(const std::string& problem) {
    std::fprintf(stderr,
                 "kivro-service: %s\n"
                 "usage: kivro-service serve [--listen HOST:PORT] [--data DIR] [--db DATABASE] "
                 "[--role all|api|worker] [--workers N] [--allow-origin ORIGIN]... [--auto-approve] [--pace SECONDS] "
                 "[--lease SECONDS] [--client-jobs N] [--blobs file:DIR|s3://BUCKET?endpoint=URL] "
                 "[--public [--trust-proxy ADDRESS]...] [--quiet-reads]\n"
                 "       kivro-service review [--data DIR] [--db DATABASE] list | approve ID | reject ID REASON\n"
                 "       kivro-service make [--style S] [--name NAME] [--notes TEXT] PHOTO OUTDIR\n",
                 problem.c_str());
    return exit_usage;
}

// `--db`, else KIVRO_DATABASE, else nothing (SQLite in the data folder).
std::string database_from_environment() {
    const char* given = std::getenv("KIVRO_DATABASE");
    return given ? given : "";
}

bool parse_listen(const std::string& text, std::string& host, int& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string digits = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return error == std::errc() && end == digits.data() + digits.size() && port >= 0 && port <= 65535;
}

int serve(const std::vector<std::string>& args) {
    // The HTTP library takes a 4 KB read buffer for every request, and malloc merges its fast bins before any
    // allocation that size: with none (small blocks still come from the per-thread caches) there is nothing to
    // merge on every request.
    mallopt(M_MXFAST, 0);
    app::Options options;
    options.data = app::default_data_folder();
    options.database = database_from_environment();
    if (const char* secret = std::getenv("KIVRO_CLIENT_KEY_SECRET")) options.client_key_secret = secret;
    if (const char* key = std::getenv("KIVRO_OWNER_KEY")) {
        options.owner_key = key;
        ::unsetenv("KIVRO_OWNER_KEY");  // nothing this process starts or loads is handed it
        if (options.owner_key.size() < min_owner_key_size) {
            return usage("KIVRO_OWNER_KEY must be at least " + std::to_string(min_owner_key_size) + " characters");
        }
    }
    std::string listen = "127.0.0.1:8787";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        if (arg == "--auto-approve") {
            options.auto_approve = true;
        } else if (arg == "--quiet-reads") {
            options.log_reads = false;
        } else if (arg == "--public") {
            options.public_mode = true;
        } else if (arg == "--listen" || arg == "--data" || arg == "--workers" || arg == "--allow-origin" ||
                   arg == "--pace" || arg == "--db" || arg == "--role" || arg == "--lease" ||
                   arg == "--client-jobs" || arg == "--blobs" || arg == "--trust-proxy") {
            const std::string* given = value();
            if (!given) return usage(arg + " needs a value");
            if (arg == "--db") {
                if (!given->empty() && !store::is_pg_target(*given)) {
                    return usage("--db takes a PostgreSQL connection string or postgresql:// address");
                }
                options.database = *given;
            } else if (arg == "--role") {
                if (*given == "all")
                    options.role = app::Role::all;
                else if (*given == "api")
                    options.role = app::Role::api;
                else if (*given == "worker")
                    options.role = app::Role::worker;
                else
                    return usage("--role takes all, api or worker");
            } else if (arg == "--trust-proxy") {
                options.trusted_proxies.push_back(*given);
            } else if (arg == "--blobs") {
                options.blobs = *given;
            } else if (arg == "--lease") {
                int seconds = 0;
                const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), seconds);
                if (error != std::errc() || end != given->data() + given->size() || seconds < 1 || seconds > 3600) {
                    return usage("--lease takes seconds from 1 to 3600");
                }
                options.lease_ms = int64_t{seconds} * 1000;
            } else if (arg == "--client-jobs") {
                const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(),
                                                          options.max_working_per_client);
                if (error != std::errc() || end != given->data() + given->size() ||
                    options.max_working_per_client < 1 || options.max_working_per_client > 100000) {
                    return usage("--client-jobs takes a number from 1 to 100000");
                }
            } else if (arg == "--listen")
                listen = *given;
            else if (arg == "--data")
                options.data = *given;
            else if (arg == "--allow-origin")
                options.allowed_origins.push_back(*given);
            else if (arg == "--workers") {
                const auto [end, error] =
                    std::from_chars(given->data(), given->data() + given->size(), options.workers);
                if (error != std::errc() || end != given->data() + given->size() || options.workers < 0 ||
                    options.workers > 64) {
                    return usage("--workers takes a number from 0 to 64");
                }
            } else {
                const auto [end, error] =
                    std::from_chars(given->data(), given->data() + given->size(), options.pace_seconds);
                if (error != std::errc() || end != given->data() + given->size() || options.pace_seconds < 0 ||
                    options.pace_seconds > 3600) {
                    return usage("--pace takes seconds from 0 to 3600");
                }
            }
        } else {
            return usage("unknown option " + arg);
        }
    }
    if (!parse_listen(listen, options.host, options.port)) return usage("--listen takes HOST:PORT");
    if (options.role != app::Role::all && options.database.empty()) {
        return usage("--role api and --role worker need a shared database (--db)");
    }

    // Signals are taken by one thread with sigwait; every other thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto instance = app::Instance::open(options);
    if (!instance) {
        std::fprintf(stderr, "kivro-service: %s\n", instance.error().c_str());
        return exit_failure;
    }
    if (auto bound = (*instance)->bind(); !bound) {
        std::fprintf(stderr, "kivro-service: %s\n", bound.error().c_str());
        return (*instance)->address_in_use() ? exit_in_use : exit_failure;
    }
    std::fprintf(stdout, "%s\n", options.role == app::Role::worker ? "working" : (*instance)->base_url().c_str());
    std::fflush(stdout);

    app::Instance* running = instance->get();
    std::thread waiter([running, signals] {
        int taken = 0;
        sigwait(&signals, &taken);
        if (taken != 0) running->stop();
    });
    auto ran = running->run();
    // `run` returns after a signal; when it ended for another reason, wake the waiter with a signal of our own.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    if (!ran) {
        std::fprintf(stderr, "kivro-service: %s\n", ran.error().c_str());
        return exit_failure;
    }
    return 0;
}

int review(const std::vector<std::string>& args) {
    std::filesystem::path data = app::default_data_folder();
    std::string database = database_from_environment();
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--data" || args[i] == "--db") {
            if (i + 1 >= args.size()) return usage(args[i] + " needs a value");
            if (args[i] == "--data")
                data = args[i + 1];
            else
                database = args[i + 1];
            ++i;
        } else {
            rest.push_back(args[i]);
        }
    }
    std::error_code error;
    std::filesystem::create_directories(data / "blobs", error);
    if (error) {
        std::fprintf(stderr, "kivro-service: could not create the data folder %s: %s\n", data.c_str(),
                     error.message().c_str());
        return exit_failure;
    }
    auto blobs = blobs::file_blobs(data / "blobs");
    auto market = market::open({data / "service.db", blobs.get(), false, database});
    if (!market) {
        std::fprintf(stderr, "kivro-service: %s\n", market.error().c_str());
        return exit_failure;
    }
    return (*market)->review(rest, std::cout, std::cerr);
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "kivro-service: could not write %s\n", path.c_str());
    return static_cast<bool>(out);
}

int make(const std::vector<std::string>& args) {
    maker::Input input;
    input.id = "made-by-hand";
    input.style = "pixel";
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--style" || arg == "--name" || arg == "--notes") {
            if (i + 1 >= args.size()) return usage(arg + " needs a value");
            (arg == "--style" ? input.style : arg == "--name" ? input.name : input.notes) = args[++i];
        } else if (arg == "--data") {
            ++i;  // no data folder is used: the maker works on the photo alone
        } else if (arg.starts_with("--")) {
            return usage("unknown option " + arg);
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.size() != 2) return usage("make needs a photo and a folder to write the pet into");
    if (!maker::known_style(input.style)) {
        std::string known;
        for (const maker::Style& style : maker::styles()) known += (known.empty() ? "" : ", ") + style.id;
        return usage("--style takes one of " + known);
    }
    const std::filesystem::path photo_path = paths[0], folder = paths[1];
    if (input.name.empty()) input.name = photo_path.stem().string();
    {
        std::ifstream in(photo_path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "kivro-service: could not read %s\n", photo_path.c_str());
            return exit_failure;
        }
        input.photo = bytes.str();
    }

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto last = started;
    const auto lap = [&](const std::string& what) {
        const auto now = Clock::now();
        std::fprintf(stderr, "%-12s %6.0f ms\n", what.c_str(),
                     std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    };
    maker::Progress progress;
    progress.base_done = [&] { lap("reading"); };
    progress.animation_done = [&](const std::string& name) { lap(name); };
    progress.assembling = [&] { lap("animations"); };
    maker::Traits traits;
    auto made = maker::make_pet(input, progress, &traits);
    if (!made) {
        // What was read is worth seeing even when the pet was refused.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        (void)write_file(folder / "traits.json", maker::traits_json(traits));
        std::fprintf(stderr, "kivro-service: %s\n", made.error().c_str());
        return exit_failure;
    }
    lap("encoding");
    std::fprintf(stderr, "%-12s %6.0f ms; sheet %zu bytes, preview %zu bytes\n", "in all",
                 std::chrono::duration<double, std::milli>(Clock::now() - started).count(), made->sheet.size(),
                 made->preview.size());

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "kivro-service: could not create %s: %s\n", folder.c_str(), error.message().c_str());
        return exit_failure;
    }
    auto manifest = kivro::manifest::parse(made->manifest);
    const cv::Mat sheet = image::decode_webp(made->sheet);
    auto contact = manifest && !sheet.empty() ? image::encode_png(maker::contact_sheet(sheet, *manifest))
                                              : kivro::Result<std::string>(kivro::fail("unreadable sheet"));
    if (!contact) {
        std::fprintf(stderr, "kivro-service: %s\n", contact.error().c_str());
        return exit_failure;
    }
    const bool written =
        write_file(folder / "pet.json", made->manifest) && write_file(folder / "spritesheet.webp", made->sheet) &&
        write_file(folder / "preview.webp", made->preview) && write_file(folder / "frames.png", *contact) &&
        write_file(folder / "traits.json", maker::traits_json(traits));
    return written ? 0 : exit_failure;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // `--data DIR` may also come before the command.
    std::vector<std::string> leading;
    while (args.size() >= 2 && args.front() == "--data") {
        leading.assign(args.begin(), args.begin() + 2);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage("say serve, review or make");
    const std::string command = args.front();
    args.erase(args.begin());
    args.insert(args.begin(), leading.begin(), leading.end());
    if (command == "serve") return serve(args);
    if (command == "review") return review(args);
    if (command == "make") return make(args);
    return usage("unknown command " + command);
}
