/*
 * Serves the community's sounds over HTTP: a list, an upload and a deletion, the last two
 * registered for administrators. The state is split between the sounds table and the uploads
 * directory, a row tying the shown name to the stored file that the list turns into a URL. An
 * upload is checked for size, content and name before its temporary file is moved and then
 * recorded; a deletion drops the row and then the file. Both write an audit entry before they
 * answer success.
 */
#include "features/sounds/sounds.h"

#include <filesystem>
#include <string>

#include "common/hex.h"
#include "common/log.h"
#include "core/audit.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/uploads.h"
#include "features/sounds/rules.h"

namespace zc {
namespace {

// Room in the request body for the multipart boundaries, part headers and the name field, on top
// of the sound itself.
constexpr std::uint64_t multipart_overhead = 64 * 1024;

std::uint64_t max_sound_bytes(ServerContext& ctx) {
    // The setting counts kilobytes: 1024 gives 1,048,576 bytes.
    return static_cast<std::uint64_t>(ctx.settings.get_int("max_sound_kb", 1024, 16, 20480)) * 1024;
}

json sound_list(ServerContext& ctx) {
    auto st = ctx.db.prepare("SELECT name, file FROM sounds ORDER BY name COLLATE NOCASE");
    json list = json::array();
    while (st.step())
        list.push_back({{"name", st.get_text(0)}, {"url", "/uploads/" + st.get_text(1)}});
    return list;
}

void upload(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    const UploadedFile* file = nullptr;
    std::string name;
    // With several parts named "sound" the last one wins; file points into req.files, so it is
    // valid only as long as the request.
    for (const auto& f : req.files)
        if (f.field == "sound") file = &f;
    if (!file) return reply(HttpResponse::error(400, "Choose an audio file."));
    // The route's own limit covers the whole body including the overhead, so a file slightly over
    // the maximum can still get this far.
    if (file->size > max_sound_bytes(ctx))
        return reply(HttpResponse::error(413, "The sound is larger than the limit."));
    // The bytes decide what the file is, never its name or the type the browser claimed.
    const std::string type = sound_rules::sniff_audio(read_head(file->temp_path));
    if (type.empty())
        return reply(HttpResponse::error(400, "Not an MP3, WAV, OGG, M4A or FLAC sound."));
    auto given = req.fields.find("name");
    if (given != req.fields.end() && !given->second.empty()) {
        auto v = sound_rules::valid_name(given->second);
        if (!v)
            return reply(HttpResponse::error(
                400, "A name has at most 32 letters, digits, spaces, \"_\" or \"-\"."));
        name = *v;
    } else {
        name = sound_rules::name_from_file(file->original_name);
    }
    // The column compares without case, so "Ding" clashes with a stored "ding".
    if (ctx.db.query_int("SELECT 1 FROM sounds WHERE name = ?", name))
        return reply(HttpResponse::error(409, "A sound with that name exists."));
    const std::string stored = "sound-" + random_hex(16) + "." + type;
    std::error_code ec;
    // Moved before the row is inserted, so a failed move leaves no entry without a file. A rename
    // cannot cross file systems, so the temporary file and uploads_dir must share one.
    std::filesystem::rename(file->temp_path, ctx.config.uploads_dir / stored, ec);
    if (ec) {
        log_error("sound not stored", {{"error", ec.message()}});
        return reply(HttpResponse::error(500, "Upload failed."));
    }
    ctx.db.exec("INSERT INTO sounds(name, file, created_by, created_at) VALUES(?, ?, ?, ?)", name,
                stored, req.user->id, ctx.clock.now_ms());
    audit(ctx, AuditEntry(req.user->id, "upload_sound", "content")
                   .with({{"name", name}})
                   .from_ip(req.remote_ip));
    reply(HttpResponse::ok({{"success", true}, {"name", name}, {"url", "/uploads/" + stored}}));
}

void remove(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto it = req.params.find("name");
    auto stored = it == req.params.end()
                      ? std::nullopt
                      : ctx.db.query_text("SELECT file FROM sounds WHERE name = ?", it->second);
    if (!stored) return reply(HttpResponse::error(404, "Sound not found."));
    ctx.db.exec("DELETE FROM sounds WHERE name = ?", it->second);
    // The stored file name is the server's own, never the name in the path.
    std::error_code ec;
    // The error is not read, so a file that is already gone still lets the deletion succeed.
    std::filesystem::remove(ctx.config.uploads_dir / *stored, ec);
    audit(ctx, AuditEntry(req.user->id, "delete_sound", "content")
                   .with({{"name", it->second}})
                   .from_ip(req.remote_ip));
    reply(HttpResponse::ok({{"success", true}}));
}

}  // namespace

void register_sounds(FeatureRegistry& r, ServerContext& ctx) {
    r.add_migration("sounds-001-table",
                    "CREATE TABLE sounds ("
                    " name TEXT PRIMARY KEY COLLATE NOCASE,"
                    " file TEXT NOT NULL,"
                    " created_by INTEGER NOT NULL DEFAULT 0,"
                    " created_at INTEGER NOT NULL);");
    r.add_route("GET", "/api/sounds", [&ctx](const HttpRequest&, Reply reply) {
        reply(HttpResponse::ok({{"sounds", sound_list(ctx)}}));
    });
    // The body limit is passed as a function, so each call reads the current setting instead of a
    // value fixed at registration.
    r.add_upload_route(
        "/api/upload-sound",
        [&ctx](const HttpRequest& req, Reply reply) { upload(ctx, req, reply); }, RouteAuth::admin,
        [&ctx]() { return max_sound_bytes(ctx) + multipart_overhead; });
    r.add_route(
        "DELETE", "/api/sounds/:name",
        [&ctx](const HttpRequest& req, Reply reply) { remove(ctx, req, reply); }, RouteAuth::admin,
        4096);
}

}  // namespace zc
