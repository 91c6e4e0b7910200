/*
 * Turns an HttpResponse into a Beast message and sends it, then either goes on to the next request
 * or closes. send() first deletes leftover upload files and settles the upload hold, then picks a
 * file or string body, which fill() completes with the common headers and write() sends
 * asynchronously. The keep_alive_ flag, which reply_now() clears, decides in write()'s handler
 * between read_header() and shutdown().
 */
#pragma once

// The write half of HttpSession: answers from memory or from a file, and the shutdown.

#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/write.hpp>
#include <filesystem>

#include "net/http_session_impl.h"

namespace zc {

template <class Stream>
void HttpSession<Stream>::reply_now(HttpResponse res) {
    keep_alive_ = false;
    send(std::move(res));
}

template <class Stream>
void HttpSession<Stream>::send(HttpResponse res) {
    cleanup_uploads();
    settle_upload_hold(res.status >= 200 && res.status < 300);
    origins_.decorate(request_.header("origin"), res);
    if (res.file) {
        http::response<http::file_body> out;
        beast::error_code ec;
        out.body().open(res.file->c_str(), beast::file_mode::scan, ec);
        if (ec) return send(HttpResponse::error(404, "Not found."));
        out.result(res.status);
        out.content_length(out.body().size());
        fill(out, res);
        return write(std::move(out));
    }
    http::response<http::string_body> out;
    out.result(res.status);
    out.body() = std::move(res.body);
    out.prepare_payload();
    fill(out, res);
    write(std::move(out));
}

template <class Stream>
template <class Response>
void HttpSession<Stream>::fill(Response& out, const HttpResponse& res) {
    out.version(11);
    out.set(http::field::server, server_name);
    if (!res.content_type.empty()) out.set(http::field::content_type, res.content_type);
    for (const auto& [k, v] : res.headers) out.insert(k, v);
    out.keep_alive(keep_alive_);
    // Both branches of send() have set the length by now, so a HEAD answer still states the size
    // of the body it leaves out.
    if (request_.method == "HEAD") out.body() = {};
}

template <class Stream>
template <class Response>
void HttpSession<Stream>::write(Response&& out) {
    auto msg = std::make_shared<std::decay_t<Response>>(std::move(out));
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
    // The handler holds msg because the write reads from it until it ends, and self so that the
    // session lives as long.
    http::async_write(stream_, *msg,
                      [self = this->shared_from_this(), msg](beast::error_code ec, std::size_t) {
                          if (ec || !self->keep_alive_) return self->shutdown();
                          self->served_ = true;
                          self->read_header();
                      });
}

template <class Stream>
void HttpSession<Stream>::cleanup_uploads() {
    std::error_code ec;
    // A file that is no longer at its temporary path is simply passed over, and errors are
    // ignored.
    for (const auto& f : request_.files) std::filesystem::remove(f.temp_path, ec);
    request_.files.clear();
    chunk_.reset();
}

template <class Stream>
void HttpSession<Stream>::settle_upload_hold(bool accepted) {
    if (!upload_hold_) return;
    if (!accepted) release_upload(ctx_, *upload_hold_);
    // Clearing the hold makes this a one-time step: after a 201 it is dropped without a release,
    // and the later call from shutdown() finds nothing.
    upload_hold_.reset();
}

template <class Stream>
void HttpSession<Stream>::shutdown() {
    cleanup_uploads();
    // An upload cut off before its answer was not accepted.
    settle_upload_hold(false);
    beast::error_code ec;
    if constexpr (is_tls<Stream>) {
        // Bounds the wait for the peer's TLS close, since the pending handler keeps the session
        // alive through self.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
        stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
}

template <class Stream>
void HttpSession<Stream>::shed() {
    beast::get_lowest_layer(stream_).close();
}

}  // namespace zc
