// The UTF-8 check's three ways over the bytes: a 64-byte block from its masks,
// 64 bytes by the AVX2 nibble tables, and the bytes one character at a time by
// the one decoder. A character a piece ends inside is kept for the next piece.
#include "system/utf8_check.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "text/utf8.hpp"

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

// Byte by byte, a character at a time by the one decoder; a character the
// bytes cut off is kept until the next ones.
void Utf8Check::feed_bytes(const std::uint8_t* bytes, std::size_t size) {
    const std::uint8_t* p = bytes;
    const std::uint8_t* const end = bytes + size;
    if (pending_size_ > 0 && p != end) p += complete_pending(p, end);
    while (valid_ && p != end) {
        p = find_non_ascii(p, end);
        if (p == end) break;
        const Utf8Char c = utf8_next(p, end);
        if (c.status == Utf8Status::malformed) {
            valid_ = false;
            return;
        }
        multibyte_ = true;
        if (c.status == Utf8Status::cut_off) {
            keep(p, c.length);
            return;
        }
        p += c.length;
    }
}

// The character kept from earlier bytes, decoded with the bytes at `p` that it
// needs (as many as are there); returns how many of them it took.
std::size_t Utf8Check::complete_pending(const std::uint8_t* p, const std::uint8_t* end) {
    std::array<std::uint8_t, 4> bytes{};
    std::copy_n(pending_.begin(), pending_size_, bytes.begin());
    const std::size_t more = std::min<std::size_t>(4 - pending_size_, end - p);
    std::copy_n(p, more, bytes.begin() + pending_size_);
    const Utf8Char c = utf8_next(bytes.data(), bytes.data() + pending_size_ + more);
    if (c.status == Utf8Status::malformed) {
        valid_ = false;
        return 0;
    }
    const std::size_t taken = c.length - pending_size_;
    if (c.status == Utf8Status::cut_off) {
        keep(bytes.data(), c.length);
    } else {
        drop_pending();
    }
    return taken;
}

// One to three bytes, stored one by one (a copy of unknown size would be a
// call), and what the block masks want to know of them.
void Utf8Check::keep(const std::uint8_t* bytes, std::size_t size) {
    const std::uint8_t lead = bytes[0];
    pending_[0] = lead;
    if (size > 1) pending_[1] = bytes[1];
    if (size > 2) pending_[2] = bytes[2];
    pending_size_ = static_cast<std::uint8_t>(size);
    due_ = static_cast<std::uint8_t>(utf8_length(lead) - static_cast<int>(size));
    // E0 and F0 share their low nibble: one mask and compare for both.
    narrowed_ = size == 1 && ((lead & 0xEF) == 0xE0 || lead == 0xED || lead == 0xF4);
}

void Utf8Check::drop_pending() {
    pending_size_ = 0;
    due_ = 0;
    narrowed_ = false;
}

// A block checked from its masks: every byte of 128 or more a lead or a
// continuation, each continuation one a lead asked for, none missing.
void Utf8Check::feed_block(const std::uint8_t* p) {
    if (!valid_) return;
    const Utf8Masks m = utf8_masks(p);
    if (m.high == 0) {
        if (pending_size_ > 0) valid_ = false;  // continuations due
        return;
    }
    // A narrowed range, carried in or begun here, is checked byte by byte.
    if (m.narrowing || narrowed_) return feed_bytes(p, 64);
    const std::uint64_t carried = (std::uint64_t{1} << due_) - 1;  // continuations due
    const std::uint64_t leads = m.leads2 | m.leads3 | m.leads4;
    const std::uint64_t due_here = carried | m.leads2 << 1 | m.leads3 << 1 | m.leads3 << 2 |
                                   m.leads4 << 1 | m.leads4 << 2 | m.leads4 << 3;
    if (m.never || due_here != m.continuations || (leads | m.continuations) != m.high) {
        valid_ = false;
        return;
    }
    multibyte_ = multibyte_ || leads != 0;
    // The last lead's character, when the block ends inside it.
    drop_pending();
    if (leads != 0) {
        const int last = 63 - std::countl_zero(leads);
        const std::uint64_t bit = std::uint64_t{1} << last;
        const int length = m.leads2 & bit ? 2 : m.leads3 & bit ? 3 : 4;
        if (last + length > 64) keep(p + last, static_cast<std::size_t>(64 - last));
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
    // The bytes before the first block: the character carried in, as far as it came.
    alignas(32) std::array<std::uint8_t, 32> before{};
    std::copy_n(pending_.begin(), pending_size_, before.end() - pending_size_);
    __m256i previous = _mm256_load_si256(reinterpret_cast<const __m256i*>(before.data()));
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

// The character the last three bytes (well-formed so far) leave open. The
// tables judge a lead by the byte after it, which the last byte does not have
// yet: one that begins no character is refused here.
inline void Utf8Check::resume_after(const std::uint8_t* end) {
    drop_pending();
    for (int back = 1; back <= 3; ++back) {
        const std::uint8_t byte = end[-back];
        if (byte < 0x80) return;
        if (byte < 0xC0) continue;  // a continuation: its lead is further back
        const int length = utf8_length(byte);
        if (length == 0) {
            valid_ = false;
        } else if (length > back) {
            keep(end - back, static_cast<std::size_t>(back));
        }
        return;
    }
}

void Utf8Check::finish() {
    if (pending_size_ > 0) valid_ = false;
}

}  // namespace bifolix
