#include "twoup/printer_step.hpp"

namespace bifolix {

void printer_statement(PrinterStepTrap& trap, Output& output,
                       std::initializer_list<PrinterItem> items) {
    trap.printer_step([&] {
        output.select_printer();
        for (const PrinterItem& item : items) output.write_text(item.text, item.ending);
        output.end_output();
    });
}

}  // namespace bifolix
