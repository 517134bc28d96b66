// The sequential text file reader: the table of open files by number, the
// name checks before a file is opened, and the line splitting over 512-byte
// blocks (a CR ends a line, a lone LF is data, byte 26 ends the data).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "text/text.hpp"

namespace bifolix {

// One open file, read only, in blocks of 512 bytes. The blocks come from a
// larger read-ahead, so a huge file costs few system calls.
class TextFile {
public:
    static constexpr int block_size = 512;
    static constexpr std::size_t read_ahead_size = 64 * 1024;

    // Takes over `handle`, an open regular file.
    TextFile(int number, std::string path, int handle);
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    int number() const { return number_; }
    const std::string& path() const { return path_; }

    // True when no byte can follow: the data is used up or the next byte is 26.
    bool at_end();
    // The next line without its line end; error 62 when no byte is left.
    Text read_line();
    void read_line(Text& line);  // the same, into the storage `line` has
    void skip_line();            // the same rules and errors, the bytes not kept
    // The size as the file system reports it, bytes after a 26 included.
    std::uint64_t file_length() const;

private:
    bool fill_buffer();
    // `line` null: the bytes are only counted.
    void read_line_bytes(std::string* line);
    void store(std::string* line, std::size_t& length, const std::uint8_t* bytes,
               std::size_t count);

    int number_;
    std::string path_;  // the name after the separators and dot parts were resolved
    int handle_;
    std::array<std::uint8_t, block_size> buffer_{};
    std::unique_ptr<std::uint8_t[]> read_ahead_;
    std::size_t ahead_fill_ = 0;
    std::size_t ahead_position_ = 0;
    int fill_ = 0;
    int position_ = 0;
    bool more_data_ = true;
};

class FileTable {
public:
    // `close_printer` runs at the end of close_all_files.
    explicit FileTable(std::function<void()> close_printer);
    ~FileTable();
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    void open_for_reading(int number, const Text& name);
    bool at_end(int number);
    Text read_line(int number);
    void read_line(int number, Text& line);
    void skip_line(int number);
    std::uint64_t file_length(int number);
    // A number that is not open is ignored.
    void close_file(int number);
    void close_all_files();
    bool is_open(int number) const;

private:
    static constexpr int highest_number = 255;

    TextFile& open_file(int number);

    std::function<void()> close_printer_;
    std::array<std::unique_ptr<TextFile>, highest_number + 1> files_;
};

}  // namespace bifolix
