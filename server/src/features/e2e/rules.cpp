#include "features/e2e/rules.h"

#include <cctype>

namespace zc::e2e {
namespace {

constexpr std::size_t max_coordinate = 64;  // a P-256 coordinate is 43 base64url characters
constexpr std::size_t max_backup_chars = 8192;

bool base64url_ok(const std::string& s) {
    if (s.empty() || s.size() > max_coordinate) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

std::optional<json> public_jwk(const json& v) {
    if (!v.is_object() || v.contains("d")) return std::nullopt;
    auto text = [&](const char* k) -> std::string {
        auto it = v.find(k);
        return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (text("kty") != "EC" || text("crv") != "P-256") return std::nullopt;
    const std::string x = text("x"), y = text("y");
    if (!base64url_ok(x) || !base64url_ok(y)) return std::nullopt;
    return json{{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", y}, {"ext", true}};
}

bool base64_ok(const std::string& s, std::size_t min_bytes, std::size_t max_chars) {
    if (s.empty() || s.size() > max_chars || s.size() % 4 != 0) return false;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '=') {
            if (i + 2 < s.size()) return false;
            ++pad;
        } else if (pad || !(std::isalnum(c) || c == '+' || c == '/')) {
            return false;
        }
    }
    return s.size() / 4 * 3 - pad >= min_bytes;
}

bool backup_ok(const std::string& encrypted_key, const std::string& salt) {
    // IV (12) + tag (16) + a JWK of a few dozen bytes at the least.
    return base64_ok(encrypted_key, 12 + 16 + 32, max_backup_chars) && base64_ok(salt, 32, 44) &&
           salt.size() == 44;
}

}  // namespace zc::e2e
