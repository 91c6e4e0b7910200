/*
 * Writes log entries to stderr as single JSON lines, dropping info entries while the quiet flag is
 * set.
 */
#include "common/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace zc {
namespace {
std::mutex log_mutex;
bool quiet = false;
}  // namespace

void set_log_quiet(bool q) { quiet = q; }

void log_event(std::string_view level, std::string_view message, const json& fields) {
    if (quiet && level == "info") return;
    // Anything but an object is discarded; ts, level and msg below overwrite fields of the same
    // name.
    json line = fields.is_object() ? fields : json::object();
    line["ts"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    line["level"] = level;
    line["msg"] = message;
    // With the default handler, dump would throw on invalid UTF-8.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
    std::lock_guard lock(log_mutex);
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace zc
