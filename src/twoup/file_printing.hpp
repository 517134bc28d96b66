// The file command: asks for a name, counts the file's lines and sheets,
// opens it again and shows it sheet by sheet (all left-page lines, then all
// right-page lines), sending each sheet to the printer while printing is on,
// with the prompt between sheets.
#pragma once

#include <cstdint>

#include "app/run_state.hpp"
#include "console/entry.hpp"
#include "console/output.hpp"
#include "system/clock.hpp"
#include "system/text_file.hpp"
#include "text/error.hpp"

namespace bifolix {

enum class SheetsEnd { end_of_file, reply_0 };

class FilePrinting {
public:
    FilePrinting(RunState& state, Output& output, KeyboardEntry& entry, FileTable& files,
                 Clock& clock, PrinterStepTrap& trap, TextMode text_mode)
        : state_(state),
          output_(output),
          entry_(entry),
          files_(files),
          clock_(clock),
          trap_(trap),
          text_mode_(text_mode) {}

    // The file command up to the end of the file or the reply 0. A file
    // without lines ends the run.
    SheetsEnd file_command();

private:
    SheetsEnd run_sheets();
    // The next lines of the file into slots 1 to 80; `lines_before` were read before them.
    void fill_page(PageBuffer& page, std::uint64_t lines_before);
    void show(const Text& text) { output_.write_text(text, ItemEnding::line_end); }
    void show_piece(const Text& text) { output_.write_text(text, ItemEnding::same_line); }

    RunState& state_;
    Output& output_;
    KeyboardEntry& entry_;
    FileTable& files_;
    Clock& clock_;
    PrinterStepTrap& trap_;
    TextMode text_mode_;
    // The counts, exact for any file: the single-precision line_count and
    // next_line stop growing at 16,777,216 and could not end the loop.
    std::uint64_t lines_counted_ = 0;
    std::uint64_t lines_shown_ = 0;
};

}  // namespace bifolix
