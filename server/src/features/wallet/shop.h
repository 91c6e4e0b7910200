#pragma once

// What the shop's files share inside the wallet feature: the catalogue, the plans a user or a room
// holds, granting time, and the request ids that make a repeated request free.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace zc {

struct ServerContext;
struct SocketEvent;
struct ChannelRow;
struct AuthUser;

namespace shop {

inline constexpr std::int64_t month_ms = 30LL * 86400000LL;

struct Tier {
    std::string category, id, name, color;
    std::int64_t cost_zc = 0;
    bool active = true;
};

// Kinds held one at a time (per room for the room kinds); the others collect.
bool single_kind(const std::string& kind);
// The catalogue category a subscription kind draws its tiers from.
std::optional<std::string> category_of(const std::string& sub_type);
std::optional<Tier> find_tier(ServerContext& ctx, const std::string& category,
                              const std::string& id);
// The whole catalogue by category, retired plans included (with `active` false).
json catalog(ServerContext& ctx);
json tier_extra(ServerContext& ctx, const std::string& category, const std::string& id);
bool services_enabled(ServerContext& ctx);

// A user's active subscriptions of one kind, the running one first for the single kinds.
json subs_of(ServerContext& ctx, std::int64_t user_id, const std::string& kind);
json one_of(const json& list);
std::string shown_highlight(ServerContext& ctx, std::int64_t user_id, const json& owned);
// The catalogue price of the running user tier, if any.
std::optional<std::int64_t> active_user_tier_cost(ServerContext& ctx, std::int64_t user_id);

// Adds `added` ms of a tier inside the open transaction without taking time from another plan;
// answers the new expiry (nothing for special IDs, which never expire).
std::optional<std::int64_t> grant(ServerContext& ctx, std::int64_t user_id, const std::string& kind,
                                  const Tier& tier, const std::string& room_code,
                                  std::int64_t added);

// The "my-...-subscription(s)" events to every window of the user (or to one socket).
void send_my_subscriptions(ServerContext& ctx, std::int64_t user_id,
                           const std::string& socket_id = "");
// "user-sub-updated" to everyone with the user's running tier and colour.
void announce_user_tier(ServerContext& ctx, std::int64_t user_id);

// The request id of a payload: "" when none was sent, nothing when it is malformed.
std::optional<std::string> request_id_of(const json& payload);
extern const char* const bad_request_id;
// Answers a request seen before (its event, when it had one, and its acknowledgement); true when
// it was seen.
bool replay(ServerContext& ctx, SocketEvent& ev, const std::string& request_id,
            const std::string& fingerprint);
// Remembers an applied request inside its transaction, so that a repeat finds it.
void remember(ServerContext& ctx, std::int64_t user_id, const std::string& request_id,
              const std::string& fingerprint, const std::string& event, const json& payload,
              const json& answer);

}  // namespace shop
}  // namespace zc
