// The paper a rendered page is printed on: A4 or Letter, with the printable area of an inkjet
// of its time, and the choice of one from the user's setting and the system's defaults. Paper
// sizes are in micrometres (exact for both); positions on the page are in printer units.
#pragma once

#include <optional>
#include <string_view>

namespace bifolix {

// Printer units: 1/360 inch, exact for every pitch and line spacing the page model knows.
inline constexpr int units_per_inch = 360;
inline constexpr int micrometres_per_inch = 25400;

// A length on the sheet in printer units, rounded down.
constexpr int units_of(int micrometres) {
    return static_cast<int>(static_cast<long long>(micrometres) * units_per_inch /
                            micrometres_per_inch);
}

struct Paper {
    std::string_view name;  // "A4", "Letter"
    int width_um;
    int height_um;
    // The strips the printer cannot print on, from the sheet's edges.
    int left_margin_um;
    int top_margin_um;
    int bottom_margin_um;

    // The printable area's height in printer units, rounded down.
    int printable_height() const { return units_of(height_um - top_margin_um - bottom_margin_um); }
    // The sheet's height in printer units, rounded down.
    int height_units() const { return units_of(height_um); }
    bool operator==(const Paper&) const = default;
};

inline constexpr Paper a4_paper{"A4", 210000, 297000, 3400, 3000, 6400};
inline constexpr Paper letter_paper{"Letter", 215900, 279400, 6400, 3000, 6400};

// The paper a name gives: "a4" or "letter" in any case (libpaper's names for them).
std::optional<Paper> paper_named(std::string_view name);

// Where the paper comes from, each empty when it is not there. The caller reads them.
struct PaperSources {
    std::string_view bifolix_paper;  // BIFOLIX_PAPER
    std::string_view papersize;      // PAPERSIZE, libpaper's variable
    std::string_view etc_papersize;  // the content of /etc/papersize
    std::string_view lc_paper;       // the locale name of LC_PAPER (LC_ALL, else LC_PAPER, else
                                     // LANG)
};

// BIFOLIX_PAPER when set; else the first of PAPERSIZE and /etc/papersize that names A4 or
// Letter; else the locale's paper (Letter in the territories where glibc's LC_PAPER is
// Letter, A4 elsewhere and for C and POSIX). Nothing when BIFOLIX_PAPER names no paper.
std::optional<Paper> choose_paper(const PaperSources& sources);

}  // namespace bifolix
