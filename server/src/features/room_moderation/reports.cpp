/*
 * Takes in reports in two steps. A client first posts a screenshot over HTTP and gets back its
 * URL, then sends "submit-report" with up to three such URLs in the evidence list. The upload
 * handler names a stored file "report-", random hex digits and the sniffed type, and the submit
 * handler accepts that shape alone, so the name and the pattern must change together. A report
 * that passes the checks becomes one row in user_reports with the status 'open'; the submitting
 * socket's user is the reporter.
 */
#include "features/room_moderation/reports.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "common/hex.h"
#include "common/log.h"
#include "features/context.h"
#include "features/registry.h"
#include "features/uploads/uploads_feature.h"

namespace zc {
namespace {

constexpr std::uint64_t max_evidence_bytes = 2ULL * 1024 * 1024;
// Added to the file limit for the route, to leave room for the multipart boundaries and headers:
// 2,097,152 + 65,536 = 2,162,688 bytes. A picture of exactly 2 MB thus still fits.
constexpr std::uint64_t multipart_overhead = 64 * 1024;
constexpr std::size_t max_details_chars = 1000;
constexpr std::size_t max_evidence = 3;

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx): "é" has two bytes and counts
// as one.
std::size_t utf8_length(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80) ++n;
    return n;
}

// Text of blanks alone gives an empty string. For "  a b " the first kept index is 2 and the last
// 4, so 3 characters remain.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Any type but "user" and "room" gets the issue categories. "other" is valid for each type, which
// lets on_submit use it as the default.
bool known_category(const std::string& type, const std::string& c) {
    if (type == "user") return c == "harassment" || c == "spam" || c == "inappropriate" || c == "impersonation" || c == "other";
    if (type == "room") return c == "inappropriate" || c == "spam" || c == "harassment" || c == "other";
    return c == "bug" || c == "inappropriate" || c == "harassment" || c == "other";
}

void handle_evidence(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    const UploadedFile* file = nullptr;
    // The loop does not stop at a match, so with several "image" fields the last one counts.
    for (const auto& f : req.files)
        if (f.field == "image") file = &f;
    if (!file) return reply(HttpResponse::error(400, "No picture in the field \"image\"."));
    if (file->size == 0) return reply(HttpResponse::error(400, "The file is empty."));
    if (file->size > max_evidence_bytes) return reply(HttpResponse::error(413, "Screenshot too large (max 2 MB)"));
    std::ifstream in(file->temp_path, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than 16 bytes must not be sniffed with the zero padding of the buffer.
    head.resize(static_cast<std::size_t>(in.gcount()));
    // Closed before the rename, because some platforms refuse to move an open file.
    in.close();
    const std::string type = sniff_image(head);
    if (type.empty()) return reply(HttpResponse::error(400, "Only images allowed (png, jpg, gif, webp)"));
    const std::string name = "report-" + random_hex(16) + "." + type;
    std::error_code ec;
    // A rename cannot cross file systems, so the temporary folder and uploads_dir must share one.
    // The error_code form reports a failure instead of throwing.
    std::filesystem::rename(file->temp_path, ctx.config.uploads_dir / name, ec);
    if (ec) {
        log_error("report screenshot not stored", {{"error", ec.message()}});
        return reply(HttpResponse::error(500, "Upload failed"));
    }
    reply(HttpResponse::ok({{"url", "/uploads/" + name}}));
}

void on_submit(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    auto fail = [&](const std::string& text) {
        if (ev.ack)
            ev.ack.fail(text);
        else
            ctx.hub.error_msg(ev.socket.id, text);
    };
    if (!p.is_object()) return fail("A report needs a type and details.");
    const std::string raw_type = p.contains("type") && p["type"].is_string() ? p["type"].get<std::string>() : "";
    // A missing or unknown type is filed as "issue" rather than refused; an unknown category is
    // refused.
    const std::string type = raw_type == "user" || raw_type == "room" ? raw_type : "issue";
    std::string category = p.contains("category") && p["category"].is_string() ? p["category"].get<std::string>() : "other";
    if (!known_category(type, category)) return fail("Unknown report category.");
    if (!p.contains("reason") || !p["reason"].is_string()) return fail("Please describe what happened.");
    const std::string reason = trimmed(p["reason"].get<std::string>());
    if (reason.empty()) return fail("Please describe what happened.");
    if (utf8_length(reason) > max_details_chars)
        return fail("The details are too long (at most " + std::to_string(max_details_chars) + " characters).");

    // Stays empty for room and issue reports, whose targetUserId is ignored.
    std::optional<std::int64_t> target;
    if (type == "user") {
        const auto& t = p.contains("targetUserId") ? p["targetUserId"] : json();
        if (t.is_number_integer() && t.get<std::int64_t>() > 0) target = t.get<std::int64_t>();
        if (!target || !ctx.db.query_int("SELECT 1 FROM users WHERE id = ?", *target)) return fail("User not found.");
        if (*target == ev.socket.user.id) return fail("You cannot report yourself.");
    }
    std::string channel;
    if (p.contains("channelCode") && p["channelCode"].is_string()) {
        channel = p["channelCode"].get<std::string>();
        static const std::regex code_re("[A-Za-z0-9_-]{1,64}");
        // The room code is optional: absent, non-text or empty leaves it blank, but a malformed
        // one is refused.
        if (!channel.empty() && !std::regex_match(channel, code_re)) return fail("A room code is needed.");
    }
    json evidence = json::array();
    if (p.contains("evidence") && !p["evidence"].is_null()) {
        if (!p["evidence"].is_array() || p["evidence"].size() > max_evidence)
            return fail("Up to " + std::to_string(max_evidence) + " screenshots");
        // Only our own screenshot uploads: a report never carries an outside address.
        static const std::regex url_re("/uploads/report-[0-9a-f]{32}\\.(png|jpg|gif|webp)");
        for (const auto& u : p["evidence"]) {
            // The text check must come first, since get<std::string>() throws on any other JSON
            // type.
            if (!u.is_string() || !std::regex_match(u.get<std::string>(), url_re)) return fail("Unknown screenshot.");
            evidence.push_back(u);
        }
    }
    ctx.db.exec(
        "INSERT INTO user_reports(reporter_id, type, category, reason, target_user_id, channel_code, evidence, status,"
        " created_at) VALUES(?, ?, ?, ?, ?, ?, ?, 'open', ?)",
        ev.socket.user.id, type, category, reason, target, channel, evidence.dump(),
        ctx.clock.now_ms());
    ev.ack.ok({{"id", ctx.db.last_insert_id()}});
}

}  // namespace

void register_report_intake(FeatureRegistry& r, ServerContext& ctx) {
    // A report goes with its reporter's account through the cascade. target_user_id has no foreign
    // key, so deleting the reported user leaves the report in place.
    r.add_migration("room-moderation-002-reports",
                    "CREATE TABLE user_reports ("
                    " id INTEGER PRIMARY KEY,"
                    " reporter_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " type TEXT NOT NULL, category TEXT NOT NULL, reason TEXT NOT NULL,"
                    " target_user_id INTEGER, channel_code TEXT NOT NULL DEFAULT '',"
                    " evidence TEXT NOT NULL DEFAULT '[]', status TEXT NOT NULL DEFAULT 'open',"
                    " created_at INTEGER NOT NULL);"
                    "CREATE INDEX user_reports_status ON user_reports(status, id);");
    r.add_upload_route("/api/upload-report-evidence", [&ctx](const HttpRequest& req, Reply reply) {
        handle_evidence(ctx, req, std::move(reply));
    }, RouteAuth::user, max_evidence_bytes + multipart_overhead);
    r.on_event("submit-report", [&ctx](SocketEvent& ev) { on_submit(ctx, ev); });
}

}  // namespace zc
