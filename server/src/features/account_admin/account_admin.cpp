/*
 * Answers staff requests that arrive as socket events: two lists, a name check, account creation,
 * two kinds of rename and the handover of administrator rights. Handlers check the caller's rights
 * and the input before they write anything. Work that needs a password hash runs in two halves:
 * run_blocking does the hashing, then a callback on the loop does the writes. Other requests can
 * run between the halves, so name checks are repeated in the callback. Changes are written first,
 * then audited, then announced to the clients.
 */
#include "features/account_admin/account_admin.h"

#include <boost/asio/post.hpp>

#include "common/text.h"
#include "core/accounts.h"
#include "core/audit.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/request.h"
#include "features/account_admin/rules.h"

namespace zc {
namespace {

// Staff answers of this feature come as feedback events as well as acknowledgements.
void refuse(ServerContext& ctx, SocketEvent& ev, const std::string& text) {
    // A refusal takes one way out: callers that asked for an acknowledgement get the text there,
    // and the event is sent just when there is none to fail.
    if (ev.ack) return ev.ack.fail(text);
    ctx.hub.emit_to_socket(ev.socket.id, "admin-error", text);
}

// Takes only the id from the socket's user and asks Permissions for the standing, so the answer
// does not rest on the flag the socket has carried since its handshake.
bool is_admin(ServerContext& ctx, const AuthUser& user) {
    return Permissions(ctx).standing(user.id).admin;
}

// True when another account (deleted ones too: names are never reused) has the name, ignoring
// case the Unicode way.
bool name_taken(ServerContext& ctx, const std::string& name, std::int64_t except_id = 0) {
    // Folded once here, as the wanted side stays the same for each row below.
    const std::string wanted = account_rules::folded(name);
    // The comparison is done in C++ because SQLite's own case-insensitive matching covers ASCII
    // letters only. It reads rows until one matches, so a free name costs a pass over the whole
    // table. The except_id lets an account change just the case of its own name: "anna" to "Anna"
    // would otherwise collide with itself.
    auto st = ctx.db.prepare("SELECT id, username FROM users");
    while (st.step())
        if (st.get_int(0) != except_id && account_rules::folded(st.get_text(1)) == wanted)
            return true;
    return false;
}

// Gives the refusal text, or nullopt when the password can be used. Both limits are inclusive: 8
// and 128 characters pass, 7 and 129 do not.
std::optional<std::string> password_problem(const std::string& password) {
    // Counts code points, not bytes, so an accented letter stored in two bytes counts once. The
    // empty result has to be ruled out before the count is read.
    const auto n = utf8_code_points(password);
    if (!n) return std::string("Password is not valid text.");
    if (*n < 8) return std::string("Password must be at least 8 characters.");
    if (*n > 128) return std::string("Password must be 128 characters or fewer.");
    return std::nullopt;
}

void on_get_bans(ServerContext& ctx, SocketEvent& ev) {
    const auto me = Permissions(ctx).standing(ev.socket.user.id);
    if (!me.has("ban_user")) return refuse(ctx, ev, "You do not have permission to view bans.");
    // The LEFT JOIN keeps banned users who have no server_bans row. Their time becomes 0 through
    // IFNULL and is sent as an empty string instead of a date in 1970. Sorting uses the raw
    // column, where SQLite puts NULL last in descending order, so these users close the list.
    auto st = ctx.db.prepare(
        "SELECT u.id, u.username, u.ban_reason, IFNULL(b.created_at, 0) FROM users u"
        " LEFT JOIN server_bans b ON b.user_id = u.id WHERE u.banned = 1 AND u.deleted = 0"
        " ORDER BY b.created_at DESC, u.id");
    json list = json::array();
    while (st.step())
        list.push_back({{"user_id", st.get_int(0)},
                        {"username", st.get_text(1)},
                        {"reason", st.get_text(2)},
                        {"created_at", st.get_int(3) ? json(iso_time(st.get_int(3))) : json("")}});
    // The list always goes out as an event; the acknowledgement repeats it for callers that asked
    // for one.
    ctx.hub.emit_to_socket(ev.socket.id, "ban-list", list);
    if (ev.ack) ev.ack.ok({{"bans", list}});
}

void on_get_deleted(ServerContext& ctx, SocketEvent& ev) {
    if (!is_admin(ctx, ev.socket.user))
        return refuse(ctx, ev, "Only administrators can view deleted users.");
    // Read from deleted_users, not from the users table, so the entry shows the names and reason
    // as that table holds them. Descending ids put the latest inserted row first.
    auto st = ctx.db.prepare(
        "SELECT username, display_name, reason, deleted_at FROM deleted_users ORDER BY id DESC");
    json list = json::array();
    while (st.step())
        list.push_back({{"username", st.get_text(0)},
                        {"display_name", st.get_text(1)},
                        {"reason", st.get_text(2)},
                        {"deleted_at", iso_time(st.get_int(3))}});
    ctx.hub.emit_to_socket(ev.socket.id, "deleted-users-list", list);
    if (ev.ack) ev.ack.ok({{"users", list}});
}

// Runs the same name rules and the same limit of 50 as account creation, so both judge a name
// alike. A malformed name is reported as not available, without the reason. The answer reserves
// nothing: creation checks the name again.
void on_check_username(ServerContext& ctx, SocketEvent& ev) {
    if (!is_admin(ctx, ev.socket.user)) return refuse(ctx, ev, "Only administrators can do that.");
    const std::string sent = string_field(ev.payload(), "username");
    auto read = account_rules::staff_username(sent, 50);
    // Both alternatives of the variant are strings, so the index alone tells them apart: 0 is the
    // accepted name, 1 the refusal text. The index test must come first, because std::get<0>
    // throws on a refusal.
    const bool available = read.index() == 0 && !name_taken(ctx, std::get<0>(read));
    // Echoes the trimmed input, not the normalised name, so a client can match the answer with
    // what it sent.
    const json answer = {{"username", trim(sent)}, {"available", available}};
    ctx.hub.emit_to_socket(ev.socket.id, "admin-username-availability", answer);
    if (ev.ack) ev.ack.ok(answer);
}

// Checks everything on the loop, hashes the password through run_blocking, then inserts the
// account in the callback. No reply is sent on success until the rows are committed.
void on_create_account(ServerContext& ctx, SocketEvent& ev) {
    if (!is_admin(ctx, ev.socket.user))
        return refuse(ctx, ev, "Only administrators can create accounts.");
    const json& p = ev.payload();
    if (!p.is_object()) return refuse(ctx, ev, "Username is required.");
    auto read = account_rules::staff_username(string_field(p, "username"), 50);
    if (read.index() == 1) return refuse(ctx, ev, "Username: " + std::get<1>(read));
    const std::string name = std::get<0>(read);
    // An early answer that spares the costly hashing. It does not settle the matter, since the
    // name can still go to another request before the insert.
    if (name_taken(ctx, name)) return refuse(ctx, ev, "Username is already taken.");
    const std::string password = string_field(p, "password");
    if (auto why = password_problem(password)) return refuse(ctx, ev, *why);
    const std::string email = trim(string_field(p, "email"));
    // The address is optional, so an empty one passes. A given one may have up to 120 characters,
    // needs an @ and may hold no blanks, line breaks or angle brackets.
    if (utf8_length(email) > 120 ||
        (!email.empty() && (email.find('@') == std::string::npos ||
                            email.find_first_of(" \t\r\n<>") != std::string::npos)))
        return refuse(ctx, ev, "Enter a valid email address.");
    // A missing age and a null one both leave this unset. The type is tested before the value is
    // read, so the text "20" and the number 20.5 are refused instead of being converted.
    std::optional<std::int64_t> age;
    if (auto it = p.find("age"); it != p.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < 13 ||
            it->get<std::int64_t>() > 120)
            return refuse(ctx, ev, "Age must be a whole number from 13 to 120.");
        age = it->get<std::int64_t>();
    }
    // The callback runs after this handler has returned, so it gets copies of what it needs and no
    // reference to ev.
    const std::string socket_id = ev.socket.id;
    const std::int64_t actor = ev.socket.user.id;
    // Must be read before the move in the next statement, after which ev.ack no longer tells
    // whether the caller wanted an answer.
    const bool acked = static_cast<bool>(ev.ack);
    auto ack = std::make_shared<Ack>(std::move(ev.ack));
    // The first function touches nothing but its copy of the password, so it needs no access to
    // the database or the hub. Everything that uses ctx waits for the second one.
    ctx.run_blocking([password]() { return Accounts::hash_password(password); },
                     [&ctx, name, email, age, socket_id, actor, acked, ack](std::string hash) {
                         // Checked again: another request may have taken the name meanwhile.
                         if (name_taken(ctx, name)) {
                             // Does by hand what refuse() does, because that helper needs the
                             // event and only the socket id is left here.
                             if (acked) return ack->fail("Username is already taken.");
                             return ctx.hub.emit_to_socket(socket_id, "admin-error",
                                                           "Username is already taken.");
                         }
                         const auto now = ctx.clock.now_ms();
                         std::int64_t id = 0;
                         {
                             // The three inserts are committed together, so no account is left
                             // without its profile row or its automatic roles. The block ends
                             // before the audit and the replies, which then speak of stored data.
                             Database::Transaction tx(ctx.db);
                             // The login name also serves as the first display name.
                             ctx.db.exec(
                                 "INSERT INTO users(username, display_name, password_hash, role,"
                                 " created_at) VALUES(?, ?, ?, 'user', ?)",
                                 name, name, hash, now);
                             // Read straight away, before the next insert can replace the value.
                             id = ctx.db.last_insert_id();
                             ctx.db.exec(
                                 "INSERT INTO auth_profiles(user_id, email, age, created_at)"
                                 " VALUES(?, ?, ?, ?)",
                                 id, email, age, now);
                             // Adds one row for each role marked auto_assign, with no channel and
                             // 0 as the granter. With three such roles the new user gets three
                             // rows; with none the statement inserts nothing.
                             ctx.db.exec(
                                 "INSERT OR IGNORE INTO user_roles(user_id, role_id, channel_id,"
                                 " granted_by, created_at) SELECT ?, id, NULL, 0, ? FROM roles"
                                 " WHERE auto_assign = 1",
                                 id, now);
                             tx.commit();
                         }
                         audit(ctx, AuditEntry(actor, "create_account", "user_mgmt").on_user(id));
                         ctx.hub.emit_to_socket(socket_id, "account-created", nullptr);
                         if (acked) ack->ok({{"userId", id}, {"username", name}});
                     });
}

// Changes only the name others see; the login name and the sessions stay as they are. There is no
// name_taken check, so two accounts may show the same display name.
void on_rename_display(ServerContext& ctx, SocketEvent& ev) {
    const auto me = Permissions(ctx).standing(ev.socket.user.id);
    // Level 50 opens this to staff who are not administrators. It is only the first gate, as the
    // rank test below still applies.
    if (!me.admin && me.level < 50)
        return refuse(ctx, ev, "You do not have permission to rename members.");
    auto id = id_field(ev.payload(), "userId");
    auto u = id ? ctx.accounts.find_active_user(*id) : std::nullopt;
    if (!u) return refuse(ctx, ev, "User not found.");
    // Callers may rename themselves without a rank test, since nobody outranks themselves. For any
    // other target the test holds for administrators too.
    if (u->id != ev.socket.user.id && !Permissions(ctx).outranks(ev.socket.user.id, u->id))
        return refuse(ctx, ev, "You can only rename members below your rank.");
    auto read = account_rules::staff_username(string_field(ev.payload(), "displayName"), 40);
    if (read.index() == 1) return refuse(ctx, ev, std::get<1>(read));
    const std::string name = std::get<0>(read);
    // The shared name rules set the upper limit of 40 but only refuse empty names, so the lower
    // limit is added here. Lengths from 5 to 40 pass.
    if (utf8_length(name) < 5) return refuse(ctx, ev, "Display names need at least 5 characters.");
    ctx.db.exec("UPDATE users SET display_name = ? WHERE id = ?", name, u->id);
    // The record u was loaded before the UPDATE, so shown_name() still gives the old name for the
    // log.
    audit(ctx, AuditEntry(ev.socket.user.id, "rename_user", "user_mgmt")
                   .on_user(u->id)
                   .with({{"from", u->shown_name()}, {"to", name}}));
    // Every window shows the new name, the renamed user's own included.
    ctx.hub.emit_to_all("user-profile-changed",
                        {{"userId", u->id}, {"displayName", name}, {"username", u->username}});
    ctx.hub.emit_to_socket(ev.socket.id, "admin-success", "Display name changed to " + name + ".");
    if (ev.ack) ev.ack.ok({{"displayName", name}});
}

// The caller's own password checked on the pool, then `done` on the loop.
template <class Done>
void with_own_password(ServerContext& ctx, SocketEvent& ev, const std::string& password,
                       Done done) {
    // Takes over ev.ack, so a caller must not use it after this call. The function given as done
    // runs later, and only when the password matches; it must hold its own copies and not refer to
    // ev. It gets the acknowledgement and has to answer through it.
    auto own = ctx.accounts.find_active_user(ev.socket.user.id);
    if (!own) return ev.ack.fail("Invalid session.");
    auto ack = std::make_shared<Ack>(std::move(ev.ack));
    ctx.run_blocking([hash = own->password_hash,
                      password]() { return Accounts::verify_password(hash, password); },
                     [ack, done = std::move(done)](bool ok) {
                         if (!ok) return ack->fail("Your password is not correct.");
                         done(*ack);
                     });
}

// The login name decides how an account signs in, so this rename also asks for the caller's own
// password and ends the target's sessions. The new name may have up to 26 characters.
void on_rename_login(ServerContext& ctx, SocketEvent& ev) {
    const auto me = Permissions(ctx).standing(ev.socket.user.id);
    auto id = id_field(ev.payload(), "userId");
    auto u = id ? ctx.accounts.find_active_user(*id) : std::nullopt;
    if (!u) return ev.ack.fail("User not found.");
    // An administrator passes without a rank test. Others need both the permission and a higher
    // rank than the target.
    if (!me.admin &&
        !(me.has("change_login_username") && Permissions(ctx).outranks(ev.socket.user.id, u->id)))
        return ev.ack.fail("You do not have permission to change that login name.");
    auto read = account_rules::staff_username(string_field(ev.payload(), "newUsername"), 26);
    if (read.index() == 1) return ev.ack.fail(std::get<1>(read));
    const std::string name = std::get<0>(read);
    // An exact comparison, so a change of case alone goes on. The next check skips the target's
    // own row for the same reason.
    if (name == u->username) return ev.ack.fail("That's already their username.");
    if (name_taken(ctx, name, u->id)) return ev.ack.fail("Username is already taken.");
    const std::string password = string_field(ev.payload(), "password");
    if (password.empty()) return ev.ack.fail("Password is required.");
    const std::int64_t actor = ev.socket.user.id, target = u->id;
    const std::string before = u->username, shown = u->display_name;
    with_own_password(ctx, ev, password, [&ctx, actor, target, name, before, shown](Ack& ack) {
        // Repeated because the password check gave other requests time to take the name.
        if (name_taken(ctx, name, target)) return ack.fail("Username is already taken.");
        // The display name follows the login only if it was empty or equal to the old login. Going
        // from "mara" to "marta", a display name "mara" becomes "marta", while "Mara K." stays.
        const std::string display = shown.empty() || shown == before ? name : shown;
        {
            // The new name and the removal of the sessions are committed as one, so the account
            // never has its new login while old sessions still stand in the table.
            Database::Transaction tx(ctx.db);
            ctx.db.exec("UPDATE users SET username = ?, display_name = ? WHERE id = ?", name,
                        display, target);
            // The login changed: every session of the account ends.
            ctx.db.exec("DELETE FROM sessions WHERE user_id = ?", target);
            tx.commit();
        }
        audit(ctx, AuditEntry(actor, "change_username", "user_mgmt")
                       .on_user(target)
                       .rated("warning")
                       .with({{"from", before}, {"to", name}}));
        ack.ok({{"username", name}, {"displayName", display}});
        ctx.hub.emit_to_all("user-profile-changed",
                            {{"userId", target}, {"displayName", display}, {"username", name}});
        // Posting never runs the function inside this call, so the acknowledgement and the
        // broadcast are handed over first. This matters when the caller renames their own login
        // and is logged out too.
        boost::asio::post(ctx.loop, [&ctx, target]() { ctx.hub.force_logout(target, "username"); });
    });
}

// Hands the role over: the target becomes administrator and the caller an ordinary user. The
// checks turn away the caller's own account, banned users and present administrators before any
// password is asked for.
void on_transfer_admin(ServerContext& ctx, SocketEvent& ev) {
    if (!is_admin(ctx, ev.socket.user))
        return ev.ack.fail("Only the administrator can transfer admin rights.");
    auto id = id_field(ev.payload(), "userId");
    auto u = id ? ctx.accounts.find_active_user(*id) : std::nullopt;
    if (!u) return ev.ack.fail("User not found.");
    if (u->id == ev.socket.user.id) return ev.ack.fail("You are the administrator already.");
    if (u->banned) return ev.ack.fail("That user is banned.");
    if (u->role == "admin") return ev.ack.fail("That user is an administrator already.");
    const std::string password = string_field(ev.payload(), "password");
    if (password.empty()) return ev.ack.fail("Password is required.");
    const std::int64_t actor = ev.socket.user.id, target = u->id;
    with_own_password(ctx, ev, password, [&ctx, actor, target](Ack& ack) {
        {
            // Both updates go in one transaction. A stop between them would otherwise leave two
            // administrators, or none if the order were turned round.
            Database::Transaction tx(ctx.db);
            ctx.db.exec("UPDATE users SET role = 'admin' WHERE id = ?", target);
            ctx.db.exec("UPDATE users SET role = 'user' WHERE id = ?", actor);
            tx.commit();
        }
        audit(ctx,
              AuditEntry(actor, "transfer_admin", "user_mgmt").on_user(target).rated("critical"));
        // Sent after the commit, so that both users are told of roles that are already stored.
        Permissions perms(ctx);
        perms.send_roles_updated(actor);
        perms.send_roles_updated(target);
        ack.ok();
        // The sockets of both carry the administrator flag from their handshake: they connect
        // again and come back with the new one.
        boost::asio::post(ctx.loop, [&ctx, actor, target]() {
            ctx.hub.disconnect_user(actor);
            ctx.hub.disconnect_user(target);
        });
    });
}

}  // namespace

// Ties each event name to its handler. The four events that change accounts share the "moderation"
// limit; the three that only read are not listed in it. The handlers keep a reference to ctx,
// which must therefore outlive the registry.
void register_account_admin(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("moderation", {"admin-create-account", "admin-rename-user",
                                  "admin-rename-username", "transfer-admin"});
    r.on_event("get-bans", [&ctx](SocketEvent& ev) { on_get_bans(ctx, ev); });
    r.on_event("get-deleted-users", [&ctx](SocketEvent& ev) { on_get_deleted(ctx, ev); });
    r.on_event("admin-check-username", [&ctx](SocketEvent& ev) { on_check_username(ctx, ev); });
    r.on_event("admin-create-account", [&ctx](SocketEvent& ev) { on_create_account(ctx, ev); });
    r.on_event("admin-rename-user", [&ctx](SocketEvent& ev) { on_rename_display(ctx, ev); });
    r.on_event("admin-rename-username", [&ctx](SocketEvent& ev) { on_rename_login(ctx, ev); });
    r.on_event("transfer-admin", [&ctx](SocketEvent& ev) { on_transfer_admin(ctx, ev); });
}

}  // namespace zc
