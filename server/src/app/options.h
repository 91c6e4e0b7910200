#pragma once

#include <string>
#include <variant>

#include "core/config.h"

namespace zc {

// Arguments of the operator commands (add-user, ban-user, set-setting).
struct CommandArgs {
    std::string username;
    bool admin = false;
    bool unban = false;
    std::string reason;
    std::string key;
    std::string value;
};

struct CommandLine {
    std::string command = "serve";
    Config config;
    CommandArgs args;
    std::string port_file;
};

// Reads the environment first, then the flags (flags win). An error text on bad input.
std::variant<CommandLine, std::string> parse_command_line(int argc, char** argv);
const char* usage_text();

}  // namespace zc
