#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "core/http_types.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;
struct ChannelRow;

// Direct messages: opening a conversation, open DM windows, the conversations that arrived while
// the user was away, buzzes, read receipts and deleting a conversation. The messages themselves
// travel through the rooms feature's message events; this feature takes part through the
// message hooks.
void register_dm(FeatureRegistry& registry, ServerContext& ctx);

// Why `sender` may not post (or buzz) in the DM `c` now, or nothing when they may: either user
// blocked the other, or the partner takes messages from friends only and no grace applies.
std::optional<std::string> dm_send_refusal(ServerContext& ctx, const ChannelRow& c,
                                           const AuthUser& sender);

// After a message of `sender` was stored in the DM `c`: tells a partner of a friends-only user
// that they may answer now ("dm-friends-grace").
void dm_after_send(ServerContext& ctx, const ChannelRow& c, const AuthUser& sender);

// After `reader` marked the DM `c` read up to `message_id`: the partner's read receipt
// ("dm-message-read"), unless the server turned read receipts off.
void dm_after_mark_read(ServerContext& ctx, const ChannelRow& c, const AuthUser& reader,
                        std::int64_t message_id);

// The friends-only fields of a DM partner record, seen by `viewer`: `dmFriendsOnly` and
// `friendsOnlyGrace`.
void add_dm_partner_fields(ServerContext& ctx, const AuthUser& viewer, std::int64_t partner_id,
                           json& partner);

}  // namespace zc
