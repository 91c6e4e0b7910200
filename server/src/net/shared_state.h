#pragma once

namespace zc {

struct ServerContext;
class Router;
class OriginPolicy;
class IoThreads;

// What every session of the server shares; it outlives them all.
struct SharedState {
    ServerContext& ctx;
    const Router& router;
    const OriginPolicy& origins;
    IoThreads& io_threads;
};

}  // namespace zc
