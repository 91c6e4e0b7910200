/*
 * Decides who may steer a room's games and finds the room a request means, answering for a DM as
 * if no such room existed.
 */
#include "core/game_relay.h"

#include "core/permissions.h"

namespace zc {

bool controls_room_games(ServerContext& ctx, const ChannelRow& c, std::int64_t user_id) {
    // The creator passes without a standing lookup.
    if (c.created_by == user_id) return true;
    const auto s = Permissions(ctx).standing(user_id, c.id);
    return s.admin || s.level >= 50;
}

std::optional<ChannelRow> game_room(SocketEvent& ev, ServerContext& ctx, ChannelStore& store) {
    auto c = entered_channel(ev, ctx, store);
    if (c && c->is_dm) {
        fail(ev, ctx, "Room not found.");
        return std::nullopt;
    }
    return c;
}

}  // namespace zc
