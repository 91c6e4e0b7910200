#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"

// Engine.IO 4 and Socket.IO 5 packets as they travel over a WebSocket.
namespace zc::sio {

// The first character of every Engine.IO text frame.
enum class EioType : char {
    open = '0',
    close = '1',
    ping = '2',
    pong = '3',
    message = '4',
    upgrade = '5',
    noop = '6',
};

enum class PacketType : int {
    connect = 0,
    disconnect = 1,
    event = 2,
    ack = 3,
    connect_error = 4,
    binary_event = 5,
    binary_ack = 6,
};

struct Packet {
    PacketType type = PacketType::event;
    std::string nsp = "/";
    std::optional<std::uint64_t> id;
    std::optional<json> data;
    std::size_t attachments = 0;  // binary frames that follow a binary packet
};

// Limits of what a peer may send in one packet.
inline constexpr std::size_t max_attachments = 32;
inline constexpr int max_json_depth = 64;

// Decodes a Socket.IO packet (the text of an Engine.IO message, without its "4").
// Answers the packet, or a short description of what is wrong with it.
std::variant<Packet, std::string> decode(std::string_view text);

// Encodes a packet. Binary values inside `data` must have been replaced by placeholders.
std::string encode(const Packet& packet);

// Moves every binary value of `data` into `buffers`, leaving placeholders; true when any moved.
bool deconstruct(json& data, std::vector<std::string>& buffers);

// Puts `buffers` back in place of the placeholders; false when a placeholder is invalid.
bool reconstruct(json& data, const std::vector<std::string>& buffers);

// Parses JSON text with a nesting limit; nothing on bad or too deep input.
std::optional<json> parse_json(std::string_view text);

}  // namespace zc::sio
