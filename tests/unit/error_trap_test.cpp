// The error trap as tables, through the menu on a run put together from its real parts: each
// printer step failing, and what the program does next; errors shown with the pause and the
// menu restarted; errors the trap cannot take, for the fatal report.
#include "app/error_trap.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "run_fixture.hpp"

namespace bifolix {
namespace {

using support::Pty;
using support::RunFixture;

constexpr const char* not_ready = " Stampante NON Pronta !!!!!\n\n";
constexpr const char* menu_top = " Stampante NON Pronta !!!!!\n\n Bifolix per";
constexpr const char* shown_24 = "\n Errore n. 24 \n Premi return  \n";

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string lines_file(int count) {
    std::string bytes;
    for (int k = 1; k <= count; ++k) bytes += "riga " + std::to_string(k) + "\r\n";
    return bytes;
}

// Out of paper (/dev/full refuses every byte) at the printer steps that come first: the fault
// is absorbed with its message, printing goes off, and the program goes on with the next step.
TEST(ErrorTrap, PrinterFaultGoesOnWithTheNextStep) {
    struct Case {
        const char* what;
        std::string keys;
        int messages;
        std::string then;  // what the screen shows after the message
    };
    const Case cases[] = {
        // ELITE was on: the sequence fails, blank_width becomes 80 and the menu follows below.
        {"the set-up sequence", "3\n1\n0\n", 1, menu_top},
        // The first zero fails; all 160 are shown.
        {"a zero of the test line", "6\n4\n0\n", 1,
         std::string(80, '0') + "\n" + std::string(80, '0') + "\n"},
        // The header fails, and the empty line after it is tried once more.
        {"the header and its empty line", "2\n6\n\nf.txt\n0\n", 2, "riga 1 "},
        {"the empty line before the sheet", "6\n\nf.txt\n0\n", 1, "riga 1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunFixture r("/dev/full");
        r.write("f.txt", lines_file(10));
        r.type(c.keys);
        EXPECT_EQ(std::nullopt, r.run_menu());
        const std::string rows = r.screen_rows();
        // The menu starts with the same line; the trap's message is followed by something else.
        EXPECT_EQ(c.messages, count(rows, not_ready) - count(rows, menu_top)) << rows;
        std::size_t message = rows.find(not_ready);
        while (message != std::string::npos &&
               rows.compare(message, std::strlen(menu_top), menu_top) == 0)
            message = rows.find(not_ready, message + 1);
        ASSERT_NE(std::string::npos, message);
        EXPECT_NE(std::string::npos, rows.find(c.then, message)) << rows.substr(message);
        EXPECT_EQ(0, r.state.printer_on);
        EXPECT_EQ(80, r.state.blank_width);
        EXPECT_EQ(80u, r.state.left_page.at(1).size());
        EXPECT_EQ(0, count(rows, " Errore n."));
    }
}

// A full disk under a file printer is out of paper at the exact byte: the fault mid-sheet is
// absorbed and the program goes on with the step after the failing one.
TEST(ErrorTrap, PrinterFaultMidSheetGoesOnWithTheNextStep) {
    const std::string header_line = "File f.txt  Byte  " + std::to_string(lines_file(200).size()) +
                                    "   21-12-2024  10:30:00  Pagina n. 1 di  2";
    struct Case {
        const char* what;
        bool pagina;
        std::size_t room;  // printer bytes taken before the failing step fails
        std::string then;  // what the screen shows right after the message
    };
    const Case cases[] = {
        // The sheet is shown on: its first line follows.
        {"the empty line after the header", true, header_line.size() + 2, "riga 1 "},
        // The line's screen copy follows, then the rest of the sheet.
        {"the 40th sheet line", false, 2 + 39 * 162 + 50, "riga 40 "},
        // The end-of-file test follows: the prompt for the next sheet.
        {"the form feed", false, 2 + 80 * 162, " Premi Return per pagina n. 2  di  2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::SmallDisk disk(16384);
        if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
        const std::string printout = disk.path("printout.prn");
        { std::ofstream(printout, std::ios::binary) << std::string(16384 - c.room, '#'); }
        RunFixture r(printout);
        r.write("f.txt", lines_file(200));
        r.type(std::string(c.pagina ? "2\n" : "") + "6\n\nf.txt\n\n0\n");
        EXPECT_EQ(std::nullopt, r.run_menu());
        const std::string rows = r.screen_rows();
        EXPECT_EQ(1, count(rows, not_ready) - count(rows, menu_top)) << rows;
        std::size_t message = rows.find(not_ready);
        while (message != std::string::npos &&
               rows.compare(message, std::strlen(menu_top), menu_top) == 0)
            message = rows.find(not_ready, message + 1);
        ASSERT_NE(std::string::npos, message);
        EXPECT_EQ(message + std::strlen(not_ready), rows.find(c.then, message))
            << rows.substr(message, 200);
        EXPECT_EQ(0, r.state.printer_on);
        EXPECT_EQ(0, count(rows, " Errore n."));
        // Both sheets shown to the end, and the end of the file.
        EXPECT_NE(std::string::npos, rows.find("riga 200 "));
        EXPECT_NE(std::string::npos, rows.find(" Fine del file "));
    }
}

// A printer that stops taking bytes at a given step: error 24 is shown with the pause, the
// sheet is dropped, and the menu starts again on a cleared screen with printing still on.
TEST(ErrorTrap, PrinterNotReadyIsShownAndTheMenuRestarts) {
    const std::string header_line = "File f.txt  Byte  " + std::to_string(lines_file(200).size()) +
                                    "   21-12-2024  10:30:00  Pagina n. 1 di  2";
    struct Case {
        const char* what;
        bool pagina;
        std::size_t room;  // printer bytes taken before the failing step
        std::string last_shown;
    };
    const Case cases[] = {
        {"the empty line after the header", true, header_line.size() + 2, header_line},
        {"the empty line before the sheet", false, 0, " Pagine"},
        {"the first sheet line", false, 2, " Pagine"},
        {"the 40th sheet line", false, 2 + 39 * 162, "riga 39 "},
        {"the form feed", false, 2 + 80 * 162, "riga 160 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        pty.leave_room(c.room);
        RunFixture r(pty.slave_path(), 0.1);
        r.write("f.txt", lines_file(200));
        r.type(std::string(c.pagina ? "2\n" : "") + "6\n\nf.txt\n\n0\n");
        EXPECT_EQ(std::nullopt, r.run_menu());
        const std::string rows = r.screen_rows();
        const std::size_t shown = rows.find(shown_24);
        ASSERT_NE(std::string::npos, shown) << rows;
        const std::size_t last = rows.rfind(c.last_shown, shown);
        ASSERT_NE(std::string::npos, last);
        // Nothing of the sheet after the failing step.
        EXPECT_EQ(std::string::npos,
                  rows.substr(last + c.last_shown.size(), shown - last).find("riga"));
        EXPECT_EQ(1, r.state.printer_on);
        EXPECT_EQ(1, r.state.page_number);
        EXPECT_EQ("", r.state.header_flag().bytes());
        // The menu after the pause shows printing on and PAGINA off.
        EXPECT_NE(std::string::npos,
                  rows.find(" PAGINA=OFF  ELITE=OFF   STAMPANTE=ON  TAB = 8 ", shown));
    }
}

// An error the trap cannot take ends the run with the fatal report: one before the trap is
// installed, and one raised while the trap's own steps run (the input ending at its pause).
TEST(ErrorTrap, ErrorsItCannotTakeAreForTheFatalReport) {
    {
        RunFixture r;
        ErrorTrap fresh(r.state, *r.output, *r.entry, *r.printer_channel);
        const std::optional<Error> fatal = fresh.take(Error(err::file_not_found));
        ASSERT_TRUE(fatal.has_value());
        EXPECT_EQ(err::file_not_found, fatal->number());
        EXPECT_EQ("", r.screen_rows());  // nothing shown
    }
    {
        RunFixture r;
        r.type("\nmissing.txt\n");  // then the input ends at the pause
        const std::optional<Error> fatal = r.run_menu();
        ASSERT_TRUE(fatal.has_value());
        EXPECT_EQ(err::input_past_end, fatal->number());
        EXPECT_TRUE(r.trap->in_trap());
        EXPECT_NE(std::string::npos, r.screen_rows().find("\n Errore n. 53 \n Premi return  "));
    }
}

// A shown error restarts the menu from its recovery point: PAGINA and ELITE off, the page
// number 1, printing and the TAB width as they were.
TEST(ErrorTrap, RecoveryPointResetsWhatAnErrorLeaves) {
    RunFixture r;
    r.type("2\n3\n6\n9\n2.5\n\nmissing.txt\n\n0\n");
    EXPECT_EQ(std::nullopt, r.run_menu());
    const std::string rows = r.screen_rows();
    const std::size_t shown = rows.find("\n Errore n. 53 \n Premi return  \n");
    ASSERT_NE(std::string::npos, shown);
    EXPECT_NE(std::string::npos,
              rows.find(" PAGINA=OFF  ELITE=OFF   STAMPANTE=ON  TAB = 2.5 ", shown));
    EXPECT_EQ(1, r.state.printer_on);
    EXPECT_EQ(2.5f, r.state.tab_width);
    EXPECT_EQ(80, r.state.blank_width);
    EXPECT_FALSE(r.trap->in_trap());
}

}  // namespace
}  // namespace bifolix
