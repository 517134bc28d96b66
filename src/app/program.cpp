#include "app/program.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace bifolix {

namespace {

// The grid when the output is not a terminal.
constexpr int stream_rows = 25;

}  // namespace

Program::Program(const Settings& settings, bool terminal_in, bool terminal_out, int rows)
    : session_(STDIN_FILENO, STDOUT_FILENO, terminal_in, terminal_out,
               terminal_out ? rows : stream_rows),
      screen_(terminal_out ? rows : stream_rows, session_.back_end()),
      printer_(settings.printer, settings.printer_timeout, &session_),
      output_(screen_, printer_),
      entry_(screen_, output_, session_),
      files_(NameRules{.cp437_to_utf8 = terminal_in && settings.utf8_names}),
      trap_(state_, output_, entry_, printer_),
      replies_(entry_),
      file_printing_(state_, output_, files_, clock_, trap_, printer_, settings.text_mode,
                     replies_),
      commands_(state_, output_, trap_, printer_, file_printing_),
      menu_(state_, screen_, output_, entry_, commands_, session_),
      signal_end_([this, timeout = settings.printer_timeout] {
          end_run_at_signal(printer_, files_, timeout);
      }) {
    session_.attach(screen_);
    printer_.device().refuse_standard_output(true);       // the screen goes there
    printer_.device().set_rendering(settings.rendering);  // a PDF file put in place after every job
}

int Program::run() {
    std::optional<Error> fatal;
    try {
        fatal = start_up();
        if (!fatal) fatal = run_menu();
    } catch (const BreakKey&) {
        // The entry wrote "*Interruzione*"; the run ends as at command 0.
    }
    if (fatal) fatal_report(*fatal);
    close_all_files();
    session_.end(screen_);
    return fatal ? 1 : 0;
}

std::optional<Error> Program::start_up() {
    try {
        printer_.set_printer_width(170);
        set_start_values(state_);
    } catch (const Error& error) {
        return error;  // the trap is not installed yet
    }
    trap_.install();
    return std::nullopt;
}

std::optional<Error> Program::run_menu() {
    for (;;) {
        try {
            menu_.run_from_recovery_point();
            return std::nullopt;
        } catch (const Error& error) {
            if (std::optional<Error> fatal = trap_.take(error)) return fatal;
        }
    }
}

void Program::fatal_report(const Error& error) {
    char position[16];
    std::snprintf(position, sizeof position, "%04X:%04X", trap_.in_trap() ? 1u : 0u,
                  static_cast<unsigned>(error.number()) & 0xFFFFu);
    const std::string line = std::string(error_text(error.number())) +
                             " nel riga 0 del modulo BIFOLIX  all'indirizzo " + position;
    screen_.new_line();
    // In a stream it is one line; on a terminal it wraps like any output.
    if (!session_.write_whole_line(line)) {
        screen_.put_bytes(line);
        screen_.new_line();
    }
    if (session_.interactive()) {
        screen_.new_line();
        screen_.put_bytes("Premere un tasto per tornare al sistema");
        session_.discard_waiting();
        session_.next_key();  // nothing to wait for once the keyboard is gone
        screen_.new_line();
    }
}

// Every open file, then the printer.
void Program::close_all_files() {
    files_.close_all_files();
    printer_.close_printer();
}

}  // namespace bifolix
