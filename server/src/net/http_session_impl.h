#pragma once

// The HTTP session template. Its definitions are split between http_session_read_impl.h
// (handshake, requests, routing) and http_session_write_impl.h (answers and the shutdown), so
// that the plain and TLS variants compile in separate units: http_session.cpp,
// http_session_tls_read.cpp and http_session_tls_write.cpp.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "core/context.h"
#include "core/uploads.h"
#include "net/connection_table.h"
#include "net/cors.h"
#include "net/multipart.h"
#include "net/router.h"
#include "net/shared_state.h"
#include "net/streams.h"

namespace zc {

namespace http = beast::http;

// One HTTP connection: keep-alive requests, the API, files, and the upgrade to a WebSocket.
template <class Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>>,
                          public Sheddable {
public:
    HttpSession(Stream&& stream, SharedState& state, std::string ip, ConnectionTable::Slot slot)
        : stream_(std::move(stream)),
          state_(state),
          ctx_(state.ctx),
          router_(state.router),
          origins_(state.origins),
          ip_(std::move(ip)),
          slot_(std::move(slot)) {}

    void start();
    // In the write half.
    void shed() override;

private:
    // The read half.
    void read_header();
    void on_header();
    template <class Done>
    void read_body(std::uint64_t limit, Done done);
    void read_multipart();
    void read_chunk();
    void route(bool known);
    void upgrade();

    // The write half.
    void reply_now(HttpResponse res);
    void send(HttpResponse res);
    template <class Response>
    void fill(Response& out, const HttpResponse& res);
    template <class Response>
    void write(Response&& out);
    void cleanup_uploads();
    void shutdown();

    Stream stream_;
    SharedState& state_;
    ServerContext& ctx_;
    const Router& router_;
    const OriginPolicy& origins_;
    std::string ip_;
    ConnectionTable::Slot slot_;
    bool served_ = false;  // an answer was written: the connection is a client's, not a probe
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> header_parser_;
    std::optional<http::request_parser<http::string_body>> body_parser_;
    std::optional<http::request_parser<http::buffer_body>> chunk_parser_;
    std::optional<MultipartParser> multipart_;
    // An upload refused before its body was stored (the disk, the quota): its body is read and
    // dropped, then this is the answer, so that the client sees it rather than a reset.
    std::optional<HttpResponse> refused_upload_;
    // The quota an upload holds until it is answered: kept when it was accepted, else given back.
    std::optional<UploadHold> upload_hold_;
    void settle_upload_hold(bool accepted);
    // The window an upload is read through; only while an upload is read.
    static constexpr std::size_t chunk_size = 64 * 1024;
    std::unique_ptr<char[]> chunk_;
    HttpRequest request_;
    const Route* route_ = nullptr;
    bool keep_alive_ = true;
};

}  // namespace zc
