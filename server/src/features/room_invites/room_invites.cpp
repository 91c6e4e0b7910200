/*
 * Handles invitations into rooms, quick calls to a friend, and the greeter that welcomes people
 * who enter a room. An invitation is a row in room_invitations: invite() writes it or sends it
 * again, and on_respond() closes it and adds the member on acceptance. on_ping() leaves the
 * database unchanged and just sends an event to a friend who is online. Both kinds of sending are
 * limited by times kept in memory in one shared RoomInvites object. Greeter settings pass through
 * read_greeter_config() before they are stored, and again when a greeting is built from them.
 */
#include "features/room_invites/room_invites.h"

#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <variant>

#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"
#include "core/social.h"

namespace zc {
namespace {

constexpr std::size_t ping_burst = 10;              // pings ...
constexpr std::int64_t ping_window_ms = 60'000;     // ... per minute, per user
constexpr std::int64_t ping_repeat_ms = 30'000;     // one ping per friend and room in this time
constexpr std::size_t invite_burst = 20;            // invitations ...
constexpr std::int64_t invite_window_ms = 600'000;  // ... per ten minutes, per user
constexpr std::size_t max_greeter_segments = 200;
// Compared with the summed byte sizes of the segment texts, so a letter that takes two bytes in
// UTF-8 counts as two.
constexpr std::size_t max_greeter_chars = 2000;
constexpr std::size_t max_image_path_bytes = 500;
constexpr std::int64_t greeter_id_base = 2'000'000'000'000;  // apart from message and whisper ids

struct UserName {
    std::string username;
    std::string display_name;
    const std::string& shown() const { return display_name.empty() ? username : display_name; }
};

// Empty when the id has no active account, which invite() answers with "User not found."
std::optional<UserName> user_name(ServerContext& ctx, std::int64_t id) {
    auto row = ctx.accounts.find_active_user(id);
    if (!row) return std::nullopt;
    return UserName{row->username, row->display_name};
}

// Sliding-window limit: true when one more event fits.
bool take(std::deque<std::int64_t>& times, std::int64_t now, std::int64_t window,
          std::size_t burst) {
    while (!times.empty() && now - times.front() >= window) times.pop_front();
    // A refused event is not recorded, so trying again does not lengthen the wait. With a burst of
    // 10 and a window of 60,000 ms, ten pings at time 0 block the eleventh until 60,000, when the
    // old entries are dropped.
    if (times.size() >= burst) return false;
    times.push_back(now);
    return true;
}

bool is_hex_colour(const std::string& s) {
    // Seven is the "#" plus six digits; the short form "#abc" is refused.
    if (s.size() != 7 || s[0] != '#') return false;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// A picture of this server: an absolute path, never another host or a script URL.
bool is_server_path(const std::string& s) {
    // A second slash is refused because browsers read "//host/x" as an address on another host. A
    // lone "/" passes.
    if (s.empty() || s.size() > max_image_path_bytes || s[0] != '/' ||
        (s.size() > 1 && s[1] == '/'))
        return false;
    // Browsers may treat a backslash like a slash, so "/\host" could also lead elsewhere. Quotes
    // and angle brackets could end an HTML attribute or open a tag, and the first comparison
    // covers spaces and control characters.
    for (unsigned char ch : s)
        if (ch <= ' ' || ch == '\\' || ch == '"' || ch == '\'' || ch == '<' || ch == '>')
            return false;
    return true;
}

struct Problem {
    std::string text;
};

// The greeter config as it is stored: {segments: [...], image_url: path or null}.
std::variant<json, Problem> read_greeter_config(const json& cfg) {
    // No config is a valid, empty one, so clearing the greeter needs no special case in the
    // callers.
    if (cfg.is_null()) return json{{"segments", json::array()}, {"image_url", nullptr}};
    if (!cfg.is_object()) return Problem{"greeter_config must be an object."};
    json segments = json::array();
    std::size_t chars = 0;
    if (auto it = cfg.find("segments"); it != cfg.end() && !it->is_null()) {
        if (!it->is_array()) return Problem{"segments must be a list."};
        // The count is checked before the loop, so an oversized list is refused without its
        // segments being copied.
        if (it->size() > max_greeter_segments)
            return Problem{"The greeter has too many styled parts."};
        for (const auto& s : *it) {
            if (!s.is_object() || !s.contains("text") || !s["text"].is_string())
                return Problem{"Each greeter segment needs a text."};
            // Each segment is rebuilt from known fields with defaults: other members a client
            // sends are dropped, and readers can rely on all five being present.
            json seg = {{"text", s["text"]},
                        {"color", nullptr},
                        {"bold", false},
                        {"italic", false},
                        {"underline", false}};
            if (auto c = s.find("color"); c != s.end() && !c->is_null()) {
                if (!c->is_string() || !is_hex_colour(c->get<std::string>()))
                    return Problem{"A greeter colour must look like #rrggbb."};
                std::string lower = c->get<std::string>();
                // Stored in lower case, so "#FFAA00" and "#ffaa00" end up as the same value.
                for (auto& ch : lower)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                seg["color"] = lower;
            }
            for (const char* flag : {"bold", "italic", "underline"}) {
                if (auto f = s.find(flag); f != s.end() && !f->is_null()) {
                    if (!f->is_boolean())
                        return Problem{std::string(flag) + " must be true or false."};
                    seg[flag] = f->get<bool>();
                }
            }
            // Added up over all segments: the limit applies to the whole message, so splitting a
            // long text into parts does not get past it.
            chars += seg["text"].get_ref<const std::string&>().size();
            segments.push_back(std::move(seg));
        }
    }
    if (chars > max_greeter_chars) return Problem{"The greeter message is too long."};
    json image = nullptr;
    if (auto it = cfg.find("image_url"); it != cfg.end() && !it->is_null()) {
        if (!it->is_string()) return Problem{"image_url must be a picture path."};
        const auto& s = it->get_ref<const std::string&>();
        // An empty path means no picture and is stored as null, like an absent one.
        if (!s.empty()) {
            if (!is_server_path(s))
                return Problem{"The greeter picture must be an uploaded picture."};
            image = s;
        }
    }
    return json{{"segments", std::move(segments)}, {"image_url", std::move(image)}};
}

// Holds the socket handlers for invitations, friend calls and greeter settings, along with their
// rate-limit memory. The limits work only while all handlers share one instance, which
// register_room_invites() arranges.
class RoomInvites {
public:
    explicit RoomInvites(ServerContext& ctx) : ctx_(ctx), store_(ctx) {}

    // "invite-to-channel" {targetUserId, channelId}: the room's owner (or an administrator)
    // invites someone into a private room; the invited user must accept.
    void on_invite(SocketEvent& ev) {
        const json& p = ev.payload();
        const auto& user = ev.socket.user;
        auto target = id_field(p, "targetUserId");
        if (!target) return fail(ev, ctx_, "Choose someone to invite.");
        auto channel_id = id_field(p, "channelId");
        if (!channel_id) return fail(ev, ctx_, "A room is needed.");
        auto c = store_.find_by_id(*channel_id);
        // A room the user cannot see gets the same answer as a missing one, so the reply does not
        // reveal that it exists.
        if (!c || c->is_dm || !store_.can_see(*c, user)) return fail(ev, ctx_, "Room not found.");
        std::int64_t id = 0;
        if (auto why = invite(*c, user, *target, &id)) return fail(ev, ctx_, *why);
        if (ev.ack) ev.ack.ok({{"invitationId", id}});
    }

    // Sends (or sends again) the invitation into the room: a refusal text, or nothing.
    std::optional<std::string> invite(const ChannelRow& room, const AuthUser& user,
                                      std::int64_t target, std::int64_t* invitation_id = nullptr) {
        // Checked here and not only in on_invite(), because invite() is also handed to the
        // registry and can be reached without that handler.
        if (room.created_by != user.id && !user.is_admin)
            return "Only the room's owner can invite people.";
        if (target == user.id) return "You cannot invite yourself.";
        auto name = user_name(ctx_, target);
        if (!name) return "User not found.";
        if (blocked_between(ctx_, user.id, target)) return "You cannot invite this user.";
        if (store_.is_banned(room.id, target)) return "This user is banned from the room.";
        // Membership is tested before the limit below, so inviting someone who is already inside
        // costs nothing.
        if (store_.is_member(room.id, target)) return "They are already in this room.";

        // The limit comes after the refusals above, so a refused attempt uses up none of the 20.
        // For administrators the test stops early and nothing is recorded.
        const auto now = ctx_.clock.now_ms();
        // Re-sends count too: each one brings the invited user's window forward.
        if (!user.is_admin && !take(invites_[user.id], now, invite_window_ms, invite_burst))
            return "You are sending invitations too fast. Try again later.";
        // The search goes by room and invitee, not by inviter. If an administrator invites someone
        // whom the owner has already invited, the owner's row is reused and keeps its inviter_id,
        // so on_respond() reports the answer to the owner.
        auto pending = ctx_.db.query_int(
            "SELECT id FROM room_invitations WHERE channel_id = ? AND invitee_id = ? AND status = "
            "'pending'",
            room.id, target);
        std::int64_t id = 0;
        if (pending) {
            // Inviting again re-sends the open invitation instead of piling up new ones.
            id = *pending;
        } else {
            // Runs only when no invitation is open. Answered rows stay in the table, so someone
            // who declined can be invited again with a new row.
            ctx_.db.exec(
                "INSERT INTO room_invitations(channel_id, inviter_id, invitee_id, status, "
                "created_at)"
                " VALUES(?, ?, ?, 'pending', ?)",
                room.id, user.id, target, now);
            id = ctx_.db.last_insert_id();
        }
        ctx_.hub.emit_to_user(target, "room-invitation",
                              json{{"id", id},
                                   {"channelId", room.id},
                                   {"channelName", room.name},
                                   {"inviterUsername", user.username}});
        ctx_.registry.notify(target, {"channel_invite", "Room invitation",
                                      user.username + " invited you to #" + room.name + ".",
                                      json{{"channelId", room.id}}});
        // Written on success alone; a caller that gets a refusal text finds its variable
        // unchanged.
        if (invitation_id) *invitation_id = id;
        return std::nullopt;
    }

    // "respond-room-invitation" {invitationId, accept}: only the invited user answers, once.
    void on_respond(SocketEvent& ev) {
        const json& p = ev.payload();
        const auto& user = ev.socket.user;
        auto id = id_field(p, "invitationId");
        if (!id) return fail(ev, ctx_, "An invitation id is needed.");
        // The answer must be a real boolean: a missing value is refused instead of being taken as
        // a decline.
        if (!p.contains("accept") || !p["accept"].is_boolean())
            return fail(ev, ctx_, "accept must be true or false.");
        const bool accept = p["accept"].get<bool>();
        auto st = ctx_.db.prepare(
            "SELECT channel_id, inviter_id, invitee_id, status FROM room_invitations WHERE id = ?");
        st.bind_all(*id);
        // step() is tested first because the columns can be read only when there is a row. Another
        // user's invitation answers like a missing one, so ids cannot be tried out to learn which
        // exist.
        if (!st.step() || st.get_int(2) != user.id) return fail(ev, ctx_, "Invitation not found.");
        const auto channel_id = st.get_int(0);
        const auto inviter = st.get_int(1);
        // Keeps an answer final: a second click or another window cannot turn a decline into an
        // acceptance or add the member again.
        if (st.get_text(3) != "pending")
            return fail(ev, ctx_, "This invitation was already answered.");
        auto c = store_.find_by_id(channel_id);
        if (!c) return fail(ev, ctx_, "Room not found.");
        // The ban matters only for accepting; a banned user can still decline and so close the
        // invitation.
        if (accept && store_.is_banned(c->id, user.id))
            return fail(ev, ctx_, "You are banned from this room.");

        // The refusals are all above this point, so a refused answer leaves the invitation pending
        // and it can be answered later.
        ctx_.db.exec("UPDATE room_invitations SET status = ?, answered_at = ? WHERE id = ?",
                     std::string(accept ? "accepted" : "declined"), ctx_.clock.now_ms(), *id);
        if (accept) {
            // The member is added before the list is built, because list_for_user() has to see the
            // new membership for the room to be in it.
            store_.add_member(c->id, user.id);
            // The invited user's windows learn of the room through a fresh list.
            ctx_.hub.emit_to_user(user.id, "channels-list", store_.list_for_user(user));
        }
        // Goes to the inviter stored in the row, for an acceptance and a decline alike.
        ctx_.hub.emit_to_user(inviter, "room-invitation-response",
                              json{{"accepted", accept},
                                   {"channelName", c->name},
                                   {"invitedUsername", user.username}});
        if (ev.ack) {
            json extra = {{"channelId", c->id}};
            // The room code is handed out on acceptance alone; someone who declines gets just the
            // id.
            if (accept) extra["code"] = c->code;
            ev.ack.ok(std::move(extra));
        }
    }

    // "room-invite-friend" {targetUserId, channelCode}: someone in the room calls a friend in.
    void on_ping(SocketEvent& ev) {
        const json& p = ev.payload();
        const auto& user = ev.socket.user;
        auto target = id_field(p, "targetUserId");
        if (!target) return fail(ev, ctx_, "Choose a friend to invite.");
        auto code = code_field(p, "channelCode");
        if (!code) return fail(ev, ctx_, "A room code is needed.");
        auto c = store_.find_by_code(*code);
        if (!c || c->is_dm || !store_.can_see(*c, user)) return fail(ev, ctx_, "Room not found.");
        // Being allowed to enter is not enough: the caller must also be a member or have the room
        // open at this moment.
        if (!store_.can_enter(*c, user) || !in_room(*c, user))
            return fail(ev, ctx_, "You are not in this room.");
        if (*target == user.id) return fail(ev, ctx_, "You cannot invite yourself.");
        // A block in the way gives the same answer as not being friends, so the caller does not
        // learn of it.
        if (blocked_between(ctx_, user.id, *target) || !are_friends(ctx_, user.id, *target))
            return fail(ev, ctx_, "You can only invite your friends.");
        // The call is only a live event with nothing stored for later, so an offline friend would
        // miss it.
        if (!ctx_.hub.is_online(*target)) return fail(ev, ctx_, "That friend is not online.");
        if (store_.is_banned(c->id, *target))
            return fail(ev, ctx_, "That friend is banned from this room.");
        // A ping grants no membership, so for a private room it may only call in someone who
        // already belongs to it. New people need an invitation from invite().
        if (c->private_room() && !store_.is_member(c->id, *target))
            return fail(ev, ctx_, "This room is private: only its owner can invite people.");

        const auto now = ctx_.clock.now_ms();
        // The pause applies per sender, friend and room: the same friend can be called into
        // another room straight away.
        auto key = std::make_tuple(user.id, *target, c->code);
        // Tested before take(), so a repeat does not use up one of the ten pings per minute. After
        // a ping at time 0, one at 29,999 ms is refused and one at 30,000 passes this check.
        if (auto it = last_ping_.find(key);
            it != last_ping_.end() && now - it->second < ping_repeat_ms)
            return fail(ev, ctx_, "You already invited them just now.");
        if (!take(pings_[user.id], now, ping_window_ms, ping_burst))
            return fail(ev, ctx_, "You are sending invitations too fast. Try again in a minute.");
        // Set only once both limits have passed, so refused attempts do not restart the 30
        // seconds.
        last_ping_[key] = now;
        ctx_.hub.emit_to_user(*target, "room-invite-received",
                              json{{"channelCode", c->code},
                                   {"channelName", c->name},
                                   {"inviterUsername", user.username}});
        if (ev.ack) ev.ack.ok();
    }

    // "update-channel-greeter-settings" {channelId, greeter_enabled, greeter_config}.
    void on_greeter_settings(SocketEvent& ev) {
        const json& p = ev.payload();
        const auto& user = ev.socket.user;
        auto channel_id = id_field(p, "channelId");
        if (!channel_id) return fail(ev, ctx_, "A room is needed.");
        auto c = store_.find_by_id(*channel_id);
        if (!c || c->is_dm || !store_.can_see(*c, user)) return fail(ev, ctx_, "Room not found.");
        if (!may_set_greeter(*c, user))
            return fail(ev, ctx_, "Only the room's owner can change the greeter.");
        if (!p.contains("greeter_enabled") || !p["greeter_enabled"].is_boolean())
            return fail(ev, ctx_, "greeter_enabled must be true or false.");
        const bool enabled = p["greeter_enabled"].get<bool>();
        // A missing greeter_config is read as null and so stores an empty config: a client that
        // only flips the switch must send the current config along, or it is cleared.
        auto read = read_greeter_config(p.value("greeter_config", json()));
        if (auto* problem = std::get_if<Problem>(&read)) return fail(ev, ctx_, problem->text);
        const json cfg = std::get<json>(std::move(read));

        // The checked config is saved even when the greeter is switched off, so its text and
        // picture are kept for later.
        ctx_.db.exec("UPDATE channels SET greeter_enabled = ?, greeter_config = ? WHERE id = ?",
                     enabled ? 1 : 0, cfg.dump(), c->id);
        const json update = {
            {"channelId", c->id}, {"greeter_enabled", enabled}, {"greeter_config", cfg}};
        // Everyone who can see the room keeps its channel record current.
        ctx_.hub.emit_to_users(store_.online_viewers(*c), "channel-greeter-settings-updated",
                               update);
        // The reply carries the config as stored, with defaults filled in and colours in lower
        // case, which may differ from what the client sent.
        if (ev.ack) ev.ack.ok({{"greeter_enabled", enabled}, {"greeter_config", cfg}});
    }

private:
    // In the room: a member of it, or with the room's window open.
    bool in_room(const ChannelRow& c, const AuthUser& user) const {
        if (store_.is_member(c.id, user.id)) return true;
        // A non-member counts as present when one of their connections has joined the room's hub
        // room, so each socket of the user is searched.
        const auto hub_room = room_hub_name(c.code);
        for (const auto& sid : ctx_.hub.sockets_of_user(user.id))
            for (const auto& r : ctx_.hub.rooms_of(sid))
                if (r == hub_room) return true;
        return false;
    }

    bool may_set_greeter(const ChannelRow& c, const AuthUser& user) const {
        return c.created_by == user.id || Permissions(ctx_).may(user, "create_channel", c.id);
    }

    ServerContext& ctx_;
    ChannelStore store_;
    // User id to the times in ms of accepted pings, oldest first as take() needs. This map and the
    // two below live in memory, so a restart clears the limits.
    std::map<std::int64_t, std::deque<std::int64_t>> pings_;
    // User id to the times of invitations sent, re-sends included; administrators get no entries.
    std::map<std::int64_t, std::deque<std::int64_t>> invites_;
    // Sender, friend and room code to the time of the last accepted ping.
    std::map<std::tuple<std::int64_t, std::int64_t, std::string>, std::int64_t> last_ping_;
};

// Counts greetings since the process started; it is raised before use, so the first id is
// 2,000,000,000,001.
std::int64_t next_greeter_id = 0;

}  // namespace

std::optional<json> room_greeter_message(ServerContext& ctx, const ChannelRow& room,
                                         const AuthUser& joiner) {
    if (!room.greeter_enabled || room.greeter_config.empty()) return std::nullopt;
    // With exceptions turned off, broken JSON gives a discarded value, which is neither null nor
    // an object. read_greeter_config() then reports a problem and the room simply has no greeting.
    const json parsed = json::parse(room.greeter_config, nullptr, false);
    auto read = read_greeter_config(parsed);
    if (std::get_if<Problem>(&read)) return std::nullopt;
    json cfg = std::get<json>(std::move(read));
    const std::string name = joiner.display_name.empty() ? joiner.username : joiner.display_name;
    std::string plain;
    json segments = json::array();
    for (auto seg : cfg["segments"]) {
        std::string text = seg["text"].get<std::string>();
        static const std::string placeholder = "{{username}}";
        // The search goes on behind the inserted name. In "Hi {{username}}!" with "Ana" the match
        // is at 3 and the next search starts at 6. Starting at 3 again would loop forever for a
        // user whose name is itself the placeholder.
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + name.size()))
            text.replace(at, placeholder.size(), name);
        if (text.empty()) continue;
        plain += text;
        seg["text"] = text;
        segments.push_back(std::move(seg));
    }
    // Neither text nor picture is left, so no message is sent at all.
    if (segments.empty() && cfg["image_url"].is_null()) return std::nullopt;
    // A greeting with just a picture still gets one segment holding a space, so the list is not
    // empty; "content" stays empty in that case.
    if (segments.empty())
        segments.push_back({{"text", " "},
                            {"color", nullptr},
                            {"bold", false},
                            {"italic", false},
                            {"underline", false}});
    // The message carries the owner's user id but shows "Greeter" as its name. "content" is the
    // same text without styling, joined from the segments that were kept.
    json m = {{"id", greeter_id_base + (++next_greeter_id)},
              {"user_id", room.created_by},
              {"username", "Greeter"},
              {"display_name", "Greeter"},
              {"content", plain},
              {"created_at", iso_time(ctx.clock.now_ms())},
              {"system", true},
              {"greeter_segments", std::move(segments)}};
    // The member is left out when there is no picture, instead of being sent as null.
    if (!cfg["image_url"].is_null()) m["greeter_image"] = cfg["image_url"];
    return m;
}

void post_room_greeter(ServerContext& ctx, const ChannelRow& room, const AuthUser& joiner) {
    // The greeting goes to everyone connected to the room's hub room, not just to the person who
    // entered, although it bears that person's name.
    if (auto m = room_greeter_message(ctx, room, joiner))
        ctx.hub.emit_to_room(room_hub_name(room.code), "new-message",
                             json{{"channelCode", room.code}, {"message", *m}});
}

void register_room_invites(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("social",
                   {"invite-to-channel", "respond-room-invitation", "room-invite-friend"});
    r.limit_events("rooms", {"update-channel-greeter-settings"});
    // The callback keeps a reference to ctx, as RoomInvites does, so the context must outlive the
    // registered handlers.
    r.on_room_entered([&ctx](const ChannelRow& room, const AuthUser& joiner) {
        post_room_greeter(ctx, room, joiner);
    });
    // Rows are declared to go with their room or with either user. answered_at stays NULL until
    // on_respond() sets it, and the index serves the search for a person's pending invitations.
    r.add_migration(
        "room_invites-001-invitations",
        "CREATE TABLE room_invitations ("
        " id INTEGER PRIMARY KEY,"
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " inviter_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " invitee_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " status TEXT NOT NULL DEFAULT 'pending',"
        " created_at INTEGER NOT NULL,"
        " answered_at INTEGER);"
        "CREATE INDEX room_invitations_invitee ON room_invitations(invitee_id, status);");
    // Each handler below holds a share of this one object, which keeps it alive as long as they
    // are registered and gives them common limits.
    auto self = std::make_shared<RoomInvites>(ctx);
    r.on_event("invite-to-channel", [self](SocketEvent& ev) { self->on_invite(ev); });
    // Lets other features invite through the same invite(), so their invitations meet the same
    // checks and count towards the same per-user limit as those from the socket event.
    r.provide_room_invitation(
        [self](const ChannelRow& room, const AuthUser& inviter, std::int64_t target) {
            return self->invite(room, inviter, target);
        });
    r.on_event("respond-room-invitation", [self](SocketEvent& ev) { self->on_respond(ev); });
    r.on_event("room-invite-friend", [self](SocketEvent& ev) { self->on_ping(ev); });
    r.on_event("update-channel-greeter-settings",
               [self](SocketEvent& ev) { self->on_greeter_settings(ev); });
}

}  // namespace zc
