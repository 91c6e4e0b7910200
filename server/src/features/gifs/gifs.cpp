/*
 * Serves a GIF picker from a fixed in-memory list whose pictures are generated in code and written
 * to the uploads directory on the first search or trending request. Both of those routes take the
 * same path: make sure the files exist, refuse users without access, apply the rate limit, count
 * the request, then cut one page out of a list of catalogue indices. Access, page size and limit
 * come from the settings store on every request, and the admin routes change them there. Usage
 * counts and rate windows live in memory, shared by the handlers through shared pointers, so they
 * start again with the process.
 */
#include "features/gifs/gifs.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "core/context.h"
#include "core/permissions.h"

namespace zc {
namespace {

// Titles must be lower case, because search lowers the query but compares the title as it stands.
struct CatalogueGif {
    const char* title;
    unsigned char r, g, b;
};

// Stand-in catalogue: each entry is a small animated picture of its own colour.
const std::vector<CatalogueGif>& catalogue() {
    // An entry's position decides its file name and URL, so inserting or reordering entries
    // changes the picture behind URLs already handed out once the files are next written.
    // Appending keeps the old ones stable.
    static const std::vector<CatalogueGif> list = {
        {"happy cat", 250, 200, 60},       {"thumbs up", 60, 180, 90},
        {"dancing dog", 200, 120, 40},     {"party time", 230, 60, 160},
        {"facepalm", 120, 120, 200},       {"mind blown", 240, 90, 40},
        {"good morning", 250, 230, 120},   {"good night", 30, 40, 110},
        {"laughing", 255, 170, 0},         {"crying", 70, 130, 220},
        {"applause", 180, 80, 200},        {"hello wave", 80, 200, 200},
        {"thank you", 220, 80, 80},        {"sleepy cat", 150, 150, 150},
        {"happy birthday", 255, 120, 180}, {"cool sunglasses", 20, 20, 20},
        {"love heart", 230, 20, 60},       {"shocked", 200, 200, 60},
        {"victory dance", 100, 220, 60},   {"coffee", 110, 70, 40},
    };
    return list;
}

// A small looping GIF in the entry's colour: diagonal stripes that move, on two frames, so a
// sent stand-in looks and behaves like a real animated GIF.
constexpr int kGifWidth = 160;
constexpr int kGifHeight = 120;

// Low byte first, as GIF stores its 16-bit fields: 160 becomes a0 00.
void put_u16(std::string& s, int v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

// Pixels as LZW codes of 8 bits (minimum code size 7): every code is one byte, and a clear
// code before the table would need a ninth bit keeps it that way. Valid for every decoder,
// if larger than real compression; these pictures are a few kilobytes.
std::string lzw_bytes(const std::vector<unsigned char>& pixels) {
    // Pixel values must stay below 128, since 128 and 129 are taken by the clear and end codes.
    constexpr unsigned char kClear = 128, kEnd = 129;
    // A decoder adds one table entry per code after the first that follows a clear, starting at
    // 130. After 120 codes the next free entry is 249, still short of 256, where codes would grow
    // to nine bits. Raising this much further would corrupt the picture.
    constexpr std::size_t kRun = 120;
    std::string codes;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (i % kRun == 0) codes += static_cast<char>(kClear);
        codes += static_cast<char>(pixels[i]);
    }
    codes += static_cast<char>(kEnd);
    // The image data opens with the minimum code size, then sub-blocks of at most 255 bytes, each
    // led by its length, and ends with a zero length. A frame of 19200 pixels gives 160 clears and
    // one end code, so 19361 codes: 75 full blocks and one of 236.
    std::string out(1, static_cast<char>(7));
    for (std::size_t i = 0; i < codes.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - i);
        out += static_cast<char>(n);
        out.append(codes, i, n);
    }
    out += '\0';
    return out;
}

// Builds the whole file in the order the format demands: header and screen size, palette, loop
// extension, two frames, trailer. Nothing here can fail, and the same colour yields the same
// bytes.
std::string standin_gif(unsigned char r, unsigned char g, unsigned char b) {
    std::string s = "GIF89a";
    put_u16(s, kGifWidth);
    put_u16(s, kGifHeight);
    // The table size here has to agree with the palette length below and with the code size of 7
    // in lzw_bytes. The two zero bytes that follow are the background index and the aspect ratio.
    s += static_cast<char>(0xf6);  // global table of 128 entries
    s += '\0';
    s += '\0';
    // Moves a channel by a percentage towards a target in whole numbers, so it stays within 0 to
    // 255: 200 towards 255 by 45 gives 224, and 200 towards 0 by 35 gives 130.
    const auto mix = [](unsigned char c, int to, int pct) {
        return static_cast<char>(c + (to - c) * pct / 100);
    };
    // Only the first three entries are used, but a decoder reads all 384 bytes before looking for
    // the next block, so the rest is filled with black.
    std::string palette(128 * 3, '\0');
    // Index 0 is the entry's own colour, 1 a lighter shade and 2 a darker one. The stripes
    // alternate between 0 and 1, and the border uses 2.
    const char colours[3][3] = {{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)},
                                {mix(r, 255, 45), mix(g, 255, 45), mix(b, 255, 45)},
                                {mix(r, 0, 35), mix(g, 0, 35), mix(b, 0, 35)}};
    for (int c = 0; c < 3; ++c) palette.replace(static_cast<std::size_t>(c) * 3, 3, colours[c], 3);
    s += palette;
    // The length is given explicitly because the literal holds zero bytes, at which a plain C
    // string would end. It must be kept in step if the literal changes.
    s += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
    for (int frame = 0; frame < 2; ++frame) {
        // Starts the graphic control block: four data bytes follow, and the flags leave the frame
        // in place with no transparent colour. The delay comes next, then an unused transparent
        // index and the block's terminator.
        s += std::string("\x21\xf9\x04\x04", 4);
        put_u16(s, 40);  // 0.4 s
        s += std::string("\x00\x00", 2);
        s += ',';
        put_u16(s, 0);
        put_u16(s, 0);
        put_u16(s, kGifWidth);
        put_u16(s, kGifHeight);
        // No local palette and no interlacing, so the rows follow from top to bottom in the global
        // colours.
        s += '\0';
        std::vector<unsigned char> pixels(static_cast<std::size_t>(kGifWidth) * kGifHeight);
        for (int y = 0; y < kGifHeight; ++y)
            for (int x = 0; x < kGifWidth; ++x) {
                const bool edge = x < 4 || y < 4 || x >= kGifWidth - 4 || y >= kGifHeight - 4;
                // Stripes are 16 pixels wide along x + y. The second frame shifts them by one full
                // stripe, which swaps the two shades: at x + y = 20 the band is 1 in the first
                // frame and 36 / 16 = 2, so 0, in the second. The loop therefore has no visible
                // seam.
                const int band = ((x + y + frame * 16) / 16) % 2;
                pixels[static_cast<std::size_t>(y) * kGifWidth + x] =
                    static_cast<unsigned char>(edge ? 2 : band);
            }
        s += lzw_bytes(pixels);
    }
    s += ';';
    return s;
}

// Indices count from 0 and file names from 1. write_catalogue builds the same name on its own, so
// both must change together.
std::string gif_url(std::size_t i) {
    return "/uploads/gif-standin-" + std::to_string(i + 1) + ".gif";
}

// Overwrites files left by an earlier run, so a changed colour or drawing reaches disk. A
// directory that cannot be created is not reported here but shows up as a failed write for the
// files below.
void write_catalogue(ServerContext& ctx) {
    std::error_code ec;
    std::filesystem::create_directories(ctx.config.uploads_dir, ec);
    const auto& list = catalogue();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto path =
            ctx.config.uploads_dir / ("gif-standin-" + std::to_string(i + 1) + ".gif");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string bytes = standin_gif(list[i].r, list[i].g, list[i].b);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A file that could not be opened leaves the stream failed, so this check covers opening
        // as well as writing. The loop goes on, and one bad file does not cost the others.
        if (!out) log_error("gif catalogue not written", {{"path", path.string()}});
    }
}

// Per-user request windows of one minute for search and trending.
struct RateWindows {
    std::map<std::int64_t, std::pair<std::int64_t, int>>
        by_user;  // user -> (window start ms, count)
    // Counts in fixed windows that begin with a user's first request after the previous window has
    // run out. A new entry starts at time 0, so it is reset at once. Refused requests are counted
    // too but do not lengthen the window: with a limit of 5, the sixth request is refused until
    // 60000 ms after the first.
    bool allow(std::int64_t user, std::int64_t now, int limit) {
        // Bounds the memory used. Clearing drops every user's window, so all counts start from
        // zero again.
        if (by_user.size() > 10000) by_user.clear();
        auto& w = by_user[user];
        if (now - w.first >= 60000) w = {now, 0};
        return ++w.second <= limit;
    }
};

// One instance is shared by the listing and admin handlers; since is set when the routes are
// registered.
struct Usage {
    std::int64_t since = 0;
    std::int64_t searches = 0;
    std::int64_t trending = 0;
    std::int64_t errors = 0;
    std::string last_error;
    std::int64_t last_error_at = 0;
};

// An unset or unrecognised value reads as free, so callers only have to deal with three modes.
std::string mode_of(ServerContext& ctx) {
    const std::string m = ctx.settings.get_or("gif_mode", "free");
    return (m == "subscription" || m == "hidden") ? m : "free";
}

// A value outside the range gives the fallback and is not clamped: 60 for a range of 8 to 50 with
// fallback 24 reads as 24. Empty or non-numeric text makes stoi throw, which ends in the fallback
// as well.
int int_setting(ServerContext& ctx, const char* key, int fallback, int lo, int hi) {
    const std::string raw = ctx.settings.get_or(key, "");
    try {
        std::size_t used = 0;
        const int v = std::stoi(raw, &used);
        // Comparing the consumed length rejects trailing text such as "24abc", which stoi alone
        // would accept as 24.
        if (used == raw.size() && v >= lo && v <= hi) return v;
    } catch (...) {
    }
    return fallback;
}

// Picks one active row, or null if there is none. Dated rows sort before open-ended ones and the
// soonest expiry comes first, so a user holding both kinds is shown the dated one. A row expiring
// exactly now no longer counts.
json gif_subscription(ServerContext& ctx, std::int64_t user_id) {
    auto st = ctx.db.prepare(
        "SELECT tier, expires_at FROM service_subscriptions WHERE user_id = ? AND sub_type = 'gif' "
        "AND (expires_at IS NULL OR expires_at > ?) ORDER BY expires_at IS NULL, expires_at, id "
        "LIMIT 1");
    st.bind_all(user_id, ctx.clock.now_ms());
    if (!st.step()) return nullptr;
    return {{"tier", st.get_text(0)},
            {"expires_at", st.is_null(1) ? json(nullptr) : json(st.get_int(1))}};
}

// Must be asked before any query on the subscription tables, as preparing a statement against a
// missing table fails. settings_of relies on this one check for service_tiers too.
bool has_subscription_table(ServerContext& ctx) {
    return ctx.db
               .query_int(
                   "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = "
                   "'service_subscriptions'")
               .value_or(0) > 0;
}

// Hidden mode shuts out everyone, administrators included. Free mode lets everyone in, and
// subscription mode admits administrators and users with an active row. The subscription is
// reported in whatever mode is set.
json access_of(ServerContext& ctx, const AuthUser& user) {
    const std::string mode = mode_of(ctx);
    const json sub = has_subscription_table(ctx) ? gif_subscription(ctx, user.id) : json(nullptr);
    const bool hidden = mode == "hidden";
    const bool allowed = !hidden && (mode == "free" || user.is_admin || !sub.is_null());
    return {{"mode", mode},
            {"allowed", allowed},
            {"hidden", hidden},
            {"isAdmin", user.is_admin},
            {"canManage", Permissions(ctx).may(user, "manage_server")},
            {"subscription", sub}};
}

// Non-negative offset from the query text; bad values read as 0.
std::size_t offset_of(const HttpRequest& req) {
    // Six digits at most means 999999 is the largest offset, so stoul cannot overflow. The digit
    // check turns "-5" and "1e3" into 0.
    const std::string raw = req.query_param("offset");
    if (raw.empty() || raw.size() > 6 || !std::all_of(raw.begin(), raw.end(), ::isdigit)) return 0;
    return static_cast<std::size_t>(std::stoul(raw));
}

// The offset counts positions in hits, not catalogue indices. With 20 hits and 8 per page, offset
// 8 returns next 16 and hasMore true; offset 16 returns four results, next 20 and hasMore false.
// An offset past the end gives an empty page with next unchanged.
json page_of(ServerContext& ctx, const std::vector<std::size_t>& hits, std::size_t offset) {
    const std::size_t per = static_cast<std::size_t>(int_setting(ctx, "gif_results", 24, 8, 50));
    json results = json::array();
    const auto& list = catalogue();
    for (std::size_t k = offset; k < hits.size() && results.size() < per; ++k) {
        const std::size_t i = hits[k];
        results.push_back({{"tiny", gif_url(i)},
                           {"full", gif_url(i)},
                           {"title", list[i].title},
                           {"analytics", json::object()}});
    }
    const std::size_t next = offset + results.size();
    return {{"results", results}, {"next", next}, {"hasMore", next < hits.size()}};
}

// The answer when the user may not search now, else nothing.
std::optional<HttpResponse> refusal(ServerContext& ctx, const AuthUser& user) {
    // Hidden has to be tested first: it also makes allowed false, so the other order would tell
    // users to subscribe to something that is switched off.
    const json a = access_of(ctx, user);
    if (a["hidden"].get<bool>())
        return HttpResponse::json_answer(
            403, {{"code", "gif_hidden"}, {"error", "GIFs are turned off."}});
    if (!a["allowed"].get<bool>())
        return HttpResponse::json_answer(
            403, {{"code", "gif_locked"}, {"error", "GIF Picker needs a subscription."}});
    return std::nullopt;
}

// Keeps the length and shows the last four characters, "abcdefgh" becoming "****efgh". A key of
// four or fewer is starred completely, since its tail would be the whole key.
std::string masked(const std::string& key) {
    if (key.size() <= 4) return std::string(key.size(), '*');
    return std::string(key.size() - 4, '*') + key.substr(key.size() - 4);
}

// The stored key goes out only in masked form. Results and rate limit pass through int_setting, so
// the admin sees the values in force even if the stored text is unusable.
json settings_of(ServerContext& ctx, const Usage& usage) {
    const std::string key = ctx.settings.get_or("giphy_api_key", "");
    std::int64_t subscribers = 0, plans = 0;
    if (has_subscription_table(ctx)) {
        // Counts distinct users because one user may hold several active rows.
        subscribers = ctx.db
                          .query_int(
                              "SELECT COUNT(DISTINCT user_id) FROM service_subscriptions WHERE "
                              "sub_type = 'gif' "
                              "AND (expires_at IS NULL OR expires_at > ?)",
                              ctx.clock.now_ms())
                          .value_or(0);
        plans = ctx.db.query_int("SELECT COUNT(*) FROM service_tiers WHERE category = 'gif'")
                    .value_or(0);
    }
    return {{"settings",
             {{"rating", ctx.settings.get_or("gif_rating", "pg")},
              {"lang", ctx.settings.get_or("gif_lang", "en")},
              {"results", int_setting(ctx, "gif_results", 24, 8, 50)},
              {"rateLimit", int_setting(ctx, "gif_rate_limit", 60, 5, 300)},
              {"analytics", ctx.settings.get_or("gif_analytics", "false") == "true"}}},
            {"mode", mode_of(ctx)},
            {"key",
             {{"set", !key.empty()},
              {"masked", key.empty() ? "" : masked(key)},
              {"source", key.empty() ? "" : "database"},
              {"envFallback", false}}},
            {"canEditKey", true},
            {"ratings", json::array({"g", "pg", "pg-13", "r"})},
            {"subscribers", subscribers},
            {"activePlans", plans},
            {"usage",
             {{"since", usage.since},
              {"searches", usage.searches},
              {"trending", usage.trending},
              {"errors", usage.errors},
              {"lastError", usage.last_error},
              {"lastErrorAt", usage.last_error_at}}}};
}

// Codes accepted by apply_settings; a language missing here cannot be saved.
const std::vector<std::string> kLanguages = {
    "en", "tl", "es", "pt", "fr", "de", "it", "nl", "ru", "uk", "pl", "tr", "ar", "he", "fa",
    "hi", "bn", "id", "ms", "th", "vi", "ja", "ko", "sv", "da", "no", "fi", "cs", "hu", "ro"};

// Applies the changed fields; the first bad one is the error and nothing is saved.
std::optional<std::string> apply_settings(ServerContext& ctx, const json& body) {
    // Changes are gathered here first and written after the last check, which is what keeps a bad
    // field from leaving the earlier ones saved. Fields absent from the body keep their stored
    // value.
    std::vector<std::pair<std::string, std::string>> out;
    if (body.contains("rating")) {
        const auto& v = body["rating"];
        if (!v.is_string() || (v != "g" && v != "pg" && v != "pg-13" && v != "r"))
            return "Unknown rating.";
        out.emplace_back("gif_rating", v.get<std::string>());
    }
    if (body.contains("lang")) {
        const auto& v = body["lang"];
        if (!v.is_string() || std::find(kLanguages.begin(), kLanguages.end(),
                                        v.get<std::string>()) == kLanguages.end())
            return "Unknown language.";
        out.emplace_back("gif_lang", v.get<std::string>());
    }
    if (body.contains("results")) {
        const auto& v = body["results"];
        // The type test must come first, as get<int> throws on a string. The range has to match
        // the one passed to int_setting, or a saved value would be read back as the fallback.
        if (!v.is_number_integer() || v.get<int>() < 8 || v.get<int>() > 50)
            return "GIFs per load must be 8 to 50.";
        out.emplace_back("gif_results", std::to_string(v.get<int>()));
    }
    if (body.contains("rateLimit")) {
        const auto& v = body["rateLimit"];
        // The step of 5 is enforced only on saving; reading accepts any whole number from 5 to
        // 300.
        if (!v.is_number_integer() || v.get<int>() < 5 || v.get<int>() > 300 ||
            v.get<int>() % 5 != 0)
            return "Rate limit must be 5 to 300 in steps of 5.";
        out.emplace_back("gif_rate_limit", std::to_string(v.get<int>()));
    }
    if (body.contains("analytics")) {
        if (!body["analytics"].is_boolean()) return "Analytics must be on or off.";
        out.emplace_back("gif_analytics", body["analytics"].get<bool>() ? "true" : "false");
    }
    if (body.contains("mode")) {
        const auto& v = body["mode"];
        if (!v.is_string() || (v != "free" && v != "subscription" && v != "hidden"))
            return "Unknown mode.";
        out.emplace_back("gif_mode", v.get<std::string>());
    }
    if (body.contains("apiKey")) {
        const auto& v = body["apiKey"];
        if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>().size() > 100)
            return "Invalid key.";
        out.emplace_back("giphy_api_key", v.get<std::string>());
    }
    // Queued after apiKey and written in order, so a body carrying both ends with the key cleared.
    if (body.contains("clearKey") && body["clearKey"] == true)
        out.emplace_back("giphy_api_key", "");
    for (const auto& [k, v] : out) ctx.settings.set(k, v);
    return std::nullopt;
}

}  // namespace

// The handlers outlive this call, so their state is held by shared pointers they copy. ctx is
// captured by reference and must live as long as the routes do.
void register_gifs(FeatureRegistry& r, ServerContext& ctx) {
    // Written at the first search, not here: command-line tools register features too.
    auto written = std::make_shared<bool>(false);
    auto ensure_catalogue = [&ctx, written] {
        // The flag is set before writing, so the files are attempted once per process, even when
        // some of them fail.
        if (*written) return;
        *written = true;
        write_catalogue(ctx);
    };
    auto usage = std::make_shared<Usage>();
    usage->since = ctx.clock.now_ms();
    auto windows = std::make_shared<RateWindows>();
    // Copies of this lambda share one set of windows, so search and trending draw on the same
    // allowance. The limit is looked up per call, and a changed setting also applies to windows
    // already running.
    auto limited = [&ctx, windows](const AuthUser& user) -> std::optional<HttpResponse> {
        if (windows->allow(user.id, ctx.clock.now_ms(),
                           int_setting(ctx, "gif_rate_limit", 60, 5, 300)))
            return std::nullopt;
        return HttpResponse::error(429, "Too many GIF requests — try again in a minute.");
    };

    r.add_route(
        "GET", "/api/gif/me",
        [&ctx](const HttpRequest& req, Reply reply) {
            HttpResponse res = HttpResponse::ok(access_of(ctx, *req.user));
            // The answer changes with the mode and with the expiry of a subscription, so it must
            // not be cached.
            res.headers.emplace_back("Cache-Control", "no-store");
            reply(std::move(res));
        },
        RouteAuth::user);

    r.add_route(
        "GET", "/api/gif/search",
        [&ctx, usage, limited, ensure_catalogue](const HttpRequest& req, Reply reply) {
            ensure_catalogue();
            // Access is checked before the rate limit, so a refused user uses up no allowance, and
            // searches counts only requests that pass both.
            if (auto no = refusal(ctx, *req.user)) return reply(std::move(*no));
            if (auto no = limited(*req.user)) return reply(std::move(*no));
            // An empty query matches the whole catalogue. Otherwise any part of a title will do:
            // "cat" finds indices 0 and 13, "happy cat" and "sleepy cat".
            const std::string q = lower(req.query_param("q")).substr(0, 100);
            ++usage->searches;
            std::vector<std::size_t> hits;
            const auto& list = catalogue();
            for (std::size_t i = 0; i < list.size(); ++i)
                if (q.empty() || std::string(list[i].title).find(q) != std::string::npos)
                    hits.push_back(i);
            reply(HttpResponse::ok(page_of(ctx, hits, offset_of(req))));
        },
        RouteAuth::user);

    r.add_route(
        "GET", "/api/gif/trending",
        [&ctx, usage, limited, ensure_catalogue](const HttpRequest& req, Reply reply) {
            ensure_catalogue();
            if (auto no = refusal(ctx, *req.user)) return reply(std::move(*no));
            if (auto no = limited(*req.user)) return reply(std::move(*no));
            ++usage->trending;
            // The whole catalogue in list order, so page_of can treat it like a search result.
            std::vector<std::size_t> hits(catalogue().size());
            for (std::size_t i = 0; i < hits.size(); ++i) hits[i] = i;
            reply(HttpResponse::ok(page_of(ctx, hits, offset_of(req))));
        },
        RouteAuth::user);

    // Uses the same permission that access_of reports as canManage, so the two need to stay in
    // step.
    r.add_route("GET", "/api/admin/gif-settings",
                requiring(ctx, "manage_server",
                          [&ctx, usage](const HttpRequest&, Reply reply) {
                              reply(HttpResponse::ok(settings_of(ctx, *usage)));
                          }),
                RouteAuth::user);

    r.add_route("POST", "/api/admin/gif-settings",
                requiring(ctx, "manage_server",
                          [&ctx, usage](const HttpRequest& req, Reply reply) {
                              const json body = req.json_body();
                              if (!body.is_object())
                                  return reply(HttpResponse::error(400, "Invalid request."));
                              // Has to be read before the settings are applied. Comparing it with
                              // the mode afterwards means clients are notified only of a real
                              // change, not when the same mode is saved again.
                              const std::string before = mode_of(ctx);
                              if (auto err = apply_settings(ctx, body))
                                  return reply(HttpResponse::error(400, *err));
                              const std::string after = mode_of(ctx);
                              if (after != before)
                                  ctx.hub.emit_to_all("gif-access-changed", {{"mode", after}});
                              reply(HttpResponse::ok(settings_of(ctx, *usage)));
                          }),
                RouteAuth::user);

    // Keys cannot be checked against the provider from here; say so rather than pretend.
    r.add_route(
        "POST", "/api/admin/gif-settings/test",
        requiring(
            ctx, "manage_server",
            [&ctx](const HttpRequest& req, Reply reply) {
                const json body = req.json_body();
                // A key in the body takes precedence over the stored one and is not saved by this
                // route. A body that is no object, or has no string key, falls back to the stored
                // key.
                const bool typed =
                    body.is_object() && body.contains("apiKey") && body["apiKey"].is_string();
                const std::string key = typed ? body["apiKey"].get<std::string>()
                                              : ctx.settings.get_or("giphy_api_key", "");
                reply(HttpResponse::ok(
                    {{"ok", false},
                     {"tested", typed ? "typed" : "saved"},
                     {"message", key.empty() ? "No key to test."
                                             : "GIPHY cannot be reached from this server."}}));
            }),
        RouteAuth::user);
}

}  // namespace zc
