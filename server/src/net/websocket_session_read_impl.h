#pragma once

// The handshake and read half of WsSession.

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "net/websocket_session_impl.h"

namespace zc {

template <class Stream>
void WsSession<Stream>::accept(UpgradeRequest req) {
    to_io([self = self(), req = std::move(req)] { self->io_accept(req); });
}

template <class Stream>
void WsSession<Stream>::io_accept(const UpgradeRequest& req) {
    if (!ws_) return;
    beast::get_lowest_layer(*ws_).expires_never();
    // Engine.IO's own heartbeat watches the peer; the WebSocket layer must not ping or
    // time out by itself, since frames are written beside it.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_->set_option(timeouts);
    ws_->set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, server_name); }));
    ws_->read_message_max(max_payload_);
    ws_->async_accept(req, [self = self()](beast::error_code ec) {
        if (ec) return self->to_loop([self] { self->on_closed("handshake failed"); });
        self->to_loop([self] {
            self->on_open();
            self->to_io([self] { self->read(); });
        });
    });
}

// The next message is read once the loop has taken the last one and the socket's answers have
// mostly left, so that a peer that sends fast, or reads slowly, is held back by TCP rather than
// by memory.
template <class Stream>
void WsSession<Stream>::read() {
    if (!ws_ || closing_io_ || close_started_) return;
    {
        std::lock_guard lock(mu_);
        if (queued_bytes_ > read_pause_bytes) {
            // The write that drains the queue starts the next read.
            read_paused_ = true;
            return;
        }
    }
    ws_->async_read(buffer_, [self = self()](beast::error_code ec, std::size_t) {
        if (ec) {
            const char* reason =
                ec == websocket::error::closed ? "transport close" : "transport error";
            return self->to_loop([self, reason] { self->on_closed(reason); });
        }
        const bool text = self->ws_->got_text();
        std::string data = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        self->to_loop([self, text, data = std::move(data)]() mutable {
            if (text)
                self->on_text(data);
            else
                self->on_binary(std::move(data));
            self->to_io([self] { self->read(); });
        });
    });
}

}  // namespace zc
