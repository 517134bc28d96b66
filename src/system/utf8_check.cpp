// The UTF-8 check's three ways over the bytes: a 64-byte block from its masks,
// 64 bytes by the AVX2 nibble tables, and the bytes one character at a time.
#include "system/utf8_check.hpp"

#include <algorithm>
#include <bit>

namespace bifolix {

void Utf8Check::feed(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t blocks = size / 64;
#if defined(BIFOLIX_WIDE_BLOCKS)
    if (tier_ == Tier::avx2) {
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

}  // namespace bifolix
