// PdfDocument: the page model's pages drawn as a PDF document, each glyph in its cell in a
// monospace font found through fontconfig, the text kept copyable. cairo and fontconfig are
// loaded at the first begin(), so a run that renders nothing never loads them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "escp/page_model.hpp"

namespace bifolix {

// Where the document's bytes go. It is called from inside cairo: it must not throw.
class ByteSink {
public:
    // Takes all of `bytes`, or answers false (the sink keeps the reason, such as errno).
    virtual bool write(std::string_view bytes) = 0;

protected:
    ~ByteSink() = default;
};

// Why a document failed. The first two mean the renderer cannot run here (the printer is not
// available); write_failed comes with the sink's own reason.
enum class PdfError {
    none,
    no_library,    // libcairo.so.2 or libfontconfig.so.1 missing, or without a function
    no_font,       // fontconfig has no font of the name given
    write_failed,  // the sink answered false
    cairo_failed,  // cairo reported another failure (out of memory, for one)
};

// One document: begin(), then the pages one by one, then finish(). Each call answers false
// after a failure, and error() says which; the calls after it do nothing. Memory stays flat
// however many pages: each page is written out as it is added. It is also a PageSink, so that
// a PageModel can feed it directly.
class PdfDocument final : public PageSink {
public:
    // `font`: a fontconfig name (BIFOLIX_FONT); empty for DejaVu Sans Mono.
    explicit PdfDocument(ByteSink& sink, std::string font = {});
    // A document not finished is abandoned: nothing more reaches the sink.
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Loads cairo and the font (once a run) and starts the document.
    bool begin();
    // A page of the paper's size, each glyph scaled to its cell: the glyph's width by its
    // height (the line spacing, taken between 7/72 and 1/6 inch). Glyphs the font lacks draw
    // nothing. The first page begins the document if begin() has not.
    bool add_page(const Page& page);
    // Writes the rest of the document; it is complete when this answers true. (cairo gives a
    // document without pages one blank A4 page: a job without a page makes no document.)
    bool finish();

    PdfError error() const { return error_; }
    int pages() const { return pages_; }

    // PageSink: add_page, its failure kept in error().
    void page_done(const Page& page) override { add_page(page); }

private:
    struct State;
    bool fail(PdfError error);

    ByteSink& sink_;
    std::string font_;
    PdfError error_ = PdfError::none;
    int pages_ = 0;
    std::unique_ptr<State> state_;
};

}  // namespace bifolix
