#include "net/listener.h"

#include "net/fail.h"
#include "net/http_session.h"

namespace zc {

using tcp = boost::asio::ip::tcp;

Listener::Listener(boost::asio::io_context& loop, SharedState& state,
                   boost::asio::ssl::context* tls)
    : state_(state), tls_(tls), acceptor_(loop) {}

void Listener::start(const tcp::endpoint& endpoint) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(boost::asio::socket_base::max_listen_connections);
    accept();
}

unsigned short Listener::port() const { return acceptor_.local_endpoint().port(); }

void Listener::accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == boost::asio::error::operation_aborted) return;
            fail(ec, "accept failed");
            return accept();
        }
        boost::system::error_code ep_ec;
        const auto ep = socket.remote_endpoint(ep_ec);
        std::string ip = ep_ec ? "" : ep.address().to_string();
        socket.set_option(tcp::no_delay(true), ep_ec);
        if (tls_)
            run_http_session(std::move(socket), *tls_, state_, std::move(ip));
        else
            run_http_session(std::move(socket), state_, std::move(ip));
        accept();
    });
}

}  // namespace zc
