/*
 * Rebuilds a client's JWK from checked strings instead of copying it, so that unknown members fall
 * away. The type and curve must match exactly, and both coordinates must have the right alphabet
 * and a bounded length.
 */
#include "features/e2e/rules.h"

#include <cctype>

namespace zc::e2e {
namespace {

constexpr std::size_t max_coordinate = 64;  // a P-256 coordinate is 43 base64url characters

bool base64url_ok(const std::string& s) {
    if (s.empty() || s.size() > max_coordinate) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

std::optional<json> public_jwk(const json& v) {
    if (!v.is_object() || v.contains("d")) return std::nullopt;
    // A missing or non-text member reads as empty, which fails each check below.
    auto text = [&](const char* k) -> std::string {
        auto it = v.find(k);
        return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (text("kty") != "EC" || text("crv") != "P-256") return std::nullopt;
    const std::string x = text("x"), y = text("y");
    if (!base64url_ok(x) || !base64url_ok(y)) return std::nullopt;
    return json{{"kty", "EC"}, {"crv", "P-256"}, {"x", x}, {"y", y}, {"ext", true}};
}

}  // namespace zc::e2e
