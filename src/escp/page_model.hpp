// PageModel: an ESC/P printer that prints into memory. It is fed the printer's byte stream as
// the device receives it and hands each page, a list of positioned code page 437 glyphs, to a
// sink as soon as the page is complete. Positions are printer units (1/360 inch) from the top
// left corner of the paper's printable area; the mode state lasts for the whole run.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "escp/paper.hpp"

namespace bifolix {

// The printable line: 8 inches (80 columns at 10 cpi, 160 at 20 cpi).
inline constexpr int line_length_units = 8 * units_per_inch;

namespace glyph_style {
inline constexpr std::uint8_t bold = 1;           // ESC E
inline constexpr std::uint8_t italic = 2;         // ESC 4
inline constexpr std::uint8_t underline = 4;      // ESC - 1
inline constexpr std::uint8_t double_strike = 8;  // ESC G, drawn as bold
}  // namespace glyph_style

struct Glyph {
    std::int32_t x;        // the cell's left edge
    std::int32_t y;        // the cell's top edge (the line's top)
    std::uint16_t width;   // the cell's width: the pitch's, doubled in double width
    std::uint16_t height;  // the line spacing when the glyph was printed
    std::uint8_t byte;     // the character, code page 437
    std::uint8_t style;    // glyph_style bits
    bool operator==(const Glyph&) const = default;
};

struct Page {
    Paper paper;
    // In the order printed. Blanks are not glyphs, except underlined ones (the line shows).
    std::vector<Glyph> glyphs;
};

class PageSink {
public:
    // A complete page; it is valid during the call only.
    virtual void page_done(const Page& page) = 0;

protected:
    ~PageSink() = default;
};

class PageModel {
public:
    // The printer as it is switched on, with `paper` loaded.
    PageModel(const Paper& paper, PageSink& sink);

    // The next bytes of the stream; a command may continue in the next call.
    void feed(std::string_view bytes);

    // The end of a job: a command cut off is dropped; the open page goes to the sink if it
    // holds a glyph; the next job starts at the top of a new page. The modes stay.
    void end_job();

    const Paper& paper() const { return page_.paper; }

private:
    struct Buffered {
        std::int32_t x;  // where the character was printed
        bool glyph;      // it made a glyph (the last one of the page)
    };
    enum class Parse : std::uint8_t;

    void control(std::uint8_t byte);
    // Prints the printable bytes from i on; the index of the first byte it did not take.
    std::size_t print_run(std::string_view bytes, std::size_t i);
    void escape(std::uint8_t code);
    void execute();
    void parameter(std::uint8_t byte);

    void reset_modes();
    int pitch_width() const;  // the character width without double width
    int cell_width() const;
    std::uint8_t style() const;
    void carriage_return();
    void line_feed();
    void form_feed();
    void new_page();
    void clear_buffer() {
        buffer_.clear();
        buffer_glyphs_ = page_.glyphs.size();
    }
    void cancel_buffer();

    PageSink& sink_;
    Page page_;

    // Mode state.
    int pitch_ = 10;  // 10, 12 or 15 cpi
    bool condensed_ = false;
    bool double_width_ = false;
    bool one_line_double_ = false;  // SO, until the line ends
    bool bold_ = false;
    bool italic_ = false;
    bool underline_ = false;
    bool double_strike_ = false;
    int line_spacing_ = 60;
    int left_margin_ = 0;
    int right_margin_ = line_length_units;
    int page_length_ = 0;

    // Position on the open page.
    int x_ = 0;
    int y_ = 0;

    // The printable characters since the print buffer was last printed (CR, a line move, BS),
    // which CAN and DEL take back.
    std::vector<Buffered> buffer_;
    std::size_t buffer_glyphs_ = 0;

    // The command being read.
    Parse parse_;
    std::uint8_t code_ = 0;
    std::uint8_t args_[8] = {};
    int have_ = 0;
    int want_ = 0;
    std::uint64_t skip_ = 0;
    int repeat_ = 0;      // ESC &: characters still to come; ESC .: rows of data left
    int last_value_ = 0;  // tab lists: the value before
};

}  // namespace bifolix
