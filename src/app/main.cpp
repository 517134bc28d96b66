// The command line and the settings read at start, then the run.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/messages.hpp"
#include "app/program.hpp"

namespace {

constexpr const char* usage_text =
    "Usage: bifolix\n"
    "Prints plain text files two-up: two pages of 80 lines by 80 columns side by\n"
    "side on one sheet, sent as raw bytes to an ESC/P printer, each sheet shown on\n"
    "the screen first. Everything is chosen from the menu; there are no arguments.\n"
    "\n"
    "Settings (environment):\n"
    "  BIFOLIX_PRINTER          the printer device (default /dev/lp0; /dev/usb/lp0 for USB)\n"
    "  BIFOLIX_PRINTER_TIMEOUT  seconds a byte may wait for the printer (default 30)\n"
    "  BIFOLIX_TEXT             how files are read: auto (default), dos or latin1\n"
    "  COMSPEC                  the command interpreter for menu command 8 (default /bin/sh)\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n";

// A standard descriptor closed by the caller gets /dev/null, before anything
// else is opened: a printer or a file must never become the screen.
void open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

}  // namespace

int main(int argc, char** argv) {
    open_missing_standard_descriptors();
    if (argc > 1) {
        const std::string_view arg = argv[1];
        if (argc == 2 && arg == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (argc == 2 && arg == "--version") {
            std::printf("bifolix %s\n", BIFOLIX_VERSION);
            return 0;
        }
        std::fprintf(stderr, "bifolix: unexpected argument '%s' (try --help)\n",
                     bifolix::shown_value(argv[1]).c_str());
        return 2;
    }

    bifolix::Settings settings;
    if (const char* printer = std::getenv("BIFOLIX_PRINTER"); printer && *printer) {
        auto address = bifolix::parse_printer_address(printer);
        if (const std::string* why = std::get_if<std::string>(&address)) {
            std::fprintf(stderr, "bifolix: BIFOLIX_PRINTER names no printer: %s (it is '%s')\n",
                         why->c_str(), bifolix::shown_value(printer).c_str());
            return 2;
        }
        settings.printer = std::get<bifolix::PrinterAddress>(address);
    }
    if (const char* timeout = std::getenv("BIFOLIX_PRINTER_TIMEOUT")) {
        const auto seconds = bifolix::parse_printer_timeout(timeout);
        if (!seconds) {
            std::fprintf(stderr,
                         "bifolix: BIFOLIX_PRINTER_TIMEOUT must be a number of seconds, 0 or more "
                         "(it is '%s')\n",
                         bifolix::shown_value(timeout).c_str());
            return 2;
        }
        settings.printer_timeout = *seconds;
    }

    if (const char* text = std::getenv("BIFOLIX_TEXT"); text && *text) {
        const std::string_view mode = text;
        if (mode == "auto") {
            settings.text_mode = bifolix::TextMode::automatic;
        } else if (mode == "dos") {
            settings.text_mode = bifolix::TextMode::dos;
        } else if (mode == "latin1") {
            settings.text_mode = bifolix::TextMode::latin1;
        } else {
            std::fprintf(stderr, "bifolix: BIFOLIX_TEXT must be auto, dos or latin1 (it is '%s')\n",
                         bifolix::shown_value(text).c_str());
            return 2;
        }
    }
    std::setlocale(LC_CTYPE, "");
    settings.utf8_names = std::string_view(::nl_langinfo(CODESET)) == "UTF-8";

    const bool terminal_in = ::isatty(STDIN_FILENO) == 1;
    const bool terminal_out = ::isatty(STDOUT_FILENO) == 1;
    int rows = 25;
    if (terminal_out) {
        winsize size{};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
            if (size.ws_col < 80 || size.ws_row < 10) {
                std::fprintf(stderr,
                             "bifolix: the terminal has %d columns and %d rows; it needs at least "
                             "80 columns and 10 rows\n",
                             size.ws_col, size.ws_row);
                return 1;
            }
            rows = size.ws_row;
        }
    }

    bifolix::Program program(settings, terminal_in, terminal_out, rows);
    return program.run();
}
