/*
 * Sells, gifts, lists and revokes timed subscriptions for users and rooms, and turns the running
 * ones into colours, badges, perks and limits for the rest of the server. A purchase runs through
 * request checks, a replay lookup by request id, tier and ownership checks, then one transaction
 * that debits the wallet, grants the time and remembers the answer; windows are told after the
 * commit. Plans of a single kind form a queue in service_subscriptions ordered by expires_at,
 * where the first unexpired row is the running one and each later row starts when the one before
 * it ends. Most readers go through held_plans or subs_of, so grant_plan must keep that order
 * intact.
 */
#include "features/wallet/services.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/hex.h"
#include "core/accounts.h"
#include "core/audit.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"
#include "features/wallet/access.h"
#include "features/wallet/gifts.h"
#include "features/wallet/name_colours.h"
#include "features/wallet/shop.h"
#include "features/wallet/wallet.h"

namespace zc {
namespace shop {

// Kinds a user holds one of at a time (per room for the room kinds); the others collect.
bool single_kind(const std::string& k) {
    // For these kinds grant goes through grant_plan and its queue, and subs_of sorts by end time.
    // Badges, highlights and IDs are left out, so several tiers of them can run side by side.
    return k == "user" || k == "room" || k == "crown" || k == "room_crown" || k == "voicerec" ||
           k == "soundfx" || k == "gif" || k == "namecolor";
}
// Decides whose plans held_plans looks for: those of a room, whoever paid, or those of a user.
bool room_kind(const std::string& k) { return k == "room" || k == "room_crown"; }

// The catalogue category a purchase kind draws its tiers from.
std::optional<std::string> category_of(const std::string& sub_type) {
    // A catalogue category such as "icon" that is missing here is shown by the catalogue but
    // cannot be bought.
    static const char* kinds[] = {"user",      "room",     "crown",   "badge", "id",
                                  "highlight", "voicerec", "soundfx", "gif",   "namecolor"};
    // A room crown uses the tiers and prices of the user crowns; the subscription row still stores
    // 'room_crown' as its kind.
    if (sub_type == "room_crown") return std::string("crown");
    for (const char* k : kinds)
        if (sub_type == k) return sub_type;
    return std::nullopt;
}

// How many monthly prices a term costs: 12 months cost 9. It also serves as the list of allowed
// terms, so callers treat an empty answer as bad input and may dereference it safely after that
// check.
std::optional<double> multiplier_of(std::int64_t months) {
    switch (months) {
        case 1:
            return 1.0;
        case 3:
            return 2.7;
        case 6:
            return 5.0;
        case 9:
            return 7.2;
        case 12:
            return 9.0;
        default:
            return std::nullopt;
    }
}

// Returns withdrawn tiers as well, because plans already held still need their name and colour.
// Whoever sells a tier must test `active`.
std::optional<Tier> find_tier(ServerContext& ctx, const std::string& category,
                              const std::string& id) {
    auto st = ctx.db.prepare(
        "SELECT category, tier_id, name, color, cost_zc, active FROM service_tiers WHERE category "
        "= ? AND tier_id = ?");
    st.bind_all(category, id);
    if (!st.step()) return std::nullopt;
    // Filled by position, so the SELECT must keep its columns in the order of Tier's members.
    return Tier{st.get_text(0), st.get_text(1), st.get_text(2),
                st.get_text(3), st.get_int(4),  st.get_int(5) != 0};
}

json catalog(ServerContext& ctx) {
    json out = json::object();
    // Each category starts as an empty array, so a client finds the key even when no tier exists
    // for it.
    for (const char* c : {"user", "room", "crown", "badge", "id", "highlight", "icon", "namecolor",
                          "voicerec", "soundfx", "gif"})
        out[c] = json::array();
    auto st = ctx.db.prepare(
        "SELECT category, tier_id, name, description, features, color, cost_zc, badge, active, "
        "extra "
        "FROM service_tiers ORDER BY category, sort, tier_id");
    while (st.step()) {
        // Parsing without exceptions yields a discarded value for bad JSON, which the next line
        // replaces with an empty object.
        json t = json::parse(st.get_text(9), nullptr, false);
        if (!t.is_object()) t = json::object();
        json features = json::parse(st.get_text(4), nullptr, false);
        // The extra fields form the base object and the real columns are written over them, so an
        // extra key named "id" or "cost_zc" cannot displace the column.
        t["id"] = st.get_text(1);
        t["name"] = st.get_text(2);
        t["description"] = st.get_text(3);
        // Bad JSON or anything other than a list becomes an empty list, so one broken row does not
        // spoil the catalogue.
        t["features"] = features.is_array() ? features : json::array();
        t["color"] = st.get_text(5);
        t["cost_zc"] = st.get_int(6);
        t["badge"] = st.get_text(7);
        // Withdrawn tiers are included and marked, so a client can still describe a plan that
        // someone holds.
        t["active"] = st.get_int(8) != 0;
        out[st.get_text(0)].push_back(std::move(t));
    }
    return out;
}

// Takes an absolute time in milliseconds; nothing is added to it.
std::string now_plus_iso(std::int64_t ms) { return iso_time(ms); }

// The user's active subscriptions of one kind: for the kinds held one at a time in the order
// they run (the running one first), for the others newest first.
json subs_of(ServerContext& ctx, std::int64_t user_id, const std::string& kind) {
    // Filters by the user who paid, also for the room kinds, so it lists the plans a user bought
    // for any room. `expires_at IS NULL` sorts as 0 or 1 and therefore puts plans without an end
    // last.
    auto st = ctx.db.prepare(
        std::string(
            "SELECT s.tier, s.expires_at, COALESCE(t.color, '') FROM service_subscriptions s "
            "LEFT JOIN service_tiers t ON t.category = ? AND t.tier_id = s.tier "
            "WHERE s.user_id = ? AND s.sub_type = ? AND (s.expires_at IS NULL OR s.expires_at > "
            "?) ") +
        (single_kind(kind) ? "ORDER BY s.expires_at IS NULL, s.expires_at, s.id"
                           : "ORDER BY s.id DESC"));
    // The first value is the catalogue category and the third the stored kind; they differ for
    // room_crown, whose colour comes from the crown tiers.
    st.bind_all(category_of(kind).value_or(kind), user_id, kind, ctx.clock.now_ms());
    json list = json::array();
    while (st.step())
        list.push_back(
            {{"tier", st.get_text(0)},
             {"color", st.get_text(2)},
             {"expires_at", st.is_null(1) ? json(nullptr) : json(now_plus_iso(st.get_int(1)))}});
    return list;
}

// For a kind held one at a time the first entry is the running plan, thanks to the order of
// subs_of; null when nothing is held.
json one_of(const json& list) { return list.empty() ? json(nullptr) : list[0]; }

// Answers the highlight to show: the saved choice while it is still owned, otherwise the newest
// one owned, otherwise "". `owned` must be the list subs_of gives for "highlight".
std::string shown_highlight(ServerContext& ctx, std::int64_t user_id, const json& owned) {
    auto tier =
        ctx.db.query_text("SELECT highlight_tier FROM service_prefs WHERE user_id = ?", user_id);
    // A saved choice can outlive its plan, so it counts only when it is found among the owned
    // ones.
    if (tier)
        for (const auto& s : owned)
            if (s["tier"] == *tier) return *tier;
    // subs_of sorts highlights newest first, so index 0 is the latest purchase.
    return owned.empty() ? "" : owned[0]["tier"].get<std::string>();
}

// Sends the user's complete set of plans as separate events. With an empty socket_id they reach
// all of the user's windows, otherwise only the one that asked.
void send_my_subscriptions(ServerContext& ctx, std::int64_t user_id, const std::string& socket_id) {
    auto emit = [&](const char* event, const json& payload) {
        if (socket_id.empty())
            ctx.hub.emit_to_user(user_id, event, payload);
        else
            ctx.hub.emit_to_socket(socket_id, event, payload);
    };
    emit("my-subscription", one_of(subs_of(ctx, user_id, "user")));
    emit("my-room-subscription", one_of(subs_of(ctx, user_id, "room")));
    emit("my-crown-subscription", one_of(subs_of(ctx, user_id, "crown")));
    emit("my-room-crown-subscription", one_of(subs_of(ctx, user_id, "room_crown")));
    emit("my-badge-subscriptions", subs_of(ctx, user_id, "badge"));
    emit("my-id-subscriptions", subs_of(ctx, user_id, "id"));
    // Read once and used for the list, the choice and the single event, so the three cannot
    // contradict each other.
    const json highlights = subs_of(ctx, user_id, "highlight");
    emit("my-highlight-subscriptions", highlights);
    const std::string shown = shown_highlight(ctx, user_id, highlights);
    // Stays null when no highlight is owned, which tells the window to clear the one it shows.
    json shown_sub = nullptr;
    for (const auto& s : highlights)
        if (s["tier"] == shown) shown_sub = s;
    emit("my-highlight-subscription", shown_sub);
    emit("my-voicerec-subscription", one_of(subs_of(ctx, user_id, "voicerec")));
    emit("my-soundfx-subscription", one_of(subs_of(ctx, user_id, "soundfx")));
    emit("my-gif-subscription", one_of(subs_of(ctx, user_id, "gif")));
}

// Only the exact text "true" opens the shop; an unset setting means closed. Buying and gifting
// check it, while plans already held keep running.
bool services_enabled(ServerContext& ctx) {
    return ctx.settings.get_or("services_enabled", "") == "true";
}

bool manages_room(ServerContext& ctx, const ChannelRow& c, const AuthUser& user) {
    // The creator is tested first, which spares the staff lookup in the common case; senior room
    // staff count as managers too.
    if (c.created_by == user.id) return true;
    ChannelStore store(ctx);
    for (auto id : store.staff_ids(c.id, "senior"))
        if (id == user.id) return true;
    return false;
}

// One plan of a kind held one at a time that still has time left.
struct HeldPlan {
    // The id of the service_subscriptions row, which grant_plan uses to change its end time.
    std::int64_t row = 0;
    std::string tier;
    // Never a missing time: the query of held_plans leaves out rows without an end.
    std::int64_t expires = 0;
    // The catalogue price of one month in whole coins, used to rank plans. It is 0 when the tier
    // is gone from the catalogue, which puts such a plan behind the priced ones.
    std::int64_t cost_zc = 0;
};

// The plans of one kind held by a user (or, for the room kinds, by a room) that still have time
// left, in the order they run: the running one first.
std::vector<HeldPlan> held_plans(ServerContext& ctx, const std::string& kind, std::int64_t user_id,
                                 const std::string& room_code) {
    // Selects the column to filter by. For room kinds user_id is ignored and callers pass 0; for
    // the others room_code is ignored.
    const bool by_room = room_kind(kind);
    // Only fixed text is joined into the statement and the values are bound. Sorting by end time
    // gives the running order, because each queued plan ends later than the one before it.
    auto st = ctx.db.prepare(
        std::string("SELECT s.id, s.tier, s.expires_at, COALESCE(t.cost_zc, 0) FROM "
                    "service_subscriptions s "
                    "LEFT JOIN service_tiers t ON t.category = ? AND t.tier_id = s.tier "
                    "WHERE s.sub_type = ? AND ") +
        (by_room ? "s.room_code = ?" : "s.user_id = ?") +
        " AND s.expires_at > ? ORDER BY s.expires_at, s.id");
    // Both branches bind four values in the same order; only the third, the holder, differs.
    if (by_room)
        st.bind_all(category_of(kind).value_or(kind), kind, room_code, ctx.clock.now_ms());
    else
        st.bind_all(category_of(kind).value_or(kind), kind, user_id, ctx.clock.now_ms());
    std::vector<HeldPlan> out;
    while (st.step()) out.push_back({st.get_int(0), st.get_text(1), st.get_int(2), st.get_int(3)});
    return out;
}

// Plans of one kind run one at a time, the dearest first, and buying one never takes time from
// another: the plan bought runs after every dearer plan held (or, when it is held already, its
// time grows), and every plan behind it moves back by the time bought. Runs inside the open
// transaction; answers when the bought plan ends.
std::int64_t grant_plan(ServerContext& ctx, std::int64_t user_id, const std::string& kind,
                        const Tier& tier, const std::string& room_code, std::int64_t added) {
    // Example: a room has 10 days of glow (15 coins) and gets 30 days of grand (40). Grand goes in
    // front and ends on day 30, glow moves back to day 40. The other way round, with 10 days of
    // grand running, 30 days of glow start on day 10 and end on day 40.
    const std::int64_t now = ctx.clock.now_ms();
    // A snapshot in running order; the indexes worked out below refer to it, not to the rows as
    // they are changed.
    const auto plans = held_plans(ctx, kind, user_id, room_code);
    // The index of the first plan that has to move back. The starting value means that none does.
    std::size_t later = plans.size();
    std::int64_t until = 0;
    auto same = std::find_if(plans.begin(), plans.end(),
                             [&](const HeldPlan& h) { return h.tier == tier.id; });
    if (same != plans.end()) {
        // held_plans returns unexpired plans only, so this end lies in the future and the new time
        // is added to it in full.
        until = same->expires + added;
        // Only the end changes. The row keeps its first user_id, so a room plan extended by
        // someone else stays listed under whoever bought it first.
        ctx.db.exec("UPDATE service_subscriptions SET expires_at = ? WHERE id = ?", until,
                    same->row);
        // The extended plan has already grown, so the shift starts one place behind it.
        later = static_cast<std::size_t>(same - plans.begin()) + 1;
    } else {
        auto first_not_dearer = std::find_if(plans.begin(), plans.end(), [&](const HeldPlan& h) {
            // The "<=" places a new plan ahead of one with the same price.
            return h.cost_zc <= tier.cost_zc;
        });
        // When every held plan is dearer, this is plans.size(): the new plan goes last and the
        // loop below has nothing to move.
        later = static_cast<std::size_t>(first_not_dearer - plans.begin());
        // The plan in front hands over at its end, so that end is the start; without one the time
        // begins now.
        const std::int64_t start = later == 0 ? now : plans[later - 1].expires;
        until = start + added;
        ctx.db.exec(
            "INSERT INTO service_subscriptions(user_id, sub_type, tier, room_code, expires_at, "
            "created_at) "
            "VALUES(?, ?, ?, ?, ?, ?)",
            user_id, kind, tier.id, room_code, until, now);
    }
    // Moving every later plan by the same amount keeps their order and the time each of them has.
    // Skipping one would let two plans overlap and cost the holder paid time.
    for (std::size_t i = later; i < plans.size(); ++i)
        ctx.db.exec("UPDATE service_subscriptions SET expires_at = expires_at + ? WHERE id = ?",
                    added, plans[i].row);
    return until;
}

// Grants (or extends) one subscription inside the open transaction; answers the new expiry.
std::optional<std::int64_t> grant(ServerContext& ctx, std::int64_t user_id, const std::string& kind,
                                  const Tier& tier, const std::string& room_code,
                                  std::int64_t added) {
    // An empty answer means that the subscription has no end; it does not signal a failure.
    const std::int64_t now = ctx.clock.now_ms();
    // IDs are owned for good and stored with a NULL end. Nothing here looks for an existing one,
    // so buy asks owns_id first.
    if (kind == "id") {
        ctx.db.exec(
            "INSERT INTO service_subscriptions(user_id, sub_type, tier, room_code, expires_at, "
            "created_at) "
            "VALUES(?, 'id', ?, '', NULL, ?)",
            user_id, tier.id, now);
        return std::nullopt;
    }
    // The kinds that run one at a time need the queue; what follows handles those that exist side
    // by side.
    if (single_kind(kind)) return grant_plan(ctx, user_id, kind, tier, room_code, added);
    // Badges and highlights collect: buying one held adds to its time.
    auto st = ctx.db.prepare(
        "SELECT id, expires_at FROM service_subscriptions WHERE sub_type = ? AND user_id = ? AND "
        "tier = ?");
    // The query has no time limit, so an expired badge or highlight is found as well and its row
    // is used again instead of adding another.
    st.bind_all(kind, user_id, tier.id);
    std::optional<std::int64_t> row, expires;
    if (st.step()) {
        row = st.get_int(0);
        if (!st.is_null(1)) expires = st.get_int(1);
    }
    // Remaining time is kept, lapsed time is not: 5 days left plus 30 gives 35 days from now, and
    // a plan that ended last week gets 30 days from now.
    const std::int64_t from = expires && *expires > now ? *expires : now;
    const std::int64_t until = from + added;
    // One row per user, kind and tier is kept this way, so the lists do not show the same badge
    // twice.
    if (row)
        ctx.db.exec("UPDATE service_subscriptions SET expires_at = ? WHERE id = ?", until, *row);
    else
        ctx.db.exec(
            "INSERT INTO service_subscriptions(user_id, sub_type, tier, room_code, expires_at, "
            "created_at) "
            "VALUES(?, ?, ?, '', ?, ?)",
            user_id, kind, tier.id, until, now);
    return until;
}

// Needs no time condition, since grant stores IDs without an end.
bool owns_id(ServerContext& ctx, std::int64_t user_id, const std::string& tier) {
    return ctx.db
        .query_int(
            "SELECT 1 FROM service_subscriptions WHERE user_id = ? AND sub_type = 'id' AND tier = "
            "?",
            user_id, tier)
        .has_value();
}

// The running plan of a kind for a user or a room, with its catalogue colour.
struct RunningPlan {
    std::string tier, color;
};
// The first plan of the queue. For the room kinds pass the room code and 0 as the user; for the
// others pass the user and an empty code.
std::optional<RunningPlan> running_plan(ServerContext& ctx, const std::string& kind,
                                        std::int64_t user_id, const std::string& room_code) {
    const auto plans = held_plans(ctx, kind, user_id, room_code);
    if (plans.empty()) return std::nullopt;
    auto t = find_tier(ctx, category_of(kind).value_or(kind), plans.front().tier);
    // The tier may be withdrawn or missing: a withdrawn one keeps its colour, a missing one gets
    // an empty colour while the plan still counts as running.
    return RunningPlan{plans.front().tier, t ? t->color : ""};
}

// The monthly price of the running user plan; buy compares it with the wanted tier. Queued plans
// are not considered.
std::optional<std::int64_t> active_user_tier_cost(ServerContext& ctx, std::int64_t user_id) {
    const auto plans = held_plans(ctx, "user", user_id, "");
    if (plans.empty()) return std::nullopt;
    return plans.front().cost_zc;
}

// The catalogue's extra fields of a tier (perks and limits), an empty object when none.
json tier_extra(ServerContext& ctx, const std::string& category, const std::string& id) {
    auto raw = ctx.db.query_text(
        "SELECT extra FROM service_tiers WHERE category = ? AND tier_id = ?", category, id);
    // A missing tier, broken JSON and JSON of another type all end as an empty object, so callers
    // can search it without a test.
    json extra = raw ? json::parse(*raw, nullptr, false) : json::object();
    return extra.is_object() ? extra : json::object();
}

// The user tier whose perks a user holds: the running user plan, or the user tier that a running
// name colour plan includes, whichever comes later among the offered user tiers (the order the
// colour studio ranks them in).
std::optional<std::string> perk_tier(ServerContext& ctx, std::int64_t user_id) {
    // Example with the seeded order basic, premium, mythic: a holder of basic with a spectrum name
    // colour, whose perkTier is premium, gets premium; a holder of mythic keeps mythic.
    const auto own = running_plan(ctx, "user", user_id, "");
    std::optional<std::string> included;
    const json colour = one_of(subs_of(ctx, user_id, "namecolor"));
    if (!colour.is_null()) {
        const json extra = tier_extra(ctx, "namecolor", colour["tier"].get<std::string>());
        // Only a non-empty text counts, so a name colour tier without the field, such as palette,
        // brings no user tier.
        const auto it = extra.find("perkTier");
        if (it != extra.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            included = it->get<std::string>();
    }
    // With only one of the two present no ranking is needed, and neither being present gives an
    // empty answer.
    if (!own) return included;
    if (!included) return own->tier;
    std::vector<std::string> order;
    // The catalogue's sort column defines the rank, so reordering the user tiers changes which
    // perks win here.
    auto st = ctx.db.prepare(
        "SELECT tier_id FROM service_tiers WHERE category = 'user' AND active <> 0 ORDER BY sort, "
        "tier_id");
    while (st.step()) order.push_back(st.get_text(0));
    auto rank = [&](const std::string& id) -> std::ptrdiff_t {
        const auto it = std::find(order.begin(), order.end(), id);
        // A tier that is no longer offered ranks below all offered ones.
        return it == order.end() ? -1 : it - order.begin();
    };
    // The strict comparison lets the user's own plan win a tie, also when neither tier is offered
    // any more and both rank -1.
    return rank(*included) > rank(own->tier) ? *included : own->tier;
}

// Everyone's windows redraw the user's name colour from this.
void announce_user_tier(ServerContext& ctx, std::int64_t user_id) {
    announce_name_colour(ctx, user_id);
}

// ---- request ids ------------------------------------------------------------------------
// A client names each purchase attempt; a repeat of the name (a resend after a lost answer)
// gets the first answer again and is never charged twice.

constexpr std::int64_t request_memory_ms = 86400000;
// bad_request_id states this limit in words, so change the two together.
constexpr std::size_t max_request_id = 64;

// The request id of a payload: "" when none was sent, nothing when it is malformed.
std::optional<std::string> request_id_of(const json& p) {
    // Three outcomes: an empty string when no id came, nothing when it is malformed, otherwise the
    // id. Callers must test the optional before reading it.
    auto it = p.find("requestId");
    if (it == p.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    const std::string& id = it->get_ref<const std::string&>();
    // An empty string sent by the client is malformed; "" is kept for "none was sent", which
    // switches the replay protection off.
    if (id.empty() || id.size() > max_request_id) return std::nullopt;
    // std::isalnum needs values in the range of unsigned char, so the loop variable has that type.
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '-' && c != '_') return std::nullopt;
    return id;
}
// Shared by buying and gifting, so both refuse a bad id with the same words.
const char* const bad_request_id = "requestId must be 1 to 64 letters, digits, '-' or '_'.";

// Remembers a granted purchase inside its transaction, so that a repeat finds it.
void remember(ServerContext& ctx, std::int64_t user_id, const std::string& request_id,
              const std::string& fingerprint, const std::string& event, const json& payload,
              const json& answer) {
    // Without an id there is nothing to recognise a repeat by, so such a purchase is charged each
    // time it is sent.
    if (request_id.empty()) return;
    const std::int64_t now = ctx.clock.now_ms();
    // Old entries are removed when a new one is written: everything from before the last
    // 86,400,000 ms, one day, goes for all users. After that a repeat of an old id counts as a new
    // purchase.
    ctx.db.exec("DELETE FROM service_requests WHERE created_at < ?", now - request_memory_ms);
    // Runs in the caller's transaction, so the answer is stored together with the charge or not at
    // all. The table's primary key allows one entry per user and id.
    ctx.db.exec(
        "INSERT INTO service_requests(user_id, request_id, fingerprint, event, payload, answer, "
        "created_at) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)",
        user_id, request_id, fingerprint, event, payload.dump(), answer.dump(), now);
}

// True means that the event has been answered, by the old result or by a refusal, and the caller
// must stop; false means that this is a new request.
bool replay(ServerContext& ctx, SocketEvent& ev, const std::string& request_id,
            const std::string& fingerprint) {
    if (request_id.empty()) return false;
    auto st = ctx.db.prepare(
        "SELECT fingerprint, event, payload, answer FROM service_requests WHERE user_id = ? AND "
        "request_id = ?");
    // The lookup includes the user, so two users may choose the same id without meeting each
    // other's answers.
    st.bind_all(ev.socket.user.id, request_id);
    if (!st.step()) return false;
    // The same id with other contents is not a resend; returning the old receipt would make the
    // client believe that the second purchase went through.
    if (st.get_text(0) != fingerprint) {
        fail(ev, ctx, "That request id belongs to another purchase.",
             RefusalNote::always_error_msg);
        return true;
    }
    // Repeats what the first attempt sent, first the event and then the acknowledgement, but only
    // to the socket that asked.
    if (!st.get_text(1).empty())
        ctx.hub.emit_to_socket(ev.socket.id, st.get_text(1),
                               json::parse(st.get_text(2), nullptr, false));
    ev.ack.ok(json::parse(st.get_text(3), nullptr, false));
    return true;
}

// Declared ahead because buy and gift_room call it before its definition further down.
void announce_room_plan(ServerContext& ctx, const std::string& room_code);

// The order of steps matters: the cheap checks of the request come first, then the replay, then
// the checks against current state, then the transaction, and only after its commit the messages
// to the windows.
void buy(ServerContext& ctx, PlanAccess& access, SocketEvent& ev) {
    const json& p = ev.payload();
    if (!p.is_object())
        return fail(ev, ctx, "Send the tier, kind and months.", RefusalNote::always_error_msg);
    const auto request_id = request_id_of(p);
    if (!request_id) return fail(ev, ctx, bad_request_id, RefusalNote::always_error_msg);
    const std::string kind = string_field(p, "subType"), tier_id = string_field(p, "tier");
    // The raw value goes into the fingerprint before it is validated. A missing term counts as 1,
    // so a resend that spells it out still matches, and for IDs the term is ignored.
    const json months_sent = kind == "id" ? json(1) : p.value("months", json(1));
    // The room code is included only where it has an effect, so a stray one sent with a user plan
    // does not make a resend look like another purchase.
    const std::string fingerprint = json{
        {"subType", kind},
        {"tier", tier_id},
        {"months", months_sent},
        {"roomCode", room_kind(kind)
                         ? string_field(p, "roomCode")
                         : ""}}.dump();
    // Comes before the checks below on purpose: a resend gets its receipt even if the shop has
    // closed, the tier was withdrawn or the ID is by now owned through the first attempt.
    if (replay(ctx, ev, *request_id, fingerprint)) return;
    if (!services_enabled(ctx))
        return fail(ev, ctx, "Subscription services are currently disabled.",
                    RefusalNote::always_error_msg);
    // The category picks the catalogue rows, while `kind` is what gets stored; for room_crown the
    // two differ.
    auto category = category_of(kind);
    if (!category)
        return fail(ev, ctx, "Unknown subscription kind.", RefusalNote::always_error_msg);
    auto tier = find_tier(ctx, *category, tier_id);
    // find_tier also returns withdrawn tiers, so `active` has to be tested here.
    if (!tier || !tier->active)
        return fail(ev, ctx, "That tier is not offered.", RefusalNote::always_error_msg);
    std::int64_t months = 1;
    if (kind != "id") {
        // A field that is present but not a whole number is refused and not replaced by the
        // default.
        auto m = p.contains("months") ? whole_number(p, "months") : std::optional<std::int64_t>(1);
        // After this test multiplier_of(months) is known to have a value, which the price
        // calculation relies on.
        if (!m || !multiplier_of(*m))
            return fail(ev, ctx, "months must be 1, 3, 6, 9 or 12.", RefusalNote::always_error_msg);
        months = *m;
    }
    // Stays empty for the other kinds; that is the value their rows store, and the receipt leaves
    // the field out.
    std::string room_code;
    if (room_kind(kind)) {
        room_code = string_field(p, "roomCode");
        ChannelStore store(ctx);
        auto c = store.find_by_code(room_code);
        if (!c || c->is_dm) return fail(ev, ctx, "Room not found.", RefusalNote::always_error_msg);
        // Applying a plan to a room is for its managers; others use the gift events, which have
        // their own rules.
        if (!manages_room(ctx, *c, ev.socket.user))
            return fail(ev, ctx, "Only the room's owner can apply this.",
                        RefusalNote::always_error_msg);
    }
    // A user plan cheaper than the running one is refused, an equal or dearer one is allowed. With
    // premium (25) running, basic (10) is turned away, premium adds time, and mythic (60) takes
    // over at once while premium waits.
    if (kind == "user") {
        auto held = active_user_tier_cost(ctx, ev.socket.user.id);
        if (held && *held > tier->cost_zc)
            return fail(ev, ctx, "Only a higher tier can replace your current one.",
                        RefusalNote::always_error_msg);
    }
    // Without this a second purchase would charge again and add a second endless row.
    if (kind == "id" && owns_id(ctx, ev.socket.user.id, tier->id))
        return fail(ev, ctx, "You already own that ID.", RefusalNote::always_error_msg);
    // Rounded to whole coins, halves upwards: premium for 3 months is 25 times 2.7, or 67.5, so 68
    // coins. IDs have one price without a term.
    const std::int64_t cost_zc =
        kind == "id" ? tier->cost_zc : std::llround(tier->cost_zc * *multiplier_of(months));
    // The wallet counts in hundredths of a coin, so the 68 coins above are debited as 6800.
    const std::int64_t cost = cost_zc * 100;
    std::string ref = "SUB-" + random_hex(5);
    for (auto& ch : ref) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    std::optional<WalletBalance> after;
    std::optional<std::int64_t> expires;
    json receipt;
    {
        // Debit, grant and remembered answer are committed together, so a resend finds either the
        // finished purchase or no trace of it.
        Database::Transaction tx(ctx.db);
        if (cost > 0) {
            after = wallet_debit_in_tx(ctx, ev.socket.user.id, cost,
                                       {"purchase", ref, tier->name + " (" + kind + ")"});
            // An empty result means that the balance was too small. Returning here skips the
            // commit, and nothing has been granted yet.
            if (!after) {
                send_wallet_insufficient(ctx, ev.socket.id, cost);
                return ev.ack.fail("Insufficient balance");
            }
        } else {
            // A free tier skips the debit but still needs the current balance for the receipt.
            after = wallet_of(ctx, ev.socket.user.id);
        }
        // An empty result is normal for IDs and becomes a null "expiresAt" in the receipt.
        expires = grant(ctx, ev.socket.user.id, kind, *tier, room_code, months * month_ms);
        // One object serves as event, acknowledgement and stored replay, so all three say the
        // same. "cost" is in hundredths of a coin.
        receipt = {{"balance", after->balance},
                   {"coins", after->coins},
                   {"tier", tier->id},
                   {"subType", kind},
                   {"months", months},
                   {"cost", cost},
                   {"ref", ref},
                   {"expiresAt", expires ? json(iso_time(*expires)) : json(nullptr)}};
        if (!room_code.empty()) receipt["roomCode"] = room_code;
        remember(ctx, ev.socket.user.id, *request_id, fingerprint, "wallet-purchase-success",
                 receipt, receipt);
        tx.commit();
    }
    // Everything from here on tells others about the purchase and must stay behind the commit, or
    // windows could show a plan that was never stored.
    ctx.hub.emit_to_socket(ev.socket.id, "wallet-purchase-success", receipt);
    push_wallet_balance(ctx, ev.socket.user.id);
    send_my_subscriptions(ctx, ev.socket.user.id);
    if (kind == "user") announce_user_tier(ctx, ev.socket.user.id);
    // A name colour needs its own message to the buyer as well, since send_my_subscriptions does
    // not cover that kind.
    if (kind == "namecolor") {
        send_my_namecolor(ctx, ev.socket.user.id);
        announce_name_colour(ctx, ev.socket.user.id);
    }
    // Every window shows the room's colour and offers the room's games from its running plan.
    if (kind == "room") announce_room_plan(ctx, room_code);
    // Lets the access object take in the new plan; it is called after the commit so that it reads
    // the stored state.
    access.plans_changed(ev.socket.user.id, kind);
    patrons_changed(ctx);
    ev.ack.ok(receipt);
}

// Buys a plan for someone else's room. It follows the order of buy, but whoever can see the room
// may pay, and no management right is needed.
void gift_room(ServerContext& ctx, SocketEvent& ev, const std::string& kind) {
    // The stem of the event names; "-sent", "-insufficient" and "-received" are added to it below.
    const std::string base = kind == "room" ? "gift-room-color" : "gift-room-crown";
    const json& p = ev.payload();
    if (!p.is_object())
        return fail(ev, ctx, "Send the room, tier and duration.", RefusalNote::always_error_msg);
    const auto request_id = request_id_of(p);
    if (!request_id) return fail(ev, ctx, bad_request_id, RefusalNote::always_error_msg);
    const std::string code = string_field(p, "roomCode"), tier_id = string_field(p, "tier");
    // The "gift" key never occurs in the fingerprint of buy, so one request id used for a purchase
    // and for a gift is recognised as two different requests.
    const std::string fingerprint = json{
        {"gift", kind},
        {"roomCode", code},
        {"tier", tier_id},
        {"duration",
         p.value("duration", json(1))}}.dump();
    // Comes before the room checks, so a resend is answered even if the sender can no longer see
    // the room.
    if (replay(ctx, ev, *request_id, fingerprint)) return;
    if (!services_enabled(ctx))
        return fail(ev, ctx, "Subscription services are currently disabled.",
                    RefusalNote::always_error_msg);
    ChannelStore store(ctx);
    auto c = store.find_by_code(code);
    // A direct message or a room the sender cannot see gives the same answer as a code that does
    // not exist.
    if (!c || c->is_dm || !store.can_see(*c, ev.socket.user))
        return fail(ev, ctx, "Room not found.", RefusalNote::always_error_msg);
    // Only the creator is sent to the room's own shop; senior staff of the room may use this way.
    if (c->created_by == ev.socket.user.id)
        return fail(ev, ctx, "Gift to another room; apply it to your own room from its shop.",
                    RefusalNote::always_error_msg);
    auto tier = find_tier(ctx, kind == "room" ? "room" : "crown", tier_id);
    if (!tier || !tier->active)
        return fail(ev, ctx, "That tier is not offered.", RefusalNote::always_error_msg);
    auto months =
        p.contains("duration") ? whole_number(p, "duration") : std::optional<std::int64_t>(1);
    // Ensures a value for the dereferenced multiplier_of below, as in buy.
    if (!months || !multiplier_of(*months))
        return fail(ev, ctx, "duration must be 1, 3, 6, 9 or 12.", RefusalNote::always_error_msg);
    const std::int64_t cost_zc = std::llround(tier->cost_zc * *multiplier_of(*months));
    std::string ref = "GIFT-" + random_hex(5);
    const json sent = {{"roomCode", code}, {"tier", tier->id}};
    std::optional<std::int64_t> until;
    {
        Database::Transaction tx(ctx.db);
        // A free tier skips the debit through the short circuit, so the error branch is entered
        // only when a real charge failed.
        if (cost_zc > 0 &&
            !wallet_debit_in_tx(ctx, ev.socket.user.id, cost_zc * 100,
                                {"purchase", ref, tier->name + " gift to " + c->name})) {
            const auto w = wallet_of(ctx, ev.socket.user.id);
            // Both figures are in whole coins. The balance is rounded down, so 1250 hundredths are
            // reported as 12.
            ctx.hub.emit_to_socket(
                ev.socket.id, base + "-insufficient",
                json{{"tier", tier->id}, {"need", cost_zc}, {"have", w.total_centavos() / 100}});
            return ev.ack.fail("Insufficient balance");
        }
        // The row is stored under the sender's user_id and the room's code, so the room runs the
        // plan while colour_holdings counts it among what the sender paid for.
        until = grant(ctx, ev.socket.user.id, kind, *tier, code, *months * month_ms);
        remember(ctx, ev.socket.user.id, *request_id, fingerprint, base + "-sent", sent, sent);
        tx.commit();
    }
    ctx.hub.emit_to_socket(ev.socket.id, base + "-sent", sent);
    // The room's owner hears of it in every window.
    const auto plan = running_plan(ctx, kind, 0, code);
    // "running" can differ from the gifted "tier": glow given to a room on grand waits behind it,
    // so the owner learns what the room shows now and when the gift ends.
    ctx.hub.emit_to_user(c->created_by, base + "-received",
                         json{{"from", ev.socket.user.display_name},
                              {"tier", tier->id},
                              {"channelCode", code},
                              {"duration", *months},
                              {"color", tier->color},
                              {"roomName", c->name},
                              {"expiresAt", until ? json(iso_time(*until)) : json(nullptr)},
                              {"running", plan ? json(plan->tier) : json(nullptr)}});
    // Only room colours are redrawn from this event; a gifted crown does not change them.
    if (kind == "room") announce_room_plan(ctx, code);
    push_wallet_balance(ctx, ev.socket.user.id);
    patrons_changed(ctx);
    ev.ack.ok(sent);
}

// The first catalogue. Prices are whole coins per month, except for the ID, which is paid once.
// The `extra` JSON carries the limits and feature flags that tier_extra reads, and `sort` is the
// rank that perk_tier compares for the user tiers.
const char* seed_sql =
    "INSERT INTO service_tiers(category, tier_id, name, description, features, color, cost_zc, "
    "badge, active, sort, extra) VALUES"
    " ('user', 'basic', 'Basic', 'A coloured name', '[\"Coloured nickname\"]', '#3B82F6', 10, '⭐', "
    "1, 1, '{\"roomOwnerLimit\":2,\"nicknameCharLimit\":20}'),"
    " ('user', 'premium', 'Premium', 'More rooms and perks', '[\"Coloured nickname\",\"Screen "
    "share\"]', '#A855F7', 25, '💎', 1, 2,"
    "  '{\"roomOwnerLimit\":5,\"nicknameCharLimit\":24,\"featureScreenshare\":true}'),"
    " ('user', 'mythic', 'Mythic', 'Everything', '[\"Every perk\"]', '#F59E0B', 60, '🔥', 1, 3,"
    "  "
    "'{\"roomOwnerLimit\":999999,\"nicknameCharLimit\":30,\"featureScreenshare\":true,"
    "\"featureYtmusic\":true,\"featureKaraoke\":true,\"featureImage\":true}'),"
    " ('room', 'glow', 'Glow', 'A coloured room', '[\"Room colour glow\"]', '#22C55E', 15, '🟢', "
    "1, 1, '{\"maxUsers\":50}'),"
    " ('room', 'grand', 'Grand', 'A big room', '[\"Room colour glow\",\"Room games\"]', '#EF4444', "
    "40, '🔴', 1, 2,"
    "  '{\"maxUsers\":null,\"featureGame\":true,\"canRename\":true}'),"
    " ('crown', 'gold', 'Gold Crown', 'Top of the list', '[]', '#F5B301', 30, '', 1, 1, '{}'),"
    " ('crown', 'silver', 'Silver Crown', 'Near the top', '[]', '#C0C0C0', 15, '', 1, 2, '{}'),"
    " ('badge', 'star', 'Star', 'A star by your name', '[]', '#FACC15', 5, '🌟', 1, 1, '{}'),"
    " ('badge', 'heart', 'Heart', 'A heart by your name', '[]', '#F43F5E', 5, '💖', 1, 2, '{}'),"
    " ('id', 'vip', 'VIP ID', 'A short special ID', '[\"Short ID\"]', '#14B8A6', 100, '🪪', 1, "
    "1, '{}'),"
    " ('highlight', 'sunrise', 'Sunrise', 'A warm accent', '[]', '#F5B301', 8, '', 1, 1, '{}'),"
    " ('voicerec', 'studio', 'Studio', 'Record your voice', '[]', '#0EA5E9', 12, '', 1, 1, "
    "'{\"voiceRecordSeconds\":90,\"voiceRecordMax\":10}'),"
    " ('soundfx', 'fx', 'Sound FX', 'A sound card', '[]', '#E0457B', 10, '', 1, 1, '{}'),"
    " ('gif', 'gif', 'GIF Picker', 'Send GIFs', '[]', '#10B981', 6, '', 1, 1, '{}')";

// What a user's running plans show to others: name colour, badges, crown and highlight.
void add_look(ServerContext& ctx, std::int64_t id, json& user) {
    // Used for the user's own data and for the cards others see, so nothing private such as
    // balances or end times may be added here.
    const json sub = one_of(subs_of(ctx, id, "user"));
    user["subTier"] = sub.is_null() ? json(nullptr) : sub["tier"];
    user["subColor"] = sub.is_null() ? json(nullptr) : sub["color"];
    // A chosen name colour paints the name instead of the tier's.
    if (const auto paint = name_colour_paint(ctx, id)) {
        // Only the colour is replaced; "subTier" still names the user plan, or stays null for
        // someone with a name colour alone.
        user["subColor"] = paint->colour;
        if (!paint->gradient.empty()) user["nameGradient"] = paint->gradient;
    }
    const json crown = one_of(subs_of(ctx, id, "crown"));
    user["crownSubTier"] = crown.is_null() ? json(nullptr) : crown["tier"];
    json tiers = json::array();
    for (const auto& s : subs_of(ctx, id, "badge")) tiers.push_back(s["tier"]);
    user["badgeTiers"] = tiers;
    // Null means that the user never chose, an empty list that the user chose to show none;
    // clients can tell the two apart.
    auto shown = ctx.db.query_text("SELECT badge_display FROM service_prefs WHERE user_id = ?", id);
    json display = shown ? json::parse(*shown, nullptr, false) : json(nullptr);
    user["badgeDisplay"] = display.is_array() ? display : json(nullptr);
    // Goes through the same choice as the user's own window, so others see the same highlight.
    const std::string hl = shown_highlight(ctx, id, subs_of(ctx, id, "highlight"));
    user["highlightTier"] = hl.empty() ? json(nullptr) : json(hl);
}

// ---- staff: colours and subscriptions ----------------------------------------------------

std::string tier_name(ServerContext& ctx, const std::string& kind, const std::string& tier) {
    // Falls back to the tier's id when the catalogue has no such row, so a message never has an
    // empty name.
    auto t = find_tier(ctx, category_of(kind).value_or(kind), tier);
    return t ? t->name : tier;
}
// Zero stands for "no end" and becomes null.
json expiry_json(std::int64_t ms) { return ms ? json(iso_time(ms)) : json(nullptr); }

// What colours a user holds now: the name colour plan (with the plans queued behind it), each
// message highlight, and the room colours the user paid for, by room.
json colour_holdings(ServerContext& ctx, std::int64_t user_id) {
    // All four keys are present from the start, so the staff window can read them for a user who
    // holds nothing.
    json h = {{"user", nullptr},
              {"namecolor", nullptr},
              {"highlights", json::array()},
              {"rooms", json::array()}};
    // The first plan is the one shown; those queued behind it are listed as paused, without dates.
    const auto plans = held_plans(ctx, "user", user_id, "");
    if (!plans.empty()) {
        auto t = find_tier(ctx, "user", plans.front().tier);
        json paused = json::array();
        for (std::size_t i = 1; i < plans.size(); ++i)
            paused.push_back({{"name", tier_name(ctx, "user", plans[i].tier)}});
        h["user"] = {{"name", t ? t->name : plans.front().tier},
                     {"color", t ? t->color : ""},
                     {"expires_at", expiry_json(plans.front().expires)},
                     {"paused", paused}};
    }
    const json highlights = subs_of(ctx, user_id, "highlight");
    // Marks the highlight that others see, by the same rule as the user's own window.
    const std::string shown = shown_highlight(ctx, user_id, highlights);
    for (const auto& x : highlights) {
        const std::string tier = x["tier"].get<std::string>();
        h["highlights"].push_back({{"tier", tier},
                                   {"name", tier_name(ctx, "highlight", tier)},
                                   {"color", x["color"]},
                                   {"expires_at", x["expires_at"]},
                                   {"active", tier == shown}});
    }
    // Grouped by room because one user may have several queued plans for it; MAX gives the end of
    // the last. The inner join drops rooms that no longer exist.
    auto st = ctx.db.prepare(
        "SELECT s.room_code, MAX(s.expires_at), c.id, c.name FROM service_subscriptions s"
        " JOIN channels c ON c.code = s.room_code"
        " WHERE s.user_id = ? AND s.sub_type = 'room' AND s.expires_at > ?"
        " GROUP BY s.room_code ORDER BY c.name");
    st.bind_all(user_id, ctx.clock.now_ms());
    while (st.step()) {
        // Name and colour come from the plan the room runs now, which may have been paid for by
        // someone else, while the end time is that of this user's own plans.
        const auto plan = running_plan(ctx, "room", 0, st.get_text(0));
        h["rooms"].push_back({{"room_id", st.get_int(2)},
                              {"room_name", st.get_text(3)},
                              {"name", plan ? tier_name(ctx, "room", plan->tier) : ""},
                              {"color", plan ? plan->color : ""},
                              {"expires_at", expiry_json(st.get_int(1))}});
    }
    return h;
}

// Every window redraws a room's colour from this.
void announce_room_plan(ServerContext& ctx, const std::string& room_code) {
    // Reads the current state, so the same call serves a purchase, a gift and a revocation. Nulls
    // tell the windows to remove the colour.
    const auto plan = running_plan(ctx, "room", 0, room_code);
    ctx.hub.emit_to_all("room:sub_updated",
                        json{{"channelCode", room_code},
                             {"owner_sub_tier", plan ? json(plan->tier) : json(nullptr)},
                             {"owner_sub_color", plan ? json(plan->color) : json(nullptr)}});
}

// Ends a user's plans of one kind now (room plans: of one room, or of every room when
// `room_code` is empty); answers the rooms whose colour changed.
std::vector<std::string> end_plans(ServerContext& ctx, std::int64_t user_id,
                                   const std::string& kind, const std::string& room_code = "",
                                   const std::string& tier = "") {
    // Empty `room_code` or `tier` act as "all", which is why each is bound twice in the
    // statements: once for the test against '' and once for the comparison.
    std::vector<std::string> rooms;
    if (kind == "room") {
        // The rooms must be collected before the DELETE, since afterwards no row is left to name
        // them.
        auto st = ctx.db.prepare(
            "SELECT DISTINCT room_code FROM service_subscriptions WHERE user_id = ? AND sub_type = "
            "'room' AND (? = '' OR room_code = ?) AND (expires_at IS NULL OR expires_at > ?)");
        st.bind_all(user_id, room_code, room_code, ctx.clock.now_ms());
        while (st.step()) rooms.push_back(st.get_text(0));
    }
    // Removes the running and the queued plans of the kind; rows that have already expired stay
    // untouched.
    ctx.db.exec(
        "DELETE FROM service_subscriptions WHERE user_id = ? AND sub_type = ?"
        " AND (? = '' OR room_code = ?) AND (? = '' OR tier = ?)"
        " AND (expires_at IS NULL OR expires_at > ?)",
        user_id, kind, room_code, room_code, tier, tier, ctx.clock.now_ms());
    // Forgets the saved choice if it named an ended highlight, so buying that highlight again
    // later does not bring the old choice back.
    if (kind == "highlight")
        ctx.db.exec(
            "UPDATE service_prefs SET highlight_tier = NULL WHERE user_id = ? AND (? = '' OR "
            "highlight_tier = ?)",
            user_id, tier, tier);
    return rooms;
}

// After a revocation: the user's own windows, everyone's view of the name and the rooms.
void announce_revoked(ServerContext& ctx, std::int64_t user_id,
                      const std::vector<std::string>& rooms) {
    // Call it after the commit, because each of these messages is built from what the database
    // holds at that moment.
    send_my_subscriptions(ctx, user_id);
    announce_user_tier(ctx, user_id);
    for (const auto& code : rooms) announce_room_plan(ctx, code);
}

// Checks for an administrator and finds the account named in the event. When it answers nothing,
// the refusal has already been sent, so callers just return.
std::optional<UserRow> staff_target(ServerContext& ctx, SocketEvent& ev) {
    if (!ev.socket.user.is_admin) {
        fail(ev, ctx, "Only administrators can do that.");
        return std::nullopt;
    }
    // A missing or malformed id and an unknown account give the same answer.
    const auto uid = id_field(ev.payload(), "userId");
    auto row = uid ? ctx.accounts.find_user(*uid) : std::nullopt;
    if (!row) fail(ev, ctx, "User not found.");
    return row;
}

void on_get_user_colors(ServerContext& ctx, SocketEvent& ev) {
    auto target = staff_target(ctx, ev);
    if (!target) return;
    ev.ack.ok({{"holdings", colour_holdings(ctx, target->id)}});
}

// Each branch first makes sure that there is something to end, so that no audit entry is written
// for a revocation without effect; only "all" skips that test.
void on_revoke_color(ServerContext& ctx, SocketEvent& ev) {
    auto target = staff_target(ctx, ev);
    if (!target) return;
    const json& p = ev.payload();
    const std::string kind = string_field(p, "kind");
    std::vector<std::string> rooms;
    json details = {{"kind", kind}};
    std::string message;
    {
        // Covers the removal and its audit entry. The refusals below return before the commit.
        Database::Transaction tx(ctx.db);
        if (kind == "user") {
            // held_plans includes queued plans, and end_plans removes them as well, so no paused
            // plan takes over after the revocation.
            if (held_plans(ctx, "user", target->id, "").empty())
                return fail(ev, ctx, "This user has no name color.");
            end_plans(ctx, target->id, "user");
            message = "Name color revoked.";
        } else if (kind == "highlight") {
            const std::string tier = string_field(p, "tier");
            // Needed because end_plans takes an empty tier to mean every highlight.
            if (tier.empty()) return fail(ev, ctx, "Name the highlight to revoke.");
            bool held = false;
            for (const auto& x : subs_of(ctx, target->id, "highlight"))
                held = held || x["tier"] == tier;
            if (!held) return fail(ev, ctx, "This user has no such highlight.");
            end_plans(ctx, target->id, "highlight", "", tier);
            details["tier"] = tier;
            message = "Highlight revoked.";
        } else if (kind == "room") {
            const auto room_id = id_field(p, "roomId");
            // The window sends the room's numeric id, while subscriptions are stored under the
            // room code.
            auto code = room_id
                            ? ctx.db.query_text("SELECT code FROM channels WHERE id = ?", *room_id)
                            : std::nullopt;
            if (!code) return fail(ev, ctx, "Room not found.");
            rooms = end_plans(ctx, target->id, "room", *code);
            // end_plans lists the rooms in which it found active plans, so an empty list shows
            // that nothing was held.
            if (rooms.empty()) return fail(ev, ctx, "This user holds no color for that room.");
            details["roomId"] = *room_id;
            message = "Room color revoked.";
        } else if (kind == "all") {
            // Ends user, highlight and room plans, and succeeds even when the user holds none of
            // them.
            end_plans(ctx, target->id, "user");
            end_plans(ctx, target->id, "highlight");
            rooms = end_plans(ctx, target->id, "room");
            message = "All colors revoked.";
        } else if (kind == "namecolor") {
            return fail(ev, ctx, "This user has no custom name color.");
        } else {
            return fail(ev, ctx, "kind must be user, namecolor, highlight, room or all.");
        }
        // Written inside the transaction, so a revocation is not stored without its record.
        audit(ctx, AuditEntry(ev.socket.user.id, "revoke_color", "user_mgmt")
                       .on_user(target->id)
                       .rated("warning")
                       .with(details));
        tx.commit();
    }
    announce_revoked(ctx, target->id, rooms);
    // Read again after the commit, so the staff window can redraw from the answer without another
    // request.
    ev.ack.ok({{"message", message}, {"holdings", colour_holdings(ctx, target->id)}});
}

// The subscriptions window: every active user, room and crown plan of every user.
void on_admin_subscriptions(ServerContext& ctx, SocketEvent& ev) {
    if (!ev.socket.user.is_admin) return fail(ev, ctx, "Only administrators can do that.");
    // The join uses sub_type directly as the category, which works because user, room and crown
    // are named alike in both tables. Adding room_crown to the list would need the mapping of
    // category_of.
    auto st = ctx.db.prepare(
        "SELECT s.sub_type, s.tier, COALESCE(t.color, ''), s.expires_at, s.user_id, u.username,"
        " s.room_code, COALESCE(c.name, '') FROM service_subscriptions s"
        " JOIN users u ON u.id = s.user_id"
        " LEFT JOIN service_tiers t ON t.category = s.sub_type AND t.tier_id = s.tier"
        " LEFT JOIN channels c ON c.code = s.room_code AND s.room_code <> ''"
        " WHERE s.sub_type IN ('user', 'room', 'crown')"
        " AND (s.expires_at IS NULL OR s.expires_at > ?)"
        " ORDER BY s.sub_type, u.username COLLATE NOCASE, s.expires_at");
    st.bind(1, ctx.clock.now_ms());
    json list = json::array();
    while (st.step())
        list.push_back(
            {{"sub_type", st.get_text(0)},
             {"tier", st.get_text(1)},
             {"color", st.get_text(2)},
             {"expires_at", st.is_null(3) ? json(nullptr) : json(iso_time(st.get_int(3)))},
             {"user_id", st.get_int(4)},
             {"username", st.get_text(5)},
             {"room_code", st.get_text(6)},
             {"room_name", st.get_text(7)}});
    // The list travels as an event and the acknowledgement carries only its length.
    ctx.hub.emit_to_socket(ev.socket.id, "admin-subscriptions", list);
    if (ev.ack) ev.ack.ok({{"count", list.size()}});
}

void on_admin_revoke_subscription(ServerContext& ctx, PlanAccess& access, SocketEvent& ev) {
    // Also performs the administrator check, so it must stay the first step.
    auto target = staff_target(ctx, ev);
    if (!target) return;
    const std::string kind = string_field(ev.payload(), "subType");
    // Besides the name colour, room and crown plans, the staff may end the plans that unlock a
    // feature: voice recording (the studio), the sound card and the GIF picker.
    if (kind != "user" && kind != "room" && kind != "crown" && kind != "voicerec" &&
        kind != "soundfx" && kind != "gif")
        return fail(ev, ctx, "subType must be user, room, crown, voicerec, soundfx or gif.");
    std::vector<std::string> rooms;
    {
        Database::Transaction tx(ctx.db);
        // Counted before deleting, so that a kind the user does not hold is refused without an
        // audit entry.
        if (!ctx.db
                 .query_int("SELECT COUNT(*) FROM service_subscriptions WHERE user_id = ? AND "
                            "sub_type = ? AND (expires_at IS NULL OR expires_at > ?)",
                            target->id, kind, ctx.clock.now_ms())
                 .value_or(0))
            return fail(ev, ctx, "This user has no such subscription.");
        // No room is given, so for "room" this ends the user's plans in every room; the answer
        // lists the rooms to redraw and is empty for the other kinds.
        rooms = end_plans(ctx, target->id, kind);
        audit(ctx, AuditEntry(ev.socket.user.id, "revoke_subscription", "user_mgmt")
                       .on_user(target->id)
                       .rated("warning")
                       .with({{"subType", kind}}));
        tx.commit();
    }
    announce_revoked(ctx, target->id, rooms);
    // Called after the commit, like in buy, so that features tied to the plan are judged by the
    // stored state.
    access.plans_changed(target->id, kind);
    if (ev.ack) ev.ack.ok();
}

}  // namespace shop

using namespace shop;

// `sub_type` must be "room" or "room_crown"; another kind would be searched by user id 0 and not
// by the room.
std::optional<std::string> room_service_tier(ServerContext& ctx, const std::string& room_code,
                                             const std::string& sub_type) {
    const auto plan = running_plan(ctx, sub_type, 0, room_code);
    if (!plan) return std::nullopt;
    return plan->tier;
}

// The handlers keep a reference to ctx, which must outlive them, and those that need `access` hold
// their own copy of the shared pointer.
void register_services(FeatureRegistry& r, ServerContext& ctx,
                       const std::shared_ptr<PlanAccess>& access) {
    r.limit_events("purchases", {"wallet-buy-subscription", "gift-room-color", "gift-room-crown",
                                 "set-badge-display", "set-highlight-display"});
    // A NULL expires_at marks a plan without an end, and an empty room_code one that belongs to no
    // room. The two indexes serve the lookups by user and by room in held_plans.
    r.add_migration(
        "services-001-tables",
        "CREATE TABLE service_tiers ("
        " category TEXT NOT NULL, tier_id TEXT NOT NULL, name TEXT NOT NULL, description TEXT NOT "
        "NULL DEFAULT '',"
        " features TEXT NOT NULL DEFAULT '[]', color TEXT NOT NULL DEFAULT '', cost_zc INTEGER NOT "
        "NULL CHECK (cost_zc >= 0),"
        " badge TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1, sort INTEGER NOT NULL "
        "DEFAULT 0,"
        " extra TEXT NOT NULL DEFAULT '{}', PRIMARY KEY (category, tier_id));"
        "CREATE TABLE service_subscriptions ("
        " id INTEGER PRIMARY KEY,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " sub_type TEXT NOT NULL, tier TEXT NOT NULL, room_code TEXT NOT NULL DEFAULT '',"
        " expires_at INTEGER, created_at INTEGER NOT NULL);"
        "CREATE INDEX service_subscriptions_user ON service_subscriptions(user_id, sub_type);"
        "CREATE INDEX service_subscriptions_room ON service_subscriptions(room_code, sub_type);"
        "CREATE TABLE service_prefs ("
        " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
        " highlight_tier TEXT, badge_display TEXT);");
    // Part of the migrations, so the tiers must come after the table they go into.
    r.add_migration("services-002-catalogue", seed_sql);
    // The key of user and request id makes a second entry for the same purchase impossible; the
    // index on created_at serves the daily clean-up in remember.
    r.add_migration("services-003-requests",
                    "CREATE TABLE service_requests ("
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " request_id TEXT NOT NULL, fingerprint TEXT NOT NULL, event TEXT NOT NULL,"
                    " payload TEXT NOT NULL, answer TEXT NOT NULL, created_at INTEGER NOT NULL,"
                    " PRIMARY KEY (user_id, request_id));"
                    "CREATE INDEX service_requests_created ON service_requests(created_at);");

    // Longer names for the grand room tier, and the name colour plans of the colour studio.
    r.add_migration(
        "services-004-limits-and-name-colours",
        "UPDATE service_tiers SET extra = json_set(extra, '$.roomNameCharLimit', 80) WHERE "
        "category = 'room' AND tier_id = 'grand' AND json_extract(extra, '$.roomNameCharLimit') IS "
        "NULL;"
        "INSERT OR IGNORE INTO service_tiers(category, tier_id, name, description, features, "
        "color, "
        "cost_zc, badge, active, sort, extra) VALUES"
        " ('namecolor', 'palette', 'Palette', 'Pick your name colour from a curated palette',"
        "  '[\"12 curated colours\"]', '#4338CA', 20, '🎨', 1, 1,"
        "  '{\"freePick\":false,\"palette\":[\"#E03131\",\"#C2255C\",\"#9C36B5\",\"#6741D9\","
        "\"#3B5BDB\",\"#1971C2\",\"#0C8599\",\"#099268\",\"#2F9E44\",\"#66A80F\",\"#E8590C\","
        "\"#F08C00\"]}'),"
        " ('namecolor', 'spectrum', 'Spectrum', 'Any colour, rainbows and your own gradient',"
        "  '[\"Any colour\",\"Rainbows and gradients\",\"Animated\"]', '#7E22CE', 35, '🌈', 1, 2,"
        "  '{\"freePick\":true,\"animate\":true,\"perkTier\":\"premium\"}')");

    r.add_route("GET", "/api/services",
                [&ctx](const HttpRequest&, Reply reply) { reply(HttpResponse::ok(catalog(ctx))); });

    // Answers only the window that asked, by passing its socket id; changes elsewhere in the code
    // go to all of the user's windows.
    r.on_event("get-my-subscription", [&ctx](SocketEvent& ev) {
        send_my_subscriptions(ctx, ev.socket.user.id, ev.socket.id);
        ev.ack.ok();
    });
    // `access` is captured by value, so the object lives as long as the handler.
    r.on_event("wallet-buy-subscription",
               [&ctx, access](SocketEvent& ev) { buy(ctx, *access, ev); });
    r.on_event("gift-room-color", [&ctx](SocketEvent& ev) { gift_room(ctx, ev, "room"); });
    // The stored kind is "room_crown", although the event says crown; "crown" would be a plan for
    // the user.
    r.on_event("gift-room-crown", [&ctx](SocketEvent& ev) { gift_room(ctx, ev, "room_crown"); });

    r.on_event("set-badge-display", [&ctx](SocketEvent& ev) {
        const json& p = ev.payload();
        // An empty list is allowed and hides the badge.
        if (!p.is_object() || !p.contains("badges") || !p["badges"].is_array() ||
            p["badges"].size() > 1)
            return fail(ev, ctx, "Send a list of at most one badge.",
                        RefusalNote::always_error_msg);
        json badges = json::array();
        for (const auto& b : p["badges"]) {
            if (!b.is_string())
                return fail(ev, ctx, "Send a list of at most one badge.",
                            RefusalNote::always_error_msg);
            const std::string tier = b.get<std::string>();
            bool owned = false;
            // subs_of returns active plans only, so an expired badge can no longer be chosen.
            for (const auto& s : subs_of(ctx, ev.socket.user.id, "badge"))
                owned = owned || s["tier"] == tier;
            // The top user tiers show their own badge.
            if (!owned && (tier == "mythic" || tier == "apex"))
                for (const auto& s : subs_of(ctx, ev.socket.user.id, "user"))
                    owned = owned || s["tier"] == tier;
            if (!owned)
                return fail(ev, ctx, "You do not own that badge.", RefusalNote::always_error_msg);
            // The stored list is built from checked entries instead of copying the client's array.
            badges.push_back(tier);
        }
        // The row is shared with the highlight choice. The update names only badge_display, so the
        // other column keeps its value.
        ctx.db.exec(
            "INSERT INTO service_prefs(user_id, badge_display) VALUES(?, ?) "
            "ON CONFLICT(user_id) DO UPDATE SET badge_display = excluded.badge_display",
            ev.socket.user.id, badges.dump());
        ctx.hub.emit_to_user(ev.socket.user.id, "badge-display-updated", json{{"badges", badges}});
        // The badge beside the name is public: every window's member rows follow.
        ctx.hub.emit_to_all("user-profile-changed",
                            json{{"userId", ev.socket.user.id}, {"badgeDisplay", badges}});
        ev.ack.ok({{"badges", badges}});
    });

    r.on_event("set-highlight-display", [&ctx](SocketEvent& ev) {
        const std::string tier = string_field(ev.payload(), "tier");
        // Also refuses an empty or missing tier, since no owned highlight matches it.
        bool owned = false;
        for (const auto& s : subs_of(ctx, ev.socket.user.id, "highlight"))
            owned = owned || s["tier"] == tier;
        if (!owned)
            return fail(ev, ctx, "You do not own that highlight.", RefusalNote::always_error_msg);
        // Touches highlight_tier alone and leaves the badge choice in the same row as it is.
        ctx.db.exec(
            "INSERT INTO service_prefs(user_id, highlight_tier) VALUES(?, ?) "
            "ON CONFLICT(user_id) DO UPDATE SET highlight_tier = excluded.highlight_tier",
            ev.socket.user.id, tier);
        // Sent to all of the user's windows, so the others take over the new highlight too.
        send_my_subscriptions(ctx, ev.socket.user.id);
        ev.ack.ok();
    });

    r.add_user_fields([&ctx](const AuthUser& u, json& user) {
        add_look(ctx, u.id, user);
        // Takes the limit from the user plan alone; a user tier that comes with a name colour plan
        // does not raise it.
        const json sub = one_of(subs_of(ctx, u.id, "user"));
        // The display-name limit of the running tier, which the rename check reads.
        const json extra = sub.is_null() ? json::object()
                                         : tier_extra(ctx, "user", sub["tier"].get<std::string>());
        // A negative number or a text is ignored, and the field is then left out.
        if (extra.contains("nicknameCharLimit") && extra["nicknameCharLimit"].is_number_unsigned())
            user["nicknameCharLimit"] = extra["nicknameCharLimit"];
    });
    // Everyone else sees the same colours, badges and crown on the user's messages and rows.
    r.add_card_fields([&ctx](std::int64_t id, json& card) { add_look(ctx, id, card); });

    // The room browser's colours, crowns and crown order, and the Gift Room tab, read these.
    // A list asks once which rooms hold a plan, so that the rooms without one cost nothing.
    r.add_channel_list_fields([&ctx](const AuthUser&) -> ChannelFieldsHook {
        // Runs once per list and per viewer; the hook returned below is then called for each room.
        auto st = ctx.db.prepare(
            "SELECT DISTINCT room_code FROM service_subscriptions "
            "WHERE sub_type IN ('room', 'room_crown') AND expires_at > ?");
        st.bind(1, ctx.clock.now_ms());
        // Shared, so copies of the hook use one set and the set lives as long as the last of them.
        auto held = std::make_shared<std::set<std::string>>();
        while (st.step()) held->insert(st.get_text(0));
        return [&ctx, held](const ChannelRow& c, const AuthUser&, json& channel) {
            // Most of the saving lies here: a room outside the set returns before any query, the
            // others need up to two plan lookups.
            if (c.is_dm || !held->count(c.code)) return;
            const std::string& code = c.code;
            if (auto plan = running_plan(ctx, "room", 0, code)) {
                channel["owner_sub_tier"] = plan->tier;
                channel["owner_sub_color"] = plan->color;
            }
            // Room crown plans form a queue of their own, so a room can have a colour, a crown or
            // both.
            if (auto plan = running_plan(ctx, "room_crown", 0, code)) {
                channel["owner_crown_tier"] = plan->tier;
                channel["owner_crown_color"] = plan->color;
            }
        };
    });

    // The perks of the user's perk tier, which other features check on the server.
    r.provide_perk_check([&ctx](std::int64_t user_id, const std::string& perk) {
        // Translates the short perk names other features ask for into the keys of the tier's extra
        // JSON. A name missing here is always denied.
        static const std::map<std::string, std::string> flags = {{"screen", "featureScreenshare"},
                                                                 {"ytmusic", "featureYtmusic"},
                                                                 {"karaoke", "featureKaraoke"},
                                                                 {"image", "featureImage"}};
        const auto flag = flags.find(perk);
        if (flag == flags.end()) return false;
        // Uses perk_tier and not the plain user plan, so perks that come with a name colour plan
        // count as well.
        const auto tier = perk_tier(ctx, user_id);
        if (!tier) return false;
        const json extra = tier_extra(ctx, "user", *tier);
        const auto it = extra.find(flag->second);
        // Only a JSON true grants the perk; a missing key, the number 1 or the text "true" do not.
        return it != extra.end() && it->is_boolean() && it->get<bool>();
    });

    // The staff's view of an account: its colour tier's name, its balance for those who may see
    // money, and in the member profile every service it holds.
    r.add_member_fields([&ctx](std::int64_t id, const MemberView& view, json& m) {
        // Without a running plan the three fields are left out and not set to null.
        if (auto plan = running_plan(ctx, "user", id, "")) {
            m["subTier"] = plan->tier;
            m["subLabel"] = tier_name(ctx, "user", plan->tier);
            m["subColor"] = plan->color;
        }
        if (view.money) {
            const WalletBalance w = wallet_of(ctx, id);
            // The balance is in hundredths and rounded down, the coins are whole: a balance of
            // 1250 with 3 coins shows 15.
            m["zcBalance"] = w.balance / 100 + w.coins;
        }
        // Short views stop here and are spared the list of services below.
        if (!view.profile) return;
        // Lists everything active that the user paid for, queued plans and room plans included,
        // with endless IDs last.
        auto st = ctx.db.prepare(
            "SELECT s.sub_type, s.tier, s.expires_at, COALESCE(c.name, '') FROM "
            "service_subscriptions s LEFT JOIN channels c ON c.code = s.room_code AND "
            "s.room_code <> '' WHERE s.user_id = ? AND (s.expires_at IS NULL OR s.expires_at > ?) "
            "ORDER BY s.expires_at IS NULL, s.expires_at, s.id");
        st.bind_all(id, ctx.clock.now_ms());
        // The rows are copied out first because find_tier runs a query for each, which would
        // otherwise happen while this one is still open.
        std::vector<std::tuple<std::string, std::string, std::optional<std::int64_t>, std::string>>
            rows;
        while (st.step())
            rows.emplace_back(st.get_text(0), st.get_text(1),
                              st.is_null(2) ? std::nullopt : std::optional(st.get_int(2)),
                              st.get_text(3));
        json subs = json::array();
        for (const auto& [kind, tier, expires, room] : rows) {
            // A tier missing from the catalogue is listed by its id with an empty colour, so the
            // staff still see that it is held.
            auto t = find_tier(ctx, category_of(kind).value_or(kind), tier);
            json e = {{"name", t ? t->name : tier},
                      {"type", kind},
                      {"color", t ? t->color : ""},
                      {"expiresAt", expires ? json(iso_time(*expires)) : json(nullptr)}};
            // Only plans tied to a room that still exists have a name here; the join gives an
            // empty one for the rest.
            if (!room.empty()) e["room"] = room;
            subs.push_back(std::move(e));
        }
        m["subscriptions"] = subs;
    });

    r.limit_events("moderation", {"admin-revoke-color", "admin-revoke-subscription"});
    r.on_event("admin-get-user-colors", [&ctx](SocketEvent& ev) { on_get_user_colors(ctx, ev); });
    r.on_event("admin-revoke-color", [&ctx](SocketEvent& ev) { on_revoke_color(ctx, ev); });
    r.on_event("admin-get-subscriptions",
               [&ctx](SocketEvent& ev) { on_admin_subscriptions(ctx, ev); });
    r.on_event("admin-revoke-subscription",
               [&ctx, access](SocketEvent& ev) { on_admin_revoke_subscription(ctx, *access, ev); });

    // The numbers of the running user or room tier that other features enforce.
    r.provide_tier_limits([&ctx](std::int64_t user_id, const std::string& room_code,
                                 const std::string& name) -> std::optional<std::int64_t> {
        // The room code decides whose plan is asked: an empty one means the user's, any other the
        // room's, and user_id is then ignored.
        const std::string kind = room_code.empty() ? "user" : "room";
        const auto plan = running_plan(ctx, kind, user_id, room_code);
        if (!plan) return std::nullopt;
        const json extra = tier_extra(ctx, kind, plan->tier);
        const auto it = extra.find(name);
        // A null, a zero, a fraction or a text does not count as a limit. The grand room tier has
        // "maxUsers" null, so asking for it answers nothing.
        if (it != extra.end() && it->is_number_integer() && it->get<std::int64_t>() > 0)
            return it->get<std::int64_t>();
        // A user tier without its own room number lets its holder into one room at a time.
        if (name == "roomOwnerLimit") return 1;
        return std::nullopt;
    });

    // The shop is closed unless this setting is "true", so demo data has to open it.
    r.on_seed_demo([](ServerContext& c) { c.settings.set_default("services_enabled", "true"); });
}

}  // namespace zc
