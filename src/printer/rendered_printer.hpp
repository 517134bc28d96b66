// Rendered printers: for a printer that takes no ESC/P, the bytes the program sends are turned
// into pages by the page model, one model for the whole run (so a set-up sequence sent once
// holds for every later job), and drawn as PDF. Each job is one PDF document, begun only when
// its first page is ready, sent to a network printer, a device, a FIFO, standard output or a
// CUPS queue as that kind receives any data (its own failures, its own table). A PDF file,
// which holds every job of the run, is pdf_file.hpp's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "escp/page_model.hpp"
#include "escp/paper.hpp"

namespace bifolix {

// While it lives, a page is being drawn or a document written: a signal's end
// of the run then drops the job rather than finish it half drawn.
class Busy {
public:
    explicit Busy(bool& flag) : flag_(flag) { flag_ = true; }
    ~Busy() { flag_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    bool& flag_;
};

class CupsJob;
class PendingOutput;
struct PrinterAddress;

// BIFOLIX_FORMAT: what the printer is sent.
enum class PrinterFormat {
    automatic,  // PDF for a PDF file and a CUPS queue that is not raw, ESC/P for the rest
    escp,       // ESC/P for every printer
    pdf,        // PDF for every printer
};

// "auto", "escp" or "pdf"; nothing for any other value.
std::optional<PrinterFormat> parse_printer_format(std::string_view text);

// How pages are rendered, and for whom: read at start with the other settings.
struct Rendering {
    PrinterFormat format = PrinterFormat::automatic;
    std::optional<Paper> paper;      // BIFOLIX_PAPER, when set: every rendered page's size
    Paper default_paper = a4_paper;  // the system's, when nothing else says
    std::string font;                // BIFOLIX_FONT, a fontconfig name; empty for the default
    // A PDF file is put in place after every job (the menu, so that the user can look at it
    // before the run ends), or once, when the printing of the run is over (the command line).
    bool publish_each_job = true;
};

// A name that ends in ".pdf", in any case.
bool pdf_file_name(std::string_view path);

// Whether a printer of `address` gets PDF. A CUPS queue is decided by the queue itself (when
// the format is automatic): not here.
bool renders_pdf(const PrinterAddress& address, PrinterFormat format);

// The size CUPS and IPP name a paper by, and the paper of such a name (A4 and Letter only).
std::string media_name(const Paper& paper);
std::optional<Paper> paper_of_media(std::string_view media);

// A printer that receives PDF. One lives for the run once the printer is first used: the
// printer device hands it every byte of every job.
class RenderedPrinter {
public:
    virtual ~RenderedPrinter() = default;

    // A job under way: from its first byte until end_job.
    virtual bool is_open() const = 0;
    // The first byte of a job comes (titled `title`); raises when the printer cannot start one.
    virtual void start_job(const std::string& title) = 0;
    virtual void put(std::uint8_t byte) = 0;
    // The job complete: its document sent (or, for a PDF file, marked, and put in place when
    // the file is written after every job). Raises the failure of the kind that receives it.
    virtual void end_job() = 0;
    // The printing of the run is over: a PDF file written once a run is written now.
    virtual void end_run() {}
    // At the run's end by a signal: a job's document ends with the pages it has (a PDF file
    // is left as it was); while a page is being drawn, the job is dropped instead.
    virtual void end_at_signal() = 0;
    // The end of the run: the open job ended quietly; nothing raises.
    virtual void close() = 0;
    // The pages of the document this run put in place, for a PDF file that got one.
    virtual std::optional<int> document_pages() const { return std::nullopt; }
};

// A job's pages on their way to the document: blank pages are held back until a page with a
// glyph comes, and dropped if none comes before the job ends, so that a job without a glyph
// (the set-up sequence alone) makes no page; a job with one keeps its blank sheets.
class JobPages final : public PageSink {
public:
    explicit JobPages(PageSink& document) : document_(document) {}
    void page_done(const Page& page) override;
    void end_job() {
        held_ = 0;
        inked_ = false;
    }

private:
    PageSink& document_;
    int held_ = 0;  // blank pages
    Paper paper_ = a4_paper;
    bool inked_ = false;  // the job has a glyph
};

// A rendered printer for a network printer, a device, a FIFO or standard output (each job one
// document, through a printer device of that kind), or a PDF file.
std::unique_ptr<RenderedPrinter> rendered_printer(const PrinterAddress& address,
                                                  const Rendering& rendering,
                                                  double timeout_seconds, PendingOutput* pending,
                                                  bool refuse_standard_output);
// A rendered printer for the CUPS queue `job` has described: pages the size of BIFOLIX_PAPER,
// else of the queue's default media when that is A4 or Letter, else the default paper; each
// job one application/pdf job with that media and no scaling.
std::unique_ptr<RenderedPrinter> rendered_cups_printer(CupsJob& job, const Rendering& rendering);

}  // namespace bifolix
