// The quick way of a file's lines (read_shaped, falling back as the pager does)
// against the plain way (at_end, read_line, then the normaliser), on a real file
// of arbitrary bytes behind a prefix of chosen length, so that lines fall
// anywhere against the read-ahead's edge. Every kind of file and many TAB
// widths; each read must give the same line, page break, 80 columns, cut, end
// or error number.
#pragma once

#include <optional>
#include <string>

#include "check.hpp"
#include "file_reader_check.hpp"
#include "system/text_file.hpp"
#include "text/error.hpp"
#include "twoup/normalise.hpp"

namespace bifolix::fuzz {

// One read as the pager sees it: "end", the error number, or "|" and the 80
// columns (when it gives a line), "+" when the line was cut, "\f" when it ends the page.
inline std::string plain_read(FileTable& files, int number, Number tab_width, Layout layout) {
    try {
        if (files.at_end(number)) return "end";
        Text raw;
        const LineRead read = files.read_line(number, raw);
        std::string seen;
        if (read.has_line) {
            Text out;
            const bool cut = normalise_into(raw.view(), tab_width, out, layout);
            seen = "|" + out.bytes() + (cut ? "+" : "");
        }
        return seen + (read.ends_page ? "\f" : "");
    } catch (const Error& e) {
        return "error " + std::to_string(e.number());
    }
}

inline std::string quick_read(FileTable& files, int number, Number tab_width, Layout layout,
                              ShapedLine& line) {
    try {
        const ShapedRead shaped = files.read_shaped(number, line, tab_columns(tab_width));
        if (shaped.result == ShapedRead::Result::at_end) return "end";
        if (shaped.result == ShapedRead::Result::not_taken)
            return plain_read(files, number, tab_width, layout);
        std::string seen;
        if (shaped.read.has_line)
            seen = "|" + std::string(line.cells.data(), ShapedLine::width) + (line.cut ? "+" : "");
        return seen + (shaped.read.ends_page ? "\f" : "");
    } catch (const Error& e) {
        return "error " + std::to_string(e.number());
    }
}

inline void check_shaped_read(std::string_view input) {
    static const ScratchFile file;
    FuzzInput in(input);
    const std::uint8_t flags = in.byte();
    const std::uint16_t length = in.word();
    const char prefix_byte = static_cast<char>(in.byte());
    const auto tab_choice = static_cast<std::int16_t>(in.word());
    // Long prefixes reach the read-ahead's edge (64 KiB) only now and then: they are slow.
    const std::size_t prefix_length = flags & 8 ? 65536 - 1100 + length % 2200 : length % 1100;
    const std::string data = std::string(prefix_length, prefix_byte) + std::string(in.rest());
    file.write(data);

    const FileKind kind{flags & 1 ? LineEnds::line_feed : LineEnds::carriage_return,
                        static_cast<Encoding>((flags >> 1) % 3)};
    const Layout layout =
        kind.line_ends == LineEnds::line_feed ? Layout::linux_file : Layout::dos_file;
    // Mostly the usual widths; now and then a fraction, a negative one, or one past 16 bits.
    const Number tab_width = flags & 16   ? static_cast<Number>(tab_choice) / 4
                             : flags & 32 ? 40000
                                          : static_cast<Number>(tab_choice & 15);

    FileTable files;
    files.open_for_reading(1, Text(file.path()));
    files.open_for_reading(2, Text(file.path()));
    files.set_kind(1, kind);
    files.set_kind(2, kind);
    ShapedLine line;
    for (int reads = 1;; ++reads) {
        const std::string quick = quick_read(files, 1, tab_width, layout, line);
        const std::string plain = plain_read(files, 2, tab_width, layout);
        expect(quick == plain, [&] {
            return "the quick way gives another read " + std::to_string(reads) + ": " + quick +
                   " against " + plain;
        });
        if (quick == "end" || quick.starts_with("error")) break;
        expect(reads <= static_cast<int>(data.size()) + 1, "more reads than bytes");
    }
    files.close_all_files();
}

}  // namespace bifolix::fuzz
