// The note of a signal that ends the run, the end routine of the run's
// owner, the end at once with the routines that give things back, and the
// waits that look at the note with no gap before they block.
#include "text/exit_signal.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace bifolix {

volatile std::sig_atomic_t exit_signal_noted = 0;

namespace {

SignalEnd* current_end = nullptr;
bool ending = false;

// Read by the handlers: a slot is written before the count that shows it.
constexpr int give_back_room = 4;
GiveBack give_backs[give_back_room] = {};
volatile std::sig_atomic_t give_back_count = 0;

constexpr int exit_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGPIPE};

sigset_t noted_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : exit_signals) sigaddset(&set, sig);
    return set;
}

[[noreturn]] void die_by(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // a signal this process may not die by
}

// The end at once: everything given back, then death by `sig`.
void exit_at_once(int sig) {
    give_back_for_signal_end();
    die_by(sig);
}

// The first signal only notes itself for the program to see; a second ends the run at once.
void note_exit_signal(int sig) {
    if (exit_signal_noted == 0) {
        exit_signal_noted = sig;
        return;
    }
    exit_at_once(exit_signal_noted);
}

// The run's end by a signal took longer than its bound.
void end_overdue(int) { exit_at_once(exit_signal_noted != 0 ? exit_signal_noted : SIGALRM); }

int poll_with_signals(pollfd* fds, nfds_t count, const timespec* length) {
    const sigset_t noted = noted_signals();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &noted, &before);
    if (exit_signal_noted != 0 && !ending) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        end_run_by_signal();
    }
    const int ready = ::ppoll(fds, count, length, &before);
    const int saved_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    end_run_if_signalled();
    errno = saved_errno;
    return ready;
}

}  // namespace

void end_run_by_signal() {
    const int sig = exit_signal_noted;
    if (sig == 0 || ending) return;
    ending = true;
    if (current_end != nullptr) {
        try {
            current_end->routine_();
        } catch (...) {
            // The run ends by the signal whatever its end met.
        }
    }
    die_by(sig);
}

SignalEnd::SignalEnd(std::function<void()> routine)
    : routine_(std::move(routine)), outer_(current_end) {
    current_end = this;
}

SignalEnd::~SignalEnd() { current_end = outer_; }

void add_give_back(GiveBack routine) {
    const int count = give_back_count;
    for (int i = 0; i < count; ++i)
        if (give_backs[i] == routine) return;
    if (count == give_back_room) std::abort();  // a fifth owner needs more room
    give_backs[count] = routine;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    give_back_count = count + 1;
}

void give_back_for_signal_end() {
    const int count = give_back_count;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (int i = 0; i < count; ++i) give_backs[i]();
}

void install_exit_signal_handlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int sig : exit_signals) sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGQUIT, SIGALRM, SIGTSTP, SIGCONT}) sigaddset(&action.sa_mask, sig);
    action.sa_handler = note_exit_signal;
    for (int sig : exit_signals) ::sigaction(sig, &action, nullptr);
    action.sa_handler = exit_at_once;  // SIGQUIT ends the run at once, as it always has
    ::sigaction(SIGQUIT, &action, nullptr);
    action.sa_handler = end_overdue;
    ::sigaction(SIGALRM, &action, nullptr);
}

void bound_signal_end(double seconds) {
    const double whole = std::floor(seconds);
    itimerval bound{};
    bound.it_value.tv_sec = static_cast<time_t>(whole);
    bound.it_value.tv_usec = static_cast<suseconds_t>((seconds - whole) * 1e6);
    if (bound.it_value.tv_sec == 0 && bound.it_value.tv_usec == 0) bound.it_value.tv_usec = 1;
    ::setitimer(ITIMER_REAL, &bound, nullptr);
}

ExitSignalsHeld::ExitSignalsHeld() {
    sigset_t exits;
    sigemptyset(&exits);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&exits, sig);
    ::pthread_sigmask(SIG_BLOCK, &exits, &saved_);
}

ExitSignalsHeld::~ExitSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

int poll_or_end(pollfd* fds, nfds_t count, int timeout_ms) {
    if (timeout_ms < 0) return poll_with_signals(fds, count, nullptr);
    const timespec length{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    return poll_with_signals(fds, count, &length);
}

void pause_or_end(std::chrono::nanoseconds length) {
    if (length <= std::chrono::nanoseconds::zero()) return end_run_if_signalled();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((length - seconds).count())};
    poll_with_signals(nullptr, 0, &wait);
}

}  // namespace bifolix
