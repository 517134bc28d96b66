// The menu: the program's main loop. It draws the one-screen menu with its
// status line, reads a command line and runs it to completion, then draws
// the menu again, below the screen or on a cleared one.
#pragma once

#include <functional>

#include "app/error_trap.hpp"
#include "app/run_state.hpp"
#include "console/entry.hpp"
#include "console/output.hpp"

namespace bifolix {

enum class MenuStart { with_clear, redraw };

// The commands that live in other subsystems.
struct MenuCommands {
    std::function<MenuStart()> file_command;             // any line that is no command
    std::function<void(const Text&)> run_shell_command;  // command 8
};

class Menu {
public:
    Menu(RunState& state, Output& output, KeyboardEntry& entry, ErrorTrap& trap,
         MenuCommands commands)
        : state_(state),
          output_(output),
          entry_(entry),
          trap_(trap),
          commands_(std::move(commands)) {}

    // Resets what an error leaves behind and runs the menu for ever; it is
    // left only by an exception (an error, or the end of the run).
    [[noreturn]] void run_from_recovery_point();

    MenuStart menu_with_clear();
    MenuStart menu_redraw();

private:
    MenuStart dispatch();
    void line(const Text& text) { output_.write_text(text, ItemEnding::line_end); }
    void piece(const Text& text) { output_.write_text(text, ItemEnding::same_line); }

    RunState& state_;
    Output& output_;
    KeyboardEntry& entry_;
    ErrorTrap& trap_;
    MenuCommands commands_;
};

}  // namespace bifolix
