/*
 * Keeps the catalogue of chat fonts in the chat_fonts table, with uploaded files under
 * uploads_dir. An upload is checked, moved into place and then entered; an update changes label,
 * switch or order; a removal takes the row first and then the file. Each successful change ends in
 * tell, which prompts clients to read the list again. A font's key is fixed when it is uploaded
 * and names it in the routes from then on.
 */
#include "features/fonts/fonts.h"

#include <filesystem>
#include <string>

#include "common/hex.h"
#include "common/log.h"
#include "core/audit.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"
#include "core/uploads.h"
#include "features/fonts/rules.h"

namespace zc {
namespace {

constexpr std::uint64_t max_font_bytes = 5 * 1024 * 1024;
// Room for the form's boundaries and text fields, so that a font of exactly 5 MB still fits in the
// request; upload checks the size of the file itself.
constexpr std::uint64_t multipart_overhead = 64 * 1024;

json font_list(ServerContext& ctx, bool all) {
    auto st = ctx.db.prepare(
        "SELECT key, label, family, fallback, src_url, format, is_system, enabled, sort_order"
        " FROM chat_fonts WHERE ? OR enabled = 1 ORDER BY sort_order, key");
    // Bound true, the first condition lets each row through; bound false, enabled decides. Equal
    // sort_order values fall back to the key, which keeps the order stable.
    st.bind(1, all);
    json list = json::array();
    while (st.step())
        list.push_back({{"key", st.get_text(0)},
                        {"label", st.get_text(1)},
                        {"family", st.get_text(2)},
                        {"fallback", st.get_text(3)},
                        {"src_url", st.get_text(4)},
                        {"format", st.get_text(5)},
                        {"is_system", st.get_int(6) != 0},
                        {"enabled", st.get_int(7) != 0},
                        {"sort_order", st.get_int(8)}});
    return list;
}

// The event carries no list, so that disabled fonts are not sent to everyone. It must follow the
// write, or a client that reads at once would get the old list.
void tell(ServerContext& ctx) { ctx.hub.emit_to_all("fonts-updated", nullptr); }

// All checks come before the file is moved, so a refused upload leaves neither a stored file nor a
// row.
void upload(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    const UploadedFile* file = nullptr;
    // When several parts are named "font", the last one is taken.
    for (const auto& f : req.files)
        if (f.field == "font") file = &f;
    if (!file) return reply(HttpResponse::error(400, "Pick a font file first"));
    if (file->size > max_font_bytes)
        return reply(HttpResponse::error(413, "Font file is larger than 5 MB"));
    // The bytes decide: TrueType, OpenType, WOFF or WOFF2 only.
    const auto type = font_rules::sniff_font(read_head(file->temp_path));
    if (!type) return reply(HttpResponse::error(400, "Not a TTF, OTF, WOFF or WOFF2 font."));
    auto it = req.fields.find("label");
    auto label = font_rules::valid_label(it == req.fields.end() ? "" : it->second);
    if (!label)
        return reply(HttpResponse::error(
            400, "A display name has 1 to 40 characters, without quotes, brackets or ;."));
    auto fb = req.fields.find("fallback");
    const std::string fallback =
        fb == req.fields.end() || fb->second.empty() ? "cursive" : fb->second;
    if (!font_rules::valid_fallback(fallback))
        return reply(
            HttpResponse::error(400, "The fallback is cursive, sans-serif, serif or monospace."));
    std::string key = font_rules::key_of(*label);
    const std::string base = key;
    // Each try starts again from base so that suffixes don't pile up: with "rustic" and "rustic-2"
    // taken, the label "Rustic" becomes "rustic-3", not "rustic-2-3".
    for (int n = 2; ctx.db.query_int("SELECT 1 FROM chat_fonts WHERE key = ?", key); ++n)
        key = base + "-" + std::to_string(n);
    // The client's file name is not used: the name is random and the extension comes from the
    // sniffed type. The "font-" prefix is what remove looks for before it deletes a file.
    const std::string stored = "font-" + random_hex(16) + "." + type->extension;
    std::error_code ec;
    // The move comes before the insert, so a failed move leaves no entry that points at a missing
    // file. A rename doesn't cross filesystems, so the temporary file must be on the same one as
    // uploads_dir.
    std::filesystem::rename(file->temp_path, ctx.config.uploads_dir / stored, ec);
    if (ec) {
        log_error("font not stored", {{"error", ec.message()}});
        return reply(HttpResponse::error(500, "Upload failed"));
    }
    // New fonts go last: after the four built-in ones the first upload gets 5, and an empty table
    // gives 1.
    const auto order =
        ctx.db.query_int("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM chat_fonts").value_or(1);
    // The CSS family is made from the unique key and not from the label, so two fonts with the
    // same label still have different families.
    ctx.db.exec(
        "INSERT INTO chat_fonts(key, label, family, fallback, src_url, format, is_system, enabled,"
        " sort_order) VALUES(?, ?, ?, ?, ?, ?, 0, 1, ?)",
        key, *label, "zc-font-" + key, fallback, "/uploads/" + stored, type->format, order);
    audit(ctx, AuditEntry(req.user->id, "upload_font", "content")
                   .with({{"key", key}, {"label", *label}})
                   .from_ip(req.remote_ip));
    tell(ctx);
    reply(HttpResponse::ok({{"success", true}, {"key", key}}));
}

// Sends the 404 itself when the font is unknown, so a caller that gets nothing back must return
// without replying again.
std::optional<std::string> named_font(ServerContext& ctx, const HttpRequest& req,
                                      const Reply& reply) {
    auto it = req.params.find("key");
    auto key = it == req.params.end()
                   ? std::nullopt
                   : ctx.db.query_text("SELECT key FROM chat_fonts WHERE key = ?", it->second);
    if (!key) reply(HttpResponse::error(404, "Font not found."));
    return key;
}

void update(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto key = named_font(ctx, req, reply);
    if (!key) return;
    auto body = body_object(req);
    if (!body || body->empty())
        return reply(HttpResponse::error(400, "Send label, enabled or sort_order."));
    // Fields are written as they are read, and a bad one returns before the commit. The
    // transaction makes the request apply whole or not at all.
    Database::Transaction tx(ctx.db);
    for (const auto& [name, v] : body->items()) {
        if (name == "label") {
            // A value that is not text is turned into an empty label and refused by the same
            // check. Only the label changes: key and family stay, so existing uses of the font
            // still find it.
            auto label = font_rules::valid_label(v.is_string() ? v.get<std::string>() : "");
            if (!label)
                return reply(HttpResponse::error(400, "A display name has 1 to 40 characters."));
            ctx.db.exec("UPDATE chat_fonts SET label = ? WHERE key = ?", *label, *key);
        } else if (name == "enabled") {
            if (!v.is_boolean())
                return reply(HttpResponse::error(400, "enabled must be true or false."));
            ctx.db.exec("UPDATE chat_fonts SET enabled = ? WHERE key = ?", v.get<bool>(), *key);
        } else if (name == "sort_order") {
            // The type is tested first, because get would throw on text and would cut a fraction
            // short. Both ends pass, 0 and 10000.
            if (!v.is_number_integer() || v.get<std::int64_t>() < 0 ||
                v.get<std::int64_t>() > 10000)
                return reply(HttpResponse::error(400, "sort_order must be a whole number."));
            ctx.db.exec("UPDATE chat_fonts SET sort_order = ? WHERE key = ?", v.get<std::int64_t>(),
                        *key);
        } else {
            return reply(HttpResponse::error(400, "Unknown field: " + name.substr(0, 40) + "."));
        }
    }
    tx.commit();
    tell(ctx);
    reply(HttpResponse::ok({{"success", true}}));
}

void remove(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto key = named_font(ctx, req, reply);
    if (!key) return;
    // A built-in font can still be taken out of the public list by setting enabled to false.
    if (ctx.db.query_int("SELECT is_system FROM chat_fonts WHERE key = ?", *key).value_or(0))
        return reply(HttpResponse::error(400, "Built-in fonts can't be deleted"));
    // Read before the delete, since the row is the only record of the file's name.
    const std::string url =
        ctx.db.query_text("SELECT src_url FROM chat_fonts WHERE key = ?", *key).value_or("");
    ctx.db.exec("DELETE FROM chat_fonts WHERE key = ?", *key);
    // Only the file this server named is removed, by that stored name.
    if (url.rfind("/uploads/font-", 0) == 0 &&
        url.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz.-", 9) == std::string::npos) {
        std::error_code ec;
        // The nine characters of "/uploads/" are cut off. No slash passes the check above, so the
        // rest is a single file name. The error code is not looked at: a file already missing does
        // not undo the removal.
        std::filesystem::remove(ctx.config.uploads_dir / url.substr(9), ec);
    }
    audit(ctx, AuditEntry(req.user->id, "delete_font", "content").with({{"key", *key}}));
    tell(ctx);
    reply(HttpResponse::ok({{"success", true}}));
}

}  // namespace

void register_fonts(FeatureRegistry& r, ServerContext& ctx) {
    // The built-in rows leave out fallback and enabled, so they take the column defaults,
    // 'cursive' and 1.
    r.add_migration(
        "fonts-001-catalogue",
        "CREATE TABLE chat_fonts ("
        " key TEXT PRIMARY KEY, label TEXT NOT NULL, family TEXT NOT NULL,"
        " fallback TEXT NOT NULL DEFAULT 'cursive', src_url TEXT NOT NULL DEFAULT '',"
        " format TEXT NOT NULL DEFAULT '', is_system INTEGER NOT NULL DEFAULT 0,"
        " enabled INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO chat_fonts(key, label, family, src_url, format, is_system, sort_order) VALUES"
        " ('vibes', 'Great Vibes', 'Great Vibes', '/fonts/GreatVibes-Regular.ttf', 'truetype', 1, "
        "1),"
        " ('priestacy', 'Priestacy', 'Priestacy', '/fonts/Priestacy.otf', 'opentype', 1, 2),"
        " ('rustic', 'Rustic Roadway', 'Rustic Roadway', '/fonts/RusticRoadway.otf', 'opentype', "
        "1, 3),"
        " ('segoe', 'Segoe Print', 'Segoe Print', '/fonts/segoepr.ttf', 'truetype', 1, 4);");
    // The list is read before sign-in too; the disabled ones only by administrators.
    r.add_route(
        "GET", "/api/fonts",
        [&ctx](const HttpRequest& req, Reply reply) {
            // The route needs no sign-in, so the user may be null and is tested before is_admin.
            // Anyone else who sends all=1 is not refused but gets the enabled fonts.
            const bool all = req.query_param("all") == "1" && req.user && req.user->is_admin;
            reply(HttpResponse::ok({{"fonts", font_list(ctx, all)}}));
        },
        RouteAuth::none);
    r.add_upload_route(
        "/api/upload-font",
        [&ctx](const HttpRequest& req, Reply reply) { upload(ctx, req, reply); }, RouteAuth::admin,
        max_font_bytes + multipart_overhead);
    r.add_route(
        "PUT", "/api/fonts/:key",
        [&ctx](const HttpRequest& req, Reply reply) { update(ctx, req, reply); }, RouteAuth::admin,
        4096);
    r.add_route(
        "DELETE", "/api/fonts/:key",
        [&ctx](const HttpRequest& req, Reply reply) { remove(ctx, req, reply); }, RouteAuth::admin,
        4096);
}

}  // namespace zc
