/*
 * Keeps one table of the settings that may be edited and judges keys and values against it, next
 * to small parsers for versions, icon paths, TURN URL lists and LIKE patterns. A caller first asks
 * setting_rule who may change a key, then value_error whether the text fits. Both answers come
 * from specs(), so a row added there is known to both at once. The functions store nothing; the
 * two tables are built on first use and not changed afterwards, which is why pointers into them
 * may be handed out.
 */
#include "features/server_admin/rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "common/text.h"

namespace zc::server_admin {
namespace {

// Selects the check that value_error runs and decides how the limits of a Spec are read.
enum class Kind { text, integer, number, toggle, choice, version, url, icon };

struct Spec {
    const char* key;
    Right right;
    Kind kind;
    // For integer and number, lo and hi are both inclusive. Text reads only hi, as a count of
    // characters, and url reads only hi, as a count of bytes. The other kinds ignore both.
    double lo = 0;
    double hi = 0;
    std::vector<std::string> choices = {};
};

const std::vector<Spec>& specs() {
    static const std::vector<Spec> all = {
        {"server_name", Right::admin, Kind::text, 0, 32},
        {"server_title", Right::admin, Kind::text, 0, 40},
        {"server_icon", Right::admin, Kind::icon},
        {"default_theme", Right::admin, Kind::choice, 0, 0, {"", "nord", "daylight"}},
        {"dark_theme_enabled", Right::admin, Kind::toggle},
        {"room_button_shape", Right::admin, Kind::choice, 0, 0, {"rounded", "rectangular"}},
        {"room_design", Right::admin, Kind::choice, 0, 0, {"studio", "stage"}},
        {"username_prefix_enabled", Right::admin, Kind::toggle},
        {"member_visibility", Right::staff, Kind::choice, 0, 0, {"online", "all", "none"}},
        {"update_banner_admin_only", Right::staff, Kind::toggle},
        {"gatekeeper_enabled", Right::admin, Kind::toggle},
        {"cleanup_enabled", Right::admin, Kind::toggle},
        {"cleanup_max_age_days", Right::admin, Kind::integer, 0, 3650},
        {"cleanup_max_size_mb", Right::admin, Kind::integer, 0, 100000},
        {"max_upload_mb", Right::staff, Kind::integer, 1, 2048},
        {"max_sound_kb", Right::staff, Kind::integer, 256, 10240},
        {"max_emoji_kb", Right::staff, Kind::integer, 64, 1024},
        {"max_poll_options", Right::staff, Kind::integer, 2, 25},
        {"services_enabled", Right::staff, Kind::toggle},
        {"soundfx_mode", Right::staff, Kind::choice, 0, 0, {"subscription", "everyone", "hidden"}},
        {"zc_conversion_rate", Right::staff, Kind::number, 0.1, 100},
        {"points_per_hour", Right::staff, Kind::number, 0, 10000},
        {"referral_enabled", Right::staff, Kind::toggle},
        {"referral_reward_zc", Right::staff, Kind::integer, 0, 10000000},
        {"referral_batch_size", Right::staff, Kind::integer, 1, 1000},
        {"referral_active_days", Right::staff, Kind::integer, 0, 365},
        {"native_latest_version", Right::admin, Kind::version},
        {"native_min_version", Right::admin, Kind::version},
        {"native_download_url", Right::admin, Kind::url, 0, 500},
        {"native_release_notes", Right::admin, Kind::text, 0, 500},
        {"dm_auto_popup", Right::staff, Kind::toggle},
        {"dm_sound_alerts", Right::staff, Kind::toggle},
        {"dm_read_status", Right::staff, Kind::toggle},
        {"dm_attachments_enabled", Right::staff, Kind::toggle},
        {"voice_global_enabled", Right::staff, Kind::toggle},
        {"camera_global_enabled", Right::staff, Kind::toggle},
        {"screen_share_global_enabled", Right::staff, Kind::toggle},
        {"co_mic_enabled", Right::staff, Kind::toggle},
        {"link_preview_enabled", Right::staff, Kind::toggle},
        {"chat_lite_enabled", Right::staff, Kind::toggle},
        {"remote_control_enabled", Right::staff, Kind::toggle},
    };
    return all;
}

const Spec* spec_of(std::string_view key) {
    for (const auto& s : specs())
        if (key == s.key) return &s;
    return nullptr;
}

// Digits alone, so a sign, a space or an empty value is refused. Twelve digits at most also means
// that the conversion to double afterwards is exact.
bool whole_number(const std::string& v) {
    return !v.empty() && v.size() <= 12 && v.find_first_not_of("0123456789") == std::string::npos;
}

// "0.5" and "12" pass; ".5", "5.", "-1" and "1e3" do not, since a dot needs a digit on both sides
// and signs and exponents are not accepted.
bool plain_number(const std::string& v) {
    if (v.empty() || v.size() > 16) return false;
    int dots = 0;
    for (char c : v) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots <= 1 && v.front() != '.' && v.back() != '.';
}

std::string range_text(double lo, double hi) {
    auto fmt = [](double d) {
        // to_string writes six decimals: 0.1 comes as "0.100000" and is cut to "0.1", while 100
        // comes as "100.000000", is cut to "100." and then loses the dot. The dot keeps the zeros
        // of 100 itself from being stripped.
        std::string s = std::to_string(d);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    };
    return fmt(lo) + " to " + fmt(hi);
}

}  // namespace

// Copies key and right out of specs() once, so the caller gets a pointer that stays valid and sees
// nothing of kinds or limits.
const SettingRule* setting_rule(std::string_view key) {
    static const std::vector<SettingRule> rules = [] {
        std::vector<SettingRule> out;
        for (const auto& s : specs()) out.push_back({s.key, s.right});
        return out;
    }();
    for (const auto& r : rules)
        if (r.key == key) return &r;
    return nullptr;
}

bool is_version(std::string_view t) {
    int parts = 0;
    std::size_t i = 0;
    // The bound is <= so that a trailing dot still yields one more, empty part: "3.1." is refused
    // for that part and not read as two parts. Empty text fails the same way.
    while (i <= t.size()) {
        std::size_t j = t.find('.', i);
        if (j == std::string_view::npos) j = t.size();
        const auto part = t.substr(i, j - i);
        if (part.empty() || part.size() > 6 ||
            part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        ++parts;
        i = j + 1;
        if (j == t.size()) break;
    }
    return parts == 3;
}

bool is_icon_path(std::string_view url) {
    constexpr std::string_view prefix = "/uploads/server-icon-";
    if (url.substr(0, prefix.size()) != prefix) return false;
    const auto rest = url.substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    // Lower-case hex up to the first dot leaves no room for a slash or "..", and whatever follows
    // that dot must be a known extension as a whole, so "ab.png.exe" fails.
    if (rest.substr(0, dot).find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return false;
    const auto ext = rest.substr(dot + 1);
    return ext == "png" || ext == "jpg" || ext == "gif" || ext == "webp";
}

std::optional<std::string> value_error(std::string_view key, const std::string& value) {
    const Spec* s = spec_of(key);
    if (!s) return "Unknown setting.";
    const std::string name(key);
    switch (s->kind) {
        case Kind::toggle:
            if (value != "true" && value != "false") return name + " must be true or false.";
            return std::nullopt;
        case Kind::integer: {
            if (!whole_number(value)) return name + " must be a whole number.";
            const double n = std::strtod(value.c_str(), nullptr);
            if (n < s->lo || n > s->hi)
                return name + " must be from " + range_text(s->lo, s->hi) + ".";
            return std::nullopt;
        }
        case Kind::number: {
            if (!plain_number(value)) return name + " must be a number.";
            const double n = std::strtod(value.c_str(), nullptr);
            if (!std::isfinite(n) || n < s->lo || n > s->hi)
                return name + " must be from " + range_text(s->lo, s->hi) + ".";
            return std::nullopt;
        }
        case Kind::text:
            // The length counts characters, but the next test goes byte by byte. Its cast matters:
            // where char is signed, the bytes of an accented letter are negative and would pass
            // for control characters. Line breaks are allowed, tabs are not.
            if (utf8_length(value) > static_cast<std::size_t>(s->hi))
                return name + " may have at most " + std::to_string(static_cast<int>(s->hi)) +
                       " characters.";
            if (std::any_of(value.begin(), value.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x20 && c != '\n';
                }))
                return name + " may not hold control characters.";
            return std::nullopt;
        case Kind::choice:
            // The match is exact, so an empty value passes only where the table lists "" as a
            // choice, as default_theme does.
            if (std::find(s->choices.begin(), s->choices.end(), value) == s->choices.end())
                return name + " has no such choice.";
            return std::nullopt;
        case Kind::version:
            // Empty is accepted and leaves the setting without a version; the url and icon kinds
            // treat empty likewise.
            if (!value.empty() && !is_version(value))
                return name + " must be a version like 3.1.0.";
            return std::nullopt;
        case Kind::url:
            if (value.empty()) return std::nullopt;
            if (value.size() > static_cast<std::size_t>(s->hi) ||
                !(value.rfind("https://", 0) == 0 || value.rfind("http://", 0) == 0) ||
                value.find_first_of(" \t\r\n\"<>") != std::string::npos)
                return name + " must be an http(s) address.";
            return std::nullopt;
        case Kind::icon:
            if (!value.empty() && !is_icon_path(value))
                return "The server icon must be uploaded first.";
            return std::nullopt;
    }
    // Each Kind returns inside the switch; this line gives the function a result for a value
    // outside the enum.
    return "Unknown setting.";
}

std::string secret_preview(const std::string& secret) {
    if (secret.empty()) return {};
    // A short secret shows nothing of itself.
    if (secret.size() < 8) return "••••";
    return "••••" + secret.substr(secret.size() - 4);
}

// Blank pieces are skipped, so "\r\n" or a trailing comma does no harm. Empty text therefore gives
// an empty list and not a refusal, and a caller that needs a URL must test for both.
std::optional<std::vector<std::string>> turn_urls(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&]() -> bool {
        const std::string u = trim(cur);
        cur.clear();
        if (u.empty()) return true;
        bool ok = false;
        for (const char* scheme : {"turn:", "turns:", "stun:"})
            if (u.rfind(scheme, 0) == 0 && u.size() > std::string(scheme).size()) ok = true;
        if (!ok || u.size() > 256 || u.find_first_of(" \t\"<>") != std::string::npos) return false;
        out.push_back(u);
        return true;
    };
    for (char c : text) {
        if (c == ',' || c == '\n' || c == '\r') {
            if (!flush()) return std::nullopt;
        } else {
            cur += c;
        }
    }
    // The last piece has no separator behind it, so it is flushed here. One bad piece or more than
    // eight URLs refuses the whole list.
    if (!flush() || out.size() > 8) return std::nullopt;
    return out;
}

std::string like_prefix(std::string_view text) {
    std::string out;
    for (char c : text) {
        // "a_b" becomes "a\_b%", which finds names starting with a_b but not those starting with
        // axb.
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

}  // namespace zc::server_admin
