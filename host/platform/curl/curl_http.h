// `platform::Http` on libcurl: the HTTP client of the Linux and simulated desktops.
//
// A GET follows at most 5 redirects, over http and https only; TLS peers and host names are always verified
// (against the system's trust store, or only against `Options::ca_file`). The body is read into memory and
// never past `HttpRequest::max_body_bytes`. Each call uses its own handle, so calls may run on any number of
// threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace kivro::platform {

class CurlHttp final : public Http {
public:
    struct Options {
        // A PEM file of the only certificates to trust, instead of the system's store.
        std::optional<std::filesystem::path> ca_file;
    };

    CurlHttp();
    explicit CurlHttp(Options options);

    Result<HttpResponse> get(const HttpRequest& request) override;

private:
    Options m_options;
};

}  // namespace kivro::platform
