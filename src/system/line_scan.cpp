#include "system/line_scan.hpp"

#include <algorithm>
#include <bit>

#include "text/byte_find.hpp"

namespace bifolix {

namespace {

constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;

}  // namespace

void Utf8Check::feed(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t blocks = size / 64;
#if defined(BIFOLIX_WIDE_BLOCKS)
    if (wide_blocks_available()) {
        feed_blocks_wide(bytes, blocks);
    } else
#endif
    {
        for (std::size_t i = 0; i < blocks; ++i) feed_block(bytes + 64 * i);
    }
    feed_bytes(bytes + 64 * blocks, size - 64 * blocks);
}

void Utf8Check::feed_bytes(const std::uint8_t* bytes, std::size_t size) {
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + size;
    while (valid_ && p != end) {
        if (expected_ == 0) {
            p = find_non_ascii(p, end);
            if (p == end) break;
            // A whole character in hand is checked at once; one cut by the end
            // of the bytes goes byte by byte.
            const std::uint8_t b = *p;
            const auto continuation = [&](std::ptrdiff_t i, std::uint8_t low = 0x80,
                                          std::uint8_t high = 0xBF) {
                return p[i] >= low && p[i] <= high;
            };
            if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && continuation(1)) {
                multibyte_ = true;
                p += 2;
                continue;
            }
            if (b >= 0xE0 && b <= 0xEF && end - p >= 3 &&
                continuation(1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) &&
                continuation(2)) {
                multibyte_ = true;
                p += 3;
                continue;
            }
        }
        feed_byte(*p++);
    }
}

// A block checked from its masks: every byte of 128 or more a lead or a
// continuation, each continuation one a lead asked for, none missing.
void Utf8Check::feed_block(const std::uint8_t* p) {
    if (!valid_) return;
    const Utf8Masks m = utf8_masks(p);
    if (m.high == 0) {
        if (expected_ > 0) valid_ = false;  // continuations due
        return;
    }
    const std::uint64_t carried = (std::uint64_t{1} << expected_) - 1;  // continuations due
    // A narrowed range, carried in or begun here, is checked byte by byte.
    if (m.narrowing || low_ != 0x80 || high_ != 0xBF) return feed_bytes(p, 64);
    const std::uint64_t leads = m.leads2 | m.leads3 | m.leads4;
    const std::uint64_t due = carried | m.leads2 << 1 | m.leads3 << 1 | m.leads3 << 2 |
                              m.leads4 << 1 | m.leads4 << 2 | m.leads4 << 3;
    if (m.never || due != m.continuations || (leads | m.continuations) != m.high) {
        valid_ = false;
        return;
    }
    multibyte_ = multibyte_ || leads != 0;
    // Continuations the last lead still wants from the next bytes.
    expected_ = 0;
    if (leads != 0) {
        const int last = 63 - std::countl_zero(leads);
        const std::uint64_t bit = std::uint64_t{1} << last;
        const int length = m.leads2 & bit ? 2 : m.leads3 & bit ? 3 : 4;
        expected_ = std::max(0, last + length - 64);
    }
}

#if defined(BIFOLIX_WIDE_BLOCKS)
namespace {

// The check of 32 bytes against the three before them, by three 16-entry tables on
// the nibbles of each byte and the one before it (each table entry a set of the
// faults that nibble allows), and the rule that the two bytes after a
// three- or four-byte lead are continuations (the method of Keiser and Lemire's
// validator). Not zero for a malformed sequence.
__attribute__((target("avx2"))) inline __m256i utf8_faults(__m256i input, __m256i previous) {
    constexpr char too_short = 1 << 0;   // a lead or ASCII where a continuation is due
    constexpr char too_long = 1 << 1;    // a continuation after ASCII
    constexpr char overlong_3 = 1 << 2;  // E0 80..9F
    constexpr char too_large = 1 << 3;   // above U+10FFFF
    constexpr char surrogate = 1 << 4;   // ED A0..BF
    constexpr char overlong_2 = 1 << 5;  // C0, C1
    constexpr char too_large_1000 = 1 << 6;
    constexpr char overlong_4 = 1 << 6;  // F0 80..8F
    constexpr char two_continuations = static_cast<char>(1 << 7);
    constexpr char carry = too_short | too_long | two_continuations;
    // A table of 16, the same in both halves.
    const auto table = [](char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7,
                          char a8, char a9, char a10, char a11, char a12, char a13, char a14,
                          char a15) {
        return _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
    };
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    // The bytes one, two and three places back.
    const __m256i joined = _mm256_permute2x128_si256(previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, joined, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, joined, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, joined, 13);

    const __m256i byte_1_high = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(
            table(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
                  two_continuations, two_continuations, two_continuations, two_continuations,
                  too_short | overlong_2, too_short, too_short | overlong_3 | surrogate,
                  too_short | too_large | too_large_1000 | overlong_4)),
        _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble));
    const __m256i byte_1_low = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(table(
            carry | overlong_3 | overlong_2 | overlong_4, carry | overlong_2, carry, carry,
            carry | too_large, carry | too_large | too_large_1000,
            carry | too_large | too_large_1000, carry | too_large | too_large_1000,
            carry | too_large | too_large_1000, carry | too_large | too_large_1000,
            carry | too_large | too_large_1000, carry | too_large | too_large_1000,
            carry | too_large | too_large_1000, carry | too_large | too_large_1000 | surrogate,
            carry | too_large | too_large_1000, carry | too_large | too_large_1000)),
        _mm256_and_si256(prev1, low_nibble));
    const __m256i byte_2_high = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(table(
            too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
            too_long | overlong_2 | two_continuations | overlong_3 | too_large_1000 | overlong_4,
            too_long | overlong_2 | two_continuations | overlong_3 | too_large,
            too_long | overlong_2 | two_continuations | surrogate | too_large,
            too_long | overlong_2 | two_continuations | surrogate | too_large, too_short, too_short,
            too_short, too_short)),
        _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble));
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
    // Two continuations in a row are right only as the third or fourth byte of a character.
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth =
        _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i due =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(due, special);
}

}  // namespace

// A loop of its own, which keeps the tables and the bytes before each block in
// registers and looks at the faults once at the end.
__attribute__((target("avx2"))) void Utf8Check::feed_blocks_wide(const std::uint8_t* p,
                                                                 std::size_t blocks) {
    if (!valid_ || blocks == 0) return;
    // The bytes before the first block stand for what is still due: a lead that asks for it.
    __m256i previous = _mm256_insert_epi8(_mm256_setzero_si256(), due_lead(), 31);
    // A lead in the last three bytes, whose continuations an ASCII block does not bring.
    const __m256i complete =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    __m256i faults = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    const std::uint8_t* const end = p + 64 * blocks;
    for (; p != end; p += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i both = _mm256_or_si256(a, b);
        if (_mm256_movemask_epi8(both) == 0) {
            faults = _mm256_or_si256(faults, _mm256_subs_epu8(previous, complete));
        } else {
            high = _mm256_or_si256(high, both);
            faults = _mm256_or_si256(faults,
                                     _mm256_or_si256(utf8_faults(a, previous), utf8_faults(b, a)));
        }
        previous = b;
    }
    if (!_mm256_testz_si256(faults, faults)) {
        valid_ = false;
        return;
    }
    if (_mm256_movemask_epi8(high) != 0) multibyte_ = true;
    resume_after(end);
}
#endif

// A lead byte that leaves the same bytes due as the state does.
std::uint8_t Utf8Check::due_lead() const {
    switch (expected_) {
        case 0:
            return 0;
        case 1:
            return 0xC2;
        case 2:
            return low_ == 0xA0 ? 0xE0 : high_ == 0x9F ? 0xED : 0xE1;
        default:
            return low_ == 0x90 ? 0xF0 : high_ == 0x8F ? 0xF4 : 0xF1;
    }
}

// The state after well-formed bytes ending at `end`, from their last three. The
// tables judge a lead by the byte after it, which the last byte does not have
// yet: one that can never begin a character is refused here.
inline void Utf8Check::resume_after(const std::uint8_t* end) {
    const std::uint8_t last = end[-1];
    const std::uint8_t second = end[-2];
    const std::uint8_t third = end[-3];
    if (last == 0xC0 || last == 0xC1 || last >= 0xF5) {
        valid_ = false;
        return;
    }
    low_ = 0x80;
    high_ = 0xBF;
    if (last >= 0xC0) {
        expected_ = last >= 0xF0 ? 3 : last >= 0xE0 ? 2 : 1;
        if (last == 0xE0) low_ = 0xA0;
        if (last == 0xED) high_ = 0x9F;
        if (last == 0xF0) low_ = 0x90;
        if (last == 0xF4) high_ = 0x8F;
    } else if (second >= 0xE0) {
        expected_ = second >= 0xF0 ? 2 : 1;
    } else if (third >= 0xF0) {
        expected_ = 1;
    } else {
        expected_ = 0;
    }
}

void Utf8Check::feed_byte(std::uint8_t b) {
    if (expected_ > 0) {
        if (b < low_ || b > high_) {
            valid_ = false;
            return;
        }
        --expected_;
        low_ = 0x80;
        high_ = 0xBF;
        return;
    }
    if (b < 0x80) return;
    multibyte_ = true;
    if (b >= 0xC2 && b <= 0xDF) {
        expected_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        expected_ = 2;
        if (b == 0xE0) low_ = 0xA0;   // overlong below U+0800
        if (b == 0xED) high_ = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        expected_ = 3;
        if (b == 0xF0) low_ = 0x90;   // overlong below U+10000
        if (b == 0xF4) high_ = 0x8F;  // above U+10FFFF
    } else {
        valid_ = false;  // a stray continuation, C0, C1, F5 to FF
    }
}

void Utf8Check::finish() {
    if (expected_ > 0) valid_ = false;
}

// Machines with AVX2 (and so popcnt, for the bit counts) take the wide loop.
void LineScan::feed(const std::uint8_t* bytes, std::size_t size) {
    if (mode_ == TextMode::automatic) utf8_.feed(bytes, size);
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + size;
#if defined(BIFOLIX_WIDE_BLOCKS)
    if (wide_blocks_available()) {
        p = feed_wide(p, end);
    } else
#endif
    {
        for (; end - p >= 64; p += 64) {
            if (!count_block(block_masks(p))) scan_bytes(p, 64);
        }
    }
    if (p != end) scan_bytes(p, static_cast<std::size_t>(end - p));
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
        if (!count_block(masks)) scan_bytes(p, 64);
        p += 64;
    }
    return p;
}

// The usual blocks of a Unix file, one after another, as count_block counts
// them, with the counts in registers: no CR and no zero in the block, and no
// CR just before it. Stops at the first other block.
__attribute__((target("avx2,popcnt"))) const std::uint8_t* LineScan::unix_blocks_wide(
    const std::uint8_t* p, const std::uint8_t* end) {
    const std::uint8_t* const start = p;
    Reading lf_reading = lf_;
    std::uint64_t feeds = 0;
    std::uint64_t last_lf = 0;
    const __m256i lf = _mm256_set1_epi8(line_feed);
    const __m256i cr = _mm256_set1_epi8(carriage_return);
    const __m256i zero = _mm256_setzero_si256();
    for (; end - p >= 64; p += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i others =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(a, zero)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(b, zero)));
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
// in registers: no zero, and every line feed right after a carriage return,
// which takes it. Stops at the first other block.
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
        if ((masks.zeros | (lf_mask & ~cr_before)) != 0) break;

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
        const std::uint8_t* const stop = find_any<0, line_feed, carriage_return>(p, end);
        if (stop != p) ordinary_run(p, static_cast<std::size_t>(stop - p));
        if (stop == end) break;
        special_byte(*stop);
        p = stop + 1;
    }
}

// Both readings of a 64-byte block from its masks, as scan_bytes would count
// them, for the usual block: no byte 0, and no carriage return right after a
// line feed the carriage-return reading keeps (which would make that return
// data). Every carriage return then ends a line and takes the line feed after
// it; false, with nothing changed, for any other block.
inline __attribute__((always_inline)) bool LineScan::count_block(const BlockMasks& masks) {
    const std::uint64_t lf = masks.line_feeds;
    const std::uint64_t cr = masks.carriage_returns;
    // A Unix file's usual block, no CR in it or just before it and no zero: the
    // whole block is data of the carriage-return reading's line, and every line
    // feed a lone one.
    if ((cr | masks.zeros) == 0 && !cr_takes_line_feed_ && !previous_cr_) {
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
    if (masks.zeros != 0 || (((kept_lf << 1) | (cr_after_line_feed_ ? 1u : 0u)) & cr) != 0)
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
        lf_.start_line();
        // The CR right before it goes with the line end.
        if (lf_.length - (previous_cr_ ? 1 : 0) > longest_line) lf_.too_long = true;
        ++lf_.lines;
        lf_.in_line = false;
        previous_cr_ = false;
        return;
    }

    cr_takes_line_feed_ = false;
    cr_.start_line();
    lf_.start_line();
    if (byte == 0) {  // dropped by both readings
        cr_after_line_feed_ = false;
        previous_cr_ = false;
        return;
    }
    // A carriage return.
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

LineCount LineScan::finish() {
    if (cr_.in_line) ++cr_.lines;
    if (lf_.in_line) {
        if (lf_.length > longest_line) lf_.too_long = true;
        ++lf_.lines;
    }
    cr_.in_line = lf_.in_line = false;
    utf8_.finish();

    LineCount count;
    const bool unix_file = mode_ != TextMode::dos && lone_line_feeds_ > cr_line_feeds_;
    count.kind.line_ends = unix_file ? LineEnds::line_feed : LineEnds::carriage_return;
    const Reading& reading = unix_file ? lf_ : cr_;
    count.lines = reading.lines;
    count.too_long = reading.too_long;
    if (mode_ == TextMode::latin1) {
        count.kind.encoding = Encoding::windows1252;
    } else if (mode_ == TextMode::automatic && utf8_.valid() && utf8_.has_multibyte()) {
        count.kind.encoding = Encoding::utf8;
    }
    return count;
}

}  // namespace bifolix
