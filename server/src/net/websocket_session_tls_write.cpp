// The TLS WebSocket session's writes and close; its handshake and reads are in
// websocket_session_tls_read.cpp.
#include <boost/beast/websocket/ssl.hpp>

#include "net/websocket_session_write_impl.h"

namespace zc {

template void WsSession<TlsStream>::drop_transport();
template void WsSession<TlsStream>::transport_send(PacketPtr);
template void WsSession<TlsStream>::transport_close();
template void WsSession<TlsStream>::write_next();
template void WsSession<TlsStream>::io_close();
template void WsSession<TlsStream>::hard_close();
template void WsSession<TlsStream>::do_close();

}  // namespace zc
