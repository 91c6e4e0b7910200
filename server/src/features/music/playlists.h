#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The music and karaoke playlists of each user: `/api/music/playlists` and
// `/api/karaoke/playlists`.
void register_music_playlists(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
