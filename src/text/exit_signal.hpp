// The end of the run by a signal (SIGTERM, SIGHUP, SIGINT, SIGPIPE). The
// handler only notes the signal; the program's own code sees the note where a
// wait or a write comes back (EINTR: the handlers do not restart calls), and
// once a block in loops that never wait, and ends the run there: the routine
// the run's owner set ends the open job, gives the terminal back and closes
// the files, then the process dies by the same signal. A second signal, the
// end's bound running out, or SIGQUIT ends the run at once from the handler
// instead: each layer that holds something outside the process that must be
// given back even then (the terminal's settings, a printer terminal's) adds
// its own routine for it here. Every layer's waits look here, and every layer
// may add a routine, so it stands at the bottom.
#pragma once

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <functional>

namespace bifolix {

// 0, or the signal that asked the run to end. Written by the handler alone.
extern volatile std::sig_atomic_t exit_signal_noted;

// The run's end: the owner's routine, then death by the signal. Returns only
// while that end is already under way (a wait inside it comes back).
void end_run_by_signal();

// Ends the run here when a signal asked for it.
inline void end_run_if_signalled() {
    if (exit_signal_noted != 0) end_run_by_signal();
}

// The routine that ends the run after a signal, for as long as this lives:
// whoever owns the run's job, terminal and files sets one.
class SignalEnd {
public:
    explicit SignalEnd(std::function<void()> routine);
    ~SignalEnd();
    SignalEnd(const SignalEnd&) = delete;
    SignalEnd& operator=(const SignalEnd&) = delete;

private:
    friend void end_run_by_signal();

    std::function<void()> routine_;
    SignalEnd* outer_;
};

// The end at once runs these, in the order they were added, then the process
// dies by the signal. A routine uses only async-signal-safe calls on state
// its owner wrote before, and never writes to a printer or a server: the
// connection may be a library's, mid-message.
using GiveBack = void (*)();
// Adds `routine` once (adding it again changes nothing); at most four.
void add_give_back(GiveBack routine);
// Every routine added, as the end at once runs them; the end by a noted
// signal calls it too, last.
void give_back_for_signal_end();

// The handlers: SIGTERM, SIGHUP, SIGINT and SIGPIPE noted (one more ends the
// run at once), SIGQUIT and SIGALRM (the bound) ending it at once. No call is
// restarted after them: a wait they cut short comes back with EINTR.
void install_exit_signal_handlers();
// The run's end by a noted signal has begun: if it still runs after
// `seconds`, the handler ends the program at once, as a second signal does.
void bound_signal_end(double seconds);

// The signals that end the run wait, blocked, while this lives: a step that
// must not be cut in two (a job being made on the server, a document being put
// in place) sees them only once it is whole.
class ExitSignalsHeld {
public:
    ExitSignalsHeld();
    ~ExitSignalsHeld();
    ExitSignalsHeld(const ExitSignalsHeld&) = delete;
    ExitSignalsHeld& operator=(const ExitSignalsHeld&) = delete;

private:
    sigset_t saved_{};
};

// poll(2) that ends the run when a signal came before or during it. The
// signals wait, blocked, from the look at the note until the poll lets them
// in, so none slips between the two. A timeout below 0 waits for ever.
int poll_or_end(pollfd* fds, nfds_t count, int timeout_ms);
// A pause that a signal cuts short, ending the run.
void pause_or_end(std::chrono::nanoseconds length);

}  // namespace bifolix
