// Conversions into and out of code page 437: UTF-8 (decoded by utf8.hpp) and
// Windows-1252 text into it, the byte each upper-half glyph stands for, and the
// UTF-8 form of code page 437 bytes. The nearest forms live in transliteration.cpp.
#include "text/code_page.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "text/byte_find.hpp"
#include "text/utf8.hpp"

namespace bifolix {

namespace {

using CodeToByte = std::pair<char32_t, std::uint8_t>;

const std::array<CodeToByte, 128>& upper_half_by_code() {
    static const std::array<CodeToByte, 128> table = [] {
        std::array<CodeToByte, 128> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = {cp437_code_points[128 + i], static_cast<std::uint8_t>(128 + i)};
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return table;
}

// The length of the run of ASCII bytes at the start of `s`.
std::size_t ascii_prefix_length(std::string_view s) {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(s.data());
    return static_cast<std::size_t>(find_non_ascii(begin, begin + s.size()) - begin);
}

// Windows-1252 bytes 80 to 9F; 0 marks the five it leaves undefined.
constexpr std::array<char32_t, 32> windows1252_c1 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98
};

}  // namespace

std::optional<std::uint8_t> cp437_byte(char32_t code_point) {
    const auto& table = upper_half_by_code();
    auto it = std::lower_bound(table.begin(), table.end(), code_point,
                               [](const CodeToByte& e, char32_t cp) { return e.first < cp; });
    if (it == table.end() || it->first != code_point) return std::nullopt;
    return it->second;
}

namespace {

// The code page 437 form of one character, found once: what a text's letters
// and punctuation mostly are goes by table, not by search.
using Form = Cp437Form;

// A combining mark's entry in the table has the size no form has
// (combining_mark_form): the converter finds the marks where it looks at a
// form's size anyway.
constexpr char32_t first_mark = 0x300;  // the combining diacritical marks
constexpr char32_t marks_end = 0x370;

Form form_of(char32_t code_point) {
    std::string out;
    if (std::optional<std::uint8_t> byte = cp437_byte(code_point)) {
        out += static_cast<char>(*byte);
    } else if (std::optional<std::string_view> nearest = cp437_nearest_form(code_point)) {
        out += *nearest;
    } else {
        out += '?';
    }
    Form form;
    form.size = static_cast<std::uint8_t>(std::min(out.size(), form.bytes.size()));
    std::memcpy(form.bytes.data(), out.data(), form.size);
    return form;
}

// Latin, Greek and Cyrillic letters (U+0080 to U+07FF), and general punctuation
// and the currency signs (U+2000 to U+20FF).
constexpr char32_t letters_end = 0x800;
constexpr char32_t punctuation_begin = 0x2000;
constexpr char32_t punctuation_end = 0x2100;

struct FormCache {
    std::array<Form, letters_end> letters{};
    std::array<Form, punctuation_end - punctuation_begin> punctuation{};
};

const FormCache& form_cache() {
    static const FormCache forms = [] {
        FormCache table;
        for (char32_t cp = 0x80; cp < letters_end; ++cp) table.letters[cp] = form_of(cp);
        for (char32_t cp = first_mark; cp < marks_end; ++cp)
            table.letters[cp].size = combining_mark_form;
        for (char32_t cp = punctuation_begin; cp < punctuation_end; ++cp)
            table.punctuation[cp - punctuation_begin] = form_of(cp);
        return table;
    }();
    return forms;
}

// Inlined: the converter asks for every character.
[[gnu::always_inline]] inline const Form* cached_form(char32_t code_point) {
    static const FormCache& forms = form_cache();
    if (code_point < letters_end) return &forms.letters[code_point];
    if (code_point >= punctuation_begin && code_point < punctuation_end)
        return &forms.punctuation[code_point - punctuation_begin];
    return nullptr;
}

// The size of a character's form, a combining mark's being none.
std::size_t form_size(char32_t code_point) {
    if (code_point < 0x80) return 1;
    const std::uint8_t size = cp437_form(code_point).size;
    return size == combining_mark_form ? 0 : size;
}

// The character that ends at `at` in [begin, at), if the converter took one
// there. The bytes are decoded backwards: a lead byte is never inside a
// character decoded before it, so this is the character the forward decoding
// took, if it took one.
std::optional<char32_t> character_before(const std::uint8_t* begin, const std::uint8_t* at) {
    if (at == begin) return std::nullopt;
    if (at[-1] < 0x80) return at[-1];
    const std::uint8_t* lead = at - 1;
    while (lead > begin && at - lead < 4 && (*lead & 0xC0) == 0x80) --lead;
    const Utf8Char c = utf8_next(lead, at);
    if (c.status != Utf8Status::complete || lead + c.length != at) return std::nullopt;
    return c.code_point;
}

bool is_mark(char32_t code_point) { return code_point >= first_mark && code_point < marks_end; }

// A combining mark met by the converter: the input, where the mark ends in it
// (a mark is two bytes of UTF-8), the output and where it is written up to.
struct MarkAt {
    std::string_view input;
    const std::uint8_t* next;
    std::size_t w;
    std::string* out;
};

// The mark composes with the character before it (and the marks between)
// where Unicode has the letter, and vanishes elsewhere; where the output goes
// on. Out of the way of the converter's loop, which every other character
// takes, and handed what the loop holds anyway, so that it keeps its
// registers; it keeps nothing between marks.
[[gnu::noinline]] std::size_t take_mark(const MarkAt& at_mark) {
    const auto* const begin = reinterpret_cast<const std::uint8_t*>(at_mark.input.data());
    const auto* const end = begin + at_mark.input.size();
    const std::uint8_t* const start = at_mark.next - 2;
    const char32_t mark = utf8_next(start, at_mark.next).code_point;
    std::size_t w = at_mark.w;
    std::string& out = *at_mark.out;
    // The marks right before this one, each two bytes, and the base before them.
    const std::uint8_t* first = start;
    while (first - begin >= 2) {
        const std::optional<char32_t> before = character_before(begin, first);
        if (!before || !is_mark(*before)) break;
        first -= 2;
    }
    const std::optional<char32_t> base = character_before(begin, first);
    if (!base) return w;
    char32_t letter = *base;
    for (const std::uint8_t* m = first; m != start; m += 2) {
        if (std::optional<char32_t> composed =
                composed_letter(letter, utf8_next(m, start).code_point))
            letter = *composed;
    }
    const std::optional<char32_t> composed = composed_letter(letter, mark);
    if (!composed) return w;
    const std::size_t at = w - form_size(letter);
    const Form form = cp437_form(*composed);
    w = at + form.size;
    const auto left = static_cast<std::size_t>(end - start) - 2;
    if (out.size() < w + left) out.resize(w + left);
    std::memcpy(out.data() + at, form.bytes.data(), form.size);
    return w;
}

}  // namespace

const std::array<Cp437Form, 0x800>& cp437_letter_forms() { return form_cache().letters; }

Cp437Form cp437_form(char32_t code_point) {
    const Form* cached = cached_form(code_point);
    return cached ? *cached : form_of(code_point);
}

const std::array<Cp437Form, 128>& windows1252_forms() {
    static const std::array<Cp437Form, 128> forms = [] {
        std::array<Cp437Form, 128> table{};
        for (std::size_t b = 0x80; b < 0x100; ++b) {
            const char32_t cp = b < 0xA0 ? windows1252_c1[b - 0x80] : static_cast<char32_t>(b);
            table[b - 0x80] = cp == 0 ? Form{1, {'?'}} : cp437_form(cp);
        }
        return table;
    }();
    return forms;
}

void append_cp437(char32_t code_point, std::string& out) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (const Form form = cp437_form(code_point); form.size != combining_mark_form) {
        out.append(form.bytes.data(), form.size);
    }
}

void utf8_to_cp437(std::string_view utf8, std::string& out) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto* const end = p + utf8.size();
    // Room for every byte as one: only a form longer than its sequence needs
    // more. The room past w is scratch, and never less than the bytes left.
    std::size_t w = out.size();
    out.resize(w + utf8.size());
    while (p != end) {
        const std::uint8_t* const stop =
            copy_ascii(p, end, reinterpret_cast<std::uint8_t*>(out.data() + w));
        w += static_cast<std::size_t>(stop - p);
        p = stop;
        if (p == end) break;
        if (*p < 0x80) __builtin_unreachable();  // where the copy stopped: no ASCII to decode

        const Utf8Char c = utf8_next(p, end);
        if (c.status != Utf8Status::complete) {
            out[w++] = '?';
            ++p;
            continue;
        }
        const char32_t cp = c.code_point;
        const std::size_t length = c.length;
        p += length;
        Form uncached;
        const Form* form = cached_form(cp);
        if (form == nullptr) {
            uncached = form_of(cp);
            form = &uncached;
        }
        if (form->size > length) {
            if (form->size == combining_mark_form) {
                w = take_mark(MarkAt{utf8, p, w, &out});
                continue;
            }
            out.resize(out.size() + form->size - length);
        }
        // All of a form's bytes where the scratch room takes them: a copy of known size.
        if (out.size() - w >= form->bytes.size()) {
            std::memcpy(out.data() + w, form->bytes.data(), form->bytes.size());
        } else {
            std::memcpy(out.data() + w, form->bytes.data(), form->size);
        }
        w += form->size;
    }
    out.resize(w);
}

void windows1252_to_cp437(std::string_view bytes, std::string& out) {
    const std::array<Form, 128>& forms = windows1252_forms();
    while (!bytes.empty()) {
        const std::size_t ascii = ascii_prefix_length(bytes);
        out.append(bytes.data(), ascii);
        bytes.remove_prefix(ascii);
        if (bytes.empty()) break;
        const Form& form = forms[static_cast<unsigned char>(bytes[0]) - 0x80u];
        out.append(form.bytes.data(), form.size);
        bytes.remove_prefix(1);
    }
}

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t ascii = ascii_prefix_length(bytes);
        out.append(bytes.data(), ascii);
        bytes.remove_prefix(ascii);
        if (bytes.empty()) break;
        append_utf8(cp437_code_points[static_cast<unsigned char>(bytes[0])], out);
        bytes.remove_prefix(1);
    }
    return out;
}

void append_utf8(char32_t cp, std::string& out) {
    auto put = [&out](char32_t v) { out += static_cast<char>(v); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

}  // namespace bifolix
