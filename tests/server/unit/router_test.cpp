/*
 * Tests how an HTTP request is taken apart, matched to a route, checked for its origin and
 * authorised. The first tests call the target parser, the path matcher and the origin policy
 * directly with tables of inputs. The later ones send requests through a Router over a test
 * database and a small route list, and read the status and error text of the answer. A user has to
 * exist in the fixture's accounts before a token can be issued for it.
 */
#include "net/router.h"

#include <gtest/gtest.h>

#include "net/cors.h"
#include "test_context.h"

using namespace zc;

TEST(Target, DecodesPathAndQuery) {
    // %64 is the letter d, so win%64ows decodes to windows; a plus sign in the query becomes a
    // space.
    auto t = parse_target("/api/native/version?platform=win%64ows&x=a+b&empty=");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, "/api/native/version");
    EXPECT_EQ(t->query["platform"], "windows");
    EXPECT_EQ(t->query["x"], "a b");
    EXPECT_EQ(t->query["empty"], "");
    // A target must start with a slash, and a percent sign needs two hex digits after it, in the
    // query as in the path. An encoded NUL is refused as well.
    for (const char* bad : {"", "api", "/a%2", "/a%zz", "/a%00b", "/x?k=%"})
        EXPECT_FALSE(parse_target(bad)) << bad;
}

// A named segment takes exactly one segment that is not empty: rooms//items leaves nothing for
// :code, and A/B would need two. A trailing slash counts too, so it makes an otherwise equal path
// fail.
TEST(Target, RoutePathsWithNamedSegments) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
        const char* code;
    } cases[] = {
        {"/api/rooms/:code/items", "/api/rooms/AB12/items", true, "AB12"},
        {"/api/rooms/:code/items/:id", "/api/rooms/AB12/items/7", true, "AB12"},
        {"/api/rooms/:code/items", "/api/rooms//items", false, ""},
        {"/api/rooms/:code/items", "/api/rooms/AB12/items/", false, ""},
        {"/api/rooms/:code/items", "/api/rooms/AB12", false, ""},
        {"/api/rooms/:code/items", "/api/rooms/A/B/items", false, ""},
        {"/api/rooms/:code/items", "/api/rooms/AB12/other", false, ""},
        {"/api/version", "/api/version", true, ""},
        {"/api/version", "/api/version/", false, ""},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> params;
        EXPECT_EQ(path_matches(c.pattern, c.path, &params), c.matches)
            << c.pattern << " " << c.path;
        // An empty code in the table means that there is no parameter to compare.
        if (c.matches && *c.code) EXPECT_EQ(params["code"], c.code) << c.path;
    }
}

// Loopback pages pass over plain http, with or without a port. The host has to match as a whole,
// so a longer name that merely begins with the loopback address is refused, as is a port with a
// letter in it.
TEST(Origins, AllowsTheAppSchemeLoopbackPagesAndConfiguredOnes) {
    Config c;
    c.allowed_origins.push_back("https://chat.example.org");
    OriginPolicy policy(c);
    struct Case {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"zorvchat://app", true},
        {"http://127.0.0.1:5173", true},
        {"http://localhost", true},
        {"https://chat.example.org", true},
        {"http://127.0.0.1.evil.com", false},
        {"http://localhost:80a", false},
        {"https://127.0.0.1:443", false},
        {"zorvchat://app.evil", false},
        {"null", false},
        {"", false},
    };
    for (const auto& k : cases) EXPECT_EQ(policy.allowed(k.origin), k.allowed) << k.origin;

    // The policy was built before this change and still follows it, so it reads this Config and
    // not a copy. The Config must therefore outlive the policy.
    c.allow_loopback_origins = false;
    EXPECT_FALSE(policy.allowed("http://127.0.0.1:5173"));
}

TEST(Origins, PreflightAnswersOnlyAllowedOrigins) {
    Config c;
    OriginPolicy policy(c);
    HttpRequest req;
    req.method = "OPTIONS";
    req.headers["origin"] = "zorvchat://app";
    auto ok = policy.preflight(req);
    EXPECT_EQ(ok.status, 204u);
    // Values are matched by substring, so Authorization is found inside a longer list of headers.
    // An empty v matches whatever the value is and turns the check into one for the header's
    // presence.
    auto has = [](const HttpResponse& r, const std::string& k, const std::string& v) {
        for (const auto& [hk, hv] : r.headers)
            if (hk == k && hv.find(v) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has(ok, "Access-Control-Allow-Origin", "zorvchat://app"));
    EXPECT_TRUE(has(ok, "Access-Control-Allow-Headers", "Authorization"));
    req.headers["origin"] = "https://evil.example";
    auto no = policy.preflight(req);
    EXPECT_EQ(no.status, 403u);
    EXPECT_FALSE(has(no, "Access-Control-Allow-Origin", ""));
}

namespace {

// The route list is separate from the registry in the test context, so only the routes added below
// exist. The router is declared last and destroyed first, before the routes and accounts it was
// built from.
struct RouterFixture : ::testing::Test {
    test::TestContext t;
    FeatureRegistry routes;
    std::unique_ptr<Router> router;

    void SetUp() override {
        // The handler reads req.user without a check. That holds because a route added with the
        // default access is not called until the router has found a user for the token.
        routes.add_route("GET", "/api/me", [](const HttpRequest& req, Reply reply) {
            reply(HttpResponse::ok({{"id", req.user->id}}));
        });
        routes.add_route(
            "POST", "/api/admin/thing",
            [](const HttpRequest&, Reply reply) {
                reply(HttpResponse::ok({{"success", true}}));
            },
            RouteAuth::admin);
        routes.add_route(
            "GET", "/api/boom",
            [](const HttpRequest&, Reply) -> void { throw std::runtime_error("broken"); },
            RouteAuth::none);
        router = std::make_unique<Router>(routes, *t.accounts);
    }

    // Works only when the router replies before handle returns, since out is read right after it.
    // Without a reply the test fails and gets a default response, so the empty optional is not
    // dereferenced.
    HttpResponse call(const std::string& method, const std::string& path,
                      const std::string& token = {}) {
        HttpRequest req;
        req.method = method;
        req.path = path;
        if (!token.empty()) req.headers["authorization"] = "Bearer " + token;
        std::optional<HttpResponse> out;
        router->handle(req, [&](HttpResponse r) { out = std::move(r); });
        EXPECT_TRUE(out) << "no answer for " << path;
        return out ? *out : HttpResponse{};
    }
    static std::string error_of(const HttpResponse& r) {
        return json::parse(r.body).value("error", "");
    }
};

}  // namespace

// 401 means that no user was recognised, with a different text for a missing and an unknown token.
// 403 means that the user is known but may not go on, for want of the admin role or because of a
// ban.
TEST_F(RouterFixture, BearerTokenDecidesWhoMayCall) {
    const auto alice = t.make_user("alice");
    const auto root = t.make_user("root", "admin");
    const std::string alice_token = t.accounts->issue_token(alice);
    const std::string root_token = t.accounts->issue_token(root);

    auto r = call("GET", "/api/me");
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(error_of(r), "Authentication required");
    r = call("GET", "/api/me", "forged");
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(error_of(r), "Invalid token");
    r = call("GET", "/api/me", alice_token);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(json::parse(r.body)["id"], alice);

    EXPECT_EQ(call("POST", "/api/admin/thing", alice_token).status, 403u);
    EXPECT_EQ(call("POST", "/api/admin/thing", root_token).status, 200u);

    // The ban is written straight to the table after the token was issued, and the next request
    // with that token is refused. A ban thus needs no new sign-in to take effect.
    t.db->exec("UPDATE users SET banned = 1 WHERE id = ?", alice);
    r = call("GET", "/api/me", alice_token);
    EXPECT_EQ(r.status, 403u);
    EXPECT_NE(error_of(r).find("banned from this server"), std::string::npos);

    ASSERT_TRUE(t.accounts->revoke(root_token));
    EXPECT_EQ(call("POST", "/api/admin/thing", root_token).status, 401u);
}

TEST_F(RouterFixture, UnknownPathsWrongMethodsAndFailingHandlersGetJsonErrors) {
    EXPECT_EQ(call("GET", "/api/nothing").status, 404u);
    // The path exists for GET, which makes this 405 and not 404. No token is sent, so the method
    // is judged before the user is.
    EXPECT_EQ(call("DELETE", "/api/me").status, 405u);
    // The exception does not escape handle, and its own text, "broken", is replaced by a general
    // one.
    auto r = call("GET", "/api/boom");
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(error_of(r), "Server error");
}
