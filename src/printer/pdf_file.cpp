// The PDF file on Linux: the spool and the document as O_TMPFILE files in NAME's folder (a
// named file, unlinked or removed on every way out, where the file system takes no unnamed
// one), the document linked under a passing name and renamed over NAME with the exit signals
// waiting, NAME's own mode and owner kept, and the file rows' errors.
#include "printer/pdf_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "escp/page_model.hpp"
#include "pdf/pdf_document.hpp"
#include "printer/file_paths.hpp"
#include "printer/printer_device.hpp"
#include "text/error.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file nobody else can see, in `folder`: O_TMPFILE, or where the file system does not take
// one a named file, whose name goes to `name` (mode 0600 until it is set).
int unnamed_file(const std::string& folder, const std::string& stem, std::string& name) {
    name.clear();
    int fd;
    do {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    std::string pattern = folder + "/." + stem.substr(0, 200) + ".XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) name = pattern;
    return fd;
}

// The document's bytes into its file in large writes (cairo hands them over a few at a time),
// with the errno of the first failure.
class FileSink final : public ByteSink {
public:
    explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(capacity); }
    bool write(std::string_view bytes) override {
        if (error != 0) return false;
        if (buffer_.size() + bytes.size() > capacity && !flush()) return false;
        if (bytes.size() >= capacity) return write_out(bytes);
        buffer_.append(bytes);
        return true;
    }
    bool flush() {
        const bool written = write_out(buffer_);
        buffer_.clear();
        return written;
    }
    int error = 0;

private:
    static constexpr std::size_t capacity = 64 * 1024;

    bool write_out(std::string_view bytes) {
        while (!bytes.empty() && error == 0) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                end_run_if_signalled();
            } else {
                error = n < 0 ? errno : ENOSPC;
            }
        }
        return error == 0;
    }

    int fd_;
    std::string buffer_;
};

}  // namespace

PdfFile::PdfFile(std::string path, const Rendering& rendering, bool refuse_standard_output)
    : path_(std::move(path)),
      rendering_(rendering),
      paper_(rendering.paper.value_or(rendering.default_paper)),
      refuse_standard_output_(refuse_standard_output) {}

PdfFile::~PdfFile() {
    drop_temporary();
    if (spool_ >= 0) ::close(spool_);
}

void PdfFile::open() {
    // The file a rename replaces: told only within the system's limit of links.
    bool whole = true;
    const std::optional<std::string> target = follow_links(path_, whole);
    if (!target || !whole || target->empty()) raise_error(err::device_unavailable);
    target_ = *target;
    struct stat info {};
    if (::stat(target_.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) raise_error(err::device_unavailable);  // a folder, a socket
        if (::access(target_.c_str(), W_OK) != 0) raise_error(file_printer_error_for(errno));
        struct stat output {};
        if (refuse_standard_output_ && ::fstat(STDOUT_FILENO, &output) == 0 &&
            output.st_dev == info.st_dev && output.st_ino == info.st_ino)
            raise_error(err::device_unavailable);  // the screen goes there
    } else if (errno != ENOENT) {
        raise_error(err::device_unavailable);
    }
    folder_ = folder_of(target_);
    // A missing name under /dev is a device that is not there, never a file to make.
    char resolved[PATH_MAX];
    if (::realpath(folder_.c_str(), resolved) == nullptr) raise_error(file_open_error_for(errno));
    if (in_device_folder(resolved)) raise_error(err::device_unavailable);

    std::string name;
    const int fd = unnamed_file(folder_, base_of(target_), name);
    if (fd < 0) raise_error(file_open_error_for(errno));
    if (!name.empty()) ::unlink(name.c_str());  // the spool needs no name
    spool_ = fd;
}

void PdfFile::start_job(const std::string&) {
    if (ended_) raise_error(err::device_unavailable);  // the run is ending by a signal
    if (spool_ < 0) open();
    job_open_ = true;
    job_began_at_ = spooled_;
}

// A block that cannot be written whole is a failure of the job; what was written stays, as
// on any printer, and the rest is dropped.
void PdfFile::spool_block() {
    std::string_view bytes(block_.data(), filled_);
    filled_ = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(spool_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            spooled_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            end_run_if_signalled();
            continue;
        }
        job_failed_ = true;
        run_failed_ = true;
        raise_error(file_printer_error_for(n < 0 ? errno : ENOSPC));
    }
}

void PdfFile::end_job() {
    if (!job_open_) return;
    job_open_ = false;
    const auto mark_end = [&] {
        if (job_ends_.empty() ? spooled_ > 0 : spooled_ > job_ends_.back())
            job_ends_.push_back(spooled_);
    };
    try {
        if (filled_ > 0) spool_block();
    } catch (const Error&) {
        mark_end();
        job_failed_ = false;
        throw;
    }
    mark_end();
    if (job_failed_) {
        job_failed_ = false;  // the document in place stays the previous one
        return;
    }
    if (spooled_ > job_began_at_) unpublished_ = true;
    if (rendering_.publish_each_job) publish();
}

void PdfFile::end_run() {
    if (ended_ || rendering_.publish_each_job) return;
    end_job();
    if (!run_failed_) publish();
}

void PdfFile::publish() {
    if (!unpublished_ || spooled_ == failed_publish_at_) return;
    const Busy busy(busy_);
    temporary_ = unnamed_file(folder_, base_of(target_), named_temporary_);
    if (temporary_ < 0) raise_error(file_open_error_for(errno));
    int pages = 0;
    try {
        render_into(temporary_, pages);
        if (pages > pages_) put_in_place(temporary_);
    } catch (const Error&) {
        failed_publish_at_ = spooled_;
        drop_temporary();
        throw;
    }
    drop_temporary();
    unpublished_ = false;
    if (pages > pages_) pages_ = pages;
}

// The whole spool through a fresh page model, each job ended where it ended: the same pages
// the run's printer printed. The document is finished only when it has a page that NAME has
// not (jobs only add pages), since cairo gives a document without pages a blank one.
void PdfFile::render_into(int fd, int& pages) {
    FileSink sink(fd);
    PdfDocument document(sink, rendering_.font);
    JobPages job_pages(document);
    PageModel model(paper_, job_pages);
    const auto check = [&] {
        switch (document.error()) {
            case PdfError::none:
                return;
            case PdfError::no_library:
            case PdfError::no_font:
                raise_error(err::device_unavailable);
            case PdfError::write_failed:
                raise_error(file_printer_error_for(sink.error));
            default:
                raise_error(err::device_io_error);
        }
    };
    off_t at = 0;
    std::size_t next_end = 0;
    while (at < spooled_) {
        end_run_if_signalled();
        const off_t until = next_end < job_ends_.size() ? job_ends_[next_end] : spooled_;
        const auto size = static_cast<std::size_t>(
            std::min<off_t>(until - at, static_cast<off_t>(block_.size())));
        const ssize_t n = ::pread(spool_, block_.data(), size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) raise_error(err::device_io_error);
        model.feed(std::string_view(block_.data(), static_cast<std::size_t>(n)));
        at += n;
        if (at == until && next_end < job_ends_.size()) {
            model.end_job();
            job_pages.end_job();
            ++next_end;
        }
        check();
    }
    model.end_job();
    check();
    pages = document.pages();
    if (pages <= pages_) return;
    if (!document.finish() || !sink.flush()) check();
    if (sink.error != 0) raise_error(file_printer_error_for(sink.error));
    if (::fdatasync(fd) != 0) raise_error(file_printer_error_for(errno));
}

// NAME's mode and owner when it is there (0666 less the umask for a new one), then the
// document under a passing name renamed over NAME, the exit signals waiting in between.
void PdfFile::put_in_place(int fd) {
    struct stat before {};
    if (::stat(target_.c_str(), &before) == 0) {
        if (::fchown(fd, before.st_uid, before.st_gid) != 0) {
            // Only root may give a file away: the user's own file stays the user's.
        }
        ::fchmod(fd, before.st_mode & 07777);
    } else if (!named_temporary_.empty()) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    const ExitSignalsHeld held;
    if (named_temporary_.empty()) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0;; ++attempt) {
            const std::string name = folder_ + "/." + base_of(target_).substr(0, 200) + "." +
                                     std::to_string(::getpid()) + "-" + std::to_string(attempt);
            // Without /proc, the descriptor itself (which needs CAP_DAC_READ_SEARCH).
            if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
                named_temporary_ = name;
                break;
            }
            if (errno != EEXIST || attempt == 100) raise_error(file_printer_error_for(errno));
        }
    }
    if (::rename(named_temporary_.c_str(), target_.c_str()) != 0)
        raise_error(file_printer_error_for(errno));
    named_temporary_.clear();
}

void PdfFile::drop_temporary() {
    if (temporary_ >= 0) ::close(temporary_);
    temporary_ = -1;
    if (!named_temporary_.empty()) ::unlink(named_temporary_.c_str());
    named_temporary_.clear();
}

// NAME stays the last complete document: the one being written is removed.
void PdfFile::end_at_signal() {
    ended_ = true;
    job_open_ = false;
    drop_temporary();
    if (spool_ >= 0) ::close(spool_);
    spool_ = -1;
}

// The open job ended and the document put in place as at any job's end, failures dropped;
// a byte after this starts a run of its own.
void PdfFile::close() {
    if (ended_) return;
    try {
        end_job();
        if (!rendering_.publish_each_job && !run_failed_) publish();
    } catch (const Error&) {
    }
    drop_temporary();
    if (spool_ >= 0) ::close(spool_);
    spool_ = -1;
    spooled_ = 0;
    job_ends_.clear();
    run_failed_ = false;
    unpublished_ = false;
    failed_publish_at_ = -1;
    pages_ = 0;
}

std::optional<int> PdfFile::document_pages() const {
    return pages_ > 0 ? std::optional<int>(pages_) : std::nullopt;
}

}  // namespace bifolix
