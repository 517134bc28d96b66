// The shell escape: one command line run by the command interpreter
// (COMSPEC, else /bin/sh, as INTERPRETER -c TEXT) with the program's
// environment and terminal; the program waits and takes the terminal back.
#pragma once

#include <functional>

#include "text/text.hpp"

namespace bifolix {

inline constexpr std::size_t max_shell_command = 124;

// `hand_over` lends the terminal to the interpreter (the user's settings,
// modes and cursor back), `take_back` takes it back (raw mode and the
// program's modes again). Error 5 for a text over 124 bytes (nothing run) or
// an interpreter that cannot be started, 7 when memory is lacking to start
// it; both raised after the terminal was taken back. The command's exit
// status is not read.
void run_shell_command(const Text& command_text, const std::function<void()>& hand_over,
                       const std::function<void()>& take_back);

}  // namespace bifolix
