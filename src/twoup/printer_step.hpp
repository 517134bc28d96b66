// Printer steps: one printer statement (the printer selected, its items
// written, the statement ended) run as one step under the error trap, which
// absorbs a printer fault so that the caller goes on with its next step.
#pragma once

#include <functional>
#include <initializer_list>

#include "console/output.hpp"
#include "text/text.hpp"

namespace bifolix {

class PrinterStepTrap {
public:
    // Runs `step`; a fault 25 or 27 raised in it is absorbed, any other error passes on.
    virtual void printer_step(const std::function<void()>& step) = 0;

protected:
    ~PrinterStepTrap() = default;
};

struct PrinterItem {
    const Text& text;
    ItemEnding ending;
};

// One printer statement as one step: select_printer, the items, end_output.
void printer_statement(PrinterStepTrap& trap, Output& output,
                       std::initializer_list<PrinterItem> items);

}  // namespace bifolix
