// The text file reader on a real file holding arbitrary bytes behind a
// prefix of chosen length, so that lines and special bytes fall anywhere
// against the 512-byte blocks. Every answer is compared with a reader that
// takes the bytes one at a time, and the lines keep their invariants.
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

    FileTable files(nullptr);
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
        std::variant<std::string, int> got;
        try {
            got = std::string(files.read_line(1).view());
        } catch (const Error& e) {
            got = e.number();
        }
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
