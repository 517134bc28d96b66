// A PDF read back with poppler-utils, for the rendered printers' tests: each page's text on the
// grid of the printer's cells (pdftotext at the fixed pitch of 20 cpi, 3.6 points), and the
// page count and size (pdfinfo). The text is given as the sheet shows it: the printable area's
// left margin taken away, the blank lines before and after a page's first and last text
// dropped.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "common/cups_server.hpp"
#include "sheet_model.hpp"

namespace e2e::pdf {

struct Info {
    int pages = 0;
    std::string page_size;  // pdfinfo's words for the first page: "595.276 x 841.89 pts (A4)"
    bool ok = false;        // pdfinfo read it as a PDF
};

inline Info info(const std::string& path) {
    const test_common::CommandResult r = test_common::run_command({"pdfinfo", path});
    Info got;
    got.ok = r.ok();
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Pages:")) got.pages = std::atoi(line.c_str() + 6);
        if (line.starts_with("Page size:")) {
            const std::size_t start = line.find_first_not_of(' ', 10);
            got.page_size = start == std::string::npos ? "" : line.substr(start);
        }
    }
    return got;
}

using PageText = std::vector<std::string>;

inline std::vector<PageText> pages_text(const std::string& path) {
    const test_common::CommandResult r =
        test_common::run_command({"pdftotext", "-fixed", "3.6", path, "-"});
    std::vector<PageText> pages(1);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::size_t feed;
        while ((feed = line.find('\f')) != std::string::npos) {
            pages.back().push_back(line.substr(0, feed));
            pages.emplace_back();
            line.erase(0, feed + 1);
        }
        pages.back().push_back(line);
    }
    std::size_t indent = std::string::npos;
    for (PageText& page : pages) {
        for (std::string& line : page) {
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty()) indent = std::min(indent, line.find_first_not_of(' '));
        }
    }
    for (PageText& page : pages) {
        for (std::string& line : page) line.erase(0, std::min(indent, line.size()));
        while (!page.empty() && page.back().empty()) page.pop_back();
        page.erase(page.begin(),
                   std::find_if(page.begin(), page.end(), [](auto& l) { return !l.empty(); }));
    }
    while (!pages.empty() && pages.back().empty()) pages.pop_back();
    return pages;
}

// The text of each sheet of a file of `lines` numbered lines (tag 'P'), as printed two-up
// without a header: left line, right line, trailing blanks dropped.
inline std::vector<PageText> sheets_text(char tag, int lines) {
    const std::vector<std::string> slots =
        sheet_model::slots_of(sheet_model::numbered_lines(tag, lines));
    std::vector<PageText> sheets;
    for (std::size_t first = 0; first < slots.size(); first += 160) {
        PageText sheet;
        for (std::size_t row = 0; row < 80; ++row) {
            const std::size_t left = first + row;
            const std::size_t right = first + 80 + row;
            std::string line = left < slots.size() ? slots[left] : std::string(80, ' ');
            if (right < slots.size()) line += slots[right];
            line.erase(line.find_last_not_of(' ') + 1);
            sheet.push_back(line);
        }
        while (!sheet.empty() && sheet.back().empty()) sheet.pop_back();
        sheets.push_back(sheet);
    }
    return sheets;
}

}  // namespace e2e::pdf
