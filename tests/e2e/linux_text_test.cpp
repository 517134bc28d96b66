// Linux text files from the outside: line-feed files read line by line, UTF-8 text shown and
// printed as code page 437 characters, and names as Linux has them. The files are real ones
// nobody here wrote (the GPL on every Debian machine) and small fixtures; the expected screens
// and printer bytes come from the layout model.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"
#include "sheet_model.hpp"

namespace {

using e2e::first_difference;
using e2e::PrinterPty;
using e2e::Sandbox;
using namespace e2e::sheet_model;

constexpr const char* licence = "/usr/share/common-licenses/GPL-3";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a line-feed file as `wc -l` counts them.
std::vector<std::string> split_at_line_feeds(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(bytes.substr(start, end - start));
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

std::string with_cr_lf(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// Every sheet on a tall terminal and on the printer, printing on from the start.
void expect_whole_file(const std::string& dir, const std::string& name,
                       const std::vector<std::string>& lines) {
    PrinterPty printer;
    printer.start_reading();
    e2e::Terminal t(program(dir, tall_rows, printer.path()));
    t.type("6\r");
    Rows rows;
    rows.menu({.printer = true});
    run_file(t, rows, tall_rows, name, lines, {.printer = true});

    const std::vector<std::string> slots = slots_of(lines);
    std::string printed;
    for (std::size_t first = 0; first < slots.size(); first += 160)
        printed += printed_sheet(slots, first);
    EXPECT_EQ("", first_difference(printed, printer.wait_for_bytes(printed.size())));
}

TEST(LinuxText, LineFeedFileCountsAndPrintsEveryLine) {
    const std::string bytes = read_file(licence);
    if (bytes.empty()) GTEST_SKIP() << licence << " is not on this machine";
    const std::vector<std::string> lines = split_at_line_feeds(bytes);
    ASSERT_GT(lines.size(), 320u);  // several sheets
    Sandbox box;
    box.write("GPL-3", bytes);
    box.write("GPL-3.dos", with_cr_lf(lines));
    {
        SCOPED_TRACE("line feeds");
        expect_whole_file(box.dir(), "GPL-3", lines);
    }
    {
        SCOPED_TRACE("the same lines with CR LF");
        expect_whole_file(box.dir(), "GPL-3.dos", lines);
    }
}

// A licence with form feeds: each starts a page, as enscript -2r lays it out. On the screen and
// on the printer the pages break where the form feeds stand, and no byte 12 reaches a line.
TEST(LinuxText, FormFeedsStartPages) {
    constexpr const char* lgpl = "/usr/share/common-licenses/LGPL-2.1";
    const std::string bytes = read_file(lgpl);
    if (bytes.empty()) GTEST_SKIP() << lgpl << " is not on this machine";
    const auto pages = pages_of(bytes);
    const std::vector<PageSheet> sheets = page_sheets(pages);
    std::size_t lines = 0;
    for (const auto& page : pages) lines += page.size();
    ASSERT_EQ(10u, pages.size());  // 502 lines, 9 of them a form feed alone
    ASSERT_EQ(5u, sheets.size());
    ASSERT_EQ(493u, lines);

    Sandbox box;
    box.write("LGPL-2.1", bytes);
    PrinterPty printer;
    printer.start_reading();
    e2e::Terminal t(program(box.dir(), tall_rows, printer.path()));
    t.type("6\r");
    Rows rows;
    rows.menu({.printer = true});
    run_page_file(t, rows, tall_rows, "LGPL-2.1", lines, sheets, {.printer = true});

    std::string printed;
    for (const PageSheet& sheet : sheets) printed += printed_page_sheet(sheet);
    const std::string got = printer.wait_for_bytes(printed.size());
    EXPECT_EQ("", first_difference(printed, got));
    // The only form feeds are the sheets' own, each after a line end.
    EXPECT_EQ(5, std::count(got.begin(), got.end(), '\f'));
    for (std::size_t at = got.find('\f'); at != std::string::npos; at = got.find('\f', at + 1))
        EXPECT_EQ("\r\n", got.substr(at - 2, 2)) << at;

    // enscript puts the pages two a sheet the same way.
    const e2e::StreamResult enscript = e2e::run_stream(
        {"enscript", "-2r", "-L", "80", "-p", "/dev/null", box.path("LGPL-2.1")}, "");
    if (WIFEXITED(enscript.status) && WEXITSTATUS(enscript.status) == 0) {
        EXPECT_NE(std::string::npos, enscript.err.find("[ 5 pages")) << enscript.err;
    }
}

// The control bytes of a Linux file's lines are shown as cat -v shows them, on the screen and on
// paper: a printer reset, a bell, a vertical tab and a stray CR act on nothing.
TEST(LinuxText, ControlBytesAreShownNotObeyed) {
    const std::vector<std::string> raw = {"prima \x1b@ dopo", "campanello\a tab\v fine",
                                          "a capo\r in mezzo", "canc\x7f e \x1b[2J"};
    const std::vector<std::string> shown = {"prima ^[@ dopo", "campanello^G tab^K fine",
                                            "a capo^M in mezzo", "canc^? e ^[[2J"};
    Sandbox box;
    std::string bytes;
    for (const std::string& line : raw) bytes += line + "\n";
    box.write("ctrl.txt", bytes);
    PrinterPty printer;
    printer.start_reading();
    e2e::Terminal t(program(box.dir(), 25, printer.path()));
    t.type("6\r");
    t.type("\r");
    t.type("ctrl.txt\r");
    for (const std::string& line : shown) EXPECT_TRUE(t.wait_for_text(line)) << t.screen_text();
    EXPECT_TRUE(t.wait_for_text(" Fine del file ")) << t.screen_text();
    EXPECT_EQ(0, t.bells());
    const std::string printed = printed_sheet(slots_of(shown), 0);
    EXPECT_EQ("", first_difference(printed, printer.wait_for_bytes(printed.size())));
}

// C headers with form feeds and TABs print as expand lays them out, column for column, their
// pages broken at the form feeds.
TEST(LinuxText, TabStopsAsExpandSetsThem) {
    int printed_files = 0;
    for (const char* header : {"/usr/include/regex.h", "/usr/include/argp.h"}) {
        SCOPED_TRACE(header);
        const std::string bytes = read_file(header);
        if (bytes.find('\f') == std::string::npos || bytes.find('\t') == std::string::npos)
            continue;  // not on this machine, or another version without them
        const e2e::StreamResult expanded = e2e::run_stream({"expand", header}, "");
        ASSERT_EQ(0, expanded.status) << expanded.err;
        ASSERT_EQ(std::string::npos, expanded.out.find('\t'));
        const std::vector<PageSheet> sheets = page_sheets(pages_of(expanded.out));
        ASSERT_GT(sheets.size(), 1u);

        Sandbox box;
        const e2e::StreamResult r =
            e2e::run_stream({BIFOLIX_BINARY, "--printer", box.path("out.prn"), header}, "");
        ASSERT_EQ(0, r.status) << r.err;
        std::string printed;
        for (const PageSheet& sheet : sheets) printed += printed_page_sheet(sheet);
        EXPECT_EQ("", first_difference(printed, read_file(box.path("out.prn"))));
        ++printed_files;
    }
    if (printed_files == 0) GTEST_SKIP() << "no header with form feeds and TABs under /usr/include";
}

TEST(LinuxText, DosReadingOnRequestKeepsLineFeedsInTheLine) {
    Sandbox box;
    box.write("lf.txt", "uno\ndue\ntre\n");
    const e2e::StreamResult r = e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "\nlf.txt\n0\n",
                                                {{"BIFOLIX_TEXT", "dos"}}, 20000, box.dir());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_NE(std::string::npos, r.out.find(" File lf.txt di  1   linee e di  1  Pagine\n"));
    // One line holding its line feeds: each starts a new row.
    EXPECT_NE(std::string::npos, r.out.find("\nuno\ndue\ntre\n" + std::string(80 - 12, ' ') + "\n"))
        << r.out;
}

TEST(LinuxText, SettingMustNameAMode) {
    for (const char* value : {"DOS", "utf8", "auto "}) {
        SCOPED_TRACE(value);
        const e2e::StreamResult r =
            e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "0\n", {{"BIFOLIX_TEXT", value}});
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        EXPECT_EQ(2, WEXITSTATUS(r.status));
        EXPECT_EQ("", r.out);
        EXPECT_NE(std::string::npos, r.err.find("BIFOLIX_TEXT")) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    }
    const e2e::StreamResult empty =
        e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "0\n", {{"BIFOLIX_TEXT", ""}});
    EXPECT_EQ(0, WEXITSTATUS(empty.status));
}

// UTF-8 text as code page 437: accents as their bytes, the rest as their nearest forms.
TEST(LinuxText, Utf8TextShowsAndPrintsAsCodePage437) {
    const std::vector<std::string> utf8_lines = {
        "Perch\xc3\xa9 la citt\xc3\xa0 \xc3\xa8 cos\xc3\xac bella?",
        "\xc3\x88 vero: \xe2\x80\x9cs\xc3\xac\xe2\x80\x9d \xe2\x80\x93 costa 5 \xe2\x82\xac",
        // 80 accented letters fill the half-sheet exactly; the 81st is cut.
        [] {
            std::string line;
            for (int i = 0; i < 81; ++i) line += "\xc3\xa0";
            return line;
        }(),
        "\tTAB e \xc3\x80",
    };
    const std::vector<std::string> cp437_lines = {
        "Perch\x82 la citt\x85 \x8a cos\x8d bella?",
        "E vero: \"s\x8d\" - costa 5 EUR",
        std::string(81, '\x85'),
        "\tTAB e A",
    };
    Sandbox box;
    std::string bytes = "\xef\xbb\xbf";  // the byte order mark is dropped
    for (const std::string& line : utf8_lines) bytes += line + "\n";
    box.write("italiano.txt", bytes);

    PrinterPty printer;
    printer.start_reading();
    e2e::Terminal t(program(box.dir(), 25, printer.path()));
    t.type("6\r");
    t.type("\r");
    t.type("italiano.txt\r");
    ASSERT_TRUE(t.wait_for_text("Perch\xc3\xa9 la citt\xc3\xa0 \xc3\xa8 cos\xc3\xac bella?"))
        << t.screen_text();
    EXPECT_TRUE(t.wait_for_text("E vero: \"s\xc3\xac\" - costa 5 EUR")) << t.screen_text();
    const std::vector<std::string> slots = slots_of(cp437_lines);
    const std::string printed = printed_sheet(slots, 0);
    const std::string got = printer.wait_for_bytes(printed.size());
    EXPECT_EQ("", first_difference(printed, got));
    EXPECT_NE(std::string::npos, got.find("Perch\x82 la citt\x85 \x8a cos\x8d bella?"));
}

// A Linux file that is no UTF-8 is Windows-1252 text; a UTF-8 file written decomposed keeps its
// accents; a DOS file keeps its bytes, and BIFOLIX_TEXT=dos reads any file's bytes as they are.
TEST(LinuxText, Latin1AndDecomposedAccents) {
    Sandbox box;
    box.write("latin1.txt", "La citt\xe0, perch\xe9 \x93no\x94?\n");
    box.write("decomposed.txt", "La citta\xcc\x80, perche\xcc\x81 no?\n");
    box.write("dos.txt", "La citt\x85, perch\x82 no?\r\n");
    struct Case {
        std::string file;
        std::string mode;
        std::string printed;
    };
    const Case cases[] = {
        {"latin1.txt", "auto", "La citt\x85, perch\x82 \"no\"?"},
        {"decomposed.txt", "auto", "La citt\x85, perch\x82 no?"},
        {"dos.txt", "auto", "La citt\x85, perch\x82 no?"},
        {"latin1.txt", "dos", "La citt\xe0, perch\xe9 \x93no\x94?\n"},  // its line feed too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.mode);
        const std::string out = box.path(c.file + "." + c.mode + ".prn");
        const e2e::StreamResult r = e2e::run_stream({BIFOLIX_BINARY, "--printer", out, c.file}, "",
                                                    {{"BIFOLIX_TEXT", c.mode}}, 20000, box.dir());
        ASSERT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", first_difference(printed_sheet(slots_of({c.printed}), 0), read_file(out)));
    }
}

// A form UTF-8 never has, at the end of the count's last whole 64-byte block, the file's last
// bytes after it: the file is read as its bytes, not as UTF-8 with question marks.
TEST(LinuxText, MalformedCharacterAtABlocksEndIsNoUtf8) {
    const std::string a63(63, 'a');
    for (const std::string tail : {"\xc0\x80\xc3\xa9", "\xf5\x80\x80\x80\xc3\xa9"}) {
        SCOPED_TRACE(testing::PrintToString(tail));
        Sandbox box;
        box.write("f.txt", a63 + tail);
        const e2e::StreamResult r =
            e2e::run_stream({BIFOLIX_BINARY, "--keys"}, "\nf.txt\n0\n0\n", {}, 20000, box.dir());
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        EXPECT_NE(std::string::npos, r.out.find("\n" + a63 + tail + " ")) << r.out;
    }
}

TEST(LinuxText, NamesAsLinuxHasThem) {
    Sandbox box;
    std::filesystem::create_directory(box.path("home"));
    for (const char* name : {"citt\xc3\xa0.txt", "a+b.txt", "f[1].txt", "home/x.txt"})
        box.write(name, "una riga\n");
    const e2e::Environment env = {{"LC_ALL", "C.UTF-8"}, {"HOME", box.path("home")}};
    struct Case {
        std::string typed;  // at the terminal, as UTF-8
        std::string shown;
    };
    const Case cases[] = {
        {"citt\xc3\xa0.txt", " File citt\xc3\xa0.txt di  1   linee e di  1  Pagine"},
        {"a+b.txt", " File a+b.txt di  1   linee e di  1  Pagine"},
        {"f[1].txt", " File f[1].txt di  1   linee e di  1  Pagine"},
        {"~/x.txt", " File ~/x.txt di  1   linee e di  1  Pagine"},
        {"*.txt", " Errore n. 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        e2e::Terminal t(e2e::program(env, box.dir()));
        e2e::wait_for_menu(t);
        t.type("\r");
        t.type(c.typed + "\r");
        EXPECT_TRUE(t.wait_for_text(c.shown)) << t.screen_text();
    }

    // In stream mode the name's bytes are used as they come.
    const e2e::StreamResult r = e2e::run_stream({BIFOLIX_BINARY, "--keys"},
                                                "\ncitt\xc3\xa0.txt\n0\n", env, 20000, box.dir());
    EXPECT_NE(std::string::npos, r.out.find(" File citt\xc3\xa0.txt di  1   linee")) << r.out;
}

// The header on paper shows the name as typed, in code page 437.
TEST(LinuxText, TypedNameIsPrintedInCodePage437) {
    Sandbox box;
    box.write("citt\xc3\xa0.txt", "una riga\n");
    PrinterPty printer;
    printer.start_reading();
    e2e::Terminal t(
        e2e::program({{"LC_ALL", "C.UTF-8"}, {"BIFOLIX_PRINTER", printer.path()}}, box.dir()));
    e2e::wait_for_menu(t);
    t.type("2\r6\r\r");
    t.type("citt\xc3\xa0.txt\r");
    const std::string got = printer.wait_for_bytes(40);
    EXPECT_TRUE(got.starts_with("File citt\x85.txt  Byte  9   ")) << got;
}

}  // namespace
