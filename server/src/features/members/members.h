#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The members window's requests: the member list, profiles, bans, deletions, channel removal,
// the room-presence watch and the administrator's password reset.
void register_members(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
