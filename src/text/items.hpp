// Items: a text or a number written to an output, then a line end, nothing,
// or a move to the next print zone. The screen and the printer share these
// rules, each with its own column, width and line end.
#pragma once

#include <optional>
#include <string_view>

namespace bifolix {

enum class ItemEnding { line_end, same_line, next_zone };

// What an item is written to.
class ItemOutput {
public:
    virtual int columns_used() const = 0;               // on the current line
    virtual std::optional<int> line_width() const = 0;  // nullopt: no limit
    virtual void put_byte(unsigned char byte) = 0;      // the byte writer
    virtual void put_bytes(std::string_view bytes);     // every byte through put_byte
    virtual void line_end() = 0;
    // The statement that wrote to it ends (a printer hands over what it gathered).
    virtual void end_statement() {}

protected:
    ~ItemOutput() = default;
};

inline constexpr int print_zone_width = 14;

// Room rule, the bytes, then the ending. A template, so that a screen or a
// printer channel (final classes) is written to without virtual calls.
template <typename Out>
void write_item(Out& out, std::string_view bytes, ItemEnding ending) {
    const std::optional<int> width = out.line_width();
    // An item that does not fit on the rest of a started line starts a new one.
    // The difference is signed: a column past the width always breaks.
    if (width && out.columns_used() > 0 &&
        static_cast<long>(bytes.size()) > static_cast<long>(*width) - out.columns_used())
        out.line_end();

    out.put_bytes(bytes);

    switch (ending) {
        case ItemEnding::line_end:
            out.line_end();
            break;
        case ItemEnding::same_line:
            break;
        case ItemEnding::next_zone: {
            const int used = out.columns_used();
            const int blanks = print_zone_width - used % print_zone_width;
            const int room = width ? *width - used : blanks + print_zone_width;
            if (blanks + print_zone_width > room) {
                if (used > 0) out.line_end();
            } else {
                for (int i = 0; i < blanks; ++i) out.put_byte(' ');
            }
            break;
        }
    }
}

}  // namespace bifolix
