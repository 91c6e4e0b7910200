/*
 * Starts the WebSocket session of a plain connection, on an I/O thread when one can be had and
 * otherwise on the stream's present executor. The plain variant of the session template is also
 * compiled here, as a whole.
 */
#include "net/websocket_session.h"

#include "net/shared_state.h"
#include "net/websocket_session_read_impl.h"
#include "net/websocket_session_write_impl.h"

namespace zc {

template class WsSession<PlainStream>;

void run_websocket_session(PlainStream&& stream, UpgradeRequest req, SharedState& state,
                           std::string ip, ConnectionTable::Slot slot) {
    // TLS state cannot change threads; plain sockets move to an I/O thread.
    if (auto* io = state.io_threads.pick()) {
        // The slot is moved only after rebind has succeeded, so the fallback below still holds it.
        if (auto moved = rebind(stream, *io)) {
            auto session = std::make_shared<WsSession<PlainStream>>(std::move(*moved), state.ctx,
                                                                    ip, std::move(slot));
            state.io_threads.track(session);
            return session->accept(std::move(req));
        }
    }
    auto session =
        std::make_shared<WsSession<PlainStream>>(std::move(stream), state.ctx, ip, std::move(slot));
    session->accept(std::move(req));
}

}  // namespace zc
