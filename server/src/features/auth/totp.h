#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zc::totp {

// Time-based one-time codes of authenticator apps: HMAC-SHA-1, 30-second steps, 6 digits.
constexpr std::int64_t step_seconds = 30;
constexpr int digits = 6;

// RFC 4648 base32 without padding, the form authenticator apps are given.
std::string base32_encode(const std::vector<std::uint8_t>& bytes);
// Spaces and padding are ignored and letters may be in either case; nothing on a bad letter.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text);

// The code of one counter value, zero-padded to `digits`.
std::string hotp(const std::vector<std::uint8_t>& key, std::uint64_t counter);
std::uint64_t step_of(std::int64_t unix_ms);

// The step whose code equals `code` within one step either side of `unix_ms`, or nothing.
// A step at or below `last_used_step` is refused so that a code cannot be replayed.
std::optional<std::uint64_t> match(const std::vector<std::uint8_t>& key, std::string_view code,
                                   std::int64_t unix_ms, std::int64_t last_used_step);

// A new 20-byte secret, base32.
std::string new_secret();

// Backup codes have the form XXXX-XXXX (letters and digits without look-alikes). Input is
// normalised to that form: upper case, the dash optional.
std::string new_backup_code();
std::optional<std::string> normalize_backup_code(std::string_view input);
// Recovery codes are two backup codes joined (XXXX-XXXX-XXXX-XXXX), normalised the same way.
std::optional<std::string> normalize_recovery_code(std::string_view input);

}  // namespace zc::totp
