#pragma once
// The one check of "is this our own origin": pages of zorvchat://app, and nothing that only
// looks like it (another host, a port, user info).

#include <string_view>

namespace zc {

// url is a whole address as the engine reports it ("zorvchat://app/index.html?popout=room").
bool is_app_url(std::string_view url);
// origin is an origin alone ("zorvchat://app"), as a page passes location.origin.
bool is_app_origin(std::string_view origin);

}  // namespace zc
