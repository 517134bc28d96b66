// A small model of the two-up layout, written from the rules and not from the program's code:
// the rows the program writes (menu, count line, sheets, prompts, end of file) and the printer
// bytes of each sheet; with helpers that run a file command on a terminal and compare screens.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "harness.hpp"

namespace e2e::sheet_model {

inline constexpr int tall_rows = 250;  // a whole two-sheet run fits without scrolling

inline std::string numbered_line(char tag, int k) {
    char line[40];
    std::snprintf(line, sizeof line, "%c riga %03d del file di prova", tag, k);  // 28 bytes
    return line;
}

inline std::vector<std::string> numbered_lines(char tag, int count) {
    std::vector<std::string> lines;
    for (int k = 1; k <= count; ++k) lines.push_back(numbered_line(tag, k));
    return lines;
}

inline std::string file_bytes(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

// A raw file line as a page slot: the reader drops byte 0, each TAB is `tab` blanks, then the
// line is cut or padded to 80.
inline std::string slot_of(const std::string& raw, int tab = 8) {
    std::string out;
    for (char c : raw) {
        if (c == '\0') continue;
        if (c == '\t') {
            out.append(static_cast<std::size_t>(tab), ' ');
        } else {
            out += c;
        }
    }
    out.resize(80, ' ');
    return out;
}

inline std::vector<std::string> slots_of(const std::vector<std::string>& raw) {
    std::vector<std::string> slots;
    for (const std::string& line : raw) slots.push_back(slot_of(line));
    return slots;
}

inline std::string item(int n) { return std::string(" ") + std::to_string(n) + " "; }

inline int sheets_for(std::size_t lines) { return static_cast<int>((lines + 159) / 160); }

struct MenuState {
    bool pagina = false;
    bool elite = false;
    bool printer = false;
    std::string tab = " 8";  // the number text of the TAB width
};

// The rows the program writes, in order and with their trailing blanks; on a terminal, rows
// that do not fit have scrolled away. Joined by line ends they are also the stream-mode output.
struct Rows {
    std::vector<std::string> rows;

    void add(const std::string& row) { rows.push_back(row); }
    void type(const std::string& text) { rows.back() += text; }  // an entry's echo

    void menu(const MenuState& m) {
        add("");
        add(m.printer ? " Stampante OK !!" : " Stampante NON Pronta !!!!!");
        add("");
        add(" Bifolix per Canon BJC 610  by Tarvo, v.1.0");
        add("");
        add(" 1=Iniz Prn     2=Pagina Data etc");
        add(" 3=Elite        4=Prova Prn");
        add(" 5=Cls          6=Prn ON   7=Prn OFF");
        add(" 8=Dos          9=Cambia TAB");
        add(" 0=Esce         Return=Legge/Stampa ");
        add("");
        add("");
        add(std::string(" PAGINA=") + (m.pagina ? "ON  " : "OFF  ") +
            "ELITE=" + (m.elite ? "ON   " : "OFF  ") +
            " STAMPANTE=" + (m.printer ? "ON  " : "OFF  ") + "TAB =" + m.tab + " ");
        add("");
        add(" Scegli il Comando ");
    }
    // A menu command typed at the menu, and the empty row after it.
    void command(const std::string& text) {
        type(text);
        add("");
    }
    // Return at the menu, the name, and the count line.
    void file_command(const std::string& name, std::size_t lines) {
        command("");
        add(" File ?  " + name);
        add("");
        add(" File " + name + " di " + item(static_cast<int>(lines)) + "  linee e di " +
            item(sheets_for(lines)) + " Pagine");
    }
    // What the screen shows of the sheet that starts at file line `first` (0-based).
    void sheet(const std::vector<std::string>& slots, std::size_t first, int blank_width = 80) {
        const std::size_t left = std::min<std::size_t>(80, slots.size() - first);
        for (std::size_t i = 0; i < left; ++i) add(slots[first + i]);
        if (slots.size() - first <= 80) {
            add(std::string(static_cast<std::size_t>(blank_width), ' '));  // right slot 1
            return;
        }
        const std::size_t right = std::min<std::size_t>(80, slots.size() - first - 80);
        for (std::size_t i = 0; i < right; ++i) add(slots[first + 80 + i]);
    }
    void prompt(int next, int total) {
        add(" Premi Return per pagina n." + item(next) + " di " + item(total) +
            "   P=Stampa 0=Esce  ");
    }
    void end_of_file(const std::string& name) {
        add("");
        add(" Fine del file " + std::string(13, ' ') + name);  // the name from column 29
        add("");
    }
    void printer_not_ready() {
        add("");
        add(" Stampante NON Pronta !!!!!");
        add("");
    }

    std::string stream() const {
        std::string out;
        for (const std::string& row : rows) out += row + "\n";
        return out;
    }
};

// The printer bytes of the sheet that starts at file line `first`.
inline std::string printed_sheet(const std::vector<std::string>& slots, std::size_t first,
                                 const std::string& header = "", int blank_width = 80) {
    const std::string blank(static_cast<std::size_t>(blank_width), ' ');
    std::string out;
    if (!header.empty()) out += header + "\r\n\r\n";
    out += "\r\n";
    const std::size_t left = std::min<std::size_t>(80, slots.size() - first);
    for (std::size_t i = 0; i < left; ++i) {
        const std::size_t right = first + 80 + i;
        out += slots[first + i] + (right < slots.size() ? slots[right] : blank) + "\r\n";
    }
    return out + "\f";
}

// Logical pages: a Unix file's form feeds end them early. A sheet holds two, each of at most 80
// slots.
struct PageSheet {
    std::vector<std::string> left;
    std::vector<std::string> right;
};

// The pages of a Unix file's text, the plain way: the text between form feeds (less a line feed
// right after one, which is the form feed's own line end) cut at its line feeds, 80 lines a page;
// text between form feeds that holds no line makes no page.
inline std::vector<std::vector<std::string>> pages_of(const std::string& text) {
    std::vector<std::vector<std::string>> pages;
    std::size_t start = 0;
    for (bool first = true; start <= text.size(); first = false) {
        std::size_t end = text.find('\f', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!first && part.starts_with('\n')) part.erase(0, 1);
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t feed; (feed = part.find('\n', at)) != std::string::npos; at = feed + 1)
            lines.push_back(part.substr(at, feed - at));
        if (at < part.size()) lines.push_back(part.substr(at));
        for (std::size_t first_line = 0; first_line < lines.size(); first_line += 80) {
            const std::size_t last_line = std::min(lines.size(), first_line + 80);
            pages.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(first_line),
                               lines.begin() + static_cast<std::ptrdiff_t>(last_line));
        }
        start = end + 1;
    }
    return pages;
}

// Pages as slots, two a sheet.
inline std::vector<PageSheet> page_sheets(const std::vector<std::vector<std::string>>& pages) {
    std::vector<PageSheet> sheets;
    for (std::size_t k = 0; k < pages.size(); k += 2) {
        PageSheet sheet{slots_of(pages[k]), {}};
        if (k + 1 < pages.size()) sheet.right = slots_of(pages[k + 1]);
        sheets.push_back(sheet);
    }
    return sheets;
}

// A slot of a page sheet's left page: its line; beside a line of the right page a whole blank
// half; else blank_width blanks.
inline std::string left_slot(const PageSheet& sheet, std::size_t i, int blank_width) {
    if (i < sheet.left.size()) return sheet.left[i];
    return std::string(i < sheet.right.size() ? 80 : static_cast<std::size_t>(blank_width), ' ');
}

// The rows a page sheet shows: a sheet whose right page holds no line ends after the left
// page's lines and shows right slot 1; any other shows 80 rows of each page, the file's last
// sheet its right page up to its last line.
inline void add_page_sheet(Rows& rows, const PageSheet& sheet, bool last, int blank_width = 80) {
    const std::string blank(static_cast<std::size_t>(blank_width), ' ');
    const std::size_t left_rows =
        sheet.right.empty() ? std::max<std::size_t>(1, sheet.left.size()) : 80;
    for (std::size_t i = 0; i < left_rows; ++i) rows.add(left_slot(sheet, i, blank_width));
    if (sheet.right.empty()) {
        rows.add(blank);
        return;
    }
    for (std::size_t i = 0; i < (last ? sheet.right.size() : 80); ++i)
        rows.add(i < sheet.right.size() ? sheet.right[i] : blank);
}

// The printer bytes of a page sheet: 80 lines, or the left page's lines when the right page has
// none.
inline std::string printed_page_sheet(const PageSheet& sheet, const std::string& header = "",
                                      int blank_width = 80) {
    const std::string blank(static_cast<std::size_t>(blank_width), ' ');
    std::string out;
    if (!header.empty()) out += header + "\r\n\r\n";
    out += "\r\n";
    const std::size_t lines = sheet.right.empty() ? sheet.left.size() : 80;
    for (std::size_t i = 0; i < lines; ++i)
        out += left_slot(sheet, i, blank_width) +
               (i < sheet.right.size() ? sheet.right[i] : blank) + "\r\n";
    return out + "\f";
}

inline std::string today() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
    return text;
}

// The program on a terminal.

inline e2e::Terminal::Options program(const std::string& dir, int rows = 25,
                                      const std::string& printer = e2e::missing_printer) {
    e2e::Terminal::Options options = e2e::program({{"BIFOLIX_PRINTER", printer}}, dir);
    options.rows = rows;
    return options;
}

// Waits until the print window shows the end of `rows` (what has scrolled away is gone) with the
// cursor waiting at `col` of the last row and the grid's last row empty; then reports any row
// that differs.
inline void expect_screen(e2e::Terminal& t, const Rows& rows, int col, int terminal_rows) {
    const int window = terminal_rows - 1;
    const int count = static_cast<int>(rows.rows.size());
    const int offset = std::max(0, count - window);
    const int cursor_row = count - offset;
    const auto expected = [&](int r) {
        const int i = offset + r - 1;
        return r <= window && i < count ? e2e::trimmed(rows.rows[static_cast<std::size_t>(i)]) : "";
    };
    const bool shown = t.wait_until([&] {
        if (!t.cursor().visible || t.cursor().row != cursor_row || t.cursor().col != col)
            return false;
        for (int r = 1; r <= terminal_rows; ++r) {
            if (t.row(r) != expected(r)) return false;
        }
        return true;
    });
    if (shown) return;
    ADD_FAILURE() << "expected the cursor at row " << cursor_row << " col " << col << ", got "
                  << t.cursor();
    for (int r = 1; r <= terminal_rows; ++r) EXPECT_EQ(expected(r), t.row(r)) << "row " << r;
}

inline constexpr int menu_col = 20;    // after " Scegli il Comando "
inline constexpr int prompt_col = 58;  // after the pager prompt

// Runs one file command from the start-up menu to its end, Return at every prompt.
inline void run_file(e2e::Terminal& t, Rows& rows, int terminal_rows, const std::string& name,
                     const std::vector<std::string>& lines, const MenuState& menu) {
    const std::vector<std::string> slots = slots_of(lines);
    t.type("\r");
    t.type(name + "\r");
    rows.file_command(name, lines.size());
    const int sheets = sheets_for(lines.size());
    for (int sheet = 1; sheet <= sheets; ++sheet) {
        rows.sheet(slots, static_cast<std::size_t>(sheet - 1) * 160);
        if (sheet == sheets) break;
        rows.prompt(sheet + 1, sheets);
        expect_screen(t, rows, prompt_col, terminal_rows);
        t.type("\r");
    }
    rows.end_of_file(name);
    rows.menu(menu);
    expect_screen(t, rows, menu_col, terminal_rows);
}

// The same for a file of page sheets, `lines` its laid-out lines.
inline void run_page_file(e2e::Terminal& t, Rows& rows, int terminal_rows, const std::string& name,
                          std::size_t lines, const std::vector<PageSheet>& sheets,
                          const MenuState& menu) {
    t.type("\r");
    t.type(name + "\r");
    rows.command("");
    rows.add(" File ?  " + name);
    rows.add("");
    const int total = static_cast<int>(sheets.size());
    rows.add(" File " + name + " di " + item(static_cast<int>(lines)) + "  linee e di " +
             item(total) + " Pagine");
    for (int sheet = 1; sheet <= total; ++sheet) {
        add_page_sheet(rows, sheets[static_cast<std::size_t>(sheet - 1)], sheet == total);
        if (sheet == total) break;
        rows.prompt(sheet + 1, total);
        expect_screen(t, rows, prompt_col, terminal_rows);
        t.type("\r");
    }
    rows.end_of_file(name);
    rows.menu(menu);
    expect_screen(t, rows, menu_col, terminal_rows);
}

}  // namespace e2e::sheet_model
