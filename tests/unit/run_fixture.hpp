// A run put together from its real parts as the program does, for the pager, trap and menu
// tables: a stream session whose keys come from a script file and whose screen rows go to a
// file, the screen model, a printer channel on a given device, real files in a scratch folder,
// and a fixed clock. Nothing stands in for a part.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/commands.hpp"
#include "app/error_trap.hpp"
#include "app/menu.hpp"
#include "app/program.hpp"
#include "console/entry.hpp"
#include "console/output.hpp"
#include "console/screen.hpp"
#include "console/terminal_session.hpp"
#include "printer/printer_channel.hpp"
#include "support.hpp"
#include "system/clock.hpp"
#include "system/text_file.hpp"
#include "twoup/file_printing.hpp"
#include "twoup/run_state.hpp"

namespace bifolix::support {

// 21 December 2024, 10:30:00.
class FixedClock final : public Clock {
public:
    ClockReading now() override { return {2024, 12, 21, 10, 30, 0, 0}; }
};

inline constexpr const char* no_printer = "/nonexistent/printer";

class RunFixture {
public:
    // The scratch folder is the current directory while the run lives.
    explicit RunFixture(const std::string& printer = no_printer, double timeout = 0.3)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path());
        write("keys", "");
        keys_fd_ = ::open(path("keys").c_str(), O_RDONLY | O_CLOEXEC);
        out_fd_ = ::open(path("screen").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        session.emplace(keys_fd_, out_fd_, false, false, 25);
        screen.emplace(25, session->back_end());
        session->attach(*screen);
        printer_channel.emplace(printer, timeout, &*session);
        printer_channel->device().refuse_standard_output(true);
        printer_channel->set_printer_width(170);
        output.emplace(*screen, *printer_channel);
        entry.emplace(*screen, *output, *session);
        trap.emplace(state, *output, *entry, *printer_channel);
        replies.emplace(*entry);
        pager.emplace(state, *output, files, clock, *trap, *printer_channel, TextMode::automatic,
                      *replies);
        commands.emplace(state, *output, *trap, *printer_channel, *pager);
        menu.emplace(state, *screen, *output, *entry, *commands, *session);
        // As at start-up.
        const auto slots = static_cast<std::size_t>(to_integer(state.lines_per_page)) + 1;
        state.left_page.assign(slots, Text());
        state.right_page.assign(slots, Text());
        clear_sheet(state);
        trap->install();
        screen->set_colours(7, 1, 1);
    }
    ~RunFixture() {
        files.close_all_files();
        printer_channel->close_printer();
        ::close(keys_fd_);
        ::close(out_fd_);
        std::filesystem::current_path(previous_);
    }
    RunFixture(const RunFixture&) = delete;
    RunFixture& operator=(const RunFixture&) = delete;

    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    void append(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary | std::ios::app) << bytes;
    }
    // Keys typed from now on, LF ending each entry as in a script; they are read as the run
    // asks for them.
    void type(const std::string& keys) const { append("keys", keys); }

    // The screen's rows as the stream has them so far, one line each.
    std::string screen_rows() {
        session->flush();
        std::string out;
        char chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(out_fd_, chunk, sizeof chunk, at);
            if (n <= 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

    // The menu under the trap until the run ends, as the program runs it; the error for the
    // fatal report, if one ends it.
    std::optional<Error> run_menu() {
        for (;;) {
            try {
                menu->run_from_recovery_point();
                return std::nullopt;
            } catch (const Error& error) {
                if (std::optional<Error> fatal = trap->take(error)) return fatal;
            }
        }
    }

private:
    ScratchDir dir_;
    std::filesystem::path previous_;
    int keys_fd_ = -1;
    int out_fd_ = -1;

public:
    RunState state;
    FileTable files;
    FixedClock clock;
    std::optional<TerminalSession> session;
    std::optional<ConsoleScreen> screen;
    std::optional<PrinterChannel> printer_channel;
    std::optional<Output> output;
    std::optional<KeyboardEntry> entry;
    std::optional<ErrorTrap> trap;
    std::optional<TypedReplies> replies;
    std::optional<FilePrinting> pager;
    std::optional<Commands> commands;
    std::optional<Menu> menu;
};

}  // namespace bifolix::support
