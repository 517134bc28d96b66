// The paper choice: a setting's name, libpaper's sources, then the locale's territory.
#include "escp/paper.hpp"

#include <algorithm>
#include <array>

#include "text/text.hpp"

namespace bifolix {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal here takes no end for b and would read past
    // a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The first word of libpaper's file, past blank lines and comment lines.
std::string_view first_word(std::string_view text) {
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && blank(text[i])) ++i;
        // A # opens a comment only where a word would start: "# size\n\nletter\n" gives "letter",
        // but "a4#x" is one word.
        if (i < text.size() && text[i] == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        break;
    }
    std::size_t end = i;
    while (end < text.size() && !blank(text[end])) ++end;
    // Text with nothing but blanks and comments gives an empty view, which paper_named refuses.
    // The view points into the caller's text.
    return text.substr(i, end - i);
}

// The territories whose LC_PAPER glibc gives as Letter.
constexpr std::array<std::string_view, 13> letter_territories = {
    "US", "CA", "MX", "PH", "CL", "CO", "VE", "CR", "GT", "PA", "PR", "SV", "NI"};

Paper locale_paper(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    const std::size_t underscore = locale.find('_');
    if (underscore == std::string_view::npos) return a4_paper;
    std::string_view territory = locale.substr(underscore + 1);
    // "en_US.UTF-8" leaves "US"; without a codeset or modifier the search gives npos and the rest
    // is kept whole. The comparison below is case-sensitive.
    territory = territory.substr(0, territory.find_first_of(".@"));
    for (std::string_view t : letter_territories)
        if (territory == t) return letter_paper;
    return a4_paper;
}

}  // namespace

std::optional<Paper> paper_named(std::string_view name) {
    if (same_name(name, "a4")) return a4_paper;
    if (same_name(name, "letter")) return letter_paper;
    return std::nullopt;
}

std::optional<Paper> choose_paper(const PaperSources& sources) {
    // Returned even when empty, so that a misspelt setting is not hidden by a system default.
    if (!sources.bifolix_paper.empty()) return paper_named(sources.bifolix_paper);
    // Unlike the file's content, this value is compared whole: a stray blank makes it no match,
    // and the next source is tried.
    if (const auto paper = paper_named(sources.papersize)) return paper;
    if (const auto paper = paper_named(first_word(sources.etc_papersize))) return paper;
    return locale_paper(sources.lc_paper);
}

}  // namespace bifolix
