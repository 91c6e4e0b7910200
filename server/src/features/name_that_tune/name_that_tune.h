#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Name That Tune: the room hears a song through the room player with its title hidden, and the
// first member to name it in chat wins the round.
void register_name_that_tune(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
