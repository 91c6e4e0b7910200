/*
 * Takes a request from its raw target to an answer. parse_target() decodes path and query for the
 * caller; Router::handle() then finds the route in the registry, and dispatch() fills the path
 * parameters, has authorize() check the bearer token and runs the handler. A refusal is answered
 * before the handler runs, and the reply the handler gets works only once.
 */
#include "net/router.h"

#include <memory>

#include "common/log.h"
#include "core/accounts.h"

namespace zc {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string bearer_of(const HttpRequest& req) {
    const std::string h = req.header("authorization");
    constexpr std::string_view scheme = "Bearer ";
    // The <= also turns away a header that has the scheme but no token after it.
    if (h.size() <= scheme.size() || h.compare(0, scheme.size(), scheme) != 0) return {};
    return h.substr(scheme.size());
}

std::string_view next_segment(std::string_view& rest) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    return segment;
}

}  // namespace

bool path_matches(std::string_view pattern, std::string_view path,
                  std::map<std::string, std::string>* params) {
    if (pattern.find(':') == std::string_view::npos) return pattern == path;
    // Collected apart, so that a path that fails at a later segment leaves params untouched.
    std::map<std::string, std::string> taken;
    bool more_pattern = true, more_path = true;
    while (more_pattern && more_path) {
        // Looks for the slash before next_segment() removes it, since afterwards "a" and "a/"
        // leave the same empty rest. The pattern "/users/:id" thus refuses "/users/7/": after the
        // third segment only the path has more.
        more_pattern = pattern.find('/') != std::string_view::npos;
        more_path = path.find('/') != std::string_view::npos;
        const auto want = next_segment(pattern);
        const auto got = next_segment(path);
        if (!want.empty() && want[0] == ':') {
            if (got.empty()) return false;
            taken[std::string(want.substr(1))] = std::string(got);
        } else if (want != got) {
            return false;
        }
    }
    if (more_pattern != more_path) return false;
    if (params) params->merge(taken);
    return true;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must exist: in "%41" the last index 2 is below the size 3, giving 4 * 16
            // + 1 = 65, an "A", while "%4" is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plus_is_space) {
            c = ' ';
        }
        // Tested after decoding, so that "%00" is refused as well as a raw NUL byte.
        if (c == '\0') return std::nullopt;
        out += c;
    }
    return out;
}

std::optional<Target> parse_target(std::string_view target) {
    if (target.empty() || target[0] != '/') return std::nullopt;
    Target t;
    const auto q = target.find('?');
    auto path = percent_decode(target.substr(0, q), false);
    if (!path) return std::nullopt;
    t.path = std::move(*path);
    if (q == std::string_view::npos) return t;
    std::string_view query = target.substr(q + 1);
    // Pairs are split at "&" and "=" before decoding, so that escaped ones stay part of a key or
    // value.
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto key = percent_decode(pair.substr(0, eq), true);
        auto value = percent_decode(
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!key || !value) return std::nullopt;
        // emplace() keeps the first of equal keys: "a=1&a=2" gives 1.
        t.query.emplace(std::move(*key), std::move(*value));
    }
    return t;
}

const Route* Router::find(const std::string& method, const std::string& path,
                          bool& path_known) const {
    path_known = false;
    for (const auto& r : registry_.routes()) {
        if (!path_matches(r.path, path)) continue;
        // Stays true when no method fits, which lets handle() answer 405 instead of 404.
        path_known = true;
        if (r.method == method) return &r;
    }
    return nullptr;
}

void Router::handle(HttpRequest req, Reply reply) const {
    bool known = false;
    const Route* route = find(req.method, req.path, known);
    if (!route)
        return reply(known ? HttpResponse::error(405, "Method not allowed.")
                           : HttpResponse::error(404, "Not found."));
    dispatch(std::move(req), *route, std::move(reply));
}

std::optional<HttpResponse> Router::authorize(HttpRequest& req, const Route& route) const {
    req.token = bearer_of(req);
    req.user.reset();
    if (!req.token.empty()) {
        // A token that fails validation leaves req.user empty, which a route with RouteAuth::none
        // accepts as an anonymous request.
        if (auto v = accounts_.validate(req.token)) {
            if (v->banned && route.auth != RouteAuth::none)
                return HttpResponse::error(403, "You are banned from this server.");
            req.user = v->user;
        }
    }
    if (route.auth != RouteAuth::none && !req.user)
        return HttpResponse::error(401,
                                   req.token.empty() ? "Authentication required" : "Invalid token");
    if (route.auth == RouteAuth::admin && !req.user->is_admin)
        return HttpResponse::error(403, "Administrator access required.");
    return std::nullopt;
}

void Router::dispatch(HttpRequest req, const Route& route, Reply reply) const {
    // find() matched without collecting anything, so the parameters are taken here, before the
    // handler needs them.
    path_matches(route.path, req.path, &req.params);
    if (auto refusal = authorize(req, route)) return reply(std::move(*refusal));

    // A handler that throws, or answers twice, must not break the connection's framing.
    auto once = std::make_shared<Reply>(std::move(reply));
    Reply guarded = [once](HttpResponse res) {
        if (!*once) return;
        // The stored reply is moved out and cleared before it is called, so a second answer, even
        // one from within that call, finds it empty; all copies of guarded share it.
        auto r = std::move(*once);
        *once = nullptr;
        r(std::move(res));
    };
    try {
        route.handler(req, guarded);
    } catch (const std::exception& e) {
        log_error("route failed", {{"path", req.path}, {"error", e.what()}});
        // Has no effect when the handler answered before it threw.
        guarded(HttpResponse::error(500, "Server error"));
    }
}

}  // namespace zc
