// File names as the user types them, turned into the path to open: device
// words and drive letters refused, the few bytes Linux cannot take in a name
// refused, code page 437 bytes typed at a UTF-8 terminal back to UTF-8, «~/»
// from HOME, backslashes as separators and the dot parts resolved.
#pragma once

#include <string>
#include <string_view>

namespace bifolix {

struct NameRules {
    // The name holds code page 437 bytes (typed at a terminal) and the
    // system's names are UTF-8: bytes 128 to 255 become their glyphs' UTF-8.
    bool cp437_to_utf8 = false;
};

// «~/» at the start of a path becomes the home folder (HOME, else the
// password entry's); any other path is returned as it is.
std::string from_home(std::string_view path);

// The path for a non-empty name; raises 54 or 68 for a device word, 68 for a
// drive letter, 64 for a bad name.
std::string path_for_name(std::string_view name, const NameRules& rules);

}  // namespace bifolix
