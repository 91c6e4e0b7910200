#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Room broadcast events for the benchmark in bench/server, registered only with --bench-events:
// "bench-join" {room} joins a room; "bench-chat" {room, ...} is sent to everyone in it as
// "bench-message", the sender included.
void register_bench(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
