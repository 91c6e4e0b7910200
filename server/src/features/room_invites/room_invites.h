#pragma once

#include <optional>

#include "common/json.h"
#include "core/http_types.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;
struct ChannelRow;

// Room invitations (formal invitations to private rooms and friends' pings) and the room
// greeter's settings. Every right is checked here; the client only decides what it offers.
void register_room_invites(FeatureRegistry& registry, ServerContext& ctx);

// The greeter message a room shows when `joiner` joins it, with "{{username}}" replaced by the
// joiner's name; nothing when the greeter is off or empty.
std::optional<json> room_greeter_message(ServerContext& ctx, const ChannelRow& room,
                                         const AuthUser& joiner);

// Sends the room's greeter ("new-message") to everyone who has the room's window open.
void post_room_greeter(ServerContext& ctx, const ChannelRow& room, const AuthUser& joiner);

}  // namespace zc
