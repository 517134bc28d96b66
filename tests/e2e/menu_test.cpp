// The menu in a real terminal (a pseudo-terminal read through libvterm) and
// in stream mode: the start-up screen, the commands, the ends of the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fixtures.hpp"
#include "harness.hpp"

namespace {

using e2e::ansi;
using e2e::menu_blank;
using e2e::menu_rows;
using e2e::program;
using e2e::Sandbox;
using e2e::shell_around_program;
using e2e::wait_for_menu;

// The status line once the menu is drawn again on a cleared screen.
std::string status_after(e2e::Terminal& t, std::string_view keys) {
    // An untouched menu already shows the bare prompt on row 15, so the settle comes before the
    // wait; without it the wait could pass on the old screen and return the old status line.
    t.type(keys);
    t.settle(150);
    // Rows are compared without trailing blanks: a typed command still standing after the prompt
    // makes the row differ, so a match means a fresh prompt. The result of the wait is not
    // checked; the caller's comparison of row 13 tells.
    t.wait_until([&] { return t.row(15) == " Scegli il Comando" && t.cursor().row == 15; });
    return t.row(13);
}

TEST(Menu, StartUpScreen) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    for (int r = 1; r <= 15; ++r) EXPECT_EQ(menu_rows[r - 1], t.row(r)) << "row " << r;
    for (int r = 16; r <= 25; ++r) EXPECT_EQ("", t.row(r)) << "row " << r;
    EXPECT_EQ(15, t.cursor().row);
    EXPECT_EQ(20, t.cursor().col);
    for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            // ASSERT stops at the first wrong cell, where EXPECT could report up to 25 x 80 = 2000
            // of them.
            const e2e::Cell cell = t.cell(r, c);
            // The status text is 47 characters at start-up, and the blank written after it is
            // coloured too, which makes 48 cells.
            const bool status = r == 13 && c <= 48;
            ASSERT_EQ(status ? ansi[4] : ansi[7], cell.fg) << r << "," << c;
            ASSERT_EQ(status ? ansi[2] : ansi[1], cell.bg) << r << "," << c;
            ASSERT_FALSE(cell.blink);
        }
    }
    // The loop looks at colours and blink only; here the last corner is compared with the shared
    // blank cell.
    EXPECT_EQ(menu_blank, t.cell(25, 80));
}

// One session runs through the table, so each status builds on the steps before it and their order
// matters.
TEST(Menu, CommandsChangeTheStatusLine) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    struct Step {
        std::string keys;
        std::string status;
    };
    // Command 2 toggles PAGINA, 6 and 7 turn STAMPANTE on and off, and 5 leaves the line as it
    // stands. Command 9 takes a second entry for TAB: an empty one gives 0 and does not keep the
    // earlier 2.5.
    const Step steps[] = {
        {"2\r", " PAGINA=ON  ELITE=OFF   STAMPANTE=OFF  TAB = 8"},
        {"2\r", " PAGINA=OFF  ELITE=OFF   STAMPANTE=OFF  TAB = 8"},
        {"3\r", " PAGINA=OFF  ELITE=ON    STAMPANTE=OFF  TAB = 8"},
        {"6\r", " PAGINA=OFF  ELITE=ON    STAMPANTE=ON  TAB = 8"},
        {"7\r", " PAGINA=OFF  ELITE=ON    STAMPANTE=OFF  TAB = 8"},
        {"5\r", " PAGINA=OFF  ELITE=ON    STAMPANTE=OFF  TAB = 8"},
        {"9\r2.5\r", " PAGINA=OFF  ELITE=ON    STAMPANTE=OFF  TAB = 2.5"},
        {"9\r\r", " PAGINA=OFF  ELITE=ON    STAMPANTE=OFF  TAB = 0"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.keys);
        EXPECT_EQ(s.status, status_after(t, s.keys)) << t.screen_text();
    }
    t.type("6\r");
    ASSERT_TRUE(t.wait_for_row(2, " Stampante OK !!"));
    // The status line cells are red on green, 47 written cells with ELITE on.
    EXPECT_EQ(ansi[4], t.cell(13, 47).fg);
    // ELITE=ON is padded to the width of OFF but STAMPANTE=ON is not, so the line is one cell
    // shorter than the 48 at start-up and column 48 has the plain background again.
    EXPECT_EQ(ansi[1], t.cell(13, 48).bg);
}

TEST(Menu, TabEntryAsksAgainForABadValue) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    t.type("9\r");
    // The prompt moves down three rows for a refused entry: a blank row, the redo message, then
    // the prompt again, from row 18 to row 21.
    ASSERT_TRUE(t.wait_for_row(18, " Nuovo Valore TAB ?")) << t.screen_text();
    t.type("8,5\r");
    ASSERT_TRUE(t.wait_for_row(21, " Nuovo Valore TAB ?")) << t.screen_text();
    EXPECT_EQ(" Nuovo Valore TAB ?  8,5", t.row(18));
    EXPECT_EQ("", t.row(19));
    EXPECT_EQ("Ricominciare da capo", t.row(20));
    // 1E39 is beyond the single-precision range, about 3.4E38, so an Overflow row comes before the
    // redo message and the redo takes four rows, not three.
    t.type("1E39\r");
    // The fourth row of the redo scrolls the window by one.
    ASSERT_TRUE(t.wait_for_row(24, " Nuovo Valore TAB ?")) << t.screen_text();
    // The new prompt would fall on row 25. It lands on 24 instead, and the older prompts move up
    // with it, from 18 to 17 and from 21 to 20.
    EXPECT_EQ(" Nuovo Valore TAB ?  8,5", t.row(17));
    EXPECT_EQ(" Nuovo Valore TAB ?  1E39", t.row(20));
    EXPECT_EQ("", t.row(21));
    EXPECT_EQ("Overflow", t.row(22));
    EXPECT_EQ("Ricominciare da capo", t.row(23));
    EXPECT_EQ(24, t.cursor().row);
    // The prompt is 19 characters and two blanks follow it, so an entry starts in column 22.
    EXPECT_EQ(22, t.cursor().col);
    t.type("12\r");
    // The value has been typed already; the empty keys only wait for the menu and read its status
    // line.
    EXPECT_EQ(" PAGINA=OFF  ELITE=OFF   STAMPANTE=OFF  TAB = 12", status_after(t, ""));
}

// A command is matched as typed, not as a number: a blank on either side or a leading zero makes
// it another line. Each case needs a new terminal because the run is left at the file prompt.
TEST(Menu, AnyOtherLineStartsTheFileCommand) {
    for (const char* line : {" 6\r", "6 \r", "06\r", "\r"}) {
        SCOPED_TRACE(line);
        e2e::Terminal t(program());
        wait_for_menu(t);
        t.type(line);
        ASSERT_TRUE(t.wait_for_row(17, " File ?")) << t.screen_text();
        EXPECT_EQ(17, t.cursor().row);
        EXPECT_EQ(10, t.cursor().col);
    }
}

// No Return is typed, so it all happens in one entry. Each wait names a row unlike the one before
// it and cannot pass on the earlier screen.
TEST(Menu, EditingAnEntryOnTheScreen) {
    e2e::Terminal t(program());
    wait_for_menu(t);
    t.type("abc");
    ASSERT_TRUE(t.wait_for_row(15, " Scegli il Comando abc")) << t.screen_text();
    t.type("\x7f");  // Backspace
    ASSERT_TRUE(t.wait_for_row(15, " Scegli il Comando ab"));
    // The entry starts in column 20, so after two characters the cursor stands in 22.
    EXPECT_EQ(22, t.cursor().col);
    t.type("\xc3\xa0");  // à as UTF-8 is typed as its byte and shown as its glyph
    ASSERT_TRUE(t.wait_for_row(15, " Scegli il Comando ab\xc3\xa0"));
    t.type("\x1b");  // Esc clears the entry and its cells
    ASSERT_TRUE(t.wait_for_row(15, " Scegli il Comando"));
    EXPECT_EQ(20, t.cursor().col);
}

// Ctrl-C typed at the prompt is an ordinary end with status 0, unlike a SIGINT sent from outside,
// which gives 130 in the signal test below.
TEST(Menu, CtrlCEndsTheRunAndGivesTheTerminalBack) {
    Sandbox box;
    e2e::Terminal t(shell_around_program(box));
    wait_for_menu(t);
    t.type("ab\x03");
    // This is the shell's own exit status; the program's is in the file "status".
    ASSERT_EQ(0, t.wait_exit());
    EXPECT_EQ(" Scegli il Comando ab*Interruzione*", t.row(15));
    EXPECT_EQ("0\n", box.read("status"));
    // Two empty records would compare equal and prove nothing, so the first must hold something.
    EXPECT_FALSE(box.read("before").empty());
    EXPECT_EQ(box.read("before"), box.read("after"));
    EXPECT_TRUE(t.cursor().visible);
    EXPECT_EQ(16, t.cursor().row);
}

TEST(Menu, CommandZeroEndsTheRun) {
    Sandbox box;
    e2e::Terminal t(shell_around_program(box));
    wait_for_menu(t);
    t.type("0\r");
    ASSERT_EQ(0, t.wait_exit());
    EXPECT_EQ("0\n", box.read("status"));
    EXPECT_EQ(box.read("before"), box.read("after"));
    EXPECT_EQ(" Scegli il Comando 0", t.row(15));  // the last screen stays
    // The colours of the last screen stay as well as its text.
    EXPECT_EQ(ansi[1], t.cell(15, 1).bg);
}

TEST(Menu, SignalsWhileTheMenuWaitsGiveTheTerminalBack) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        Sandbox box;
        e2e::Terminal t(shell_around_program(box));
        wait_for_menu(t);
        // The program is the shell's child.
        ASSERT_TRUE(e2e::signal_children(t.pid(), sig));
        ASSERT_EQ(0, t.wait_exit()) << t.screen_text();
        // A shell reports a child ended by a signal as 128 plus its number: 143 for SIGTERM, 129
        // for SIGHUP, 130 for SIGINT.
        EXPECT_EQ(std::to_string(128 + sig) + "\n", box.read("status"));
        EXPECT_EQ(box.read("before"), box.read("after"));
        EXPECT_TRUE(t.cursor().visible);
        // The cursor is left on the line after the entry, where the shell may
        // have written its own word about the signal.
        EXPECT_GE(t.cursor().row, 16) << t.screen_text();
        EXPECT_LE(t.cursor().row, 17) << t.screen_text();
        EXPECT_EQ(1, t.cursor().col);
        EXPECT_EQ(" Scegli il Comando", t.row(15));  // the last screen stays
    }
}

TEST(Menu, RefusesASmallTerminalAndArguments) {
    // Nine rows is one short of the ten the message asks for. This refusal exits with 1, while
    // wrong arguments and settings exit with 2.
    e2e::Terminal small({.args = {BIFOLIX_BINARY}, .rows = 9});
    const int status = small.wait_exit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, small.screen_text().find("10 rows")) << small.screen_text();

    // The usage error names the first argument that is wrong.
    for (const auto& [args, named] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--help", "extra"}, "'extra'"},
             {{"--version", "--help"}, "'--help'"},
             {{"--frobnicate", "f.txt"}, "'--frobnicate'"},
             {{"--header", "--tab", "8,5", "f.txt"}, "'8,5'"},
             {{"--keys", "f.txt"}, "'f.txt'"},
             {{"--keys", "--header"}, "--header"},
             {{"--printer", "-", "--keys"}, "--printer -"},
         }) {
        std::vector<std::string> command = {BIFOLIX_BINARY};
        command.insert(command.end(), args.begin(), args.end());
        const e2e::StreamResult extra = e2e::run_stream(command, "");
        EXPECT_EQ(2, WEXITSTATUS(extra.status)) << named;
        EXPECT_NE(std::string::npos, extra.err.find(named)) << extra.err;
        // One line end means the error is a single line, with no usage text after it.
        EXPECT_EQ(1, std::count(extra.err.begin(), extra.err.end(), '\n')) << extra.err;
    }
    const e2e::StreamResult help = e2e::run_stream({BIFOLIX_BINARY, "--help"}, "");
    EXPECT_EQ(0, WEXITSTATUS(help.status));
    EXPECT_NE(std::string::npos, help.out.find("BIFOLIX_PRINTER_TIMEOUT"));
    const e2e::StreamResult version = e2e::run_stream({BIFOLIX_BINARY, "--version"}, "");
    EXPECT_EQ("bifolix 1.0.0\n", version.out);
    // An empty timeout is refused like a malformed one, though an empty BIFOLIX_TEXT is accepted.
    for (const char* bad : {"", "-1", "abc", "1e1", "nan"}) {
        SCOPED_TRACE(bad);
        const e2e::StreamResult r =
            e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "0\n", {{"BIFOLIX_PRINTER_TIMEOUT", bad}});
        EXPECT_EQ(2, WEXITSTATUS(r.status));
        // The setting is checked before the menu is written, so nothing reaches standard output.
        EXPECT_EQ("", r.out);
        EXPECT_NE(std::string::npos, r.err.find("BIFOLIX_PRINTER_TIMEOUT"));
    }
}

// Stream mode: the rows the screen would show, line by line.
std::string menu_text(std::string_view status) {
    std::string s;
    // menu_rows holds the rows as the screen reader gives them, without trailing blanks; the
    // stream keeps the one on row 10, so it is put back here.
    for (int r = 1; r <= 12; ++r) s += std::string(menu_rows[r - 1]) + (r == 10 ? " " : "") + "\n";
    // The prompt has no line end, so a caller can append the echoed entry straight to it. The
    // status must bring its own trailing blank.
    s += std::string(status) + "\n\n Scegli il Comando ";
    return s;
}

// The 3 answers the repeated TAB question and is not command 3: TAB becomes 3 and ELITE stays OFF.
// CR LF must count as one line end, or empty entries would appear between the lines.
TEST(Stream, ScriptsWithLfAndCrLfLineEnds) {
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end == std::string("\n") ? "LF" : "CR LF");
        const std::string e = end;
        const e2e::StreamResult r = e2e::run_stream(
            {BIFOLIX_BINARY, "--keys"}, "2" + e + "9" + e + "8,5" + e + "3" + e + "0" + e,
            {{"BIFOLIX_PRINTER", "/nonexistent"}});
        EXPECT_EQ(0, WEXITSTATUS(r.status));
        const std::string expected =
            menu_text(" PAGINA=OFF  ELITE=OFF   STAMPANTE=OFF  TAB = 8 ") + "2\n\n" +
            menu_text(" PAGINA=ON  ELITE=OFF   STAMPANTE=OFF  TAB = 8 ") + "9\n\n\n" +
            " Nuovo Valore TAB ?  8,5\n\nRicominciare da capo\n Nuovo Valore TAB ?  3\n" +
            menu_text(" PAGINA=ON  ELITE=OFF   STAMPANTE=OFF  TAB = 3 ") + "0\n\n";
        EXPECT_EQ(expected, r.out);
        EXPECT_EQ("", r.err);
    }
}

TEST(Stream, CtrlCWritesTheEntryThenInterruzione) {
    // The literal is split after \x03 because a hex escape takes in all the hex digits that
    // follow: joined to the 0 it would be the character 0 and no Ctrl-C.
    const e2e::StreamResult r = e2e::run_stream({BIFOLIX_BINARY, "--keys"},
                                                "ab\x03"
                                                "0\n",
                                                {{"BIFOLIX_PRINTER", "/nonexistent"}});
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    const std::string tail = " Scegli il Comando ab*Interruzione*";
    // A shorter output would make the subtraction below wrap around, so the size is checked first.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size()));
}

// The input ends inside the entry, which raises error 62 and enters the trap. The trap waits for
// Return, and that read meets the end of input too; an error inside the trap is fatal and the run
// exits with 1.
TEST(Stream, InputEndingInsideTheTrapGivesTheFatalReport) {
    const e2e::StreamResult r =
        e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "x", {{"BIFOLIX_PRINTER", "/nonexistent"}});
    EXPECT_EQ(1, WEXITSTATUS(r.status));
    // The error leaves the entry where it stands; the trap's message follows it.
    const std::string tail =
        " Scegli il Comando x Errore n. 62 \n Premi return  \nInput oltre la fine del file nel "
        "riga 0 del modulo "
        "BIFOLIX  all'indirizzo 0001:003E\n";  // one line between two line ends
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size())) << r.out;
}

}  // namespace
