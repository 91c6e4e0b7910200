/*
 * Stores release notes and announcements in SQL and tells each user which of them are new. The
 * manager routes check a request body with read_item and then write a row, while the user's route
 * reads the rows back through row_item and builds one answer with state_for. What counts as unseen
 * rests on a single time per user, the seen mark: an item is unseen while its published_at is
 * greater than that mark. The user's answer carries serverTime, which the client sends back to the
 * seen route to move the mark forward. Creating an item also emits an event to the connected
 * clients; editing and deleting do not.
 */
#include "features/whats_new/whats_new.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/permissions.h"
#include "core/registry.h"
#include "core/request.h"

namespace zc {
namespace {

// An item stays in freshIds for this many days after publication, here 3 * 86400000 = 259200000
// ms. The number is also sent to the client as showDays.
constexpr std::int64_t show_days = 3;
constexpr std::int64_t day_ms = 86400000;
// The text caps count bytes, since they are compared with std::string::size(), so a letter that
// takes two bytes in UTF-8 counts twice. The messages for changes in read_item spell out 200, 1000
// and 60 by hand and must be kept in step with these constants.
constexpr std::size_t max_title = 200;
constexpr std::size_t max_version = 40;
constexpr std::size_t max_summary = 2000;
constexpr std::size_t max_body = 20000;
constexpr std::size_t max_image = 500;
constexpr std::size_t max_platforms = 100;
constexpr std::size_t max_changes = 200;
constexpr std::size_t max_change_text = 1000;
constexpr std::size_t max_area = 60;

// The accepted change types, in the order auto_summary lists them. A new type also has to be added
// to the error text in read_item.
const std::vector<std::string> change_types = {"new", "security", "improved", "fixed", "removed"};

// One row of whats_new_items in memory. `changes` is always meant to be a JSON array, empty for an
// announcement, and an unset expires_at means that the item never ends.
struct Item {
    std::int64_t id = 0;
    std::string kind, version, title, summary, body, image, priority, platforms;
    bool pinned = false;
    json changes = json::array();
    std::int64_t published_at = 0;
    std::optional<std::int64_t> expires_at;
};

// An image is a server path ("/..." but not "//host") or an http(s) address.
bool image_ok(const std::string& s) {
    // No image is a valid choice, so the empty string passes.
    if (s.empty()) return true;
    if (s.size() > max_image) return false;
    // The unsigned type matters: with a signed char, bytes of 128 and above would be negative and
    // fail the `<= ' '` test, refusing every non-ASCII path. The backslash is refused because
    // browsers read "/\host" like "//host".
    for (unsigned char c : s)
        if (c <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\') return false;
    if (s[0] == '/') return s.size() == 1 || s[1] != '/';
    return s.rfind("https://", 0) == 0 || s.rfind("http://", 0) == 0;
}

// The empty string passes, because all_of is true for an empty range, so a version is optional
// even for a release. The ranges are written out to keep the test to ASCII and independent of the
// locale.
bool version_ok(const std::string& s) {
    if (s.size() > max_version) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '.' || c == '-' || c == '+' || c == '_';
    });
}

// "all" or a comma list of lower-case platform names.
std::optional<std::string> platforms_of(const std::string& raw) {
    // An empty text means every platform, so a stored item never has an empty platform list.
    if (raw.empty() || raw == "all") return std::string("all");
    // The cap is applied to the raw text, before spaces are dropped.
    if (raw.size() > max_platforms) return std::nullopt;
    std::string out, cur;
    // Ends the current name and appends it to the result. It fails on an empty name, which is how
    // "web,,desktop", a leading comma and a trailing comma are all refused.
    auto flush = [&]() -> bool {
        if (cur.empty()) return false;
        if (!out.empty()) out += ',';
        out += cur;
        cur.clear();
        return true;
    };
    for (char c : raw) {
        if (c == ',') {
            if (!flush()) return std::nullopt;
        } else if (c >= 'a' && c <= 'z') {
            cur += c;
        } else if (c != ' ') {
            // Spaces are skipped wherever they stand, so "web, desktop" becomes "web,desktop". Any
            // other character, capitals and digits included, refuses the whole list.
            return std::nullopt;
        }
    }
    // The last name has no comma after it and must be flushed here.
    if (!flush()) return std::nullopt;
    return out;
}

// Compares whole names between commas, so "web" does not match an entry "webos". For "web,desktop"
// the loop compares positions 0 to 3, then 4 to 11; start then becomes 12, past the size of 11,
// and the loop ends.
bool lists_platform(const std::string& platforms, const std::string& platform) {
    if (platforms == "all") return true;
    std::size_t start = 0;
    while (start <= platforms.size()) {
        auto end = platforms.find(',', start);
        if (end == std::string::npos) end = platforms.size();
        if (platforms.compare(start, end - start, platform) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Reads and checks an item's fields from a request body over `base` (the stored item when editing).
std::optional<std::string> read_item(const json& b, Item& it, bool editing) {
    // Copies one text field if it is present. A missing field leaves the target as it was, which
    // is what lets an edit send only the changed fields; an empty string sent on purpose clears
    // it. The returned value is the error, so nothing returned means success.
    auto text = [&](const char* name, std::string& into,
                    std::size_t cap) -> std::optional<std::string> {
        if (!b.contains(name)) return std::nullopt;
        if (!b[name].is_string()) return std::string(name) + " must be text.";
        std::string v = b[name].get<std::string>();
        if (v.size() > cap)
            return std::string(name) + " is too long (at most " + std::to_string(cap) + " bytes).";
        into = std::move(v);
        return std::nullopt;
    };
    // A new item must pass the kind check even when the field is missing. An edit may leave the
    // kind out or repeat the stored one, but not change it.
    if (!editing || b.contains("kind")) {
        const std::string k = string_field(b, "kind");
        if (editing && k != it.kind) return std::string("kind cannot be changed.");
        if (k != "release" && k != "announcement")
            return std::string("kind must be \"release\" or \"announcement\".");
        it.kind = k;
    }
    struct Field {
        const char* name;
        std::string* into;
        std::size_t cap;
    };
    const Field fields[] = {{"title", &it.title, max_title},
                            {"version", &it.version, max_version},
                            {"summary", &it.summary, max_summary},
                            {"body", &it.body, max_body},
                            {"image", &it.image, max_image}};
    // The first error ends the read. Fields already copied stay in `it`, so a caller must drop the
    // item after an error and not store it.
    for (const auto& f : fields)
        if (auto e = text(f.name, *f.into, f.cap)) return e;
    // The npos test is needed for a text of nothing but blanks, where substr would throw. For "
    // Hi " the first kept index is 2 and the last 3, giving 3 - 2 + 1 = 2 characters.
    auto trim = [](std::string s) {
        auto a = s.find_first_not_of(" \t\r\n");
        if (a == std::string::npos) return std::string{};
        return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
    };
    // Trimming comes after the size check, so surrounding blanks count towards the cap, and before
    // the empty check, so a title of blanks is refused. On an edit these checks also run over the
    // stored values that the request left out.
    it.title = trim(it.title);
    it.version = trim(it.version);
    if (it.title.empty()) return std::string("A title is required.");
    if (!version_ok(it.version))
        return std::string("version may hold only letters, digits and . - + _");
    if (!image_ok(it.image))
        return std::string("image must be a server path or an http(s) address.");
    if (b.contains("priority")) {
        // A value that is not text becomes the empty string and fails the check below.
        const std::string p = b["priority"].is_string() ? b["priority"].get<std::string>() : "";
        if (p != "normal" && p != "important" && p != "critical")
            return std::string("priority must be normal, important or critical.");
        it.priority = p;
    }
    // Fills the default for a new item; on an edit the stored priority is already there and stays.
    if (it.priority.empty()) it.priority = "normal";
    if (b.contains("pinned")) {
        if (!b["pinned"].is_boolean()) return std::string("pinned must be true or false.");
        it.pinned = b["pinned"].get<bool>();
    }
    if (b.contains("platforms")) {
        auto p = b["platforms"].is_string() ? platforms_of(b["platforms"].get<std::string>())
                                            : std::nullopt;
        if (!p) return std::string("platforms must be \"all\" or a comma list of platform names.");
        it.platforms = *p;
    }
    if (it.platforms.empty()) it.platforms = "all";
    if (b.contains("expiresAt")) {
        const json& e = b["expiresAt"];
        // An explicit null removes the end time, while a missing key keeps the stored one. A time
        // in the past is accepted, and state_for then leaves the item out.
        if (e.is_null())
            it.expires_at.reset();
        else if (e.is_number_integer() && e.get<std::int64_t>() > 0)
            it.expires_at = e.get<std::int64_t>();
        else
            return std::string("expiresAt must be a time in milliseconds or null.");
    }
    if (b.contains("changes")) {
        const json& cs = b["changes"];
        if (!cs.is_array()) return std::string("changes must be a list.");
        if (cs.size() > max_changes) return std::string("At most 200 changes per release.");
        // The new list is built apart and moved in only once each entry has passed. It replaces
        // the stored list as a whole, so an edit must send the changes it wants to keep as well.
        json out = json::array();
        for (const json& c : cs) {
            if (!c.is_object()) return std::string("Each change must be an object.");
            std::string type = string_field(c, "type"), area = trim(string_field(c, "area")),
                        txt = trim(string_field(c, "text")), image = string_field(c, "image");
            if (std::find(change_types.begin(), change_types.end(), type) == change_types.end())
                return std::string(
                    "A change type must be new, security, improved, fixed or removed.");
            if (txt.empty() || txt.size() > max_change_text)
                return std::string("Each change needs a text of at most 1000 bytes.");
            if (area.size() > max_area) return std::string("A change area is at most 60 bytes.");
            if (!image_ok(image))
                return std::string("A change image must be a server path or an http(s) address.");
            // The type is checked first because value() below throws when the key exists with a
            // type that does not convert to a boolean.
            if (c.contains("highlight") && !c["highlight"].is_boolean())
                return std::string("highlight must be true or false.");
            // Only these five keys are kept; anything else the client sent is dropped. Each stored
            // change thus has all five, with "General" for an empty area.
            out.push_back({{"type", type},
                           {"area", area.empty() ? "General" : area},
                           {"text", txt},
                           {"highlight", c.value("highlight", false)},
                           {"image", image}});
        }
        it.changes = std::move(out);
    }
    // An announcement carries no changes, even when the request sent a valid list.
    if (it.kind == "announcement") it.changes = json::array();
    return std::nullopt;
}

// The order is tied to the column numbers in row_item; a column added or moved here must be
// changed there too.
const char* item_columns =
    "id, kind, version, title, summary, body, image, priority, pinned, platforms, changes, "
    "published_at, expires_at";

// Reads the current row of a statement that selected item_columns, after step() has returned true.
Item row_item(Statement& st) {
    Item it;
    it.id = st.get_int(0);
    it.kind = st.get_text(1);
    it.version = st.get_text(2);
    it.title = st.get_text(3);
    it.summary = st.get_text(4);
    it.body = st.get_text(5);
    it.image = st.get_text(6);
    it.priority = st.get_text(7);
    it.pinned = st.get_int(8) != 0;
    it.platforms = st.get_text(9);
    // With exceptions switched off, unreadable text gives a discarded value, which is not an
    // array. The item then loads with no changes rather than failing the whole list.
    json c = json::parse(st.get_text(10), nullptr, false);
    it.changes = c.is_array() ? c : json::array();
    it.published_at = st.get_int(11);
    if (!st.is_null(12)) it.expires_at = st.get_int(12);
    return it;
}

std::optional<Item> find_item(ServerContext& ctx, std::int64_t id) {
    auto st = ctx.db.prepare(std::string("SELECT ") + item_columns +
                             " FROM whats_new_items WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return row_item(st);
}

// Builds a line from the counts per type: two new changes and one fixed give "3 changes: 2 new, 1
// fixed." Types without a change are left out.
std::string auto_summary(const json& changes) {
    if (changes.empty()) return "";
    std::map<std::string, int> counts;
    for (const auto& c : changes) counts[c.value("type", "improved")]++;
    std::string out =
        std::to_string(changes.size()) + (changes.size() == 1 ? " change" : " changes");
    std::string parts;
    for (const auto& t : change_types) {
        if (!counts[t]) continue;
        if (!parts.empty()) parts += ", ";
        parts += std::to_string(counts[t]) + " " + t;
    }
    return out + ": " + parts + ".";
}

// The two kinds have different shapes. A release leaves out priority, pinned and expiresAt, which
// the manager's list adds again by itself.
json item_json(const Item& it) {
    if (it.kind == "announcement")
        return {{"id", it.id},
                {"kind", it.kind},
                {"title", it.title},
                {"body", it.body},
                {"image", it.image},
                {"priority", it.priority},
                {"pinned", it.pinned},
                {"platforms", it.platforms},
                {"publishedAt", it.published_at},
                {"expiresAt", it.expires_at ? json(*it.expires_at) : json(nullptr)}};
    json changes = json::array();
    // The loop takes a copy of each change, so adding the version does not alter the item that may
    // still be stored or reused.
    for (json c : it.changes) {
        c["version"] = it.version;
        changes.push_back(std::move(c));
    }
    return {{"id", it.id},
            {"kind", it.kind},
            {"version", it.version},
            {"title", it.title},
            {"summary", it.summary},
            {"autoSummary", auto_summary(it.changes)},
            {"body", it.body},
            {"image", it.image},
            {"platforms", it.platforms},
            {"publishedAt", it.published_at},
            {"changes", std::move(changes)}};
}

// The catch-up for a user who missed more than one release; null otherwise.
json recap_of(const std::vector<const Item*>& unseen_releases) {
    // The pointers refer to items owned by the caller, which must outlive this call and not move.
    // A single missed release needs no recap, as its own notes say the same.
    if (unseen_releases.size() < 2) return nullptr;
    json counts = json::object(), highlights = json::array();
    std::map<std::string, json> groups;
    for (const Item* r : unseen_releases) {
        for (const auto& c : r->changes) {
            // Changes of several releases are mixed in one list here, so each copy is marked with
            // the version it came from.
            json ch = c;
            ch["version"] = r->version;
            const std::string type = ch.value("type", "improved");
            counts[type] = counts.value(type, 0) + 1;
            // The first six highlights are kept. The caller passes releases newest first, so older
            // highlights are the ones that drop out.
            if (ch.value("highlight", false) && highlights.size() < 6) highlights.push_back(ch);
            auto& g = groups[ch.value("area", "General")];
            if (g.is_null()) g = json::array();
            g.push_back(ch);
        }
    }
    // The map keeps its keys sorted, so the groups come out by area name in byte order, and within
    // a group the newest release comes first.
    json group_list = json::array();
    for (auto& [area, list] : groups) group_list.push_back({{"area", area}, {"changes", list}});
    // The counts per type add up to the total: releases with 2 and 3 changes give "2 releases with
    // 5 changes since your last visit."
    std::size_t total = 0;
    for (auto& [k, v] : counts.items()) total += v.get<std::size_t>();
    return {{"releases", unseen_releases.size()},
            {"text", std::to_string(unseen_releases.size()) + " releases with " +
                         std::to_string(total) + " changes since your last visit."},
            {"counts", counts},
            {"highlights", highlights},
            {"groups", group_list}};
}

// Builds the whole answer for one user and platform. It only reads; the seen mark moves when the
// client calls the seen route.
json state_for(ServerContext& ctx, std::int64_t user_id, const std::string& platform) {
    const std::int64_t now = ctx.clock.now_ms();
    const auto seen_mark =
        ctx.db.query_int("SELECT seen_until FROM whats_new_seen WHERE user_id = ?", user_id);
    // Without a mark the time is 0, so each item is listed as unseen, but `returning` keeps the
    // window from opening by itself.
    const std::int64_t seen_until = seen_mark.value_or(0);
    // Only a returning user has missed anything; a newcomer finds the notes on the button.
    const bool returning = seen_mark.has_value();
    auto st = ctx.db.prepare(std::string("SELECT ") + item_columns +
                             " FROM whats_new_items WHERE expires_at IS NULL OR expires_at > ?"
                             " ORDER BY published_at DESC, id DESC");
    st.bind_all(now);
    // All items are collected before the next loop takes pointers to them, since a growing vector
    // would move its elements and leave those pointers dangling.
    std::vector<Item> items;
    while (st.step()) {
        Item it = row_item(st);
        if (lists_platform(it.platforms, platform)) items.push_back(std::move(it));
    }
    json list = json::array(), unseen = json::array(), fresh = json::array(), latest = nullptr;
    std::vector<const Item*> unseen_releases;
    bool should_show = false;
    for (const auto& it : items) {
        list.push_back(item_json(it));
        const bool is_unseen = it.published_at > seen_until;
        if (is_unseen) {
            unseen.push_back(it.id);
            if (it.kind == "release") unseen_releases.push_back(&it);
            // A new release or an announcement that asks for attention opens the window by itself.
            if (returning && (it.kind == "release" || it.priority != "normal")) should_show = true;
        }
        // Freshness depends only on age, not on the seen mark: an item already seen stays in this
        // list until three days have passed.
        if (now - it.published_at < show_days * day_ms) fresh.push_back(it.id);
        // Rows come newest first, so the first release met is the latest one among the items that
        // are still running and meant for this platform.
        if (it.kind == "release" && latest.is_null()) latest = item_json(it);
    }
    // serverTime is the same `now` the list was read with. A client that returns it as `until`
    // marks only what was published up to that moment, so an item added while the window was open
    // stays unseen.
    return {{"items", std::move(list)},           {"unseenIds", std::move(unseen)},
            {"freshIds", std::move(fresh)},       {"recap", recap_of(unseen_releases)},
            {"latestRelease", std::move(latest)}, {"serverTime", now},
            {"shouldShow", should_show},          {"showDays", show_days}};
}

// Goes to everyone, whatever platforms the item names; the list is sent along for the client to
// judge. The event holds no body or changes, so those have to be fetched.
void publish(ServerContext& ctx, const Item& it) {
    ctx.hub.emit_to_all("announcement:published", json{{"kind", it.kind},
                                                       {"id", it.id},
                                                       {"title", it.title},
                                                       {"version", it.version},
                                                       {"priority", it.priority},
                                                       {"platforms", it.platforms}});
}

// Stores the item and returns its new row id; `it.id` is not read or set. updated_at starts equal
// to published_at.
std::int64_t insert_item(ServerContext& ctx, const Item& it, std::int64_t by) {
    ctx.db.exec(
        "INSERT INTO whats_new_items(kind, version, title, summary, body, image, priority, pinned, "
        "platforms,"
        " changes, published_at, expires_at, created_by, updated_at) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        it.kind, it.version, it.title, it.summary, it.body, it.image, it.priority, it.pinned,
        it.platforms, it.changes.dump(), it.published_at, it.expires_at, by, it.published_at);
    return ctx.db.last_insert_id();
}

}  // namespace

// The route handlers hold `ctx` by reference, so it must outlive the registry's routes. The order
// of the columns in the tables is free, because each query names its columns.
void register_whats_new(FeatureRegistry& r, ServerContext& ctx) {
    r.add_migration("whats-new-001-tables",
                    "CREATE TABLE whats_new_items ("
                    " id INTEGER PRIMARY KEY,"
                    " kind TEXT NOT NULL CHECK(kind IN ('release','announcement')),"
                    " version TEXT NOT NULL DEFAULT '',"
                    " title TEXT NOT NULL,"
                    " summary TEXT NOT NULL DEFAULT '',"
                    " body TEXT NOT NULL DEFAULT '',"
                    " image TEXT NOT NULL DEFAULT '',"
                    " priority TEXT NOT NULL DEFAULT 'normal',"
                    " pinned INTEGER NOT NULL DEFAULT 0,"
                    " platforms TEXT NOT NULL DEFAULT 'all',"
                    " changes TEXT NOT NULL DEFAULT '[]',"
                    " published_at INTEGER NOT NULL,"
                    " expires_at INTEGER,"
                    " created_by INTEGER,"
                    " updated_at INTEGER NOT NULL);"
                    "CREATE INDEX whats_new_items_published ON whats_new_items(published_at);"
                    "CREATE TABLE whats_new_seen ("
                    " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                    " seen_until INTEGER NOT NULL);");

    // The platform decides which items are returned; a request without one is answered as
    // "desktop". Only lower-case letters are let through, the same alphabet platforms_of stores,
    // so the names can be compared directly.
    r.add_route("GET", "/api/announcements", [&ctx](const HttpRequest& req, Reply reply) {
        std::string platform = req.query_param("platform");
        if (platform.empty()) platform = "desktop";
        if (platform.size() > 20 ||
            platform.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
            return reply(HttpResponse::error(400, "platform must be a lower-case platform name."));
        reply(HttpResponse::ok(state_for(ctx, req.user->id, platform)));
    });

    r.add_route("POST", "/api/announcements/seen", [&ctx](const HttpRequest& req, Reply reply) {
        // The order of the tests matters: there must be a body before it is searched, and the key
        // must exist before it is read, as operator[] on a changeable JSON object would add a
        // missing key as null.
        auto b = body_object(req);
        if (!b || !b->contains("until") || !(*b)["until"].is_number_integer() ||
            (*b)["until"].get<std::int64_t>() <= 0)
            return reply(
                HttpResponse::error(400, "Send until: the serverTime of the answer shown."));
        // A time from the future would hide items not published yet.
        const std::int64_t until = std::min((*b)["until"].get<std::int64_t>(), ctx.clock.now_ms());
        // The first call creates the user's row, which from then on makes the user a returning
        // one. Later calls can only raise the mark: with 5000 stored, an older window sending 3000
        // leaves 5000. The upsert relies on user_id being the primary key.
        ctx.db.exec(
            "INSERT INTO whats_new_seen(user_id, seen_until) VALUES(?, ?) ON CONFLICT(user_id) DO "
            "UPDATE"
            " SET seen_until = MAX(seen_until, excluded.seen_until)",
            req.user->id, until);
        reply(HttpResponse::ok(json{{"success", true}}));
    });

    // The manager page's list: every item, also the ended ones and those of other platforms,
    // with every field it edits.
    r.add_route(
        "GET", "/api/admin/announcements",
        requiring(ctx, "announcement",
                  [&ctx](const HttpRequest&, Reply reply) {
                      auto st = ctx.db.prepare(
                          std::string("SELECT ") + item_columns +
                          " FROM whats_new_items ORDER BY published_at DESC, id DESC");
                      json list = json::array();
                      while (st.step()) {
                          const Item it = row_item(st);
                          json j = item_json(it);
                          // item_json omits these three for a release, yet the manager page needs
                          // them for both kinds. For an announcement they are set again to the
                          // same values.
                          j["priority"] = it.priority;
                          j["pinned"] = it.pinned;
                          j["expiresAt"] = it.expires_at ? json(*it.expires_at) : json(nullptr);
                          list.push_back(std::move(j));
                      }
                      reply(HttpResponse::ok(json{{"success", true}, {"items", std::move(list)}}));
                  }),
        RouteAuth::user);

    r.add_route(
        "POST", "/api/announcements",
        requiring(
            ctx, "announcement",
            [&ctx](const HttpRequest& req, Reply reply) {
                auto b = body_object(req);
                if (!b) return reply(HttpResponse::error(400, "Send the item as a JSON object."));
                Item it;
                if (auto e = read_item(*b, it, false)) return reply(HttpResponse::error(400, *e));
                // Stamped after every seen mark, so that a mark taken in the same millisecond
                // cannot cover it.
                it.published_at = std::max(
                    ctx.clock.now_ms(),
                    ctx.db.query_int("SELECT MAX(seen_until) FROM whats_new_seen").value_or(0) + 1);
                // With the clock and the highest mark both at 5000, published_at is 5001, which
                // passes the strict "greater than the mark" test in state_for. The id must be set
                // before the next two steps, because the event and the reply both carry it.
                it.id = insert_item(ctx, it, req.user->id);
                publish(ctx, it);
                reply(HttpResponse::ok(json{{"success", true}, {"item", item_json(it)}}));
            }),
        RouteAuth::user, 256 * 1024);

    r.add_route(
        "POST", "/api/announcements/update",
        requiring(
            ctx, "announcement",
            [&ctx](const HttpRequest& req, Reply reply) {
                auto b = body_object(req);
                auto id = b ? id_field(*b, "id") : std::nullopt;
                if (!id) return reply(HttpResponse::error(400, "Send the item id."));
                // The stored item is the base, so the fields missing from the request keep their
                // values. An error from read_item returns before the UPDATE, and the half-changed
                // copy is dropped with it.
                auto it = find_item(ctx, *id);
                if (!it) return reply(HttpResponse::error(404, "Item not found."));
                if (auto e = read_item(*b, *it, true)) return reply(HttpResponse::error(400, *e));
                // kind and published_at are left out on purpose of the rule that an edit neither
                // changes the kind nor makes an item unseen again for users who have already seen
                // it.
                ctx.db.exec(
                    "UPDATE whats_new_items SET version=?, title=?, summary=?, body=?, image=?, "
                    "priority=?, pinned=?,"
                    " platforms=?, changes=?, expires_at=?, updated_at=? WHERE id=?",
                    it->version, it->title, it->summary, it->body, it->image, it->priority,
                    it->pinned, it->platforms, it->changes.dump(), it->expires_at,
                    ctx.clock.now_ms(), *id);
                reply(HttpResponse::ok(json{{"success", true}, {"item", item_json(*it)}}));
            }),
        RouteAuth::user, 256 * 1024);

    r.add_route("POST", "/api/announcements/delete",
                requiring(ctx, "announcement",
                          [&ctx](const HttpRequest& req, Reply reply) {
                              auto b = body_object(req);
                              auto id = b ? id_field(*b, "id") : std::nullopt;
                              if (!id) return reply(HttpResponse::error(400, "Send the item id."));
                              ctx.db.exec("DELETE FROM whats_new_items WHERE id = ?", *id);
                              // changes() reports on the latest statement, so it must be read
                              // before any other write. Zero rows means that the id did not exist,
                              // which also covers a second delete of the same item.
                              if (ctx.db.changes() == 0)
                                  return reply(HttpResponse::error(404, "Item not found."));
                              reply(HttpResponse::ok(json{{"success", true}}));
                          }),
                RouteAuth::user);

    r.on_seed_demo([](ServerContext& c) {
        // Seeds only an empty table, so running it again adds no second copy and real items are
        // never mixed with the demo one.
        if (c.db.query_int("SELECT COUNT(*) FROM whats_new_items").value_or(0) > 0) return;
        Item it;
        it.kind = "release";
        it.version = "1.0.0";
        it.title = "Welcome to ZorvChat 1.0";
        it.summary = "The first release of the desktop client.";
        it.body =
            "Thanks for trying ZorvChat.\n\n- Rooms with voice and video\n- Direct messages\n- "
            "**What's New** keeps you posted";
        it.priority = "normal";
        it.platforms = "all";
        // This list does not pass through read_item, so it must have the stored shape itself: all
        // five keys, a known type and a boolean highlight.
        it.changes = json::array({
            {{"type", "new"},
             {"area", "Rooms"},
             {"text", "Rooms with voice, video and a shared stage."},
             {"highlight", true},
             {"image", ""}},
            {{"type", "new"},
             {"area", "Messaging"},
             {"text", "Direct messages with read receipts."},
             {"highlight", false},
             {"image", ""}},
            {{"type", "improved"},
             {"area", "Home"},
             {"text", "A dock with your friends and rooms."},
             {"highlight", false},
             {"image", ""}},
        });
        it.published_at = c.clock.now_ms();
        // The author is stored as 0 because no user made the item, and no event is sent.
        insert_item(c, it, 0);
    });
}

}  // namespace zc
