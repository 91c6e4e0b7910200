/*
 * Sets up the server's base features: it registers the core tables' migrations, the two version
 * routes and the socket events for settings, preferences and ping, and it polls the database for
 * changes made by other processes. The handlers hold the context by reference, so it must outlive
 * the registry that keeps them. Preferences go through checks into one table, and from there to
 * the user's sockets. The poll runs apart from the handlers on a timer and ends the sockets of
 * banned users when another connection has committed.
 */
#include "core/core.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <regex>

#include "common/log.h"
#include "core/accounts.h"
#include "core/audit.h"
#include "core/context.h"
#include "core/key_backups.h"
#include "core/page_tickets.h"
#include "core/permissions.h"
#include "realtime/packet.h"

namespace zc {
namespace {

// Limits one value, measured after a value that is not a string has become JSON text; the user's
// total has its own limit.
constexpr std::size_t max_preference_bytes = 64 * 1024;

// The whole key must match, so an empty key, a capital, a hyphen or a 65th character is refused.
bool valid_key(const std::string& key) {
    static const std::regex pattern("[a-z0-9_]{1,64}");
    return std::regex_match(key, pattern);
}

// The version record fields for one platform: the platform's own setting, else the shared one.
std::string platform_setting(const ServerSettings& s, const std::string& name,
                             const std::string& platform) {
    // An empty platform value counts as unset. For "native_min_version" and "ios",
    // "native_min_version_ios" is tried first, then "native_min_version", then "".
    if (auto v = s.get(name + "_" + platform); v && !v->empty()) return *v;
    return s.get_or(name, "");
}

void add_migrations(FeatureRegistry& r) {
    // NOCASE makes the uniqueness ignore ASCII case: "Ann" and "ann" cannot both exist.
    r.add_migration("core-001-users",
                    "CREATE TABLE users ("
                    " id INTEGER PRIMARY KEY,"
                    " username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                    " display_name TEXT NOT NULL DEFAULT '',"
                    " password_hash TEXT NOT NULL,"
                    " role TEXT NOT NULL DEFAULT 'user',"
                    " status TEXT NOT NULL DEFAULT 'online',"
                    " banned INTEGER NOT NULL DEFAULT 0,"
                    " ban_reason TEXT NOT NULL DEFAULT '',"
                    " deleted INTEGER NOT NULL DEFAULT 0,"
                    " created_at INTEGER NOT NULL)");
    // SQLite does not index a referencing column by itself; the index serves lookups by user and
    // the cascade when a user row is deleted.
    r.add_migration("core-002-sessions",
                    "CREATE TABLE sessions ("
                    " id INTEGER PRIMARY KEY,"
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " token_hash TEXT NOT NULL UNIQUE,"
                    " created_at INTEGER NOT NULL,"
                    " last_seen_at INTEGER NOT NULL,"
                    " expires_at INTEGER NOT NULL);"
                    "CREATE INDEX sessions_user ON sessions(user_id);");
    r.add_migration("core-003-server-settings",
                    "CREATE TABLE server_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    // The upsert in "set-preference" names this primary key as its conflict target, so the two
    // must stay alike.
    r.add_migration("core-004-preferences",
                    "CREATE TABLE user_preferences ("
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " key TEXT NOT NULL, value TEXT NOT NULL,"
                    " PRIMARY KEY(user_id, key))");
    r.add_migration("core-005-upload-usage",
                    "CREATE TABLE upload_usage ("
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " day INTEGER NOT NULL, bytes INTEGER NOT NULL,"
                    " PRIMARY KEY(user_id, day))");
}

// Values come back as the stored text, so a saved number 5 is returned as "5". A user with no rows
// gets an empty object, not null.
json preferences_of(Database& db, std::int64_t user_id) {
    json prefs = json::object();
    auto st = db.prepare("SELECT key, value FROM user_preferences WHERE user_id = ?");
    st.bind(1, user_id);
    while (st.step()) prefs[st.get_text(0)] = st.get_text(1);
    return prefs;
}

}  // namespace

void end_banned_sockets(ServerContext& ctx) {
    auto st = ctx.db.prepare("SELECT id, username, ban_reason FROM users WHERE banned = 1");
    // Collected first and acted on afterwards, so that no hub call runs while the query is still
    // being stepped.
    std::vector<std::pair<std::int64_t, std::string>> online;
    while (st.step()) {
        const auto id = st.get_int(0);
        // The query returns all banned users on each run, old bans included; skipping those
        // offline makes repeated runs harmless.
        if (!ctx.hub.is_online(id)) continue;
        online.emplace_back(id, st.get_text(2));
        log_info("banned user signed out", {{"user", st.get_text(1)}});
    }
    for (const auto& [id, reason] : online) {
        // The reason must go out before the disconnect, while the user still has sockets to
        // receive it.
        ctx.hub.emit_to_user(id, "banned", json{{"reason", reason}});
        ctx.hub.disconnect_user(id);
    }
}

namespace {

// SQLite's data_version moves only when another connection (another process) commits, so each
// tick costs one statement while nothing happens. The pending wait keeps the watch alive.
class OperatorWatch : public std::enable_shared_from_this<OperatorWatch> {
public:
    // The version read here is the baseline: a ban committed earlier is acted on only once a later
    // commit moves the version.
    explicit OperatorWatch(ServerContext& ctx)
        : ctx_(ctx), timer_(ctx.loop), version_(data_version()) {}

    // Needs an object already owned by a shared_ptr, since shared_from_this throws otherwise; it
    // cannot be called from the constructor. The next wait starts after the check ends, so ticks
    // never overlap.
    void arm() {
        timer_.expires_after(std::chrono::milliseconds(500));
        timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return;
            try {
                // The version is taken only once the check went through, so that a check that
                // failed (a busy database) runs again at the next tick.
                if (const auto v = self->data_version(); v != self->version_) {
                    end_banned_sockets(self->ctx_);
                    // Stores the version read before the check, not a fresh one. If it went from 7
                    // to 8 and another commit makes it 9 during the check, 8 is kept and the next
                    // tick checks again.
                    self->version_ = v;
                }
            } catch (const std::exception& e) {
                log_error("operator change check failed", {{"error", e.what()}});
            }
            // Outside the try block, so a failed check does not end the watch.
            self->arm();
        });
    }

private:
    // SQLite's values are comparable only within one connection, so each reading has to come from
    // this same database object.
    std::int64_t data_version() { return ctx_.db.query_int("PRAGMA data_version").value_or(0); }

    ServerContext& ctx_;
    boost::asio::steady_timer timer_;
    std::int64_t version_;
};

}  // namespace

void watch_operator_changes(ServerContext& ctx) { std::make_shared<OperatorWatch>(ctx)->arm(); }

void register_core(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("preferences", {"set-preference"});
    // The last migration below reads sessions.parent_id, which the sessions table created here
    // lacks, so the column must have been added before that one runs.
    add_migrations(r);
    install_permissions(r, ctx);
    install_audit(r);
    install_key_backups(r);
    install_page_tickets(r, ctx);
    // The time of the latest sign-in, kept on the account: sessions end at sign-out and page
    // sessions from tickets are no sign-ins. Existing accounts start from their newest sign-in
    // session.
    r.add_migration("core-006-last-sign-in",
                    "ALTER TABLE users ADD COLUMN last_sign_in_at INTEGER;"
                    "UPDATE users SET last_sign_in_at = (SELECT MAX(created_at) FROM sessions"
                    " WHERE sessions.user_id = users.id AND sessions.parent_id IS NULL)");

    r.add_route(
        "GET", "/api/version",
        [&ctx](const HttpRequest&, Reply reply) {
            reply(HttpResponse::ok(
                {{"version", ZC_SERVER_VERSION},
                 {"preferredServer", ctx.settings.get_or("preferred_server", "")}}));
        },
        RouteAuth::none);

    r.add_route(
        "GET", "/api/native/version",
        [&ctx](const HttpRequest& req, Reply reply) {
            // The platform becomes part of a setting's key, so it is held to a narrow alphabet
            // before any lookup.
            static const std::regex platform_pattern("[a-z0-9_]{1,32}");
            const std::string platform = req.query_param("platform");
            if (!std::regex_match(platform, platform_pattern))
                return reply(HttpResponse::error(400, "Unknown platform."));
            json out = json::object();
            const std::pair<const char*, const char*> fields[] = {
                {"native_min_version", "minVersion"},
                {"native_latest_version", "latestVersion"},
                {"native_download_url", "downloadUrl"},
                {"native_release_notes", "releaseNotes"},
            };
            // A field with neither a platform value nor a shared one is left out of the answer
            // instead of being sent empty.
            for (const auto& [setting, field] : fields)
                if (auto v = platform_setting(ctx.settings, setting, platform); !v.empty())
                    out[field] = v;
            auto res = HttpResponse::ok(out);
            // Keeps caches from answering with an old version after the settings change.
            res.headers.emplace_back("Cache-Control", "no-store");
            reply(std::move(res));
        },
        RouteAuth::none);

    r.on_event("get-server-settings", [&ctx](SocketEvent& ev) {
        json settings = ctx.settings.public_settings();
        ctx.hub.emit_to_socket(ev.socket.id, "server-settings", settings);
        ev.ack.ok({{"settings", settings}});
    });

    // Here the "preferences" event carries the full map, while "set-preference" sends just the
    // changed pair under the same name, so a client has to merge it.
    r.on_event("get-preferences", [&ctx](SocketEvent& ev) {
        json prefs = preferences_of(ctx.db, ev.socket.user.id);
        ctx.hub.emit_to_socket(ev.socket.id, "preferences", prefs);
        ev.ack.ok({{"preferences", prefs}});
    });

    // Each refusal returns before the write, so a rejected request leaves the stored value as it
    // was.
    r.on_event("set-preference", [&ctx](SocketEvent& ev) {
        const json& p = ev.payload();
        if (!p.is_object() || !p.contains("key") || !p["key"].is_string() || !p.contains("value"))
            return ev.ack.fail("A preference needs a key and a value.");
        const std::string key = p["key"];
        if (!valid_key(key)) return ev.ack.fail("Unknown preference key.");
        // Strings are stored as they are and other types as JSON text, so true and "true" end up
        // the same.
        const std::string value =
            p["value"].is_string() ? p["value"].get<std::string>() : p["value"].dump();
        if (value.size() > max_preference_bytes)
            return ev.ack.fail("Preference value is too long.");
        if (key == "default_room_settings" && !sio::parse_json(value))
            return ev.ack.fail("default_room_settings must be JSON text.");
        // What one user may keep: a number of keys and of bytes in all (the other keys plus
        // this value).
        const auto others =
            ctx.db.query_int("SELECT COUNT(*) FROM user_preferences WHERE user_id = ? AND key <> ?",
                             ev.socket.user.id, key);
        // The key being set is not counted, so replacing a value still works at the limit: with
        // 100 allowed, a holder of 100 keys has 99 others and passes, while a 101st key is
        // refused.
        if (others.value_or(0) >= ctx.settings.get_int("preference_keys_max", 100, 1, 100'000))
            return ev.ack.fail("Too many preferences are saved. Remove some first.");
        // The cast makes LENGTH count bytes, as value.size() does, where text would count
        // characters. SUM over no rows is NULL, hence the COALESCE.
        const auto bytes = ctx.db.query_int(
            "SELECT COALESCE(SUM(LENGTH(CAST(value AS BLOB))), 0) FROM user_preferences WHERE "
            "user_id = ? AND key <> ?",
            ev.socket.user.id, key);
        // At the default of 524288 bytes, 500000 in other values leaves room for exactly 24288
        // more. Key names do not count.
        if (bytes.value_or(0) + static_cast<std::int64_t>(value.size()) >
            ctx.settings.get_int("preference_bytes_max", 512 * 1024, 1024, 1'000'000'000))
            return ev.ack.fail("Your saved preferences are too large. Remove some first.");
        ctx.db.exec(
            "INSERT INTO user_preferences(user_id, key, value) VALUES(?, ?, ?) "
            "ON CONFLICT(user_id, key) DO UPDATE SET value = excluded.value",
            ev.socket.user.id, key, value);
        // Every window of the user sees the new value.
        ctx.hub.emit_to_user(ev.socket.user.id, "preferences", json{{key, value}});
        ev.ack.ok();
    });

    r.on_event("ping-check", [&ctx](SocketEvent& ev) {
        ev.ack.ok({{"time", ctx.clock.now_ms()}});
    });

    r.on_connect([&ctx](const SocketInfo& s) {
        // Goes to the new socket alone; the user's other connections got theirs when they
        // connected.
        ctx.hub.emit_to_socket(s.id, "session-info",
                               ctx.accounts.user_record(s.user, ctx.registry));
    });
}

}  // namespace zc
