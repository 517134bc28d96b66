// The error trap. A printer fault (25 or 27) in a printer step switches the
// printer off, is told in three lines, and the program goes on with the
// next step (the printer-step rule, twoup/printer_step.hpp); every other
// error is shown by number and, after Return, the menu restarts from its
// recovery point. An error while the trap's own steps run is not taken: it
// ends the run with the fatal report.
#pragma once

#include <optional>

#include "console/entry.hpp"
#include "console/output.hpp"
#include "printer/printer_channel.hpp"
#include "text/error.hpp"
#include "twoup/printer_step.hpp"
#include "twoup/run_state.hpp"

namespace bifolix {

class ErrorTrap final : public PrinterStepRule {
public:
    ErrorTrap(RunState& state, Output& output, KeyboardEntry& entry, PrinterChannel& printer)
        : PrinterStepRule(state, output), entry_(entry), printer_(printer) {}

    void install() { installed_ = true; }
    bool installed() const { return installed_; }
    bool in_trap() const { return in_trap_; }

    // Takes an error that abandoned the current command (which ends its
    // printer statement and its job): shows its number and
    // waits for Return, and the caller resumes at the recovery point. The
    // error that must end the run with the fatal report instead, when the
    // trap cannot take this one (not installed, or busy) or its pause fails.
    std::optional<Error> take(const Error& error);

private:
    bool takes_faults() const override { return !in_trap_; }
    void tell_printer_fault(int number) override;

    KeyboardEntry& entry_;
    PrinterChannel& printer_;
    bool installed_ = false;
    bool in_trap_ = false;
};

}  // namespace bifolix
