// The UTF-8 check of the count pass: whether a file's data, fed in pieces, is
// well-formed UTF-8 and holds a character of more than one byte. Whole 64-byte
// blocks go by masks (SSE2) or by nibble tables (AVX2, AVX-512), the rest byte
// by byte. The count's own loops check their blocks here from the loads they
// made for the line ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/byte_find.hpp"

namespace bifolix {

// Well-formed UTF-8, fed in pieces: no overlong form, no surrogate, nothing
// above U+10FFFF, no sequence cut off at the end.
class Utf8Check {
public:
    // `tier` is the block code's; one the machine lacks gives the best it has.
    explicit Utf8Check(Tier tier = best_tier())
        : tier_(tier_available(tier) ? tier : best_tier()) {}

    // Whole 64-byte blocks at once, the rest byte by byte.
    void feed(const std::uint8_t* bytes, std::size_t size);
    // One 64-byte block at p, by the masks of its bytes.
    void feed_masks(const Utf8Masks& masks, const std::uint8_t* p);
#if defined(BIFOLIX_WIDE_BLOCKS)
    // Blocks checked inside a loop of another's: the bytes before the first block
    // (the character carried in), then each block's step, then the faults and the
    // high bytes the steps gathered, the last block ending at `end`.
    __attribute__((target("avx2"))) __m256i wide_before() const;
    __attribute__((target("avx2"))) void wide_done(__m256i faults, __m256i high,
                                                   const std::uint8_t* end);
    BIFOLIX_TARGET_512 __m512i before_512() const;
    BIFOLIX_TARGET_512 void done_512(__m512i faults, __m512i high, const std::uint8_t* end);
#endif
    // The data has ended: a sequence still open is cut off.
    void finish();
    bool valid() const { return valid_; }
    bool has_multibyte() const { return multibyte_; }

private:
#if defined(BIFOLIX_WIDE_BLOCKS)
    void feed_blocks_wide(const std::uint8_t* bytes, std::size_t blocks);  // with AVX2
    void feed_blocks_512(const std::uint8_t* bytes, std::size_t blocks);
#endif
    void feed_bytes(const std::uint8_t* bytes, std::size_t size);
    std::size_t complete_pending(const std::uint8_t* bytes, const std::uint8_t* end);
    void keep(const std::uint8_t* bytes, std::size_t size);
    void drop_pending();
    void resume_after(const std::uint8_t* end);

    Tier tier_;
    bool valid_ = true;
    bool multibyte_ = false;
    std::uint8_t pending_size_ = 0;          // the bytes of a character begun, not yet ended
    std::array<std::uint8_t, 3> pending_{};  // (a well-formed beginning)
    std::uint8_t due_ = 0;                   // its continuations still due
    bool narrowed_ = false;                  // the next one's range narrowed (after E0, ED, F0, F4)
};

#if defined(BIFOLIX_WIDE_BLOCKS)
// The check of 32 bytes against the three before them, by three 16-entry tables on
// the nibbles of each byte and the one before it (each table entry a set of the
// faults that nibble allows), and the rule that the two bytes after a
// three- or four-byte lead are continuations (the method of Keiser and Lemire's
// validator). Not zero for a malformed sequence. `prev1` to `prev3` are the
// bytes one, two and three places back.
struct Utf8Tables {
    // Each a table of 16, the same in every lane.
    __m128i byte_1_high;
    __m128i byte_1_low;
    __m128i byte_2_high;
};

inline Utf8Tables utf8_tables() {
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
    const auto table = [](char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7,
                          char a8, char a9, char a10, char a11, char a12, char a13, char a14,
                          char a15) {
        return _mm_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
    };
    Utf8Tables t;
    t.byte_1_high =
        table(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
              two_continuations, two_continuations, two_continuations, two_continuations,
              too_short | overlong_2, too_short, too_short | overlong_3 | surrogate,
              too_short | too_large | too_large_1000 | overlong_4);
    t.byte_1_low =
        table(carry | overlong_3 | overlong_2 | overlong_4, carry | overlong_2, carry, carry,
              carry | too_large, carry | too_large | too_large_1000,
              carry | too_large | too_large_1000, carry | too_large | too_large_1000,
              carry | too_large | too_large_1000, carry | too_large | too_large_1000,
              carry | too_large | too_large_1000, carry | too_large | too_large_1000,
              carry | too_large | too_large_1000, carry | too_large | too_large_1000 | surrogate,
              carry | too_large | too_large_1000, carry | too_large | too_large_1000);
    t.byte_2_high = table(
        too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
        too_long | overlong_2 | two_continuations | overlong_3 | too_large_1000 | overlong_4,
        too_long | overlong_2 | two_continuations | overlong_3 | too_large,
        too_long | overlong_2 | two_continuations | surrogate | too_large,
        too_long | overlong_2 | two_continuations | surrogate | too_large, too_short, too_short,
        too_short, too_short);
    return t;
}

// The constants of the AVX2 steps, made once before a loop and held in registers (as
// Utf8Constants512 below says).
struct Utf8ConstantsWide {
    __m256i byte_1_high;
    __m256i byte_1_low;
    __m256i byte_2_high;
    __m256i low_nibble;
    __m256i third;
    __m256i fourth;
    __m256i high_bit;
    __m256i complete;
};

__attribute__((target("avx2"))) inline Utf8ConstantsWide utf8_constants_wide() {
    const Utf8Tables t = utf8_tables();
    Utf8ConstantsWide c{
        _mm256_broadcastsi128_si256(t.byte_1_high),
        _mm256_broadcastsi128_si256(t.byte_1_low),
        _mm256_broadcastsi128_si256(t.byte_2_high),
        _mm256_set1_epi8(0x0F),
        _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)),
        _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)),
        _mm256_set1_epi8(static_cast<char>(0x80)),
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1)),
    };
    __asm__("" : "+x"(c.byte_1_high), "+x"(c.byte_1_low), "+x"(c.byte_2_high), "+x"(c.low_nibble));
    __asm__("" : "+x"(c.third), "+x"(c.fourth), "+x"(c.high_bit), "+x"(c.complete));
    return c;
}

__attribute__((target("avx2"))) inline __m256i utf8_faults_wide(__m256i input, __m256i previous,
                                                                const Utf8ConstantsWide& c) {
    const __m256i joined = _mm256_permute2x128_si256(previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, joined, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, joined, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, joined, 13);
    const __m256i byte_1_high = _mm256_shuffle_epi8(
        c.byte_1_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), c.low_nibble));
    const __m256i byte_1_low =
        _mm256_shuffle_epi8(c.byte_1_low, _mm256_and_si256(prev1, c.low_nibble));
    const __m256i byte_2_high = _mm256_shuffle_epi8(
        c.byte_2_high, _mm256_and_si256(_mm256_srli_epi16(input, 4), c.low_nibble));
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
    // Two continuations in a row are right only as the third or fourth byte of a character.
    const __m256i third = _mm256_subs_epu8(prev2, c.third);
    const __m256i fourth = _mm256_subs_epu8(prev3, c.fourth);
    const __m256i due = _mm256_and_si256(_mm256_or_si256(third, fourth), c.high_bit);
    return _mm256_xor_si256(due, special);
}

// How the steps take a block: the short way of an ASCII block (for a lead in the last
// three bytes before one whose continuations it does not bring), or, with `whole`, every
// block the whole way, without a branch on which kind it is, where blocks with high bytes
// are common (in text with accents they come as good as at random). The blocks of one run
// tell the next.
struct Utf8Steps {
    std::uint64_t high_blocks = 0;
    void seen(bool ascii) { high_blocks += ascii ? 0 : 1; }
    // For the run after one of `blocks` blocks, taken the whole way or not: the whole way
    // where a quarter of the blocks or more had high bytes.
    bool whole_next(bool whole, std::uint64_t blocks) const {
        return blocks == 0 ? whole : 4 * high_blocks >= blocks;
    }
};

// A block of two halves, `a` then `b`, after the bytes in `previous`: faults and high bytes
// gathered, `previous` moved on.
template <bool whole>
__attribute__((target("avx2"))) inline void utf8_step_wide(__m256i a, __m256i b, __m256i& previous,
                                                           __m256i& faults, __m256i& high,
                                                           Utf8Steps& steps,
                                                           const Utf8ConstantsWide& c) {
    const __m256i both = _mm256_or_si256(a, b);
    const bool ascii = _mm256_movemask_epi8(both) == 0;
    steps.seen(ascii);
    if constexpr (!whole) {
        if (ascii) {
            faults = _mm256_or_si256(faults, _mm256_subs_epu8(previous, c.complete));
            previous = b;
            return;
        }
    }
    high = _mm256_or_si256(high, both);
    faults = _mm256_or_si256(
        faults, _mm256_or_si256(utf8_faults_wide(a, previous, c), utf8_faults_wide(b, a, c)));
    previous = b;
}

// The constants of the AVX-512 steps, made once before a loop and held in registers: GCC
// would otherwise build the broadcasts again at every turn, on the ports the shuffles need.
struct Utf8Constants512 {
    __m512i byte_1_high;
    __m512i byte_1_low;
    __m512i byte_2_high;
    __m512i low_nibble;
    __m512i third;   // 0xE0 less 0x80: a byte from it on, two places back, asks for this one
    __m512i fourth;  // the same for 0xF0, three places back
    __m512i high_bit;
    // 0xFF less the largest byte each of the last three places may hold before an ASCII
    // block: a lead that asks for more is not zero when taken from it.
    __m512i complete;
};

BIFOLIX_TARGET_512 inline Utf8Constants512 utf8_constants_512() {
    const Utf8Tables t = utf8_tables();
    Utf8Constants512 c{
        broadcast_lanes_512(t.byte_1_high),
        broadcast_lanes_512(t.byte_1_low),
        broadcast_lanes_512(t.byte_2_high),
        _mm512_set1_epi8(0x0F),
        _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80)),
        _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80)),
        _mm512_set1_epi8(static_cast<char>(0x80)),
        _mm512_set_epi64(static_cast<long long>(0xBFDFEFFFFFFFFFFFull), -1, -1, -1, -1, -1, -1, -1),
    };
    // Values the compiler cannot see through, so it keeps them.
    __asm__("" : "+v"(c.byte_1_high), "+v"(c.byte_1_low), "+v"(c.byte_2_high), "+v"(c.low_nibble));
    __asm__("" : "+v"(c.third), "+v"(c.fourth), "+v"(c.high_bit), "+v"(c.complete));
    return c;
}

// The same for 64 bytes in one AVX-512 vector: the bytes before each 16-byte lane come from
// the lane before it, the first lane's from the last lane of `previous`.
BIFOLIX_TARGET_512 inline __m512i utf8_faults_512(__m512i input, __m512i previous,
                                                  const Utf8Constants512& c) {
    const __m512i joined = _mm512_maskz_alignr_epi64(0xFF, input, previous, 6);
    const __m512i prev1 = _mm512_alignr_epi8(input, joined, 15);
    const __m512i prev2 = _mm512_alignr_epi8(input, joined, 14);
    const __m512i prev3 = _mm512_alignr_epi8(input, joined, 13);
    const __m512i byte_1_high = _mm512_shuffle_epi8(
        c.byte_1_high, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), c.low_nibble));
    const __m512i byte_1_low =
        _mm512_shuffle_epi8(c.byte_1_low, _mm512_and_si512(prev1, c.low_nibble));
    const __m512i byte_2_high = _mm512_shuffle_epi8(
        c.byte_2_high, _mm512_and_si512(_mm512_srli_epi16(input, 4), c.low_nibble));
    const __m512i special =
        _mm512_and_si512(_mm512_and_si512(byte_1_high, byte_1_low), byte_2_high);
    const __m512i third = _mm512_subs_epu8(prev2, c.third);
    const __m512i fourth = _mm512_subs_epu8(prev3, c.fourth);
    const __m512i due = _mm512_and_si512(_mm512_or_si512(third, fourth), c.high_bit);
    return _mm512_xor_si512(due, special);
}

template <bool whole>
BIFOLIX_TARGET_512 inline void utf8_step_512(__m512i v, __m512i& previous, __m512i& faults,
                                             __m512i& high, Utf8Steps& steps,
                                             const Utf8Constants512& c) {
    const bool ascii = _mm512_movepi8_mask(v) == 0;
    steps.seen(ascii);
    if constexpr (!whole) {
        if (ascii) {
            // A lead in the last three bytes before an ASCII block.
            faults = _mm512_or_si512(faults, _mm512_subs_epu8(previous, c.complete));
            previous = v;
            return;
        }
    }
    high = _mm512_or_si512(high, v);
    faults = _mm512_or_si512(faults, utf8_faults_512(v, previous, c));
    previous = v;
}
#endif

}  // namespace bifolix
