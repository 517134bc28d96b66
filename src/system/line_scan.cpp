#include "system/line_scan.hpp"

#include <algorithm>
#include <bit>

#include "text/byte_find.hpp"

namespace bifolix {

namespace {

constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t form_feed_byte = 12;
constexpr std::uint8_t carriage_return = 13;

std::uint64_t pages_for(std::uint64_t lines) {
    return (lines + LineScan::page_lines - 1) / LineScan::page_lines;
}

}  // namespace

// The AVX2 tier (its machines have popcnt too, for the bit counts) takes the wide loop.
void LineScan::feed(const std::uint8_t* bytes, std::size_t size) {
    if (mode_ == TextMode::automatic) utf8_.feed(bytes, size);
    const std::uint8_t* p = after_form_feed(bytes, bytes + size);
    const std::uint8_t* const end = bytes + size;
#if defined(BIFOLIX_WIDE_BLOCKS)
    if (tier_ == Tier::avx2) {
        p = feed_wide(p, end);
    } else
#endif
    {
        while (end - p >= 64) {
            if (count_block(block_masks(p))) {
                p += 64;
            } else {
                scan_bytes(p, 64);
                p = after_form_feed(p + 64, end);
            }
        }
    }
    if (p != end) scan_bytes(p, static_cast<std::size_t>(end - p));
}

// The line end that may follow a form feed goes byte by byte, so the block code
// never has to know of one: at most two bytes.
const std::uint8_t* LineScan::after_form_feed(const std::uint8_t* p, const std::uint8_t* end) {
    while (lf_after_form_feed_ && p != end) scan_bytes(p++, 1);
    return p;
}

#if defined(BIFOLIX_WIDE_BLOCKS)
__attribute__((target("avx2,popcnt"))) const std::uint8_t* LineScan::feed_wide(
    const std::uint8_t* p, const std::uint8_t* end) {
    while (end - p >= 64) {
        if (!cr_takes_line_feed_ && !previous_cr_) p = unix_blocks_wide(p, end);
        if (!cr_after_line_feed_ && cr_takes_line_feed_ == previous_cr_)
            p = dos_blocks_wide(p, end);
        if (end - p < 64) break;
        const BlockMasks masks = block_masks_wide(p);
        if (count_block(masks)) {
            p += 64;
        } else {
            scan_bytes(p, 64);
            p = after_form_feed(p + 64, end);
        }
    }
    return p;
}

// The usual blocks of a Unix file, one after another, as count_block counts
// them, with the counts in registers: no CR, zero or form feed in the block,
// and no CR just before it. Stops at the first other block.
__attribute__((target("avx2,popcnt"))) const std::uint8_t* LineScan::unix_blocks_wide(
    const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* const start = p;
    Reading lf_reading = lf_;
    std::uint64_t feeds = 0;
    std::uint64_t last_lf = 0;
    const __m256i lf = _mm256_set1_epi8(line_feed);
    const __m256i stops = stop_and_return_members_wide();
    for (; end - p >= 64; p += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i others = _mm256_or_si256(members_wide(a, stops), members_wide(b, stops));
        if (!_mm256_testz_si256(others, others)) break;
        const std::uint64_t mask =
            static_cast<std::uint64_t>(
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)))) |
            static_cast<std::uint64_t>(
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf))))
                << 32;
        feeds += static_cast<std::uint64_t>(std::popcount(mask));
        if (mask == 0) {
            lf_reading.add(64);
        } else {
            lf_reading.end_lines(mask, 0, 0);
        }
        last_lf = mask >> 63;
    }
    if (p == start) return p;
    // The whole run is data of the carriage-return reading's line, every line feed a lone one.
    cr_.add_checked(static_cast<std::size_t>(p - start));
    cr_after_line_feed_ = last_lf != 0;
    lone_line_feeds_ += feeds;
    lf_ = lf_reading;
    lf_.lines += feeds;
    return p;
}

// The usual blocks of a DOS file, as count_block counts them, with the counts
// in registers: no zero or form feed, and every line feed right after a
// carriage return, which takes it. Stops at the first other block.
__attribute__((target("avx2,popcnt"))) const std::uint8_t* LineScan::dos_blocks_wide(
    const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* const start = p;
    Reading cr = cr_;
    Reading lf = lf_;
    std::uint64_t taken = cr_takes_line_feed_ ? 1 : 0;  // a CR right before the block
    std::uint64_t feeds = 0;
    for (; end - p >= 64; p += 64) {
        const BlockMasks masks = block_masks_wide(p);
        const std::uint64_t cr_mask = masks.carriage_returns;
        const std::uint64_t lf_mask = masks.line_feeds;
        const std::uint64_t cr_before = (cr_mask << 1) | taken;
        if ((masks.stops | (lf_mask & ~cr_before)) != 0) break;

        // The carriage-return reading: every line feed goes with its return.
        cr.lines += static_cast<std::uint64_t>(std::popcount(cr_mask));
        if (cr_mask == 0) {
            cr.add_checked(64 - static_cast<std::size_t>(std::popcount(lf_mask)));
        } else {
            cr.end_lines(cr_mask, lf_mask, 0);
        }

        // The line-feed reading: each line ends with its CR LF, the CR not the line's.
        feeds += static_cast<std::uint64_t>(std::popcount(lf_mask));
        if (lf_mask == 0) {
            lf.add(64);
        } else {
            lf.end_lines(lf_mask, 0, 1);
        }
        taken = cr_mask >> 63;
    }
    if (p == start) return p;
    cr_ = cr;
    lf_ = lf;
    cr_takes_line_feed_ = previous_cr_ = taken != 0;
    cr_line_feeds_ += feeds;
    lf_.lines += feeds;
    return p;
}
#endif

void LineScan::scan_bytes(const std::uint8_t* bytes, std::size_t size) {
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + size;
    while (p != end) {
        // The bytes either reading must look at one by one; all others count as runs.
        const std::uint8_t* const stop =
            find_any<0, line_feed, carriage_return, form_feed_byte>(p, end);
        if (stop != p) ordinary_run(p, static_cast<std::size_t>(stop - p));
        if (stop == end) break;
        special_byte(*stop);
        p = stop + 1;
    }
}

// Both readings of a 64-byte block from its masks, as scan_bytes would count
// them, for the usual block: no byte 0 or 12, and no carriage return right after a
// line feed the carriage-return reading keeps (which would make that return
// data). Every carriage return then ends a line and takes the line feed after
// it; false, with nothing changed, for any other block.
inline __attribute__((always_inline)) bool LineScan::count_block(const BlockMasks& masks) {
    const std::uint64_t lf = masks.line_feeds;
    const std::uint64_t cr = masks.carriage_returns;
    // A Unix file's usual block, no CR in it or just before it and no zero or
    // form feed: the whole block is data of the carriage-return reading's line,
    // and every line feed a lone one.
    if ((cr | masks.stops) == 0 && !cr_takes_line_feed_ && !previous_cr_) {
        cr_.add_checked(64);
        cr_after_line_feed_ = (lf >> 63) != 0;
        const auto feeds = static_cast<std::uint64_t>(std::popcount(lf));
        lone_line_feeds_ += feeds;
        lf_.lines += feeds;
        if (lf == 0) {
            lf_.add(64);
        } else {
            lf_.end_lines(lf, 0, 0);
        }
        return true;
    }
    const std::uint64_t swallowed = lf & ((cr << 1) | (cr_takes_line_feed_ ? 1u : 0u));
    const std::uint64_t kept_lf = lf & ~swallowed;
    if (masks.stops != 0 || (((kept_lf << 1) | (cr_after_line_feed_ ? 1u : 0u)) & cr) != 0)
        return false;
    constexpr std::size_t block = 64;

    // The carriage-return reading.
    cr_.lines += static_cast<std::uint64_t>(std::popcount(cr));
    if (cr == 0) {
        const auto kept = block - static_cast<std::size_t>(std::popcount(swallowed));
        if (kept > 0) cr_.add_checked(kept);
    } else {
        cr_.end_lines(cr, swallowed, 0);
    }
    cr_takes_line_feed_ = (cr >> 63) != 0;
    cr_after_line_feed_ = (kept_lf >> 63) != 0;

    // The line-feed reading, and the tally of line feeds with and without a CR before them.
    const auto feeds = static_cast<std::uint64_t>(std::popcount(lf));
    const std::uint64_t cr_before = (cr << 1) | (previous_cr_ ? 1u : 0u);
    const auto paired = static_cast<std::uint64_t>(std::popcount(lf & cr_before));
    cr_line_feeds_ += paired;
    lone_line_feeds_ += feeds - paired;
    lf_.lines += feeds;
    if (lf == 0) {
        lf_.add(block);
    } else {
        // A CR right before the first line feed goes with it.
        lf_.end_lines(lf, 0, (cr_before >> std::countr_zero(lf)) & 1);
    }
    previous_cr_ = (cr >> 63) != 0;
    return true;
}

// A block in which lines end at the bits of `ends`: the line carried into it
// ends at the first, its bytes before it (less those in `outside`, and
// `excess` more that go with the line end) checked against the longest line;
// the line after the last keeps the bytes there that are not in `outside`.
inline void LineScan::Reading::end_lines(std::uint64_t ends, std::uint64_t outside,
                                         std::size_t excess) {
    // Counted as the bytes less those outside, which is free where `outside` is 0.
    const int first = std::countr_zero(ends);
    const std::uint64_t before = (std::uint64_t{1} << first) - 1;
    const std::size_t carried = in_line ? length : 0;
    if (carried + static_cast<std::size_t>(first - std::popcount(before & outside)) >
        longest_line + excess)
        too_long = true;
    const int after_last = std::countl_zero(ends);
    const std::uint64_t after = after_last == 0 ? 0 : ~std::uint64_t{0} << (64 - after_last);
    length = static_cast<std::size_t>(after_last - std::popcount(after & outside));
    in_line = length > 0;
}

void LineScan::ordinary_run(const std::uint8_t*, std::size_t size) {
    cr_takes_line_feed_ = false;
    cr_.add_checked(size);
    cr_after_line_feed_ = false;
    lf_.add(size);
    previous_cr_ = false;
    lf_after_form_feed_ = false;
}

void LineScan::special_byte(std::uint8_t byte) {
    if (byte == line_feed) {
        ++(previous_cr_ ? cr_line_feeds_ : lone_line_feeds_);
        if (cr_takes_line_feed_) {
            cr_takes_line_feed_ = false;
        } else {
            cr_.add_checked(1);
            cr_after_line_feed_ = true;
        }
        if (lf_after_form_feed_) {
            // The form feed's own line end, with the CR before it: no line.
            lf_after_form_feed_ = false;
        } else {
            lf_.start_line();
            // The CR right before it goes with the line end.
            if (lf_.length - (previous_cr_ ? 1 : 0) > longest_line) lf_.too_long = true;
            ++lf_.lines;
        }
        lf_.in_line = false;
        previous_cr_ = false;
        return;
    }
    if (byte == form_feed_byte) {
        form_feed();
        return;
    }

    cr_takes_line_feed_ = false;
    cr_.start_line();
    lf_.start_line();
    if (byte == 0) {  // dropped by both readings
        cr_after_line_feed_ = false;
        previous_cr_ = false;
        lf_after_form_feed_ = false;
        return;
    }
    // A carriage return; after another one, that one was data.
    if (previous_cr_) lf_after_form_feed_ = false;
    if (cr_after_line_feed_) {
        cr_.add_checked(1);
        cr_after_line_feed_ = false;
    } else {
        ++cr_.lines;
        cr_.in_line = false;
        cr_takes_line_feed_ = true;
    }
    ++lf_.length;
    previous_cr_ = true;
}

// A form feed: data of the carriage-return reading; in the line-feed reading
// it ends the line before it (a CR there is the line's) if the line has begun,
// and the page if the page holds a line.
void LineScan::form_feed() {
    cr_takes_line_feed_ = false;
    cr_.add_checked(1);
    cr_after_line_feed_ = false;
    if (lf_.in_line) {
        if (lf_.length > longest_line) lf_.too_long = true;
        ++lf_.lines;
        lf_.in_line = false;
    }
    close_page();
    lf_after_form_feed_ = true;
    previous_cr_ = false;
}

// The lines since the last break fill whole pages and close the one they
// leave open, if any.
void LineScan::close_page() {
    lf_pages_ += pages_for(lf_.lines - lf_lines_at_break_);
    lf_lines_at_break_ = lf_.lines;
}

LineCount LineScan::finish() {
    if (cr_.in_line) ++cr_.lines;
    if (lf_.in_line) {
        if (lf_.length > longest_line) lf_.too_long = true;
        ++lf_.lines;
    }
    cr_.in_line = lf_.in_line = false;
    close_page();
    utf8_.finish();

    LineCount count;
    const bool unix_file = mode_ != TextMode::dos && lone_line_feeds_ > cr_line_feeds_;
    count.kind.line_ends = unix_file ? LineEnds::line_feed : LineEnds::carriage_return;
    const Reading& reading = unix_file ? lf_ : cr_;
    count.lines = reading.lines;
    count.pages = unix_file ? lf_pages_ : pages_for(cr_.lines);
    count.too_long = reading.too_long;
    if (mode_ == TextMode::latin1) {
        count.kind.encoding = Encoding::windows1252;
    } else if (mode_ == TextMode::automatic && utf8_.valid() && utf8_.has_multibyte()) {
        count.kind.encoding = Encoding::utf8;
    } else if (mode_ == TextMode::automatic && unix_file && !utf8_.valid()) {
        // A file with line feeds is no code page 437 file in practice.
        count.kind.encoding = Encoding::windows1252;
    }
    return count;
}

}  // namespace bifolix
