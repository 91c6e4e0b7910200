#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "realtime/socket_info.h"

namespace zc {

// One Socket.IO packet encoded for the wire: the Engine.IO text frame and its binary frames.
// Broadcasts encode once and share the frames between every receiver.
struct EncodedPacket {
    std::string text;
    std::vector<std::string> binaries;
};
using PacketPtr = std::shared_ptr<const EncodedPacket>;

// The transport side of one socket, implemented by the WebSocket session.
class SocketSink {
public:
    virtual ~SocketSink() = default;
    virtual void send_packet(PacketPtr packet) = 0;
    // Ends the socket from the server side (a Socket.IO DISCONNECT, then the close).
    virtual void disconnect() = 0;
};

// Every connected socket, by user, by window session and by room, and the broadcast helpers.
// Lives on the event-loop thread; nothing here locks.
class Hub {
public:
    // An event with one argument (`payload`); a null payload sends the event name alone.
    static PacketPtr encode_event(std::string_view event, const json& payload);
    // An event with any number of arguments.
    static PacketPtr encode_event_args(std::string_view event, const json& args);

    void add(SocketInfo info, std::shared_ptr<SocketSink> sink);
    void remove(const std::string& socket_id);

    const SocketInfo* find(const std::string& socket_id) const;
    std::vector<std::string> sockets_of_user(std::int64_t user_id) const;
    std::vector<std::string> sockets_of_session(const std::string& session_id) const;
    std::vector<std::string> all_sockets() const;
    // Whether the user has a socket other than `socket_id`; costs the same however many are
    // connected.
    bool has_other_socket(std::int64_t user_id, const std::string& socket_id) const;
    // One socket of every online user, for decisions taken per user rather than per window.
    std::vector<const SocketInfo*> one_socket_per_user() const;
    bool is_online(std::int64_t user_id) const { return by_user_.count(user_id) > 0; }
    std::size_t size() const { return sockets_.size(); }

    void join(const std::string& socket_id, const std::string& room);
    void leave(const std::string& socket_id, const std::string& room);
    void leave_all_rooms(const std::string& socket_id);
    std::vector<std::string> rooms_of(const std::string& socket_id) const;
    std::vector<std::string> room_members(const std::string& room) const;

    void emit_to_socket(const std::string& socket_id, std::string_view event, const json& payload);
    void emit_to_user(std::int64_t user_id, std::string_view event, const json& payload);
    // One event to every window of each of `user_ids`, encoded once.
    void emit_to_users(const std::vector<std::int64_t>& user_ids, std::string_view event,
                       const json& payload);
    void emit_to_room(const std::string& room, std::string_view event, const json& payload,
                      const std::string& except_socket_id = {});
    void emit_to_all(std::string_view event, const json& payload);

    void send_to_socket(const std::string& socket_id, const PacketPtr& packet);
    void send_to_user(std::int64_t user_id, const PacketPtr& packet);
    void send_to_room(const std::string& room, const PacketPtr& packet,
                      const std::string& except_socket_id = {});
    void send_to_all(const PacketPtr& packet);

    // The feedback events every client understands.
    void toast(const std::string& socket_id, const std::string& message, const std::string& type);
    void error_msg(const std::string& socket_id, const std::string& text);

    // Tells every window of the user to sign out ("force-logout" {reason}, such as "gatekeeper"
    // or "account_deleted"), then ends its sockets.
    void force_logout(std::int64_t user_id, const std::string& reason);

    void disconnect_socket(const std::string& socket_id);
    void disconnect_user(std::int64_t user_id);
    void disconnect_token(const std::string& token_hash);
    // Every socket of one sign-in (a row of the sessions table), whichever token of it each
    // socket signed in with: a rename replaces the token but keeps the session.
    void disconnect_session(std::int64_t user_id, std::int64_t session_row);

private:
    struct Entry {
        SocketInfo info;
        std::shared_ptr<SocketSink> sink;
        std::set<std::string> rooms;
    };
    std::unordered_map<std::string, Entry> sockets_;
    std::unordered_map<std::int64_t, std::set<std::string>> by_user_;
    std::unordered_map<std::string, std::set<std::string>> by_session_;
    std::unordered_map<std::string, std::set<std::string>> by_token_;
    std::unordered_map<std::string, std::set<std::string>> rooms_;
};

}  // namespace zc
