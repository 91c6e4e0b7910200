// Claims an instance slot in the data folder given as argument, prints
// "slot <N> profile <folder name | memory>" and holds the claim until stdin closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/instance_slot.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::filesystem::path data = argv[1];
    const auto claim = zc::claim_instance_slot(data);
    const auto plan = zc::plan_profile(claim.slot, data);
    std::printf("slot %d profile %s\n", claim.slot,
                plan.in_memory ? "memory" : plan.folder.filename().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
