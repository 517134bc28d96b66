// Number conversions and number texts. number_text is checked against a
// reference built here from the exact decimal expansion of each float.
#include "text/number.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"
#include "text/error.hpp"

namespace bifolix {
namespace {

using support::error_of;
using support::no_error;

// The range check applies to the rounded value, not to the input: -32768.5 is a tie that goes to
// the even -32768 and is accepted, while 32767.5 would round to 32768 and must overflow. Infinity
// and NaN raise the same error.
TEST(ToInteger, RoundsHalfToEvenWithinSixteenBits) {
    struct Case {
        double in;
        int out;
        int error;
    };
    // 0.49999999999999994 is the largest double below 0.5. Rounding by adding 0.5 and taking the
    // floor would fail on it, since that sum already rounds to 1.0.
    const Case cases[] = {
        {0.0, 0, no_error},
        {-0.0, 0, no_error},
        {0.5, 0, no_error},
        {1.5, 2, no_error},
        {2.5, 2, no_error},
        {-0.5, 0, no_error},
        {-1.5, -2, no_error},
        {-2.5, -2, no_error},
        {0.49999999999999994, 0, no_error},
        {0.5000001, 1, no_error},
        {2.4999, 2, no_error},
        {-2.5001, -3, no_error},
        {32767.0, 32767, no_error},
        {32767.49, 32767, no_error},
        {32766.5, 32766, no_error},
        {-32768.0, -32768, no_error},
        {-32768.5, -32768, no_error},
        {-32767.5, -32768, no_error},
        {32767.5, 0, err::overflow},
        {32768.0, 0, err::overflow},
        {-32768.51, 0, err::overflow},
        {-32769.0, 0, err::overflow},
        {1e10, 0, err::overflow},
        {-1e300, 0, err::overflow},
        {std::numeric_limits<double>::infinity(), 0, err::overflow},
        {std::numeric_limits<double>::quiet_NaN(), 0, err::overflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        int out = 0;
        EXPECT_EQ(c.error, error_of([&] { out = to_integer(c.in); }));
        if (c.error == no_error) {
            EXPECT_EQ(c.out, out);
        }
    }
}

// Negative values tell a floor from a truncation: -1.5 gives -2, and even the denormal -1e-40
// gives -1. 1e30 is far beyond any built-in integer type, so the result cannot be had by a detour
// through one.
TEST(WholePart, IsTheFloor) {
    const std::pair<Number, Number> cases[] = {
        {-1.5f, -2.0f}, {1.5f, 1.0f},        {3.0f, 3.0f}, {-3.0f, -3.0f},
        {-0.1f, -1.0f}, {0.99999994f, 0.0f}, {0.0f, 0.0f}, {16777215.0f, 16777215.0f},
        {1e30f, 1e30f}, {-1e-40f, -1.0f},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(out, whole_part(in));
    }
}

TEST(ToNumber, RoundsToSinglePrecisionOrOverflows) {
    struct Case {
        double in;
        Number out;
        int error;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Above 2^24 floats lie 2 apart, so 16777217 is a tie between 16777216 and 16777218. The
    // overflow limit holds for the double itself: the next double above FLT_MAX would round back
    // to FLT_MAX, yet it must raise the error. Underflow is no error, and 1e-50 becomes 0.
    const Case cases[] = {
        {1.0, 1.0f, no_error},
        {0.1, 0.1f, no_error},
        {1.0 / 3.0, 1.0f / 3.0f, no_error},
        {16777217.0, 16777216.0f, no_error},  // halfway: to even
        {16777219.0, 16777220.0f, no_error},
        {FLT_MAX, FLT_MAX, no_error},
        {-FLT_MAX, -FLT_MAX, no_error},
        {1e-50, 0.0f, no_error},
        {1.5e-45, std::nextafter(0.0f, 1.0f), no_error},
        {std::nextafter(static_cast<double>(FLT_MAX), inf), 0, err::overflow},
        {-3.5e38, 0, err::overflow},
        {1e300, 0, err::overflow},
        {inf, 0, err::overflow},
        {-inf, 0, err::overflow},
        {std::numeric_limits<double>::quiet_NaN(), 0, err::overflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Number out = 0;
        EXPECT_EQ(c.error, error_of([&] { out = to_number(c.in); }));
        if (c.error == no_error) {
            EXPECT_EQ(c.out, out);
        }
    }
}

TEST(NumberText, ShowsTheListedForms) {
    // The first character is the sign or a blank, and negative zero counts as positive. Fixed
    // notation needs both at most seven digits before the point and at most seven decimals:
    // .0000001 just fits, but .00000012 needs eight decimals and goes to E notation.
    const std::pair<Number, const char*> cases[] = {
        {0.0f, " 0"},
        {-0.0f, " 0"},
        {8.0f, " 8"},
        {48.0f, " 48"},
        {160.0f, " 160"},
        {6000.0f, " 6000"},
        {123456.0f, " 123456"},
        {1234567.0f, " 1234567"},
        {12345678.0f, " 1.234568E+07"},
        {10000000.0f, " 1E+07"},
        {16777215.0f, " 1.677722E+07"},
        {0.5f, " .5"},
        {2.5f, " 2.5"},
        {-3.0f, "-3"},
        {-0.25f, "-.25"},
        {123.456f, " 123.456"},
        {1.0f / 3.0f, " .3333333"},
        {2.0f / 3.0f, " .6666667"},
        {0.0001f, " .0001"},
        {0.0000001f, " .0000001"},
        {0.00000012f, " 1.2E-07"},
        {0.01234567f, " 1.234567E-02"},
        {1e-08f, " 1E-08"},
        {3.4e38f, " 3.4E+38"},
        // the carry of the eighth digit runs through all seven
        {9999999.0f, " 9999999"},
        {9999999.5f, " 1E+07"},
        {999999.94f, " 999999.9"},
        {1.9999999f, " 2"},
        {-9999999.5f, "-1E+07"},
        {0.1f, " .1"},
        {1.1f, " 1.1"},
        {65536.0f, " 65536"},
        {-32768.0f, "-32768"},
        {1234567.5f, " 1234568"},
        {1234567.4f, " 1234567"},
        {1234566.5f, " 1234567"},  // an exact tie still rounds up
        {FLT_MAX, " 3.402823E+38"},
        {-FLT_MAX, "-3.402823E+38"},
        {FLT_MIN, " 1.175494E-38"},
        {std::nextafter(0.0f, 1.0f), " 1.401298E-45"},
        {1e-45f, " 1.401298E-45"},
        {1e38f, " 1E+38"},
        {0.00000001f, " 1E-08"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(out);
        EXPECT_EQ(out, number_text(in).view());
    }
}

// The reference: exact decimal digits by big-integer arithmetic, then the
// two roundings done on the digit string.

// value = digits x 10^exponent; digits without leading zeros.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// A float is m x 2^q; for q < 0 that is m x 5^-q / 10^-q.
Decimal exact_decimal(float magnitude) {
    // The masks drop the sign bit. The value must be finite: an infinity or NaN has the field 255
    // and would be read here as an ordinary large number.
    const auto bits = std::bit_cast<std::uint32_t>(magnitude);
    const std::uint32_t field = (bits >> 23) & 0xFF;
    const std::uint32_t fraction = bits & 0x7FFFFF;
    // Normal floats have an implicit leading bit, denormals (field 0) do not. Denormals share the
    // scale of field 1, hence -149 = 1 - 150. For example, 0.5 has field 126, so m = 2^23 and q =
    // -24.
    const std::uint32_t m = field == 0 ? fraction : fraction | 0x800000;
    int q = field == 0 ? -149 : static_cast<int>(field) - 150;

    std::vector<std::uint32_t> limbs{m % 1000000000, m / 1000000000};  // base 10^9, low first
    // Multiplies the whole number in place. A limb is below 10^9 and a factor at most 2^31, so the
    // product plus the carry fits 64 bits.
    const auto multiply = [&](std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : limbs) {
            const std::uint64_t p = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(p % 1000000000);
            carry = p / 1000000000;
        }
        // The last carry can itself exceed 10^9, so it may need two new limbs.
        while (carry != 0) {
            limbs.push_back(static_cast<std::uint32_t>(carry % 1000000000));
            carry /= 1000000000;
        }
    };
    Decimal d;
    // Must be taken before the loops below count q to zero. For a positive q the number is whole
    // and the exponent stays 0.
    d.exponent = std::min(q, 0);
    for (; q > 0; q -= std::min(q, 31)) multiply(std::uint32_t{1} << std::min(q, 31));
    // 5^13 = 1220703125 is the largest power of five that fits 32 bits, so a larger step would
    // overflow `power`.
    for (; q < 0; q += std::min(-q, 13)) {
        std::uint32_t power = 1;
        for (int k = std::min(-q, 13); k > 0; --k) power *= 5;
        multiply(power);
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    d.digits.resize(9 * limbs.size());
    // The limbs are stored low first, so the digits are filled in from the end. Each limb gives
    // exactly nine, zeros included, since inner zeros count.
    std::size_t at = d.digits.size();
    for (std::uint32_t limb : limbs)
        for (int k = 0; k < 9; ++k, limb /= 10) d.digits[--at] = static_cast<char>('0' + limb % 10);
    // A zero would leave no digits at all here; reference_text returns before calling for one.
    d.digits.erase(0, d.digits.find_first_not_of('0'));
    return d;
}

// Keeps `keep` digits, rounding up when the first dropped digit is 5 to 9.
// (At the 16th digit a tie could only matter behind a run of nines, where
// halfway-to-even rounds up as well.)
void round_to(Decimal& d, std::size_t keep) {
    if (d.digits.size() <= keep) return;
    const bool up = d.digits[keep] >= '5';
    // Each dropped digit raises the exponent by one, which keeps the scale: 12345678 x 10^0 kept
    // to seven digits becomes 1234567 x 10^1, then 1234568 x 10^1 with the carry.
    d.exponent += static_cast<int>(d.digits.size() - keep);
    d.digits.resize(keep);
    if (!up) return;
    std::size_t i = keep;
    while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
    // All the kept digits were nines and are now zeros. The new 1 in front makes the result one
    // digit longer than `keep`, so callers must round again if the length matters.
    if (i == 0)
        d.digits.insert(d.digits.begin(), '1');
    else
        ++d.digits[i - 1];
}

std::string reference_text(float v) {
    const std::string sign = v < 0 ? "-" : " ";
    if (v == 0) return sign + "0";
    Decimal d = exact_decimal(std::fabs(v));
    // Rounding in two steps can differ from rounding once: 12345674999999999 becomes
    // 1234567500000000 at 16 digits and then 1234568 at seven, whereas a single rounding to seven
    // gives 1234567.
    round_to(d, 16);
    round_to(d, 7);
    round_to(d, 7);  // a carry may have made 8 digits of 9999999
    // Dropping trailing zeros moves them into the exponent, so the value is unchanged. 9999999.5
    // arrives here as 1000000 x 10^1 and leaves as 1 x 10^7.
    while (d.digits.size() > 1 && d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.exponent;
    }
    const int n = static_cast<int>(d.digits.size());
    // Where the point falls, counted from the first digit: 123456 x 10^-3 gives 6 - 3 = 3, so
    // 123.456. Zero or less means that many zeros follow the point before the digits.
    const int before_point = n + d.exponent;
    if (d.exponent >= -7 && before_point <= 7) {
        if (before_point <= 0) return sign + "." + std::string(-before_point, '0') + d.digits;
        std::string s = d.digits + std::string(std::max(0, before_point - n), '0');
        if (before_point < n) s.insert(s.begin() + before_point, '.');
        return sign + s;
    }
    // The exponent once the point stands after the first digit: 1677722 x 10^1 gives 6 + 1 = 7, so
    // 1.677722E+07.
    const int x = n - 1 + d.exponent;
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%02d", x < 0 ? '-' : '+', std::abs(x));
    return sign + d.digits.substr(0, 1) + (n > 1 ? std::string(".") + d.digits.substr(1) : "") +
           tail;
}

// Checks the reference itself against known texts, since the large comparison below is only as
// good as it is.
TEST(NumberText, ReferenceAgreesWithTheListedForms) {
    EXPECT_EQ(" 1.677722E+07", reference_text(16777215.0f));
    EXPECT_EQ(" .0000001", reference_text(0.0000001f));
    EXPECT_EQ(" 1.2E-07", reference_text(0.00000012f));
    EXPECT_EQ("-.25", reference_text(-0.25f));
    EXPECT_EQ(" 1E+07", reference_text(9999999.5f));
    EXPECT_EQ(" 123.456", reference_text(123.456f));
    EXPECT_EQ(" 3.4E+38", reference_text(3.4e38f));
    EXPECT_EQ(" 1.401298E-45", reference_text(std::nextafter(0.0f, 1.0f)));
}

#if defined(__SANITIZE_ADDRESS__)
// Scales the sample counts below; an AddressSanitizer build runs much slower and takes a twentieth
// of them.
constexpr int sample_scale = 1;
#else
constexpr int sample_scale = 20;
#endif

// Every float from `count` steps below `centre` to `count` steps above it.
void add_neighbours(std::vector<float>& out, float centre, int count) {
    float down = centre;
    float up = centre;
    out.push_back(centre);
    for (int i = 0; i < count; ++i) {
        // nextafter returns its target once it gets there, so the steps stop at the largest finite
        // float and repeat it instead of reaching infinity.
        down = std::nextafter(down, -FLT_MAX);
        up = std::nextafter(up, FLT_MAX);
        out.push_back(down);
        out.push_back(up);
    }
}

std::vector<float> sample_values() {
    std::vector<float> out;
    // The seed is fixed and the generator's raw output is used without a distribution, so each run
    // tests the same values.
    std::mt19937 random(20240611);
    char text[32];
    // The powers of ten, and the halfway points of the eighth digit in every
    // decade: 7 digits then a 5.
    for (int k = -45; k <= 38; ++k) {
        std::snprintf(text, sizeof text, "1e%d", k);
        add_neighbours(out, std::strtof(text, nullptr), 10 * sample_scale);
        for (long m : {1000000L, 1234567L, 1677721L, 4999999L, 5000000L, 9999998L, 9999999L}) {
            // The literal 5 after %ld is the eighth digit: m = 1234567 and k = 8 give
            // "12345675e0". The nearest float may lie on either side of the tie, so its neighbours
            // are taken too.
            std::snprintf(text, sizeof text, "%ld5e%d", m, k - 8);
            add_neighbours(out, std::strtof(text, nullptr), 4);
        }
        for (int i = 0; i < 10 * sample_scale; ++i) {
            const long m = 1000000 + static_cast<long>(random() % 9000000);
            std::snprintf(text, sizeof text, "%ld5e%d", m, k - 8);
            add_neighbours(out, std::strtof(text, nullptr), 2);
        }
    }
    // Dense runs where the digit count changes.
    for (float centre : {1e7f, 9999999.5f, 1e6f, 999999.94f, 1e8f, 0.1f, 1.0f, 1e-7f, 16777216.0f})
        add_neighbours(out, centre, 2000 * sample_scale);
    // Denormals, the smallest normal, the largest float.
    for (std::uint32_t b = 1; b <= 5000u * sample_scale; ++b)
        out.push_back(std::bit_cast<float>(b));
    add_neighbours(out, FLT_MIN, 1000 * sample_scale);
    add_neighbours(out, std::nextafter(FLT_MAX, 0.0f), 1000 * sample_scale - 1);
    out.push_back(FLT_MAX);
    // Any finite bit pattern, either sign.
    for (int i = 0; i < 75000 * sample_scale;) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        // Skipped patterns do not advance i, so the full count of finite values is reached.
        if (!std::isfinite(f)) continue;
        out.push_back(f);
        ++i;
    }
    for (float& f : out)
        if (!std::isfinite(f)) f = FLT_MAX;
    return out;
}

TEST(NumberText, MatchesTheExactDecimalReference) {
    const std::vector<float> values = sample_values();
    int mismatches = 0;
    for (float v : values) {
        // The reference is costly, so it is built once for the magnitude; only its first character
        // changes between the two signs.
        std::string want = reference_text(std::fabs(v));
        for (float signed_v : {v, -v}) {
            // Comparing with < 0 keeps the blank for negative zero, as number_text must.
            want[0] = signed_v < 0 ? '-' : ' ';
            const Text got = number_text(signed_v);
            if (got.view() == want) continue;
            // Every mismatch is counted but only ten are printed, in hexfloat so that the exact
            // float can be reproduced.
            if (++mismatches <= 10)
                ADD_FAILURE() << std::hexfloat << signed_v << ": got \"" << got.view()
                              << "\", want \"" << want << "\"";
        }
    }
    EXPECT_EQ(0, mismatches) << "of " << 2 * values.size();
}

}  // namespace
}  // namespace bifolix
