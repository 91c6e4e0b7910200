#pragma once

#include <string_view>

#include "common/json.h"

namespace zc {

// One JSON object per line on stderr. Callers must never put passwords or tokens in `fields`.
void log_event(std::string_view level, std::string_view message,
               const json& fields = json::object());
inline void log_info(std::string_view m, const json& f = json::object()) {
    log_event("info", m, f);
}
inline void log_warn(std::string_view m, const json& f = json::object()) {
    log_event("warn", m, f);
}
inline void log_error(std::string_view m, const json& f = json::object()) {
    log_event("error", m, f);
}

// Quietens the log (tests, benchmarks): only warnings and errors are written.
void set_log_quiet(bool quiet);

}  // namespace zc
