// Printing from the command line: each file two-up, one after another, as
// the menu's file command prints it with printing on and Return given to
// every sheet, the same printer bytes; no menu, no pager, no screen. A
// failure is one line on standard error, and the next file follows.
#pragma once

#include "app/command_line.hpp"
#include "app/program.hpp"

namespace bifolix {

// The exit status: 0 when every file was printed (a file without lines
// included), 1 when any failed.
int print_from_command_line(const Settings& settings, const PrintOptions& options);

}  // namespace bifolix
