// The file command: asks for a name, counts the file's lines and sheets,
// opens it again and shows it sheet by sheet (all left-page lines, then all
// right-page lines), sending each sheet to the printer while printing is on,
// with the prompt between sheets. A sheet is two logical pages of up to 80
// lines; in a Linux file a form feed ends a page early.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/entry.hpp"
#include "console/output.hpp"
#include "printer/printer_channel.hpp"
#include "system/clock.hpp"
#include "system/text_file.hpp"
#include "twoup/printer_step.hpp"
#include "twoup/run_state.hpp"

namespace bifolix {

// How the sheets of a file end: the file used up, the reply 0 at the
// prompt, or a file without lines (which ends the run).
enum class SheetsEnd { end_of_file, reply_0, no_lines };

// What comes between two sheets: the reply to the prompt (Return, P, 0).
class SheetReplies {
public:
    // Before the first sheet of a file with lines, `sheets` in all.
    virtual void first_sheet(Number /*sheets*/) {}
    // `next` is the number of the sheet to come, of `sheets`.
    virtual Text reply(Number next, Number sheets) = 0;

protected:
    ~SheetReplies() = default;
};

// The reply typed at the keyboard, right after the prompt.
class TypedReplies final : public SheetReplies {
public:
    explicit TypedReplies(KeyboardEntry& entry) : entry_(entry) {}
    Text reply(Number, Number) override { return entry_.text_entry(""); }

private:
    KeyboardEntry& entry_;
};

// A file to print: its name as shown (the count line, the header) and, when
// it is no name the user typed, the path to open as it is.
struct FileToPrint {
    Text name;
    std::optional<std::string> path;
};

class FilePrinting {
public:
    FilePrinting(RunState& state, Output& output, FileTable& files, Clock& clock,
                 PrinterStepTrap& trap, PrinterChannel& printer, TextMode text_mode,
                 SheetReplies& replies)
        : state_(state),
          output_(output),
          files_(files),
          clock_(clock),
          trap_(trap),
          printer_(printer),
          text_mode_(text_mode),
          replies_(replies) {}

    // The file command: asks for the name, then print_file.
    SheetsEnd file_command(KeyboardEntry& entry);
    // Counts the file's lines and sheets and shows it sheet by sheet, sent to
    // the printer while printing is on; a network or CUPS printer's job ends
    // with it (an error leaves ending it to whoever takes the error).
    SheetsEnd print_file(const FileToPrint& file);
    // Counts the lines and sheets, and opens the file again for the sheets.
    void scan_file(const FileToPrint& file);
    // The sheets, from the file as scan_file left it.
    SheetsEnd run_sheets();
    // The lines of the file's sheets so far that were longer than 80 columns laid out.
    std::uint64_t lines_cut() const { return lines_cut_; }

private:
    // The next logical page of the file into slots 1 to 80; the slots it takes.
    int fill_page(PageBuffer& page);
    void show(const Text& text) { output_.write_text(text, ItemEnding::line_end); }
    void show_piece(const Text& text) { output_.write_text(text, ItemEnding::same_line); }

    void open_file(const FileToPrint& file);
    // The name for a header whose other parts take `rest` bytes.
    Text header_name(std::size_t rest) const;

    RunState& state_;
    Output& output_;
    FileTable& files_;
    Clock& clock_;
    PrinterStepTrap& trap_;
    PrinterChannel& printer_;
    TextMode text_mode_;
    SheetReplies& replies_;
    // The counts, exact for any file: a single-precision count of lines stops
    // growing at 16,777,216 and could not end the loop.
    std::uint64_t lines_counted_ = 0;
    std::uint64_t lines_shown_ = 0;  // the rows shown
    std::uint64_t lines_taken_ = 0;  // the counted lines put on pages
    std::uint64_t lines_cut_ = 0;
    bool linux_file_ = false;  // read by the line-feed reading
};

}  // namespace bifolix
