// A CUPS scheduler of the test's own: cupsd started in a fresh folder under /tmp, listening only
// on a Unix socket there, with every file it writes inside that folder. Also runs the CUPS
// command-line tools against it and reads job and queue states over IPP on the socket.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace test_common {

// Polls pred every step_ms for at most timeout_ms; true once it holds.
inline bool wait_until(const std::function<bool()>& pred, int timeout_ms, int step_ms = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
    }
}

struct CommandResult {
    int status = -1;  // waitpid status; -1 when it was killed for taking too long
    std::string out;
    std::string err;
    bool ok() const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs args (args[0] looked up in PATH) with stdin from /dev/null, collecting stdout and stderr.
// Messages come in English (LC_ALL=C), so tests may match them.
inline CommandResult run_command(const std::vector<std::string>& args, int timeout_ms = 20000) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_strings{"LC_ALL=C", "LANG=C"};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("LC_ALL=") && !entry.starts_with("LANG=")) {
            env_strings.emplace_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The test process may ignore SIGPIPE; the tools should not inherit that.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);

    CommandResult result;
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        result.status = 127 << 8;
        result.err = args[0] + ": " + std::strerror(spawned);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    bool timed_out = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = timed_out ? -1 : status;
    return result;
}

// IPP job-state values.
enum class JobState {
    pending = 3,
    held = 4,
    processing = 5,
    stopped = 6,
    canceled = 7,
    aborted = 8,
    completed = 9
};
// IPP printer-state values.
enum class QueueState { idle = 3, processing = 4, stopped = 5 };

inline std::ostream& operator<<(std::ostream& out, JobState state) {
    static const char* const names[] = {"pending",  "held",    "processing", "stopped",
                                        "canceled", "aborted", "completed"};
    const int i = static_cast<int>(state) - 3;
    return i >= 0 && i < 7 ? out << names[i] : out << "job-state " << static_cast<int>(state);
}
inline std::ostream& operator<<(std::ostream& out, QueueState state) {
    static const char* const names[] = {"idle", "processing", "stopped"};
    const int i = static_cast<int>(state) - 3;
    return i >= 0 && i < 3 ? out << names[i] : out << "printer-state " << static_cast<int>(state);
}

struct Job {
    int id = 0;
    JobState state = JobState::pending;
    std::vector<std::string> reasons;  // job-state-reasons
    std::string message;               // job-printer-state-message
};

struct QueueStatus {
    QueueState state = QueueState::idle;
    std::vector<std::string> reasons;  // printer-state-reasons
    std::string message;               // printer-state-message
    bool accepting = false;            // printer-is-accepting-jobs
    bool has_reason(std::string_view reason) const {
        for (const std::string& r : reasons) {
            if (r == reason) return true;
        }
        return false;
    }
};

// Just enough IPP over HTTP on a Unix socket to read states back: one request per connection.
namespace ipp {

// One attribute group of a response; every value as text (integers and enums in decimal,
// booleans as "true"/"false").
using Group = std::map<std::string, std::vector<std::string>>;

struct Response {
    int status = -1;            // the IPP status-code; -1 when no answer came
    std::vector<Group> groups;  // the groups after the operation attributes, in order
};

inline void put_u16(std::string& out, std::size_t value) {
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}

inline void put_attribute(std::string& out, int tag, std::string_view name,
                          std::string_view value) {
    out += static_cast<char>(tag);
    put_u16(out, name.size());
    out += name;
    put_u16(out, value.size());
    out += value;
}

// A request with the usual operation attributes; `more` is appended after them, already encoded.
inline std::string request(int operation, std::string_view printer_uri, std::string_view more) {
    std::string out("\x02\x00", 2);
    put_u16(out, static_cast<std::size_t>(operation));
    out.append("\x00\x00\x00\x01", 4);  // request-id
    out += '\x01';                      // operation-attributes-tag
    put_attribute(out, 0x47, "attributes-charset", "utf-8");
    put_attribute(out, 0x48, "attributes-natural-language", "en");
    put_attribute(out, 0x45, "printer-uri", printer_uri);
    put_attribute(out, 0x42, "requesting-user-name", "root");
    out += more;
    out += '\x03';  // end-of-attributes-tag
    return out;
}

inline std::string keywords(std::string_view name, const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        put_attribute(out, 0x44, i == 0 ? name : std::string_view(), values[i]);
    }
    return out;
}

inline Response parse(std::string_view body) {
    Response response;
    if (body.size() < 8) return response;
    auto u8 = [&](std::size_t at) { return static_cast<unsigned char>(body[at]); };
    auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(u8(at) << 8 | u8(at + 1)); };
    response.status = static_cast<int>(u16(2));
    Group operation;  // the operation attributes are read past, not kept
    Group* group = nullptr;
    std::vector<std::string>* values = nullptr;
    for (std::size_t at = 8; at < body.size();) {
        const unsigned tag = u8(at++);
        if (tag == 0x03) break;
        if (tag < 0x10) {
            if (tag == 0x01) {
                group = &operation;
            } else {
                response.groups.emplace_back();
                group = &response.groups.back();
            }
            values = nullptr;
            continue;
        }
        if (group == nullptr || at + 2 > body.size()) break;
        const std::size_t name_size = u16(at);
        if (at + 2 + name_size + 2 > body.size()) break;
        const std::string name(body.substr(at + 2, name_size));
        at += 2 + name_size;
        const std::size_t value_size = u16(at);
        at += 2;
        if (at + value_size > body.size()) break;
        const std::string_view raw = body.substr(at, value_size);
        at += value_size;
        std::string value(raw);
        if ((tag == 0x21 || tag == 0x23) && value_size == 4) {  // integer, enum
            const auto n = static_cast<std::uint32_t>(u8(at - 4)) << 24 | u8(at - 3) << 16 |
                           u8(at - 2) << 8 | u8(at - 1);
            value = std::to_string(static_cast<std::int32_t>(n));
        } else if (tag == 0x22 && value_size == 1) {  // boolean
            value = raw[0] != 0 ? "true" : "false";
        }
        if (!name.empty()) values = &(*group)[name];
        if (values != nullptr) values->push_back(std::move(value));
    }
    return response;
}

// POSTs the request to the scheduler on `socket_path`; waits at most timeout_ms in all.
inline Response post(const std::string& socket_path, const std::string& body,
                     int timeout_ms = 10000) {
    Response failed;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return failed;
    }
    // HTTP/1.0: the answer is not chunked and the connection ends with it.
    std::string message =
        "POST / HTTP/1.0\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto left_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    for (std::size_t sent = 0; sent < message.size();) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, left_ms()) <= 0) break;
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left_ms()) <= 0) break;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t header_end = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.") || header_end == std::string::npos) return failed;
    return parse(std::string_view(answer).substr(header_end + 4));
}

inline int number(const Group& group, const std::string& name, int otherwise = 0) {
    const auto it = group.find(name);
    return it == group.end() || it->second.empty() ? otherwise : std::atoi(it->second[0].c_str());
}
inline std::string text(const Group& group, const std::string& name) {
    const auto it = group.find(name);
    return it == group.end() || it->second.empty() ? std::string() : it->second[0];
}
inline std::vector<std::string> all(const Group& group, const std::string& name) {
    const auto it = group.find(name);
    return it == group.end() ? std::vector<std::string>() : it->second;
}

}  // namespace ipp

struct CupsServerOptions {
    int max_job_time = 30;          // MaxJobTime in seconds: a job processing longer is cancelled
    int job_retry_interval = 2;     // JobRetryInterval in seconds, when the error policy retries
    bool jobs_need_a_user = false;  // new jobs only for a user nobody can authenticate as
};

class CupsServer {
public:
    using Options = CupsServerOptions;

    static constexpr const char* server_bin = "/usr/lib/cups";

    // "" when a scheduler can be started here; else why not.
    static std::string why_unavailable() {
        if (::geteuid() != 0) return "cupsd is started as root here (it runs backends as lp)";
        if (find_program("cupsd").empty()) return "cupsd is not installed (package cups-daemon)";
        for (const char* tool : {"lp", "lpstat", "lpadmin", "cupsenable", "cupsaccept"}) {
            if (find_program(tool).empty()) {
                return std::string(tool) + " is not installed (package cups-client)";
            }
        }
        if (::access((std::string(server_bin) + "/backend/socket").c_str(), X_OK) != 0) {
            return "the socket backend is not installed (package cups)";
        }
        return "";
    }
    static bool available() { return why_unavailable().empty(); }

    // Starts the scheduler and waits until it answers; throws with its log if it does not.
    explicit CupsServer(Options options = {}) : options_(options) {
        const std::string reason = why_unavailable();
        if (!reason.empty()) throw std::runtime_error("CupsServer: " + reason);
        char pattern[] = "/tmp/bifolix-cups.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("CupsServer: mkdtemp failed");
        dir_ = pattern;
        socket_ = dir_ + "/cups.sock";
        try {
            write_configuration();
            start();
        } catch (...) {
            stop();
            std::filesystem::remove_all(dir_);
            throw;
        }
    }

    ~CupsServer() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // One scheduler for all the tests of this process, started on first use. Tests sharing it
    // name their queues with unique_name(). Under ctest every test is a process of its own, so
    // this saves a start only when the test program runs its tests together.
    static CupsServer& shared() {
        static CupsServer server;
        return server;
    }

    // The socket: the value for CUPS_SERVER and for the tools' -h.
    const std::string& server() const { return socket_; }
    const std::string& dir() const { return dir_; }

    // stem plus a suffix no other call in any process returns.
    static std::string unique_name(std::string_view stem) {
        static std::atomic<int> counter{0};
        return std::string(stem) + "_" + std::to_string(::getpid()) + "_" +
               std::to_string(++counter);
    }

    // A CUPS tool (args[0]) run against this scheduler: "-h socket" goes right after args[0].
    CommandResult tool(std::vector<std::string> args) const {
        args.insert(args.begin() + 1, {"-h", socket_});
        const std::string found = find_program(args[0]);
        if (!found.empty()) args[0] = found;
        return run_command(args);
    }

    // A raw queue, enabled and accepting. extra goes to lpadmin as it is, e.g.
    // {"-o", "printer-error-policy=abort-job"}. lpadmin warns that raw queues are deprecated.
    void add_raw_queue(const std::string& name, const std::string& device_uri,
                       const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{"lpadmin", "-p", name, "-E", "-v", device_uri, "-m", "raw"};
        args.insert(args.end(), extra.begin(), extra.end());
        check(tool(args));
    }
    // A queue with a driver, enabled and accepting: `model` is a driver lpadmin -m knows
    // ("drv:///sample.drv/generic.ppd") or a PPD file (a path). The filters are the system's
    // (ServerBin); extra goes to lpadmin as it is, e.g. {"-o", "media=na_letter_8.5x11in"}.
    void add_driver_queue(const std::string& name, const std::string& device_uri,
                          const std::string& model,
                          const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args{
            "lpadmin", "-p", name, "-E", "-v", device_uri, model.starts_with("/") ? "-P" : "-m",
            model};
        args.insert(args.end(), extra.begin(), extra.end());
        check(tool(args));
    }
    void remove_queue(const std::string& name) const { check(tool({"lpadmin", "-x", name})); }
    void disable(const std::string& name) const { check(tool({"cupsdisable", name})); }
    void enable(const std::string& name) const { check(tool({"cupsenable", name})); }
    void reject(const std::string& name) const { check(tool({"cupsreject", name})); }
    void accept(const std::string& name) const { check(tool({"cupsaccept", name})); }
    void set_default(const std::string& name) const { check(tool({"lpadmin", "-d", name})); }

    // Submits a file as a raw job with lp; its job id.
    int print_file(const std::string& queue, const std::string& path) const {
        const CommandResult r = check(tool({"lp", "-d", queue, "-o", "raw", path}));
        // "request id is QUEUE-ID (1 file(s))"
        const std::string prefix = "request id is " + queue + "-";
        const std::size_t at = r.out.find(prefix);
        if (at == std::string::npos) throw std::runtime_error("CupsServer: lp said " + r.out);
        return std::atoi(r.out.c_str() + at + prefix.size());
    }

    // Every job the queue has had, finished ones too, oldest first.
    std::vector<Job> jobs(const std::string& queue) const {
        const ipp::Response r = ipp::post(
            socket_, ipp::request(0x000a, printer_uri(queue),  // Get-Jobs
                                  ipp::keywords("which-jobs", {"all"}) +
                                      ipp::keywords("requested-attributes",
                                                    {"job-id", "job-state", "job-state-reasons",
                                                     "job-printer-state-message"})));
        if (r.status != 0) throw ipp_failure("Get-Jobs", queue, r.status);
        std::vector<Job> jobs;
        for (const ipp::Group& g : r.groups) {
            if (g.count("job-id") == 0) continue;
            jobs.push_back({ipp::number(g, "job-id"), JobState{ipp::number(g, "job-state")},
                            ipp::all(g, "job-state-reasons"),
                            ipp::text(g, "job-printer-state-message")});
        }
        std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
        return jobs;
    }

    // The job with this id on the queue; id 0 if there is none.
    Job job(const std::string& queue, int id) const {
        for (const Job& j : jobs(queue)) {
            if (j.id == id) return j;
        }
        return {};
    }

    QueueStatus queue_status(const std::string& queue) const {
        const ipp::Response r = ipp::post(
            socket_,
            ipp::request(0x000b, printer_uri(queue),  // Get-Printer-Attributes
                         ipp::keywords("requested-attributes",
                                       {"printer-state", "printer-state-reasons",
                                        "printer-state-message", "printer-is-accepting-jobs"})));
        for (const ipp::Group& g : r.groups) {
            if (r.status != 0 || g.count("printer-state") == 0) continue;
            return {QueueState{ipp::number(g, "printer-state")},
                    ipp::all(g, "printer-state-reasons"), ipp::text(g, "printer-state-message"),
                    ipp::text(g, "printer-is-accepting-jobs") == "true"};
        }
        throw ipp_failure("Get-Printer-Attributes", queue, r.status);
    }

    // The scheduler stops answering (SIGSTOP: connections are still taken, no request is read)
    // until resume(); returns once it is stopped. stop() continues it first.
    void pause() const {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGSTOP);
        wait_until([&] { return stopped(); }, 10000, 5);
    }
    void resume() const {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }

    // The scheduler goes away (the folder stays until destruction). Bounded: SIGKILL after 10 s.
    void stop() {
        if (pid_ <= 0) return;
        resume();
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10000, 10)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    bool running() const { return pid_ > 0; }

    // The scheduler's error_log, for failure messages.
    std::string log() const {
        std::ifstream in(dir_ + "/log/error_log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static std::string find_program(const std::string& name) {
        if (name.find('/') != std::string::npos) return name;
        std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        path += ":/usr/sbin:/sbin:/usr/bin:/bin";  // the admin tools live in sbin
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            const std::string candidate = path.substr(start, end - start) + "/" + name;
            if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
        return "";
    }

    std::string printer_uri(const std::string& queue) const {
        return "ipp://localhost/printers/" + queue;
    }

    std::runtime_error ipp_failure(const char* operation, const std::string& queue,
                                   int status) const {
        std::ostringstream text;
        text << "CupsServer: " << operation << " for " << queue << " gave IPP status 0x" << std::hex
             << status;
        return std::runtime_error(text.str());
    }

    const CommandResult& check(const CommandResult& r) const {
        if (!r.ok()) throw std::runtime_error("CupsServer: " + r.err + r.out + "\n" + log());
        return r;
    }

    void write_file(const std::string& name, const std::string& text) const {
        std::ofstream out(dir_ + "/" + name);
        out << text;
        if (!out.flush()) throw std::runtime_error("CupsServer: cannot write " + name);
    }

    void write_configuration() const {
        // Backends run as lp: the folder must let them through, and TempDir let them write.
        ::chmod(dir_.c_str(), 0755);
        for (const char* sub : {"/spool", "/cache", "/state", "/log", "/ssl", "/tmp"}) {
            if (::mkdir((dir_ + sub).c_str(), 0755) != 0) {
                throw std::runtime_error("CupsServer: cannot make " + dir_ + sub);
            }
        }
        ::chmod((dir_ + "/tmp").c_str(), 01777);
        ::chmod((dir_ + "/ssl").c_str(), 0700);
        // No Port and no network Listen: only the socket. No policy asks for a password.
        std::ostringstream conf;
        conf << "Listen " << socket_ << "\n"
             << "Browsing No\n"
             << "BrowseLocalProtocols none\n"
             << "WebInterface No\n"
             << "LogLevel warn\n"
             << "MaxLogSize 0\n"
             << "ErrorPolicy retry-job\n"
             << "JobRetryInterval " << options_.job_retry_interval << "\n"
             << "MaxJobTime " << options_.max_job_time << "\n"
             << "DefaultAuthType None\n"
             << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
             << "<Policy default>\n"
             << "  JobPrivateAccess all\n  JobPrivateValues none\n"
             << "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
             << (options_.jobs_need_a_user
                     ? "  <Limit Create-Job Print-Job Send-Document>\n    AuthType Basic\n"
                       "    Require user bifolix-nobody\n    Order deny,allow\n  </Limit>\n"
                     : "")
             << "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
             << "</Policy>\n";
        write_file("cupsd.conf", conf.str());
        // No User line: cupsd's built-in default (lp) runs the backends.
        const std::pair<const char*, std::string> files[] = {
            {"ServerRoot", dir_},
            {"RequestRoot", dir_ + "/spool"},
            {"CacheDir", dir_ + "/cache"},
            {"StateDir", dir_ + "/state"},
            {"TempDir", dir_ + "/tmp"},
            {"ServerKeychain", dir_ + "/ssl"},
            {"AccessLog", dir_ + "/log/access_log"},
            {"ErrorLog", dir_ + "/log/error_log"},
            {"PageLog", dir_ + "/log/page_log"},
            {"Printcap", dir_ + "/printcap"},
            {"ServerBin", server_bin},
        };
        std::string text;
        for (const auto& [directive, value] : files) {
            text += std::string(directive) + " " + value + "\n";
        }
        write_file("cups-files.conf", text);
    }

    void start() {
        const std::string cupsd = find_program("cupsd");
        const std::string conf = dir_ + "/cupsd.conf";
        const std::string files = dir_ + "/cups-files.conf";
        const std::string output = dir_ + "/log/cupsd_output";
        const char* argv[] = {cupsd.c_str(), "-f",          "-c",   conf.c_str(),
                              "-s",          files.c_str(), nullptr};
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) throw std::runtime_error("CupsServer: cannot open " + output);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only what is safe between fork and exec. The scheduler dies with the thread that
            // started it, even when the test is killed.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(out, 1);
            ::dup2(out, 2);
            const int in = ::open("/dev/null", O_RDONLY);
            if (in > 0) {
                ::dup2(in, 0);
                ::close(in);
            }
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(out);
        if (pid_ < 0) throw std::runtime_error("CupsServer: fork failed");

        bool exited = false;
        const bool answered = wait_until(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited = true;
                    pid_ = -1;
                    return true;
                }
                return socket_answers();
            },
            10000, 5);
        if (exited || !answered) {
            std::ifstream in(output);
            std::ostringstream said;
            said << in.rdbuf();
            throw std::runtime_error(std::string("CupsServer: cupsd ") +
                                     (exited ? "exited" : "did not answer within 10 s") + "\n" +
                                     said.str() + log());
        }
        const CommandResult r = tool({"lpstat", "-r"});
        if (r.out.find("scheduler is running") == std::string::npos) {
            throw std::runtime_error("CupsServer: lpstat -r said " + r.out + r.err + log());
        }
    }

    bool stopped() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
    }

    bool socket_answers() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    Options options_;
    std::string dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

}  // namespace test_common
