/*
 * Turns raw request text into checked values, or nothing when it breaks a rule, and derives gift
 * ids from names. The functions share no state, and the text ones trim before they measure.
 */
#include "features/wallet/gift_rules.h"

#include <cctype>
#include <cstdint>

#include "common/text.h"

namespace zc::gift_rules {
namespace {

// Well-formed UTF-8 of at most `limit` characters, none of them a control character.
bool plain_text(const std::string& s, std::size_t limit) {
    // The limit counts code points, not bytes; malformed UTF-8 gives no count and is refused.
    const auto n = utf8_code_points(s);
    if (!n || *n > limit) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

std::optional<std::string> name(std::string_view raw) {
    std::string s = trim(raw);
    if (s.empty() || !plain_text(s, 40)) return std::nullopt;
    return s;
}

std::optional<std::string> emoji(std::string_view raw) {
    std::string s = trim(raw);
    if (!plain_text(s, 16)) return std::nullopt;
    return s;
}

std::optional<int> whole_in(std::string_view raw, int lo, int hi) {
    const std::string s = trim(raw);
    // Nine digits at most keep both the parse and the cast to int from overflowing. Signs are
    // refused.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long v = std::stoll(s);
    if (v < lo || v > hi) return std::nullopt;
    return static_cast<int>(v);
}

std::optional<bool> flag(std::string_view raw) {
    if (raw == "true") return true;
    if (raw == "false") return false;
    return std::nullopt;
}

// A run of other bytes becomes one dash, and dashes at the ends vanish: "Teddy  Bear!" gives
// "teddy-bear".
std::string id_stem(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (out.size() >= 32) break;
        if (c < 0x80 && std::isalnum(c))
            out += static_cast<char>(std::tolower(c));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "gift" : out;
}

}  // namespace zc::gift_rules
