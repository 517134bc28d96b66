// A regular file as the printer: appended to, made (mode 0666 less the umask)
// when it is not there, never truncated, and never made under /dev, however
// the name reaches there. A full disk or the file-size limit is a printer out
// of paper.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "printer/file_paths.hpp"
#include "printer/printer_device.hpp"
#include "printer/printer_retry.hpp"
#include "text/error.hpp"

namespace bifolix {

namespace {

// The folder an open that creates `path` would make its file in: the name's own symbolic
// links followed to their last target, whose folder the system resolves. Empty when it cannot
// be told (the open then fails anyway).
std::string folder_to_create_in(const std::string& path) {
    bool whole = true;
    const std::optional<std::string> target = follow_links(path, whole);
    if (!target) return {};
    char resolved[PATH_MAX];
    if (::realpath(folder_of(*target).c_str(), resolved) == nullptr) return {};
    return resolved;
}

}  // namespace

void PrinterDevice::open_file(bool exists) {
    const std::string& path = address_.path;
    // A missing name under /dev is a device that is not there, never a file to make:
    // judged on the folder the file would be made in, however the name reaches it.
    if (!exists && in_device_folder(folder_to_create_in(path)))
        raise_error(err::device_unavailable);
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) raise_error(file_open_error_for(errno));
    fd_ = fd;
    kind_ = Kind::file;
    check_not_standard_output();
    direct_fd_ = fd_;
}

void PrinterDevice::send_to_file(std::string_view bytes, std::size_t& taken, int tried) {
    const int write_errno = write_all(
        bytes, taken, [&](const char* data, std::size_t size) { return ::write(fd_, data, size); },
        tried);
    if (write_errno != 0) raise_error(file_printer_error_for(write_errno));
}

}  // namespace bifolix
