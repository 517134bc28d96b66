#include "console/items.hpp"

namespace bifolix {

void ItemOutput::put_bytes(std::string_view bytes) {
    for (char c : bytes) put_byte(static_cast<unsigned char>(c));
}

void write_item(ItemOutput& out, std::string_view bytes, ItemEnding ending) {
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
