// LineEditor: the text of one keyboard entry and the keys that edit it.
// It knows nothing of the screen: it records from which position its text
// changed, and the entry redraws from there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "console/keys.hpp"

namespace bifolix {

struct EditEffects {
    bool ended = false;   // Return
    bool broken = false;  // Ctrl+C
    bool bell = false;
    bool toggle_key_line = false;
};

class LineEditor {
public:
    static constexpr std::size_t max_length = 255;
    static constexpr std::size_t max_pending = 16;

    const std::string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    bool insert_mode() const { return insert_mode_; }
    bool has_pending() const { return !pending_.empty(); }

    EditEffects press(Key key);
    // Places the typed-ahead bytes as one group; false when the group was
    // refused (it would pass 255 bytes) and the bell is due.
    bool place_pending();

    // The first position whose byte changed since the last call, if any.
    std::optional<std::size_t> take_change();

private:
    void type(unsigned char byte);
    void erase(std::size_t from, std::size_t count);
    void changed_from(std::size_t position);

    std::string text_;
    std::size_t cursor_ = 0;
    bool insert_mode_ = false;
    std::string pending_;
    std::optional<std::size_t> changed_;
};

}  // namespace bifolix
