/*
 * Compiles the session template for plain connections and starts a session on an accepted socket.
 */
#include "net/http_session.h"

#include "net/http_session_read_impl.h"
#include "net/http_session_write_impl.h"

namespace zc {

template class HttpSession<PlainStream>;

void run_http_session(tcp::socket socket, SharedState& state, std::string ip,
                      ConnectionTable::Slot slot) {
    // No reference is kept here; the session's pending handlers keep it alive.
    std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), state, std::move(ip),
                                               std::move(slot))
        ->start();
}

}  // namespace zc
