#include "core/channel_store.h"

#include <ctime>
#include <set>

#include "common/hex.h"
#include "core/accounts.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"

namespace zc {
namespace {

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
    if (!st.is_null(16)) c.parent_channel_id = st.get_int(16);
    c.created_at = st.get_int(17);
    return c;
}

}  // namespace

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
    ctx_.db.exec(
        "INSERT OR IGNORE INTO channel_members(channel_id, user_id, joined_at) VALUES(?, ?, ?)",
        channel_id, user_id, ctx_.clock.now_ms());
}

void ChannelStore::remove_member(std::int64_t channel_id, std::int64_t user_id) {
    ctx_.db.exec("DELETE FROM channel_members WHERE channel_id = ? AND user_id = ?", channel_id,
                 user_id);
}

bool ChannelStore::is_banned(std::int64_t channel_id, std::int64_t user_id) const {
    return ctx_.db
        .query_int("SELECT 1 FROM room_bans WHERE channel_id = ? AND user_id = ?", channel_id,
                   user_id)
        .has_value();
}

bool ChannelStore::can_see(const ChannelRow& c, const AuthUser& user) const {
    if (c.is_dm) return user.id == c.dm_user_a || user.id == c.dm_user_b;
    if (user.is_admin) return true;
    if (is_banned(c.id, user.id)) return false;
    return !c.private_room() || is_member(c.id, user.id);
}

bool ChannelStore::can_enter(const ChannelRow& c, const AuthUser& user) const {
    if (c.is_dm) return user.id == c.dm_user_a || user.id == c.dm_user_b;
    if (is_banned(c.id, user.id) && !user.is_admin) return false;
    return is_member(c.id, user.id);
}

json ChannelStore::channel_json(const ChannelRow& c, const AuthUser& viewer) const {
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
        const auto partner = viewer.id == c.dm_user_a ? c.dm_user_b : c.dm_user_a;
        j["dm_target"] = ctx_.accounts.user_card(partner, ctx_.registry);
        j["is_member"] = 1;
    } else {
        j["is_member"] = is_member(c.id, viewer.id) ? 1 : 0;
        const auto creator = ctx_.accounts.find_user(c.created_by);
        j["creator_username"] = creator ? creator->username : std::string();
        j["online_user_count"] = online_user_count(c.code);
        j["isFavorite"] =
            ctx_.db
                .query_int("SELECT 1 FROM room_favorites WHERE user_id = ? AND channel_id = ?",
                           viewer.id, c.id)
                .has_value();
    }
    const auto last_read =
        ctx_.db
            .query_int(
                "SELECT last_read_id FROM channel_members WHERE channel_id = ? AND user_id = ?",
                c.id, viewer.id)
            .value_or(0);
    j["unreadCount"] =
        ctx_.db
            .query_int(
                "SELECT COUNT(*) FROM messages WHERE channel_id = ? AND id > ? AND user_id != ? "
                "AND is_system = 0",
                c.id, last_read, viewer.id)
            .value_or(0);
    const auto latest =
        ctx_.db.query_int("SELECT MAX(id) FROM messages WHERE channel_id = ?", c.id);
    j["latestMessageId"] = latest ? json(*latest) : json(nullptr);
    ctx_.registry.fill_channel(c, viewer, j);
    return j;
}

json ChannelStore::list_for_user(const AuthUser& user) const {
    json list = json::array();
    for (const auto& c : list_rooms())
        if (can_see(c, user)) list.push_back(channel_json(c, user));
    auto st = ctx_.db.prepare(
        std::string("SELECT ") + channel_columns +
        " FROM channels WHERE is_dm = 1 AND (dm_user_a = ? OR dm_user_b = ?) ORDER BY id");
    st.bind_all(user.id, user.id);
    std::vector<ChannelRow> dms;
    while (st.step()) dms.push_back(read_row(st));
    for (const auto& c : dms) list.push_back(channel_json(c, user));
    return list;
}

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
    const auto id = ctx_.db.last_insert_id();
    add_member(id, created_by);
    return *find_by_id(id);
}

ChannelRow ChannelStore::find_or_create_dm(std::int64_t a, std::int64_t b) {
    if (a > b) std::swap(a, b);
    auto st = ctx_.db.prepare(std::string("SELECT ") + channel_columns +
                              " FROM channels WHERE is_dm = 1 AND dm_user_a = ? AND dm_user_b = ?");
    st.bind_all(a, b);
    if (st.step()) return read_row(st);
    const std::string code = "dm-" + random_hex(8);
    ctx_.db.exec(
        "INSERT INTO channels(code, name, is_dm, dm_user_a, dm_user_b, is_private, created_by, "
        "voice_enabled, "
        "created_at) VALUES(?, '', 1, ?, ?, 1, ?, 0, ?)",
        code, a, b, a, ctx_.clock.now_ms());
    const auto id = ctx_.db.last_insert_id();
    add_member(id, a);
    add_member(id, b);
    return *find_by_id(id);
}

bool ChannelStore::rename(const std::string& code, const std::string& name) {
    ctx_.db.exec("UPDATE channels SET name = ? WHERE code = ? AND is_dm = 0", name, code);
    return ctx_.db.changes() > 0;
}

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

bool ChannelStore::remove(const std::string& code) {
    auto c = find_by_code(code);
    if (!c) return false;
    Database::Transaction tx(ctx_.db);
    for (const char* sql : {"DELETE FROM messages WHERE channel_id = ?",
                            "DELETE FROM channel_members WHERE channel_id = ?",
                            "DELETE FROM room_bans WHERE channel_id = ?",
                            "DELETE FROM room_staff WHERE channel_id = ?",
                            "DELETE FROM room_favorites WHERE channel_id = ?",
                            "DELETE FROM room_restrictions WHERE channel_id = ?",
                            "DELETE FROM channels WHERE id = ?"})
        ctx_.db.exec(sql, c->id);
    tx.commit();
    return true;
}

std::size_t ChannelStore::online_user_count(const std::string& code) const {
    std::set<std::int64_t> users;
    for (const auto& sid : ctx_.hub.room_members(room_hub_name(code)))
        if (const auto* s = ctx_.hub.find(sid)) users.insert(s->user.id);
    return users.size();
}

std::optional<std::int64_t> ChannelStore::last_message_at(std::int64_t channel_id) const {
    return ctx_.db.query_int("SELECT MAX(created_at) FROM messages WHERE channel_id = ?",
                             channel_id);
}

std::vector<std::int64_t> ChannelStore::staff_ids(std::int64_t channel_id,
                                                  const std::string& level) const {
    auto st = ctx_.db.prepare(
        "SELECT user_id FROM room_staff WHERE channel_id = ? AND level = ? ORDER BY user_id");
    st.bind_all(channel_id, level);
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.get_int(0));
    return ids;
}

bool ChannelStore::is_room_staff(const ChannelRow& c, const AuthUser& user) const {
    return user.is_admin || room_rank(c, user.id) != RoomRank::member;
}

RoomRank ChannelStore::room_rank(const ChannelRow& c, std::int64_t user_id) const {
    if (c.is_dm) return RoomRank::member;
    if (c.created_by == user_id) return RoomRank::owner;
    const auto level = ctx_.db.query_text(
        "SELECT level FROM room_staff WHERE channel_id = ? AND user_id = ?", c.id, user_id);
    if (level == "senior") return RoomRank::kagawad;
    if (level == "enforcer") return RoomRank::tanod;
    return RoomRank::member;
}

std::optional<ChannelRow> entered_channel(SocketEvent& ev, ServerContext& ctx,
                                          ChannelStore& store) {
    auto code = code_field(ev.payload());
    if (!code) {
        fail(ev, ctx, "A room code is needed.");
        return std::nullopt;
    }
    auto c = store.find_by_code(*code);
    const auto& user = ev.socket.user;
    if (!c || !store.can_see(*c, user)) {
        fail(ev, ctx, "Room not found.");
        return std::nullopt;
    }
    if (!c->is_dm && store.is_banned(c->id, user.id) && !user.is_admin) {
        fail(ev, ctx, "You are banned from this room.");
        return std::nullopt;
    }
    if (auto why = ctx.registry.entry_refusal(*c, user)) {
        fail(ev, ctx, *why);
        return std::nullopt;
    }
    if (!store.can_enter(*c, user)) {
        fail(ev, ctx, "Join the room first.");
        return std::nullopt;
    }
    return c;
}

}  // namespace zc
