// Names followed through their symbolic links and their folders, for the printers that are
// files.
#include "printer/file_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace bifolix {

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// On success the result is a name that is not a link, or one lstat() cannot find: a missing file
// is still an answer, since it may be about to be made.
std::optional<std::string> follow_links(std::string path, bool& whole) {
    whole = true;
    for (int links = 0; links < 40; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        if (size < 0) return std::nullopt;
        target.resize(static_cast<std::size_t>(size));
        // A relative target counts from the link's own folder, not the working directory:
        // out/b.pdf read from /home/a.pdf gives /home/out/b.pdf.
        path = target.starts_with('/') ? target : folder_of(path) + "/" + target;
    }
    whole = false;
    return path;
}

bool in_device_folder(const std::string& folder) {
    return folder.empty() || folder == "/dev" || folder.starts_with("/dev/");
}

}  // namespace bifolix
