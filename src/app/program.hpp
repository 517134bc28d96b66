// The program: every record of the run, owned here once, and the run from
// start-up to its end. Everything else reaches them by reference.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/error_trap.hpp"
#include "app/menu.hpp"
#include "app/run_state.hpp"
#include "console/entry.hpp"
#include "console/keyboard.hpp"
#include "console/output.hpp"
#include "console/screen.hpp"
#include "console/terminal.hpp"
#include "console/terminal_renderer.hpp"
#include "printer/printer_channel.hpp"
#include "system/clock.hpp"
#include "system/shell.hpp"
#include "system/text_file.hpp"
#include "twoup/file_printing.hpp"

namespace bifolix {

struct Settings {
    std::string printer_path = "/dev/lp0";
    double printer_timeout = 30;
    TextMode text_mode = TextMode::automatic;
    // The locale's character set is UTF-8, so names typed at a terminal go back to it.
    bool utf8_names = false;
};

class Program final : private TerminalLoan {
public:
    // `rows` is the terminal's height when the standard output is one.
    Program(const Settings& settings, bool terminal_in, bool terminal_out, int rows);
    ~Program();

    // Runs to the end of the run; the exit status.
    int run();

private:
    void start_up();
    void end_of_run();
    void fatal_report(const Error& error);
    void hand_over() override;
    void take_back() override;

    bool terminal_in_;
    bool terminal_out_;
    std::unique_ptr<ScreenBackEnd> back_end_;
    TerminalRenderer* renderer_ = nullptr;  // the back end, when it is a terminal
    std::optional<RawMode> raw_mode_;
    ConsoleScreen screen_;
    PrinterChannel printer_;
    Output output_;
    std::unique_ptr<KeySource> keys_;
    TerminalKeyboard* terminal_keys_ = nullptr;  // the key source, when it is a terminal
    KeyboardEntry entry_;
    FileTable files_;
    SystemClock clock_;
    RunState state_;
    ErrorTrap trap_;
    FilePrinting file_printing_;
    Menu menu_;
};

}  // namespace bifolix
