// The TLS HTTP session's write half; its reads are in http_session_tls_read.cpp.
#include "net/http_session_write_impl.h"

namespace zc {

template void HttpSession<TlsStream>::reply_now(HttpResponse);
template void HttpSession<TlsStream>::send(HttpResponse);
template void HttpSession<TlsStream>::cleanup_uploads();
template void HttpSession<TlsStream>::shutdown();
template void HttpSession<TlsStream>::shed();

}  // namespace zc
