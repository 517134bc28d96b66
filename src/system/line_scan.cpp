#include "system/line_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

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

std::size_t LineScan::feed(const std::uint8_t* bytes, std::size_t size) {
    const std::uint8_t* const end = bytes + size;
    const std::uint8_t* p = after_form_feed(bytes, end);
    // The UTF-8 check rides along in the blocks' loops, from their loads, until it has
    // its answer.
    const bool check = mode_ == TextMode::automatic && utf8_.valid();
    switch (tier_) {
#if defined(BIFOLIX_WIDE_BLOCKS)
        case Tier::avx512:
            p = check ? feed_512<true>(p, end) : feed_512<false>(p, end);
            break;
        case Tier::avx2:
            p = check ? feed_wide<true>(p, end) : feed_wide<false>(p, end);
            break;
#endif
        default:
            p = check ? feed_blocks<true>(p, end) : feed_blocks<false>(p, end);
            break;
    }
    if (p != end) p += take_bytes(p, static_cast<std::size_t>(end - p));
    return static_cast<std::size_t>(p - bytes);
}

// The data byte by byte where blocks cannot take it, through the UTF-8 check too, up to a
// byte 26; returns the bytes taken.
std::size_t LineScan::take_bytes(const std::uint8_t* bytes, std::size_t size) {
    if (ended_ || size == 0) return 0;
    const auto* mark = static_cast<const std::uint8_t*>(std::memchr(bytes, 26, size));
    const std::size_t used = mark ? static_cast<std::size_t>(mark - bytes) : size;
    if (mode_ == TextMode::automatic) utf8_.feed(bytes, used);
    scan_bytes(bytes, used);
    if (mark) ended_ = true;
    return used;
}

// The line end that may follow a form feed goes byte by byte, so the block code
// never has to know of one: at most two bytes.
const std::uint8_t* LineScan::after_form_feed(const std::uint8_t* p, const std::uint8_t* end) {
    while (lf_after_form_feed_ && !ended_ && p != end) p += take_bytes(p, 1);
    return p;
}

// A block the runs of usual blocks leave: by its masks when count_block can take
// it, else byte by byte.
const std::uint8_t* LineScan::odd_block(const std::uint8_t* p, const std::uint8_t* end,
                                        const BlockMasks& masks, bool check_utf8) {
    if (count_block(masks)) {
        if (check_utf8) utf8_.feed(p, 64);
        return p + 64;
    }
    p += take_bytes(p, 64);
    return after_form_feed(p, end);
}

// Blocks a step of 16 bytes at a time (plain loops on a machine without SSE2): the masks
// of the line ends and of the UTF-8 bytes from one load of each block.
template <bool check_utf8>
const std::uint8_t* LineScan::feed_blocks(const std::uint8_t* p, const std::uint8_t* end) {
    while (!ended_ && end - p >= 64) {
#if defined(__SSE2__)
        const LoadedBlock block = load_block(p);
        if (count_block(block_masks(block))) {
            if (check_utf8) utf8_.feed_masks(utf8_masks(block), p);
            p += 64;
            continue;
        }
#else
        if (count_block(block_masks(p))) {
            if (check_utf8) utf8_.feed_masks(utf8_masks(p), p);
            p += 64;
            continue;
        }
#endif
        p += take_bytes(p, 64);
        p = after_form_feed(p, end);
    }
    return p;
}

// The lines of a run of usual blocks counted without their lengths: no line
// passes the longest while each reading's open line, with the 64 bytes of one
// more block, stays within it, and the run stops before a block that could
// make one pass it (the block code then counts the lengths). In a run every
// line feed ends a line of both readings (a DOS run's CR before it ends the
// carriage-return reading's), so the open lines began no earlier than the last
// block with a line feed. Only where the last line ends is looked for, once,
// at the end of the run: a block's line ends cost no branch and no bit search.
struct LineScan::Run {
    // Where in the run the open lines may have begun: the last block with a line feed, or
    // before the run for the lines carried in (a byte further back, so that a place below
    // zero says the run has no line feed).
    std::ptrdiff_t open_from;
    std::ptrdiff_t last_cr_block = -1;  // the last block with a carriage return
    std::uint64_t returns = 0;
    std::uint64_t feeds = 0;

    // In a run of Unix blocks the carriage-return reading's line is the whole run, its
    // length counted exactly: only the line-feed reading is bounded.
    Run(const Reading* cr, const Reading& lf)
        : open_from(-1 - static_cast<std::ptrdiff_t>(std::max(cr && cr->in_line ? cr->length : 0,
                                                              lf.in_line ? lf.length : 0))) {}
    // Whether the block at `at` in the run keeps every line within the longest.
    bool room(std::ptrdiff_t at) const {
        return at + 64 - open_from <= static_cast<std::ptrdiff_t>(longest_line);
    }
    // A DOS block at `at` in the run, its line ends at the bits of `returns_there` (for
    // the carriage-return reading) and `feeds_there`.
    void dos_block(std::ptrdiff_t at, std::uint64_t returns_there, std::uint64_t feeds_there) {
        returns += static_cast<std::uint64_t>(std::popcount(returns_there));
        last_cr_block = returns_there != 0 ? at : last_cr_block;
        unix_block(at, feeds_there);
    }
    void unix_block(std::ptrdiff_t at, std::uint64_t feeds_there) {
        feeds += static_cast<std::uint64_t>(std::popcount(feeds_there));
        open_from = feeds_there != 0 ? at : open_from;
    }
    // Where in the run, from `start`, the last line feed or carriage return is; -1 for none.
    std::ptrdiff_t last_lf(const std::uint8_t* start) const {
        return last_in(start, open_from, line_feed);
    }
    std::ptrdiff_t last_cr(const std::uint8_t* start) const {
        return last_in(start, last_cr_block, carriage_return);
    }
    static std::ptrdiff_t last_in(const std::uint8_t* start, std::ptrdiff_t block,
                                  std::uint8_t byte) {
        if (block < 0) return -1;
        const auto* at = static_cast<const std::uint8_t*>(::memrchr(start + block, byte, 64));
        return at - start;
    }
};

// A run of the usual blocks of a Unix file, from `start` to `stop`: the whole run is data
// of the carriage-return reading's line, every line feed a lone one.
void LineScan::count_unix_run(const std::uint8_t* start, const std::uint8_t* stop, const Run& run) {
    const auto size = static_cast<std::ptrdiff_t>(stop - start);
    const std::ptrdiff_t last_lf = run.last_lf(start);
    cr_.add_checked(static_cast<std::size_t>(size));
    cr_after_line_feed_ = last_lf == size - 1;
    lone_line_feeds_ += run.feeds;
    lf_.lines += run.feeds;
    lf_.after_run(size, last_lf);
}

// A run of the usual blocks of a DOS file: every line feed right after a carriage return,
// which takes it.
void LineScan::count_dos_run(const std::uint8_t* start, const std::uint8_t* stop, const Run& run) {
    const auto size = static_cast<std::ptrdiff_t>(stop - start);
    const std::ptrdiff_t last_cr = run.last_cr(start);
    const std::ptrdiff_t last_lf = run.last_lf(start);
    cr_.lines += run.returns;
    if (last_cr < 0) {
        // The run is data of the open line, but a line feed at its start that a CR before
        // it takes.
        cr_.add_checked(static_cast<std::size_t>(size) -
                        (cr_takes_line_feed_ && start[0] == line_feed ? 1 : 0));
    } else if (last_cr == size - 1) {
        cr_.length = 0;  // the line feed after this CR is in the next bytes, if any
        cr_.in_line = false;
    } else {
        cr_.length = static_cast<std::size_t>(size - last_cr - 1) -
                     (start[last_cr + 1] == line_feed ? 1 : 0);
        cr_.in_line = cr_.length > 0;
    }
    lf_.lines += run.feeds;
    lf_.after_run(size, last_lf);
    cr_takes_line_feed_ = previous_cr_ = last_cr == size - 1;
    cr_line_feeds_ += run.feeds;
}

#if defined(BIFOLIX_WIDE_BLOCKS)
#define BIFOLIX_TARGET_WIDE __attribute__((target("avx2,popcnt")))

// The AVX2 tier (its machines have popcnt too, for the bit counts).
template <bool check_utf8>
BIFOLIX_TARGET_WIDE const std::uint8_t* LineScan::feed_wide(const std::uint8_t* p,
                                                            const std::uint8_t* end) {
    while (!ended_ && end - p >= 64) {
        if (!cr_takes_line_feed_ && !previous_cr_)
            p = check_utf8 && utf8_whole_ ? unix_blocks_wide<check_utf8, true>(p, end)
                                          : unix_blocks_wide<check_utf8, false>(p, end);
        if (!cr_after_line_feed_ && cr_takes_line_feed_ == previous_cr_)
            p = check_utf8 && utf8_whole_ ? dos_blocks_wide<check_utf8, true>(p, end)
                                          : dos_blocks_wide<check_utf8, false>(p, end);
        if (end - p < 64) break;
        p = odd_block(p, end, block_masks_wide(p), check_utf8);
    }
    return p;
}

// The usual blocks of a Unix file, one after another, as count_block counts
// them, with the counts in registers: no CR, zero, form feed or 26 in the block,
// and no CR just before it. Stops at the first other block.
template <bool check_utf8, bool whole>
BIFOLIX_TARGET_WIDE const std::uint8_t* LineScan::unix_blocks_wide(const std::uint8_t* p,
                                                                   const std::uint8_t* end) {
    const std::uint8_t* const start = p;
    Run run(nullptr, lf_);
    const __m256i lf = _mm256_set1_epi8(line_feed);
    const __m256i stops = stop_and_return_members_wide();
    __m256i previous = check_utf8 ? utf8_.wide_before() : _mm256_setzero_si256();
    __m256i faults = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    Utf8Steps steps;
    const Utf8ConstantsWide constants = utf8_constants_wide();
    for (; end - p >= 64 && run.room(p - start); p += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i others = _mm256_or_si256(members_wide(a, stops), members_wide(b, stops));
        if (!_mm256_testz_si256(others, others)) break;
        if constexpr (check_utf8)
            utf8_step_wide<whole>(a, b, previous, faults, high, steps, constants);
        run.unix_block(p - start, wide_bits(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, lf)));
    }
    if (p == start) return p;
    if constexpr (check_utf8) {
        utf8_.wide_done(faults, high, p);
        utf8_whole_ = steps.whole_next(whole, static_cast<std::uint64_t>(p - start) / 64);
    }
    count_unix_run(start, p, run);
    return p;
}

// The usual blocks of a DOS file, as count_block counts them, with the counts
// in registers: no zero, form feed or 26, and every line feed right after a
// carriage return, which takes it. Stops at the first other block.
template <bool check_utf8, bool whole>
BIFOLIX_TARGET_WIDE const std::uint8_t* LineScan::dos_blocks_wide(const std::uint8_t* p,
                                                                  const std::uint8_t* end) {
    const std::uint8_t* const start = p;
    Run run(&cr_, lf_);
    std::uint64_t taken = cr_takes_line_feed_ ? 1 : 0;  // a CR right before the block
    __m256i previous = check_utf8 ? utf8_.wide_before() : _mm256_setzero_si256();
    __m256i faults = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    Utf8Steps steps;
    const Utf8ConstantsWide constants = utf8_constants_wide();
    for (; end - p >= 64 && run.room(p - start); p += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const BlockMasks masks = block_masks_wide(a, b);
        const std::uint64_t cr_before = (masks.carriage_returns << 1) | taken;
        if ((masks.stops | (masks.line_feeds & ~cr_before)) != 0) break;
        if constexpr (check_utf8)
            utf8_step_wide<whole>(a, b, previous, faults, high, steps, constants);
        run.dos_block(p - start, masks.carriage_returns, masks.line_feeds);
        taken = masks.carriage_returns >> 63;
    }
    if (p == start) return p;
    if constexpr (check_utf8) {
        utf8_.wide_done(faults, high, p);
        utf8_whole_ = steps.whole_next(whole, static_cast<std::uint64_t>(p - start) / 64);
    }
    count_dos_run(start, p, run);
    return p;
}

// The AVX-512 tier: the same loops, a block one load, its masks one compare each.
template <bool check_utf8>
BIFOLIX_TARGET_512 const std::uint8_t* LineScan::feed_512(const std::uint8_t* p,
                                                          const std::uint8_t* end) {
    while (!ended_ && end - p >= 64) {
        if (!cr_takes_line_feed_ && !previous_cr_)
            p = check_utf8 && utf8_whole_ ? unix_blocks_512<check_utf8, true>(p, end)
                                          : unix_blocks_512<check_utf8, false>(p, end);
        if (!cr_after_line_feed_ && cr_takes_line_feed_ == previous_cr_)
            p = check_utf8 && utf8_whole_ ? dos_blocks_512<check_utf8, true>(p, end)
                                          : dos_blocks_512<check_utf8, false>(p, end);
        if (end - p < 64) break;
        p = odd_block(p, end, block_masks_512(p), check_utf8);
    }
    return p;
}

template <bool check_utf8, bool whole>
BIFOLIX_TARGET_512 const std::uint8_t* LineScan::unix_blocks_512(const std::uint8_t* p,
                                                                 const std::uint8_t* end) {
    const std::uint8_t* const start = p;
    Run run(nullptr, lf_);
    const __m512i lf = _mm512_set1_epi8(line_feed);
    const __m512i stops = stop_and_return_members_512();
    __m512i previous = check_utf8 ? utf8_.before_512() : _mm512_setzero_si512();
    __m512i faults = _mm512_setzero_si512();
    __m512i high = _mm512_setzero_si512();
    Utf8Steps steps;
    const Utf8Constants512 constants = utf8_constants_512();
    for (; end - p >= 64 && run.room(p - start); p += 64) {
        const __m512i v = _mm512_loadu_si512(p);
        if (members_512(v, stops) != 0) break;
        if constexpr (check_utf8) utf8_step_512<whole>(v, previous, faults, high, steps, constants);
        run.unix_block(p - start, _mm512_cmpeq_epi8_mask(v, lf));
    }
    if (p == start) return p;
    if constexpr (check_utf8) {
        utf8_.done_512(faults, high, p);
        utf8_whole_ = steps.whole_next(whole, static_cast<std::uint64_t>(p - start) / 64);
    }
    count_unix_run(start, p, run);
    return p;
}

template <bool check_utf8, bool whole>
BIFOLIX_TARGET_512 const std::uint8_t* LineScan::dos_blocks_512(const std::uint8_t* p,
                                                                const std::uint8_t* end) {
    const std::uint8_t* const start = p;
    Run run(&cr_, lf_);
    const __m512i lf = _mm512_set1_epi8(line_feed);
    const __m512i cr = _mm512_set1_epi8(carriage_return);
    const __m512i stops = stop_members_512();
    // The bytes before the block, as far as its first line feed's CR: one taken there.
    __m512i before = cr_takes_line_feed_ ? cr : _mm512_setzero_si512();
    __m512i previous = check_utf8 ? utf8_.before_512() : _mm512_setzero_si512();
    __m512i faults = _mm512_setzero_si512();
    __m512i high = _mm512_setzero_si512();
    Utf8Steps steps;
    const Utf8Constants512 constants = utf8_constants_512();
    for (; end - p >= 64 && run.room(p - start); p += 64) {
        const __m512i v = _mm512_loadu_si512(p);
        // Each byte's byte before it, the last of the block before for the first.
        const __m512i byte_before =
            _mm512_alignr_epi8(v, _mm512_maskz_alignr_epi64(0xFF, v, before, 6), 15);
        const std::uint64_t feeds = _mm512_cmpeq_epi8_mask(v, lf);
        if ((_mm512_mask_cmpneq_epi8_mask(feeds, byte_before, cr) | members_512(v, stops)) != 0)
            break;
        if constexpr (check_utf8) utf8_step_512<whole>(v, previous, faults, high, steps, constants);
        run.dos_block(p - start, _mm512_cmpeq_epi8_mask(v, cr), feeds);
        before = v;
    }
    if (p == start) return p;
    if constexpr (check_utf8) {
        utf8_.done_512(faults, high, p);
        utf8_whole_ = steps.whole_next(whole, static_cast<std::uint64_t>(p - start) / 64);
    }
    count_dos_run(start, p, run);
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
        if (stop != p) ordinary_run(static_cast<std::size_t>(stop - p));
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

void LineScan::ordinary_run(std::size_t size) {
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
