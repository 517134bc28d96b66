// Proves the end-to-end harness against small shell children whose output is known, so a failing
// program test points at the program, not at the pty plumbing or at libvterm.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <climits>
#include <string>
#include <vector>

using namespace std::string_literals;
using e2e::Cell;
using e2e::CursorState;
using e2e::Terminal;

namespace {

// A child that writes each chunk as it is, pausing between them so they arrive in separate reads.
Terminal::Options printing(const std::vector<std::string>& chunks) {
    // The word "sh" becomes $0 and the first chunk $1, printed at once; the others follow 0.1 s
    // apart. With the %s format, backslashes and percent signs in a chunk are printed unchanged.
    Terminal::Options options{
        .args = {"/bin/sh", "-c",
                 "printf '%s' \"$1\"; shift; for c; do sleep 0.1; printf '%s' \"$c\"; done", "sh"}};
    options.args.insert(options.args.end(), chunks.begin(), chunks.end());
    return options;
}

Terminal::Options shell(const std::string& script) {
    return Terminal::Options{.args = {"/bin/sh", "-c", script}};
}

constexpr int kNone = -1;
// What an untouched or erased cell reads as: a blank, no palette index, no blinking, both colours
// default.
const Cell kBlank{U' ', kNone, kNone, false, true, true};

}  // namespace

TEST(HarnessScreen, ShowsRowsOfText) {
    struct Case {
        std::string bytes;
        std::vector<std::string> rows;  // from row 1
    };
    // Rows past the end of a list are not checked. In the last case a, b and c fill the region of
    // rows 2 to 4; the line feed on row 4 moves b and c up, and the carriage return added by the
    // pty puts d in column 1.
    const Case cases[] = {
        {"\033[3;5HX", {"", "", "    X"}},
        {"a\nb", {"a", "b"}},  // the pty's own ONLCR turns LF into CR LF
        {"\xe2\x98\xba", {"\xe2\x98\xba"}},
        {"a\033[2;1H" + e2e::cp437_to_utf8("\x85\xc4\x01\x7f\xff"), {"a", "à─☺⌂\u00a0"}},
        {std::string(85, 'w'), {std::string(80, 'w'), "wwwww"}},
        // LF on the bottom margin scrolls only the region; the row below it stays.
        {"\033[2J\033[1;1Htop\033[5;1Hbottom\033[2;4r\033[2;1Ha\033[3;1Hb\033[4;1Hc\nd",
         {"top", "b", "c", "d", "bottom"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Terminal t(printing({c.bytes}));
        // A time-out fails here too: -1 has all its low bits set, so WIFEXITED is false for it.
        ASSERT_TRUE(WIFEXITED(t.wait_exit()));
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(c.rows[i], t.row(static_cast<int>(i) + 1)) << t.screen_text();
        }
        std::string written;  // what the program wrote, as the pty's ONLCR passes it on
        // "a\nb" is expected back as "a\r\nb". raw_output holds the bytes as read, before libvterm
        // sees them, so this checks the pty separately from the screen.
        for (char ch : c.bytes) written += ch == '\n' ? "\r\n" : std::string(1, ch);
        EXPECT_EQ(written, t.raw_output());
    }
}

TEST(HarnessScreen, ReadsCellColoursAndBlink) {
    struct Case {
        std::string bytes;
        int col;
        Cell cell;
    };
    // Each case looks at one cell of row 1. Reading Y after SGR 0 shows that the reset clears both
    // blinking and colour, and column 80 shows that an erase reaches the right edge.
    const Case cases[] = {
        {"X", 1, {U'X', kNone, kNone, false, true, true}},
        {"\033[37;44mX", 1, {U'X', 7, 4, false, false, false}},
        {"\033[30;47mX", 1, {U'X', 0, 7, false, false, false}},
        {"\033[90;41mX", 1, {U'X', 8, 1, false, false, false}},
        {"\033[97;40;5mX", 1, {U'X', 15, 0, true, false, false}},
        {"\033[5;33mX\033[0mY", 2, {U'Y', kNone, kNone, false, true, true}},
        {"\033[46m\033[K", 80, {U' ', kNone, 6, false, true, false}},  // erase takes the background
        {"\xe2\x98\xba", 1, {U'\u263a', kNone, kNone, false, true, true}},
        {"ab\033[2J", 1, kBlank},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Terminal t(printing({c.bytes}));
        ASSERT_TRUE(WIFEXITED(t.wait_exit()));
        // Compares all six fields at once, so a wrong default flag fails even when the index is
        // right.
        EXPECT_EQ(c.cell, t.cell(1, c.col));
    }
}

TEST(HarnessScreen, TracksCursorBellsAndTitle) {
    constexpr int block = VTERM_PROP_CURSORSHAPE_BLOCK;
    constexpr int underline = VTERM_PROP_CURSORSHAPE_UNDERLINE;
    struct Case {
        std::vector<std::string> chunks;
        CursorState cursor;
        int bells;
        std::string title;
    };
    const Case cases[] = {
        {{""}, {1, 1, true, block, true}, 0, ""},
        {{"\033[5;7H"}, {5, 7, true, block, true}, 0, ""},
        {{"abc"}, {1, 4, true, block, true}, 0, ""},
        {{"\033[?25l"}, {1, 1, false, block, true}, 0, ""},
        {{"\033[?25l\033[?25h"}, {1, 1, true, block, true}, 0, ""},
        {{"\033[3 q"}, {1, 1, true, underline, true}, 0, ""},
        {{"\033[3 q\033[1 q"}, {1, 1, true, block, true}, 0, ""},
        {{"\033[4 q"}, {1, 1, true, underline, false}, 0, ""},
        {{"\033[3 q\033[0 q"}, {1, 1, true, block, true}, 0, ""},
        {{"\a\a", "\a"}, {1, 1, true, block, true}, 3, ""},
        {{"\033]2;Bifolix\a"}, {1, 1, true, block, true}, 0, "Bifolix"},
        {{"\033]0;x\033\\\a"}, {1, 1, true, block, true}, 1, "x"},
        // A title split across reads, up to the ESC of its ending.
        {{"\033]2;ab", "cd\033", "\\z"}, {1, 2, true, block, true}, 0, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.chunks));
        Terminal t(printing(c.chunks));
        ASSERT_TRUE(WIFEXITED(t.wait_exit()));
        EXPECT_EQ(c.cursor, t.cursor());
        EXPECT_EQ(c.bells, t.bells());
        EXPECT_EQ(c.title, t.title());
    }
}

TEST(HarnessTerminal, AnswersCursorPositionReport) {
    // Raw mode lets dd get the answer without a line end, and -echo keeps it off the screen. The
    // count of 6 is the exact length of ESC [ 5 ; 7 R.
    Terminal t(
        shell("stty raw -echo; printf '\\033[5;7H\\033[6n'; reply=$(dd bs=1 count=6 2>/dev/null); "
              "printf '\\033[10;1H'; printf '%s' \"$reply\" | od -An -tx1"));
    // The program receives its answer only while this call pumps, since feed is what sends it.
    EXPECT_TRUE(t.wait_for_text("1b 5b 35 3b 37 52")) << t.screen_text();  // ESC [ 5 ; 7 R
    EXPECT_NE(std::string::npos, t.raw_output().find("\033[6n"));
}

TEST(HarnessTerminal, TypesIntoTheProgram) {
    Terminal t(shell("stty -echo; printf 'ready\\n'; read line; printf 'got %s\\n' \"$line\""));
    // "ready" is printed after echo has been turned off; typing sooner could leave an echoed
    // "hello" on the screen.
    ASSERT_TRUE(t.wait_for_row(1, "ready"));
    // Return sends CR, which the terminal's default input setting turns into the line feed that
    // read waits for.
    t.type("hello\r");
    EXPECT_TRUE(t.wait_for_row(2, "got hello")) << t.screen_text();
}

TEST(HarnessTerminal, ReportsExitStatus) {
    struct Case {
        std::string script;
        bool exited;
        int code;  // exit status, or the signal
    };
    const Case cases[] = {
        {"exit 3", true, 3},
        {"printf done; exit 0", true, 0},
        {"kill -TERM $$", false, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Terminal t(shell(c.script));
        const int status = t.wait_exit();
        // -1 would mean a time-out, and taking it apart as a status would mislead.
        ASSERT_NE(-1, status);
        EXPECT_EQ(c.exited, WIFEXITED(status));
        EXPECT_EQ(c.code, c.exited ? WEXITSTATUS(status) : WTERMSIG(status));
        // A timeout of 0 is enough, because the status was kept when the child was reaped.
        EXPECT_EQ(status, t.wait_exit(0));  // again, once reaped
        EXPECT_FALSE(t.running());
    }
    Terminal done(shell("printf done"));
    EXPECT_TRUE(done.wait_for_text("done"));  // exits while nobody waits on it
    // Gives the shell time to exit, so that wait_exit starts with a child that has already ended.
    usleep(100 * 1000);
    EXPECT_EQ(0, done.wait_exit());
    EXPECT_EQ("done", done.row(1));
}

TEST(HarnessTerminal, TimesOutAndKillsOnDestruction) {
    // Declared outside the block, so the pid is still known after the destructor has run.
    pid_t pid = 0;
    {
        Terminal t(shell("sleep 30"));
        pid = t.pid();
        // The time-out itself does not kill the child; the next line finds it still running.
        EXPECT_EQ(-1, t.wait_exit(100));
        EXPECT_TRUE(t.running());
        EXPECT_FALSE(t.wait_for_text("never", 100));
    }
    // Signal 0 just asks whether the process exists. An unreaped zombie would still count as
    // existing, so -1 shows that the destructor waited for it too.
    EXPECT_EQ(-1, kill(pid, 0));  // killed and reaped
}

TEST(HarnessTerminal, SetsUpTheChild) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char dir_template[] = "/tmp/e2e-harness-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir_template));
    char dir[PATH_MAX];
    // pwd -P prints a path without symbolic links, so the expected path is resolved the same way.
    ASSERT_NE(nullptr, realpath(dir_template, dir));

    struct Case {
        Terminal::Options options;
        std::string row1;
    };
    // The "linux" case shows that options.env wins over the harness's own TERM. The one with HOME
    // shows a variable removed rather than set to nothing, since ${HOME-none} falls back only when
    // HOME is unset.
    const Case cases[] = {
        {shell("stty size"), "25 80"},
        {{.args = {"/bin/sh", "-c", "stty size"}, .rows = 30, .cols = 100}, "30 100"},
        {shell("printf %s \"$TERM\""), "xterm-256color"},
        {{.args = {"/bin/sh", "-c", "printf %s \"$TERM\""}, .env = {{"TERM", "linux"}}}, "linux"},
        {{.args = {"/bin/sh", "-c", "printf %s \"$A.$B\""}, .env = {{"A", "1"}, {"B", "2"}}},
         "1.2"},
        {{.args = {"/bin/sh", "-c", "printf %s \"${HOME-none}\""},
          .env = {{"HOME", std::string(e2e::unset_value)}}},
         "none"},
        {{.args = {"/bin/sh", "-c", "pwd -P"}, .cwd = dir}, dir},
        {{.args = {"e2e-no-such-program"}}, "e2e: cannot run e2e-no-such-program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.args.back());
        Terminal t(c.options);
        // The status is not checked, because the program that cannot be found ends with 127.
        t.wait_exit();
        EXPECT_EQ(c.row1, t.row(1));
    }
    rmdir(dir);
}

TEST(HarnessTerminal, ReadsTerminalSettings) {
    struct Case {
        std::string script;
        bool cooked;
    };
    // The sleep keeps the program, and with it the slave side, alive while the settings are read;
    // the destructor ends it early.
    const Case cases[] = {
        {"printf ready; sleep 5", true},
        {"stty raw -echo; printf ready; sleep 5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Terminal t(shell(c.script));
        // "ready" comes after stty, so the settings are in force once it is seen.
        ASSERT_TRUE(t.wait_for_text("ready"));
        const termios settings = t.tty_settings();
        EXPECT_EQ(c.cooked, (settings.c_lflag & ECHO) != 0);
        EXPECT_EQ(c.cooked, (settings.c_lflag & ICANON) != 0);
        EXPECT_EQ(c.cooked, (settings.c_oflag & OPOST) != 0);
    }
}

TEST(HarnessStream, RunsOnPipes) {
    const std::string big(1 << 20, 'q');  // more than any pipe holds: both sides must flow
    struct Case {
        std::vector<std::string> args;
        std::string input;
        e2e::Environment env;
        int timeout_ms;
        std::string out;
        std::string err;
        int exit_code;  // -1: killed for taking too long
    };
    // The s suffix makes a std::string that keeps the NUL and what follows it; a plain literal
    // would be cut there. "pipes" is printed only if neither stdin nor stdout is a terminal.
    const Case cases[] = {
        {{"cat"}, "a\0b\r\n\xff"s, {}, 20000, "a\0b\r\n\xff"s, "", 0},
        {{"cat"}, big, {}, 20000, big, "", 0},
        {{"true"}, big, {}, 20000, "", "", 0},  // never reads its input
        {{"/bin/sh", "-c", "cat >/dev/null; echo oops >&2; exit 4"},
         "x",
         {},
         20000,
         "",
         "oops\n",
         4},
        {{"/bin/sh", "-c", "printf %s \"$V\""}, "", {{"V", "1"}}, 20000, "1", "", 0},
        {{"/bin/sh", "-c", "test -t 0 || test -t 1 || printf pipes"},
         "",
         {},
         20000,
         "pipes",
         "",
         0},
        {{"sleep", "30"}, "", {}, 200, "", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const e2e::StreamResult r = e2e::run_stream(c.args, c.input, c.env, c.timeout_ms);
        // Compared with == inside EXPECT_TRUE so that a failure prints the first 80 bytes and not
        // a whole mebibyte.
        EXPECT_TRUE(r.out == c.out) << testing::PrintToString(r.out.substr(0, 80));
        EXPECT_EQ(c.err, r.err);
        // A killed program has the status -1, which is not an exit status, so the exit code is
        // checked only in the other branch.
        if (c.exit_code < 0) {
            EXPECT_EQ(-1, r.status);
        } else {
            ASSERT_TRUE(WIFEXITED(r.status));
            EXPECT_EQ(c.exit_code, WEXITSTATUS(r.status));
        }
    }
}
