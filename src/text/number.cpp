// Number conversions: double results to single precision and to 16-bit
// integers, and the text of a number (at most 7 significant digits, fixed
// or scientific form).
#include "text/number.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "text/error.hpp"

namespace bifolix {

Number to_number(double value) {
    // The negated test also catches NaN.
    if (!(std::fabs(value) <= static_cast<double>(FLT_MAX))) raise_error(err::overflow);
    return static_cast<Number>(value);
}

int to_integer(double value) {
    if (!(std::fabs(value) < 65536.0)) raise_error(err::overflow);
    // Written out rather than left to rint, whose result follows the
    // rounding mode of the moment.
    double whole = std::floor(value);
    const double rest = value - whole;  // exact for these magnitudes
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
    if (whole < -32768.0 || whole > 32767.0) raise_error(err::overflow);
    return static_cast<int>(whole);
}

Number whole_part(Number value) { return std::floor(value); }

Text number_text(Number value) {
    char out[24];
    std::size_t len = 0;
    out[len++] = value < 0 ? '-' : ' ';
    if (value == 0) {
        out[len++] = '0';
        return Text(std::string_view(out, len));
    }
    if (!std::isfinite(value)) {
        // Never stored (to_number refuses them); shown plainly all the same.
        const char* word = std::isnan(value) ? "NAN" : "INF";
        std::memcpy(out + len, word, 3);
        return Text(std::string_view(out, len + 3));
    }

    // to_chars rounds the exact binary value correctly: 16 significant digits
    // as "d.ddddddddddddddde+xx", the exponent being that of the first digit.
    char printed[32];
    const auto end =
        std::to_chars(printed, printed + sizeof printed, std::fabs(static_cast<double>(value)),
                      std::chars_format::scientific, 15)
            .ptr;
    char digits[16];
    digits[0] = printed[0];
    std::memcpy(digits + 1, printed + 2, 15);
    int exponent = 0;
    for (const char* p = printed + 19; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (printed[18] == '-') exponent = -exponent;

    // Seven digits, rounded by the eighth alone.
    int n = 7;
    if (digits[7] >= '5') {
        int i = 6;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            digits[0] = '1';
            n = 1;
            ++exponent;
        }
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    const int e = exponent - (n - 1);  // |value| = digits x 10^e

    if (e >= -7 && n + e <= 7) {
        if (e >= 0) {
            std::memcpy(out + len, digits, n);
            len += n;
            std::memset(out + len, '0', e);
            len += e;
        } else if (e > -n) {
            const int before = n + e;
            std::memcpy(out + len, digits, before);
            len += before;
            out[len++] = '.';
            std::memcpy(out + len, digits + before, -e);
            len += -e;
        } else {
            out[len++] = '.';
            std::memset(out + len, '0', -(n + e));
            len += -(n + e);
            std::memcpy(out + len, digits, n);
            len += n;
        }
    } else {
        out[len++] = digits[0];
        if (n > 1) {
            out[len++] = '.';
            std::memcpy(out + len, digits + 1, n - 1);
            len += n - 1;
        }
        out[len++] = 'E';
        out[len++] = exponent < 0 ? '-' : '+';
        const int x = std::abs(exponent);
        out[len++] = static_cast<char>('0' + x / 10);
        out[len++] = static_cast<char>('0' + x % 10);
    }
    return Text(std::string_view(out, len));
}

}  // namespace bifolix
