#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace zc::cam_hearts {

inline constexpr std::int64_t max_hearts_per_send = 20;

// `count` of a heart request: a whole number from 1 to 20 (a number, never text or a fraction).
std::optional<std::int64_t> heart_count(const json& payload);

// A client request id: 1 to 64 letters, digits, "-" or "_". Nothing when absent; an error when
// present but malformed.
struct RequestId {
    bool present = false;
    bool valid = true;
    std::string value;
};
RequestId request_id(const json& payload);

// The price of one heart in whole coins from the setting text: 1..1000, else 1.
std::int64_t heart_cost(const std::string& setting);

}  // namespace zc::cam_hearts
