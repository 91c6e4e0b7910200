/*
 * Rebuilds signalling payloads field by field instead of passing them on, so unknown members are
 * dropped, while a known field of the wrong type or over its limit refuses the whole payload.
 */
#include "core/signalling.h"

namespace zc {

bool sdp_text(const json& v) {
    return v.is_string() && v.get_ref<const std::string&>().size() <= max_sdp_bytes;
}

std::optional<json> session_description(const json& d) {
    if (!d.is_object()) return std::nullopt;
    auto type = d.find("type");
    auto sdp = d.find("sdp");
    if (type == d.end() || !type->is_string() || sdp == d.end() || !sdp_text(*sdp))
        return std::nullopt;
    return json{{"type", *type}, {"sdp", *sdp}};
}

std::optional<json> ice_candidate(const json& c) {
    // A present optional holding null means the end of candidates; nullopt means refused, so
    // callers must test the optional and not the JSON.
    if (c.is_null()) return json(nullptr);
    if (!c.is_object()) return std::nullopt;
    auto text = c.find("candidate");
    if (text == c.end() || !text->is_string() ||
        text->get_ref<const std::string&>().size() > max_candidate_bytes)
        return std::nullopt;
    json out{{"candidate", *text}};
    // A missing field stays missing and a null stays null.
    for (const char* key : {"sdpMid", "usernameFragment"})
        if (auto it = c.find(key); it != c.end()) {
            if (!it->is_null() &&
                (!it->is_string() || it->get_ref<const std::string&>().size() > 256))
                return std::nullopt;
            out[key] = *it;
        }
    if (auto it = c.find("sdpMLineIndex"); it != c.end()) {
        // 0 to 1023 pass; an unsigned value too large for int64 turns negative and is refused.
        if (!it->is_null() && (!it->is_number_integer() || it->get<std::int64_t>() < 0 ||
                               it->get<std::int64_t>() >= 1024))
            return std::nullopt;
        out["sdpMLineIndex"] = *it;
    }
    return out;
}

}  // namespace zc
