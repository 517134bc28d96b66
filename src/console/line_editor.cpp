/*
 * Turns keys into edits of one line of text. A key is first mapped to an action; characters only
 * queue up in pending_, and any other key that does something places the queue into the text
 * before it acts. Effects the editor can't carry out itself, such as the bell or the end of the
 * entry, go back to the caller as flags. Changes to the text are noted as the lowest position
 * touched, which the caller collects with take_change.
 */
#include "console/line_editor.hpp"

#include <algorithm>

namespace bifolix {

namespace {

// `nothing` and `ignored` both leave press at once with the queue untouched; `bell` places the
// queue first, so swapping one for the other changes more than the sound.
enum class Action {
    character,
    ret,
    left,
    right,
    home,
    end,
    word_left,
    word_right,
    erase_to_end,
    erase_all,
    backspace,
    del,
    tab,
    insert,
    key_line,
    break_key,
    bell,
    nothing,
    ignored,
};

// What a byte means as a key; the bytes not listed type themselves.
Action action_for_byte(unsigned char b) {
    switch (b) {
        case 0:
            return Action::ignored;
        case 2:
            return Action::word_left;  // Ctrl+B
        case 3:
            return Action::break_key;  // Ctrl+C
        case 5:
            return Action::erase_to_end;  // Ctrl+E
        case 6:
            return Action::word_right;  // Ctrl+F
        case 7:
        case 12:
        case 30:
        case 31:
            return Action::bell;
        case 8:
            return Action::backspace;
        case 9:
            return Action::tab;
        case 10:
        case 13:
            return Action::ret;  // a terminal's Enter may send either
        case 11:
            return Action::home;  // Ctrl+K
        case 14:
            return Action::end;  // Ctrl+N
        case 18:
            return Action::insert;  // Ctrl+R
        case 20:
            return Action::key_line;  // Ctrl+T
        case 21:
        case 27:
            return Action::erase_all;  // Ctrl+U, Esc
        case 28:
            return Action::right;  // Ctrl+Backslash
        case 29:
            return Action::left;  // Ctrl+]
        default:
            return Action::character;
    }
}

// Keys that come as bytes and as sequences meet here: Ctrl+B and Ctrl+Left both become word_left,
// so press handles each movement once.
Action action_for(Key key) {
    switch (key.kind) {
        case KeyKind::byte:
            return action_for_byte(key.byte);
        case KeyKind::left:
            return Action::left;
        case KeyKind::right:
            return Action::right;
        case KeyKind::home:
            return Action::home;
        case KeyKind::end:
            return Action::end;
        case KeyKind::ctrl_left:
            return Action::word_left;
        case KeyKind::ctrl_right:
            return Action::word_right;
        case KeyKind::ctrl_end:
            return Action::erase_to_end;
        case KeyKind::insert:
            return Action::insert;
        case KeyKind::del:
            return Action::del;
        case KeyKind::up:
        case KeyKind::down:
        case KeyKind::page_up:
        case KeyKind::page_down:
        case KeyKind::ctrl_home:
        case KeyKind::ctrl_page_up:
        case KeyKind::ctrl_page_down:
        case KeyKind::shift_tab:
        case KeyKind::modified_function:
        case KeyKind::untypable:
            return Action::bell;
        case KeyKind::alt: {
            const unsigned char c = key.byte;
            const bool bell = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '=';
            return bell ? Action::bell : Action::ignored;
        }
        case KeyKind::function:
            return Action::nothing;  // types its soft-key text, empty here
        case KeyKind::ignored:
            return Action::ignored;
    }
    // Every enumerator returns above; this covers only a kind outside the enumeration.
    return Action::ignored;
}

bool is_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Keys that switch insert mode off before they act.
bool switches_insert_off(Action a) {
    switch (a) {
        case Action::ret:
        case Action::left:
        case Action::right:
        case Action::home:
        case Action::end:
        case Action::word_left:
        case Action::word_right:
        case Action::erase_to_end:
        case Action::erase_all:
            return true;
        default:
            return false;
    }
}

}  // namespace

// A queue that doesn't fit rings the bell, yet the key still acts: Return can give back `bell` and
// `ended` together.
EditEffects LineEditor::press(Key key) {
    EditEffects effects;
    const Action action = action_for(key);
    if (action == Action::character) {
        // A full queue is placed to make room. place_pending empties it even when it fails, so the
        // new character is queued either way and starts the next batch.
        if (pending_.size() == max_pending && !place_pending()) effects.bell = true;
        pending_ += static_cast<char>(key.byte);
        return effects;
    }
    if (action == Action::ignored || action == Action::nothing) return effects;

    // Any other key places what was typed ahead before it acts.
    if (!place_pending()) effects.bell = true;
    // Comes after the placing, because characters typed in insert mode must still be inserted, not
    // overwrite.
    if (switches_insert_off(action)) insert_mode_ = false;

    // Taken after the queue was placed, so it counts the characters just added.
    const std::size_t length = text_.size();
    switch (action) {
        case Action::ret:
            effects.ended = true;
            break;
        case Action::break_key:
            effects.broken = true;
            break;
        case Action::left:
            if (cursor_ > 0) --cursor_;
            break;
        // At the end of the text the key types a space, which waits in the queue like a typed one.
        case Action::right:
            if (cursor_ < length)
                ++cursor_;
            else
                pending_ += ' ';
            break;
        case Action::home:
            cursor_ = 0;
            break;
        case Action::end:
            cursor_ = length;
            break;
        // Skips separators, then the word before them: in "AB  CD" with the cursor at 4 it passes
        // two spaces, then B and A, and stops at 0.
        case Action::word_left: {
            std::size_t i = cursor_;
            while (i > 0 && !is_word_byte(static_cast<unsigned char>(text_[i - 1]))) --i;
            while (i > 0 && is_word_byte(static_cast<unsigned char>(text_[i - 1]))) --i;
            cursor_ = i;
            break;
        }
        // Leaves the current word, then the separators after it: in "AB  CD" it goes from 0 to 4,
        // or to the end when no word follows.
        case Action::word_right: {
            std::size_t i = cursor_;
            while (i < length && is_word_byte(static_cast<unsigned char>(text_[i]))) ++i;
            while (i < length && !is_word_byte(static_cast<unsigned char>(text_[i]))) ++i;
            cursor_ = i;
            break;
        }
        case Action::erase_to_end:
            erase(cursor_, length - cursor_);
            break;
        case Action::erase_all:
            erase(0, length);
            cursor_ = 0;
            break;
        // At position 0 there is nothing to the left, so the first character goes instead, as with
        // del.
        case Action::backspace:
            if (cursor_ > 0) {
                --cursor_;
                erase(cursor_, 1);
            } else if (length > 0) {
                erase(0, 1);
            }
            break;
        case Action::del:
            if (cursor_ < length) erase(cursor_, 1);
            break;
        // Spaces up to the next multiple of 8: 3 from position 5, a full 8 from position 8. They
        // overwrite or insert according to the mode, which Tab leaves as it is.
        case Action::tab:
            pending_.append(8 - cursor_ % 8, ' ');
            break;
        case Action::insert:
            insert_mode_ = !insert_mode_;
            break;
        case Action::key_line:
            effects.toggle_key_line = true;
            break;
        case Action::bell:
            effects.bell = true;
            break;
        case Action::character:
        case Action::nothing:
        case Action::ignored:
            break;
    }
    return effects;
}

// Places the queue at the cursor as a whole or not at all. When the result would pass max_length,
// the queue is dropped, text and cursor stay, and false is returned.
bool LineEditor::place_pending() {
    if (pending_.empty()) return true;
    const std::size_t n = pending_.size();
    // Overwriting lengthens the text only past its end: 5 characters at position 8 of 10 give 13,
    // where inserting gives 15.
    const std::size_t new_length =
        insert_mode_ ? text_.size() + n : std::max(text_.size(), cursor_ + n);
    if (new_length > max_length) {
        pending_.clear();
        return false;
    }
    if (insert_mode_)
        text_.insert(cursor_, pending_);
    else
        text_.replace(cursor_, std::min(n, text_.size() - cursor_), pending_);
    changed_from(cursor_);
    cursor_ += n;
    pending_.clear();
    return true;
}

// Leaves the cursor to the caller. An empty range records no change, so erasing to the end from
// the end reports nothing.
void LineEditor::erase(std::size_t from, std::size_t count) {
    if (count == 0) return;
    text_.erase(from, count);
    changed_from(from);
}

// Keeps the lowest position since the last take_change: edits at 7 and then 3 leave 3.
void LineEditor::changed_from(std::size_t position) {
    changed_ = changed_ ? std::min(*changed_, position) : position;
}

// Reading also resets, so each change is reported once. The position can equal the text's length,
// as after erasing to the end.
std::optional<std::size_t> LineEditor::take_change() {
    const auto change = changed_;
    changed_.reset();
    return change;
}

}  // namespace bifolix
