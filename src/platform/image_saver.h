#pragma once
// Saving a chat picture into the Downloads folder under a name taken from its URL, never
// overwriting an existing file.

#include <filesystem>
#include <functional>
#include <string>

#include "http_client.h"
#include "result.h"

namespace zc::platform {

// The extension for a Content-Type header ("image/png; x=y" gives "png"); empty when none.
std::string image_extension_for(const std::string& content_type);

// True when the type (before ";", trimmed, any letter case) is image/*.
bool is_image_type(const std::string& content_type);

// The file name derived from the URL and the response's extension.
std::string image_file_name(const std::string& url, const std::string& content_extension);

struct ImageSaverConfig {
    HttpSettings http;
    HttpLimits limits{.https_only = false,
                      .max_redirects = 5,
                      .connect_timeout = std::chrono::seconds(15),
                      .idle_timeout = std::chrono::seconds(30),
                      .total_timeout = std::chrono::seconds(120),
                      .max_bytes = 50ull * 1024 * 1024};
    std::function<Result<std::filesystem::path>()> folder;     // the Downloads folder (or home)
    std::function<void(const std::filesystem::path&)> reveal;  // show the file; failures ignored
};

// Downloads `url` and answers the full path of the saved file.
Result<std::filesystem::path> save_image_to_downloads(const std::string& url,
                                                      const ImageSaverConfig& config);

}  // namespace zc::platform
