#pragma once

#include <cstdint>
#include <string>

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Friends and friend requests, blocks and ignores, the online set and user search. Every rule
// is checked here; the client only decides what it offers.
void register_friends(FeatureRegistry& registry, ServerContext& ctx);

// True when either user has blocked the other (DMs, whispers and requests are refused then).
bool blocked_between(ServerContext& ctx, std::int64_t a, std::int64_t b);

// True when the two users are accepted friends.
bool are_friends(ServerContext& ctx, std::int64_t a, std::int64_t b);

// Tells the user's friends of a new status or status text ("friend-status-changed"). Going
// invisible looks like going offline to them, and coming back like coming online.
void notify_friend_status(ServerContext& ctx, std::int64_t user_id, const std::string& before,
                          const std::string& status, const std::string& status_text);

}  // namespace zc
