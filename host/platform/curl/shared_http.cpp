/*
 * Shares one default-configured curl client, built on the first call.
 */
#include "platform/curl/curl_http.h"
#include "platform/common/http.h"

namespace kivro::platform {

Http& shared_http() {
    static CurlHttp http;
    return http;
}

}  // namespace kivro::platform
