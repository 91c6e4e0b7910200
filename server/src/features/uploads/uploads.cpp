/*
 * Takes one uploaded file from a form field, checks it, moves it from its temporary path into the
 * uploads folder and answers with its URL. Both routes end in the same handler and differ in the
 * field name and in whether anything but a picture is refused. The size limit comes from a
 * setting, read once for the route's body limit and again inside the handler for the exact file
 * size. The context is captured by reference, so it must outlive the registered routes.
 */
#include "features/uploads/uploads.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>

#include "common/hex.h"
#include "common/log.h"
#include "core/context.h"
#include "core/uploads.h"

namespace zc {
namespace {

// Multipart framing and small text fields around the file.
constexpr std::uint64_t multipart_overhead = 64 * 1024;

// A short alphanumeric extension from the client's file name, or "bin".
std::string safe_extension(const std::string& original) {
    // The text after the last dot counts: "a.tar.gz" gives "gz", while "notes." leaves nothing and
    // becomes "bin".
    const auto dot = original.rfind('.');
    if (dot == std::string::npos) return "bin";
    std::string ext = original.substr(dot + 1);
    if (ext.empty() || ext.size() > 8) return "bin";
    for (auto& c : ext) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return "bin";
        // Lowercasing comes before the list check below, so "HTML" is caught as well as "html".
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Never keep a type a browser would run or render as a page.
    for (const char* bad : {"html", "htm", "svg", "js", "mjs", "xhtml", "xml"})
        if (ext == bad) return "txt";
    return ext;
}

const UploadedFile* find_file(const HttpRequest& req, const std::string& field) {
    for (const auto& f : req.files)
        if (f.field == field) return &f;
    return nullptr;
}

void handle_upload(ServerContext& ctx, const HttpRequest& req, Reply reply,
                   const std::string& field, bool images_only) {
    const UploadedFile* file = find_file(req, field);
    if (!file) return reply(HttpResponse::error(400, "No file in the field \"" + field + "\"."));
    const std::string setting = ctx.settings.get_or("max_upload_mb", "");
    const std::uint64_t limit = upload_limit_bytes(setting);
    if (file->size > limit) {
        const std::string mb = std::to_string(limit / (1024 * 1024));
        return reply(HttpResponse::error(413, "File too large (max " + mb + "MB)"));
    }
    if (file->size == 0) return reply(HttpResponse::error(400, "The file is empty."));
    // An empty result means the content is no known picture; otherwise the result doubles as the
    // stored extension, overriding the client's file name.
    const std::string image = sniff_image(read_head(file->temp_path));
    if (images_only && image.empty())
        return reply(HttpResponse::error(400, "Only pictures can be uploaded here."));
    const std::string name =
        random_hex(16) + "." + (image.empty() ? safe_extension(file->original_name) : image);
    // With an error code the move reports failure instead of throwing, so the client still gets a
    // reply.
    std::error_code ec;
    std::filesystem::rename(file->temp_path, ctx.config.uploads_dir / name, ec);
    if (ec) {
        log_error("upload not stored", {{"error", ec.message()}});
        return reply(HttpResponse::error(500, "Upload failed"));
    }
    log_info("file uploaded", {{"user", req.user->username}, {"name", name}, {"size", file->size}});
    const std::string url = "/uploads/" + name;
    if (images_only) return reply(HttpResponse::ok({{"url", url}}));
    reply(HttpResponse::ok({{"url", url},
                            {"isImage", !image.empty()},
                            {"originalName", file->original_name},
                            {"fileSize", file->size}}));
}

}  // namespace

void register_uploads(FeatureRegistry& r, ServerContext& ctx) {
    // The body limit is the file limit plus room for the form framing, so a file of exactly the
    // permitted size still fits.
    auto limit = [&ctx] {
        return upload_limit_bytes(ctx.settings.get_or("max_upload_mb", "")) + multipart_overhead;
    };
    r.add_upload_route(
        "/api/upload-file",
        [&ctx](const HttpRequest& req, Reply reply) {
            handle_upload(ctx, req, std::move(reply), "file", false);
        },
        RouteAuth::user, limit);
    r.add_upload_route(
        "/api/upload",
        [&ctx](const HttpRequest& req, Reply reply) {
            handle_upload(ctx, req, std::move(reply), "image", true);
        },
        RouteAuth::user, limit);
}

}  // namespace zc
