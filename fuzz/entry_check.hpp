// Keyboard entry under arbitrary bytes: the two value readers on the bytes
// as an entry's text, then whole entries typed with the keys the bytes
// decode to. The readers raise nothing but 6 and 13 and never lengthen a
// text; an entry never holds more than 255 bytes and keeps its cursor and
// its echo on the grid.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>

#include "check.hpp"
#include "console/entry.hpp"
#include "console/keyboard.hpp"
#include "console/keys.hpp"
#include "console/value_reader.hpp"
#include "screen_check.hpp"
#include "text/error.hpp"
#include "text/number.hpp"

namespace bifolix::fuzz {

inline bool is_number_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The plain decimal forms, blanks taken out: [+-]digits[.digits][(E|D)[+-]digits].
// Their value is what strtod makes of them, an exponent D read as E.
inline std::optional<std::string> plain_decimal(std::string_view text) {
    std::string s;
    for (char c : text) {
        if (!is_number_blank(c)) s += c;
    }
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
        s[i++] = 'e';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return s;
}

inline void check_readers(std::string_view text) {
    const std::string shown = " for the entry \"" + escaped(text) + "\"";
    const EntryValue<Number> read = read_number_entry(text);
    const std::optional<Number> number = read.value;
    const int number_error = read.error;
    expect(number_error == 0 || number_error == err::overflow || number_error == err::type_mismatch,
           "read_number_entry gave error " + std::to_string(number_error) + shown);
    expect(!(number && number_error != 0), "a number and an error" + shown);
    if (number) expect(std::isfinite(*number), "a number that is not finite" + shown);

    // The plain forms against strtod, rounded the same way to single precision.
    if (const auto plain = plain_decimal(text)) {
        std::optional<Number> expected;
        try {
            expected = to_number(std::strtod(plain->c_str(), nullptr));
        } catch (const Error&) {
        }
        if (expected) {
            expect(number && *number == *expected,
                   "read " + (number ? std::to_string(*number) : "nothing") + ", expected " +
                       std::to_string(*expected) + shown);
        } else {
            expect(number_error == err::overflow, "no overflow" + shown);
        }
    }

    const EntryValue<Text> item = read_text_entry(text);
    expect(item.error == 0, "read_text_entry gave an error" + shown);
    if (item.value)
        expect(item.value->size() <= text.size(), "a text item longer than its entry" + shown);
}

// The keys of a terminal that sent these bytes at once; the end of them is
// the end of the input, as for a redirected standard input.
class ScriptedKeys final : public KeySource {
public:
    ScriptedKeys(std::string_view bytes, bool type_ahead) : type_ahead_(type_ahead) {
        while (!bytes.empty()) {
            const Decoded d = decode_key(bytes, true);
            expect(d.result == DecodeResult::key && d.used > 0 && d.used <= bytes.size(),
                   "the decoder made no progress");
            keys_.push_back(d.key);
            bytes.remove_prefix(d.used);
        }
    }
    std::optional<Key> next_key() override {
        if (keys_.empty()) return std::nullopt;
        const Key key = keys_.front();
        keys_.pop_front();
        return key;
    }
    bool key_waiting() override { return type_ahead_ && !keys_.empty(); }
    void discard_waiting() override { keys_.clear(); }
    bool ended() const { return keys_.empty(); }

private:
    bool type_ahead_;
    std::deque<Key> keys_;
};

inline void check_entry(std::string_view data) {
    check_readers(data);

    // Then entries: the first bytes choose the kind of entry, the grid and
    // where the prompt ends; the rest are the keys.
    FuzzInput in(data);
    const std::uint8_t mode = in.byte();
    const std::uint8_t start_row = in.byte();
    const std::uint8_t prompt_length = in.byte();
    const int rows = 10 + (mode >> 3) % 20;
    MirrorBackEnd back_end(rows);
    ConsoleScreen screen(rows, back_end);
    back_end.attach(screen);
    CountingPrinter printer(80);
    Output output(screen, printer);
    ScriptedKeys keys(in.rest(), (mode & 4) != 0);
    KeyboardEntry entry(screen, output, keys);
    screen.move_cursor(1 + start_row % screen.window_rows(), 1);
    const Text prompt(std::string(prompt_length % 170, 'p'));

    for (int n = 0; n < 64; ++n) {
        const int ended_before = back_end.entries_ended;
        try {
            switch (mode % 3) {
                case 0:
                    expect(entry.line_entry(prompt).size() <= 255, "a line entry too long");
                    break;
                case 1:
                    expect(std::isfinite(entry.number_entry(prompt)), "a number not finite");
                    break;
                default:
                    expect(entry.text_entry(prompt).size() <= 255, "a text entry too long");
                    break;
            }
        } catch (const Error& e) {
            expect(e.number() == err::input_past_end && keys.ended(),
                   "an entry raised " + std::to_string(e.number()));
            break;
        } catch (const BreakKey&) {
            break;
        }
        expect(back_end.entries_ended > ended_before, "an entry returned without ending");
        check_cursor(screen, false);
        back_end.compare();
    }
    check_cursor(screen, false);
    back_end.compare();
}

}  // namespace bifolix::fuzz
