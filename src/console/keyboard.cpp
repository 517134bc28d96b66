// The two key sources: a raw-mode terminal, read in chunks into a buffer that
// the key decoder works on (this side owns the Esc time-out), and a redirected
// stream, whose bytes are keys one by one.
#include "console/keyboard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "console/terminal.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

// A file is read in chunks (what is left over goes back with lseek); a pipe
// or a terminal one byte a read, so that no byte beyond the key in use is
// taken from whoever reads the input after the program (a shell command).
constexpr std::size_t file_chunk_size = 256;

// Waits until `fd` can be read (or has hung up, which read then reports);
// false when timeout_ms passed first, or, with `for_events`, when a stop or
// a resize came. A negative timeout waits for ever.
bool wait_readable(int fd, int timeout_ms, bool for_events = false) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int wait_ms = timeout_ms;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll_or_end(&p, 1, wait_ms);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // let read() give the error
        if (for_events && terminal_events_pending()) return false;
        if (timeout_ms > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

enum class ReadResult { bytes, nothing, ended };

// One read() into `buffer`; retried on EINTR, unless a signal ends the run. `nothing` is a
// non-blocking descriptor with no byte after all.
ReadResult read_chunk(int fd, std::string& buffer, std::size_t size = 1) {
    char chunk[file_chunk_size];
    for (;;) {
        end_run_if_signalled();  // a file of keys never waits: looked at once a chunk
        const ssize_t n = ::read(fd, chunk, std::min(size, sizeof chunk));
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            return ReadResult::bytes;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult::nothing;
        return ReadResult::ended;
    }
}

}  // namespace

// ---- terminal ----

TerminalKeyboard::TerminalKeyboard(int fd) : fd_(fd) {}

Key TerminalKeyboard::take(const Decoded& d) {
    buffer_.erase(0, d.used);
    // A terminal's Backspace key sends 127 (or 8): both delete back.
    if (d.key == Key::of_byte(127)) return Key::of_byte(8);
    return d.key;
}

bool TerminalKeyboard::read_ready(int timeout_ms) {
    if (ended_ || !wait_readable(fd_, timeout_ms)) return false;
    const ReadResult r = read_chunk(fd_, buffer_);
    if (r == ReadResult::ended) ended_ = true;
    return r == ReadResult::bytes;
}

bool TerminalKeyboard::read_some(bool for_events) {
    for (;;) {
        if (ended_) return true;
        if (!wait_readable(fd_, -1, for_events)) return false;
        const ReadResult r = read_chunk(fd_, buffer_);
        if (r == ReadResult::ended) ended_ = true;
        if (r == ReadResult::bytes) return true;
    }
}

TerminalKeyboard::Read TerminalKeyboard::read_key(bool for_events) {
    for (;;) {
        const Decoded d = decode_key(buffer_);
        if (d.result == DecodeResult::key) return {Read::Result::key, take(d)};
        if (d.result == DecodeResult::partial) {
            // Every new byte gives the rest of the sequence a fresh time-out.
            if (!read_ready(escape_timeout_ms))
                return {Read::Result::key, take(decode_key(buffer_, true))};
            continue;
        }
        if (ended_) return {Read::Result::ended, Key{}};
        if (!read_some(for_events)) return {Read::Result::interrupted, Key{}};
    }
}

std::optional<Key> TerminalKeyboard::next_key() {
    const Read read = read_key(false);
    if (read.result == Read::Result::key) return read.key;
    return std::nullopt;
}

bool TerminalKeyboard::key_waiting() {
    while (decode_key(buffer_).result != DecodeResult::key) {
        if (!read_ready(0)) return false;
    }
    return true;
}

void TerminalKeyboard::discard_waiting() {
    buffer_.clear();
    while (read_ready(0)) buffer_.clear();
}

std::optional<std::pair<int, int>> TerminalKeyboard::read_cursor_report(int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (std::size_t at = buffer_.find("\x1b["); at != std::string::npos;
             at = buffer_.find("\x1b[", at + 1)) {
            const std::size_t end = buffer_.find('R', at);
            if (end == std::string::npos) break;
            if (const auto report =
                    parse_cursor_report(std::string_view(buffer_).substr(at, end - at + 1))) {
                buffer_.erase(at, end - at + 1);
                return report;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0 || !read_ready(static_cast<int>(left.count()))) return std::nullopt;
    }
}

// ---- stream ----

namespace {

bool is_seekable_file(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::lseek(fd, 0, SEEK_CUR) >= 0;
}

}  // namespace

StreamKeyboard::StreamKeyboard(int fd)
    : fd_(fd), chunk_(is_seekable_file(fd) ? file_chunk_size : 1) {}

// The next byte of the input, if one is waiting, left in it.
std::optional<std::uint8_t> StreamKeyboard::peek() {
    std::uint8_t byte;
    if (chunk_ > 1) {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at >= 0 && ::pread(fd_, &byte, 1, at) == 1) return byte;
        return std::nullopt;
    }
    if (::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1) return byte;
    // A pipe's bytes can be copied without being taken: into a pipe of our own.
    int copy[2];
    if (::pipe2(copy, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
    std::optional<std::uint8_t> seen;
    if (::tee(fd_, copy[1], 1, SPLICE_F_NONBLOCK) == 1 && ::read(copy[0], &byte, 1) == 1)
        seen = byte;
    ::close(copy[0]);
    ::close(copy[1]);
    return seen;
}

void StreamKeyboard::release_input() {
    // What was read ahead of a file goes back.
    if (chunk_ > 1 && next_ < buffer_.size())
        ::lseek(fd_, -static_cast<off_t>(buffer_.size() - next_), SEEK_CUR);
    buffer_.clear();
    next_ = 0;
    // The LF of a CR LF that ended the last entry goes with it, when it is there.
    if (after_return_ && peek() == '\n') {
        char line_feed;
        [[maybe_unused]] const ssize_t taken = ::read(fd_, &line_feed, 1);
    }
    after_return_ = false;
}

bool StreamKeyboard::fill(bool block) {
    if (next_ == buffer_.size()) {
        buffer_.clear();
        next_ = 0;
    }
    // A blocking read on a pipe returns what is there, so at most one key's
    // worth of waiting happens here.
    while (!ended_) {
        if (!block && !wait_readable(fd_, 0)) return false;
        switch (read_chunk(fd_, buffer_, chunk_)) {
            case ReadResult::bytes:
                return true;
            case ReadResult::ended:
                ended_ = true;
                break;
            case ReadResult::nothing:
                if (!block) return false;
                wait_readable(fd_, -1);
                break;
        }
    }
    return false;
}

void StreamKeyboard::skip_line_feed_after_return() {
    if (after_return_ && next_ < buffer_.size() && buffer_[next_] == '\n') {
        ++next_;
        after_return_ = false;
    }
}

std::optional<Key> StreamKeyboard::next_key() {
    for (;;) {
        skip_line_feed_after_return();
        if (next_ < buffer_.size()) {
            const auto b = static_cast<std::uint8_t>(buffer_[next_++]);
            after_return_ = b == 13;
            return Key::of_byte(b);
        }
        if (!fill(true)) return std::nullopt;
    }
}

bool StreamKeyboard::key_waiting() {
    for (;;) {
        skip_line_feed_after_return();
        if (next_ < buffer_.size()) return true;
        if (!fill(false)) return false;
    }
}

// Nothing is dropped: a script's bytes were not typed ahead, they are its
// next keys (and what a file gave ahead of them is the same file's).
void StreamKeyboard::discard_waiting() {}

// ---- cursor position report ----

namespace {

std::optional<int> report_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::pair<int, int>> parse_cursor_report(std::string_view bytes) {
    if (bytes.size() < 6 || bytes.substr(0, 2) != "\033[" || bytes.back() != 'R') {
        return std::nullopt;
    }
    const std::string_view body = bytes.substr(2, bytes.size() - 3);
    const std::size_t semi = body.find(';');
    if (semi == std::string_view::npos) return std::nullopt;
    const std::optional<int> row = report_number(body.substr(0, semi));
    const std::optional<int> column = report_number(body.substr(semi + 1));
    if (!row || !column) return std::nullopt;
    return std::pair{*row, *column};
}

}  // namespace bifolix
