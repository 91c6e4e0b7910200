#pragma once

#include <cstdint>
#include <string>

namespace zc {

// The signed-in user behind a bearer token or a socket handshake.
struct AuthUser {
    std::int64_t id = 0;
    std::string username;
    std::string display_name;
    std::string role;  // "user" or "admin"
    bool is_admin = false;
    std::int64_t session_row = 0;  // row of the sessions table the token belongs to
};

}  // namespace zc
