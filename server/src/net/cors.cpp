/*
 * Decides from the Origin value which pages get CORS headers, and builds preflight answers on the
 * same decision. An origin passes when it equals a configured entry or, if the configuration
 * permits it, names a loopback host over plain http.
 */
#include "net/cors.h"

namespace zc {
namespace {

bool is_loopback_http_origin(const std::string& origin) {
    for (const char* prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        const std::string p = prefix;
        if (origin.compare(0, p.size(), p) != 0) continue;
        const std::string rest = origin.substr(p.size());
        if (rest.empty()) return true;
        // After the host only a colon and one to five digits may follow: ":5173" passes, ":123456"
        // and ".example" do not.
        if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
        for (std::size_t i = 1; i < rest.size(); ++i)
            if (rest[i] < '0' || rest[i] > '9') return false;
        return true;
    }
    return false;
}

}  // namespace

bool OriginPolicy::allowed(const std::string& origin) const {
    if (origin.empty()) return false;
    for (const auto& o : config_.allowed_origins)
        if (o == origin) return true;
    return config_.allow_loopback_origins && is_loopback_http_origin(origin);
}

void OriginPolicy::decorate(const std::string& origin, HttpResponse& res) const {
    // Keeps the headers single when an answer passes through here twice.
    for (const auto& [k, v] : res.headers)
        if (k == "Vary" && v == "Origin") return;  // already decorated
    // Added for refused origins too, so that a cache keeps the answers for different origins
    // apart.
    res.headers.emplace_back("Vary", "Origin");
    if (!allowed(origin)) return;
    // The origin is echoed because browsers do not accept "*" together with credentials.
    res.headers.emplace_back("Access-Control-Allow-Origin", origin);
    res.headers.emplace_back("Access-Control-Allow-Credentials", "true");
    // Downloads name their file; the page reads the name across origins.
    res.headers.emplace_back("Access-Control-Expose-Headers", "Content-Disposition");
}

HttpResponse OriginPolicy::preflight(const HttpRequest& req) const {
    const std::string origin = req.header("origin");
    if (!allowed(origin)) {
        HttpResponse res = HttpResponse::error(403, "Origin not allowed.");
        res.headers.emplace_back("Vary", "Origin");
        return res;
    }
    HttpResponse res;
    res.status = 204;
    res.content_type.clear();
    decorate(origin, res);
    res.headers.emplace_back("Access-Control-Allow-Methods",
                             "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.headers.emplace_back("Access-Control-Max-Age", "600");
    return res;
}

}  // namespace zc
