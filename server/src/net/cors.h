#pragma once

#include <string>

#include "core/config.h"
#include "core/http_types.h"

namespace zc {

// Which page origins may call the API from a browser.
class OriginPolicy {
public:
    explicit OriginPolicy(const Config& config) : config_(config) {}
    bool allowed(const std::string& origin) const;
    // Adds the CORS answer headers for an allowed origin.
    void decorate(const std::string& origin, HttpResponse& res) const;
    // The answer to a preflight request.
    HttpResponse preflight(const HttpRequest& req) const;

private:
    const Config& config_;
};

}  // namespace zc
