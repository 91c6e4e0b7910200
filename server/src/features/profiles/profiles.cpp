/*
 * Validates, stores and hands out what users show of themselves: display name, bio, picture and
 * shape, status and privacy switches. Socket events and two HTTP routes check their input, write
 * it through `store` or straight to the users table, and then tell the windows concerned. `load`
 * falls back to defaults, so a user needs no user_profiles row until something is written. Reads
 * take two paths: `user_profile` builds a card filtered for one viewer, while the hooks set in
 * `register_profiles` add stored fields to records put together elsewhere. Display name and status
 * live in users, the rest of the profile in user_profiles.
 */
#include "features/profiles/profiles.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "common/hex.h"
#include "common/log.h"
#include "common/text.h"
#include "core/accounts.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"
#include "core/social.h"
#include "core/uploads.h"

namespace zc {

namespace profile_rules {

namespace {

// Decodes valid UTF-8 (checked before) into code points.
std::vector<std::uint32_t> decode(const std::string& text) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the length, and the loop below reads that many bytes without a
        // bounds check. This is why callers must have refused invalid UTF-8 first.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For "é" (C3 A9), C3 gives 3, and (3 << 6) | 0x29 is 0xE9.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The C0 controls, DEL and the C1 controls. Tab and line feed are among them, so a caller that
// allows those must let them pass before asking.
bool is_control(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Invisible format characters that can hide or reorder what others read (bidi overrides,
// zero-width marks), plus the line and paragraph separators.
bool is_hidden_format(std::uint32_t cp) {
    return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
           cp == 0x00AD;
}

// ASCII white space only, spelled out so that the answer does not depend on the locale. A no-break
// space counts as an ordinary character.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string collapse_spaces(const std::string& text) {
    std::string out;
    bool pending = false;
    for (char c : text) {
        if (is_space(c)) {
            // A space is only noted here and written before the next visible character. Leading
            // white space is dropped because `out` is still empty, and trailing white space
            // because no character follows it.
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += c;
    }
    return out;
}

// Lengths are counted in code points, not bytes, so "Zoë Q" is 5 characters although it takes 6
// bytes. An empty name fails the minimum; clearing a name therefore goes through `on_remove_name`,
// which does not call this.
std::optional<std::string> display_name_error(const std::string& name, std::size_t max_chars) {
    const auto n = utf8_code_points(name);
    // Must come before `decode`, which relies on the text being valid UTF-8.
    if (!n) return "Display name has invalid characters";
    if (*n < 5) return "Display name must be at least 5 characters";
    if (*n > max_chars)
        return "Display name too long (max " + std::to_string(max_chars) + " chars)";
    // Private use characters (U+E000 to U+F8FF) are refused too, as they have no agreed look and
    // each font may draw them differently.
    for (auto cp : decode(name))
        if (is_control(cp) || is_hidden_format(cp) || (cp >= 0xE000 && cp <= 0xF8FF))
            return "Display name has invalid characters";
    return std::nullopt;
}

// Looser than the rule for display names: zero-width marks pass, so emoji joined with U+200D work
// in a bio, and only controls and the characters that change text direction are refused. Empty
// text is valid and is how a bio or status text is cleared. `what` opens the error text, as in
// "Bio too long (max 190 chars)".
std::optional<std::string> free_text_error(const std::string& text, std::size_t max_chars,
                                           bool multiline, const char* what) {
    const auto n = utf8_code_points(text);
    const std::string name = what;
    if (!n) return name + " has invalid characters";
    if (*n > max_chars) return name + " too long (max " + std::to_string(max_chars) + " chars)";
    for (auto cp : decode(text)) {
        // Line feed and tab are controls, so they have to be let through before the check below. A
        // carriage return is still refused, even in multi-line text.
        if (multiline && (cp == '\n' || cp == '\t')) continue;
        if (is_control(cp) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
            return name + " has invalid characters";
    }
    return std::nullopt;
}

bool valid_shape(const std::string& s) {
    return s == "circle" || s == "rounded" || s == "squircle" || s == "hex" || s == "diamond";
}

// The states a user may choose. "offline" is not among them: `user_profile` shows it to others in
// place of "invisible".
bool valid_status(const std::string& s) {
    return s == "online" || s == "away" || s == "dnd" || s == "invisible";
}

}  // namespace profile_rules

namespace {

namespace R = profile_rules;

// The text limits here count code points, the avatar limit bytes.
constexpr std::size_t bio_max = 190;
constexpr std::size_t status_text_max = 128;
constexpr std::size_t display_name_max = 20;
constexpr std::size_t display_name_max_staff = 40;
// No catalogue entry may allow more than this.
constexpr std::size_t display_name_cap = 64;
constexpr std::uint64_t avatar_max_bytes = 5 * 1024 * 1024;
// Room for the boundaries and part headers around the picture in a multipart body, so that a
// picture of exactly the maximum size still fits the route's limit.
constexpr std::uint64_t multipart_overhead = 64 * 1024;

// The defaults equal the column defaults of the table made in `register_profiles`. Keep the two in
// step, or a user's profile would change the moment the first write creates the row.
struct Profile {
    std::string avatar;
    std::string avatar_shape = "circle";
    std::string bio;
    std::string status_text;
    bool profile_private = false;
    bool dm_calls_off = false;
};

Profile load(ServerContext& ctx, std::int64_t id) {
    auto st = ctx.db.prepare(
        "SELECT avatar, avatar_shape, bio, status_text, profile_private, dm_calls_off FROM "
        "user_profiles "
        "WHERE user_id = ?");
    st.bind(1, id);
    Profile p;
    // No row means that nothing was stored yet, and the defaults stand.
    if (!st.step()) return p;
    p.avatar = st.get_text(0);
    p.avatar_shape = st.get_text(1);
    p.bio = st.get_text(2);
    p.status_text = st.get_text(3);
    p.profile_private = st.get_int(4) != 0;
    p.dm_calls_off = st.get_int(5) != 0;
    return p;
}

// Writes one column of the user's profile row, creating the row on first use. `column` is
// always one of our own literals, never client text.
template <typename V>
void store(ServerContext& ctx, std::int64_t id, const char* column, const V& value) {
    // Makes sure there is a row for the UPDATE to hit; an existing row is left as it is, so the
    // other columns keep their values.
    ctx.db.exec("INSERT OR IGNORE INTO user_profiles(user_id) VALUES(?)", id);
    ctx.db.exec(std::string("UPDATE user_profiles SET ") + column + " = ? WHERE user_id = ?", value,
                id);
}

// Nothing for a payload that is not an object, or for a member that is missing or not a string. An
// empty string is a value of its own, which `on_set_bio` and `on_set_avatar` take as "clear it".
std::optional<std::string> string_member(const json& p, const char* name) {
    if (!p.is_object()) return std::nullopt;
    auto it = p.find(name);
    if (it == p.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Who may see a private profile's bio, roles and join date: its owner, friends and admins.
bool may_see_private(ServerContext& ctx, const AuthUser& viewer, std::int64_t owner) {
    // The friendship lookup comes last, so it is skipped for the owner and for admins.
    return viewer.id == owner || viewer.is_admin || are_friends(ctx, viewer.id, owner);
}

// Sends a profile change to everyone who may see it: all users for public fields; for the bio
// of a private profile only the owner and the owner's friends.
void announce(ServerContext& ctx, std::int64_t user_id, const json& payload, bool restricted) {
    if (!restricted) return ctx.hub.emit_to_all("user-profile-changed", payload);
    // Those `may_see_private` lets in, found from the owner's side rather than user by user.
    std::set<std::int64_t> to{user_id};
    // The set keeps a friend who is also an admin from getting the event twice.
    for (auto id : accepted_friend_ids(ctx, user_id)) to.insert(id);
    // Admins are found among the connected sockets, which is enough for an event that is only sent
    // live.
    for (const SocketInfo* s : ctx.hub.one_socket_per_user())
        if (s->user.is_admin) to.insert(s->user.id);
    for (auto id : to) ctx.hub.emit_to_user(id, "user-profile-changed", payload);
}

// A stored upload of ours that is a picture: "/uploads/<name>", also given as an absolute URL.
std::optional<std::string> own_picture_url(ServerContext& ctx, std::string url) {
    const std::string& base = ctx.config.public_url;
    // Matching the base together with its "/" keeps out a longer host name that merely begins with
    // it. Only the base is cut off, so the rest still starts with "/".
    if (!base.empty() && url.rfind(base + "/", 0) == 0) url = url.substr(base.size());
    const std::string prefix = "/uploads/";
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string name = url.substr(prefix.size());
    // Our own upload names only: random hex and a picture extension, so no path can be formed.
    const auto dot = name.find('.');
    // The first character that is not lower-case hex must be the first dot. "3fa9.png" passes, as
    // both are at 4; "../x" fails with its dot at 0, and a name with a slash or a dash before the
    // dot fails because that character comes first.
    if (dot == std::string::npos || dot == 0 || dot > 64 ||
        name.find_first_not_of("0123456789abcdef") != dot)
        return std::nullopt;
    // Taken from the first dot on, so a second dot ends up in the extension: "ab.png.png" gives
    // "png.png" and is refused.
    const std::string ext = name.substr(dot + 1);
    if (ext != "png" && ext != "jpg" && ext != "gif" && ext != "webp") return std::nullopt;
    // The extension is only a claim; the first bytes of the stored file must look like a picture
    // too.
    if (sniff_image(read_head(ctx.config.uploads_dir / name)).empty()) return std::nullopt;
    return url;
}

// Two separate filters shape the card. `hidden` makes an invisible user look offline to everyone
// else, admins included. `withheld` empties the bio, roles and join date of a private profile for
// viewers whom `may_see_private` turns down. Name, picture and shape are shown in either case.
json user_profile(ServerContext& ctx, const AuthUser& viewer, const UserRow& row) {
    const AuthUser target = Accounts::to_auth_user(row);
    const Profile p = load(ctx, row.id);
    // The hook in `register_profiles` puts the bio into user records unfiltered. The card is
    // therefore built field by field; passing this record on would undo the filters.
    const json rec = ctx.accounts.user_record(target, ctx.registry);
    const bool self = viewer.id == row.id;
    const bool hidden = row.status == "invisible" && !self;
    const bool withheld = p.profile_private && !may_see_private(ctx, viewer, row.id);
    // Fields that other features may add to the record; one that is absent gets the fallback, so
    // the card keeps the same set of keys.
    auto field = [&](const char* name, json fallback) {
        auto it = rec.find(name);
        return it == rec.end() ? fallback : *it;
    };
    const std::optional<std::int64_t> created = row.created_at;
    json out = {
        {"id", row.id},
        {"username", row.username},
        {"displayName", target.display_name},
        {"avatar", p.avatar},
        {"avatarShape", p.avatar_shape},
        {"bio", withheld ? "" : p.bio},
        {"roles", withheld ? json::array() : field("roles", json::array())},
        {"subTier", field("subTier", nullptr)},
        {"subColor", field("subColor", nullptr)},
        {"badgeDisplay", field("badgeDisplay", nullptr)},
        {"online", !hidden && ctx.hub.is_online(row.id)},
        {"status", hidden ? "offline" : row.status},
        {"statusText", hidden ? "" : p.status_text},
        // Private to this viewer: friends and admins see the whole card, as unprivate.
        {"isPrivate", withheld},
        {"createdAt", withheld || !created ? json(nullptr) : json(iso_time(*created))},
        {"patronSpent", field("patronSpent", 0)},
        {"patronReceived", field("patronReceived", 0)},
        {"patronRankDeduction", field("patronRankDeduction", 0)},
    };
    return out;
}

void on_get_profile(ServerContext& ctx, SocketEvent& ev) {
    const auto id = id_field(ev.payload(), "userId");
    if (!id) return fail(ev, ctx, "Send the user's id as userId.", RefusalNote::toast);
    auto row = ctx.accounts.find_user(*id);
    // A deleted account gets the same answer as an id that never existed.
    if (!row || row->deleted) return fail(ev, ctx, "User not found.", RefusalNote::toast);
    const json profile = user_profile(ctx, ev.socket.user, *row);
    // A silent request gets the profile in its acknowledgement only; otherwise the asking socket
    // also receives it as a "user-profile" event.
    const bool silent = ev.payload().value("silent", false) == true;
    if (!silent) ctx.hub.emit_to_socket(ev.socket.id, "user-profile", profile);
    ev.ack.ok({{"username", row->username}, {"profile", profile}});
}

// A name-colour perk (a colour subscription) lets a user choose a display name; admins may always.
bool may_rename(const AuthUser& user, const json& rec) {
    if (user.is_admin) return true;
    auto it = rec.find("subTier");
    return it != rec.end() && it->is_string() && !it->get<std::string>().empty();
}

// The limit the edit dialog offers: the colour tier's own (20 without one), at least 40 for
// staff.
std::size_t name_limit(const AuthUser& user, const json& rec) {
    const auto level = rec.value("effectiveLevel", json(0));
    const bool senior = user.is_admin || (level.is_number() && level.get<double>() >= 30);
    // A tier's limit replaces the 20 and is capped at 64; one that is missing, zero or not held as
    // an unsigned number leaves the 20. Staff get the larger of that and 40: a tier of 25 gives
    // them 40, a tier of 50 gives them 50.
    std::size_t limit = display_name_max;
    if (auto it = rec.find("nicknameCharLimit");
        it != rec.end() && it->is_number_unsigned() && it->get<std::uint64_t>() > 0)
        limit = static_cast<std::size_t>(
            std::min<std::uint64_t>(it->get<std::uint64_t>(), display_name_cap));
    return senior ? std::max(limit, display_name_max_staff) : limit;
}

// Sets (or with "" clears) the display name; answers "renamed" with a fresh token in place of
// the socket's one, since the client replaces its session token on every rename.
void rename(ServerContext& ctx, SocketEvent& ev, const std::string& display_name) {
    const AuthUser& user = ev.socket.user;
    // The caller's session gets the new token and the old one stops working; the client hands
    // the new one to its other windows. Still one session, so a logout ends all of its sockets.
    const auto token = ctx.accounts.replace_token(user.session_row);
    // Replacing the token comes first, so an ended session stops the rename before the name is
    // written.
    if (!token) return fail(ev, ctx, "Your session has ended. Sign in again.", RefusalNote::toast);
    ctx.db.exec("UPDATE users SET display_name = ? WHERE id = ?", display_name, user.id);
    // Read again because `user` still holds the old name. The record, the event and the answer
    // must show what is now stored, also after clearing, when the argument is just "".
    auto row = ctx.accounts.find_user(user.id);
    if (!row) return fail(ev, ctx, "User not found.", RefusalNote::toast);
    const AuthUser fresh = Accounts::to_auth_user(*row);
    const json rec = ctx.accounts.user_record(fresh, ctx.registry);
    ctx.hub.emit_to_socket(ev.socket.id, "renamed", json{{"token", *token}, {"user", rec}});
    // The name is public, so the change goes out unrestricted even for a private profile.
    announce(
        ctx, user.id,
        json{{"userId", user.id}, {"displayName", fresh.display_name}, {"username", row->username}},
        false);
    log_info("display name changed", {{"user", row->username}});
    ev.ack.ok({{"displayName", fresh.display_name}});
}

void on_rename(ServerContext& ctx, SocketEvent& ev) {
    const auto raw = string_member(ev.payload(), "username");
    if (!raw) return fail(ev, ctx, "Send the new display name as username.", RefusalNote::toast);
    const AuthUser& user = ev.socket.user;
    const json rec = ctx.accounts.user_record(user, ctx.registry);
    if (!may_rename(user, rec))
        return fail(ev, ctx, "Get a color subscription to set a custom nickname.",
                    RefusalNote::toast);
    // Collapsed before the check, so that the limits apply to what is stored: "  Ann   Lee " is
    // judged as "Ann Lee", 7 characters.
    const std::string name = R::collapse_spaces(*raw);
    if (auto why = R::display_name_error(name, name_limit(user, rec)))
        return fail(ev, ctx, *why, RefusalNote::toast);
    rename(ctx, ev, name);
}

// Going back to the login name is a rename too, and needs the same perk.
void on_remove_name(ServerContext& ctx, SocketEvent& ev) {
    const AuthUser& user = ev.socket.user;
    if (!may_rename(user, ctx.accounts.user_record(user, ctx.registry)))
        return fail(ev, ctx, "Get a color subscription to set a custom nickname.",
                    RefusalNote::toast);
    // Goes past `display_name_error` on purpose, since the empty name that means "none" would fail
    // its minimum of 5.
    rename(ctx, ev, "");
}

void on_set_bio(ServerContext& ctx, SocketEvent& ev) {
    const auto bio = string_member(ev.payload(), "bio");
    if (!bio) return fail(ev, ctx, "Send the bio as text.", RefusalNote::toast);
    if (auto why = R::free_text_error(*bio, bio_max, true, "Bio"))
        return fail(ev, ctx, *why, RefusalNote::toast);
    const std::int64_t id = ev.socket.user.id;
    // Read before the write, as it serves twice: the old bio tells whether there is anything to
    // announce, and the privacy switch decides who hears of it. Saving the same text again is
    // acknowledged but sends no event.
    const Profile before = load(ctx, id);
    store(ctx, id, "bio", *bio);
    if (before.bio != *bio)
        announce(ctx, id, json{{"userId", id}, {"bio", *bio}}, before.profile_private);
    ev.ack.ok({{"bio", *bio}});
}

// Both the HTTP endpoints and the socket events may set a picture or shape; the change is
// announced once, by whichever call actually changed the stored value.
void set_avatar(ServerContext& ctx, std::int64_t id, const std::string& url) {
    // An unchanged value ends here without an event. This lets a client upload over HTTP and then
    // send "set-avatar" with the same URL without others being told twice.
    if (load(ctx, id).avatar == url) return;
    store(ctx, id, "avatar", url);
    announce(ctx, id, json{{"userId", id}, {"avatar", url}}, false);
}

void set_shape(ServerContext& ctx, std::int64_t id, const std::string& shape) {
    if (load(ctx, id).avatar_shape == shape) return;
    store(ctx, id, "avatar_shape", shape);
    announce(ctx, id, json{{"userId", id}, {"avatarShape", shape}}, false);
}

void on_set_avatar(ServerContext& ctx, SocketEvent& ev) {
    const auto url = string_member(ev.payload(), "url");
    if (!url) return fail(ev, ctx, "Send the picture's address as url.", RefusalNote::toast);
    // Stays empty for an empty URL, which removes the picture. Otherwise it takes the short
    // "/uploads/..." form, even when the client sent an absolute URL, so the comparison in
    // `set_avatar` sees one spelling.
    std::string stored;
    if (!url->empty()) {
        auto own = own_picture_url(ctx, *url);
        if (!own) return fail(ev, ctx, "Upload the picture first.", RefusalNote::toast);
        stored = *own;
    }
    set_avatar(ctx, ev.socket.user.id, stored);
    ev.ack.ok({{"url", stored}});
}

// Does over the socket what `set_shape_route` does over HTTP; both end in `set_shape`, so the
// change is announced in one place.
void on_set_shape(ServerContext& ctx, SocketEvent& ev) {
    const auto shape = string_member(ev.payload(), "shape");
    if (!shape || !R::valid_shape(*shape))
        return fail(ev, ctx, "Unknown avatar shape.", RefusalNote::toast);
    set_shape(ctx, ev.socket.user.id, *shape);
    ev.ack.ok({{"shape", *shape}});
}

// Sets status and text together. A request without statusText, or with null, clears the stored
// text, so a client that changes only the status must send the current text along.
void on_set_status(ServerContext& ctx, SocketEvent& ev) {
    const auto status = string_member(ev.payload(), "status");
    if (!status || !R::valid_status(*status))
        return fail(ev, ctx, "Unknown status.", RefusalNote::toast);
    std::string text;
    if (auto t_it = ev.payload().find("statusText");
        t_it != ev.payload().end() && !t_it->is_null()) {
        const auto t = string_member(ev.payload(), "statusText");
        if (!t) return fail(ev, ctx, "Send the status text as text.", RefusalNote::toast);
        // Trimmed before the check, so a line break at the end is dropped while one inside the
        // text is refused.
        text = trim(*t);
    }
    if (auto why = R::free_text_error(text, status_text_max, false, "Status"))
        return fail(ev, ctx, *why, RefusalNote::toast);
    const std::int64_t id = ev.socket.user.id;
    // Has to be read before the UPDATE, since `status_changed` is given both the old and the new
    // status.
    const std::string before =
        ctx.db.query_text("SELECT status FROM users WHERE id = ?", id).value_or("online");
    ctx.db.exec("UPDATE users SET status = ? WHERE id = ?", *status, id);
    store(ctx, id, "status_text", text);
    // Goes to the user's own windows only, with the real status, "invisible" included. What others
    // learn is left to the registry's `status_changed`.
    ctx.hub.emit_to_user(id, "status-updated", json{{"status", *status}, {"statusText", text}});
    ctx.registry.status_changed(id, before, *status, text);
    ev.ack.ok({{"status", *status}, {"statusText", text}});
}

// Switches one privacy setting and tells the user's own windows, so that open settings dialogs
// agree. The key is checked against a fixed list because it selects a column.
void on_privacy(ServerContext& ctx, SocketEvent& ev) {
    const auto key = string_member(ev.payload(), "key");
    if (!key || (*key != "dm_friends_only" && *key != "profile_private" && *key != "dm_calls_off"))
        return fail(ev, ctx, "Unknown privacy setting.", RefusalNote::toast);
    const auto it = ev.payload().find("value");
    if (it == ev.payload().end() || !it->is_boolean())
        return fail(ev, ctx, "The value must be true or false.", RefusalNote::toast);
    const bool on = it->get<bool>();
    const std::int64_t id = ev.socket.user.id;
    // This switch is not a column of user_profiles and has its own setter. For the others `store`
    // is handed a literal rather than the client's string, since it puts the column name into the
    // SQL text.
    if (*key == "dm_friends_only")
        set_dm_friends_only(ctx, id, on);
    else
        store(ctx, id, *key == "profile_private" ? "profile_private" : "dm_calls_off", on ? 1 : 0);
    ctx.hub.emit_to_user(id, "user-privacy-setting-updated", json{{"key", *key}, {"value", on}});
    ev.ack.ok({{"key", *key}, {"value", on}});
}

// Takes the picture from the field "avatar", gives it a name made by the server and sets it as the
// user's avatar. The client's file name is never used. If several parts carry the field, the last
// one counts.
void upload_avatar(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    const UploadedFile* file = nullptr;
    for (const auto& f : req.files)
        if (f.field == "avatar") file = &f;
    if (!file) return reply(HttpResponse::error(400, "No picture in the field \"avatar\"."));
    if (file->size > avatar_max_bytes)
        return reply(HttpResponse::error(413, "Image too large (max 5 MB)"));
    if (file->size == 0) return reply(HttpResponse::error(400, "The file is empty."));
    // The bytes decide the type, which also becomes the extension. The resulting hex name has the
    // form `own_picture_url` looks for.
    const std::string type = sniff_image(read_head(file->temp_path));
    if (type.empty()) return reply(HttpResponse::error(400, "Not an image file"));
    const std::string name = random_hex(16) + "." + type;
    std::error_code ec;
    // The file is moved before the URL is stored, so a failed move leaves the old avatar in place.
    // With the error code, a failure is reported here instead of thrown.
    std::filesystem::rename(file->temp_path, ctx.config.uploads_dir / name, ec);
    if (ec) {
        log_error("avatar not stored", {{"error", ec.message()}});
        return reply(HttpResponse::error(500, "Upload failed"));
    }
    const std::string url = "/uploads/" + name;
    set_avatar(ctx, req.user->id, url);
    reply(HttpResponse::ok({{"success", true}, {"url", url}}));
}

void set_shape_route(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    const auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send a JSON object."));
    const std::string shape = string_field(*body, "shape");
    if (!R::valid_shape(shape)) return reply(HttpResponse::error(400, "Unknown avatar shape."));
    set_shape(ctx, req.user->id, shape);
    reply(HttpResponse::ok({{"success", true}, {"shape", shape}}));
}

}  // namespace

std::string profile_avatar(ServerContext& ctx, std::int64_t user_id) {
    return load(ctx, user_id).avatar;
}

std::string profile_avatar_shape(ServerContext& ctx, std::int64_t user_id) {
    return load(ctx, user_id).avatar_shape;
}

void register_profiles(FeatureRegistry& r, ServerContext& ctx) {
    // Names the events that change something, with the renames in a group apart from the other
    // profile changes. "get-user-profile" is in neither.
    r.limit_events("renames", {"rename-user", "remove-display-name"});
    r.limit_events("profile", {"set-bio", "set-avatar", "set-avatar-shape", "set-status",
                               "update-user-privacy-setting"});
    // The column defaults must match those of `Profile`. With foreign keys enforced, SQLite
    // deletes the row together with its user.
    r.add_migration("profiles-001-table",
                    "CREATE TABLE user_profiles ("
                    " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                    " avatar TEXT NOT NULL DEFAULT '',"
                    " avatar_shape TEXT NOT NULL DEFAULT 'circle',"
                    " bio TEXT NOT NULL DEFAULT '',"
                    " status_text TEXT NOT NULL DEFAULT '',"
                    " profile_private INTEGER NOT NULL DEFAULT 0,"
                    " dm_calls_off INTEGER NOT NULL DEFAULT 0)");

    // Adds the profile to a user's record without any privacy filter. Code that shows such a
    // record to somebody else has to pick its fields, as `user_profile` does.
    r.add_user_fields([&ctx](const AuthUser& user, json& rec) {
        const Profile p = load(ctx, user.id);
        rec["avatar"] = p.avatar;
        rec["avatarShape"] = p.avatar_shape;
        rec["bio"] = p.bio;
        rec["statusText"] = p.status_text;
        rec["profilePrivate"] = p.profile_private;
        rec["dmCallsOff"] = p.dm_calls_off;
    });

    // The member profile of the staff's members window.
    r.add_member_fields([&ctx](std::int64_t id, const MemberView& view, json& m) {
        // Only views that ask for the profile pay for the lookup. The bio is given even when the
        // profile is private, with the flag beside it.
        if (!view.profile) return;
        const Profile p = load(ctx, id);
        if (!p.bio.empty()) m["bio"] = p.bio;
        m["profilePrivate"] = p.profile_private;
    });

    // Lists of other users (friends, DM partners) show their picture and status text.
    r.add_card_fields([&ctx](std::int64_t id, json& card) {
        // Bio and privacy switches are left out, as a card goes to other users and is not filtered
        // by viewer here.
        const Profile p = load(ctx, id);
        card["avatar"] = p.avatar;
        card["avatarShape"] = p.avatar_shape;
        card["statusText"] = p.status_text;
    });

    // The handlers keep a reference to `ctx`, so it has to outlive the registry.
    r.on_event("get-user-profile", [&ctx](SocketEvent& ev) { on_get_profile(ctx, ev); });
    r.on_event("rename-user", [&ctx](SocketEvent& ev) { on_rename(ctx, ev); });
    r.on_event("remove-display-name", [&ctx](SocketEvent& ev) { on_remove_name(ctx, ev); });
    r.on_event("set-bio", [&ctx](SocketEvent& ev) { on_set_bio(ctx, ev); });
    r.on_event("set-avatar", [&ctx](SocketEvent& ev) { on_set_avatar(ctx, ev); });
    r.on_event("set-avatar-shape", [&ctx](SocketEvent& ev) { on_set_shape(ctx, ev); });
    r.on_event("set-status", [&ctx](SocketEvent& ev) { on_set_status(ctx, ev); });
    r.on_event("update-user-privacy-setting", [&ctx](SocketEvent& ev) { on_privacy(ctx, ev); });

    // The body may have 5,242,880 + 65,536 = 5,308,416 bytes. A picture slightly over 5 MB can
    // thus still reach `upload_avatar` and get its clear message.
    r.add_upload_route(
        "/api/upload-avatar",
        [&ctx](const HttpRequest& req, Reply reply) { upload_avatar(ctx, req, std::move(reply)); },
        RouteAuth::user, avatar_max_bytes + multipart_overhead);
    r.add_route(
        "POST", "/api/set-avatar-shape",
        [&ctx](const HttpRequest& req, Reply reply) {
            set_shape_route(ctx, req, std::move(reply));
        },
        RouteAuth::user, 4096);
}

}  // namespace zc
