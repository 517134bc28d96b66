// Numbered errors. Every failure of the program is one Error carrying its
// number; raise_error is the only way to report one.
#pragma once

#include <exception>
#include <string_view>

namespace bifolix {

class Error : public std::exception {
public:
    explicit Error(int number) : number_(number) {}
    int number() const { return number_; }
    const char* what() const noexcept override;

private:
    int number_;
};

[[noreturn]] void raise_error(int number);

// The message text of an error number, in the display's code page ("à" is
// byte 133); "Errore non visualizzabile" for a number without a text.
std::string_view error_text(int number);

namespace err {
inline constexpr int illegal_function_call = 5;
inline constexpr int overflow = 6;
inline constexpr int out_of_memory = 7;
inline constexpr int type_mismatch = 13;
inline constexpr int out_of_string_space = 14;
inline constexpr int string_formula_too_complex = 16;
inline constexpr int device_timeout = 24;
inline constexpr int device_fault = 25;
inline constexpr int out_of_paper = 27;
inline constexpr int bad_file_name_or_number = 52;
inline constexpr int file_not_found = 53;
inline constexpr int bad_file_mode = 54;
inline constexpr int file_already_open = 55;
inline constexpr int device_io_error = 57;
inline constexpr int input_past_end = 62;
inline constexpr int bad_file_name = 64;
inline constexpr int device_unavailable = 68;
inline constexpr int permission_denied = 70;
inline constexpr int disk_not_ready = 71;
inline constexpr int disk_media_error = 72;
inline constexpr int path_file_access_error = 75;
inline constexpr int path_not_found = 76;
}  // namespace err

}  // namespace bifolix
