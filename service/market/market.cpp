#include "market/market.h"

#include <ostream>

namespace kivro::service::market {

namespace {

class MarketImpl final : public Market {
public:
    explicit MarketImpl(Options options) : m_options(std::move(options)) {}

    void add_routes(http::Routes& routes) override {
        routes.add("GET", "/api/marketplace/pets", [](const http::Request&) {
            return http::Response::ordered(200, OrderedJson{{"pets", OrderedJson::array()}, {"nextCursor", nullptr}});
        });
        routes.add("GET", "/api/marketplace/submissions", [](const http::Request&) {
            return http::Response::ordered(200, OrderedJson{{"submissions", OrderedJson::array()}});
        });
    }

    Status seed() override { return {}; }

    int review(const std::vector<std::string>&, std::ostream&, std::ostream& err) override {
        err << "usage: kivro-service review list | approve ID | reject ID REASON\n";
        return 2;
    }

private:
    Options m_options;
};

}  // namespace

Result<std::unique_ptr<Market>> open(const Options& options) {
    if (!options.blobs) return fail("the marketplace needs a blob store");
    return std::make_unique<MarketImpl>(options);
}

}  // namespace kivro::service::market
