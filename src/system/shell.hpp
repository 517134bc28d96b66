// The shell escape: one command line run by the command interpreter
// (COMSPEC, else /bin/sh, as INTERPRETER -c TEXT) with the program's
// environment and terminal; the program waits and takes the terminal back.
#pragma once

#include "text/text.hpp"

namespace bifolix {

// How the terminal is lent to the interpreter and taken back.
class TerminalLoan {
public:
    virtual void hand_over() = 0;  // the user's settings, modes and cursor back
    virtual void take_back() = 0;  // raw mode and the program's modes again

protected:
    ~TerminalLoan() = default;
};

inline constexpr std::size_t max_shell_command = 124;

// Error 5 for a text over 124 bytes (nothing run) or an interpreter that
// cannot be started, 7 when memory is lacking to start it; both raised
// after the terminal was taken back. The command's exit status is not read.
void run_shell_command(const Text& command_text, TerminalLoan& terminal);

}  // namespace bifolix
