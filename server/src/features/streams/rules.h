#pragma once

// Cameras and screen shares of one room as plain state: who shows a camera (kept for a moment
// across a voice re-join), who shares a screen, who watches each, and which stream-window
// connections the server may signal. No I/O and no clock of its own, so that every rule is
// tested without a server.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zc::streams {

// How long a camera stays announced after its user left voice asking to keep it: the client
// adopts it within 20 s or withdraws it itself; this is the server's own limit.
inline constexpr std::int64_t kept_camera_ms = 25'000;
// The effective level from which a user may share a screen without a plan.
inline constexpr int screen_share_level = 30;

// "cam" or "screen"; nothing for any other kind.
std::optional<std::string> stream_kind(const std::string& text);

// The screen-share entitlement: an administrator, a level of 30 or more, or a plan with the perk.
bool can_share_screen(bool is_admin, int effective_level, bool has_screen_perk);

// A server switch that is on unless stored as "false".
bool global_switch_on(const std::string& value);

// One window watching a stream.
struct Viewer {
    std::int64_t user_id = 0;
    std::string socket_id;
};

struct Camera {
    std::optional<std::int64_t> kept_until;  // set while kept across a re-join
    std::vector<Viewer> viewers;
};

struct Screen {
    std::string username;
    bool has_audio = false;
    std::vector<Viewer> viewers;
};

class Room {
public:
    const std::map<std::int64_t, Camera>& cameras() const { return cameras_; }
    const std::map<std::int64_t, Screen>& screens() const { return screens_; }
    bool camera_on(std::int64_t user_id) const { return cameras_.count(user_id) > 0; }
    // On and not waiting to be adopted: a stream window can be offered.
    bool camera_live(std::int64_t user_id) const;
    bool sharing(std::int64_t user_id) const { return screens_.count(user_id) > 0; }

    // True when the camera was off (or kept, and is adopted now).
    bool start_camera(std::int64_t user_id);
    // True when there was a camera to stop.
    bool stop_camera(std::int64_t user_id);
    void keep_camera(std::int64_t user_id, std::int64_t until);
    // A kept camera is on again; nothing for a camera that is off.
    void adopt_camera(std::int64_t user_id);
    // Ends kept cameras whose time is over; answers their users.
    std::vector<std::int64_t> expire(std::int64_t now);
    std::optional<std::int64_t> next_deadline() const;

    bool start_screen(std::int64_t user_id, std::string username, bool has_audio);
    bool stop_screen(std::int64_t user_id);

    // Adds or removes a watching window; true when the list changed.
    bool watch_camera(std::int64_t camera_user, const Viewer& v);
    bool unwatch_camera(std::int64_t camera_user, const std::string& socket_id);
    bool watch_screen(std::int64_t sharer, const Viewer& v);
    bool unwatch_screen(std::int64_t sharer, const std::string& socket_id);
    // A window that closed stops watching everything: the cameras and screens it watched.
    struct Dropped {
        std::vector<std::int64_t> cameras, screens;
    };
    Dropped drop_socket(const std::string& socket_id);

    bool idle() const { return cameras_.empty() && screens_.empty(); }

private:
    std::map<std::int64_t, Camera> cameras_;
    std::map<std::int64_t, Screen> screens_;
};

// The distinct users of a viewer list, in the order they started watching.
std::vector<std::int64_t> viewer_ids(const std::vector<Viewer>& viewers);

// One stream-window connection the server may signal: the watching window and the sharer's.
struct Pair {
    std::string code;
    std::string viewer_socket;
    std::string sharer_socket;
    std::int64_t sharer_id = 0;
    std::string kind;
};

// The signalling pairs of every room: a pop-out may signal only the sharer it asked, and the
// sharer only the windows that asked it.
class Pairs {
public:
    void open(Pair p);
    // The pair between these two sockets in the room, either way round.
    const Pair* find(const std::string& code, const std::string& a, const std::string& b) const;
    void close(const std::string& code, const std::string& viewer_socket,
               const std::string& sharer_socket);
    void drop_socket(const std::string& socket_id);
    std::size_t size() const { return pairs_.size(); }

private:
    std::vector<Pair> pairs_;
};

}  // namespace zc::streams
