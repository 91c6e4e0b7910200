#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace zc::e2e {

// A public ECDH P-256 key as JWK, reduced to its public members; nothing for anything else
// (a private member "d" is refused so that a client fault never hands the server a secret).
std::optional<json> public_jwk(const json& v);

// Base64 text (standard alphabet, padded) of at most max_chars characters, decoding to at least
// min_bytes bytes.
bool base64_ok(const std::string& s, std::size_t min_bytes, std::size_t max_chars);

// The two members of a backup: Base64 of IV + ciphertext, Base64 of the 32-byte salt.
bool backup_ok(const std::string& encrypted_key, const std::string& salt);

}  // namespace zc::e2e
