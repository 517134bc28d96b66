// Menu commands 1 and 4 with a real printer device: a pseudo-terminal whose
// master the test reads (or one that nobody reads), /dev/full, a regular file
// and a missing path; the bytes sent and what the screen shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "fixtures.hpp"
#include "harness.hpp"

namespace {

using e2e::PrinterPty;

e2e::Terminal::Options program(const std::string& printer, e2e::Environment env = {}) {
    env.emplace_back("BIFOLIX_PRINTER", printer);
    return e2e::program(std::move(env));
}

const std::string status_off = " PAGINA=OFF  ELITE=OFF   STAMPANTE=OFF  TAB = 8";
const std::string status_on = " PAGINA=OFF  ELITE=OFF   STAMPANTE=ON  TAB = 8";
const std::string not_ready = " Stampante NON Pronta !!!!!";
const std::string setup_bytes = "\033@\033M\033\017\0330\r\n";
const std::string zeros = std::string(80, '0');

// Waits for the command entry on `row`: 15 on a cleared screen, 24 when the
// menu is drawn below a full window.
void wait_for_entry(e2e::Terminal& t, int row, std::size_t output_from = 0) {
    ASSERT_TRUE(t.wait_until([&] {
        return t.raw_output().find(" Scegli il Comando", output_from) != std::string::npos &&
               t.row(row) == " Scegli il Comando" && t.cursor().visible && t.cursor().row == row;
    })) << t.screen_text();
}

// Types keys and waits for the command entry that the program draws after them.
void command(e2e::Terminal& t, std::string_view keys, int entry_row) {
    const std::size_t from = t.raw_output().size();
    t.type(keys);
    wait_for_entry(t, entry_row, from);
}

TEST(PrinterMenu, CommandOneSendsTheSetUpSequenceAndRedrawsBelow) {
    PrinterPty pty;
    e2e::Terminal t(program(pty.path()));
    wait_for_entry(t, 15);
    command(t, "3\r", 15);
    EXPECT_EQ(" PAGINA=OFF  ELITE=ON    STAMPANTE=OFF  TAB = 8", t.row(13));

    // The printer is off: the sequence goes all the same.
    command(t, "1\r", 24);
    EXPECT_EQ(setup_bytes, pty.take());
    // The old menu scrolled up by 7, the new one below it, ELITE off again.
    EXPECT_EQ(" 5=Cls          6=Prn ON   7=Prn OFF", t.row(1));
    EXPECT_EQ(" Scegli il Comando 1", t.row(8));
    EXPECT_EQ("", t.row(9));
    EXPECT_EQ("", t.row(10));
    EXPECT_EQ(not_ready, t.row(11));
    EXPECT_EQ(status_off, t.row(22));

    command(t, "6\r", 15);
    command(t, "1\r", 24);
    EXPECT_EQ(setup_bytes, pty.take());
    EXPECT_EQ(" Stampante OK !!", t.row(11));
    EXPECT_EQ(status_on, t.row(22));
}

TEST(PrinterMenu, CommandFourSendsTheTestLineWhileThePrinterIsOn) {
    PrinterPty pty;
    e2e::Terminal t(program(pty.path()));
    wait_for_entry(t, 15);
    command(t, "4\r", 24);
    EXPECT_EQ(zeros, t.row(9));
    EXPECT_EQ(zeros, t.row(10));
    EXPECT_EQ(not_ready, t.row(11));
    EXPECT_EQ("", pty.take());

    command(t, "6\r", 15);
    command(t, "4\r", 24);
    EXPECT_EQ(std::string(160, '0'), pty.take());
    // Two full rows; the menu's first line end only leaves the second one.
    EXPECT_EQ(" Scegli il Comando 4", t.row(7));
    EXPECT_EQ("", t.row(8));
    EXPECT_EQ(zeros, t.row(9));
    EXPECT_EQ(zeros, t.row(10));
    EXPECT_EQ(" Stampante OK !!", t.row(11));
    EXPECT_EQ(status_on, t.row(22));

    // The second test line breaks after its tenth zero.
    command(t, "4\r", 24);
    EXPECT_EQ(std::string(10, '0') + "\r\n" + std::string(150, '0'), pty.take());
}

TEST(PrinterMenu, PrinterWithoutPaperIsSwitchedOff) {
    struct Case {
        const char* keys;
        int message_row;  // of " Stampante NON Pronta !!!!!" once the menu is back
        int zero_rows;    // rows of zeros right after the message's empty line
        const char* status;
    };
    // Command 1 switches ELITE off whether the sequence went or not.
    const Case cases[] = {
        {"1\r", 8, 0, " PAGINA=OFF  ELITE=OFF   STAMPANTE=OFF  TAB = 8"},
        {"4\r", 7, 2, " PAGINA=OFF  ELITE=ON    STAMPANTE=OFF  TAB = 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        e2e::Terminal t(program("/dev/full"));
        wait_for_entry(t, 15);
        command(t, "3\r", 15);
        command(t, "6\r", 15);
        EXPECT_EQ(" PAGINA=OFF  ELITE=ON    STAMPANTE=ON  TAB = 8", t.row(13));
        command(t, c.keys, 24);
        const int m = c.message_row;
        EXPECT_EQ(std::string(" Scegli il Comando ") + c.keys[0], t.row(m - 3));
        EXPECT_EQ("", t.row(m - 1));
        EXPECT_EQ(not_ready, t.row(m));
        EXPECT_EQ("", t.row(m + 1));
        // Every zero is still shown: the first one right after the message.
        for (int r = 0; r < c.zero_rows; ++r) EXPECT_EQ(zeros, t.row(m + 2 + r));
        // Then the menu, whose first empty line follows the message or the zeros.
        const int menu = m + 2 + c.zero_rows + (c.zero_rows == 0 ? 1 : 0);
        EXPECT_EQ(not_ready, t.row(menu)) << t.screen_text();
        EXPECT_EQ(c.status, t.row(menu + 11));

        // Printer off: command 4 now only shows its zeros.
        command(t, "4\r", 24);
        EXPECT_EQ(zeros, t.row(9));
        EXPECT_EQ(not_ready, t.row(11));
    }
}

TEST(PrinterMenu, NoUsablePrinterIsError68) {
    e2e::Sandbox box;
    for (const std::string& printer : {box.dir(), std::string("/dev/bifolix-no-such-printer"),
                                       std::string("/nonexistent/printer")}) {
        for (const char* keys : {"1\r", "4\r"}) {
            SCOPED_TRACE(printer + " " + keys);
            e2e::Terminal t(program(printer));
            wait_for_entry(t, 15);
            command(t, "6\r", 15);
            t.type(keys);
            ASSERT_TRUE(t.wait_for_row(18, " Premi return")) << t.screen_text();
            // The error comes at the first byte: not even a zero is shown.
            EXPECT_EQ(" Errore n. 68", t.row(17));
            EXPECT_TRUE(t.cursor().visible);
            EXPECT_EQ(18, t.cursor().row);
            command(t, "\r", 15);
            EXPECT_EQ(" Stampante OK !!", t.row(2));
            EXPECT_EQ(status_on, t.row(13));
        }
    }
    EXPECT_FALSE(std::filesystem::exists("/dev/bifolix-no-such-printer"));
}

TEST(PrinterMenu, APrinterThatAppearsLaterIsOpenedAtTheNextByte) {
    PrinterPty pty;
    e2e::Sandbox box;
    const std::string link = box.path("later/printer_link");  // the folder comes later too
    e2e::Terminal t(program(link));
    wait_for_entry(t, 15);
    t.type("1\r");
    ASSERT_TRUE(t.wait_for_row(18, " Premi return")) << t.screen_text();
    EXPECT_EQ(" Errore n. 68", t.row(17));
    command(t, "\r", 15);
    std::filesystem::create_directory(box.path("later"));
    std::filesystem::create_symlink(pty.path(), link);
    command(t, "1\r", 24);
    EXPECT_EQ(setup_bytes, pty.take());
}

TEST(PrinterMenu, PrinterThatStopsTakingBytesIsError24) {
    PrinterPty pty;
    constexpr std::size_t room = 5;
    const std::size_t capacity = PrinterPty::capacity();
    ASSERT_GT(capacity, room);
    ASSERT_EQ(capacity - room, pty.fill(capacity - room));
    e2e::Terminal t(program(pty.path(), {{"BIFOLIX_PRINTER_TIMEOUT", "0.3"}}));
    wait_for_entry(t, 15);
    command(t, "6\r", 15);
    t.type("4\r");
    ASSERT_TRUE(t.wait_for_row(18, " Premi return")) << t.screen_text();
    // Five zeros went to the printer and to the screen before the sixth timed out.
    EXPECT_EQ("00000 Errore n. 24", t.row(17));
    command(t, "\r", 15);
    EXPECT_EQ(" Stampante OK !!", t.row(2));
    EXPECT_EQ(status_on, t.row(13));

    const std::string got = pty.take();
    ASSERT_EQ(capacity, got.size());
    EXPECT_EQ(capacity - room, got.find_first_not_of('.'));
    EXPECT_EQ("00000", got.substr(capacity - room));
    EXPECT_EQ("", pty.take());  // nothing of the failed statement follows later

    // The next test line goes on from the column the five zeros left.
    command(t, "4\r", 24);
    EXPECT_EQ(std::string(160, '0'), pty.take());
}

TEST(PrinterMenu, PrinterThatGoesAwayIsError57) {
    PrinterPty pty;
    e2e::Terminal t(program(pty.path()));
    wait_for_entry(t, 15);
    command(t, "6\r", 15);
    command(t, "1\r", 24);
    EXPECT_EQ(setup_bytes, pty.take());
    pty.hang_up();
    t.type("1\r");
    ASSERT_TRUE(t.wait_for_row(24, " Premi return")) << t.screen_text();
    EXPECT_EQ(" Errore n. 57", t.row(23));
    command(t, "\r", 15);
    EXPECT_EQ(status_on, t.row(13));
    // The device stays open after a failed write: the same write error again, not 68.
    t.type("1\r");
    ASSERT_TRUE(t.wait_for_row(18, " Premi return")) << t.screen_text();
    EXPECT_EQ(" Errore n. 57", t.row(17));
}

TEST(PrinterStream, SetUpSequenceAndTestLine) {
    PrinterPty pty;
    const e2e::StreamResult r = e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "1\n6\n4\n0\n",
                                                {{"BIFOLIX_PRINTER", pty.path()}});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    EXPECT_EQ("", r.err);
    // The test line stays unfinished: the end of the run adds no line end.
    EXPECT_EQ(setup_bytes + std::string(160, '0'), pty.take());
    // After command 1 the menu comes back below the first one.
    EXPECT_NE(std::string::npos, r.out.find(" Scegli il Comando 1\n\n\n" + not_ready + "\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find(zeros + "\n" + zeros + "\n Stampante OK !!\n"))
        << r.out;
}

}  // namespace
