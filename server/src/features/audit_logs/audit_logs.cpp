/*
 * Serves the audit log to administrators as filtered pages and as a short summary. For a page, the
 * request's query is read into a checked form, turned into a WHERE clause with its values, and
 * used twice: once to count the matches and once to fetch the rows. The summary ignores filters
 * and covers the whole table.
 */
#include "features/audit_logs/audit_logs.h"

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "common/text.h"
#include "core/context.h"
#include "core/registry.h"
#include "features/audit_logs/rules.h"

namespace zc {
namespace {

constexpr std::int64_t day_ms = 86'400'000;

// The WHERE clause of a query, made of fixed parts with numbered parameters; the values are
// bound by number, never written into the text.
struct Filter {
    // A condition that holds for each row, so that every later part can begin with AND, whether or
    // not others came before it.
    std::string sql = " WHERE 1 = 1";
    std::vector<std::variant<std::string, std::int64_t>> values;

    // Stores the value and returns its placeholder. The size after the push is the number, as
    // SQLite counts parameters from 1: the first value gives "?1", the second "?2". Values must
    // therefore keep their order once added.
    std::string next(std::variant<std::string, std::int64_t> v) {
        values.push_back(std::move(v));
        return "?" + std::to_string(values.size());
    }
    void bind(Statement& st) const {
        for (std::size_t i = 0; i < values.size(); ++i)
            std::visit([&](const auto& v) { st.bind(static_cast<int>(i + 1), v); }, values[i]);
    }
};

Filter filter_of(const audit_rules::Query& q) {
    Filter f;
    if (!q.category.empty()) f.sql += " AND category = " + f.next(q.category);
    if (!q.severity.empty()) f.sql += " AND severity = " + f.next(q.severity);
    if (!q.search.empty()) {
        // Added once and named five times: a numbered parameter lets all the columns share one
        // bound value.
        const std::string p = f.next(audit_rules::like_pattern(q.search));
        std::string any;
        for (const char* col :
             {"actor_name", "target_user_name", "target_channel_name", "action", "metadata"})
            any += std::string(any.empty() ? "" : " OR ") + col + " LIKE " + p + " ESCAPE '\\'";
        f.sql += " AND (" + any + ")";
    }
    // Both ends of the time range are inclusive.
    if (q.from) f.sql += " AND created_at >= " + f.next(*q.from);
    if (q.to) f.sql += " AND created_at <= " + f.next(*q.to);
    return f;
}

void list(ServerContext& ctx, const HttpRequest& req, const Reply& reply) {
    auto read = audit_rules::read_query(req.query);
    if (auto* why = std::get_if<std::string>(&read)) return reply(HttpResponse::error(400, *why));
    const auto& q = std::get<audit_rules::Query>(read);
    Filter f = filter_of(q);
    auto count = ctx.db.prepare("SELECT COUNT(*) FROM audit_logs" + f.sql);
    // Must happen before limit and offset are added to the filter. The count statement has no
    // placeholders for those two, and binding them to it would go out of range.
    f.bind(count);
    const std::int64_t total = count.step() ? count.get_int(0) : 0;
    const std::string limit = f.next(q.limit);
    // Pages start at 1: page 3 with a limit of 50 skips 100 rows.
    const std::string offset = f.next((q.page - 1) * q.limit);
    // The id breaks ties between entries of the same millisecond, so that rows do not change
    // places from one page to the next.
    auto st = ctx.db.prepare(
        "SELECT action, severity, category, actor_name, target_user_name, target_channel_name,"
        " ip_address, created_at, metadata FROM audit_logs" +
        f.sql + " ORDER BY created_at DESC, id DESC LIMIT " + limit + " OFFSET " + offset);
    f.bind(st);
    json logs = json::array();
    while (st.step()) {
        // Parsing is told not to throw. Metadata that is empty, broken or not an object is sent as
        // an empty object, so one odd row does not spoil the page.
        json meta = json::parse(st.get_text(8), nullptr, false);
        logs.push_back({{"action", st.get_text(0)},
                        {"severity", st.get_text(1)},
                        {"category", st.get_text(2)},
                        {"actor_name", st.get_text(3)},
                        {"target_user_name", st.get_text(4)},
                        {"target_channel_name", st.get_text(5)},
                        {"ip_address", st.get_text(6)},
                        {"created_at", iso_time(st.get_int(7))},
                        {"metadata", meta.is_object() ? meta : json::object()}});
    }
    // Rounds up and gives at least one page: 101 entries at 50 a page make (101 + 49) / 50 = 3,
    // and no entries make 0, raised to 1. The limit must not be 0 here.
    const std::int64_t pages = std::max<std::int64_t>(1, (total + q.limit - 1) / q.limit);
    reply(HttpResponse::ok({{"logs", logs},
                            {"total", total},
                            {"pages", pages},
                            {"page", q.page},
                            {"limit", q.limit}}));
}

void stats(ServerContext& ctx, const Reply& reply) {
    json by_severity = json::array();
    auto st = ctx.db.prepare(
        "SELECT severity, COUNT(*) FROM audit_logs GROUP BY severity ORDER BY severity");
    while (st.step()) by_severity.push_back({{"severity", st.get_text(0)}, {"cnt", st.get_int(1)}});
    json top = json::array();
    // Grouped by id and name, so an actor logged under two names is counted separately for each.
    // Entries without an actor name are left out, and equal counts are ordered by name.
    auto actors = ctx.db.prepare(
        "SELECT actor_name, COUNT(*) AS n FROM audit_logs WHERE actor_name <> ''"
        " GROUP BY actor_id, actor_name ORDER BY n DESC, actor_name LIMIT 5");
    while (actors.step())
        top.push_back({{"actor_name", actors.get_text(0)}, {"cnt", actors.get_int(1)}});
    // A sliding window of 24 hours back from now, not the current calendar day.
    const auto last = ctx.db.query_int("SELECT COUNT(*) FROM audit_logs WHERE created_at >= ?",
                                       ctx.clock.now_ms() - day_ms);
    reply(HttpResponse::ok(
        {{"bySeverity", by_severity}, {"topActors", top}, {"last24h", last.value_or(0)}}));
}

}  // namespace

void register_audit_logs(FeatureRegistry& r, ServerContext& ctx) {
    // Fits the list's filter on a category combined with a time range.
    r.add_migration("audit-logs-001-index",
                    "CREATE INDEX audit_logs_category ON audit_logs(category, created_at);");
    r.add_route(
        "GET", "/api/admin/audit-logs",
        [&ctx](const HttpRequest& req, Reply reply) { list(ctx, req, reply); }, RouteAuth::admin);
    r.add_route(
        "GET", "/api/admin/audit-logs/stats",
        [&ctx](const HttpRequest&, Reply reply) { stats(ctx, reply); }, RouteAuth::admin);
}

}  // namespace zc
