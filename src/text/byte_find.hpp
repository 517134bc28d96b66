// Finding the next of a few byte values in a buffer, sixteen bytes at a time
// where the machine has SSE2 (every x86-64), one at a time elsewhere, and the
// masks of 64-byte blocks. The readers and the screen look only at the bytes
// that matter and take the rest as runs.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// Thirty-two bytes at a time where the machine has AVX2, chosen while it runs.
#define BIFOLIX_WIDE_BLOCKS 1
#endif

namespace bifolix {

// The first byte of [p, end) equal to one of Bytes, or end.
template <std::uint8_t... Bytes>
inline const std::uint8_t* find_any(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits = (_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(Bytes))) | ...);
        if (const int mask = _mm_movemask_epi8(hits); mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p != end && ((*p != Bytes) && ...)) ++p;
    return p;
}

// The first byte of [p, end) below 32 (a control byte), or end.
inline const std::uint8_t* find_control(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    const __m128i last = _mm_set1_epi8(31);
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, last), block);
        if (const int mask = _mm_movemask_epi8(low); mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p != end && *p >= 32) ++p;
    return p;
}

// The first byte of [p, end) below 32 or 127 (a control byte or DEL), or end.
// Sixteen bytes a step, the last step on the last 16 bytes.
inline const std::uint8_t* find_control_or_delete(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    const auto hits = [](const std::uint8_t* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(31)), block) |
                              _mm_cmpeq_epi8(block, _mm_set1_epi8(127))));
    };
    if (end - p >= 16) {
        for (; end - p > 16; p += 16) {
            if (const unsigned mask = hits(p); mask != 0) return p + __builtin_ctz(mask);
        }
        // The bytes before p were looked at already.
        const std::uint8_t* const last = end - 16;
        const unsigned mask = hits(last) >> (p - last);
        return mask != 0 ? p + __builtin_ctz(mask) : end;
    }
#endif
    while (p != end && *p >= 32 && *p != 127) ++p;
    return p;
}

// The first byte of [p, end) outside 32 to 126 (a control byte, 127, or one of
// the upper half), or end.
inline const std::uint8_t* find_non_printable(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    // One added, the printable bytes are the only ones above 32 as signed bytes.
    const __m128i one = _mm_set1_epi8(1);
    const __m128i space = _mm_set1_epi8(32);
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i printable = _mm_cmpgt_epi8(_mm_add_epi8(block, one), space);
        if (const int mask = ~_mm_movemask_epi8(printable) & 0xFFFF; mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p != end && *p >= 32 && *p < 127) ++p;
    return p;
}

// Copies the bytes of [p, end) before the first one of 128 or more to `to`
// and returns where it stopped (end when there is none). It stores whole
// 16-byte blocks, so bytes of `to` past the copied ones may change too, but
// never past to + (end - p): `to` must have that much room.
inline const std::uint8_t* copy_ascii(const std::uint8_t* p, const std::uint8_t* end,
                                      std::uint8_t* to) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
        if (const int mask = _mm_movemask_epi8(block); mask != 0) return p + __builtin_ctz(mask);
        p += 16;
        to += 16;
    }
#endif
    while (p != end && *p < 0x80) *to++ = *p++;
    return p;
}

// The first byte of [p, end) of 128 or more, or end.
inline const std::uint8_t* find_non_ascii(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const int mask = _mm_movemask_epi8(block); mask != 0) return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p != end && *p < 0x80) ++p;
    return p;
}

// Where a 64-byte block holds line feeds, carriage returns and the bytes the
// count takes one by one (0 and the form feed, 12): bit i for byte i.
struct BlockMasks {
    std::uint64_t line_feeds = 0;
    std::uint64_t carriage_returns = 0;
    std::uint64_t stops = 0;
};

inline BlockMasks block_masks(const std::uint8_t* p) {
    BlockMasks m;
#if defined(__SSE2__)
    std::uint64_t line_feeds = 0;
    std::uint64_t carriage_returns = 0;
    std::uint64_t stops = 0;
    const __m128i lf = _mm_set1_epi8(10);
    const __m128i cr = _mm_set1_epi8(13);
    const __m128i zero = _mm_setzero_si128();
    const __m128i form_feed = _mm_set1_epi8(12);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto bits = [&](__m128i hits) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)))
                   << (16 * k);
        };
        line_feeds |= bits(_mm_cmpeq_epi8(v, lf));
        carriage_returns |= bits(_mm_cmpeq_epi8(v, cr));
        stops |= bits(_mm_cmpeq_epi8(v, zero) | _mm_cmpeq_epi8(v, form_feed));
    }
    m.line_feeds = line_feeds;
    m.carriage_returns = carriage_returns;
    m.stops = stops;
#else
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (p[i] == 10) m.line_feeds |= bit;
        if (p[i] == 13) m.carriage_returns |= bit;
        if (p[i] == 0 || p[i] == 12) m.stops |= bit;
    }
#endif
    return m;
}

// The UTF-8 shape of a 64-byte block: bit i for byte i, and whether any
// byte needs a closer look.
struct Utf8Masks {
    std::uint64_t high = 0;           // 80 to FF
    std::uint64_t continuations = 0;  // 80 to BF
    std::uint64_t leads2 = 0;         // C0 to DF
    std::uint64_t leads3 = 0;         // E0 to EF
    std::uint64_t leads4 = 0;         // F0 to F7
    bool narrowing = false;           // E0, ED, F0 or F4: the next byte's range is narrower
    bool never = false;               // C0, C1, F5 to FF
};

inline Utf8Masks utf8_masks(const std::uint8_t* p) {
    Utf8Masks m;
#if defined(__SSE2__)
    const auto b = [](int v) { return _mm_set1_epi8(static_cast<char>(v)); };
    __m128i narrowing = _mm_setzero_si128();
    __m128i never = _mm_setzero_si128();
    std::uint64_t continuations = 0;
    std::uint64_t leads2 = 0;
    std::uint64_t leads3 = 0;
    std::uint64_t leads4 = 0;
    std::uint64_t high = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto bits = [&](__m128i hits) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits)))
                   << (16 * k);
        };
        const auto top = [&](int mask, int value) {
            return _mm_cmpeq_epi8(_mm_and_si128(v, b(mask)), b(value));
        };
        high |= bits(v);
        continuations |= bits(top(0xC0, 0x80));
        leads2 |= bits(top(0xE0, 0xC0));
        leads3 |= bits(top(0xF0, 0xE0));
        leads4 |= bits(top(0xF8, 0xF0));
        // E0 and F0 share their low nibble as ED and F4 do: a mask and two compares each.
        const __m128i e0_f0 = _mm_cmpeq_epi8(_mm_and_si128(v, b(0xEF)), b(0xE0));
        const __m128i ed_f4 = _mm_cmpeq_epi8(v, b(0xED)) | _mm_cmpeq_epi8(v, b(0xF4));
        narrowing = narrowing | e0_f0 | ed_f4;
        never = never | top(0xFE, 0xC0) | _mm_cmpeq_epi8(_mm_max_epu8(v, b(0xF5)), v);
    }
    m.high = high;
    m.continuations = continuations;
    m.leads2 = leads2;
    m.leads3 = leads3;
    m.leads4 = leads4;
    m.narrowing = _mm_movemask_epi8(narrowing) != 0;
    m.never = _mm_movemask_epi8(never) != 0;
#else
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const std::uint8_t c = p[i];
        if (c >= 0x80) m.high |= bit;
        if (c >= 0x80 && c <= 0xBF) m.continuations |= bit;
        if (c >= 0xC0 && c <= 0xDF) m.leads2 |= bit;
        if (c >= 0xE0 && c <= 0xEF) m.leads3 |= bit;
        if (c >= 0xF0 && c <= 0xF7) m.leads4 |= bit;
        if (c == 0xE0 || c == 0xED || c == 0xF0 || c == 0xF4) m.narrowing = true;
        if (c == 0xC0 || c == 0xC1 || c >= 0xF5) m.never = true;
    }
#endif
    return m;
}

#if defined(BIFOLIX_WIDE_BLOCKS)
inline bool wide_blocks_available() {
    static const bool available =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return available;
}
#endif

// The speed tiers of the block code: 16 bytes a step by SSE2 (plain loops on a
// machine without it), or 32 by AVX2 where the machine has it. The readers take
// the best one; the tests force each.
enum class Tier : std::uint8_t { sse2, avx2 };

inline bool tier_available(Tier tier) {
#if defined(BIFOLIX_WIDE_BLOCKS)
    if (tier == Tier::avx2) return wide_blocks_available();
#else
    if (tier == Tier::avx2) return false;
#endif
    return true;
}

inline Tier best_tier() { return tier_available(Tier::avx2) ? Tier::avx2 : Tier::sse2; }

inline const char* tier_name(Tier tier) {
#if defined(__SSE2__)
    return tier == Tier::avx2 ? "AVX2" : "SSE2";
#else
    return tier == Tier::avx2 ? "AVX2" : "bytes";
#endif
}

#if defined(BIFOLIX_WIDE_BLOCKS)

// find_control_or_delete with AVX2, 32 bytes a step, the last step on the last 32 bytes.
__attribute__((target("avx2"))) inline std::uint32_t control_or_delete_wide(
    const std::uint8_t* at) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i controls = _mm256_cmpeq_epi8(_mm256_min_epu8(block, _mm256_set1_epi8(31)), block);
    const __m256i deletes = _mm256_cmpeq_epi8(block, _mm256_set1_epi8(127));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(controls, deletes)));
}

__attribute__((target("avx2"))) inline const std::uint8_t* find_control_or_delete_wide(
    const std::uint8_t* p, const std::uint8_t* end) {
    if (end - p < 32) return find_control_or_delete(p, end);
    for (; end - p > 32; p += 32) {
        if (const std::uint32_t mask = control_or_delete_wide(p); mask != 0)
            return p + __builtin_ctz(mask);
    }
    const std::uint8_t* const last = end - 32;
    const std::uint32_t mask = control_or_delete_wide(last) >> (p - last);
    return mask != 0 ? p + __builtin_ctz(mask) : end;
}

// The bytes of `v` whose value its low nibble picks from `members` (one value
// a nibble, 0x80 for none; a byte of 128 or more is never one): two steps for
// a few values at once.
__attribute__((target("avx2"))) inline __m256i members_wide(__m256i v, __m256i members) {
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(members, v), v);
}

// The nibble table of `members_wide` for 0 and 12, and for 0, 12 and 13.
__attribute__((target("avx2"))) inline __m256i stop_members_wide() {
    const auto none = static_cast<char>(0x80);
    return _mm256_setr_epi8(0, none, none, none, none, none, none, none, none, none, none, none, 12,
                            none, none, none, 0, none, none, none, none, none, none, none, none,
                            none, none, none, 12, none, none, none);
}
__attribute__((target("avx2"))) inline __m256i stop_and_return_members_wide() {
    const auto none = static_cast<char>(0x80);
    return _mm256_setr_epi8(0, none, none, none, none, none, none, none, none, none, none, none, 12,
                            13, none, none, 0, none, none, none, none, none, none, none, none, none,
                            none, none, 12, 13, none, none);
}

__attribute__((target("avx2"))) inline BlockMasks block_masks_wide(const std::uint8_t* p) {
    const __m256i lf = _mm256_set1_epi8(10);
    const __m256i cr = _mm256_set1_epi8(13);
    const __m256i stops = stop_members_wide();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto bits = [](int low, int high) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(low)) |
               static_cast<std::uint64_t>(static_cast<unsigned>(high)) << 32;
    };
    BlockMasks m;
    m.line_feeds = bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf)),
                        _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, lf)));
    m.carriage_returns = bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, cr)),
                              _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, cr)));
    m.stops = bits(_mm256_movemask_epi8(members_wide(a, stops)),
                   _mm256_movemask_epi8(members_wide(b, stops)));
    return m;
}
#endif

}  // namespace bifolix
