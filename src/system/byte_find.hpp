// Finding the next of a few byte values in a buffer, sixteen bytes at a time
// where the machine has SSE2 (every x86-64), one at a time elsewhere. The
// readers look only at the bytes that matter and take the rest as runs.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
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

}  // namespace bifolix
