// The text file reader on a real file system: byte strings and the lines they
// give, block boundaries, the line length limit, and the open refusals made
// for real (missing parts, a directory, a FIFO, no permission, bad names).
#include "system/text_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support.hpp"
#include "text/error.hpp"
#include "tiers.hpp"

namespace bifolix {
namespace {

using namespace std::string_literals;

using support::error_of;
using support::no_error;

// Each test runs in a fresh temporary directory, which is also the current one.
class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    static void write(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }

    // The lines of `bytes`, read as the printing does: at_end before each line.
    std::vector<std::string> lines_of(const std::string& bytes) {
        write("f.txt", bytes);
        files_.open_for_reading(1, "f.txt");
        std::vector<std::string> lines;
        while (!files_.at_end(1)) lines.push_back(files_.read_line(1).bytes());
        EXPECT_EQ(err::input_past_end, error_of([&] { files_.read_line(1); }));
        EXPECT_TRUE(files_.at_end(1));
        files_.close_file(1);
        return lines;
    }

    // The same without at_end: read_line until it raises 62.
    std::vector<std::string> lines_without_look_ahead(const std::string& bytes) {
        write("f.txt", bytes);
        files_.open_for_reading(1, "f.txt");
        std::vector<std::string> lines;
        for (;;) {
            Text line;
            const int error = error_of([&] { line = files_.read_line(1); });
            if (error != no_error) {
                EXPECT_EQ(err::input_past_end, error);
                break;
            }
            lines.push_back(line.bytes());
        }
        files_.close_file(1);
        return lines;
    }

    support::ScratchDir dir_;
    std::filesystem::path previous_;
    FileTable files_;
};

TEST_F(TextFileTest, SplitsLines) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const std::string block_less_one(511, 'x');
    const Case cases[] = {
        {"", {}},
        {"\x1a", {}},
        {"\x1a"
         "abc\r\n",
         {}},
        {"abc", {"abc"}},
        {"abc\r\n", {"abc"}},
        {"abc\r", {"abc"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\r\n\nb\r\n", {"a", "\nb"}},
        {"a\nb\n", {"a\nb\n"}},
        {"a\n\rb\r\n", {"a\n\rb"}},
        {"ab\0c\r\n"s, {"abc"}},
        {"abc\r\n\x1ajunk", {"abc"}},
        {"\n\r\r", {"\n\r"}},
        {"\n\r\n\r", {"\n\r\n\r"}},
        {"\n\n\r\r", {"\n\n\r"}},
        {"\r\n", {""}},
        {"\r\r\n", {"", ""}},
        {"\0"s, {""}},
        {"a\r\0b"s, {"a", "b"}},
        {"a\n\0\rb"s, {"a\n", "b"}},  // the dropped byte stands between: the CR ends the line
        {"a\r\x1a", {"a"}},
        {"a\rb\x1a"
         "c\r\n",
         {"a", "b"}},
        {"\xff\x80\t\x1b\r\n", {"\xff\x80\t\x1b"}},
        {"a\fb\n\f\r\n", {"a\fb\n\f"}},  // a form feed is data here
        // A CR as the 512th byte, its LF the 513th.
        {block_less_one + "\r\ny", {block_less_one, "y"}},
        // An LF as the 512th byte, a CR after it as the 513th: data.
        {block_less_one + "\n\rz\r", {block_less_one + "\n\rz"}},
        // A 26 in the second block.
        {block_less_one + "\r\n" + std::string(100, 'y') +
             "\x1a"
             "z\r\n",
         {block_less_one, std::string(100, 'y')}},
        {std::string(300, 'q') + "\r\n", {std::string(300, 'q')}},
        {std::string(32766, 'w') + "\r\nb", {std::string(32766, 'w'), "b"}},
        {std::string(32766, 'w') + "\0\0\r"s, {std::string(32766, 'w')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)) + " of " +
                     std::to_string(c.bytes.size()));
        EXPECT_EQ(c.lines, lines_of(c.bytes));
        EXPECT_EQ(c.lines, lines_without_look_ahead(c.bytes));
    }
}

// The count pass on every tier of its block code.
class TextFileCountTest : public support::TierTest<TextFileTest> {};

INSTANTIATE_TEST_SUITE_P(Tiers, TextFileCountTest, testing::ValuesIn(support::every_tier),
                         support::tier_test_name);

// The count pass decides how a file is read, from its data up to the first byte 26.
TEST_P(TextFileCountTest, CountDecidesTheKind) {
    constexpr auto cr = LineEnds::carriage_return;
    constexpr auto lf = LineEnds::line_feed;
    constexpr auto cp437 = Encoding::cp437;
    constexpr auto utf8 = Encoding::utf8;
    constexpr auto cp1252 = Encoding::windows1252;  // a Unix file that is no UTF-8
    struct Case {
        std::string bytes;
        LineEnds ends;
        Encoding encoding;
        std::uint64_t lines;
        TextMode mode = TextMode::automatic;
    };
    const std::string longest(32766, 'x');
    const Case cases[] = {
        {"", cr, cp437, 0},
        {"a\nb\n", lf, cp437, 2},
        {"a\r\nb\r\n", cr, cp437, 2},
        {"a\rb\r", cr, cp437, 2},
        {"a\nb\r\nc\nd\n", lf, cp437, 4},      // one CR LF line in a Unix file
        {"a\r\nb\nc\r\nd\r\n", cr, cp437, 3},  // one lone LF in a DOS file
        {"a\nb\r\n", cr, cp437, 1},            // as many of each
        {"a\rb\nc\n", lf, cp437, 2},           // a lone CR inside a line
        {"a\nb", lf, cp437, 2},                // the last line without its end
        {"a\nb\n\x1a"
         "c\r\nd\r\ne\r\n",
         lf, cp437, 2},  // nothing after the 26 counts
        {"\x1a"
         "a\nb\n",
         cr, cp437, 0},
        {"a\0\nb\n\0"s, lf, cp437, 3},
        {"\n\n\n", lf, cp437, 3},
        {"a\r\r\n\n\n", lf, cp437, 3},  // CR CR LF: the second CR goes with the LF
        {"citt\xc3\xa0\n", lf, utf8, 1},
        {"\xef\xbb\xbf"
         "abc\r\n",
         cr, utf8, 1},
        {"plain ascii\n", lf, cp437, 1},
        {"\xe2\x80\x9cok\xe2\x80\x9d\r\n\xf0\x9f\x98\x80\r\n", cr, utf8, 2},
        {"\xc0\x80\n", lf, cp1252, 1},          // overlong
        {"\xe0\x80\xaf\n", lf, cp1252, 1},      // overlong
        {"\xf0\x80\x80\xaf\n", lf, cp1252, 1},  // overlong
        {"\xed\xa0\x80\n", lf, cp1252, 1},      // a surrogate
        {"\xf4\x90\x80\x80\n", lf, cp1252, 1},  // above U+10FFFF
        {"\xf5\x80\x80\x80\n", lf, cp1252, 1},
        {"\xc3\xa0\x80\n", lf, cp1252, 1},  // a stray continuation
        {"\xc3\n", lf, cp1252, 1},          // cut off by the line end
        {"\xc3\xa0\xc3", cr, cp437, 1},     // cut off by the end of the data
        {"\xe9t\xe9\r\n", cr, cp437, 1},    // a DOS file keeps its bytes
        {"\xe9t\xe9\n", cr, cp437, 1, TextMode::dos},
        {"\xc3\xa0\xc3\x1a\xa0", cr, cp437, 1},  // cut off by the 26
        {"\xc3\xa0", cr, utf8, 1},
        {"\xe9t\xe9\n", lf, cp1252, 1},  // Latin-1
        {"caf\xe9\n", lf, Encoding::windows1252, 1, TextMode::latin1},
        {"caf\xc3\xa9\r\n", cr, Encoding::windows1252, 1, TextMode::latin1},
        {"a\nb\nc\xc3\xa0\n", cr, cp437, 1, TextMode::dos},
        {longest + "\r\n", cr, cp437, 1},
        {longest + "\n", lf, cp437, 1},
        {longest + "\r\n" + "a\n" + "b\n", lf, cp437, 3},  // the CR goes with its LF
        {std::string(20000, 'a') + std::string(20000, '\r'), cr, cp437, 20000},
        {[] {
             std::string only_cr;  // the line-feed reading's one line would be too long
             for (int i = 0; i < 20000; ++i) only_cr += "ab\r";
             return only_cr;
         }(),
         cr, cp437, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)) + " of " +
                     std::to_string(c.bytes.size()));
        write("f.txt", c.bytes);
        files_.open_for_reading(1, "f.txt");
        const LineCount count = files_.count_lines(1, c.mode, tier());
        EXPECT_EQ(c.ends, count.kind.line_ends);
        EXPECT_EQ(c.encoding, count.kind.encoding);
        EXPECT_EQ(c.lines, count.lines);
        EXPECT_TRUE(files_.at_end(1));
        files_.close_file(1);
    }
}

// The count of a Unix file with form feeds: its lines as laid out and its pages, a form feed
// closing a page that holds a line.
TEST_P(TextFileCountTest, CountsLaidOutLinesAndPages) {
    struct Case {
        std::string bytes;
        std::uint64_t lines;
        std::uint64_t pages;
    };
    std::string page;  // 80 lines
    for (int i = 0; i < 80; ++i) page += "riga\n";
    const Case cases[] = {
        {"a\nb\n", 2, 1},
        {"a\fb\n", 2, 2},
        {"\fa\nb\n", 2, 1},  // at the start of the file: no page
        {"a\f\nb\n", 2, 2},
        {"a\n\f\f\fb\n", 2, 2},
        {"a\f", 1, 1},
        {"\f\f\n", 0, 0},
        {page, 80, 1},
        {page + "\f" + "b\n", 81, 2},  // right after a full page: no page
        {page + "a\fb\n", 82, 3},
        {page + page + "x", 161, 3},
        {"a\fb\fc\fd\fe\n", 5, 5},
        {"a\r\fb\n", 2, 2},
        // As many CR LF pairs as lone line feeds: a DOS file, its form feeds data.
        {"a\fb\r\nc\n", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)) + " of " +
                     std::to_string(c.bytes.size()));
        write("f.txt", c.bytes);
        files_.open_for_reading(1, "f.txt");
        const LineCount count = files_.count_lines(1, TextMode::automatic, tier());
        EXPECT_EQ(c.lines, count.lines);
        EXPECT_EQ(c.pages, count.pages);
        files_.close_file(1);
    }
}

// The count reads 64 KiB at a time: a character begun by the last byte of a read ends in the next
// one. Every byte there (and a byte before it), with continuations after it, is decided as the
// same bytes are one by one.
TEST_P(TextFileCountTest, CountDecidesUtf8AcrossReadEdges) {
    const auto bytewise = [](const std::string& data) {
        LineScan scan(TextMode::automatic);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        for (std::size_t at = 0; at < data.size(); at += 7)
            scan.feed(bytes + at, std::min<std::size_t>(7, data.size() - at));
        return scan.finish().kind.encoding;
    };
    static_assert(TextFile::read_ahead_size == 65536);
    std::string lines;  // plain lines up to the edge
    while (lines.size() < 131071) lines += std::string(99, 'a') + "\n";
    const char* const followers[] = {"z",        "\x80",         "\x80\x80", "\x80\x80\x80",
                                     "\xa0\x80", "\x90\x80\x80", "\xbf"};
    for (int value = 0x80; value < 0x100; ++value) {
        for (std::size_t at : {65534u, 65535u, 131071u}) {
            for (const char* follower : followers) {
                const std::string edge =
                    static_cast<char>(value) + std::string(follower) + "\xc3\xa9\n";
                SCOPED_TRACE(testing::PrintToString(edge) + " at " + std::to_string(at));
                write("f.txt", lines.substr(0, at) + edge);
                files_.open_for_reading(1, "f.txt");
                EXPECT_EQ(bytewise(edge),
                          files_.count_lines(1, TextMode::automatic, tier()).kind.encoding);
                files_.close_file(1);
            }
        }
    }
}

// A line too long for the decided reading is error 5; one too long only for the other is none.
TEST_P(TextFileCountTest, CountRaisesTheDecidedReadingsTooLongLine) {
    struct Case {
        std::string bytes;
        int error;
        TextMode mode = TextMode::automatic;
    };
    const std::string too_long(32767, 'x');
    const std::string lf_lines = "a\nb\nc\n";
    const Case cases[] = {
        {too_long + "\r\n", err::illegal_function_call},
        {too_long + "\n", err::illegal_function_call},
        {lf_lines + too_long, err::illegal_function_call},
        {std::string(32766, 'x') + "\r" + "y\n" + lf_lines, err::illegal_function_call},
        // The carriage-return reading's one long line is no error in a Unix file...
        {lf_lines + std::string(20000, 'x') + "\n" + std::string(20000, 'x') + "\n", no_error},
        // ...but it is when every file is read that way.
        {lf_lines + std::string(20000, 'x') + "\n" + std::string(20000, 'x') + "\n",
         err::illegal_function_call, TextMode::dos},
        {std::string(40000, 'y') + "\x1a\n", err::illegal_function_call},
        {std::string(32766, 'y') + "\x1a" + too_long, no_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        write("f.txt", c.bytes);
        files_.open_for_reading(1, "f.txt");
        EXPECT_EQ(c.error, error_of([&] { files_.count_lines(1, c.mode, tier()); }));
        files_.close_file(1);
    }
}

// The lines of a Unix file: every LF ends one, with the CR right before it; other CRs are data.
TEST_F(TextFileTest, SplitsLinesAtLineFeeds) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const std::string block_less_one(511, 'x');
    const std::string longest(32766, 'w');
    const Case cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\n", {"a\rb"}},
        {"a\r\r\n", {"a\r"}},
        {"a\r", {"a\r"}},
        {"\r", {"\r"}},
        {"\n\n", {"", ""}},
        {"a\r\0\nb"s, {"a\r", "b"}},  // the dropped 0 stands between CR and LF
        {"a\0b\n"s, {"ab"}},
        {"\0"s, {""}},
        {"a\nb\x1a"
         "c\n",
         {"a", "b"}},
        {"a\r\x1a", {"a\r"}},
        {"\x0b\t\x1b\x7f\xff\n", {"\x0b\t\x1b\x7f\xff"}},
        {block_less_one + "\r\ny", {block_less_one, "y"}},  // CR the 512th byte, LF the 513th
        {block_less_one + "\rz\n", {block_less_one + "\rz"}},
        {block_less_one + "\r\x1a", {block_less_one + "\r"}},
        {longest + "\r\nb", {longest, "b"}},
        {longest + "\n", {longest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)) + " of " +
                     std::to_string(c.bytes.size()));
        write("f.txt", c.bytes);
        files_.open_for_reading(1, "f.txt");
        files_.set_kind(1, FileKind{LineEnds::line_feed, Encoding::cp437});
        Lines lines;
        while (!files_.at_end(1)) lines.push_back(files_.read_line(1).bytes());
        EXPECT_EQ(err::input_past_end, error_of([&] { files_.read_line(1); }));
        EXPECT_EQ(c.lines, lines);
        files_.close_file(1);
    }
    for (const std::string& bytes :
         {std::string(32767, 'x') + "\n", std::string(32766, 'x') + "\r" + "\0\n"s}) {
        write("f.txt", bytes);
        files_.open_for_reading(1, "f.txt");
        files_.set_kind(1, FileKind{LineEnds::line_feed, Encoding::cp437});
        EXPECT_EQ(err::illegal_function_call, error_of([&] { files_.read_line(1); }));
        files_.close_file(1);
    }
}

// A form feed in a Unix file ends its line and its page; a line end right after it is its own.
// Each read as "|" and the line when it gives one, then "\f" when it ends the page.
TEST_F(TextFileTest, FormFeedsEndLinesAndPages) {
    using Reads = std::vector<std::string>;
    struct Case {
        std::string bytes;
        Reads reads;
    };
    const std::string block_less_one(511, 'x');
    std::string ahead;  // lines up to the last byte of the first read-ahead
    while (ahead.size() < TextFile::read_ahead_size - 100) ahead += std::string(99, 'a') + "\n";
    ahead += std::string(TextFile::read_ahead_size - 1 - ahead.size(), 'a');
    const std::string longest(32766, 'w');
    const Case cases[] = {
        {"a\fb\n", {"|a\f", "|b"}},
        {"a\fb\fc", {"|a\f", "|b\f", "|c"}},  // the middle of a line
        {"\fa\n", {"\f", "|a"}},              // the start of the file
        {"a\n\fb\n", {"|a", "\f", "|b"}},     // the start of a line
        {"a\f\n", {"|a\f"}},                  // right before a line feed: no empty line
        {"a\f\r\nb", {"|a\f", "|b"}},         // or a CR LF
        {"a\f\n\n", {"|a\f", "|"}},           // the next line feed is a line
        {"a\f\f\nb", {"|a\f", "\f", "|b"}},   // two in a row
        {"a\f", {"|a\f"}},
        {"\f", {"\f"}},
        {"a\r\fb", {"|a\r\f", "|b"}},  // a CR before it is data
        {"a\f\rb\n", {"|a\f", "|\rb"}},
        {"a\f\r\r\n", {"|a\f", "|\r"}},
        {"a\f\r", {"|a\f", "|\r"}},
        {"a\f\r\x1a", {"|a\f", "|\r"}},
        {"a\f\x1a\n", {"|a\f"}},
        {"a\f\0\nb"s, {"|a\f", "|", "|b"}},  // a dropped 0 is still a byte of a line
        {"\0\f"s, {"|\f"}},
        {block_less_one + "\f\ny",
         {std::string("|") + block_less_one + "\f", "|y"}},  // FF the 512th byte
        {std::string(510, 'x') + "\f\r\ny",
         {std::string("|") + std::string(510, 'x') + "\f", "|y"}},
        {block_less_one + "\f\rz", {std::string("|") + block_less_one + "\f", "|\rz"}},
        {ahead + "\f\r\nb", {}},  // the form feed the last byte of a read-ahead
        {longest + "\f" + longest, {"|" + longest + "\f", "|" + longest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)) + " of " +
                     std::to_string(c.bytes.size()));
        write("f.txt", c.bytes);
        files_.open_for_reading(1, "f.txt");
        files_.set_kind(1, FileKind{LineEnds::line_feed, Encoding::cp437});
        Reads reads;
        while (!files_.at_end(1)) {
            Text line;
            const LineRead read = files_.read_line(1, line);
            reads.push_back((read.has_line ? "|" + line.bytes() : "") +
                            (read.ends_page ? "\f" : ""));
        }
        EXPECT_EQ(err::input_past_end, error_of([&] { files_.read_line(1); }));
        if (c.bytes.starts_with(ahead)) {
            ASSERT_GE(reads.size(), 2u);
            EXPECT_EQ(std::string("|") + ahead.substr(ahead.rfind('\n') + 1) + "\f",
                      reads[reads.size() - 2]);
            EXPECT_EQ("|b", reads.back());
        } else {
            EXPECT_EQ(c.reads, reads);
        }
        files_.close_file(1);
    }
    // A piece too long is error 5, as a line is.
    write("f.txt", "a\f" + std::string(32767, 'x') + "\fb");
    files_.open_for_reading(1, "f.txt");
    files_.set_kind(1, FileKind{LineEnds::line_feed, Encoding::cp437});
    EXPECT_EQ("a", files_.read_line(1).bytes());
    EXPECT_EQ(err::illegal_function_call, error_of([&] { files_.read_line(1); }));
    files_.close_file(1);
}

// The byte that would be the 32,767th is left unread: the next line starts with it.
TEST_F(TextFileTest, TooLongLineRaisesAndStopsOnTheByteThatDidNotFit) {
    struct Case {
        std::string bytes;
        std::string next_line;
    };
    const Case cases[] = {
        {std::string(32767, 'x') + "\r\nnext", "x"},
        {std::string(40000, 'x'), std::string(40000 - 32766, 'x')},
        {std::string(32766, 'x') + "\n\rz\r\n", "\n\rz"},
        {std::string(32765, 'x') + "\n\rz\r\n", ""},  // a CR that opens a line ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        write("f.txt", c.bytes);
        files_.open_for_reading(1, "f.txt");
        EXPECT_EQ(err::illegal_function_call, error_of([&] { files_.read_line(1); }));
        EXPECT_EQ(c.next_line, files_.read_line(1).bytes());
        files_.close_file(1);
    }
}

TEST_F(TextFileTest, FileLengthCountsEveryByteAndKeepsThePosition) {
    write("f.txt", "abc\r\n\x1ajunk");
    files_.open_for_reading(1, "f.txt");
    EXPECT_EQ(10u, files_.file_length(1));
    EXPECT_EQ("abc", files_.read_line(1).bytes());
    EXPECT_EQ(10u, files_.file_length(1));
    EXPECT_TRUE(files_.at_end(1));

    write("g.txt", "first\r\nsecond\r\n");
    files_.open_for_reading(2, "g.txt");
    EXPECT_FALSE(files_.at_end(2));
    EXPECT_EQ(15u, files_.file_length(2));
    EXPECT_EQ("first", files_.read_line(2).bytes());
    EXPECT_EQ("second", files_.read_line(2).bytes());
}

TEST_F(TextFileTest, FileLengthBeyondFourGibibytes) {
    const std::uint64_t size = (std::uint64_t{5} << 30) + 3;
    const int fd = ::open("big", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "no sparse file of 5 GiB here";
    files_.open_for_reading(1, "big");
    EXPECT_EQ(size, files_.file_length(1));
}

TEST_F(TextFileTest, OpenChecksNamesAndRefusals) {
    write("f.txt", "x");
    write("top.txt", "only here");
    std::filesystem::create_directories("sub/deeper");
    write("sub/f.txt", "in sub");
    write("lpt1x", "not a device");
    for (const char* name : {"a+b.txt", "f[1].txt", "a,b;\"c<=>]|"}) write(name, "x");
    std::filesystem::create_directories("home");
    write("home/home.txt", "at home");
    const char* saved_home = std::getenv("HOME");
    const std::string home = saved_home ? saved_home : "";
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ASSERT_EQ(0, ::mkfifo("fifo", 0600));
    const std::string long_part(300, 'n');
    struct Case {
        std::string name;
        int error;
    };
    const Case cases[] = {
        {"f.txt", no_error},
        {"./f.txt", no_error},
        {"sub/../f.txt", no_error},
        {"sub\\f.txt", no_error},
        {"sub\\deeper\\..\\.\\f.txt", no_error},
        {"sub/./../top.txt", no_error},
        {"sub\\deeper\\.\\..\\..\\top.txt", no_error},
        {"sub//f.txt", no_error},
        {dir_.path().string() + "/sub/f.txt", no_error},
        {"../" + dir_.path().filename().string() + "/f.txt", no_error},
        {"lpt1x", no_error},
        {"", err::bad_file_name_or_number},
        {"lpt1:x", err::bad_file_mode},
        {"SCRN:", err::bad_file_mode},
        {"cons:f.txt", err::bad_file_mode},
        {"Lpt3:", err::bad_file_mode},
        {"PIPE:", err::device_unavailable},
        {"KYBD:", err::device_unavailable},
        {"com1:", err::device_unavailable},
        {"COM2:x", err::device_unavailable},
        {"c:\\x", err::device_unavailable},
        {"Z:f.txt", err::device_unavailable},
        {"lpt4:", err::bad_file_name},
        {"1:x", err::bad_file_name},
        {"f*.txt", err::bad_file_name},
        {"f?.txt", err::bad_file_name},
        {"f\x01.txt", err::bad_file_name},
        {"f\0.txt"s, err::bad_file_name},
        {"f\x1f", err::bad_file_name},
        {"a+b.txt", no_error},
        {"f[1].txt", no_error},
        {"a,b;\"c<=>]|", no_error},
        {"a+c", err::file_not_found},
        {"~/home.txt", no_error},
        {"~\\home.txt", no_error},
        {"~/missing.txt", err::file_not_found},
        {"~x/f.txt", err::path_not_found},
        {"*.txt", err::bad_file_name},
        {"ab:c", err::bad_file_name},
        {"/../f.txt", err::bad_file_name},
        {"/tmp/../../f.txt", err::bad_file_name},
        {"\\..\\x", err::bad_file_name},
        {[] {
             std::string climb;
             for (int i = 0; i < 300; ++i) climb += "../";
             return climb + "f.txt";
         }(),
         err::bad_file_name},
        {long_part, err::bad_file_name},
        {"missing.txt", err::file_not_found},
        {"sub/missing.txt", err::file_not_found},
        {"nodir/f.txt", err::path_not_found},
        {"nodir\\deeper\\f.txt", err::path_not_found},
        {"f.txt/x", err::path_not_found},
        {"sub", err::path_file_access_error},
        {".", err::path_file_access_error},
        {"/", err::path_file_access_error},
        {"fifo", err::path_file_access_error},
        {"/dev/null", err::path_file_access_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name.substr(0, 60)));
        EXPECT_EQ(c.error, error_of([&] { files_.open_for_reading(1, Text(c.name)); }));
        EXPECT_EQ(c.error == no_error, files_.is_open(1));
        if (c.error == no_error) {
            EXPECT_FALSE(files_.at_end(1));
        }
        files_.close_file(1);
    }
    if (saved_home) {
        ::setenv("HOME", home.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST_F(TextFileTest, FileWithoutReadPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    write("secret", "x");
    ASSERT_EQ(0, ::chmod("secret", 0));
    EXPECT_EQ(err::path_file_access_error, error_of([&] { files_.open_for_reading(1, "secret"); }));
    EXPECT_FALSE(files_.is_open(1));
}

TEST_F(TextFileTest, FileNumbers) {
    write("f.txt", "a\r\n");
    write("g.txt", "b\r\n");
    // The name is checked before the number.
    EXPECT_EQ(err::bad_file_name, error_of([&] { files_.open_for_reading(0, "*"); }));
    for (int number : {0, 256, -1}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(err::bad_file_name_or_number,
                  error_of([&] { files_.open_for_reading(number, "f.txt"); }));
        EXPECT_FALSE(files_.is_open(number));
    }
    for (int number : {2, 0, 256}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(err::bad_file_name_or_number, error_of([&] { files_.at_end(number); }));
        EXPECT_EQ(err::bad_file_name_or_number, error_of([&] { files_.read_line(number); }));
        EXPECT_EQ(err::bad_file_name_or_number, error_of([&] { files_.file_length(number); }));
        EXPECT_EQ(no_error, error_of([&] { files_.close_file(number); }));
    }

    files_.open_for_reading(1, "f.txt");
    EXPECT_EQ(err::file_already_open, error_of([&] { files_.open_for_reading(1, "g.txt"); }));
    EXPECT_EQ("a", files_.read_line(1).bytes());  // the open file is untouched
    files_.open_for_reading(255, "g.txt");
    EXPECT_EQ("b", files_.read_line(255).bytes());

    files_.close_file(1);
    EXPECT_FALSE(files_.is_open(1));
    EXPECT_TRUE(files_.is_open(255));
    files_.open_for_reading(1, "g.txt");  // a closed number opens again, from the start
    EXPECT_EQ("b", files_.read_line(1).bytes());

    files_.close_all_files();
    EXPECT_FALSE(files_.is_open(1));
    EXPECT_FALSE(files_.is_open(255));
}

}  // namespace
}  // namespace bifolix
