/*
 * Turns a plan holder's pick into the paint for their name, stores it and tells clients about it.
 * A pick passes from set_namecolor through read_choice, which normalises it, into the name_colours
 * table; name_colour_paint later reads that row and combines it with the running plan. Paint is
 * worked out on each read and not stored, so a lapsed plan stops painting while the saved pick
 * stays. The table is the shared state: slot_of creates a user's row, and that must happen before
 * the row can be updated.
 */
#include "features/wallet/name_colours.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/registry.h"
#include "core/request.h"
#include "features/wallet/shop.h"

namespace zc {
namespace {

// How many plain colours a user's recent list keeps; set_namecolor stops copying old entries once
// the new list is this long.
constexpr std::size_t recent_max = 12;

// Accepts exactly '#' and six hex digits in either case. The lambda takes unsigned char because
// isxdigit is undefined for negative char values, which non-ASCII input can produce.
bool hex6(const std::string& s) {
    if (s.size() != 7 || s[0] != '#') return false;
    return std::all_of(s.begin() + 1, s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Stored and compared colours go through this, so plain string equality is enough to match
// "#ff0000" with "#FF0000".
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Reads red, green or blue for i = 0, 1 or 2: channel("#7108F4", 2) takes "F4" and gives 244. The
// string must have passed hex6 first, since stoi throws on text that is not a number.
int channel(const std::string& hex, int i) {
    return std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16);
}

}  // namespace

// Splits the 16-bit slot into 4 bits of red, 6 of green and 6 of blue, so different slots give
// different colours. Slot 0x1234 gives 112 + 1, 8 and 192 + 52, which is "#7108F4"; animated adds
// 64 to green, "#7148F4". A change to these offsets must also be made in reserved_colour.
std::string signature_colour(std::int64_t slot, bool animated) {
    const auto s = static_cast<unsigned>(slot & 0xFFFF);
    // Seven characters and the terminating zero; each part stays below 256, so two hex digits hold
    // it.
    char out[8];
    std::snprintf(out, sizeof out, "#%02X%02X%02X", 112 + (s >> 12),
                  ((s >> 6) & 63) + (animated ? 64 : 0), 192 + (s & 63));
    return out;
}

// The colours the server paints names with for gradients and rainbows: every signature colour
// and the two rainbow paints. Nobody picks them as a plain colour.
bool reserved_colour(const std::string& hex) {
    if (!hex6(hex)) return false;
    const std::string u = upper(hex);
    // The two still rainbow paints have red 0x8B (139), outside the signature range tested below,
    // so they are matched by name.
    if (u == "#8B00F9" || u == "#8B00FA") return true;
    const int r = channel(u, 0), g = channel(u, 1), b = channel(u, 2);
    // The box that signature_colour can produce: green up to 127 covers both the still half (0 to
    // 63) and the animated half (64 to 127).
    return r >= 112 && r <= 127 && g <= 127 && b >= 192;
}

// An engaged result with an empty value means "clear the colour", while nullopt means the input is
// refused; callers must keep the two apart. Reserved colours pass here, and set_namecolor turns
// them down.
std::optional<NameColourChoice> read_choice(const json& v) {
    NameColourChoice c;
    if (v.is_null()) return c;
    if (!v.is_string()) return std::nullopt;
    const std::string s = v.get<std::string>();
    if (s.empty()) return c;
    if (s == "RAINBOW" || s == "RAINBOW_CLASSIC") {
        c.value = s;
        return c;
    }
    if (s.rfind("GRADIENT:", 0) == 0) {
        std::vector<std::string> stops;
        std::string part;
        // Starts after the 9 characters of "GRADIENT:" and runs one step past the end, so that the
        // last stop, which has no comma after it, is also checked and stored. An empty part, as
        // from a trailing comma, fails hex6 and refuses the whole choice.
        for (std::size_t i = 9; i <= s.size(); ++i) {
            if (i == s.size() || s[i] == ',') {
                part.erase(std::remove(part.begin(), part.end(), ' '), part.end());
                if (!hex6(part)) return std::nullopt;
                stops.push_back(upper(part));
                part.clear();
            } else {
                part += s[i];
            }
        }
        if (stops.size() != 7) return std::nullopt;
        c.stops = stops;
        // Rebuilt from the cleaned stops, so the stored text has no spaces and uses capitals, and
        // it reads back to the same choice.
        c.value = "GRADIENT:";
        for (std::size_t i = 0; i < stops.size(); ++i) c.value += (i ? "," : "") + stops[i];
        return c;
    }
    if (!hex6(s)) return std::nullopt;
    c.value = upper(s);
    return c;
}

namespace {

// A running plan. extra holds the tier's settings read here: freePick counts as true when absent,
// animate as false, and palette and perkTier are optional.
struct Plan {
    std::string tier;
    json expires_at;
    json extra;
};

std::optional<Plan> active_plan(ServerContext& ctx, std::int64_t user_id) {
    const json sub = shop::one_of(shop::subs_of(ctx, user_id, "namecolor"));
    if (sub.is_null()) return std::nullopt;
    const std::string tier = sub["tier"];
    return Plan{tier, sub["expires_at"], shop::tier_extra(ctx, "namecolor", tier)};
}

// The user's signature slot: the id's low 16 bits unless another user holds them, then the next
// free one, so that no two users ever paint with the same signature.
std::int64_t slot_of(ServerContext& ctx, std::int64_t user_id) {
    if (auto s = ctx.db.query_int("SELECT slot FROM name_colours WHERE user_id = ?", user_id))
        return *s;
    // Users 5 and 65541 both have low bits 5; whoever comes second gets 6, or the next free slot
    // after it, wrapping from 65535 to 0.
    std::int64_t slot = user_id & 0xFFFF;
    for (int tries = 0; tries < 65536; ++tries, slot = (slot + 1) & 0xFFFF)
        if (!ctx.db.query_int("SELECT 1 FROM name_colours WHERE slot = ?", slot)) break;
    // The row starts with no colour, so holding a slot does not by itself paint a name.
    ctx.db.exec("INSERT INTO name_colours(user_id, slot, colour, recent) VALUES(?, ?, '', '[]')",
                user_id, slot);
    return slot;
}

struct Stored {
    std::string colour;
    json recent = json::array();
};

Stored stored_of(ServerContext& ctx, std::int64_t user_id) {
    Stored s;
    auto st = ctx.db.prepare("SELECT colour, recent FROM name_colours WHERE user_id = ?");
    st.bind(1, user_id);
    if (st.step()) {
        s.colour = st.get_text(0);
        // Parsing without exceptions gives a discarded value for broken text; that is not an
        // array, so the next line turns it into an empty list.
        s.recent = json::parse(st.get_text(1), nullptr, false);
        if (!s.recent.is_array()) s.recent = json::array();
    }
    return s;
}

}  // namespace

// Returns nothing when there is no plan, no pick or an unreadable stored pick; callers then fall
// back to the "user" subscription's colour or to null.
std::optional<NameColourPaint> name_colour_paint(ServerContext& ctx, std::int64_t user_id) {
    auto plan = active_plan(ctx, user_id);
    if (!plan) return std::nullopt;
    const Stored s = stored_of(ctx, user_id);
    auto choice = read_choice(s.colour.empty() ? json(nullptr) : json(s.colour));
    if (!choice || choice->value.empty()) return std::nullopt;
    const bool animate = plan->extra.value("animate", false) == true;
    NameColourPaint p;
    if (choice->value == "RAINBOW" || choice->value == "RAINBOW_CLASSIC") {
        if (animate) {
            // An animated rainbow is sent like a gradient, under the user's own signature. A still
            // one uses a fixed paint shared by all its users and carries no stops.
            p.colour = signature_colour(slot_of(ctx, user_id), true);
            p.gradient = choice->value == "RAINBOW"
                             ? std::vector<std::string>{"#F03E3E", "#F76707", "#F59F00", "#37B24D",
                                                        "#1C7ED6", "#7048E8", "#D6336C"}
                             : std::vector<std::string>{"#FF0000", "#FF7F00", "#FFFF00", "#00FF00",
                                                        "#0000FF", "#4B0082", "#9400D3"};
        } else {
            p.colour = choice->value == "RAINBOW" ? "#8B00F9" : "#8B00FA";
        }
    } else if (!choice->stops.empty()) {
        // The same slot gives two signatures, still and animated, so a change of tier can change
        // the paint without a new pick.
        p.colour = signature_colour(slot_of(ctx, user_id), animate);
        p.gradient = choice->stops;
    } else {
        p.colour = choice->value;
    }
    return p;
}

json name_gradients(ServerContext& ctx) {
    json out = json::object();
    auto st = ctx.db.prepare("SELECT user_id FROM name_colours WHERE colour <> ''");
    // The ids are read out before painting, because name_colour_paint runs its own queries on the
    // same database. Users whose plan has ended drop out there, and plain colours and still
    // rainbows have no stops to list.
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.get_int(0));
    for (auto id : ids)
        if (auto p = name_colour_paint(ctx, id); p && !p->gradient.empty())
            out[p->colour] = p->gradient;
    return out;
}

namespace {

// Without a plan the recent list is still returned, but color is null even when a pick is stored,
// as that pick is not painted.
json state_of(ServerContext& ctx, std::int64_t user_id) {
    auto plan = active_plan(ctx, user_id);
    const Stored s = stored_of(ctx, user_id);
    if (!plan)
        return {{"tier", nullptr},          {"color", nullptr},   {"recent", s.recent},
                {"palette", json::array()}, {"freePick", false},  {"animate", false},
                {"expires_at", nullptr},    {"perkTier", nullptr}};
    const json& x = plan->extra;
    return {{"tier", plan->tier},
            {"color", s.colour.empty() ? json(nullptr) : json(s.colour)},
            {"recent", s.recent},
            {"palette",
             x.contains("palette") && x["palette"].is_array() ? x["palette"] : json::array()},
            {"freePick", x.value("freePick", true) != false},
            {"animate", x.value("animate", false) == true},
            {"expires_at", plan->expires_at},
            {"perkTier",
             x.contains("perkTier") && x["perkTier"].is_string() ? x["perkTier"] : json(nullptr)}};
}

// Checks run in order: plan, format, reserved colours, palette. Nothing is written until all of
// them pass. A payload that is not an object, or has no color, clears the pick.
void set_namecolor(ServerContext& ctx, SocketEvent& ev) {
    const json& p = ev.payload();
    const std::int64_t uid = ev.socket.user.id;
    auto refuse = [&](const std::string& text) {
        ev.ack(json{{"ok", false}, {"success", false}, {"error", text}});
    };
    auto plan = active_plan(ctx, uid);
    if (!plan) return refuse("You need a Custom Name Color plan first.");
    auto choice = read_choice(p.is_object() ? p.value("color", json(nullptr)) : json(nullptr));
    if (!choice) return refuse("That is not a colour the studio knows.");
    const bool free_pick = plan->extra.value("freePick", true) != false;
    if (!choice->value.empty() && choice->value[0] == '#') {
        if (reserved_colour(choice->value))
            return refuse("That colour is reserved for rainbow and gradient names. Pick another.");
        // On a palette-only plan a plain colour must be listed, whatever the case of the palette's
        // entry. Rainbows and gradients are refused in the branch below, while clearing passes
        // both.
        if (!free_pick) {
            bool listed = false;
            if (plan->extra.contains("palette") && plan->extra["palette"].is_array())
                for (const auto& c : plan->extra["palette"])
                    listed =
                        listed || (c.is_string() && upper(c.get<std::string>()) == choice->value);
            if (!listed) return refuse("Your plan offers only its palette's colours.");
        }
    } else if (!choice->value.empty() && !free_pick) {
        return refuse("Your plan offers only its palette's colours.");
    }
    // Makes sure the row exists, since the UPDATE below would change nothing for a user who never
    // picked before.
    slot_of(ctx, uid);
    Stored s = stored_of(ctx, uid);
    if (!choice->value.empty() && choice->value[0] == '#') {
        // Newest first and without repeats: picking C from [A, B, C] gives [C, A, B]. A thirteenth
        // colour pushes out the oldest. Rainbows, gradients and clearing leave the list alone.
        json recent = json::array({choice->value});
        for (const auto& c : s.recent)
            if (recent.size() < recent_max && c != choice->value) recent.push_back(c);
        s.recent = recent;
    }
    ctx.db.exec("UPDATE name_colours SET colour = ?, recent = ? WHERE user_id = ?", choice->value,
                s.recent.dump(), uid);
    // Both messages read the state back from the database, so they must follow the UPDATE.
    announce_name_colour(ctx, uid);
    ctx.hub.emit_to_user(uid, "my-namecolor", state_of(ctx, uid));
    const auto paint = name_colour_paint(ctx, uid);
    // What the name now shows: the studio's paint, else the "user" subscription's colour, else
    // null.
    json effective = paint ? json(paint->colour) : json(nullptr);
    if (!paint) {
        const json sub = shop::one_of(shop::subs_of(ctx, uid, "user"));
        if (!sub.is_null()) effective = sub["color"];
    }
    ev.ack(json{{"ok", true}, {"success", true}, {"effective", effective}});
}

}  // namespace

// The studio's paint wins over the subscription's own colour, while subTier still reports the
// subscription. A null nameGradient means the name has no stops of its own.
void announce_name_colour(ServerContext& ctx, std::int64_t user_id) {
    const json sub = shop::one_of(shop::subs_of(ctx, user_id, "user"));
    const auto paint = name_colour_paint(ctx, user_id);
    json gradient = nullptr;
    if (paint && !paint->gradient.empty()) gradient = paint->gradient;
    ctx.hub.emit_to_all("user-sub-updated",
                        json{{"userId", user_id},
                             {"subTier", sub.is_null() ? json(nullptr) : sub["tier"]},
                             {"subColor", paint ? json(paint->colour)
                                                : (sub.is_null() ? json(nullptr) : sub["color"])},
                             {"nameGradient", gradient}});
}

void send_my_namecolor(ServerContext& ctx, std::int64_t user_id) {
    ctx.hub.emit_to_user(user_id, "my-namecolor", state_of(ctx, user_id));
}

void register_name_colours(FeatureRegistry& r, ServerContext& ctx) {
    r.limit_events("purchases", {"set-namecolor"});
    // UNIQUE on slot makes the database itself hold the one-user-per-signature rule that slot_of
    // searches for.
    r.add_migration("namecolours-001",
                    "CREATE TABLE name_colours ("
                    " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                    " slot INTEGER NOT NULL UNIQUE, colour TEXT NOT NULL DEFAULT '',"
                    " recent TEXT NOT NULL DEFAULT '[]')");
    r.on_event("get-my-namecolor", [&ctx](SocketEvent& ev) {
        const json st = state_of(ctx, ev.socket.user.id);
        ctx.hub.emit_to_socket(ev.socket.id, "my-namecolor", st);
        ev.ack.ok();
    });
    r.on_event("set-namecolor", [&ctx](SocketEvent& ev) { set_namecolor(ctx, ev); });
    // A new connection gets the whole map once; later changes reach it one user at a time through
    // nameGradient in "user-sub-updated".
    r.on_connect([&ctx](const SocketInfo& s) {
        ctx.hub.emit_to_socket(s.id, "namecolor-gradients", name_gradients(ctx));
    });
}

}  // namespace zc
