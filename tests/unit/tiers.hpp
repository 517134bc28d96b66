// Tests that run on every speed tier of the block code, each instance named after its tier
// (".../SSE2", ".../AVX2", ".../AVX512"); a tier this machine lacks is skipped, saying so.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text/byte_find.hpp"

namespace bifolix {

// What a failure says of the tier it ran.
inline void PrintTo(Tier tier, std::ostream* out) { *out << tier_name(tier); }

namespace support {

inline constexpr Tier every_tier[] = {Tier::sse2, Tier::avx2, Tier::avx512};

template <typename Base = testing::Test>
class TierTest : public Base, public testing::WithParamInterface<Tier> {
protected:
    void SetUp() override {
        Base::SetUp();
        if (!tier_available(tier())) GTEST_SKIP() << "this machine has no " << tier_name(tier());
    }
    Tier tier() const { return this->GetParam(); }
};

inline std::string tier_test_name(const testing::TestParamInfo<Tier>& info) {
    return tier_name(info.param);
}

}  // namespace support
}  // namespace bifolix
