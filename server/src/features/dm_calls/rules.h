#pragma once

// The pure half of DM calls: what a call id and each signal may carry, and the call book that
// knows who is in which call, with the deadlines of its grace periods.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace zc::dm_calls {

// A call id as clients make them: base-36 characters, at most 64.
bool valid_call_id(std::string_view id);

// The fields of a signal of `kind` taken from `payload`, checked and copied one by one, or
// nothing when the kind is unknown or a field is malformed. Only these reach the other side.
std::optional<json> signal_fields(const std::string& kind, const json& payload);

// How long a party's lost socket keeps its place in a call before the partner hears
// `dm-call-gone`: the setting's milliseconds (100 .. 120000), or 10 s.
std::int64_t grace_ms(const std::string& setting);

// How long a ring may go unanswered on the server's side before the call is forgotten; the
// caller gives up sooner.
inline constexpr std::int64_t ring_expiry_ms = 60'000;
// How long a party whose socket is gone keeps the call after the partner was told, so that a
// late rebind still finds it; then the call is forgotten.
inline constexpr std::int64_t gone_expiry_ms = 30'000;

struct Party {
    std::int64_t user = 0;
    std::string socket;                   // empty for a callee that has not answered
    std::optional<std::int64_t> lost_at;  // when the bound socket closed
    bool told_gone = false;
};

struct Call {
    std::string code;
    std::string id;
    Party caller, callee;
    bool accepted = false;
    std::int64_t rang_at = 0;

    Party* party_of(std::int64_t user) {
        return user == caller.user ? &caller : user == callee.user ? &callee : nullptr;
    }
    Party* partner_of(std::int64_t user) {
        return user == caller.user ? &callee : user == callee.user ? &caller : nullptr;
    }
};

// One call per DM code, at most one per user.
class CallBook {
public:
    Call* find(const std::string& code);
    // The call the user is a party of, if any.
    Call* of_user(std::int64_t user);
    Call& ring(const std::string& code, const std::string& id, std::int64_t caller,
               const std::string& caller_socket, std::int64_t callee, std::int64_t now);
    void end(const std::string& code);

    // A bound socket closed: its party waits for a rebind.
    void socket_lost(const std::string& socket, std::int64_t now);
    // The party's new socket; whatever loss it waited on is over.
    void rebind(Call& c, std::int64_t user, const std::string& socket);

    struct Gone {
        std::string code;
        std::string socket;        // the party's lost socket
        std::int64_t partner = 0;  // who is told
    };
    struct Due {
        std::vector<Gone> gone;              // parties whose grace is over
        std::vector<std::string> forgotten;  // codes of calls dropped for good
    };
    // What fell due at `now`: parties to announce as gone (marked told) and calls dropped.
    Due expire(std::int64_t now, std::int64_t grace);
    std::optional<std::int64_t> next_deadline(std::int64_t grace) const;

private:
    std::map<std::string, Call> calls_;
};

}  // namespace zc::dm_calls
