#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace zc {

// Encrypts small secrets that the server must read back (second-factor keys), so that a copy
// of the database alone does not give them away. The key comes from ZC_AUTH_KEY (64 hex
// digits) or from a key file beside the database, created once with owner-only access.
class SecretBox {
public:
    static SecretBox for_database(const std::filesystem::path& db_path);
    explicit SecretBox(const std::array<unsigned char, 32>& key) : key_(key) {}

    std::string seal(const std::string& plain) const;
    std::optional<std::string> open(const std::string& sealed) const;

private:
    std::array<unsigned char, 32> key_{};
};

}  // namespace zc
