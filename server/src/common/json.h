#pragma once

#include <nlohmann/json.hpp>

namespace zc {
using json = nlohmann::json;
}  // namespace zc
