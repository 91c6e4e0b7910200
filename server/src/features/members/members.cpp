/*
 * Answers the socket events and the one HTTP route of the members window. A handler takes the
 * caller's Rights from their permission standing, resolves the target account, changes the
 * database, and only then writes the audit entry and sends events. Rights also decides which
 * fields a list or profile carries, while feature hooks add their own fields to the same JSON. The
 * one piece of state kept between events is the set of watching sockets, which hear about bans,
 * deletions and room changes. Password checks run through run_blocking, so their completions work
 * on copies of the request data and not on the event itself.
 */
#include "features/members/members.h"

#include <memory>
#include <set>

#include "common/text.h"
#include "core/accounts.h"
#include "core/audit.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/request.h"
#include "core/social.h"
#include "features/members/rules.h"

namespace zc {
namespace {

// What the caller may see and do in the members window.
struct Rights {
    // Every flag starts as false, so a right that rights_of does not set is a right the caller
    // lacks.
    bool admin = false;
    bool view = false;
    bool network = false;
    bool promote = false;
    bool kick = false;
    bool ban = false;
    // E-mail, age and coin balances: administrators only.
    bool personal = false;

    // The client gets these flags as callerPerms to decide which controls to show. The network and
    // personal flags are left out because they only steer what the server puts into its answers.
    // Handlers compute the rights again for each request, so nothing sent here is ever taken back
    // as proof.
    json to_json() const {
        return {{"isAdmin", admin},      {"canChangePassword", admin},
                {"canPromote", promote}, {"canKick", kick},
                {"canBan", ban},         {"canViewProfile", view}};
    }
};

// Reads the standing afresh on each call, so a changed role counts from the next event on. Viewing
// is open in three ways: a caller at level 25 passes without the permission, while one at level 24
// needs view_all_members or administrator standing. The network, promote, kick and ban flags rest
// on has() alone, and the personal flag follows administrator standing.
Rights rights_of(ServerContext& ctx, const AuthUser& user) {
    const auto s = Permissions(ctx).standing(user.id);
    Rights r;
    r.admin = s.admin;
    r.view = s.admin || s.level >= 25 || s.has("view_all_members");
    r.network = s.has("view_network_info");
    r.promote = s.has("promote_user") || s.has("manage_roles");
    r.kick = s.has("kick_user");
    r.ban = s.has("ban_user");
    r.personal = s.admin;
    return r;
}

// Reads the optional reason of a staff action. A missing or null reason is an empty string and no
// error; a number or object sets the error. Callers must test the error and not the returned text,
// because a reason that is too long is returned along with its error.
std::string reason_of(const json& p, std::string& error) {
    auto it = p.find("reason");
    if (it == p.end() || it->is_null()) return "";
    if (!it->is_string()) {
        error = "The reason must be text.";
        return "";
    }
    // Trimming comes before counting, so 200 characters with spaces around them still pass, while
    // 201 after trimming are refused.
    std::string reason = trim(it->get<std::string>());
    if (utf8_length(reason) > 200) error = "The reason may have at most 200 characters.";
    return reason;
}

// Must be owned by a shared_ptr, as register_members does with make_shared, because on_self_delete
// calls shared_from_this to outlive its background work.
class Members : public std::enable_shared_from_this<Members> {
public:
    explicit Members(ServerContext& ctx) : ctx_(ctx) {}

    // The names of the rooms the user has open now.
    json current_rooms(std::int64_t user_id) const {
        // A set, since one user may have several sockets in the same room: two windows in
        // "room:abc" give the code "abc" once. It also puts the result in order of room code. Hub
        // rooms without the "room:" prefix are not chat rooms of this kind and are skipped.
        std::set<std::string> codes;
        for (const auto& sid : ctx_.hub.sockets_of_user(user_id))
            for (const auto& r : ctx_.hub.rooms_of(sid))
                if (r.rfind("room:", 0) == 0) codes.insert(r.substr(5));
        ChannelStore store(ctx_);
        json out = json::array();
        // A code the store no longer knows is dropped silently, and so is a direct-message
        // channel, so staff do not see who is in a private conversation.
        for (const auto& code : codes)
            if (auto c = store.find_by_code(code); c && !c->is_dm)
                out.push_back({{"name", c->name}, {"code", c->code}});
        return out;
    }

    // Roles given for a single channel are filtered out by the scope test, which leaves the ones
    // that hold on the whole server.
    json server_roles(std::int64_t user_id) const {
        json roles = json::array();
        for (const auto& a : Permissions(ctx_).assignments(user_id))
            if (a.channel_id == server_scope)
                roles.push_back({{"name", a.name}, {"color", a.color}, {"level", a.level}});
        return roles;
    }

    // The fields other features add: country, balances, e-mail, services.
    void add_feature_fields(std::int64_t id, const Rights& r, bool profile, json& out) const {
        // The first flag tells a hook whether it fills a full profile or a list row. The other two
        // both follow the personal right, so a hook sees them set for administrators only. Hooks
        // write straight into the JSON passed in, which is why callers put their own fields there
        // first.
        const MemberView view{profile, r.personal, r.personal};
        for (const auto& hook : ctx_.registry.member_fields_hooks()) hook(id, view, out);
    }

    // Builds one row of the member list. The rights are those of the viewer and not of the member
    // described. Each row runs its own queries for the card, channels, roles and rooms, so the
    // cost of a list grows with the number of accounts.
    json member(const UserRow& u, const Rights& r) const {
        json card = ctx_.accounts.user_card(u.id, ctx_.registry);
        json list = json::array();
        auto st = ctx_.db.prepare(
            "SELECT c.id, c.name FROM channel_members m JOIN channels c ON c.id = m.channel_id"
            " WHERE m.user_id = ? AND c.is_dm = 0 ORDER BY c.name");
        st.bind(1, u.id);
        while (st.step()) list.push_back({{"id", st.get_int(0)}, {"name", st.get_text(1)}});
        // The channel count and the channel list come from the same query, which leaves out direct
        // messages, so the two agree. A banned user is shown as offline whatever the hub says.
        json m = {{"id", u.id},
                  {"username", u.username},
                  {"displayName", u.shown_name()},
                  {"avatar", card.value("avatar", "")},
                  {"avatarShape", card.value("avatarShape", "circle")},
                  {"isAdmin", u.role == "admin"},
                  {"roles", server_roles(u.id)},
                  {"banned", u.banned},
                  {"online", !u.banned && ctx_.hub.is_online(u.id)},
                  {"statusText", card.value("statusText", "")},
                  {"createdAt", iso_time(u.created_at)},
                  {"channels", list.size()},
                  {"channelList", list},
                  {"currentRooms", current_rooms(u.id)}};
        // These keys are copied only when the card has them, so a client must treat them as
        // optional and not expect null.
        for (const char* k : {"subTier", "subColor"})
            if (card.contains(k)) m[k] = card[k];
        add_feature_fields(u.id, r, false, m);
        if (r.network) {
            // The first socket the hub can still look up supplies the address, and the break stops
            // there. A user with several connections therefore shows one address, and an offline
            // user has no ip key at all.
            for (const auto& sid : ctx_.hub.sockets_of_user(u.id))
                if (const auto* info = ctx_.hub.find(sid)) {
                    m["ip"] = info->remote_ip;
                    if (!info->mac_addresses.empty()) m["mac"] = info->mac_addresses.front();
                    break;
                }
        }
        return m;
    }

    void on_list(SocketEvent& ev) {
        const auto r = rights_of(ctx_, ev.socket.user);
        if (!r.view) return fail(ev, ctx_, "You do not have permission to view all members.");
        json members = json::array();
        auto st = ctx_.db.prepare("SELECT id FROM users WHERE deleted = 0 ORDER BY id");
        // The ids are read to the end before any row is built, so this statement has finished by
        // the time member() runs its own queries. An account that find_active_user no longer
        // returns is skipped, and the audit entries below count only the rows really built.
        std::vector<std::int64_t> ids;
        while (st.step()) ids.push_back(st.get_int(0));
        for (auto id : ids)
            if (auto u = ctx_.accounts.find_active_user(id)) members.push_back(member(*u, r));
        json channels = json::array();
        for (const auto& c : ChannelStore(ctx_).list_rooms())
            channels.push_back(
                {{"id", c.id},
                 {"name", c.name},
                 {"parentId", c.parent_channel_id ? json(*c.parent_channel_id) : json(nullptr)}});
        // Addresses are personal data: every list that carried them is on record.
        if (r.network)
            audit(ctx_, AuditEntry(ev.socket.user.id, "view_network_info", "user_mgmt")
                            .with({{"members", members.size()}})
                            .from_ip(ev.socket.remote_ip));
        // Kept apart from the network entry because the two rights are independent: one request
        // may write both entries, one of them or neither.
        if (r.personal)
            audit(ctx_, AuditEntry(ev.socket.user.id, "view_personal_info", "user_mgmt")
                            .with({{"members", members.size()}})
                            .from_ip(ev.socket.remote_ip));
        ev.ack.ok({{"members", members}, {"callerPerms", r.to_json()}, {"allChannels", channels}});
    }

    void on_profile(SocketEvent& ev) {
        const auto r = rights_of(ctx_, ev.socket.user);
        if (!r.view) return fail(ev, ctx_, "You do not have permission to view profiles.");
        auto id = id_field(ev.payload(), "userId");
        // A missing or malformed userId ends in the same answer as an unknown account.
        auto u = id ? ctx_.accounts.find_active_user(*id) : std::nullopt;
        if (!u) return fail(ev, ctx_, "User not found.");
        json card = ctx_.accounts.user_card(u->id, ctx_.registry);
        // Stays null for a user who is not banned and becomes an object for one who is. The list
        // sends a plain boolean under the same key, so the two shapes must not be mixed up.
        json ban = nullptr;
        if (u->banned) {
            // The LEFT JOIN keeps the ban row even when banned_by matches no user, and the name is
            // then an empty string. If there is no ban row at all, the reason stored on the
            // account is sent alone, without a time or a name.
            auto st = ctx_.db.prepare(
                "SELECT b.created_at, IFNULL(a.username, ''), b.reason FROM server_bans b"
                " LEFT JOIN users a ON a.id = b.banned_by WHERE b.user_id = ?");
            st.bind(1, u->id);
            ban = st.step() ? json{{"at", iso_time(st.get_int(0))},
                                   {"by", st.get_text(1)},
                                   {"reason", st.get_text(2)}}
                            : json{{"reason", u->ban_reason}};
        }
        // The NOT NULL test in the query turns "never signed in" into no row, which becomes null
        // in the profile instead of a time made from zero.
        const auto last_login = ctx_.db.query_int(
            "SELECT last_sign_in_at FROM users WHERE id = ? AND last_sign_in_at IS NOT NULL",
            u->id);
        json profile = {
            {"id", u->id},
            {"username", u->username},
            {"displayName", u->shown_name()},
            {"avatar", card.value("avatar", "")},
            {"avatarShape", card.value("avatarShape", "circle")},
            {"roles", server_roles(u->id)},
            {"isBot", false},
            {"banned", ban},
            {"online", !u->banned && ctx_.hub.is_online(u->id)},
            {"status", u->status},
            {"statusText", card.value("statusText", "")},
            {"createdAt", iso_time(u->created_at)},
            {"lastLoginAt", last_login ? json(iso_time(*last_login)) : json(nullptr)},
            {"friends", accepted_friend_ids(ctx_, u->id).size()},
            {"currentRooms", current_rooms(u->id)},
        };
        if (card.contains("subColor")) profile["subColor"] = card["subColor"];
        // Must run before the network block below, which copies the country that a hook may have
        // added here.
        add_feature_fields(u->id, r, true, profile);
        if (r.network) {
            for (const auto& sid : ctx_.hub.sockets_of_user(u->id))
                if (const auto* info = ctx_.hub.find(sid)) {
                    profile["network"] = {{"ip", info->remote_ip}};
                    if (profile.contains("country"))
                        profile["network"]["country"] = profile["country"];
                    break;
                }
            // Written whenever the viewer holds the network right, even if the user is offline and
            // no address was found. The entry names the user looked at, where the list's entry
            // gives only a count.
            audit(ctx_, AuditEntry(ev.socket.user.id, "view_network_info", "user_mgmt")
                            .on_user(u->id)
                            .from_ip(ev.socket.remote_ip));
        }
        if (r.personal)
            audit(ctx_, AuditEntry(ev.socket.user.id, "view_personal_info", "user_mgmt")
                            .on_user(u->id)
                            .from_ip(ev.socket.remote_ip));
        ev.ack.ok({{"profile", profile}});
    }

    // The target of a staff action on an account: it exists, is not the caller, and is outranked.
    std::optional<UserRow> outranked_target(SocketEvent& ev) {
        auto id = id_field(ev.payload(), "userId");
        auto u = id ? ctx_.accounts.find_active_user(*id) : std::nullopt;
        if (!u) {
            fail(ev, ctx_, "User not found.");
            return std::nullopt;
        }
        // Tested before the rank so that acting on oneself gets its own message and not the one
        // about rank.
        if (u->id == ev.socket.user.id) {
            fail(ev, ctx_, "You cannot do that to yourself.");
            return std::nullopt;
        }
        if (!Permissions(ctx_).outranks(ev.socket.user.id, u->id)) {
            fail(ev, ctx_, "You can only act on members below your rank.");
            return std::nullopt;
        }
        return u;
    }

    void tell_watchers(const std::string& event, const json& payload) {
        // Each watcher gets the event on its own socket, so a staff member with two windows hears
        // it only in those that asked to watch.
        for (const auto& sid : watchers_) ctx_.hub.emit_to_socket(sid, event, payload);
    }

    // Removes the user's messages, keeping archived and pinned ones.
    void scrub(std::int64_t user_id) {
        // Replies that point at the messages about to go are cut loose first, so none is left
        // referring to a deleted row. Both statements must keep the same condition: if only the
        // DELETE were widened, some replies would still point at removed messages. Callers run
        // this inside their own transaction.
        ctx_.db.exec(
            "UPDATE messages SET reply_to = NULL WHERE reply_to IN (SELECT id FROM messages WHERE "
            "user_id = ? AND is_archived = 0 AND pinned = 0)",
            user_id);
        ctx_.db.exec("DELETE FROM messages WHERE user_id = ? AND is_archived = 0 AND pinned = 0",
                     user_id);
    }

    void on_ban(SocketEvent& ev) {
        if (!rights_of(ctx_, ev.socket.user).ban)
            return fail(ev, ctx_, "You do not have permission to ban members.");
        auto u = outranked_target(ev);
        if (!u) return;
        // Relies on find_active_user returning banned accounts too; the unban handler needs the
        // same.
        if (u->banned) return fail(ev, ctx_, "That user is already banned.");
        std::string error;
        const auto reason = reason_of(ev.payload(), error);
        if (!error.empty()) return fail(ev, ctx_, error);
        const bool scrub_messages = ev.payload().value("scrubMessages", false) == true;
        {
            // The flag on the account, the ban row and the optional scrub are committed together,
            // so a ban is not left half recorded. The audit entry and the events wait until after
            // the commit, so nobody is told of a ban that was not stored.
            Database::Transaction tx(ctx_.db);
            ctx_.db.exec("UPDATE users SET banned = 1, ban_reason = ? WHERE id = ?", reason, u->id);
            // The user id is the table's primary key, so a row left from an earlier ban is
            // replaced and does not make the insert fail.
            ctx_.db.exec(
                "INSERT OR REPLACE INTO server_bans(user_id, banned_by, reason, created_at)"
                " VALUES(?, ?, ?, ?)",
                u->id, ev.socket.user.id, reason, ctx_.clock.now_ms());
            if (scrub_messages) scrub(u->id);
            tx.commit();
        }
        audit(ctx_, AuditEntry(ev.socket.user.id, "ban_user", "moderation")
                        .on_user(u->id)
                        .rated("warning")
                        .with({{"reason", reason}, {"scrubMessages", scrub_messages}})
                        .from_ip(ev.socket.remote_ip));
        // The notice goes out before the disconnect, because afterwards the user has no socket
        // left to receive the reason on.
        ctx_.hub.emit_to_user(u->id, "banned", json{{"reason", reason}});
        ctx_.hub.disconnect_user(u->id);
        tell_watchers("user-ban-changed", {{"userId", u->id}, {"banned", true}});
        ev.ack.ok();
    }

    void on_unban(SocketEvent& ev) {
        if (!rights_of(ctx_, ev.socket.user).ban)
            return fail(ev, ctx_, "You do not have permission to unban members.");
        auto u = outranked_target(ev);
        if (!u) return;
        if (!u->banned) return fail(ev, ctx_, "That user is not banned.");
        // Clears both places a ban lives in: the flag and reason on the account, and the row that
        // records who banned, why and when.
        ctx_.db.exec("UPDATE users SET banned = 0, ban_reason = '' WHERE id = ?", u->id);
        ctx_.db.exec("DELETE FROM server_bans WHERE user_id = ?", u->id);
        audit(ctx_, AuditEntry(ev.socket.user.id, "unban_user", "moderation")
                        .on_user(u->id)
                        .from_ip(ev.socket.remote_ip));
        tell_watchers("user-ban-changed", {{"userId", u->id}, {"banned", false}});
        ev.ack.ok();
    }

    void on_delete(SocketEvent& ev) {
        // Asks for administrator standing and not for a single permission, and the target must
        // still be outranked by the caller.
        if (!rights_of(ctx_, ev.socket.user).admin)
            return fail(ev, ctx_, "Only administrators can delete accounts.");
        auto u = outranked_target(ev);
        if (!u) return;
        std::string error;
        const auto reason = reason_of(ev.payload(), error);
        if (!error.empty()) return fail(ev, ctx_, error);
        const bool scrub_messages = ev.payload().value("scrubMessages", false) == true;
        {
            Database::Transaction tx(ctx_.db);
            // The users row stays and is only marked as deleted, so old messages and audit entries
            // still have an account to refer to. Sessions and roles are really removed.
            ctx_.db.exec("UPDATE users SET deleted = 1 WHERE id = ?", u->id);
            // Keeps a copy of the names as they were at deletion. An empty reason is stored here
            // as "Removed by staff", while the audit entry below keeps the empty text the caller
            // sent.
            ctx_.db.exec(
                "INSERT INTO deleted_users(user_id, username, display_name, reason, deleted_by,"
                " deleted_at) VALUES(?, ?, ?, ?, ?, ?)",
                u->id, u->username, u->display_name, reason.empty() ? "Removed by staff" : reason,
                ev.socket.user.id, ctx_.clock.now_ms());
            ctx_.db.exec("DELETE FROM sessions WHERE user_id = ?", u->id);
            ctx_.db.exec("DELETE FROM user_roles WHERE user_id = ?", u->id);
            if (scrub_messages) scrub(u->id);
            tx.commit();
        }
        audit(ctx_, AuditEntry(ev.socket.user.id, "delete_user", "user_mgmt")
                        .on_user(u->id)
                        .rated("critical")
                        .with({{"reason", reason}, {"scrubMessages", scrub_messages}})
                        .from_ip(ev.socket.remote_ip));
        ctx_.hub.force_logout(u->id, "account_deleted");
        tell_watchers("user-deleted", {{"userId", u->id}});
        ev.ack.ok();
    }

    // The signed-in user deletes their own account, after proving the password off the loop.
    void on_self_delete(SocketEvent& ev) {
        // The completion runs later, when the event may be gone, so the caller, the address and
        // the ack are copied out of it here.
        const AuthUser caller = ev.socket.user;
        const json& p = ev.payload();
        // A payload that is not an object yields an empty password and is refused on the next
        // line, so the code below may treat it as an object.
        const std::string password = p.is_object() ? string_field(p, "password") : std::string();
        if (password.empty()) return fail(ev, ctx_, "Password is required.");
        auto row = ctx_.accounts.find_active_user(caller.id);
        if (!row) return fail(ev, ctx_, "Account not found.");
        // Checked before the costly password work. It keeps an administrator from removing the
        // account that runs the server.
        if (Permissions(ctx_).standing(caller.id).admin)
            return fail(ev, ctx_,
                        "The administrator cannot delete this account. Transfer admin first.");
        const bool scrub_messages = p.value("scrubMessages", false) == true;
        auto ack = ev.ack;
        auto self = shared_from_this();
        const std::string ip = ev.socket.remote_ip;
        ctx_.run_blocking(
            [hash = row->password_hash, password] {
                // A password over 1024 bytes counts as wrong without being hashed, which bounds
                // the work one request can cause. The worker holds copies of two strings and
                // touches neither the database nor the hub.
                return password.size() <= 1024 && Accounts::verify_password(hash, password);
            },
            [self, caller, scrub_messages, ack, ip](bool ok) mutable {
                auto& c = self->ctx_;
                if (!ok) return ack.fail("Incorrect password.");
                // The account is looked up again because it may have been deleted while the
                // password was being checked. Without this, a second deleted_users row could be
                // written for it.
                auto u = c.accounts.find_active_user(caller.id);
                if (!u) return ack.fail("Account not found.");
                {
                    Database::Transaction tx(c.db);
                    c.db.exec("UPDATE users SET deleted = 1 WHERE id = ?", u->id);
                    c.db.exec(
                        "INSERT INTO deleted_users(user_id, username, display_name, reason, "
                        "deleted_by, deleted_at) VALUES(?, ?, ?, ?, ?, ?)",
                        u->id, u->username, u->display_name, "Deleted by the user", u->id,
                        c.clock.now_ms());
                    c.db.exec("DELETE FROM sessions WHERE user_id = ?", u->id);
                    c.db.exec("DELETE FROM user_roles WHERE user_id = ?", u->id);
                    if (scrub_messages) self->scrub(u->id);
                    tx.commit();
                }
                audit(c, AuditEntry(u->id, "self_delete_account", "user_mgmt")
                             .on_user(u->id)
                             .rated("warning")
                             .with({{"scrubMessages", scrub_messages}})
                             .from_ip(ip));
                // The answer goes out before the forced logout, since the caller's own socket is
                // among those the logout concerns.
                ack.ok();
                c.hub.force_logout(u->id, "account_deleted");
                self->tell_watchers("user-deleted", {{"userId", u->id}});
            },
            [ack](const HttpResponse&) mutable { ack.fail("Server error"); });
    }

    // Takes a member out of a single channel. It needs the kick right and a target of lower rank,
    // and it refuses direct messages with the same answer as a channel that does not exist.
    void on_remove_from_channel(SocketEvent& ev) {
        if (!rights_of(ctx_, ev.socket.user).kick)
            return fail(ev, ctx_, "You do not have permission to remove members from channels.");
        auto u = outranked_target(ev);
        if (!u) return;
        auto cid = id_field(ev.payload(), "channelId");
        ChannelStore store(ctx_);
        auto c = cid ? store.find_by_id(*cid) : std::nullopt;
        if (!c || c->is_dm) return fail(ev, ctx_, "Channel not found.");
        if (!store.is_member(c->id, u->id)) return fail(ev, ctx_, "They are not in that channel.");
        // Membership ends first, then the user's open windows are put out of the room. The list
        // sent further down is built after both, so the channel is already missing from it.
        store.remove_member(c->id, u->id);
        ctx_.registry.evict_from_room(c->code, u->id);
        audit(ctx_, AuditEntry(ev.socket.user.id, "remove_member", "channels")
                        .on_user(u->id)
                        .in_channel(c->id)
                        .from_ip(ev.socket.remote_ip));
        ctx_.hub.emit_to_user(u->id, "channels-list", store.list_for_user(AuthUser{u->id}));
        ev.ack.ok();
    }

    // Repeating either call does no harm: a second watch adds nothing to the set, and removing a
    // socket that never watched changes nothing.
    void watch(const std::string& socket_id, bool on) {
        if (on)
            watchers_.insert(socket_id);
        else
            watchers_.erase(socket_id);
    }
    bool watching(const std::string& socket_id) const { return watchers_.count(socket_id) > 0; }

    void rooms_changed(std::int64_t user_id) {
        // Runs on each room change of any user, so with nobody watching it returns before
        // current_rooms does its lookups.
        if (watchers_.empty()) return;
        tell_watchers("member-rooms-changed",
                      {{"userId", user_id}, {"rooms", current_rooms(user_id)}});
    }

    ServerContext& ctx_;

private:
    std::set<std::string> watchers_;
};

// Sets a new password for a user after the administrator confirms with their own. The cheap checks
// come first and the hashing last. An administrator may change their own password here, which is
// why the rank test is skipped when target and caller are the same.
void change_password(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    const AuthUser caller = *req.user;
    if (!Permissions(ctx).standing(caller.id).admin)
        return reply(HttpResponse::error(403, "Only administrators can change passwords."));
    auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send the user and the new password."));
    auto id = id_field(*body, "userId");
    auto target = id ? ctx.accounts.find_active_user(*id) : std::nullopt;
    if (!target) return reply(HttpResponse::error(404, "User not found."));
    if (target->id != caller.id && !Permissions(ctx).outranks(caller.id, target->id))
        return reply(HttpResponse::error(403, "You can only act on members below your rank."));
    const std::string fresh = string_field(*body, "newPassword");
    if (auto why = member_rules::password_problem(fresh))
        return reply(HttpResponse::error(400, *why));
    const std::string mine = string_field(*body, "password");
    if (mine.empty()) return reply(HttpResponse::error(400, "Enter your own password to confirm."));
    auto own = ctx.accounts.find_active_user(caller.id);
    if (!own) return reply(HttpResponse::error(401, "Invalid token"));
    // Carries both results of the background work back in one value. The hash stays empty unless
    // the caller's password was right, and the new password is hashed only in that case.
    struct Outcome {
        bool verified = false;
        std::string hash;
    };
    ctx.run_blocking(
        [own_hash = own->password_hash, mine, fresh]() {
            Outcome o;
            o.verified = Accounts::verify_password(own_hash, mine);
            if (o.verified) o.hash = Accounts::hash_password(fresh);
            return o;
        },
        [&ctx, reply, caller, target_id = target->id, name = target->username,
         ip = req.remote_ip](Outcome o) {
            if (!o.verified)
                return reply(HttpResponse::error(403, "Your password is not correct."));
            {
                Database::Transaction tx(ctx.db);
                ctx.db.exec("UPDATE users SET password_hash = ? WHERE id = ?", o.hash, target_id);
                // Every session of the account ends, the caller's own included when it is theirs.
                ctx.db.exec("DELETE FROM sessions WHERE user_id = ?", target_id);
                tx.commit();
            }
            // The old sessions are already deleted when the sockets are cut, so a client that
            // reconnects at once cannot go on with its former session.
            ctx.hub.disconnect_user(target_id);
            audit(ctx, AuditEntry(caller.id, "change_password", "user_mgmt")
                           .on_user(target_id)
                           .rated("warning")
                           .from_ip(ip));
            reply(HttpResponse::ok({{"success", true}, {"username", name}}));
        },
        reply);
}

}  // namespace

void register_members(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("moderation", {"ban-user", "unban-user", "delete-user", "remove-from-channel"});
    // A user has at most one ban row, as the user id is the key. The deletion table has its own
    // key and no foreign key, so its records do not depend on the users row.
    r.add_migration("members-001-bans-and-deletions",
                    "CREATE TABLE server_bans ("
                    " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                    " banned_by INTEGER NOT NULL DEFAULT 0,"
                    " reason TEXT NOT NULL DEFAULT '',"
                    " created_at INTEGER NOT NULL);"
                    "CREATE TABLE deleted_users ("
                    " id INTEGER PRIMARY KEY,"
                    " user_id INTEGER NOT NULL,"
                    " username TEXT NOT NULL,"
                    " display_name TEXT NOT NULL DEFAULT '',"
                    " reason TEXT NOT NULL DEFAULT '',"
                    " deleted_by INTEGER NOT NULL DEFAULT 0,"
                    " deleted_at INTEGER NOT NULL);");

    // The sign-in refusal of a banned user says since when.
    r.provide_ban_time([&ctx](std::int64_t user_id) {
        return ctx.db.query_int("SELECT created_at FROM server_bans WHERE user_id = ?", user_id);
    });
    // The handlers below each hold this pointer, which keeps the object alive after this function
    // returns and gives them one shared set of watchers.
    auto m = std::make_shared<Members>(ctx);
    r.on_event("get-all-members", [m](SocketEvent& ev) { m->on_list(ev); });
    r.on_event("admin-member-profile", [m](SocketEvent& ev) { m->on_profile(ev); });
    r.on_event("ban-user", [m](SocketEvent& ev) { m->on_ban(ev); });
    r.on_event("unban-user", [m](SocketEvent& ev) { m->on_unban(ev); });
    r.on_event("delete-user", [m](SocketEvent& ev) { m->on_delete(ev); });
    r.on_event("self-delete-account", [m](SocketEvent& ev) { m->on_self_delete(ev); });
    r.on_event("remove-from-channel", [m](SocketEvent& ev) { m->on_remove_from_channel(ev); });
    // The right to view is checked once, when the watch begins, and not again for each event sent.
    // The ack is tested first because a client may send this event without asking for an answer.
    r.on_event("watch-member-rooms", [m](SocketEvent& ev) {
        if (!rights_of(m->ctx_, ev.socket.user).view)
            return fail(ev, m->ctx_, "You do not have permission to view all members.");
        m->watch(ev.socket.id, true);
        if (ev.ack) ev.ack.ok();
    });
    r.on_event("unwatch-member-rooms", [m](SocketEvent& ev) {
        m->watch(ev.socket.id, false);
        if (ev.ack) ev.ack.ok();
    });
    // The socket leaves the watchers first, so the message about its own user's rooms is not sent
    // to a connection that has just closed.
    r.on_disconnect([m](const SocketInfo& s) {
        m->watch(s.id, false);
        m->rooms_changed(s.user.id);
    });
    r.on_room_entered([m](const ChannelRow&, const AuthUser& u) { m->rooms_changed(u.id); });
    r.on_room_left([m](const std::string&, std::int64_t user_id, const std::string&) {
        m->rooms_changed(user_id);
    });

    r.add_route(
        "POST", "/api/admin-change-password",
        [&ctx](const HttpRequest& req, Reply reply) {
            change_password(ctx, req, reply_once(reply));
        },
        RouteAuth::user, 4096);
}

}  // namespace zc
