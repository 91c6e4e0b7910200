/*
 * Answers which channels exist, who may see or enter them and what rank a user has there, from the
 * database and from the hub's list of connected sockets. Lists take a bulk path: channel rows are
 * selected, the viewer's memberships, bans, favourites and unread counts are loaded into maps and
 * sets, hidden rooms are dropped, and each row left becomes a JSON record that registered fillers
 * complete. Checks on a single channel query the tables directly, so the visibility rule exists in
 * several forms that have to agree.
 */
#include "core/channel_store.h"

#include <ctime>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/hex.h"
#include "core/accounts.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"

namespace zc {
namespace {

// The order is a contract with `read_row`, which reads these 18 columns by position, 0 to 17.
// `collect` appends two more and reads them as 18 and 19, so a column added here shifts those
// numbers too.
constexpr const char* channel_columns =
    "id, code, name, topic, is_dm, dm_user_a, dm_user_b, is_private, code_visibility, "
    "room_category,"
    " country_code, created_by, voice_enabled, greeter_enabled, greeter_config, avatar,"
    " parent_channel_id, created_at";

ChannelRow read_row(const Statement& st) {
    ChannelRow c;
    c.id = st.get_int(0);
    c.code = st.get_text(1);
    c.name = st.get_text(2);
    c.topic = st.get_text(3);
    c.is_dm = st.get_int(4) != 0;
    // Rooms may have NULL parties; they become 0.
    c.dm_user_a = st.is_null(5) ? 0 : st.get_int(5);
    c.dm_user_b = st.is_null(6) ? 0 : st.get_int(6);
    c.is_private = st.get_int(7) != 0;
    c.code_visibility = st.get_text(8);
    c.room_category = st.get_text(9);
    c.country_code = st.get_text(10);
    c.created_by = st.get_int(11);
    c.voice_enabled = st.get_int(12) != 0;
    c.greeter_enabled = st.get_int(13) != 0;
    c.greeter_config = st.get_text(14);
    c.avatar = st.get_text(15);
    // NULL leaves the optional empty, which `record` sends as a JSON null rather than as id 0.
    if (!st.is_null(16)) c.parent_channel_id = st.get_int(16);
    c.created_at = st.get_int(17);
    return c;
}

}  // namespace

// Finds DMs as well as rooms and checks no rights; callers decide with `can_see` or `can_enter`.
std::optional<ChannelRow> ChannelStore::find_by_code(const std::string& code) const {
    auto st =
        ctx_.db.prepare(std::string("SELECT ") + channel_columns + " FROM channels WHERE code = ?");
    st.bind(1, code);
    if (!st.step()) return std::nullopt;
    return read_row(st);
}

std::optional<ChannelRow> ChannelStore::find_by_id(std::int64_t id) const {
    auto st =
        ctx_.db.prepare(std::string("SELECT ") + channel_columns + " FROM channels WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_row(st);
}

std::vector<ChannelRow> ChannelStore::list_rooms() const {
    auto st = ctx_.db.prepare(std::string("SELECT ") + channel_columns +
                              " FROM channels WHERE is_dm = 0 ORDER BY id");
    std::vector<ChannelRow> out;
    while (st.step()) out.push_back(read_row(st));
    return out;
}

bool ChannelStore::is_member(std::int64_t channel_id, std::int64_t user_id) const {
    return ctx_.db
        .query_int("SELECT 1 FROM channel_members WHERE channel_id = ? AND user_id = ?", channel_id,
                   user_id)
        .has_value();
}

void ChannelStore::add_member(std::int64_t channel_id, std::int64_t user_id) {
    // An insert that conflicts with an existing membership is ignored, so joining twice keeps the
    // first `joined_at` and the read position.
    ctx_.db.exec(
        "INSERT OR IGNORE INTO channel_members(channel_id, user_id, joined_at) VALUES(?, ?, ?)",
        channel_id, user_id, ctx_.clock.now_ms());
}

void ChannelStore::remove_member(std::int64_t channel_id, std::int64_t user_id) {
    ctx_.db.exec("DELETE FROM channel_members WHERE channel_id = ? AND user_id = ?", channel_id,
                 user_id);
}

// The mere presence of a row is the ban; no end time or other column is looked at.
bool ChannelStore::is_banned(std::int64_t channel_id, std::int64_t user_id) const {
    return ctx_.db
        .query_int("SELECT 1 FROM room_bans WHERE channel_id = ? AND user_id = ?", channel_id,
                   user_id)
        .has_value();
}

// The DM test comes before the administrator test, so administrators do not see other people's
// conversations. The ban test comes after it, so a ban does not hide a room from them. `sees` and
// the loop in `online_viewers` apply the same rule to preloaded sets; change all three together.
bool ChannelStore::can_see(const ChannelRow& c, const AuthUser& user) const {
    if (c.is_dm) return user.id == c.dm_user_a || user.id == c.dm_user_b;
    if (user.is_admin) return true;
    if (is_banned(c.id, user.id)) return false;
    return !c.private_room() || is_member(c.id, user.id);
}

// Stricter than `can_see`: being an administrator lifts a ban but does not replace membership, and
// a public room also has to be joined first.
bool ChannelStore::can_enter(const ChannelRow& c, const AuthUser& user) const {
    if (c.is_dm) return user.id == c.dm_user_a || user.id == c.dm_user_b;
    if (is_banned(c.id, user.id) && !user.is_admin) return false;
    return is_member(c.id, user.id);
}

// What the records of one viewer need beside the channel rows. A list reads each of these with
// one statement for all its rooms, so that its cost does not grow by statements per room.
struct ViewerRooms {
    // Doubles as the membership set: a channel missing here is one the viewer has not joined.
    std::unordered_map<std::int64_t, std::int64_t> last_read;  // member channel -> last read id
    std::unordered_set<std::int64_t> banned;
    std::unordered_set<std::int64_t> favorites;
    std::unordered_map<std::int64_t, std::int64_t> unread;  // member channel -> count
    std::unordered_map<std::int64_t, std::string> creators;
};

namespace {

// `channel_id` 0 reads the viewer's data for every channel, otherwise for that one only.
ViewerRooms load_viewer(Database& db, std::int64_t viewer, std::int64_t channel_id) {
    ViewerRooms v;
    // Appended to statements whose first parameter is the viewer, so the channel is parameter 2,
    // as `bind` expects.
    const std::string one = channel_id ? " AND channel_id = ?" : "";
    auto bind = [&](Statement& st) {
        st.bind(1, viewer);
        if (channel_id) st.bind(2, channel_id);
    };
    {
        auto st = db.prepare(
            "SELECT channel_id, last_read_id FROM channel_members WHERE user_id = ?" + one);
        bind(st);
        while (st.step()) v.last_read[st.get_int(0)] = st.get_int(1);
    }
    {
        auto st = db.prepare("SELECT channel_id FROM room_bans WHERE user_id = ?" + one);
        bind(st);
        while (st.step()) v.banned.insert(st.get_int(0));
    }
    {
        auto st = db.prepare("SELECT channel_id FROM room_favorites WHERE user_id = ?" + one);
        bind(st);
        while (st.step()) v.favorites.insert(st.get_int(0));
    }
    {
        // Only the rooms the viewer belongs to have unread messages.
        auto st = db.prepare(
            "SELECT m.channel_id, COUNT(*) FROM channel_members cm "
            "JOIN messages m ON m.channel_id = cm.channel_id AND m.id > cm.last_read_id "
            "WHERE cm.user_id = ?1 AND m.user_id != ?1 AND m.is_system = 0" +
            std::string(channel_id ? " AND cm.channel_id = ?2" : "") + " GROUP BY m.channel_id");
        // The count takes messages above the read position that are neither the viewer's own nor
        // system ones. With last read id 10 and messages 11 from another user, 12 from the viewer
        // and 13 from the system, it is 1. A channel with nothing unread yields no row, and
        // `record` then falls back to 0.
        bind(st);
        while (st.step()) v.unread[st.get_int(0)] = st.get_int(1);
    }
    {
        // Creators do not depend on the viewer, so this statement has the channel as its first
        // parameter and cannot use `bind`.
        auto st = db.prepare(
            "SELECT id, username FROM users WHERE id IN (SELECT created_by FROM channels "
            "WHERE is_dm = 0" +
            std::string(channel_id ? " AND id = ?" : "") + ")");
        if (channel_id) st.bind(1, channel_id);
        while (st.step()) v.creators[st.get_int(0)] = st.get_text(1);
    }
    return v;
}

// Looks up without inserting, which `operator[]` would do and a const map does not allow. The
// result is a copy, so it does not refer to the fallback or the map.
template <class Map, class Key>
auto value_or(const Map& m, const Key& k, typename Map::mapped_type fallback) {
    auto it = m.find(k);
    return it == m.end() ? fallback : it->second;
}

}  // namespace

// The rule of `can_see` without queries. `v` must have been loaded for this same user and must
// cover this channel; otherwise a ban goes unnoticed or a member looks like a stranger.
bool ChannelStore::sees(const ChannelRow& c, const AuthUser& user, const ViewerRooms& v) const {
    if (c.is_dm) return user.id == c.dm_user_a || user.id == c.dm_user_b;
    if (user.is_admin) return true;
    if (v.banned.count(c.id)) return false;
    return !c.private_room() || v.last_read.count(c.id);
}

// Builds the record from data already loaded and does not check that the viewer may see the
// channel. Flags go out as 1 or 0 rather than as booleans, except `isFavorite`.
json ChannelStore::record(const ChannelRow& c, const AuthUser& viewer, const ViewerRooms& v,
                          std::optional<std::int64_t> latest,
                          const std::vector<ChannelFieldsHook>& fillers) const {
    json j = {
        {"id", c.id},
        {"code", c.code},
        {"name", c.name},
        {"topic", c.topic},
        {"is_dm", c.is_dm ? 1 : 0},
        {"is_private", c.is_private ? 1 : 0},
        {"code_visibility", c.code_visibility},
        {"room_category", c.room_category},
        {"country_code", c.country_code},
        {"created_by", c.created_by},
        {"voice_enabled", c.voice_enabled ? 1 : 0},
        {"owner_sub_color", ""},
        {"owner_sub_tier", ""},
        {"owner_crown_color", ""},
        {"owner_crown_tier", ""},
        {"greeter_enabled", c.greeter_enabled ? 1 : 0},
        {"greeter_config", c.greeter_config},
        {"avatar", c.avatar},
        {"parent_channel_id", c.parent_channel_id ? json(*c.parent_channel_id) : json(nullptr)}};
    if (c.is_dm) {
        // Assumes the viewer is one of the two parties. For a DM between 3 and 8, viewer 3 gets
        // the card of 8, and viewer 8 gets the card of 3.
        const auto partner = viewer.id == c.dm_user_a ? c.dm_user_b : c.dm_user_a;
        j["dm_target"] = ctx_.accounts.user_card(partner, ctx_.registry);
        j["is_member"] = 1;
    } else {
        j["is_member"] = v.last_read.count(c.id) ? 1 : 0;
        j["creator_username"] = value_or(v.creators, c.created_by, std::string());
        // Counted from the hub's sockets, not the database, so it adds no statement per room.
        j["online_user_count"] = online_user_count(c.code);
        j["isFavorite"] = v.favorites.count(c.id) > 0;
    }
    j["unreadCount"] = value_or(v.unread, c.id, std::int64_t{0});
    j["latestMessageId"] = latest ? json(*latest) : json(nullptr);
    // Fillers run last, when the core fields are already set, in the order the registry gave them.
    for (const auto& fill : fillers) fill(c, viewer, j);
    return j;
}

// The one-channel form of a list entry: the viewer's data is loaded for this channel only.
// Visibility is left to the caller.
json ChannelStore::channel_json(const ChannelRow& c, const AuthUser& viewer) const {
    const auto v = load_viewer(ctx_.db, viewer.id, c.id);
    const auto latest =
        ctx_.db.query_int("SELECT MAX(id) FROM messages WHERE channel_id = ?", c.id);
    return record(c, viewer, v, latest, ctx_.registry.channel_fillers(viewer));
}

// Shared by both list methods. The viewer's data is handed back through `viewer` so that
// `list_for_user` can build records from it without loading it again.
std::vector<ListedChannel> ChannelStore::collect(const AuthUser& user, const std::string& only_code,
                                                 std::unique_ptr<ViewerRooms>& viewer) const {
    // The rooms first, oldest first, then the user's DMs; each with its newest message, found
    // through the channel's message index.
    auto st =
        ctx_.db.prepare(std::string("SELECT ") + channel_columns +
                        ", (SELECT MAX(m.id) FROM messages m WHERE m.channel_id = channels.id),"
                        " (SELECT m.created_at FROM messages m WHERE m.channel_id = channels.id"
                        " ORDER BY m.id DESC LIMIT 1) FROM channels "
                        "WHERE (is_dm = 0 OR dm_user_a = ?1 OR dm_user_b = ?1)" +
                        (only_code.empty() ? "" : " AND code = ?2") + " ORDER BY is_dm, id");
    // Parameter 1 is used twice in the statement but bound once. The SQL only keeps out other
    // people's DMs; bans and private rooms are filtered below.
    st.bind(1, user.id);
    if (!only_code.empty()) st.bind(2, only_code);
    // A channel without messages has NULL in both extra columns, which becomes an empty optional.
    auto opt = [&](int col) {
        return st.is_null(col) ? std::nullopt : std::optional<std::int64_t>(st.get_int(col));
    };
    std::vector<ListedChannel> rows;
    while (st.step()) rows.push_back({read_row(st), opt(18), opt(19)});
    // With `only_code` the load is narrowed to the one row found. The test for empty rows must
    // come first, because `front()` on an empty vector is undefined; 0 is passed then, and also
    // for a full list.
    viewer = std::make_unique<ViewerRooms>(
        load_viewer(ctx_.db, user.id, only_code.empty() || rows.empty() ? 0 : rows.front().row.id));
    std::erase_if(rows, [&](const ListedChannel& c) { return !sees(c.row, user, *viewer); });
    return rows;
}

std::vector<ListedChannel> ChannelStore::visible_channels(const AuthUser& user,
                                                          const std::string& only_code) const {
    // Needed only for the filtering inside `collect`, and dropped on return.
    std::unique_ptr<ViewerRooms> viewer;
    return collect(user, only_code, viewer);
}

json ChannelStore::list_for_user(const AuthUser& user, const std::string& only_code) const {
    std::unique_ptr<ViewerRooms> viewer;
    const auto rows = collect(user, only_code, viewer);
    json list = json::array();
    // Fetched once for the user and reused for every row, rather than asked of the registry per
    // channel.
    const auto fillers = ctx_.registry.channel_fillers(user);
    for (const auto& c : rows) list.push_back(record(c.row, user, *viewer, c.newest_id, fillers));
    return list;
}

// Any category other than "adult" is stored as "general". A private room gets "invite_only"
// together with its flag, the same pairing `set_private` keeps.
ChannelRow ChannelStore::create_room(const std::string& name, std::int64_t created_by,
                                     bool is_private, const std::string& room_category,
                                     const std::string& country_code) {
    const std::string code = random_hex(6);
    const auto now = ctx_.clock.now_ms();
    ctx_.db.exec(
        "INSERT INTO channels(code, name, is_private, code_visibility, room_category, "
        "country_code, created_by, created_at) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
        code, name, is_private, std::string(is_private ? "invite_only" : ""),
        room_category == "adult" ? "adult" : "general", country_code, created_by, now);
    // Must be read before `add_member`, whose own insert would change the last id.
    const auto id = ctx_.db.last_insert_id();
    add_member(id, created_by);
    // Read back rather than assembled here, so that columns left out of the insert carry the
    // table's defaults.
    return *find_by_id(id);
}

ChannelRow ChannelStore::find_or_create_dm(std::int64_t a, std::int64_t b) {
    // Puts the lower id first, so that (8, 3) and (3, 8) find the same row. Without it each order
    // of the arguments could create its own conversation.
    if (a > b) std::swap(a, b);
    auto st = ctx_.db.prepare(std::string("SELECT ") + channel_columns +
                              " FROM channels WHERE is_dm = 1 AND dm_user_a = ? AND dm_user_b = ?");
    st.bind_all(a, b);
    if (st.step()) return read_row(st);
    const std::string code = "dm-" + random_hex(8);
    // `created_by` is the lower id after the swap, not necessarily the user who opened the
    // conversation. The name is empty, since records identify a DM by the partner's card.
    ctx_.db.exec(
        "INSERT INTO channels(code, name, is_dm, dm_user_a, dm_user_b, is_private, created_by, "
        "voice_enabled, "
        "created_at) VALUES(?, '', 1, ?, ?, 1, ?, 0, ?)",
        code, a, b, a, ctx_.clock.now_ms());
    // Taken before the two member inserts, which would replace it.
    const auto id = ctx_.db.last_insert_id();
    add_member(id, a);
    add_member(id, b);
    return *find_by_id(id);
}

// False for an unknown code and also for a DM's code, because the statement matches rooms only;
// the setters below work the same way.
bool ChannelStore::rename(const std::string& code, const std::string& name) {
    ctx_.db.exec("UPDATE channels SET name = ? WHERE code = ? AND is_dm = 0", name, code);
    return ctx_.db.changes() > 0;
}

// Both columns are written because `private_room()` tests both: a room with its flag cleared but
// still marked "invite_only" would stay private.
bool ChannelStore::set_private(const std::string& code, bool is_private) {
    // Private rooms are entered by invitation only; a public one has no code rule.
    ctx_.db.exec(
        "UPDATE channels SET is_private = ?, code_visibility = ? WHERE code = ? AND is_dm = 0",
        is_private, std::string(is_private ? "invite_only" : ""), code);
    return ctx_.db.changes() > 0;
}

bool ChannelStore::set_topic(const std::string& code, const std::string& topic) {
    ctx_.db.exec("UPDATE channels SET topic = ? WHERE code = ? AND is_dm = 0", topic, code);
    return ctx_.db.changes() > 0;
}

// Works for DMs too, unlike the setters above. An unknown code returns false before a transaction
// is opened.
bool ChannelStore::remove(const std::string& code) {
    auto c = find_by_code(code);
    if (!c) return false;
    // Groups the eight deletes so that a channel is not left half removed. Each statement takes
    // the channel id as its single parameter, and the channel row goes last, after the rows that
    // refer to it. A new table keyed by channel needs its own line here.
    Database::Transaction tx(ctx_.db);
    for (const char* sql :
         {"DELETE FROM messages WHERE channel_id = ?",
          "DELETE FROM channel_members WHERE channel_id = ?",
          "DELETE FROM room_bans WHERE channel_id = ?",
          "DELETE FROM room_staff WHERE channel_id = ?",
          "DELETE FROM room_favorites WHERE channel_id = ?",
          "DELETE FROM room_restrictions WHERE channel_id = ?",
          "DELETE FROM user_roles WHERE channel_id = ?", "DELETE FROM channels WHERE id = ?"})
        ctx_.db.exec(sql, c->id);
    tx.commit();
    return true;
}

std::size_t ChannelStore::online_user_count(const std::string& code) const {
    // A set, because a user with the room open in two tabs has two sockets but counts once. Socket
    // ids the hub no longer finds are skipped.
    std::set<std::int64_t> users;
    for (const auto& sid : ctx_.hub.room_members(room_hub_name(code)))
        if (const auto* s = ctx_.hub.find(sid)) users.insert(s->user.id);
    return users.size();
}

std::vector<std::int64_t> ChannelStore::online_viewers(const ChannelRow& c) const {
    std::vector<std::int64_t> out;
    if (c.is_dm) {
        // Only the two parties are looked at, with no exception for administrators, as in
        // `can_see`.
        for (auto id : {c.dm_user_a, c.dm_user_b})
            if (ctx_.hub.is_online(id)) out.push_back(id);
        return out;
    }
    auto ids = [&](const char* sql) {
        auto st = ctx_.db.prepare(sql);
        st.bind(1, c.id);
        std::unordered_set<std::int64_t> found;
        while (st.step()) found.insert(st.get_int(0));
        return found;
    };
    const auto banned = ids("SELECT user_id FROM room_bans WHERE channel_id = ?");
    // Membership matters only for private rooms, so a public room saves this statement and leaves
    // the set empty.
    const auto members = c.private_room()
                             ? ids("SELECT user_id FROM channel_members WHERE channel_id = ?")
                             : std::unordered_set<std::int64_t>{};
    // One socket per user keeps ids from appearing twice. The administrator test comes first, so a
    // ban or missing membership does not leave administrators out.
    for (const SocketInfo* s : ctx_.hub.one_socket_per_user()) {
        const auto id = s->user.id;
        if (s->user.is_admin || (!banned.count(id) && (!c.private_room() || members.count(id))))
            out.push_back(id);
    }
    return out;
}

std::optional<std::int64_t> ChannelStore::last_message_at(std::int64_t channel_id) const {
    return ctx_.db.query_int("SELECT MAX(created_at) FROM messages WHERE channel_id = ?",
                             channel_id);
}

// `level` is compared with the stored text exactly, and another spelling gives an empty list. The
// owner is listed only if `room_staff` has a row for them.
std::vector<std::int64_t> ChannelStore::staff_ids(std::int64_t channel_id,
                                                  const std::string& level) const {
    auto st = ctx_.db.prepare(
        "SELECT user_id FROM room_staff WHERE channel_id = ? AND level = ? ORDER BY user_id");
    st.bind_all(channel_id, level);
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.get_int(0));
    return ids;
}

// `room_rank` knows nothing of administrators, so they are let through here, before any query.
bool ChannelStore::is_room_staff(const ChannelRow& c, const AuthUser& user) const {
    return user.is_admin || room_rank(c, user.id) != RoomRank::member;
}

RoomRank ChannelStore::room_rank(const ChannelRow& c, std::int64_t user_id) const {
    // Needed because a DM also has a `created_by`; without this test its lower-id party would rank
    // as owner.
    if (c.is_dm) return RoomRank::member;
    // Checked before the staff table, so an owner who also has a staff row there remains owner.
    if (c.created_by == user_id) return RoomRank::owner;
    const auto level = ctx_.db.query_text(
        "SELECT level FROM room_staff WHERE channel_id = ? AND user_id = ?", c.id, user_id);
    // With no staff row the optional is empty and equals neither text, so the user ends up a plain
    // member, as with an unknown level.
    if (level == "senior") return RoomRank::kagawad;
    if (level == "enforcer") return RoomRank::tanod;
    return RoomRank::member;
}

// Sends the refusal itself through `fail`, so a caller that gets nothing just returns. The checks
// run from existence to membership, and the first that fails decides the message.
std::optional<ChannelRow> entered_channel(SocketEvent& ev, ServerContext& ctx,
                                          ChannelStore& store) {
    auto code = code_field(ev.payload());
    if (!code) {
        fail(ev, ctx, "A room code is needed.");
        return std::nullopt;
    }
    auto c = store.find_by_code(*code);
    const auto& user = ev.socket.user;
    // A missing room and one the user may not see get the same answer, so the reply does not
    // reveal that a hidden room exists.
    if (!c || !store.can_see(*c, user)) {
        fail(ev, ctx, "Room not found.");
        return std::nullopt;
    }
    if (!c->is_dm && store.is_banned(c->id, user.id) && !user.is_admin) {
        fail(ev, ctx, "You are banned from this room.");
        return std::nullopt;
    }
    // Lets registered features refuse entry with their own text, even to a user who is already a
    // member.
    if (auto why = ctx.registry.entry_refusal(*c, user)) {
        fail(ev, ctx, *why);
        return std::nullopt;
    }
    // Reached by users who see the room but have not joined it, administrators included.
    if (!store.can_enter(*c, user)) {
        fail(ev, ctx, "Join the room first.");
        return std::nullopt;
    }
    return c;
}

// These names are both the keys looked up in the stored settings and the keys of the answer. A
// setting not listed here is not passed on by `room_settings`. The vector is built on first use
// and lives until exit, so the reference stays valid.
const std::vector<std::string>& room_switch_keys() {
    static const std::vector<std::string> keys = {
        "voice_enabled",   "mic_enabled",  "cameras_enabled", "streams_enabled", "games_enabled",
        "queue_enabled",   "text_enabled", "music_enabled",   "media_enabled",   "youtube_enabled",
        "ytmusic_enabled", "ntt_enabled",  "trivia_enabled",  "podcast_enabled", "snatch_enabled"};
    return keys;
}

json room_settings(ServerContext& ctx, std::int64_t channel_id) {
    const auto text =
        ctx.db.query_text("SELECT settings FROM channels WHERE id = ?", channel_id).value_or("{}");
    // Parsing without exceptions turns malformed text into a discarded value. That is not an
    // object, so every switch then reads as on, just as for a missing channel.
    const json stored = json::parse(text, nullptr, false);
    json out = json::object();
    for (const auto& key : room_switch_keys()) {
        // Only the integer 0 switches a feature off. From {"mic_enabled": 0, "games_enabled":
        // false} the microphone comes out as 0, while games stay 1 because false is not an
        // integer. The type test also comes before `get<int>()`, which would throw on a text
        // value.
        const bool off = stored.is_object() && stored.contains(key) &&
                         stored[key].is_number_integer() && stored[key].get<int>() == 0;
        out[key] = off ? 0 : 1;
    }
    return out;
}

}  // namespace zc
