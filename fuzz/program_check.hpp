// The whole program in stream mode: an input becomes its standard input, in
// a scratch directory with a few files to show, the printer a pseudo-terminal
// drained as it goes, and command 8 a harmless /bin/true. Whatever the input,
// the program ends within the limit, with status 0 (1 after the fatal report)
// and no sanitizer report.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "check.hpp"

namespace bifolix::fuzz {

class ProgramRunner {
public:
    // `program`: the built program to run once per input, each run ending
    // within `time_limit_ms`.
    explicit ProgramRunner(std::string program, int time_limit_ms = 10000)
        : program_(std::move(program)), time_limit_ms_(time_limit_ms) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bifolix-run.XXXXXX";
        expect(::mkdtemp(pattern.data()) != nullptr, "no temporary directory");
        directory_ = pattern;
        write_fixtures();

        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        expect(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0,
               "no pseudo-terminal for the printer");
        printer_path_ = ::ptsname(master_);
        // Held open here too, so the master never sees a hang-up between runs.
        slave_ = ::open(printer_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        expect(slave_ >= 0, "the printer's pseudo-terminal cannot be opened");
        termios raw{};
        if (::tcgetattr(slave_, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(slave_, TCSANOW, &raw);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        null_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    ~ProgramRunner() {
        ::close(null_);
        ::close(slave_);
        ::close(master_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    // Bytes the printer took in all runs so far.
    unsigned long printed() const { return printed_; }

    // One run. `inherit_fd`, when not -1, stays open in the program and is
    // named to it by BIFOLIX_FUZZ_COUNTERS (the fuzzer's coverage hand-back).
    void run(std::string_view input, int inherit_fd = -1) {
        const int in = input_file(input);
        int err_pipe[2];
        expect(::pipe2(err_pipe, O_CLOEXEC) == 0, "no pipe");

        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "BIFOLIX_PRINTER=" + printer_path_,
            "BIFOLIX_PRINTER_TIMEOUT=2",
            "COMSPEC=/bin/true",
            "ASAN_OPTIONS=exitcode=86:detect_leaks=1:abort_on_error=0",
            "UBSAN_OPTIONS=halt_on_error=1:exitcode=87:print_stacktrace=1",
        };
        if (const char* symbolizer = std::getenv("ASAN_SYMBOLIZER_PATH"))
            env.push_back(std::string("ASAN_SYMBOLIZER_PATH=") + symbolizer);
        if (inherit_fd >= 0) env.push_back("BIFOLIX_FUZZ_COUNTERS=" + std::to_string(inherit_fd));
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string name = program_;
        std::string keys = "--keys";  // the input is the menu's keys
        char* argv[] = {name.data(), keys.data(), nullptr};

        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in, 0);
        ::posix_spawn_file_actions_adddup2(&actions, null_, 1);
        ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
        ::posix_spawn_file_actions_addchdir_np(&actions, directory_.c_str());
        pid_t pid = -1;
        const int spawned =
            ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in);
        ::close(err_pipe[1]);
        if (spawned != 0) {
            ::close(err_pipe[0]);
            throw CheckFailure("the program " + program_ + " cannot be started");
        }

        std::string errors;
        const bool ended = wait_draining(pid, err_pipe[0], errors);
        ::close(err_pipe[0]);
        int status = 0;
        if (!ended) ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        drain_printer();

        const std::string shown = " for the input \"" + escaped(input) + "\"" +
                                  (errors.empty() ? "" : "\n" + errors.substr(0, 4000));
        expect(ended,
               "the program did not end within " + std::to_string(time_limit_ms_) + " ms" + shown);
        expect(WIFEXITED(status),
               "the program ended by signal " + std::to_string(WTERMSIG(status)) + shown);
        // 1 only after the fatal report (a script that ends inside an entry, and again at the
        // pause).
        expect(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1,
               "the program ended with status " + std::to_string(WEXITSTATUS(status)) + shown);
        expect(errors.find("Sanitizer") == std::string::npos &&
                   errors.find("runtime error") == std::string::npos,
               "a sanitizer report" + shown);
    }

private:
    void write_fixtures() const {
        std::string lines;
        for (int i = 1; i <= 200; ++i) {
            lines += "Linea " + std::to_string(i) + ":";
            lines += std::string(static_cast<std::size_t>(i % 97), i % 2 ? 'x' : ' ');
            lines += "\r\n";
        }
        write_file("a", lines);
        write_file("e", "");
        write_file("c",
                   std::string("uno\r\ndue\rtre\n\nquattro\0cinque\n\rsei\r\r\n\x1a dopo", 42));
        write_file("t", "\tuno\tdue\r\n\t\t\ttre\r\nquattro\t\t\t\t\t\t\t\t\t\t\t\tcinque\r\n");
        std::filesystem::create_directory(directory_ + "/d");
    }

    void write_file(const std::string& name, std::string_view bytes) const {
        const int fd = ::open((directory_ + "/" + name).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        expect(fd >= 0 &&
                   ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
               "a fixture cannot be written");
        ::close(fd);
    }

    // The input as a regular file, read from its start.
    static int input_file(std::string_view input) {
        const int fd = ::memfd_create("bifolix-input", MFD_CLOEXEC);
        expect(fd >= 0, "no memory file for the input");
        expect(::write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()) &&
                   ::lseek(fd, 0, SEEK_SET) == 0,
               "the input cannot be written");
        return fd;
    }

    void drain_printer() {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(master_, chunk, sizeof chunk)) > 0)
            printed_ += static_cast<unsigned long>(n);
    }

    // Drains the printer and the error output until the program ends; false
    // when the time limit came first.
    bool wait_draining(pid_t pid, int err_fd, std::string& errors) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(time_limit_ms_);
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        bool err_open = true;
        bool ended = false;
        while (!ended) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0) break;
            pollfd fds[3] = {
                {master_, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
            // Without a pidfd the end is looked for every few milliseconds.
            const int wait_ms = pidfd >= 0 ? static_cast<int>(left) : 5;
            if (::poll(fds, 3, wait_ms) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) drain_printer();
            if (fds[1].revents & (POLLIN | POLLHUP)) err_open = read_errors(err_fd, errors);
            if (pidfd >= 0) {
                ended = (fds[2].revents & POLLIN) != 0;
            } else {
                siginfo_t info{};
                ended = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == pid;
            }
        }
        if (pidfd >= 0) ::close(pidfd);
        // What the program wrote last is still in the pipe.
        ::fcntl(err_fd, F_SETFL, ::fcntl(err_fd, F_GETFL) | O_NONBLOCK);
        while (ended && err_open) err_open = read_errors(err_fd, errors);
        return ended;
    }

    // false at the end of the pipe, or when a non-blocking pipe is empty.
    static bool read_errors(int fd, std::string& errors) {
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return n < 0 && errno == EINTR;
        if (errors.size() < 65536) errors.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    std::string program_;
    int time_limit_ms_;
    std::string directory_;
    std::string printer_path_;
    int master_ = -1;
    int slave_ = -1;
    int null_ = -1;
    unsigned long printed_ = 0;
};

}  // namespace bifolix::fuzz
