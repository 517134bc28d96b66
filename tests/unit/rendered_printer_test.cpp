// Which printers get PDF and of what paper, as tables: BIFOLIX_FORMAT's values, the names that
// are PDF files, the media names CUPS gives, and the pages a job hands to its document (a job
// without a glyph makes none).
#include "printer/rendered_printer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printer/printer_address.hpp"

namespace bifolix {
namespace {

TEST(Rendering, FormatValues) {
    EXPECT_EQ(PrinterFormat::automatic, parse_printer_format("auto"));
    EXPECT_EQ(PrinterFormat::escp, parse_printer_format("escp"));
    EXPECT_EQ(PrinterFormat::pdf, parse_printer_format("pdf"));
    for (const char* wrong : {"", "PDF", "ps", "auto ", "raw"}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(parse_printer_format(wrong));
    }
}

TEST(Rendering, WhichPrintersGetPdf) {
    using F = PrinterFormat;
    struct Case {
        std::string printer;
        bool automatic, escp, pdf;
    };
    const Case cases[] = {
        {"out.pdf", true, false, true},
        {"OUT.Pdf", true, false, true},
        {"pdf:listing", true, false, true},
        {"./dir.pdf/out.prn", false, false, true},
        {".pdf", false, false, true},  // no name before the ending
        {"out.prn", false, false, true},
        {"/dev/lp0", false, false, true},
        {"socket://printer", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        const PrinterAddress address = std::get<PrinterAddress>(parse_printer_address(c.printer));
        EXPECT_EQ(c.automatic, renders_pdf(address, F::automatic));
        EXPECT_EQ(c.escp, renders_pdf(address, F::escp));
        EXPECT_EQ(c.pdf, renders_pdf(address, F::pdf));
    }
    EXPECT_TRUE(renders_pdf(PrinterAddress::standard_output_address(), F::pdf));
    EXPECT_FALSE(renders_pdf(PrinterAddress::standard_output_address(), F::automatic));
}

TEST(Rendering, MediaNames) {
    EXPECT_EQ("iso_a4_210x297mm", media_name(a4_paper));
    EXPECT_EQ("na_letter_8.5x11in", media_name(letter_paper));
    struct Case {
        std::string media;
        std::optional<Paper> paper;
    };
    const Case cases[] = {
        {"iso_a4_210x297mm", a4_paper},
        {"na_letter_8.5x11in", letter_paper},
        {"A4", a4_paper},
        {"Letter", letter_paper},
        {"na_legal_8.5x14in", {}},
        {"iso_a5_148x210mm", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        EXPECT_EQ(c.paper, paper_of_media(c.media));
    }
}

// Each job's pages as the model hands them over ('#' a page with a glyph, '.' a blank one),
// and what reaches the document.
TEST(Rendering, AJobWithoutAGlyphMakesNoPage) {
    struct Pages final : PageSink {
        std::string got;
        void page_done(const Page& page) override { got += page.glyphs.empty() ? '.' : '#'; }
    };
    struct Case {
        std::vector<std::string> jobs;
        std::string document;
    };
    const Case cases[] = {
        {{""}, ""},
        {{"."}, ""},
        {{"..", "#"}, "#"},
        {{".#."}, ".#."},
        {{"#", "..", "#."}, "##."},
        {{"..#", "."}, "..#"},
    };
    const Glyph ink{0, 0, 18, 45, 'x', 0};
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& job : c.jobs) trace += "[" + job + "]";
        SCOPED_TRACE(trace);
        Pages document;
        JobPages pages(document);
        for (const std::string& job : c.jobs) {
            for (char p : job)
                pages.page_done(
                    Page{a4_paper, p == '#' ? std::vector<Glyph>{ink} : std::vector<Glyph>{}});
            pages.end_job();
        }
        EXPECT_EQ(c.document, document.got);
    }
}

}  // namespace
}  // namespace bifolix
