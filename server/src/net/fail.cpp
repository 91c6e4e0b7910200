/*
 * Separates the ordinary ends of a connection, which stay silent, from other network errors, which
 * are logged at a limited rate. The rate is kept in one process-wide map with a window for each
 * message text, shared by the reporting threads under a mutex.
 */
#include "net/fail.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "common/log.h"

namespace zc {

bool is_peer_gone(const boost::system::error_code& ec) {
    namespace error = boost::asio::error;
    return ec == error::operation_aborted || ec == error::eof || ec == error::connection_reset ||
           ec == error::broken_pipe || ec == error::not_connected ||
           ec == boost::beast::error::timeout || ec == boost::beast::websocket::error::closed ||
           ec == boost::beast::http::error::end_of_stream ||
           ec == boost::asio::ssl::error::stream_truncated;
}

void warn_throttled(std::string_view what, const std::string& detail) {
    // Called from the event loop and the I/O threads.
    static std::mutex mu;
    struct Window {
        std::chrono::steady_clock::time_point last;
        std::uint64_t suppressed = 0;
    };
    // The transparent comparison lets find() take a string_view without building a string. Entries
    // stay for the life of the process, so varying text belongs in `detail`, not in `what`.
    static std::map<std::string, Window, std::less<>> windows;
    const auto now = std::chrono::steady_clock::now();
    std::uint64_t suppressed = 0;
    {
        std::lock_guard lock(mu);
        auto it = windows.find(what);
        if (it == windows.end()) it = windows.emplace(std::string(what), Window{}).first;
        Window& w = it->second;
        // A zero time marks a new window, so the first warning is logged at once.
        if (w.last.time_since_epoch().count() != 0 && now - w.last < std::chrono::seconds(1)) {
            ++w.suppressed;
            return;
        }
        w.last = now;
        // Taken and reset under the lock, so that logging can run outside it.
        suppressed = w.suppressed;
        w.suppressed = 0;
    }
    json fields = {{"error", detail}};
    if (suppressed) fields["repeated"] = suppressed;
    log_warn(what, fields);
}

void fail(const boost::system::error_code& ec, std::string_view what) {
    if (!is_peer_gone(ec)) warn_throttled(what, ec.message());
}

}  // namespace zc
