// The sequential text file reader: the table of open files by number, the
// name checks before a file is opened, the count pass that decides a file's
// kind, and the line splitting over 512-byte blocks by that kind (a CR ends a
// line and a lone LF is data, or every LF ends a line and a form feed ends its
// line and page), byte 26 ending the data; the lines of UTF-8 and Windows-1252
// files come as code page 437.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "system/file_names.hpp"
#include "system/line_scan.hpp"
#include "text/text.hpp"

namespace bifolix {

// What one read gives. In the line-feed reading a form feed ends its line and
// the logical page; one with no byte of a line before it gives the break alone.
struct LineRead {
    bool has_line = true;
    bool ends_page = false;
    friend bool operator==(const LineRead&, const LineRead&) = default;
};

// One open file, read only, in blocks of 512 bytes. The blocks are windows on
// a larger read-ahead, so a huge file costs few system calls and no copies.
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

    // How read_line splits and converts; the carriage-return reading of
    // code page 437 bytes until it is set.
    FileKind kind() const { return kind_; }
    void set_kind(FileKind kind) { kind_ = kind; }

    // True when no byte can follow: the data is used up or the next byte is 26.
    bool at_end();
    // The next line without its line end, as code page 437; error 62 when no
    // byte is left, 5 for a line (as read or as converted) of 32,767 bytes.
    // A page break alone gives an empty text.
    Text read_line();
    // The same into the storage `line` has, telling a line from a break alone.
    LineRead read_line(Text& line);
    // Reads the rest of the data and counts its lines under `mode`, deciding
    // the kind; raises 5 when a line of the decided reading is too long (at
    // once for the carriage-return reading alone, as each line is read). The
    // blocks go by `tier`.
    LineCount count_lines(TextMode mode, Tier tier = best_tier());
    // The size as the file system reports it, bytes after a 26 included.
    std::uint64_t file_length() const;

private:
    bool fill_buffer();
    bool fill_ahead();
    void read_cr_line(std::string& line);
    LineRead read_lf_line(std::string& line);
    void take_form_feed_line_end();
    void store(std::string& line, const std::uint8_t* bytes, std::size_t count);
    void convert(std::string_view raw, std::string& out);

    int number_;
    std::string path_;  // the name after the separators and dot parts were resolved
    int handle_;
    std::unique_ptr<std::uint8_t[]> read_ahead_;
    const std::uint8_t* block_ = nullptr;  // the block in hand, within the read-ahead
    std::size_t ahead_fill_ = 0;
    std::size_t ahead_position_ = 0;
    int fill_ = 0;
    int position_ = 0;
    bool more_data_ = true;
    FileKind kind_;
    bool first_line_ = true;  // a UTF-8 byte order mark may open it
    // A CR taken after a form feed that no LF followed: the next line's first byte.
    bool pending_cr_ = false;
    std::string raw_line_;  // a line as read, before its conversion
};

// The error of a read that the system refused (errno `error`), as for any open file.
int read_error(int error);

class FileTable {
public:
    explicit FileTable(NameRules names = {});
    ~FileTable();
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    void open_for_reading(int number, const Text& name);
    // A path given as it is (on the command line): no name rules, only the
    // regular-file checks and the refusals of the open.
    void open_path(int number, const std::string& path);
    bool at_end(int number);
    Text read_line(int number);
    LineRead read_line(int number, Text& line);
    LineCount count_lines(int number, TextMode mode, Tier tier = best_tier());
    void set_kind(int number, FileKind kind);
    std::uint64_t file_length(int number);
    // A number that is not open is ignored.
    void close_file(int number);
    void close_all_files();
    bool is_open(int number) const;

private:
    static constexpr int highest_number = 255;

    TextFile& open_file(int number);

    NameRules names_;
    std::array<std::unique_ptr<TextFile>, highest_number + 1> files_;
};

}  // namespace bifolix
