// Where the printer is: BIFOLIX_PRINTER read at start. A path (a character
// device, a file, a pipe or FIFO, told apart when it is opened), a network
// printer `socket://HOST[:PORT]`, a CUPS queue `cups:QUEUE` (`cups:` for
// the default destination), a PDF file `pdf:NAME` (a path given as one), or
// the standard output as the program was given it (`--printer -`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bifolix {

struct PrinterAddress {
    enum class Kind { path, socket, cups, standard_output };
    Kind kind = Kind::path;
    std::string path;          // path
    bool pdf = false;          // path: given as pdf:NAME
    std::string host;          // socket: a name, an IPv4 address, or an IPv6 one without brackets
    int port = 9100;           // socket
    std::string queue;         // cups; empty for the default destination
    std::string text() const;  // as it was given

    static PrinterAddress standard_output_address() {
        PrinterAddress address;
        address.kind = Kind::standard_output;
        return address;
    }
};

// The address, or the reason it names no printer: a word and a colon that
// is no kind of printer ("lpr:bjc", "LPT1:") is refused, never a file.
std::variant<PrinterAddress, std::string> parse_printer_address(std::string_view value);

// A path that is one bare word (no '/', no '.') naming nothing that exists
// is a slip too ("bjc" meant as a queue): the reason, with what was meant.
std::optional<std::string> missing_bare_name(const PrinterAddress& address);

}  // namespace bifolix
