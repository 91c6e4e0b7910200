#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_types.h"
#include "core/registry.h"

namespace zc {

class Accounts;

struct Target {
    std::string path;
    std::map<std::string, std::string> query;
};

// Splits a request target into its decoded path and query; nothing when it is malformed
// (bad escapes, NUL bytes, not starting with "/").
std::optional<Target> parse_target(std::string_view target);
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

// Whether a route's path takes a request path, segment by segment: a segment ":name" takes any
// one non-empty segment, which lands in `params` under that name when given.
bool path_matches(std::string_view pattern, std::string_view path,
                  std::map<std::string, std::string>* params = nullptr);

// Finds the route of a request, checks its bearer token and runs it.
class Router {
public:
    Router(const FeatureRegistry& registry, Accounts& accounts)
        : registry_(registry), accounts_(accounts) {}

    // The route for method and path; `path_known` tells a wrong method from an unknown path.
    const Route* find(const std::string& method, const std::string& path, bool& path_known) const;
    // Checks the bearer token against the route's rule and sets `req.user`; the refusal
    // to send, or nothing. Upload routes call it before they read the body.
    std::optional<HttpResponse> authorize(HttpRequest& req, const Route& route) const;
    // Answers through `reply` exactly once, whatever the handler does.
    void dispatch(HttpRequest req, const Route& route, Reply reply) const;
    // Resolves the route and dispatches, or answers 404 / 405.
    void handle(HttpRequest req, Reply reply) const;

private:
    const FeatureRegistry& registry_;
    Accounts& accounts_;
};

}  // namespace zc
