#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace boost::asio::ssl {
class context;
}

namespace zc {

struct SharedState;

// Accepts connections and hands each to an HTTP session, plain or TLS, once the connection
// table has a place for it. When the process runs out of descriptors it sheds a waiting
// connection, or refuses the next client with a spare descriptor kept for that, and backs off
// rather than retrying at once.
class Listener {
public:
    Listener(boost::asio::io_context& loop, SharedState& state, boost::asio::ssl::context* tls);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds and starts accepting; throws when the address cannot be bound.
    void start(const boost::asio::ip::tcp::endpoint& endpoint);
    unsigned short port() const;

private:
    void accept();
    void on_error(const boost::system::error_code& ec);
    void refuse_waiting_clients();
    void back_off();

    SharedState& state_;
    boost::asio::ssl::context* tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::chrono::milliseconds delay_{0};
    int spare_fd_ = -1;
};

}  // namespace zc
