// End-to-end harness: runs a program in a real pseudo-terminal and reads its screen back through
// libvterm, or runs it on pipes (stream mode). Rows and columns are 1-based, as on the terminal;
// every wait is bounded.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

// An environment entry with this value removes the variable instead of setting it.
inline constexpr std::string_view unset_value = "\x01unset";

using Environment = std::vector<std::pair<std::string, std::string>>;

// One screen cell. fg/bg are palette indexes as libvterm reports them (SGR 30-37 -> 0-7,
// 90-97 -> 8-15, 40-47 -> 0-7); -1 when the colour is the default or not indexed.
// A never-written or erased cell reads as ' '.
struct Cell {
    char32_t ch;
    int fg;
    int bg;
    bool blink;
    bool fg_default;
    bool bg_default;
    bool operator==(const Cell&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Cell& cell);

// shape is VTERM_PROP_CURSORSHAPE_* (1 block, 2 underline, 3 bar).
struct CursorState {
    int row;
    int col;
    bool visible;
    int shape;
    bool blink;
    bool operator==(const CursorState&) const = default;
};
std::ostream& operator<<(std::ostream& out, const CursorState& cursor);

// A program running in a pty of rows x cols; its output is fed into libvterm, and libvterm's
// answers to queries (cursor position report and the like) go back to the program as a real
// terminal's would.
class Terminal {
public:
    struct Options {
        std::vector<std::string> args{};  // args[0] is the program, looked up in PATH
        Environment env{};                // applied over the test's environ and TERM=xterm-256color
        std::string cwd{};                // empty: the test's own
        int rows = 25;
        int cols = 80;
        // The program's standard output left non-blocking, as some programs leave a terminal.
        bool nonblocking_output = false;
        // The program runs as a job of its own under a parent that waits for it, as a shell with
        // job control runs it (pid() is the parent's): so it can be stopped and continued.
        bool as_job = false;
    };

    explicit Terminal(Options options);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Writes to the master, reading output meanwhile so neither side can block the other.
    void type(std::string_view bytes);

    // Pumps output into the screen until pred() holds or the time is up; returns pred().
    bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000);
    bool wait_for_text(std::string_view utf8, int timeout_ms = 5000);
    bool wait_for_row(int row, std::string_view utf8_trimmed_right, int timeout_ms = 5000);
    // Pumps until no output has come for quiet_ms (at most 10 s in all).
    void settle(int quiet_ms = 100);

    std::string row(int row) const;  // UTF-8, trailing blanks removed
    std::string row_raw(int row) const;
    std::string screen_text() const;  // every row trimmed, joined by '\n'
    Cell cell(int row, int col) const;
    CursorState cursor() const;
    int bells() const { return bells_; }
    std::string title() const { return title_; }
    const std::string& raw_output() const { return raw_; }
    termios tty_settings() const;  // the slave's settings, read through the master
    // The terminal takes a new size (TIOCSWINSZ, so the program gets SIGWINCH); libvterm's screen
    // follows. Its content after the resize is libvterm's.
    void resize(int rows, int cols);

    // Pumps until the child has exited and its last output is on screen; returns the waitpid
    // status, or -1 on time-out. Works again after the child has been reaped.
    int wait_exit(int timeout_ms = 5000);
    bool running();
    pid_t pid() const { return pid_; }

private:
    struct Callbacks;

    bool pump(int timeout_ms);
    void feed(std::string_view bytes);
    bool write_all(std::string_view bytes, bool pump_meanwhile);
    bool try_reap();
    void check_position(int row, int col) const;

    int rows_;
    int cols_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    bool hung_up_ = false;
    std::string raw_;
    std::string held_;     // an OSC string still open: libvterm 0.1.4 drops one split across writes
    std::string replies_;  // libvterm's answers waiting to go to the program
    int bells_ = 0;
    std::string title_;
    bool cursor_visible_ = true;
    int cursor_shape_ = 1;
    bool cursor_blink_ = true;
};

struct StreamResult {
    std::string out;
    std::string err;
    int status;  // waitpid status; -1 when the program was killed for taking too long
};

struct StreamOptions {
    // The program's standard output left non-blocking, and read only after a pause and then
    // slowly, a small piece at a time, so that the pipe is full now and then.
    bool slow_nonblocking_reader = false;
};

// Runs the program with stdin reading `input` from a pipe (closed after it) and stdout/stderr
// into pipes. env is applied over the test's environ.
StreamResult run_stream(const std::vector<std::string>& args, std::string_view input,
                        const Environment& env = {}, int timeout_ms = 20000,
                        const std::string& cwd = "", StreamOptions options = {});

// Whether the process is stopped (state T in /proc).
bool is_stopped(pid_t pid);

// What the screen shows for program bytes: each byte as its code page 437 glyph in UTF-8
// (0 as a blank). An independent copy of the table, so tests check the program's own.
std::string cp437_to_utf8(std::string_view bytes);

std::string utf8(char32_t code_point);

}  // namespace e2e
