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
    linux_file_ = count.kind.line_ends == LineEnds::line_feed;
    // Counting one by one in single precision stops growing at 2^24.
    state_.line_count = static_cast<Number>(std::min<std::uint64_t>(count.lines, 1u << 24));
    if (count.pages == (count.lines + 79) / 80) {
        state_.sheet_count = to_number(state_.line_count / lines_per_sheet);
        if (whole_part(state_.sheet_count) != state_.sheet_count)
            state_.sheet_count =
                to_number(whole_part(to_number(state_.line_count / lines_per_sheet)) + 1.0);
    } else {
        // Form feeds broke pages: two pages a sheet.
        state_.sheet_count =
            static_cast<Number>(std::min<std::uint64_t>((count.pages + 1) / 2, 1u << 24));
    }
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
    lines_taken_ = 0;
    lines_cut_ = 0;
    state_.page_number = 1;
    clear_sheet(state_);
    files_.close_file(file_number);
    open_file(file);
    files_.set_kind(file_number, count.kind);
    state_.file_size = to_number(static_cast<double>(files_.file_length(file_number)));
}

// Only counted lines are taken: a file that grew since the count shows and
// prints nothing past it, and the lines a file lost since are blank slots.
int FilePrinting::fill_page(PageBuffer& page) {
    const int last = to_integer(state_.lines_per_page);
    const std::optional<std::size_t> tab = tab_columns(state_.tab_width);
    const Layout layout = linux_file_ ? Layout::linux_file : Layout::dos_file;
    int taken = 0;
    while (taken < last && lines_taken_ < lines_counted_) {
        // The quick way first, as many lines as it takes; the line it leaves, read_line
        // and the normaliser take.
        const auto room = std::min(
            {static_cast<std::uint64_t>(last - taken), lines_counted_ - lines_taken_,
             static_cast<std::uint64_t>(page.size() - 1) - static_cast<std::uint64_t>(taken)});
        const ShapedLines shaped = files_.read_shaped(
            file_number, &page.at(static_cast<std::size_t>(taken) + 1), room, tab, taken > 0);
        taken += static_cast<int>(shaped.lines);
        lines_taken_ += shaped.lines;
        lines_cut_ += shaped.cut;
        if (shaped.stop == ShapedLines::Stop::page_break) break;
        if (shaped.stop == ShapedLines::Stop::slots_filled) continue;
        if (shaped.stop == ShapedLines::Stop::at_end || files_.at_end(file_number)) {
            const std::uint64_t lost = std::min<std::uint64_t>(
                static_cast<std::uint64_t>(last - taken), lines_counted_ - lines_taken_);
            const Text blank = blanks(to_integer(state_.blank_width));
            for (int i = taken + 1; i <= taken + static_cast<int>(lost); ++i)
                page.at(static_cast<std::size_t>(i)).assign(blank.view());
            taken += static_cast<int>(lost);
            lines_taken_ += lost;
            break;
        }
        const LineRead read = files_.read_line(file_number, state_.line_text);
        if (read.has_line) {
            ++taken;
            ++lines_taken_;
            // The normalised line is built straight in its slot.
            if (normalise_into(state_.line_text.view(), state_.tab_width,
                               page.at(static_cast<std::size_t>(taken)), layout))
                ++lines_cut_;
        }
        // A page break on a page that holds no line yet starts no page.
        if (read.ends_page && taken > 0) break;
    }
    return taken;
}

SheetsEnd FilePrinting::run_sheets() {
    const auto slot = [](int i) { return static_cast<std::size_t>(i); };
    const auto count_shown_row = [&] { ++lines_shown_; };
    // Every counted line is on a page shown.
    const auto file_used_up = [&] { return lines_taken_ >= lines_counted_; };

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
        // A Linux file of form feeds alone has no line to show.
        if (files_.at_end(file_number) || (linux_file_ && lines_counted_ == 0)) {
            if (lines_shown_ == 0) return SheetsEnd::no_lines;
            // The file lost lines since they were counted: it ends here all the same.
            return end_of_file();
        }

        const int last = to_integer(state_.lines_per_page);
        const int left = fill_page(state_.left_page);
        const int right = file_used_up() ? 0 : fill_page(state_.right_page);
        // Beside a line of the right page the left slot is a whole half, so the
        // right page starts in column 81 whatever ELITE says.
        for (int i = left + 1; i <= right; ++i)
            state_.left_page.at(slot(i)).assign(blanks(static_cast<int>(normal_line_width)).view());
        // The other slots no line filled are blank: only they are cleared (the sheet
        // before left its lines there).
        if (right < last) {
            const Text blank = blanks(to_integer(state_.blank_width));
            for (int i = std::max(left, right) + 1; i <= last; ++i)
                state_.left_page.at(slot(i)).assign(blank.view());
            for (int i = right + 1; i <= last; ++i)
                state_.right_page.at(slot(i)).assign(blank.view());
        }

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

        // A sheet whose right page has no line ends after its left page's lines
        // (its first slot at least), showing right slot 1 once; any other shows
        // both pages whole, the last sheet's right page up to its last line.
        const int left_rows = right == 0 ? std::max(left, 1) : last;
        const int right_rows = right == 0 ? 1 : file_used_up() ? right : last;
        for (int i = 1; i <= left_rows; ++i) {
            if (state_.printer_on == 1) {
                send({{state_.left_page.at(slot(i)), ItemEnding::same_line},
                      {state_.right_page.at(slot(i)), ItemEnding::line_end}});
            }
            count_shown_row();
            show(state_.left_page.at(slot(i)));
        }

        for (int i = 1; i <= right_rows; ++i) {
            count_shown_row();
            show(state_.right_page.at(slot(i)));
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
    }
}

}  // namespace bifolix
