// The file command and the sheet pager as tables, on a run put together from its real parts:
// real files (rewritten between the count and the sheets where a case needs it), scripted keys,
// the screen's rows as the stream holds them, the printer a pseudo-terminal or /dev/full.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_fixture.hpp"

namespace bifolix {
namespace {

using support::Pty;
using support::RunFixture;

// A printer that takes everything: a thread drains the pseudo-terminal's master as it comes.
class DrainedPrinter {
public:
    DrainedPrinter() : thread_([this] { drain(); }) {}
    ~DrainedPrinter() {
        stop_ = true;
        thread_.join();
    }
    const std::string& path() const { return pty_.slave_path(); }
    // Everything received, once nothing more has come for a moment.
    std::string received() {
        for (std::size_t size = size_now();;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::size_t now = size_now();
            if (now == size) break;
            size = now;
        }
        const std::lock_guard lock(mutex_);
        return got_;
    }

private:
    std::size_t size_now() {
        const std::lock_guard lock(mutex_);
        return got_.size();
    }
    void drain() {
        char chunk[4096];
        while (!stop_) {
            pollfd p{pty_.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(pty_.master(), chunk, sizeof chunk);
            if (n <= 0) continue;
            const std::lock_guard lock(mutex_);
            got_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    Pty pty_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string got_;
    std::thread thread_;
};

std::string numbered(int k) {
    char line[40];
    std::snprintf(line, sizeof line, "riga %04d", k);
    return line;
}

std::string lines_file(int first, int count) {
    std::string bytes;
    for (int k = first; k < first + count; ++k) bytes += numbered(k) + "\r\n";
    return bytes;
}

std::string slot(const std::string& line) {
    std::string out = line;
    out.resize(80, ' ');
    return out;
}

// The printer bytes of the sheet whose left page starts at line `first` of a file of `total`
// numbered lines, the header before it when there is one. `counted`: the lines the count found,
// when the file lost some since; their slots are blank.
std::string printed_sheet(int first, int total, const std::string& header = "", int counted = 0) {
    const auto line = [&](int k) { return k <= total ? slot(numbered(k)) : std::string(80, ' '); };
    counted = std::max(counted, total);
    std::string out = header.empty() ? "" : header + "\r\n\r\n";
    out += "\r\n";
    for (int k = first; k < first + 80 && k <= counted; ++k) out += line(k) + line(k + 80) + "\r\n";
    return out + "\f";
}

// Where two byte strings part, with a little of each from there; "" when they are the same.
std::string first_difference(const std::string& want, const std::string& got) {
    if (want == got) return "";
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin());
    return "at byte " + std::to_string(at) + ": want " +
           testing::PrintToString(want.substr(at, 40)) + ", got " +
           testing::PrintToString(got.substr(at, 40));
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(Pager, RepliesAndEnds) {
    struct Case {
        const char* what;
        int lines;
        std::string replies;  // after the name
        SheetsEnd end;
        int sheets_shown;
        float page_number;  // afterwards
        bool printer_on;    // afterwards; printing starts off
    };
    const Case cases[] = {
        {"no lines", 0, "", SheetsEnd::no_lines, 0, 1, false},
        {"one left page", 80, "", SheetsEnd::end_of_file, 1, 2, false},
        {"one whole sheet", 160, "", SheetsEnd::end_of_file, 1, 2, false},
        {"two sheets", 161, "\n", SheetsEnd::end_of_file, 2, 3, false},
        {"reply 0", 400, " 0 \n", SheetsEnd::reply_0, 1, 2, false},
        {"reply p", 400, "p\n\n", SheetsEnd::end_of_file, 3, 4, true},
        {"reply with a comma asks again", 200, "a,b\n\n", SheetsEnd::end_of_file, 2, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrainedPrinter printer;
        RunFixture r(printer.path());
        r.write("f.txt", lines_file(1, c.lines));
        r.type("f.txt\n" + c.replies);
        EXPECT_EQ(c.end, r.pager->file_command(*r.entry));
        const std::string rows = r.screen_rows();
        EXPECT_EQ(c.sheets_shown,
                  count(rows, "riga 0001") + count(rows, "riga 0161") + count(rows, "riga 0321"));
        EXPECT_EQ(c.page_number, r.state.page_number);
        EXPECT_EQ(c.printer_on, r.state.printer_on == 1);
        EXPECT_EQ(c.end == SheetsEnd::end_of_file ? 1 : 0, count(rows, " Fine del file "));
    }
}

// What the printer receives: each sheet framed, the left and right slots side by side, printing
// from the sheet after a reply P, the header before each sheet while PAGINA is on.
TEST(Pager, SendsSheetsToThePrinter) {
    struct Case {
        const char* what;
        int lines;
        bool printer_on;
        bool pagina;
        std::string replies;
        std::function<std::string(const std::string& name)> printed;
    };
    const Case cases[] = {
        {"printing on", 200, true, false, "\n",
         [](const std::string&) { return printed_sheet(1, 200) + printed_sheet(161, 200); }},
        {"from the sheet after P", 400, false, false, "P\n\n",
         [](const std::string&) { return printed_sheet(161, 400) + printed_sheet(321, 400); }},
        {"printing off", 200, false, false, "\n", [](const std::string&) { return ""; }},
        {"the header", 400, true, true, "0\n",
         [](const std::string& name) {
             return printed_sheet(1, 400,
                                  "File " + name +
                                      "  Byte  4400   21-12-2024  10:30:00  "
                                      "Pagina n. 1 di  3");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrainedPrinter printer;
        RunFixture r(printer.path());
        r.write("f.txt", lines_file(1, c.lines));
        r.state.printer_on = c.printer_on ? 1 : 0;
        if (c.pagina) r.state.header_flag() = "1";
        const std::string name = "f.txt";
        r.type(name + "\n" + c.replies);
        r.pager->file_command(*r.entry);
        EXPECT_EQ(c.printed(name), printer.received());
        if (c.pagina) {
            EXPECT_NE(std::string::npos,
                      r.screen_rows().find("\nFile " + name +
                                           "  Byte  4400   21-12-2024  10:30:00  "
                                           "Pagina n. 1 di  3\n\n"));
        }
    }
}

// Only the lines counted are shown and printed; a file that lost lines since the count ends
// with the end-of-file lines, and one that lost them all as a file without lines.
TEST(Pager, FileRewrittenBetweenTheCountAndTheSheets) {
    struct Case {
        const char* what;
        std::function<void(RunFixture&)> rewrite;
        SheetsEnd end;
        int last_line_shown;
    };
    const Case cases[] = {
        {"grown", [](RunFixture& r) { r.append("f.txt", lines_file(101, 100)); },
         SheetsEnd::end_of_file, 100},
        {"shrunk", [](RunFixture& r) { r.write("f.txt", lines_file(1, 50)); },
         SheetsEnd::end_of_file, 50},
        {"emptied", [](RunFixture& r) { r.write("f.txt", ""); }, SheetsEnd::no_lines, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrainedPrinter printer;
        RunFixture r(printer.path());
        r.write("f.txt", lines_file(1, 100));
        r.state.printer_on = 1;
        r.pager->scan_file(FileToPrint{"f.txt", std::nullopt});
        c.rewrite(r);
        EXPECT_EQ(c.end, r.pager->run_sheets());
        const std::string rows = r.screen_rows();
        EXPECT_NE(std::string::npos, rows.find(" di  100   linee e di  1  Pagine"));
        if (c.last_line_shown > 0) {
            EXPECT_NE(std::string::npos, rows.find(numbered(c.last_line_shown) + " "));
            EXPECT_EQ(printed_sheet(1, c.last_line_shown, "", 100), printer.received());
        }
        EXPECT_EQ(std::string::npos, rows.find(numbered(c.last_line_shown + 1)));
    }
}

// A Unix file's form feeds end its logical pages: a sheet's left page holds the lines up to one,
// its right page the lines after it; a left slot beside a right page's line is 80 blanks
// whatever ELITE says, the other empty slots ELITE's width. A sheet whose right page holds no
// line is printed to the left page's last line.
TEST(Pager, FormFeedsBreakLogicalPages) {
    const auto lines = [](char tag, int count) {
        std::vector<std::string> out;
        for (int k = 1; k <= count; ++k) out.push_back(tag + numbered(k));
        return out;
    };
    const auto joined = [](const std::vector<std::string>& text) {
        std::string bytes;
        for (const std::string& line : text) bytes += line + "\n";
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        // The sheets as their pages' lines, left and right.
        std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> sheets;
        std::string count_line;
    };
    const std::vector<std::string> a = lines('a', 3);
    const std::vector<std::string> b = lines('b', 100);
    const std::vector<std::string> b80(b.begin(), b.begin() + 80);
    const std::vector<std::string> b20(b.begin() + 80, b.end());
    const Case cases[] = {
        {"a page of one line each", "uno\fdue\n", {{{"uno"}, {"due"}}}, " di  2   linee e di  1"},
        {"a short page, then a full one and a short one",
         joined(a) + "\f" + joined(b),
         {{a, b80}, {b20, {}}},
         " di  103   linee e di  2"},
        {"no page for a form feed at the start, after a full page, or after another",
         "\f" + joined(b80) + "\f\f" + "x\fy\n\f",
         {{b80, {"x"}}, {{"y"}, {}}},
         " di  82   linee e di  2"},
    };
    for (const Case& c : cases) {
        for (int blank_width : {80, 48}) {
            SCOPED_TRACE(std::string(c.what) + ", blanks " + std::to_string(blank_width));
            DrainedPrinter printer;
            RunFixture r(printer.path());
            r.write("f.txt", c.bytes);
            r.state.printer_on = 1;
            r.state.blank_width = static_cast<Number>(blank_width);
            clear_sheet(r.state);
            r.type("f.txt\n" + std::string(c.sheets.size() - 1, '\n'));
            EXPECT_EQ(SheetsEnd::end_of_file, r.pager->file_command(*r.entry));

            const std::string blank(static_cast<std::size_t>(blank_width), ' ');
            std::string printed;
            std::string rows = " File ?  f.txt\n\n File f.txt" + c.count_line + "  Pagine\n";
            for (std::size_t n = 0; n < c.sheets.size(); ++n) {
                const auto& [left, right] = c.sheets[n];
                const bool last = n + 1 == c.sheets.size();
                const std::size_t printed_rows = right.empty() ? left.size() : 80;
                printed += "\r\n";
                for (std::size_t i = 0; i < printed_rows; ++i) {
                    const std::string left_slot = i < left.size()    ? slot(left[i])
                                                  : i < right.size() ? slot("")
                                                                     : blank;
                    printed += left_slot + (i < right.size() ? slot(right[i]) : blank) + "\r\n";
                    rows += left_slot + "\n";
                }
                printed += "\f";
                if (right.empty()) {
                    rows += blank + "\n";  // right slot 1
                } else {
                    for (std::size_t i = 0; i < (last ? right.size() : 80); ++i)
                        rows += (i < right.size() ? slot(right[i]) : blank) + "\n";
                }
                if (!last) {
                    rows += " Premi Return per pagina n. " + std::to_string(n + 2) + "  di  " +
                            std::to_string(c.sheets.size()) + "    P=Stampa 0=Esce  \n";
                }
            }
            EXPECT_EQ("", first_difference(printed, printer.received()));
            const std::string screen = r.screen_rows();
            EXPECT_EQ("", first_difference(rows, screen.substr(0, rows.size())));
            EXPECT_NE(std::string::npos, screen.find(" Fine del file ", rows.size()));
        }
    }
}

// A negative TAB width stops a file that holds a TAB with error 5, for the trap.
TEST(Pager, NegativeTabWidthRaisesAtATab) {
    RunFixture r;
    r.write("t.txt", "uno\r\ndue\tTAB\r\n");
    r.state.tab_width = -1;
    r.type("t.txt\n");
    EXPECT_EQ(err::illegal_function_call,
              support::error_of([&] { r.pager->file_command(*r.entry); }));
}

// Out of paper at the first printer step of a sheet: the trap's message, printing off, and the
// sheet goes on on the screen; with PAGINA on the header and its empty line both fail.
TEST(Pager, PrinterOutOfPaperGoesOnOnTheScreen) {
    for (bool pagina : {false, true}) {
        SCOPED_TRACE(pagina ? "PAGINA on" : "PAGINA off");
        RunFixture r("/dev/full");
        r.write("f.txt", lines_file(1, 200));
        r.state.printer_on = 1;
        if (pagina) r.state.header_flag() = "1";
        r.type("f.txt\n\n");
        EXPECT_EQ(SheetsEnd::end_of_file, r.pager->file_command(*r.entry));
        const std::string rows = r.screen_rows();
        EXPECT_EQ(pagina ? 2 : 1, count(rows, "\n\n Stampante NON Pronta !!!!!\n\n"));
        EXPECT_EQ(0, r.state.printer_on);
        EXPECT_EQ(1, count(rows, std::string("\n") + slot(numbered(200)) + "\n"));
    }
}

}  // namespace
}  // namespace bifolix
