// The program under the blows a real system deals: stopped and continued from outside, the
// terminal resized away and back, standard output closed or left non-blocking by another
// program and read with pauses, a printer that is a terminal, a file whose read would block,
// odd settings and arguments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"
#include "sheet_model.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::PrinterPty;
using e2e::Sandbox;
using namespace e2e::sheet_model;

bool raw(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::vector<std::string> all_rows(const e2e::Terminal& t, int rows = 25) {
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r) out.push_back(t.row(r));
    return out;
}

// SIGTSTP from another process: the terminal given back while stopped, taken back and drawn
// again from the model on SIGCONT, the entry going on where it was.
TEST(Robustness, StopAndContinueFromOutside) {
    // A job of its own, as a shell with job control runs it: only such a job can be stopped.
    Sandbox box;
    e2e::Terminal::Options options = e2e::program({}, box.dir());
    options.as_job = true;
    e2e::Terminal t(options);
    e2e::wait_for_menu(t);
    const std::vector<pid_t> children = e2e::children_of(t.pid());
    ASSERT_EQ(1u, children.size());
    const pid_t pid = children[0];
    t.type("ab");
    ASSERT_TRUE(t.wait_for_row(15, " Scegli il Comando ab"));
    t.settle();
    const std::vector<std::string> before = all_rows(t);
    const e2e::CursorState cursor = t.cursor();
    ASSERT_TRUE(raw(t.tty_settings()));

    ASSERT_EQ(0, kill(pid, SIGTSTP));
    ASSERT_TRUE(t.wait_until([&] { return e2e::is_stopped(pid); }));
    t.settle();
    EXPECT_FALSE(raw(t.tty_settings()));  // the user's settings while it is stopped
    EXPECT_TRUE(t.cursor().visible);

    ASSERT_EQ(0, kill(pid, SIGCONT));
    ASSERT_TRUE(t.wait_until([&] {
        return raw(t.tty_settings()) && all_rows(t) == before && t.cursor() == cursor;
    })) << t.screen_text();
    EXPECT_EQ(e2e::ansi[4], t.cell(13, 2).fg);  // the status line in its colours again
    EXPECT_EQ(e2e::ansi[2], t.cell(13, 2).bg);

    t.type("c\x1b[DX");  // Left reaches the program as a key, not as echoed bytes
    EXPECT_TRUE(t.wait_for_row(15, " Scegli il Comando abX")) << t.screen_text();
    t.type("\x03");
    ASSERT_EQ(0, t.wait_exit());
    EXPECT_EQ(" Scegli il Comando abX*Interruzione*", t.row(15));
}

// While a shell command has the terminal, a stop is the command's and the program's alike, and
// neither the continue nor a resize makes the program touch the terminal: it takes it back when
// the command ends and writes on below the command's output.
TEST(Robustness, StopAndResizeWhileACommandRunsAreTheCommands) {
    Sandbox box;
    e2e::Terminal::Options options = e2e::program({}, box.dir());
    options.as_job = true;
    e2e::Terminal t(options);
    e2e::wait_for_menu(t);
    const pid_t pid = e2e::children_of(t.pid()).at(0);
    t.type("8\r");
    e2e::wait_for_entry(t, " Comando DOS ?");
    t.type("echo prima; sleep 1; echo dopo\r");
    const auto row_reads = [&](const std::string& text) {
        for (int r = 1; r <= 25; ++r)
            if (t.row(r) == text) return true;
        return false;
    };
    ASSERT_TRUE(t.wait_until([&] { return row_reads("prima"); }));
    ASSERT_EQ(0, kill(-pid, SIGTSTP));  // the job's whole group, as Ctrl+Z in the command does
    ASSERT_TRUE(t.wait_until([&] { return e2e::is_stopped(pid); }));
    t.resize(30, 100);
    t.resize(25, 80);
    ASSERT_EQ(0, kill(-pid, SIGCONT));
    ASSERT_TRUE(t.wait_until([&] { return row_reads("dopo"); }, 10000)) << t.screen_text();
    ASSERT_TRUE(t.wait_until(
        [&] { return t.cursor().visible && t.row(t.cursor().row) == " Scegli il Comando"; }));
    const std::string screen = t.screen_text();
    // The command's output stayed; the menu follows it.
    EXPECT_LT(screen.find("\nprima\n"), screen.find("\ndopo\n"));
    EXPECT_LT(screen.find("\ndopo\n"), screen.rfind(" Bifolix per Canon BJC 610"));
    EXPECT_TRUE(raw(t.tty_settings()));
    t.type("0\r");
    EXPECT_EQ(0, t.wait_exit());
}

// A process group no shell watches over is never stopped by the system: then a stop from
// outside changes nothing and the program goes on in raw mode.
TEST(Robustness, StopWithoutAShellIsIgnored) {
    Sandbox box;
    e2e::Terminal t(e2e::program({}, box.dir()));
    e2e::wait_for_menu(t);
    ASSERT_EQ(0, kill(t.pid(), SIGTSTP));
    std::this_thread::sleep_for(200ms);
    t.settle();
    EXPECT_FALSE(e2e::is_stopped(t.pid()));
    EXPECT_TRUE(raw(t.tty_settings()));
    for (int r = 1; r <= 15; ++r) EXPECT_EQ(e2e::menu_rows[r - 1], t.row(r));
    t.type("0\r");
    EXPECT_EQ(0, t.wait_exit());
}

// After any resize the scroll region is set again and the screen drawn from the model: back at
// its size the terminal shows the menu exactly, and further output scrolls the window alone.
TEST(Robustness, ResizeAwayAndBack) {
    struct Case {
        int rows;
        int cols;
    };
    for (const Case away : {Case{8, 60}, Case{40, 120}}) {
        SCOPED_TRACE(std::to_string(away.rows) + "x" + std::to_string(away.cols));
        Sandbox box;
        e2e::Terminal t(e2e::program({}, box.dir()));
        e2e::wait_for_menu(t);
        t.resize(away.rows, away.cols);
        t.settle(200);
        t.resize(25, 80);
        ASSERT_TRUE(t.wait_until([&] {
            for (int r = 1; r <= 15; ++r)
                if (t.row(r) != e2e::menu_rows[r - 1]) return false;
            return t.row(16).empty() && t.cursor().visible && t.cursor().row == 15 &&
                   t.cursor().col == 20;
        })) << t.screen_text();
        EXPECT_EQ(e2e::ansi[2], t.cell(13, 2).bg);
        EXPECT_EQ(e2e::ansi[1], t.cell(20, 1).bg);  // every cell in the menu's colours

        // The test line and the menu below it: 19 rows from row 16 scroll the window.
        t.type("4\r");
        ASSERT_TRUE(t.wait_until([&] {
            return t.row(24) == " Scegli il Comando" && t.cursor().visible;
        })) << t.screen_text();
        EXPECT_EQ("", t.row(25));  // the last row stays out of the window
        EXPECT_EQ(" PAGINA=OFF  ELITE=OFF   STAMPANTE=OFF  TAB = 8", t.row(22));
        t.type("0\r");
        EXPECT_EQ(0, t.wait_exit());
    }
}

// A closed standard output gets /dev/null before the printer is opened: the printer receives
// the set-up sequence and nothing of the screen.
TEST(Robustness, ClosedStandardOutputIsNeverThePrinter) {
    PrinterPty printer;
    printer.start_reading();
    const e2e::StreamResult r =
        e2e::run_stream({"/bin/sh", "-c", "exec \"$0\" --keys >&-", BIFOLIX_BINARY}, "1\n0\n",
                        {{"BIFOLIX_PRINTER", printer.path()}});
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    EXPECT_EQ(
        "\x1b@\x1bM\x1b\x0f\x1b"
        "0\r\n",
        printer.received());
}

// Output left non-blocking by another program and read with pauses loses nothing: a sheet of
// two-byte glyphs is more than a terminal's queue holds, twelve sheets more than a pipe's.
TEST(Robustness, NonBlockingOutputReadWithPausesLosesNothing) {
    {
        SCOPED_TRACE("a terminal");
        Sandbox box;
        std::vector<std::string> lines;
        for (int k = 0; k < 200; ++k) lines.push_back(std::to_string(k) + std::string(78, '\x85'));
        box.write("A.TXT", file_bytes(lines));
        e2e::Terminal::Options options = program(box.dir(), tall_rows);
        options.nonblocking_output = true;
        e2e::Terminal t(options);
        ASSERT_TRUE(t.wait_for_row(15, " Scegli il Comando"));
        t.type("\r");
        t.type("A.TXT\r");
        std::this_thread::sleep_for(300ms);  // nobody reads: the terminal's queue fills
        ASSERT_TRUE(t.wait_for_text(" Premi Return per pagina n. 2  di  2")) << t.screen_text();
        const int first = 20;  // the count line is on row 19
        for (int i = 0; i < 160; ++i)
            ASSERT_EQ(
                e2e::trimmed(e2e::cp437_to_utf8(slots_of(lines)[static_cast<std::size_t>(i)])),
                t.row(first + i))
                << "sheet row " << i + 1;
        t.type("0\r");
        t.type("0\r");
        EXPECT_EQ(0, t.wait_exit());
    }
    {
        SCOPED_TRACE("a pipe");
        Sandbox box;
        const std::vector<std::string> lines = numbered_lines('N', 12 * 160);
        box.write("N.TXT", file_bytes(lines));
        const e2e::StreamResult r =
            e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "\nN.TXT\n" + std::string(11, '\n') + "0\n",
                            {}, 60000, box.dir(), {.slow_nonblocking_reader = true});
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        Rows rows;
        rows.menu({});
        rows.file_command("N.TXT", lines.size());
        const std::vector<std::string> slots = slots_of(lines);
        for (int sheet = 1; sheet <= 12; ++sheet) {
            rows.sheet(slots, static_cast<std::size_t>(sheet - 1) * 160);
            if (sheet < 12) rows.prompt(sheet + 1, 12);
        }
        rows.end_of_file("N.TXT");
        rows.menu({});
        rows.command("0");
        EXPECT_GT(r.out.size(), 100'000u);
        EXPECT_EQ("", e2e::first_difference(rows.stream(), r.out));
    }
}

// A printer that is a terminal has its own settings back after the run, a signal's end included.
TEST(Robustness, PrinterTerminalGetsItsSettingsBack) {
    {
        SCOPED_TRACE("command 0");
        PrinterPty printer;
        printer.start_reading();
        const termios before = printer.settings();
        ASSERT_FALSE(raw(before));
        const e2e::StreamResult r = e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "1\n0\n",
                                                    {{"BIFOLIX_PRINTER", printer.path()}});
        ASSERT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(10u, printer.received().size());
        EXPECT_TRUE(same_settings(before, printer.settings()));
    }
    // SIGTERM ends the run through its give-back; SIGQUIT ends it at once from the handler.
    for (const int sig : {SIGTERM, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        Sandbox box;
        PrinterPty printer;
        printer.start_reading();
        const termios before = printer.settings();
        e2e::Terminal t(e2e::program({{"BIFOLIX_PRINTER", printer.path()}}, box.dir()));
        e2e::wait_for_menu(t);
        t.type("1\r");
        ASSERT_EQ(10u, printer.wait_for_bytes(10).size());
        ASSERT_TRUE(t.wait_until([&] { return t.cursor().visible && t.cursor().row > 15; }));
        EXPECT_FALSE(same_settings(before, printer.settings()));  // raw while it prints
        ASSERT_EQ(0, kill(t.pid(), sig));
        const int status = t.wait_exit();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(sig, WTERMSIG(status));
        EXPECT_TRUE(same_settings(before, printer.settings()));
        EXPECT_TRUE(t.cursor().visible);
    }
}

// A pseudo-file whose read would wait for ever (the kernel's trace pipe, a regular file of size
// 0) is read as far as it has data: none, so it is a file without lines, which ends the run.
TEST(Robustness, FileThatWouldBlockEndsAsAFile) {
    Sandbox box;
    const std::string trace = box.path("trace");
    ::mkdir(trace.c_str(), 0755);
    if (::mount("nodev", trace.c_str(), "tracefs", 0, nullptr) != 0)
        GTEST_SKIP() << "no tracefs to mount here (" << std::strerror(errno) << ")";
    struct stat info {};
    ASSERT_EQ(0, ::stat((trace + "/trace_pipe").c_str(), &info));
    ASSERT_TRUE(S_ISREG(info.st_mode));
    ::mkfifo(box.path("fifo").c_str(), 0600);
    const e2e::StreamResult r = e2e::run_stream(
        {BIFOLIX_BINARY, "--keys"}, "\nfifo\n\n\ntrace/trace_pipe\n", {}, 20000, box.dir());
    ::umount2(trace.c_str(), MNT_DETACH);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    EXPECT_NE(std::string::npos, r.out.find(" Errore n. 75 "));  // a FIFO, as ever
    EXPECT_NE(std::string::npos,
              r.out.find(" File trace/trace_pipe di  0   linee e di  0  Pagine\n"))
        << r.out;
}

TEST(Robustness, SettingsAndArgumentsOfAnyLength) {
    for (const std::string& timeout :
         {"1" + std::string(400, '0'), "0." + std::string(400, '0') + "1"}) {
        const e2e::StreamResult r = e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "0\n",
                                                    {{"BIFOLIX_PRINTER_TIMEOUT", timeout}});
        EXPECT_EQ(0, WEXITSTATUS(r.status)) << r.err;
    }
    // A control byte of a value is shown as an escape, never sent raw to the user's terminal.
    const e2e::StreamResult argument = e2e::run_stream({BIFOLIX_BINARY, "--\x1b[2J"}, "");
    EXPECT_EQ(2, WEXITSTATUS(argument.status));
    EXPECT_NE(std::string::npos, argument.err.find("'--\\e[2J'")) << argument.err;
    const e2e::StreamResult file = e2e::run_stream({BIFOLIX_BINARY, "\x1b[2J"}, "");
    EXPECT_EQ(1, WEXITSTATUS(file.status));
    EXPECT_NE(std::string::npos, file.err.find("bifolix: \\e[2J: Errore n. 53")) << file.err;
    const e2e::StreamResult bell =
        e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "0\n", {{"BIFOLIX_PRINTER_TIMEOUT", "\a1"}});
    EXPECT_EQ(2, WEXITSTATUS(bell.status));
    EXPECT_NE(std::string::npos, bell.err.find("'\\x071'")) << bell.err;
    for (const std::string& err : {argument.err, file.err, bell.err}) {
        for (char c : err) EXPECT_TRUE(c == '\n' || (c >= 32 && c != 127)) << int(c);
    }
}

}  // namespace
