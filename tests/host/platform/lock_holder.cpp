// Takes a login lock in a process of its own and keeps it until its standard input closes.
// Prints "taken", "held" (another holder has it) or "error: <text>".
#include <cstdio>
#include <iostream>

#include "platform/login_lock.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    zc::platform::SessionLock lock(
        [dir = std::filesystem::path(argv[1])]() -> zc::platform::Result<std::filesystem::path> {
            return dir;
        });
    auto r = lock.acquire(argv[2]);
    std::cout << (r ? (*r ? "taken" : "held") : "error: " + r.error()) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
