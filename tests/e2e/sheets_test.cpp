// The file command and the sheet pager from the outside: the program in a pseudo-terminal (and
// in stream mode), real files in a scratch directory, the printer a pseudo-terminal whose master
// a thread reads, or /dev/full. The expected screens and printer bytes come from a small model
// of the two-up layout (sheet_model.hpp), not from the program's code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"
#include "sheet_model.hpp"

namespace {

using e2e::first_difference;
using e2e::PrinterPty;
using e2e::Sandbox;
using e2e::trimmed;
using namespace e2e::sheet_model;

// A sheet holds 160 lines, so the sizes lie at the layout's edges: 0 makes no sheet, 80 fills the
// left page only, 160 fills both, 161 puts a single line on a second sheet and 200 puts forty
// there.
TEST(Sheets, EachFileSizeToItsEnd) {
    for (int lines : {0, 80, 160, 161, 200}) {
        for (int terminal_rows : {25, tall_rows}) {
            SCOPED_TRACE(std::to_string(lines) + " lines, " + std::to_string(terminal_rows) +
                         " rows");
            Sandbox box;
            box.write("A.TXT", file_bytes(numbered_lines('A', lines)));
            e2e::Terminal t(program(box.dir(), terminal_rows));
            Rows rows;
            rows.menu({});
            expect_screen(t, rows, menu_col, terminal_rows);
            // An empty file ends the program with status 0 right after the count line, so
            // run_file, which waits for the end-of-file rows and a new menu, does not fit. The
            // count line is row 19: 15 menu rows, an empty row, the name entry, another empty row.
            if (lines == 0) {
                t.type("\r");
                t.type("A.TXT\r");
                const int status = t.wait_exit();
                ASSERT_TRUE(WIFEXITED(status)) << status;
                EXPECT_EQ(0, WEXITSTATUS(status));
                EXPECT_EQ(" File A.TXT di  0   linee e di  0  Pagine", t.row(19));
                continue;
            }
            run_file(t, rows, terminal_rows, "A.TXT", numbered_lines('A', lines), {});
            // At 25 rows the count line has scrolled away by the end of the run; only the tall
            // terminal still holds it on row 19.
            if (terminal_rows == tall_rows) {
                const std::string sheets = lines > 160 ? "2" : "1";
                EXPECT_EQ(" File A.TXT di  " + std::to_string(lines) + "   linee e di  " + sheets +
                              "  Pagine",
                          t.row(19));
            }
        }
    }
}

TEST(Sheets, ASecondShorterFileStartsFromBlankPages) {
    Sandbox box;
    box.write("A.TXT", file_bytes(numbered_lines('A', 160)));
    box.write("B.TXT", file_bytes(numbered_lines('B', 10)));
    e2e::Terminal t(program(box.dir(), tall_rows));
    // Both runs add to one model: the menu that closes A's run is the one B's command is typed at.
    // The rows come to 230, within the 249 the window shows, so A's sheet is compared again along
    // with B's.
    Rows rows;
    rows.menu({});
    run_file(t, rows, tall_rows, "A.TXT", numbered_lines('A', 160), {});
    // Right slot 1 is shown after B's last line: a blank row, not A's line 81.
    run_file(t, rows, tall_rows, "B.TXT", numbered_lines('B', 10), {});
}

TEST(Sheets, HeaderLineWithPaginaOn) {
    Sandbox box;
    const std::vector<std::string> lines = numbered_lines('A', 200);
    box.write("A.TXT", file_bytes(lines));  // 6000 bytes
    const std::vector<std::string> slots = slots_of(lines);
    e2e::Terminal t(program(box.dir(), tall_rows));
    MenuState menu{.pagina = true};
    Rows rows;
    rows.menu({});
    expect_screen(t, rows, menu_col, tall_rows);
    t.type("2\r");
    // The menu comes back on a cleared screen, so the model starts again from it alone. The header
    // rows computed below count from this menu.
    rows = Rows{};
    rows.menu(menu);
    expect_screen(t, rows, menu_col, tall_rows);

    // Taken before the file command, so that a run crossing midnight still passes: the header may
    // carry this day or the one current at the check.
    const std::string day_before = today();
    t.type("\r");
    t.type("A.TXT\r");
    rows.file_command("A.TXT", 200);
    for (int sheet = 1; sheet <= 2; ++sheet) {
        // This holds only while nothing has scrolled: the header is on row 20 for sheet 1 and on
        // row 183 for sheet 2.
        const int header_row = static_cast<int>(rows.rows.size()) + 1;
        const std::string date = "(\\d\\d-\\d\\d-\\d{4})";
        const std::string hms = "([01]\\d|2[0-4]):[0-5]\\d:[0-5]\\d";
        // 6000 is the raw file size, 200 lines of 28 characters plus CR LF, not the size of the
        // padded slots.
        const std::regex form("File A\\.TXT  Byte  6000   " + date + "  " + hms + "  Pagina n\\. " +
                              std::to_string(sheet) + " di  2");
        std::smatch match;
        // The match keeps iterators into this string, so it is declared outside the wait and must
        // not change before match[1] is read.
        std::string header;
        ASSERT_TRUE(t.wait_until([&] {
            header = t.row(header_row);
            return std::regex_match(header, match, form);
        })) << t.screen_text();
        EXPECT_TRUE(match[1] == day_before || match[1] == today()) << header;
        // The header as seen goes into the model, so the later whole-screen comparisons also check
        // that it stays unchanged.
        rows.add(header);
        rows.add("");
        rows.sheet(slots, static_cast<std::size_t>(sheet - 1) * 160);
        if (sheet == 1) {
            rows.prompt(2, 2);
            expect_screen(t, rows, prompt_col, tall_rows);
            t.type("\r");
        }
    }
    rows.end_of_file("A.TXT");
    rows.menu(menu);
    expect_screen(t, rows, menu_col, tall_rows);
}

TEST(Sheets, ReplyZeroGoesToAClearedMenu) {
    Sandbox box;
    box.write("A.TXT", file_bytes(numbered_lines('A', 400)));
    e2e::Terminal t(program(box.dir()));
    t.type("2\r");  // PAGINA on: the reply 0 keeps it
    t.type("\r");
    t.type("A.TXT\r");
    // 400 lines make three sheets, (400 + 159) / 160. The prompt is the last row written, so it
    // stands on row 24, the last one of the window.
    ASSERT_TRUE(t.wait_for_row(24, " Premi Return per pagina n. 2  di  3    P=Stampa 0=Esce"))
        << t.screen_text();
    t.type(" 0 \r");  // the reply drops its blanks
    // A model holding the menu alone expects all rows below it empty, so any rest of the sheet
    // fails the comparison.
    Rows rows;
    rows.menu({.pagina = true});
    expect_screen(t, rows, menu_col, 25);
}

TEST(Sheets, ReplyPPrintsFromTheNextSheetOn) {
    Sandbox box;
    PrinterPty printer;
    // Reading starts before the program does: a pseudo-terminal holds only a limited amount of
    // unread output, and a writer blocks once it is full.
    printer.start_reading();
    const std::vector<std::string> lines = numbered_lines('A', 400);
    const std::vector<std::string> slots = slots_of(lines);
    box.write("A.TXT", file_bytes(lines));
    e2e::Terminal t(program(box.dir(), 25, printer.path()));
    Rows rows;
    rows.menu({});
    t.type("\r");
    t.type("A.TXT\r");
    rows.file_command("A.TXT", 400);
    rows.sheet(slots, 0);
    rows.prompt(2, 3);
    expect_screen(t, rows, prompt_col, 25);
    EXPECT_EQ("", printer.wait_for_bytes(1, 300));  // the sheet on the screen is not sent

    t.type("p\r");
    // The echo lands on the prompt's own row. The reply is taken in lower case although the prompt
    // shows a capital.
    rows.type("p");
    rows.sheet(slots, 160);
    rows.prompt(3, 3);
    expect_screen(t, rows, prompt_col, 25);
    const std::string second = printed_sheet(slots, 160);
    // The opening CR LF, 80 lines of two 80-column halves with their CR LF, and the form feed:
    // 12963 bytes. This checks the model before its size is used to wait for the printer.
    ASSERT_EQ(2u + 80 * 162 + 1, second.size());
    std::string got = printer.wait_for_bytes(second.size());
    // The size must be right before the fixed offsets below are used, since substr throws when it
    // starts past the end.
    ASSERT_EQ(second.size(), got.size());
    EXPECT_EQ("\r\n", got.substr(0, 2));
    for (std::size_t i = 0; i < 80; ++i) {
        const std::string line = got.substr(2 + i * 162, 162);
        ASSERT_EQ(slots[160 + i] + slots[240 + i] + "\r\n", line) << "printer line " << i + 1;
    }
    EXPECT_EQ("\f", got.substr(got.size() - 1));

    // A plain Return leaves the printer on, so sheet 3 is printed too and the closing menu shows
    // it ready.
    t.type("\r");
    rows.sheet(slots, 320);
    rows.end_of_file("A.TXT");
    rows.menu({.printer = true});
    expect_screen(t, rows, menu_col, 25);
    const std::string third = printed_sheet(slots, 320);  // right halves blank
    // The bytes count from the start of the run, so the second sheet is expected again in front of
    // the third.
    got = printer.wait_for_bytes(second.size() + third.size());
    EXPECT_EQ(second + third, got);
}

// Takes the header line the screen shows next (its time is not known in advance) into rows.
void add_header(e2e::Terminal& t, Rows& rows) {
    // Right only while nothing has scrolled, hence the tall terminal. A failed ASSERT leaves this
    // function but not the test, which then goes on without the two header rows.
    const int header_row = static_cast<int>(rows.rows.size()) + 1;
    const std::regex form("File .*  Pagina n\\. \\d di  \\d");
    ASSERT_TRUE(t.wait_until([&] { return std::regex_match(t.row(header_row), form); }))
        << t.screen_text();
    rows.add(t.row(header_row));
    rows.add("");
}

TEST(Sheets, PrinterOutOfPaperGoesOnOnTheScreenOnly) {
    for (bool pagina : {false, true}) {
        SCOPED_TRACE(pagina ? "PAGINA on" : "PAGINA off");
        Sandbox box;
        const std::vector<std::string> lines = numbered_lines('A', 200);
        const std::vector<std::string> slots = slots_of(lines);
        box.write("A.TXT", file_bytes(lines));
        // /dev/full can be opened, but each write to it fails as if the device had no space left.
        e2e::Terminal t(program(box.dir(), tall_rows, "/dev/full"));
        MenuState menu{.pagina = pagina, .printer = true};
        if (pagina) t.type("2\r");
        t.type("6\r");
        Rows rows;
        rows.menu(menu);
        expect_screen(t, rows, menu_col, tall_rows);
        t.type("\r");
        t.type("A.TXT\r");
        rows.file_command("A.TXT", 200);
        if (pagina) {
            add_header(t, rows);
            // The header and the empty line after it are one test of the printer switch: both fail.
            rows.printer_not_ready();
        }
        // With PAGINA off this is the only notice, with it on the second of two. The printer is
        // off from here on, so sheet 2 brings none. With PAGINA on the run ends at 249 rows,
        // exactly the window: one more would scroll the first row away.
        rows.printer_not_ready();
        rows.sheet(slots, 0);
        rows.prompt(2, 2);
        expect_screen(t, rows, prompt_col, tall_rows);
        t.type("\r");
        if (pagina) add_header(t, rows);
        rows.sheet(slots, 160);
        rows.end_of_file("A.TXT");
        menu.printer = false;
        rows.menu(menu);
        expect_screen(t, rows, menu_col, tall_rows);
    }
}

TEST(Sheets, NegativeTabWidthStopsAFileWithATab) {
    Sandbox box;
    box.write("T.TXT", "uno\r\ndue\tTAB\r\ntre\r\n");
    e2e::Terminal t(program(box.dir()));
    MenuState menu{.tab = "-1"};
    t.type("9\r");
    t.type("-1\r");
    Rows rows;
    rows.menu(menu);
    expect_screen(t, rows, menu_col, 25);
    t.type("\r");
    t.type("T.TXT\r");
    // The count line still appears, but no file line does, not even the first, though the TAB is
    // in the second.
    rows.file_command("T.TXT", 3);
    rows.add(" Errore n. 5 ");
    rows.add(" Premi return  ");
    // The error prompt is 15 characters long, so the cursor waits in column 16.
    expect_screen(t, rows, 16, 25);
    t.type("\r");
    rows = Rows{};
    rows.menu(menu);  // the width stays -1
    expect_screen(t, rows, menu_col, 25);
}

// --- stream mode ------------------------------------------------------------------------------

// The file of the whole-job test: TABs, a long line, control bytes and bytes above 127 among
// numbered lines.
std::vector<std::string> mixed_lines(int count) {
    std::vector<std::string> lines = numbered_lines('M', count);
    // A TAB is eight blanks wherever it stands, not a move to the next tab stop: after 28
    // characters the text goes on at column 37, not 33.
    for (int k = 7; k <= count; k += 7) lines[static_cast<std::size_t>(k - 1)] += "\tdopo\tTAB";
    // 200 characters for an 80-column slot: only capital L may show, and the rest must not run on
    // into another line.
    lines[49] = std::string(100, 'L') + std::string(100, 'l');
    lines[59] += " form\ffeed";
    // Only CR LF ends a line in this file, so the bare line feed stays inside the slot and the
    // file still counts 400 lines.
    lines[60] = "linea\ncon un line feed dentro";
    lines[61] += " \x85\xe0\x1b\x08\x07\xff";
    // The length is given because a plain literal would end at the zero byte: 4 characters, the
    // zero, then 6 more. The slot holds the text without the zero.
    lines[62] += std::string(" nul\0dentro", 11);
    lines[63] = std::string(80, '8');
    lines[64] = "";
    lines[65] = std::string(81, '9');
    lines[66] = std::string(20, '\t');
    lines[159] += "\t";  // the last line of the left page of sheet 2
    return lines;
}

TEST(Stream, PrintsWholeFilesByteForByte) {
    Sandbox box;
    PrinterPty printer;
    printer.start_reading();
    struct File {
        std::string name;
        std::vector<std::string> lines;
        bool pagina;
        // Width of the blanks that stand for missing right-page lines, on the screen and on paper;
        // 48 marks the file printed with ELITE on.
        int blank_width;
    };
    // Each file's first sheet must start blank even where the one before left its lines; ELITE
    // comes last, since it clears the pages itself.
    const File files[] = {
        {"MIXED.TXT", mixed_lines(400), false, 80},
        {"FULL.TXT", numbered_lines('F', 320), true, 80},
        {"SHORT.TXT", numbered_lines('S', 100), true, 80},
        {"TINY.TXT", numbered_lines('T', 5), true, 48},
    };
    std::string script = "6\n";
    for (const File& f : files) {
        box.write(f.name, file_bytes(f.lines));
        // These conditions must send the same commands, at the same files, as the checks on
        // menu.pagina and menu.elite in the model loop below.
        if (f.name == "FULL.TXT") script += "2\n";
        if (f.blank_width == 48) script += "3\n";
        // One empty reply for each prompt between sheets: two for MIXED.TXT, one for FULL.TXT,
        // none for the others. An empty file would make the count negative, so each file needs at
        // least one line.
        script += "\n" + f.name + "\n" +
                  std::string(static_cast<std::size_t>(sheets_for(f.lines.size()) - 1), '\n');
    }
    script += "0\n";
    const std::string day_before = today();
    const e2e::StreamResult r =
        e2e::run_stream({BIFOLIX_BINARY, "--keys"}, script, {{"BIFOLIX_PRINTER", printer.path()}},
                        60000, box.dir());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(0, WEXITSTATUS(r.status));
    EXPECT_EQ("", r.err);

    // The header times are the one thing not known in advance: take them from the output, in order.
    std::vector<std::string> times;
    const std::regex header_time("  (\\d\\d-\\d\\d-\\d{4})  (\\d\\d:\\d\\d:\\d\\d)  Pagina n\\.");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), header_time);
         it != std::sregex_iterator(); ++it) {
        const std::string day = (*it)[1];
        EXPECT_TRUE(day == day_before || day == today()) << day;
        times.push_back(day + "  " + std::string((*it)[2]));
    }
    // Must hold before the loop below, which takes one entry of times for each header without
    // checking the range.
    ASSERT_EQ(4u, times.size());  // two sheets of FULL.TXT, one each of SHORT.TXT and TINY.TXT

    Rows rows;
    std::string printed;
    MenuState menu{.printer = false};
    rows.menu(menu);
    rows.command("6");
    menu.printer = true;
    std::size_t next_time = 0;
    for (const File& f : files) {
        if (f.pagina && !menu.pagina) {
            rows.menu(menu);
            rows.command("2");
            menu.pagina = true;
        }
        // ELITE stays on once set, so the command is expected once, before TINY.TXT.
        if (f.blank_width == 48 && !menu.elite) {
            rows.menu(menu);
            rows.command("3");
            menu.elite = true;
        }
        rows.menu(menu);
        const std::vector<std::string> slots = slots_of(f.lines);
        rows.file_command(f.name, f.lines.size());
        const int sheets = sheets_for(f.lines.size());
        const std::string size = std::to_string(file_bytes(f.lines).size());
        for (int sheet = 1; sheet <= sheets; ++sheet) {
            const std::size_t first = static_cast<std::size_t>(sheet - 1) * 160;
            // Stays empty with PAGINA off, and printed_sheet then leaves out both the header and
            // the empty line after it.
            std::string header;
            if (f.pagina) {
                header = "File " + f.name + "  Byte  " + size + "   " + times[next_time++] +
                         "  Pagina n. " + std::to_string(sheet) + " di  " + std::to_string(sheets);
                rows.add(header);
                rows.add("");
            }
            rows.sheet(slots, first, f.blank_width);
            // Prompts and menus go to the screen model only; the paper gets the sheets of all
            // files in one unbroken run.
            printed += printed_sheet(slots, first, header, f.blank_width);
            if (sheet < sheets) rows.prompt(sheet + 1, sheets);
        }
        rows.end_of_file(f.name);
    }
    rows.menu(menu);
    rows.command("0");

    // Nothing is cleared in stream mode, so each menu, echo and sheet since the start is part of
    // the expected text.
    const std::string expected_out = rows.stream();
    EXPECT_EQ("", first_difference(expected_out, r.out));
    const std::string got = printer.wait_for_bytes(printed.size());
    EXPECT_EQ("", first_difference(printed, got));
}

}  // namespace
