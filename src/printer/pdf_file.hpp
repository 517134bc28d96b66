// A PDF file as the printer: every job of the run in one document that replaces NAME, never
// appended to. cairo cannot add pages to a finished document, so the run's printer bytes are
// kept in an unnamed spool file in NAME's folder (with each job's end), and putting the
// document in place renders the whole spool into a temporary file in the same folder, which
// is then renamed to NAME: NAME is always a complete document, the one from before the run or
// the last one put in place, and memory stays flat however long the run.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "escp/paper.hpp"
#include "printer/rendered_printer.hpp"

namespace bifolix {

class PdfFile final : public RenderedPrinter {
public:
    // `path` as given; a name that is a symbolic link replaces the file it leads to.
    PdfFile(std::string path, const Rendering& rendering, bool refuse_standard_output);
    ~PdfFile() override;
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    bool is_open() const override { return job_open_; }
    // The first job opens the spool, with the file rows' errors: no folder, or a missing name
    // under /dev, 68; not writable 70; no room 27.
    void start_job(const std::string& title) override;
    void put(std::uint8_t byte) override {
        block_[filled_++] = static_cast<char>(byte);
        if (filled_ == block_.size()) spool_block();
    }
    // Marks the job's end; the document is put in place now when it is after every job.
    // A job that met a failure is not put in place: NAME keeps the previous document.
    void end_job() override;
    // The document put in place now when it is once a run, unless the run met a failure.
    void end_run() override;
    void end_at_signal() override;
    void close() override;
    std::optional<int> document_pages() const override;

private:
    void open();
    void spool_block();
    // Renders the spool into a temporary file and renames it to NAME, when the spool holds
    // a page NAME has not; raises the file rows' errors.
    void publish();
    void render_into(int fd, int& pages);
    void put_in_place(int fd);
    void drop_temporary();

    std::string path_;
    Rendering rendering_;
    Paper paper_;
    bool refuse_standard_output_;
    std::string target_;  // the file replaced: path_ with its symbolic links followed
    std::string folder_;  // target_'s

    int spool_ = -1;
    off_t spooled_ = 0;
    std::vector<off_t> job_ends_;  // where each job ended in the spool
    bool job_open_ = false;
    off_t job_began_at_ = 0;        // the spool's size when the open job began
    bool job_failed_ = false;       // the open job met a failure
    bool run_failed_ = false;       // some job of the run did
    bool unpublished_ = false;      // a job ended well since the document was put in place
    off_t failed_publish_at_ = -1;  // the spool size a publish failed at
    int pages_ = 0;                 // of the document this run put in place; 0 before one

    int temporary_ = -1;           // the document being written
    std::string named_temporary_;  // its name, when the folder takes no unnamed file
    bool busy_ = false;            // a document being rendered
    bool ended_ = false;           // by a signal, or closed: nothing more is done
    std::array<char, 64 * 1024> block_{};
    std::size_t filled_ = 0;
};

}  // namespace bifolix
