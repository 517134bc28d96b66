#include "console/terminal.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/write_all.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

// How long a handler may wait for a terminal that takes no output (a paused
// one, left non-blocking): the signal must still end or stop the program.
constexpr int handler_write_ms = 250;

// State for the signal handlers; written before the handlers can run.
struct SignalState {
    volatile sig_atomic_t raw = false;
    int tty_fd = -1;
    termios saved{};
    termios raw_settings{};
    int out_fd = -1;
    char reset[96] = {};
    std::size_t reset_size = 0;
    char take[96] = {};
    std::size_t take_size = 0;
    volatile sig_atomic_t exit_row = 0;
    volatile sig_atomic_t lent = false;
    volatile sig_atomic_t continued = false;
    volatile sig_atomic_t continues = 0;  // SIGCONTs handled
    volatile sig_atomic_t resized = false;
};
SignalState signal_state;

// The terminal as it was found: attributes, scroll region, cursor, and the
// cursor on the line after the program's output; then the saved settings.
void give_terminal_back() {
    if (signal_state.out_fd >= 0) {
        write_all_in_handler(signal_state.out_fd, signal_state.reset, signal_state.reset_size,
                             handler_write_ms);
        const int row = signal_state.exit_row;
        if (row > 0) {
            char move[16] = "\x1b[";
            std::size_t n = 2;
            char digits[8];
            std::size_t d = 0;
            for (int r = row; r > 0 && d < sizeof digits; r /= 10)
                digits[d++] = static_cast<char>('0' + r % 10);
            while (d > 0) move[n++] = digits[--d];
            for (char c : {'H', '\r', '\n'}) move[n++] = c;
            write_all_in_handler(signal_state.out_fd, move, n, handler_write_ms);
        }
    }
    if (signal_state.raw) ::tcsetattr(signal_state.tty_fd, TCSANOW, &signal_state.saved);
}

void stop_by_signal(int);

void install_stop_handler() {
    struct sigaction action {};
    action.sa_handler = stop_by_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTSTP, &action, nullptr);
}

void continue_by_signal(int);

void stop_by_signal(int) {
    const int saved_errno = errno;
    if (!signal_state.lent) give_terminal_back();
    // Stop as the default action does; SIGCONT takes the terminal back. A
    // process group that no shell watches over (an orphaned one) is not
    // stopped: then the terminal is taken back at once.
    const sig_atomic_t continues = signal_state.continues;
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    install_stop_handler();
    if (signal_state.continues == continues) continue_by_signal(SIGCONT);
    errno = saved_errno;
}

void continue_by_signal(int) {
    const int saved_errno = errno;
    // A program continued in the background must not touch the terminal (it
    // would stop again at once); the continue into the foreground comes later.
    const bool foreground =
        signal_state.tty_fd < 0 || ::tcgetpgrp(signal_state.tty_fd) == ::getpgrp();
    if (!signal_state.lent && foreground) {
        if (signal_state.raw) ::tcsetattr(signal_state.tty_fd, TCSANOW, &signal_state.raw_settings);
        if (signal_state.out_fd >= 0)
            write_all_in_handler(signal_state.out_fd, signal_state.take, signal_state.take_size,
                                 handler_write_ms);
        signal_state.continued = true;
    }
    signal_state.continues = signal_state.continues + 1;
    errno = saved_errno;
}

void note_resize(int) {
    if (!signal_state.lent) signal_state.resized = true;
}

void copy_bytes(std::string_view bytes, char* to, std::size_t room, std::size_t& size) {
    size = std::min(bytes.size(), room);
    std::memcpy(to, bytes.data(), size);
}

}  // namespace

RawMode::RawMode(int tty_fd, bool input_only) : tty_fd_(tty_fd), input_only_(input_only) {
    if (::tcgetattr(tty_fd_, &saved_) != 0) return;
    signal_state.tty_fd = tty_fd;
    signal_state.saved = saved_;
    enter();
}

RawMode::~RawMode() { restore(); }

void RawMode::enter() {
    termios raw = saved_;
    ::cfmakeraw(&raw);
    if (input_only_) raw.c_oflag = saved_.c_oflag;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    signal_state.raw_settings = raw;
    while (::tcsetattr(tty_fd_, TCSADRAIN, &raw) != 0 && errno == EINTR) end_run_if_signalled();
    raw_ = true;
    signal_state.raw = true;
}

void RawMode::restore() {
    if (!raw_) return;
    signal_state.raw = false;
    while (::tcsetattr(tty_fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) end_run_if_signalled();
    raw_ = false;
}

void set_signal_exit_row(int row) { signal_state.exit_row = row; }

void set_signal_reset_bytes(int out_fd, std::string_view reset_bytes) {
    copy_bytes(reset_bytes, signal_state.reset, sizeof signal_state.reset, signal_state.reset_size);
    signal_state.out_fd = out_fd;
}

void set_signal_take_bytes(std::string_view take_bytes) {
    copy_bytes(take_bytes, signal_state.take, sizeof signal_state.take, signal_state.take_size);
}

void set_terminal_lent(bool lent) {
    signal_state.lent = lent;
    if (!lent) {
        signal_state.continued = false;
        signal_state.resized = false;
    }
}

TerminalEvents take_terminal_events() {
    TerminalEvents events;
    events.continued = signal_state.continued;
    signal_state.continued = false;
    events.resized = signal_state.resized;
    signal_state.resized = false;
    return events;
}

bool terminal_events_pending() { return signal_state.continued || signal_state.resized; }

void install_signal_handlers() {
    add_give_back(give_terminal_back);
    install_exit_signal_handlers();
    install_stop_handler();
    struct sigaction other {};
    sigemptyset(&other.sa_mask);
    other.sa_handler = continue_by_signal;
    ::sigaction(SIGCONT, &other, nullptr);
    other.sa_handler = note_resize;
    ::sigaction(SIGWINCH, &other, nullptr);
}

}  // namespace bifolix
