// The workers: threads that take queued jobs, run the maker on them and move each job through its steps
// (queued → base → animations → assembling → done), store the finished files and delete the uploaded photo at
// the end of every path. A housekeeping thread keeps the leases of jobs in hand alive and, every minute, takes
// back jobs whose lease ran out (a crashed worker): re-queued while they have had fewer than three tries, else
// interrupted. The photo never outlives its job.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "blobs/blobs.h"
#include "maker/maker.h"
#include "store/jobs.h"

namespace kivro::service::worker {

struct Options {
    int workers = 1;            // jobs made at once
    double pace_seconds = 0;    // each job takes at least this long (demos); its steps are spread over it
    int64_t lease_ms = 30'000;  // a job in hand is renewed every third of this
    int64_t reap_every_ms = 60'000;
    int64_t max_attempts = 3;
    bool lower_priority = true;  // workers run at nice 10, so pets on the desktop stay smooth
};

// Texts of jobs that end without a pet.
inline constexpr const char* stopped_text = "Kivro stopped before finishing this pet.";
inline constexpr const char* photo_gone_text = "Kivro lost the photo before finishing this pet.";
inline constexpr const char* save_failed_text = "Kivro couldn't save the finished pet.";

class Workers {
public:
    Workers(store::JobStore& jobs, blobs::Blobs& blobs, maker::Maker maker, Options options);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Takes back the jobs a stopped service left running (every running job when no other process shares the
    // store: no worker of an earlier process lives; else those whose lease ran out), deletes the photos of ended
    // jobs, then starts the threads; with workers, new jobs queued by other processes wake them.
    Status start();
    // A job was queued: a waiting worker takes it now rather than at its next look.
    void wake();
    // Stops taking jobs; a job in hand skips the rest of its pacing and ends as usual. Returns when every thread
    // has ended.
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace kivro::service::worker
