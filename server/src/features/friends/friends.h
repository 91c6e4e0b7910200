#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Friends and friend requests, blocks and ignores, the online set and user search. Every rule
// is checked here; the client only decides what it offers.
void register_friends(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
