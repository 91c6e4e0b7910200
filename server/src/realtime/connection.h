#pragma once

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/hub.h"
#include "realtime/packet.h"
#include "realtime/socket_host.h"

namespace zc {

// The Engine.IO and Socket.IO side of one WebSocket: handshake, heartbeat, the main namespace,
// events, acknowledgements and binary attachments. The transport (plain or TLS WebSocket)
// derives from it and moves the frames.
class EngineConnection : public SocketSink, public std::enable_shared_from_this<EngineConnection> {
public:
    EngineConnection(SocketHost& host, std::string remote_ip);
    ~EngineConnection() override;

    // Called by the transport once the WebSocket is open.
    void on_open();
    void on_text(std::string_view frame);
    void on_binary(std::string frame);
    // Called by the transport when the socket is gone, whatever the reason. Idempotent.
    void on_closed(std::string_view reason);

    // SocketSink
    void send_packet(PacketPtr packet) override;
    void disconnect() override;

    const std::string& socket_id() const { return socket_id_; }

protected:
    // Queues the frames of a packet for writing, in order.
    virtual void transport_send(PacketPtr packet) = 0;
    // Closes the WebSocket once queued frames are written.
    virtual void transport_close() = 0;

private:
    void send_text(std::string text);
    void close(std::string_view reason);
    // Ends the main-namespace socket (hub, disconnect hooks), leaving the transport open.
    void leave_namespace(std::string_view reason);
    void schedule_ping();
    void on_message(std::string_view text);
    void on_packet(sio::Packet packet);
    void on_connect(const sio::Packet& packet);
    void on_event(sio::Packet packet);

    SocketHost& host_;
    std::string remote_ip_;
    std::string engine_id_;
    std::string socket_id_;
    bool connected_ = false;   // the main namespace is joined
    std::uint64_t joins_ = 0;  // of the main namespace, so that answers find the socket asked
    bool closed_ = false;
    bool awaiting_pong_ = false;
    boost::asio::steady_timer ping_timer_;
    boost::asio::steady_timer connect_timer_;
    std::optional<sio::Packet> pending_binary_;
    std::vector<std::string> pending_buffers_;
    std::size_t pending_bytes_ = 0;  // of `pending_buffers_`
    static constexpr int max_refusals = 3;
    int refusals_ = 0;  // handshakes refused on this connection
    std::optional<SocketInfo> info_;
};

}  // namespace zc
