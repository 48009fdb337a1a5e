// What the job stores of both engines share: the columns read into a `Job` (same names, same order), the record
// of a new job and the progress of a job that starts over. Internal to the store module.
#pragma once

#include <string>
#include <string_view>

#include "store/jobs.h"

namespace kivro::service::store {

// Columns read into a Job, in this order.
inline constexpr const char* job_columns =
    "id, name, notes, style, quality, status, step, progress, error, created_at, updated_at, rev, photo_key, "
    "manifest_key, sheet_key, attempts, lease_until, worker, client_key";

inline std::string with_columns(std::string_view head, std::string_view tail = {}) {
    std::string sql(head);
    sql += job_columns;
    sql += tail;
    return sql;
}

// The record of a job just queued `now`.
inline Job queued_job(const NewJob& job, int64_t now) {
    Job made;
    made.id = job.id;
    made.name = job.name;
    made.notes = job.notes;
    made.style = job.style;
    made.quality = job.quality;
    made.status = queued;
    made.step = queued;
    made.progress = job.progress;
    made.created_at = now;
    made.updated_at = now;
    made.photo_key = job.photo_key;
    made.client_key = job.client_key;
    return made;
}

template <typename Row>
Job job_of(const Row& row) {
    Job job;
    job.id = row.text(0);
    job.name = row.text(1);
    job.notes = row.text(2);
    job.style = row.text(3);
    job.quality = row.text(4);
    job.status = row.text(5);
    job.step = row.text(6);
    job.progress = Json::parse(row.text(7), nullptr, false);
    if (job.progress.is_discarded()) job.progress = Json::object();
    job.error = row.text(8);
    job.created_at = row.integer(9);
    job.updated_at = row.integer(10);
    job.rev = row.integer(11);
    job.photo_key = row.text(12);
    job.manifest_key = row.text(13);
    job.sheet_key = row.text(14);
    job.attempts = row.integer(15);
    job.lease_until = row.integer(16);
    job.worker = row.text(17);
    job.client_key = row.text(18);
    return job;
}

// Every entry of a progress object back to "pending", for a job that starts over.
inline Json reset_progress(Json progress) {
    if (!progress.is_object()) return Json::object();
    if (progress.contains("base")) progress["base"] = "pending";
    if (progress.contains("animations") && progress["animations"].is_object()) {
        for (auto& [name, status] : progress["animations"].items()) status = "pending";
    }
    return progress;
}

}  // namespace kivro::service::store
