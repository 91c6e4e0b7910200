/*
 * Carries a connection from its start through header and body to the code that answers it. After
 * the header, on_header() chooses between an upgrade, a preflight, a body read whole and an upload
 * read in pieces; ordinary requests and accepted uploads then meet in route(). The body parsers
 * take over from header_parser_ by move, so the header must be used before that. Each pending
 * operation holds a shared pointer to the session, which ends once no handler starts another step.
 */
#pragma once

// The read half of HttpSession: the TLS handshake, request headers and bodies, uploads,
// routing and the upgrade.

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <filesystem>
#include <limits>

#include "core/uploads.h"
#include "net/fail.h"
#include "net/http_session_impl.h"
#include "net/static_files.h"
#include "net/websocket_session.h"

namespace zc {

template <class Stream>
void HttpSession<Stream>::start() {
    // Until its first request has arrived the connection may be shed for another, and gets
    // only the short header time-out, the TLS handshake included.
    slot_.waiting(this->weak_from_this(), false);
    beast::get_lowest_layer(stream_).expires_after(
        std::chrono::milliseconds(ctx_.config.header_timeout_ms));
    // Chosen at compile time, so a plain stream need not offer a handshake call.
    if constexpr (is_tls<Stream>) {
        stream_.async_handshake(boost::asio::ssl::stream_base::server,
                                [self = this->shared_from_this()](beast::error_code ec) {
                                    // On failure nothing further is started, so the handler's
                                    // reference goes and the session can end, giving back its
                                    // slot.
                                    if (!ec) self->read_header();
                                });
    } else {
        read_header();
    }
}

template <class Stream>
void HttpSession<Stream>::read_header() {
    // A parser reads a single message, so each request needs a new one.
    header_parser_.emplace();
    header_parser_->header_limit(16 * 1024);
    // The body limit depends on the route; each body parser sets its own.
    header_parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // For the first request, the registration and the short time-out from start() stay in force.
    // Later waits get 60 seconds and the rank that is shed last.
    if (served_) {
        slot_.waiting(this->weak_from_this(), true);
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
    }
    http::async_read_header(
        stream_, buffer_, *header_parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->shutdown();
            // Leaves the waiting state before any work begins, so that the connection cannot be
            // shed in the middle of a request.
            self->slot_.busy();
            // The body gets the time a request always had.
            beast::get_lowest_layer(self->stream_).expires_after(std::chrono::seconds(60));
            self->on_header();
        });
}

template <class Stream>
void HttpSession<Stream>::on_header() {
    auto& h = header_parser_->get();
    request_ = HttpRequest{};
    request_.method = std::string(h.method_string());
    request_.remote_ip = ip_;
    // Field names ignore case, so they are stored in lower case for lookups such as
    // "content-type". When a field is repeated, the last value stays.
    for (const auto& field : h)
        request_.headers[lower(field.name_string())] = std::string(field.value());
    keep_alive_ = h.keep_alive();
    auto target = parse_target(h.target());
    if (!target) return reply_now(HttpResponse::error(400, "Bad request target."));
    request_.path = target->path;
    request_.query = target->query;

    // Comes before any body parser is made, because upgrade() still needs the header held by
    // header_parser_.
    if (beast::websocket::is_upgrade(h)) return upgrade();
    if (request_.method == "OPTIONS")
        return read_body(16 * 1024, [self = this->shared_from_this()] {
            self->send(self->origins_.preflight(self->request_));
        });

    // When no route is found, this flag lets route() choose 405 over 404.
    bool known = false;
    route_ = router_.find(request_.method, request_.path, known);
    if (route_ && route_->multipart) return read_multipart();
    // A request without a route still has up to 16 KiB of body read, so that the next request on
    // the connection starts at the right byte.
    const std::uint64_t limit = route_ ? route_->body_limit() : 16 * 1024;
    read_body(limit, [self = this->shared_from_this(), known] { self->route(known); });
}

template <class Stream>
template <class Done>
void HttpSession<Stream>::read_body(std::uint64_t limit, Done done) {
    // The move carries the parsed header along, while body bytes that arrived with it wait in
    // buffer_. header_parser_ must not be read after this.
    body_parser_.emplace(std::move(*header_parser_));
    body_parser_->body_limit(limit);
    http::async_read(
        stream_, buffer_, *body_parser_,
        [self = this->shared_from_this(), done](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit) {
                // The rest of the body is still unread, so no further request could be found in
                // the stream.
                self->keep_alive_ = false;
                return self->send(HttpResponse::error(413, "Request body is too large."));
            }
            if (ec) {
                fail(ec, "request body read failed");
                return self->shutdown();
            }
            self->request_.body = std::move(self->body_parser_->get().body());
            done();
        });
}

template <class Stream>
void HttpSession<Stream>::read_multipart() {
    // Refuse before storing anything of the body.
    if (auto refusal = router_.authorize(request_, *route_)) {
        keep_alive_ = false;
        // A small body is read first, so that the client sees the answer rather than a reset.
        const auto length = header_parser_->content_length();
        // A chunked body declares no length, so like a body over 64 KiB it is answered without
        // being read.
        if (length && *length <= 64 * 1024)
            return read_body(64 * 1024,
                             [self = this->shared_from_this(), r = *refusal] { self->send(r); });
        return send(std::move(*refusal));
    }
    // The disk and the user's daily quota, before anything of the body is stored.
    const auto declared = header_parser_->content_length();
    const AuthUser nobody;
    // Without a declared length, admission is asked for the largest body the route takes. A
    // request without a user goes in as an empty AuthUser.
    auto admission = admit_upload(ctx_, request_.user ? *request_.user : nobody,
                                  declared ? *declared : route_->body_limit());
    upload_hold_ = admission.hold;
    if (admission.refusal) {
        keep_alive_ = false;
        // Only a body of known size within the route's limit is worth draining before the refusal;
        // otherwise the answer goes out at once.
        if (!declared || *declared > route_->body_limit())
            return send(std::move(*admission.refusal));
        refused_upload_ = std::move(*admission.refusal);
    }
    auto boundary = multipart_boundary(request_.header("content-type"));
    if (!boundary) {
        keep_alive_ = false;
        return send(HttpResponse::error(400, "Expected multipart/form-data."));
    }
    // A refused upload gets no multipart parser, so read_chunk() must test refused_upload_ before
    // it touches multipart_.
    if (!refused_upload_) {
        std::error_code fs_ec;
        const auto temp_dir = ctx_.config.uploads_dir / ".incoming";
        std::filesystem::create_directories(temp_dir, fs_ec);
        multipart_.emplace(*boundary, temp_dir);
    }
    // Left uninitialised, since only bytes the parser has written are read from it.
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(chunk_size);
    chunk_parser_.emplace(std::move(*header_parser_));
    chunk_parser_->body_limit(route_->body_limit());
    read_chunk();
}

template <class Stream>
void HttpSession<Stream>::read_chunk() {
    // The parser advances data and shrinks size as it writes, so both are set again before each
    // read.
    auto& body = chunk_parser_->get().body();
    body.data = chunk_.get();
    body.size = chunk_size;
    http::async_read(
        stream_, buffer_, *chunk_parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            // Means only that the window is full, which is normal for a body larger than 64 KiB.
            if (ec == http::error::need_buffer) ec = {};
            if (ec == http::error::body_limit) {
                self->keep_alive_ = false;
                self->multipart_.reset();
                return self->send(HttpResponse::error(413, "Upload is too large."));
            }
            if (ec) {
                fail(ec, "upload read failed");
                self->multipart_.reset();
                return self->shutdown();
            }
            if (self->refused_upload_) {
                if (!self->chunk_parser_->is_done()) return self->read_chunk();
                auto answer = std::move(*self->refused_upload_);
                self->refused_upload_.reset();
                return self->send(std::move(answer));
            }
            // The size field now holds the space left over: with 15536 left of 65536, n is 50000.
            const std::size_t n = chunk_size - self->chunk_parser_->get().body().size;
            if (!self->multipart_->feed(std::string_view(self->chunk_.get(), n))) {
                self->keep_alive_ = false;
                // Copied first, because the reset destroys the parser that holds the message.
                const std::string err = self->multipart_->error();
                self->multipart_.reset();
                return self->send(HttpResponse::error(400, err));
            }
            // Checked after feeding, so that the last piece is parsed too. Only then can
            // finished() tell a complete body from one cut short.
            if (!self->chunk_parser_->is_done()) return self->read_chunk();
            if (!self->multipart_->finished()) {
                self->multipart_.reset();
                return self->send(HttpResponse::error(400, "The multipart body ended early."));
            }
            // Fields and files are taken out before the parser is reset, and reach the route's
            // handler through request_.
            self->request_.fields = self->multipart_->take_fields();
            self->request_.files = self->multipart_->take_files();
            self->multipart_.reset();
            // route_ is set for every upload, so the flag's value is not consulted.
            self->route(true);
        });
}

template <class Stream>
void HttpSession<Stream>::route(bool known) {
    // Paths outside /api/ are answered from static files, for GET and HEAD only.
    if (request_.path.rfind("/api/", 0) == 0) {
        if (!route_)
            return send(known ? HttpResponse::error(405, "Method not allowed.")
                              : HttpResponse::error(404, "Not found."));
        return router_.dispatch(
            request_, *route_, [self = this->shared_from_this()](HttpResponse res) {
                // Whatever thread the callback runs on, the answer is sent from the event loop.
                // The captured reference keeps the session alive until then.
                boost::asio::post(self->ctx_.loop, [self, res = std::move(res)]() mutable {
                    self->send(std::move(res));
                });
            });
    }
    if (request_.method != "GET" && request_.method != "HEAD")
        return send(HttpResponse::error(405, "Method not allowed."));
    send(static_answer(ctx_.config, request_));
}

template <class Stream>
void HttpSession<Stream>::upgrade() {
    // Only the WebSocket transport of Engine.IO protocol 4 is accepted; a client that asks for
    // long polling gets the 400.
    if (request_.path != "/socket.io/" || request_.query_param("EIO") != "4" ||
        request_.query_param("transport") != "websocket")
        return reply_now(HttpResponse::json_answer(400, {{"code", 3}, {"message", "Bad request"}}));
    const std::string origin = request_.header("origin");
    // Browsers always send their page's origin; other clients (Node) send none.
    if (!origin.empty() && !origins_.allowed(origin))
        return reply_now(HttpResponse::error(403, "Origin not allowed."));
    // The stream and the slot pass to the WebSocket session, so this one must not use them again.
    // The slot was marked busy when the header arrived and moves in that state, which keeps the
    // WebSocket from being shed.
    run_websocket_session(std::move(stream_), header_parser_->get(), state_, ip_, std::move(slot_));
}
}  // namespace zc
