// The path rules a file printer and a PDF file share: where a name leads through its own
// symbolic links, the folder of a name, and the folders under /dev, where no file is made.
#pragma once

#include <optional>
#include <string>

namespace bifolix {

// The folder part of `path`: "." for a bare name, "/" for a name in the root.
std::string folder_of(const std::string& path);

// `path` with its own symbolic links followed, at most 40 of them, as the system follows
// them: the name the last one leads to. Nothing when a link cannot be read. `whole` is false
// when there are more, the name then the 40th link's target.
std::optional<std::string> follow_links(std::string path, bool& whole);

// A folder under /dev, or one that could not be told (empty): no file is made there.
bool in_device_folder(const std::string& folder);

}  // namespace bifolix
