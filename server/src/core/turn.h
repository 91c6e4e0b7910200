#pragma once

// The voice relay (TURN) configuration: each field saved by an administrator in the server
// settings, else taken from the server's environment (ZC_TURN_URLS, ZC_TURN_USERNAME,
// ZC_TURN_PASSWORD, ZC_TURN_SECRET). With a shared secret the relay uses the TURN REST scheme
// (short-lived credentials); with a user name and password, those.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zc {

class ServerSettings;

struct TurnField {
    std::string value;
    std::string source;  // "db", "env" or "" (not set)
};

struct TurnConfig {
    TurnField urls;  // comma-separated
    TurnField username;
    TurnField password;
    TurnField secret;

    // "secret", "static" or "" (no relay).
    std::string mode() const;
};

// The setting keys of the fields; the password and the secret are kept from clients.
inline constexpr const char* turn_urls_key = "turn_urls";
inline constexpr const char* turn_username_key = "turn_username";
inline constexpr const char* turn_password_key = "secret_turn_password";
inline constexpr const char* turn_secret_key = "secret_turn_shared_secret";

TurnConfig turn_config(const ServerSettings& settings);

// The TURN REST scheme's credential (coturn's use-auth-secret): user name = expiry (Unix
// seconds) + ":" + user id, password = base64 HMAC-SHA1 of the user name under the secret.
std::pair<std::string, std::string> turn_rest_credential(const std::string& secret,
                                                         std::int64_t user_id,
                                                         std::int64_t expires_unix_s);

}  // namespace zc
