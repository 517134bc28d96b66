#include "app/commands.hpp"

#include "text/exit_signal.hpp"
#include "twoup/printer_commands.hpp"

namespace bifolix {

void Commands::initialise_printer() {
    // Bytes gathered before the set-up sequence are not kept with it for later jobs.
    trap_.printer_step([&] { printer_.hand_over(); });
    {
        const HoldForNextJob hold(printer_.device());
        printer_setup(output_, trap_, state_.esc);
    }
    state_.blank_width = 80;
    clear_sheet(state_);
}

void Commands::switch_header() { state_.header_flag() = state_.header_flag() == "1" ? "2" : "1"; }

void Commands::switch_elite() {
    state_.blank_width = state_.blank_width == 80 ? 48 : 80;
    clear_sheet(state_);
}

void Commands::test_printer() {
    printer_test(output_, trap_, state_.printer_on);
    trap_.printer_step([&] { printer_.end_job(); });  // a rendered job's document is written here
}

void end_run_at_signal(PrinterChannel& printer, FileTable& files, double printer_timeout) {
    bound_signal_end(printer_timeout + 1);
    printer.end_at_signal();
    files.close_all_files();
    give_back_for_signal_end();
}

}  // namespace bifolix
