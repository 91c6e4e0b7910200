/*
 * Adds up each user's spending and received gifts from the wallet ledger and the gift log, takes
 * off an inactivity drop and publishes the result as a ranked list and as fields on users and
 * cards. No totals are stored: read_patrons queries the tables on each call, deduction_of applies
 * the drop, and rankings and add_patron_fields shape the JSON. The registration function also
 * wires in two plan checks that share no data with the ladder, for the voice studio and the sound
 * card.
 */
#include <algorithm>

#include "core/accounts.h"
#include "core/context.h"
#include "core/registry.h"
#include "features/wallet/access.h"
#include "features/wallet/gifts.h"
#include "features/wallet/shop.h"

namespace zc {
namespace {

constexpr std::int64_t day_ms = 86400000LL;
// A tier of the ladder is 100 levels of 500 coins, in hundredths of a coin.
constexpr std::int64_t tier_points = 100LL * 50000;
// 2,592,000,000 ms does not fit in 32 bits, so the day constant and sums with it must stay 64-bit.
constexpr std::int64_t idle_ms = 30 * day_ms;
// Bound as the LIMIT of the ranking query, which orders by points before any inactivity drop.
constexpr int ranked_max = 50;

// read_patrons fills this by position, so the field order must match the SELECT's columns. Amounts
// are in hundredths of a coin and last_at is in milliseconds, with 0 for no activity.
struct Patron {
    std::int64_t id = 0;
    std::string username, display_name;
    std::int64_t spent = 0, received = 0, last_at = 0;
    std::int64_t points() const { return spent + received; }
};

// Every coin spent in the shop or on gifts (ledger kind "purchase") and every gift received.
const char* const patron_sql =
    "WITH spent AS (SELECT user_id, -SUM(amount) AS s, MAX(created_at) AS t FROM wallet_ledger "
    " WHERE amount < 0 AND type = 'purchase' {U} GROUP BY user_id),"
    " recv AS (SELECT recipient_id AS user_id, SUM(cost) AS r, MAX(created_at) AS t FROM gift_log"
    " {R} GROUP BY recipient_id) "
    "SELECT u.id, u.username, u.display_name, COALESCE(spent.s, 0), COALESCE(recv.r, 0),"
    " MAX(COALESCE(spent.t, 0), COALESCE(recv.t, 0)) FROM users u"
    " LEFT JOIN spent ON spent.user_id = u.id LEFT JOIN recv ON recv.user_id = u.id"
    " WHERE u.deleted = 0 AND (spent.s IS NOT NULL OR recv.r IS NOT NULL) {W}"
    " ORDER BY COALESCE(spent.s, 0) + COALESCE(recv.r, 0) DESC, u.id LIMIT ?";

// Fills the placeholders for one user or for the ranking. For one user, ?1 is the user's id in
// three places and is bound once, and the filters inside the sub-queries keep them from adding up
// everybody's rows. For the ranking, ?1 is the row limit. Each key must occur in the text, since
// replace throws when find fails.
std::string patron_query(bool one) {
    std::string q = patron_sql;
    auto put = [&](const std::string& key, const std::string& with) {
        q.replace(q.find(key), key.size(), with);
    };
    put("{U}", one ? "AND user_id = ?1" : "");
    put("{R}", one ? "WHERE recipient_id = ?1" : "");
    put("{W}", one ? "AND u.id = ?1" : "");
    put("LIMIT ?", one ? "LIMIT 1" : "LIMIT ?1");
    return q;
}

std::vector<Patron> read_patrons(ServerContext& ctx, std::optional<std::int64_t> user) {
    auto st = ctx.db.prepare(patron_query(user.has_value()));
    // The one parameter has two meanings, following the form patron_query chose: a user id or the
    // number of rows.
    st.bind(1, user ? *user : ranked_max);
    std::vector<Patron> out;
    while (st.step())
        out.push_back({st.get_int(0), st.get_text(1), st.get_text(2), st.get_int(3), st.get_int(4),
                       st.get_int(5)});
    return out;
}

// The inactivity drop: one tier for every 30 days without spending or receiving.
std::int64_t deduction_of(const Patron& p, std::int64_t now) {
    // Exactly 30 idle days already count as one period; anything less costs nothing.
    if (p.last_at <= 0 || now - p.last_at < idle_ms) return 0;
    // Whole periods only: 65 idle days are 2 periods, so 10,000,000 points go. The cap at the
    // patron's own points keeps the result from falling below zero.
    return std::min(p.points(), ((now - p.last_at) / idle_ms) * tier_points);
}

json rankings(ServerContext& ctx) {
    const auto now = ctx.clock.now_ms();
    json list = json::array();
    std::vector<std::pair<std::int64_t, json>> ranked;
    for (const auto& p : read_patrons(ctx, std::nullopt)) {
        const auto cut = deduction_of(p, now);
        const json card = ctx.accounts.user_card(p.id, ctx.registry);
        // The sort key is the points after the drop, while rank_points and total_zc carry the
        // points before it, with the drop beside them in rank_deduction. A client that shows the
        // rank has to subtract it.
        ranked.emplace_back(p.points() - cut,
                            json{{"user_id", p.id},
                                 {"username", p.username},
                                 {"display_name", p.display_name},
                                 {"avatar", card.value("avatar", json(""))},
                                 {"avatar_shape", card.value("avatarShape", json("circle"))},
                                 {"rank_points", p.points()},
                                 {"total_zc", p.points()},
                                 {"total_spent", p.spent},
                                 {"total_received", p.received},
                                 {"rank_deduction", cut}});
    }
    // Sorted again because the query knows nothing of the drop: 12,000,000 points less one tier is
    // 7,000,000 and falls behind an active 8,000,000. Being stable, the sort leaves equal results
    // in the query's order, higher raw points first and then lower id.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [_, entry] : ranked) list.push_back(std::move(entry));
    return json{{"patrons", list}};
}

void add_patron_fields(ServerContext& ctx, std::int64_t id, json& user) {
    const auto found = read_patrons(ctx, id);
    // A user who never spent or received has no row; the blank Patron gives zeros, and its last_at
    // of 0 means no drop, so the three fields are always set.
    const Patron p = found.empty() ? Patron{id} : found.front();
    user["patronSpent"] = p.spent;
    user["patronReceived"] = p.received;
    user["patronRankDeduction"] = deduction_of(p, ctx.clock.now_ms());
}

}  // namespace

namespace {

// A Voice plan that names no clip length, and staff, who need no plan.
constexpr std::int64_t default_clip_seconds = 60;
// Used for administrators without a voice plan; one who holds a plan gets that plan's numbers
// instead.
constexpr std::int64_t staff_clip_seconds = 300;
constexpr std::int64_t staff_keep = 10;

}  // namespace

// Reads the totals from the database, so call it after the ledger or gift rows are written. Each
// call rebuilds the whole list.
void patrons_changed(ServerContext& ctx) { ctx.hub.emit_to_all("rankings-updated", rankings(ctx)); }

void register_patrons(FeatureRegistry& r, ServerContext& ctx) {
    r.add_route("GET", "/api/rankings", [&ctx](const HttpRequest&, Reply reply) {
        reply(HttpResponse::ok(rankings(ctx)));
    });
    // User records and cards share one function, so their patron fields cannot drift apart.
    r.add_user_fields(
        [&ctx](const AuthUser& u, json& user) { add_patron_fields(ctx, u.id, user); });
    r.add_card_fields([&ctx](std::int64_t id, json& card) { add_patron_fields(ctx, id, card); });

    // The studio is the voice recording plan's; staff may use it without one.
    r.provide_studio_plan([&ctx](const AuthUser& u) -> std::optional<StudioPlan> {
        const json plan = shop::one_of(shop::subs_of(ctx, u.id, "voicerec"));
        if (plan.is_null()) {
            if (u.is_admin) return StudioPlan{staff_clip_seconds, staff_keep};
            return std::nullopt;
        }
        const json extra = shop::tier_extra(ctx, "voicerec", plan["tier"].get<std::string>());
        // Takes a tier setting only when it is a whole number above zero. A missing key, a text or
        // a 0 gives the fallback, so voiceRecordSeconds of 0 means 60 seconds.
        const auto number = [&](const char* key, std::int64_t fallback) {
            const json v = extra.value(key, json(nullptr));
            return v.is_number_integer() && v.get<std::int64_t>() > 0 ? v.get<std::int64_t>()
                                                                      : fallback;
        };
        return StudioPlan{number("voiceRecordSeconds", default_clip_seconds),
                          number("voiceRecordMax", 10)};
    });
    r.add_route("GET", "/api/studio/me", [&ctx, &r](const HttpRequest& req, Reply reply) {
        json plan = shop::one_of(shop::subs_of(ctx, req.user->id, "voicerec"));
        // Access comes from the provider above and not from the plan itself: an administrator
        // without a plan gets access true, plan null, 300 seconds and 10 kept.
        const auto studio = r.studio_plan(*req.user);
        // The resolved limits are written into the plan, so a client sees the fallbacks too and
        // both places in the reply agree.
        if (!plan.is_null() && studio) {
            plan["voiceRecordSeconds"] = studio->clip_seconds;
            plan["voiceRecordMax"] = studio->keep;
        }
        reply(
            HttpResponse::ok({{"access", studio.has_value()},
                              {"plan", plan},
                              {"clipSeconds", studio ? json(studio->clip_seconds) : json(nullptr)},
                              {"keep", studio ? json(studio->keep) : json(nullptr)}}));
    });
    // The sound card: "subscription" (the Sound FX plan), "everyone" or "hidden" (server setting
    // soundfx_mode); administrators always have it.
    r.add_route("GET", "/api/soundfx/me", [&ctx](const HttpRequest& req, Reply reply) {
        const std::string mode = soundfx_mode(ctx);
        const json sub = shop::one_of(shop::subs_of(ctx, req.user->id, "soundfx"));
        const bool admin = req.user->is_admin;
        // hidden and allowed are separate answers. In "hidden" mode even a subscriber gets hidden
        // true and allowed false; in "subscription" mode a user without the plan gets both false,
        // so the card can be shown but not used.
        reply(HttpResponse::ok(
            {{"subscription", sub},
             {"mode", mode},
             {"hidden", mode == "hidden" && !admin},
             {"allowed", admin || mode == "everyone" || (mode == "subscription" && !sub.is_null())},
             {"isAdmin", admin}}));
    });
}

}  // namespace zc
