#include "app/command_line_printing.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/commands.hpp"
#include "app/messages.hpp"
#include "console/terminal.hpp"
#include "console/write_all.hpp"
#include "text/code_page.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

// A printer fault (25, 27) switches printing off, as in the menu, and is kept, to be told
// once the file ends.
class CommandLineTrap final : public PrinterStepRule {
public:
    using PrinterStepRule::PrinterStepRule;

    int fault = 0;

private:
    void tell_printer_fault(int number) override {
        if (fault == 0) fault = number;
    }
};

std::string count_of(Number value) { return std::to_string(static_cast<long long>(value)); }

// The columns a UTF-8 text takes, a column a character.
std::size_t columns_of(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The end of a UTF-8 text that fits `columns`, "..." standing for what was cut.
std::string left_cut(std::string_view utf8, std::size_t columns) {
    if (columns_of(utf8) <= columns) return std::string(utf8);
    constexpr std::string_view cut = "...";
    if (columns <= cut.size()) return std::string(cut.substr(0, columns));
    std::size_t start = utf8.size();
    for (std::size_t kept = 0; start > 0;) {
        std::size_t lead = start - 1;
        while (lead > 0 && (static_cast<unsigned char>(utf8[lead]) & 0xC0) == 0x80) --lead;
        if (kept + 1 > columns - cut.size()) break;
        ++kept;
        start = lead;
    }
    return std::string(cut) + std::string(utf8.substr(start));
}

// « FILE: sheet 3 of 12 » on standard error while it is a terminal,
// rewritten in place: cut to the terminal's width, so it never wraps.
class Progress final : public SheetReplies {
public:
    Progress() : shown_(::isatty(STDERR_FILENO) == 1) {}

    void start(const std::string& name) { name_ = shown_value(name); }
    void show(Number sheet, Number sheets) {
        if (!shown_) return;
        const std::string tail = ": sheet " + count_of(sheet) + " of " + count_of(sheets);
        // One column short of the width: a full row would leave the cursor waiting to wrap.
        const std::size_t room = terminal_columns() - 1;
        const std::size_t name_room = room > tail.size() ? room - tail.size() : 0;
        std::string line = "\r";
        line += left_cut(name_, name_room);
        line += tail.size() <= room ? tail : tail.substr(0, room);
        line += "\x1b[K";
        write_all(STDERR_FILENO, line.data(), line.size());
        visible_ = true;
    }
    void clear() {
        if (!visible_) return;
        write_all(STDERR_FILENO, "\r\x1b[K", 4);
        visible_ = false;
    }
    void first_sheet(Number sheets) override { show(1, sheets); }
    // Every sheet is followed by Return.
    Text reply(Number next, Number sheets) override {
        show(next, sheets);
        return {};
    }

private:
    // Asked at every sheet: the user may resize the terminal meanwhile.
    static std::size_t terminal_columns() {
        winsize size{};
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
        return 80;
    }

    bool shown_;
    bool visible_ = false;
    std::string name_;
};

void tell(Progress& progress, const std::string& what) {
    progress.clear();
    const std::string line = "bifolix: " + what + "\n";
    write_all(STDERR_FILENO, line.data(), line.size());
}

// « 548 lines longer than 80 columns were cut »
std::string cut_lines(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " line longer than 80 columns was cut"
                                               : " lines longer than 80 columns were cut");
}

std::string error_line(int number) {
    return "Errore n. " + std::to_string(number) + " (" + cp437_to_utf8(error_text(number)) + ")";
}

// Standard input as a file that can be read twice: an unnamed copy, or the
// error that made the copy fail (a read refused is the file's own error).
struct InputCopy {
    int fd = -1;
    int error = 0;
};

InputCopy copy_of_standard_input() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = folder + "/bifolix-stdin.XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return {.error = err::device_io_error};
        ::unlink(pattern.c_str());
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            end_run_if_signalled();
            continue;
        }
        if (n == 0) break;
        const int error = n < 0 ? read_error(errno) : 0;
        if (error == 0 && write_all(fd, chunk, static_cast<std::size_t>(n))) continue;
        ::close(fd);
        return {.error = error != 0 ? error : err::device_io_error};
    }
    return {.fd = fd};
}

}  // namespace

int print_from_command_line(const Settings& settings, const PrintOptions& options) {
    install_signal_handlers();
    ScreenBackEnd nowhere;
    ConsoleScreen screen(25, nowhere);
    PrinterChannel printer(settings.printer, settings.printer_timeout);
    // Nothing is shown while the files print and a fault is told at a file's end: a block may
    // hold many statements, so a file printer takes its bytes at the disk's pace.
    printer.gather_statements(true);
    Rendering rendering = settings.rendering;
    rendering.publish_each_job = false;  // a PDF file is written once, with every file's sheets
    printer.device().set_rendering(rendering);
    Output output(screen, printer);
    FileTable files;
    SystemClock clock;
    RunState state;
    CommandLineTrap trap(state, output);
    Progress progress;
    FilePrinting pager(state, output, files, clock, trap, printer, settings.text_mode, progress);
    Commands commands(state, output, trap, printer, pager);
    std::optional<InputCopy> standard_input;
    const SignalEnd signal_end([&] {
        if (standard_input && standard_input->fd >= 0) ::close(standard_input->fd);
        end_run_at_signal(printer, files, settings.printer_timeout);
    });

    int status = 0;
    const auto failed = [&](const std::string& what, int number) {
        tell(progress, what + ": " + error_line(number));
        status = 1;
    };
    printer.set_printer_width(170);
    set_start_values(state);
    commands.printing_on();

    // The set-up sequence first, as command 1 sends it; then the other settings, as their
    // commands set them from the start values.
    if (options.setup) {
        try {
            commands.initialise_printer();
        } catch (const Error& e) {
            failed("--setup", e.number());
        }
    }
    if (trap.fault != 0) {
        tell(progress,
             "--setup: Stampante NON Pronta: " + error_line(trap.fault) + "; no file is printed");
        status = 1;
    }
    if (options.header) commands.switch_header();
    if (options.elite) commands.switch_elite();
    if (options.tab) commands.set_tab_width(*options.tab);

    for (const std::string& name : options.files) {
        if (trap.fault != 0) break;  // printing is off: nothing more would be printed
        FileToPrint file;
        file.path = name;
        if (name == "-") {
            if (!standard_input) standard_input = copy_of_standard_input();
            if (standard_input->error != 0) {
                failed("-", standard_input->error);
                continue;
            }
            file.path = "/proc/self/fd/" + std::to_string(standard_input->fd);
        }
        progress.start(name);
        try {
            std::string shown;
            utf8_to_cp437(name, shown);  // the header shows it in the printer's characters
            // No system takes a name this long; at the menu it could not even be typed.
            if (shown.size() > Text::max_length) raise_error(err::bad_file_name);
            file.name = Text(shown);
            if (commands.print_file(file) == SheetsEnd::no_lines)
                tell(progress, shown_value(name) + ": the file has no lines");
            if (const std::uint64_t cut = pager.lines_cut(); cut > 0)
                tell(progress, shown_value(name) + ": " + cut_lines(cut));
        } catch (const Error& e) {
            output.end_output();
            printer.end_job_quietly();
            failed(shown_value(name), e.number());
        }
        files.close_all_files();
        if (trap.fault != 0) {
            tell(progress, shown_value(name) + ": Stampante NON Pronta: " + error_line(trap.fault) +
                               "; no further file is printed");
            status = 1;
        }
    }
    progress.clear();
    // The printing is over: a PDF file is written now.
    const std::string printer_name = shown_value(settings.printer.path);
    try {
        const int fault_before = trap.fault;
        trap.printer_step([&] { printer.end_run(); });
        if (trap.fault != fault_before) {
            tell(progress, printer_name + ": Stampante NON Pronta: " + error_line(trap.fault));
            status = 1;
        }
    } catch (const Error& e) {
        failed(printer_name, e.number());
    }
    if (const std::optional<int> pages = printer.device().document_pages();
        pages && ::isatty(STDERR_FILENO) == 1)
        tell(progress,
             printer_name + ": " + std::to_string(*pages) + (*pages == 1 ? " page" : " pages"));
    printer.close_printer();
    if (standard_input && standard_input->fd >= 0) ::close(standard_input->fd);
    return status;
}

}  // namespace bifolix
