/*
 * Matches an address against four schemes, lowercasing only the part before the colon so the rest
 * keeps its case.
 */
#include "core/opener_rules.h"

#include <cctype>
#include <string>

#include "core/capability.h"

namespace zc {

bool opener_url_allowed(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string lowered;
    for (std::size_t i = 0; i < url.size(); ++i)
        lowered += i < colon ? static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])))
                             : url[i];
    // Size less one is the pattern without its star: "tel:" has 4 characters and fails, "tel:1"
    // passes.
    for (std::string_view p : {"mailto:*", "tel:*", "http://*", "https://*"})
        if (glob_match(p, lowered)) {
            // "http://" alone names nothing to open.
            return lowered.size() > p.size() - 1;
        }
    return false;
}

}  // namespace zc
