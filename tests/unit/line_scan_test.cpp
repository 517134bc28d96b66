// The count pass over whole 64-byte blocks (counted from bit masks) against the same bytes fed
// in pieces too short for a block (counted byte by byte): every count, tally and decision the
// same, for texts crowded with the bytes that matter. Each test runs on every tier.
#include "system/line_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tiers.hpp"

namespace bifolix {
namespace {

using namespace std::string_literals;

class LineScanTest : public support::TierTest<> {
protected:
    LineCount count(const std::string& data, TextMode mode, std::size_t piece) const {
        LineScan scan(mode, tier());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        for (std::size_t at = 0; at < data.size(); at += piece)
            scan.feed(bytes + at, std::min(piece, data.size() - at));
        return scan.finish();
    }
};

INSTANTIATE_TEST_SUITE_P(Tiers, LineScanTest, testing::ValuesIn(support::every_tier),
                         support::tier_test_name);

TEST_P(LineScanTest, BlocksCountAsBytesDo) {
    std::mt19937 random(2024);
    const std::string alphabets[] = {
        // each a mix a text might hold
        "aaaaaaaaaaaaaaaaaaa\n",  // LF lines
        "aaaaaaaaaaaaaaaaa\r\n",  // CR LF lines
        "ab\r\n\r\n\n\r",         // every pairing
        "ab\r\n\0"s,              // zeros
        "\xc3\xa0\xe2\x80\x9c"
        "abc\n",  // UTF-8
        "\r\n",
        "aaaaaaaaaaaaaaaa\n\f",  // form feeds
        "ab\f\r\n\n\0"s,
    };
    for (const std::string& alphabet : alphabets) {
        for (int round = 0; round < 300; ++round) {
            std::string data(random() % 3000, ' ');
            for (char& c : data) c = alphabet[random() % alphabet.size()];
            // Now and then a line at the length limit, one byte either side of it.
            if (round % 5 == 0) {
                std::string longest(32765 + random() % 4, 'x');
                if (round % 10 == 0) longest += '\r';
                data.insert(random() % (data.size() + 1),
                            "\n" + longest + (round % 3 ? "\n" : "\r\n"));
            }
            for (TextMode mode : {TextMode::automatic, TextMode::dos, TextMode::latin1}) {
                SCOPED_TRACE(testing::PrintToString(alphabet) + " round " + std::to_string(round));
                const LineCount whole = count(data, mode, data.size() + 1);
                const LineCount pieces = count(data, mode, 1 + random() % 63);
                EXPECT_EQ(pieces.lines, whole.lines);
                EXPECT_EQ(pieces.pages, whole.pages);
                EXPECT_EQ(pieces.kind, whole.kind);
                EXPECT_EQ(pieces.too_long, whole.too_long);
            }
        }
    }
}

// A byte 26 ends the data wherever it stands, inside runs of Unix, DOS and UTF-8 blocks or
// between them: the feed takes the bytes before it and no more, now or later, and counts
// and decides as for those bytes alone.
TEST_P(LineScanTest, A26EndsTheDataWhereverItStands) {
    for (const std::string& line : {"abc\n"s, "abc\r\n"s, "\xc3\xa9z\n"s, "a\0\f\n"s}) {
        std::string data;
        while (data.size() < 400) data += line;
        for (std::size_t at = 0; at < 300; ++at) {
            const std::string with = data.substr(0, at) + "\x1a" + data.substr(at);
            for (TextMode mode : {TextMode::automatic, TextMode::dos}) {
                SCOPED_TRACE(testing::PrintToString(line) + " at " + std::to_string(at));
                LineScan scan(mode, tier());
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(with.data());
                ASSERT_EQ(at, scan.feed(bytes, with.size()));
                ASSERT_TRUE(scan.ended());
                EXPECT_EQ(0u, scan.feed(bytes + at + 1, with.size() - at - 1));
                const LineCount got = scan.finish();
                const LineCount want = count(data.substr(0, at), mode, at + 1);
                EXPECT_EQ(want.lines, got.lines);
                EXPECT_EQ(want.pages, got.pages);
                EXPECT_EQ(want.kind, got.kind);
            }
        }
    }
}

// The line-feed reading's lines and pages taken the plain way: the data cut at its first 26,
// split at line feeds (a CR right before one going with it), each line split at its form feeds;
// a piece before a form feed is a line when it holds a byte, the rest after the last one when it
// holds one, and a page closes at 80 lines or at a form feed after a line.
LineCount laid_out(const std::string& bytes) {
    const std::string data = bytes.substr(0, bytes.find('\x1a'));
    LineCount count;
    std::uint64_t on_page = 0;
    const auto line = [&](const std::string& piece) {
        if (std::count(piece.begin(), piece.end(), '\0') + LineScan::longest_line < piece.size())
            count.too_long = true;
        ++count.lines;
        if (++on_page == 80) {
            ++count.pages;
            on_page = 0;
        }
    };
    const auto page_break = [&] {
        if (on_page > 0) ++count.pages;
        on_page = 0;
    };
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t end = std::min(data.find('\n', at), data.size());
        std::string text = data.substr(at, end - at);
        if (end < data.size() && text.ends_with('\r')) text.pop_back();
        at = end + 1;
        std::size_t piece = 0;
        for (std::size_t ff; (ff = text.find('\f', piece)) != std::string::npos; piece = ff + 1) {
            if (ff > piece) line(text.substr(piece, ff - piece));
            page_break();
        }
        if (piece == 0 || piece < text.size()) line(text.substr(piece));
    }
    page_break();
    return count;
}

// Form feeds everywhere: the count of Unix files against the plain way, whole and in pieces.
TEST_P(LineScanTest, FormFeedsCountAsThePlainWayDoes) {
    std::mt19937 random(12);
    const std::string alphabets[] = {
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n\n\n\f", "ab\n\n\n\n\f\r", "a\n\n\n\n\f\r\0\x1a"s,
        "\n\n\n\n\n\n\n\f\f",  // pages filled to 80 lines, then a form feed
    };
    int compared = 0;
    for (const std::string& alphabet : alphabets) {
        for (int round = 0; round < 300; ++round) {
            std::string data(random() % 3000, ' ');
            for (char& c : data) c = alphabet[random() % alphabet.size()];
            if (round % 7 == 0) {
                data.insert(random() % (data.size() + 1),
                            std::string("\f") + std::string(32765 + random() % 4, 'x') + "\f");
            }
            const LineCount want = laid_out(data);
            const std::string used = data.substr(0, data.find('\x1a'));
            SCOPED_TRACE(testing::PrintToString(alphabet) + " round " + std::to_string(round));
            for (std::size_t piece : {used.size() + 1, 1 + random() % 63, std::size_t{1}}) {
                const LineCount got = count(used, TextMode::automatic, piece);
                if (got.kind.line_ends != LineEnds::line_feed) continue;
                ++compared;
                EXPECT_EQ(want.lines, got.lines) << piece;
                EXPECT_EQ(want.pages, got.pages) << piece;
                EXPECT_EQ(want.too_long, got.too_long) << piece;
            }
        }
    }
    EXPECT_GT(compared, 3000);
}

// Real files: lines of every length ending in LF or CR LF, as whole runs of such blocks go,
// now and then spoilt by a lone CR, a lone LF or a zero, or a line about the length limit.
TEST_P(LineScanTest, LinesOfUnixAndDosFilesCountAsBytesDo) {
    std::mt19937 random(7);
    for (const std::string ending : {"\n", "\r\n"}) {
        for (int round = 0; round < 200; ++round) {
            std::string data;
            while (data.size() < 4000) {
                std::string line(random() % 150, 'x');
                if (random() % 40 == 0) line.assign(32764 + random() % 4, 'y');
                data += line + ending;
            }
            for (int spoilt = round % 4; spoilt > 0; --spoilt)
                data[random() % data.size()] = "\r\n\0"[random() % 3];
            SCOPED_TRACE(testing::PrintToString(ending) + " round " + std::to_string(round));
            for (TextMode mode : {TextMode::automatic, TextMode::dos}) {
                const LineCount whole = count(data, mode, data.size() + 1);
                const LineCount bytes = count(data, mode, 1 + random() % 63);
                // Runs of blocks that end and begin again inside lines, a CR at the end of
                // one piece and its LF at the start of the next.
                const LineCount runs = count(data, mode, 64 + random() % 200);
                EXPECT_EQ(bytes.lines, whole.lines);
                EXPECT_EQ(bytes.kind, whole.kind);
                EXPECT_EQ(bytes.too_long, whole.too_long);
                EXPECT_EQ(runs.lines, whole.lines);
                EXPECT_EQ(runs.kind, whole.kind);
                EXPECT_EQ(runs.too_long, whole.too_long);
            }
        }
    }
    // A line at the limit and one past it, after a line end at every place of a block, in
    // each reading and with each line end; in a Unix file, one that holds a CR (its data)
    // and ends in CR LF; whole, and in pieces that end inside it.
    struct Ending {
        std::string bytes;
        TextMode mode;
        char inside = 'y';
        std::string long_line_end = bytes;
    };
    const Ending endings[] = {{"\r\n", TextMode::dos},
                              {"\r\n", TextMode::automatic},
                              {"\n", TextMode::automatic},
                              {"\n", TextMode::automatic, '\r', "\r\n"},
                              {"\r", TextMode::dos}};
    for (const Ending& ending : endings) {
        for (std::size_t pad = 0; pad < 64; ++pad) {
            for (std::size_t length : {LineScan::longest_line, LineScan::longest_line + 1}) {
                const std::string& end = ending.bytes;
                std::string line(length, 'y');
                line[length / 2] = ending.inside;
                const std::string data =
                    std::string(pad, 'x') + end + line + ending.long_line_end + "z" + end;
                SCOPED_TRACE(testing::PrintToString(end) + " pad " + std::to_string(pad));
                for (std::size_t piece : {data.size() + 1, std::size_t{4096}, std::size_t{1000}}) {
                    const LineCount got = count(data, ending.mode, piece);
                    EXPECT_EQ(got.too_long, length > LineScan::longest_line) << piece;
                    EXPECT_EQ(got.lines, 3u) << piece;
                }
            }
        }
    }
}

// UTF-8 told apart the same way whole blocks at a time and byte by byte: texts of every length
// of character (the narrowed ranges after E0, ED, F0 and F4 among them), now and then spoilt by
// one byte at a random place.
TEST_P(LineScanTest, Utf8DecidedTheSameInBlocksAndBytes) {
    std::mt19937 random(99);
    const std::string tokens[] = {"a",
                                  "\n",
                                  " ",
                                  "\xc3\xa9",
                                  "\xc2\x80",
                                  "\xdf\xbf",
                                  "\xe2\x80\x9c",
                                  "\xe0\xa0\x80",
                                  "\xed\x9f\xbf",
                                  "\xef\xbf\xbd",
                                  "\xf0\x90\x80\x80",
                                  "\xf0\x9f\x98\x80",
                                  "\xf4\x8f\xbf\xbf",
                                  "0123456789abcdef0123456789abcdef"};
    int utf8 = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string data;
        const std::size_t length = random() % 400;
        while (data.size() < length) data += tokens[random() % std::size(tokens)];
        if (round % 2 == 1 && !data.empty())
            data[random() % data.size()] = static_cast<char>(random());
        SCOPED_TRACE(testing::PrintToString(data));
        const LineCount whole = count(data, TextMode::automatic, data.size() + 1);
        const LineCount bytes = count(data, TextMode::automatic, 1 + random() % 7);
        // Pieces of a block and a bit: blocks and bytes take turns, each handing the other
        // a character begun.
        const LineCount turns = count(data, TextMode::automatic, 65 + random() % 64);
        EXPECT_EQ(bytes.kind.encoding, whole.kind.encoding);
        EXPECT_EQ(turns.kind.encoding, whole.kind.encoding);
        utf8 += whole.kind.encoding == Encoding::utf8;
    }
    EXPECT_GT(utf8, 1000);  // both answers came often
    EXPECT_LT(utf8, 2900);

    // Characters across the 64-byte boundary, whole and cut by plain bytes.
    struct Case {
        std::string data;
        Encoding encoding;
    };
    const std::string a63(63, 'a');
    const std::string a62(62, 'a');
    const std::string b64(64, 'b');
    const Case cases[] = {
        {a63 + "\xc3\xa0" + b64, Encoding::utf8},
        {a63 + "\xc3" + b64, Encoding::cp437},
        {a63 + "\xc3" + b64 + "\xa0" + b64, Encoding::cp437},  // the continuation comes too late
        {a62 + "\xe2\x80\x9c" + b64, Encoding::utf8},
        {a62 + "\xe2\x80" + b64, Encoding::cp437},
        {a63 + "\xf0\x9f\x98\x80" + b64, Encoding::utf8},
        {a63 + "\xf0\x9f\x98" + b64, Encoding::cp437},
        {a63 + "\xe0\x80\x80" + b64, Encoding::cp437},      // overlong, its range carried across
        {a63 + "\xed\xa0\x80" + b64, Encoding::cp437},      // a surrogate
        {a63 + "\xf0\x8f\xbf\xbf" + b64, Encoding::cp437},  // overlong
        {a63 + "\xf4\x90\x80\x80" + b64, Encoding::cp437},  // above U+10FFFF
        {a63 + "\xf4\x8f\xbf\xbf" + b64, Encoding::utf8},
        // Cut off right before a block of plain bytes, at each lead's place.
        {a63 + "\xc2" + b64, Encoding::cp437},
        {a62 + "\xe0\xa0" + b64, Encoding::cp437},
        {std::string(61, 'a') + "\xf0\x90\x80" + b64, Encoding::cp437},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data.substr(60, 12)));
        EXPECT_EQ(c.encoding, count(c.data, TextMode::automatic, c.data.size()).kind.encoding);
    }
}

// The last byte of a block has no byte after it in the block: a lead there, and one a byte
// before, is decided as the bytes decide it, whether the bytes after it come in a tail shorter
// than a block (one feed), in the next block, or in the next feed (blocks fed one at a time).
TEST_P(LineScanTest, LeadsAtABlocksEndDecidedAsBytesDecide) {
    // The faults the AVX2 blocks once let through, and ones they caught.
    struct Case {
        std::string data;
        Encoding encoding;
    };
    const std::string a63(63, 'a');
    const std::string a62(62, 'a');
    const Case cases[] = {
        {a63 + "\xc0\x80\xc3\xa9", Encoding::cp437},          // overlong
        {a63 + "\xc1\xbf\xc3\xa9", Encoding::cp437},          // overlong
        {a63 + "\xf5\x80\x80\x80\xc3\xa9", Encoding::cp437},  // above U+10FFFF
        {a63 + "\xff\xc3\xa9", Encoding::cp437},
        {a62 + "\xc0\x80\xc3\xa9", Encoding::cp437},
        {a62 + "\xf5\x80\x80\x80\xc3\xa9", Encoding::cp437},
        {a63 + "\xe0\x80\x80\xc3\xa9", Encoding::cp437},
        {a63 + "\xed\xa0\x80\xc3\xa9", Encoding::cp437},
        {a63 + "\xf4\x90\x80\x80\xc3\xa9", Encoding::cp437},
        {a63 + "\xc3\xa9", Encoding::utf8},
        {a63 + "\xf4\x8f\xbf\xbf", Encoding::utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data.substr(60)));
        EXPECT_EQ(c.encoding, count(c.data, TextMode::automatic, c.data.size()).kind.encoding);
        EXPECT_EQ(c.encoding, count(c.data, TextMode::automatic, 64).kind.encoding);
    }

    // Every byte at the last two places of a block, then one to three continuations from each
    // range a lead may ask for, or none.
    std::vector<std::string> followers = {"z"};
    for (const char* first : {"\x80", "\x90", "\xa0", "\xbf"})
        for (const char* more : {"", "\x80", "\x80\x80"})
            followers.push_back(first + std::string(more));
    const std::string rests[] = {"\xc3\xa9xyz", "\xc3\xa9" + std::string(64, 'b')};
    for (int value = 0x80; value < 0x100; ++value) {
        for (std::size_t at : {62u, 63u}) {
            for (const std::string& follower : followers) {
                for (const std::string& rest : rests) {
                    const std::string data =
                        std::string(64 + at, 'a') + static_cast<char>(value) + follower + rest;
                    SCOPED_TRACE(testing::PrintToString(data.substr(64 + at, 8)) + " at " +
                                 std::to_string(at));
                    const Encoding bytes = count(data, TextMode::automatic, 7).kind.encoding;
                    EXPECT_EQ(bytes, count(data, TextMode::automatic, data.size()).kind.encoding);
                    EXPECT_EQ(bytes, count(data, TextMode::automatic, 64).kind.encoding);
                }
            }
        }
    }
}

}  // namespace
}  // namespace bifolix
