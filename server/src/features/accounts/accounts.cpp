/*
 * Ends sign-ins over HTTP and fills an empty database with its first accounts. The two beacon
 * routes are registered without authentication and validate the token in the body themselves
 * before they act. The startup functions look at the stored users first and do nothing when
 * accounts of their kind exist, so they can be called at each start.
 */
#include "features/accounts/accounts.h"

#include <cstdio>

#include "common/log.h"
#include "core/accounts.h"
#include "core/context.h"
#include "core/request.h"
#include "realtime/packet.h"

namespace zc {
namespace {

struct LoginResult {
    bool ok = false;
};

}  // namespace

void register_accounts(FeatureRegistry& r, ServerContext& ctx) {
    r.add_route(
        "POST", "/api/auth/logout",
        [&ctx](const HttpRequest& req, Reply reply) {
            // Every window of this sign-in, also those still on a token a rename replaced.
            ctx.hub.disconnect_session(req.user->id, req.user->session_row);
            ctx.accounts.revoke(req.token);
            log_info("signed out", {{"user", req.user->username}});
            reply(HttpResponse::ok({{"success", true}}));
        },
        RouteAuth::user);

    // The quit beacon and the session sign-out carry the token in their plain-text JSON bodies,
    // because beacons cannot set headers.
    r.add_route(
        "POST", "/api/session-logout",
        [&ctx](const HttpRequest& req, Reply reply) {
            // A body that cannot be read as an object is answered with 400, before any token is
            // looked at.
            auto body = body_object(req);
            if (!body)
                return reply(
                    HttpResponse::error(400, "Send a JSON object with token and sessionId."));
            const std::string token = string_field(*body, "token");
            // Has to come before revoke() below, as the user and the session row are taken from
            // the still valid token.
            auto v = ctx.accounts.validate(token);
            if (!v) return reply(HttpResponse::error(401, "Invalid token"));
            const std::string session_id = string_field(*body, "sessionId");
            // Only this user's sockets of that window; a tab id alone proves nothing.
            for (const auto& id : ctx.hub.sockets_of_session(session_id)) {
                // The id list and the socket are looked up separately, so a missing socket is
                // skipped.
                const SocketInfo* s = ctx.hub.find(id);
                if (s && s->user.id == v->user.id) ctx.hub.disconnect_socket(id);
            }
            // The loop above covers the one window named in the body. This call reaches the other
            // sockets of the same sign-in, also when sessionId is empty or unknown.
            ctx.hub.disconnect_session(v->user.id, v->user.session_row);
            ctx.accounts.revoke(token);
            reply(HttpResponse::ok({{"success", true}}));
        },
        RouteAuth::none, 16 * 1024);

    // Takes the sockets of one window out of a channel without signing out: the token stays valid
    // and the sockets stay connected. An empty code means all rooms.
    r.add_route(
        "POST", "/api/channel-leave",
        [&ctx](const HttpRequest& req, Reply reply) {
            auto body = body_object(req);
            if (!body)
                return reply(
                    HttpResponse::error(400, "Send a JSON object with token, code and sessionId."));
            auto v = ctx.accounts.validate(string_field(*body, "token"));
            if (!v) return reply(HttpResponse::error(401, "Invalid token"));
            const std::string code = string_field(*body, "code");
            const std::string session_id = string_field(*body, "sessionId");
            for (const auto& id : ctx.hub.sockets_of_session(session_id)) {
                const SocketInfo* s = ctx.hub.find(id);
                if (!s || s->user.id != v->user.id) continue;
                if (code.empty())
                    ctx.hub.leave_all_rooms(id);
                else
                    ctx.hub.leave(id, code);
            }
            // The hooks run even if no socket matched, for instance when the window has already
            // disconnected. They get the code as it was sent, so an empty one reaches them as
            // well.
            for (const auto& hook : ctx.registry.leave_hooks()) hook(v->user, session_id, code);
            reply(HttpResponse::ok({{"success", true}}));
        },
        RouteAuth::none, 16 * 1024);
}

// A failure to create the account is logged and the function returns normally, so the caller is
// not told of it.
void bootstrap_admin(ServerContext& ctx) {
    if (ctx.accounts.has_admin()) return;
    std::string password = ctx.config.admin_password;
    // Noted before the password is filled in, since afterwards a configured password and a
    // generated one look the same.
    const bool generated = password.empty();
    if (generated) password = Accounts::random_password();
    auto made = ctx.accounts.create_user(ctx.config.admin_username,
                                         Accounts::hash_password(password), "admin");
    if (auto* err = std::get_if<std::string>(&made)) {
        log_error("cannot create the administrator", {{"error", *err}});
        return;
    }
    log_info("administrator created", {{"user", ctx.config.admin_username}});
    if (generated) {
        // Written to stdout and kept out of the log line above, which names only the user. A
        // configured password is not printed at all.
        std::printf("Administrator '%s' created. Its password, shown only this once: %s\n",
                    ctx.config.admin_username.c_str(), password.c_str());
        // Output to a pipe or file is buffered, so without this the line could appear much later.
        std::fflush(stdout);
    }
}

void seed_demo(ServerContext& ctx) {
    // One account with the role 'user' is enough to stop here. This keeps a second start from
    // seeding again and leaves a community in use alone.
    if (ctx.db.query_int("SELECT 1 FROM users WHERE role = 'user' LIMIT 1")) return;
    ctx.settings.set_default("server_name", "ZorvChat Demo");
    ctx.settings.set_default("welcome_message", "Welcome to the ZorvChat demo community!");
    ctx.settings.set_default("max_upload_mb", "25");
    ctx.settings.set_default("dark_theme_enabled", "true");
    std::printf("Demo users (passwords shown only this once):\n");
    for (const char* name : {"alice", "bob", "carol"}) {
        const std::string password = Accounts::random_password();
        ctx.accounts.create_user(name, Accounts::hash_password(password), "user");
        std::printf("  %s  %s\n", name, password.c_str());
    }
    std::fflush(stdout);
    // Runs after the users are created, so that the features' demo data can refer to them.
    for (const auto& hook : ctx.registry.seed_hooks()) hook(ctx);
    log_info("demo community seeded");
}

}  // namespace zc
