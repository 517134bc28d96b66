#include "system/shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "text/error.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

// Ctrl+C and Ctrl+\ stop the command, not the program.
class IgnoreKeyboardSignals {
public:
    IgnoreKeyboardSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &saved_int_);
        ::sigaction(SIGQUIT, &ignore, &saved_quit_);
    }
    ~IgnoreKeyboardSignals() {
        ::sigaction(SIGINT, &saved_int_, nullptr);
        ::sigaction(SIGQUIT, &saved_quit_, nullptr);
    }

private:
    struct sigaction saved_int_ {};
    struct sigaction saved_quit_ {};
};

// Starts the interpreter and waits for it; the errno of a failed start, or 0.
int run_interpreter(const std::string& interpreter, const std::string& command) {
    int report[2];  // the child writes its exec errno here; closed by a good exec
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return e;
    }
    if (child == 0) {
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
        const char* argv[] = {interpreter.c_str(), "-c", command.c_str(), nullptr};
        ::execv(interpreter.c_str(), const_cast<char* const*>(argv));
        const int e = errno;
        while (::write(report[1], &e, sizeof e) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::close(report[1]);
    int exec_errno = 0;
    ssize_t n;
    while ((n = ::read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR)
        end_run_if_signalled();
    ::close(report[0]);
    if (n != static_cast<ssize_t>(sizeof exec_errno)) exec_errno = 0;
    // A signal that ends the run ends it here; the command runs on without the program.
    int status;
    end_run_if_signalled();
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) end_run_if_signalled();
    return exec_errno;
}

}  // namespace

void run_shell_command(const Text& command_text, TerminalLoan& terminal) {
    if (command_text.size() > max_shell_command) raise_error(err::illegal_function_call);
    const char* comspec = std::getenv("COMSPEC");
    const std::string interpreter = comspec ? comspec : "/bin/sh";
    // The text is one C string for the interpreter: it ends at a byte 0.
    const std::string command(command_text.view().substr(0, command_text.view().find('\0')));

    int start_errno;
    {
        // Ignored from before the terminal is cooked until it is raw again: a Ctrl+C
        // in between would otherwise end the program.
        IgnoreKeyboardSignals ignore;
        terminal.hand_over();
        start_errno = run_interpreter(interpreter, command);
        terminal.take_back();
    }
    if (start_errno == ENOMEM || start_errno == EAGAIN) raise_error(err::out_of_memory);
    if (start_errno != 0) raise_error(err::illegal_function_call);
}

}  // namespace bifolix
