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

#include "text/error.hpp"

namespace bifolix {

namespace {

constexpr std::uint8_t end_of_file_mark = 26;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;

// A line holds at most this many bytes; storing one more is error 5.
constexpr std::size_t longest_line = Text::max_length - 1;

// The bytes the line splitter must look at one by one; all others are copied in runs.
constexpr std::array<bool, 256> special_bytes = [] {
    std::array<bool, 256> table{};
    table[0] = table[line_feed] = table[carriage_return] = table[end_of_file_mark] = true;
    return table;
}();

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Device words come as "WORD:" at the start of a name; they are never files here.
void check_device_word(std::string_view name) {
    if (name.size() < 5 || name[4] != ':') return;
    std::string word;
    for (char c : name.substr(0, 4)) word += upper(c);
    if (word == "SCRN" || word == "CONS" || word == "LPT1" || word == "LPT2" || word == "LPT3")
        raise_error(err::bad_file_mode);
    if (word == "PIPE" || word == "KYBD" || word == "COM1" || word == "COM2")
        raise_error(err::device_unavailable);
}

void check_bytes(std::string_view name) {
    // A letter and a colon would choose a drive; Linux has none.
    if (name.size() >= 2 && name[1] == ':' && is_letter(name[0]))
        raise_error(err::device_unavailable);
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || std::strchr("\"+,:;<=>[]|*?", c) != nullptr)
            raise_error(err::bad_file_name);
    }
}

// How many parts the current directory lies below the root; -1 when unknown.
int current_depth() {
    std::vector<char> cwd(PATH_MAX);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return -1;
    int depth = 0;
    bool in_part = false;
    for (const char* p = cwd.data(); *p != '\0'; ++p) {
        if (*p != '/' && !in_part) ++depth;
        in_part = *p != '/';
    }
    return depth;
}

// Backslashes separate like slashes, "." parts go, ".." takes the part before
// it. A relative path stays relative: its leading ".." parts are kept and only
// checked against the depth of the current directory.
std::string resolve_path(std::string_view name) {
    const bool absolute = name.front() == '/' || name.front() == '\\';
    std::vector<std::string_view> parts;
    int climbs = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
        } else if (!parts.empty()) {
            parts.pop_back();
        } else if (absolute) {
            raise_error(err::bad_file_name);
        } else {
            ++climbs;
        }
    }
    if (climbs > 0) {
        const int depth = current_depth();
        if (depth >= 0 && climbs > depth) raise_error(err::bad_file_name);
    }

    parts.insert(parts.begin(), static_cast<std::size_t>(climbs), "..");
    std::string path;
    if (absolute) path.push_back('/');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) path.push_back('/');
        path.append(parts[i]);
    }
    if (path.empty()) path.push_back('.');
    return path;
}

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

[[noreturn]] void raise_not_regular(int handle) {
    ::close(handle);
    raise_error(err::path_file_access_error);
}

// Opens a regular file for reading. A FIFO must not block the open and a
// device must not be opened at all (that alone can act on it), so the type is
// looked at before the open and again on the handle.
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
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int error = errno;
        ::close(handle);
        raise_error(read_error(error));
    }
    return handle;
}

}  // namespace

TextFile::TextFile(int number, std::string path, int handle)
    : number_(number),
      path_(std::move(path)),
      handle_(handle),
      read_ahead_(std::make_unique<std::uint8_t[]>(read_ahead_size)) {}

TextFile::~TextFile() { ::close(handle_); }

// The next block; false, with more_data off for good, when it brings no byte.
// A failed read raises and leaves the position where it was.
bool TextFile::fill_buffer() {
    if (!more_data_) return false;
    if (ahead_position_ == ahead_fill_) {
        ssize_t count;
        do {
            count = ::read(handle_, read_ahead_.get(), read_ahead_size);
        } while (count < 0 && errno == EINTR);
        if (count < 0) raise_error(read_error(errno));
        if (count == 0) {
            more_data_ = false;
            return false;
        }
        ahead_fill_ = static_cast<std::size_t>(count);
        ahead_position_ = 0;
    }
    const std::size_t count = std::min<std::size_t>(block_size, ahead_fill_ - ahead_position_);
    std::memcpy(buffer_.data(), read_ahead_.get() + ahead_position_, count);
    ahead_position_ += count;
    fill_ = static_cast<int>(count);
    position_ = 0;
    return true;
}

bool TextFile::at_end() {
    if (!more_data_) return true;
    if (position_ == fill_ && !fill_buffer()) return true;
    if (buffer_[position_] == end_of_file_mark) {
        more_data_ = false;
        return true;
    }
    return false;
}

// Stores bytes taken from buffer_ at position_. The byte that would make the
// line too long raises error 5 and is left unread: the position stays on it.
void TextFile::store(std::string* line, std::size_t& length, const std::uint8_t* bytes,
                     std::size_t count) {
    if (length + count > longest_line) {
        position_ += static_cast<int>(longest_line - length);
        raise_error(err::illegal_function_call);
    }
    if (line) line->append(reinterpret_cast<const char*>(bytes), count);
    length += count;
    position_ += static_cast<int>(count);
}

Text TextFile::read_line() {
    std::string line;
    read_line_bytes(&line);
    return Text(std::move(line));
}

void TextFile::read_line(Text& line) {
    line.rewrite([&](std::string& bytes) { read_line_bytes(&bytes); });
}

void TextFile::skip_line() { read_line_bytes(nullptr); }

void TextFile::read_line_bytes(std::string* line) {
    if (at_end()) raise_error(err::input_past_end);
    std::size_t length = 0;
    // The last byte taken was a line feed: a carriage return is then data.
    bool after_line_feed = false;
    try {
        for (;;) {
            if (position_ == fill_ && !fill_buffer()) break;
            const std::uint8_t* const block = buffer_.data();
            const std::uint8_t* const run = block + position_;
            const std::uint8_t* const end = block + fill_;
            const std::uint8_t* stop = run;
            while (stop != end && !special_bytes[*stop]) ++stop;
            if (stop != run) {
                store(line, length, run, static_cast<std::size_t>(stop - run));
                after_line_feed = false;
            }
            if (stop == end) continue;

            const std::uint8_t byte = *stop;
            if (byte == end_of_file_mark) {
                more_data_ = false;
                break;
            }
            if (byte == 0) {
                ++position_;
                after_line_feed = false;
            } else if (byte == line_feed || after_line_feed) {
                store(line, length, stop, 1);
                after_line_feed = byte == line_feed;
            } else {
                // The carriage return ends the line and takes one line feed with it.
                ++position_;
                if (!at_end() && buffer_[position_] == line_feed) ++position_;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        raise_error(err::out_of_string_space);
    }
}

std::uint64_t TextFile::file_length() const {
    struct stat status {};
    if (::fstat(handle_, &status) != 0) raise_error(read_error(errno));
    return static_cast<std::uint64_t>(status.st_size);
}

FileTable::FileTable(std::function<void()> close_printer)
    : close_printer_(std::move(close_printer)) {}

FileTable::~FileTable() = default;

void FileTable::open_for_reading(int number, const Text& name) {
    const std::string_view bytes = name.view();
    if (bytes.empty()) raise_error(err::bad_file_name_or_number);
    check_device_word(bytes);
    check_bytes(bytes);
    std::string path = resolve_path(bytes);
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

void FileTable::read_line(int number, Text& line) { open_file(number).read_line(line); }

void FileTable::skip_line(int number) { open_file(number).skip_line(); }

std::uint64_t FileTable::file_length(int number) { return open_file(number).file_length(); }

void FileTable::close_file(int number) {
    if (is_open(number)) files_[number].reset();
}

void FileTable::close_all_files() {
    for (auto& file : files_) file.reset();
    if (close_printer_) close_printer_();
}

bool FileTable::is_open(int number) const {
    return number >= 1 && number <= highest_number && files_[number] != nullptr;
}

}  // namespace bifolix
