#pragma once

// What one peer's WebRTC signalling may carry to another through the server: only the fields
// the browser needs, each bounded, so that a relay never forwards anything else.

#include <optional>

#include "common/json.h"

namespace zc {

inline constexpr std::size_t max_sdp_bytes = 64 * 1024;
inline constexpr std::size_t max_candidate_bytes = 2048;

// The text of an SDP description: a string of at most `max_sdp_bytes`.
bool sdp_text(const json& v);

// An SDP description as the browser serialises it, {type, sdp}: only those two fields.
std::optional<json> session_description(const json& d);

// A trickled candidate ({candidate, sdpMid, sdpMLineIndex, usernameFragment}, each but the
// candidate line optional and possibly null), or null for the end of them: only those fields.
std::optional<json> ice_candidate(const json& c);

}  // namespace zc
