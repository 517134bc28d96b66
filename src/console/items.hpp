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

protected:
    ~ItemOutput() = default;
};

inline constexpr int print_zone_width = 14;

// Room rule, the bytes, then the ending.
void write_item(ItemOutput& out, std::string_view bytes, ItemEnding ending);

}  // namespace bifolix
