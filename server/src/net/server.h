#pragma once

#include <memory>

namespace zc {

struct ServerContext;
class Router;
class OriginPolicy;

// Accepts connections on the configured address and serves HTTP, the API, static files and
// the Socket.IO WebSocket. Plain or TLS, by the configuration.
class HttpServer {
public:
    HttpServer(ServerContext& ctx, const Router& router, const OriginPolicy& origins);
    ~HttpServer();
    // Binds and starts accepting; throws when the address cannot be bound.
    void start();
    unsigned short port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zc
