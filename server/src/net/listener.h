#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace boost::asio::ssl {
class context;
}

namespace zc {

struct SharedState;

// Accepts connections and hands each to an HTTP session, plain or TLS.
class Listener {
public:
    Listener(boost::asio::io_context& loop, SharedState& state, boost::asio::ssl::context* tls);

    // Binds and starts accepting; throws when the address cannot be bound.
    void start(const boost::asio::ip::tcp::endpoint& endpoint);
    unsigned short port() const;

private:
    void accept();

    SharedState& state_;
    boost::asio::ssl::context* tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace zc
