#include "twoup/file_printing.hpp"

#include <algorithm>

#include "twoup/normalise.hpp"

namespace bifolix {

namespace {
constexpr int file_number = 1;
constexpr double lines_per_sheet = 160;
// The header line is one printer line: past the sheet's width it would break.
constexpr std::size_t header_width = 160;
}  // namespace

// The file's name as the header shows it: a name too long for the line keeps
// its end, the part that tells files apart, after "...".
Text FilePrinting::header_name(std::size_t rest) const {
    const std::string_view name = state_.file_name.view();
    constexpr std::string_view file_word = "File ";
    constexpr std::string_view cut = "...";
    const std::size_t used = file_word.size() + rest;
    if (used + name.size() <= header_width) return state_.file_name;
    const std::size_t room =
        used + cut.size() < header_width ? header_width - used - cut.size() : 0;
    return Text(std::string(cut) + std::string(name.substr(name.size() - room)));
}

SheetsEnd FilePrinting::file_command(KeyboardEntry& entry) {
    files_.close_file(file_number);
    const Text name = entry.line_entry(" File ?  ");
    return print_file(FileToPrint{name, std::nullopt});
}

SheetsEnd FilePrinting::print_file(const FileToPrint& file) {
    scan_file(file);
    if (state_.line_count > 0) replies_.first_sheet(state_.sheet_count);
    const SheetsEnd end = run_sheets();
    trap_.printer_step([&] { printer_.end_job(); });  // a rendered job's document is written here
    printer_.device().set_job_title("Bifolix");
    return end;
}

void FilePrinting::open_file(const FileToPrint& file) {
    if (file.path) {
        files_.open_path(file_number, *file.path);
    } else {
        files_.open_for_reading(file_number, state_.file_name);
    }
}

void FilePrinting::scan_file(const FileToPrint& file) {
    files_.close_file(file_number);
    state_.file_name = file.name;
    printer_.device().set_job_title(state_.file_name.bytes());
    open_file(file);
    state_.line_count = 0;
    // One pass counts the lines and decides how the file is read.
    const LineCount count = files_.count_lines(file_number, text_mode_);
    lines_counted_ = count.lines;
    // Counting one by one in single precision stops growing at 2^24.
    state_.line_count = static_cast<Number>(std::min<std::uint64_t>(count.lines, 1u << 24));
    state_.sheet_count = to_number(state_.line_count / lines_per_sheet);
    if (whole_part(state_.sheet_count) != state_.sheet_count)
        state_.sheet_count =
            to_number(whole_part(to_number(state_.line_count / lines_per_sheet)) + 1.0);
    show("");
    show_piece(" File ");
    show_piece(state_.file_name);
    show_piece(" di ");
    output_.write_number(state_.line_count, ItemEnding::same_line);
    show_piece("  linee e di ");
    output_.write_number(state_.sheet_count, ItemEnding::same_line);
    show(" Pagine");
    state_.file_size = 0;
    lines_shown_ = 0;
    state_.page_number = 1;
    clear_sheet(state_);
    files_.close_file(file_number);
    open_file(file);
    files_.set_kind(file_number, count.kind);
    state_.file_size = to_number(static_cast<double>(files_.file_length(file_number)));
}

void FilePrinting::fill_page(PageBuffer& page, std::uint64_t lines_before) {
    const int last = to_integer(state_.lines_per_page);
    for (int i = 1; i <= last; ++i) {
        // Only counted lines are read: a file that grew since the count
        // shows and prints nothing past it.
        const bool counted = lines_before + static_cast<std::uint64_t>(i) <= lines_counted_;
        if (!counted || files_.at_end(file_number)) continue;
        files_.read_line(file_number, state_.line_text);
        // The normalised line is built straight in its slot.
        normalise_into(state_.line_text.view(), state_.tab_width,
                       page.at(static_cast<std::size_t>(i)));
    }
}

SheetsEnd FilePrinting::run_sheets() {
    const auto slot = [](int i) { return static_cast<std::size_t>(i); };
    const auto advance_next_line = [&] { ++lines_shown_; };
    // Every counted line shown, exact past the single-precision range.
    const auto file_used_up = [&] { return lines_shown_ >= lines_counted_; };

    const auto end_of_file = [&] {
        show("");
        output_.write_text(" Fine del file ", ItemEnding::next_zone);
        show(state_.file_name);
        show("");
        return SheetsEnd::end_of_file;
    };

    const Text empty;
    const Text form_feed = char_text(12);
    const auto send = [&](std::initializer_list<PrinterItem> items) {
        printer_statement(trap_, output_, items);
    };

    for (;;) {
        if (files_.at_end(file_number)) {
            if (lines_shown_ == 0) return SheetsEnd::no_lines;
            // The file lost lines since they were counted: it ends here all the same.
            return end_of_file();
        }

        // A sheet starts with every line shown so far read.
        const auto page_lines = static_cast<std::uint64_t>(to_integer(state_.lines_per_page));
        fill_page(state_.left_page, lines_shown_);
        if (!files_.at_end(file_number)) fill_page(state_.right_page, lines_shown_ + page_lines);

        if (state_.header_flag() == "1") {
            // Three readings of the clock, in this order (the operands of + have none): across
            // midnight the date mixes the two days piece by piece.
            const Text day = substring(current_date_text(clock_), 4, 3);
            const Text month = substring(current_date_text(clock_), 1, 3);
            const Text year = substring(current_date_text(clock_), 7, 32767);
            state_.header_date = day + month + year;
            const Text after_name = Text("  Byte ") + number_text(state_.file_size) + "   " +
                                    state_.header_date + "  " + current_time_text(clock_) +
                                    "  Pagina n." + number_text(state_.page_number) + " di " +
                                    number_text(state_.sheet_count);
            state_.header_line = Text("File ") + header_name(after_name.size()) + after_name;
            show(state_.header_line);
            show("");
            if (state_.printer_on == 1) {
                send({{state_.header_line, ItemEnding::line_end}});
                send({{empty, ItemEnding::line_end}});
            }
        }

        state_.page_number = to_number(double{state_.page_number} + 1);

        if (state_.printer_on == 1) {
            send({{empty, ItemEnding::line_end}});
        }

        const int last = to_integer(state_.lines_per_page);
        for (int i = 1; i <= last; ++i) {
            if (state_.printer_on == 1) {
                send({{state_.left_page.at(slot(i)), ItemEnding::same_line},
                      {state_.right_page.at(slot(i)), ItemEnding::line_end}});
            }
            advance_next_line();
            show(state_.left_page.at(slot(i)));
            if (file_used_up()) break;
        }

        for (int i = 1; i <= last; ++i) {
            advance_next_line();
            show(state_.right_page.at(slot(i)));
            if (file_used_up()) break;
        }

        if (state_.printer_on == 1) {
            send({{form_feed, ItemEnding::same_line}});
        }

        if (file_used_up()) return end_of_file();

        show_piece(" Premi Return per pagina n.");
        output_.write_number(state_.page_number, ItemEnding::same_line);
        show_piece(" di ");
        output_.write_number(state_.sheet_count, ItemEnding::same_line);
        show_piece("   P=Stampa 0=Esce  ");

        state_.command = replies_.reply(state_.page_number, state_.sheet_count);
        if (state_.command == "0") return SheetsEnd::reply_0;
        if (upper_case(state_.command) == "P") state_.printer_on = 1;
        clear_sheet(state_);
    }
}

}  // namespace bifolix
