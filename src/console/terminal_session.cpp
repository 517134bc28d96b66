#include "console/terminal_session.hpp"

#include <sys/ioctl.h>

#include <algorithm>

namespace bifolix {

namespace {

constexpr int cursor_report_timeout_ms = 500;

}  // namespace

TerminalSession::TerminalSession(int in_fd, int out_fd, bool terminal_in, bool terminal_out,
                                 int rows)
    : out_fd_(out_fd) {
    if (terminal_out) {
        renderer_.emplace(out_fd, rows, terminal_kind_from_environment());
        set_signal_reset_bytes(out_fd, renderer_->give_back_bytes());
        set_signal_take_bytes(renderer_->take_bytes());
        renderer_->take_terminal();
    } else {
        stream_.emplace(out_fd, rows - 1);
    }
    if (terminal_in) {
        terminal_keys_.emplace(in_fd);
        // A terminal the screen does not go to keeps its output side as it was.
        raw_mode_.emplace(in_fd, !terminal_out);
    } else {
        stream_keys_.emplace(in_fd);
    }
    install_signal_handlers();
}

TerminalSession::~TerminalSession() = default;

ScreenBackEnd& TerminalSession::back_end() {
    if (renderer_) return *renderer_;
    return *stream_;
}

KeySource& TerminalSession::keys() {
    if (terminal_keys_) return *terminal_keys_;
    return *stream_keys_;
}

std::optional<Key> TerminalSession::next_key() {
    if (!terminal_keys_) {
        // The output leaves before a wait: a key already there (a script's, read ahead from a
        // file) is no wait, and the output goes on collecting until its buffer fills.
        if (!stream_keys_->key_waiting()) flush();
        return stream_keys_->next_key();
    }
    for (;;) {
        // The user looks at the screen while the program waits: after a stop or a resize it is
        // drawn again first.
        see_to_terminal_events();
        flush();
        const TerminalKeyboard::Read read = terminal_keys_->read_key(true);
        if (read.result == TerminalKeyboard::Read::Result::key) return read.key;
        if (read.result == TerminalKeyboard::Read::Result::ended) return std::nullopt;
    }
}

// After a stop the terminal shows what the shell left there, after a resize
// what the terminal made of the grid: either way the model is drawn again.
void TerminalSession::see_to_terminal_events() {
    if (!terminal_events_pending()) return;
    take_terminal_events();
    if (!renderer_ || !screen_) return;
    winsize size{};
    int rows = screen_->rows();
    int columns = ConsoleScreen::columns;
    if (::ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
    renderer_->repaint(*screen_, rows, columns);
}

bool TerminalSession::key_waiting() { return keys().key_waiting(); }

void TerminalSession::discard_waiting() { keys().discard_waiting(); }

void TerminalSession::flush() {
    if (renderer_) {
        renderer_->flush();
        // So that a fatal signal leaves the cursor on the line after the output.
        if (renderer_->terminal_row() > 0) set_signal_exit_row(renderer_->terminal_row());
    } else {
        stream_->flush();
    }
}

bool TerminalSession::write_whole_line(std::string_view line) {
    if (!stream_) return false;
    stream_->put_unwrapped(line);
    stream_->put_unwrapped("\n");
    return true;
}

void TerminalSession::hand_over(const ConsoleScreen& screen) {
    flush();
    if (stream_keys_) stream_keys_->release_input();
    set_terminal_lent(true);
    if (renderer_) renderer_->give_back_terminal(screen.cursor_row(), screen.cursor_column());
    if (raw_mode_) raw_mode_->restore();
}

void TerminalSession::take_back(ConsoleScreen& screen) {
    if (raw_mode_) raw_mode_->enter();
    if (!renderer_) {
        set_terminal_lent(false);
        return;
    }
    // Ask where the command left the cursor before the scroll region moves it home.
    std::optional<std::pair<int, int>> position;
    if (terminal_keys_) {
        renderer_->request_cursor_position();
        position = terminal_keys_->read_cursor_report(cursor_report_timeout_ms);
    }
    renderer_->take_terminal();
    // What the command's terminal went through is the command's: nothing is drawn again.
    set_terminal_lent(false);
    if (!position) return;  // unknown: go on where the program's own output stopped
    const auto [row, column] = *position;
    screen.move_cursor(row, std::min(column, ConsoleScreen::columns));
    if (row > screen.window_rows()) screen.new_line();
}

void TerminalSession::end(const ConsoleScreen& screen) {
    if (stream_keys_) stream_keys_->release_input();
    if (renderer_) {
        const int row = screen.cursor_column() > 1 ? screen.cursor_row() + 1 : screen.cursor_row();
        renderer_->give_back_terminal(row, 1);
    }
    flush();
    if (raw_mode_) raw_mode_->restore();
}

}  // namespace bifolix
