// The text file reader on a real file holding arbitrary bytes behind a
// prefix of chosen length, so that lines and special bytes fall anywhere
// against the 512-byte blocks. Every answer is compared with a reader that
// takes the bytes one at a time, and the lines keep their invariants; the
// count pass's lines and kind with a count made byte by byte.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <variant>

#include "check.hpp"
#include "system/text_file.hpp"
#include "text/error.hpp"

namespace bifolix::fuzz {

// The line splitting taken byte by byte, for comparison. A byte that would
// make a line too long is error 5 and stays unread.
class ByteReader {
public:
    explicit ByteReader(std::string_view data) : data_(data) {}

    bool at_end() {
        if (!next()) return true;
        --position_;
        return false;
    }

    // A line, or the number of the error raised.
    std::variant<std::string, int> read_line() {
        std::optional<std::uint8_t> byte = next();
        if (!byte) return err::input_past_end;
        std::string line;
        bool after_line_feed = false;
        for (; byte; byte = next()) {
            if (*byte == 13 && !after_line_feed) {
                if (const auto after = next(); after && *after != 10) --position_;
                break;
            }
            if (*byte == 0) {
                after_line_feed = false;
                continue;
            }
            if (line.size() == Text::max_length - 1) {
                --position_;
                return err::illegal_function_call;
            }
            line += static_cast<char>(*byte);
            after_line_feed = *byte == 10;
        }
        return line;
    }

private:
    std::optional<std::uint8_t> next() {
        if (!more_data_ || position_ == data_.size()) {
            more_data_ = false;
            return std::nullopt;
        }
        const auto byte = static_cast<std::uint8_t>(data_[position_++]);
        if (byte == 26) {
            --position_;
            more_data_ = false;
            return std::nullopt;
        }
        return byte;
    }

    std::string_view data_;
    std::size_t position_ = 0;
    bool more_data_ = true;
};

// Every line feed ends a line, the carriage return right before it going
// with it, taken byte by byte; a form feed ends its line and page, taking an
// LF or CR LF right after it. Each read as "|" and its line when it gives one,
// then "\f" when it ends the page. Past a too-long line nothing is compared.
class LineFeedByteReader {
public:
    explicit LineFeedByteReader(std::string_view data) : data_(data.substr(0, data.find('\x1a'))) {}

    bool at_end() const { return position_ == data_.size(); }

    std::variant<std::string, int> read_line() {
        if (at_end()) return err::input_past_end;
        std::string line;
        bool previous_cr = false;
        bool any = false;
        bool ends_page = false;
        while (!at_end()) {
            const char byte = data_[position_++];
            if (byte == '\n') {
                if (previous_cr) line.pop_back();
                any = true;
                break;
            }
            if (byte == '\f') {
                if (data_.substr(position_).starts_with("\n")) {
                    position_ += 1;
                } else if (data_.substr(position_).starts_with("\r\n")) {
                    position_ += 2;
                }
                ends_page = true;
                break;
            }
            any = true;
            previous_cr = byte == '\r';
            if (byte != '\0') line += byte;
        }
        if (!ends_page) any = true;
        if (line.size() > Text::max_length - 1) return err::illegal_function_call;
        return (any ? "|" + line : std::string()) + (ends_page ? "\f" : "");
    }

private:
    std::string_view data_;
    std::size_t position_ = 0;
};

// Whether bytes are well-formed UTF-8 (with a character of two or more bytes,
// when `multibyte_too`), decoding each character's code point.
inline bool is_utf8_text(std::string_view bytes, bool multibyte_too = true) {
    bool multibyte = !multibyte_too;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        const int size = lead < 0x80       ? 1
                         : lead >> 5 == 6  ? 2
                         : lead >> 4 == 14 ? 3
                         : lead >> 3 == 30 ? 4
                                           : 0;
        if (size == 0 || i + static_cast<std::size_t>(size) > bytes.size()) return false;
        std::uint32_t code = size == 1 ? lead : lead & (0x7F >> size);
        for (int k = 1; k < size; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)]);
            if (next >> 6 != 2) return false;
            code = code << 6 | (next & 0x3F);
        }
        constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        multibyte = multibyte || size > 1;
        i += static_cast<std::size_t>(size);
    }
    return multibyte;
}

// The count pass taken byte by byte: both readings' lines, and the kind.
inline std::variant<LineCount, int> reference_count(std::string_view data, TextMode mode) {
    const std::string_view used = data.substr(0, data.find('\x1a'));
    std::size_t lone = 0;
    std::size_t paired = 0;
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (used[i] == '\n') ++(i > 0 && used[i - 1] == '\r' ? paired : lone);
    }
    LineCount count;
    const bool unix_file = mode != TextMode::dos && lone > paired;
    count.kind.line_ends = unix_file ? LineEnds::line_feed : LineEnds::carriage_return;
    if (mode == TextMode::latin1) count.kind.encoding = Encoding::windows1252;
    if (mode == TextMode::automatic && is_utf8_text(used)) count.kind.encoding = Encoding::utf8;
    if (mode == TextMode::automatic && unix_file && !is_utf8_text(used, false))
        count.kind.encoding = Encoding::windows1252;
    // A page closes at 80 lines, or at a form feed after a line.
    std::uint64_t on_page = 0;
    const auto tally = [&](auto& reader) -> int {
        while (!reader.at_end()) {
            const auto line = reader.read_line();
            if (std::holds_alternative<int>(line)) return std::get<int>(line);
            const std::string& read = std::get<std::string>(line);
            if (!unix_file || read.starts_with("|")) {
                ++count.lines;
                if (++on_page == 80) {
                    ++count.pages;
                    on_page = 0;
                }
            }
            if (unix_file && read.ends_with("\f") && on_page > 0) {
                ++count.pages;
                on_page = 0;
            }
        }
        if (on_page > 0) ++count.pages;
        return 0;
    };
    int error = 0;
    if (unix_file) {
        LineFeedByteReader reader(data);
        error = tally(reader);
    } else {
        ByteReader reader(data);
        error = tally(reader);
    }
    if (error != 0) return error;
    return count;
}

// A temporary directory with one file in it, removed at the end.
class ScratchFile {
public:
    ScratchFile() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bifolix-fuzz.XXXXXX";
        expect(::mkdtemp(pattern.data()) != nullptr, "no temporary directory");
        directory_ = pattern;
        path_ = directory_ + "/f";
    }
    ~ScratchFile() {
        ::unlink(path_.c_str());
        ::rmdir(directory_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

    void write(std::string_view bytes) const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        expect(fd >= 0, "the scratch file cannot be written");
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n <= 0) break;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
        expect(bytes.empty(), "the scratch file was not written whole");
    }

private:
    std::string directory_;
    std::string path_;
};

// The next line of file 1, or the number of the error reading it raised.
inline std::variant<std::string, int> line_or_error(FileTable& files) {
    try {
        return std::string(files.read_line(1).view());
    } catch (const Error& e) {
        return e.number();
    }
}

// The next read of file 1 in the line-feed reading, as LineFeedByteReader gives it.
inline std::variant<std::string, int> read_or_error(FileTable& files) {
    try {
        Text line;
        const LineRead read = files.read_line(1, line);
        return (read.has_line ? "|" + line.bytes() : std::string()) + (read.ends_page ? "\f" : "");
    } catch (const Error& e) {
        return e.number();
    }
}

inline void check_file_reader(std::string_view input) {
    static const ScratchFile file;
    FuzzInput in(input);
    const std::uint16_t length = in.word();
    const char prefix_byte = static_cast<char>(in.byte());
    const std::uint8_t flags = in.byte();
    // Long prefixes, for lines past the length limit, only now and then: they are slow.
    const std::size_t prefix_length = flags & 4 ? length : length % 1100;
    const bool look_ahead = (flags & 1) != 0;  // at_end before every read, as the printing does
    const std::string data = std::string(prefix_length, prefix_byte) + std::string(in.rest());
    file.write(data);

    FileTable files;
    if (flags & 16) {
        const auto mode = static_cast<TextMode>((flags >> 5) % 3);
        std::variant<LineCount, int> got;
        files.open_for_reading(1, Text(file.path()));
        try {
            got = files.count_lines(1, mode);
        } catch (const Error& e) {
            got = e.number();
        }
        files.close_file(1);
        const std::variant<LineCount, int> expected = reference_count(data, mode);
        expect(got.index() == expected.index(),
               "count_lines: an error where the reference has none, or none where it has one");
        if (const auto* count = std::get_if<LineCount>(&got)) {
            const LineCount& want = std::get<LineCount>(expected);
            expect(count->lines == want.lines, [&] {
                return "count_lines counted " + std::to_string(count->lines) +
                       " lines, the reference " + std::to_string(want.lines);
            });
            expect(count->pages == want.pages, "count_lines counted other pages");
            expect(count->kind == want.kind, "count_lines decided another kind");
        } else {
            expect(std::get<int>(got) == std::get<int>(expected),
                   "count_lines raised another error");
        }
    }
    if (flags & 8) {
        // The line-feed reading, compared up to the first too-long line.
        files.open_for_reading(1, Text(file.path()));
        files.set_kind(1, FileKind{LineEnds::line_feed, Encoding::cp437});
        LineFeedByteReader reference(data);
        for (int lines = 0;; ++lines) {
            expect(files.at_end(1) == reference.at_end(), "at_end disagrees in a Unix file");
            const std::variant<std::string, int> got = read_or_error(files);
            const std::variant<std::string, int> expected = reference.read_line();
            expect(got == expected, [&] {
                return "read_line of a Unix file disagrees with the byte reader at line " +
                       std::to_string(lines + 1);
            });
            if (std::holds_alternative<int>(got)) break;
        }
        files.close_all_files();
        return;
    }
    files.open_for_reading(1, Text(file.path()));
    ByteReader reference(data);
    std::size_t stored = 0;
    int lines = 0;
    for (;;) {
        const auto where = [&lines](const char* what) {
            return [&lines, what] { return what + (" at line " + std::to_string(lines + 1)); };
        };
        if ((flags & 2) && lines % 7 == 0)
            expect(files.file_length(1) == data.size(), "a wrong file length");
        bool ended = false;
        if (look_ahead) {
            ended = files.at_end(1);
            expect(ended == reference.at_end(), where("at_end disagrees"));
        }
        const std::variant<std::string, int> got = line_or_error(files);
        const std::variant<std::string, int> expected = reference.read_line();
        if (const int* error = std::get_if<int>(&got)) {
            expect(*error == err::input_past_end || *error == err::illegal_function_call,
                   where("read_line raised an error other than 5 and 62"));
            expect(!ended || *error == err::input_past_end, where("at_end said true, then 5"));
        } else {
            const std::string& line = std::get<std::string>(got);
            expect(!ended, where("a line after at_end said true"));
            expect(line.find('\0') == std::string::npos, where("a line holds byte 0"));
            expect(line.find('\x1a') == std::string::npos, where("a line holds byte 26"));
            stored += line.size();
            expect(stored <= data.size(), where("the lines hold more bytes than the file"));
        }
        expect(got == expected, where("read_line disagrees with the byte reader"));
        if (std::holds_alternative<int>(got) && std::get<int>(got) == err::input_past_end) break;
        expect(++lines <= static_cast<int>(data.size()) + 1, "more lines than bytes");
    }
    // Once at the end, it stays there.
    expect(files.at_end(1), "at_end false after the end");
    try {
        files.read_line(1);
        throw CheckFailure("read_line after the end returned a line");
    } catch (const Error& e) {
        expect(e.number() == err::input_past_end,
               "read_line after the end raised " + std::to_string(e.number()));
    }
    files.close_all_files();
}

}  // namespace bifolix::fuzz
