/*
 * Ties the server's shared parts together and opens its listening socket. Construction builds the
 * I/O threads, the connection table and the SharedState that refers to both; start() then prepares
 * TLS if it is configured and hands the listener that state. The order of the fields in Impl
 * matters, because later ones hold references or pointers to earlier ones.
 */
#include "net/server.h"

#include <boost/asio/ssl/context.hpp>
#include <optional>

#include "common/log.h"
#include "core/context.h"
#include "net/connection_table.h"
#include "net/descriptors.h"
#include "net/io_threads.h"
#include "net/listener.h"
#include "net/shared_state.h"

namespace zc {

namespace ssl = boost::asio::ssl;

namespace {

std::shared_ptr<ConnectionTable> make_table(const Config& cfg) {
    const std::size_t descriptors = raise_descriptor_limit();
    ConnectionTable::Limits limits;
    // A configured 0 means that the total is worked out from the descriptor limit just raised.
    limits.total =
        cfg.max_connections ? cfg.max_connections : connections_for_descriptors(descriptors);
    limits.per_address = cfg.max_connections_per_address;
    log_info("connection limits", {{"descriptors", descriptors},
                                   {"connections", limits.total},
                                   {"per_address", limits.per_address}});
    return std::make_shared<ConnectionTable>(limits);
}

}  // namespace

struct HttpServer::Impl {
    // Declared before the listener, so that it is destroyed after every session it started.
    IoThreads io_threads{IoThreads::default_count()};
    std::shared_ptr<ConnectionTable> connections;
    // Refers to *connections, so the table has to be declared, and thus built, first.
    SharedState state;
    // The listener gets a raw pointer into this, so it is declared after it and destroyed before
    // it.
    std::optional<ssl::context> tls;
    std::optional<Listener> listener;

    Impl(ServerContext& c, const Router& r, const OriginPolicy& o)
        : connections(make_table(c.config)), state{c, r, o, io_threads, *connections} {}
};

HttpServer::HttpServer(ServerContext& ctx, const Router& router, const OriginPolicy& origins)
    : impl_(std::make_unique<Impl>(ctx, router, origins)) {}

HttpServer::~HttpServer() = default;

void HttpServer::start() {
    const auto& cfg = impl_->state.ctx.config;
    // With either path missing, the listener gets a null context.
    if (cfg.tls_cert && cfg.tls_key) {
        auto& tls = impl_->tls.emplace(ssl::context::tls_server);
        tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        tls.use_certificate_chain_file(cfg.tls_cert->string());
        tls.use_private_key_file(cfg.tls_key->string(), ssl::context::pem);
    }
    auto& listener = impl_->listener.emplace(impl_->state.ctx.loop, impl_->state,
                                             impl_->tls ? &*impl_->tls : nullptr);
    listener.start({boost::asio::ip::make_address(cfg.listen_host), cfg.listen_port});
}

// Needs an earlier start(): until then the optional listener is empty.
unsigned short HttpServer::port() const { return impl_->listener->port(); }

}  // namespace zc
