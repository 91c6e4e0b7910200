/*
 * Raises the process's descriptor limit and works out how many connections to allow under it.
 */
#include "net/descriptors.h"

#include <sys/resource.h>

#include <algorithm>

namespace zc {

std::size_t raise_descriptor_limit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    if (lim.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(lim.rlim_cur);
}

std::size_t connections_for_descriptors(std::size_t limit) {
    // A limit of 1024 reserves min(512, 128) = 128 and leaves 896; a limit of 64 reserves min(32,
    // 68) = 32.
    const std::size_t reserve = std::min(limit / 2, 64 + limit / 16);
    return std::max<std::size_t>(1, limit - reserve);
}

}  // namespace zc
