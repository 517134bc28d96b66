// The menu: the program's main loop. It draws the one-screen menu with its
// status line, reads a command line and runs it to completion, then draws
// the menu again, below the screen or on a cleared one, until a command
// ends the run.
#pragma once

#include "console/entry.hpp"
#include "console/output.hpp"
#include "console/screen.hpp"
#include "printer/printer_channel.hpp"
#include "system/shell.hpp"
#include "twoup/file_printing.hpp"
#include "twoup/printer_step.hpp"
#include "twoup/run_state.hpp"

namespace bifolix {

// What follows a command.
enum class MenuNext { menu_with_clear, menu_redraw, end_of_run };

class Menu {
public:
    Menu(RunState& state, ConsoleScreen& screen, Output& output, KeyboardEntry& entry,
         PrinterStepTrap& trap, FilePrinting& file_printing, PrinterChannel& printer,
         TerminalLoan& terminal)
        : state_(state),
          screen_(screen),
          output_(output),
          entry_(entry),
          trap_(trap),
          file_printing_(file_printing),
          printer_(printer),
          terminal_(terminal) {}

    // Resets what an error leaves behind and runs the menu until a command
    // ends the run (command 0, a file without lines). An error leaves it
    // for the trap; the break key leaves it for the program.
    void run_from_recovery_point();

    MenuNext menu_with_clear();
    MenuNext menu_redraw();

private:
    MenuNext dispatch();
    MenuNext file_command();
    void line(const Text& text) { output_.write_text(text, ItemEnding::line_end); }
    void piece(const Text& text) { output_.write_text(text, ItemEnding::same_line); }

    RunState& state_;
    ConsoleScreen& screen_;
    Output& output_;
    KeyboardEntry& entry_;
    PrinterStepTrap& trap_;
    FilePrinting& file_printing_;
    PrinterChannel& printer_;
    TerminalLoan& terminal_;
};

}  // namespace bifolix
