#pragma once

#include <optional>
#include <string>

#include "common/json.h"

namespace zc::e2e {

// A public ECDH P-256 key as JWK, reduced to its public members; nothing for anything else
// (a private member "d" is refused so that a client fault never hands the server a secret).
std::optional<json> public_jwk(const json& v);

}  // namespace zc::e2e
