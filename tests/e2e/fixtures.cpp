// The shared end-to-end fixtures: the scratch folder, the program's options, the common waits
// and the printer pseudo-terminal.
#include "fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/fill_queue.hpp"

namespace e2e {

using Clock = std::chrono::steady_clock;

Sandbox::Sandbox() {
    char tmpl[] = "/tmp/bifolix-e2e-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so the template has to be a writable
    // array, and dir_ is copied from it only after the call.
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
}

Sandbox::~Sandbox() {
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool Sandbox::exists(const std::string& name) const {
    return ::access(path(name).c_str(), F_OK) == 0;
}

std::string Sandbox::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Sandbox::write(const std::string& name, const std::string& bytes,
                    std::ios::openmode mode) const {
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are in
    // the file before write() returns and a program already running can read them.
    std::ofstream(path(name), std::ios::binary | std::ios::out | mode) << bytes;
}

void Sandbox::set_mode(const std::string& name, mode_t mode) const {
    ::chmod(path(name).c_str(), mode);
}

Terminal::Options program(Environment env, std::string cwd) {
    env.emplace(env.begin(), "BIFOLIX_PRINTER", missing_printer);
    return {.args = {BIFOLIX_BINARY}, .env = std::move(env), .cwd = std::move(cwd)};
}

Terminal::Options shell_around_program(const Sandbox& box, Environment env,
                                       const std::string& before_program,
                                       const std::string& after) {
    // Keys piped in are keys only when --keys says so.
    const std::string keys = before_program.empty() ? "" : " --keys";
    // In a pipeline $? is the status of the last command, so "printf 1 | " in front still records
    // the program's own status. The echo has to come right after the program, because the next
    // stty would replace $?.
    std::string script = "stty -g > '" + box.path("before") + "'; " + before_program +
                         BIFOLIX_BINARY + keys + "; echo $? > '" + box.path("status") +
                         "'; stty -g > '" + box.path("after") + "'";
    if (!after.empty()) script += "; " + after;
    Terminal::Options options = program(std::move(env), box.dir());
    options.args = {"/bin/sh", "-c", script};
    return options;
}

void wait_for_menu(Terminal& t) {
    // A fatal assertion in a helper leaves only the helper: after a timeout the calling test goes
    // on with its next statement.
    ASSERT_TRUE(t.wait_until([&] {
        return t.row(15) == " Scegli il Comando" && t.cursor().visible;
    })) << t.screen_text();
}

void wait_for_entry(Terminal& t, std::string_view text) {
    ASSERT_TRUE(t.wait_until([&] {
        return t.screen_text().find(text) != std::string::npos && t.cursor().visible;
    })) << text
        << "\n"
        << t.screen_text();
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        // Only the all-digit names under /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid ...: the command may hold blanks and parentheses.
        const std::size_t close = stat.rfind(')');
        // A process that ended after the folder was listed gives an empty line here and is passed
        // over.
        if (close == std::string::npos) continue;
        // For "12 (a) b) S 7 ..." the last parenthesis is the one after b, so the rest starts with
        // " S 7" and the parent is 7.
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
    }
    return children;
}

bool signal_children(pid_t parent, int sig) {
    const std::vector<pid_t> children = children_of(parent);
    for (pid_t child : children) ::kill(child, sig);
    // True means that children were found in the listing, not that each one took the signal.
    return !children.empty();
}

pid_t only_child(pid_t parent) {
    const std::string children =
        "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
    for (int tries = 0; tries < 500; ++tries) {
        // The file is opened afresh on each try, as it stays empty until the parent has forked.
        // 500 tries 10 ms apart make the 5 s.
        std::ifstream in(children);
        pid_t pid = 0;
        if (in >> pid) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool blocked_in(pid_t pid, long number) {
    for (int tries = 0; tries < 500; ++tries) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        long current = -1;
        // A running process shows a word instead of a number, and the failed extraction then
        // stores 0, itself a system call number, so the stream has to be tested before the value.
        if (in >> current && current == number) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string trimmed(std::string row) {
    // For a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // row is erased.
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

std::string read_to_end(const std::string& path) {
    std::string got;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

std::string first_difference(std::string_view expected, std::string_view got) {
    const auto [e, g] = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
    // Both ends must be reached: when one text is the start of the other, the difference lies at
    // the shorter one's length.
    if (e == expected.end() && g == got.end()) return "";
    const auto at = static_cast<std::size_t>(e - expected.begin());
    // The excerpt starts up to 24 bytes early: a difference at byte 100 shows bytes 76 to 123.
    const std::size_t from = at < 24 ? 0 : at - 24;
    const auto excerpt = [&](std::string_view bytes) {
        std::string out;
        for (char c : bytes.substr(std::min(from, bytes.size()), 48)) {
            // The backslash is escaped too, so that a printed \x0d always stands for the byte and
            // not for those four characters.
            if (c >= 32 && c < 127 && c != '\\') {
                out += c;
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
                out += escaped;
            }
        }
        return out;
    };
    return "sizes " + std::to_string(expected.size()) + " and " + std::to_string(got.size()) +
           ", first difference at byte " + std::to_string(at) + "; from byte " +
           std::to_string(from) + "\nexpected: \"" + excerpt(expected) + "\"\n     got: \"" +
           excerpt(got) + "\"";
}

PrinterPty::PrinterPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    path_ = ::ptsname(master_);
    // O_NONBLOCK makes a write to a full line fail at once instead of waiting for a reader.
    slave_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open " + path_);
}

termios PrinterPty::settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
}

PrinterPty::~PrinterPty() {
    hang_up();
    ::close(slave_);
}

void PrinterPty::start_reading(std::size_t limit) {
    // The limit is set before the thread exists, so the thread can read it without the lock. Call
    // this once per object: assigning over a joinable thread ends the process.
    limit_ = limit;
    reader_ = std::thread([this] { read_loop(); });
}

bool PrinterPty::reached_limit() { return size() >= limit_; }

std::size_t PrinterPty::size() {
    // The mutex is not recursive, so size() must not be called with it held; read_loop() uses got_
    // directly for that reason.
    std::lock_guard lock(mutex_);
    return got_.size();
}

// The thread reads only below the limit, the caller only at or past it, so the bytes keep
// their order.
bool PrinterPty::thread_reads() { return reader_.joinable() && size() < limit_; }

void PrinterPty::pump(int ms) {
    if (thread_reads() || master_ < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, ms) <= 0) return;
    char chunk[8192];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0) {
        // After a failed read poll may report the master ready again at once; the sleep keeps the
        // caller's loop from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    std::lock_guard lock(mutex_);
    got_.append(chunk, static_cast<std::size_t>(n));
}

void PrinterPty::read_loop() {
    for (;;) {
        std::size_t room;
        {
            std::lock_guard lock(mutex_);
            // Bytes pumped before the thread started may already exceed the limit; the min keeps
            // the unsigned subtraction from wrapping.
            room = limit_ - std::min(limit_, got_.size());
        }
        if (room == 0) return;
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) {
            // The stop is looked at only when nothing is waiting, so bytes already in the line are
            // still collected.
            if (stop_) return;
            continue;
        }
        char chunk[8192];
        // With a limit of 10000 and 9000 bytes held, at most 1000 are read, so the thread stops
        // exactly at the limit.
        const ssize_t n = ::read(master_, chunk, std::min(room, sizeof chunk));
        if (n > 0) {
            std::lock_guard lock(mutex_);
            got_.append(chunk, static_cast<std::size_t>(n));
        } else if (stop_) {
            return;
        }
    }
}

std::string PrinterPty::received(int quiet_ms) {
    std::size_t seen = size();
    Clock::time_point changed = Clock::now();
    while (Clock::now() - changed < std::chrono::milliseconds(quiet_ms)) {
        // Once the thread has reached its limit, this call reads the master itself, so the result
        // can be longer than the limit and a writer held up by the full line gets room again.
        pump(10);
        if (size() != seen) {
            seen = size();
            // Each arrival restarts the quiet period, so a steady sender keeps this waiting.
            changed = Clock::now();
        }
    }
    std::lock_guard lock(mutex_);
    return got_;
}

std::string PrinterPty::take(int quiet_ms) {
    const std::string all = received(quiet_ms);
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
}

std::string PrinterPty::wait_for_bytes(std::size_t count, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (size() < count && Clock::now() < deadline) pump(10);
    // A timeout is not reported: the caller sees it as fewer than count bytes.
    return received();
}

void PrinterPty::hang_up() {
    stop_ = true;
    // The thread uses master_ without a lock, so it must have ended before the descriptor is
    // closed. The -1 set afterwards lets the destructor call this again and turns pump() into a
    // plain sleep.
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

// The line stays raw afterwards; the earlier settings are not put back.
std::size_t PrinterPty::fill(std::size_t count) {
    // A cooked line holds a different amount from the raw one the program makes of it.
    termios settings{};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
    return test_common::fill_queue(slave_, count);
}

std::size_t PrinterPty::capacity() {
    // Measured once, at the first call, on a pty of its own that is closed again, so no test's
    // printer is filled by it.
    static const std::size_t bytes = [] {
        PrinterPty probe;
        return probe.fill();
    }();
    return bytes;
}

}  // namespace e2e
