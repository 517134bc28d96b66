// The terminal's settings and the signals that touch them. Raw mode while
// the program runs, the saved settings back on every way out. A signal that
// ends the run (SIGTERM, SIGHUP, SIGINT from another process, SIGPIPE) is
// only noted by its handler, for the program to end the run where it next
// looks (text/exit_signal.hpp); a second one, the end's bound running out,
// or SIGQUIT ends the program at once, the terminal given back from the
// handler by the routine added there. SIGTSTP from another process
// gives the terminal back and stops; SIGCONT takes it back; SIGCONT and
// SIGWINCH are noted for the session, which repaints the screen from the
// model. The handlers only use async-signal-safe calls on state written
// before, and never write to a printer or a server.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace bifolix {

class RawMode {
public:
    // Saves the settings of `tty_fd` and switches it to raw mode; with
    // `input_only` the output side (line feeds as CR LF) stays as it was,
    // for a terminal the program does not write to.
    explicit RawMode(int tty_fd, bool input_only = false);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    void restore();  // the saved settings, after output has drained
    void enter();    // raw mode again

private:
    int tty_fd_;
    bool input_only_;
    termios saved_{};
    bool raw_ = false;
};

// The exit signals' handlers (text/exit_signal.hpp), the terminal's give-back
// among their routines, and the handlers of stop, continue and resize.
void install_signal_handlers();
// The bytes that give the terminal back (to `out_fd`, a terminal), and those
// that take it back after a stop.
void set_signal_reset_bytes(int out_fd, std::string_view reset_bytes);
void set_signal_take_bytes(std::string_view take_bytes);
// The row the terminal's cursor is on, so the handler can leave it on the
// line after the program's output.
void set_signal_exit_row(int row);
// While a shell command has the terminal, a stop is the command's and the
// program's alike, and neither a continue nor a resize touches the terminal.
void set_terminal_lent(bool lent);
// What happened to the terminal since the last call.
struct TerminalEvents {
    bool continued = false;  // after a stop: the terminal was taken back
    bool resized = false;
    bool any() const { return continued || resized; }
};
TerminalEvents take_terminal_events();
bool terminal_events_pending();

}  // namespace bifolix
