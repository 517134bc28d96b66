// Text: a byte string of 0 to 32,767 bytes, with the operations the program
// uses on it. Positions count from 1; every length check raises error 5.
// Bytes travel as (data, size): a Text may hold any byte, 0 included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace bifolix {

class Text {
public:
    static constexpr std::size_t max_length = 32767;

    Text() = default;
    Text(std::string_view bytes);  // NOLINT: literals convert on purpose
    Text(const char* bytes) : Text(std::string_view(bytes)) {}  // NOLINT
    explicit Text(std::string&& bytes);

    std::string_view view() const { return bytes_; }
    const std::string& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::uint8_t operator[](std::size_t i) const { return static_cast<std::uint8_t>(bytes_[i]); }

    // New bytes in the storage the text already has.
    void assign(std::string_view bytes);
    // The same for N bytes, N known when compiled (a page slot's 80): one copy of that size.
    template <std::size_t N>
    void assign(const char* bytes) {
        static_assert(N <= max_length);
        if (bytes_.size() != N) bytes_.resize(N);
        std::memcpy(bytes_.data(), bytes, N);
    }
    // Lets `write` build new bytes in the text's own storage, handed over
    // empty; a result over max_length raises error 5 and leaves the text empty.
    template <typename Write>
    void rewrite(Write&& write) {
        bytes_.clear();
        write(bytes_);
        if (bytes_.size() > max_length) {
            bytes_.clear();
            too_long();
        }
    }

    Text& operator+=(std::string_view more);
    Text& operator+=(const Text& more) { return *this += more.view(); }
    Text& operator+=(const char* more) { return *this += std::string_view(more); }
    friend Text operator+(Text a, const Text& b) { return a += b; }

    friend bool operator==(const Text&, const Text&) = default;

private:
    [[noreturn]] static void too_long();

    std::string bytes_;
};

// count bytes from start (1-based); past the end gives "", a count reaching
// past the end stops there; start < 1 or count < 0 raise error 5.
Text substring(const Text& text, int start, int count);
Text blanks(int n);
Text char_text(int code);
int text_length(const Text& text);
Text upper_case(const Text& text);
// An ASCII letter's small form; every other byte as it is (no locale).
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace bifolix
