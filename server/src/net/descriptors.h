#pragma once

#include <cstddef>

namespace zc {

// Raises the process's soft limit of open descriptors to its hard limit; answers the soft
// limit in force afterwards.
std::size_t raise_descriptor_limit();

// How many connections fit under a descriptor limit, leaving room for the database, the
// threads' own descriptors and the files being served or uploaded.
std::size_t connections_for_descriptors(std::size_t limit);

}  // namespace zc
