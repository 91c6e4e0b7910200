/*
 * Stores the banners of the room directory and serves them over HTTP, with a public list and
 * routes for managers to list, save and delete. A saved banner passes through read_banner, which
 * turns the request body into a checked Banner or a refusal text, and then through save, which
 * inserts or updates the row. Reading goes the other way: list_banners selects the rows and
 * banner_json shapes each for the client. After a successful change all connected clients get a
 * "room-banners-updated" event without data, so they have to fetch the list again.
 */
#include "features/room_directory/banners.h"

#include <cctype>
#include <ctime>
#include <set>

#include "common/text.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/request.h"

namespace zc {
namespace banner_rules {
namespace {

// The empty entry lets a banner leave its theme out; banner_json then sends "studio".
const std::set<std::string> themes = {"",        "studio", "ocean",   "sunset",
                                      "emerald", "gold",   "midnight"};
const std::set<std::string> actions = {"none", "studio", "whatsnew", "url"};

// Accepts exactly seven characters, so #7c9dff passes and the short form #abc does not.
bool hex_colour(const std::string& s) {
    if (s.size() != 7 || s[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i) {
        // The cast is needed because isxdigit is undefined for negative values, which a plain char
        // above 0x7f can have.
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// Only server paths and web addresses may become a banner's link.
bool allowed_url(const std::string& u) {
    // Counts bytes, whereas the limit in read_banner's field table counts characters, so an
    // address with many non-ASCII characters can pass there and still be refused here.
    if (u.size() > 500) return false;
    for (unsigned char c : u) {
        // Browsers drop tabs and line breaks inside an address, so a slash, a tab and another
        // slash would pass the next test yet be read as "//".
        if (c <= 0x20 || c == 0x7f) return false;
    }
    // An address starting with "//" names another host under the page's own scheme, so it is not a
    // server path.
    if (u.rfind("/", 0) == 0) return u.rfind("//", 0) != 0;
    const std::string l = lower(u.substr(0, 8));
    return l.rfind("https://", 0) == 0 || l.rfind("http://", 0) == 0;
}

// Returns the refusal text, or nothing on success. A missing or null key counts as success and
// leaves out as it was; the length is measured after trimming.
std::optional<std::string> text(const json& b, const char* key, std::size_t max, std::string& out) {
    auto it = b.find(key);
    if (it == b.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::string(key) + " must be text.";
    out = trim(it->get<std::string>());
    if (utf8_length(out) > max) return std::string(key) + " is too long.";
    return std::nullopt;
}

// A time as ms since the epoch or an ISO 8601 UTC text ("2026-01-02T03:04:05Z", fraction optional).
std::variant<std::optional<std::int64_t>, std::string> time_of(const json& b, const char* key) {
    auto it = b.find(key);
    // Missing, null and empty text all mean that no time is set. The outer variant tells an error
    // from a result, and the inner optional tells a time from none.
    if (it == b.end() || it->is_null() ||
        (it->is_string() && it->get_ref<const std::string&>().empty()))
        return std::optional<std::int64_t>{};
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return std::optional<std::int64_t>{it->get<std::int64_t>()};
    if (it->is_string()) {
        // Zeroed because strptime fills in just the fields its format names.
        std::tm tm{};
        int ms = 0;
        const std::string& s = it->get_ref<const std::string&>();
        // Returns the first character it did not read, or null on a mismatch, so the fraction and
        // the "Z" are left for the code below.
        const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
        if (end) {
            if (*end == '.') {
                ++end;
                int digits = 0;
                // Keeps three digits and skips the rest: ".123456" gives 123 ms.
                while (std::isdigit(static_cast<unsigned char>(*end))) {
                    if (digits < 3) ms = ms * 10 + (*end - '0');
                    ++digits;
                    ++end;
                }
                // Pads a short fraction to milliseconds: ".5" reads as 5, then becomes 50 and 500.
                for (; digits < 3; ++digits) ms *= 10;
            }
            // Nothing may follow the "Z", and an offset such as +02:00 is refused. timegm reads
            // the fields as UTC whatever the server's time zone: 1970-01-01T00:00:01.5Z gives
            // 1500.
            if (std::string(end) == "Z")
                return std::optional<std::int64_t>{static_cast<std::int64_t>(timegm(&tm)) * 1000 +
                                                   ms};
        }
    }
    return std::string(key) + " must be a time.";
}

}  // namespace

// Stops at the first problem and returns its text. An id in the body marks a change to an existing
// banner, and save inserts a new one when there is none; whether the id exists is not known until
// save runs.
std::variant<Banner, std::string> read_banner(const json& b) {
    if (!b.is_object()) return std::string("Send the banner.");
    Banner out;
    if (auto it = b.find("id"); it != b.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() <= 0)
            return std::string("id must be a banner id.");
        out.id = it->get<std::int64_t>();
    }
    // Pairs each key with its longest length in characters and the member of out that receives it,
    // so a new text field needs just one more row here.
    const std::pair<const char*, std::pair<std::size_t, std::string*>> fields[] = {
        {"title", {80, &out.title}},
        {"subtitle", {160, &out.subtitle}},
        {"subtitleShort", {80, &out.subtitle_short}},
        {"badge", {20, &out.badge}},
        {"icon", {24, &out.icon}},
        {"theme", {20, &out.theme}},
        {"action", {20, &out.action}},
        {"url", {500, &out.url}},
        {"ctaLabel", {30, &out.cta_label}},
    };
    for (const auto& [key, spec] : fields) {
        if (auto e = text(b, key, spec.first, *spec.second)) return *e;
    }
    if (out.title.empty()) return std::string("A banner needs a title.");
    // Has to come before the check of actions, which does not contain the empty text.
    if (out.action.empty()) out.action = "none";
    if (!themes.count(out.theme)) return std::string("Choose one of the banner themes.");
    if (!actions.count(out.action))
        return std::string("action must be none, studio, whatsnew or url.");
    // allowed_url refuses an empty address, so this also makes the address compulsory for the
    // "url" action.
    if (out.action == "url" && !allowed_url(out.url))
        return std::string("A link banner needs a server path or an http(s) address.");
    // For other actions the address is optional, but it is checked when given, because it is
    // stored and sent to clients all the same.
    if (!out.url.empty() && !allowed_url(out.url))
        return std::string("A link banner needs a server path or an http(s) address.");
    if (auto it = b.find("colors"); it != b.end() && !it->is_null()) {
        // An empty array is accepted and means that the theme applies.
        if (!it->is_array() || it->size() > 3)
            return std::string("colors must be up to three #rrggbb colours.");
        for (const auto& c : *it) {
            if (!c.is_string() || !hex_colour(c.get<std::string>()))
                return std::string("colors must be up to three #rrggbb colours.");
        }
        out.colors = *it;
    }
    if (auto it = b.find("eq"); it != b.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::string("eq must be true or false.");
        out.eq = it->get<bool>();
    }
    if (auto it = b.find("hidden"); it != b.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::string("hidden must be true or false.");
        out.hidden = it->get<bool>();
    }
    auto s = time_of(b, "startsAt");
    if (auto* e = std::get_if<std::string>(&s)) return *e;
    auto e2 = time_of(b, "endsAt");
    if (auto* e = std::get_if<std::string>(&e2)) return *e;
    out.starts_at = std::get<std::optional<std::int64_t>>(s);
    out.ends_at = std::get<std::optional<std::int64_t>>(e2);
    // Equal times are refused too, as such a banner would never show. With one bound missing there
    // is nothing to compare.
    if (out.starts_at && out.ends_at && *out.ends_at <= *out.starts_at)
        return std::string("A banner must end after it starts.");
    return out;
}

}  // namespace banner_rules

namespace {

// banner_json reads these columns by position, for example colors as 7 and starts_at as 12, so a
// change of order here must be repeated there.
constexpr const char* columns =
    "id, title, subtitle, subtitle_short, badge, icon, theme, colors, action, url, cta_label, eq, "
    "starts_at, ends_at, hidden";

json banner_json(const Statement& st) {
    // Parses without exceptions: broken text gives a value that is not an array, and the banner
    // falls back to its theme instead of failing the whole list.
    json colors = json::parse(st.get_text(7), nullptr, false);
    json b = {{"id", st.get_int(0)},        {"title", st.get_text(1)},
              {"subtitle", st.get_text(2)}, {"badge", st.get_text(4)},
              {"icon", st.get_text(5)},     {"action", st.get_text(8)},
              {"url", st.get_text(9)},      {"ctaLabel", st.get_text(10)},
              {"eq", st.get_int(11) != 0},  {"hidden", st.get_int(14) != 0}};
    const std::string short_text = st.get_text(3);
    // Clients always get a short subtitle, as the full one stands in when none was stored.
    b["subtitleShort"] = short_text.empty() ? b["subtitle"] : json(short_text);
    // Sends either colors or theme, never both; own colours win over a stored theme.
    if (colors.is_array() && !colors.empty())
        b["colors"] = colors;
    else
        b["theme"] = st.get_text(6).empty() ? "studio" : st.get_text(6);
    // A null bound stays null, which tells the client that the banner has no start or no end.
    b["startsAt"] = st.is_null(12) ? json(nullptr) : json(iso_time(st.get_int(12)));
    b["endsAt"] = st.is_null(13) ? json(nullptr) : json(iso_time(st.get_int(13)));
    return b;
}

// Banners that have not ended, in list order; hidden ones only for the manager's view.
json list_banners(ServerContext& ctx, bool with_hidden) {
    auto st = ctx.db.prepare(
        std::string("SELECT ") + columns +
        " FROM room_banners WHERE (? OR hidden = 0) AND (ends_at IS NULL OR ends_at > ?)"
        " ORDER BY position, id");
    // A true with_hidden satisfies the first condition for each row, and a false one leaves hidden
    // = 0 to decide. A banner whose end equals the current time is already left out. One that has
    // not started is included, so the client must look at startsAt.
    st.bind_all(with_hidden, ctx.clock.now_ms());
    json list = json::array();
    while (st.step()) list.push_back(banner_json(st));
    return list;
}

// Sets id to the saved banner's id, or to 0 when an update finds no such row, which the route
// answers with 404.
void save(ServerContext& ctx, const banner_rules::Banner& b, std::int64_t& id) {
    if (b.id) {
        ctx.db.exec(
            "UPDATE room_banners SET title = ?, subtitle = ?, subtitle_short = ?, badge = ?, icon "
            "= ?, theme = ?,"
            " colors = ?, action = ?, url = ?, cta_label = ?, eq = ?, starts_at = ?, ends_at = ?, "
            "hidden = ?"
            " WHERE id = ?",
            b.title, b.subtitle, b.subtitle_short, b.badge, b.icon, b.theme, b.colors.dump(),
            b.action, b.url, b.cta_label, b.eq, b.starts_at, b.ends_at, b.hidden, *b.id);
        // SQLite counts the rows an UPDATE matched even if the values stay the same, so saving a
        // banner without edits is not taken for a missing one.
        id = ctx.db.changes() ? *b.id : 0;
        return;
    }
    // Puts a new banner last: a highest position of 3 gives 4, and an empty table gives 1. Updates
    // leave the position alone.
    const std::int64_t position =
        ctx.db.query_int("SELECT COALESCE(MAX(position), 0) + 1 FROM room_banners").value_or(1);
    ctx.db.exec(
        "INSERT INTO room_banners(position, title, subtitle, subtitle_short, badge, icon, theme, "
        "colors, action, url,"
        " cta_label, eq, starts_at, ends_at, hidden, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?)",
        position, b.title, b.subtitle, b.subtitle_short, b.badge, b.icon, b.theme, b.colors.dump(),
        b.action, b.url, b.cta_label, b.eq, b.starts_at, b.ends_at, b.hidden, ctx.clock.now_ms());
    id = ctx.db.last_insert_id();
}

}  // namespace

// The route handlers hold a reference to ctx, so it must outlive them.
void register_room_banners(FeatureRegistry& r, ServerContext& ctx) {
    // The column defaults matter beyond the table itself: the demo insert below leaves out colors,
    // url, eq and others and relies on them.
    r.add_migration("room-banners-001-table",
                    "CREATE TABLE room_banners ("
                    " id INTEGER PRIMARY KEY,"
                    " position INTEGER NOT NULL DEFAULT 0,"
                    " title TEXT NOT NULL,"
                    " subtitle TEXT NOT NULL DEFAULT '',"
                    " subtitle_short TEXT NOT NULL DEFAULT '',"
                    " badge TEXT NOT NULL DEFAULT '',"
                    " icon TEXT NOT NULL DEFAULT '',"
                    " theme TEXT NOT NULL DEFAULT '',"
                    " colors TEXT NOT NULL DEFAULT '[]',"
                    " action TEXT NOT NULL DEFAULT 'none',"
                    " url TEXT NOT NULL DEFAULT '',"
                    " cta_label TEXT NOT NULL DEFAULT '',"
                    " eq INTEGER NOT NULL DEFAULT 0,"
                    " starts_at INTEGER,"
                    " ends_at INTEGER,"
                    " hidden INTEGER NOT NULL DEFAULT 0,"
                    " created_at INTEGER NOT NULL);");

    r.on_seed_demo([](ServerContext& c) {
        // Any existing banner stops the seeding, so running it again adds no second welcome
        // banner.
        if (c.db.query_int("SELECT 1 FROM room_banners LIMIT 1")) return;
        c.db.exec(
            "INSERT INTO room_banners(position, title, subtitle, subtitle_short, badge, icon, "
            "theme, action, created_at)"
            " VALUES(1, 'Welcome to ZorvChat', 'Find a room in your country or start your own.', "
            "'Find or start a room.',"
            " 'NEW', 'sparkles', 'ocean', 'none', ?)",
            c.clock.now_ms());
    });

    // Public: the strip shows before sign-in too, so a token is optional.
    r.add_route(
        "GET", "/api/room-banners",
        [&ctx](const HttpRequest&, Reply reply) {
            // Hidden banners are left out here. The no-store header keeps a browser from answering
            // the fetch that follows an update event with its old copy.
            auto res = HttpResponse::ok({{"banners", list_banners(ctx, false)}});
            res.headers.emplace_back("Cache-Control", "no-store");
            reply(std::move(res));
        },
        RouteAuth::none);

    r.add_route(
        "GET", "/api/admin/room-banners",
        requiring(
            ctx, "manage_server",
            [&ctx](const HttpRequest&, Reply reply) {
                // The manager's view includes hidden banners, so that they can be shown again, but
                // not those that have ended.
                reply(HttpResponse::ok({{"success", true}, {"banners", list_banners(ctx, true)}}));
            }),
        RouteAuth::user);

    r.add_route("POST", "/api/admin/room-banners",
                requiring(ctx, "manage_server",
                          [&ctx](const HttpRequest& req, Reply reply) {
                              auto body = body_object(req);
                              if (!body) return reply(HttpResponse::error(400, "Send the banner."));
                              auto read = banner_rules::read_banner(*body);
                              if (auto* e = std::get_if<std::string>(&read))
                                  return reply(HttpResponse::error(400, *e));
                              std::int64_t id = 0;
                              // id is written by save and must be tested before the event goes
                              // out, so a failed update does not make clients reload.
                              save(ctx, std::get<banner_rules::Banner>(read), id);
                              if (!id) return reply(HttpResponse::error(404, "Banner not found."));
                              // Sent after the write, so a client that fetches at once gets the
                              // new list.
                              ctx.hub.emit_to_all("room-banners-updated", nullptr);
                              reply(HttpResponse::ok({{"success", true}, {"id", id}}));
                          }),
                RouteAuth::user, 16 * 1024);

    r.add_route(
        "POST", "/api/admin/room-banners/delete",
        requiring(ctx, "manage_server",
                  [&ctx](const HttpRequest& req, Reply reply) {
                      auto body = body_object(req);
                      if (!body || !body->contains("id") || !(*body)["id"].is_number_integer())
                          return reply(HttpResponse::error(400, "Send the banner id."));
                      ctx.db.exec("DELETE FROM room_banners WHERE id = ?",
                                  (*body)["id"].get<std::int64_t>());
                      // No deleted row means the id was unknown; that gives 404 and no event.
                      if (!ctx.db.changes())
                          return reply(HttpResponse::error(404, "Banner not found."));
                      ctx.hub.emit_to_all("room-banners-updated", nullptr);
                      reply(HttpResponse::ok({{"success", true}}));
                  }),
        RouteAuth::user, 4 * 1024);
}

}  // namespace zc
