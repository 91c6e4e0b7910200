/*
 * Converts Socket.IO packets between wire text and `Packet`, and swaps binary values for numbered
 * placeholders and back. Decoding and encoding follow the same field order: type, attachment
 * count, namespace, id, JSON. A sender runs `deconstruct` before `encode`; a receiver runs
 * `reconstruct` after `decode`, once the binary frames are in. Malformed input is reported through
 * return values.
 */
#include "realtime/packet.h"

#include <algorithm>
#include <array>

namespace zc::sio {
namespace {

// Refused as event names when decoding; `encode` does not check them.
constexpr std::array<std::string_view, 6> reserved_events = {
    "connect", "connect_error", "disconnect", "disconnecting", "newListener", "removeListener"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Absent data and a JSON null differ here: a disconnect "1" passes, but "1null" is refused. Events
// need a non-empty array led by a number or an unreserved name, while an acknowledgement may be an
// empty array.
bool valid_payload(PacketType type, const std::optional<json>& data) {
    switch (type) {
        case PacketType::connect:
            return !data || data->is_object();
        case PacketType::disconnect:
            return !data;
        case PacketType::connect_error:
            return data && (data->is_object() || data->is_string());
        case PacketType::event:
        case PacketType::binary_event:
            if (!data || !data->is_array() || data->empty()) return false;
            if ((*data)[0].is_number()) return true;
            if (!(*data)[0].is_string()) return false;
            return std::find(reserved_events.begin(), reserved_events.end(),
                             (*data)[0].get_ref<const std::string&>()) == reserved_events.end();
        case PacketType::ack:
        case PacketType::binary_ack:
            return data && data->is_array();
    }
    return false;
}

bool is_placeholder(const json& v) {
    // Exactly two keys are required, so an object with further fields stays ordinary data. The
    // `contains` tests must precede the lookups, as reading a missing key of a const object is
    // undefined.
    return v.is_object() && v.size() == 2 && v.contains("_placeholder") &&
           v["_placeholder"] == true && v.contains("num") && v["num"].is_number_integer();
}

bool reconstruct_at(json& v, const std::vector<std::string>& buffers, int depth) {
    if (depth > max_json_depth) return false;
    if (is_placeholder(v)) {
        const auto n = v["num"].get<std::int64_t>();
        // With two buffers, 0 and 1 are valid while -1 and 2 fail. Values replaced before a
        // failure stay replaced, so the caller should drop the data.
        if (n < 0 || static_cast<std::uint64_t>(n) >= buffers.size()) return false;
        v = json::binary(std::vector<std::uint8_t>(buffers[n].begin(), buffers[n].end()));
        return true;
    }
    if (v.is_array() || v.is_object()) {
        for (auto& child : v)
            if (!reconstruct_at(child, buffers, depth + 1)) return false;
    }
    return true;
}

bool deconstruct_at(json& v, std::vector<std::string>& buffers, int depth) {
    if (depth > max_json_depth) return false;
    if (v.is_binary()) {
        const auto& bin = v.get_binary();
        buffers.emplace_back(bin.begin(), bin.end());
        // The number is the index of the buffer just added, so placeholders count up in the order
        // the frames are sent.
        v = json{{"_placeholder", true}, {"num", buffers.size() - 1}};
        return true;
    }
    bool any = false;
    if (v.is_array() || v.is_object())
        for (auto& child : v) any = deconstruct_at(child, buffers, depth + 1) || any;
    return any;
}

}  // namespace

std::optional<json> parse_json(std::string_view text) {
    bool too_deep = false;
    json::parser_callback_t guard = [&too_deep](int depth, json::parse_event_t, json&) {
        // Returning false only discards part of the document, so the flag is what refuses the
        // whole text.
        if (depth > max_json_depth) too_deep = true;
        return !too_deep;
    };
    json value = json::parse(text.begin(), text.end(), guard, false);
    if (too_deep || value.is_discarded()) return std::nullopt;
    return value;
}

// Reads left to right with `i` at the next unread character. 51-/a,7["x"] gives type 5, one
// attachment, namespace "/a", id 7 and the array ["x"].
std::variant<Packet, std::string> decode(std::string_view text) {
    if (text.empty()) return std::string("empty packet");
    Packet p;
    const char t = text[0];
    if (t < '0' || t > '6') return std::string("unknown packet type");
    p.type = static_cast<PacketType>(t - '0');
    std::size_t i = 1;

    if (p.type == PacketType::binary_event || p.type == PacketType::binary_ack) {
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i]) && i - start < 4) ++i;
        // At most four digits are read, which keeps `stoul` in range; a fifth digit sits where "-"
        // must be and is refused.
        if (i == start || i >= text.size() || text[i] != '-')
            return std::string("bad attachment count");
        p.attachments = std::stoul(std::string(text.substr(start, i - start)));
        if (p.attachments > max_attachments) return std::string("too many attachments");
        ++i;
    }

    if (i < text.size() && text[i] == '/') {
        const std::size_t comma = text.find(',', i);
        // Without a comma the namespace takes the rest, so "0/a" is a connect to "/a" with no
        // payload.
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        p.nsp = std::string(text.substr(i, end - i));
        i = comma == std::string_view::npos ? text.size() : comma + 1;
    }

    // No valid payload starts with a digit, so digits here can only be an id.
    if (i < text.size() && is_digit(text[i])) {
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        if (i - start > 15) return std::string("bad packet id");  // ids stay exact in JavaScript
        p.id = std::stoull(std::string(text.substr(start, i - start)));
    }

    if (i < text.size()) {
        auto data = parse_json(text.substr(i));
        if (!data) return std::string("invalid payload");
        p.data = std::move(*data);
    }
    if (!valid_payload(p.type, p.data)) return std::string("invalid payload");
    return p;
}

std::string encode(const Packet& p) {
    std::string out;
    out += static_cast<char>('0' + static_cast<int>(p.type));
    if (p.type == PacketType::binary_event || p.type == PacketType::binary_ack) {
        out += std::to_string(p.attachments);
        out += '-';
    }
    // The default namespace is left out, which `decode` reads back as "/".
    if (!p.nsp.empty() && p.nsp != "/") {
        out += p.nsp;
        out += ',';
    }
    if (p.id) out += std::to_string(*p.id);
    // Invalid UTF-8 is replaced; the default handler would throw.
    if (p.data) out += p.data->dump(-1, ' ', false, json::error_handler_t::replace);
    return out;
}

// Numbering continues from the current size of `buffers`, so pass it empty for placeholders to
// start at 0.
bool deconstruct(json& data, std::vector<std::string>& buffers) {
    return deconstruct_at(data, buffers, 0);
}

bool reconstruct(json& data, const std::vector<std::string>& buffers) {
    return reconstruct_at(data, buffers, 0);
}

}  // namespace zc::sio
