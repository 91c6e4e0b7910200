#pragma once
// Downloading the update installer, checking its Ed25519 signature against the release key
// built into the program, and starting it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "http_client.h"
#include "result.h"

namespace zc::platform {

struct UpdateDownloadProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;  // 0 when the server announced no length
    std::int64_t percent = -1;
};

std::int64_t progress_percent(std::uint64_t downloaded, std::uint64_t total);

using PublicKey = std::array<unsigned char, 32>;

// Decodes a key given as 64 hexadecimal digits or as base64; nullopt when it is neither.
std::optional<PublicKey> parse_public_key(const std::string& text);

// The key built into this program (the ZC_UPDATE_PUBLIC_KEY build setting); nullopt when the
// build has none, in which case no update can be installed.
std::optional<PublicKey> pinned_update_key();

// The signature is published beside the installer: the same URL with ".sig" added to its path.
// It holds the 64-byte Ed25519 signature of the installer's bytes, raw or in base64.
std::string signature_url(const std::string& installer_url);

struct UpdaterConfig {
    HttpSettings http;
    HttpLimits limits{.https_only = true,
                      .max_redirects = 5,
                      .connect_timeout = std::chrono::seconds(20),
                      .idle_timeout = std::chrono::seconds(60),
                      .total_timeout = std::chrono::milliseconds(0),
                      .max_bytes = 1024ull * 1024 * 1024};
    std::optional<PublicKey> key;
    std::filesystem::path temp_root;  // where the private folder is made; empty: $TMPDIR or /tmp
    // Progress after each chunk written; also once at the end.
    std::function<void(const UpdateDownloadProgress&)> progress;
    // Starts the verified installer; the default spawns it detached with "/P" "/UPDATE" "/R".
    std::function<Status(const std::filesystem::path&, const std::vector<std::string>&)> launch;
};

inline constexpr const char* installer_file_name = "ZorvChat_Update.exe";

// Downloads, verifies and starts the installer. On success the caller ends the process.
// Answers the path of the installer that was started.
Result<std::filesystem::path> download_and_start_update(const std::string& url,
                                                        const UpdaterConfig& config);

// Starts `program` with `args` in its own session, not waited for.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace zc::platform
