#include "app/program.hpp"

#include <unistd.h>

#include <cstdio>

#include "console/stream_output.hpp"

namespace bifolix {

namespace {

constexpr int stream_rows = 25;
constexpr int cursor_report_timeout_ms = 500;

std::unique_ptr<ScreenBackEnd> make_back_end(bool terminal_out, int rows) {
    if (terminal_out)
        return std::make_unique<TerminalRenderer>(STDOUT_FILENO, rows,
                                                  terminal_kind_from_environment());
    return std::make_unique<StreamOutput>(STDOUT_FILENO, stream_rows - 1);
}

std::unique_ptr<KeySource> make_keys(bool terminal_in) {
    if (terminal_in) return std::make_unique<TerminalKeyboard>(STDIN_FILENO);
    return std::make_unique<StreamKeyboard>(STDIN_FILENO);
}

}  // namespace

Program::Program(const Settings& settings, bool terminal_in, bool terminal_out, int rows)
    : terminal_in_(terminal_in),
      terminal_out_(terminal_out),
      back_end_(make_back_end(terminal_out, rows)),
      renderer_(terminal_out ? static_cast<TerminalRenderer*>(back_end_.get()) : nullptr),
      screen_(terminal_out ? rows : stream_rows, *back_end_),
      printer_(settings.printer_path, settings.printer_timeout),
      output_(screen_, printer_),
      keys_(make_keys(terminal_in)),
      terminal_keys_(terminal_in ? static_cast<TerminalKeyboard*>(keys_.get()) : nullptr),
      entry_(output_, *keys_),
      files_([this] { printer_.close_printer(); },
             NameRules{.cp437_to_utf8 = terminal_in && settings.utf8_names}),
      trap_(state_, output_, entry_),
      file_printing_(state_, output_, entry_, files_, clock_, trap_, settings.text_mode),
      menu_(state_, output_, entry_, trap_,
            MenuCommands{[this] {
                             return file_printing_.file_command() == SheetsEnd::end_of_file
                                        ? MenuStart::redraw
                                        : MenuStart::with_clear;
                         },
                         [this](const Text& command) { run_shell_command(command, *this); }}) {
    printer_.device().set_before_wait([this] { back_end_->flush(); });
    if (renderer_) {
        set_signal_reset_bytes(STDOUT_FILENO, renderer_->give_back_bytes());
        renderer_->take_terminal();
    }
    if (terminal_in_) raw_mode_.emplace(STDIN_FILENO);
    install_exit_signal_handlers();
}

Program::~Program() = default;

int Program::run() {
    try {
        start_up();
        for (;;) {
            try {
                menu_.run_from_recovery_point();
            } catch (const Error& error) {
                trap_.take(error);
            }
        }
    } catch (const EndOfRun&) {
    } catch (const Error& error) {
        fatal_report(error);
    }
    end_of_run();
    return 0;
}

void Program::start_up() {
    printer_.set_printer_width(170);
    state_.esc = char_text(27);
    state_.lines_per_page = 80;
    state_.tab_width = 8;
    state_.blank_width = 80;
    const auto slots = static_cast<std::size_t>(to_integer(state_.lines_per_page)) + 1;
    state_.left_page.assign(slots, Text());
    state_.right_page.assign(slots, Text());
    state_.printer_on = 0;
    clear_sheet(state_);
    trap_.install();
}

void Program::fatal_report(const Error& error) {
    char position[16];
    std::snprintf(position, sizeof position, "%04X:%04X", trap_.in_trap() ? 1u : 0u,
                  static_cast<unsigned>(error.number()) & 0xFFFFu);
    screen_.new_line();
    screen_.put_bytes(error_text(error.number()));
    screen_.put_bytes(" nel riga 0 del modulo BIFOLIX  all'indirizzo ");
    screen_.put_bytes(position);
    screen_.new_line();
    if (terminal_in_ && terminal_out_) {
        screen_.new_line();
        screen_.put_bytes("Premere un tasto per tornare al sistema");
        back_end_->flush();
        keys_->discard_waiting();
        try {
            keys_->next_key();
        } catch (const Error&) {
            // the keyboard is gone; there is nothing left to wait for
        }
        screen_.new_line();
    }
}

void Program::hand_over() {
    if (renderer_) renderer_->give_back_terminal(screen_.cursor_row(), screen_.cursor_column());
    back_end_->flush();
    if (raw_mode_) raw_mode_->restore();
}

void Program::take_back() {
    if (raw_mode_) raw_mode_->enter();
    if (!renderer_) return;
    // Ask where the command left the cursor before the scroll region moves it home.
    std::optional<std::pair<int, int>> position;
    if (terminal_keys_) {
        renderer_->request_cursor_position();
        position = terminal_keys_->read_cursor_report(cursor_report_timeout_ms);
    }
    renderer_->take_terminal();
    if (!position) return;  // unknown: go on where the program's own output stopped
    const auto [row, column] = *position;
    screen_.move_cursor(row, std::min(column, ConsoleScreen::columns));
    if (row > screen_.window_rows()) screen_.new_line();
}

void Program::end_of_run() {
    files_.close_all_files();
    if (renderer_) {
        const int row =
            screen_.cursor_column() > 1 ? screen_.cursor_row() + 1 : screen_.cursor_row();
        renderer_->give_back_terminal(row, 1);
    } else {
        back_end_->flush();
    }
    if (raw_mode_) raw_mode_->restore();
}

}  // namespace bifolix
