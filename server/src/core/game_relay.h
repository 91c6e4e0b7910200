#pragma once

// The server's half of the room games' relay (Name That Tune, trivia): who steers a room's games,
// and the one guard each game request passes before it touches a game.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/channel_store.h"
#include "core/context.h"
#include "core/request.h"

namespace zc {

// Room-game controllers: administrators, moderators of level 50 and up, and the room's creator.
bool controls_room_games(ServerContext& ctx, const ChannelRow& c, std::int64_t user_id);

// The room a game request names by `code`: entered by the caller, and no DM.
std::optional<ChannelRow> game_room(SocketEvent& ev, ServerContext& ctx, ChannelStore& store);

// The guard, in order: the request's room (`game_room`), the caller's right to steer its games,
// then the game running there. A request that passes has the room's deadlines caught up first,
// so that it never acts on a round the clock has already ended.
template <class Game>
class RoomGameGuard {
public:
    struct Refusals {
        std::string not_controller;
        std::string not_running;
    };
    using Controls = std::function<bool(const ChannelRow&, std::int64_t user_id)>;
    using CatchUp = std::function<void(const std::string& code)>;

    RoomGameGuard(ServerContext& ctx, std::map<std::string, Game>& games, Refusals refusals,
                  Controls controls, CatchUp catch_up)
        : ctx_(ctx),
          store_(ctx),
          games_(games),
          refusals_(std::move(refusals)),
          controls_(std::move(controls)),
          catch_up_(std::move(catch_up)) {}

    bool controls(const ChannelRow& c, std::int64_t user_id) const { return controls_(c, user_id); }

    // A room the caller may steer the games of.
    std::optional<ChannelRow> controlled(SocketEvent& ev) {
        auto c = game_room(ev, ctx_, store_);
        if (!c) return std::nullopt;
        if (!controls(*c, ev.socket.user.id)) {
            fail(ev, ctx_, refusals_.not_controller);
            return std::nullopt;
        }
        catch_up_(c->code);
        return c;
    }

    struct Running {
        ChannelRow room;
        Game* game = nullptr;
    };
    // The game running in a room the caller may steer.
    std::optional<Running> running(SocketEvent& ev) {
        auto c = controlled(ev);
        if (!c) return std::nullopt;
        auto it = games_.find(c->code);
        if (it == games_.end()) {
            fail(ev, ctx_, refusals_.not_running);
            return std::nullopt;
        }
        return Running{std::move(*c), &it->second};
    }

private:
    ServerContext& ctx_;
    ChannelStore store_;
    std::map<std::string, Game>& games_;
    Refusals refusals_;
    Controls controls_;
    CatchUp catch_up_;
};

}  // namespace zc
