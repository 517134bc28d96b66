// The text file reader on Linux: names checked and resolved lexically before
// open(2), only regular files accepted, errno mapped to the program's error
// numbers, and the line splitter scanning whole runs of plain bytes.
#include "system/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "text/byte_find.hpp"
#include "text/code_page.hpp"
#include "text/error.hpp"
#include "text/exit_signal.hpp"

namespace bifolix {

namespace {

constexpr std::uint8_t end_of_file_mark = 26;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t form_feed = 12;
constexpr std::uint8_t carriage_return = 13;

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int open_error(int error, const std::string& path) {
    switch (error) {
        case ENOENT:
            return is_directory(parent_of(path)) ? err::file_not_found : err::path_not_found;
        case ENOTDIR:
            return err::path_not_found;
        case EACCES:
        case EPERM:
        case ENXIO:  // a socket, or a device without its driver
        case ENODEV:
            return err::path_file_access_error;
        case EWOULDBLOCK:  // another program holds a lease on the file
            return err::permission_denied;
        case ENAMETOOLONG:
            return err::bad_file_name;
        case EIO:
            return err::device_io_error;
        case ENOMEDIUM:
            return err::disk_not_ready;
        case EMEDIUMTYPE:
            return err::disk_media_error;
        default:  // EMFILE, ENFILE, ELOOP and the rest
            return err::file_not_found;
    }
}

}  // namespace

int read_error(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return err::path_file_access_error;
        case ENOMEDIUM:
            return err::disk_not_ready;
        case EMEDIUMTYPE:
            return err::disk_media_error;
        default:
            return err::device_io_error;
    }
}

namespace {

[[noreturn]] void raise_not_regular(int handle) {
    ::close(handle);
    raise_error(err::path_file_access_error);
}

// Opens a regular file for reading. A FIFO must not block the open and a
// device must not be opened at all (that alone can act on it), so the type is
// looked at before the open and again on the handle. The handle stays
// non-blocking: a pseudo-file whose read would wait (a kernel pipe that
// shows as a regular file) ends its data there instead.
int open_regular_file(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        raise_error(err::path_file_access_error);
    int handle;
    do {
        handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) raise_error(open_error(errno, path));
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) raise_not_regular(handle);
    return handle;
}

}  // namespace

TextFile::TextFile(int number, std::string path, int handle)
    : number_(number),
      path_(std::move(path)),
      handle_(handle),
      read_ahead_(std::make_unique<std::uint8_t[]>(read_ahead_size)) {}

TextFile::~TextFile() { ::close(handle_); }

// More of the file into the read-ahead; false, with more_data off for good,
// when the read brings no byte. A failed read raises and moves nothing.
bool TextFile::fill_ahead() {
    // A file's read never waits: a signal that ends the run is looked for once a block.
    end_run_if_signalled();
    ssize_t count;
    do {
        count = ::read(handle_, read_ahead_.get(), read_ahead_size);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) raise_error(read_error(errno));
    if (count <= 0) {
        more_data_ = false;
        return false;
    }
    ahead_fill_ = static_cast<std::size_t>(count);
    ahead_position_ = 0;
    return true;
}

// The next block; false, with more_data off for good, when it brings no byte.
bool TextFile::fill_buffer() {
    if (!more_data_) return false;
    if (ahead_position_ == ahead_fill_ && !fill_ahead()) return false;
    const std::size_t count = std::min<std::size_t>(block_size, ahead_fill_ - ahead_position_);
    block_ = read_ahead_.get() + ahead_position_;  // the block is a window, not a copy
    ahead_position_ += count;
    fill_ = static_cast<int>(count);
    position_ = 0;
    return true;
}

bool TextFile::at_end() {
    if (pending_cr_) return false;
    if (!more_data_) return true;
    if (position_ == fill_ && !fill_buffer()) return true;
    if (block_[position_] == end_of_file_mark) {
        more_data_ = false;
        return true;
    }
    return false;
}

// Stores bytes taken from the block at position_. The byte that would make the
// line too long raises error 5 and is left unread: the position stays on it.
void TextFile::store(std::string& line, const std::uint8_t* bytes, std::size_t count) {
    if (line.size() + count > LineScan::longest_line) {
        position_ += static_cast<int>(LineScan::longest_line - line.size());
        raise_error(err::illegal_function_call);
    }
    line.append(reinterpret_cast<const char*>(bytes), count);
    position_ += static_cast<int>(count);
}

Text TextFile::read_line() {
    Text line;
    read_line(line);
    return line;
}

LineRead TextFile::read_line(Text& line) {
    if (at_end()) raise_error(err::input_past_end);
    LineRead read;
    const auto split = [&](std::string& bytes) {
        if (kind_.line_ends == LineEnds::line_feed) {
            read = read_lf_line(bytes);
        } else {
            read_cr_line(bytes);
        }
    };
    try {
        if (kind_.encoding == Encoding::cp437) {
            line.rewrite(split);
        } else {
            raw_line_.clear();
            split(raw_line_);
            line.rewrite([&](std::string& bytes) { convert(raw_line_, bytes); });
        }
    } catch (const std::bad_alloc&) {
        raise_error(err::out_of_string_space);
    }
    first_line_ = false;
    return read;
}

// The line as code page 437 bytes; a converted line too long for a line is error 5.
void TextFile::convert(std::string_view raw, std::string& out) {
    if (kind_.encoding == Encoding::utf8) {
        if (first_line_ && raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
        utf8_to_cp437(raw, out);
    } else {
        windows1252_to_cp437(raw, out);
    }
    if (out.size() > LineScan::longest_line) raise_error(err::illegal_function_call);
}

// A carriage return ends the line and takes one line feed with it; a line
// feed is data, and so is a carriage return right after line feeds.
void TextFile::read_cr_line(std::string& line) {
    // The last byte taken was a line feed: a carriage return is then data.
    bool after_line_feed = false;
    for (;;) {
        if (position_ == fill_ && !fill_buffer()) return;
        const std::uint8_t* const block = block_;
        const std::uint8_t* const run = block + position_;
        const std::uint8_t* const end = block + fill_;
        const std::uint8_t* const stop =
            find_any<0, line_feed, carriage_return, end_of_file_mark>(run, end);
        if (stop != run) {
            store(line, run, static_cast<std::size_t>(stop - run));
            after_line_feed = false;
        }
        if (stop == end) continue;

        const std::uint8_t byte = *stop;
        if (byte == end_of_file_mark) {
            more_data_ = false;
            return;
        }
        if (byte == 0) {
            ++position_;
            after_line_feed = false;
        } else if (byte == line_feed || after_line_feed) {
            store(line, stop, 1);
            after_line_feed = byte == line_feed;
        } else {
            ++position_;
            if (!at_end() && block_[position_] == line_feed) ++position_;
            return;
        }
    }
}

// Every line feed ends the line, a carriage return right before it going
// with it; any other carriage return is data. A CR at the end of what is
// read so far is held back until the next byte says which it is. A form feed
// ends the line and the page; the line is there if any byte came before it.
LineRead TextFile::read_lf_line(std::string& line) {
    bool held_cr = false;
    bool any = false;  // a byte of the line, a dropped 0 too
    if (pending_cr_) {
        pending_cr_ = false;
        line.push_back(static_cast<char>(carriage_return));
        any = true;
    }
    const auto store_held_cr = [&] {
        if (!held_cr) return;
        held_cr = false;
        if (line.size() >= LineScan::longest_line) raise_error(err::illegal_function_call);
        line.push_back(static_cast<char>(carriage_return));
    };
    for (;;) {
        if (position_ == fill_ && !fill_buffer()) break;
        const std::uint8_t* const block = block_;
        const std::uint8_t* const run = block + position_;
        const std::uint8_t* const end = block + fill_;
        const std::uint8_t* const stop =
            find_any<0, line_feed, form_feed, end_of_file_mark>(run, end);
        if (stop != run) {
            any = true;
            store_held_cr();
            const bool ends_with_cr = stop[-1] == carriage_return;
            store(line, run, static_cast<std::size_t>(stop - run) - (ends_with_cr ? 1 : 0));
            if (ends_with_cr) {
                ++position_;
                held_cr = true;
            }
        }
        if (stop == end) continue;

        const std::uint8_t byte = *stop;
        if (byte == end_of_file_mark) {
            more_data_ = false;
            break;
        }
        ++position_;
        if (byte == line_feed) return {};  // a held CR goes with it
        store_held_cr();                   // a byte 0, dropped, or a form feed stands between them
        if (byte == form_feed) {
            take_form_feed_line_end();
            return {any, true};
        }
        any = true;
    }
    store_held_cr();
    return {};
}

// A line end right after a form feed is the form feed's own: it makes no
// empty line. A CR that no LF follows is data of the next line.
void TextFile::take_form_feed_line_end() {
    if (at_end()) return;
    if (block_[position_] == line_feed) {
        ++position_;
        return;
    }
    if (block_[position_] != carriage_return) return;
    ++position_;
    if (!at_end() && block_[position_] == line_feed) {
        ++position_;
        return;
    }
    pending_cr_ = true;
}

LineCount TextFile::count_lines(TextMode mode, Tier tier) {
    LineScan scan(mode, tier);
    // The block in hand first, then the read-ahead straight, without the copies into blocks.
    const auto feed = [&](const std::uint8_t* bytes, std::size_t size) {
        const auto* mark = static_cast<const std::uint8_t*>(std::memchr(bytes, 26, size));
        const std::size_t used = mark ? static_cast<std::size_t>(mark - bytes) : size;
        scan.feed(bytes, used);
        if (mode == TextMode::dos && scan.carriage_return_too_long())
            raise_error(err::illegal_function_call);
        if (mark) more_data_ = false;
        return used;
    };
    if (more_data_ && position_ < fill_) {
        position_ +=
            static_cast<int>(feed(block_ + position_, static_cast<std::size_t>(fill_ - position_)));
    }
    while (more_data_) {
        if (ahead_position_ == ahead_fill_ && !fill_ahead()) break;
        ahead_position_ += feed(read_ahead_.get() + ahead_position_, ahead_fill_ - ahead_position_);
    }
    // Nothing is handed out after this; the buffer stays as it was.
    more_data_ = false;
    pending_cr_ = false;
    const LineCount count = scan.finish();
    if (count.too_long) raise_error(err::illegal_function_call);
    return count;
}

std::uint64_t TextFile::file_length() const {
    struct stat status {};
    if (::fstat(handle_, &status) != 0) raise_error(read_error(errno));
    return static_cast<std::uint64_t>(status.st_size);
}

FileTable::FileTable(NameRules names) : names_(names) {}

FileTable::~FileTable() = default;

void FileTable::open_for_reading(int number, const Text& name) {
    const std::string_view bytes = name.view();
    if (bytes.empty()) raise_error(err::bad_file_name_or_number);
    open_path(number, path_for_name(bytes, names_));
}

void FileTable::open_path(int number, const std::string& given) {
    if (given.empty() || given.find('\0') != std::string::npos)
        raise_error(err::bad_file_name_or_number);
    std::string path = given;
    if (number < 1 || number > highest_number) raise_error(err::bad_file_name_or_number);
    if (files_[number]) raise_error(err::file_already_open);
    const int handle = open_regular_file(path);
    try {
        files_[number] = std::make_unique<TextFile>(number, std::move(path), handle);
    } catch (const std::bad_alloc&) {
        ::close(handle);
        raise_error(err::out_of_memory);
    }
}

TextFile& FileTable::open_file(int number) {
    if (!is_open(number)) raise_error(err::bad_file_name_or_number);
    return *files_[number];
}

bool FileTable::at_end(int number) { return open_file(number).at_end(); }

Text FileTable::read_line(int number) { return open_file(number).read_line(); }

LineRead FileTable::read_line(int number, Text& line) { return open_file(number).read_line(line); }

LineCount FileTable::count_lines(int number, TextMode mode, Tier tier) {
    return open_file(number).count_lines(mode, tier);
}

void FileTable::set_kind(int number, FileKind kind) { open_file(number).set_kind(kind); }

std::uint64_t FileTable::file_length(int number) { return open_file(number).file_length(); }

void FileTable::close_file(int number) {
    if (is_open(number)) files_[number].reset();
}

void FileTable::close_all_files() {
    for (auto& file : files_) file.reset();
}

bool FileTable::is_open(int number) const {
    return number >= 1 && number <= highest_number && files_[number] != nullptr;
}

}  // namespace bifolix
