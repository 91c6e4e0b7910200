#pragma once
// What the opener may hand to the desktop: web and mail addresses only.

#include <string_view>

namespace zc {

// True for "mailto:*", "tel:*", "http://*" and "https://*" (scheme in any letter case),
// and only when the text has no blanks or control characters.
bool opener_url_allowed(std::string_view url);

}  // namespace zc
