/*
 * Keeps one asynchronous accept pending and turns each accepted socket into a plain or TLS
 * session, provided the connection table admits its address. After an accept or an error the next
 * accept starts at once or through the timer of back_off(); a cancelled accept or timer ends the
 * chain. When descriptors run out, on_error() sheds a connection or has refuse_waiting_clients()
 * spend the spare descriptor.
 */
#include "net/listener.h"

#include <fcntl.h>
#include <unistd.h>

#include "net/connection_table.h"
#include "net/fail.h"
#include "net/http_session.h"
#include "net/shared_state.h"

namespace zc {

using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds first_delay{10};
constexpr std::chrono::milliseconds longest_delay{1000};

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == boost::asio::error::no_descriptors ||
           ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::asio::error::no_buffer_space || ec == boost::asio::error::no_memory;
}

int open_spare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

Listener::Listener(boost::asio::io_context& loop, SharedState& state,
                   boost::asio::ssl::context* tls)
    : state_(state), tls_(tls), acceptor_(loop), retry_(loop), spare_fd_(open_spare()) {}

Listener::~Listener() {
    if (spare_fd_ >= 0) ::close(spare_fd_);
}

void Listener::start(const tcp::endpoint& endpoint) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(boost::asio::socket_base::max_listen_connections);
    // Lets the refusal of waiting clients take only those already there.
    acceptor_.non_blocking(true);
    accept();
}

unsigned short Listener::port() const { return acceptor_.local_endpoint().port(); }

void Listener::accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) return on_error(ec);
        // A successful accept ends a run of failures, so the next back-off starts at 10 ms again.
        delay_ = std::chrono::milliseconds{0};
        boost::system::error_code ep_ec;
        const auto ep = socket.remote_endpoint(ep_ec);
        std::string ip = ep_ec ? "" : ep.address().to_string();
        auto slot = state_.connections.admit(ip);
        if (!slot) {
            warn_throttled("connection refused", "connection limit reached");
            socket.close(ep_ec);
            return accept();
        }
        socket.set_option(tcp::no_delay(true), ep_ec);
        if (tls_)
            run_http_session(std::move(socket), *tls_, state_, std::move(ip), std::move(*slot));
        else
            run_http_session(std::move(socket), state_, std::move(ip), std::move(*slot));
        accept();
    });
}

void Listener::on_error(const boost::system::error_code& ec) {
    // Closing the acceptor cancels the pending accept; another one would only fail again.
    if (ec == boost::asio::error::operation_aborted) return;
    fail(ec, "accept failed");
    // This concerns just the one client that left before it was accepted, so no delay is needed.
    if (ec == boost::asio::error::connection_aborted) return accept();
    if (out_of_descriptors(ec)) {
        // A connection that is waiting for its request frees its descriptor at once.
        if (state_.connections.shed_one()) return accept();
        refuse_waiting_clients();
    }
    back_off();
}

// With every descriptor in use, clients would hang in the kernel's queue; the spare
// descriptor lets the listener take them one by one and close them, so that they fail fast.
void Listener::refuse_waiting_clients() {
    if (spare_fd_ < 0) return;
    ::close(spare_fd_);
    spare_fd_ = -1;
    // Each close gives the freed descriptor back for the next accept, so one is enough for all
    // rounds. The loop ends when the queue is empty or after 64 clients, so that the event loop is
    // not held up for long.
    for (int i = 0; i < 64; ++i) {
        tcp::socket socket(acceptor_.get_executor());
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) break;
        socket.close(ec);
    }
    // A failed open leaves -1, and the next call then returns at once.
    spare_fd_ = open_spare();
}

void Listener::back_off() {
    // Consecutive failures wait 10, 20, 40, 80, 160, 320, 640 and then 1000 ms, where 1280 is cut
    // to the limit.
    delay_ = delay_.count() == 0 ? first_delay : std::min(delay_ * 2, longest_delay);
    retry_.expires_after(delay_);
    retry_.async_wait([this](boost::system::error_code ec) {
        if (!ec) accept();
    });
}

}  // namespace zc
