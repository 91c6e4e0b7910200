/*
 * Generates and checks one-time codes and makes the secrets and backup codes that go with them. A
 * base32 secret is decoded to key bytes, step_of() turns the clock into a counter, hotp() turns
 * key and counter into six digits, and match() compares those with the typed code for the
 * neighbouring steps. Nothing is stored here: the caller supplies the last used step and gets the
 * matching one back.
 */
#include "features/auth/totp.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <cctype>

namespace zc::totp {
namespace {

constexpr char base32_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// No 0/O, 1/I/L: backup codes are read off paper.
constexpr char backup_alphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

}  // namespace

std::string base32_encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        // Bits shifted off the top of `buffer` have already been written out; only the lowest
        // `bits` bits are still pending, so the overflow does no harm.
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += base32_alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    // Leftover bits are padded with zeros on the right. The byte 0xFF gives 11111 and 111, the
    // latter padded to 11100, so "74".
    if (bits > 0) out += base32_alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == ' ' || c == '=' || c == '-') continue;
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        int v = -1;
        if (u >= 'A' && u <= 'Z')
            v = u - 'A';
        else if (u >= '2' && u <= '7')
            v = u - '2' + 26;
        if (v < 0) return std::nullopt;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        // At most seven bits wait between letters, so one letter completes at most one byte. Bits
        // left at the end are dropped: "74" holds ten bits and gives back 0xFF.
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

std::string hotp(const std::vector<std::uint8_t>& key, std::uint64_t counter) {
    unsigned char msg[8];
    // HOTP hashes the counter as eight bytes, most significant first, whatever the byte order of
    // the machine.
    for (int i = 7; i >= 0; --i) {
        msg[i] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &mac_len);
    // The low four bits of the last byte choose where to read. The offset is at most 15 and a
    // SHA-1 MAC has 20 bytes, so the four bytes stay inside it. Masking the top bit leaves a
    // 31-bit number.
    const int offset = mac[mac_len - 1] & 0x0f;
    const std::uint32_t bin = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                              (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                              (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                              static_cast<std::uint32_t>(mac[offset + 3]);
    std::string code = std::to_string(bin % 1000000);
    // The remainder has at most six digits, so the subtraction cannot go below zero; 42 becomes
    // "000042".
    return std::string(digits - code.size(), '0') + code;
}

std::uint64_t step_of(std::int64_t unix_ms) {
    // Both divisions round down: 59999 ms is step 1 and 60000 ms is step 2.
    return unix_ms <= 0 ? 0 : static_cast<std::uint64_t>(unix_ms / 1000 / step_seconds);
}

std::optional<std::uint64_t> match(const std::vector<std::uint8_t>& key, std::string_view code,
                                   std::int64_t unix_ms, std::int64_t last_used_step) {
    if (key.empty() || code.size() != static_cast<std::size_t>(digits)) return std::nullopt;
    for (char c : code)
        if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t now = step_of(unix_ms);
    // The current step is tried first, then the one before and the one after. Step 0 has no
    // predecessor, and the unsigned sum would wrap.
    for (int delta : {0, -1, 1}) {
        if (delta < 0 && now == 0) continue;
        const std::uint64_t step = now + delta;
        // With `last_used_step` at 100 and the clock in step 100, only the code of step 101 can
        // still match.
        if (static_cast<std::int64_t>(step) <= last_used_step) continue;
        const std::string expected = hotp(key, step);
        // The comparison takes the same time wherever the digits differ. It reads
        // `expected.size()` bytes of `code`, which the length check above guarantees are there.
        if (sodium_memcmp(expected.data(), code.data(), expected.size()) == 0) return step;
    }
    return std::nullopt;
}

std::string new_secret() {
    std::vector<std::uint8_t> raw(20);
    randombytes_buf(raw.data(), raw.size());
    // 20 bytes are 160 bits, which divide evenly into 32 letters.
    return base32_encode(raw);
}

std::string new_backup_code() {
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == 4) out += '-';
        // The subtraction leaves out the terminating NUL of the array. randombytes_uniform() draws
        // without the bias that a plain remainder would bring.
        out += backup_alphabet[randombytes_uniform(sizeof backup_alphabet - 1)];
    }
    return out;
}

namespace {

// Letters and digits in groups of four joined by dashes; dashes and spaces in the input are
// optional and letters may be in either case.
std::optional<std::string> normalize_code_groups(std::string_view input, std::size_t groups) {
    std::string chars;
    for (char c : input) {
        if (c == '-' || c == ' ') continue;
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
        chars += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Only the shape is checked, so 0 or O passes although new_backup_code() never produces them.
    // "abcd efgh" with two groups becomes "ABCD-EFGH".
    if (chars.size() != groups * 4) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < groups; ++i) {
        if (i > 0) out += '-';
        out += chars.substr(i * 4, 4);
    }
    return out;
}

}  // namespace

std::optional<std::string> normalize_backup_code(std::string_view input) {
    return normalize_code_groups(input, 2);
}

std::optional<std::string> normalize_recovery_code(std::string_view input) {
    return normalize_code_groups(input, 4);
}

}  // namespace zc::totp
