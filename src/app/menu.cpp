#include "app/menu.hpp"

#include "printer/printer_commands.hpp"

namespace bifolix {

void Menu::run_from_recovery_point() {
    state_.page_number = 1;
    state_.header_flag() = "";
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
    screen_.set_colours(7, 1, 1);
    line("");
    line("");
    state_.command = entry_.line_entry(" Scegli il Comando ");
    line("");
    return dispatch();
}

MenuNext Menu::dispatch() {
    const Text& command = state_.command;
    if (command == "2") {
        state_.header_flag() = state_.header_flag() == "1" ? "2" : "1";
        return MenuNext::menu_with_clear;
    }
    if (command == "0") return MenuNext::end_of_run;
    if (command == "1") {
        // A network or CUPS printer gets the sequence at the start of the job that follows.
        printer_.device().hold_for_next_job(true);
        printer_setup(output_, trap_, state_.esc);
        printer_.device().hold_for_next_job(false);
        state_.blank_width = 80;
        clear_sheet(state_);
        return MenuNext::menu_redraw;
    }
    if (command == "4") {
        printer_test(output_, trap_, state_.printer_on);
        trap_.printer_step([&] { printer_.end_job(); });
        return MenuNext::menu_redraw;
    }
    if (command == "5") return MenuNext::menu_with_clear;
    if (command == "3") {
        state_.blank_width = state_.blank_width == 80 ? 48 : 80;
        clear_sheet(state_);
        return MenuNext::menu_with_clear;
    }
    if (command == "9") {
        line("");
        state_.tab_width = entry_.number_entry(" Nuovo Valore TAB ?  ");
        return MenuNext::menu_with_clear;
    }
    if (command == "6") {
        state_.printer_on = 1;
        return MenuNext::menu_with_clear;
    }
    if (command == "7") {
        state_.printer_on = 0;
        return MenuNext::menu_with_clear;
    }
    if (command == "8") {
        state_.shell_line = entry_.text_entry(" Comando DOS ?  ");
        if (!(state_.shell_line == "")) run_shell_command(state_.shell_line, terminal_);
        return MenuNext::menu_redraw;
    }
    return file_command();
}

MenuNext Menu::file_command() {
    switch (file_printing_.file_command(entry_)) {
        case SheetsEnd::end_of_file:
            return MenuNext::menu_redraw;
        case SheetsEnd::reply_0:
            return MenuNext::menu_with_clear;
        case SheetsEnd::no_lines:
            break;
    }
    return MenuNext::end_of_run;
}

}  // namespace bifolix
