// The pseudo-terminal harness: forkpty plus libvterm for screen tests, pipes for stream tests.
// libvterm works 0-based; everything public here is 1-based.
#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

// Runs a program either in a pseudo-terminal whose output drives a libvterm screen, or on three
// pipes whose bytes are collected. In the terminal case, pump reads the master and passes the
// bytes to feed, which gives libvterm complete pieces and sends its answers back to the program.
// No thread reads the pty in the background, so new output shows on the screen only after a call
// that pumps; the waits do so in a loop with a deadline. Both cases build arguments and
// environment before forking and end in exec_child. The hung-up and reaped flags decide what
// waiting, draining and destruction still have to do.
extern char** environ;

namespace e2e {
namespace {

// Code page 437 as a PC text screen shows it; 0 is a blank, 255 a no-break space. Eight to a
// line, so a byte is easy to find.
// clang-format off
constexpr std::array<char32_t, 256> cp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

using Clock = std::chrono::steady_clock;

// Deadlines use the steady clock, so a change of the wall clock during a test neither shortens nor
// stretches a wait.
Clock::time_point after_ms(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

int remaining_ms(Clock::time_point deadline) {
    // Rounded up, so 0.3 ms left counts as 1 and does not end a wait early. A deadline already
    // past gives 0, because poll would take a negative number as "wait for ever".
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The test's own environment with the overrides applied in order.
std::vector<std::string> make_environment(const Environment& overrides) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    for (const auto& [name, value] : overrides) {
        // The equals sign belongs to the prefix, so an override of PATH leaves an entry such as
        // PATHEXT alone.
        const std::string prefix = name + "=";
        // Earlier entries of the name go first, so the last override wins: TERM=xterm-256color
        // followed by TERM=linux leaves just TERM=linux. With unset_value the name is removed and
        // nothing is put back.
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (value != unset_value) env.push_back(prefix + value);
    }
    return env;
}

// Everything exec needs, built before fork so the child only has to call exec.
struct ExecImage {
    // args and env own the bytes that argv and envp point into. Do not change the strings after
    // construction or copy the object: the pointers of a copy would still lead into the source.
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string cwd;
    std::vector<char*> argv;
    std::vector<char*> envp;

    ExecImage(std::vector<std::string> args_in, std::vector<std::string> env_in, std::string cwd_in)
        : args(std::move(args_in)), env(std::move(env_in)), cwd(std::move(cwd_in)) {
        // argv[0] names the program, so an empty list is refused here, as an exception in the
        // test, before there is a child.
        if (args.empty()) throw std::invalid_argument("e2e: no program to run");
        // The pointers are taken once the strings are in their final place; growing args
        // afterwards could move them. exec also needs both lists to end in a null pointer.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
};

// Uses write directly because it runs between fork and exec, where stdio could hold a lock or
// buffered text copied from the parent. On a pty the message appears on the screen, in stream mode
// in the collected stderr.
void write_stderr(const char* text) {
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
}

// Does not return: the process either becomes the program or ends with status 127, as a shell
// reports a command it cannot run.
[[noreturn]] void exec_child(const ExecImage& image, bool nonblocking_output = false) {
    // O_NONBLOCK belongs to the open file description, not to the process, so it is still set
    // after exec.
    if (nonblocking_output)
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    // An ignored signal stays ignored across exec, and run_stream ignores SIGPIPE in this process.
    signal(SIGPIPE, SIG_DFL);
    // The signal mask survives exec too, so it is emptied: the program starts with no signal
    // blocked, whatever the calling thread had blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The directory changes before exec, so a relative program path with a slash in it is resolved
    // from the new directory.
    if (!image.cwd.empty() && chdir(image.cwd.c_str()) != 0) {
        write_stderr("e2e: cannot enter ");
        write_stderr(image.cwd.c_str());
        write_stderr("\n");
        _exit(127);
    }
    // The PATH searched is this process's own, not one in envp, so overriding PATH does not change
    // which program is found. The call returns only on failure.
    execvpe(image.argv[0], image.argv.data(), image.envp.data());
    write_stderr("e2e: cannot run ");
    write_stderr(image.argv[0]);
    write_stderr("\n");
    _exit(127);
}

// In the pty's session leader: the program becomes a job of its own, in the foreground, and
// this process waits for it as a job-control shell does, ending with its status.
[[noreturn]] void run_as_job(const ExecImage& image) {
    // This pipe is a gate and carries no data: the job's read ends with end of file once the last
    // write end is closed.
    int ready[2];
    if (pipe(ready) != 0) _exit(127);
    const pid_t job = fork();
    if (job == 0) {
        // The job must close its own copy of the write end, or its read would never see end of
        // file.
        close(ready[1]);
        char go;
        [[maybe_unused]] ssize_t ignored = read(ready[0], &go, 1);  // the terminal is the job's
        exec_child(image);
    }
    // The job gets a process group of its own, so a stop or interrupt key on the terminal reaches
    // the job and not this waiting parent.
    setpgid(job, job);
    // Set after the fork on purpose: an ignored signal survives exec, and the job must not inherit
    // this one.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, job);
    // Opens the gate. The job is in the foreground by now, so its first read from the terminal
    // does not stop it as a background process.
    close(ready[1]);
    int status = 0;
    // Without WUNTRACED the wait does not return when the job merely stops, so the job can be
    // continued and still be waited for.
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        // This process then dies of the same signal, so wait_exit sees the job's own kind of
        // ending. The default action is restored first, because an ignored signal would not end
        // it.
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// F_SETFL replaces the status flags as a whole, so the present ones are read and kept.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The bytes before a UTF-8 character cut off at the end, if one is.
size_t whole_characters(std::string_view bytes) {
    // Walks back to the lead byte of the last character and compares its length with the bytes
    // present. For 61 E2 98 the lead E2 is found at back 2 and needs 3 bytes, so the result is 1
    // and E2 98 wait; with BA added, all 4 bytes can go.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation: look further back
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? bytes.size() - back : bytes.size();
    }
    // Reached when the input is empty or ends in nothing but continuation bytes; after three of
    // those even a four-byte character is complete.
    return bytes.size();
}

// libvterm 0.1.4 drops an OSC string (a title) split across two writes, and shows a UTF-8
// character split across two writes as U+FFFD, so an open string or a cut character is held
// back until its end arrives. Returns how many bytes can go to libvterm now.
size_t complete_prefix(std::string_view bytes) {
    // The last opening is enough to look at: the ESC of a later one has already ended or aborted
    // any string before it.
    const size_t start = bytes.rfind("\x1b]");
    if (start == std::string_view::npos) return whole_characters(bytes);
    const std::string_view body = bytes.substr(start + 2);
    if (body.find('\a') != std::string_view::npos) return whole_characters(bytes);
    const size_t escape = body.find('\x1b');
    // ESC \ ends the string; any other escape sequence aborts it: either way it is complete.
    // An ESC as the last byte may be the first half of ESC \, so that still waits.
    if (escape != std::string_view::npos && escape + 1 < body.size())
        return whole_characters(bytes);
    // A limit on waiting: a string that is never closed must not hold back the rest of the output
    // for good.
    if (body.size() > 4096) return whole_characters(bytes);
    // The text before the open string can go now: for a, b, ESC, ], 2, ;, x this is 2, so "ab" is
    // shown and the rest waits.
    return start;
}

}  // namespace

// Lays the bits out as one to four bytes. U+263A takes the three-byte branch: 0x263A >> 12 is 2,
// giving E2, the middle six bits give 98 and the low six give BA.
std::string utf8(char32_t code_point) {
    const auto c = static_cast<std::uint32_t>(code_point);
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    // The loop variable is unsigned because a plain char may be signed, and bytes from 0x80 up
    // would then index below the table. Byte 0x85 picks U+00E0.
    for (unsigned char byte : bytes) out += utf8(cp437[byte]);
    return out;
}

// GoogleTest prints a failed comparison through this, for example {U+58 'X' fg 7 bg 4}. std::dec
// is needed after the code point because std::hex stays set on the stream.
std::ostream& operator<<(std::ostream& out, const Cell& cell) {
    return out << "{U+" << std::hex << static_cast<std::uint32_t>(cell.ch) << std::dec << " '"
               << utf8(cell.ch) << "' fg " << cell.fg << (cell.fg_default ? " (default)" : "")
               << " bg " << cell.bg << (cell.bg_default ? " (default)" : "")
               << (cell.blink ? " blink" : "") << "}";
}

std::ostream& operator<<(std::ostream& out, const CursorState& cursor) {
    return out << "{row " << cursor.row << " col " << cursor.col
               << (cursor.visible ? " visible" : " hidden") << " shape " << cursor.shape
               << (cursor.blink ? " blinking" : " steady") << "}";
}

// libvterm calls these while it parses input, with the Terminal as the user pointer. They just
// record what happened; nothing here may feed libvterm again.
struct Terminal::Callbacks {
    static int settermprop(VTermProp prop, VTermValue* value, void* user) {
        auto* terminal = static_cast<Terminal*>(user);
        switch (prop) {
            case VTERM_PROP_CURSORVISIBLE:
                terminal->cursor_visible_ = value->boolean != 0;
                break;
            case VTERM_PROP_CURSORBLINK:
                terminal->cursor_blink_ = value->boolean != 0;
                break;
            case VTERM_PROP_CURSORSHAPE:
                terminal->cursor_shape_ = value->number;
                break;
            case VTERM_PROP_TITLE:  // 0.1.4 hands over the whole title, NUL-terminated
                terminal->title_ = value->string != nullptr ? value->string : "";
                break;
            default:
                break;
        }
        // A non-zero result tells libvterm that the property was accepted, so it takes over the
        // new value as well.
        return 1;
    }

    static int bell(void* user) {
        ++static_cast<Terminal*>(user)->bells_;
        return 1;
    }

    // Answers are collected here and sent by feed after the parser has returned, which keeps
    // writes to the pty out of the callback.
    static void output(const char* bytes, size_t size, void* user) {
        static_cast<Terminal*>(user)->replies_.append(bytes, size);
    }

    // libvterm keeps a pointer to this table, so it needs static storage.
    static constexpr VTermScreenCallbacks screen = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = &settermprop,
        .bell = &bell,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
};

Terminal::Terminal(Options options) : rows_(options.rows), cols_(options.cols) {
    const bool nonblocking_output = options.nonblocking_output;
    const bool as_job = options.as_job;
    // TERM comes first, so that a TERM in options.env, applied after it, replaces it.
    Environment env{{"TERM", "xterm-256color"}};
    env.insert(env.end(), options.env.begin(), options.env.end());
    // Built before libvterm or the pty exists: if this throws, there is nothing to release, and
    // the destructor does not run for a constructor that throws.
    const ExecImage image(std::move(options.args), make_environment(env), std::move(options.cwd));

    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    // The callback, not the 64-byte output buffer, so no answer is ever cut short.
    vterm_output_set_callback(vt_, &Callbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen_, &Callbacks::screen, this);
    // The reset comes after the callbacks are installed, so the starting cursor properties are
    // reported through them as well.
    vterm_screen_reset(screen_, 1);

    // The size is passed to forkpty, so the program finds the right rows and columns from its very
    // first query.
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows_);
    size.ws_col = static_cast<unsigned short>(cols_);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) {
        // errno is saved first because vterm_free may change it.
        const int error = errno;
        vterm_free(vt_);
        throw std::system_error(error, std::generic_category(), "forkpty");
    }
    if (pid_ == 0) {
        if (as_job) run_as_job(image);
        exec_child(image, nonblocking_output);
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);  // not into the next test's child
    // pump relies on this to read until EAGAIN, and write_all to switch between writing and
    // reading.
    set_nonblocking(master_);
}

Terminal::~Terminal() {
    // A child that has been reaped is not signalled, since its pid may belong to another process
    // by now.
    if (!try_reap()) {
        // The child leads its own session and process group: take what it started with it.
        kill(-pid_, SIGKILL);
        // The child may not have become a group leader yet, in which case the line above found no
        // group; this reaches it by its own pid.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
    }
    close(master_);
    vterm_free(vt_);
}

void Terminal::type(std::string_view bytes) {
    if (!write_all(bytes, true))
        throw std::runtime_error("Terminal::type: the program reads no input");
}

// Returns false only when the program's input queue stayed full until the deadline. feed passes
// false for pump_meanwhile, because pumping there would lead back into feed.
bool Terminal::write_all(std::string_view bytes, bool pump_meanwhile) {
    const auto deadline = after_ms(5000);
    while (!bytes.empty()) {
        const ssize_t written = write(master_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) return true;  // the program is gone; the screen says so
        if (remaining_ms(deadline) == 0) return false;
        // A full input queue: the program may be blocked on its output, so read that first.
        if (pump_meanwhile) pump(0);
        // Waits for room for 10 ms at most, then goes round to pump again, so a program stuck on
        // its own output gets going.
        pollfd ready{master_, POLLOUT, 0};
        poll(&ready, 1, 10);
    }
    return true;
}

// Waits up to timeout_ms for the first output, then takes what is there; returns whether any came.
// A timeout of 0 only looks.
bool Terminal::pump(int timeout_ms) {
    if (hung_up_) {
        // After the hang-up there is nothing to wait for on the master, so it sleeps briefly;
        // without this, wait_until would spin until its deadline.
        if (timeout_ms > 0) poll(nullptr, 0, std::min(timeout_ms, 10));
        return false;
    }
    // poll reports a hang-up even though it is not asked for, so the closing of the slave gets
    // through to the read below.
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return false;
    bool got = false;
    char buffer[4096];
    // At most 64 reads of 4096 bytes, 256 KiB, so a program that never stops writing cannot keep
    // the caller from its predicate and deadline.
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t size = read(master_, buffer, sizeof buffer);
        if (size > 0) {
            feed({buffer, static_cast<size_t>(size)});
            got = true;
            continue;
        }
        if (size < 0 && errno == EINTR) continue;
        if (size < 0 && errno == EAGAIN) break;
        // EIO: the slave is closed and Linux has handed over everything written to it.
        hung_up_ = true;
        // With hung_up_ already set, this empty feed flushes whatever held_ still keeps, complete
        // or not.
        feed({});
        break;
    }
    return got;
}

void Terminal::feed(std::string_view bytes) {
    raw_.append(bytes);
    held_.append(bytes);
    // The reads "ESC ]2;ab", "cd ESC" and "\z" give 0, 0 and then everything, so libvterm gets the
    // title in one write.
    const size_t ready = hung_up_ ? held_.size() : complete_prefix(held_);
    if (ready > 0) {
        vterm_input_write(vt_, held_.data(), ready);
        held_.erase(0, ready);
    }
    if (!replies_.empty() && !hung_up_) {
        std::string replies;
        // The answers are moved out of the member before the slow part. After a hang-up nobody is
        // there to read them, and the clear below drops them.
        replies.swap(replies_);
        write_all(replies, false);
    }
    replies_.clear();
}

bool Terminal::wait_until(const std::function<bool()>& pred, int timeout_ms) {
    const auto deadline = after_ms(timeout_ms);
    // The predicate comes before the clock, so a timeout of 0 still tests once and text already on
    // the screen is found without reading.
    while (!pred()) {
        const int left = remaining_ms(deadline);
        if (left == 0) return false;
        pump(std::min(left, 20));  // a predicate on more than the screen is seen soon too
    }
    return true;
}

bool Terminal::wait_for_text(std::string_view utf8_text, int timeout_ms) {
    return wait_until(
        [&] {
            for (int r = 1; r <= rows_; ++r) {
                // Each row is searched by itself, so text that wraps onto the next row is not
                // found. Blanks at the end of a row do count here.
                if (row_raw(r).find(utf8_text) != std::string::npos) return true;
            }
            return false;
        },
        timeout_ms);
}

bool Terminal::wait_for_row(int row_number, std::string_view utf8_trimmed_right, int timeout_ms) {
    check_position(row_number, 1);
    // The whole row must be equal. row() strips trailing blanks, so an expected text that ends in
    // a blank never matches.
    return wait_until([&] { return row(row_number) == utf8_trimmed_right; }, timeout_ms);
}

void Terminal::settle(int quiet_ms) {
    const auto deadline = after_ms(10000);
    // pump returns as soon as output comes, so each burst starts the quiet time afresh; the first
    // pump that gets nothing ends the loop.
    while (!hung_up_ && remaining_ms(deadline) > 0 && pump(quiet_ms)) {
    }
}

void Terminal::check_position(int row_number, int col) const {
    if (row_number < 1 || row_number > rows_ || col < 1 || col > cols_) {
        throw std::out_of_range("e2e: no cell at row " + std::to_string(row_number) + " col " +
                                std::to_string(col));
    }
}

std::string Terminal::row_raw(int row_number) const {
    check_position(row_number, 1);
    std::string text;
    for (int col = 0; col < cols_; ++col) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row_number - 1, col}, &cell);
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide glyph
        if (cell.chars[0] == 0) {
            // An empty cell still yields a blank, which keeps later text in its column.
            text += ' ';
            continue;
        }
        // A cell holds a base character and any combining marks, ended by 0 unless the array is
        // full.
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
            text += utf8(cell.chars[i]);
        }
    }
    return text;
}

std::string Terminal::row(int row_number) const {
    std::string text = row_raw(row_number);
    // On a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string Terminal::screen_text() const {
    std::string text;
    for (int r = 1; r <= rows_; ++r) {
        if (r > 1) text += '\n';
        text += row(r);
    }
    return text;
}

Cell Terminal::cell(int row_number, int col) const {
    check_position(row_number, col);
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row_number - 1, col - 1}, &cell);
    // The default flag is kept apart from the indexed or RGB type, so both are tested: after
    // ESC[37;44m the results are 7 and 4, and a default or RGB colour gives -1.
    const auto index = [](const VTermColor& colour) {
        const bool is_default = (colour.type & VTERM_COLOR_DEFAULT_MASK) != 0;
        return VTERM_COLOR_IS_INDEXED(&colour) && !is_default ? colour.indexed.idx : -1;
    };
    return Cell{
        .ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]),
        .fg = index(cell.fg),
        .bg = index(cell.bg),
        .blink = cell.attrs.blink != 0,
        .fg_default = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg),
        .bg_default = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg),
    };
}

CursorState Terminal::cursor() const {
    VTermPos position;
    // The position is asked from libvterm; visibility, shape and blinking come from what
    // settermprop recorded.
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return CursorState{position.row + 1, position.col + 1, cursor_visible_, cursor_shape_,
                       cursor_blink_};
}

void Terminal::resize(int rows, int cols) {
    // Output that is already waiting was written for the old size, so it is taken in before the
    // screen changes.
    pump(0);
    // These bound check_position and the row loops, so they must change together with libvterm's
    // size.
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &size);
}

termios Terminal::tty_settings() const {
    termios settings{};
    if (tcgetattr(master_, &settings) != 0) {
        throw std::system_error(errno, std::generic_category(), "tcgetattr");
    }
    return settings;
}

bool Terminal::try_reap() {
    // Once reaped, the pid is not waited for again, and status_ keeps the result for later calls.
    if (reaped_) return true;
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
        reaped_ = true;
        status_ = status;
    } else if (reaped < 0 && errno != EINTR) {
        reaped_ = true;  // not ours to wait for any more; nothing to report
        status_ = -1;
    }
    return reaped_;
}

bool Terminal::running() { return !try_reap(); }

int Terminal::wait_exit(int timeout_ms) {
    const auto deadline = after_ms(timeout_ms);
    while (!try_reap()) {
        const int left = remaining_ms(deadline);
        if (left == 0) return -1;
        // Reading goes on during the wait, because a child blocked on a full pty could not exit.
        pump(std::min(left, 20));
    }
    // Take what the child left in the pty: up to the hang-up, or a quiet spell when something it
    // started still holds the terminal open.
    const auto drain_deadline = std::max(deadline, after_ms(500));
    // Draining has at least 500 ms even when timeout_ms is 0 or used up; 200 ms without output
    // ends it sooner.
    while (!hung_up_ && remaining_ms(drain_deadline) > 0 &&
           pump(std::min(remaining_ms(drain_deadline), 200))) {
    }
    // This is the raw waitpid status: after "exit 3" it is 0x300 on Linux, so take it apart with
    // WIFEXITED and WEXITSTATUS.
    return status_;
}

StreamResult run_stream(const std::vector<std::string>& args, std::string_view input,
                        const Environment& env, int timeout_ms, const std::string& cwd,
                        StreamOptions options) {
    // A program that exits without reading its input must not take the test down with SIGPIPE.
    static std::once_flag sigpipe_ignored;
    // The setting is process-wide and stays. A write to a closed pipe now fails with EPIPE, which
    // the loop below answers by closing its end.
    std::call_once(sigpipe_ignored, [] { signal(SIGPIPE, SIG_IGN); });

    const ExecImage image(args, make_environment(env), cwd);
    // Index 0 is the reading end. O_CLOEXEC drops the originals at exec while the dup2 copies
    // stay; otherwise the program would hold the write end of its own stdin and never see end of
    // file.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    if (pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    if (pipe2(err, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal: the program sees only its pipes
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        exec_child(image, options.slow_nonblocking_reader);
    }
    const int fork_error = errno;
    // The parent must let go of the child's ends: while it held out[1] or err[1], those pipes
    // would never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::system_error(fork_error, std::generic_category(), "fork");
    }

    StreamResult result{"", "", 0};
    int to_child = in[1];
    int from_child[2] = {out[0], err[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    // A blocking write of a large input could lock both sides, each waiting for the other to read.
    for (int fd : {in[1], out[0], err[0]}) set_nonblocking(fd);
    const auto close_fd = [](int& fd) {
        close(fd);
        fd = -1;
    };
    if (input.empty()) close_fd(to_child);

    const auto deadline = after_ms(timeout_ms);
    bool timed_out = false;
    if (options.slow_nonblocking_reader) poll(nullptr, 0, 300);  // the pipe fills meanwhile
    // -1 marks a closed end. The loop runs until both outputs reach end of file, so a descendant
    // that keeps one open uses up the time as well.
    while (to_child >= 0 || from_child[0] >= 0 || from_child[1] >= 0) {
        const int left = remaining_ms(deadline);
        if (left == 0) {
            timed_out = true;
            break;
        }
        pollfd fds[3] = {{to_child, POLLOUT, 0},
                         {from_child[0], POLLIN, 0},
                         {from_child[1], POLLIN, 0}};  // poll skips negative descriptors
        if (poll(fds, 3, left) <= 0) continue;
        // Any event counts, errors included: if the program has closed its stdin, the write fails
        // and the end is closed.
        if (to_child >= 0 && fds[0].revents != 0) {
            const ssize_t written = write(to_child, input.data(), input.size());
            if (written > 0) input.remove_prefix(static_cast<size_t>(written));
            if (input.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
                close_fd(to_child);
            }
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up counts as well; reads then return what is left in the pipe and finally 0.
            if (from_child[i] < 0 || fds[i + 1].revents == 0) continue;
            char buffer[4096];
            const std::size_t room =
                options.slow_nonblocking_reader && i == 0 ? 512 : sizeof buffer;
            if (room < sizeof buffer) poll(nullptr, 0, 1);
            const ssize_t size = read(from_child[i], buffer, room);
            if (size > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(size));
            } else if (size == 0 || (errno != EAGAIN && errno != EINTR)) {
                close_fd(from_child[i]);
            }
        }
    }
    for (int fd : {to_child, from_child[0], from_child[1]}) {
        if (fd >= 0) close(fd);
    }

    int status = 0;
    // Closed pipes do not mean that the program has exited, so its end is checked every 5 ms under
    // the same deadline.
    while (!timed_out) {
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        if (reaped == pid) break;
        if (reaped < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (remaining_ms(deadline) == 0) {
            timed_out = true;
        } else {
            poll(nullptr, 0, 5);
        }
    }
    if (timed_out) {
        kill(-pid, SIGKILL);  // the child leads its own session
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Replaces the status of the SIGKILL, so callers can tell a time-out from a program killed
        // by something else.
        status = -1;
    }
    result.status = status;
    return result;
}

bool is_stopped(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name stands in parentheses and may itself contain spaces and ")", so the state
    // letter is found from the last one: in "12 (a) b) T 1" it is the T.
    const std::size_t close = stat.rfind(')');
    // If the process is gone, the line is empty, no ")" is found and the answer is false. A
    // lower-case t is a stop by a tracer.
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'T' || stat[close + 2] == 't');
}

}  // namespace e2e
