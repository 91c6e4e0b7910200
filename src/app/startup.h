#pragma once
// The host's start: run() is all that main() calls.

#include "core/assets.h"

namespace zc {

// Starts the host over the given embedded front end; answers the process's exit code
// (0 after a quit, 101 when the application context cannot be built).
int run(int argc, char** argv, const AssetTable& assets);

}  // namespace zc
