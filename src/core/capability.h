#pragma once
// Which windows may call which shell functions. One capability for our own pages: the
// window's label must match one of the label patterns, and the function must be one of
// the granted ones. Windows outside the patterns (a remote video-watch window) get
// nothing, host commands included.

#include <string_view>
#include <vector>

namespace zc {

// "*" matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

const std::vector<std::string_view>& capability_label_patterns();
bool label_has_capability(std::string_view label);

// Shell functions are named "group.function" ("window.minimize", "event.emit").
bool shell_function_granted(std::string_view function);
bool may_call_shell_function(std::string_view label, std::string_view function);
bool may_call_host_command(std::string_view label);

}  // namespace zc
