// The UTF-8 check of the count pass: whether a file's data, fed in pieces, is
// well-formed UTF-8 and holds a character of more than one byte. Whole 64-byte
// blocks go by masks (SSE2) or by nibble tables (AVX2), the rest byte by byte.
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
    // The data has ended: a sequence still open is cut off.
    void finish();
    bool valid() const { return valid_; }
    bool has_multibyte() const { return multibyte_; }
    bool open() const { return pending_size_ > 0; }  // a character still wants bytes

private:
    void feed_block(const std::uint8_t* bytes);
#if defined(BIFOLIX_WIDE_BLOCKS)
    void feed_blocks_wide(const std::uint8_t* bytes, std::size_t blocks);  // with AVX2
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

}  // namespace bifolix
