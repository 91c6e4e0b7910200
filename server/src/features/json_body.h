#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "net/http_types.h"
#include "realtime/packet.h"

namespace zc {

// A request body that is a JSON object, parsed with the same limits as socket payloads.
inline std::optional<json> body_object(const HttpRequest& req) {
    auto v = sio::parse_json(req.body);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

// A string member of an object, or "" when it is missing or not a string.
inline std::string string_field(const json& o, const char* name) {
    auto it = o.find(name);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

}  // namespace zc
