// A model of a printer port's driver, for the tests and bench/printer.sh: preloaded into the
// program (LD_PRELOAD), it stands between the program and /dev/null opened under the name
// PORT_MODEL_PATH, because no USB or parallel printer is attached to the machines that run
// them. What it models is the write path of the drivers as they document it:
//
//   usb       usblp: each write is one transfer of up to 8 KiB; until the transfer completes
//             every write of a descriptor opened O_NONBLOCK fails with EAGAIN, and poll says
//             writable only once it has (the completion wakes it).
//   parallel  lp: the same refusal while the printer is busy, but poll has no driver method
//             and answers "writable" at once, busy or not.
//
// PORT_MODEL_TRANSFER_US sets how long a transfer (a busy printer) lasts. Every byte taken goes
// to the file PORT_MODEL_CAPTURE; at exit the counts go to PORT_MODEL_REPORT as "name value"
// lines: transfers, bytes, refused (writes while a transfer was in flight), refused_twice
// (such writes that came after another one with no poll between), polls.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);
using OpenCall = int (*)(const char*, int, ...);
using CloseCall = int (*)(int);
using PpollCall = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);

template <typename Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

WriteCall real_write() {
    static const WriteCall call = next<WriteCall>("write");
    return call;
}
PpollCall real_ppoll() {
    static const PpollCall call = next<PpollCall>("ppoll");
    return call;
}

std::int64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct Model {
    Model()
        : path(setting("PORT_MODEL_PATH")),
          usb(std::strcmp(setting("PORT_MODEL_KIND"), "parallel") != 0),
          transfer_ns(std::atoll(setting("PORT_MODEL_TRANSFER_US")) * 1000),
          report(setting("PORT_MODEL_REPORT")) {
        // The completion of a transfer is an interrupt that wakes the poller at once: no
        // timer slack on the model's sleeps.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }

    void write_report() const {
        if (!opened || report.empty()) return;  // a child the program started, say
        std::FILE* out = std::fopen(report.c_str(), "w");
        if (out == nullptr) return;
        std::fprintf(out,
                     "transfers %llu\nbytes %llu\nrefused %llu\nrefused_twice %llu\npolls %llu\n",
                     transfers, bytes, refused, refused_twice, polls);
        std::fclose(out);
    }

    bool busy() const { return now_ns() < busy_until; }

    std::string path;
    bool usb;
    std::int64_t transfer_ns;
    std::string report;
    int fd = -1;  // the printer's descriptor
    int capture = -1;
    bool opened = false;
    std::int64_t busy_until = 0;
    bool refused_since_poll = false;
    unsigned long long transfers = 0, bytes = 0, refused = 0, refused_twice = 0, polls = 0;
};

// Never destroyed: the program may still write while the process ends.
Model& model() {
    static Model* const m = new Model;
    return *m;
}

__attribute__((destructor)) void report_at_exit() { model().write_report(); }

int open_and_note(OpenCall real, const char* path, int flags, mode_t mode) {
    Model& m = model();
    if (m.path.empty() || m.path != path) return real(path, flags, mode);
    const int fd = real("/dev/null", flags, mode);
    if (fd < 0) return fd;
    if (m.capture < 0)
        m.capture =
            real(setting("PORT_MODEL_CAPTURE"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    m.fd = fd;
    m.opened = true;
    return fd;
}

// Waits as the driver's poll does: until the transfer in flight completes (usb), or not at all
// (parallel); a signal cuts it short as it would the real poll.
int model_poll(pollfd* fds, const timespec* timeout, const sigset_t* mask) {
    Model& m = model();
    ++m.polls;
    m.refused_since_poll = false;
    if (m.usb && m.busy()) {
        const std::int64_t left = m.busy_until - now_ns();
        std::int64_t wait = left;
        if (timeout != nullptr)
            wait = std::min<std::int64_t>(left, timeout->tv_sec * 1'000'000'000 + timeout->tv_nsec);
        const timespec length{static_cast<time_t>(wait / 1'000'000'000),
                              static_cast<long>(wait % 1'000'000'000)};
        if (wait > 0 && real_ppoll()(nullptr, 0, &length, mask) < 0) return -1;
        if (m.busy()) return 0;
    }
    fds[0].revents = static_cast<short>(fds[0].events & (POLLOUT | POLLWRNORM));
    return fds[0].revents != 0 ? 1 : 0;
}

bool is_model(const pollfd* fds, nfds_t count) {
    return count == 1 && fds != nullptr && model().fd >= 0 && fds[0].fd == model().fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    static const OpenCall real = next<OpenCall>("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return open_and_note(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static const OpenCall real = next<OpenCall>("open64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return open_and_note(real, path, flags, mode);
}

int close(int fd) {
    static const CloseCall real = next<CloseCall>("close");
    if (fd >= 0 && fd == model().fd) model().fd = -1;
    return real(fd);
}

ssize_t write(int fd, const void* data, size_t size) {
    Model& m = model();
    if (fd < 0 || fd != m.fd) return real_write()(fd, data, size);
    if (m.busy()) {
        ++m.refused;
        if (m.refused_since_poll) ++m.refused_twice;
        m.refused_since_poll = true;
        errno = EAGAIN;
        return -1;
    }
    const size_t taken = std::min<size_t>(size, 8192);  // one transfer
    if (m.capture >= 0) real_write()(m.capture, data, taken);
    ++m.transfers;
    m.bytes += taken;
    m.busy_until = now_ns() + m.transfer_ns;
    m.refused_since_poll = false;
    return static_cast<ssize_t>(taken);
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    if (!is_model(fds, count)) return real_ppoll()(fds, count, timeout, mask);
    return model_poll(fds, timeout, mask);
}

int poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (!is_model(fds, count)) {
        static const auto real = next<int (*)(pollfd*, nfds_t, int)>("poll");
        return real(fds, count, timeout_ms);
    }
    const timespec length{timeout_ms / 1000, (timeout_ms % 1000) * 1'000'000L};
    return model_poll(fds, timeout_ms < 0 ? nullptr : &length, nullptr);
}

}  // extern "C"
