/*
 * Runs the rooms' live side and their messages: who has a room open, the history, sending,
 * editing, deleting, tagging and reading of messages, favourites and server-wide announcements.
 * Presence, recent sends and typing times live in memory in one Rooms object, while channels,
 * messages and read marks live in the database. Clients join a channel first and then ask for its
 * online users, which is the step that puts their socket in the room. Handlers resolve the
 * channel, check rights and input, write, and then emit to the windows concerned, calling the
 * registry where other features take part. The registry's handlers share ownership of the Rooms
 * object, and its eviction and notice hooks hold it weakly.
 */
#include "features/rooms/rooms.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/text.h"
#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"

namespace zc {
namespace {

// Compared with utf8_length, so a text in a multi-byte script gets the same room as an ASCII one.
constexpr std::size_t max_message_chars = 4000;
constexpr std::size_t max_announcement_chars = 2000;
constexpr int latest_page = 100;  // the client shows the last 80 and reloads a catch-up of 100
constexpr int default_older_page = 50;
// Caps the limit a client may ask for, whichever direction it pages in.
constexpr int max_page = 100;
constexpr std::size_t send_burst = 8;            // messages ...
constexpr std::int64_t send_window_ms = 10'000;  // ... per this window, per user
constexpr std::int64_t typing_gap_ms = 1000;     // at most one typing notice per socket and room
constexpr int default_room_limit = 10;

// Who has a room's window open: per user the sockets, and the order of arrival.
struct Presence {
    // A user has an entry here just while at least one of their windows is open; exit removes it
    // together with their join_order.
    std::map<std::int64_t, std::set<std::string>> sockets;
    std::map<std::int64_t, std::int64_t> join_order;
    // Grows with each user's arrival and is not reused while the room is occupied. When the last
    // user leaves, the whole Presence is dropped and counting starts at 1 again.
    std::int64_t next_order = 1;
};

// Held in memory alone, so a restart begins with empty rooms and fresh rate windows, and clients
// have to enter again.
struct State {
    std::map<std::string, Presence> rooms;                   // by channel code
    std::map<std::int64_t, std::deque<std::int64_t>> sends;  // recent send times per user
    std::map<std::pair<std::string, std::string>, std::int64_t> last_typing;  // (socket, code)
};

// True for an empty string too. Just these four ASCII characters count as blank; other Unicode
// spaces count as text.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The text of a message to be stored, or an error text.
std::variant<std::string, std::string> message_text(const json& p, const char* field,
                                                    std::size_t limit) {
    // Both alternatives are strings, so callers must look at index(): 0 is the text, 1 the error.
    // That is also why the results are built with in_place_index, as the type alone would be
    // ambiguous. A payload that is not an object ends here as well, since find then yields end().
    auto it = p.find(field);
    if (it == p.end() || !it->is_string())
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "A message needs text.");
    const std::string& s = it->get_ref<const std::string&>();
    if (blank(s))
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "A message needs text.");
    if (utf8_length(s) > limit)
        return std::variant<std::string, std::string>(
            std::in_place_index<1>,
            "Message is too long (at most " + std::to_string(limit) + " characters).");
    // The text is kept exactly as sent, including blanks at its ends.
    return std::variant<std::string, std::string>(std::in_place_index<0>, s);
}

struct UserInfo {
    std::int64_t id = 0;
    std::string username;
    std::string display_name;
    std::string role;
    std::string status;
};

// Gives nothing when the account no longer exists, so callers carry a fallback, such as the
// socket's username, Someone or Admin, or leave the user out.
std::optional<UserInfo> user_info(ServerContext& ctx, std::int64_t id) {
    auto row = ctx.accounts.find_user(id);
    if (!row) return std::nullopt;
    return UserInfo{row->id, row->username, row->display_name, row->role, row->status};
}

// A member of a room's online list: the user's card and where they stand in the room.
json online_user_json(const json& card, const UserInfo& u, std::int64_t join_order) {
    // Works on a copy, so the fields that belong to one room do not end up in the card.
    json o = card;
    o["status"] = u.status.empty() ? "online" : u.status;
    o["online"] = true;
    o["joinOrder"] = join_order;
    for (const char* key : {"patronSpent", "patronReceived", "patronRankDeduction"})
        if (!o.contains(key)) o[key] = 0;
    // The index on the non-const copy creates a null when the key is missing, and the test then
    // turns null, like any other non-array, into an empty list.
    if (!o["badgeTiers"].is_array()) o["badgeTiers"] = json::array();
    return o;
}

// The order is a contract with message_json, which reads by position: 0 is the id, 5 the content,
// 8 is_system and 11 reply_to. A column added in the middle shifts those indexes. Queries using
// the list must name the tables m and u.
constexpr const char* message_columns =
    "m.id, m.user_id, u.username, u.display_name, u.role, m.content, m.created_at, m.edited_at, "
    "m.is_system,"
    " m.pinned, m.is_archived, m.reply_to";

// The author's look on a message: picture, its shape, colours and role badge from the card.
void author_look(const json& card, json& m) {
    // The card is const, so these four keys have to exist in it; indexing a missing key of a const
    // json object is undefined. The highlightTier is optional and is therefore tested first.
    m["avatar"] = card["avatar"];
    m["avatar_shape"] = card["avatarShape"];
    m["subColor"] = card["subColor"];
    m["role"] = card["role"];
    if (card.contains("highlightTier") && !card["highlightTier"].is_null())
        m["highlightTier"] = card["highlightTier"];
}

json message_json(ServerContext& ctx, const Statement& st, UserCards& cards) {
    // The statement must already stand on a row selected with message_columns. The caller supplies
    // the cards so that one UserCards can serve a whole page of messages.
    const bool system = st.get_int(8) != 0;
    json m = {{"id", st.get_int(0)},
              {"user_id", st.get_int(1)},
              {"username", st.get_text(2)},
              {"display_name", st.get_text(3).empty() ? st.get_text(2) : st.get_text(3)},
              {"content", st.get_text(5)},
              {"created_at", iso_time(st.get_int(6))},
              {"edited_at", st.is_null(7) ? json(nullptr) : json(iso_time(st.get_int(7)))},
              {"system", system},
              {"pinned", st.get_int(9) != 0},
              {"is_archived", st.get_int(10) != 0},
              {"reactions", json::array()}};
    const json& card = cards.of(st.get_int(1));
    author_look(card, m);
    // System lines carry the two colours under these flat names as well, next to subColor and
    // role.
    if (system) {
        m["sub_color"] = card["subColor"];
        m["role_color"] = card["role"]["color"];
    }
    // Quotes one level: if the quoted message is itself a reply, its own quote is not followed.
    // When the row cannot be found, the message goes out without a replyContext.
    if (!st.is_null(11)) {
        auto r = ctx.db.prepare(std::string("SELECT ") + message_columns +
                                " FROM messages m JOIN users u ON u.id = m.user_id WHERE m.id = ?");
        r.bind(1, st.get_int(11));
        if (r.step()) {
            const json& to = cards.of(r.get_int(1));
            m["replyContext"] = {{"id", r.get_int(0)},        {"user_id", r.get_int(1)},
                                 {"username", r.get_text(2)}, {"subColor", to["subColor"]},
                                 {"role", to["role"]},        {"content", r.get_text(5)}};
        }
    }
    // Called last, once the message's own fields are in place; reactions is still the empty array
    // at this point.
    ctx.registry.fill_message(st.get_int(0), m);
    return m;
}

// Gives a single message the same shape as the history has, so live events and reloaded pages can
// be drawn alike.
std::optional<json> message_by_id(ServerContext& ctx, std::int64_t id) {
    auto st = ctx.db.prepare(std::string("SELECT ") + message_columns +
                             " FROM messages m JOIN users u ON u.id = m.user_id WHERE m.id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    UserCards cards(ctx.accounts, ctx.registry);
    return message_json(ctx, st, cards);
}

// Lists users who have a row in the table; a user who is absent from the list has no restriction
// stored.
json restrictions_json(ServerContext& ctx, std::int64_t channel_id) {
    auto st = ctx.db.prepare(
        "SELECT user_id, voice_disabled, text_disabled, camera_disabled FROM room_restrictions "
        "WHERE channel_id = ?");
    st.bind(1, channel_id);
    json list = json::array();
    while (st.step())
        list.push_back({{"user_id", st.get_int(0)},
                        {"voice_disabled", st.get_int(1) != 0},
                        {"text_disabled", st.get_int(2) != 0},
                        {"camera_disabled", st.get_int(3) != 0}});
    return list;
}

// Asks the account for the status, since it can change while the socket stays connected. An
// account that is gone counts as not invisible.
bool is_invisible(ServerContext& ctx, const AuthUser& user) {
    auto row = ctx.accounts.find_user(user.id);
    return row && row->status == "invisible";
}

// Sends an event to everyone who sees the channel's messages now: a room's open windows, or both
// parties of a DM; the sender's own socket always gets it.
void emit_to_channel(ServerContext& ctx, const ChannelRow& c, const std::string& event,
                     const json& payload, const std::string& sender_socket) {
    // DM events go to the users rather than to a hub room, so they arrive whether or not the
    // conversation is open. In a DM with oneself both parties are the same user, and the test
    // keeps the event from being sent twice.
    if (c.is_dm) {
        ctx.hub.emit_to_user(c.dm_user_a, event, payload);
        if (c.dm_user_b != c.dm_user_a) ctx.hub.emit_to_user(c.dm_user_b, event, payload);
        return;
    }
    const auto room = room_hub_name(c.code);
    ctx.hub.emit_to_room(room, event, payload);
    // A member may act on a channel without having its window open, and then the room broadcast
    // misses them. They get a direct copy in that case, and none when the socket is in the room,
    // so nothing arrives twice.
    const auto rooms = ctx.hub.rooms_of(sender_socket);
    if (!sender_socket.empty() && std::find(rooms.begin(), rooms.end(), room) == rooms.end())
        ctx.hub.emit_to_socket(sender_socket, event, payload);
}

// Joins the event handlers with the state they share. Presence is changed through enter and exit,
// which keep the hub's room, the two presence maps and the online list shown to others in step;
// changing the maps elsewhere would break that.
class Rooms {
public:
    explicit Rooms(ServerContext& ctx) : ctx_(ctx), store_(ctx) {}

    void install(FeatureRegistry& r, const std::shared_ptr<Rooms>& self);

private:
    // The list comes in order of user id, as the map is sorted, and joinOrder tells the order of
    // arrival. Users whose account is gone are left out, and a room nobody has open gives an empty
    // array.
    json online_list(const std::string& code) {
        json users = json::array();
        auto it = state_.rooms.find(code);
        if (it == state_.rooms.end()) return users;
        for (const auto& [uid, sockets] : it->second.sockets)
            if (auto u = user_info(ctx_, uid))
                users.push_back(online_user_json(ctx_.accounts.user_card(uid, ctx_.registry), *u,
                                                 it->second.join_order[uid]));
        return users;
    }

    // The line is stored under the user it speaks of, or under a notice's author, with is_system
    // set. It goes to the room's open windows and stays in the history.
    std::int64_t post_system_line(const ChannelRow& c, std::int64_t user_id,
                                  const std::string& content,
                                  const std::function<void(std::int64_t)>& stored = nullptr) {
        ctx_.db.exec(
            "INSERT INTO messages(channel_id, user_id, content, is_system, created_at) VALUES(?, "
            "?, ?, 1, ?)",
            c.id, user_id, content, ctx_.clock.now_ms());
        // Must be read before the callback below, which may insert rows of its own.
        const auto id = ctx_.db.last_insert_id();
        // Runs between storing and sending, so whatever the caller attaches to the id is in place
        // when message_by_id has the registry fill in the message.
        if (stored) stored(id);
        if (auto m = message_by_id(ctx_, id))
            ctx_.hub.emit_to_room(room_hub_name(c.code), "new-message",
                                  json{{"channelCode", c.code}, {"message", *m}});
        return id;
    }

    // Looks through all of the room's users, since callers know the socket and the room here but
    // need not know the owner.
    bool present(const std::string& code, const std::string& socket_id) const {
        auto it = state_.rooms.find(code);
        if (it == state_.rooms.end()) return false;
        for (const auto& [uid, sockets] : it->second.sockets)
            if (sockets.count(socket_id)) return true;
        return false;
    }

    // The codes of the rooms the user has open in any window.
    std::vector<std::string> open_rooms_of(std::int64_t user_id) const {
        std::vector<std::string> codes;
        for (const auto& [code, p] : state_.rooms)
            if (p.sockets.count(user_id)) codes.push_back(code);
        return codes;
    }

    // Puts the socket in the room; true when it is the user's first window there.
    bool enter(const ChannelRow& c, const SocketInfo& s) {
        // Creates the room's entry on the first arrival; exit removes it after the last departure.
        auto& p = state_.rooms[c.code];
        // Indexing creates an empty set for a new user, so empty means first window. A second
        // window adds its socket but keeps the old join order and causes no new joined line.
        const bool first = p.sockets[s.user.id].empty();
        p.sockets[s.user.id].insert(s.id);
        if (first) p.join_order[s.user.id] = p.next_order++;
        // Joins the hub's room before the system line is posted, so the newcomer's own window sees
        // the line too.
        ctx_.hub.join(s.id, room_hub_name(c.code));
        if (first) {
            const auto u = user_info(ctx_, s.user.id);
            post_system_line(c, s.user.id,
                             (u ? u->username : s.user.username) + " joined the room.");
            // Leaves out the entering socket, which on_request_online answers with the full list
            // itself.
            ctx_.hub.emit_to_room(room_hub_name(c.code), "online-users",
                                  json{{"channelCode", c.code}, {"users", online_list(c.code)}},
                                  s.id);
        }
        return first;
    }

    // Takes one socket out of a room; the user leaves when it was their last window of the room.
    void exit(const std::string& code, const std::string& socket_id, std::int64_t user_id) {
        // Done before the presence is checked, so the hub forgets the socket even if no presence
        // was recorded. It also keeps the leaving window from receiving its own left line.
        ctx_.hub.leave(socket_id, room_hub_name(code));
        auto it = state_.rooms.find(code);
        if (it == state_.rooms.end()) return;
        auto& p = it->second;
        auto us = p.sockets.find(user_id);
        // A socket that is not in the room ends here without any announcement. A window that
        // leaves and then disconnects is therefore reported once.
        if (us == p.sockets.end() || !us->second.erase(socket_id)) return;
        // Another window of the same user is still open, so for the others nothing has changed.
        if (!us->second.empty()) return;
        p.sockets.erase(us);
        p.join_order.erase(user_id);
        const json users = online_list(code);
        // Frees the room's state, after which p and it must not be used; the list sent below was
        // taken beforehand.
        if (p.sockets.empty()) state_.rooms.erase(it);
        // The room may have been deleted meanwhile, in which case there is nobody to tell and no
        // channel to store the line in.
        if (auto c = store_.find_by_code(code)) {
            const auto u = user_info(ctx_, user_id);
            post_system_line(*c, user_id,
                             (u ? u->username : std::string("Someone")) + " left the room.");
            ctx_.hub.emit_to_room(room_hub_name(code), "online-users",
                                  json{{"channelCode", code}, {"users", users}});
        }
    }

public:
    // Lets other features put a system line into a room through the registry, without access to
    // this object. Returns the message id, or nothing when no line was stored.
    std::optional<std::int64_t> notice(const std::string& code, std::int64_t author,
                                       const std::string& content,
                                       const std::function<void(std::int64_t)>& stored) {
        auto c = store_.find_by_code(code);
        // The author is checked because messages.user_id refers to the users table, so a line
        // needs an existing account.
        if (!c || c->is_dm || !ctx_.accounts.find_user(author)) return std::nullopt;
        return post_system_line(*c, author, content, stored);
    }

    // Closes all of a user's windows of one room; a user who is not there causes neither an
    // announcement nor a registry call.
    void evict(const std::string& code, std::int64_t user_id) {
        auto it = state_.rooms.find(code);
        if (it == state_.rooms.end()) return;
        auto us = it->second.sockets.find(user_id);
        if (us == it->second.sockets.end()) return;
        // A copy, because exit erases from the very set being walked and, with the last socket,
        // removes it altogether.
        const std::set<std::string> sockets = us->second;
        for (const auto& sid : sockets) exit(code, sid, user_id);
        // Reported once for the user as a whole, with an empty socket id, whereas a single closed
        // window is reported with its own.
        ctx_.registry.room_left(code, user_id, "");
    }

private:
    // Narrower than open_rooms_of: a room counts when this very socket is in it, not when some
    // other window of the user is.
    std::vector<std::string> open_rooms_of_socket(const std::string& socket_id,
                                                  std::int64_t user_id) const {
        std::vector<std::string> codes;
        for (const auto& [code, p] : state_.rooms) {
            auto us = p.sockets.find(user_id);
            if (us != p.sockets.end() && us->second.count(socket_id)) codes.push_back(code);
        }
        return codes;
    }

    // The codes are gathered before the first exit, since exit may erase rooms from the map they
    // are read from.
    void exit_everywhere(const std::string& socket_id, std::int64_t user_id) {
        for (const auto& code : open_rooms_of_socket(socket_id, user_id))
            exit(code, socket_id, user_id);
    }

    // The rooms a user may have open at once: the server's limit for everyone, raised by the
    // running tier's own (unlimited from 999999).
    int room_limit(std::int64_t user_id) const {
        // The setting counts when it is one to four digits and above zero: 12 gives 12, while an
        // empty value, 0, abc and 12345 give the default of 10. The length limit also keeps stoi
        // from overflowing.
        const auto v = ctx_.settings.get_or("room_open_limit", "");
        int base = default_room_limit;
        if (!v.empty() && v.size() <= 4 && v.find_first_not_of("0123456789") == std::string::npos)
            base = std::stoi(v) > 0 ? std::stoi(v) : default_room_limit;
        const auto tier = ctx_.registry.user_tier_limit(user_id, "roomOwnerLimit");
        if (tier && *tier >= 999999) return std::numeric_limits<int>::max();
        // A tier can raise the limit but not lower it: with a base of 10, a tier limit of 5 still
        // gives 10 and one of 25 gives 25. Values from 999999 up were handled above, so the cast
        // to int fits.
        return tier ? std::max<int>(base, static_cast<int>(*tier)) : base;
    }

    // A sliding window per user that also records the send, so call it once per message and after
    // the other checks; otherwise refused messages would use up the allowance.
    bool rate_limited(std::int64_t user_id) {
        const auto now = ctx_.clock.now_ms();
        auto& q = state_.sends[user_id];
        while (!q.empty() && now - q.front() >= send_window_ms) q.pop_front();
        // With eight sends between 0 and 700 ms, a ninth at 9999 is refused and one at 10000
        // passes, as the first has then dropped out. Refused attempts are not recorded and so do
        // not lengthen the wait.
        if (q.size() >= send_burst) return true;
        q.push_back(now);
        return false;
    }

    std::optional<ChannelRow> entered_channel(SocketEvent& ev) {
        // The zc:: prefix selects the free function; without it the name would find this member
        // and its one-parameter form.
        return zc::entered_channel(ev, ctx_, store_);
    }

    // A room's own window asks with its code and gets that room alone. One answer: the
    // acknowledgement when the request asks for one, else the event every window listens for.
    void on_get_channels(SocketEvent& ev) {
        const auto code = code_field(ev.payload());
        // The two answers differ in shape: the acknowledgement wraps the list in an object under
        // channels, while the event carries the bare array.
        json list = store_.list_for_user(ev.socket.user, code.value_or(std::string()));
        if (ev.ack)
            ev.ack.ok({{"channels", std::move(list)}});
        else
            ctx_.hub.emit_to_socket(ev.socket.id, "channels-list", list);
    }

    // Makes the user a member and does no more. The window enters the room later, with
    // request-online-users, so no presence or joined line arises here.
    void on_join(SocketEvent& ev) {
        auto code = code_field(ev.payload());
        if (!code) return fail(ev, ctx_, "A room code is needed.");
        auto c = store_.find_by_code(*code);
        const auto& user = ev.socket.user;
        // Comes before the ban and privacy checks, so a room the user may not see is answered as
        // missing rather than as forbidden.
        if (!c || c->is_dm || !store_.can_see(*c, user)) return fail(ev, ctx_, "Room not found.");
        if (store_.is_banned(c->id, user.id) && !user.is_admin)
            return fail(ev, ctx_, "You are banned from this room.");
        // Applies to administrators as well, unlike the ban and the private-room test around it.
        if (auto why = ctx_.registry.entry_refusal(*c, user)) return fail(ev, ctx_, *why);
        if (c->private_room() && !store_.is_member(c->id, user.id) && !user.is_admin)
            return fail(ev, ctx_, "This room is private.");
        // Stored before the client is told, because its next requests look the channel up as an
        // entered one.
        store_.add_member(c->id, user.id);
        ctx_.hub.emit_to_socket(ev.socket.id, "channel-joined", json{{"code", c->code}});
        ev.ack.ok({{"code", c->code}});
    }

    // This is the actual entry into a room. It also serves as a refresh: a socket that is already
    // in gets the current list again without limit check, joined line or registry calls.
    void on_request_online(SocketEvent& ev) {
        auto c = entered_channel(ev);
        if (!c) return;
        if (c->is_dm) return fail(ev, ctx_, "Room not found.");
        const auto& s = ev.socket;
        // Tested on a refresh too, so a user who turned Invisible after entering is refused here
        // as well.
        if (!s.user.is_admin && is_invisible(ctx_, s.user)) {
            ctx_.hub.emit_to_socket(s.id, "room:invisible-blocked",
                                    json{{"channelCode", c->code}, {"self", true}});
            return ev.ack.fail("Rooms are barred while you are Invisible.");
        }
        bool first = false;
        const bool fresh_window = !present(c->code, s.id);
        if (fresh_window) {
            auto open = open_rooms_of(s.user.id);
            // The room being entered does not count against the limit, so a second window of a
            // room that is already open costs nothing.
            open.erase(std::remove(open.begin(), open.end(), c->code), open.end());
            const int limit = room_limit(s.user.id);
            // Counts the other rooms: with a limit of 10, nine others let this one in and ten do
            // not. The refusal lists the open rooms, so the client can show what could be closed.
            if (!s.user.is_admin && static_cast<int>(open.size()) >= limit) {
                json current = json::array();
                for (const auto& code : open)
                    if (auto oc = store_.find_by_code(code))
                        current.push_back({{"code", oc->code}, {"name", oc->name}});
                ctx_.hub.emit_to_socket(s.id, "room-join-limit-reached",
                                        json{{"channelCode", c->code},
                                             {"channelName", c->name},
                                             {"roomLimit", limit},
                                             {"currentRooms", current}});
                return ev.ack.fail("Room limit reached.");
            }
            first = enter(*c, s);
        }
        // Taken after enter, so the newcomer is in their own list.
        const json users = online_list(c->code);
        ctx_.hub.emit_to_socket(s.id, "room-modal-online-users",
                                json{{"channelCode", c->code}, {"users", users}});
        ev.ack.ok({{"users", users}});
        // After the entry answer, so that what the room says to a newcomer (the greeter) finds
        // the newcomer's window on screen.
        if (first) ctx_.registry.room_entered(*c, s.user);
        // Runs for each newly entered window, including a user's second one, whereas room_entered
        // above runs for the user's first window alone.
        if (fresh_window) ctx_.registry.window_entered(*c, s);
    }

    // Succeeds even if the socket was not in the room. The code is not looked up, so a window can
    // still leave a room that has been deleted meanwhile.
    void on_leave_modal(SocketEvent& ev) {
        auto code = code_field(ev.payload());
        if (!code) return fail(ev, ctx_, "A room code is needed.");
        exit(*code, ev.socket.id, ev.socket.user.id);
        ctx_.registry.room_left(*code, ev.socket.user.id, ev.socket.id);
        ev.ack.ok();
    }

    void on_get_messages(SocketEvent& ev) {
        const json& p = ev.payload();
        auto c = entered_channel(ev);
        if (!c) return;
        std::optional<std::int64_t> after, before;
        int limit = latest_page;
        if (p.contains("after") && !p["after"].is_null()) {
            after = id_value(p["after"]);
            // 0 is accepted even when id_value yields nothing for it, and means from the very
            // first message. Any other value that is not an id is an error.
            if (!after && p["after"] != 0) return fail(ev, ctx_, "after must be a message id.");
            if (!after) after = 0;
        }
        if (p.contains("before") && !p["before"].is_null()) {
            before = id_value(p["before"]);
            if (!before) return fail(ev, ctx_, "before must be a message id.");
            // An older page is shorter by default; an explicit limit below overrides it.
            limit = default_older_page;
        }
        if (p.contains("limit") && !p["limit"].is_null()) {
            if (!p["limit"].is_number_integer() || p["limit"].get<std::int64_t>() < 1)
                return fail(ev, ctx_, "limit must be a positive whole number.");
            // The minimum is taken in 64 bits before the cast, so a huge number becomes 100
            // instead of overflowing an int.
            limit =
                static_cast<int>(std::min<std::int64_t>(p["limit"].get<std::int64_t>(), max_page));
        }
        const std::string base =
            std::string("SELECT ") + message_columns +
            " FROM messages m JOIN users u ON u.id = m.user_id WHERE m.channel_id = ?";
        json messages = json::array();
        UserCards cards(ctx_.accounts, ctx_.registry);
        // When both marks are given, after decides the query and before is merely echoed. The rows
        // run upwards from the mark, so if more were missed than fit on the page, the client gets
        // the oldest first and can continue from the last id.
        if (after) {
            auto st = ctx_.db.prepare(base + " AND m.id > ? ORDER BY m.id ASC LIMIT ?");
            st.bind_all(c->id, *after, limit);
            while (st.step()) messages.push_back(message_json(ctx_, st, cards));
        } else {
            auto st = ctx_.db.prepare(base + " AND m.id < ? ORDER BY m.id DESC LIMIT ?");
            // Without a before mark, the largest possible id stands in, which selects the newest
            // page.
            st.bind_all(c->id, before.value_or(std::numeric_limits<std::int64_t>::max()), limit);
            std::vector<json> rows;
            while (st.step()) rows.push_back(message_json(ctx_, st, cards));
            // The query runs downwards so that the limit keeps the newest rows, and this turns
            // them round for display. With ids 1 to 120 and a limit of 100, it reads 120 down to
            // 21 and sends 21 up to 120.
            for (auto it = rows.rbegin(); it != rows.rend(); ++it)
                messages.push_back(std::move(*it));
        }
        json out = {{"channelCode", c->code}, {"messages", messages}};
        if (before) out["before"] = *before;
        if (after) out["after"] = *after;
        if (c->is_dm) {
            // The partner is whichever party is not the reader. Their stored read mark tells the
            // reader how far they have read, and a missing row counts as 0.
            const auto other = ev.socket.user.id == c->dm_user_a ? c->dm_user_b : c->dm_user_a;
            out["dmReadReceipts"] = {
                {"otherReadUpTo", ctx_.db
                                      .query_int("SELECT last_read_id FROM channel_members WHERE "
                                                 "channel_id = ? AND user_id = ?",
                                                 c->id, other)
                                      .value_or(0)}};
        } else {
            // A room's history brings along what its window needs besides the messages: staff,
            // switches and restrictions.
            out["enforcers"] = store_.staff_ids(c->id, "enforcer");
            out["seniorEnforcers"] = store_.staff_ids(c->id, "senior");
            out["settings"] = room_settings(ctx_, c->id);
            out["restrictions"] = restrictions_json(ctx_, c->id);
        }
        ctx_.hub.emit_to_socket(ev.socket.id, "message-history", out);
        ev.ack.ok();
    }

    // The order of checks matters: text and reply target first, then the registry's refusals, and
    // the rate limit last because it records the attempt.
    void on_send(SocketEvent& ev) {
        const json& p = ev.payload();
        auto c = entered_channel(ev);
        if (!c) return;
        auto text = message_text(p, "content", max_message_chars);
        if (text.index() == 1) return fail(ev, ctx_, std::get<1>(text));
        std::optional<std::int64_t> reply_to;
        if (p.contains("replyTo") && !p["replyTo"].is_null()) {
            reply_to = id_value(p["replyTo"]);
            if (!reply_to) return fail(ev, ctx_, "replyTo must be a message id.");
            // The target must be in the same channel, otherwise a reply could quote text from a
            // channel the readers cannot see. System lines cannot be replied to.
            if (!ctx_.db.query_int(
                    "SELECT 1 FROM messages WHERE id = ? AND channel_id = ? AND is_system = 0",
                    *reply_to, c->id))
                return fail(ev, ctx_, "The message you reply to is gone.");
        }
        const auto& user = ev.socket.user;
        // The kind tells the registry's checks what is being tried; edits and typing pass through
        // the same checks under their own kinds.
        if (auto why = ctx_.registry.send_refusal({user, *c, "message"}))
            return fail(ev, ctx_, *why);
        if (rate_limited(user.id))
            return fail(ev, ctx_, "You are sending messages too fast. Slow down.");
        ctx_.db.exec(
            "INSERT INTO messages(channel_id, user_id, content, reply_to, created_at) VALUES(?, ?, "
            "?, ?, ?)",
            c->id, user.id, std::get<0>(text), reply_to, ctx_.clock.now_ms());
        const auto id = ctx_.db.last_insert_id();
        // Sending counts as reading everything before.
        ctx_.db.exec(
            "UPDATE channel_members SET last_read_id = ? WHERE channel_id = ? AND user_id = ?", id,
            c->id, user.id);
        // Reads the row back rather than building the message from the payload, so the event has
        // the same shape and extra fields as the history.
        auto m = message_by_id(ctx_, id);
        if (c->is_dm) {
            // Each party's copy names the other party as the conversation's partner.
            for (const auto party : {c->dm_user_a, c->dm_user_b}) {
                // A viewer with nothing but the id set is used to ask channel_json for the partner
                // as that party sees it. The same message object is reused, with dm_target
                // overwritten for the second party.
                AuthUser viewer;
                viewer.id = party;
                (*m)["dm_target"] = store_.channel_json(*c, viewer)["dm_target"];
                ctx_.hub.emit_to_user(party, "new-message",
                                      json{{"channelCode", c->code}, {"message", *m}});
                // In a DM with oneself both parties are the same user, who should get the message
                // once.
                if (c->dm_user_b == c->dm_user_a) break;
            }
        } else {
            emit_to_channel(ctx_, *c, "new-message",
                            json{{"channelCode", c->code}, {"message", *m}}, ev.socket.id);
        }
        // Runs after the message is stored and sent, so features reacting to it find it in the
        // database. The sender's username stands in for an empty display name.
        ctx_.registry.message_stored({id, c->id, c->name, c->is_dm, user.id,
                                      user.display_name.empty() ? user.username : user.display_name,
                                      std::get<0>(text)});
        ev.ack.ok({{"id", id}});
    }

    struct TargetMessage {
        std::int64_t id = 0;
        // False for system lines, even for those stored under the user's own id.
        bool own = false;
        std::int64_t author = 0;
    };

    // Rank for deleting others' messages: administrators and users of moderator level on top,
    // then the room's owner, Kagawad and Tanod.
    int delete_rank(const ChannelRow& c, std::int64_t user_id) {
        const auto standing = Permissions(ctx_).standing(user_id, c.id);
        // 4 has to stay above every value of RoomRank, and the cast makes the numeric order of
        // that enum part of the deletion rule.
        if (standing.admin || standing.level >= 50) return 4;
        return static_cast<int>(store_.room_rank(c, user_id));
    }

    // Strictly higher, so people of equal rank, two administrators included, cannot delete each
    // other's messages.
    bool outranks_author(const ChannelRow& c, const AuthUser& user, std::int64_t author) {
        return delete_rank(c, user.id) > delete_rank(c, author);
    }

    // The message named by the payload in the channel, or nothing after an error.
    std::optional<TargetMessage> target_message(SocketEvent& ev, const ChannelRow& c) {
        auto id = id_field(ev.payload(), "messageId");
        if (!id) {
            fail(ev, ctx_, "A message id is needed.");
            return std::nullopt;
        }
        auto st = ctx_.db.prepare(
            "SELECT user_id, is_system FROM messages WHERE id = ? AND channel_id = ?");
        // The channel is part of the condition because the rights were checked for this channel;
        // an id from another one is answered as not found.
        st.bind_all(*id, c.id);
        if (!st.step()) {
            fail(ev, ctx_, "Message not found.");
            return std::nullopt;
        }
        // A joined or left line carries the user's id but was not written by them, so it does not
        // count as their own and cannot be edited.
        const bool own = st.get_int(0) == ev.socket.user.id && st.get_int(1) == 0;
        return TargetMessage{*id, own, st.get_int(0)};
    }

    void on_edit(SocketEvent& ev) {
        auto c = entered_channel(ev);
        if (!c) return;
        auto target = target_message(ev, *c);
        if (!target) return;
        // Rank plays no part here: even administrators cannot rewrite someone else's message.
        if (!target->own) return fail(ev, ctx_, "You can only edit your own messages.");
        // Without this check, a user barred from writing could still publish new text by editing
        // an old message.
        if (auto why = ctx_.registry.send_refusal({ev.socket.user, *c, "edit"}))
            return fail(ev, ctx_, *why);
        auto text = message_text(ev.payload(), "content", max_message_chars);
        if (text.index() == 1) return fail(ev, ctx_, std::get<1>(text));
        // One reading of the clock serves both the row and the event, so open windows and a later
        // reload show the same time.
        const auto now = ctx_.clock.now_ms();
        ctx_.db.exec("UPDATE messages SET content = ?, edited_at = ? WHERE id = ?",
                     std::get<0>(text), now, target->id);
        emit_to_channel(ctx_, *c, "message-edited",
                        json{{"channelCode", c->code},
                             {"messageId", target->id},
                             {"content", std::get<0>(text)},
                             {"edited_at", iso_time(now)}},
                        ev.socket.id);
        ev.ack.ok();
    }

    void on_delete(SocketEvent& ev) {
        auto c = entered_channel(ev);
        if (!c) return;
        auto target = target_message(ev, *c);
        if (!target) return;
        const auto& user = ev.socket.user;
        // One's own message may be removed anywhere. Others' messages need an administrator in a
        // DM, where there are no ranks, and a higher rank than the author's in a room.
        const bool may =
            target->own || (c->is_dm ? user.is_admin : outranks_author(*c, user, target->author));
        if (!may) return fail(ev, ctx_, "You can only delete your own messages.");
        // reply_to has no foreign key, so replies must be detached by hand. SQLite may hand out
        // the highest id again once its row is deleted, and a leftover reference would then quote
        // an unrelated message.
        ctx_.db.exec("UPDATE messages SET reply_to = NULL WHERE reply_to = ?", target->id);
        ctx_.db.exec("DELETE FROM messages WHERE id = ?", target->id);
        emit_to_channel(ctx_, *c, "message-deleted",
                        json{{"channelCode", c->code}, {"messageId", target->id}}, ev.socket.id);
        ev.ack.ok();
    }

    // Pins and protection of a room message: {code, messageId}. The room's owner, moderators
    // and holders of the permission set them; every open window of the room hears of it.
    void on_tag(SocketEvent& ev, const char* column, bool on) {
        auto c = entered_channel(ev);
        if (!c) return;
        if (c->is_dm) return fail(ev, ctx_, "Only room messages can be pinned or protected.");
        const bool pin = std::string(column) == "pinned";
        const auto& user = ev.socket.user;
        const Permissions perms(ctx_);
        // Any one of the four is enough: administrator, level 50 in this room, ownership, or the
        // specific permission for this kind of tag.
        const bool may = user.is_admin || perms.effective_level(user.id, c->id) >= 50 ||
                         store_.room_rank(*c, user.id) == RoomRank::owner ||
                         perms.may(user, pin ? "pin_message" : "archive_messages", c->id);
        if (!may)
            return fail(ev, ctx_,
                        pin ? "You cannot pin messages in this room."
                            : "You cannot protect messages in this room.");
        auto id = id_field(ev.payload(), "messageId");
        if (!id) return fail(ev, ctx_, "A message id is needed.");
        // A column name cannot be bound as a parameter, so it is joined into the SQL; install
        // passes fixed literals for it.
        const std::string sql = std::string("SELECT ") + column +
                                " FROM messages WHERE id = ? AND channel_id = ? AND is_system = 0";
        auto now = ctx_.db.query_int(sql, *id, c->id);
        // Tests whether a row was found, not its value: an untagged message yields 0 and carries
        // on.
        if (!now) return fail(ev, ctx_, "Message not found.");
        // Repeating a request changes nothing and emits nothing, but it is still acknowledged.
        if ((*now != 0) != on) {
            ctx_.db.exec(std::string("UPDATE messages SET ") + column + " = ? WHERE id = ?",
                         on ? 1 : 0, *id);
            const char* event = pin ? (on ? "message-pinned" : "message-unpinned")
                                    : (on ? "message-archived" : "message-unarchived");
            emit_to_channel(ctx_, *c, event, json{{"channelCode", c->code}, {"messageId", *id}},
                            ev.socket.id);
        }
        ev.ack.ok();
    }

    // Typing notices are disposable, so all refusals here are silent: no error and no
    // acknowledgement.
    void on_typing(SocketEvent& ev) {
        auto code = code_field(ev.payload());
        if (!code || !present(*code, ev.socket.id))
            return;  // only someone in the room is typing in it
        auto c = store_.find_by_code(*code);
        // Someone who may not write in the room is not shown as typing either.
        if (!c || ctx_.registry.send_refusal({ev.socket.user, *c, "typing"})) return;
        const auto now = ctx_.clock.now_ms();
        // Indexing creates a 0 for a new pair, which stands for no notice so far and lets the
        // first one through. After a notice at 5000 ms, one at 5600 is dropped and one at 6000
        // passes; dropped ones do not move the time. The disconnect handler clears the socket's
        // entries.
        auto& last = state_.last_typing[{ev.socket.id, *code}];
        if (last != 0 && now - last < typing_gap_ms) return;
        last = now;
        const auto u = user_info(ctx_, ev.socket.user.id);
        const std::string name =
            u ? (u->display_name.empty() ? u->username : u->display_name) : ev.socket.user.username;
        ctx_.hub.emit_to_room(
            room_hub_name(*code), "user-typing",
            json{{"channelCode", *code}, {"username", name}, {"userId", ev.socket.user.id}},
            ev.socket.id);
    }

    void on_mark_read(SocketEvent& ev) {
        auto c = entered_channel(ev);
        if (!c) return;
        auto id = id_field(ev.payload(), "messageId");
        if (!id) return fail(ev, ctx_, "A message id is needed.");
        // MAX over an empty channel is NULL, which becomes 0 here.
        const auto newest =
            ctx_.db.query_int("SELECT MAX(id) FROM messages WHERE channel_id = ?", c->id)
                .value_or(0);
        // Keeps a client from marking messages that do not exist yet as read: with 120 as the
        // newest id, a request for 999 marks 120.
        const auto upto = std::min(*id, newest);
        // The last condition lets the mark move forward alone, so a late request from another
        // window cannot make read messages unread again.
        ctx_.db.exec(
            "UPDATE channel_members SET last_read_id = ? WHERE channel_id = ? AND user_id = ? AND "
            "last_read_id < ?",
            upto, c->id, ev.socket.user.id, upto);
        // Called even when the mark did not move, with the clamped id rather than the requested
        // one.
        ctx_.registry.read(*c, ev.socket.user, upto);
        ev.ack.ok();
    }

    // Works with the channel's id, unlike the handlers that take its code. The same visibility
    // test applies to removing a favourite as to adding one.
    void on_favorite(SocketEvent& ev, bool on) {
        auto id = id_field(ev.payload(), "channelId");
        if (!id) return fail(ev, ctx_, "A room id is needed.");
        auto c = store_.find_by_id(*id);
        if (!c || c->is_dm || !store_.can_see(*c, ev.socket.user))
            return fail(ev, ctx_, "Room not found.");
        // Both directions can be repeated: a second insert is ignored, and deleting a missing row
        // does nothing.
        if (on)
            ctx_.db.exec(
                "INSERT OR IGNORE INTO room_favorites(user_id, channel_id, created_at) VALUES(?, "
                "?, ?)",
                ev.socket.user.id, c->id, ctx_.clock.now_ms());
        else
            ctx_.db.exec("DELETE FROM room_favorites WHERE user_id = ? AND channel_id = ?",
                         ev.socket.user.id, c->id);
        // Sent to the user rather than to the socket, so their other windows follow the change.
        ctx_.hub.emit_to_user(ev.socket.user.id, on ? "room-favorited" : "room-unfavorited",
                              json{{"channelId", c->id}});
        ev.ack.ok();
    }

    // Reads by position: id, content, banner_url, sender_name, created_at. Both queries that feed
    // it must keep this order. The banner key is left out when there is none.
    json announcement_json(const Statement& st) {
        json a = {{"id", st.get_int(0)},
                  {"content", st.get_text(1)},
                  {"senderName", st.get_text(3)},
                  {"createdAt", iso_time(st.get_int(4))}};
        if (!st.get_text(2).empty()) a["bannerUrl"] = st.get_text(2);
        return a;
    }

    void on_active_announcements(SocketEvent& ev) {
        auto st = ctx_.db.prepare(
            "SELECT id, content, banner_url, sender_name, created_at FROM announcements WHERE "
            "rescinded = 0 "
            "ORDER BY id DESC LIMIT 20");
        std::vector<json> rows;
        while (st.step()) rows.push_back(announcement_json(st));
        json list = json::array();
        // The query takes the newest 20 by running downwards; this restores the order in which
        // they were posted.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) list.push_back(*it);
        ev.ack.ok({{"announcements", list}});
    }

    void on_post_announcement(SocketEvent& ev) {
        // Asked without a room, because an announcement goes to everyone on the server.
        if (!Permissions(ctx_).may(ev.socket.user, "announcement"))
            return fail(ev, ctx_, "You do not have permission to post announcements.");
        const json& p = ev.payload();
        if (!p.is_object()) return fail(ev, ctx_, "An announcement needs text.");
        auto text = message_text(p, "message", max_announcement_chars);
        // Compares against the exact wording in message_text, so changing that sentence there
        // means changing it here too.
        if (text.index() == 1)
            return fail(ev, ctx_,
                        std::get<1>(text) == "A message needs text." ? "An announcement needs text."
                                                                     : std::get<1>(text));
        std::string banner;
        if (p.contains("bannerUrl") && !p["bannerUrl"].is_null()) {
            // Accepts a plain file name directly under /uploads/. The name part allows neither
            // dots nor slashes, so a path such as /uploads/../x.png fails, as does any outside
            // address. Being static, the pattern is compiled once.
            static const std::regex pattern("^/uploads/[A-Za-z0-9_-]+\\.(jpg|png|gif|webp)$");
            if (!p["bannerUrl"].is_string() ||
                !std::regex_match(p["bannerUrl"].get<std::string>(), pattern))
                return fail(ev, ctx_, "The banner must be an uploaded picture.");
            banner = p["bannerUrl"].get<std::string>();
        }
        // The name is copied into the row, so an old announcement keeps the name its sender had
        // when posting.
        const auto u = user_info(ctx_, ev.socket.user.id);
        const std::string sender =
            u ? (u->display_name.empty() ? u->username : u->display_name) : "Admin";
        ctx_.db.exec(
            "INSERT INTO announcements(content, banner_url, sender_id, sender_name, created_at) "
            "VALUES(?, ?, ?, ?, ?)",
            std::get<0>(text), banner, ev.socket.user.id, sender, ctx_.clock.now_ms());
        // The row is read back so that the live event has the same form as an entry of the active
        // list.
        const auto id = ctx_.db.last_insert_id();
        auto st = ctx_.db.prepare(
            "SELECT id, content, banner_url, sender_name, created_at FROM announcements WHERE id = "
            "?");
        st.bind(1, id);
        st.step();
        ctx_.hub.emit_to_all("global-announcement", announcement_json(st));
        ev.ack.ok({{"id", id}});
    }

    void on_rescind_announcement(SocketEvent& ev) {
        if (!Permissions(ctx_).may(ev.socket.user, "announcement"))
            return fail(ev, ctx_, "You do not have permission to rescind announcements.");
        auto id = id_field(ev.payload(), "id");
        if (!id) return fail(ev, ctx_, "An announcement id is needed.");
        // The row stays and is merely flagged. Since the condition needs it unflagged, a second
        // attempt changes no row, is answered as not found and sends no second event.
        ctx_.db.exec("UPDATE announcements SET rescinded = 1 WHERE id = ? AND rescinded = 0", *id);
        // Has to follow the update directly, as it reports on the latest statement.
        if (ctx_.db.changes() == 0) return fail(ev, ctx_, "Announcement not found.");
        ctx_.hub.emit_to_all("global-announcement-rescinded", json{{"id", *id}});
        ev.ack.ok();
    }

    ServerContext& ctx_;
    ChannelStore store_;
    State state_;
};

void add_migrations(FeatureRegistry& r) {
    // The partial index allows one DM per stored pair and ignores ordinary rooms; to it, the pairs
    // (3, 7) and (7, 3) are different. Membership, bans, staff, restrictions and favourites have a
    // two-part key, so a user has at most one row per room in each, and their rows go when the
    // room or the user is deleted.
    r.add_migration(
        "rooms-001-channels",
        "CREATE TABLE channels ("
        " id INTEGER PRIMARY KEY,"
        " code TEXT NOT NULL UNIQUE,"
        " name TEXT NOT NULL,"
        " topic TEXT NOT NULL DEFAULT '',"
        " is_dm INTEGER NOT NULL DEFAULT 0,"
        " dm_user_a INTEGER, dm_user_b INTEGER,"
        " is_private INTEGER NOT NULL DEFAULT 0,"
        " code_visibility TEXT NOT NULL DEFAULT '',"
        " room_category TEXT NOT NULL DEFAULT 'general',"
        " country_code TEXT NOT NULL DEFAULT '',"
        " created_by INTEGER NOT NULL DEFAULT 0,"
        " voice_enabled INTEGER NOT NULL DEFAULT 1,"
        " greeter_enabled INTEGER NOT NULL DEFAULT 0,"
        " greeter_config TEXT NOT NULL DEFAULT '',"
        " avatar TEXT NOT NULL DEFAULT '',"
        " parent_channel_id INTEGER,"
        " settings TEXT NOT NULL DEFAULT '{}',"
        " created_at INTEGER NOT NULL);"
        "CREATE UNIQUE INDEX channels_dm_pair ON channels(dm_user_a, dm_user_b) WHERE is_dm = 1;"
        "CREATE TABLE channel_members ("
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " joined_at INTEGER NOT NULL,"
        " last_read_id INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY(channel_id, user_id));"
        "CREATE INDEX channel_members_user ON channel_members(user_id);"
        "CREATE TABLE room_bans ("
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " reason TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL,"
        " PRIMARY KEY(channel_id, user_id));"
        "CREATE TABLE room_staff ("
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " level TEXT NOT NULL CHECK(level IN ('enforcer', 'senior')),"
        " PRIMARY KEY(channel_id, user_id));"
        "CREATE TABLE room_restrictions ("
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " voice_disabled INTEGER NOT NULL DEFAULT 0,"
        " text_disabled INTEGER NOT NULL DEFAULT 0,"
        " camera_disabled INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY(channel_id, user_id));"
        "CREATE TABLE room_favorites ("
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " created_at INTEGER NOT NULL,"
        " PRIMARY KEY(user_id, channel_id));");
    // The index on channel and id serves the history's paging in both directions. reply_to has no
    // reference, which is why on_delete detaches replies itself.
    r.add_migration("rooms-002-messages",
                    "CREATE TABLE messages ("
                    " id INTEGER PRIMARY KEY,"
                    " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " content TEXT NOT NULL,"
                    " reply_to INTEGER,"
                    " is_system INTEGER NOT NULL DEFAULT 0,"
                    " pinned INTEGER NOT NULL DEFAULT 0,"
                    " is_archived INTEGER NOT NULL DEFAULT 0,"
                    " created_at INTEGER NOT NULL,"
                    " edited_at INTEGER);"
                    "CREATE INDEX messages_channel ON messages(channel_id, id);"
                    "CREATE TABLE announcements ("
                    " id INTEGER PRIMARY KEY,"
                    " content TEXT NOT NULL,"
                    " banner_url TEXT NOT NULL DEFAULT '',"
                    " sender_id INTEGER NOT NULL,"
                    " sender_name TEXT NOT NULL,"
                    " created_at INTEGER NOT NULL,"
                    " rescinded INTEGER NOT NULL DEFAULT 0);");
}

void seed_rooms(ServerContext& c) {
    // A single existing channel is enough to skip everything, so running this again adds nothing.
    if (c.db.query_int("SELECT 1 FROM channels LIMIT 1")) return;
    const auto admin =
        c.db.query_int("SELECT id FROM users WHERE role = 'admin' ORDER BY id LIMIT 1");
    // The rooms need a creator; without an administrator account nothing is seeded.
    if (!admin) return;
    const auto now = c.clock.now_ms();
    struct Seed {
        const char* code;
        const char* name;
        const char* topic;
        int is_private;
        const char* category;
        const char* country;
    };
    const Seed seeds[] = {
        {"general", "General", "Say hello to everyone", 0, "general", "PH"},
        {"lounge", "Lounge", "", 0, "general", "US"},
        {"music-hall", "Music Hall", "Songs, karaoke and the DJ booth", 0, "general", "PH"},
        {"after-dark", "After Dark", "Adults only", 0, "adult", "US"},
        {"staff-room", "Staff Room", "For the team", 1, "general", ""},
    };
    ChannelStore store(c);
    for (const auto& s : seeds) {
        c.db.exec(
            "INSERT INTO channels(code, name, topic, is_private, room_category, country_code, "
            "created_by, created_at) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
            s.code, s.name, s.topic, s.is_private, s.category, s.country, *admin, now);
        // Uses the id of the row just inserted, so no other insert may come between the two
        // statements.
        store.add_member(c.db.last_insert_id(), *admin);
    }
    const auto general = c.db.query_int("SELECT id FROM channels WHERE code = 'general'");
    // Accounts that do not exist are skipped. The general room was inserted by the loop above, so
    // its id can be read without a test.
    for (const char* name : {"alice", "bob", "carol"})
        if (auto row = c.accounts.find_user(std::string(name))) store.add_member(*general, row->id);
    c.db.exec("INSERT INTO messages(channel_id, user_id, content, created_at) VALUES(?, ?, ?, ?)",
              *general, *admin, "Welcome to **General**! Be kind and have fun.", now);
}

// self is the shared pointer to this very object. Each handler keeps a copy, so the state lives as
// long as the registry holds the handlers.
void Rooms::install(FeatureRegistry& r, const std::shared_ptr<Rooms>& self) {
    // With the room's text off, only its staff write in it.
    r.add_send_check([self](const SendAttempt& a) -> std::optional<std::string> {
        // The kind of attempt is not looked at, so with text turned off edits and typing notices
        // are stopped along with new messages. DMs have no such switch.
        if (a.channel.is_dm || room_settings(self->ctx_, a.channel.id)["text_enabled"] != 0)
            return std::nullopt;
        if (self->store_.is_room_staff(a.channel, a.user)) return std::nullopt;
        return "Text chat is turned off in this room.";
    });
    r.on_event("get-channels", [self](SocketEvent& ev) { self->on_get_channels(ev); });
    r.on_event("join-channel", [self](SocketEvent& ev) { self->on_join(ev); });
    r.on_event("request-online-users", [self](SocketEvent& ev) { self->on_request_online(ev); });
    r.on_event("leave-room-modal", [self](SocketEvent& ev) { self->on_leave_modal(ev); });
    r.on_event("get-messages", [self](SocketEvent& ev) { self->on_get_messages(ev); });
    r.on_event("send-message", [self](SocketEvent& ev) { self->on_send(ev); });
    r.on_event("edit-message", [self](SocketEvent& ev) { self->on_edit(ev); });
    r.on_event("delete-message", [self](SocketEvent& ev) { self->on_delete(ev); });
    r.on_event("typing", [self](SocketEvent& ev) { self->on_typing(ev); });
    // `column` is one of these two literals, never client text.
    r.on_event("pin-message", [self](SocketEvent& ev) { self->on_tag(ev, "pinned", true); });
    r.on_event("unpin-message", [self](SocketEvent& ev) { self->on_tag(ev, "pinned", false); });
    r.on_event("archive-message",
               [self](SocketEvent& ev) { self->on_tag(ev, "is_archived", true); });
    r.on_event("unarchive-message",
               [self](SocketEvent& ev) { self->on_tag(ev, "is_archived", false); });
    r.on_event("mark-read", [self](SocketEvent& ev) { self->on_mark_read(ev); });
    r.on_event("favorite-room", [self](SocketEvent& ev) { self->on_favorite(ev, true); });
    r.on_event("unfavorite-room", [self](SocketEvent& ev) { self->on_favorite(ev, false); });
    r.on_event("get-active-announcements",
               [self](SocketEvent& ev) { self->on_active_announcements(ev); });
    r.on_event("post-announcement", [self](SocketEvent& ev) { self->on_post_announcement(ev); });
    r.on_event("rescind-announcement",
               [self](SocketEvent& ev) { self->on_rescind_announcement(ev); });
    r.on_disconnect([self](const SocketInfo& s) {
        // Closes the rooms this socket still had open; a window that said goodbye earlier has none
        // left, so no second left line appears.
        self->exit_everywhere(s.id, s.user.id);
        auto& typing = self->state_.last_typing;
        // Drops the socket's typing times, which are of no use once its id is gone. Erasing
        // returns the next element, which keeps the iterator valid.
        for (auto it = typing.begin(); it != typing.end();)
            it = it->first.first == s.id ? typing.erase(it) : std::next(it);
    });
    // The quit beacon of a window: its sockets leave the room (or every room) at once.
    r.on_leave(
        [self](const AuthUser& user, const std::string& session_id, const std::string& code) {
            // A session can have several sockets, so each one is checked against the user before
            // it is taken out of its rooms.
            for (const auto& sid : self->ctx_.hub.sockets_of_session(session_id)) {
                const auto* s = self->ctx_.hub.find(sid);
                if (!s || s->user.id != user.id) continue;
                // An empty code means all rooms this socket has open. The list is a copy either
                // way, so exit may change the presence map during the loop.
                for (const auto& c : code.empty() ? self->open_rooms_of_socket(sid, user.id)
                                                  : std::vector<std::string>{code}) {
                    self->exit(c, sid, user.id);
                    self->ctx_.registry.room_left(c, user.id, sid);
                }
            }
        });
}

}  // namespace

void register_rooms(FeatureRegistry& registry, ServerContext& ctx) {
    registry.limit_events("moderation",
                          {"pin-message", "unpin-message", "archive-message", "unarchive-message"});
    registry.limit_events("messages", {"send-message"});
    registry.limit_events("edits", {"edit-message", "delete-message"});
    registry.limit_events("typing", {"typing"});
    registry.limit_events("marks", {"mark-read"});
    registry.limit_events("rooms", {"favorite-room", "unfavorite-room"});
    registry.limit_events("announcements", {"post-announcement", "rescind-announcement"});
    add_migrations(registry);
    // The registry's handlers share ownership of the feature's state.
    auto rooms = std::make_shared<Rooms>(ctx);
    rooms->install(registry, rooms);
    // Held weakly, so this hook does not keep the Rooms object alive by itself; once the object is
    // gone, an eviction does nothing. The locked pointer keeps it in place for the length of the
    // call.
    registry.provide_room_eviction(
        [weak = std::weak_ptr<Rooms>(rooms)](const std::string& code, std::int64_t user_id) {
            if (auto r = weak.lock()) r->evict(code, user_id);
        });
    registry.provide_room_notice(
        [weak = std::weak_ptr<Rooms>(rooms)](
            const std::string& code, std::int64_t author, const std::string& content,
            const std::function<void(std::int64_t)>& stored) -> std::optional<std::int64_t> {
            auto r = weak.lock();
            // Gives the caller the same empty result as an unknown room, so one test covers both
            // cases.
            if (!r) return std::nullopt;
            return r->notice(code, author, content, stored);
        });
    registry.on_seed_demo(seed_rooms);
}

}  // namespace zc
