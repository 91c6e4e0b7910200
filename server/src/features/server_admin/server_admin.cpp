/*
 * Serves the administration pages: changing settings, limiting sign-in to invited users, deleting
 * old messages, storing the server icon, handling client versions and configuring TURN. One
 * ServerAdmin object registers socket events, HTTP routes and two admission checks, and the copies
 * of its shared pointer in those handlers keep it alive. Handlers check the caller's right first,
 * then the input, then store and write an audit entry. Most state lives in the settings store and
 * the database; in memory there are just the hourly timer and a flag that lets one clean-up run at
 * a time.
 */
#include "features/server_admin/server_admin.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "common/hex.h"
#include "common/log.h"
#include "common/text.h"
#include "core/accounts.h"
#include "core/audit.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/request.h"
#include "core/turn.h"
#include "core/uploads.h"
#include "features/server_admin/rules.h"
#include "realtime/hub.h"

namespace zc {
namespace {

using server_admin::Right;

// Limit for the picture itself, which upload_icon compares with the size of the file.
constexpr std::uint64_t icon_max_bytes = 2 * 1024 * 1024;
// Room for the boundaries and part headers around the picture. The route's body limit is the sum
// of both, so a picture of nearly 2 MB is not turned away because of its wrapping.
constexpr std::uint64_t multipart_overhead = 64 * 1024;
// Clean-up deletes this many messages per step and lets the loop serve others between steps.
constexpr int cleanup_batch = 100;
constexpr auto cleanup_period = std::chrono::hours(1);
constexpr std::int64_t day_ms = 24LL * 60 * 60 * 1000;

// Looks the standing up by user id. Right::admin needs the administrator flag; Right::staff needs
// the manage_server permission.
bool may(ServerContext& ctx, const AuthUser& user, Right right) {
    const auto s = Permissions(ctx).standing(user.id);
    return right == Right::admin ? s.admin : s.has("manage_server");
}

// Compares dotted versions part by part; a missing part counts as 0.
int compare_versions(const std::string& a, const std::string& b) {
    // Parts compare as numbers, not as text: for "3.10.0" and "3.9.0" the first parts tie, then 10
    // beats 9 and the result is 1. "3.1" and "3.1.0" come out equal.
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        long x = 0, y = 0;
        while (i < a.size() && a[i] != '.')
            x = x * 10 + (a[i] >= '0' && a[i] <= '9' ? a[i] - '0' : 0), ++i;
        while (j < b.size() && b[j] != '.')
            y = y * 10 + (b[j] >= '0' && b[j] <= '9' ? b[j] - '0' : 0), ++j;
        if (x != y) return x < y ? -1 : 1;
        // Steps over the dot in both strings. An index may run past the end of the shorter one,
        // which the < tests above allow for.
        ++i, ++j;
    }
    return 0;
}

// Must be owned by a shared_ptr, because install, the timer and the clean-up steps call
// shared_from_this. The same need keeps the timer from being started in the constructor, where
// shared_from_this does not work yet.
class ServerAdmin : public std::enable_shared_from_this<ServerAdmin> {
public:
    explicit ServerAdmin(ServerContext& ctx) : ctx_(ctx), timer_(ctx.loop) {}

    void install(FeatureRegistry& r);

private:
    // ---- settings ----

    // Checks one change; the refusal text, or nothing.
    std::optional<std::string> refusal(const AuthUser& user, const std::string& key,
                                       const std::string& value) {
        // The order matters: the rule supplies the right to check, and the value is looked at only
        // once the user may change the key.
        const auto* rule = server_admin::setting_rule(key);
        if (!rule) return "Unknown setting: " + key;
        if (!may(ctx_, user, rule->right))
            return "You do not have permission to change " + key + ".";
        return server_admin::value_error(key, value);
    }

    // Applies checked changes in one transaction, then tells everyone and audits each one.
    void apply(const SocketInfo& who, const std::vector<std::pair<std::string, std::string>>& all) {
        // Values equal to the stored one are dropped here, so they are neither written nor
        // audited. A key that was never stored counts as changed even when its new value is empty.
        std::vector<std::pair<std::string, std::string>> changed;
        std::map<std::string, std::string> before;
        for (const auto& [k, v] : all) {
            auto old = ctx_.settings.get(k);
            if (old && *old == v) continue;
            // Must be read before set_many overwrites it, as the audit entry below names the old
            // value.
            before[k] = old.value_or("");
            changed.emplace_back(k, v);
        }
        ctx_.settings.set_many(changed);
        for (const auto& [k, v] : changed) {
            audit(ctx_, AuditEntry(who.user.id, "update_server_setting", "server")
                            .with({{"key", k}, {"from", before[k]}, {"to", v}})
                            .from_ip(who.remote_ip));
            // Comes after the store because passes_gate reads the setting; earlier it would find
            // the gate open and sign nobody out. Sending "true" again while the gate is already
            // closed does not get here, since unchanged values were dropped.
            if (k == "gatekeeper_enabled" && v == "true") shut_gate();
        }
    }

    void on_update(SocketEvent& ev) {
        const json& p = ev.payload();
        const std::string key = p.is_object() ? string_field(p, "key") : std::string();
        // The value has to be a JSON string even for switches and numbers: "true" is accepted, a
        // bare true is not.
        if (!p.is_object() || !p.contains("value") || !p["value"].is_string())
            return fail(ev, ctx_, "Send a key and a text value.");
        const std::string value = p["value"].get<std::string>();
        if (auto no = refusal(ev.socket.user, key, value)) return fail(ev, ctx_, *no);
        apply(ev.socket, {{key, value}});
        ev.ack.ok();
    }

    // Several settings in one request: all of them are checked first, and either every one is
    // stored in one transaction or none is.
    void on_update_many(SocketEvent& ev) {
        const json& p = ev.payload();
        // Points into the payload, which outlives this call, so the settings are not copied.
        const json* settings = p.is_object() && p.contains("settings") ? &p["settings"] : nullptr;
        if (!settings || !settings->is_object() || settings->empty() || settings->size() > 64)
            return fail(ev, ctx_, "Send the settings to change.");
        std::vector<std::pair<std::string, std::string>> all;
        // Refusals are collected and not returned at the first one, so that the page can show all
        // problems of a form at once.
        json errors = json::array();
        for (const auto& [k, v] : settings->items()) {
            if (!v.is_string()) {
                errors.push_back(k + " must be a text value.");
                continue;
            }
            if (auto no = refusal(ev.socket.user, k, v.get<std::string>()))
                errors.push_back(*no);
            else
                all.emplace_back(k, v.get<std::string>());
        }
        if (!errors.empty()) {
            std::string joined;
            for (const auto& e : errors)
                joined += (joined.empty() ? "" : " ") + e.get<std::string>();
            // The same refusals go out twice: joined into one sentence for a simple message, and
            // as a list for showing them one by one.
            return ev.ack(json{{"success", false}, {"error", joined}, {"errors", errors}});
        }
        apply(ev.socket, all);
        // Counts the accepted settings, including those that apply skipped because they already
        // had that value.
        ev.ack.ok({{"saved", all.size()}});
    }

    // ---- gatekeeper ----

    bool gate_closed() const {
        // A setting that was never stored counts as an open gate.
        return ctx_.settings.get_or("gatekeeper_enabled", "false") == "true";
    }
    bool invited(std::int64_t user_id) const {
        return ctx_.db.query_int("SELECT 1 FROM gatekeeper_invites WHERE user_id = ?", user_id)
            .has_value();
    }
    bool passes_gate(const AuthUser& user) const {
        // While the gate is open the first test settles it, and neither the standing nor the
        // invitations are looked up. Administrators pass without an invitation, so closing the
        // gate does not lock them out.
        return !gate_closed() || Permissions(ctx_).standing(user.id).admin || invited(user.id);
    }

    // Everyone signed in who may no longer be is signed out.
    void shut_gate() {
        // The ids are gathered before anyone is signed out, so that no SocketInfo pointer is still
        // in use while force_logout works on the hub's sockets.
        std::set<std::int64_t> out;
        for (const SocketInfo* s : ctx_.hub.one_socket_per_user())
            if (!passes_gate(s->user)) out.insert(s->user.id);
        for (auto id : out) ctx_.hub.force_logout(id, "gatekeeper");
    }

    // Deleted accounts are left out of the list even if their invitation row still exists.
    json invite_list() const {
        json out = json::array();
        auto st = ctx_.db.prepare(
            "SELECT u.username FROM gatekeeper_invites g JOIN users u ON u.id = g.user_id "
            "WHERE u.deleted = 0 ORDER BY u.username COLLATE NOCASE");
        while (st.step()) out.push_back({{"username", st.get_text(0)}});
        return out;
    }

    // Sends the refusal itself when it returns false, so a caller just returns and must not answer
    // a second time.
    bool admin_only(SocketEvent& ev) {
        if (may(ctx_, ev.socket.user, Right::admin)) return true;
        fail(ev, ctx_, "Only administrators can manage the gatekeeper.");
        return false;
    }

    void send_list(const std::string& socket_id) {
        ctx_.hub.emit_to_socket(socket_id, "gatekeeper-list", invite_list());
    }

    void on_gate_search(SocketEvent& ev) {
        if (!admin_only(ev)) return;
        const std::string query = trim(string_field(ev.payload(), "query"));
        if (query.empty() || utf8_length(query) > 26) return fail(ev, ctx_, "Type part of a name.");
        json users = json::array();
        // The left join keeps users without an invitation. For them g.user_id is NULL, so the
        // third column is 0 and becomes invited: false.
        auto st = ctx_.db.prepare(
            "SELECT u.id, u.username, g.user_id IS NOT NULL FROM users u LEFT JOIN "
            "gatekeeper_invites g ON g.user_id = u.id WHERE u.deleted = 0 AND u.username LIKE ? "
            "ESCAPE '\\' ORDER BY u.username COLLATE NOCASE LIMIT 20");
        st.bind(1, server_admin::like_prefix(query));
        while (st.step())
            users.push_back({{"username", st.get_text(1)}, {"invited", st.get_int(2) != 0}});
        // The trimmed query goes back with the results, so the page can tell which search they
        // belong to when several overlap.
        ctx_.hub.emit_to_socket(ev.socket.id, "gatekeeper-user-search-results",
                                {{"query", query}, {"users", users}});
        // The results travel as an event of their own, and the acknowledgement is sent only if the
        // client asked for one.
        if (ev.ack) ev.ack.ok();
    }

    void on_gate_change(SocketEvent& ev, bool add) {
        if (!admin_only(ev)) return;
        // Looks the account up by name; a deleted account is answered like an unknown one and can
        // be neither invited nor removed.
        auto u = ctx_.accounts.find_user(trim(string_field(ev.payload(), "username")));
        if (!u || u->deleted) return fail(ev, ctx_, "No user with that name was found.");
        // user_id is the table's primary key, so inviting someone twice changes nothing: the first
        // inviter and time stay. Removing someone who was not invited deletes no row. Both cases
        // are still audited.
        if (add)
            ctx_.db.exec(
                "INSERT OR IGNORE INTO gatekeeper_invites(user_id, invited_by, created_at) "
                "VALUES(?, ?, ?)",
                u->id, ev.socket.user.id, ctx_.clock.now_ms());
        else
            ctx_.db.exec("DELETE FROM gatekeeper_invites WHERE user_id = ?", u->id);
        audit(ctx_, AuditEntry(ev.socket.user.id, add ? "gatekeeper_invite" : "gatekeeper_uninvite",
                               "auth")
                        .on_user(u->id)
                        .from_ip(ev.socket.remote_ip));
        // Runs after the DELETE, so passes_gate no longer finds the invitation. An administrator
        // passes all the same and stays signed in, as does everyone while the gate is open.
        if (!add && gate_closed() && !passes_gate(Accounts::to_auth_user(*u)))
            ctx_.hub.force_logout(u->id, "gatekeeper");
        // Refreshes each open window of the administrator who made the change; other
        // administrators get the new list when they ask for it.
        for (const auto& id : ctx_.hub.sockets_of_user(ev.socket.user.id)) send_list(id);
        if (ev.ack) ev.ack.ok();
    }

    // ---- clean-up ----

    struct Cleanup {
        // 0 stands for a scheduled run, which no user started.
        std::int64_t actor = 0;
        std::string ip;
        std::int64_t cutoff = 0;  // messages older than this go; 0: none by age
        // Target for the database's used size; 0 means no limit.
        std::int64_t max_bytes = 0;
        std::int64_t by_age = 0;
        std::int64_t by_size = 0;
        // Called once with the counts when the run ends; empty for scheduled runs.
        std::function<void(const json&)> done;
    };

    // SQLite keeps the pages of deleted rows in the file and puts them on the free list, so the
    // file itself does not shrink. Free pages are subtracted, or the size would never fall and the
    // clean-up would go on until no deletable message was left. With 1000 pages of 4096 bytes, 200
    // of them free, 3,276,800 bytes are in use.
    std::int64_t used_bytes() {
        const auto pages = ctx_.db.query_int("PRAGMA page_count").value_or(0);
        const auto free = ctx_.db.query_int("PRAGMA freelist_count").value_or(0);
        const auto size = ctx_.db.query_int("PRAGMA page_size").value_or(4096);
        return (pages - free) * size;
    }

    // One batch: the oldest deletable messages (by age while any are past the cutoff, then by
    // size while the database is too large). Pinned, archived and system messages always stay.
    int delete_batch(const char* where, std::int64_t arg) {
        std::vector<std::int64_t> ids;
        // The where text is pasted into the statement, so it must be a literal from this class;
        // the value it compares with is bound. An empty where has no placeholder for arg, hence
        // the two ways of binding below.
        auto st = ctx_.db.prepare(std::string("SELECT id FROM messages WHERE pinned = 0 AND "
                                              "is_archived = 0 AND is_system = 0") +
                                  where + " ORDER BY id LIMIT ?");
        if (*where)
            st.bind_all(arg, cleanup_batch);
        else
            st.bind_all(cleanup_batch);
        while (st.step()) ids.push_back(st.get_int(0));
        // 0 tells cleanup_step that this condition has nothing left to delete.
        if (ids.empty()) return 0;
        Database::Transaction tx(ctx_.db);
        for (auto id : ids) {
            // Replies lose their link first, so none points at a message that is gone. The
            // transaction makes both statements hold for the whole batch or not at all.
            ctx_.db.exec("UPDATE messages SET reply_to = NULL WHERE reply_to = ?", id);
            ctx_.db.exec("DELETE FROM messages WHERE id = ?", id);
        }
        tx.commit();
        return static_cast<int>(ids.size());
    }

    // Runs one batch and posts itself again until a step deletes nothing. With 250 messages past
    // the cutoff, the steps remove 100, 100 and 50; the fourth finds none and turns to the size
    // limit. The used size is measured anew before each batch by size, so deletion stops soon
    // after it drops to the limit.
    void cleanup_step(std::shared_ptr<Cleanup> job) {
        int n = 0;
        if (job->cutoff > 0 && (n = delete_batch(" AND created_at < ?", job->cutoff)) > 0) {
            job->by_age += n;
        } else if (job->max_bytes > 0 && used_bytes() > job->max_bytes &&
                   (n = delete_batch("", 0)) > 0) {
            job->by_size += n;
        }
        if (n > 0) {
            // Posting instead of calling lets waiting work on the loop run between batches and
            // keeps the stack from growing. The captured pointers keep the object and the job
            // alive until then.
            boost::asio::post(ctx_.loop,
                              [self = shared_from_this(), job] { self->cleanup_step(job); });
            return;
        }
        const json result = {{"removed", job->by_age + job->by_size},
                             {"removedByAge", job->by_age},
                             {"removedBySize", job->by_size}};
        // A scheduled run that removed nothing leaves no audit entry, which would otherwise pile
        // up hourly; a run started by hand is recorded even with zero.
        if (job->by_age + job->by_size > 0 || job->actor)
            audit(ctx_, AuditEntry(job->actor, "cleanup_messages", "content")
                            .with(result)
                            .from_ip(job->ip));
        log_info("clean-up done", result);
        // Cleared before the callback, so that the callback could start another run.
        running_ = false;
        if (job->done) job->done(result);
    }

    // Returns false without touching anything if a run is under way, whether started by hand or by
    // the timer. The first step runs inside this call, so with nothing to delete, done is called
    // before it returns.
    bool start_cleanup(std::int64_t actor, std::string ip, std::function<void(const json&)> done) {
        if (running_) return false;
        auto job = std::make_shared<Cleanup>();
        job->actor = actor;
        job->ip = std::move(ip);
        const auto days = ctx_.settings.get_int("cleanup_max_age_days", 0, 0, 3650);
        const auto mb = ctx_.settings.get_int("cleanup_max_size_mb", 0, 0, 100000);
        // 30 days put the cutoff 2,592,000,000 ms before now. 0 days switches deletion by age off,
        // and 0 MB below does the same for size; with both at 0 the run ends at once with zero
        // counts.
        job->cutoff = days > 0 ? ctx_.clock.now_ms() - days * day_ms : 0;
        job->max_bytes = mb * 1024 * 1024;
        job->done = std::move(done);
        // Must be set before the first step: that step may already finish the run and clear the
        // flag, and setting it afterwards would block all later runs.
        running_ = true;
        cleanup_step(job);
        return true;
    }

    // Works whatever cleanup_enabled says; that switch governs the hourly run only.
    void on_cleanup_now(SocketEvent& ev) {
        if (!may(ctx_, ev.socket.user, Right::admin))
            return fail(ev, ctx_, "Only administrators can run the clean-up.");
        // Copied because the run may end long after this handler has returned and ev is gone. The
        // client gets its answer only when the last batch is done.
        auto ack = ev.ack;
        if (!start_cleanup(ev.socket.user.id, ev.socket.remote_ip,
                           [ack](const json& r) mutable { ack.ok(r); }))
            return fail(ev, ctx_, "A clean-up is already running.");
    }

    void schedule_cleanup() {
        // The timer fires once per wait, so the handler sets it again at its end. The first
        // scheduled run thus comes an hour after the start, not right away.
        timer_.expires_after(cleanup_period);
        timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            // An error means that the wait was cancelled; returning here ends the chain instead of
            // setting the timer again.
            if (ec) return;
            // Read at each tick, so switching the clean-up on or off needs no restart. If a run is
            // still going, start_cleanup returns false and this hour is skipped.
            if (self->ctx_.settings.get_or("cleanup_enabled", "false") == "true")
                self->start_cleanup(0, "", nullptr);
            self->schedule_cleanup();
        });
    }

    // ---- server icon ----

    void upload_icon(const HttpRequest& req, Reply reply) {
        if (!may(ctx_, *req.user, Right::admin))
            return reply(
                HttpResponse::error(403, "Only administrators can change the server icon."));
        // If several parts are called "image", the last one counts.
        const UploadedFile* file = nullptr;
        for (const auto& f : req.files)
            if (f.field == "image") file = &f;
        if (!file) return reply(HttpResponse::error(400, "Choose an image file first."));
        // The route's limit covers the whole request including the wrapping, so the picture's own
        // size still has to be checked.
        if (file->size > icon_max_bytes)
            return reply(HttpResponse::error(413, "Image too large (max 2 MB)"));
        // The bytes decide: PNG, JPEG, GIF or WebP; never SVG, whatever the name says.
        const std::string type = sniff_image(read_head(file->temp_path));
        if (type.empty())
            return reply(HttpResponse::error(400, "Only PNG, JPEG, GIF or WebP pictures."));
        // The name has to match is_icon_path: hex digits, a dot and the sniffed type as extension.
        // Otherwise the server_icon setting would refuse the address returned below.
        const std::string name = "server-icon-" + random_hex(16) + "." + type;
        std::error_code ec;
        // Moves the file without copying, which needs the temporary file and the uploads folder on
        // the same file system. The error_code form reports a failure here instead of throwing.
        std::filesystem::rename(file->temp_path, ctx_.config.uploads_dir / name, ec);
        if (ec) {
            log_error("server icon not stored", {{"error", ec.message()}});
            return reply(HttpResponse::error(500, "Upload failed"));
        }
        // Only the file is stored at this point. The icon takes effect when the client saves this
        // address as server_icon.
        const std::string url = "/uploads/" + name;
        audit(ctx_, AuditEntry(req.user->id, "upload_server_icon", "server")
                        .with({{"url", url}, {"bytes", file->size}})
                        .from_ip(req.remote_ip));
        reply(HttpResponse::ok({{"success", true}, {"url", url}}));
    }

    // ---- versions and forced updates ----

    void version_info(const HttpRequest& req, Reply reply) {
        if (!may(ctx_, *req.user, Right::admin))
            return reply(HttpResponse::error(403, "Forbidden"));
        std::map<std::string, int> counts;
        // One socket per user, so somebody with three windows counts once, under the version of
        // the socket the hub picks.
        const auto users = ctx_.hub.one_socket_per_user();
        for (const SocketInfo* s : users)
            ++counts[s->client_version.empty() ? "unknown" : s->client_version];
        json by = json::array();
        // The map sorts versions as text, which puts "3.10.0" ahead of "3.9.0".
        for (const auto& [v, n] : counts) by.push_back({{"version", v}, {"count", n}});
        reply(HttpResponse::ok({{"success", true},
                                {"serverVersion", ZC_SERVER_VERSION},
                                {"minVersion", ctx_.settings.get_or("min_client_version", "")},
                                {"totalConnected", users.size()},
                                {"byVersion", by}}));
    }

    // min_client_version is not in the table of rules.cpp, so the general settings events refuse
    // it and this route is the way to change it. A blank version lifts the limit. It is read at
    // the handshake, so clients already connected stay until they connect again.
    void set_min_version(const HttpRequest& req, Reply reply) {
        if (!may(ctx_, *req.user, Right::admin))
            return reply(HttpResponse::error(403, "Forbidden"));
        auto body = body_object(req);
        const std::string v = body ? trim(string_field(*body, "minVersion")) : std::string();
        if (!v.empty() && !server_admin::is_version(v))
            return reply(HttpResponse::error(400, "Enter a version like 3.1.0"));
        const std::string before = ctx_.settings.get_or("min_client_version", "");
        ctx_.settings.set("min_client_version", v);
        audit(ctx_, AuditEntry(req.user->id, "set_min_version", "server")
                        .with({{"from", before}, {"to", v}})
                        .from_ip(req.remote_ip));
        reply(HttpResponse::ok({{"success", true}}));
    }

    void force_update(const HttpRequest& req, Reply reply) {
        if (!may(ctx_, *req.user, Right::admin))
            return reply(HttpResponse::error(403, "Forbidden"));
        auto body = body_object(req);
        if (!body) return reply(HttpResponse::error(400, "Send the update notice."));
        const std::string type = string_field(*body, "updateType");
        if (type != "mandatory" && type != "optional")
            return reply(HttpResponse::error(400, "The update type is mandatory or optional."));
        const std::string message = trim(string_field(*body, "message"));
        if (utf8_length(message) > 500)
            return reply(HttpResponse::error(400, "The message may have at most 500 characters."));
        const bool refresh = body->value("autoRefresh", false) == true;
        // Used when the field is missing or not an integer. Integers are pulled into 3 to 60: 1
        // becomes 3 and 500 becomes 60.
        std::int64_t countdown = 10;
        if (auto it = body->find("countdownSecs"); it != body->end() && it->is_number_integer())
            countdown = std::clamp<std::int64_t>(it->get<std::int64_t>(), 3, 60);
        const json notice = {{"updateType", type},
                             {"message", message},
                             {"autoRefresh", refresh},
                             {"countdownSecs", countdown}};
        std::vector<std::string> targets;
        json where = "all";
        const std::string room = trim(string_field(*body, "targetRoom"));
        const std::string user = trim(string_field(*body, "targetUserId"));
        // A room takes precedence when both a room and a user are given; with neither, the notice
        // goes to all connected sockets.
        if (!room.empty()) {
            ChannelStore store(ctx_);
            auto c = store.find_by_code(room);
            if (!c) return reply(HttpResponse::error(404, "No room with that code."));
            // Goes by membership, so a member gets the notice no matter which room is open at the
            // moment.
            for (const auto& id : ctx_.hub.all_sockets())
                if (const SocketInfo* s = ctx_.hub.find(id);
                    s && store.is_member(c->id, s->user.id))
                    targets.push_back(id);
            where = {{"room", room}};
        } else if (!user.empty()) {
            auto u = ctx_.accounts.find_user(user);
            if (!u) return reply(HttpResponse::error(404, "No user with that name was found."));
            targets = ctx_.hub.sockets_of_user(u->id);
            where = {{"user", u->username}};
        } else {
            targets = ctx_.hub.all_sockets();
        }
        // The notice goes to each socket, but recipients counts people: two sockets of one user
        // add one. An id whose socket the hub no longer finds is not counted.
        std::set<std::int64_t> people;
        for (const auto& id : targets) {
            if (const SocketInfo* s = ctx_.hub.find(id)) people.insert(s->user.id);
            ctx_.hub.emit_to_socket(id, "force-update", notice);
        }
        audit(ctx_,
              AuditEntry(req.user->id, "force_update", "server")
                  .with({{"notice", notice}, {"target", where}, {"recipients", people.size()}})
                  .rated(type == "mandatory" ? "warning" : "info")
                  .from_ip(req.remote_ip));
        reply(HttpResponse::ok({{"success", true}, {"recipients", people.size()}}));
    }

    // Sockets below the lowest supported version are turned away.
    std::optional<std::string> version_refusal(const json& auth) const {
        const std::string min = ctx_.settings.get_or("min_client_version", "");
        // Without a stored minimum nobody is refused. Neither is a client that gives no version or
        // one that is not three numbers, as there is nothing to compare.
        if (min.empty() || !auth.is_object()) return std::nullopt;
        auto it = auth.find("appVersion");
        if (it == auth.end() || !it->is_string()) return std::nullopt;
        const std::string v = it->get<std::string>();
        // With a minimum of 3.2.0, 3.10.0 is let in and 3.1.9 is refused.
        if (!server_admin::is_version(v) || compare_versions(v, min) >= 0) return std::nullopt;
        return "Update required: version " + min + " or newer.";
    }

    // ---- TURN ----

    void turn_get(const HttpRequest& req, Reply reply) {
        if (!may(ctx_, *req.user, Right::admin))
            return reply(HttpResponse::error(403, "Forbidden"));
        const TurnConfig c = turn_config(ctx_.settings);
        auto plain = [](const TurnField& f) {
            return json{{"value", f.value}, {"source", f.source}};
        };
        // The password and the secret never leave whole: a mask and the last four characters.
        auto hidden = [](const TurnField& f) {
            return json{{"configured", !f.value.empty()},
                        {"preview", server_admin::secret_preview(f.value)},
                        {"source", f.source}};
        };
        const std::string mode = c.mode();
        // An empty mode means that the saved fields are not enough for a relay; the page is then
        // told "stun".
        reply(HttpResponse::ok({{"success", true},
                                {"fields",
                                 {{"urls", plain(c.urls)},
                                  {"username", plain(c.username)},
                                  {"password", hidden(c.password)},
                                  {"secret", hidden(c.secret)}}},
                                {"relayActive", !mode.empty()},
                                {"mode", mode.empty() ? "stun" : mode}}));
    }

    // Pairs the field names used in requests with the keys they are stored under. turn_save walks
    // this table and not the request, so unknown names in a request are ignored.
    static constexpr std::pair<const char*, const char*> turn_keys[] = {
        {"urls", turn_urls_key},
        {"username", turn_username_key},
        {"password", turn_password_key},
        {"secret", turn_secret_key}};

    // Checks all fields before storing any: a return inside the loop leaves the saved
    // configuration as it was.
    void turn_save(const HttpRequest& req, Reply reply) {
        if (!may(ctx_, *req.user, Right::admin))
            return reply(HttpResponse::error(403, "Forbidden"));
        auto body = body_object(req);
        if (!body) return reply(HttpResponse::error(400, "Send the fields to save."));
        const json fields = body->value("fields", json::object());
        const json clear = body->value("clear", json::array());
        if (!fields.is_object() || !clear.is_array())
            return reply(HttpResponse::error(400, "Send the fields to save."));
        std::vector<std::pair<std::string, std::string>> changes;
        json changed = json::array();
        for (const auto& [name, key] : turn_keys) {
            // Clearing has to be asked for by name, because a blank field means "keep". It wins if
            // the same request also carries a value for that field.
            if (std::find(clear.begin(), clear.end(), json(name)) != clear.end()) {
                changes.emplace_back(key, "");
                changed.push_back(name);
                continue;
            }
            if (!fields.contains(name)) continue;
            if (!fields[name].is_string())
                return reply(HttpResponse::error(400, std::string(name) + " must be text."));
            std::string v = trim(fields[name].get<std::string>());
            // The page is shown only a mask of the password and secret, so it sends them blank
            // unless they were retyped. Blank must therefore not overwrite what is saved.
            if (v.empty()) continue;
            if (std::string(name) == "urls") {
                auto urls = server_admin::turn_urls(v);
                if (!urls || urls->empty())
                    return reply(HttpResponse::error(
                        400, "Each URL must start with turn:, turns: or stun:."));
                // Stored in one form whatever was typed: "turn:a", an empty line and "turn:b"
                // become "turn:a,turn:b".
                v.clear();
                for (const auto& u : *urls) v += (v.empty() ? "" : ",") + u;
            } else if (v.size() > 256 || v.find_first_of("\r\n") != std::string::npos) {
                return reply(HttpResponse::error(400, std::string(name) + " is not valid."));
            }
            changes.emplace_back(key, v);
            changed.push_back(name);
        }
        // Written together, so that a new user name is not stored without the password sent along
        // with it.
        ctx_.settings.set_many(changes);
        // Which fields changed, never their values.
        audit(ctx_, AuditEntry(req.user->id, "update_turn", "server")
                        .with({{"fields", changed}})
                        .from_ip(req.remote_ip));
        reply(HttpResponse::ok({{"success", true}, {"ok", true}}));
    }

    // The ICE servers the typed values would give (blank password or secret: the saved one), so
    // that the page can dial the relay before saving.
    void turn_test(const HttpRequest& req, Reply reply) {
        if (!may(ctx_, *req.user, Right::admin))
            return reply(HttpResponse::error(403, "Forbidden"));
        auto body = body_object(req);
        const json fields = body ? body->value("fields", json::object()) : json::object();
        if (!fields.is_object()) return reply(HttpResponse::error(400, "Send the fields to test."));
        // Starts from the saved configuration and lays the typed values over this local copy;
        // nothing is written back.
        TurnConfig c = turn_config(ctx_.settings);
        auto take = [&](const char* name, TurnField& f) {
            if (fields.contains(name) && fields[name].is_string()) {
                const std::string v = trim(fields[name].get<std::string>());
                // Blank leaves the saved value and its source in place, so an unchanged secret can
                // be tested without typing it again.
                if (!v.empty()) f = {v, "typed"};
            }
        };
        take("urls", c.urls);
        take("username", c.username);
        take("password", c.password);
        take("secret", c.secret);
        // Checked after the merge, so saved URLs go through the same test as typed ones.
        auto urls = server_admin::turn_urls(c.urls.value);
        if (!urls || urls->empty())
            return reply(
                HttpResponse::error(400, "Could not build test config: no valid TURN URL."));
        const std::string mode = c.mode();
        if (mode.empty())
            return reply(HttpResponse::error(400,
                                             "Could not build test config: a shared secret, or a "
                                             "user name and password, is needed."));
        json entry = {{"urls", *urls}};
        if (mode == "secret") {
            // Derives a temporary login from the shared secret, with an expiry in Unix seconds ten
            // minutes from now: milliseconds / 1000 + 600. The secret itself is not part of the
            // answer.
            const auto cred = turn_rest_credential(c.secret.value, req.user->id,
                                                   ctx_.clock.now_ms() / 1000 + 600);
            entry["username"] = cred.first;
            entry["credential"] = cred.second;
        } else {
            entry["username"] = c.username.value;
            entry["credential"] = c.password.value;
        }
        reply(HttpResponse::ok({{"success", true},
                                {"iceServers", json::array({entry})},
                                {"urls", *urls},
                                {"mode", mode}}));
    }

    // Held by reference, so the context must outlive all the handlers and the timer.
    ServerContext& ctx_;
    boost::asio::steady_timer timer_;
    // True from start_cleanup until the last cleanup_step of that run.
    bool running_ = false;
};

void ServerAdmin::install(FeatureRegistry& r) {
    // The primary key allows one invitation per user, on which INSERT OR IGNORE relies. The
    // cascade drops it when the user's row is deleted.
    r.add_migration("server-admin-001-gatekeeper",
                    "CREATE TABLE gatekeeper_invites ("
                    " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                    " invited_by INTEGER NOT NULL DEFAULT 0,"
                    " created_at INTEGER NOT NULL)");
    // Copied into the handlers below, which keep the object alive after register_server_admin has
    // returned.
    auto self = shared_from_this();
    // Holds r by reference and so may be used only inside install; the handler it registers
    // captures just self and the method.
    auto on = [&r, self](const char* name, void (ServerAdmin::*fn)(SocketEvent&)) {
        r.on_event(name, [self, fn](SocketEvent& ev) { ((*self).*fn)(ev); });
    };
    on("update-server-setting", &ServerAdmin::on_update);
    on("update-server-settings", &ServerAdmin::on_update_many);
    // Answers only the socket that asked, unlike a change to the list, which goes to all sockets
    // of the administrator.
    r.on_event("get-gatekeeper", [self](SocketEvent& ev) {
        if (!self->admin_only(ev)) return;
        self->send_list(ev.socket.id);
        if (ev.ack) ev.ack.ok();
    });
    on("gatekeeper-user-search", &ServerAdmin::on_gate_search);
    r.on_event("gatekeeper-invite-add",
               [self](SocketEvent& ev) { self->on_gate_change(ev, true); });
    r.on_event("gatekeeper-invite-remove",
               [self](SocketEvent& ev) { self->on_gate_change(ev, false); });
    on("run-cleanup-now", &ServerAdmin::on_cleanup_now);

    auto route = [self](void (ServerAdmin::*fn)(const HttpRequest&, Reply)) {
        return [self, fn](const HttpRequest& req, Reply reply) {
            ((*self).*fn)(req, std::move(reply));
        };
    };
    r.add_upload_route("/api/upload-server-icon", route(&ServerAdmin::upload_icon), RouteAuth::user,
                       icon_max_bytes + multipart_overhead);
    r.add_route("GET", "/api/admin/version-info", route(&ServerAdmin::version_info));
    r.add_route("POST", "/api/admin/min-version", route(&ServerAdmin::set_min_version),
                RouteAuth::user, 4096);
    r.add_route("POST", "/api/admin/force-update", route(&ServerAdmin::force_update),
                RouteAuth::user, 16 * 1024);
    r.add_route("GET", "/api/admin/turn", route(&ServerAdmin::turn_get));
    r.add_route("POST", "/api/admin/turn", route(&ServerAdmin::turn_save), RouteAuth::user,
                16 * 1024);
    r.add_route("POST", "/api/admin/turn/test", route(&ServerAdmin::turn_test), RouteAuth::user,
                16 * 1024);

    // Stops a new sign-in while the gate is closed. The handshake check below repeats the test for
    // each connecting socket, because somebody who signed in before the gate closed could
    // otherwise come back with the old session.
    r.add_sign_in_check([self](const AuthUser& user) -> std::optional<std::string> {
        if (self->passes_gate(user)) return std::nullopt;
        return "Sign-in is limited to invited users right now.";
    });
    r.add_handshake_check(
        [self](const AuthUser& user, const json& auth) -> std::optional<std::string> {
            // The gate is tested before the version, so a user who is not invited is not told to
            // update first.
            if (!self->passes_gate(user)) return std::string("ACCESS_RESTRICTED");
            return self->version_refusal(auth);
        });
    schedule_cleanup();
}

}  // namespace

void register_server_admin(FeatureRegistry& registry, ServerContext& ctx) {
    // The pointer made here is temporary; once install returns, the object lives through the
    // copies held by its handlers and its timer.
    std::make_shared<ServerAdmin>(ctx)->install(registry);
}

}  // namespace zc
