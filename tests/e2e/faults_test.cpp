// Faults that lose nothing: a printer that stops taking bytes at a chosen point, a file that
// shrinks, grows or is removed while it is being shown, files that cannot be read. The
// program says what happened, sends no byte twice and goes on.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "fixtures.hpp"
#include "harness.hpp"

namespace {

using namespace std::chrono_literals;

using e2e::first_difference;
using e2e::Sandbox;
using e2e::wait_for_entry;

e2e::Terminal::Options program(const Sandbox& box,
                               const std::string& printer = e2e::missing_printer,
                               const std::string& timeout = "30") {
    return e2e::program({{"BIFOLIX_PRINTER", printer}, {"BIFOLIX_PRINTER_TIMEOUT", timeout}},
                        box.dir());
}

// File line n (from 1): 80 bytes, so that normalising leaves it as it is.
std::string file_line(int n) {
    char head[16];
    std::snprintf(head, sizeof head, "line %05d ", n);
    std::string line = head;
    line.resize(80, static_cast<char>('a' + n % 26));
    return line;
}

std::string file_lines(int first, int last) {
    std::string out;
    for (int n = first; n <= last; ++n) out += file_line(n) + "\r\n";
    return out;
}

// What the printer gets for a file of `lines` lines: per sheet an empty line, each left slot
// shown with its right neighbour (blanks past the end), a form feed.
std::string printed_sheets(int lines) {
    std::string out;
    for (int first = 1; first <= lines; first += 160) {
        out += "\r\n";
        for (int i = 0; i < 80 && first + i <= lines; ++i) {
            const int right = first + 80 + i;
            out += file_line(first + i) +
                   (right <= lines ? file_line(right) : std::string(80, ' ')) + "\r\n";
        }
        out += "\f";
    }
    return out;
}

// The printer's column after these bytes: the bytes from 32 up count, 13 10 resets it; a 13
// whose 10 never went keeps the column it found.
int printer_column(std::string_view sent) {
    int column = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto b = static_cast<unsigned char>(sent[i]);
        if (b >= 32) column = (column + 1) % 256;
        if (b == 13 && i + 1 < sent.size()) column = 0;
    }
    return column;
}

// Waits for the command entry on a menu drawn after `from` in the output.
void wait_for_menu_drawn(e2e::Terminal& t, std::size_t from = 0) {
    ASSERT_TRUE(t.wait_until([&] {
        return t.raw_output().find(" Scegli il Comando", from) != std::string::npos &&
               t.cursor().visible;
    })) << t.screen_text();
}

// Return at the menu, then the file's name at " File ?".
void show_file(e2e::Terminal& t, const std::string& name) {
    t.type("\r");
    wait_for_entry(t, " File ?");
    t.type(name + "\r");
}

enum class Outcome { end_of_file, error, stuck };

// Presses Return at every pager prompt until the file ends or an error is shown. `prompts`
// counts the prompts answered; `before_first_reply` runs while the first one waits.
Outcome page_through(e2e::Terminal& t, int& prompts,
                     const std::function<void()>& before_first_reply = {}) {
    prompts = 0;
    std::size_t from = t.raw_output().size();
    for (;;) {
        std::size_t prompt = std::string::npos;
        std::size_t error = std::string::npos;
        std::size_t end = std::string::npos;
        const bool seen = t.wait_until(
            [&] {
                const std::string& out = t.raw_output();
                prompt = out.find(" Premi Return per pagina n.", from);
                error = out.find(" Errore n.", from);
                end = out.find(" Fine del file ", from);
                return (prompt != std::string::npos || error != std::string::npos ||
                        end != std::string::npos) &&
                       t.cursor().visible;
            },
            15000);
        if (!seen) return Outcome::stuck;
        if (error != std::string::npos) return Outcome::error;
        if (end != std::string::npos) return Outcome::end_of_file;
        if (prompts == 0 && before_first_reply) before_first_reply();
        ++prompts;
        from = t.raw_output().size();
        t.type("\r");
    }
}

TEST(Faults, PrinterThatStopsTakingBytesLosesNothingAndRepeatsNothing) {
    Sandbox box;
    const int lines = 960;  // six sheets, 77,778 printer bytes
    box.write("six.txt", file_lines(1, lines));
    const std::string expected = printed_sheets(lines);
    // The printer takes 10,000 bytes, then no more.
    e2e::PrinterPty printer;
    printer.start_reading(10000);
    e2e::Terminal t(program(box, printer.path(), "0.3"));
    wait_for_menu_drawn(t);
    t.type("6\r");
    wait_for_entry(t, "STAMPANTE=ON");
    show_file(t, "six.txt");
    int prompts = 0;
    ASSERT_EQ(Outcome::error, page_through(t, prompts)) << t.screen_text();
    wait_for_entry(t, " Premi return");
    EXPECT_NE(std::string::npos, t.screen_text().find("\n Errore n. 24\n Premi return"))
        << t.screen_text();
    ASSERT_TRUE(printer.reached_limit());

    // The bytes that arrived are the start of the file's printout, each once, in order; the
    // refused byte and the rest of its line never came.
    const std::string sent = printer.received();
    ASSERT_GT(sent.size(), 10000u);
    ASSERT_LT(sent.size(), expected.size());
    ASSERT_EQ("", first_difference(expected.substr(0, sent.size()), sent));

    // The trap keeps the printer on.
    std::size_t from = t.raw_output().size();
    t.type("\r");
    wait_for_menu_drawn(t, from);
    EXPECT_EQ(" Stampante OK !!", t.row(2));
    EXPECT_EQ(" PAGINA=OFF  ELITE=OFF   STAMPANTE=ON  TAB = 8", t.row(13));
    EXPECT_EQ("", first_difference(sent, printer.received()));

    // The next printer statement goes on from the column the refused byte found.
    const int column = printer_column(sent);
    std::string test_line;
    for (int zero = 0, c = column; zero < 160; ++zero) {
        test_line += '0';
        if (++c == 170) {
            test_line += "\r\n";
            c = 0;
        }
    }
    from = t.raw_output().size();
    t.type("4\r");
    wait_for_menu_drawn(t, from);
    EXPECT_EQ("", first_difference(sent + test_line, printer.received())) << "column " << column;

    from = t.raw_output().size();
    t.type("0\r");
    ASSERT_EQ(0, t.wait_exit());
    EXPECT_EQ("", first_difference(sent + test_line, printer.received()));
}

TEST(Faults, FileThatShrinksWhileShownEndsWithTheEndOfFileLines) {
    // 2000 lines, 13 sheets; the reader holds 64 KiB ahead, so cuts below that fall on data
    // already read.
    struct Case {
        const char* name;
        off_t keep_bytes;
        int prompts;  // the last prompt offers page prompts + 1
    };
    const off_t line_size = 82;
    const Case cases[] = {
        {"cut to 1200 lines", 1200 * line_size, 8},
        {"cut inside line 1201", 1200 * line_size + 30, 8},
        {"cut to 100 lines, fewer than already read", 100 * line_size, 5},
        {"emptied", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.write("long.txt", file_lines(1, 2000));
        e2e::Terminal t(program(box));
        wait_for_menu_drawn(t);
        show_file(t, "long.txt");
        int prompts = 0;
        const Outcome outcome = page_through(t, prompts, [&] {
            ASSERT_EQ(0, ::truncate(box.path("long.txt").c_str(), c.keep_bytes));
        });
        ASSERT_EQ(Outcome::end_of_file, outcome) << t.screen_text();
        EXPECT_EQ(c.prompts, prompts);
        EXPECT_NE(std::string::npos, t.raw_output().find("pagina n. 2  di  13 "));
        wait_for_menu_drawn(t);
        EXPECT_NE(std::string::npos, t.screen_text().find(" Fine del file              long.txt"))
            << t.screen_text();
        ASSERT_TRUE(t.running());
        t.type("0\r");
        EXPECT_EQ(0, t.wait_exit());
    }
}

TEST(Faults, FileThatGrowsWhileShownStopsAtTheCountedLines) {
    // The counted lines end inside a left page, with it, and inside a right page; 500 lines
    // are added while the first prompt waits.
    for (const int lines : {1990, 2000, 2020}) {
        SCOPED_TRACE(lines);
        Sandbox box;
        box.write("long.txt", file_lines(1, lines));
        e2e::PrinterPty printer;
        printer.start_reading();
        e2e::Terminal t(program(box, printer.path()));
        wait_for_menu_drawn(t);
        t.type("6\r");
        wait_for_entry(t, "STAMPANTE=ON");
        show_file(t, "long.txt");
        int prompts = 0;
        const Outcome outcome = page_through(t, prompts, [&] {
            box.write("long.txt", file_lines(lines + 1, lines + 500), std::ios::app);
        });
        ASSERT_EQ(Outcome::end_of_file, outcome) << t.screen_text();
        EXPECT_EQ(12, prompts);
        wait_for_menu_drawn(t);
        t.type("0\r");
        ASSERT_EQ(0, t.wait_exit());
        EXPECT_NE(std::string::npos, t.raw_output().find(file_line(lines)));
        for (int added = lines + 1; added <= lines + 500; ++added) {
            const std::string head = file_line(added).substr(0, 11);
            if (t.raw_output().find(head) == std::string::npos) continue;
            ADD_FAILURE() << head << "shown past the count";
            break;
        }
        const std::string sent = printer.received();
        EXPECT_EQ("", first_difference(printed_sheets(lines), sent));
    }
}

TEST(Faults, FileRemovedWhileShownIsReadToTheEnd) {
    Sandbox box;
    box.write("long.txt", file_lines(1, 2000));
    e2e::Terminal t(program(box));
    wait_for_menu_drawn(t);
    show_file(t, "long.txt");
    int prompts = 0;
    const Outcome outcome =
        page_through(t, prompts, [&] { ASSERT_EQ(0, ::unlink(box.path("long.txt").c_str())); });
    ASSERT_EQ(Outcome::end_of_file, outcome) << t.screen_text();
    EXPECT_EQ(12, prompts);
    wait_for_menu_drawn(t);
    EXPECT_NE(std::string::npos, t.raw_output().find(file_line(2000)));
    t.type("0\r");
    EXPECT_EQ(0, t.wait_exit());
}

// The descriptor of the process that has `path` open, or -1.
int open_descriptor(pid_t pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) return -1;
    int found = -1;
    while (dirent* entry = ::readdir(dir)) {
        char target[4096];
        const std::string link = fds + "/" + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with(path)) {
            found = std::atoi(entry->d_name);
        }
    }
    ::closedir(dir);
    return found;
}

long long file_position(pid_t pid, int fd) {
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string key;
    long long position = -1;
    info >> key >> position;
    return key == "pos:" ? position : -1;
}

TEST(Faults, FileRemovedDuringTheCountIsNotFoundAtTheReopen) {
    Sandbox box;
    const int lines = 400000;  // 32 MB: the count takes long enough to be caught in it
    {
        std::ofstream out(box.path("big.txt"), std::ios::binary);
        for (int n = 1; n <= lines; n += 1000) out << file_lines(n, n + 999);
    }
    e2e::Terminal t(program(box));
    wait_for_menu_drawn(t);
    const std::string path = box.path("big.txt");
    show_file(t, "big.txt");
    int fd = -1;
    for (int tries = 0; tries < 5000 && fd < 0; ++tries) fd = open_descriptor(t.pid(), path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::unlink(path.c_str()));
    // Past the first 64 KiB read, the descriptor can only be the count's: the showing stops
    // at the first prompt.
    bool in_count = false;
    for (int tries = 0; tries < 200 && !in_count; ++tries) {
        in_count = file_position(t.pid(), fd) > 64 * 1024 && open_descriptor(t.pid(), path) == fd;
        if (!in_count) std::this_thread::sleep_for(1ms);
    }
    if (!in_count) GTEST_SKIP() << "the count ended before the file could be removed";
    // The count ran to its end on the open file; the reopen finds no file.
    wait_for_entry(t, " Premi return");
    EXPECT_NE(std::string::npos,
              t.screen_text().find(
                  " File big.txt di  400000   linee e di  2500  Pagine\n Errore n. 53\n"))
        << t.screen_text();
    t.type("\r");
    wait_for_menu_drawn(t);
    t.type("0\r");
    EXPECT_EQ(0, t.wait_exit());
}

TEST(Faults, FilesThatAreNotRegularAreRefusedAtTheOpen) {
    Sandbox box;
    ASSERT_EQ(0, ::mkdir(box.path("folder").c_str(), 0755));
    ASSERT_EQ(0, ::mkfifo(box.path("fifo").c_str(), 0644));
    e2e::Terminal t(program(box));
    wait_for_menu_drawn(t);
    for (const char* name : {"folder", "fifo", "/dev/zero", "/dev/null", "folder/"}) {
        SCOPED_TRACE(name);
        show_file(t, name);
        wait_for_entry(t, " Premi return");
        EXPECT_NE(std::string::npos, t.screen_text().find(" Errore n. 75")) << t.screen_text();
        const std::size_t from = t.raw_output().size();
        t.type("\r");
        wait_for_menu_drawn(t, from);
    }
    t.type("0\r");
    EXPECT_EQ(0, t.wait_exit());
}

}  // namespace
