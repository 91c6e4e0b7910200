#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The trivia game of rooms: questions posted in the room's chat, answers matched on the room's
// messages, scores kept per room; and the question batches each controller uploads.
void register_trivia(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
