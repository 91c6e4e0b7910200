/*
 * Lets a room's managers change the room: its switches, type and region through socket events, and
 * its picture through two HTTP routes. A handler first resolves the room and the user's right to
 * act, then checks the input, writes the channels row and tells the clients. The three socket
 * events end in tell_settings, which reaches the room's open windows, while a new or removed
 * picture is announced to all clients through set_avatar. Type and region are kept to the owner
 * and administrators; switches and picture are open to the wider staff of may_manage. Switch and
 * type changes also leave a row in room_options_log and an audit entry.
 */
#include "features/room_options/room_options.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/hex.h"
#include "common/log.h"
#include "core/audit.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/request.h"
#include "core/uploads.h"

namespace zc {
namespace {

constexpr std::uint64_t room_avatar_max_bytes = 2 * 1024 * 1024;
// Added to the picture limit for the upload route, because the request body also holds the form's
// boundaries and headers. A picture of exactly 2 MB (2097152 bytes) fits in a body of up to
// 2162688, and upload_avatar then holds the file itself to the exact limit.
constexpr std::uint64_t multipart_overhead = 64 * 1024;

// Who may open Room Options: administrators, the owner, its Kagawad and moderators of level 50.
bool may_manage(ServerContext& ctx, const ChannelRow& c, const AuthUser& user) {
    // The standing is asked for this room, so the level is the one that counts here. The room rank
    // is looked up just for users whom the standing does not already admit.
    const auto s = Permissions(ctx).standing(user.id, c.id);
    if (s.admin || s.level >= 50) return true;
    const auto rank = ChannelStore(ctx).room_rank(c, user.id);
    return rank == RoomRank::owner || rank == RoomRank::kagawad;
}
// Narrower than may_manage: a Kagawad or a moderator of level 50 passes there but not here, unless
// they created the room or are an administrator.
bool owner_or_admin(ServerContext& ctx, const ChannelRow& c, const AuthUser& user) {
    return c.created_by == user.id || Permissions(ctx).standing(user.id).admin;
}

// Returns nothing after the failure has been sent, so callers simply return without answering
// again.
std::optional<ChannelRow> room_of(ServerContext& ctx, SocketEvent& ev) {
    auto code = code_field(ev.payload(), "channelCode");
    ChannelStore store(ctx);
    auto c = code ? store.find_by_code(*code) : std::nullopt;
    // A missing code, an unknown room, a DM and a room hidden from the user get the same answer,
    // so the reply does not reveal that a hidden room exists. The null test comes first because
    // the later tests read the row.
    if (!c || c->is_dm || !store.can_see(*c, ev.socket.user)) {
        fail(ev, ctx, "Room not found.");
        return std::nullopt;
    }
    return c;
}

// Reads the switches back from the database, so it must be called after the UPDATE or the windows
// receive the old values. The extra keys are laid over them; on_type and on_region pass the column
// values they have just written.
void tell_settings(ServerContext& ctx, const ChannelRow& c, json extra = json::object()) {
    json payload = {{"channelCode", c.code}, {"settings", room_settings(ctx, c.id)}};
    for (auto& [k, v] : extra.items()) payload["settings"][k] = v;
    ctx.hub.emit_to_room(room_hub_name(c.code), "room:settings_updated", payload);
}

// "room-save-settings": only the fifteen switches, each 0 or 1; anything else is refused whole.
void on_save(ServerContext& ctx, SocketEvent& ev) {
    auto c = room_of(ctx, ev);
    if (!c) return;
    if (!may_manage(ctx, *c, ev.socket.user))
        return fail(ev, ctx, "Only the room's staff can change its settings.");
    const auto& keys = room_switch_keys();
    // Starts from the stored switches, so those absent from the payload keep their values when the
    // whole object is written back.
    json next = room_settings(ctx, c->id);
    json changes = json::array();
    for (const auto& [key, value] : ev.payload().items()) {
        // The room code travels in the same object as the switches and is not one of them.
        if (key == "channelCode") continue;
        // The unknown key is client text, so at most 40 bytes of it are echoed in the error.
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            return fail(ev, ctx, "Unknown room setting: " + key.substr(0, 40) + ".");
        // The type test comes before the value is read as an int; true and 1.0 are refused because
        // neither is a JSON integer.
        if (!value.is_number_integer() || (value.get<int>() != 0 && value.get<int>() != 1))
            return fail(ev, ctx, key + " must be 0 or 1.");
        // Records real differences alone: a switch stored as 1 and sent as 1 adds nothing. With no
        // differences, the log and audit below are skipped, though the windows are still told and
        // the request still succeeds.
        if (next[key] != value)
            changes.push_back({{"key", key}, {"enabled", value.get<int>() == 1}});
        next[key] = value.get<int>();
    }
    // Nothing has been written up to this point, so one bad key leaves the room as it was.
    ctx.db.exec("UPDATE channels SET settings = ? WHERE id = ?", next.dump(), c->id);
    if (!changes.empty()) {
        ctx.db.exec(
            "INSERT INTO room_options_log(channel_id, actor_id, action, metadata, created_at)"
            " VALUES(?, ?, 'room_settings_update', ?, ?)",
            c->id, ev.socket.user.id, json{{"changes", changes}}.dump(), ctx.clock.now_ms());
        audit(ctx, AuditEntry(ev.socket.user.id, "room_settings_update", "channels")
                       .in_channel(c->id)
                       .with({{"changes", changes}}));
    }
    tell_settings(ctx, *c);
    if (ev.ack) ev.ack.ok({{"settings", next}});
}

void on_type(ServerContext& ctx, SocketEvent& ev) {
    auto c = room_of(ctx, ev);
    if (!c) return;
    if (!owner_or_admin(ctx, *c, ev.socket.user))
        return fail(ev, ctx, "Only the room owner can change the room type.");
    if (c->parent_channel_id) return fail(ev, ctx, "Sub-rooms take their parent's type.");
    const std::string type = string_field(ev.payload(), "type");
    if (type != "private" && type != "general" && type != "adult")
        return fail(ev, ctx, "Choose private, general or adult.");
    // Privacy wins over category here: a private room whose category is adult is reported as
    // private.
    const std::string before = c->is_private                 ? "private"
                               : c->room_category == "adult" ? "adult"
                                                             : "general";
    // One word from the client becomes two columns: private sets is_private, while general and
    // adult clear it and set room_category.
    const bool priv = type == "private";
    const std::string category = type == "adult" ? "adult" : "general";
    // Going private keeps the stored category. An adult room made private ends with is_private 1
    // and category adult; made general afterwards, it gets 0 and general.
    ctx.db.exec("UPDATE channels SET is_private = ?, room_category = ? WHERE id = ?", priv,
                priv ? c->room_category : category, c->id);
    ctx.db.exec(
        "INSERT INTO room_options_log(channel_id, actor_id, action, metadata, created_at)"
        " VALUES(?, ?, 'set_room_type', ?, ?)",
        c->id, ev.socket.user.id, json{{"from", before}, {"to", type}}.dump(), ctx.clock.now_ms());
    audit(ctx, AuditEntry(ev.socket.user.id, "set_room_type", "channels")
                   .in_channel(c->id)
                   .with({{"from", before}, {"to", type}}));
    // Built from the new values, since c still holds the row as it was before the update.
    json listing = json::object();
    listing["is_private"] = priv;
    listing["room_category"] = priv ? c->room_category : category;
    tell_settings(ctx, *c, listing);
    if (ev.ack) ev.ack.ok();
}

void on_region(ServerContext& ctx, SocketEvent& ev) {
    auto c = room_of(ctx, ev);
    if (!c) return;
    if (!owner_or_admin(ctx, *c, ev.socket.user))
        return fail(ev, ctx, "Only the room owner can change the region.");
    const std::string code = string_field(ev.payload(), "countryCode");
    // An empty code clears the region. Otherwise the shape alone is checked: PH passes, ph and PHL
    // do not. The size test guards the two index reads, and the cast is needed because isupper is
    // undefined for negative char values.
    const bool valid =
        code.empty() || (code.size() == 2 && std::isupper(static_cast<unsigned char>(code[0])) &&
                         std::isupper(static_cast<unsigned char>(code[1])));
    if (!valid) return fail(ev, ctx, "The region must be a two-letter country code.");
    ctx.db.exec("UPDATE channels SET country_code = ? WHERE id = ?", code, c->id);
    json region = json::object();
    region["country_code"] = code;
    tell_settings(ctx, *c, region);
    if (ev.ack) ev.ack.ok();
}

// The room named by an HTTP request that the user may manage, or the answer already sent.
std::optional<ChannelRow> managed_room_http(ServerContext& ctx, const HttpRequest& req,
                                            const std::string& code, const Reply& reply) {
    ChannelStore store(ctx);
    // Wraps the plain string in a small object so that code_field applies the same check to it as
    // to socket payloads.
    json probe = {{"c", code}};
    auto checked = code_field(probe, "c");
    auto c = checked ? store.find_by_code(*checked) : std::nullopt;
    // Reads req.user without a test, which relies on both picture routes being registered with
    // RouteAuth::user.
    if (!c || c->is_dm || !store.can_see(*c, *req.user)) {
        reply(HttpResponse::error(404, "Room not found."));
        return std::nullopt;
    }
    if (!may_manage(ctx, *c, *req.user)) {
        reply(HttpResponse::error(403, "Only the room's staff can change its picture."));
        return std::nullopt;
    }
    return c;
}

// An empty url means no picture and also selects the audit action. The event goes to all clients,
// not just to the room's open windows.
void set_avatar(ServerContext& ctx, const ChannelRow& c, const std::string& url,
                std::int64_t actor) {
    ctx.db.exec("UPDATE channels SET avatar = ? WHERE id = ?", url, c.id);
    audit(ctx, AuditEntry(actor, url.empty() ? "remove_room_avatar" : "set_room_avatar", "channels")
                   .in_channel(c.id));
    ctx.hub.emit_to_all("channel-avatar-changed", {{"code", c.code}, {"avatar", url}});
}

void upload_avatar(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    auto c = managed_room_http(ctx, req, req.query_param("channelCode"), reply);
    if (!c) return;
    const UploadedFile* file = nullptr;
    // If the form repeats the field, the last file wins. The pointer refers into req.files and is
    // used within this call alone.
    for (const auto& f : req.files)
        if (f.field == "avatar") file = &f;
    if (!file) return reply(HttpResponse::error(400, "No picture in the field \"avatar\"."));
    if (file->size > room_avatar_max_bytes)
        return reply(HttpResponse::error(413, "Image too large (max 2 MB)"));
    // The bytes decide what the file is, not its name or the type the browser claimed.
    const std::string type = sniff_image(read_head(file->temp_path));
    // An empty type means the leading bytes matched no image kind; any other result becomes the
    // file's extension below.
    if (type.empty()) return reply(HttpResponse::error(400, "Not an image file"));
    // No client text enters the path, and the random part gives an upload its own name and URL.
    const std::string name = "room-" + random_hex(16) + "." + type;
    std::error_code ec;
    // Moves the file before the row is changed, so a failed move leaves the old picture in place.
    // The error_code form reports failure instead of throwing. A rename does not cross file
    // systems, so the temporary files must share one with uploads_dir.
    std::filesystem::rename(file->temp_path, ctx.config.uploads_dir / name, ec);
    if (ec) {
        log_error("room avatar not stored", {{"error", ec.message()}});
        return reply(HttpResponse::error(500, "Upload failed"));
    }
    const std::string url = "/uploads/" + name;
    set_avatar(ctx, *c, url, req.user->id);
    reply(HttpResponse::ok({{"success", true}, {"url", url}}));
}

void remove_avatar(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send the room code."));
    auto c = managed_room_http(ctx, req, string_field(*body, "channelCode"), reply);
    if (!c) return;
    set_avatar(ctx, *c, "", req.user->id);
    reply(HttpResponse::ok({{"success", true}}));
}

}  // namespace

void register_room_options(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("rooms", {"room-save-settings", "set-room-type", "set-room-region"});
    // Log rows vanish with their room through the cascade, whereas actor_id has no reference and
    // so outlives the account.
    r.add_migration("room-options-001-log",
                    "CREATE TABLE room_options_log ("
                    " id INTEGER PRIMARY KEY,"
                    " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
                    " actor_id INTEGER NOT NULL,"
                    " action TEXT NOT NULL,"
                    " metadata TEXT NOT NULL DEFAULT '{}',"
                    " created_at INTEGER NOT NULL);");
    // The handlers hold ctx by reference, so the context must outlive the registry's use of them.
    r.on_event("room-save-settings", [&ctx](SocketEvent& ev) { on_save(ctx, ev); });
    r.on_event("set-room-type", [&ctx](SocketEvent& ev) { on_type(ctx, ev); });
    r.on_event("set-room-region", [&ctx](SocketEvent& ev) { on_region(ctx, ev); });
    r.add_upload_route(
        "/api/upload-room-avatar",
        [&ctx](const HttpRequest& req, Reply reply) { upload_avatar(ctx, req, std::move(reply)); },
        RouteAuth::user, room_avatar_max_bytes + multipart_overhead);
    r.add_route(
        "POST", "/api/remove-room-avatar",
        [&ctx](const HttpRequest& req, Reply reply) { remove_avatar(ctx, req, std::move(reply)); },
        RouteAuth::user, 4096);
}

}  // namespace zc
