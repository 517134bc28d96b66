#include "console/terminal.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/write_all.hpp"

namespace bifolix {

namespace {

// State for the signal handler; written before the handlers can run.
struct SignalState {
    bool raw = false;
    int tty_fd = -1;
    int out_fd = -1;
    termios saved{};
    char reset[96] = {};
    std::size_t reset_size = 0;
    volatile sig_atomic_t exit_row = 0;
};
SignalState signal_state;

void exit_by_signal(int sig) {
    if (signal_state.out_fd >= 0) {
        write_all(signal_state.out_fd, signal_state.reset, signal_state.reset_size);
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
            write_all(signal_state.out_fd, move, n);
        }
    }
    if (signal_state.raw) ::tcsetattr(signal_state.tty_fd, TCSANOW, &signal_state.saved);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

RawMode::RawMode(int tty_fd) : tty_fd_(tty_fd) {
    if (::tcgetattr(tty_fd_, &saved_) != 0) return;
    signal_state.tty_fd = tty_fd;
    signal_state.saved = saved_;
    enter();
}

RawMode::~RawMode() { restore(); }

void RawMode::enter() {
    termios raw = saved_;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    while (::tcsetattr(tty_fd_, TCSADRAIN, &raw) != 0 && errno == EINTR) {
    }
    raw_ = true;
    signal_state.raw = true;
}

void RawMode::restore() {
    if (!raw_) return;
    while (::tcsetattr(tty_fd_, TCSADRAIN, &saved_) != 0 && errno == EINTR) {
    }
    raw_ = false;
    signal_state.raw = false;
}

void set_signal_exit_row(int row) { signal_state.exit_row = row; }

void set_signal_reset_bytes(int out_fd, std::string_view reset_bytes) {
    signal_state.reset_size = std::min(reset_bytes.size(), sizeof signal_state.reset);
    std::memcpy(signal_state.reset, reset_bytes.data(), signal_state.reset_size);
    signal_state.out_fd = out_fd;
}

void install_exit_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = exit_by_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT}) {
        sigaddset(&action.sa_mask, sig);
    }
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT}) ::sigaction(sig, &action, nullptr);
}

}  // namespace bifolix
