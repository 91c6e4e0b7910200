/*
 * Obtains a 32-byte key from the environment or a key file and uses it with libsodium's secretbox
 * to seal strings into printable text and open them again. for_database() settles the key once,
 * and seal() and open() then only read it. A sealed value is "v1:" followed by the hex of nonce,
 * authentication tag and ciphertext, so open() needs nothing but the string and the same key.
 */
#include "features/auth/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "common/hex.h"

namespace zc {
namespace {

// Succeeds only when the whole string is hex and yields exactly `n` bytes. With a null end pointer
// libsodium rejects trailing characters, and the `len` test catches input that is too short.
bool from_hex(const std::string& hex, unsigned char* out, std::size_t n) {
    std::size_t len = 0;
    return sodium_hex2bin(out, n, hex.data(), hex.size(), nullptr, &len, nullptr) == 0 && len == n;
}

}  // namespace

SecretBox SecretBox::for_database(const std::filesystem::path& db_path) {
    std::array<unsigned char, 32> key{};
    // An empty variable counts as unset. A malformed one throws instead of falling back to the
    // file, which would silently switch to a different key.
    if (const char* env = std::getenv("ZC_AUTH_KEY"); env && *env) {
        if (!from_hex(env, key.data(), key.size()))
            throw std::runtime_error("ZC_AUTH_KEY must be 64 hex digits");
        return SecretBox(key);
    }
    const auto path = std::filesystem::path(db_path.string() + ".authkey");
    std::ifstream in(path);
    std::string hex;
    if (in && std::getline(in, hex) && from_hex(hex, key.data(), key.size())) return SecretBox(key);
    randombytes_buf(key.data(), key.size());
    // O_EXCL makes this fail if the file already exists, for example when it could not be read or
    // parsed above. Replacing it would make everything sealed with the old key unreadable.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the key file " + path.string());
    const std::string line = to_hex(key.data(), key.size()) + "\n";
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write the key file " + path.string());
    return SecretBox(key);
}

std::string SecretBox::seal(const std::string& plain) const {
    // A 20-byte secret takes 24 + 16 + 20 = 60 bytes, so 120 hex digits after the prefix. The
    // nonce is random for each call, so sealing the same text twice gives different results.
    std::vector<unsigned char> buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   plain.size());
    unsigned char* nonce = buf.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key_.data());
    return "v1:" + to_hex(buf.data(), buf.size());
}

std::optional<std::string> SecretBox::open(const std::string& sealed) const {
    if (sealed.rfind("v1:", 0) != 0) return std::nullopt;
    const std::string hex = sealed.substr(3);
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> buf(hex.size() / 2);
    // Without this check the size computed for `plain` would wrap around. Exactly 40 bytes is
    // valid and opens to an empty string.
    if (buf.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    if (!from_hex(hex, buf.data(), buf.size())) return std::nullopt;
    std::string plain(buf.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The tag is verified as part of opening, so a wrong key or a single changed byte gives
    // nullopt rather than garbage.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   buf.data() + crypto_secretbox_NONCEBYTES,
                                   buf.size() - crypto_secretbox_NONCEBYTES, buf.data(),
                                   key_.data()) != 0)
        return std::nullopt;
    return plain;
}

}  // namespace zc
