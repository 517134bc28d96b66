// The rendered jobs: the run's page model fed in blocks, a document begun at a job's first
// page and ended with the job, and the destinations of each kind. A failure inside cairo's
// calls is kept and raised once the model or the document hands control back.
#include "printer/rendered_printer.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "escp/page_model.hpp"
#include "pdf/pdf_document.hpp"
#include "printer/cups_job.hpp"
#include "printer/pdf_file.hpp"
#include "printer/printer_address.hpp"
#include "printer/printer_device.hpp"
#include "text/error.hpp"
#include "text/text.hpp"

namespace bifolix {

namespace {

bool starts_with_folded(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i)
        if (ascii_lower(text[i]) != start[i]) return false;
    return true;
}

// Where one job's document goes, as its kind takes any data. Every call but drop_document
// raises the kind's own error numbers.
class PdfDestination {
public:
    virtual ~PdfDestination() = default;
    virtual void start_job(const std::string& /*title*/) {}
    // The document's first bytes are ready: the connection made, the CUPS job created.
    virtual void open_document() = 0;
    virtual void write(std::string_view bytes) = 0;
    // The document complete: the job ended as its kind ends one.
    virtual void close_document() = 0;
    // No document, or one given up: nothing more goes; a connection made is closed.
    virtual void drop_document() = 0;
};

// The page model of the run and a document for each job: the bytes go to the model in blocks
// (and at each form feed, so that a page is ready as soon as it is complete).
class RenderedJobs final : public RenderedPrinter, private PageSink {
public:
    RenderedJobs(const Paper& paper, std::string font, std::unique_ptr<PdfDestination> destination);
    ~RenderedJobs() override;

    bool is_open() const override { return job_open_; }
    void start_job(const std::string& title) override;
    void put(std::uint8_t byte) override {
        block_[filled_++] = static_cast<char>(byte);
        if (filled_ == block_.size() || byte == '\f') feed();
    }
    void end_job() override;
    void end_at_signal() override;
    void close() override;

    const Paper& paper() const { return model_.paper(); }

private:
    // The document's bytes to the destination, which is opened at the first of them; a
    // failure is kept for the model's caller, since cairo calls this.
    class Sink final : public ByteSink {
    public:
        explicit Sink(PdfDestination& destination) : destination_(destination) {}
        bool write(std::string_view bytes) override;
        bool opened = false;
        int error = 0;

    private:
        PdfDestination& destination_;
    };

    void page_done(const Page& page) override;
    void feed();
    int document_error() const;
    // The job's document given up after `error`, which is raised.
    [[noreturn]] void fail(int error);

    std::unique_ptr<PdfDestination> destination_;
    std::string font_;
    JobPages pages_;
    PageModel model_;
    Sink sink_;
    std::unique_ptr<PdfDocument> document_;  // the job's, once its first page is ready
    int error_ = 0;                          // met while the model handed over pages
    bool job_open_ = false;
    bool busy_ = false;  // a page being drawn or a document written
    std::array<char, 16 * 1024> block_{};
    std::size_t filled_ = 0;
};

// A network printer, a device, a FIFO or standard output, through a printer device of that
// kind that sends its bytes as they are: connected or opened at the document's first byte.
class DeviceDestination final : public PdfDestination {
public:
    DeviceDestination(const PrinterAddress& address, double timeout_seconds, PendingOutput* pending,
                      bool refuse_standard_output)
        : device_(address, timeout_seconds, pending) {
        Rendering raw;
        raw.format = PrinterFormat::escp;
        device_.set_rendering(raw);
        device_.refuse_standard_output(refuse_standard_output);
    }
    void open_document() override { device_.open(); }
    void write(std::string_view bytes) override {
        std::size_t taken = 0;
        device_.send_block(bytes, taken);
    }
    void close_document() override { device_.end_job(); }
    void drop_document() override { device_.end_job_quietly(); }

private:
    PrinterDevice device_;
};

// A CUPS queue already described on its connection: the job is created at the document's
// first byte, an application/pdf job of the pages' media, never scaled.
class CupsDestination final : public PdfDestination {
public:
    CupsDestination(CupsJob& job, const Paper& paper) : job_(job), media_(media_name(paper)) {}
    void start_job(const std::string& title) override { title_ = title; }
    void open_document() override {
        job_.create(title_, "application/pdf", {{"media", media_}, {"print-scaling", "none"}});
    }
    void write(std::string_view bytes) override {
        for (const char c : bytes) job_.put(static_cast<std::uint8_t>(c));
    }
    void close_document() override { job_.finish(); }
    void drop_document() override { job_.abandon(); }

private:
    CupsJob& job_;
    std::string media_;
    std::string title_;
};

}  // namespace

void JobPages::page_done(const Page& page) {
    if (page.glyphs.empty() && !inked_) {
        ++held_;
        paper_ = page.paper;
        return;
    }
    const Page blank{paper_, {}};
    for (; held_ > 0; --held_) document_.page_done(blank);
    inked_ = true;
    document_.page_done(page);
}

std::optional<PrinterFormat> parse_printer_format(std::string_view text) {
    if (text == "auto") return PrinterFormat::automatic;
    if (text == "escp") return PrinterFormat::escp;
    if (text == "pdf") return PrinterFormat::pdf;
    return std::nullopt;
}

bool pdf_file_name(std::string_view path) {
    return path.size() > 4 && starts_with_folded(path.substr(path.size() - 4), ".pdf");
}

bool renders_pdf(const PrinterAddress& address, PrinterFormat format) {
    switch (format) {
        case PrinterFormat::escp:
            return false;
        case PrinterFormat::pdf:
            return true;
        case PrinterFormat::automatic:
            break;
    }
    return address.kind == PrinterAddress::Kind::path &&
           (address.pdf || pdf_file_name(address.path));
}

std::string media_name(const Paper& paper) {
    return paper == letter_paper ? "na_letter_8.5x11in" : "iso_a4_210x297mm";
}

std::optional<Paper> paper_of_media(std::string_view media) {
    if (starts_with_folded(media, "iso_a4_")) return a4_paper;
    if (starts_with_folded(media, "na_letter_")) return letter_paper;
    return paper_named(media);  // a PPD's own names, "A4" and "Letter"
}

bool RenderedJobs::Sink::write(std::string_view bytes) {
    try {
        if (!opened) {
            opened = true;
            destination_.open_document();
        }
        destination_.write(bytes);
        return true;
    } catch (const Error& e) {
        error = e.number();
        return false;
    }
}

RenderedJobs::RenderedJobs(const Paper& paper, std::string font,
                           std::unique_ptr<PdfDestination> destination)
    : destination_(std::move(destination)),
      font_(std::move(font)),
      pages_(*this),
      model_(paper, pages_),
      sink_(*destination_) {}

RenderedJobs::~RenderedJobs() = default;

void RenderedJobs::start_job(const std::string& title) {
    destination_->start_job(title);
    job_open_ = true;
}

// The model takes every byte whatever a page's document meets: its state goes on for later
// jobs. The first failure is kept, and the pages after it go nowhere until it is raised.
void RenderedJobs::page_done(const Page& page) {
    if (error_ != 0) return;
    if (!document_) {
        document_ = std::make_unique<PdfDocument>(sink_, font_);
        sink_.opened = false;
        sink_.error = 0;
    }
    if (!document_->add_page(page)) error_ = document_error();
}

int RenderedJobs::document_error() const {
    switch (document_->error()) {
        case PdfError::no_library:
        case PdfError::no_font:
            return err::device_unavailable;
        case PdfError::write_failed:
            return sink_.error != 0 ? sink_.error : err::device_io_error;
        default:
            return err::device_io_error;
    }
}

void RenderedJobs::fail(int error) {
    error_ = 0;
    document_.reset();
    destination_->drop_document();
    raise_error(error);
}

void RenderedJobs::feed() {
    const std::size_t size = filled_;
    filled_ = 0;
    {
        const Busy busy(busy_);
        model_.feed(std::string_view(block_.data(), size));
    }
    if (error_ != 0) fail(error_);
}

void RenderedJobs::end_job() {
    if (!job_open_) return;
    job_open_ = false;
    int error = 0;
    {
        const Busy busy(busy_);
        model_.feed(std::string_view(block_.data(), filled_));
        filled_ = 0;
        model_.end_job();
        pages_.end_job();
        error = error_;
        if (error == 0 && document_ && !document_->finish()) error = document_error();
    }
    if (error != 0) fail(error);
    if (!document_) {
        destination_->drop_document();  // no page: nothing is sent
        return;
    }
    document_.reset();
    destination_->close_document();
}

void RenderedJobs::end_at_signal() {
    if (!job_open_) return;
    if (busy_) {
        // cairo is under way beneath this call: the job is dropped as it stands.
        job_open_ = false;
        destination_->drop_document();
        return;
    }
    try {
        end_job();
    } catch (const Error&) {
    }
}

void RenderedJobs::close() {
    try {
        end_job();
    } catch (const Error&) {
    }
}

std::unique_ptr<RenderedPrinter> rendered_printer(const PrinterAddress& address,
                                                  const Rendering& rendering,
                                                  double timeout_seconds, PendingOutput* pending,
                                                  bool refuse_standard_output) {
    const Paper paper = rendering.paper.value_or(rendering.default_paper);
    bool stream = address.kind != PrinterAddress::Kind::path;
    if (!stream) {
        // A FIFO or a device named as a PDF file gets a document a job, as any other would.
        struct stat info {};
        stream = ::stat(address.path.c_str(), &info) == 0 &&
                 (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
    }
    if (!stream) return std::make_unique<PdfFile>(address.path, rendering, refuse_standard_output);
    PrinterAddress raw = address;
    raw.pdf = false;
    return std::make_unique<RenderedJobs>(
        paper, rendering.font,
        std::make_unique<DeviceDestination>(raw, timeout_seconds, pending, refuse_standard_output));
}

std::unique_ptr<RenderedPrinter> rendered_cups_printer(CupsJob& job, const Rendering& rendering) {
    Paper paper = rendering.default_paper;
    if (rendering.paper) {
        paper = *rendering.paper;
    } else if (const std::optional<Paper> media = paper_of_media(job.media_default())) {
        paper = *media;
    }
    return std::make_unique<RenderedJobs>(paper, rendering.font,
                                          std::make_unique<CupsDestination>(job, paper));
}

}  // namespace bifolix
