// The printer terminal's settings for the end at once, and the routine that
// gives them back from the handler: one tcsetattr, which never waits.
#include "printer/printer_terminal.hpp"

#include <atomic>
#include <csignal>

#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

// Written before the descriptor that shows them.
termios printer_saved{};
volatile std::sig_atomic_t printer_fd = -1;

void give_printer_terminal_back() {
    const int fd = printer_fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &printer_saved);
}

}  // namespace

void set_signal_printer(int fd, const termios& saved) {
    add_give_back(give_printer_terminal_back);
    printer_fd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    printer_saved = saved;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    printer_fd = fd;
}

void clear_signal_printer() { printer_fd = -1; }

}  // namespace bifolix
