#pragma once
// Which windows may call what. A capability names the windows it applies to by label
// patterns; every entry of the command table (host commands and shell functions) carries
// the capability that lets pages call it, or none. Our own pages have one capability;
// windows outside its patterns (a remote video-watch window) can call nothing.

#include <string_view>
#include <vector>

namespace zc {

// "*" matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

struct Capability {
    std::string_view name;
    std::vector<std::string_view> label_patterns;
    bool applies_to(std::string_view label) const;
};

// The one capability of the program's own pages: the 30 label patterns of its windows.
const Capability& local_pages_capability();

const std::vector<std::string_view>& capability_label_patterns();
bool label_has_capability(std::string_view label);

}  // namespace zc
