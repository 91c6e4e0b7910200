// The TLS WebSocket session's handshake and reads; its writes are in
// websocket_session_tls_write.cpp.
#include <boost/beast/websocket/ssl.hpp>

#include "net/shared_state.h"
#include "net/websocket_session.h"
#include "net/websocket_session_read_impl.h"

namespace zc {

template void WsSession<TlsStream>::accept(UpgradeRequest);
template void WsSession<TlsStream>::io_accept(const UpgradeRequest&);
template void WsSession<TlsStream>::read();

void run_websocket_session(TlsStream&& stream, UpgradeRequest req, SharedState& state,
                           std::string ip, ConnectionTable::Slot slot) {
    auto session =
        std::make_shared<WsSession<TlsStream>>(std::move(stream), state.ctx, ip, std::move(slot));
    session->accept(std::move(req));
}

}  // namespace zc
