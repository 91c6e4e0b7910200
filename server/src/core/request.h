#pragma once

// The one way to read what a request carries (socket payload fields, HTTP JSON bodies) and the one
// way a refused socket request is answered.

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "core/context.h"
#include "core/http_types.h"
#include "core/registry.h"
#include "realtime/packet.h"

namespace zc {

inline constexpr std::size_t max_code_bytes = 64;

// How a refusal reaches the window besides the acknowledgement. By default the window learns why
// nothing happened from "error-msg" when it asked for no answer; some requests are answered with
// a "toast" instead, and some windows always want "error-msg" (they show it where they wait).
enum class RefusalNote { error_msg, toast, always_error_msg };

// The one way a refused socket request is answered.
inline void fail(SocketEvent& ev, ServerContext& ctx, const std::string& text,
                 RefusalNote note = RefusalNote::error_msg) {
    if (note == RefusalNote::always_error_msg) {
        ctx.hub.error_msg(ev.socket.id, text);
        ev.ack.fail(text);
    } else if (ev.ack) {
        ev.ack.fail(text);
    } else if (note == RefusalNote::toast) {
        ctx.hub.toast(ev.socket.id, text, "error");
    } else {
        ctx.hub.error_msg(ev.socket.id, text);
    }
}

// A positive whole number, sent as a number or as its decimal text (at most 18 digits, so that
// it always fits).
inline std::optional<std::int64_t> id_value(const json& v) {
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        return n > 0 ? std::optional(n) : std::nullopt;
    }
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const auto n = std::stoll(s);
        return n > 0 ? std::optional(n) : std::nullopt;
    }
    return std::nullopt;
}

inline std::optional<std::int64_t> id_field(const json& p, const char* name) {
    if (!p.is_object()) return std::nullopt;
    auto it = p.find(name);
    return it == p.end() ? std::nullopt : id_value(*it);
}

// A room or DM code: letters, digits, "_" and "-", at most max_code_bytes.
inline std::optional<std::string> code_field(const json& p, const char* name = "code") {
    if (!p.is_object()) return std::nullopt;
    auto it = p.find(name);
    if (it == p.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty() || s.size() > max_code_bytes) return std::nullopt;
    for (unsigned char ch : s)
        if (!std::isalnum(ch) && ch != '_' && ch != '-') return std::nullopt;
    return s;
}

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

// A one-line text member, trimmed: "" when it is missing, not UTF-8, longer than `max_chars`
// code points or holds a control character.
inline std::string line_field(const json& o, const char* name, std::size_t max_chars) {
    std::string s = trim(string_field(o, name));
    if (!utf8_code_points(s) || utf8_length(s) > max_chars) return {};
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return {};
    return s;
}

// A switch: true only for the boolean true.
inline bool flag_field(const json& o, const char* name) {
    auto it = o.find(name);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

// A whole number from `lo` to `hi`; `absent` when it is missing or null, nothing when it is
// anything else.
inline std::optional<std::int64_t> whole_number_field(const json& o, const char* name,
                                                      std::int64_t lo, std::int64_t hi,
                                                      std::int64_t absent) {
    auto it = o.find(name);
    if (it == o.end() || it->is_null()) return absent;
    if (!it->is_number_integer()) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

}  // namespace zc
