#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/auth_user.h"

namespace zc {

// What the server knows about one connected socket (one window of one user).
struct SocketInfo {
    std::string id;          // the Socket.IO socket id
    AuthUser user;           // every socket is signed in; the handshake refuses others
    std::string token_hash;  // hash of the token the socket signed in with
    std::string session_id;  // the window's tab id from the handshake `auth`
    bool is_native = false;
    std::string device_id;
    std::string client_version;  // the window's app version from the handshake, when sent
    std::vector<std::string> mac_addresses;
    std::string remote_ip;
};

}  // namespace zc
