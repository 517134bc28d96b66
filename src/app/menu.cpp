/*
 * Draws the menu with its status line, reads one line of input and passes it to the matching
 * command. Each handler returns a MenuNext, which goes back through dispatch and menu_redraw to
 * the loop in run_from_recovery_point. Handlers therefore ask for the next drawing instead of
 * calling it, and the call stack does not grow with the number of commands. The status line is
 * worked out from state_ at each drawing, so a changed setting shows as soon as the menu is drawn
 * again.
 */
#include "app/menu.hpp"

#include "system/shell.hpp"

namespace bifolix {

// Entered again after each trapped error that is not fatal, so the resets below also run then. The
// printer switch and the TAB width are not reset here.
void Menu::run_from_recovery_point() {
    state_.page_number = 1;
    state_.header_flag() = "";
    // 80 is the width that the status line shows as ELITE off.
    state_.blank_width = 80;
    MenuNext next = MenuNext::menu_with_clear;
    while (next != MenuNext::end_of_run)
        next = next == MenuNext::menu_with_clear ? menu_with_clear() : menu_redraw();
}

MenuNext Menu::menu_with_clear() {
    screen_.set_colours(7, 1, 1);
    screen_.clear_screen();
    return menu_redraw();
}

MenuNext Menu::menu_redraw() {
    line("");
    line(state_.printer_on == 0 ? " Stampante NON Pronta !!!!!" : " Stampante OK !!");
    line("");
    line(" Bifolix per Canon BJC 610  by Tarvo, v.1.0");
    line("");
    line(" 1=Iniz Prn     2=Pagina Data etc");
    line(" 3=Elite        4=Prova Prn");
    line(" 5=Cls          6=Prn ON   7=Prn OFF");
    line(" 8=Dos          9=Cambia TAB");
    line(" 0=Esce         Return=Legge/Stampa ");
    line("");
    screen_.set_colours(4, 2, 1);
    line("");
    piece(" PAGINA=");
    piece(state_.header_flag() == "1" ? "ON  " : "OFF  ");
    piece("ELITE=");
    piece(state_.blank_width == 80 ? "OFF  " : "ON   ");
    piece(" STAMPANTE=");
    piece(state_.printer_on == 1 ? "ON  " : "OFF  ");
    piece("TAB =");
    output_.write_number(state_.tab_width, ItemEnding::same_line);
    // menu_redraw sets no colours at its start, so without a clear the next menu relies on this
    // reset.
    screen_.set_colours(7, 1, 1);
    line("");
    line("");
    state_.command = entry_.line_entry(" Scegli il Comando ");
    line("");
    return dispatch();
}

// Any other text (Return alone among them) is a file command.
const Menu::Command Menu::commands_by_key[] = {
    {"0", &Menu::end_run},             // ends the run
    {"1", &Menu::initialise_printer},  // sends the printer its set-up sequence; ELITE off
    {"2", &Menu::switch_header},       // switches the header line on or off
    {"3", &Menu::switch_elite},        // switches ELITE on or off
    {"4", &Menu::test_printer},        // prints the test line
    {"5", &Menu::clear_screen},        // clears the screen
    {"6", &Menu::printing_on},         // switches printing on
    {"7", &Menu::printing_off},        // switches printing off
    {"8", &Menu::shell_command},       // runs a command line of the command interpreter
    {"9", &Menu::tab_width},           // asks for the TAB width
};

// The whole line must equal a key: "1" initialises the printer, while "10" matches nothing and
// goes to file_command.
MenuNext Menu::dispatch() {
    for (const Command& command : commands_by_key)
        if (state_.command.view() == command.key) return (this->*command.run)();
    return file_command();
}

MenuNext Menu::end_run() { return MenuNext::end_of_run; }

MenuNext Menu::initialise_printer() {
    commands_.initialise_printer();
    return MenuNext::menu_redraw;
}

MenuNext Menu::switch_header() {
    commands_.switch_header();
    return MenuNext::menu_with_clear;
}

MenuNext Menu::switch_elite() {
    commands_.switch_elite();
    return MenuNext::menu_with_clear;
}

MenuNext Menu::test_printer() {
    commands_.test_printer();
    return MenuNext::menu_redraw;
}

MenuNext Menu::clear_screen() { return MenuNext::menu_with_clear; }

MenuNext Menu::printing_on() {
    commands_.printing_on();
    return MenuNext::menu_with_clear;
}

MenuNext Menu::printing_off() {
    commands_.printing_off();
    return MenuNext::menu_with_clear;
}

MenuNext Menu::shell_command() {
    state_.shell_line = entry_.text_entry(" Comando DOS ?  ");
    // An empty reply runs nothing, and the terminal is not handed over.
    if (!(state_.shell_line == ""))
        run_shell_command(
            state_.shell_line, [&] { session_.hand_over(screen_); },
            [&] { session_.take_back(screen_); });
    return MenuNext::menu_redraw;
}

MenuNext Menu::tab_width() {
    line("");
    // number_entry asks again until it can read a number, so no unreadable reply gets this far.
    commands_.set_tab_width(entry_.number_entry(" Nuovo Valore TAB ?  "));
    return MenuNext::menu_with_clear;
}

MenuNext Menu::file_command() {
    switch (commands_.file_command(entry_)) {
        case SheetsEnd::end_of_file:
            return MenuNext::menu_redraw;
        case SheetsEnd::reply_0:
            return MenuNext::menu_with_clear;
        // Leaves the switch for the return below, which ends the run.
        case SheetsEnd::no_lines:
            break;
    }
    return MenuNext::end_of_run;
}

}  // namespace bifolix
