// Menu command 8 in a real terminal (a pseudo-terminal read through libvterm) and in
// stream mode: the command's output on the program's screen, the 124-byte limit, the
// interpreter that cannot start, and the terminal lent to the command and taken back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>

#include "fixtures.hpp"
#include "harness.hpp"

namespace {

using e2e::menu_rows;
using e2e::program;
using e2e::Sandbox;
using e2e::shell_around_program;

// The menu's entry waiting on `row`.
::testing::AssertionResult menu_waits_on(e2e::Terminal& t, int row) {
    if (t.wait_until([&] {
            const e2e::CursorState c = t.cursor();
            return t.row(row) == " Scegli il Comando" && c.row == row && c.col == 20 && c.visible;
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no menu entry on row " << row << ", cursor " << t.cursor() << "\n"
           << t.screen_text();
}

// Command 8 from the menu on the start-up screen: its prompt comes on row 17.
void ask_for_command(e2e::Terminal& t) {
    ASSERT_TRUE(menu_waits_on(t, 15));
    t.type("8\r");
    ASSERT_TRUE(t.wait_until([&] { return t.row(17) == " Comando DOS ?" && t.cursor().col == 17; }))
        << t.screen_text();
}

bool raw_mode(const termios& tty) { return (tty.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

// Whether `stty -a` output names the setting switched on (not with a minus before it).
bool setting_on(const std::string& stty_a, const std::string& name) {
    std::istringstream words(stty_a);
    for (std::string word; words >> word;) {
        if (word == name || word == name + ";") return true;
    }
    return false;
}

TEST(Shell, OutputShowsBelowThePromptAndTheMenuBelowIt) {
    e2e::Terminal t(program());
    ask_for_command(t);
    t.type("echo hi\r");
    // The output starts on row 18, the menu on row 19; the window scrolled by 9 rows to
    // bring the menu's entry to row 24. Nothing was cleared: the first menu is still above.
    ASSERT_TRUE(menu_waits_on(t, 24));
    EXPECT_EQ(" 0=Esce         Return=Legge/Stampa", t.row(1));
    EXPECT_EQ(" PAGINA=OFF  ELITE=OFF   STAMPANTE=OFF  TAB = 8", t.row(4));
    EXPECT_EQ(" Scegli il Comando 8", t.row(6));
    EXPECT_EQ(" Comando DOS ?  echo hi", t.row(8));
    EXPECT_EQ("hi", t.row(9));
    for (int r = 10; r <= 24; ++r) EXPECT_EQ(menu_rows[r - 10], t.row(r)) << "row " << r;
    // The command wrote with the terminal's own attributes, not the program's colours.
    EXPECT_TRUE(t.cell(9, 1).fg_default);
    EXPECT_TRUE(t.cell(9, 1).bg_default);
    // The menu goes on working.
    t.type("5\r");
    ASSERT_TRUE(t.wait_for_row(15, " Scegli il Comando")) << t.screen_text();
    EXPECT_TRUE(menu_waits_on(t, 15));
}

std::string padded(std::string command, std::size_t size) {
    command += " #";
    command.resize(size, 'x');
    return command;
}

TEST(Shell, ACommandOf124BytesRunsAndOneOf125IsRefused) {
    Sandbox box;
    e2e::Terminal t(program());
    ask_for_command(t);
    const std::string run = padded("touch '" + box.path("ran124") + "'", 124);
    t.type(run + "\r");
    ASSERT_TRUE(menu_waits_on(t, 24));
    EXPECT_TRUE(box.exists("ran124"));

    t.type("5\r");
    ask_for_command(t);
    const std::string refused = padded("touch '" + box.path("ran125") + "'", 125);
    t.type(refused + "\r");
    // The entry takes two rows, so the error comes on row 19 and the pause below it.
    ASSERT_TRUE(t.wait_for_row(20, " Premi return")) << t.screen_text();
    EXPECT_EQ(" Errore n. 5", t.row(19));
    EXPECT_EQ(16, t.cursor().col);
    EXPECT_FALSE(box.exists("ran125"));
    t.type("\r");
    EXPECT_TRUE(menu_waits_on(t, 15));
    EXPECT_FALSE(box.exists("ran125"));
}

TEST(Shell, AnInterpreterThatCannotStartGivesError5) {
    Sandbox box;
    box.write("text", "not a program\n");
    box.set_mode("text", 0755);
    box.write("locked", "#!/bin/sh\ntouch '" + box.path("ran") + "'\n");
    box.set_mode("locked", 0644);
    for (const std::string& comspec : {box.path("missing"), box.path("missing/sh"), box.path(""),
                                       box.path("locked"), box.path("text"), std::string()}) {
        SCOPED_TRACE(comspec);
        e2e::Terminal t(program({{"COMSPEC", comspec}}));
        ask_for_command(t);
        t.type("echo hi\r");
        ASSERT_TRUE(t.wait_for_row(19, " Premi return")) << t.screen_text();
        EXPECT_EQ(" Errore n. 5", t.row(18));
        EXPECT_TRUE(raw_mode(t.tty_settings()));
        // The program has its console back: the pause and the menu work as ever.
        t.type("\r");
        ASSERT_TRUE(menu_waits_on(t, 15));
        t.type("5");
        ASSERT_TRUE(t.wait_for_row(15, " Scegli il Comando 5"));
        t.type("\r");
        EXPECT_TRUE(menu_waits_on(t, 15));
        EXPECT_EQ("", t.row(16));
        for (int r = 1; r <= 25; ++r) EXPECT_NE("hi", t.row(r)) << "row " << r;
    }
    EXPECT_FALSE(box.exists("ran"));
}

TEST(Shell, ComspecNamesTheInterpreter) {
    Sandbox box;
    box.write("interpreter",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + box.path("args") + "'\necho mine\n");
    box.set_mode("interpreter", 0755);
    e2e::Terminal t(program({{"COMSPEC", box.path("interpreter")}}));
    ask_for_command(t);
    // Blanks, quotes and a semicolon inside the text reach the interpreter as typed.
    t.type("echo \"a  b\"; exit 3\r");
    ASSERT_TRUE(menu_waits_on(t, 24));
    EXPECT_EQ("-c\necho \"a  b\"; exit 3\n", box.read("args"));
    EXPECT_EQ("mine", t.row(9));
}

TEST(Shell, ACommandThatLeavesTheCursorOnTheLastRow) {
    e2e::Terminal t(program());
    ask_for_command(t);
    // With the scroll region released the line feed on row 24 moves down to row 25.
    const std::string command = "printf '\\033[24;1Hx\\nlast'";
    t.type(command + "\r");
    // A line end first scrolls the window by one, then the menu's 14 line ends scroll it on.
    ASSERT_TRUE(menu_waits_on(t, 24));
    EXPECT_EQ(" Comando DOS ?  " + command, t.row(2));
    for (int r = 3; r <= 8; ++r) EXPECT_EQ("", t.row(r)) << "row " << r;
    EXPECT_EQ("x", t.row(9));
    for (int r = 10; r <= 24; ++r) EXPECT_EQ(menu_rows[r - 10], t.row(r)) << "row " << r;
    // Nothing of the screen is restored: the last row keeps what the command wrote.
    EXPECT_EQ("last", t.row(25));
}

TEST(Shell, TheTerminalIsLentAndTakenBack) {
    Sandbox box;
    e2e::Terminal t(shell_around_program(box));
    ask_for_command(t);
    t.type("stty -g > '" + box.path("inside") + "'; stty -a > '" + box.path("inside_a") + "'\r");
    ASSERT_TRUE(menu_waits_on(t, 24));
    // The command saw the settings the program found at its start: a cooked terminal.
    EXPECT_FALSE(box.read("before").empty());
    EXPECT_EQ(box.read("before"), box.read("inside"));
    const std::string stty_a = box.read("inside_a");
    for (const char* name : {"icanon", "echo", "isig", "icrnl", "opost"})
        EXPECT_TRUE(setting_on(stty_a, name)) << name << "\n" << stty_a;
    // Raw mode again: keys reach the entry one by one, and Ctrl+C is a key, not a signal.
    EXPECT_TRUE(raw_mode(t.tty_settings()));
    t.type("a\x1b[Db");
    ASSERT_TRUE(t.wait_for_row(24, " Scegli il Comando b")) << t.screen_text();
    EXPECT_EQ(2, t.cursor().shape);  // the underline of the overwrite mode again
    t.type("\x03");
    ASSERT_EQ(0, t.wait_exit());
    EXPECT_EQ(" Scegli il Comando b*Interruzione*", t.row(24));
    EXPECT_EQ("0\n", box.read("status"));
    EXPECT_EQ(box.read("before"), box.read("after"));
}

TEST(Shell, CtrlCStopsTheCommandNotTheProgram) {
    Sandbox box;
    e2e::Terminal::Options options = program();
    options.cwd = box.path(".");
    e2e::Terminal t(options);
    ask_for_command(t);
    t.type("touch started; sleep 5; touch finished\r");
    // Nothing comes on the screen meanwhile, so look for the file between short waits.
    for (int i = 0; i < 150 && !box.exists("started"); ++i) t.settle(20);
    ASSERT_TRUE(box.exists("started"));
    // While it runs: the cursor shown in the terminal's own shape where the program's output
    // stood, and the terminal's saved settings.
    t.settle(50);
    EXPECT_EQ((e2e::CursorState{18, 1, true, 1, t.cursor().blink}), t.cursor());
    EXPECT_FALSE(raw_mode(t.tty_settings()));
    t.type("\x03");
    ASSERT_TRUE(t.wait_until([&] { return t.row(24) == " Scegli il Comando"; }, 3000))
        << t.screen_text();
    EXPECT_TRUE(t.running());
    EXPECT_FALSE(box.exists("finished"));
    EXPECT_TRUE(raw_mode(t.tty_settings()));
    t.type("0\r");
    const int status = t.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(Shell, KeysTypedWhileTheCommandRunsReachTheMenuAfterIt) {
    e2e::Terminal t(program());
    ask_for_command(t);
    t.type("sleep 0.3\r");
    ASSERT_TRUE(t.wait_until([&] { return t.cursor().shape == 1 && !raw_mode(t.tty_settings()); }));
    t.type("6\r");  // the terminal's own echo shows them meanwhile
    ASSERT_TRUE(t.wait_for_row(2, " Stampante OK !!", 3000)) << t.screen_text();
    EXPECT_TRUE(menu_waits_on(t, 15));
}

TEST(Shell, StreamModeKeepsTheOutputInOrder) {
    const e2e::StreamResult r = e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "8\necho A\n0\n",
                                                {{"BIFOLIX_PRINTER", "/nonexistent"}});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    const std::string expected =
        " Scegli il Comando 8\n\n Comando DOS ?  echo A\nA\n\n Stampante NON Pronta !!!!!\n";
    EXPECT_NE(std::string::npos, r.out.find(expected)) << r.out;
    EXPECT_EQ("", r.err);
}

// The program ignores Ctrl+C, Ctrl+\\ and the file-size signal while the command runs and
// handles the others: the command gets each at its default, and none blocked.
TEST(Shell, TheCommandGetsTheSignalsAtTheirDefaults) {
    const e2e::StreamResult r = e2e::run_stream({BIFOLIX_BINARY, "--keys"},
                                                "8\ngrep -E '^Sig(Blk|Ign)' /proc/self/status\n0\n",
                                                {{"BIFOLIX_PRINTER", "/nonexistent"}});
    ASSERT_TRUE(WIFEXITED(r.status));
    unsigned long long signals = 0;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
        signals |= 1ull << (sig - 1);
    for (const std::string field : {"SigBlk:", "SigIgn:"}) {
        SCOPED_TRACE(field);
        const std::size_t at = r.out.find("\n" + field);
        ASSERT_NE(std::string::npos, at) << r.out;
        const unsigned long long set =
            std::stoull(r.out.substr(at + 1 + field.size()), nullptr, 16);
        EXPECT_EQ(0u, set & signals) << std::hex << set;
    }
}

}  // namespace
