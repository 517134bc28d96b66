// TerminalSession: the program's hold on its standard input and output. It
// owns the back end the screen model reports to (a terminal renderer or a
// stream), the key source (a raw-mode terminal or a stream), raw mode, the
// state the signal handlers use, and the lending of the terminal to a shell
// command and its taking back. Its bytes leave before every wait; after a
// stop or a resize the screen is first drawn again from the model.
#pragma once

#include <optional>

#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "console/stream_output.hpp"
#include "console/terminal.hpp"
#include "console/terminal_renderer.hpp"
#include "text/pending_output.hpp"

namespace bifolix {

class TerminalSession final : public KeySource, public PendingOutput {
public:
    // Keys from `in_fd`, output to `out_fd`, each side a terminal or a
    // stream; `rows` is the grid's height.
    TerminalSession(int in_fd, int out_fd, bool terminal_in, bool terminal_out, int rows);
    ~TerminalSession() override;
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Standard input and output are both terminals.
    bool interactive() const { return terminal_keys_ && renderer_; }
    ScreenBackEnd& back_end();
    // The screen whose model is drawn again after a stop or a resize.
    void attach(const ConsoleScreen& screen) { screen_ = &screen; }

    // KeySource: what was collected for the screen goes out before a wait.
    std::optional<Key> next_key() override;
    bool key_waiting() override;
    void discard_waiting() override;

    // PendingOutput
    void flush() override;

    // A line for a stream output that is no screen row (the fatal report):
    // whole, however long. False on a terminal, where the screen shows it.
    bool write_whole_line(std::string_view line);

    // The user's settings, modes and cursor back, at the screen's cursor.
    void hand_over(const ConsoleScreen& screen);
    // Raw mode and the program's modes again; the screen's cursor moves to
    // where the terminal says its cursor is, inside the print window.
    void take_back(ConsoleScreen& screen);
    // The end of the run: the terminal given back, the cursor on the line
    // after the program's output.
    void end(const ConsoleScreen& screen);

private:
    KeySource& keys();
    void see_to_terminal_events();

    std::optional<TerminalRenderer> renderer_;
    std::optional<StreamOutput> stream_;
    std::optional<TerminalKeyboard> terminal_keys_;
    std::optional<StreamKeyboard> stream_keys_;
    std::optional<RawMode> raw_mode_;
    int out_fd_;
    const ConsoleScreen* screen_ = nullptr;
};

}  // namespace bifolix
