/*
 * Decides what staff may put into a service plan. read_tier_fields is the main entry: it walks the
 * sent body field by field, stops at the first problem and returns either an error text fit to
 * show or the cleaned values, with unsent fields left empty. The small checks on text, numbers,
 * colours and badges serve it, and the perk tables say which extras a category takes. Nothing here
 * touches the database; the category and id have checks of their own, which the caller must run.
 */
#include "features/wallet/catalogue_rules.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "common/text.h"

namespace zc::catalogue {
namespace {

// Both limits are also printed in the error texts, so changing them here keeps check and message
// in step.
constexpr std::int64_t max_cost_zc = 10'000'000;
constexpr std::size_t max_features = 12;

// The parameter must be unsigned char: where char is signed, the bytes of "é" would be negative,
// fall below 0x20 and be refused as control characters. Tabs and line breaks inside a text count
// as control characters too.
bool has_control(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A trimmed text of 1..max characters (0..max when it may be empty), else the error.
std::optional<std::string> text_of(const json& v, const std::string& label, std::size_t max,
                                   bool may_be_empty, std::string& error) {
    if (!v.is_string()) {
        error = label + " must be text.";
        return std::nullopt;
    }
    // Trimming comes first, so a text of blanks counts as empty and outer spaces do not use up the
    // limit.
    std::string t = trim(v.get<std::string>());
    // Length is measured in code points, not bytes: "é" takes two bytes but counts as one.
    const auto n = utf8_code_points(t);
    if (!n || has_control(t)) {
        error = label + " has characters that cannot be shown.";
        return std::nullopt;
    }
    if (*n == 0 && !may_be_empty) {
        error = label + " is required.";
        return std::nullopt;
    }
    if (*n > max) {
        error = label + " is too long (at most " + std::to_string(max) + " characters).";
        return std::nullopt;
    }
    return t;
}

// A number written as 5.0 is a float to the JSON library and is refused, as is "5" in quotes. Both
// bounds are included.
std::optional<std::int64_t> whole_in(const json& v, std::int64_t lo, std::int64_t hi) {
    if (!v.is_number_integer()) return std::nullopt;
    const auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) return std::nullopt;
    return n;
}

// One perk a category accepts. lo and hi bound the two whole-number kinds; a flag leaves them at 0
// and they are not read.
struct Perk {
    const char* name;
    enum Kind { flag, whole, whole_or_unlimited } kind;
    std::int64_t lo = 0, hi = 0;
};

// The tables are built once and live until the program ends, so the returned reference stays
// valid. A category without a table gets the empty one: any perk sent for it is refused as
// unknown, while an empty perks object passes.
const std::vector<Perk>& perks_of(const std::string& category) {
    static const std::vector<Perk> user = {{"roomOwnerLimit", Perk::whole, 1, 999999},
                                           {"nicknameCharLimit", Perk::whole, 1, 64},
                                           {"featureYtmusic", Perk::flag},
                                           {"featureKaraoke", Perk::flag},
                                           {"featureScreenshare", Perk::flag},
                                           {"featureImage", Perk::flag}};
    static const std::vector<Perk> room = {{"maxUsers", Perk::whole_or_unlimited, 2, 100000},
                                           {"featureGame", Perk::flag},
                                           {"canRename", Perk::flag},
                                           {"roomNameCharLimit", Perk::whole, 1, 100}};
    static const std::vector<Perk> voicerec = {{"voiceRecordSeconds", Perk::whole, 5, 3600},
                                               {"voiceRecordMax", Perk::whole, 1, 100}};
    static const std::vector<Perk> none;
    if (category == "user") return user;
    if (category == "room") return room;
    if (category == "voicerec") return voicerec;
    return none;
}

// Fills out while it goes, so after a false return it may hold the perks that came before the bad
// one; the caller must then drop the result.
bool read_perks(const json& sent, const std::string& category, json& out, std::string& error) {
    if (!sent.is_object()) {
        error = "Perks must be an object.";
        return false;
    }
    const auto& perks = perks_of(category);
    for (const auto& [key, value] : sent.items()) {
        auto perk =
            std::find_if(perks.begin(), perks.end(), [&](const Perk& p) { return key == p.name; });
        if (perk == perks.end()) {
            error = "Unknown perk for " + category + " plans: " + key + ".";
            return false;
        }
        if (perk->kind == Perk::flag) {
            if (!value.is_boolean()) {
                error = key + " must be true or false.";
                return false;
            }
            out[key] = value;
            continue;
        }
        // Null means "no limit" for this kind and is kept as null. For a flag or a plain whole
        // number null is an error.
        if (perk->kind == Perk::whole_or_unlimited && value.is_null()) {
            out[key] = nullptr;
            continue;
        }
        // For maxUsers the range is 2 to 100000, so 1 is refused and 2 passes.
        const auto n = whole_in(value, perk->lo, perk->hi);
        if (!n) {
            error = key + " must be a whole number from " + std::to_string(perk->lo) + " to " +
                    std::to_string(perk->hi) +
                    (perk->kind == Perk::whole_or_unlimited ? " (or empty for unlimited)." : ".");
            return false;
        }
        out[key] = *n;
    }
    return true;
}

}  // namespace

// The categories staff may manage; the list route also sends them to the client, in this order.
const std::vector<std::string>& editable_categories() {
    static const std::vector<std::string> list = {
        "user", "room", "crown", "badge", "id", "highlight", "voicerec", "soundfx", "gif", "icon"};
    return list;
}

bool editable(const std::string& category) {
    const auto& list = editable_categories();
    return std::find(list.begin(), list.end(), category) != list.end();
}

// regex_match needs the whole string to fit: one letter or digit, then up to 31 more characters,
// 32 in all. "vip-2" passes; "-vip", "VIP" and the empty string do not.
bool valid_tier_id(const std::string& id) {
    static const std::regex re("[a-z0-9][a-z0-9_-]{0,31}");
    return std::regex_match(id, re);
}

// Three or six hex digits after the "#": "#fff" and "#3B82F6" pass, the four digits of "#ffff" do
// not.
bool valid_colour(const std::string& colour) {
    static const std::regex re("#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})");
    return std::regex_match(colour, re);
}

// An empty badge is allowed, which is how a change removes one. A leading "/" selects the picture
// rule, anything else the text rule.
bool valid_badge(const std::string& badge) {
    if (badge.empty()) return true;
    static const std::regex picture(
        "/(uploads|images)/[A-Za-z0-9_-][A-Za-z0-9_.-]{0,120}\\.(png|jpe?g|gif|webp)");
    // The pattern allows dots inside a name, so "a..png" would match it; the extra search refuses
    // two dots in a row. Subfolders fail because the name part has no "/".
    if (badge[0] == '/')
        return std::regex_match(badge, picture) && badge.find("..") == std::string::npos;
    // Text badges are drawn as text; markup characters and addresses have no place in them.
    const auto n = utf8_code_points(badge);
    // The limit counts code points, and a joined emoji is made of several: a family of four is
    // four people and three joiners, 7 in all, and just fits.
    return n && *n <= 8 && !has_control(badge) &&
           badge.find_first_of("<>\"'&:/\\") == std::string::npos;
}

// A non-empty error means failure, and the fields may then be partly filled, so test the error
// before using them. With creating false, missing fields are fine and mean "leave as it is".
TierCheck read_tier_fields(const json& body, const std::string& category, bool creating) {
    TierCheck out;
    auto& f = out.fields;
    std::string& error = out.error;
    if (!body.is_object()) {
        error = "The plan must be a JSON object.";
        return out;
    }
    static const char* known[] = {"category", "id",    "name",   "description", "features", "color",
                                  "cost_zc",  "badge", "active", "sort",        "perks"};
    // Unknown keys are refused rather than ignored, so a misspelt field is reported instead of
    // silently having no effect. "category" and "id" are accepted here but not checked.
    for (const auto& [key, value] : body.items()) {
        if (std::none_of(std::begin(known), std::end(known),
                         [&](const char* k) { return key == k; })) {
            error = "Unknown field: " + key + ".";
            return out;
        }
    }
    // Null counts as not sent. The contains test must come first, because reading a missing key of
    // a const JSON object is undefined.
    auto has = [&](const char* k) { return body.contains(k) && !body[k].is_null(); };
    if (has("name") && !(f.name = text_of(body["name"], "The name", 40, false, error))) return out;
    if (has("description") &&
        !(f.description = text_of(body["description"], "The description", 200, true, error)))
        return out;
    if (has("features")) {
        const json& list = body["features"];
        // The limit applies to the list as sent, before blank lines are dropped: 13 lines fail
        // even if two are blank.
        if (!list.is_array() || list.size() > max_features) {
            error =
                "Features must be a list of at most " + std::to_string(max_features) + " lines.";
            return out;
        }
        json clean = json::array();
        for (const auto& line : list) {
            auto t = text_of(line, "A feature line", 80, true, error);
            if (!t) return out;
            if (!t->empty()) clean.push_back(*t);
        }
        f.features = clean;
    }
    if (has("color")) {
        if (!body["color"].is_string() || !valid_colour(body["color"].get<std::string>())) {
            error = "The colour must be a hex colour such as #3B82F6.";
            return out;
        }
        f.colour = body["color"].get<std::string>();
    }
    if (has("cost_zc")) {
        // The lower bound of 1 holds for icons too; an icon has no price by leaving the field out,
        // not by sending 0.
        f.cost_zc = whole_in(body["cost_zc"], 1, max_cost_zc);
        if (!f.cost_zc) {
            error = "The price must be a whole number of coins from 1 to " +
                    std::to_string(max_cost_zc) + ".";
            return out;
        }
    }
    if (has("badge")) {
        // Trimmed both for the check and for storing, so the text that passed is the text that is
        // kept. A badge of blanks becomes empty.
        if (!body["badge"].is_string() || !valid_badge(trim(body["badge"].get<std::string>()))) {
            error =
                "The badge must be an emoji (at most 8 characters) or a picture on this server.";
            return out;
        }
        f.badge = trim(body["badge"].get<std::string>());
    }
    if (has("active")) {
        if (!body["active"].is_boolean()) {
            error = "active must be true or false.";
            return out;
        }
        f.active = body["active"].get<bool>();
    }
    if (has("sort")) {
        f.sort = whole_in(body["sort"], 0, 100000);
        if (!f.sort) {
            error = "The position must be a whole number from 0 to 100000.";
            return out;
        }
    }
    if (has("perks") && !read_perks(body["perks"], category, f.extra, error)) return out;
    // Icons are pictures the windows draw (the room chips, the mic owner's badge), never sold:
    // they need no colour and no price.
    const bool icon = category == "icon";
    // By now the fields that were sent have passed, so an empty one here was not sent or was null.
    // Just the first missing one is reported.
    if (creating) {
        if (!f.name)
            error = "The name is required.";
        else if (!f.colour && !icon)
            error = "The colour must be a hex colour such as #3B82F6.";
        else if (!f.cost_zc && !icon)
            error = "The price must be a whole number of coins from 1 to " +
                    std::to_string(max_cost_zc) + ".";
    }
    return out;
}

}  // namespace zc::catalogue
