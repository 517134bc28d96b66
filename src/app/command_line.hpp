// The command line: nothing (the menu at a terminal; piped input printed),
// --keys (the menu, its keys read from standard input whatever it is),
// --help, --version, or options and the files to print without the menu.
// Each option is one of the menu's own settings.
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
    PrintOptions print;  // for the menu, only the printer
    // Printing standard input because it was piped in, not named: worth a word to the user.
    bool piped_input = false;
    std::string wrong;  // what is wrong, naming the first argument that is
};

// `input_is_terminal`: standard input is a terminal. Input that is not one
// is never taken for keys unless --keys says so: with no FILE it is printed,
// as `-` would be.
CommandLine parse_command_line(const std::vector<std::string>& arguments, bool input_is_terminal);

}  // namespace bifolix
