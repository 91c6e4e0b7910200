#pragma once

// The write and close half of WsSession.

#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include "common/log.h"
#include "net/websocket_session_impl.h"

namespace zc {

// The header of an unmasked server frame; answers its length.
inline std::size_t frame_header(std::array<unsigned char, 10>& h, bool text, std::size_t size) {
    h[0] = static_cast<unsigned char>(0x80 | (text ? 0x1 : 0x2));
    if (size < 126) {
        h[1] = static_cast<unsigned char>(size);
        return 2;
    }
    if (size <= 0xFFFF) {
        h[1] = 126;
        h[2] = static_cast<unsigned char>(size >> 8);
        h[3] = static_cast<unsigned char>(size);
        return 4;
    }
    h[1] = 127;
    for (int i = 0; i < 8; ++i)
        h[2 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (56 - 8 * i));
    return 10;
}

template <class Stream>
void WsSession<Stream>::drop_transport() {
    {
        std::lock_guard lock(mu_);
        dropped_ = true;
        queue_.clear();
    }
    close_timer_.reset();
    ws_.reset();
}

template <class Stream>
void WsSession<Stream>::transport_send(PacketPtr packet) {
    if (closing_) return;
    bool start = false;
    bool slow = false;
    std::size_t cost = packet->text.size() + frame_overhead;
    for (const auto& b : packet->binaries) cost += b.size() + frame_overhead;
    {
        std::lock_guard lock(mu_);
        if (dropped_) return;
        if (queued_bytes_ + cost > max_queued_bytes_) {
            slow = true;
            queue_.clear();
        } else {
            queue_.push_back({packet, -1});
            for (std::size_t i = 0; i < packet->binaries.size(); ++i)
                queue_.push_back({packet, static_cast<int>(i)});
            queued_bytes_ += cost;
            start = !busy_;
            busy_ = true;
        }
    }
    if (start) return to_io([self = self()] { self->write_next(); });
    if (!slow) return;
    // A client that does not read what it is sent would hold memory without end.
    log_warn("socket too slow, dropped", {{"socket", socket_id()}});
    closing_ = true;
    on_closed("slow consumer");
    to_io([self = self()] { self->hard_close(); });
}

template <class Stream>
void WsSession<Stream>::transport_close() {
    closing_ = true;
    to_io([self = self()] { self->io_close(); });
}

// Writes the queued frames in one gather write on the layer below the WebSocket: a broadcast
// then costs one system call per socket, not one composed operation per frame. Server frames
// are unmasked, so they are a short header and the shared payload.
template <class Stream>
void WsSession<Stream>::write_next() {
    in_flight_.clear();
    in_flight_bytes_ = 0;
    {
        std::lock_guard lock(mu_);
        while (!queue_.empty() && in_flight_.size() < max_batch) {
            in_flight_bytes_ += queue_.front().cost();
            in_flight_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        if (in_flight_.empty()) busy_ = false;
    }
    if (in_flight_.empty() || !ws_ || close_started_) {
        in_flight_.clear();
        if (closing_io_ && ws_) do_close();
        return;
    }
    headers_.resize(in_flight_.size());
    buffers_.clear();
    for (std::size_t i = 0; i < in_flight_.size(); ++i) {
        const Frame& f = in_flight_[i];
        const std::string& data = f.data();
        const std::size_t n = frame_header(headers_[i], f.part < 0, data.size());
        buffers_.emplace_back(headers_[i].data(), n);
        buffers_.emplace_back(data.data(), data.size());
    }
    auto done = [self = self()](beast::error_code ec, std::size_t) {
        self->in_flight_.clear();
        if (ec) {
            {
                std::lock_guard lock(self->mu_);
                self->queue_.clear();
                self->queued_bytes_ = 0;
                self->busy_ = false;
            }
            return self->to_loop([self] { self->on_closed("transport error"); });
        }
        bool resume = false;
        {
            std::lock_guard lock(self->mu_);
            self->queued_bytes_ -= std::min(self->queued_bytes_, self->in_flight_bytes_);
            if (self->read_paused_ && self->queued_bytes_ <= read_pause_bytes) {
                self->read_paused_ = false;
                resume = true;
            }
        }
        self->in_flight_bytes_ = 0;
        if (resume) self->read();
        self->write_next();
    };
    // Plain connections write on the socket itself, skipping the timed stream's machinery.
    if constexpr (is_tls<Stream>)
        boost::asio::async_write(ws_->next_layer(), buffers_, std::move(done));
    else
        boost::asio::async_write(beast::get_lowest_layer(*ws_).socket(), buffers_, std::move(done));
}

template <class Stream>
void WsSession<Stream>::io_close() {
    if (!ws_) return;
    closing_io_ = true;
    bool busy;
    {
        std::lock_guard lock(mu_);
        busy = busy_;
    }
    if (!busy) return do_close();
    // Queued frames get a short while to leave; a peer that reads nothing is cut off.
    close_timer_->expires_after(std::chrono::seconds(5));
    close_timer_->async_wait([self = self()](beast::error_code ec) {
        if (!ec && self->ws_ && !self->close_started_) self->hard_close();
    });
}

template <class Stream>
void WsSession<Stream>::hard_close() {
    if (!ws_) return;
    close_started_ = true;
    {
        std::lock_guard lock(mu_);
        queue_.clear();
    }
    beast::error_code ec;
    beast::get_lowest_layer(*ws_).socket().close(ec);
}

template <class Stream>
void WsSession<Stream>::do_close() {
    if (close_started_) return;
    close_started_ = true;
    close_timer_->cancel();
    {
        std::lock_guard lock(mu_);
        queue_.clear();
    }
    ws_->async_close(websocket::close_code::normal, [self = self()](beast::error_code) {});
}

}  // namespace zc
