/*
 * The constructors, assign and += measure the new length with check_length before storing a byte,
 * so a refused call leaves an existing text as it was. The free functions hand their results to
 * those constructors and so keep the same limit.
 */
#include "text/text.hpp"

#include <cstring>

#include "text/error.hpp"

namespace bifolix {

namespace {

void check_length(std::size_t n) {
    if (n > Text::max_length) raise_error(err::illegal_function_call);
}

}  // namespace

// The comma runs the check before bytes_ is built, so an oversized view is never copied.
Text::Text(std::string_view bytes) : bytes_((check_length(bytes.size()), bytes)) {}

Text::Text(std::string&& bytes) : bytes_((check_length(bytes.size()), std::move(bytes))) {}

void Text::assign(std::string_view bytes) {
    check_length(bytes.size());
    // Most assignments keep the length (a sheet's slots): a plain move of the bytes.
    if (bytes.size() == bytes_.size()) {
        // memmove, because bytes may be a view of this same text.
        if (!bytes.empty()) std::memmove(bytes_.data(), bytes.data(), bytes.size());
        return;
    }
    bytes_.assign(bytes);
}

void Text::too_long() { raise_error(err::illegal_function_call); }

Text& Text::operator+=(std::string_view more) {
    check_length(bytes_.size() + more.size());
    bytes_ += more;
    return *this;
}

Text substring(const Text& text, int start, int count) {
    if (start < 1 || count < 0) raise_error(err::illegal_function_call);
    const auto from = static_cast<std::size_t>(start - 1);
    // With six bytes, start 4 gives offset 3 and start 7 gives offset 6, which is already past the
    // last byte. From start 8 on, substr would throw.
    if (from >= text.size()) return {};
    return Text(text.view().substr(from, static_cast<std::size_t>(count)));
}

Text blanks(int n) {
    if (n < 0) raise_error(err::illegal_function_call);
    check_length(static_cast<std::size_t>(n));
    return Text(std::string(static_cast<std::size_t>(n), ' '));
}

Text char_text(int code) {
    if (code < 0 || code > 255) raise_error(err::illegal_function_call);
    return Text(std::string(1, static_cast<char>(code)));
}

int text_length(const Text& text) { return static_cast<int>(text.size()); }

Text upper_case(const Text& text) {
    std::string out = text.bytes();
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return Text(std::move(out));
}

}  // namespace bifolix
