// The UTF-8 check's ways over the bytes: a 64-byte block from its masks, 64
// bytes by the AVX2 or AVX-512 nibble tables, and the bytes one character at a
// time by the one decoder. A character a piece ends inside is kept for the next
// piece.
#include "system/utf8_check.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "text/utf8.hpp"

namespace bifolix {

void Utf8Check::feed(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t blocks = size / 64;
#if defined(BIFOLIX_WIDE_BLOCKS)
    if (tier_ == Tier::avx512) {
        feed_blocks_512(bytes, blocks);
    } else if (tier_ == Tier::avx2) {
        feed_blocks_wide(bytes, blocks);
    } else
#endif
    {
        for (std::size_t i = 0; i < blocks; ++i)
            feed_masks(utf8_masks(bytes + 64 * i), bytes + 64 * i);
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
void Utf8Check::feed_masks(const Utf8Masks& m, const std::uint8_t* p) {
    if (!valid_) return;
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
__attribute__((target("avx2"))) __m256i Utf8Check::wide_before() const {
    // The character carried in, as far as it came, at the end of the bytes before.
    alignas(32) std::array<std::uint8_t, 32> before{};
    std::copy_n(pending_.begin(), pending_size_, before.end() - pending_size_);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(before.data()));
}

__attribute__((target("avx2"))) void Utf8Check::wide_done(__m256i faults, __m256i high,
                                                          const std::uint8_t* end) {
    if (!_mm256_testz_si256(faults, faults)) {
        valid_ = false;
        return;
    }
    if (_mm256_movemask_epi8(high) != 0) multibyte_ = true;
    resume_after(end);
}

BIFOLIX_TARGET_512 __m512i Utf8Check::before_512() const {
    alignas(64) std::array<std::uint8_t, 64> before{};
    std::copy_n(pending_.begin(), pending_size_, before.end() - pending_size_);
    return _mm512_load_si512(before.data());
}

BIFOLIX_TARGET_512 void Utf8Check::done_512(__m512i faults, __m512i high, const std::uint8_t* end) {
    if (_mm512_test_epi8_mask(faults, faults) != 0) {
        valid_ = false;
        return;
    }
    if (_mm512_movepi8_mask(high) != 0) multibyte_ = true;
    resume_after(end);
}

// Loops of their own, which keep the tables and the bytes before each block in
// registers and look at the faults once at the end.
__attribute__((target("avx2"))) void Utf8Check::feed_blocks_wide(const std::uint8_t* p,
                                                                 std::size_t blocks) {
    if (!valid_ || blocks == 0) return;
    __m256i previous = wide_before();
    __m256i faults = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    const std::uint8_t* const end = p + 64 * blocks;
    Utf8Steps steps;
    const Utf8ConstantsWide constants = utf8_constants_wide();
    for (; p != end; p += 64) {
        utf8_step_wide<false>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)),
                              previous, faults, high, steps, constants);
    }
    wide_done(faults, high, end);
}

BIFOLIX_TARGET_512 void Utf8Check::feed_blocks_512(const std::uint8_t* p, std::size_t blocks) {
    if (!valid_ || blocks == 0) return;
    __m512i previous = before_512();
    __m512i faults = _mm512_setzero_si512();
    __m512i high = _mm512_setzero_si512();
    const std::uint8_t* const end = p + 64 * blocks;
    Utf8Steps steps;
    const Utf8Constants512 constants = utf8_constants_512();
    for (; p != end; p += 64)
        utf8_step_512<false>(_mm512_loadu_si512(p), previous, faults, high, steps, constants);
    done_512(faults, high, end);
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
