// The quick way of a file's lines: each line is taken from the read-ahead and
// laid out in its 80 columns in one pass, its bytes converted to code page 437
// as far as the columns need them. What read_line and the normaliser would do
// with the line is done the same; a line this way does not take (one the
// read-ahead cuts, one with a combining mark, one near a length limit) is left
// for them, unread.
#include <algorithm>
#include <array>
#include <cstring>

#include "system/text_file.hpp"
#include "text/byte_find.hpp"
#include "text/code_page.hpp"
#include "text/utf8.hpp"

namespace bifolix {

namespace {

constexpr std::size_t width = ShapedLines::width;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t form_feed = 12;
constexpr std::uint8_t carriage_return = 13;
constexpr std::uint8_t end_of_file_mark = 26;

// Where the scan of a line ended.
enum class Ending : std::uint8_t { line, page, data_end, not_taken };

struct Scan {
    Ending ending = Ending::not_taken;
    const std::uint8_t* next = nullptr;  // where the data goes on after the line
    bool has_line = true;
    std::size_t columns = 0;
};

struct Rules {
    std::optional<std::size_t> tab_width;
    const Cp437Form* letters;  // U+0000 to U+07FF
    const Cp437Form* upper;    // Windows-1252 bytes 128 to 255
};

#if defined(__SSE2__)
using Block = __m128i;
constexpr std::size_t step = 16;
inline Block load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store(char* to, Block v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v); }
inline Block blank_block() { return _mm_set1_epi8(' '); }
// The bytes below 32, with `and_delete` 127 too.
inline unsigned controls(Block v, bool and_delete) {
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v);
    if (!and_delete) return static_cast<unsigned>(_mm_movemask_epi8(low));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(v, _mm_set1_epi8(127)))));
}
inline unsigned highs(Block v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
#else
struct Block {
    std::uint8_t bytes[8];
};
constexpr std::size_t step = 8;
inline Block load(const std::uint8_t* p) {
    Block b;
    std::memcpy(b.bytes, p, step);
    return b;
}
inline void store(char* to, Block v) { std::memcpy(to, v.bytes, step); }
inline Block blank_block() {
    Block b;
    std::memset(b.bytes, ' ', step);
    return b;
}
inline unsigned controls(Block v, bool and_delete) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < step; ++i)
        if (v.bytes[i] < 32 || (and_delete && v.bytes[i] == 127)) mask |= 1u << i;
    return mask;
}
inline unsigned highs(Block v) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < step; ++i)
        if (v.bytes[i] >= 0x80) mask |= 1u << i;
    return mask;
}
#endif

inline void put_form(char* cells, std::size_t column, const Cp437Form& form) {
    if (column < width) std::memcpy(cells + column, form.bytes.data(), form.bytes.size());
}

// One line from `start`, laid out into `cells` as it is scanned: every block is stored where
// the line has room for it (the cells have room for a whole block past column 80), and what a
// block stored past the line is overwritten by what follows or by the blanks at its end.
// The data ends at `end`, where a line feed stands that is no part of it. Linux lays the line
// out with caret forms and tab stops, as the line-feed reading reads; else a DOS line of the
// carriage-return reading. Past the 80th column characters are not converted: the columns
// counted there are no more than a bound, which must keep clear of the length limits.
template <bool linux, Encoding encoding>
Scan scan_line(const std::uint8_t* const start, const std::uint8_t* const end, char* const cells,
               const Rules& rules) {
    constexpr bool converts = encoding != Encoding::cp437;
    const Block blanks = blank_block();
    const std::uint8_t* p = start;
    std::size_t column = 0;
    std::size_t dropped = 0;   // bytes the line as read does not keep (zeros)
    std::ptrdiff_t grown = 0;  // the conversion's length less the line's, while converting
    Scan scan;
    const auto put_blanks = [&](std::size_t to) {
        for (std::size_t c = column; c < std::min(to, width); c += step) store(cells + c, blanks);
    };
    for (;;) {
        unsigned mask;
        for (;;) {
            const Block v = load(p);
            if (column < width) store(cells + column, v);
            mask = controls(v, linux);
            if (converts && column <= width) mask |= highs(v);
            if (mask != 0) break;
            p += step;
            column += step;
        }
        const int at = __builtin_ctz(mask);
        p += at;
        column += static_cast<std::size_t>(at);
        if (p == end) return {};  // the read-ahead ends inside the line
        const std::uint8_t byte = *p;
        if (converts && byte >= 0x80) {
            if constexpr (encoding == Encoding::utf8) {
                if (byte >= 0xC2 && byte <= 0xDF && (p[1] & 0xC0) == 0x80) {
                    const Cp437Form& form = rules.letters[(byte & 0x1Fu) << 6 | (p[1] & 0x3Fu)];
                    if (form.size == combining_mark_form) return {};
                    put_form(cells, column, form);
                    column += form.size;
                    grown += form.size - 2;
                    p += 2;
                } else {
                    const Utf8Char c = utf8_next(p, end);
                    if (c.status == Utf8Status::cut_off) return {};
                    if (c.status == Utf8Status::malformed) {
                        if (column < width) cells[column] = '?';
                        ++column;
                        ++p;
                    } else {
                        const Cp437Form form = cp437_form(c.code_point);
                        if (form.size == combining_mark_form) return {};
                        put_form(cells, column, form);
                        column += form.size;
                        grown += form.size - c.length;
                        p += c.length;
                    }
                }
                // A mark right after the cut would change a character that shows.
                if (column > width && (*p == 0xCC || *p == 0xCD)) return {};
            } else {
                const Cp437Form& form = rules.upper[byte - 0x80];
                put_form(cells, column, form);
                column += form.size;
                grown += form.size - 1;
                ++p;
            }
            continue;
        }
        const std::uint8_t* line_end = p;  // where the line as read ends
        if (byte == 0) {                   // dropped; the next bytes are stored over it
            // A zero inside a character would join its bytes: left to the byte reader.
            if (converts) return {};
            ++dropped;
            ++p;
            continue;
        }
        if (byte == end_of_file_mark) {
            scan.ending = Ending::data_end;
            scan.next = p;
        } else if (byte == '\t') {
            if (!rules.tab_width) return {};
            const std::size_t tab = *rules.tab_width;
            const std::size_t next =
                linux ? (tab > 0 ? (column / tab + 1) * tab : column) : column + tab;
            put_blanks(next);
            column = next;
            ++p;
        } else if (linux) {
            if (byte == line_feed) {
                scan.ending = Ending::line;
                scan.next = p + 1;
            } else if (byte == carriage_return && p + 1 == end) {
                return {};  // an LF may follow in the next read
            } else if (byte == carriage_return && p[1] == line_feed) {
                scan.ending = Ending::line;
                scan.next = p + 2;
            } else if (byte == form_feed) {
                if (p + 1 == end) return {};
                // The line end right after it is its own; a CR that no LF follows is data of the
                // next line, which the byte reader keeps.
                scan.ending = Ending::page;
                scan.has_line = p != start;
                scan.next = p + 1;
                if (p[1] == line_feed) {
                    scan.next = p + 2;
                } else if (p[1] == carriage_return) {
                    if (p + 2 >= end || p[2] != line_feed) return {};
                    scan.next = p + 3;
                }
            } else {
                if (column < width) {
                    cells[column] = '^';
                    cells[column + 1] = static_cast<char>(byte ^ 0x40);
                }
                column += 2;
                ++p;
            }
        } else if (byte == carriage_return && !(p != start && p[-1] == line_feed)) {
            if (p + 1 == end) return {};  // an LF may follow in the next read
            scan.ending = Ending::line;
            scan.next = p[1] == line_feed ? p + 2 : p + 1;
        } else {
            ++column;  // stored as it is
            ++p;
        }
        if (scan.ending != Ending::not_taken) {
            const auto kept = static_cast<std::size_t>(line_end - start) - dropped;
            if (kept > LineScan::longest_line) return {};
            if (converts) {
                // Past the cut a byte gives up to 6 bytes and columns more than it counted
                // for, and a tab stop after them up to a TAB's width more.
                const auto bound = static_cast<std::ptrdiff_t>(
                    column > width ? 6 * kept + rules.tab_width.value_or(0) : 0);
                if (static_cast<std::ptrdiff_t>(kept) + grown + bound >
                        static_cast<std::ptrdiff_t>(LineScan::longest_line) ||
                    static_cast<std::ptrdiff_t>(column) + bound >
                        static_cast<std::ptrdiff_t>(Text::max_length))
                    return {};
            }
            put_blanks(width);
            scan.columns = column;
            return scan;
        }
        if (column > Text::max_length) return {};
    }
}

// What a run of lines in the read-ahead gave.
struct Run {
    std::size_t lines = 0;  // slots filled
    std::size_t cut = 0;
    const std::uint8_t* next = nullptr;  // where the data goes on
    Ending ending = Ending::line;        // line: the slots are full or the read-ahead is used up
};

// Lines from `start` into the slots, up to `count`, until a form feed ends a page that holds a
// line, a line the quick way leaves, a byte 26, or the end of the read-ahead.
template <bool linux, Encoding encoding>
Run take_lines(const std::uint8_t* start, const std::uint8_t* end, Text* slots, std::size_t count,
               bool page_has_lines, const Rules& rules) {
    std::array<char, width + 64> cells;
    Run run;
    const std::uint8_t* p = start;
    while (run.lines < count && p != end) {
        // A 26 at the start of a line gives none: the data ends there.
        if (*p == end_of_file_mark) {
            run.ending = Ending::data_end;
            break;
        }
        const Scan scan = scan_line<linux, encoding>(p, end, cells.data(), rules);
        if (scan.ending == Ending::not_taken) {
            run.ending = Ending::not_taken;
            break;
        }
        p = scan.next;
        if (scan.has_line) {
            slots[run.lines++].assign<width>(cells.data());
            if (scan.columns > width) ++run.cut;
        }
        if (scan.ending == Ending::data_end ||
            (scan.ending == Ending::page && (page_has_lines || run.lines > 0))) {
            run.ending = scan.ending;
            break;
        }
    }
    run.next = p;
    return run;
}

template <bool linux>
Run take_lines_by_encoding(Encoding encoding, const std::uint8_t* start, const std::uint8_t* end,
                           Text* slots, std::size_t count, bool page_has_lines,
                           const Rules& rules) {
    switch (encoding) {
        case Encoding::utf8:
            return take_lines<linux, Encoding::utf8>(start, end, slots, count, page_has_lines,
                                                     rules);
        case Encoding::windows1252:
            return take_lines<linux, Encoding::windows1252>(start, end, slots, count,
                                                            page_has_lines, rules);
        case Encoding::cp437:
            break;
    }
    return take_lines<linux, Encoding::cp437>(start, end, slots, count, page_has_lines, rules);
}

}  // namespace

ShapedLines TextFile::read_shaped(Text* slots, std::size_t count,
                                  std::optional<std::size_t> tab_width, bool page_has_lines) {
    const Encoding encoding = kind_.encoding;
    // The tables the file's encoding needs, made at their first use.
    const Rules rules{tab_width, encoding == Encoding::utf8 ? cp437_letter_forms().data() : nullptr,
                      encoding == Encoding::windows1252 ? windows1252_forms().data() : nullptr};
    ShapedLines got;
    while (got.lines < count) {
        // A CR held for the next line, and the byte order mark a UTF-8 file may open with, are
        // the byte reader's.
        if (pending_cr_ || (first_line_ && encoding == Encoding::utf8)) {
            got.stop = ShapedLines::Stop::not_taken;
            break;
        }
        if (!more_data_ || (position_ == fill_ && !fill_buffer())) {
            got.stop = ShapedLines::Stop::at_end;
            break;
        }
        const std::uint8_t* const start = read_ahead_.get() + position_;
        if (*start == end_of_file_mark) {
            more_data_ = false;
            got.stop = ShapedLines::Stop::at_end;
            break;
        }
        const std::uint8_t* const end = read_ahead_.get() + fill_;
        Text* const to = slots + got.lines;
        const std::size_t left = count - got.lines;
        const bool has_lines = page_has_lines || got.lines > 0;
        const Run run =
            kind_.line_ends == LineEnds::line_feed
                ? take_lines_by_encoding<true>(encoding, start, end, to, left, has_lines, rules)
                : take_lines_by_encoding<false>(encoding, start, end, to, left, has_lines, rules);
        position_ = static_cast<std::size_t>(run.next - read_ahead_.get());
        if (run.next != start) first_line_ = false;
        got.lines += run.lines;
        got.cut += run.cut;
        if (run.ending == Ending::data_end) more_data_ = false;
        if (run.ending == Ending::page) {
            got.stop = ShapedLines::Stop::page_break;
            break;
        }
        if (run.ending == Ending::not_taken) {
            got.stop = ShapedLines::Stop::not_taken;
            break;
        }
    }
    return got;
}

ShapedLines FileTable::read_shaped(int number, Text* slots, std::size_t count,
                                   std::optional<std::size_t> tab_width, bool page_has_lines) {
    return open_file(number).read_shaped(slots, count, tab_width, page_has_lines);
}

}  // namespace bifolix
