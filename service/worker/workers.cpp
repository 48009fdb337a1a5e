/*
 * Runs a pool of threads that claim queued jobs, pass each one's photo to a maker, store the three
 * resulting files and record how the job ended. A further housekeeping thread renews the leases of
 * jobs in hand and takes back those whose lease expired. The job store decides who owns a job: a
 * worker keeps it by renewing the lease and gives up when a write under its name fails. Starting
 * reaps leftovers before any thread exists; stopping raises a flag, wakes every wait and joins, so
 * a job being made runs to its end first.
 */
#include "worker/workers.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "store/clock.h"

namespace kivro::service::worker {

using Clock = std::chrono::steady_clock;

// `lock` guards `stopping`, `wakes` and `in_hand`; calls to the job store and to blobs are made
// without it. The threads hold a reference to this object, so they must be joined before it goes.
struct Workers::State {
    store::JobStore& jobs;
    blobs::Blobs& blobs;
    maker::Maker maker;
    Options options;

    std::mutex lock;
    // Shared by idle workers, paced jobs and housekeeping, which wait for different things; hence
    // notify_all, and a predicate on each wait.
    std::condition_variable changed;
    bool stopping = false;
    // Counts wake-ups instead of flagging them, so each worker can tell whether one came since it
    // last looked.
    uint64_t wakes = 0;
    std::set<std::pair<std::string, std::string>> in_hand;  // (job id, worker name)
    std::vector<std::thread> threads;
    std::unique_ptr<store::Watch> queue_watch;  // a database other processes queue jobs in: its announcements
    std::mutex join_lock;  // `stop` may come from two threads at once (a signal and the end of serving)

    State(store::JobStore& given_jobs, blobs::Blobs& given_blobs, maker::Maker given_maker, Options given)
        : jobs(given_jobs), blobs(given_blobs), maker(std::move(given_maker)), options(given) {}

    // Sleeps until `until` unless the service stops first.
    void pace_until(Clock::time_point until) {
        std::unique_lock guard(lock);
        changed.wait_until(guard, until, [&] { return stopping; });
    }

    // The key is cleared only after the blob is removed. A failed removal leaves the key on the
    // job, which is how a later reap finds the photo again.
    void delete_photo(const store::Job& job) {
        if (job.photo_key.empty()) return;
        if (auto removed = blobs.remove(job.photo_key); !removed) {
            std::fprintf(stderr, "kivro-service: job %s: %s (tried again later)\n", job.id.c_str(),
                         removed.error().c_str());
            return;
        }
        (void)jobs.clear_photo(job.id);
    }

    // Ends a job without a pet and deletes its photo.
    void end_without_pet(const store::Job& job, const std::string& worker, const char* status,
                         const std::string& error) {
        if (auto ended = jobs.finish_failed(job.id, worker, status, error, now_ms()); !ended) {
            std::fprintf(stderr, "kivro-service: job %s: %s\n", job.id.c_str(), ended.error().c_str());
            return;  // no longer ours: whoever holds it now ends it
        }
        delete_photo(job);
    }

    // Reads the photo, runs the maker, stores the files, then marks the job done. Losing the job
    // at any step leaves its photo alone, since another worker may need it.
    void make(const store::Job& job, const std::string& worker) {
        const auto started = Clock::now();
        const auto pace = std::chrono::duration<double>(options.pace_seconds);
        auto photo = blobs.get(job.photo_key);
        // A read error and a missing photo end the job alike, as interrupted rather than failed.
        if (!photo || !*photo) {
            end_without_pet(job, worker, store::interrupted, photo_gone_text);
            return;
        }

        Json progress = job.progress.is_object() ? job.progress : store::pending_progress();
        // One milestone for the base, one for each animation and one for assembling.
        const std::size_t milestones = maker::animation_names().size() + 2;
        std::size_t reached = 0;
        bool lost = false;
        const auto step = [&](const std::string& name) {
            if (lost) return;
            const int64_t now = now_ms();
            // Each progress write also extends the lease. Once one fails, later callbacks do
            // nothing and the maker's result is dropped.
            if (auto written = jobs.progress(job.id, worker, name, progress, now, now + options.lease_ms); !written) {
                lost = true;
                return;
            }
            ++reached;
            if (options.pace_seconds > 0) {
                // Spreads milestones evenly over the pace: with 10 milestones and 20 seconds, the
                // third is held until 6 seconds after the start. Work already slower than that is
                // not delayed.
                pace_until(started + std::chrono::duration_cast<Clock::duration>(
                                         pace * (static_cast<double>(reached) / static_cast<double>(milestones))));
            }
        };
        maker::Progress report;
        report.base_done = [&] {
            progress["base"] = "done";
            step("animations");
        };
        report.animation_done = [&](const std::string& animation) {
            progress["animations"][animation] = "done";
            step("animations");
        };
        report.assembling = [&] { step("assembling"); };

        maker::Input input{job.id, job.name, job.notes, job.style, std::move(**photo)};
        auto made = maker(input, report);
        if (lost) return;  // the lease ran out meanwhile; the job was taken back
        if (!made) {
            end_without_pet(job, worker, store::failed, made.error());
            return;
        }
        // Revisions start at 1, so a job carrying 0 is stored under 1.
        const int64_t rev = job.rev > 0 ? job.rev : 1;
        const std::string manifest_key = store::pet_file_key(job.id, rev, "pet.json");
        const std::string sheet_key = store::pet_file_key(job.id, rev, "spritesheet.webp");
        const std::string preview_key = store::pet_file_key(job.id, rev, "preview.webp");
        for (const auto& [key, bytes] : {std::pair{manifest_key, &made->manifest}, std::pair{sheet_key, &made->sheet},
                                         std::pair{preview_key, &made->preview}}) {
            if (auto stored = blobs.put(key, *bytes); !stored) {
                std::fprintf(stderr, "kivro-service: job %s: %s\n", job.id.c_str(), stored.error().c_str());
                end_without_pet(job, worker, store::failed, save_failed_text);
                return;
            }
        }
        // Holds the result for the full pace even when the maker reported fewer milestones than
        // expected.
        if (options.pace_seconds > 0) pace_until(started + std::chrono::duration_cast<Clock::duration>(pace));
        // Comes after all three puts, so a job marked done never names files that were not stored.
        if (auto finished = jobs.finish_done(job.id, worker, rev, manifest_key, sheet_key, now_ms()); !finished) {
            std::fprintf(stderr, "kivro-service: job %s: %s\n", job.id.c_str(), finished.error().c_str());
            return;
        }
        delete_photo(job);
    }

    void work(int number) {
        if (options.lower_priority) {
            // Per thread on Linux: only the workers yield, the HTTP threads keep their priority.
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
        }
        // The process id keeps names apart between processes sharing a database, as in
        // worker-4021-3.
        const std::string worker = "worker-" + std::to_string(::getpid()) + "-" + std::to_string(number);
        for (;;) {
            uint64_t seen_wakes = 0;
            {
                std::lock_guard guard(lock);
                if (stopping) return;
                // Taken before claiming: if `wakes` is 4 here and a job arrives just after an
                // empty claim, it becomes 5 and the wait below returns at once.
                seen_wakes = wakes;
            }
            const int64_t now = now_ms();
            auto claimed = jobs.claim(worker, now, now + options.lease_ms);
            if (claimed && *claimed) {
                {
                    std::lock_guard guard(lock);
                    in_hand.emplace((*claimed)->id, worker);
                }
                make(**claimed, worker);
                std::lock_guard guard(lock);
                in_hand.erase({(*claimed)->id, worker});
                continue;
            }
            if (!claimed) std::fprintf(stderr, "kivro-service: %s\n", claimed.error().c_str());
            std::unique_lock guard(lock);
            // The one-second limit makes the worker look again without a wake-up, and spaces out
            // retries when claiming fails.
            changed.wait_for(guard, std::chrono::seconds(1), [&] { return stopping || wakes != seen_wakes; });
        }
    }

    // Takes back jobs whose lease ran out and deletes the photos of every ended job that still has one.
    void reap(bool all_running) {
        auto reaped = jobs.reap(now_ms(), all_running, options.max_attempts, stopped_text);
        if (!reaped) {
            std::fprintf(stderr, "kivro-service: %s\n", reaped.error().c_str());
        } else if (!reaped->requeued.empty()) {
            std::lock_guard guard(lock);
            // Raised under the lock so that a worker between its claim and its wait also notices
            // the requeued jobs.
            ++wakes;
            changed.notify_all();
        }
        if (auto ended = jobs.ended_with_photo(); ended) {
            for (const store::Job& job : *ended) delete_photo(job);
        }
    }

    void housekeeping() {
        auto next_reap = Clock::now() + std::chrono::milliseconds(options.reap_every_ms);
        // A third of the lease, at least 10 ms: a 30000 ms lease is renewed every 10000 ms, so one
        // late beat does not lose the job.
        const auto beat = std::chrono::milliseconds(std::max<int64_t>(options.lease_ms / 3, 10));
        for (;;) {
            std::vector<std::pair<std::string, std::string>> held;
            {
                std::unique_lock guard(lock);
                if (changed.wait_for(guard, beat, [&] { return stopping; })) return;
                // Copied so that the store is not called under the lock. A job may finish
                // meanwhile, and the result of its heartbeat is ignored.
                held.assign(in_hand.begin(), in_hand.end());
            }
            for (const auto& [id, worker] : held) (void)jobs.heartbeat(id, worker, now_ms() + options.lease_ms);
            if (Clock::now() >= next_reap) {
                reap(false);
                next_reap = Clock::now() + std::chrono::milliseconds(options.reap_every_ms);
            }
        }
    }
};

Workers::Workers(store::JobStore& jobs, blobs::Blobs& blobs, maker::Maker maker, Options options)
    : m_state(std::make_unique<State>(jobs, blobs, std::move(maker), options)) {}

Workers::~Workers() {
    stop();
}

// A failed first reap returns the error with no thread started.
Status Workers::start() {
    State& state = *m_state;
    // Running jobs of a database no other process uses were left by a process that ended; in a shared one only
    // an expired lease tells that.
    auto reaped = state.jobs.reap(now_ms(), !state.jobs.shared(), state.options.max_attempts, stopped_text);
    if (!reaped) return std::unexpected(reaped.error());
    state.reap(false);
    // With zero workers nothing is claimed here, but housekeeping still runs.
    const int count = std::clamp(state.options.workers, 0, 64);
    if (count > 0) state.queue_watch = state.jobs.watch_queue([this] { wake(); });
    for (int i = 0; i < count; ++i) state.threads.emplace_back([&state, i] { state.work(i + 1); });
    state.threads.emplace_back([&state] { state.housekeeping(); });
    return {};
}

void Workers::wake() {
    std::lock_guard guard(m_state->lock);
    ++m_state->wakes;
    m_state->changed.notify_all();
}

// A second caller waits on `join_lock` until the first has joined, then finds no threads left.
// Must not be called from one of these threads, which would join itself.
void Workers::stop() {
    {
        std::lock_guard guard(m_state->lock);
        m_state->stopping = true;
        m_state->changed.notify_all();
    }
    std::lock_guard joining(m_state->join_lock);
    // Done without holding `lock`, because the watch's callback takes it in `wake`.
    m_state->queue_watch.reset();
    for (std::thread& thread : m_state->threads) {
        if (thread.joinable()) thread.join();
    }
    m_state->threads.clear();
}

}  // namespace kivro::service::worker
