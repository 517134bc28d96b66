#include "system/shell.hpp"

#include <signal.h>
#include <spawn.h>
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

// The interpreter's own attributes: the signals the program handles or ignores back at their
// defaults, and none blocked.
class ChildAttributes {
public:
    ChildAttributes() {
        ::posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
            sigaddset(&defaults, sig);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~ChildAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    ChildAttributes(const ChildAttributes&) = delete;
    ChildAttributes& operator=(const ChildAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Starts the interpreter and waits for it; the errno of a failed start (the spawn reports the
// exec's own), or 0.
int run_interpreter(const std::string& interpreter, const std::string& command) {
    const ChildAttributes attributes;
    const char* argv[] = {interpreter.c_str(), "-c", command.c_str(), nullptr};
    pid_t child;
    const int start_errno = ::posix_spawn(&child, interpreter.c_str(), nullptr, attributes.get(),
                                          const_cast<char* const*>(argv), environ);
    if (start_errno != 0) return start_errno;
    // A signal that ends the run ends it here; the command runs on without the program.
    int status;
    end_run_if_signalled();
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) end_run_if_signalled();
    return 0;
}

}  // namespace

void run_shell_command(const Text& command_text, const std::function<void()>& hand_over,
                       const std::function<void()>& take_back) {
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
        hand_over();
        start_errno = run_interpreter(interpreter, command);
        take_back();
    }
    if (start_errno == ENOMEM || start_errno == EAGAIN) raise_error(err::out_of_memory);
    if (start_errno != 0) raise_error(err::illegal_function_call);
}

}  // namespace bifolix
