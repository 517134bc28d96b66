// The error trap. A printer fault (25 or 27) in a printer step switches the
// printer off, is told in three lines, and the program goes on with the
// next step; every other error is shown by number and, after Return, the
// menu restarts from its recovery point. An error while the trap's own
// steps run is not taken: it ends the run with the fatal report.
#pragma once

#include "app/run_state.hpp"
#include "console/entry.hpp"
#include "console/output.hpp"
#include "text/error.hpp"

namespace bifolix {

class ErrorTrap final : public PrinterStepTrap {
public:
    ErrorTrap(RunState& state, Output& output, KeyboardEntry& entry)
        : state_(state), output_(output), entry_(entry) {}

    void install() { installed_ = true; }
    bool installed() const { return installed_; }
    bool in_trap() const { return in_trap_; }

    // Runs one printer step. A fault 25 or 27 is absorbed here and the
    // caller goes on with its next step; any other error passes on.
    void printer_step(const std::function<void()>& step) override {
        try {
            step();
        } catch (const Error& e) {
            if (in_trap_ || !is_printer_fault(e.number())) throw;
            absorb_printer_fault();
        }
    }

    // Takes an error that abandoned the current command: shows its number and
    // waits for Return; the caller then resumes at the recovery point.
    // Rethrows when the trap cannot take it (not installed, or busy).
    void take(const Error& error);

    static bool is_printer_fault(int number) {
        return number == err::device_fault || number == err::out_of_paper;
    }

private:
    void absorb_printer_fault();

    RunState& state_;
    Output& output_;
    KeyboardEntry& entry_;
    bool installed_ = false;
    bool in_trap_ = false;
};

}  // namespace bifolix
