// Terminal input bytes to keys. The escape sequences of xterm, VT220, the Linux
// console, rxvt, tmux and Konsole are data in one table of unmodified forms; a
// modifier parameter or an rxvt suffix is peeled off before the look-up.
#include <array>
#include <optional>

#include "console/glyphs.hpp"
#include "console/keys.hpp"
#include "text/utf8.hpp"

namespace bifolix {

namespace {

constexpr unsigned char esc = 27;

// Modifier bits as xterm counts them: the parameter m is 1 + these bits.
constexpr std::uint8_t mod_shift = 1;
constexpr std::uint8_t mod_alt = 2;
constexpr std::uint8_t mod_ctrl = 4;
constexpr std::uint8_t mod_meta = 8;

struct SequenceKey {
    std::string_view sequence;  // the whole sequence, ESC included
    KeyKind kind;
    std::uint8_t number = 0;  // F-key number, or the byte a keypad key types
    std::uint8_t mods = 0;    // modifiers the sequence stands for by itself
};

using K = KeyKind;

// Unmodified sequences only: "\033[1;5A" is looked up as "\033[A" with Ctrl,
// "\033[5;2~" and rxvt's "\033[5$" as "\033[5~" with Shift, Konsole's
// "\033O5P" as "\033OP" with Ctrl. "\033[R" is left out: with a modifier it
// is also the form of a cursor position report, so it stays unknown.
constexpr SequenceKey sequence_keys[] = {
    // Cursor keys: CSI in normal cursor mode, SS3 in application mode.
    {"\033[A", K::up},
    {"\033[B", K::down},
    {"\033[C", K::right},
    {"\033[D", K::left},
    {"\033[H", K::home},
    {"\033[F", K::end},
    {"\033OA", K::up},
    {"\033OB", K::down},
    {"\033OC", K::right},
    {"\033OD", K::left},
    {"\033OH", K::home},
    {"\033OF", K::end},
    // VT220 editing keys; 1 and 4 from tmux and screen, 7 and 8 from rxvt.
    {"\033[1~", K::home},
    {"\033[2~", K::insert},
    {"\033[3~", K::del},
    {"\033[4~", K::end},
    {"\033[5~", K::page_up},
    {"\033[6~", K::page_down},
    {"\033[7~", K::home},
    {"\033[8~", K::end},
    // F1-F4: SS3 unmodified, CSI when xterm adds a modifier, tilde in rxvt.
    {"\033OP", K::function, 1},
    {"\033OQ", K::function, 2},
    {"\033OR", K::function, 3},
    {"\033OS", K::function, 4},
    {"\033[P", K::function, 1},
    {"\033[Q", K::function, 2},
    {"\033[S", K::function, 4},
    {"\033[11~", K::function, 1},
    {"\033[12~", K::function, 2},
    {"\033[13~", K::function, 3},
    {"\033[14~", K::function, 4},
    {"\033[15~", K::function, 5},
    {"\033[17~", K::function, 6},
    {"\033[18~", K::function, 7},
    {"\033[19~", K::function, 8},
    {"\033[20~", K::function, 9},
    {"\033[21~", K::function, 10},
    {"\033[23~", K::function, 11},
    {"\033[24~", K::function, 12},
    // rxvt Shift+F3 to Shift+F10 (its Shift+F1 and F2 are the bytes of F11, F12).
    {"\033[25~", K::function, 3, mod_shift},
    {"\033[26~", K::function, 4, mod_shift},
    {"\033[28~", K::function, 5, mod_shift},
    {"\033[29~", K::function, 6, mod_shift},
    {"\033[31~", K::function, 7, mod_shift},
    {"\033[32~", K::function, 8, mod_shift},
    {"\033[33~", K::function, 9, mod_shift},
    {"\033[34~", K::function, 10, mod_shift},
    // Linux console F1-F5 and keypad 5; keypad 5 of xterm and tmux.
    {"\033[[A", K::function, 1},
    {"\033[[B", K::function, 2},
    {"\033[[C", K::function, 3},
    {"\033[[D", K::function, 4},
    {"\033[[E", K::function, 5},
    {"\033[G", K::ignored},
    {"\033[E", K::ignored},
    {"\033OE", K::ignored},
    // rxvt: Shift+arrows in CSI, Ctrl+arrows in SS3.
    {"\033[a", K::up, 0, mod_shift},
    {"\033[b", K::down, 0, mod_shift},
    {"\033[c", K::right, 0, mod_shift},
    {"\033[d", K::left, 0, mod_shift},
    {"\033Oa", K::up, 0, mod_ctrl},
    {"\033Ob", K::down, 0, mod_ctrl},
    {"\033Oc", K::right, 0, mod_ctrl},
    {"\033Od", K::left, 0, mod_ctrl},
    {"\033[Z", K::shift_tab},
    // Keypad in application mode, should a terminal be left in it.
    {"\033OM", K::byte, 13},
    {"\033OX", K::byte, '='},
    {"\033Oj", K::byte, '*'},
    {"\033Ok", K::byte, '+'},
    {"\033Ol", K::byte, ','},
    {"\033Om", K::byte, '-'},
    {"\033On", K::byte, '.'},
    {"\033Oo", K::byte, '/'},
    {"\033Op", K::byte, '0'},
    {"\033Oq", K::byte, '1'},
    {"\033Or", K::byte, '2'},
    {"\033Os", K::byte, '3'},
    {"\033Ot", K::byte, '4'},
    {"\033Ou", K::byte, '5'},
    {"\033Ov", K::byte, '6'},
    {"\033Ow", K::byte, '7'},
    {"\033Ox", K::byte, '8'},
    {"\033Oy", K::byte, '9'},
};

std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool is_final(std::uint8_t c) { return c >= 0x40 && c <= 0x7E; }

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_digit(static_cast<std::uint8_t>(c))) return false;
    }
    return true;
}

Decoded key_of(Key key, std::size_t used) { return {DecodeResult::key, key, used}; }
Decoded partial() { return {DecodeResult::partial, Key{}, 0}; }

constexpr Key esc_key = Key::of_byte(esc);
constexpr Key ignored_key{KeyKind::ignored};
constexpr Key untypable_key{KeyKind::untypable};

// ---- sequence boundaries ----

enum class Scan { complete, partial, malformed };

struct Extent {
    Scan scan;
    std::size_t size;  // complete: the sequence; malformed: the bytes to swallow
};

// `s` starts with ESC and '[' or 'O'. A CSI runs over parameter bytes
// (0x30-0x3F) and intermediates (0x20-0x2F) to a final byte (0x40-0x7E); the
// Linux console's "\033[[" takes one more byte; rxvt ends "\033[n$" with '$'.
// SS3 takes digits and ';' (Konsole's modifier) before its final byte. A byte
// that fits nowhere ends a malformed sequence just before it.
Extent scan_sequence(std::string_view s) {
    std::size_t i = 2;
    const std::size_t n = s.size();
    if (s[1] == 'O') {
        while (i < n && (is_digit(at(s, i)) || at(s, i) == ';')) ++i;
        if (i == n) return {Scan::partial, 0};
        return is_final(at(s, i)) ? Extent{Scan::complete, i + 1} : Extent{Scan::malformed, i};
    }
    if (i < n && s[i] == '[') {
        if (i + 1 == n) return {Scan::partial, 0};
        return is_final(at(s, i + 1)) ? Extent{Scan::complete, 4} : Extent{Scan::malformed, 3};
    }
    while (i < n && at(s, i) >= 0x30 && at(s, i) <= 0x3F) ++i;
    if (i < n && s[i] == '$' && all_digits(s.substr(2, i - 2))) return {Scan::complete, i + 1};
    while (i < n && at(s, i) >= 0x20 && at(s, i) <= 0x2F) ++i;
    if (i == n) return {Scan::partial, 0};
    return is_final(at(s, i)) ? Extent{Scan::complete, i + 1} : Extent{Scan::malformed, i};
}

// ---- look-up ----

const SequenceKey* find_sequence(std::string_view seq) {
    for (const SequenceKey& k : sequence_keys) {
        if (k.sequence == seq) return &k;
    }
    return nullptr;
}

// The modifier bits of an xterm parameter, or nothing when it is out of range.
std::optional<std::uint8_t> modifier_bits(std::string_view param) {
    if (!all_digits(param) || param.size() > 2) return std::nullopt;
    int m = param[0] - '0';
    if (param.size() == 2) m = m * 10 + (param[1] - '0');
    if (m < 1 || m > 16) return std::nullopt;
    return static_cast<std::uint8_t>(m - 1);
}

struct Found {
    KeyKind kind;
    std::uint8_t number;
    std::uint8_t mods;
};

// Finds a complete sequence, with or without a modifier, in the table.
std::optional<Found> look_up(std::string_view seq) {
    if (const SequenceKey* k = find_sequence(seq)) return Found{k->kind, k->number, k->mods};

    const char intro = seq[1];
    const char final_byte = seq.back();
    const std::string_view body = seq.substr(2, seq.size() - 3);
    std::string_view number;  // the key's own parameter, kept in the base form
    std::optional<std::uint8_t> mods;
    const std::size_t semi = body.find(';');

    if (intro == '[' && final_byte == '~' && semi != std::string_view::npos) {
        number = body.substr(0, semi);  // CSI n;m ~
        mods = modifier_bits(body.substr(semi + 1));
    } else if (intro == '[' && (final_byte == '$' || final_byte == '^' || final_byte == '@')) {
        number = body;  // rxvt CSI n$, n^, n@
        if (final_byte == '$') mods = mod_shift;
        if (final_byte == '^') mods = mod_ctrl;
        if (final_byte == '@') mods = mod_ctrl | mod_shift;
    } else if (semi != std::string_view::npos) {
        if (body.substr(0, semi) != "1") return std::nullopt;  // CSI 1;m X, SS3 1;m X
        mods = modifier_bits(body.substr(semi + 1));
    } else if (intro == 'O') {
        mods = modifier_bits(body);  // Konsole SS3 m X
    }
    if (!mods || (!number.empty() && !all_digits(number)) || number.size() > 3) {
        return std::nullopt;
    }

    std::array<char, 8> base{};
    std::size_t size = 0;
    base[size++] = static_cast<char>(esc);
    base[size++] = intro;
    for (char c : number) base[size++] = c;
    base[size++] = number.empty() ? final_byte : '~';
    const SequenceKey* k = find_sequence({base.data(), size});
    if (!k) return std::nullopt;
    return Found{k->kind, k->number, static_cast<std::uint8_t>(k->mods | *mods)};
}

KeyKind with_ctrl(KeyKind kind) {
    switch (kind) {
        case K::left:
            return K::ctrl_left;
        case K::right:
            return K::ctrl_right;
        case K::home:
            return K::ctrl_home;
        case K::end:
            return K::ctrl_end;
        case K::page_up:
            return K::ctrl_page_up;
        case K::page_down:
            return K::ctrl_page_down;
        default:
            return K::ignored;
    }
}

// The PC key for a terminal key and its modifiers. A PC gives a modified
// F-key its own code, Ctrl its own codes for the keys that have a Ctrl
// meaning, and Shift the plain key; Alt with a cursor or editing key (and Ctrl
// with Up, Down, Ins, Del) has no meaning in an entry, so it is ignored. Meta
// counts as Alt.
Key pc_key(const Found& f) {
    std::uint8_t mods = f.mods;
    if (mods & mod_meta) mods = static_cast<std::uint8_t>((mods & ~mod_meta) | mod_alt);
    if (f.kind == K::function) return {mods ? K::modified_function : K::function, f.number};
    if (f.kind == K::byte) {
        return (mods & (mod_alt | mod_ctrl)) ? ignored_key : Key::of_byte(f.number);
    }
    if (f.kind == K::ignored || (mods & mod_alt)) return ignored_key;
    if (f.kind == K::shift_tab) return (mods & mod_ctrl) ? ignored_key : Key{K::shift_tab};
    if (mods & mod_ctrl) return Key{with_ctrl(f.kind)};
    return Key{f.kind};
}

// ---- UTF-8 ----

// A character cut off by the end of the bytes waits for the rest; once no more
// come, it is one untypable key.
Decoded decode_utf8(std::string_view s, bool final) {
    const Utf8Char c = utf8_next(s);
    if (c.status == Utf8Status::malformed) return key_of(untypable_key, 1);
    if (c.status == Utf8Status::cut_off) return final ? key_of(untypable_key, c.length) : partial();
    if (std::optional<std::uint8_t> byte = cp437_byte(c.code_point))
        return key_of(Key::of_byte(*byte), c.length);
    return key_of(untypable_key, c.length);
}

// ---- escape ----

// "\033\033" and a sequence: that key with Alt. Anything else after the
// first ESC leaves it as the Esc key on its own.
Decoded decode_double_escape(std::string_view s, bool final) {
    if (s.size() == 2) return final ? key_of(esc_key, 1) : partial();
    if (s[2] != '[' && s[2] != 'O') return key_of(esc_key, 1);
    const Extent e = scan_sequence(s.substr(1));
    if (e.scan == Scan::partial) return final ? key_of(esc_key, 1) : partial();
    if (e.scan == Scan::malformed) return key_of(ignored_key, 1 + e.size);
    std::optional<Found> f = look_up(s.substr(1, e.size));
    if (!f) return key_of(ignored_key, 1 + e.size);
    f->mods |= mod_alt;
    return key_of(pc_key(*f), 1 + e.size);
}

Decoded decode_escape(std::string_view s, bool final) {
    if (s.size() == 1) return final ? key_of(esc_key, 1) : partial();
    const std::uint8_t next = at(s, 1);
    if (next == '[' || next == 'O') {
        const Extent e = scan_sequence(s);
        // Cut short and nothing more came: the user typed Alt+[ or Alt+O.
        if (e.scan == Scan::partial) return final ? key_of({K::alt, next}, 2) : partial();
        if (e.scan == Scan::malformed) return key_of(ignored_key, e.size);
        std::optional<Found> f = look_up(s.substr(0, e.size));
        return key_of(f ? pc_key(*f) : ignored_key, e.size);
    }
    if (next == esc) return decode_double_escape(s, final);
    if (next == '\t') return key_of({K::shift_tab}, 2);  // the Linux console's Shift+Tab
    if (next == 0) return key_of(ignored_key, 2);
    if (next < 0x80) return key_of({K::alt, next}, 2);
    // Alt with a non-ASCII character: Alt and its code page 437 byte.
    const Decoded d = decode_utf8(s.substr(1), final);
    if (d.result == DecodeResult::partial) return d;
    if (d.key.kind != K::byte) return key_of(ignored_key, 1 + d.used);
    return key_of({K::alt, d.key.byte}, 1 + d.used);
}

}  // namespace

Decoded decode_key(std::string_view bytes, bool final) {
    if (bytes.empty()) return {};
    const std::uint8_t first = at(bytes, 0);
    if (first == esc) return decode_escape(bytes, final);
    if (first == 0) return key_of(ignored_key, 1);
    if (first < 0x80) return key_of(Key::of_byte(first), 1);
    return decode_utf8(bytes, final);
}

}  // namespace bifolix
