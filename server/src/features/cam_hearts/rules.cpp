/*
 * Turns the untrusted fields of a heart request and the price setting into checked values:
 * malformed input yields an empty result, an invalid flag or the fallback price.
 */
#include "features/cam_hearts/rules.h"

#include <cctype>
#include <cstdlib>

namespace zc::cam_hearts {

std::optional<std::int64_t> heart_count(const json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto it = payload.find("count");
    if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
    const auto n = it->get<std::int64_t>();
    if (n < 1 || n > max_hearts_per_send) return std::nullopt;
    return n;
}

RequestId request_id(const json& payload) {
    RequestId out;
    if (!payload.is_object()) return out;
    auto it = payload.find("requestId");
    if (it == payload.end() || it->is_null()) return out;
    out.present = true;
    if (!it->is_string()) {
        out.valid = false;
        return out;
    }
    const auto& s = it->get_ref<const std::string&>();
    out.valid = !s.empty() && s.size() <= 64;
    // The loop variable is unsigned because isalnum is undefined for negative char values, which
    // bytes outside ASCII could give.
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '-' && c != '_') out.valid = false;
    if (out.valid) out.value = s;
    return out;
}

std::int64_t heart_cost(const std::string& setting) {
    // Four digits admit 1000 and keep strtoll far from overflow; "0" and "1001" pass here but fall
    // back to 1 below.
    if (setting.empty() || setting.size() > 4 ||
        setting.find_first_not_of("0123456789") != std::string::npos)
        return 1;
    const auto n = std::strtoll(setting.c_str(), nullptr, 10);
    return n >= 1 && n <= 1000 ? n : 1;
}

}  // namespace zc::cam_hearts
