// Every way the run ends gives the terminal back: the program runs from a shell inside a
// pseudo-terminal, which records the settings before and after and the exit status, then
// probes the attributes and the scroll region the program left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"

namespace {

using namespace std::chrono_literals;

using e2e::Sandbox;

// After the run the shell writes X on the last row and a line feed: with the scroll region
// released that scrolls X up to row 24, in the terminal's default colours.
e2e::Terminal::Options shell_marking_the_end(const Sandbox& box, e2e::Environment env = {},
                                             const std::string& before_program = "") {
    return e2e::shell_around_program(box, std::move(env), before_program,
                                     "printf '\\033[25;1HX\\n'");
}

void expect_terminal_given_back(e2e::Terminal& t, const Sandbox& box, int status) {
    ASSERT_EQ(0, t.wait_exit(10000)) << t.screen_text();
    EXPECT_EQ(std::to_string(status) + "\n", box.read("status"));
    EXPECT_FALSE(box.read("before").empty());
    EXPECT_EQ(box.read("before"), box.read("after"));
    const e2e::CursorState cursor = t.cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(1, cursor.shape);  // the default block
    EXPECT_EQ("X", t.row(24)) << t.screen_text();
    EXPECT_EQ("", t.row(25));
    EXPECT_TRUE(t.cell(24, 1).fg_default && t.cell(24, 1).bg_default) << t.cell(24, 1);
}

bool has_child(pid_t pid) { return e2e::only_child(pid) > 0; }

std::string lines(int count, const std::string& text) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text + "\r\n";
    return out;
}

void put_files(const Sandbox& box) {
    box.write("empty.txt", "");
    box.write("two.txt", lines(161, "two sheets"));
    // A sheet of 240-byte rows (U+2591 for every byte) is more than a pty holds.
    box.write("huge.txt", lines(480, std::string(80, '\xb0')));
}

struct Step {
    std::string keys;
    std::string wait_text;  // then an entry waits for keys there
};

const std::vector<Step> to_menu = {{"", " Scegli il Comando"}};
const std::vector<Step> to_file_entry = {{"", " Scegli il Comando"}, {"\r", " File ?"}};
const std::vector<Step> to_pager = {
    {"", " Scegli il Comando"}, {"\r", " File ?"}, {"two.txt\r", " Premi Return per pagina n. 2"}};
const std::vector<Step> to_error_pause = {
    {"", " Scegli il Comando"}, {"\r", " File ?"}, {"missing.txt\r", " Premi return"}};

void walk(e2e::Terminal& t, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        t.type(step.keys);
        ASSERT_NO_FATAL_FAILURE(e2e::wait_for_entry(t, step.wait_text));
    }
}

std::string signal_name(int sig) {
    return sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "SIGINT";
}

TEST(Exits, EndsOfTheRunGiveTheTerminalBack) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string last_keys;
        std::string last_text;  // on the screen after the end
    };
    const Case cases[] = {
        {"command 0", to_menu, "0\r", " Scegli il Comando 0"},
        {"a file without lines", to_file_entry, "empty.txt\r",
         " File empty.txt di  0   linee e di  0  Pagine"},
        {"Ctrl+C in the menu", to_menu, "1\x03", " Scegli il Comando 1*Interruzione*"},
        {"Ctrl+C at File ?", to_file_entry, "two\x03", " File ?  two*Interruzione*"},
        {"Ctrl+C at the pager prompt", to_pager, "p\x03", "P=Stampa 0=Esce  p*Interruzione*"},
        {"Ctrl+C at the error pause", to_error_pause, "\x03", " Premi return  *Interruzione*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        put_files(box);
        e2e::Terminal t(shell_marking_the_end(box));
        walk(t, c.steps);
        t.type(c.last_keys);
        expect_terminal_given_back(t, box, 0);
        EXPECT_NE(std::string::npos, t.screen_text().find(c.last_text)) << t.screen_text();
    }
}

TEST(Exits, FatalReportGivesTheTerminalBack) {
    // Keys from a pipe that ends inside an entry: error 62, then 62 again in the trap's pause.
    Sandbox box;
    e2e::Terminal t(shell_marking_the_end(box, {}, "printf 1 | "));
    expect_terminal_given_back(t, box, 1);
    EXPECT_NE(std::string::npos,
              t.screen_text().find("Input oltre la fine del file nel riga 0 del modulo BIFOLIX"))
        << t.screen_text();
}

TEST(Exits, SignalsDuringAnEntry) {
    const std::pair<const char*, const std::vector<Step>*> entries[] = {
        {"menu", &to_menu},
        {"File ?", &to_file_entry},
        {"pager prompt", &to_pager},
        {"error pause", &to_error_pause}};
    for (const auto& [name, steps] : entries) {
        for (int sig : {SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(name) + " " + signal_name(sig));
            Sandbox box;
            put_files(box);
            e2e::Terminal t(shell_marking_the_end(box));
            walk(t, *steps);
            ASSERT_EQ(0, ::kill(e2e::only_child(t.pid()), sig));
            expect_terminal_given_back(t, box, 128 + sig);
        }
    }
}

TEST(Exits, SignalsWhileASheetIsBlockedOnTheScreen) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal_name(sig));
        Sandbox box;
        put_files(box);
        e2e::Terminal t(shell_marking_the_end(box));
        walk(t, to_file_entry);
        const pid_t program = e2e::only_child(t.pid());
        t.type("huge.txt\r");
        // Nobody reads the terminal now: the sheet fills it and the program waits in write().
        ASSERT_TRUE(e2e::blocked_in(program, SYS_write));
        ASSERT_EQ(0, ::kill(program, sig));
        expect_terminal_given_back(t, box, 128 + sig);
        EXPECT_EQ(std::string::npos, t.screen_text().find("Premi Return")) << t.screen_text();
    }
}

TEST(Exits, SignalsDuringAShellCommand) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_name(sig));
        Sandbox box;
        e2e::Terminal t(shell_marking_the_end(box, {{"COMSPEC", e2e::unset_value.data()}}));
        walk(t, {to_menu[0], {"8\r", " Comando DOS ?"}});
        const pid_t program = e2e::only_child(t.pid());
        t.type("sleep 10\r");
        ASSERT_TRUE(has_child(program));
        ASSERT_EQ(0, ::kill(program, sig));
        expect_terminal_given_back(t, box, 128 + sig);
    }
}

TEST(Exits, SignalWhileThePrinterBlocks) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_name(sig));
        Sandbox box;
        // A printer that nobody reads, full before the program's first byte.
        e2e::PrinterPty printer;
        printer.fill();
        e2e::Terminal t(shell_marking_the_end(
            box, {{"BIFOLIX_PRINTER", printer.path()}, {"BIFOLIX_PRINTER_TIMEOUT", "60"}}));
        walk(t, {to_menu[0], {"6\r", "STAMPANTE=ON"}});
        const size_t from = t.raw_output().size();
        t.type("4\r");
        // The first zero waits for the printer; no menu comes back.
        t.settle(500);
        ASSERT_TRUE(t.running());
        EXPECT_EQ(std::string::npos, t.raw_output().find("Scegli", from));
        ASSERT_EQ(0, ::kill(e2e::only_child(t.pid()), sig));
        expect_terminal_given_back(t, box, 128 + sig);
    }
}

}  // namespace
