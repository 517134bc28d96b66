// The ESC/P interpreter: control codes, the commands it acts on, and a table of every other
// command's parameter bytes so that none of them prints. It follows the 24-pin ESC/P printers
// where ESC/P 2 and older references differ; each choice is said where it is made.
#include "escp/page_model.hpp"

#include <algorithm>
#include <array>

namespace bifolix {

namespace {

constexpr std::uint8_t esc = 27;

// Not an ESC code (those of 128 and above are undefined): the header of each character that
// ESC & defines, read as a command of its own.
constexpr std::uint8_t user_char_header = 0x80 | '&';

// Horizontal tabs: every 8 characters of 10 cpi from the left margin, as the 24-pin printers
// set them at reset; a later change of pitch does not move them. (Some 9-pin printers count
// the stops in the current pitch instead.) No command sets other stops.
constexpr int tab_stop = 8 * 36;

// The narrowest line the margins may leave: one double-width 10 cpi character.
constexpr int narrowest_line = 72;

// How many parameter bytes each ESC command takes.
enum class Params : std::uint8_t {
    undefined,      // not an ESC/P command: ESC and its code only
    none,           // no parameter
    one,            // n
    two,            // n m, nL nH
    three,          // ESC : 0 n m, ESC X m nL nH
    page_length,    // ESC C n, or ESC C 0 n
    tab_list,       // ESC B, ESC D: up to a 0 or a value below the one before
    channel_tabs,   // ESC b c, then a tab list
    counted,        // ESC K L Y Z: nL nH, then n bytes
    counted_twice,  // ESC ^ m nL nH, then 2n bytes (9-dot columns)
    bit_image,      // ESC * m nL nH, then n columns of 1, 3 or 6 bytes
    extended,       // ESC ( c nL nH, then n bytes
    user_chars,     // ESC & 0 n m, then for each character a0 a1 a2 and 3 * a1 bytes (24-pin)
    raster,         // ESC . c v h m nL nH, then m rows of (n + 7) / 8 bytes, maybe run-length coded
};

constexpr std::array<Params, 256> make_table() {
    std::array<Params, 256> t{};  // undefined
    for (char c : {'#', '0', '1', '2', '4', '5', '6', '7', '8', '9', '<', '=',
                   '>', '@', 'E', 'F', 'G', 'H', 'M', 'O', 'P', 'T', 'g'})
        t[static_cast<std::uint8_t>(c)] = Params::none;
    t[14] = Params::none;  // ESC SO
    t[15] = Params::none;  // ESC SI
    t[25] = Params::one;   // ESC EM n
    for (char c : {' ', '!', '%', '+', '-', '/', '3', 'A', 'I', 'J', 'N', 'Q', 'R', 'S', 'U',
                   'W', 'a', 'i', 'j', 'k', 'l', 'm', 'p', 'q', 'r', 's', 't', 'w', 'x'})
        t[static_cast<std::uint8_t>(c)] = Params::one;
    for (char c : {'$', '?', '\\', 'c', 'e', 'f'}) t[static_cast<std::uint8_t>(c)] = Params::two;
    t[':'] = Params::three;
    t['X'] = Params::three;
    t['C'] = Params::page_length;
    t['B'] = Params::tab_list;
    t['D'] = Params::tab_list;
    t['b'] = Params::channel_tabs;
    for (char c : {'K', 'L', 'Y', 'Z'}) t[static_cast<std::uint8_t>(c)] = Params::counted;
    t['^'] = Params::counted_twice;
    t['*'] = Params::bit_image;
    t['('] = Params::extended;
    t['&'] = Params::user_chars;
    t['.'] = Params::raster;
    return t;
}

constexpr std::array<Params, 256> params_of = make_table();

int little_endian(std::uint8_t low, std::uint8_t high) { return low + 256 * high; }

// ESC W, ESC -: 0 or '0' off, 1 or '1' on; other values leave the mode as it is.
void switch_on_off(std::uint8_t n, bool& mode) {
    if (n == 0 || n == '0') mode = false;
    if (n == 1 || n == '1') mode = true;
}

}  // namespace

enum class PageModel::Parse : std::uint8_t {
    ground,
    escape,       // ESC came; its code is next
    arguments,    // want_ parameter bytes into args_, then execute()
    skip,         // skip_ data bytes
    tab_list,     // values up to a 0 or a descent
    char_data,    // skip_ bytes of one user-defined character, then the next one's header
    rle_count,    // compressed raster: a counter byte; skip_ counts the data bytes still owed
    rle_literal,  // repeat_ literal bytes
    rle_repeat,   // the one byte of a run of repeat_
};

PageModel::PageModel(const Paper& paper, PageSink& sink)
    : sink_(sink), page_{paper, {}}, parse_(Parse::ground) {
    // Room for a full page of condensed lines, so that the memory a run holds is the same
    // from the first page on.
    page_.glyphs.reserve(16384);
    buffer_.reserve(256);
    reset_modes();
}

void PageModel::reset_modes() {
    pitch_ = 10;
    condensed_ = false;
    double_width_ = false;
    one_line_double_ = false;
    bold_ = italic_ = underline_ = double_strike_ = false;
    line_spacing_ = 60;
    left_margin_ = 0;
    right_margin_ = line_length_units;
    page_length_ = page_.paper.height_units();
}

int PageModel::pitch_width() const {
    if (pitch_ == 15) return 24;  // condensed does not apply at 15 cpi
    if (pitch_ == 12) return condensed_ ? 18 : 30;
    return condensed_ ? 21 : 36;
}

int PageModel::cell_width() const {
    return (double_width_ || one_line_double_) ? 2 * pitch_width() : pitch_width();
}

std::uint8_t PageModel::style() const {
    return static_cast<std::uint8_t>((bold_ ? glyph_style::bold : 0) |
                                     (italic_ ? glyph_style::italic : 0) |
                                     (underline_ ? glyph_style::underline : 0) |
                                     (double_strike_ ? glyph_style::double_strike : 0));
}

void PageModel::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        switch (parse_) {
            case Parse::ground:
                if (b >= 32 && b != 127)
                    i = print_run(bytes, i) - 1;
                else if (b == esc)
                    parse_ = Parse::escape;
                else
                    control(b);
                break;
            case Parse::escape:
                escape(b);
                break;
            case Parse::arguments:
                args_[have_++] = b;
                if (have_ == want_) execute();
                break;
            case Parse::skip:
                if (--skip_ == 0) parse_ = Parse::ground;
                break;
            case Parse::char_data:
                if (--skip_ == 0) parse_ = repeat_ > 0 ? Parse::arguments : Parse::ground;
                break;
            default:
                parameter(b);
                break;
        }
    }
}

// The states whose bytes end where their values say.
void PageModel::parameter(std::uint8_t b) {
    switch (parse_) {
        case Parse::tab_list:
            if (b == 0 || b < last_value_)
                parse_ = Parse::ground;
            else
                last_value_ = b;
            break;
        case Parse::rle_count:
            if (b < 128) {
                repeat_ = b + 1;
                parse_ = Parse::rle_literal;
            } else {
                repeat_ = 257 - b;
                parse_ = Parse::rle_repeat;
            }
            break;
        case Parse::rle_literal:
            if (skip_ > 0) --skip_;
            if (--repeat_ == 0) parse_ = skip_ == 0 ? Parse::ground : Parse::rle_count;
            break;
        case Parse::rle_repeat:
            skip_ -= std::min<std::uint64_t>(skip_, static_cast<std::uint64_t>(repeat_));
            parse_ = skip_ == 0 ? Parse::ground : Parse::rle_count;
            break;
        default:
            parse_ = Parse::ground;
            break;
    }
}

void PageModel::end_job() {
    parse_ = Parse::ground;
    if (!page_.glyphs.empty()) {
        new_page();
    } else {
        y_ = 0;
        clear_buffer();
    }
    x_ = left_margin_;
    one_line_double_ = false;
}

void PageModel::control(std::uint8_t b) {
    switch (b) {
        case 8: {  // BS: one character back; ignored where it would pass the left margin
            const int w = cell_width();
            if (x_ - w >= left_margin_) x_ -= w;
            clear_buffer();
            break;
        }
        case 9: {  // HT: the next stop right of the position, if it is inside the margin
            const int stop = left_margin_ + ((x_ - left_margin_) / tab_stop + 1) * tab_stop;
            if (stop <= right_margin_) x_ = stop;
            break;
        }
        case 10:  // LF: a line down, and back to the left margin as ESC/P's line feed goes
        case 11:  // VT: no vertical tab is ever set here, so it is a line feed
            line_feed();
            break;
        case 12:  // FF: the page is complete, even a blank one (the sheet comes out)
            form_feed();
            break;
        case 13:
            carriage_return();
            break;
        case 14:  // SO: double width until the line ends
            one_line_double_ = true;
            break;
        case 15:  // SI: condensed
            condensed_ = true;
            break;
        case 18:  // DC2
            condensed_ = false;
            break;
        case 20:  // DC4: ends SO's double width
            one_line_double_ = false;
            break;
        case 24:  // CAN: the text of the print buffer is taken back; the position stays.
            cancel_buffer();
            break;
        case 127:
            // DEL: the last character of the print buffer is taken back and its place is
            // free again (ESC/P 2 printers ignore DEL and CAN; the 24-pin ESC/P ones act).
            if (!buffer_.empty()) {
                if (buffer_.back().glyph) page_.glyphs.pop_back();
                x_ = buffer_.back().x;
                buffer_.pop_back();
            }
            break;
        default:  // NUL, BEL, DC1, DC3 and the rest print nothing and change nothing
            break;
    }
}

std::size_t PageModel::print_run(std::string_view bytes, std::size_t i) {
    // Nothing in a run changes the style or the spacing; only a wrap changes the cell.
    const std::uint8_t s = style();
    const bool underlined = (s & glyph_style::underline) != 0;
    const auto height = static_cast<std::uint16_t>(line_spacing_);
    int w = cell_width();
    for (; i < bytes.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 32 || b == 127) break;
        // A character that would pass the right margin goes to the next line first.
        if (x_ + w > right_margin_) {
            line_feed();
            w = cell_width();
        }
        const bool glyph = b != ' ' || underlined;
        if (glyph)
            page_.glyphs.push_back(Glyph{x_, y_, static_cast<std::uint16_t>(w), height, b, s});
        buffer_.push_back(Buffered{x_, glyph});
        x_ += w;
    }
    return i;
}

void PageModel::carriage_return() {
    x_ = left_margin_;
    clear_buffer();
}

void PageModel::line_feed() {
    one_line_double_ = false;
    y_ += line_spacing_;
    // A line that would not fit above the bottom of the printable area, or past the page
    // length, starts the next page.
    const int bottom = std::min(page_length_, page_.paper.printable_height());
    if (y_ + line_spacing_ > bottom) new_page();
    carriage_return();
}

void PageModel::form_feed() {
    one_line_double_ = false;
    new_page();
    carriage_return();
}

void PageModel::new_page() {
    // The page is taken back even if the sink throws: the model goes on with an empty page.
    struct Clear {
        PageModel& m;
        ~Clear() {
            m.page_.glyphs.clear();
            m.y_ = 0;
            m.clear_buffer();
        }
    } clear{*this};
    sink_.page_done(page_);
}

void PageModel::cancel_buffer() {
    page_.glyphs.resize(buffer_glyphs_);
    buffer_.clear();
}

void PageModel::escape(std::uint8_t code) {
    code_ = code;
    have_ = 0;
    parse_ = Parse::ground;
    switch (params_of[code]) {
        case Params::undefined:
            break;
        case Params::none:
            execute();
            break;
        case Params::one:
        case Params::page_length:
        case Params::channel_tabs:
            want_ = 1;
            parse_ = Parse::arguments;
            break;
        case Params::two:
        case Params::counted:
            want_ = 2;
            parse_ = Parse::arguments;
            break;
        case Params::three:
        case Params::counted_twice:
        case Params::bit_image:
        case Params::extended:
        case Params::user_chars:
            want_ = 3;
            parse_ = Parse::arguments;
            break;
        case Params::raster:
            want_ = 6;
            parse_ = Parse::arguments;
            break;
        case Params::tab_list:
            last_value_ = 0;
            parse_ = Parse::tab_list;
            break;
    }
}

// A command with all its fixed parameters: acts on it, or goes on to the data it announces.
void PageModel::execute() {
    parse_ = Parse::ground;
    const auto data = [&](std::uint64_t bytes, Parse state = Parse::skip) {
        skip_ = bytes;
        if (bytes > 0) parse_ = state;
    };
    const std::uint8_t n = args_[0];
    switch (code_) {
        case '@':  // the modes as at switch-on; the position moves to the left margin
            reset_modes();
            x_ = left_margin_;
            break;
        case 'P':
            pitch_ = 10;
            break;
        case 'M':
            pitch_ = 12;
            break;
        case 'g':
            pitch_ = 15;
            break;
        case 15:
            condensed_ = true;
            break;
        case 14:
            one_line_double_ = true;
            break;
        case 'E':
            bold_ = true;
            break;
        case 'F':
            bold_ = false;
            break;
        case '4':
            italic_ = true;
            break;
        case '5':
            italic_ = false;
            break;
        case 'G':
            double_strike_ = true;
            break;
        case 'H':
            double_strike_ = false;
            break;
        case '0':
            line_spacing_ = 45;
            break;
        case '1':
            line_spacing_ = 35;
            break;
        case '2':
            line_spacing_ = 60;
            break;
        case '3':
            line_spacing_ = 2 * n;
            break;
        case 'A':
            line_spacing_ = 6 * n;
            break;
        case '!':
            // Master select. Proportional spacing (bit 1) is not modelled: the pitch stays fixed.
            pitch_ = (n & 1) ? 12 : 10;
            condensed_ = (n & 4) != 0;
            bold_ = (n & 8) != 0;
            double_strike_ = (n & 16) != 0;
            double_width_ = (n & 32) != 0;
            italic_ = (n & 64) != 0;
            underline_ = (n & 128) != 0;
            break;
        case 'W':
            switch_on_off(n, double_width_);
            if (n == 0 || n == '0') one_line_double_ = false;
            break;
        case '-':
            switch_on_off(n, underline_);
            break;
        case 'l': {
            // Margins are set in the current pitch at the start of a line: the text the print
            // buffer holds is dropped and the line starts again at the left margin. A setting
            // that leaves less than the narrowest line, or passes the 8 inches, is ignored.
            const int left = n * pitch_width();
            if (left + narrowest_line <= right_margin_) {
                left_margin_ = left;
                cancel_buffer();
                x_ = left_margin_;
            }
            break;
        }
        case 'Q': {
            const int right = n * pitch_width();
            if (right <= line_length_units && right >= left_margin_ + narrowest_line) {
                right_margin_ = right;
                cancel_buffer();
                x_ = left_margin_;
            }
            break;
        }
        case 'C':
            // Page length, counted from the top of the page (not from where it is set).
            if (have_ == 1 && n == 0) {
                want_ = 2;
                parse_ = Parse::arguments;
            } else if (have_ == 1) {
                if (n <= 127) page_length_ = n * line_spacing_;
            } else if (args_[1] >= 1 && args_[1] <= 22) {
                page_length_ = args_[1] * units_per_inch;
            }
            break;
        case 't':  // character table: this printer has code page 437 only
        case 'R':  // international character set: the same
            break;
        case 'b':  // the channel, then its tab list
            last_value_ = 0;
            parse_ = Parse::tab_list;
            break;
        case 'K':
        case 'L':
        case 'Y':
        case 'Z':
            data(static_cast<std::uint64_t>(little_endian(args_[0], args_[1])));
            break;
        case '^':
            data(2 * static_cast<std::uint64_t>(little_endian(args_[1], args_[2])));
            break;
        case '*': {
            // 8-dot modes below 32, 24-dot modes from 32, 48-dot modes from 64.
            const std::uint64_t column = n >= 64 ? 6 : n >= 32 ? 3 : 1;
            data(column * static_cast<std::uint64_t>(little_endian(args_[1], args_[2])));
            break;
        }
        case '(':
            data(static_cast<std::uint64_t>(little_endian(args_[1], args_[2])));
            break;
        case '&':  // 0 n m: the characters n to m follow, each with its header
            repeat_ = args_[2] >= args_[1] ? args_[2] - args_[1] + 1 : 0;
            if (repeat_ > 0) {
                code_ = user_char_header;
                have_ = 0;
                parse_ = Parse::arguments;
            }
            break;
        case user_char_header:  // a0 a1 a2: a1 columns of 3 bytes
            --repeat_;
            have_ = 0;
            data(3 * static_cast<std::uint64_t>(args_[1]), Parse::char_data);
            if (parse_ == Parse::ground && repeat_ > 0) parse_ = Parse::arguments;
            break;
        case '.': {
            // c v h m nL nH: m rows of nL + 256 nH dots. Run-length coded data (c = 1) is
            // read until it has given all its bytes; other codings announce no data here.
            const std::uint64_t bytes =
                static_cast<std::uint64_t>(args_[3]) *
                ((static_cast<std::uint64_t>(little_endian(args_[4], args_[5])) + 7) / 8);
            if (n == 0) data(bytes);
            if (n == 1) data(bytes, Parse::rle_count);
            break;
        }
        default:  // taken with its parameters, and nothing done
            break;
    }
}

}  // namespace bifolix
