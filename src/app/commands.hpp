// The run's commands, each one named function on the run's records: the
// menu runs them by key (its table in menu.cpp), the command line runs those
// its options name (command_line_printing.cpp), so both take the same steps
// and send the same bytes. What each front end asks for first (a TAB width,
// a file name) it asks for its own way.
#pragma once

#include "console/entry.hpp"
#include "console/output.hpp"
#include "printer/printer_channel.hpp"
#include "system/text_file.hpp"
#include "text/number.hpp"
#include "twoup/file_printing.hpp"
#include "twoup/printer_step.hpp"
#include "twoup/run_state.hpp"

namespace bifolix {

class Commands {
public:
    Commands(RunState& state, Output& output, PrinterStepTrap& trap, PrinterChannel& printer,
             FilePrinting& file_printing)
        : state_(state),
          output_(output),
          trap_(trap),
          printer_(printer),
          file_printing_(file_printing) {}

    // 1: the printer's set-up sequence, which a network or CUPS printer gets
    // at the start of every job that follows; ELITE off.
    void initialise_printer();
    // 2: the header line (PAGINA) on or off.
    void switch_header();
    // 3: ELITE on or off: 48 blanks or 80 a page line.
    void switch_elite();
    // 4: the test line, its job ended.
    void test_printer();
    // 6 and 7.
    void printing_on() { state_.printer_on = 1; }
    void printing_off() { state_.printer_on = 0; }
    // 9, the width given.
    void set_tab_width(Number width) { state_.tab_width = width; }
    // Return: asks for a file's name, then print_file.
    SheetsEnd file_command(KeyboardEntry& entry) { return file_printing_.file_command(entry); }
    // The file given: its sheets shown and printed.
    SheetsEnd print_file(const FileToPrint& file) { return file_printing_.print_file(file); }

private:
    RunState& state_;
    Output& output_;
    PrinterStepTrap& trap_;
    PrinterChannel& printer_;
    FilePrinting& file_printing_;
};

// The run's end by SIGTERM, SIGHUP or SIGINT, for either front end: the open job
// ends with what it was given (so a CUPS job still prints it), within the
// time-out and a second; the files close; then whatever else is owed is given back.
void end_run_at_signal(PrinterChannel& printer, FileTable& files, double printer_timeout);

}  // namespace bifolix
