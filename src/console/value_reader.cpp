// The value readers of keyboard entry. Each reads one item from the first
// byte of the entry's text and accepts it only when blanks alone follow;
// positions are byte offsets into that text.
#include "console/value_reader.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "text/error.hpp"

namespace bifolix {

namespace {

// Blanks around an item.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Blanks inside a decimal number, which also pass over a carriage return.
bool is_number_blank(char c) { return is_blank(c) || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_blanks(std::string_view text, std::size_t i) {
    while (i < text.size() && is_blank(text[i])) ++i;
    return i;
}

bool only_blanks_from(std::string_view text, std::size_t i) {
    return skip_blanks(text, i) == text.size();
}

struct NumberItem {
    double value = 0;
    bool whole_only = true;  // no decimal point, no exponent: the marks % and & may follow
    std::size_t end = 0;     // the first byte after the number
};

int digit_value(char c, int base) {
    int d = 99;
    if (is_digit(c))
        d = c - '0';
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    return d < base ? d : -1;
}

// "&H1F", "&O17" or "&17", starting at the ampersand. An ampersand form
// without digits is no number at all; digits beyond 32 bits are error 6.
std::variant<NumberItem, int, std::monostate> read_radix(std::string_view text, std::size_t i) {
    ++i;
    int base = 8;
    if (i < text.size() && (text[i] == 'H' || text[i] == 'h')) {
        base = 16;
        ++i;
    } else if (i < text.size() && (text[i] == 'O' || text[i] == 'o')) {
        ++i;
    }
    const std::size_t first = i;
    std::uint64_t bits = 0;
    for (int d; i < text.size() && (d = digit_value(text[i], base)) >= 0; ++i) {
        bits = bits * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (bits > 0xFFFFFFFFu) return err::overflow;
    }
    if (i == first) return std::monostate{};
    // Two's complement in the narrowest of 16 and 32 bits that holds the digits.
    const double value = bits <= 0xFFFFu ? static_cast<std::int16_t>(bits)
                                         : static_cast<double>(static_cast<std::int32_t>(bits));
    return NumberItem{value, true, i};
}

// The decimal form, blanks anywhere between its parts. The result is the
// exact value rounded once to double precision.
NumberItem read_decimal(std::string_view text, std::size_t i) {
    const auto skip = [&] {
        while (i < text.size() && is_number_blank(text[i])) ++i;
    };
    NumberItem item;
    skip();
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
        skip();
    }

    std::string digits;      // from the first non-zero digit on
    std::int64_t scale = 0;  // value = digits x 10^scale
    bool any_digit = false;
    bool point = false;
    while (i < text.size()) {
        const char c = text[i];
        if (is_digit(c)) {
            any_digit = true;
            if (c != '0' || !digits.empty()) digits += c;
            if (point) --scale;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
        ++i;
        skip();
    }

    // An E or D counts only when a sign or a digit comes after it; else it
    // stays behind the number.
    std::int64_t exponent = 0;
    if (i < text.size() && (any_digit || point) &&
        (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        std::size_t j = i + 1;
        while (j < text.size() && is_number_blank(text[j])) ++j;
        if (j < text.size() && (text[j] == '+' || text[j] == '-' || is_digit(text[j]))) {
            item.whole_only = false;
            i = j;
            bool exponent_negative = false;
            if (text[i] == '+' || text[i] == '-') {
                exponent_negative = text[i] == '-';
                ++i;
                skip();
            }
            while (i < text.size() && is_digit(text[i])) {
                // Far past any double already; the cap only keeps it finite.
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
                ++i;
                skip();
            }
            if (exponent_negative) exponent = -exponent;
        }
    }
    if (point) item.whole_only = false;
    item.end = i;

    if (!digits.empty()) {
        scale += exponent;
        // The place of the first digit decides the far cases, so that the
        // exponent handed on stays small.
        const std::int64_t magnitude = static_cast<std::int64_t>(digits.size()) + scale;
        if (magnitude > 400) {
            item.value = HUGE_VAL;
        } else if (magnitude >= -400) {
            digits += 'e';
            digits += std::to_string(scale);
            item.value = std::strtod(digits.c_str(), nullptr);
        }
    }
    if (negative) item.value = -item.value;
    return item;
}

// Whether the type mark after a number allows it.
bool mark_allows(char mark, const NumberItem& item) {
    if (mark == '%') return item.whole_only && item.value >= -32768.0 && item.value <= 32767.0;
    if (mark == '&')
        return item.whole_only && item.value >= -2147483648.0 && item.value <= 2147483647.0;
    return true;
}

}  // namespace

EntryValue<Number> read_number_entry(std::string_view text) {
    const std::size_t start = skip_blanks(text, 0);
    NumberItem item;
    if (start < text.size() && text[start] == '&') {
        const auto radix = read_radix(text, start);
        if (const int* error = std::get_if<int>(&radix))
            return {.value = std::nullopt, .error = *error};
        if (std::holds_alternative<std::monostate>(radix)) return {};
        item = std::get<NumberItem>(radix);
    } else {
        item = read_decimal(text, start);
    }

    // The mark and the range are told before anything after the number.
    std::size_t i = item.end;
    if (i < text.size()) {
        const char c = text[i];
        if (c == '!' || c == '#' || c == '%' || c == '&') {
            if (!mark_allows(c, item)) return {.value = std::nullopt, .error = err::type_mismatch};
            ++i;
        }
    }
    if (!(std::fabs(item.value) <= static_cast<double>(FLT_MAX)))
        return {.value = std::nullopt, .error = err::overflow};
    Number value = static_cast<Number>(item.value);
    if (value == 0) value = 0;  // "-0" is plain 0
    if (!only_blanks_from(text, i)) return {};
    return {.value = value};
}

EntryValue<Text> read_text_entry(std::string_view text) {
    std::size_t i = skip_blanks(text, 0);
    std::string_view item;
    if (i < text.size() && text[i] == '"') {
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string_view::npos) {
            item = text.substr(i + 1);
            i = text.size();
        } else {
            item = text.substr(i + 1, close - i - 1);
            i = close + 1;
        }
    } else {
        const std::size_t comma = std::min(text.find(',', i), text.size());
        item = text.substr(i, comma - i);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        i = comma;
    }
    if (!only_blanks_from(text, i)) return {};
    return {.value = Text(item)};
}

}  // namespace bifolix
