// pdf_render: the printer bytes of a run (a file the program printed into) rendered as one PDF
// document through the page model, as a rendered printer will; it reports the pages, the PDF's
// size, the time and the peak memory. Not a test: bench/pdf.sh runs it.
//
//   pdf_render IN.prn OUT.pdf [a4|letter]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "escp/page_model.hpp"
#include "pdf/pdf_document.hpp"

namespace {

class FileSink final : public bifolix::ByteSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    bool write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
            written += static_cast<std::size_t>(n);
        }
        return true;
    }
    std::size_t written = 0;

private:
    int fd_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: pdf_render IN.prn OUT.pdf [a4|letter]\n");
        return 2;
    }
    const auto paper = bifolix::paper_named(argc == 4 ? argv[3] : "a4");
    const int in = ::open(argv[1], O_RDONLY);
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!paper || in < 0 || out < 0) {
        std::fprintf(stderr, "pdf_render: %s\n", !paper ? "no such paper" : std::strerror(errno));
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    FileSink sink(out);
    bifolix::PdfDocument pdf(sink);
    if (!pdf.begin()) {
        std::fprintf(stderr, "pdf_render: the renderer cannot start\n");
        return 1;
    }
    bifolix::PageModel model(*paper, pdf);
    static char buffer[1 << 16];
    for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;)
        model.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    model.end_job();
    const bool done = pdf.finish();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("pages %d bytes %zu seconds %.3f peak_kib %ld\n", pdf.pages(), sink.written,
                seconds, usage.ru_maxrss);
    return done ? 0 : 1;
}
