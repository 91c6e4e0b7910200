#pragma once

#include <sodium.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zc {

// Lower-case hexadecimal of a byte run.
inline std::string to_hex(const unsigned char* data, std::size_t n) {
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, n);
    out.pop_back();
    return out;
}

// `bytes` random bytes from the system's generator, as hexadecimal: names and ids nobody can guess.
inline std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    return to_hex(raw.data(), raw.size());
}

}  // namespace zc
