// A printer that is a terminal (a serial printer, a pseudo-terminal in the
// tests): its own settings, kept while it is open, for the end at once from a
// signal handler to give back (text/exit_signal.hpp). The device gives them
// back itself on every other way out.
#pragma once

#include <termios.h>

namespace bifolix {

// From now on the end at once gives `fd` the settings `saved`.
void set_signal_printer(int fd, const termios& saved);
// The printer terminal is closed: nothing to give back.
void clear_signal_printer();

}  // namespace bifolix
