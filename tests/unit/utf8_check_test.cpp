// The count's UTF-8 check, blocks at a time on every tier, against the one decoder walked over
// the same bytes: every byte value at every place of a block, with the continuations of each
// range a lead may ask for after it, the data fed whole and a block at a time.
#include "system/utf8_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/utf8.hpp"
#include "tiers.hpp"

namespace bifolix {
namespace {

struct Verdict {
    bool valid = true;
    bool multibyte = false;  // looked at only when valid
};

Verdict by_decoder(const std::string& data) {
    Verdict v;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
    const auto* const end = p + data.size();
    while (p != end) {
        const Utf8Char c = utf8_next(p, end);
        if (c.status != Utf8Status::complete) return {false, false};
        v.multibyte = v.multibyte || c.length > 1;
        p += c.length;
    }
    return v;
}

class Utf8CheckTest : public support::TierTest<> {
protected:
    Verdict by_check(const std::string& data, std::size_t piece) const {
        Utf8Check check(tier());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        for (std::size_t at = 0; at < data.size(); at += piece)
            check.feed(bytes + at, std::min(piece, data.size() - at));
        check.finish();
        return {check.valid(), check.valid() && check.has_multibyte()};
    }
};

INSTANTIATE_TEST_SUITE_P(Tiers, Utf8CheckTest, testing::ValuesIn(support::every_tier),
                         support::tier_test_name);

TEST_P(Utf8CheckTest, BlocksAgreeWithTheDecoderAtEveryPlace) {
    std::vector<std::string> followers = {"", "z"};
    for (const char* first : {"\x80", "\x8f", "\x90", "\x9f", "\xa0", "\xbf"})
        for (const char* more : {"", "\x80", "\x80\x80"})
            followers.push_back(first + std::string(more));
    // The byte in the second of three blocks, so that blocks come before and after it; then
    // plain bytes to the end of the third, or a tail shorter than a block.
    for (const std::size_t size : {192u, 200u}) {
        for (std::size_t at = 64; at < 128; ++at) {
            for (int value = 0; value < 256; ++value) {
                for (const std::string& follower : followers) {
                    std::string data = std::string(at, 'a') + static_cast<char>(value) + follower;
                    data.resize(std::max(size, data.size()), 'b');
                    SCOPED_TRACE(testing::PrintToString(data.substr(at, 5)) + " at " +
                                 std::to_string(at % 64) + " of " + std::to_string(size));
                    const Verdict want = by_decoder(data);
                    for (const std::size_t piece : {data.size(), std::size_t{64}}) {
                        const Verdict got = by_check(data, piece);
                        ASSERT_EQ(want.valid, got.valid) << "fed " << piece << " at a time";
                        ASSERT_EQ(want.multibyte, got.multibyte) << "fed " << piece << " at a time";
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace bifolix
