// The quick way of a file's lines (read_shaped, falling back as the pager does)
// against the plain way (at_end, read_line, then the normaliser), page by page
// as the pager fills its slots, on a real file of arbitrary bytes behind a
// prefix of chosen length, so that lines fall anywhere against the read-ahead's
// edge. Every kind of file, many TAB widths and page lengths; each page must
// get the same slots, the same lines cut, and the same end or error number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "file_reader_check.hpp"
#include "system/text_file.hpp"
#include "text/error.hpp"
#include "twoup/normalise.hpp"

namespace bifolix::fuzz {

// One page as the pager fills it: the slots taken, how many of their lines were cut, and
// "end" when the data is used up, or the error number.
struct Page {
    std::vector<std::string> slots;
    std::size_t cut = 0;
    std::string end;
    friend bool operator==(const Page&, const Page&) = default;
};

inline std::string describe(const Page& page) {
    std::string out;
    for (const std::string& slot : page.slots) out += "|" + slot;
    return out + " cut " + std::to_string(page.cut) + " " + page.end;
}

struct PageFill {
    int last;  // the slots of a page
    Number tab_width;
    Layout layout;
};

// The pager's loop with the plain way alone: a read at a time.
inline Page plain_page(FileTable& files, int number, const PageFill& fill) {
    Page page;
    try {
        while (static_cast<int>(page.slots.size()) < fill.last) {
            if (files.at_end(number)) {
                page.end = "end";
                break;
            }
            Text raw;
            const LineRead read = files.read_line(number, raw);
            if (read.has_line) {
                Text out;
                if (normalise_into(raw.view(), fill.tab_width, out, fill.layout)) ++page.cut;
                page.slots.push_back(out.bytes());
            }
            if (read.ends_page && !page.slots.empty()) break;
        }
    } catch (const Error& e) {
        page.end = "error " + std::to_string(e.number());
    }
    return page;
}

// The pager's loop as it is: the quick way, the plain way for each line it leaves.
inline Page quick_page(FileTable& files, int number, const PageFill& fill) {
    std::vector<Text> slots(static_cast<std::size_t>(fill.last) + 1);
    Page page;
    int taken = 0;
    try {
        while (taken < fill.last) {
            const ShapedLines shaped =
                files.read_shaped(number, &slots[static_cast<std::size_t>(taken) + 1],
                                  static_cast<std::size_t>(fill.last - taken),
                                  tab_columns(fill.tab_width), taken > 0);
            taken += static_cast<int>(shaped.lines);
            page.cut += shaped.cut;
            if (shaped.stop == ShapedLines::Stop::page_break) break;
            if (shaped.stop == ShapedLines::Stop::slots_filled) continue;
            if (shaped.stop == ShapedLines::Stop::at_end || files.at_end(number)) {
                page.end = "end";
                break;
            }
            Text raw;
            const LineRead read = files.read_line(number, raw);
            if (read.has_line) {
                if (normalise_into(raw.view(), fill.tab_width,
                                   slots[static_cast<std::size_t>(taken) + 1], fill.layout))
                    ++page.cut;
                ++taken;
            }
            if (read.ends_page && taken > 0) break;
        }
    } catch (const Error& e) {
        page.end = "error " + std::to_string(e.number());
    }
    for (int i = 1; i <= taken; ++i)
        page.slots.push_back(slots[static_cast<std::size_t>(i)].bytes());
    return page;
}

inline void check_shaped_read(std::string_view input) {
    static const ScratchFile file;
    FuzzInput in(input);
    const std::uint8_t flags = in.byte();
    const std::uint16_t length = in.word();
    const char prefix_byte = static_cast<char>(in.byte());
    const auto tab_choice = static_cast<std::int16_t>(in.word());
    const int last = 1 + in.byte() % 80;
    // Long prefixes reach the read-ahead's edge (64 KiB) only now and then: they are slow.
    const std::size_t prefix_length = flags & 8 ? 65536 - 1100 + length % 2200 : length % 1100;
    const std::string data = std::string(prefix_length, prefix_byte) + std::string(in.rest());
    file.write(data);

    const FileKind kind{flags & 1 ? LineEnds::line_feed : LineEnds::carriage_return,
                        static_cast<Encoding>((flags >> 1) % 3)};
    const PageFill fill{
        last,
        // Mostly the usual widths; now and then a fraction, a negative one, or
        // one past 16 bits.
        flags & 16   ? static_cast<Number>(tab_choice) / 4
        : flags & 32 ? 40000
                     : static_cast<Number>(tab_choice & 15),
        kind.line_ends == LineEnds::line_feed ? Layout::linux_file : Layout::dos_file};

    FileTable files;
    files.open_for_reading(1, Text(file.path()));
    files.open_for_reading(2, Text(file.path()));
    files.set_kind(1, kind);
    files.set_kind(2, kind);
    for (int pages = 1;; ++pages) {
        const Page quick = quick_page(files, 1, fill);
        const Page plain = plain_page(files, 2, fill);
        expect(quick == plain, [&] {
            return "the quick way gives another page " + std::to_string(pages) + ": " +
                   describe(quick) + " against " + describe(plain);
        });
        if (!quick.end.empty()) break;
        expect(pages <= static_cast<int>(data.size()) + 1, "more pages than bytes");
    }
    files.close_all_files();
}

}  // namespace bifolix::fuzz
