// The renderer against poppler-utils: PDFs written into a scratch folder are read back with
// pdftotext (the text), pdfinfo (pages and size), pdffonts (the embedded font) and pdftoppm
// (where the ink lies at 300 dpi); a full disk (/dev/full) and a missing font as failures.
#include "pdf/pdf_document.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/cups_server.hpp"
#include "escp/page_model.hpp"
#include "support.hpp"
#include "text/code_page.hpp"

namespace bifolix {
namespace {

using Bytes = std::string;  // as the printer receives them

const Bytes setup =
    "\x1b@\x1bM\x1b\x0f\x1b"
    "0\r\n";

// A file as the byte sink, with the errno of its first failed write.
class FileSink final : public ByteSink {
public:
    explicit FileSink(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}
    ~FileSink() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = errno;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    int error = 0;

private:
    int fd_;
};

// The standard output of a command that must succeed.
std::string output_of(const std::vector<std::string>& command) {
    const test_common::CommandResult r = test_common::run_command(command);
    EXPECT_TRUE(r.ok()) << command.front() << ": " << r.err;
    return r.out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    while (!lines.empty() && (lines.back().empty() || lines.back() == "\f")) lines.pop_back();
    return lines;
}

// The bytes rendered as the page model prints them, into `path`; the number of pages.
int render(const Bytes& bytes, const std::string& path, const Paper& paper = a4_paper) {
    FileSink sink(path);
    PdfDocument pdf(sink);
    EXPECT_TRUE(pdf.begin());
    PageModel model(paper, pdf);
    model.feed(bytes);
    model.end_job();
    EXPECT_TRUE(pdf.finish());
    EXPECT_EQ(PdfError::none, pdf.error());
    return pdf.pages();
}

std::string utf8(const std::string& cp437) { return cp437_to_utf8(cp437); }

// 160 characters of text, box drawing and accented letters, different on every line.
std::string full_line(int row) {
    const std::string pieces[] = {"Lorem ipsum dolor sit amet, ",   "\xc9\xcd\xcd\xbb\xb3\xc4\xc5 ",
                                  "citt\x85 perch\x82 cos\xec ",    "int main(void) { return 0; } ",
                                  "\xdb\xb2\xb1\xb0 \x9b\x9c\x9d ", "[x] 3.14 \xe0\xe1\xe2 "};
    std::string s;
    for (int k = row; s.size() < 160; ++k) s += pieces[static_cast<std::size_t>(k % 6)];
    s.resize(160);
    if (s.back() == ' ') s.back() = '.';
    return s;
}

TEST(PdfDocument, FullLinesComeBackThroughPdftotextLayout) {
    support::ScratchDir dir;
    const std::string pdf = (dir.path() / "sheet.pdf").string();
    Bytes bytes = setup;
    std::vector<std::string> expected;
    for (int row = 0; row < 12; ++row) {
        bytes += full_line(row) + "\r\n";
        expected.push_back(utf8(full_line(row)));
    }
    bytes += "\f";
    ASSERT_EQ(1, render(bytes, pdf));
    EXPECT_EQ(expected, lines_of(output_of({"pdftotext", "-layout", pdf, "-"})));
}

// Shorter lines leave gaps, which pdftotext -layout closes up to one blank; at the fixed
// pitch of the cell (20 cpi: 3.6 points) it gives the grid back, blanks and all.
TEST(PdfDocument, ASheetWithGapsComesBackAtTheFixedPitch) {
    support::ScratchDir dir;
    const std::string pdf = (dir.path() / "sheet.pdf").string();
    const std::string left[] = {"int main(void)", "{", "    int  x  =  1;", "", "}"};
    const std::string right[] = {"a b  c   d", "", "    \xc9\xcd\xbb", "citt\x85", "."};
    Bytes bytes = setup + "File fixture.txt  Byte 12   Pagina n.1 di 1\r\n\r\n\r\n";
    std::vector<std::string> expected = {"File fixture.txt  Byte 12   Pagina n.1 di 1", "", ""};
    for (std::size_t i = 0; i < 5; ++i) {
        std::string l = left[i];
        l.resize(80, ' ');
        bytes += l + right[i] + "\r\n";
        std::string line = utf8(l + right[i]);
        line.erase(line.find_last_not_of(' ') + 1);
        expected.push_back(line);
    }
    bytes += "\f";
    for (const Paper& paper : {a4_paper, letter_paper}) {
        SCOPED_TRACE(paper.name);
        ASSERT_EQ(1, render(bytes, pdf, paper));
        auto lines = lines_of(output_of({"pdftotext", "-fixed", "3.6", pdf, "-"}));
        // Everything stands right of the printable area's left margin: take that away.
        std::size_t indent = std::string::npos;
        for (const auto& l : lines)
            if (!l.empty()) indent = std::min(indent, l.find_first_not_of(' '));
        for (auto& l : lines) l.erase(0, std::min(indent, l.size()));
        EXPECT_EQ(expected, lines);
    }
}

// All 256 glyphs drawn directly, 16 a line between bars: "|g|g|...|".
Page glyph_table(const Paper& paper) {
    Page page{paper, {}};
    for (int row = 0; row < 16; ++row) {
        for (int k = 0; k <= 32; ++k) {
            const auto byte = static_cast<std::uint8_t>(k % 2 == 0 ? '|' : row * 16 + k / 2);
            page.glyphs.push_back(Glyph{k * 18, row * 45, 18, 45, byte, 0});
        }
    }
    return page;
}

// The line pdftotext gives back: byte 0 shows as a blank, and pdftotext gives the no-break
// space (255) as a plain one.
std::string glyph_line(int row, int missing = -1) {
    std::string line = "|";
    for (int k = 0; k < 16; ++k) {
        const int byte = row * 16 + k;
        if (byte == missing || byte == 255)
            line += ' ';
        else
            append_utf8(cp437_code_points[static_cast<std::size_t>(byte)], line);
        line += '|';
    }
    return line;
}

TEST(PdfDocument, All256GlyphsRoundTrip) {
    support::ScratchDir dir;
    const std::string pdf = (dir.path() / "glyphs.pdf").string();
    {
        FileSink sink(pdf);
        PdfDocument doc(sink);
        ASSERT_TRUE(doc.add_page(glyph_table(a4_paper)));
        ASSERT_TRUE(doc.finish());
    }
    const auto lines = lines_of(output_of({"pdftotext", "-layout", pdf, "-"}));
    ASSERT_EQ(16u, lines.size());
    for (int row = 0; row < 16; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(glyph_line(row), lines[static_cast<std::size_t>(row)]);
    }
}

std::string without_blanks(std::string s) {
    std::erase(s, ' ');
    return s;
}

// DejaVu Serif has every glyph of the code page but the peseta sign (byte 158): its place
// stays empty, with no stand-in glyph and no text. (Its glyphs are narrower than their
// cells, so pdftotext sees blanks between them.)
TEST(PdfDocument, AGlyphTheFontLacksDrawsNothing) {
    support::ScratchDir dir;
    const std::string pdf = (dir.path() / "serif.pdf").string();
    {
        FileSink sink(pdf);
        PdfDocument doc(sink, "DejaVu Serif");
        ASSERT_TRUE(doc.add_page(glyph_table(a4_paper)));
        ASSERT_TRUE(doc.finish());
    }
    const auto lines = lines_of(output_of({"pdftotext", "-layout", pdf, "-"}));
    ASSERT_EQ(16u, lines.size());
    EXPECT_EQ(without_blanks(glyph_line(9, 158)), without_blanks(lines[9]));
    EXPECT_EQ(without_blanks(glyph_line(10)), without_blanks(lines[10]));
    EXPECT_NE(std::string::npos, output_of({"pdffonts", pdf}).find("DejaVuSerif"));
}

TEST(PdfDocument, PagesAndPaperSizes) {
    struct Case {
        Paper paper;
        std::string size;
    };
    const Case cases[] = {
        {a4_paper, "Page size:       595.276 x 841.89 pts (A4)"},
        {letter_paper, "Page size:       612 x 792 pts (letter)"},
    };
    support::ScratchDir dir;
    const std::string pdf = (dir.path() / "pages.pdf").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paper.name);
        ASSERT_EQ(3, render(setup + "one\fTWO\fthree", pdf, c.paper));
        const std::string info = output_of({"pdfinfo", pdf});
        EXPECT_NE(std::string::npos, info.find("Pages:           3\n")) << info;
        EXPECT_NE(std::string::npos, info.find(c.size + "\n")) << info;
        EXPECT_EQ((std::vector<std::string>{"one", "\fTWO", "\fthree"}),
                  lines_of(output_of({"pdftotext", "-layout", pdf, "-"})));
    }
}

TEST(PdfDocument, TheFontIsEmbeddedWithAToUnicodeMap) {
    support::ScratchDir dir;
    const std::string pdf = (dir.path() / "fonts.pdf").string();
    ASSERT_EQ(1, render(setup + "\x1b"
                                "E"
                                "bold\x1b"
                                "F \x1b"
                                "4italic \xc9\xcd\xbb",
                        pdf));
    const auto lines = lines_of(output_of({"pdffonts", pdf}));
    ASSERT_GE(lines.size(), 3u);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::istringstream fields(lines[i]);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        ASSERT_GE(f.size(), 6u);
        EXPECT_NE(std::string::npos, f[0].find("+DejaVuSansMono"));
        // emb sub uni, then the object number and generation.
        EXPECT_EQ("yes", f[f.size() - 5]);
        EXPECT_EQ("yes", f[f.size() - 3]);
    }
    EXPECT_NE(std::string::npos, output_of({"pdffonts", pdf}).find("DejaVuSansMono-Bold"));
}

// A grey map read from pdftoppm's PGM.
struct Gray {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    bool ink(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)] < 128;
    }
};

Gray read_pgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    Gray g;
    in >> magic >> g.width >> g.height >> max;
    in.get();
    g.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    in.read(reinterpret_cast<char*>(g.pixels.data()),
            static_cast<std::streamsize>(g.pixels.size()));
    EXPECT_EQ("P5", magic);
    return g;
}

constexpr double mm_per_pixel = 25.4 / 300;

// Where the geometry puts a position of the printable area, in millimetres on the sheet.
double mm_x(const Paper& paper, int units) {
    return paper.left_margin_um / 1000.0 + units * 25.4 / units_per_inch;
}
double mm_y(const Paper& paper, int units) {
    return paper.top_margin_um / 1000.0 + units * 25.4 / units_per_inch;
}

// A full sheet whose pages start with a full block, the right one ending with one: the
// ink's edges are the cells'.
TEST(PdfDocument, InkLiesWhereTheGeometryPutsIt) {
    const std::string block = "\xdb";
    Bytes bytes = setup + block + " File fixture.txt\r\n\r\n\r\n";
    for (int i = 0; i < 80; ++i)
        bytes += block + full_line(i).substr(0, 78) + " " + block + full_line(i + 1).substr(0, 78) +
                 block + "\r\n";
    bytes += "\f";
    support::ScratchDir dir;
    const std::string pdf = (dir.path() / "ink.pdf").string();
    for (const Paper& paper : {a4_paper, letter_paper}) {
        SCOPED_TRACE(paper.name);
        ASSERT_EQ(1, render(bytes, pdf, paper));
        output_of({"pdftoppm", "-r", "300", "-gray", pdf, (dir.path() / "ink").string()});
        const Gray g = read_pgm((dir.path() / "ink-1.pgm").string());
        EXPECT_NEAR(paper.width_um / 1000.0, g.width * mm_per_pixel, 0.2);
        EXPECT_NEAR(paper.height_um / 1000.0, g.height * mm_per_pixel, 0.2);

        int left = g.width, right = -1, top = g.height, bottom = -1;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                if (g.ink(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        // The header line is the page's second (the set-up sequence's line end is the first);
        // the last page line is the 84th.
        EXPECT_NEAR(mm_x(paper, 0), left * mm_per_pixel, 0.5);
        EXPECT_NEAR(mm_x(paper, line_length_units), (right + 1) * mm_per_pixel, 0.5);
        EXPECT_NEAR(mm_y(paper, 45), top * mm_per_pixel, 0.5);
        EXPECT_NEAR(mm_y(paper, 84 * 45), (bottom + 1) * mm_per_pixel, 0.5);

        // The right page's first column: the first ink right of the middle of the left page's
        // blank last column, on the last page line.
        const int y = static_cast<int>((mm_y(paper, 83 * 45) + 1) / mm_per_pixel);
        int x = static_cast<int>(mm_x(paper, 79 * 18 + 9) / mm_per_pixel);
        while (x < g.width && !g.ink(x, y)) ++x;
        EXPECT_NEAR(mm_x(paper, 80 * 18), x * mm_per_pixel, 0.5);
        // No ink outside the printable area.
        EXPECT_GE(left * mm_per_pixel, paper.left_margin_um / 1000.0 - 0.5);
        EXPECT_LE((bottom + 1) * mm_per_pixel, (paper.height_um - paper.bottom_margin_um) / 1000.0);
    }
}

TEST(PdfDocument, AFullDiskIsAWriteFailure) {
    FileSink sink("/dev/full");
    PdfDocument pdf(sink);
    Page page{a4_paper, {}};
    for (int i = 0; i < 160; ++i)
        page.glyphs.push_back(Glyph{i * 18, 0, 18, 45, static_cast<std::uint8_t>('A' + i % 26), 0});
    const bool written = pdf.begin() && pdf.add_page(page) && pdf.finish();
    EXPECT_FALSE(written);
    EXPECT_EQ(PdfError::write_failed, pdf.error());
    EXPECT_EQ(ENOSPC, sink.error);
    // Everything after the failure fails the same way.
    EXPECT_FALSE(pdf.add_page(page));
    EXPECT_FALSE(pdf.finish());
    EXPECT_EQ(PdfError::write_failed, pdf.error());
}

TEST(PdfDocument, AFontFontconfigDoesNotHaveIsAnError) {
    support::ScratchDir dir;
    FileSink sink((dir.path() / "none.pdf").string());
    PdfDocument pdf(sink, "No Such Font Bifolix");
    EXPECT_FALSE(pdf.begin());
    EXPECT_EQ(PdfError::no_font, pdf.error());
    EXPECT_FALSE(pdf.add_page(Page{a4_paper, {}}));
    EXPECT_EQ(0, pdf.pages());
    // A generic name is whatever the system prefers.
    PdfDocument mono(sink, "monospace");
    EXPECT_TRUE(mono.begin());
}

}  // namespace
}  // namespace bifolix
