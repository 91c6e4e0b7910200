/*
 * Takes in reports about users, rooms and the app, and lets reviewers list and close them.
 * Screenshots are uploaded first over HTTP; the address each upload returns is then sent with the
 * report over the socket, where only addresses of that form are accepted. A report starts as open
 * and is closed as reviewed or resolved, after which its reporter is notified. The reports share
 * one database table, and the count of its open rows goes to reviewers after a submission or a
 * closing. The right to read them comes from canViewReports in the user's record.
 */
#include "features/reports/reports.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/log.h"
#include "common/text.h"
#include "core/accounts.h"
#include "core/audit.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"
#include "core/uploads.h"

namespace zc {
namespace {

// The limit for the picture itself, 2,097,152 bytes. The route accepts 65,536 more for the
// multipart framing, 2,162,688 in all, so a picture of exactly the limit gets through and one
// slightly over it still reaches the handler's own message.
constexpr std::uint64_t max_evidence_bytes = 2ULL * 1024 * 1024;
constexpr std::uint64_t multipart_overhead = 64 * 1024;
constexpr std::size_t max_details_chars = 1000;
constexpr std::size_t max_evidence = 3;
// Caps the reporter's list and the staff list alike; with more rows than this, the oldest are left
// out.
constexpr int max_listed = 200;

// Each type has its own set: "bug" fits only an app issue and "impersonation" only a user, so a
// room report with "bug" is refused. "other" is in all three sets, which lets on_submit() use it
// as the default.
bool known_category(const std::string& type, const std::string& c) {
    if (type == "user")
        return c == "harassment" || c == "spam" || c == "inappropriate" || c == "impersonation" ||
               c == "other";
    if (type == "room")
        return c == "inappropriate" || c == "spam" || c == "harassment" || c == "other";
    return c == "bug" || c == "inappropriate" || c == "harassment" || c == "other";
}

void handle_evidence(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    const UploadedFile* file = nullptr;
    // With several files in the "image" field the last one is used. The pointer refers into
    // req.files and is good only as long as the request.
    for (const auto& f : req.files)
        if (f.field == "image") file = &f;
    if (!file) return reply(HttpResponse::error(400, "No picture in the field \"image\"."));
    if (file->size == 0) return reply(HttpResponse::error(400, "The file is empty."));
    if (file->size > max_evidence_bytes)
        return reply(HttpResponse::error(413, "Screenshot too large (max 2 MB)"));
    // The type is read from the content, so the name or type the client declares does not count.
    // It also becomes the file's extension.
    const std::string type = sniff_image(read_head(file->temp_path));
    if (type.empty())
        return reply(HttpResponse::error(400, "Only images allowed (png, jpg, gif, webp)"));
    // This name must fit the pattern in on_submit(): "report-", 32 hex digits and one of four
    // extensions. A change to the prefix, the length or the types needs the same change there, or
    // new uploads cannot be attached.
    const std::string name = "report-" + random_hex(16) + "." + type;
    std::error_code ec;
    // The upload is moved, not copied, and a rename across file systems fails, so the temporary
    // file and uploads_dir must be on the same one. The error_code form turns a failure into a
    // logged 500 instead of an exception.
    std::filesystem::rename(file->temp_path, ctx.config.uploads_dir / name, ec);
    if (ec) {
        log_error("report screenshot not stored", {{"error", ec.message()}});
        return reply(HttpResponse::error(500, "Upload failed"));
    }
    reply(HttpResponse::ok({{"url", "/uploads/" + name}}));
}

// Who reviews reports: the users whose record says canViewReports, looked for among
// administrators and holders of a server-wide role of the reviewers' level (not every member,
// since roles given to everyone put every member in user_roles).
std::vector<std::int64_t> report_reviewers(ServerContext& ctx) {
    std::vector<std::pair<std::int64_t, bool>> candidates;
    {
        // A channel_id of null or 0 means server-wide. custom_level, where set, replaces the
        // role's level: level 40 with custom level 60 makes a candidate, level 60 with custom
        // level 10 does not.
        auto st = ctx.db.prepare(
            "SELECT id, role = 'admin' FROM users WHERE deleted = 0 AND (role = 'admin' OR id IN "
            "(SELECT ur.user_id FROM user_roles ur JOIN roles r ON r.id = ur.role_id"
            " WHERE IFNULL(ur.channel_id, 0) = 0 AND COALESCE(ur.custom_level, r.level) >= ?))");
        // Only narrows the search: the user record below decides.
        constexpr int reviewer_level = 50;
        st.bind_all(reviewer_level);
        while (st.step()) candidates.emplace_back(st.get_int(0), st.get_int(1) != 0);
    }
    std::vector<std::int64_t> out;
    const Permissions perms(ctx);
    for (const auto& [id, admin] : candidates) {
        json rec = json::object();
        perms.fill_user_record(id, admin, rec);
        if (rec.value("canViewReports", false)) out.push_back(id);
    }
    return out;
}

// The reviewers' home badges follow the open count.
void send_open_count(ServerContext& ctx, const std::vector<std::int64_t>& reviewers) {
    // Counts the table afresh instead of adding or subtracting one, so a client that missed a
    // message is right again with the next. "allowed" can be fixed at true because the callers
    // pass only ids from report_reviewers().
    const auto open = ctx.db.query_int("SELECT COUNT(*) FROM reports WHERE status = 'open'");
    ctx.hub.emit_to_users(reviewers, "reports-count",
                          json{{"allowed", true}, {"count", open.value_or(0)}});
}

std::string category_label(const std::string& c) {
    static const std::map<std::string, std::string> labels = {
        {"harassment", "Harassment"},
        {"spam", "Spam"},
        {"inappropriate", "Inappropriate content"},
        {"impersonation", "Impersonation"},
        {"bug", "Bug"},
        {"other", "Other"}};
    auto it = labels.find(c);
    // A category without a label is shown as it is.
    return it == labels.end() ? c : it->second;
}

void on_submit(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    auto refuse = [&](const std::string& text) { fail(ev, ctx, text); };
    if (!p.is_object()) return refuse("A report needs a type and details.");
    const std::string raw_type =
        p.contains("type") && p["type"].is_string() ? p["type"].get<std::string>() : "";
    // A missing or unknown type is taken as an app issue, not refused.
    const std::string type = raw_type == "user" || raw_type == "room" ? raw_type : "issue";
    std::string category = p.contains("category") && p["category"].is_string()
                               ? p["category"].get<std::string>()
                               : "other";
    if (!known_category(type, category)) return refuse("Unknown report category.");
    if (!p.contains("reason") || !p["reason"].is_string())
        return refuse("Please describe what happened.");
    // Trimmed first, so that blanks alone count as empty and do not use up the limit. The limit is
    // in characters, not bytes: 1000 two-byte letters take 2000 bytes and pass.
    const std::string reason = trim(p["reason"].get<std::string>());
    if (reason.empty()) return refuse("Please describe what happened.");
    if (utf8_length(reason) > max_details_chars)
        return refuse("The details are too long (at most " + std::to_string(max_details_chars) +
                      " characters).");

    // Set only for user reports; a targetUserId sent with another type is ignored.
    std::optional<std::int64_t> target;
    if (type == "user") {
        const auto& t = p.contains("targetUserId") ? p["targetUserId"] : json();
        // The integer test comes before get(), which would turn a fraction such as 7.9 into 7.
        if (t.is_number_integer() && t.get<std::int64_t>() > 0) target = t.get<std::int64_t>();
        if (!target || !ctx.accounts.find_user(*target)) return refuse("User not found.");
        if (*target == ev.socket.user.id) return refuse("You cannot report yourself.");
    }
    std::string channel;
    // A missing, non-string or empty code means that no room is named. Only the form is checked,
    // so a report can name a room that no longer exists.
    if (p.contains("channelCode") && p["channelCode"].is_string()) {
        channel = p["channelCode"].get<std::string>();
        static const std::regex code_re("[A-Za-z0-9_-]{1,64}");
        if (!channel.empty() && !std::regex_match(channel, code_re))
            return refuse("A room code is needed.");
    }
    json evidence = json::array();
    // null counts as no screenshots. One bad entry refuses the whole report; it is not dropped
    // from the list.
    if (p.contains("evidence") && !p["evidence"].is_null()) {
        if (!p["evidence"].is_array() || p["evidence"].size() > max_evidence)
            return refuse("Up to " + std::to_string(max_evidence) + " screenshots");
        // Only our own screenshot uploads: a report never carries an outside address.
        static const std::regex url_re("/uploads/report-[0-9a-f]{32}\\.(png|jpg|gif|webp)");
        for (const auto& u : p["evidence"]) {
            // regex_match() needs the whole string to fit, so a full address that merely ends in
            // such a path is refused.
            if (!u.is_string() || !std::regex_match(u.get<std::string>(), url_re))
                return refuse("Unknown screenshot.");
            evidence.push_back(u);
        }
    }
    // The room's name is kept with the report, so that the reporter still reads it after the
    // room is gone.
    const auto channel_name =
        channel.empty() ? std::nullopt
                        : ctx.db.query_text("SELECT name FROM channels WHERE code = ?", channel);
    ctx.db.exec(
        "INSERT INTO reports(reporter_id, type, category, reason, target_user_id, channel_code,"
        " target_channel_name, evidence, status, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, "
        "'open', ?)",
        ev.socket.user.id, type, category, reason, target, channel, channel_name, evidence.dump(),
        ctx.clock.now_ms());
    // Read straight after the insert, because a later insert on the same connection, such as one
    // for a notice, would change it.
    const std::int64_t id = ctx.db.last_insert_id();
    ev.ack.ok({{"id", id}});
    // Reviewers learn of it in their notification centre; the entry opens the reports page.
    const std::string what = type == "user" ? "a user" : type == "room" ? "a room" : "an app issue";
    auto reviewers = report_reviewers(ctx);
    // A reporter who is also a reviewer gets no notice of their own report.
    std::erase(reviewers, ev.socket.user.id);
    for (const auto uid : reviewers)
        ctx.registry.notify(uid, Notice{"report", "New report",
                                        ev.socket.user.username + " reported " + what + " (" +
                                            category_label(category) + ").",
                                        json{{"reportId", id}}});
    send_open_count(ctx, reviewers);
}

bool can_view_reports(ServerContext& ctx, const AuthUser& user) {
    const json rec = ctx.accounts.user_record(user, ctx.registry);
    auto it = rec.find("canViewReports");
    // A missing field, or one that is not a boolean, means no.
    return it != rec.end() && it->is_boolean() && it->get<bool>();
}

void on_my_reports(ServerContext& ctx, SocketEvent& ev) {
    // No permission is needed, since the filter admits only the caller's own rows. A target whose
    // account is marked deleted does not join, so the name becomes null while the report stays in
    // the list.
    auto st = ctx.db.prepare(
        "SELECT r.type, r.category, r.reason, r.status, r.action_taken, u.username, "
        "r.target_channel_name,"
        " r.created_at, r.id FROM reports r"
        " LEFT JOIN users u ON u.id = r.target_user_id AND u.deleted = 0"
        " WHERE r.reporter_id = ? ORDER BY r.id DESC LIMIT ?");
    st.bind_all(ev.socket.user.id, max_listed);
    json list = json::array();
    while (st.step()) {
        // action_taken is stored as '' until a report is closed; the client gets null for it, as
        // for a missing name.
        const auto text_or_null = [&](int col) {
            return st.is_null(col) || st.get_text(col).empty() ? json(nullptr)
                                                               : json(st.get_text(col));
        };
        list.push_back({{"id", st.get_int(8)},
                        {"type", st.get_text(0)},
                        {"category", st.get_text(1)},
                        {"reason", st.get_text(2)},
                        {"status", st.get_text(3)},
                        {"action_taken", text_or_null(4)},
                        {"target_user_name", text_or_null(5)},
                        {"target_channel_name", text_or_null(6)},
                        {"created_at", iso_time(st.get_int(7))}});
    }
    ctx.hub.emit_to_socket(ev.socket.id, "my-reports-list", json{{"reports", list}});
    ev.ack.ok({{"reports", list}});
}

void on_reports_count(ServerContext& ctx, SocketEvent& ev) {
    // Without the permission the answer is allowed false and count 0, not an error, and the table
    // is not queried.
    const bool allowed = can_view_reports(ctx, ev.socket.user);
    const std::int64_t count =
        allowed ? ctx.db.query_int("SELECT COUNT(*) FROM reports WHERE status = 'open'").value_or(0)
                : 0;
    const json out = {{"allowed", allowed}, {"count", count}};
    ctx.hub.emit_to_socket(ev.socket.id, "reports-count", out);
    ev.ack.ok(out);
}

json evidence_of(const std::string& stored) {
    // With exceptions off, parse() gives a discarded value for broken text. That is not an array,
    // so one bad row shows no screenshots and the rest of the list still arrives.
    json list = json::parse(stored, nullptr, false);
    return list.is_array() ? list : json::array();
}

// Staff's list: the open reports (or all with ?status=all), newest first, with what each carries.
void handle_admin_list(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    if (!can_view_reports(ctx, *req.user))
        return reply(HttpResponse::error(403, "You do not have permission to view reports."));
    const std::string which = req.query_param("status");
    if (!which.empty() && which != "open" && which != "all")
        return reply(HttpResponse::error(400, "status is \"open\" or \"all\"."));
    // Unlike the reporter's list, these joins keep accounts marked deleted, so staff still see the
    // names in those rows.
    auto st = ctx.db.prepare(
        "SELECT r.id, r.type, r.category, r.reason, r.status, r.action_taken, r.created_at,"
        " r.reporter_id, rep.username, r.target_user_id, tu.username, r.channel_code,"
        " r.target_channel_name, r.evidence FROM reports r"
        " LEFT JOIN users rep ON rep.id = r.reporter_id"
        " LEFT JOIN users tu ON tu.id = r.target_user_id"
        " WHERE (? = 'all' OR r.status = 'open') ORDER BY r.id DESC LIMIT ?");
    st.bind_all(which == "all" ? "all" : "open", max_listed);
    json list = json::array();
    while (st.step()) {
        const auto text_or_null = [&](int col) {
            return st.is_null(col) || st.get_text(col).empty() ? json(nullptr)
                                                               : json(st.get_text(col));
        };
        list.push_back({{"id", st.get_int(0)},
                        {"type", st.get_text(1)},
                        {"category", st.get_text(2)},
                        {"reason", st.get_text(3)},
                        {"status", st.get_text(4)},
                        {"action_taken", text_or_null(5)},
                        {"created_at", iso_time(st.get_int(6))},
                        {"reporter_id", st.get_int(7)},
                        {"reporter_name", text_or_null(8)},
                        {"target_user_id", st.is_null(9) ? json(nullptr) : json(st.get_int(9))},
                        {"target_user_name", text_or_null(10)},
                        {"channel_code", text_or_null(11)},
                        {"target_channel_name", text_or_null(12)},
                        {"evidence", evidence_of(st.get_text(13))}});
    }
    // Counted apart from the list, which stops at 200: with 250 open reports the list holds 200
    // and "open" is 250.
    const auto open = ctx.db.query_int("SELECT COUNT(*) FROM reports WHERE status = 'open'");
    reply(HttpResponse::ok({{"reports", list}, {"open", open.value_or(0)}}));
}

// Staff close an open report: "dismiss" (nothing to act on) or "resolve" (action was taken).
// The reporter is told, and the entry opens their own list.
void handle_admin_close(ServerContext& ctx, const HttpRequest& req, Reply reply) {
    if (!can_view_reports(ctx, *req.user))
        return reply(HttpResponse::error(403, "You do not have permission to review reports."));
    const auto id = id_value(json(req.params.at("id")));
    // A body that is not an object leaves action empty, which is refused with 400.
    const auto body = body_object(req);
    const std::string action = body ? string_field(*body, "action") : "";
    if (action != "dismiss" && action != "resolve")
        return reply(HttpResponse::error(400, "action is \"dismiss\" or \"resolve\"."));
    // An unreadable id is looked up as 0 here; the !id test below answers 404 whatever that finds.
    const auto reporter =
        ctx.db.query_int("SELECT reporter_id FROM reports WHERE id = ?", id.value_or(0));
    if (!id || !reporter) return reply(HttpResponse::error(404, "No such report."));
    // Only an open report can be closed, so a second reviewer or a repeated click gets 409 and the
    // reporter is not notified again.
    if (ctx.db.query_text("SELECT status FROM reports WHERE id = ?", *id) != "open")
        return reply(HttpResponse::error(409, "This report was reviewed already."));
    const bool dismissed = action == "dismiss";
    // "dismiss" stores status "reviewed" with action_taken "dismiss"; "resolve" stores "resolved"
    // in both.
    const std::string status = dismissed ? "reviewed" : "resolved";
    const std::string taken = dismissed ? "dismiss" : "resolved";
    {
        // The status change and its audit entry share one transaction, so that neither is kept
        // without the other.
        Database::Transaction tx(ctx.db);
        ctx.db.exec("UPDATE reports SET status = ?, action_taken = ? WHERE id = ?", status, taken,
                    *id);
        audit(ctx, AuditEntry(req.user->id, dismissed ? "dismiss_report" : "resolve_report",
                              "moderation")
                       .with({{"reportId", *id}})
                       .from_ip(req.remote_ip));
        tx.commit();
    }
    // Sent after the commit, so the reporter hears only of a stored result. The key is myReportId
    // here and reportId in the reviewers' notice, which tells the two kinds of entry apart.
    ctx.registry.notify(*reporter, Notice{"report", "Report reviewed",
                                          dismissed ? "Your report was reviewed — no action needed."
                                                    : "Moderators took action on your report.",
                                          json{{"myReportId", *id}}});
    send_open_count(ctx, report_reviewers(ctx));
    reply(HttpResponse::ok({{"success", true}, {"status", status}, {"action_taken", taken}}));
}

}  // namespace

void register_reports(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("reports", {"submit-report"});
    // Must run before reports-001-one-table, which moves an existing reports table aside and gives
    // this one its name. Rows copied from the old table get new ids after those already here: with
    // ids 1 to 5 present, they become 6, 7 and so on, in their old order.
    r.add_migration("room-moderation-002-reports",
                    "CREATE TABLE user_reports ("
                    " id INTEGER PRIMARY KEY,"
                    " reporter_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " type TEXT NOT NULL, category TEXT NOT NULL, reason TEXT NOT NULL,"
                    " target_user_id INTEGER, channel_code TEXT NOT NULL DEFAULT '',"
                    " evidence TEXT NOT NULL DEFAULT '[]', status TEXT NOT NULL DEFAULT 'open',"
                    " created_at INTEGER NOT NULL);"
                    "CREATE INDEX user_reports_status ON user_reports(status, id);");
    // Reports were once written to user_reports and read from a second table that nothing
    // wrote: keep one, under the plain name, with the columns of both.
    r.add_migration(
        "reports-001-one-table",
        "ALTER TABLE reports RENAME TO reports_unused;"
        "ALTER TABLE user_reports RENAME TO reports;"
        "ALTER TABLE reports ADD COLUMN action_taken TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE reports ADD COLUMN target_channel_name TEXT;"
        "INSERT INTO reports(reporter_id, type, category, reason, target_user_id, channel_code,"
        " target_channel_name, status, action_taken, created_at)"
        " SELECT reporter_id, type, category, reason, target_user_id,"
        " COALESCE(target_channel_code, ''), target_channel_name, status, action_taken, created_at"
        " FROM reports_unused ORDER BY id;"
        "DROP TABLE reports_unused;"
        "CREATE INDEX reports_reporter ON reports(reporter_id, id);");
    // Any signed-in user may upload, as anyone may report; the two admin routes check
    // canViewReports in their handlers.
    r.add_upload_route(
        "/api/upload-report-evidence",
        [&ctx](const HttpRequest& req, Reply reply) {
            handle_evidence(ctx, req, std::move(reply));
        },
        RouteAuth::user, max_evidence_bytes + multipart_overhead);
    r.add_route("GET", "/api/admin/reports", [&ctx](const HttpRequest& req, Reply reply) {
        handle_admin_list(ctx, req, std::move(reply));
    });
    r.add_route("POST", "/api/admin/reports/:id/close",
                [&ctx](const HttpRequest& req, Reply reply) {
                    handle_admin_close(ctx, req, std::move(reply));
                });
    r.on_event("submit-report", [&ctx](SocketEvent& ev) { on_submit(ctx, ev); });
    r.on_event("get-my-reports", [&ctx](SocketEvent& ev) { on_my_reports(ctx, ev); });
    r.on_event("get-reports-count", [&ctx](SocketEvent& ev) { on_reports_count(ctx, ev); });
}

}  // namespace zc
