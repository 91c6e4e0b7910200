#pragma once

// The broker's book of remote-control requests and sessions: who asked whom, on which socket,
// until when, and which two sockets a session joins. Pure: the feature feeds it the clock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zc::remote_control {

// How long the target has to answer: the consent card counts these down.
inline constexpr std::int64_t request_ttl_ms = 30'000;
// The server waits a little longer than the card, so that the target's own decline at the end
// of the countdown arrives first; the time-out covers a target that never answers.
inline constexpr std::int64_t response_grace_ms = 5'000;

struct Party {
    std::int64_t user_id = 0;
    std::string socket_id;
    std::string username;
};

struct Request {
    std::string id;
    std::string code;
    Party controller;
    Party target;
    std::int64_t expires_at = 0;
};

struct Session {
    std::string id;
    std::string code;
    Party controller;
    Party target;
    // The other side of `socket_id`, which must be one of the two.
    const Party* peer_of(const std::string& socket_id) const;
};

// What ended when a socket or a window went: sessions whose other side must hear
// "remote-control-end", and requests whose controller must hear the time-out.
struct Fallout {
    std::vector<std::pair<Session, Party>> ended;  // the session and who to tell
    std::vector<Request> unanswered;
};

class Book {
public:
    // Why `controller` may not ask now, or nothing.
    std::optional<std::string> refusal(const Party& controller) const;
    const Request& add_request(Request r);

    // The open request `id` answered from `socket_id` (the one the request went to): taken out
    // of the book. Nothing for an unknown id or another socket.
    std::optional<Request> take_request(const std::string& id, const std::string& socket_id);
    // Requests whose time ran out by `now`, taken out of the book.
    std::vector<Request> take_expired(std::int64_t now);
    std::optional<std::int64_t> next_expiry() const;

    const Session& add_session(Session s);
    // The session `id` when `socket_id` is one of its two sockets.
    const Session* session(const std::string& id, const std::string& socket_id) const;
    std::optional<Session> end_session(const std::string& id, const std::string& socket_id);

    // A socket went away: everything it took part in ends.
    Fallout drop_socket(const std::string& socket_id);
    // A window of `user_id` left the room `code` (`socket_id` empty: every window of the user).
    Fallout left_room(const std::string& code, std::int64_t user_id, const std::string& socket_id);

    std::size_t requests() const { return requests_.size(); }
    std::size_t sessions() const { return sessions_.size(); }

private:
    template <class Match>
    Fallout drop_where(Match match);

    std::map<std::string, Request> requests_;
    std::map<std::string, Session> sessions_;
};

}  // namespace zc::remote_control
