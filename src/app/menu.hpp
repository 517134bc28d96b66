// The menu: the program's main loop. It draws the one-screen menu with its
// status line, reads a command line and runs it to completion, then draws
// the menu again, below the screen or on a cleared one, until a command
// ends the run. Its commands are one table, key to function.
#pragma once

#include <string_view>

#include "app/commands.hpp"
#include "console/entry.hpp"
#include "console/output.hpp"
#include "console/screen.hpp"
#include "console/terminal_session.hpp"
#include "twoup/run_state.hpp"

namespace bifolix {

// What follows a command.
enum class MenuNext { menu_with_clear, menu_redraw, end_of_run };

class Menu {
public:
    Menu(RunState& state, ConsoleScreen& screen, Output& output, KeyboardEntry& entry,
         Commands& commands, TerminalSession& session)
        : state_(state),
          screen_(screen),
          output_(output),
          entry_(entry),
          commands_(commands),
          session_(session) {}

    // Resets what an error leaves behind and runs the menu until a command
    // ends the run (command 0, a file without lines). An error leaves it
    // for the trap; the break key leaves it for the program.
    void run_from_recovery_point();

    MenuNext menu_with_clear();
    MenuNext menu_redraw();

private:
    // A command of the menu: the key that runs it, its function.
    struct Command {
        std::string_view key;
        MenuNext (Menu::*run)();
    };
    static const Command commands_by_key[];

    MenuNext dispatch();
    MenuNext end_run();
    MenuNext initialise_printer();
    MenuNext switch_header();
    MenuNext switch_elite();
    MenuNext test_printer();
    MenuNext clear_screen();
    MenuNext printing_on();
    MenuNext printing_off();
    MenuNext shell_command();
    MenuNext tab_width();
    MenuNext file_command();
    void line(const Text& text) { output_.write_text(text, ItemEnding::line_end); }
    void piece(const Text& text) { output_.write_text(text, ItemEnding::same_line); }

    RunState& state_;
    ConsoleScreen& screen_;
    Output& output_;
    KeyboardEntry& entry_;
    Commands& commands_;
    TerminalSession& session_;
};

}  // namespace bifolix
