// The count pass over a text file's data: one pass that counts the lines of
// both readings (a carriage return ends a line, or a line feed does, the form
// feeds breaking its pages), tallies the line feeds with and without a carriage
// return before them, checks the lines' lengths and whether the data is UTF-8,
// all from the same loads of each 64-byte block, so that the file's kind is
// decided at the end without reading it again. Pure: bytes in, counts out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/utf8_check.hpp"
#include "text/byte_find.hpp"
#include "text/text.hpp"

namespace bifolix {

// How a file's lines end.
enum class LineEnds : std::uint8_t {
    carriage_return,  // a CR ends a line and takes one LF with it; a lone LF is data
    // Every LF ends a line, with a CR right before it; other CRs are data. A form
    // feed ends its line and its page, taking a line end right after it.
    line_feed,
};

// How a file's bytes are characters.
enum class Encoding : std::uint8_t { cp437, utf8, windows1252 };

struct FileKind {
    LineEnds line_ends = LineEnds::carriage_return;
    Encoding encoding = Encoding::cp437;
    friend bool operator==(const FileKind&, const FileKind&) = default;
};

// How files are read (BIFOLIX_TEXT): decided from each file's data (UTF-8
// text as UTF-8, a Unix file that is no UTF-8 as Windows-1252, a DOS file's
// bytes as they are); the carriage-return reading of every byte as it is; or
// line ends decided and every byte Windows-1252.
enum class TextMode : std::uint8_t { automatic, dos, latin1 };

struct LineCount {
    std::uint64_t lines = 0;  // as laid out: a line a form feed splits is two
    // The logical pages of 80 lines; a form feed closes one that holds a line.
    std::uint64_t pages = 0;
    FileKind kind;
    bool too_long = false;  // a line of the decided reading passes the longest line (error 5)
};

class LineScan {
public:
    // The longest line either reading keeps, in bytes: one less than a text
    // holds; a line of one more is error 5.
    static constexpr std::size_t longest_line = Text::max_length - 1;
    static constexpr std::uint64_t page_lines = 80;

    // `tier` is the block code's; one the machine lacks gives the best it has.
    explicit LineScan(TextMode mode, Tier tier = best_tier())
        : mode_(mode), tier_(tier_available(tier) ? tier : best_tier()), utf8_(tier_) {}

    // The next bytes of the data; returns how many it took: all, or those before
    // a byte 26, which ends the data (nothing is taken after it).
    std::size_t feed(const std::uint8_t* bytes, std::size_t size);
    // A byte 26 has ended the data.
    bool ended() const { return ended_; }
    // A line of the carriage-return reading already passes the longest line.
    bool carriage_return_too_long() const { return cr_.too_long; }
    // The data has ended (its bytes used up, or a byte 26): the decision.
    LineCount finish();

private:
    struct Reading {
        std::uint64_t lines = 0;
        std::size_t length = 0;
        bool in_line = false;
        bool too_long = false;

        void start_line() {
            if (in_line) return;
            in_line = true;
            length = 0;
        }
        // More bytes of the open line.
        void add(std::size_t count) {
            start_line();
            length += count;
        }
        // The same, checked at once against the longest line.
        void add_checked(std::size_t count) {
            add(count);
            if (length > longest_line) too_long = true;
        }
        // A run of `size` bytes whose last line end is at `last` (-1 for none): the
        // open line after it.
        void after_run(std::ptrdiff_t size, std::ptrdiff_t last) {
            if (last < 0) {
                add(static_cast<std::size_t>(size));
            } else {
                length = static_cast<std::size_t>(size - last - 1);
                in_line = length > 0;
            }
        }
        void end_lines(std::uint64_t ends, std::uint64_t outside, std::size_t excess);
    };

    std::size_t take_bytes(const std::uint8_t* bytes, std::size_t size);
    void scan_bytes(const std::uint8_t* bytes, std::size_t size);
    template <bool check_utf8>
    const std::uint8_t* feed_blocks(const std::uint8_t* p, const std::uint8_t* end);
#if defined(BIFOLIX_WIDE_BLOCKS)
    template <bool check_utf8>
    const std::uint8_t* feed_wide(const std::uint8_t* p, const std::uint8_t* end);
    template <bool check_utf8, bool whole>
    const std::uint8_t* unix_blocks_wide(const std::uint8_t* p, const std::uint8_t* end);
    template <bool check_utf8, bool whole>
    const std::uint8_t* dos_blocks_wide(const std::uint8_t* p, const std::uint8_t* end);
    template <bool check_utf8>
    const std::uint8_t* feed_512(const std::uint8_t* p, const std::uint8_t* end);
    template <bool check_utf8, bool whole>
    const std::uint8_t* unix_blocks_512(const std::uint8_t* p, const std::uint8_t* end);
    template <bool check_utf8, bool whole>
    const std::uint8_t* dos_blocks_512(const std::uint8_t* p, const std::uint8_t* end);
#endif
    bool count_block(const BlockMasks& masks);
    const std::uint8_t* odd_block(const std::uint8_t* p, const std::uint8_t* end,
                                  const BlockMasks& masks, bool check_utf8);
    struct Run;
    void count_unix_run(const std::uint8_t* start, const std::uint8_t* stop, const Run& run);
    void count_dos_run(const std::uint8_t* start, const std::uint8_t* stop, const Run& run);
    const std::uint8_t* after_form_feed(const std::uint8_t* p, const std::uint8_t* end);
    void ordinary_run(std::size_t size);  // bytes with no zero, CR, LF or form feed
    void special_byte(std::uint8_t byte);
    void form_feed();
    void close_page();

    TextMode mode_;
    Tier tier_;
    Reading cr_;                       // the carriage-return reading
    Reading lf_;                       // the line-feed reading
    bool cr_after_line_feed_ = false;  // a CR right after LFs is data there
    bool cr_takes_line_feed_ = false;  // the byte after a line-ending CR: an LF goes with it
    bool previous_cr_ = false;         // the last byte of the data was a CR
    // A form feed, and at most a CR after it: a line end now is the form feed's.
    // The block code never sees it set.
    bool lf_after_form_feed_ = false;
    bool ended_ = false;          // a byte 26 was met
    bool utf8_whole_ = false;     // the UTF-8 check takes every block the whole way (Utf8Steps)
    std::uint64_t lf_pages_ = 0;  // the pages closed before the last form feed
    std::uint64_t lf_lines_at_break_ = 0;  // the lines before it
    std::uint64_t lone_line_feeds_ = 0;
    std::uint64_t cr_line_feeds_ = 0;
    Utf8Check utf8_;
};

}  // namespace bifolix
