// The command line: nothing (the menu), --help, --version, or options and
// the files to print without the menu. Each option is one of the menu's own
// settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text/number.hpp"

namespace bifolix {

struct PrintOptions {
    bool setup = false;                  // command 1's set-up sequence first
    bool header = false;                 // PAGINA on
    bool elite = false;                  // command 3's blank width
    std::optional<Number> tab;           // command 9's value
    std::optional<std::string> printer;  // overrides BIFOLIX_PRINTER; "-" is standard output
    std::vector<std::string> files;      // "-" is standard input
};

struct CommandLine {
    enum class Action { menu, help, version, print, wrong };
    Action action = Action::menu;
    PrintOptions print;
    std::string wrong;  // what is wrong, naming the first argument that is
};

CommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace bifolix
