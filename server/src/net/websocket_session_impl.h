#pragma once

// The WebSocket session template. Its definitions are split between
// websocket_session_read_impl.h (handshake and reads) and websocket_session_write_impl.h
// (writes and the close), so that the plain and TLS variants compile in separate units:
// websocket_session.cpp, websocket_session_tls_read.cpp and websocket_session_tls_write.cpp.

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/context.h"
#include "net/io_threads.h"
#include "net/streams.h"
#include "net/websocket_session.h"
#include "realtime/connection.h"

namespace zc {

namespace http = beast::http;
namespace websocket = beast::websocket;

// While more than this waits to be written to a socket, none of its requests is read: a peer
// that sends requests but reads no answers is held back by TCP rather than by memory.
inline constexpr std::size_t read_pause_bytes = 64 * 1024;
// What a queued frame costs beyond its payload.
inline constexpr std::size_t frame_overhead = 64;

// WebSocket transport of an Engine.IO connection. The stream and everything marked "I/O" run
// on the stream's executor (an I/O thread, or the event loop itself); the Engine.IO side runs
// on the event loop. The frame queue between them is the only state both touch.
template <class Stream>
class WsSession final : public EngineConnection, public IoTransport {
public:
    WsSession(Stream&& stream, ServerContext& ctx, std::string ip, ConnectionTable::Slot slot)
        : EngineConnection(ctx.sockets, std::move(ip)),
          loop_(ctx.loop),
          io_(stream.get_executor()),
          ws_(std::in_place, std::move(stream)),
          max_payload_(ctx.config.max_payload),
          max_queued_bytes_(ctx.config.max_socket_queue_bytes),
          close_timer_(std::in_place, io_),
          slot_(std::move(slot)) {}

    // Event loop: starts the WebSocket handshake on the stream's thread.
    void accept(UpgradeRequest req);

    void drop_transport() override;

protected:
    // Event loop.
    void transport_send(PacketPtr packet) override;
    // Event loop.
    void transport_close() override;

private:
    struct Frame {
        PacketPtr packet;
        int part;  // -1: the text frame, else the index of a binary attachment

        const std::string& data() const { return part < 0 ? packet->text : packet->binaries[part]; }
        std::size_t cost() const { return data().size() + frame_overhead; }
    };

    std::shared_ptr<WsSession> self() {
        return std::static_pointer_cast<WsSession>(shared_from_this());
    }

    // Each runs at once when the caller is already on that side (a connection that stays on
    // the event loop), else is posted there.
    template <class F>
    void to_io(F&& f) {
        boost::asio::dispatch(io_, std::forward<F>(f));
    }
    template <class F>
    void to_loop(F&& f) {
        boost::asio::dispatch(loop_, std::forward<F>(f));
    }

    // I/O, in the read half.
    void io_accept(const UpgradeRequest& req);
    void read();

    // I/O, in the write half.
    void write_next();
    void io_close();
    void hard_close();
    void do_close();

    boost::asio::io_context& loop_;
    boost::asio::any_io_executor io_;
    std::optional<websocket::stream<Stream>> ws_;  // I/O
    std::uint64_t max_payload_;
    std::uint64_t max_queued_bytes_;
    std::optional<boost::asio::steady_timer> close_timer_;  // I/O
    ConnectionTable::Slot slot_;
    beast::flat_buffer buffer_;  // I/O
    static constexpr std::size_t max_batch = 64;
    std::vector<Frame> in_flight_;                        // I/O
    std::size_t in_flight_bytes_ = 0;                     // I/O
    std::vector<std::array<unsigned char, 10>> headers_;  // I/O
    std::vector<boost::asio::const_buffer> buffers_;      // I/O
    bool closing_io_ = false;                             // I/O
    bool close_started_ = false;                          // I/O
    bool closing_ = false;                                // event loop
    std::mutex mu_;                                       // guards the five below
    std::deque<Frame> queue_;
    std::size_t queued_bytes_ = 0;  // of the frames queued and in flight
    bool busy_ = false;             // a write is queued or in flight on the I/O side
    bool read_paused_ = false;      // the next read waits for the queue to drain
    bool dropped_ = false;
};

}  // namespace zc
