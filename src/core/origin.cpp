#include "core/origin.h"

#include "core/app_config.h"

namespace zc {

bool is_app_origin(std::string_view origin) { return origin == app_origin; }

bool is_app_url(std::string_view url) {
    const std::string_view origin(app_origin);
    if (url.substr(0, origin.size()) != origin) return false;
    if (url.size() == origin.size()) return true;
    // The origin must end where the authority ends: "zorvchat://app.evil" or
    // "zorvchat://app:8080" are other origins.
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace zc
