/*
 * Speaks Engine.IO and Socket.IO for one connection, above a transport that carries the frames.
 * The transport calls on_open first, then on_text or on_binary for each message; text goes through
 * on_message and on_packet to on_connect or on_event, while binary frames are held until their
 * packet is complete. connected_ tells that the peer has joined the main namespace, and closed_
 * that the connection is over and nothing more is read or sent. All of this runs on the event
 * loop, so the state has no lock. Timers and acknowledgements hold weak pointers and do not keep a
 * connection alive.
 */
#include "realtime/connection.h"

#include <sodium.h>

#include "common/log.h"

namespace zc {
namespace {

// Makes 20 characters of 6 random bits each, 120 bits in all. The alphabet has 64 entries and 256
// is a multiple of 64, so the mask favours none: byte 200 gives index 8, "I".
std::string random_id() {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char raw[20];
    randombytes_buf(raw, sizeof raw);
    std::string out;
    for (unsigned char c : raw) out += alphabet[c & 63];
    return out;
}

PacketPtr text_packet(std::string text) {
    auto p = std::make_shared<EncodedPacket>();
    p->text = std::move(text);
    return p;
}

// A value that is missing, not a string or longer than max bytes becomes empty; it is not cut
// short.
std::string bounded_string(const json& auth, const char* key, std::size_t max) {
    auto it = auth.find(key);
    if (it == auth.end() || !it->is_string()) return {};
    const auto& s = it->get_ref<const std::string&>();
    return s.size() <= max ? s : std::string{};
}

}  // namespace

EngineConnection::EngineConnection(SocketHost& host, std::string remote_ip)
    : host_(host),
      remote_ip_(std::move(remote_ip)),
      engine_id_(random_id()),
      ping_timer_(host.loop()),
      connect_timer_(host.loop()) {}

EngineConnection::~EngineConnection() = default;

void EngineConnection::on_open() {
    json open = {{"sid", engine_id_},
                 {"upgrades", json::array()},
                 {"pingInterval", host_.limits().ping_interval_ms},
                 {"pingTimeout", host_.limits().ping_timeout_ms},
                 {"maxPayload", host_.limits().max_payload}};
    send_text("0" + open.dump());
    schedule_ping();
    // A peer that opens the connection but does not join the namespace in time is closed.
    connect_timer_.expires_after(std::chrono::milliseconds(host_.limits().connect_timeout_ms));
    connect_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!ec && self && !self->connected_) self->close("connect timeout");
    });
}

// One timer serves both phases: it waits the interval, sends a ping, then waits for the pong. A
// pong calls this again, and expires_after cancels the pending wait, which ends with an error code
// and does nothing.
void EngineConnection::schedule_ping() {
    ping_timer_.expires_after(std::chrono::milliseconds(host_.limits().ping_interval_ms));
    ping_timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (ec || !self || self->closed_) return;
        self->awaiting_pong_ = true;
        self->send_text("2");
        self->ping_timer_.expires_after(
            std::chrono::milliseconds(self->host_.limits().ping_timeout_ms));
        self->ping_timer_.async_wait([weak](boost::system::error_code ec2) {
            auto s = weak.lock();
            // The flag is tested as well, because a pong may be handled when this callback is
            // already queued without an error.
            if (!ec2 && s && s->awaiting_pong_) s->close("ping timeout");
        });
    });
}

void EngineConnection::send_text(std::string text) {
    if (!closed_) transport_send(text_packet(std::move(text)));
}

// Unlike send_text, which also carries the handshake, this drops packets for a peer that has not
// joined.
void EngineConnection::send_packet(PacketPtr packet) {
    if (!closed_ && connected_) transport_send(std::move(packet));
}

void EngineConnection::disconnect() {
    if (closed_) return;
    // "4" is an Engine.IO message and "1" a Socket.IO disconnect. It has to go before close(),
    // after which send_text drops everything.
    send_text("41");
    close("server disconnect");
}

void EngineConnection::close(std::string_view reason) {
    if (closed_) return;
    // Sets closed_ before the transport is told, so whatever the host tries to send while it
    // handles the disconnect is dropped.
    on_closed(reason);
    transport_close();
}

// Reached from close() and straight from a transport that failed. The first call wins, and its
// reason is the one logged.
void EngineConnection::on_closed(std::string_view reason) {
    if (closed_) return;
    closed_ = true;
    ping_timer_.cancel();
    connect_timer_.cancel();
    leave_namespace(reason);
}

void EngineConnection::leave_namespace(std::string_view reason) {
    if (connected_ && info_) {
        // Cleared before the hub and the host are told, so a nested or later call does not report
        // the same departure twice.
        connected_ = false;
        host_.hub().remove(info_->id);
        host_.disconnected(*info_);
        log_info("socket disconnected",
                 {{"socket", info_->id}, {"user", info_->user.username}, {"reason", reason}});
    }
}

void EngineConnection::on_text(std::string_view frame) {
    if (closed_) return;
    if (frame.empty()) return close("parse error");
    if (pending_binary_) return close("parse error");  // attachments must come first
    switch (static_cast<sio::EioType>(frame[0])) {
        case sio::EioType::pong:
            // A pong that was not asked for is ignored; it would otherwise restart the ping
            // interval.
            if (awaiting_pong_) {
                awaiting_pong_ = false;
                schedule_ping();
            }
            return;
        case sio::EioType::ping:
            // The payload is echoed: "2probe" is answered with "3probe".
            return send_text("3" + std::string(frame.substr(1)));
        case sio::EioType::message:
            return on_message(frame.substr(1));
        case sio::EioType::close:
            return close("transport close");
        case sio::EioType::noop:
            return;
        default:
            return close("parse error");
    }
}

void EngineConnection::on_binary(std::string frame) {
    if (closed_) return;
    if (!pending_binary_) return close("parse error");
    // One packet's attachments together stay within what one message may carry.
    pending_bytes_ += frame.size();
    if (pending_bytes_ > host_.limits().max_payload) return close("attachments too large");
    pending_buffers_.push_back(std::move(frame));
    // With two attachments announced, the first frame returns here and the second goes on to
    // rebuild the packet.
    if (pending_buffers_.size() < pending_binary_->attachments) return;
    sio::Packet p = std::move(*pending_binary_);
    // The held state is emptied before the packet is handled; otherwise on_text would take the
    // next text frame for an interruption and close.
    pending_binary_.reset();
    auto buffers = std::move(pending_buffers_);
    pending_buffers_.clear();
    pending_bytes_ = 0;
    if (!p.data || !sio::reconstruct(*p.data, buffers)) return close("parse error");
    on_packet(std::move(p));
}

void EngineConnection::on_message(std::string_view text) {
    // Outside the main namespace only a CONNECT is read: nothing else would be handled, and a
    // binary packet's attachments would be held for nothing.
    if (!connected_ && !text.empty() && text[0] != '0') {
        const auto type = static_cast<sio::PacketType>(text[0] - '0');
        if (type == sio::PacketType::binary_event || type == sio::PacketType::binary_ack)
            return close("parse error");
        // Other early packets, such as an event sent before the join, are dropped and the
        // connection stays open.
        return;
    }
    auto decoded = sio::decode(text);
    if (auto* err = std::get_if<std::string>(&decoded)) {
        log_warn("bad socket packet", {{"error", *err}, {"ip", remote_ip_}});
        return close("parse error");
    }
    auto& p = std::get<sio::Packet>(decoded);
    // A binary packet that announces no attachments is complete already and is handled at once;
    // waiting would block the next text frame.
    if ((p.type == sio::PacketType::binary_event || p.type == sio::PacketType::binary_ack) &&
        p.attachments > 0) {
        pending_binary_ = std::move(p);
        return;
    }
    on_packet(std::move(p));
}

void EngineConnection::on_packet(sio::Packet p) {
    // Only the main namespace exists. A CONNECT to another gets an error, other packets for it are
    // dropped, and a join to "/" is not affected.
    if (p.nsp != "/") {
        if (p.type == sio::PacketType::connect) {
            sio::Packet err{sio::PacketType::connect_error, p.nsp, std::nullopt,
                            json{{"message", "Invalid namespace"}}, 0};
            send_text("4" + sio::encode(err));
        }
        return;
    }
    switch (p.type) {
        case sio::PacketType::connect:
            return on_connect(p);
        case sio::PacketType::disconnect:
            // The Engine.IO session stays open, and may join again, until the client closes it.
            return leave_namespace("client namespace disconnect");
        case sio::PacketType::event:
        case sio::PacketType::binary_event:
            // on_event reads info_, which is filled by a successful join.
            if (connected_) on_event(std::move(p));
            return;
        default:
            return;  // acknowledgements of server emits are not used; errors come from servers only
    }
}

void EngineConnection::on_connect(const sio::Packet& p) {
    // A repeated CONNECT is ignored, so the socket keeps its id and its place in the hub.
    if (connected_) return;
    const json auth = p.data ? *p.data : json::object();
    AuthUser user;
    std::string token_hash;
    std::optional<std::string> refusal;
    try {
        auto admitted = host_.admit(auth);
        if (auto* why = std::get_if<std::string>(&admitted)) {
            refusal = std::move(*why);
        } else {
            auto& a = std::get<SocketHost::Admission>(admitted);
            user = std::move(a.user);
            token_hash = std::move(a.token_hash);
        }
    } catch (const std::exception& e) {
        log_error("handshake failed", {{"error", e.what()}});
        // The peer gets this general text; the exception's own message goes to the log only.
        refusal = "Server error";
    }
    if (refusal) {
        log_info("handshake refused", {{"reason", *refusal}, {"ip", remote_ip_}});
        sio::Packet err{sio::PacketType::connect_error, "/", std::nullopt,
                        json{{"message", *refusal}}, 0};
        send_text("4" + sio::encode(err));
        // The published client closes the connection after one refusal; a peer that keeps
        // trying tokens on it is cut off.
        if (++refusals_ >= max_refusals) close("handshake refused");
        return;
    }
    SocketInfo info;
    // Each join gets a new id, separate from engine_id_, which stays the same for the whole
    // connection.
    info.id = socket_id_ = random_id();
    ++joins_;
    info.user = user;
    info.token_hash = token_hash;
    info.session_id = bounded_string(auth, "sessionId", 128);
    info.device_id = bounded_string(auth, "deviceId", 128);
    info.client_version = bounded_string(auth, "appVersion", 32);
    info.is_native = auth.value("isNative", false) == true;
    // Keeps the first 8 strings of at most 64 bytes; other entries are skipped without refusing
    // the join.
    if (auto m = auth.find("macAddresses"); m != auth.end() && m->is_array())
        for (const auto& a : *m)
            if (a.is_string() && a.get_ref<const std::string&>().size() <= 64 &&
                info.mac_addresses.size() < 8)
                info.mac_addresses.push_back(a);
    info.remote_ip = remote_ip_;
    connect_timer_.cancel();
    connected_ = true;
    info_ = info;
    host_.hub().add(info, std::static_pointer_cast<SocketSink>(shared_from_this()));
    // Sent before host_.connected runs, so that whatever the host sends from there follows the
    // join answer.
    send_text("40" + json{{"sid", socket_id_}}.dump());
    log_info("socket connected", {{"socket", socket_id_}, {"user", user.username}});
    host_.connected(*info_);
}

void EngineConnection::on_event(sio::Packet p) {
    json& data = *p.data;
    Ack ack;
    if (p.id) {
        // The answer may come long after the event, so the join number is kept with it. If the
        // client leaves and joins again meanwhile, joins_ goes from 1 to 2; connected_ is true
        // again, but the old answer still does not match and is dropped.
        ack = Ack([weak = weak_from_this(), id = *p.id, join = joins_](const json& answer) {
            auto self = weak.lock();
            // An answer for a socket that has left the namespace since is not sent.
            if (!self || self->closed_ || !self->connected_ || self->joins_ != join) return;
            json args = json::array({answer});
            auto out = std::make_shared<EncodedPacket>();
            sio::Packet a;
            // Has to run before the attachments are counted and before args is moved into the
            // packet, as it moves the binary parts to out->binaries.
            a.type = sio::deconstruct(args, out->binaries) ? sio::PacketType::binary_ack
                                                           : sio::PacketType::ack;
            a.attachments = out->binaries.size();
            a.id = id;
            a.data = std::move(args);
            out->text = "4" + sio::encode(a);
            self->transport_send(std::move(out));
        });
    }
    // The first element names the event and the rest are its arguments: [7,"x"] gives the name "7"
    // and the arguments ["x"].
    const std::string name = data[0].is_string() ? data[0].get<std::string>() : data[0].dump();
    json args = json::array();
    for (std::size_t i = 1; i < data.size(); ++i) args.push_back(std::move(data[i]));
    SocketEvent ev{*info_, name, std::move(args), std::move(ack)};
    try {
        // False means that nothing handles this name. That and an exception are both answered
        // through the acknowledgement, and the connection stays open.
        if (!host_.dispatch(ev)) ev.ack.fail("Unknown request: " + name);
    } catch (const std::exception& e) {
        log_error("socket event failed", {{"event", name}, {"error", e.what()}});
        ev.ack.fail("Server error");
    }
}

}  // namespace zc
