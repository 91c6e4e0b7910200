/*
 * Turns raw adapter addresses into unique, printable text in one pass, stopping once the limit is
 * reached.
 */
#include "commands/mac_addresses.h"

#include <algorithm>
#include <cstdio>

namespace zc {

std::vector<std::string> format_mac_addresses(const std::vector<std::vector<std::uint8_t>>& raw) {
    std::vector<std::string> out;
    for (const auto& addr : raw) {
        // Zero-filled first, so {0xAA, 0x01} becomes "AA:01:00:00:00:00".
        std::uint8_t b[6] = {};
        std::copy_n(addr.begin(), std::min<std::size_t>(6, addr.size()), b);
        // Six hex pairs, five colons and the terminator make 18.
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3],
                      b[4], b[5]);
        std::string s(text);
        if (s == "00:00:00:00:00:00" || std::find(out.begin(), out.end(), s) != out.end()) continue;
        out.push_back(s);
        if (out.size() == max_mac_addresses) break;
    }
    return out;
}

}  // namespace zc
