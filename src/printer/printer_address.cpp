/*
 * Turns the text that names a printer into a PrinterAddress, and an address back into text.
 * Parsing tries the three prefixes first, then refuses any other word followed by a colon, and
 * takes what is left as a path; a mistake comes back as a message in place of the address. Parsing
 * looks at the text alone, while missing_bare_name() takes an address already parsed and asks the
 * file system about it.
 */
#include "printer/printer_address.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace bifolix {

namespace {

constexpr std::string_view socket_scheme = "socket://";
constexpr std::string_view cups_scheme = "cups:";
constexpr std::string_view pdf_scheme = "pdf:";

bool is_word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string PrinterAddress::text() const {
    switch (kind) {
        case Kind::path:
            return pdf ? std::string(pdf_scheme) + path : path;
        case Kind::socket:
            // A host with a colon gets back the brackets that parsing took off, so the port stays
            // apart from it. The port is written even when the text parsed had none.
            return std::string(socket_scheme) +
                   (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                   std::to_string(port);
        case Kind::cups:
            return std::string(cups_scheme) + queue;
        case Kind::standard_output:
            return "-";
    }
    return path;
}

std::variant<PrinterAddress, std::string> parse_printer_address(std::string_view value) {
    PrinterAddress address;
    if (value.starts_with(socket_scheme)) {
        address.kind = PrinterAddress::Kind::socket;
        std::string_view rest = value.substr(socket_scheme.size());
        // One closing slash is dropped; a second stays in the host or the port and is refused by
        // the checks below.
        if (rest.ends_with('/')) rest.remove_suffix(1);
        std::string_view port;
        if (rest.starts_with('[')) {  // [IPv6]:port
            const std::size_t close = rest.find(']');
            if (close == std::string_view::npos) return "an IPv6 address needs its ']'";
            // The host is kept without brackets: [fe80::1]:9100 has its ']' at 8, so the host is
            // the 7 characters fe80::1 and ":9100" is left for the port.
            address.host = rest.substr(1, close - 1);
            rest.remove_prefix(close + 1);
            if (!rest.empty()) {
                if (rest.front() != ':') return "only ':PORT' may follow the host";
                port = rest.substr(1);
                if (port.empty()) return "the port is missing after ':'";
            }
        } else {
            const std::size_t colon = rest.rfind(':');
            // As in URIs: without brackets, "fe80::1" would be host "fe80:" and port 1.
            if (colon != std::string_view::npos && rest.find(':') != colon)
                return "an IPv6 address goes in brackets: socket://[ADDRESS]:PORT";
            // Without a colon the position is npos, which takes the whole rest as host; the port
            // text stays empty and address.port keeps its initial value.
            address.host = rest.substr(0, colon);
            if (colon != std::string_view::npos) {
                port = rest.substr(colon + 1);
                if (port.empty()) return "the port is missing after ':'";
            }
        }
        if (address.host.empty()) return "socket:// needs a host";
        if (address.host.find_first_of("/?#@ ") != std::string::npos)
            return "the host is not a name or an address";
        if (!port.empty()) {
            // At most five digits reach std::stoi, so it cannot overflow: 99999 is converted and
            // then refused by the range, 123456 is refused here.
            if (!all_digits(port) || port.size() > 5) return "the port must be 1 to 65535";
            address.port = std::stoi(std::string(port));
            if (address.port < 1 || address.port > 65535) return "the port must be 1 to 65535";
        }
        return address;
    }
    if (value.starts_with(cups_scheme)) {
        address.kind = PrinterAddress::Kind::cups;
        address.queue = value.substr(cups_scheme.size());
        // An empty queue passes, so "cups:" alone is a valid address.
        if (address.queue.find_first_of("/ #\t") != std::string::npos)
            return "a CUPS queue name has no '/', '#' or blanks";
        return address;
    }
    if (value.starts_with(pdf_scheme)) {
        address.path = value.substr(pdf_scheme.size());
        address.pdf = true;
        if (address.path.empty()) return "pdf: needs a file name, as in pdf:sheet.pdf";
        return address;
    }
    if (value.empty()) return "the printer is empty";
    // A word and a colon looks like a kind of printer ("lpr:bjc", "LPT1:"); one that is not
    // one is a typing slip, never a file to make.
    const std::size_t word = static_cast<std::size_t>(
        std::find_if_not(value.begin(), value.end(), is_word_character) - value.begin());
    // LPT1: stops at 4, on the colon, and is refused; my-file:x stops at the '-' and ./a:b at 0,
    // so both go on as paths.
    if (word > 0 && word < value.size() && value[word] == ':') {
        const std::string_view kind = value.substr(0, word);
        const std::string_view rest = value.substr(word + 1);
        if (kind == "socket") return "a network printer is socket://HOST[:PORT]";
        return "'" + std::string(kind) +
               ":' is no kind of printer (the kinds are socket://, cups: and pdf:); a CUPS "
               "queue is cups:" +
               std::string(rest.empty() ? "QUEUE" : rest) +
               ", the parallel port /dev/lp0, a new file ./" + std::string(value);
    }
    address.path = value;
    return address;
}

std::optional<std::string> missing_bare_name(const PrinterAddress& address) {
    if (address.kind != PrinterAddress::Kind::path || address.pdf) return std::nullopt;
    const std::string& name = address.path;
    // A slash or a dot marks the name as meant for a file, so a new one raises no question.
    if (name.find_first_of("/.") != std::string::npos) return std::nullopt;
    struct stat info {};
    // lstat() does not follow links, so a link to nothing counts as there. Only ENOENT gives the
    // message; other failures give none here.
    if (::lstat(name.c_str(), &info) == 0 || errno != ENOENT) return std::nullopt;
    return "a new file needs a path such as ./" + name + " or " + name +
           ".prn; a CUPS queue is cups:" + name;
}

}  // namespace bifolix
