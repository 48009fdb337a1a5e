// The marketplace's endpoints: the listed pets (GET /api/marketplace/pets), likes and downloads (POST
// /api/marketplace/pets/{slug}/like and …/download), the caller's submissions (GET /api/marketplace/submissions) and
// sharing a pet (POST /api/marketplace/submit). Handlers are plain functions of the request over the marketplace and
// may run on several threads.
#pragma once

#include "http/route.h"
#include "market/market.h"

namespace kivro::service::api {

struct MarketApi {
    market::Market* market = nullptr;  // not owned; outlives the routes
};

void add_market_routes(http::Routes& routes, const MarketApi& api);

}  // namespace kivro::service::api
