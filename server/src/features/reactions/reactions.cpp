/*
 * Lets users toggle emoji reactions on messages, send and delete whispers inside a room, and read
 * or edit the emoji data behind the picker: custom emoji, categories and each user's picks. Socket
 * events and HTTP routes are bound to one shared Reactions object, which keeps its state in the
 * database and announces changes through the hub. A socket handler first checks the channel, the
 * ids and the sender's right to act, then writes, then emits to those concerned and acknowledges.
 * Reaction lists are rebuilt from the table by message_reactions, which also fills in the field on
 * ordinary messages. The migrations here create the tables these steps rely on.
 */
#include "features/reactions/reactions.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/text.h"
#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"
#include "features/reactions/emoji_admin.h"

namespace zc {
namespace {

// Counted in bytes, and applied to custom codes as well as standard emoji. It agrees with the 16
// code point limit in standard_emoji, since 16 code points of four bytes each make 64 bytes.
constexpr std::size_t max_emoji_bytes = 64;
// Counted with utf8_length rather than as bytes, so accented or non-Latin text is not cut short.
constexpr std::size_t max_whisper_chars = 4000;
constexpr int max_reactions_per_user = 20;  // distinct emoji one user may leave on one message
// Compared with the list as sent, before duplicates are dropped.
constexpr std::size_t max_picks = 200;
constexpr std::size_t max_category_name = 30;
// Whisper ids live far above message ids, so a whisper and a message never share an id in a list.
constexpr std::int64_t whisper_id_base = 1'000'000'000'000;

// Decodes UTF-8; nothing when the text is not well formed.
std::optional<std::vector<char32_t>> code_points(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        // The high bits of the lead byte tell how many continuation bytes follow; a stray
        // continuation byte or an impossible lead gives -1.
        int extra = c < 0x80           ? 0
                    : (c >> 5) == 0x6  ? 1
                    : (c >> 4) == 0xE  ? 2
                    : (c >> 3) == 0x1E ? 3
                                       : -1;
        // Refusing a sequence that runs past the end keeps s[i + k] below in bounds. A three-byte
        // lead at index 0 of a two-byte string gives 0 + 2 >= 2 and is rejected.
        if (extra < 0 || i + extra >= s.size()) return std::nullopt;
        // The shifted mask keeps just the payload bits of the lead byte. For the bytes C3 A9,
        // extra is 1, the mask is 0x1F and cp starts as 3; the loop then makes (3 << 6) | 0x29 =
        // 0xE9.
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Surrogate halves and values past the end of Unicode are not characters, even when the
        // byte pattern fits.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

// True for an empty string as well, because there is then no other character to find.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Whether the text is one standard emoji sequence: pictographs, joiners, selectors, skin tones
// and keycaps, with no letters, spaces or markup characters.
bool standard_emoji(const std::string& s) {
    auto cps = code_points(s);
    if (!cps || cps->empty() || cps->size() > 16) return false;
    // Set by a code point that can stand as an emoji alone. Joiners, selectors, skin tones and
    // bare digits leave it false, so a sequence made of nothing else is refused.
    bool pictograph = false;
    for (char32_t cp : *cps) {
        // Digits, "#" and "*" are let through without counting as a pictograph. "1" alone
        // therefore fails, while "1" followed by U+FE0F and U+20E3 passes because of the keycap.
        if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) continue;
        if (cp < 0xA9) return false;
        if (cp == 0x20E3) {  // a keycap makes "#", "*" and digits an emoji
            pictograph = true;
            continue;
        }
        // This test has to come before the range test below: U+200D lies between 0x2000 and
        // 0x3300, so a lone joiner would otherwise count as a pictograph.
        if (cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
            (cp >= 0xE0020 && cp <= 0xE007F))
            continue;
        if (cp == 0xA9 || cp == 0xAE || (cp >= 0x2000 && cp <= 0x3300) ||
            (cp >= 0x1F000 && cp <= 0x1FAFF))
            pictograph = true;
        else
            return false;
    }
    return pictograph;
}

// The custom emoji a reaction code names: its own code, or ":" + name + ":".
bool custom_emoji_code(ServerContext& ctx, const std::string& s) {
    // The code column defaults to an empty string, so rows without a code are excluded from the
    // match. Codes are compared exactly, names below without regard to case.
    if (ctx.db.query_int("SELECT 1 FROM custom_emojis WHERE code = ? AND code <> ''", s))
        return true;
    // The length test keeps ":" and "::" from being looked up as an empty name. ":Wave:" is looked
    // up as "Wave" and also finds "wave".
    if (s.size() > 2 && s.front() == ':' && s.back() == ':')
        return ctx.db
            .query_int("SELECT 1 FROM custom_emojis WHERE name = ? COLLATE NOCASE",
                       s.substr(1, s.size() - 2))
            .has_value();
    return false;
}

// Sends an event to everyone who sees the channel's messages: the room's open windows (and the
// sender's socket), or both parties of a DM.
void emit_to_channel(ServerContext& ctx, const ChannelRow& c, const std::string& event,
                     const json& payload, const std::string& sender_socket) {
    // A DM goes to its two users rather than to a hub room. When both sides are the same user, the
    // second send is skipped so the event does not arrive twice.
    if (c.is_dm) {
        ctx.hub.emit_to_user(c.dm_user_a, event, payload);
        if (c.dm_user_b != c.dm_user_a) ctx.hub.emit_to_user(c.dm_user_b, event, payload);
        return;
    }
    const auto room = room_hub_name(c.code);
    ctx.hub.emit_to_room(room, event, payload);
    // The sender's socket may act on the room without having joined it in the hub. It gets its own
    // copy just in that case, since a joined socket was already reached by emit_to_room.
    const auto rooms = ctx.hub.rooms_of(sender_socket);
    if (std::find(rooms.begin(), rooms.end(), room) == rooms.end())
        ctx.hub.emit_to_socket(sender_socket, event, payload);
}

bool socket_in_room(ServerContext& ctx, const std::string& socket_id, const std::string& code) {
    const auto rooms = ctx.hub.rooms_of(socket_id);
    return std::find(rooms.begin(), rooms.end(), room_hub_name(code)) != rooms.end();
}

// Room members are socket ids, so each is resolved to its socket to compare users; one open window
// of the user is enough. An id that no longer resolves is skipped.
bool user_in_room(ServerContext& ctx, std::int64_t user_id, const std::string& code) {
    for (const auto& sid : ctx.hub.room_members(room_hub_name(code)))
        if (const auto* s = ctx.hub.find(sid); s && s->user.id == user_id) return true;
    return false;
}

// Holds the handlers for reactions, whispers and the picker's data. It stores a reference to the
// server context, which must outlive it, and the handlers registered in install share ownership of
// the object.
class Reactions {
public:
    explicit Reactions(ServerContext& ctx) : ctx_(ctx), store_(ctx) {}
    void install(FeatureRegistry& r, const std::shared_ptr<Reactions>& self);

private:
    void on_toggle(SocketEvent& ev) {
        const json& p = ev.payload();
        auto c = entered_channel(ev, ctx_, store_);
        if (!c) return;
        auto id = id_field(p, "messageId");
        if (!id) return fail(ev, ctx_, "A message id is needed.");
        // Matching the channel as well as the id stops a message of another channel from being
        // reached through this one. Whispers are not in this table, so they cannot be reacted to,
        // and system messages are excluded.
        if (!ctx_.db.query_int(
                "SELECT 1 FROM messages WHERE id = ? AND channel_id = ? AND is_system = 0", *id,
                c->id))
            return fail(ev, ctx_, "Message not found.");
        // Asked before the toggle direction is known, so a user who may not react here cannot take
        // a reaction back either.
        if (auto why = ctx_.registry.send_refusal({ev.socket.user, *c, "reaction"}))
            return fail(ev, ctx_, *why);
        const std::string emoji = string_field(p, "emoji");
        if (emoji.empty() || emoji.size() > max_emoji_bytes ||
            !(standard_emoji(emoji) || custom_emoji_code(ctx_, emoji)))
            return fail(ev, ctx_, "That is not an emoji.");
        const auto uid = ev.socket.user.id;
        // Deleting first makes the toggle: if a row went away, this was a removal and nothing more
        // is written. If none did, the reaction is new and is inserted below.
        ctx_.db.exec(
            "DELETE FROM message_reactions WHERE message_id = ? AND user_id = ? AND emoji = ?", *id,
            uid, emoji);
        // The count must be read before another write replaces it. The per-user limit is checked
        // just on this branch, so a user at the limit can still remove a reaction; with 19 stored
        // the next is accepted, with 20 it is refused.
        if (ctx_.db.changes() == 0) {
            const auto mine = ctx_.db
                                  .query_int(
                                      "SELECT COUNT(*) FROM message_reactions WHERE message_id = ? "
                                      "AND user_id = ?",
                                      *id, uid)
                                  .value_or(0);
            if (mine >= max_reactions_per_user)
                return fail(ev, ctx_, "You have reacted to this message too often.");
            ctx_.db.exec(
                "INSERT INTO message_reactions(message_id, user_id, emoji, created_at) VALUES(?, "
                "?, ?, ?)",
                *id, uid, emoji, ctx_.clock.now_ms());
        }
        // The whole list is read back and sent, not the single change, so a client can replace
        // what it shows whichever way the toggle went.
        const json list = message_reactions(ctx_, *id);
        emit_to_channel(ctx_, *c, "reactions-updated",
                        json{{"channelCode", c->code}, {"messageId", *id}, {"reactions", list}},
                        ev.socket.id);
        ev.ack.ok({{"reactions", list}});
    }

    // Builds a whisper in the shape of a chat message, with whisper_to fields added for the
    // recipient. The values are read by column position, so a change to the SELECT must be matched
    // in the indexes below. Gives null when the row, or either user, is not found.
    json whisper_json(std::int64_t id) {
        auto st = ctx_.db.prepare(
            "SELECT w.id, w.user_id, a.username, a.display_name, a.role, w.content, w.created_at, "
            "w.target_id,"
            " t.username, t.role FROM whispers w JOIN users a ON a.id = w.user_id JOIN users t ON "
            "t.id = w.target_id"
            " WHERE w.id = ?");
        st.bind(1, id);
        if (!st.step()) return nullptr;
        // The cards supply avatar, colours and role for both sides. They are read through const
        // references, where a missing key is undefined behaviour in the JSON library, so each card
        // must carry the keys used here.
        UserCards cards(ctx_.accounts, ctx_.registry);
        const json& from = cards.of(st.get_int(1));
        const json& to = cards.of(st.get_int(7));
        return json{{"id", st.get_int(0)},
                    {"user_id", st.get_int(1)},
                    {"username", st.get_text(2)},
                    {"display_name", st.get_text(3).empty() ? st.get_text(2) : st.get_text(3)},
                    {"avatar", from["avatar"]},
                    {"avatar_shape", from["avatarShape"]},
                    {"subColor", from["subColor"]},
                    {"role", from["role"]},
                    {"content", st.get_text(5)},
                    {"created_at", iso_time(st.get_int(6))},
                    {"edited_at", nullptr},
                    {"system", false},
                    {"is_whisper", true},
                    {"whisper_to", st.get_int(7)},
                    {"whisper_to_username", st.get_text(8)},
                    {"whisper_to_sub_color", to["subColor"]},
                    {"whisper_to_role", to["role"]},
                    {"reactions", json::array()}};
    }

    // Checks run from place to people to text to storage, and nothing is written until they have
    // all passed. Both parties need the room open at this moment; the row is then stored and sent
    // to the two users, not to the room.
    void on_whisper(SocketEvent& ev) {
        const json& p = ev.payload();
        auto c = entered_channel(ev, ctx_, store_);
        if (!c) return;
        if (c->is_dm) return fail(ev, ctx_, "Whispers are for rooms.");
        const auto& user = ev.socket.user;
        // Access to the channel is not enough: this very socket has to have joined the room.
        if (!socket_in_room(ctx_, ev.socket.id, c->code))
            return fail(ev, ctx_, "Open the room first.");
        auto target = id_field(p, "targetUserId");
        if (!target) return fail(ev, ctx_, "A whisper needs a recipient.");
        if (*target == user.id) return fail(ev, ctx_, "You cannot whisper to yourself.");
        if (!user_in_room(ctx_, *target, c->code))
            return fail(ev, ctx_, "That user is not in this room.");
        auto it = p.find("content");
        // The type test must come before get_ref, which throws on a value that is not a string.
        // Blankness is just a test; the text is stored with its surrounding spaces.
        if (it == p.end() || !it->is_string() || blank(it->get_ref<const std::string&>()))
            return fail(ev, ctx_, "A message needs text.");
        // A reference into the event's payload, not a copy, so the payload must stay untouched
        // until the insert.
        const std::string& content = it->get_ref<const std::string&>();
        if (utf8_length(content) > max_whisper_chars)
            return fail(ev, ctx_,
                        "Message is too long (at most " + std::to_string(max_whisper_chars) +
                            " characters).");
        if (auto why = ctx_.registry.send_refusal({user, *c, "whisper"}))
            return fail(ev, ctx_, *why);
        // Looks for the recipient's block on the sender, hence the recipient is bound as user_id.
        // A block the sender has placed on the recipient does not stop the whisper here.
        if (ctx_.db.query_int("SELECT 1 FROM user_blocks WHERE user_id = ? AND target_id = ?",
                              *target, user.id))
            return fail(ev, ctx_, "You cannot whisper to this user.");
        // Whispers are kept until deleted, so one user may keep only so many.
        if (ctx_.db.query_int("SELECT COUNT(*) FROM whispers WHERE user_id = ?", user.id)
                .value_or(0) >= ctx_.settings.get_int("whisper_quota", 2000, 1, 10'000'000))
            return fail(ev, ctx_, "You have too many whispers stored. Delete some to send more.");
        // Takes the larger of the highest stored id and the base, plus one. With no whispers
        // stored, the first id is 1000000000001; after that it is 1000000000002, and so on.
        const auto next = std::max(ctx_.db.query_int("SELECT MAX(id) FROM whispers").value_or(0),
                                   whisper_id_base) +
                          1;
        ctx_.db.exec(
            "INSERT INTO whispers(id, channel_id, user_id, target_id, content, created_at) "
            "VALUES(?, ?, ?, ?, ?, ?)",
            next, c->id, user.id, *target, content, ctx_.clock.now_ms());
        // The message is read back from the row just inserted, so both users receive the same
        // stored values.
        const json payload = {{"channelCode", c->code}, {"message", whisper_json(next)}};
        ctx_.hub.emit_to_user(user.id, "whisper-message", payload);
        ctx_.hub.emit_to_user(*target, "whisper-message", payload);
        ev.ack.ok({{"id", next}});
    }

    // The room is looked up by code alone, with no need to have it open, so an author can still
    // delete after leaving.
    void on_delete_whisper(SocketEvent& ev) {
        const json& p = ev.payload();
        auto code = code_field(p);
        if (!code) return fail(ev, ctx_, "A room code is needed.");
        auto id = id_field(p, "messageId");
        if (!id) return fail(ev, ctx_, "A message id is needed.");
        auto target = id_field(p, "targetUserId");
        if (!target) return fail(ev, ctx_, "A whisper needs a recipient.");
        auto c = store_.find_by_code(*code);
        if (!c) return fail(ev, ctx_, "Room not found.");
        // Only the author deletes for both; the recipient hides a whisper on their side alone.
        ctx_.db.exec(
            "DELETE FROM whispers WHERE id = ? AND channel_id = ? AND user_id = ? AND target_id = "
            "?",
            *id, c->id, ev.socket.user.id, *target);
        // The DELETE matches id, room, author and recipient together, so a mismatch in one of them
        // ends here. Past this point the client's targetUserId is known to be the real recipient
        // and can be used to send the event.
        if (ctx_.db.changes() == 0) return fail(ev, ctx_, "Whisper not found.");
        const json payload = {{"channelCode", c->code}, {"messageId", *id}};
        ctx_.hub.emit_to_user(ev.socket.user.id, "whisper-deleted", payload);
        ctx_.hub.emit_to_user(*target, "whisper-deleted", payload);
        ev.ack.ok();
    }

    json emoji_list() {
        auto st = ctx_.db.prepare(
            "SELECT name, code, url, size, category FROM custom_emojis ORDER BY sort_order, id");
        json list = json::array();
        while (st.step()) {
            json e = {{"name", st.get_text(0)}, {"url", st.get_text(2)}, {"size", st.get_text(3)}};
            // Empty code and category are left out of the object, so a client tests for the key
            // and not for an empty string.
            if (!st.get_text(1).empty()) e["code"] = st.get_text(1);
            if (!st.get_text(4).empty()) e["category"] = st.get_text(4);
            list.push_back(std::move(e));
        }
        return list;
    }

    // Expects a statement already standing on a row, with the columns key, name, icon, sort_order
    // and is_system in that order. Both SELECTs that feed it must keep to this.
    json category_json(const Statement& st) {
        return json{{"key", st.get_text(0)},
                    {"name", st.get_text(1)},
                    {"icon", st.get_text(2)},
                    {"sort_order", st.get_int(3)},
                    {"is_system", st.get_int(4) != 0}};
    }

    json category_list() {
        auto st = ctx_.db.prepare(
            "SELECT key, name, icon, sort_order, is_system FROM emoji_categories ORDER BY "
            "sort_order, rowid");
        json list = json::array();
        while (st.step()) list.push_back(category_json(st));
        return list;
    }

    // A user without a row gets an empty list. Parsing is told not to throw, so damaged text gives
    // a discarded value, which is not an array and also ends as an empty list.
    json picks_of(std::int64_t user_id) {
        auto text = ctx_.db.query_text("SELECT names FROM emoji_picks WHERE user_id = ?", user_id)
                        .value_or("[]");
        json v = json::parse(text, nullptr, false);
        return v.is_array() ? v : json::array();
    }

    // Trims the name, derives a unique key from it, appends the category after the existing ones
    // and returns the stored row.
    void add_category(const HttpRequest& req, const Reply& reply) {
        auto body = body_object(req);
        std::string name = body ? string_field(*body, "name") : "";
        const auto a = name.find_first_not_of(" \t\r\n");
        name =
            a == std::string::npos ? "" : name.substr(a, name.find_last_not_of(" \t\r\n") - a + 1);
        if (name.empty()) return reply(HttpResponse::error(400, "A category needs a name."));
        // The length is in characters, while code_points is used here just to refuse text that is
        // not valid UTF-8.
        if (utf8_length(name) > max_category_name || !code_points(name))
            return reply(HttpResponse::error(400, "A category name has at most 30 characters."));
        // The key is built byte by byte, with other bytes than letters, digits, "_" and "-" turned
        // into "-". "My Cats!" becomes "My-Cats-"; a name that leaves nothing but dashes becomes
        // "category".
        std::string key;
        for (unsigned char ch : name)
            key += std::isalnum(ch) || ch == '_' || ch == '-' ? static_cast<char>(ch) : '-';
        if (key.find_first_not_of('-') == std::string::npos) key = "category";
        // Suffixes are added to the base, not to the last attempt: if "Cats" and "Cats-2" are
        // taken, the next try is "Cats-3". The search ignores case because the key column does, so
        // "cats" also blocks "Cats".
        const std::string base = key;
        for (int n = 2;
             ctx_.db.query_int("SELECT 1 FROM emoji_categories WHERE key = ? COLLATE NOCASE", key);
             ++n)
            key = base + "-" + std::to_string(n);
        // One past the highest position. On an empty table the COALESCE gives -1 + 1, so the first
        // category gets 0.
        const auto order =
            ctx_.db.query_int("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM emoji_categories")
                .value_or(0);
        ctx_.db.exec(
            "INSERT INTO emoji_categories(key, name, icon, sort_order, is_system) VALUES(?, ?, '', "
            "?, 0)",
            key, name, order);
        auto st = ctx_.db.prepare(
            "SELECT key, name, icon, sort_order, is_system FROM emoji_categories WHERE key = ?");
        st.bind(1, key);
        st.step();
        const json out = category_json(st);
        // The event carries no data; it tells clients that the category list they hold is out of
        // date.
        ctx_.hub.emit_to_all("emoji-categories-updated", nullptr);
        reply(HttpResponse::ok(out));
    }

    // Replaces the user's whole list. The entries are all checked before the write, so one bad
    // entry leaves the stored list as it was.
    void put_picks(const HttpRequest& req, const Reply& reply) {
        auto body = body_object(req);
        if (!body || !body->contains("names") || !(*body)["names"].is_array())
            return reply(HttpResponse::error(400, "Send the list of names."));
        const json& in = (*body)["names"];
        if (in.size() > max_picks) return reply(HttpResponse::error(400, "Too many favourites."));
        json names = json::array();
        std::set<std::string> seen;
        for (const auto& n : in) {
            if (!n.is_string() || n.get_ref<const std::string&>().empty() ||
                n.get_ref<const std::string&>().size() > 64)
                return reply(HttpResponse::error(400, "Each favourite is an emoji name."));
            // Keeps the first of each repeated name and the order sent: ["a", "b", "a"] is stored
            // as ["a", "b"].
            if (seen.insert(n.get<std::string>()).second) names.push_back(n);
        }
        ctx_.db.exec(
            "INSERT INTO emoji_picks(user_id, names) VALUES(?, ?) ON CONFLICT(user_id) DO UPDATE "
            "SET names = excluded.names",
            req.user->id, names.dump());
        // Tells the user's connections about the cleaned list, the same one the reply returns.
        ctx_.hub.emit_to_user(req.user->id, "emoji-picks-updated", json{{"names", names}});
        reply(HttpResponse::ok({{"success", true}, {"names", names}}));
    }

    ServerContext& ctx_;
    ChannelStore store_;
};

// Each handler captures the shared pointer by value, which keeps the object alive after
// register_reactions has returned.
void Reactions::install(FeatureRegistry& r, const std::shared_ptr<Reactions>& self) {
    r.on_event("toggle-reaction", [self](SocketEvent& ev) { self->on_toggle(ev); });
    r.on_event("whisper-message", [self](SocketEvent& ev) { self->on_whisper(ev); });
    r.on_event("delete-whisper", [self](SocketEvent& ev) { self->on_delete_whisper(ev); });
    r.add_route("GET", "/api/emojis", [self](const HttpRequest&, Reply reply) {
        reply(HttpResponse::ok({{"emojis", self->emoji_list()}}));
    });
    // The picker draws its tabs before sign-in too, so the token is optional here.
    r.add_route(
        "GET", "/api/emoji-categories",
        [self](const HttpRequest&, Reply reply) {
            reply(HttpResponse::ok({{"categories", self->category_list()}}));
        },
        RouteAuth::none);
    r.add_route(
        "POST", "/api/emoji-categories",
        requiring(self->ctx_, "manage_emojis",
                  [self](const HttpRequest& req, Reply reply) { self->add_category(req, reply); }),
        RouteAuth::user, 4096);
    // Reads req.user without a null test, so this route depends on a signed-in user, as does the
    // PUT below.
    r.add_route("GET", "/api/emoji-picks", [self](const HttpRequest& req, Reply reply) {
        reply(HttpResponse::ok({{"names", self->picks_of(req.user->id)}}));
    });
    r.add_route(
        "PUT", "/api/emoji-picks",
        [self](const HttpRequest& req, Reply reply) { self->put_picks(req, reply); },
        RouteAuth::user, 32 * 1024);
}

void add_migrations(FeatureRegistry& r) {
    // The primary key of message_reactions allows a user each emoji once per message, which the
    // toggle relies on. Cascades clear reactions, whispers and picks along with the user, message
    // or channel they belong to. Custom emoji names are unique without regard to case, in line
    // with the lookup in custom_emoji_code.
    r.add_migration(
        "reactions-001-tables",
        "CREATE TABLE message_reactions ("
        " message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " emoji TEXT NOT NULL,"
        " created_at INTEGER NOT NULL,"
        " PRIMARY KEY(message_id, user_id, emoji));"
        "CREATE TABLE whispers ("
        " id INTEGER PRIMARY KEY,"
        " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " target_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " content TEXT NOT NULL,"
        " created_at INTEGER NOT NULL);"
        "CREATE TABLE custom_emojis ("
        " id INTEGER PRIMARY KEY,"
        " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
        " code TEXT NOT NULL DEFAULT '',"
        " url TEXT NOT NULL,"
        " size TEXT NOT NULL DEFAULT 'm' CHECK(size IN ('xxs','xs','s','m','l','xl','xxl')),"
        " category TEXT NOT NULL DEFAULT '',"
        " sort_order INTEGER NOT NULL DEFAULT 0,"
        " created_at INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE emoji_categories ("
        " key TEXT PRIMARY KEY COLLATE NOCASE,"
        " name TEXT NOT NULL,"
        " icon TEXT NOT NULL DEFAULT '',"
        " sort_order INTEGER NOT NULL DEFAULT 0,"
        " is_system INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE emoji_picks ("
        " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
        " names TEXT NOT NULL DEFAULT '[]');");
    // Serves the quota check in on_whisper, which counts a sender's rows before each new whisper.
    // It must follow the migration that creates the table.
    r.add_migration("reactions-002-whispers-by-sender",
                    "CREATE INDEX whispers_sender ON whispers(user_id)");
}

}  // namespace

// Returns one entry per user and emoji, not totals, so grouping and counting are left to the
// caller. Entries are ordered by time, with rowid settling equal timestamps. A message without
// reactions gives an empty array, not null.
json message_reactions(ServerContext& ctx, std::int64_t message_id) {
    auto st = ctx.db.prepare(
        "SELECT r.emoji, r.user_id, u.username, u.display_name, u.role FROM message_reactions r"
        " JOIN users u ON u.id = r.user_id WHERE r.message_id = ? ORDER BY r.created_at, r.rowid");
    st.bind(1, message_id);
    json list = json::array();
    UserCards cards(ctx.accounts, ctx.registry);
    while (st.step()) {
        const json& card = cards.of(st.get_int(1));
        list.push_back({{"emoji", st.get_text(0)},
                        {"user_id", st.get_int(1)},
                        {"username", st.get_text(2)},
                        {"subColor", card["subColor"]},
                        {"roleColor", card["role"]["color"]}});
    }
    return list;
}

void register_reactions(FeatureRegistry& registry, ServerContext& ctx) {
    registry.limit_events("reactions", {"toggle-reaction"});
    registry.limit_events("whispers", {"whisper-message", "delete-whisper"});
    add_migrations(registry);
    // Adds the reactions to messages built elsewhere, through the same function the toggle uses,
    // so both show the same shape. The context is captured by reference and must outlive the
    // registry's use of this callback.
    registry.add_message_fields([&ctx](std::int64_t id, json& message) {
        message["reactions"] = message_reactions(ctx, id);
    });
    auto feature = std::make_shared<Reactions>(ctx);
    feature->install(registry, feature);
    register_emoji_admin(registry, ctx);
}

}  // namespace zc
