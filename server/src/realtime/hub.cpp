/*
 * Keeps the registry of connected sockets and delivers events to one socket, a user, a room or
 * everyone. An event is encoded once into a shared packet, which each receiver's sink then gets.
 * The socket table owns the entries, while the user, session, token and room maps hold only ids
 * and must change together with it. The disconnect calls gather their ids first, then take each
 * socket out of the registry before telling its sink to close.
 */
#include "realtime/hub.h"

#include "realtime/packet.h"

namespace zc {

// Builds one array from the event name and the arguments, then swaps binary values for
// placeholders to learn which packet type is needed. The leading "4" marks an Engine.IO message,
// so event "x" with argument 1 becomes 42["x",1]. An `args` that is no array adds nothing after
// the name.
PacketPtr Hub::encode_event_args(std::string_view event, const json& args) {
    json data = json::array();
    data.push_back(event);
    if (args.is_array())
        for (const auto& a : args) data.push_back(a);
    auto out = std::make_shared<EncodedPacket>();
    sio::Packet p;
    // Must run before the count is read and `data` is moved: it fills `out->binaries` and rewrites
    // `data` in place.
    p.type = sio::deconstruct(data, out->binaries) ? sio::PacketType::binary_event
                                                   : sio::PacketType::event;
    p.attachments = out->binaries.size();
    p.data = std::move(data);
    out->text = "4" + sio::encode(p);
    return out;
}

// Wrapping the payload keeps an array as one argument: [1,2] travels as ["x",[1,2]], not as two
// arguments.
PacketPtr Hub::encode_event(std::string_view event, const json& payload) {
    return encode_event_args(event, payload.is_null() ? json::array() : json::array({payload}));
}

void Hub::add(SocketInfo info, std::shared_ptr<SocketSink> sink) {
    // Copied because `info` is moved into the entry below, while the id is still needed as the
    // key.
    const std::string id = info.id;
    by_user_[info.user.id].insert(id);
    // Sockets without a session id or token hash stay out of these indexes, so they are never
    // grouped together under an empty key.
    if (!info.session_id.empty()) by_session_[info.session_id].insert(id);
    if (!info.token_hash.empty()) by_token_[info.token_hash].insert(id);
    sockets_[id] = Entry{std::move(info), std::move(sink), {}};
}

// Unknown ids are ignored, so removing twice is harmless. The entry is erased last because its
// rooms and `info` tell which indexes to clean.
void Hub::remove(const std::string& socket_id) {
    auto it = sockets_.find(socket_id);
    if (it == sockets_.end()) return;
    leave_all_rooms(socket_id);
    auto& info = it->second.info;
    if (auto u = by_user_.find(info.user.id); u != by_user_.end()) {
        u->second.erase(socket_id);
        // No empty set may stay behind: `is_online` only looks for the key, and
        // `one_socket_per_user` reads the first id unchecked.
        if (u->second.empty()) by_user_.erase(u);
    }
    if (auto s = by_session_.find(info.session_id); s != by_session_.end()) {
        s->second.erase(socket_id);
        if (s->second.empty()) by_session_.erase(s);
    }
    if (auto t = by_token_.find(info.token_hash); t != by_token_.end()) {
        t->second.erase(socket_id);
        if (t->second.empty()) by_token_.erase(t);
    }
    sockets_.erase(it);
}

// The pointer refers to the entry itself and is valid only until that socket is removed.
const SocketInfo* Hub::find(const std::string& socket_id) const {
    auto it = sockets_.find(socket_id);
    return it == sockets_.end() ? nullptr : &it->second.info;
}

std::vector<std::string> Hub::sockets_of_user(std::int64_t user_id) const {
    auto it = by_user_.find(user_id);
    return it == by_user_.end() ? std::vector<std::string>{}
                                : std::vector<std::string>(it->second.begin(), it->second.end());
}

std::vector<std::string> Hub::sockets_of_session(const std::string& session_id) const {
    auto it = by_session_.find(session_id);
    return it == by_session_.end() ? std::vector<std::string>{}
                                   : std::vector<std::string>(it->second.begin(), it->second.end());
}

std::vector<std::string> Hub::all_sockets() const {
    std::vector<std::string> out;
    out.reserve(sockets_.size());
    for (const auto& [id, e] : sockets_) out.push_back(id);
    return out;
}

bool Hub::has_other_socket(std::int64_t user_id, const std::string& socket_id) const {
    auto it = by_user_.find(user_id);
    if (it == by_user_.end()) return false;
    // The count is 0 or 1. With sockets {a, b}, asking about a gives 2 > 1, true; with {a} alone,
    // 1 > 1 is false; an id the user does not own leaves any socket of theirs counting as another.
    return it->second.size() > it->second.count(socket_id);
}

// Picks the lowest id of each user, as the sets are ordered. The pointers last only as long as the
// entries.
std::vector<const SocketInfo*> Hub::one_socket_per_user() const {
    std::vector<const SocketInfo*> out;
    out.reserve(by_user_.size());
    for (const auto& [user, ids] : by_user_)
        if (auto it = sockets_.find(*ids.begin()); it != sockets_.end())
            out.push_back(&it->second.info);
    return out;
}

// Membership is recorded on both sides, in the entry for cleanup and in the room for broadcasts.
// Unknown sockets are refused so that no room keeps an id that `remove` would never clear.
void Hub::join(const std::string& socket_id, const std::string& room) {
    auto it = sockets_.find(socket_id);
    if (it == sockets_.end()) return;
    it->second.rooms.insert(room);
    rooms_[room].insert(socket_id);
}

// The room side is cleaned even if the socket is unknown, and a room disappears with its last
// member.
void Hub::leave(const std::string& socket_id, const std::string& room) {
    auto it = sockets_.find(socket_id);
    if (it != sockets_.end()) it->second.rooms.erase(room);
    if (auto r = rooms_.find(room); r != rooms_.end()) {
        r->second.erase(socket_id);
        if (r->second.empty()) rooms_.erase(r);
    }
}

void Hub::leave_all_rooms(const std::string& socket_id) {
    auto it = sockets_.find(socket_id);
    if (it == sockets_.end()) return;
    // A copy, since `leave` erases from the very set being walked.
    const auto rooms = it->second.rooms;
    for (const auto& room : rooms) leave(socket_id, room);
}

std::vector<std::string> Hub::rooms_of(const std::string& socket_id) const {
    auto it = sockets_.find(socket_id);
    return it == sockets_.end()
               ? std::vector<std::string>{}
               : std::vector<std::string>(it->second.rooms.begin(), it->second.rooms.end());
}

std::vector<std::string> Hub::room_members(const std::string& room) const {
    auto it = rooms_.find(room);
    return it == rooms_.end() ? std::vector<std::string>{}
                              : std::vector<std::string>(it->second.begin(), it->second.end());
}

void Hub::send_to_socket(const std::string& socket_id, const PacketPtr& packet) {
    auto it = sockets_.find(socket_id);
    if (it != sockets_.end() && it->second.sink) it->second.sink->send_packet(packet);
}

// Walks the live set, so `send_packet` must not remove sockets before it returns. The same holds
// for the room and all-socket sends.
void Hub::send_to_user(std::int64_t user_id, const PacketPtr& packet) {
    auto it = by_user_.find(user_id);
    if (it == by_user_.end()) return;
    for (const auto& id : it->second) send_to_socket(id, packet);
}

void Hub::send_to_room(const std::string& room, const PacketPtr& packet,
                       const std::string& except_socket_id) {
    auto it = rooms_.find(room);
    if (it == rooms_.end()) return;
    for (const auto& id : it->second)
        if (id != except_socket_id) send_to_socket(id, packet);
}

void Hub::send_to_all(const PacketPtr& packet) {
    for (auto& [id, e] : sockets_)
        if (e.sink) e.sink->send_packet(packet);
}

void Hub::emit_to_socket(const std::string& socket_id, std::string_view event,
                         const json& payload) {
    // Looks for a receiver first, so nothing is encoded when nobody would get it. The other emit
    // calls do likewise.
    if (sockets_.count(socket_id)) send_to_socket(socket_id, encode_event(event, payload));
}
void Hub::emit_to_user(std::int64_t user_id, std::string_view event, const json& payload) {
    if (by_user_.count(user_id)) send_to_user(user_id, encode_event(event, payload));
}
void Hub::emit_to_users(const std::vector<std::int64_t>& user_ids, std::string_view event,
                        const json& payload) {
    PacketPtr packet;
    for (auto id : user_ids) {
        if (!by_user_.count(id)) continue;
        // Encoded at the first user who is online and reused after that. For users 1, 2 and 3 with
        // 1 offline, the encoding happens at 2 and 3 shares it.
        if (!packet) packet = encode_event(event, payload);
        send_to_user(id, packet);
    }
}
void Hub::emit_to_room(const std::string& room, std::string_view event, const json& payload,
                       const std::string& except_socket_id) {
    if (rooms_.count(room)) send_to_room(room, encode_event(event, payload), except_socket_id);
}
void Hub::emit_to_all(std::string_view event, const json& payload) {
    if (!sockets_.empty()) send_to_all(encode_event(event, payload));
}

void Hub::toast(const std::string& socket_id, const std::string& message, const std::string& type) {
    emit_to_socket(socket_id, "toast", json{{"message", message}, {"type", type}});
}

void Hub::error_msg(const std::string& socket_id, const std::string& text) {
    emit_to_socket(socket_id, "error-msg", text);
}

// The event has to go out first, because disconnecting drops the sockets from the index that
// `emit_to_user` relies on.
void Hub::force_logout(std::int64_t user_id, const std::string& reason) {
    emit_to_user(user_id, "force-logout", json{{"reason", reason}});
    disconnect_user(user_id);
}

void Hub::disconnect_socket(const std::string& socket_id) {
    auto it = sockets_.find(socket_id);
    if (it == sockets_.end()) return;
    // This copy keeps the sink alive once `remove` destroys the entry. Removing before
    // `disconnect` means that the hub no longer lists the socket while it closes, and a later
    // `remove` for it does nothing.
    auto sink = it->second.sink;
    remove(socket_id);
    if (sink) sink->disconnect();
}

void Hub::disconnect_user(std::int64_t user_id) {
    // Iterates over a copied list, as each disconnect shrinks the user's set.
    for (const auto& id : sockets_of_user(user_id)) disconnect_socket(id);
}

// Filters the user's own sockets by row, since `by_session_` is keyed by the separate `session_id`
// string.
void Hub::disconnect_session(std::int64_t user_id, std::int64_t session_row) {
    std::vector<std::string> ids;
    for (const auto& id : sockets_of_user(user_id)) {
        auto it = sockets_.find(id);
        if (it != sockets_.end() && it->second.info.user.session_row == session_row)
            ids.push_back(id);
    }
    for (const auto& id : ids) disconnect_socket(id);
}

void Hub::disconnect_token(const std::string& token_hash) {
    auto it = by_token_.find(token_hash);
    if (it == by_token_.end()) return;
    // Copied because disconnecting the last of these sockets erases the set itself from
    // `by_token_`.
    const std::vector<std::string> ids(it->second.begin(), it->second.end());
    for (const auto& id : ids) disconnect_socket(id);
}

}  // namespace zc
