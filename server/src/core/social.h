#pragma once

// The relations between users that several features read: friendships and blocks (the friends
// feature keeps them) and the DM friends-only switch (the DM feature keeps it).

#include <cstdint>
#include <string>
#include <vector>

namespace zc {

struct ServerContext;

// The ids of the user's accepted friends.
std::vector<std::int64_t> accepted_friend_ids(ServerContext& ctx, std::int64_t user_id);

// The ids of the users the user has a DM conversation with.
std::vector<std::int64_t> dm_partner_ids(ServerContext& ctx, std::int64_t user_id);

// True when either user has blocked the other (DMs, whispers and requests are refused then).
bool blocked_between(ServerContext& ctx, std::int64_t a, std::int64_t b);

// True when the two users are accepted friends.
bool are_friends(ServerContext& ctx, std::int64_t a, std::int64_t b);

// The user's "only friends can message me" switch.
bool dm_friends_only(ServerContext& ctx, std::int64_t user_id);
void set_dm_friends_only(ServerContext& ctx, std::int64_t user_id, bool on);

}  // namespace zc
