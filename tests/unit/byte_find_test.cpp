// The block finders against their one-byte-at-a-time meaning: every byte value
// at every place of a buffer longer than two blocks, and at its very end; the
// masks of a 64-byte block the same way, on every tier.
#include "text/byte_find.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tiers.hpp"

namespace bifolix {
namespace {

using Finder = std::function<const std::uint8_t*(const std::uint8_t*, const std::uint8_t*)>;

struct Case {
    std::string name;
    Finder find;
    std::function<bool(std::uint8_t)> wanted;
    std::uint8_t filler;  // a byte none of them wants
};

TEST(ByteFind, EveryByteAtEveryPlace) {
    const std::vector<Case> cases = {
        {"find_any<0, 10, 26>", find_any<0, 10, 26>,
         [](std::uint8_t b) { return b == 0 || b == 10 || b == 26; }, 'a'},
        {"find_control", find_control, [](std::uint8_t b) { return b < 32; }, 'a'},
        {"find_control_or_delete", find_control_or_delete,
         [](std::uint8_t b) { return b < 32 || b == 127; }, 'a'},
        {"find_non_ascii", find_non_ascii, [](std::uint8_t b) { return b >= 128; }, 'a'},
        {"find_non_printable", find_non_printable,
         [](std::uint8_t b) { return b < 32 || b >= 127; }, '~'},
    };
    constexpr std::size_t size = 37;
    for (const Case& c : cases) {
        for (int value = 0; value < 256; ++value) {
            const auto byte = static_cast<std::uint8_t>(value);
            for (std::size_t at = 0; at < size; ++at) {
                std::vector<std::uint8_t> buffer(size, c.filler);
                buffer[at] = byte;
                const std::uint8_t* const begin = buffer.data();
                const std::size_t expected = c.wanted(byte) ? at : size;
                ASSERT_EQ(expected, static_cast<std::size_t>(c.find(begin, begin + size) - begin))
                    << c.name << " byte " << value << " at " << at;
            }
        }
    }
}

// The copy stops where find_non_ascii does, with the bytes before it copied,
// and stores nothing past the room it is given.
TEST(ByteFind, CopyAsciiStopsWhereTheFinderDoes) {
    constexpr std::size_t size = 37;
    for (const int value : {0, 97, 127, 128, 200, 255}) {
        for (std::size_t at = 0; at < size; ++at) {
            for (std::size_t from = 0; from < 18; ++from) {
                std::vector<std::uint8_t> in(size, 'a');
                in[at] = static_cast<std::uint8_t>(value);
                std::vector<std::uint8_t> out(size - from + 1, '#');
                const std::uint8_t* const begin = in.data() + from;
                const std::uint8_t* const stop = copy_ascii(begin, in.data() + size, out.data());
                ASSERT_EQ(find_non_ascii(begin, in.data() + size), stop) << value << " " << at;
                const auto copied = static_cast<std::size_t>(stop - begin);
                ASSERT_TRUE(std::equal(begin, stop, out.data())) << value << " " << at;
                ASSERT_EQ('#', out.back()) << "stored past its room: " << copied;
            }
        }
    }
}

// The control bytes of a line on every tier, at every place of lines of every length up to
// three wide steps, each line's bytes copied alone so that nothing past its end is looked at.
class FindControlTest : public support::TierTest<> {
protected:
    const std::uint8_t* find(const std::uint8_t* p, const std::uint8_t* end) const {
#if defined(BIFOLIX_WIDE_BLOCKS)
        if (tier() == Tier::avx2) return find_control_or_delete_wide(p, end);
#endif
        return find_control_or_delete(p, end);
    }
};

INSTANTIATE_TEST_SUITE_P(Tiers, FindControlTest, testing::ValuesIn(support::every_tier),
                         support::tier_test_name);

TEST_P(FindControlTest, EveryLengthAndPlace) {
    for (std::size_t size = 0; size <= 100; ++size) {
        for (int value : {0, 9, 31, 32, 126, 127, 128, 255}) {
            for (std::size_t at = 0; at < std::max<std::size_t>(size, 1); ++at) {
                std::vector<std::uint8_t> line(size, 'x');
                if (at < size) line[at] = static_cast<std::uint8_t>(value);
                const auto heap = std::make_unique<std::uint8_t[]>(size);  // no room past it
                std::copy(line.begin(), line.end(), heap.get());
                const bool wanted = at < size && (value < 32 || value == 127);
                ASSERT_EQ(wanted ? at : size, static_cast<std::size_t>(
                                                  find(heap.get(), heap.get() + size) - heap.get()))
                    << "size " << size << " byte " << value << " at " << at;
            }
        }
    }
}

class BlockMasksTest : public support::TierTest<> {
protected:
    BlockMasks masks(const std::uint8_t* p) const {
#if defined(BIFOLIX_WIDE_BLOCKS)
        if (tier() == Tier::avx2) return block_masks_wide(p);
#endif
        return block_masks(p);
    }
};

INSTANTIATE_TEST_SUITE_P(Tiers, BlockMasksTest, testing::ValuesIn(support::every_tier),
                         support::tier_test_name);

TEST_P(BlockMasksTest, EveryByteAtEveryPlace) {
    for (int value = 0; value < 256; ++value) {
        for (int at = 0; at < 64; ++at) {
            std::vector<std::uint8_t> block(64, 'a');
            block[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(value);
            const std::uint64_t bit = std::uint64_t{1} << at;
            const BlockMasks m = masks(block.data());
            ASSERT_EQ(value == 10 ? bit : 0, m.line_feeds) << value << " at " << at;
            ASSERT_EQ(value == 13 ? bit : 0, m.carriage_returns) << value << " at " << at;
            ASSERT_EQ(value == 0 || value == 12 ? bit : 0, m.stops) << value << " at " << at;
        }
    }
}

}  // namespace
}  // namespace bifolix
