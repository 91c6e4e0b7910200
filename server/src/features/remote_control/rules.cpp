/*
 * Keeps the open requests and sessions in two maps keyed by id, and leaves sending and timekeeping
 * to its caller. An answer or a session lookup succeeds only for a socket with the right part in
 * the entry. Removed entries that someone must hear about are handed back, so the caller can send
 * the messages.
 */
#include "features/remote_control/rules.h"

namespace zc::remote_control {

// Null for a socket in neither role, which session() and end_session() use as their membership
// test.
const Party* Session::peer_of(const std::string& socket_id) const {
    if (socket_id == controller.socket_id) return &target;
    if (socket_id == target.socket_id) return &controller;
    return nullptr;
}

// Looks at the asking role only: the target of a request or session may still ask someone else.
std::optional<std::string> Book::refusal(const Party& controller) const {
    for (const auto& [id, r] : requests_)
        if (r.controller.user_id == controller.user_id)
            return "A remote control request is already pending";
    for (const auto& [id, s] : sessions_)
        if (s.controller.user_id == controller.user_id)
            return "A remote control session is already open";
    return std::nullopt;
}

const Request& Book::add_request(Request r) {
    // The key is copied before r is moved from. The returned reference survives other inserts and
    // removals, as std::map does not move its nodes.
    const std::string id = r.id;
    return requests_.insert_or_assign(id, std::move(r)).first->second;
}

std::optional<Request> Book::take_request(const std::string& id, const std::string& socket_id) {
    auto it = requests_.find(id);
    // A wrong socket leaves the request in place, so the right one can still answer.
    if (it == requests_.end() || it->second.target.socket_id != socket_id) return std::nullopt;
    Request r = std::move(it->second);
    requests_.erase(it);
    return r;
}

std::vector<Request> Book::take_expired(std::int64_t now) {
    std::vector<Request> out;
    for (auto it = requests_.begin(); it != requests_.end();) {
        // Equality counts as expired: a timer firing exactly at the expiry must remove that
        // request, or it would be armed again for the same moment.
        if (it->second.expires_at <= now) {
            out.push_back(std::move(it->second));
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::optional<std::int64_t> Book::next_expiry() const {
    std::optional<std::int64_t> at;
    for (const auto& [id, r] : requests_)
        if (!at || r.expires_at < *at) at = r.expires_at;
    return at;
}

const Session& Book::add_session(Session s) {
    const std::string id = s.id;
    return sessions_.insert_or_assign(id, std::move(s)).first->second;
}

const Session* Book::session(const std::string& id, const std::string& socket_id) const {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !it->second.peer_of(socket_id)) return nullptr;
    return &it->second;
}

std::optional<Session> Book::end_session(const std::string& id, const std::string& socket_id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end() || !it->second.peer_of(socket_id)) return std::nullopt;
    Session s = std::move(it->second);
    sessions_.erase(it);
    return s;
}

// `match(party, code)` says whether that side of a request or session is going away.
template <class Match>
Fallout Book::drop_where(Match match) {
    Fallout out;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        const Session& s = it->second;
        const bool controller_gone = match(s.controller, s.code);
        if (controller_gone || match(s.target, s.code)) {
            // Copies the session before erase() ends the life of s. The side that stays is the one
            // to tell.
            out.ended.emplace_back(s, controller_gone ? s.target : s.controller);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = requests_.begin(); it != requests_.end();) {
        const Request& r = it->second;
        if (match(r.controller, r.code)) {
            it = requests_.erase(it);  // nobody is left to tell
        } else if (match(r.target, r.code)) {
            out.unanswered.push_back(r);
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

Fallout Book::drop_socket(const std::string& socket_id) {
    return drop_where([&](const Party& p, const std::string&) { return p.socket_id == socket_id; });
}

Fallout Book::left_room(const std::string& code, std::int64_t user_id,
                        const std::string& socket_id) {
    return drop_where([&](const Party& p, const std::string& c) {
        // The code must match too, so the user's sessions in other rooms go on.
        return c == code && p.user_id == user_id && (socket_id.empty() || p.socket_id == socket_id);
    });
}

}  // namespace zc::remote_control
