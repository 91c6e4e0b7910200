/*
 * Lets staff upload, resize, categorise, code and delete custom emojis, and edit or delete their
 * categories, over HTTP. `register_emoji_admin` wraps the handlers in a check for "manage_emojis".
 * Those for a single emoji or category first resolve the name in the path, then check the body,
 * write to the database, tell connected clients and answer. Pictures lie in the uploads directory
 * and rows in custom_emojis hold their URLs, so upload and delete have to keep the two in step.
 */
#include "features/reactions/emoji_admin.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "common/hex.h"
#include "common/log.h"
#include "common/text.h"
#include "core/audit.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"
#include "core/uploads.h"

namespace zc {
namespace {

constexpr std::size_t max_files = 20;
constexpr std::size_t max_name_chars = 32;
constexpr std::size_t max_code_chars = 20;
constexpr std::size_t max_category_chars = 30;
constexpr std::uint64_t multipart_overhead = 64 * 1024;

// The setting counts units of 1024 bytes: 256 gives 262,144 bytes. Both the route's body limit and
// the check of single files come from here, so they follow the same setting.
std::uint64_t max_emoji_bytes(ServerContext& ctx) {
    return static_cast<std::uint64_t>(ctx.settings.get_int("max_emoji_kb", 256, 1, 4096)) * 1024;
}

// An emoji's name from an uploaded file's name: lower case letters, digits, "_" and "-" of the
// name without its extension, others turned into "_". The name is only ever stored and bound,
// never part of a path.
std::string name_from_file(const std::string& file) {
    // Browsers may send a whole path, so everything up to the last slash or backslash goes first.
    // "C:\pics\Happy Cat!.PNG" becomes "Happy Cat!.PNG", then "Happy Cat!", and in the end
    // "happy_cat".
    std::string stem = file.substr(
        file.find_last_of("/\\") == std::string::npos ? 0 : file.find_last_of("/\\") + 1);
    // A dot in first place does not start an extension: ".png" keeps its letters and gives the
    // name "png".
    if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    std::string out;
    // Works on bytes. A run of characters that are not allowed becomes a single "_", and none is
    // written at the start. The result can be empty, which the caller has to handle.
    for (unsigned char c : stem) {
        if (out.size() >= max_name_chars) break;
        if (std::isalnum(c))
            out += static_cast<char>(std::tolower(c));
        else if (c == '_' || c == '-')
            out += static_cast<char>(c);
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

bool exists(ServerContext& ctx, const std::string& name) {
    return ctx.db.query_int("SELECT 1 FROM custom_emojis WHERE name = ?", name).has_value();
}

// Tells connected clients that the emojis changed. The payload hints at what changed and may be an
// empty object.
void tell(ServerContext& ctx, json payload) { ctx.hub.emit_to_all("emoji-updated", payload); }

// Stores a batch of pictures. A wrong number of files refuses the whole request before anything is
// stored; after that a bad file only adds to `errors` and the others go on. The answer is
// therefore a success even if no file was accepted, and the client has to read both lists.
void upload(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    std::size_t count = 0;
    for (const auto& f : req.files) count += f.field == "emojis";
    if (count == 0) return reply(HttpResponse::error(400, "Choose at least one picture."));
    if (count > max_files)
        return reply(HttpResponse::error(400, "Upload at most 20 emojis at a time."));
    const std::uint64_t limit = max_emoji_bytes(ctx);
    json uploaded = json::array();
    json errors = json::array();
    for (const auto& f : req.files) {
        if (f.field != "emojis") continue;
        const std::string shown = f.original_name.substr(0, 80);
        if (f.size > limit) {
            errors.push_back({{"file", shown}, {"error", "larger than the limit"}});
            continue;
        }
        // The bytes decide: PNG, GIF, WebP or JPEG pictures only (never SVG or anything else).
        const std::string type = sniff_image(read_head(f.temp_path));
        if (type.empty()) {
            errors.push_back({{"file", shown}, {"error", "not a PNG, GIF, WebP or JPEG picture"}});
            continue;
        }
        std::string name = name_from_file(f.original_name);
        if (name.empty()) name = "emoji";
        const std::string base = name;
        // Cutting the base to 28 characters leaves room for "_" and three digits within 32. Rows
        // are inserted inside the outer loop, so two files called "cat.png" in one request become
        // "cat" and "cat_2".
        for (int n = 2; exists(ctx, name); ++n)
            name = base.substr(0, max_name_chars - 4) + "_" + std::to_string(n);
        // `remove` deletes only files whose URL starts with this "emoji-" prefix, so the two must
        // change together.
        const std::string file = "emoji-" + random_hex(16) + "." + type;
        std::error_code ec;
        // Moved before the row is inserted, so a failed move leaves no emoji without a picture.
        std::filesystem::rename(f.temp_path, ctx.config.uploads_dir / file, ec);
        if (ec) {
            log_error("emoji not stored", {{"error", ec.message()}});
            errors.push_back({{"file", shown}, {"error", "could not be stored"}});
            continue;
        }
        // Puts the new emoji last; in an empty table it gets 1.
        const auto order =
            ctx.db.query_int("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM custom_emojis")
                .value_or(1);
        ctx.db.exec(
            "INSERT INTO custom_emojis(name, url, sort_order, created_at) VALUES(?, ?, ?, ?)", name,
            "/uploads/" + file, order, ctx.clock.now_ms());
        uploaded.push_back(name);
    }
    // One audit entry and one event for the whole batch, and neither when nothing was stored.
    if (!uploaded.empty()) {
        audit(ctx, AuditEntry(req.user->id, "upload_emoji", "content")
                       .with({{"names", uploaded}})
                       .from_ip(req.remote_ip));
        tell(ctx, {{"added", uploaded}});
    }
    reply(HttpResponse::ok({{"uploaded", uploaded}, {"errors", errors}}));
}

// The emoji the path names, looked up by its bound name; nothing after the 404 went out.
std::optional<std::string> named_emoji(ServerContext& ctx, const HttpRequest& req,
                                       const Reply& reply) {
    // On nothing the reply is already sent, so the caller must return without answering again.
    auto it = req.params.find("name");
    if (it == req.params.end() || !exists(ctx, it->second)) {
        reply(HttpResponse::error(404, "Emoji not found."));
        return std::nullopt;
    }
    return ctx.db.query_text("SELECT name FROM custom_emojis WHERE name = ?", it->second);
}

void set_size(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto name = named_emoji(ctx, req, reply);
    if (!name) return;
    auto body = body_object(req);
    // A missing body gives "", which is not in the list and gets the 400.
    const std::string size = body ? string_field(*body, "size") : "";
    static const char* sizes[] = {"xxs", "xs", "s", "m", "l", "xl", "xxl"};
    if (std::none_of(std::begin(sizes), std::end(sizes), [&](const char* s) { return size == s; }))
        return reply(HttpResponse::error(400, "The size must be xxs, xs, s, m, l, xl or xxl."));
    ctx.db.exec("UPDATE custom_emojis SET size = ? WHERE name = ?", size, *name);
    tell(ctx, {{"name", *name}, {"size", size}});
    reply(HttpResponse::ok({{"success", true}}));
}

void set_category(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto name = named_emoji(ctx, req, reply);
    if (!name) return;
    auto body = body_object(req);
    std::string key = body ? string_field(*body, "category") : "";
    // Others has no key of its own on an emoji: it is stored as the empty category, the same value
    // `delete_category` falls back to.
    if (key == "others" || key == "Others") key = "";
    if (!key.empty() &&
        !ctx.db.query_int("SELECT 1 FROM emoji_categories WHERE key = ?", key).has_value())
        return reply(HttpResponse::error(400, "Unknown category."));
    ctx.db.exec("UPDATE custom_emojis SET category = ? WHERE name = ?", key, *name);
    tell(ctx, {{"name", *name}});
    reply(HttpResponse::ok({{"success", true}}));
}

// Sets or, with "", clears the text code of an emoji. Length counts characters while the check
// below goes through bytes; bytes above 0x7F pass, so codes may hold letters outside ASCII.
void set_code(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto name = named_emoji(ctx, req, reply);
    if (!name) return;
    auto body = body_object(req);
    const std::string code = body ? string_field(*body, "code") : "";
    if (utf8_length(code) > max_code_chars)
        return reply(HttpResponse::error(400, "Code too long (max 20)"));
    for (unsigned char c : code)
        // ">" stays allowed: emoticon codes such as "=8->" end in it.
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '"' || c == '&')
            return reply(HttpResponse::error(400, "A code has no spaces or markup characters."));
    // Codes must be unique, but many emojis may have none, so "" skips the check. Leaving out the
    // emoji itself lets its present code be saved again.
    if (!code.empty() &&
        ctx.db.query_int("SELECT 1 FROM custom_emojis WHERE code = ? AND name <> ?", code, *name))
        return reply(HttpResponse::error(409, "Another emoji has that code."));
    ctx.db.exec("UPDATE custom_emojis SET code = ? WHERE name = ?", code, *name);
    tell(ctx, {{"name", *name}, {"code", code}});
    reply(HttpResponse::ok({{"success", true}}));
}

void remove(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto name = named_emoji(ctx, req, reply);
    if (!name) return;
    // Read before the DELETE, since the row is the only place that knows the file.
    const std::string url =
        ctx.db.query_text("SELECT url FROM custom_emojis WHERE name = ?", *name).value_or("");
    ctx.db.exec("DELETE FROM custom_emojis WHERE name = ?", *name);
    // Only a file this server named is removed, and only by that stored name.
    const std::string prefix = "/uploads/emoji-";
    // "/uploads/" has 9 characters, so the check and the file name both start at "emoji-". With no
    // slash among the allowed characters, the name cannot lead out of the uploads directory.
    if (url.rfind(prefix, 0) == 0 &&
        url.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz.-", 9) == std::string::npos) {
        std::error_code ec;
        // The row is already gone, so a failure here is ignored: the emoji counts as deleted even
        // if its file stays behind.
        std::filesystem::remove(ctx.config.uploads_dir / url.substr(9), ec);
    }
    audit(ctx, AuditEntry(req.user->id, "delete_emoji", "content")
                   .with({{"name", *name}})
                   .from_ip(req.remote_ip));
    tell(ctx, json::object());
    reply(HttpResponse::ok({{"success", true}}));
}

// ---- categories ----

std::optional<std::string> named_category(ServerContext& ctx, const HttpRequest& req,
                                          const Reply& reply) {
    // Works like `named_emoji`: on nothing the 404 has gone out and the caller just returns.
    auto it = req.params.find("key");
    auto key =
        it == req.params.end()
            ? std::nullopt
            : ctx.db.query_text("SELECT key FROM emoji_categories WHERE key = ?", it->second);
    if (!key) reply(HttpResponse::error(404, "Category not found."));
    return key;
}

// Changes one property per request, the first found of name, icon_code and sort_order; with name
// and sort_order both sent, only the name is stored. The key never changes, so emojis stay in a
// category that is renamed.
void update_category(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto key = named_category(ctx, req, reply);
    if (!key) return;
    auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send a JSON object."));
    if (body->contains("name")) {
        const std::string name = trim(string_field(*body, "name"));
        if (name.empty() || utf8_length(name) > max_category_chars)
            return reply(HttpResponse::error(400, "A category name has 1 to 30 characters."));
        ctx.db.exec("UPDATE emoji_categories SET name = ? WHERE key = ?", name, *key);
    } else if (body->contains("icon_code")) {
        // Unlike the name, the icon may be empty, which removes it.
        const std::string icon = trim(string_field(*body, "icon_code"));
        if (utf8_length(icon) > max_code_chars)
            return reply(HttpResponse::error(400, "A tab icon has at most 20 characters."));
        ctx.db.exec("UPDATE emoji_categories SET icon = ? WHERE key = ?", icon, *key);
    } else if (body->contains("sort_order")) {
        const json& v = (*body)["sort_order"];
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 10000)
            return reply(HttpResponse::error(400, "sort_order must be a whole number."));
        ctx.db.exec("UPDATE emoji_categories SET sort_order = ? WHERE key = ?",
                    v.get<std::int64_t>(), *key);
    } else {
        return reply(HttpResponse::error(400, "Send name, icon_code or sort_order."));
    }
    ctx.hub.emit_to_all("emoji-categories-updated", nullptr);
    reply(HttpResponse::ok({{"success", true}}));
}

void delete_category(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto key = named_category(ctx, req, reply);
    if (!key) return;
    if (ctx.db.query_int("SELECT is_system FROM emoji_categories WHERE key = ?", *key).value_or(0))
        return reply(HttpResponse::error(400, "Built-in categories cannot be deleted."));
    {
        // Both statements take effect together, so no emoji is left pointing at a category that is
        // gone.
        Database::Transaction tx(ctx.db);
        // Its emojis move to Others.
        ctx.db.exec("UPDATE custom_emojis SET category = '' WHERE category = ?", *key);
        ctx.db.exec("DELETE FROM emoji_categories WHERE key = ?", *key);
        tx.commit();
    }
    // Sent after the commit, so clients that reload on the event find the new state. The second
    // event is needed because emojis may have moved as well.
    ctx.hub.emit_to_all("emoji-categories-updated", nullptr);
    tell(ctx, json::object());
    reply(HttpResponse::ok({{"success", true}}));
}

}  // namespace

void register_emoji_admin(FeatureRegistry& r, ServerContext& ctx) {
    // Turns a plain handler into a route handler behind the permission check. `fn` is captured by
    // value because the parameter is gone by the time a request arrives. `RouteAuth::user` on the
    // routes asks for a signed-in user, whose id the audit entries need.
    auto staff = [&ctx](void (*fn)(ServerContext&, const HttpRequest&, const Reply&)) {
        return requiring(ctx, "manage_emojis",
                         [&ctx, fn](const HttpRequest& req, Reply reply) { fn(ctx, req, reply); });
    };
    // The limit is a function because the setting can change while the server runs. At 256 it is
    // 20 * 262,144 + 65,536 = 5,308,416 bytes.
    r.add_upload_route("/api/upload-emojis", staff(upload), RouteAuth::user,
                       [&ctx]() { return max_files * max_emoji_bytes(ctx) + multipart_overhead; });
    r.add_route("PUT", "/api/emojis/:name/size", staff(set_size), RouteAuth::user, 4096);
    r.add_route("PUT", "/api/emojis/:name/category", staff(set_category), RouteAuth::user, 4096);
    r.add_route("PUT", "/api/emojis/:name/code", staff(set_code), RouteAuth::user, 4096);
    r.add_route("DELETE", "/api/emojis/:name", staff(remove), RouteAuth::user, 4096);
    r.add_route("PUT", "/api/emoji-categories/:key", staff(update_category), RouteAuth::user, 4096);
    r.add_route("DELETE", "/api/emoji-categories/:key", staff(delete_category), RouteAuth::user,
                4096);
}

}  // namespace zc
