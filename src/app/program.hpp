// The program: every record of the run, owned here once, and the order of
// the run from start-up to its end. Everything else reaches them by reference.
#pragma once

#include <optional>
#include <string>

#include "app/commands.hpp"
#include "app/error_trap.hpp"
#include "app/menu.hpp"
#include "console/entry.hpp"
#include "console/output.hpp"
#include "console/screen.hpp"
#include "console/terminal_session.hpp"
#include "printer/printer_address.hpp"
#include "printer/printer_channel.hpp"
#include "printer/rendered_printer.hpp"
#include "system/clock.hpp"
#include "system/text_file.hpp"
#include "text/exit_signal.hpp"
#include "twoup/file_printing.hpp"
#include "twoup/run_state.hpp"

namespace bifolix {

// The first parallel port.
inline PrinterAddress default_printer() {
    PrinterAddress address;
    address.path = "/dev/lp0";
    return address;
}

struct Settings {
    PrinterAddress printer = default_printer();
    double printer_timeout = 30;
    TextMode text_mode = TextMode::automatic;
    // BIFOLIX_FORMAT, BIFOLIX_PAPER (else the system's paper), BIFOLIX_FONT.
    Rendering rendering;
    // The locale's character set is UTF-8, so names typed at a terminal go back to it.
    bool utf8_names = false;
};

class Program {
public:
    // `rows` is the terminal's height when the standard output is one.
    Program(const Settings& settings, bool terminal_in, bool terminal_out, int rows);

    // Runs to the end of the run; the exit status.
    int run();

private:
    std::optional<Error> start_up();
    // The menu under the trap, until the run ends; the error for the fatal
    // report when it ends by one.
    std::optional<Error> run_menu();
    void fatal_report(const Error& error);
    void close_all_files();

    TerminalSession session_;
    ConsoleScreen screen_;
    PrinterChannel printer_;
    Output output_;
    KeyboardEntry entry_;
    FileTable files_;
    SystemClock clock_;
    RunState state_;
    ErrorTrap trap_;
    TypedReplies replies_;
    FilePrinting file_printing_;
    Commands commands_;
    Menu menu_;
    SignalEnd signal_end_;  // last: it uses the others
};

}  // namespace bifolix
