/*
 * Stores, lists, plays and deletes studio recordings over HTTP. Each clip is a file in the studio
 * directory plus a row in `studio_recordings` that holds its random file name, so a request names
 * a clip by row id and never by path. An upload passes the checks in the studio rules, is moved
 * into place and only then gets its row. Listing, uploading and playing need a studio plan, which
 * also sets the clip length and the number kept; deleting depends on ownership or admin rights
 * instead.
 */
#include "features/studio/studio.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "common/hex.h"
#include "common/log.h"
#include "common/text.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/uploads.h"
#include "features/studio/rules.h"

namespace zc {
namespace {

// Multipart framing and the small text fields beside the clip.
constexpr std::uint64_t multipart_overhead = 64 * 1024;

// Sent with a 403 by the routes that need a plan.
const char* const no_access = "The Studio comes with a Voice plan. Get one in Services ▸ Voice.";

// Clips live beside the uploads but not among them, so that only the routes below, which check
// studio access, ever serve them.
std::filesystem::path clip_dir(const ServerContext& ctx) {
    return ctx.config.uploads_dir / "studio";
}

// Reads up to 64 bytes, the same span `sniff_clip` searches for the "webm" doc type. The string is
// cut to what was read, so a shorter file gives a shorter head and an unreadable one gives "".
std::string head_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

std::int64_t clips_of(ServerContext& ctx, std::int64_t user_id) {
    return ctx.db.query_int("SELECT COUNT(*) FROM studio_recordings WHERE user_id = ?", user_id)
        .value_or(0);
}

// Lists the clips of all users who are not deleted, not just the viewer's; `mine` marks the
// viewer's own. The id breaks ties between equal times, so the order is stable, and the list stops
// at the newest 200.
json recordings(ServerContext& ctx, std::int64_t viewer) {
    json out = json::array();
    auto st = ctx.db.prepare(
        "SELECT r.id, r.user_id, u.username, u.display_name, r.type, r.bytes, r.duration_ms,"
        " r.title, r.created_at FROM studio_recordings r JOIN users u ON u.id = r.user_id"
        " WHERE u.deleted = 0 ORDER BY r.created_at DESC, r.id DESC LIMIT 200");
    while (st.step()) {
        out.push_back({{"id", st.get_int(0)},
                       {"userId", st.get_int(1)},
                       {"username", st.get_text(2)},
                       {"displayName", st.get_text(3)},
                       {"type", st.get_text(4)},
                       {"bytes", st.get_int(5)},
                       {"durationMs", st.get_int(6)},
                       {"title", st.get_text(7)},
                       {"createdAt", iso_time(st.get_int(8))},
                       {"mine", st.get_int(1) == viewer}});
    }
    return out;
}

// Runs the cheap checks first and touches the disk only after all have passed. Each refusal
// returns at once, so `reply` is called exactly once on each path.
void upload(ServerContext& ctx, const StudioPlan& plan, const HttpRequest& req, Reply reply) {
    const UploadedFile* file = nullptr;
    for (const auto& f : req.files)
        if (f.field == "clip") file = &f;
    if (!file) return reply(HttpResponse::error(400, "No clip in the field \"clip\"."));
    if (file->size == 0) return reply(HttpResponse::error(400, "The clip is empty."));
    if (file->size > studio::clip_byte_limit(plan.clip_seconds))
        return reply(HttpResponse::error(413, "The clip is larger than a " +
                                                  std::to_string(plan.clip_seconds) +
                                                  " s recording can be."));
    // The type comes from the file's own bytes and not from what the client claims. It later
    // becomes the content type the clip is served with.
    const std::string type = studio::sniff_clip(head_of(file->temp_path));
    if (type.empty())
        return reply(
            HttpResponse::error(400, "Only recordings made in the Studio can be uploaded."));
    // A missing field reads as "". For "durationMs" that is not a number, so the upload is
    // refused.
    auto field = [&](const char* name) {
        auto it = req.fields.find(name);
        return it == req.fields.end() ? std::string{} : it->second;
    };
    const auto duration = studio::clip_duration(field("durationMs"), plan.clip_seconds);
    if (!duration)
        return reply(HttpResponse::error(
            400, "A clip may be up to " + std::to_string(plan.clip_seconds) + " s long."));
    const auto title = studio::clean_title(field("title"));
    if (!title)
        return reply(HttpResponse::error(400, "A title may have up to " +
                                                  std::to_string(studio::max_title_chars) +
                                                  " characters and no control characters."));
    // Refused rather than making room: a kept performance is never deleted behind the user's back.
    if (clips_of(ctx, req.user->id) >= plan.keep)
        return reply(HttpResponse::error(409, "You can keep up to " + std::to_string(plan.keep) +
                                                  " recordings. Delete one to record another."));
    std::error_code ec;
    // The error code is not read here because `rename` sets it again: if the directory could not
    // be made, the move fails and is reported below.
    std::filesystem::create_directories(clip_dir(ctx), ec);
    const std::string name = random_hex(16) + "." + studio::extension_of(type);
    // A rename works only within one file system, so the temporary files and the uploads directory
    // must share one.
    std::filesystem::rename(file->temp_path, clip_dir(ctx) / name, ec);
    if (ec) {
        log_error("studio clip not stored", {{"error", ec.message()}});
        return reply(HttpResponse::error(500, "The clip could not be stored."));
    }
    // The row is written after the move, so a failed move leaves no listed clip without a file.
    ctx.db.exec(
        "INSERT INTO studio_recordings(user_id, file, type, bytes, duration_ms, title, created_at)"
        " VALUES(?, ?, ?, ?, ?, ?, ?)",
        req.user->id, name, type, static_cast<std::int64_t>(file->size), *duration, *title,
        ctx.clock.now_ms());
    const std::int64_t id = ctx.db.last_insert_id();
    log_info("studio clip stored",
             {{"user", req.user->username}, {"id", id}, {"size", file->size}});
    reply(HttpResponse::ok({{"success", true}, {"id", id}}));
}

// What playing and deleting need from a row. `file` is a bare name inside `clip_dir`, not a path.
struct Clip {
    std::int64_t user_id = 0;
    std::string file, type;
};

std::optional<Clip> clip_of(ServerContext& ctx, const std::string& id_text) {
    std::int64_t id = 0;
    try {
        std::size_t used = 0;
        id = std::stoll(id_text, &used);
        // `stoll` stops at the first character it cannot use, so "12abc" would pass as 12; it used
        // 2 of 5 characters and is refused here. Text with no number, or one too large, throws and
        // gives the same empty result.
        if (used != id_text.size()) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    auto st = ctx.db.prepare("SELECT user_id, file, type FROM studio_recordings WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return Clip{st.get_int(0), st.get_text(1), st.get_text(2)};
}

}  // namespace

// The route handlers capture `ctx` and `r` by reference, so both must outlive the registered
// routes.
void register_studio(FeatureRegistry& r, ServerContext& ctx) {
    r.add_migration("studio-001",
                    "CREATE TABLE studio_recordings ("
                    " id INTEGER PRIMARY KEY,"
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " file TEXT NOT NULL UNIQUE, type TEXT NOT NULL, bytes INTEGER NOT NULL,"
                    " duration_ms INTEGER NOT NULL, title TEXT NOT NULL DEFAULT '',"
                    " created_at INTEGER NOT NULL)");
    // Serves the per-user count in `clips_of`, which runs for each listing and for each upload
    // that reaches the keep check.
    r.add_migration("studio-002",
                    "CREATE INDEX studio_recordings_user ON studio_recordings(user_id)");

    r.add_route("GET", "/api/studio/recordings", [&ctx, &r](const HttpRequest& req, Reply reply) {
        const auto plan = r.studio_plan(*req.user);
        if (!plan) return reply(HttpResponse::error(403, no_access));
        reply(HttpResponse::ok({{"recordings", recordings(ctx, req.user->id)},
                                {"clipSeconds", plan->clip_seconds},
                                {"keep", plan->keep},
                                {"mine", clips_of(ctx, req.user->id)}}));
    });
    r.add_upload_route(
        "/api/studio/recordings",
        [&ctx, &r](const HttpRequest& req, Reply reply) {
            const auto plan = r.studio_plan(*req.user);
            if (!plan) return reply(HttpResponse::error(403, no_access));
            upload(ctx, *plan, req, std::move(reply));
        },
        RouteAuth::user,
        [&ctx] {
            // This is the server-wide limit for the whole request body, worked out from the
            // setting when the function is called. The smaller limit of the user's plan is applied
            // later, in `upload`.
            return upload_limit_bytes(ctx.settings.get_or("max_upload_mb", "")) +
                   multipart_overhead;
        });
    r.add_route("GET", "/api/studio/recordings/:id/file",
                [&ctx, &r](const HttpRequest& req, Reply reply) {
                    // The plan is checked here too, but not the owner: whoever has studio access
                    // may play any clip.
                    if (!r.studio_plan(*req.user))
                        return reply(HttpResponse::error(403, no_access));
                    const auto clip = clip_of(ctx, req.params.at("id"));
                    std::error_code ec;
                    const auto path = clip ? clip_dir(ctx) / clip->file : std::filesystem::path{};
                    // A row whose file has vanished gets the same 404 as an unknown id.
                    if (!clip || !std::filesystem::is_regular_file(path, ec))
                        return reply(HttpResponse::error(404, "That recording is gone."));
                    HttpResponse res;
                    res.content_type = clip->type;
                    // Tells the browser to keep to the stored audio type instead of guessing one
                    // from the content.
                    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
                    // "private" keeps shared caches from storing the clip, while the user's own
                    // browser may reuse it for an hour.
                    res.headers.emplace_back("Cache-Control", "private, max-age=3600");
                    res.file = path;
                    reply(std::move(res));
                });
    // One's own recordings; staff may take down anyone's.
    r.add_route("DELETE", "/api/studio/recordings/:id",
                [&ctx](const HttpRequest& req, Reply reply) {
                    const auto clip = clip_of(ctx, req.params.at("id"));
                    if (!clip) return reply(HttpResponse::error(404, "That recording is gone."));
                    // No plan is asked for, so users whose plan has ended can still remove their
                    // recordings.
                    if (clip->user_id != req.user->id && !req.user->is_admin)
                        return reply(HttpResponse::error(403, "Only your own recordings."));
                    // The file name is unique, so this deletes one row at most. The row goes
                    // before the file: if removing the file fails, the clip is still off the list
                    // and can no longer be fetched, and the reply reports success.
                    ctx.db.exec("DELETE FROM studio_recordings WHERE file = ?", clip->file);
                    std::error_code ec;
                    std::filesystem::remove(clip_dir(ctx) / clip->file, ec);
                    reply(HttpResponse::ok({{"success", true}}));
                });
}

}  // namespace zc
