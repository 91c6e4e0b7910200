#pragma once

// The voice stage of one room as plain state: sessions, the mic, co-mic guests, the hand queue
// and SNATCH. No I/O and no clock of its own (times come in as arguments), so that every rule is
// tested without a server. The feature checks rights and room switches, calls these, and turns
// the returned `Changes` into events.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace zc::voice {

// Room-staff ranks, lowest first (the same ladder room moderation uses).
enum class Rank { member, tanod, kagawad, owner, admin };

// `staff_level` is the room_staff level ("enforcer", "senior") or "".
Rank rank_from(bool is_admin, bool is_room_owner, const std::string& staff_level);
bool may_unraise_hand(Rank actor);
bool may_refresh_voice(Rank actor);
bool may_set_bitrate(Rank actor);
// Taking someone off the mic needs Kagawad or higher, and a target of a lower rank.
bool may_force_remove(Rank actor, Rank target);

inline constexpr std::int64_t min_resume_grace_ms = 30'000;
inline constexpr std::int64_t default_resume_grace_ms = 45'000;
inline constexpr std::int64_t co_mic_invite_ms = 60'000;
inline constexpr std::size_t max_co_mic_guests = 3;
inline constexpr int max_bitrate_kbps = 510;
inline constexpr int min_bitrate_kbps = 6;

// The grace period from its setting text: the default when unreadable, never below the minimum.
std::int64_t resume_grace_ms(const std::string& setting);
// A room voice bitrate in kbit/s: 0 (not limited) or min..max; nothing for anything else.
std::optional<int> bitrate_value(const json& v);

// Time stamps of one room's roster and queue updates: strictly increasing, close to the clock.
class StampClock {
public:
    std::int64_t next(std::int64_t now_ms) {
        last_ = now_ms > last_ ? now_ms : last_ + 1;
        return last_;
    }

private:
    std::int64_t last_ = 0;
};

// The room switches that gate the stage.
struct Switches {
    bool mic = true;
    bool queue = true;
    bool snatch = true;
    bool podcast = true;
};

struct Session {
    std::int64_t user_id = 0;
    std::string socket_id;         // "" while the session waits for a resume
    std::int64_t grace_until = 0;  // set while waiting
    bool speaking = false;
    json card;     // the `VoiceUser` others see
    json metrics;  // the last quality report
    bool attached() const { return !socket_id.empty(); }
};

struct Hand {
    std::int64_t user_id = 0;
    std::int64_t raised_at = 0;
    std::int64_t keep_until = 0;  // set when its user left voice keeping the hand
};

struct Invite {
    std::int64_t guest_id = 0;
    std::int64_t owner_id = 0;
    std::int64_t expires_at = 0;
};

enum class MicEvent { none, claimed, handed, released };

// What one step changed, for the feature to announce.
struct Changes {
    bool roster = false;  // voice-users-update
    bool queue = false;   // raised-hands-update
    bool jump = false;    // jump-state-updated
    bool co_mic = false;  // co-mic-update
    MicEvent mic = MicEvent::none;
    std::vector<json> left;  // cards of users who left voice
    std::vector<std::int64_t> raised, lowered;
    bool any() const {
        return roster || queue || jump || co_mic || mic != MicEvent::none || !left.empty() ||
               !raised.empty() || !lowered.empty();
    }
};

// Whether a user may speak now (not restricted in the room): asked when the mic is handed over.
using MaySpeak = std::function<bool(std::int64_t user_id)>;

class Stage {
public:
    const std::vector<Session>& sessions() const { return sessions_; }
    const Session* session(std::int64_t user_id) const;
    Session* session(std::int64_t user_id);
    // The user's session when `socket_id` is its socket: the test of "in voice" for requests.
    Session* attached(std::int64_t user_id, const std::string& socket_id);
    const Session* attached(std::int64_t user_id, const std::string& socket_id) const;
    const Session* by_socket(const std::string& socket_id) const;

    struct Joined {
        Changes changes;
        bool fresh = false;           // a new session (others get voice-user-joined)
        std::string replaced_socket;  // the socket the session moved away from, if any
    };
    // Enters voice, or moves the user's session (kept mic, hand and guest seat) to this socket.
    Joined join(std::int64_t user_id, const std::string& socket_id, json card);
    // Moves an existing session to a new socket; false when the user has none.
    bool resume(std::int64_t user_id, const std::string& socket_id,
                std::string* replaced_socket = nullptr);
    // Ends the session. A kept hand stays until `now + grace`.
    Changes leave(std::int64_t user_id, bool keep_hand, std::int64_t now, std::int64_t grace,
                  const Switches& sw, const MaySpeak& may_speak);
    // The session's socket closed: it waits until `now + grace`. The user id, when it had one.
    std::optional<std::int64_t> detach(const std::string& socket_id, std::int64_t now,
                                       std::int64_t grace);
    // Ends what waited too long (sessions, kept hands, invitations).
    Changes expire(std::int64_t now, const Switches& sw, const MaySpeak& may_speak);
    // The earliest time `expire` has work, if any.
    std::optional<std::int64_t> next_deadline() const;

    std::optional<std::int64_t> owner() const { return owner_; }
    bool on_mic(std::int64_t user_id) const;
    // A claim of a free mic (or by its owner) succeeds; "Mic is already in use" otherwise.
    std::optional<std::string> claim(std::int64_t user_id, Changes& out);
    // The owner lets go: the mic is handed over or released.
    Changes release(std::int64_t user_id, const Switches& sw, const MaySpeak& may_speak);
    // Takes an owner or a guest off the mic; false when the user is neither.
    bool take_off_mic(std::int64_t user_id, const Switches& sw, const MaySpeak& may_speak,
                      Changes& out);

    const std::vector<Hand>& queue() const { return queue_; }
    bool hand_raised(std::int64_t user_id) const;
    std::optional<std::string> raise(std::int64_t user_id, std::int64_t now, Changes& out);
    void lower(std::int64_t user_id, Changes& out);

    const std::vector<std::int64_t>& jump_users() const { return jump_; }
    // Arms SNATCH; a free mic is handed over at once.
    std::optional<std::string> arm(std::int64_t user_id, const Switches& sw,
                                   const MaySpeak& may_speak, Changes& out);
    void disarm(std::int64_t user_id, Changes& out);

    const std::vector<std::int64_t>& guests() const { return guests_; }
    std::optional<std::string> invite(std::int64_t owner_id, std::int64_t guest_id,
                                      std::int64_t now);
    // The guest's answer to a live invitation of the current owner.
    std::optional<std::string> respond(std::int64_t guest_id, bool accept, std::int64_t now,
                                       Changes& out);
    // A guest leaves the mic (or is taken off it by the owner); false when not a guest.
    bool leave_co_mic(std::int64_t guest_id, Changes& out);

    // Only owners and guests may be speaking; false for anyone else.
    bool set_speaking(std::int64_t user_id, bool speaking);

    // Nothing left to keep: no session, no hand.
    bool idle() const { return sessions_.empty() && queue_.empty(); }

private:
    void free_mic(const Switches& sw, const MaySpeak& may_speak, Changes& out);
    void grant(std::int64_t user_id, Changes& out);
    void drop_guest(std::int64_t user_id, Changes& out);
    bool can_take(std::int64_t user_id, const MaySpeak& may_speak) const;

    std::vector<Session> sessions_;  // in order of arrival
    std::optional<std::int64_t> owner_;
    std::vector<std::int64_t> guests_;
    std::vector<Invite> invites_;
    std::vector<Hand> queue_;
    std::vector<std::int64_t> jump_;  // in order of arming
};

// TURN REST credentials: `username` = expiry (Unix seconds) ":" user id, `credential` = base64
// HMAC-SHA1 of the username under the shared secret.
struct TurnCredential {
    std::string username;
    std::string credential;
};
TurnCredential turn_credential(const std::string& secret, std::int64_t user_id,
                               std::int64_t expires_unix_s);

// The `iceServers` list: the TURN entry (when URLs and a secret are set, or without a secret a
// fixed user name and password) and the fall-back list. `turn_urls` is comma-separated;
// `fallback` is the JSON text of a list (bad entries are skipped).
json ice_servers(const std::string& turn_urls, const std::string& secret,
                 const std::string& fallback, std::int64_t user_id, std::int64_t now_ms,
                 std::int64_t ttl_s, const std::string& static_username = {},
                 const std::string& static_password = {});

}  // namespace zc::voice
