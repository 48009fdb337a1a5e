// The pet-making endpoints: styles, the time a pet takes and whether shared pets are reviewed (GET /api/meta), new
// jobs (POST /api/pets), job records (GET /api/pets/{id}), the first-run answer (POST /api/onboarding/source) and
// the public files (GET /files/{key...}). Handlers are plain functions of the request over a job store and blobs.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"
#include "blobs/blobs.h"
#include "http/route.h"
#include "store/jobs.h"

namespace kivro::service::api {

// A pet is read and drawn in about a second; the workers' queue poll and the pages' 3-second checks add the rest.
inline constexpr int typical_making_seconds = 5;

struct JobsApi {
    store::JobStore* jobs = nullptr;  // not owned
    blobs::Blobs* blobs = nullptr;    // not owned
    std::function<void()> job_added;  // wakes the workers; may be empty
    int max_working_per_client = 3;
    // How long a job takes from submission to its pet, as the pages tell the user, in whole seconds.
    int making_seconds = typical_making_seconds;
    // Whether shared pets wait for a review before they are listed (not for a service that approves at once, nor
    // for its owner: `Request::from_owner`).
    bool reviewed = true;
};

void add_job_routes(http::Routes& routes, const JobsApi& api);

// The job record the pages read: id, name, status, error?, createdAt, updatedAt, step, base, animations, files.
OrderedJson record_of(const store::Job& job);
// The onboarding sources counted under their own id; anything else counts as "other".
const std::vector<std::string>& onboarding_sources();

}  // namespace kivro::service::api
