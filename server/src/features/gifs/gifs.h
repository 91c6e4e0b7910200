#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// GIF search for the room picker: who may use it (setting gif_mode: free, subscription,
// hidden), search and trending pages, and the administrators' GIF settings. Outside GIF
// services are not reachable from this server, so results come from a small built-in
// catalogue of pictures written into the uploads folder.
void register_gifs(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
