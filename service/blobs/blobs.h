// Where the service keeps bytes: uploaded photos, made sheets and manifests, marketplace files. Keys are
// "/"-separated paths of checked segments (see `valid_key`); the `/files/{key}` route serves the public ones
// (`pets/…` and `market/…`) 1:1. Implementations are safe to call from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivro::service::blobs {

// A key is 1 to 8 segments joined by "/", each 1 to 100 bytes of a-z, A-Z, 0-9, '.', '_' and '-', never "." or
// "..", never beginning with '.'. Anything else (traversal, encoded separators, empty segments) is refused.
bool valid_key(std::string_view key);

class Blobs {
public:
    virtual ~Blobs() = default;
    // Stores `bytes` under `key` all at once: a reader sees the old bytes or the new, never a part; after success
    // the bytes survive a crash of the process or the machine.
    virtual Status put(const std::string& key, std::string_view bytes) = 0;
    // The bytes under `key`, or nothing when there are none.
    virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
    // Removes the key; a missing key is not an error.
    virtual Status remove(const std::string& key) = 0;
};

// Files under one folder: each key is a file at the same relative path, written to a temporary file in the same
// folder (a name beginning with ".", never a key), flushed to disk and renamed over the old one; the folder is
// flushed too. Opening the folder removes the temporary files of writes a kill interrupted (untouched for ten
// minutes).
std::unique_ptr<Blobs> file_blobs(const std::filesystem::path& root);

// An S3-compatible object store (MinIO, SeaweedFS, Ceph RGW, AWS S3): each key is the object of the same name in
// one bucket, addressed by path (`{endpoint}/{bucket}/{key}`). A PUT stores an object whole or not at all, which
// is what `put` promises; the service's keys are versioned, so an object is never rewritten under readers.
// Requests are signed with AWS Signature Version 4 by libcurl, with the payload's SHA-256 in
// `x-amz-content-sha256`, which S3 requires and libcurl does not add itself.
struct S3Options {
    std::string endpoint;  // scheme, host and port: "https://s3.example.net", "http://127.0.0.1:9000"
    std::string bucket;
    std::string region = "us-east-1";
    std::string access_key;  // secrets: from the environment, never from a command line or a log
    std::string secret_key;
    long timeout_seconds = 60;
    // The signing time, ms since the epoch, for tests that fix it; libcurl takes the clock's when empty.
    std::function<int64_t()> clock;
};
std::unique_ptr<Blobs> s3_blobs(S3Options options);

// `s3://BUCKET?endpoint=URL&region=R`, with the keys from KIVRO_S3_ACCESS_KEY and KIVRO_S3_SECRET_KEY (or
// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY); `file:DIR` for files. Errors name what is missing.
Result<std::unique_ptr<Blobs>> blobs_from(const std::string& spec);

}  // namespace kivro::service::blobs
