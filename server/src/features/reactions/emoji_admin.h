#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The emoji manager's routes: bulk upload, size, category, code and deletion of custom emoji,
// and renaming, re-ordering and deleting emoji categories. Holders of "manage_emojis" only.
void register_emoji_admin(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
