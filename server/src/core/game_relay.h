#pragma once

// The server's half of the room games' relay (Name That Tune, trivia): who steers a room's games,
// and the one guard each game request passes before it touches a game.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel_store.h"
#include "core/context.h"
#include "core/deadline_timer.h"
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

// The one timer of a feature's room games, armed for the earliest deadline of any of them. When
// it fires, every game catches up with the clock (`catch_up` answers whether that changed
// anything) and the rooms whose game changed are told (`tell`).
template <class Game>
class RoomGameClock {
public:
    // The game's deadlines in server milliseconds (0: none); none while it is paused.
    using Deadlines = std::function<std::vector<std::int64_t>(const Game&)>;
    using CatchUp = std::function<bool(const std::string& code)>;
    using Tell = std::function<void(const std::string& code)>;

    RoomGameClock(ServerContext& ctx, std::map<std::string, Game>& games, Deadlines deadlines,
                  CatchUp catch_up, Tell tell)
        : timer_(ctx.loop, ctx.clock),
          games_(games),
          deadlines_(std::move(deadlines)),
          catch_up_(std::move(catch_up)),
          tell_(std::move(tell)) {}

    void schedule() {
        std::optional<std::int64_t> at;
        for (const auto& [code, g] : games_)
            for (const auto d : deadlines_(g))
                if (d && (!at || d < *at)) at = d;
        // The timer goes with this object, and a cancelled wait never runs.
        timer_.arm(at, [this] {
            std::vector<std::string> codes;
            for (const auto& [code, g] : games_) codes.push_back(code);
            for (const auto& code : codes)
                if (catch_up_(code)) tell_(code);
            schedule();
        });
    }

    // A request's room catches up before the request acts on its game.
    void catch_up_and_tell(const std::string& code) {
        if (catch_up_(code)) tell_(code);
        schedule();
    }

private:
    DeadlineTimer timer_;
    std::map<std::string, Game>& games_;
    Deadlines deadlines_;
    CatchUp catch_up_;
    Tell tell_;
};

}  // namespace zc
