// The terminal's settings: raw mode while the program runs, the saved
// settings back on every way out. A fatal signal (SIGTERM, SIGHUP, SIGINT
// from another process, SIGPIPE) gives the terminal back from its handler,
// which only writes the saved reset bytes and restores the settings, then
// ends the program by the same signal.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace bifolix {

class RawMode {
public:
    // Saves the settings of `tty_fd` and switches it to raw mode.
    explicit RawMode(int tty_fd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    void restore();  // the saved settings, after output has drained
    void enter();    // raw mode again

private:
    int tty_fd_;
    termios saved_{};
    bool raw_ = false;
};

// Ends the run by these signals with the terminal given back: the reset
// bytes go to `out_fd` (a terminal), the saved settings back to a terminal
// in raw mode.
void install_exit_signal_handlers();
void set_signal_reset_bytes(int out_fd, std::string_view reset_bytes);
// The row the terminal's cursor is on, so the handler can leave it on the
// line after the program's output.
void set_signal_exit_row(int row);

}  // namespace bifolix
