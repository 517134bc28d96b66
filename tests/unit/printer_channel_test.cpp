// The printer channel and the printer commands against a real pseudo-terminal
// whose master the test reads: the bytes of each statement, the column, the
// width, and faults at an exact byte of a pty that nobody reads; and a file
// that takes its bytes in blocks, failing at an exact byte of one.
#include "printer/printer_channel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "console/output.hpp"
#include "console/screen.hpp"
#include "support.hpp"
#include "text/error.hpp"
#include "twoup/printer_commands.hpp"

namespace bifolix {
namespace {

using Bytes = std::string;  // as the device receives them

using support::error_of;
using support::Pty;

// Every fault passes on to the caller, as a fault other than 25 or 27 does.
class PassingTrap final : public PrinterStepTrap {
public:
    void printer_step(const std::function<void()>& step) override { step(); }
};

// The channel on a pty, with the screen and the current output beside it.
struct Rig {
    explicit Rig(double timeout = 0.2) : channel(pty.slave_path(), timeout) {}

    std::string screen_row(int r) const {
        std::string s;
        for (int c = 1; c <= ConsoleScreen::columns; ++c)
            s += static_cast<char>(screen.cell(r, c).byte);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }

    Pty pty;
    PrinterChannel channel;
    ScreenBackEnd back_end;
    ConsoleScreen screen{25, back_end};
    Output output{screen, channel};
    PassingTrap trap;
};

struct Item {
    Bytes bytes;
    ItemEnding ending;
};

// Items as printer statements: the printer is selected for the first item
// and again after a line end; a statement still open at the end is ended.
void write_items(Output& output, const std::vector<Item>& items) {
    for (const Item& item : items) {
        if (!output.printer_selected()) output.select_printer();
        output.write_text(Text(item.bytes), item.ending);
    }
    output.end_output();
}

const Bytes esc = "\033";
const Bytes setup_bytes = "\033@\033M\033\017\0330\r\n";

Bytes repeat(std::size_t n, char c) { return Bytes(n, c); }

// The 160 one-zero statements of the test line.
std::vector<Item> test_line() { return std::vector<Item>(160, Item{"0", ItemEnding::same_line}); }

// A sheet line of two 80-byte page slots.
std::vector<Item> sheet_line() {
    return {{repeat(80, 'l'), ItemEnding::same_line}, {repeat(80, 'r'), ItemEnding::line_end}};
}

TEST(PrinterChannel, StatementsReachTheDeviceByteForByte) {
    constexpr auto same = ItemEnding::same_line;
    constexpr auto end = ItemEnding::line_end;
    struct Case {
        const char* name;
        int width;                 // 0: the width at rest
        std::vector<Item> before;  // their bytes are not checked
        std::vector<Item> items;
        Bytes sent;
        int column;
    };
    const std::vector<Item> setup_up_to_its_line_end = {{esc, same}, {"@", same}, {esc, same},
                                                        {"M", same}, {esc, same}, {"\017", same},
                                                        {esc, same}, {"0", same}};
    const Bytes escapes = "\033\033\033\033\033abcde";
    const Bytes high_and_low("\x80\xff\x00\x01\x1f\x7f", 6);
    // clang-format off
    const Case cases[] = {
        {"set-up sequence before its line end", 170, {}, setup_up_to_its_line_end,
         "\033@\033M\033\017\0330", 3},
        {"header after a test line", 170, test_line(), {{repeat(11, 'h'), end}},
         "\r\n" + repeat(11, 'h') + "\r\n", 0},
        {"ten bytes after a test line", 170, test_line(), {{"0123456789", same}},
         "0123456789\r\n", 0},
        {"empty line closing a test line", 170, test_line(), {{"", end}}, "\r\n", 0},
        {"empty line", 170, {}, {{"", end}}, "\r\n", 0},
        {"170 printable bytes", 170, {}, {{repeat(170, 'x'), end}},
         repeat(170, 'x') + "\r\n\r\n", 0},
        {"sheet line", 170, {}, sheet_line(), repeat(80, 'l') + repeat(80, 'r') + "\r\n", 0},
        {"long item broken at the width", 170, {}, {{repeat(400, 'x'), same}},
         repeat(170, 'x') + "\r\n" + repeat(170, 'x') + "\r\n" + repeat(60, 'x'), 60},
        {"escape bytes move nothing", 170, {}, {{escapes, same}}, escapes, 5},
        {"escape bytes count for the room", 170, {{repeat(161, 'x'), same}}, {{escapes, same}},
         "\r\n" + escapes, 5},
        {"13 inside an item", 170, {}, {{"ab\rcd", same}}, "ab\r\ncd", 2},
        {"10 inside an item", 170, {}, {{"ab\ncd", same}}, "ab\ncd", 4},
        {"9 inside an item", 170, {}, {{"ab\tcd", same}}, "ab\tcd", 4},
        {"8 inside an item", 170, {}, {{"abc\b", same}}, "abc\b", 2},
        {"8 never below 0", 170, {}, {{"a\b\b\bc", same}}, "a\b\b\bc", 1},
        {"13 and a line end", 170, {}, {{"ab\r", end}}, "ab\r\n\r\n", 0},
        {"form feed after a test line", 170, test_line(), {{"\f", same}}, "\f", 160},
        {"form feed after a sheet line", 170, sheet_line(), {{"\f", same}}, "\f", 0},
        {"bytes 128 to 255 count, 0 to 31 do not", 170, {}, {{high_and_low, same}},
         high_and_low, 3},
        {"byte 196 fills the width", 170, {}, {{repeat(170, '\xc4'), same}},
         repeat(170, '\xc4') + "\r\n", 0},
        {"no limit at 255", 255, {}, {{repeat(300, 'x'), same}, {repeat(250, 'y'), end}},
         repeat(300, 'x') + repeat(250, 'y') + "\r\n", 0},
        {"column modulo 256", 255, {}, {{repeat(300, 'x'), same}, {repeat(250, 'y'), same}},
         repeat(300, 'x') + repeat(250, 'y'), (300 + 250) % 256},
        {"width 1", 1, {}, {{"ab", same}}, "a\r\nb\r\n", 0},
        {"width 80 at rest", 0, {}, {{repeat(81, 'x'), same}}, repeat(80, 'x') + "\r\nx", 1},
        {"room at width 80", 0, {{"x", same}}, {{repeat(80, 'y'), same}},
         "\r\n" + repeat(80, 'y') + "\r\n", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.width != 0) rig.channel.set_printer_width(c.width);
        write_items(rig.output, c.before);
        rig.pty.drain(20);
        write_items(rig.output, c.items);
        EXPECT_EQ(c.sent, rig.pty.drain(20));
        EXPECT_EQ(c.column, rig.channel.column());
    }
}

TEST(PrinterChannel, AColumnPastTheWidthAlwaysBreaks) {
    Rig rig;
    rig.channel.set_printer_width(255);
    write_items(rig.output, {{repeat(200, 'x'), ItemEnding::same_line}});
    rig.channel.set_printer_width(170);
    EXPECT_EQ(200, rig.channel.column());
    rig.pty.drain(20);
    // The room check's difference is signed: even an empty item breaks.
    write_items(rig.output, {{"", ItemEnding::same_line}});
    EXPECT_EQ("\r\n", rig.pty.drain(20));
    EXPECT_EQ(0, rig.channel.column());
}

TEST(PrinterChannel, WidthTakesOnly1To255) {
    struct Case {
        int n;
        int error;
        int width_after;  // from 170
    };
    const Case cases[] = {
        {1, 0, 1},     {255, 0, 255}, {80, 0, 80},     {0, 5, 170},
        {256, 5, 170}, {-1, 5, 170},  {32767, 5, 170}, {-32768, 5, 170},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Rig rig;
        EXPECT_EQ(80, rig.channel.width());
        rig.channel.set_printer_width(170);
        EXPECT_EQ(c.error, error_of([&] { rig.channel.set_printer_width(c.n); }));
        EXPECT_EQ(c.width_after, rig.channel.width());
        EXPECT_EQ(0, rig.channel.column());
        EXPECT_FALSE(rig.channel.device().is_open());
    }
}

TEST(PrinterChannel, AStatementWithoutItemsSendsNothing) {
    Rig rig;
    rig.output.select_printer();
    EXPECT_TRUE(rig.output.printer_selected());
    rig.output.end_output();
    EXPECT_FALSE(rig.output.printer_selected());
    EXPECT_FALSE(rig.channel.device().is_open());
    EXPECT_EQ("", rig.pty.drain(20));

    PrinterChannel missing("/nonexistent/printer", 0.2);
    ScreenBackEnd back_end;
    ConsoleScreen screen{25, back_end};
    Output output{screen, missing};
    output.select_printer();
    output.end_output();
    EXPECT_FALSE(missing.device().is_open());
}

TEST(PrinterChannel, ADeviceThatFailsAtTheFirstByteGetsNothing) {
    struct Case {
        std::string path;
        int error;
        bool open_after;
    };
    const Case cases[] = {
        {"/dev/full", err::out_of_paper, true},
        {::testing::TempDir(), err::device_unavailable, false},
        {"/dev/bifolix-no-such-printer", err::device_unavailable, false},
        {"/nonexistent/printer", err::device_unavailable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PrinterChannel channel(c.path, 0.2);
        channel.set_printer_width(170);
        ScreenBackEnd back_end;
        ConsoleScreen screen{25, back_end};
        Output output{screen, channel};
        PassingTrap trap;
        EXPECT_EQ(c.error, error_of([&] { printer_setup(output, trap, char_text(27)); }));
        EXPECT_EQ(0, channel.column());
        EXPECT_EQ(c.open_after, channel.device().is_open());
        // A failed open is tried again at the next statement's first byte.
        EXPECT_EQ(c.error, error_of([&] { printer_setup(output, trap, char_text(27)); }));
    }
    EXPECT_FALSE(std::filesystem::exists("/dev/bifolix-no-such-printer"));
}

TEST(PrinterCommands, SetUpSequenceIsTenBytes) {
    Rig rig;
    rig.channel.set_printer_width(170);
    printer_setup(rig.output, rig.trap, char_text(27));
    EXPECT_EQ(setup_bytes, rig.pty.drain(20));
    EXPECT_EQ(0, rig.channel.column());
    EXPECT_FALSE(rig.output.printer_selected());
    EXPECT_EQ(1, rig.screen.cursor_row());  // nothing on the screen
    EXPECT_EQ(1, rig.screen.cursor_column());
}

TEST(PrinterCommands, TestLineIs160ZerosWithoutALineEnd) {
    Rig rig;
    rig.channel.set_printer_width(170);
    Number printer_on = 0;
    printer_test(rig.output, rig.trap, printer_on);
    EXPECT_FALSE(rig.channel.device().is_open());
    EXPECT_EQ("", rig.pty.drain(20));
    EXPECT_EQ(repeat(80, '0'), rig.screen_row(1));
    EXPECT_EQ(repeat(80, '0'), rig.screen_row(2));

    printer_on = 1;
    rig.screen.clear_screen();
    printer_test(rig.output, rig.trap, printer_on);
    EXPECT_EQ(repeat(160, '0'), rig.pty.drain(20));
    EXPECT_EQ(160, rig.channel.column());
    EXPECT_EQ(repeat(80, '0'), rig.screen_row(1));
    EXPECT_EQ(repeat(80, '0'), rig.screen_row(2));
    EXPECT_EQ(2, rig.screen.cursor_row());
    EXPECT_EQ(81, rig.screen.cursor_column());  // the wrap is pending
    EXPECT_FALSE(rig.output.printer_selected());

    // The second line's eleventh zero comes after the automatic line end.
    printer_test(rig.output, rig.trap, printer_on);
    EXPECT_EQ(repeat(10, '0') + "\r\n" + repeat(150, '0'), rig.pty.drain(20));
    EXPECT_EQ(150, rig.channel.column());
}

TEST(PrinterChannel, AFailingByteEndsItsStatementForGood) {
    struct Case {
        const char* name;
        std::size_t room;  // bytes the pty still takes
        std::function<void(Rig&)> statement;
        Bytes sent;
        int column;
        Bytes next_sent;  // of a 122-byte item with a line end written next
    };
    const auto sheet = [](Rig& rig) { write_items(rig.output, sheet_line()); };
    const auto setup = [](Rig& rig) { printer_setup(rig.output, rig.trap, char_text(27)); };
    const auto test = [](Rig& rig) {
        Number on = 1;
        printer_test(rig.output, rig.trap, on);
    };
    const Bytes next = repeat(122, 'n');
    const Case cases[] = {
        {"sheet line at its 50th byte", 49, sheet, repeat(49, 'l'), 49, "\r\n" + next + "\r\n"},
        {"set-up sequence at its 4th byte", 3, setup, "\033@\033", 1, next + "\r\n"},
        {"set-up sequence at the 10 of its line end", 9, setup, setup_bytes.substr(0, 9), 3,
         next + "\r\n"},
        {"test line at its 6th zero", 5, test, "00000", 5, next + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.channel.set_printer_width(170);
        rig.pty.leave_room(c.room);
        EXPECT_EQ(err::device_timeout, error_of([&] { c.statement(rig); }));
        EXPECT_EQ(c.column, rig.channel.column());
        EXPECT_TRUE(rig.channel.device().is_open());

        const Bytes got = rig.pty.drain();
        ASSERT_EQ(Pty::capacity() - c.room + c.sent.size(), got.size());
        EXPECT_EQ(c.sent, got.substr(got.size() - c.sent.size()));
        EXPECT_EQ("", rig.pty.drain());  // nothing of it follows once there is room

        write_items(rig.output, {{next, ItemEnding::line_end}});
        EXPECT_EQ(c.next_sent, rig.pty.drain());
    }
}

// Reads a whole file; "" when it is not there.
Bytes file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A file past the process's file-size limit takes the part of a write that fits and refuses
// the rest (EFBIG): the one printer whose room can be set to the byte, where a pipe takes a
// small write whole or not at all and a socket takes pieces of its buffer's size. With room for
// k bytes, for every k: the file holds the first k, the column is the one the first byte not
// taken found (a 10 after 13 and an automatic line end belong to the byte before them), and the
// next statement goes on from there. The same when the block holds several statements and
// fails where the job ends.
TEST(PrinterChannel, APartialBlockKeepsTheColumnOfTheFirstByteNotTaken) {
    constexpr auto same = ItemEnding::same_line;
    // At width 4: "ab" 13 10, "cdef" and its automatic line end, "g".
    const Bytes sent = "ab\r\ncdef\r\ng";
    const int column_after[] = {0, 1, 2, 2, 0, 1, 2, 3, 3, 3, 0, 1};  // by bytes taken
    // "xy" written next, by the column it starts from.
    const Bytes next_from[] = {"xy", "xy", "xy\r\n", "\r\nxy"};
    struct Statements {
        const char* name;
        bool gathered;
        std::vector<std::vector<Item>> statements;
    };
    const Statements ways[] = {
        {"one statement", false, {{{"ab\rcdefg", same}}}},
        {"two statements in one block", true, {{{"ab", ItemEnding::line_end}}, {{"cdefg", same}}}},
    };
    const auto limit_file_size = [](rlim_t bytes) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
    };
    const auto signal_before = ::signal(SIGXFSZ, SIG_IGN);
    const auto path = support::scratch_path("partial.prn");
    for (const Statements& way : ways) {
        for (std::size_t k = 0; k <= sent.size(); ++k) {
            SCOPED_TRACE(testing::Message() << way.name << ", room for " << k);
            std::filesystem::remove(path);
            PrinterChannel channel(path.string(), 0.2);
            channel.set_printer_width(4);
            channel.gather_statements(way.gathered);
            ScreenBackEnd back_end;
            ConsoleScreen screen{25, back_end};
            Output output{screen, channel};
            limit_file_size(k);
            const int error = error_of([&] {
                for (const std::vector<Item>& items : way.statements) write_items(output, items);
                channel.end_job();
            });
            limit_file_size(RLIM_INFINITY);
            EXPECT_EQ(k < sent.size() ? err::out_of_paper : 0, error);
            EXPECT_EQ(sent.substr(0, k), file_bytes(path));
            ASSERT_EQ(column_after[k], channel.column());

            write_items(output, {{"xy", same}});
            channel.end_job();
            EXPECT_EQ(sent.substr(0, k) + next_from[column_after[k]], file_bytes(path));
        }
    }
    ::signal(SIGXFSZ, signal_before);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace bifolix
