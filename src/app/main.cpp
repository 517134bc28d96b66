// The command line and the settings read at start, then the run: the menu,
// or the files named on the command line printed without it.
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/command_line_printing.hpp"
#include "app/messages.hpp"
#include "app/program.hpp"
#include "escp/paper.hpp"
#include "system/file_names.hpp"

namespace {

constexpr const char* usage_text =
    "Usage: bifolix\n"
    "       bifolix --keys [--printer DEST]\n"
    "       bifolix [OPTION]... FILE...\n"
    "Prints plain text files two-up: two pages of 80 lines by 80 columns side by\n"
    "side on one sheet, sent as raw bytes to an ESC/P printer. Alone, it shows a\n"
    "menu and every sheet on the screen first; with files, it prints each of them\n"
    "as the menu would with printing on, and says on standard error what failed.\n"
    "\n"
    "Options (each the menu's own setting):\n"
    "  --setup          send the printer's set-up sequence first (command 1)\n"
    "  --header         a header line on every sheet (command 2, PAGINA)\n"
    "  --elite          elite blanks for the empty slots (command 3)\n"
    "  --tab N          blanks for a TAB (command 9)\n"
    "  --printer DEST   the printer, overriding BIFOLIX_PRINTER; - is standard output\n"
    "  --               the end of the options\n"
    "  --keys           the menu, its keys read from standard input even when it is\n"
    "                   no terminal (a script); alone, or with --printer DEST\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "A FILE - is standard input. Standard input that is no terminal is printed when\n"
    "no FILE is named (as with -), never read as keys without --keys.\n"
    "\n"
    "Settings (environment):\n"
    "  BIFOLIX_PRINTER          the printer: a device (default /dev/lp0), a file, a\n"
    "                           FIFO, socket://HOST[:PORT], cups:QUEUE, or a PDF file\n"
    "                           (NAME.pdf or pdf:NAME) showing the pages as printed\n"
    "  BIFOLIX_PRINTER_TIMEOUT  seconds a byte may wait for the printer (default 30)\n"
    "  BIFOLIX_TEXT             how files are read: auto (default), dos or latin1\n"
    "  BIFOLIX_FORMAT           what the printer gets: auto (default: PDF for a PDF\n"
    "                           file and a CUPS queue that is not raw), escp or pdf\n"
    "  BIFOLIX_PAPER            the paper of rendered pages: a4 or letter (default:\n"
    "                           the system's paper)\n"
    "  BIFOLIX_FONT             the font of rendered pages (default DejaVu Sans Mono)\n"
    "  COMSPEC                  the command interpreter for menu command 8 (default /bin/sh)\n"
    "\n"
    "Exit status: 0 when the run ends normally or every file was printed, 1 after\n"
    "the fatal report or when a file failed, 2 for a wrong argument or setting.\n";

// A standard descriptor closed by the caller gets /dev/null, before anything
// else is opened: a printer or a file must never become the screen.
void open_missing_standard_descriptors() {
    // Goes upwards because open returns the lowest free descriptor: with 0 in place and 1 closed,
    // the open below yields 1. In another order /dev/null could land on the wrong number.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

// The first 4 KiB of a small system file, or nothing.
std::string small_file(const char* path) {
    // A file that cannot be opened or read gives the same empty text as an empty file, so the
    // caller needs no error path.
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t n;
    // A read interrupted by a signal is tried again; another failure or the end of the file leaves
    // the loop with n at -1 or 0.
    while ((n = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The locale's paper as the C library would take it: LC_ALL, else LC_PAPER, else LANG.
std::string_view locale_for_paper() {
    // A variable set to nothing counts as unset: with LC_ALL empty and LC_PAPER=en_US.UTF-8, the
    // second is returned. The view points into the environment itself, so it holds only while that
    // variable is left unchanged.
    for (const char* variable : {"LC_ALL", "LC_PAPER", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return {};
}

// Returns the exit status for a wrong setting, so that main can report and leave in one return
// statement.
int wrong_setting(const char* variable, const std::string& should, const char* value) {
    std::fprintf(stderr, "bifolix: %s %s (it is '%s')\n", variable, should.c_str(),
                 bifolix::shown_value(value).c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the terminal tests and every other open: a descriptor that was closed is
    // then /dev/null, which is no terminal. Started with no arguments and standard input closed,
    // the program therefore prints an empty input instead of showing the menu.
    open_missing_standard_descriptors();
    // A file printer past the file-size limit is a full one (its write answers EFBIG), not the end.
    ::signal(SIGXFSZ, SIG_IGN);
    const bool terminal_in = ::isatty(STDIN_FILENO) == 1;
    const bifolix::CommandLine line =
        bifolix::parse_command_line(std::vector<std::string>(argv + 1, argv + argc), terminal_in);
    // Help, version and a wrong command line end here, before the environment is read, so a bad
    // setting cannot keep --help from answering. The default case lets the menu and printing go on
    // to the settings they share.
    switch (line.action) {
        case bifolix::CommandLine::Action::help:
            std::fputs(usage_text, stdout);
            return 0;
        case bifolix::CommandLine::Action::version:
            std::printf("bifolix %s\n", BIFOLIX_VERSION);
            return 0;
        case bifolix::CommandLine::Action::wrong:
            std::fprintf(stderr, "bifolix: %s (try --help)\n", line.wrong.c_str());
            return 2;
        default:
            break;
    }

    bifolix::Settings settings;
    // An empty variable leaves the default printer. The value is parsed even when --printer
    // replaces it below, so a text that names no printer ends the run in either case.
    if (const char* printer = std::getenv("BIFOLIX_PRINTER"); printer && *printer) {
        auto address = bifolix::parse_printer_address(printer);
        if (const std::string* why = std::get_if<std::string>(&address))
            return wrong_setting("BIFOLIX_PRINTER", "names no printer: " + *why, printer);
        settings.printer = std::get<bifolix::PrinterAddress>(address);
    }
    if (const std::optional<std::string>& printer = line.print.printer; printer) {
        // Only the option gives - this meaning here; in BIFOLIX_PRINTER it goes to
        // parse_printer_address like any other text.
        if (*printer == "-") {
            settings.printer = bifolix::PrinterAddress::standard_output_address();
        } else {
            auto address = bifolix::parse_printer_address(*printer);
            if (const std::string* why = std::get_if<std::string>(&address))
                return wrong_setting("--printer", "names no printer: " + *why, printer->c_str());
            settings.printer = std::get<bifolix::PrinterAddress>(address);
        }
    }
    // Runs once on the address finally chosen, whichever source gave it, and the message names
    // that source. It comes before from_home so that the check and its message see the path as it
    // was given.
    if (const std::optional<std::string> why = bifolix::missing_bare_name(settings.printer))
        return wrong_setting(line.print.printer ? "--printer" : "BIFOLIX_PRINTER",
                             "names no printer: " + *why, settings.printer.path.c_str());
    if (settings.printer.kind == bifolix::PrinterAddress::Kind::path)
        settings.printer.path = bifolix::from_home(settings.printer.path);
    // Unlike its neighbours, this one does not skip an empty value: it goes to
    // parse_printer_timeout, whose answer decides.
    if (const char* timeout = std::getenv("BIFOLIX_PRINTER_TIMEOUT")) {
        const auto seconds = bifolix::parse_printer_timeout(timeout);
        if (!seconds)
            return wrong_setting("BIFOLIX_PRINTER_TIMEOUT",
                                 "must be a number of seconds, 0 or more", timeout);
        settings.printer_timeout = *seconds;
    }
    if (const char* text = std::getenv("BIFOLIX_TEXT"); text && *text) {
        const std::string_view mode = text;
        // The match is exact, so DOS or Auto in other letters is refused rather than read as the
        // default.
        if (mode == "auto") {
            settings.text_mode = bifolix::TextMode::automatic;
        } else if (mode == "dos") {
            settings.text_mode = bifolix::TextMode::dos;
        } else if (mode == "latin1") {
            settings.text_mode = bifolix::TextMode::latin1;
        } else {
            return wrong_setting("BIFOLIX_TEXT", "must be auto, dos or latin1", text);
        }
    }
    if (const char* format = std::getenv("BIFOLIX_FORMAT"); format && *format) {
        const auto chosen = bifolix::parse_printer_format(format);
        if (!chosen) return wrong_setting("BIFOLIX_FORMAT", "must be auto, escp or pdf", format);
        settings.rendering.format = *chosen;
    }
    {
        // BIFOLIX_PAPER, else the system's paper as libpaper gives it, else the locale's.
        const char* chosen = std::getenv("BIFOLIX_PAPER");
        const char* papersize = std::getenv("PAPERSIZE");
        bifolix::PaperSources sources{};
        sources.papersize = papersize ? papersize : "";
        sources.lc_paper = locale_for_paper();
        std::string etc_papersize;
        // /etc/papersize is read only when PAPERSIZE names no known paper; a PAPERSIZE of a4 saves
        // opening it.
        if (!bifolix::paper_named(sources.papersize)) {
            etc_papersize = small_file("/etc/papersize");
            sources.etc_papersize = etc_papersize;
        }
        // BIFOLIX_PAPER is not among the sources, so default_paper holds the system's choice even
        // when the user names another, which goes to paper instead. The dereference relies on
        // choose_paper giving a paper even when every source is empty.
        settings.rendering.default_paper = *bifolix::choose_paper(sources);
        if (chosen && *chosen) {
            settings.rendering.paper = bifolix::paper_named(chosen);
            if (!settings.rendering.paper)
                return wrong_setting("BIFOLIX_PAPER", "must be a4 or letter", chosen);
        }
    }
    if (const char* font = std::getenv("BIFOLIX_FONT"); font && *font)
        settings.rendering.font = font;
    // Must precede nl_langinfo: a C program starts in the "C" locale, and the character set asked
    // for below would be that one's, not the user's. Only LC_CTYPE is taken over, so numbers keep
    // the point as their decimal sign.
    std::setlocale(LC_CTYPE, "");
    settings.utf8_names = std::string_view(::nl_langinfo(CODESET)) == "UTF-8";

    if (line.action == bifolix::CommandLine::Action::print) {
        // A text piped in is printed, never taken for keys: a file's lines must not run commands.
        if (line.piped_input && ::isatty(STDERR_FILENO) == 1)
            std::fputs(
                "bifolix: printing standard input (to type the menu's keys from it, use "
                "--keys)\n",
                stderr);
        // Printing leaves before the terminal's size is looked at, so a window too small for the
        // menu does not stop it. The status returned becomes the program's own.
        return bifolix::print_from_command_line(settings, line.print);
    }

    const bool terminal_out = ::isatty(STDOUT_FILENO) == 1;
    // Kept when standard output is no terminal, when its size cannot be asked, or when it reports
    // 0 rows.
    int rows = 25;
    if (terminal_out) {
        winsize size{};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
            // The limits themselves are accepted: 80 columns by 10 rows runs the menu, 79 by 24
            // does not. The status is 1, since 2 is kept for wrong arguments and settings.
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

    // Only the menu action gets this far. The program is told about input and output separately,
    // since with --keys the keys may come from a pipe while the screen is still a terminal.
    bifolix::Program program(settings, terminal_in, terminal_out, rows);
    return program.run();
}
