/*
 * Sells two kinds of gift over socket events: subscription gifts, which grant a tier to another
 * user, and mic gifts, which post a chat line and play an effect in a room. Both read the payload,
 * answer a repeated request from what was remembered, check the parties, then debit, log and
 * remember the answer in one transaction. Clients hear of the gift after the commit. The code also
 * creates and seeds the gift tables, lists the gifts over HTTP and adds gift details to chat
 * messages. Prices are whole coins, while wallet debits and gift_log use hundredths of a coin.
 */
#include "features/wallet/gifts.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/text.h"
#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"
#include "core/social.h"
#include "features/wallet/name_colours.h"
#include "features/wallet/shop.h"
#include "features/wallet/wallet.h"

namespace zc {
namespace {

using shop::Tier;

// The subscription gifts: the event's kind, the subscription it grants.
struct GiftKind {
    const char* kind;
    const char* sub_type;
};
// The kind builds the event names, such as "gift-user-color" and "gift-color-received", while the
// second value selects the subscription. They differ for "color", which grants "user", so the two
// must not be swapped.
constexpr GiftKind gift_kinds[] = {{"color", "user"},
                                   {"badge", "badge"},
                                   {"crown", "crown"},
                                   {"highlight", "highlight"},
                                   {"namecolor", "namecolor"}};

// A gift's length: a week, two weeks, or whole months. Weeks cost their share of a month, with no
// discount for longer gifts.
struct GiftDuration {
    std::int64_t days = 0;
    json sent;          // as the client named it, for the request fingerprint
    json shown;         // as the recipient's pop-up reads it: months as a number, weeks as text
    int numerator = 0;  // price factor numerator over `denominator`
    int denominator = 1;
};

// A missing or null duration means one month; a value that is not offered gives nothing, which the
// caller refuses later.
std::optional<GiftDuration> duration_of(const json& p) {
    auto it = p.find("duration");
    if (it == p.end() || it->is_null()) return GiftDuration{30, 1, 1, 1, 1};
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        // A week is priced as 7/30 of a month, matching the thirty days a month counts for.
        if (s == "w1") return GiftDuration{7, s, "1 week", 7, 30};
        if (s == "w2") return GiftDuration{14, s, "2 weeks", 14, 30};
    }
    auto months = whole_number(p, "duration");
    if (!months && it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        // Accepts months sent as text. Two digits at most keep stoll within range, and storing the
        // number rather than the text gives "3" and 3 the same fingerprint.
        if (s.size() <= 2 && !s.empty() && s.find_first_not_of("0123456789") == std::string::npos)
            months = std::stoll(s);
    }
    if (!months) return std::nullopt;
    switch (*months) {
        case 1:
        case 3:
        case 6:
        case 9:
        case 12:
            // Three months become 90 days at a factor of 3/1.
            return GiftDuration{*months * 30, *months, *months, static_cast<int>(*months), 1};
        default:
            return std::nullopt;
    }
}

// max(1, ceil(monthly cost x factor)) coins.
std::int64_t gift_price(std::int64_t monthly, const GiftDuration& d) {
    // Adding the denominator less one makes the integer division round up. At 100 coins a month,
    // one week is (700 + 29) / 30 = 24 coins. A free tier comes to 0 here and is raised to 1
    // below.
    const std::int64_t v = (monthly * d.numerator + d.denominator - 1) / d.denominator;
    return std::max<std::int64_t>(1, v);
}

// The cost is in hundredths of a coin. Both callers run this inside their open transaction, so a
// log row exists only with its debit. An empty code means no room was recorded.
void log_gift(ServerContext& ctx, std::int64_t from, std::int64_t to, const std::string& kind,
              const std::string& item, std::int64_t cost, const std::string& code) {
    ctx.db.exec(
        "INSERT INTO gift_log(sender_id, recipient_id, kind, item, cost, channel_code, created_at) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)",
        from, to, kind, item, cost, code, ctx.clock.now_ms());
}

std::string upper_ref(const char* prefix) {
    std::string ref = std::string(prefix) + random_hex(5);
    // The cast matters because toupper is undefined for negative char values.
    for (auto& ch : ref) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return ref;
}

// ---- subscription gifts -------------------------------------------------------------------

// A refusal of a subscription gift: the acknowledgement says why, and a window that asked for no
// answer hears it as "error-msg".
void refuse_gift(ServerContext& ctx, SocketEvent& ev, const std::string& text) {
    if (!ev.ack) ctx.hub.error_msg(ev.socket.id, text);
    ev.ack(json{{"ok", false}, {"success", false}, {"reason", "error"}, {"error", text}});
}

// Serves the five subscription gift events. Checks that need no money come first, the transaction
// follows, and the notices to both users come last.
void gift_subscription(ServerContext& ctx, SocketEvent& ev, const GiftKind& g) {
    const json& p = ev.payload();
    if (!p.is_object()) return refuse_gift(ctx, ev, "Send the user, tier and duration.");
    const auto request_id = shop::request_id_of(p);
    if (!request_id) return refuse_gift(ctx, ev, shop::bad_request_id);
    const auto target_id = id_field(p, "targetUserId");
    const std::string tier_id = string_field(p, "tier");
    const auto duration = duration_of(p);
    // Built from the parsed values before they are checked, so an absent target counts as 0 and a
    // bad duration as null. It ties the request id to what was asked for.
    const std::string fingerprint = json{
        {"gift", g.kind},
        {"target", target_id.value_or(0)},
        {"tier", tier_id},
        {"duration", duration ? duration->sent
                              : json()}}.dump();
    // Comes before the checks, so that a retry of a gift already paid for gets its stored answer
    // even if the tier has since been withdrawn.
    if (shop::replay(ctx, ev, *request_id, fingerprint)) return;
    if (!shop::services_enabled(ctx))
        return refuse_gift(ctx, ev, "Subscription services are currently disabled.");
    if (!target_id) return refuse_gift(ctx, ev, "Choose who gets the gift.");
    const AuthUser& sender = ev.socket.user;
    if (*target_id == sender.id) return refuse_gift(ctx, ev, "You cannot gift yourself.");
    auto target = ctx.accounts.find_active_user(*target_id);
    if (!target || target->banned) return refuse_gift(ctx, ev, "User not found.");
    if (blocked_between(ctx, sender.id, *target_id))
        return refuse_gift(ctx, ev, "You cannot send gifts to this user.");
    if (!duration) return refuse_gift(ctx, ev, "duration must be w1, w2, 1, 3, 6, 9 or 12.");
    // The category is dereferenced unchecked, so every subscription named in gift_kinds must be
    // one that category_of knows.
    auto tier = shop::find_tier(ctx, *shop::category_of(g.sub_type), tier_id);
    if (!tier || !tier->active) return refuse_gift(ctx, ev, "That tier is not offered.");
    // A gift never takes the place of a dearer name colour the recipient holds.
    if (std::string(g.sub_type) == "user") {
        auto held = shop::active_user_tier_cost(ctx, *target_id);
        // Compares the tiers' own costs, not the price of this gift's length. An equal cost is let
        // through.
        if (held && *held > tier->cost_zc)
            return refuse_gift(ctx, ev, "They already have a higher tier than that one.");
    }
    // Where the gift was sent from: a room names itself in the pop-up.
    std::string code, room_name;
    // The room is optional: an unknown code or a direct message does not refuse the gift, but
    // leaves both strings empty, and the recipient gets null for them.
    if (auto c = code_field(p, "channelCode")) {
        ChannelStore store(ctx);
        if (auto room = store.find_by_code(*c); room && !room->is_dm) {
            code = room->code;
            room_name = room->name;
        }
    }
    const std::int64_t cost_zc = gift_price(tier->cost_zc, *duration);
    const std::string ref = upper_ref("GIFT-");
    // Must be read before the grant, since it is compared with the highlight shown afterwards.
    const std::string hl_before =
        shop::shown_highlight(ctx, *target_id, shop::subs_of(ctx, *target_id, "highlight"));
    std::optional<std::int64_t> expires;
    json answer;
    {
        // Debit, grant, log row and remembered answer belong together: leaving before the commit
        // must not keep any one of them without the others.
        Database::Transaction tx(ctx.db);
        if (!wallet_debit_in_tx(
                ctx, sender.id, cost_zc * 100,
                {"purchase", ref, tier->name + " gift to " + target->shown_name()})) {
            // Whole coins are reported, rounded down: a balance of 2399 hundredths against a price
            // of 24 coins shows as need 24, have 23.
            const auto w = wallet_of(ctx, sender.id);
            const json short_of = {{"need", cost_zc}, {"have", w.total_centavos() / 100}};
            // The shortage goes out twice, as an event named after the gift kind and as the
            // acknowledgement.
            ctx.hub.emit_to_socket(ev.socket.id, std::string("gift-") + g.kind + "-insufficient",
                                   short_of);
            json refused = short_of;
            refused.update({{"ok", false}, {"success", false}, {"reason", "insufficient"}});
            return ev.ack(refused);
        }
        // Days become milliseconds: one week is 7 x 86400000 = 604800000. An empty result means no
        // expiry and is answered as null.
        expires = shop::grant(ctx, *target_id, g.sub_type, *tier, "", duration->days * 86400000LL);
        log_gift(ctx, sender.id, *target_id, g.kind, tier->id, cost_zc * 100, code);
        answer = {
            {"ok", true},       {"success", true},
            {"tier", tier->id}, {"cost", cost_zc},
            {"ref", ref},       {"expiresAt", expires ? json(iso_time(*expires)) : json(nullptr)}};
        // Stored inside the transaction, so a committed charge always has an answer for a retry to
        // find.
        shop::remember(ctx, sender.id, *request_id, fingerprint, "", json(nullptr), answer);
        tx.commit();
    }
    // Stays null for the other gift kinds, and for a badge tier without a picture.
    json badge = nullptr;
    if (std::string(g.sub_type) == "badge") {
        auto icon = ctx.db.query_text(
            "SELECT badge FROM service_tiers WHERE category = 'badge' AND tier_id = ?", tier->id);
        if (icon && !icon->empty()) badge = *icon;
    }
    // Sent after the commit, so that the recipient's pop-up never announces a gift that was not
    // paid for.
    ctx.hub.emit_to_user(*target_id, std::string("gift-") + g.kind + "-received",
                         json{{"from", sender.display_name},
                              {"fromUserId", sender.id},
                              {"fromDm", false},
                              {"tier", tier->id},
                              {"emoji", badge},
                              {"channelCode", code.empty() ? json(nullptr) : json(code)},
                              {"duration", duration->shown},
                              {"color", tier->color},
                              {"roomName", room_name.empty() ? json(nullptr) : json(room_name)},
                              {"expiresAt", answer["expiresAt"]}});
    shop::send_my_subscriptions(ctx, *target_id);
    // A user tier and a name colour are visible to others, so besides the recipient's own
    // subscriptions they need an announcement.
    if (std::string(g.sub_type) == "user") shop::announce_user_tier(ctx, *target_id);
    if (std::string(g.sub_type) == "namecolor") {
        send_my_namecolor(ctx, *target_id);
        announce_name_colour(ctx, *target_id);
    }
    if (std::string(g.sub_type) == "highlight") {
        const std::string hl_after =
            shop::shown_highlight(ctx, *target_id, shop::subs_of(ctx, *target_id, "highlight"));
        // A grant need not change which highlight is shown, so everyone is told only when it
        // differs from the one read before the transaction.
        if (hl_after != hl_before)
            ctx.hub.emit_to_all("user-highlight-updated",
                                json{{"userId", *target_id}, {"tier", hl_after}});
    }
    // The sender paid, so it is the sender's balance that is pushed.
    push_wallet_balance(ctx, sender.id);
    patrons_changed(ctx);
    ev.ack(answer);
}

// ---- mic gifts ----------------------------------------------------------------------------

// The built-in presents: id, name, emoji, cost in coins.
struct BuiltIn {
    const char *id, *name, *emoji;
    int cost;
};
// The position in this array becomes the gift's sort value. The texts are pasted into SQL between
// single quotes as they stand, so none of them may contain an apostrophe.
constexpr BuiltIn built_in_gifts[] = {
    {"rose", "Rose", "🌹", 10},
    {"balloon", "Balloon", "🎈", 11},
    {"coffee", "Coffee", "☕", 12},
    {"donut", "Donut", "🍩", 13},
    {"lollipop", "Lollipop", "🍭", 14},
    {"heart", "Heart", "❤️", 15},
    {"cupcake", "Cupcake", "🧁", 16},
    {"clap", "Applause", "👏", 18},
    {"bouquet", "Bouquet", "💐", 19},
    {"star", "Star", "⭐", 20},
    {"pizza", "Pizza", "🍕", 22},
    {"teddybear", "Teddy Bear", "🧸", 24},
    {"fire", "Fire", "🔥", 25},
    {"cocktail", "Cocktail", "🍹", 27},
    {"kiss", "Kiss", "💋", 29},
    {"trophy", "Trophy", "🏆", 30},
    {"partypopper", "Party Popper", "🎉", 32},
    {"medal", "Medal", "🥇", 34},
    {"diamond", "Diamond", "💎", 35},
    {"unicorn", "Unicorn", "🦄", 38},
    {"crown", "Crown", "👑", 40},
    {"fireworks", "Fireworks", "🎆", 42},
    {"rocket", "Rocket", "🚀", 45},
    {"ufo", "UFO", "🛸", 47},
    {"champagne", "Champagne", "🍾", 50},
};

// Builds a single INSERT with a row for each built-in gift; the first reads ('rose', 'Rose', '🌹',
// 10, 1, 1, 0). The second 1 is is_system, which makes the staff's delete route refuse the gift.
std::string seed_gifts_sql() {
    std::string sql =
        "INSERT INTO mic_gifts(id, name, emoji, cost, enabled, is_system, sort) VALUES";
    int i = 0;
    for (const auto& g : built_in_gifts) {
        sql += std::string(i ? "," : "") + " ('" + g.id + "', '" + g.name + "', '" + g.emoji +
               "', " + std::to_string(g.cost) + ", 1, 1, " + std::to_string(i) + ")";
        ++i;
    }
    return sql;
}

// gift_json reads these columns by position, so a change of order here has to be made there too.
const char* const gift_columns =
    "id, name, emoji, icon_url, cost, enabled, is_system, fx_animate, fx_confetti, fx_size, "
    "fx_duration";

// Expects a statement that selects gift_columns and already stands on a row. The staff fields are
// added for the catalogue manager's list alone.
json gift_json(Statement& st, bool staff) {
    json g = {{"id", st.get_text(0)},
              {"name", st.get_text(1)},
              {"emoji", st.get_text(2)},
              {"iconUrl", st.is_null(3) ? json(nullptr) : json(st.get_text(3))},
              {"cost", st.get_int(4)},
              {"fxAnimate", st.get_int(7) != 0},
              {"fxConfetti", st.get_int(8) != 0},
              {"fxSize", st.get_int(9)},
              {"fxDuration", st.get_int(10)}};
    if (staff) {
        g["enabled"] = st.get_int(5) != 0;
        g["isSystem"] = st.get_int(6) != 0;
    }
    return g;
}

// The one flag does two things: it includes disabled gifts and adds the staff fields. Cheapest
// gifts come first, and sort, then id, settles equal costs.
json gift_list(ServerContext& ctx, bool all) {
    auto st = ctx.db.prepare(std::string("SELECT ") + gift_columns + " FROM mic_gifts" +
                             (all ? "" : " WHERE enabled = 1") + " ORDER BY cost, sort, id");
    json list = json::array();
    while (st.step()) list.push_back(gift_json(st, all));
    return list;
}

// A disabled gift looks the same as an unknown one, so neither can be bought. The result leaves
// out the staff fields because it is later sent to the whole room.
std::optional<json> find_gift(ServerContext& ctx, const std::string& id) {
    auto st = ctx.db.prepare(std::string("SELECT ") + gift_columns +
                             " FROM mic_gifts WHERE id = ? AND enabled = 1");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return gift_json(st, false);
}

// The room's chat line of a mic gift. It keeps its own copy of the gift, so that the line and
// its effect stay as they were after the gift is changed or deleted.
void post_gift_line(ServerContext& ctx, const ChannelRow& room, const AuthUser& sender,
                    const UserRow& target, const std::string& gift_id, const json& gift) {
    const std::string emoji = gift["emoji"];
    const std::string name = gift["name"];
    // The emoji brings its own space, so that a gift with just a picture leaves no double space in
    // the line.
    const std::string text = "🎁 " + sender.username + " sent " +
                             (emoji.empty() ? "" : emoji + " ") + name + " to " +
                             target.shown_name() + "!";
    ctx.registry.post_room_notice(room.code, sender.id, text, [&](std::int64_t id) {
        // The row is keyed by the new message's id, which is how fill_gift_line finds it again. A
        // gift without a picture stores NULL as its icon.
        ctx.db.exec(
            "INSERT INTO mic_gift_lines(message_id, gift_id, name, emoji, icon_url, fx_animate,"
            " fx_confetti, fx_size, fx_duration) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
            id, gift_id, name, emoji,
            gift["iconUrl"].is_string() ? std::optional(gift["iconUrl"].get<std::string>())
                                        : std::nullopt,
            gift["fxAnimate"].get<bool>(), gift["fxConfetti"].get<bool>(),
            gift["fxSize"].get<std::int64_t>(), gift["fxDuration"].get<std::int64_t>());
    });
}

// The gift fields of a room message that is a mic gift's line.
void fill_gift_line(ServerContext& ctx, std::int64_t message_id, json& m) {
    auto st = ctx.db.prepare(
        "SELECT gift_id, name, emoji, icon_url, fx_animate, fx_confetti, fx_size, fx_duration"
        " FROM mic_gift_lines WHERE message_id = ?");
    st.bind(1, message_id);
    // An ordinary message has no row here and leaves unchanged.
    if (!st.step()) return;
    m["gift_event"] = true;
    m["mic_gift"] = {{"giftId", st.get_text(0)},
                     {"name", st.get_text(1)},
                     {"emoji", st.get_text(2)},
                     {"iconUrl", st.is_null(3) ? json(nullptr) : json(st.get_text(3))},
                     {"fxAnimate", st.get_int(4) != 0},
                     {"fxConfetti", st.get_int(5) != 0},
                     {"fxSize", st.get_int(6)},
                     {"fxDuration", st.get_int(7)}};
}

void answer_mic(SocketEvent& ev, const char* reason, json extra = json::object()) {
    // The outcome fields are merged last and so replace any of the same name in the extra data.
    extra.update({{"ok", false}, {"success", false}, {"reason", reason}});
    ev.ack(extra);
}

// Sells a gift to someone on the mic or on camera in a room the sender has open. The charge is
// committed before the chat line and the effect go out.
void mic_gift_send(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    // The object test guards the lookup of the request id; without an id a retry could not be
    // recognised, so the request is refused.
    const auto request_id = p.is_object() ? shop::request_id_of(p) : std::nullopt;
    if (!p.is_object() || !request_id)
        return answer_mic(ev, "error", {{"message", "Send the room, gift and user."}});
    const auto code = code_field(p, "code");
    const auto target_id = id_field(p, "targetUserId");
    const std::string gift_id = string_field(p, "giftId");
    const std::string source = string_field(p, "source");
    const std::string fingerprint = json{
        {"micGift", gift_id},
        {"code", code.value_or("")},
        {"target", target_id.value_or(0)},
        {"source", source}}.dump();
    // Placed before the room checks, so that a retry still gets its answer after the recipient has
    // left the mic.
    if (shop::replay(ctx, ev, *request_id, fingerprint)) return;
    if (!code || !target_id || gift_id.empty() || (source != "mic" && source != "camera"))
        return answer_mic(ev, "error", {{"message", "Send the room, gift and user."}});
    const AuthUser& sender = ev.socket.user;
    ChannelStore store(ctx);
    auto room = store.find_by_code(*code);
    if (!room || room->is_dm) return answer_mic(ev, "error", {{"message", "Room not found."}});
    // Only a window that has the room open may gift in it.
    const auto rooms = ctx.hub.rooms_of(ev.socket.id);
    // Having the room open is not enough: the sender must also still be admitted to it.
    if (std::find(rooms.begin(), rooms.end(), room_hub_name(room->code)) == rooms.end() ||
        ctx.registry.entry_refusal(*room, sender))
        return answer_mic(ev, "not_viewing");
    if (*target_id == sender.id)
        return answer_mic(ev, "error", {{"message", "You cannot gift yourself."}});
    if (source == "mic") {
        const MicHolders on_mic = ctx.registry.mic_holders(room->code);
        // Mic guests count as well as the owner.
        const bool holds = on_mic.owner == *target_id ||
                           std::count(on_mic.guests.begin(), on_mic.guests.end(), *target_id) > 0;
        // Tells the client whether somebody else now owns the mic or nobody does.
        if (!holds) return answer_mic(ev, on_mic.owner ? "target_changed" : "no_mic_owner");
    } else if (!ctx.registry.camera_on(room->code, *target_id)) {
        return answer_mic(ev, "not_on_camera");
    }
    auto target = ctx.accounts.find_active_user(*target_id);
    if (!target) return answer_mic(ev, "error", {{"message", "User not found."}});
    auto gift = find_gift(ctx, gift_id);
    if (!gift) return answer_mic(ev, "error", {{"message", "That gift is not offered."}});
    // The price comes from the gift's row, not from the request, which does not name one in the
    // fields read here.
    const std::int64_t cost = (*gift)["cost"].get<std::int64_t>();
    const std::string name = (*gift)["name"];
    json answer;
    {
        Database::Transaction tx(ctx.db);
        // A refused debit returns before the commit, so nothing is logged or remembered and the
        // sender can try again once the balance allows.
        if (!wallet_debit_in_tx(ctx, sender.id, cost * 100,
                                {"purchase", upper_ref("MIC-"),
                                 name + " for " + target->shown_name() + " in " + room->name})) {
            const auto w = wallet_of(ctx, sender.id);
            return answer_mic(ev, "insufficient",
                              {{"need", cost}, {"have", w.total_centavos() / 100}});
        }
        log_gift(ctx, sender.id, *target_id, "mic", gift_id, cost * 100, room->code);
        answer = {{"ok", true}, {"success", true}, {"name", name}, {"cost", cost}};
        shop::remember(ctx, sender.id, *request_id, fingerprint, "", json(nullptr), answer);
        tx.commit();
    }
    // Runs after the commit and outside the transaction: the gift is already paid for when the
    // line is posted.
    post_gift_line(ctx, *room, sender, *target, gift_id, *gift);
    // Built from the same copy of the gift as the chat line, so both show the same name and
    // effect. The id travels on as giftId, and the cost is not shown to the room.
    json fx = *gift;
    fx.erase("id");
    fx.erase("cost");
    fx.update({{"channelCode", room->code},
               {"code", room->code},
               {"giftId", gift_id},
               {"fromUserId", sender.id},
               {"fromName", sender.display_name},
               {"toUserId", *target_id},
               {"toName", target->shown_name()}});
    ctx.hub.emit_to_room(room_hub_name(room->code), "mic-gift-fx", fx);
    push_wallet_balance(ctx, sender.id);
    patrons_changed(ctx);
    ev.ack(answer);
}

}  // namespace

void register_gifts(FeatureRegistry& r, ServerContext& ctx) {
    // The names are written out by hand, so a new entry in gift_kinds needs its "gift-user-" event
    // added here to share the purchase limit.
    r.limit_events("purchases", {"gift-user-color", "gift-user-badge", "gift-user-crown",
                                 "gift-user-highlight", "gift-user-namecolor", "mic-gift-send"});
    // The log has no foreign key to mic_gifts, so deleting a gift keeps its log rows, while
    // deleting either user removes them.
    r.add_migration(
        "gifts-001-tables",
        "CREATE TABLE mic_gifts ("
        " id TEXT PRIMARY KEY, name TEXT NOT NULL, emoji TEXT NOT NULL DEFAULT '',"
        " icon_url TEXT, cost INTEGER NOT NULL CHECK (cost >= 1),"
        " enabled INTEGER NOT NULL DEFAULT 1, is_system INTEGER NOT NULL DEFAULT 0,"
        " fx_animate INTEGER NOT NULL DEFAULT 1, fx_confetti INTEGER NOT NULL DEFAULT 1,"
        " fx_size INTEGER NOT NULL DEFAULT 100, fx_duration INTEGER NOT NULL DEFAULT 5,"
        " sort INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE gift_log ("
        " id INTEGER PRIMARY KEY,"
        " sender_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " recipient_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " kind TEXT NOT NULL, item TEXT NOT NULL, cost INTEGER NOT NULL,"
        " channel_code TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);"
        "CREATE INDEX gift_log_recipient ON gift_log(recipient_id, created_at);");
    // Follows the migration that creates mic_gifts, which this one fills.
    r.add_migration("gifts-002-built-in", seed_gifts_sql());
    // One gift at most belongs to a message, and it is deleted with that message. The gift id is
    // plain text without a reference, so it may name a gift that no longer exists.
    r.add_migration(
        "gifts-003-chat-lines",
        "CREATE TABLE mic_gift_lines ("
        " message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,"
        " gift_id TEXT NOT NULL, name TEXT NOT NULL, emoji TEXT NOT NULL, icon_url TEXT,"
        " fx_animate INTEGER NOT NULL, fx_confetti INTEGER NOT NULL, fx_size INTEGER NOT NULL,"
        " fx_duration INTEGER NOT NULL);");
    r.add_message_fields(
        [&ctx](std::int64_t id, json& message) { fill_gift_line(ctx, id, message); });
    register_gift_catalogue(r, ctx);

    // Staff may ask for the disabled gifts too (the catalogue manager).
    r.add_route(
        "GET", "/api/gifts",
        [&ctx](const HttpRequest& req, Reply reply) {
            // The route is open to everyone, so asking for the full list without the right is not
            // refused but answered with the enabled gifts. The user is tested for null before the
            // permission lookup.
            const bool all =
                req.query_param("all") == "1" && req.user && manages_gifts(ctx, *req.user);
            reply(HttpResponse::ok({{"gifts", gift_list(ctx, all)}}));
        },
        RouteAuth::none);

    // The handlers hold a reference to the table entry, which stays valid after the loop because
    // gift_kinds has static storage.
    for (const auto& g : gift_kinds)
        r.on_event(std::string("gift-user-") + g.kind,
                   [&ctx, &g](SocketEvent& ev) { gift_subscription(ctx, ev, g); });
    r.on_event("mic-gift-send", [&ctx](SocketEvent& ev) { mic_gift_send(ctx, ev); });
}

}  // namespace zc
