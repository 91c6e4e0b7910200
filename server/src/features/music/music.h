#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Room music: each room's queue and playback clock, who may steer it, search and replacement
// videos through a provider (the local stand-in here), the players' page, and the music and
// karaoke playlists. Other features play songs in a room through `core/room_music.h`.
void register_music(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
