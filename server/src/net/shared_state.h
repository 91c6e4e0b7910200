#pragma once

namespace zc {

struct ServerContext;
class Router;
class OriginPolicy;
class IoThreads;
class ConnectionTable;

// What every session of the server shares. It outlives every session that still runs.
struct SharedState {
    ServerContext& ctx;
    const Router& router;
    const OriginPolicy& origins;
    IoThreads& io_threads;
    ConnectionTable& connections;
};

}  // namespace zc
