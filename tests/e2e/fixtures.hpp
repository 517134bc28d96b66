// What the end-to-end tests share around the harness: a scratch folder, the program's start-up
// menu and palette, the program started directly or from a shell that records the terminal
// settings, and a printer that is a pseudo-terminal the test reads.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <ios>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace e2e {

// A folder of its own under /tmp, removed with all it holds at the end.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    bool exists(const std::string& name) const;
    std::string read(const std::string& name) const;  // "" when there is no such file
    // mode: std::ios::trunc or std::ios::app.
    void write(const std::string& name, const std::string& bytes,
               std::ios::openmode mode = std::ios::trunc) const;
    void set_mode(const std::string& name, mode_t mode) const;

private:
    std::string dir_;
};

// PC colour numbers as the terminal's palette shows them.
inline constexpr int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// A blank cell in the menu's colours: grey on blue.
inline constexpr Cell menu_blank{U' ', ansi[7], ansi[1], false, false, false};

// The start-up screen's rows 1 to 15, trailing blanks removed.
inline constexpr const char* menu_rows[15] = {
    "",
    " Stampante NON Pronta !!!!!",
    "",
    " Bifolix per Canon BJC 610  by Tarvo, v.1.0",
    "",
    " 1=Iniz Prn     2=Pagina Data etc",
    " 3=Elite        4=Prova Prn",
    " 5=Cls          6=Prn ON   7=Prn OFF",
    " 8=Dos          9=Cambia TAB",
    " 0=Esce         Return=Legge/Stampa",
    "",
    "",
    " PAGINA=OFF  ELITE=OFF   STAMPANTE=OFF  TAB = 8",
    "",
    " Scegli il Comando",
};

inline constexpr const char* missing_printer = "/nonexistent/printer";

// The program in a 25 x 80 terminal, its printer a missing path; env is applied after that, so
// it may name another printer.
Terminal::Options program(Environment env = {}, std::string cwd = "");

// The program run from /bin/sh -c in the terminal, in box's folder. The shell records `stty -g`
// in box's files "before" and "after" the run and the exit status in "status", then runs
// `after`. before_program stands in front of the program on its command line ("printf 1 | "),
// which then gets --keys. The printer is as for program().
Terminal::Options shell_around_program(const Sandbox& box, Environment env = {},
                                       const std::string& before_program = "",
                                       const std::string& after = "");

// Waits for the start-up menu's command entry on row 15.
void wait_for_menu(Terminal& t);
// Waits until the screen shows `text` somewhere with the cursor shown: an entry waiting there.
void wait_for_entry(Terminal& t, std::string_view text);

std::string trimmed(std::string row);  // trailing blanks removed

// The processes whose parent is `parent`, read from /proc.
std::vector<pid_t> children_of(pid_t parent);
// Sends `sig` to every child of `parent`; false when it has none.
bool signal_children(pid_t parent, int sig);
// The one child of `parent` (a shell's or strace's program); -1 if none came within 5 s.
pid_t only_child(pid_t parent);
// Waits, without reading the terminal, at most 5 s until process `pid` sits in system call
// `number`.
bool blocked_in(pid_t pid, long number);

// Everything `path` gives until its end: a FIFO is opened once its writer comes and read until
// the writer closes it. The descriptor is kept from the children the test starts.
std::string read_to_end(const std::string& path);

// "" when equal; else the sizes and where the two first differ, with the bytes around it
// escaped, so that a long printout stays readable.
std::string first_difference(std::string_view expected, std::string_view got);

// A printer on a pseudo-terminal: the program opens the slave by path(). The test keeps a slave
// descriptor of its own open, so the master never reads a hang-up when the program closes the
// device; the line settings are left to the program unless fill() is used. The master is read
// either by the caller (received, take) or, once start_reading() is called, by a thread.
class PrinterPty {
public:
    static constexpr std::size_t no_limit = std::string::npos;

    PrinterPty();
    ~PrinterPty();
    PrinterPty(const PrinterPty&) = delete;
    PrinterPty& operator=(const PrinterPty&) = delete;

    const std::string& path() const { return path_; }
    // The line's settings as they stand now.
    termios settings() const;

    // A thread drains the master from now on, up to `limit` bytes in all, then stops reading,
    // as a printer that runs out of paper would.
    void start_reading(std::size_t limit = no_limit);
    bool reached_limit();

    // Everything received since the start, once nothing more has come for quiet_ms.
    std::string received(int quiet_ms = 200);
    // What received() holds beyond what the last take() returned.
    std::string take(int quiet_ms = 200);
    // Waits until `count` bytes in all have come (at most timeout_ms), then as received().
    std::string wait_for_bytes(std::size_t count, int timeout_ms = 10000);

    // The far end goes away: the kernel hangs up every open slave descriptor.
    void hang_up();

    // Makes the line raw, then offers single bytes through the test's slave until `count` are
    // taken or the pty keeps refusing them; returns how many it took. Nobody must read the
    // master meanwhile.
    std::size_t fill(std::size_t count = no_limit);
    // Bytes a fresh pty takes while nobody reads it: the same for every pty.
    static std::size_t capacity();

private:
    bool thread_reads();  // whether the thread, not the caller, reads the master now
    void pump(int ms);    // reads what comes within ms, or lets the thread do it
    void read_loop();
    std::size_t size();

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::size_t limit_ = no_limit;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string got_;
    std::size_t taken_ = 0;
    std::thread reader_;
};

}  // namespace e2e
