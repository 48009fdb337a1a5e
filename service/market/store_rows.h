// What the marketplace stores of both engines share: the columns read into a `Pet` and a `Submission` (same
// names, same order). Internal to the marketplace module.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "market/store.h"

namespace kivro::service::market {

// COALESCE turns a NULL source into the empty text that marks a seeded pet. `pet_of` reads by
// index, so a column added or moved here has to move there too.
inline constexpr const char* pet_columns =
    "slug, name, description, states, likes, downloads, rev, approved_at, COALESCE(source_submission, '')";

template <typename Row>
Pet pet_of(const Row& row) {
    Pet pet;
    pet.slug = row.text(0);
    pet.name = row.text(1);
    pet.description = row.text(2);
    pet.states = row.text(3);
    pet.likes = row.integer(4);
    pet.downloads = row.integer(5);
    pet.rev = row.integer(6);
    pet.approved_at = row.integer(7);
    pet.source_submission = row.text(8);
    return pet;
}

// `submission_of` reads these by index; a name inserted in the middle shifts every later field.
inline constexpr const char* submission_columns =
    "id, seq, source_id, name, status, reject_reason, slug, created_at, reviewed_at, client_key";

// Text that matches none of the three names, "pending" included, reads as pending, so an
// unexpected value in the table raises no error and looks like a submission waiting for a
// decision.
inline SubmissionStatus status_of(const std::string& text) {
    if (text == "approved") return SubmissionStatus::approved;
    if (text == "rejected") return SubmissionStatus::rejected;
    if (text == "replaced") return SubmissionStatus::replaced;
    return SubmissionStatus::pending;
}

template <typename Row>
Submission submission_of(const Row& row) {
    Submission submission;
    submission.id = row.text(0);
    submission.seq = row.integer(1);
    submission.source_id = row.text(2);
    submission.name = row.text(3);
    submission.status = status_of(row.text(4));
    submission.reject_reason = row.text(5);
    submission.slug = row.text(6);
    submission.created_at = row.integer(7);
    submission.reviewed_at = row.integer(8);
    submission.client_key = row.text(9);
    return submission;
}

// Gives a list as JSON array text: the values a and b become ["a","b"], and an empty list becomes
// [], not null.
inline std::string json_array(const std::vector<std::string>& values) {
    return compact_text(Json(values));
}

}  // namespace kivro::service::market
