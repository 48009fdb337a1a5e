/*
 * Gives the whole process one HTTP client whose GET fails at once with a fixed error.
 */
#include "platform/common/http.h"

namespace kivro::platform {
namespace {
class UnavailableHttp final : public Http {
public:
    Result<HttpResponse> get(const HttpRequest&) override { return std::unexpected("HTTP is not built yet"); }
};
}  // namespace

Http& shared_http() {
    static UnavailableHttp http;
    return http;
}
}  // namespace kivro::platform
