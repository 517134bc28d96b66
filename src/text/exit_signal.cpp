// The note of a signal that ends the run, the end routine of the run's
// owner, and the waits that look at the note with no gap before they block.
#include "text/exit_signal.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace bifolix {

volatile std::sig_atomic_t exit_signal_noted = 0;

namespace {

SignalEnd* current_end = nullptr;
bool ending = false;

sigset_t noted_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) sigaddset(&set, sig);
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
