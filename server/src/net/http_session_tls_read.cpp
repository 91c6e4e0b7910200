// The TLS HTTP session's read half; its answers are in http_session_tls_write.cpp.
#include <boost/asio/ssl/context.hpp>

#include "net/http_session.h"
#include "net/http_session_read_impl.h"

namespace zc {

// These explicit instantiations emit the read methods for TlsStream here, so that other
// translation units can link to them, as write() does when it calls read_header() after a
// kept-alive answer.
template void HttpSession<TlsStream>::start();
template void HttpSession<TlsStream>::read_header();
template void HttpSession<TlsStream>::on_header();
template void HttpSession<TlsStream>::read_multipart();
template void HttpSession<TlsStream>::read_chunk();
template void HttpSession<TlsStream>::route(bool);
template void HttpSession<TlsStream>::upgrade();

void run_http_session(tcp::socket socket, boost::asio::ssl::context& tls, SharedState& state,
                      std::string ip, ConnectionTable::Slot slot) {
    // write() calls shared_from_this(), so the session must be owned by a shared_ptr.
    std::make_shared<HttpSession<TlsStream>>(TlsStream(std::move(socket), tls), state,
                                             std::move(ip), std::move(slot))
        ->start();
}

}  // namespace zc
