// Printer steps: one printer statement (the printer selected, its items
// written, the statement ended) run as one step under the printer-step rule,
// which absorbs a printer fault so that the caller goes on with its next step.
// The menu and the command line keep the one rule; each tells a fault its way.
#pragma once

#include <functional>
#include <initializer_list>

#include "console/output.hpp"
#include "text/text.hpp"
#include "twoup/run_state.hpp"

namespace bifolix {

class PrinterStepTrap {
public:
    // Runs `step`; a fault 25 or 27 raised in it is absorbed, any other error passes on.
    virtual void printer_step(const std::function<void()>& step) = 0;

protected:
    ~PrinterStepTrap() = default;
};

// The rule: the statement an error leaves open is ended; a fault 25 or 27
// switches printing off and is told, and the caller goes on with its next
// step; any other error passes on.
class PrinterStepRule : public PrinterStepTrap {
public:
    PrinterStepRule(RunState& state, Output& output) : state_(state), output_(output) {}

    void printer_step(const std::function<void()>& step) final;

    static bool is_printer_fault(int number);

protected:
    ~PrinterStepRule() = default;

    // False while a fault cannot be taken (the menu's trap, busy with its own
    // steps): then it passes on like any other error.
    virtual bool takes_faults() const { return true; }
    // Printing is off after fault `number`: how that is told.
    virtual void tell_printer_fault(int number) = 0;

    RunState& state_;
    Output& output_;
};

struct PrinterItem {
    const Text& text;
    ItemEnding ending;
};

// One printer statement as one step: select_printer, the items, end_output.
void printer_statement(PrinterStepTrap& trap, Output& output,
                       std::initializer_list<PrinterItem> items);

}  // namespace bifolix
