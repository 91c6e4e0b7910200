#pragma once
// Hardware addresses of the network adapters, as the front end sends them to the server.

#include <cstdint>
#include <string>
#include <vector>

namespace zc {

inline constexpr std::size_t max_mac_addresses = 8;

// Formats the first six bytes of each address ("AA:BB:CC:DD:EE:FF"; missing bytes count
// as zero), skipping all-zero and repeated ones, at most eight, in the given order.
std::vector<std::string> format_mac_addresses(const std::vector<std::vector<std::uint8_t>>& raw);

}  // namespace zc
