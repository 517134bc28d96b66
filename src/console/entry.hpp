// Keyboard entry: a prompt, one line edited on the screen, and either the
// line as typed or the one value read out of it. A value that cannot be
// read makes the entry ask again; the break keys end the run.
#pragma once

#include "console/keyboard.hpp"
#include "console/line_editor.hpp"
#include "console/output.hpp"
#include "text/number.hpp"
#include "text/text.hpp"

namespace bifolix {

// The break key (Ctrl+C) ended an entry: "*Interruzione*" is written after
// it and the run ends. Not an error: the program alone catches it.
struct BreakKey {};

class KeyboardEntry {
public:
    // Keys come from `keys`; the entry is shown on `screen`, the current
    // output of `output` (a printer statement open before it is ended).
    KeyboardEntry(ConsoleScreen& screen, Output& output, KeySource& keys)
        : screen_(screen), output_(output), keys_(keys) {}

    Text line_entry(const Text& prompt);
    Number number_entry(const Text& prompt);  // value_entry of a number
    Text text_entry(const Text& prompt);      // value_entry of a text

private:
    template <typename Read>
    auto value_entry(const Text& prompt, Read read);
    void write_prompt(const Text& prompt);
    std::string edit();
    Key next_key(const LineEditor& editor);

    ConsoleScreen& screen_;
    Output& output_;
    KeySource& keys_;
};

}  // namespace bifolix
