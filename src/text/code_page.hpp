// TEMPORARY stub until the charset branch lands.
#pragma once
#include <string>
#include <string_view>
namespace bifolix {
inline void utf8_to_cp437(std::string_view in, std::string& out) { out.append(in); }
inline void windows1252_to_cp437(std::string_view in, std::string& out) { out.append(in); }
inline std::string cp437_to_utf8(std::string_view in) { return std::string(in); }
}
