#include "system/file_names.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "text/code_page.hpp"
#include "text/error.hpp"

namespace bifolix {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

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

// Linux takes every byte in a name but 0 and the slash; the control bytes,
// the wildcards and the colon (which would look like a drive or a device)
// are refused all the same.
void check_bytes(std::string_view name) {
    // A letter and a colon would choose a drive; Linux has none.
    if (name.size() >= 2 && name[1] == ':' && is_letter(name[0]))
        raise_error(err::device_unavailable);
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || c == '*' || c == '?' || c == ':') raise_error(err::bad_file_name);
    }
}

std::string home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return {};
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
    const bool absolute = is_separator(name.front());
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

}  // namespace

std::string from_home(std::string_view path) {
    std::string full(path);
    if (full.size() >= 2 && full[0] == '~' && is_separator(full[1])) {
        // A home that is not absolute would make the name relative to here.
        const std::string home = home_directory();
        if (!home.empty() && home.front() == '/') full = home + full.substr(1);
    }
    return full;
}

std::string path_for_name(std::string_view name, const NameRules& rules) {
    check_device_word(name);
    check_bytes(name);
    return resolve_path(from_home(rules.cp437_to_utf8 ? cp437_to_utf8(name) : std::string(name)));
}

}  // namespace bifolix
