#!/usr/bin/env python3
"""Regenerates src/text/transliteration.cpp: the nearest code page 437 form of
each character the code page does not hold.

    python3 tools/gen_transliteration.py

Standard library only. The glyphs come from src/text/cp437_table.cpp. A form is
found, first match wins, from: the hand-written list below; the compatibility
decomposition, each letter kept with as many of its accents as code page 437
holds (so a u with diaeresis and macron keeps its diaeresis) and the others
dropped; the character's name (Latin letters, arrows, box drawing). The output
depends on the Unicode version of the Python that ran it; the committed table is
what the program uses.
"""

import re
import sys
import unicodedata

from generated_source import ROOT, character_name, write_source

GLYPHS = ROOT / "src" / "text" / "cp437_table.cpp"
OUT = ROOT / "src" / "text" / "transliteration.cpp"

MAX_FORM = 4  # bytes; a character never takes more columns than this

# The blocks searched for characters to give a form to.
RANGES = [
    (0x00A0, 0x036F),  # Latin-1, Latin Extended-A and -B, IPA, modifiers, combining marks
    (0x0370, 0x03FF),  # Greek: only what code page 437 holds after decomposition
    (0x1D00, 0x1DFF),  # phonetic extensions, combining marks supplement
    (0x1E00, 0x1EFF),  # Latin Extended Additional
    (0x2000, 0x2BFF),  # punctuation, scripts, currency, letterlike, numbers, arrows,
    #                    mathematics, technical, enclosed, box drawing, blocks, shapes,
    #                    symbols, dingbats
    (0x2C60, 0x2C7F),  # Latin Extended-C
    (0x3000, 0x3011),  # ideographic space and brackets
    (0xA720, 0xA7FF),  # Latin Extended-D
    (0xFB00, 0xFB06),  # Latin ligatures
    (0xFE00, 0xFE0F),  # variation selectors
    (0xFE10, 0xFE6F),  # vertical, combining half, small forms
    (0xFEFF, 0xFEFF),  # byte order mark
    (0xFF00, 0xFFEF),  # fullwidth and halfwidth forms
    (0x1D400, 0x1D7FF),  # mathematical letters and digits
    (0xE0000, 0xE007F),  # tags
    (0xE0100, 0xE01EF),  # variation selectors supplement
]

# Hand-written forms, before any rule. Values are Unicode text that code page
# 437 holds (printable ASCII and the upper-half glyphs).
OVERRIDES = {
    # Latin-1
    0x00A4: "*", 0x00A6: "|", 0x00A7: "S", 0x00A8: '"', 0x00A9: "(C)", 0x00AD: "",
    0x00AE: "(R)", 0x00AF: "-", 0x00B4: "'", 0x00B6: "P", 0x00B8: ",", 0x00D0: "D",
    0x00D7: "x", 0x00D8: "O", 0x00DE: "TH", 0x00F0: "d", 0x00F8: "o", 0x00FE: "th",
    # Latin letters with no decomposition and no single-letter name
    0x0110: "D", 0x0111: "d", 0x0126: "H", 0x0127: "h", 0x0131: "i", 0x0138: "q",
    0x0141: "L", 0x0142: "l", 0x014A: "N", 0x014B: "n", 0x0152: "OE", 0x0153: "oe",
    0x0166: "T", 0x0167: "t", 0x0189: "D", 0x018F: "E", 0x0194: "G", 0x0196: "I",
    0x01A6: "R", 0x01A7: "S", 0x01A8: "s", 0x01A9: "\u03a3", 0x01B1: "U", 0x01B7: "Z",
    0x01BB: "2", 0x01BC: "5", 0x01BD: "5", 0x01BF: "w", 0x01C0: "|", 0x01C1: "||",
    0x01C2: "+", 0x01C3: "!", 0x01F6: "Hv", 0x01F7: "W",
    0x021C: "Y", 0x021D: "y", 0x0251: "a", 0x0252: "a", 0x0259: "e", 0x025A: "e",
    0x025B: "e", 0x025C: "e", 0x0261: "g", 0x0263: "g", 0x0269: "i", 0x026A: "i",
    0x0275: "o", 0x0278: "\u03c6", 0x0283: "s", 0x0292: "z", 0x0294: "?", 0x02A4: "dz",
    0x1E9E: "SS", 0x1E9F: "\u03b4",
    # spacing modifiers
    0x02B9: "'", 0x02BA: '"', 0x02BB: "'", 0x02BC: "'", 0x02BD: "'", 0x02BE: "'",
    0x02BF: "'", 0x02C2: "<", 0x02C3: ">", 0x02C4: "^", 0x02C5: "v", 0x02C6: "^",
    0x02C7: "^", 0x02C8: "'", 0x02C9: "-", 0x02CA: "'", 0x02CB: "`", 0x02CC: ",",
    0x02CD: "_", 0x02D0: ":", 0x02D1: ".", 0x02D8: "^", 0x02D9: "'", 0x02DA: "\u00b0",
    0x02DB: ",", 0x02DC: "~", 0x02DD: '"',
    # Greek look-alikes of code page 437 letters
    0x03B2: "\u00df", 0x03BC: "\u00b5", 0x03D5: "\u03c6",
    # spaces and invisible characters
    **{cp: " " for cp in range(0x2000, 0x200B)},
    0x200B: "", 0x200C: "", 0x200D: "", 0x200E: "", 0x200F: "",
    0x2028: " ", 0x2029: " ", **{cp: "" for cp in range(0x202A, 0x202F)},
    0x202F: " ", 0x205F: " ", **{cp: "" for cp in range(0x2060, 0x2070)},
    0x3000: " ", 0xFEFF: "", 0x034F: "",
    # dashes, quotes and other punctuation
    0x2010: "-", 0x2011: "-", 0x2012: "-", 0x2013: "-", 0x2014: "-", 0x2015: "-",
    0x2016: "||", 0x2017: "_", 0x2018: "'", 0x2019: "'", 0x201A: "'", 0x201B: "'",
    0x201C: '"', 0x201D: '"', 0x201E: '"', 0x201F: '"', 0x2020: "+", 0x2021: "+",
    0x2022: "\u2219", 0x2023: ">", 0x2027: "\u00b7", 0x2030: "%o", 0x2031: "%oo",
    0x2032: "'", 0x2033: '"', 0x2034: "'''", 0x2035: "`", 0x2036: '"', 0x2037: "```",
    0x2038: "^", 0x2039: "<", 0x203A: ">", 0x203B: "*", 0x203D: "?", 0x203E: "-",
    0x2041: "^", 0x2042: "*", 0x2043: "-", 0x2044: "/", 0x2045: "[", 0x2046: "]",
    0x204A: "&", 0x204B: "P", 0x204C: "\u2219", 0x204D: "\u2219",
    0x204E: "*", 0x204F: ";", 0x2050: "^", 0x2051: "*", 0x2052: "%", 0x2053: "~",
    0x2055: "*", 0x2056: ":", 0x2058: "::", 0x2059: ":.:", 0x205A: ":", 0x205B: ":",
    0x205C: "+", 0x205D: ":", 0x205E: ":",
    # currency
    0x20A0: "ECU", 0x20A1: "C", 0x20A2: "Cr", 0x20A3: "Fr", 0x20A4: "\u00a3",
    0x20A5: "mil", 0x20A6: "N", 0x20A9: "W", 0x20AA: "NIS", 0x20AB: "d", 0x20AC: "EUR",
    0x20AD: "K", 0x20AE: "T", 0x20AF: "Dr", 0x20B0: "Pf", 0x20B1: "P", 0x20B2: "G",
    0x20B3: "A", 0x20B4: "UAH", 0x20B5: "C", 0x20B8: "T", 0x20B9: "Rs", 0x20BA: "TL",
    0x20BC: "m", 0x20BD: "RUB", 0x20BF: "BTC", 0xFFE6: "W",
    # letterlike symbols
    0x2114: "lb", 0x2117: "(P)", 0x2118: "P", 0x211E: "Rx", 0x2125: "z", 0x2127: "U",
    0x2129: "i", 0x212E: "e", 0x2132: "F", 0x2135: "N", 0x214E: "F",
    # mathematics
    0x2202: "d", 0x2205: "\u03c6", 0x2208: "\u03b5",
    0x220A: "\u03b5", 0x220F: "\u03c0", 0x2211: "\u03a3", 0x2212: "-", 0x2213: "-+",
    0x2214: "+", 0x2215: "/", 0x2216: "\\", 0x2217: "*", 0x2218: "\u00b0", 0x221D: "~",
    0x221F: "\u2514", 0x2223: "|", 0x2225: "||", 0x2227: "^", 0x2228: "v", 0x222A: "U",
    0x222B: "\u0192", 0x2234: ":.", 0x2235: ".:", 0x2236: ":", 0x2237: "::", 0x2238: "-",
    0x223C: "~", 0x223D: "~", 0x2243: "~=", 0x2245: "~=", 0x2259: "=", 0x225F: "=",
    0x2260: "!=", 0x2262: "!=", 0x2266: "\u2264", 0x2267: "\u2265", 0x226A: "<<",
    0x226B: ">>", 0x2295: "(+)", 0x2296: "(-)", 0x2297: "(x)", 0x2298: "(/)",
    0x2299: "(.)", 0x22C5: "\u00b7", 0x22C6: "*", 0x22EF: "...",
    # technical
    0x2302: "?", 0x2303: "^", 0x2304: "v", 0x2308: "[", 0x2309: "]", 0x230A: "[", 0x230B: "]", 0x2329: "<",
    0x232A: ">", 0x3001: ",", 0x3002: ".", 0x3008: "<", 0x3009: ">", 0x300A: "<<",
    0x300B: ">>", 0x300C: "[", 0x300D: "]", 0x300E: "[", 0x300F: "]", 0x3010: "[",
    0x3011: "]",
    # block elements not in code page 437
    0x2581: "_", 0x2582: "\u2584", 0x2583: "\u2584", 0x2585: "\u2584", 0x2586: "\u2588",
    0x2587: "\u2588", 0x2589: "\u2588", 0x258A: "\u2588", 0x258B: "\u258c",
    0x258D: "\u258c", 0x258E: "\u258c", 0x258F: "\u258c", 0x2594: "\u2580",
    0x2595: "\u2590", 0x2596: "\u2584", 0x2597: "\u2584", 0x2598: "\u2580",
    0x2599: "\u2588", 0x259A: "\u2592", 0x259B: "\u2588", 0x259C: "\u2588",
    0x259D: "\u2580", 0x259E: "\u2592", 0x259F: "\u2588",
    # shapes, among them the glyphs of the control bytes
    0x25A1: "[]", 0x25AA: "\u25a0", 0x25AB: "[]", 0x25AC: "\u25a0", 0x25AE: "\u2588",
    0x25B2: "^", 0x25B3: "^", 0x25B4: "^", 0x25B5: "^", 0x25B6: ">", 0x25B7: ">",
    0x25B8: ">", 0x25B9: ">", 0x25BA: ">", 0x25BB: ">", 0x25BC: "v", 0x25BD: "v",
    0x25BE: "v", 0x25BF: "v", 0x25C0: "<", 0x25C1: "<", 0x25C2: "<", 0x25C3: "<",
    0x25C4: "<", 0x25C5: "<", 0x25CB: "o", 0x25CF: "*", 0x25D8: "\u2588",
    0x25D9: "\u2588", 0x25E6: "o", 0x25FE: "\u25a0",
    # symbols and dingbats, among them the glyphs of the control bytes
    0x2605: "*", 0x2606: "*", 0x2610: "[ ]", 0x2611: "[\u221a]", 0x2612: "[X]",
    0x263A: ":)", 0x263B: ":)", 0x2639: ":(", 0x263C: "*", 0x266D: "b", 0x266F: "#",
    0x2713: "\u221a", 0x2714: "\u221a", 0x2715: "x", 0x2716: "x", 0x2717: "x",
    0x2718: "x", 0x271A: "+", 0x271B: "+", 0x271C: "+", 0x2722: "*", 0x2723: "*",
    0x2724: "*", 0x2725: "*", 0x2731: "*", 0x2732: "*", 0x2733: "*", 0x2734: "*",
    0x2735: "*", 0x2736: "*", 0x2737: "*", 0x2738: "*", 0x2739: "*", 0x273A: "*",
    0x273B: "*", 0x273C: "*", 0x273D: "*", 0x2743: "*", 0x2749: "*", 0x274A: "*",
    0x274B: "*", 0x2758: "|", 0x2759: "|", 0x275A: "|", 0x275B: "'", 0x275C: "'",
    0x275D: '"', 0x275E: '"', 0x2768: "(", 0x2769: ")", 0x276A: "(", 0x276B: ")",
    0x276C: "<", 0x276D: ">", 0x276E: "<", 0x276F: ">", 0x2770: "<", 0x2771: ">",
    0x2772: "(", 0x2773: ")", 0x2774: "{", 0x2775: "}", 0x2795: "+", 0x2796: "-",
    0x2797: "\u00f7",
    # arrows the name rule would get wrong
    0x21A8: "^v", 0x21B5: "<-", 0x21B2: "<-", 0x21B3: "->", 0x21B4: "v", 0x21B0: "<-",
    0x21B1: "->",
}

# Combining marks whose loss would turn a sign into its opposite (not equal).
NEGATIONS = {0x0338, 0x20D2, 0x20E5, 0x20EB}


def read_glyphs():
    """The byte each encodable character is: printable ASCII and the upper half."""
    points = re.findall(r"0x([0-9A-Fa-f]+),\s*//\s*(\d+)", GLYPHS.read_text())
    table = {int(b): int(cp, 16) for cp, b in points}
    if sorted(table) != list(range(256)):
        sys.exit(f"{GLYPHS}: expected 256 glyphs")
    encodable = {chr(b): b for b in range(32, 127)}
    for b in range(128, 256):
        encodable[chr(table[b])] = b
    return encodable


ENCODABLE = read_glyphs()


def encode(text):
    """The code page 437 bytes of text made of encodable characters, else None."""
    try:
        return bytes(ENCODABLE[ch] for ch in text)
    except KeyError:
        return None


def is_mark(ch):
    return unicodedata.category(ch) in ("Mn", "Me", "Mc")


def by_decomposition(cp, form_of):
    """Each base letter of the compatibility decomposition with as many of its
    marks as make a character code page 437 holds."""
    decomposed = unicodedata.normalize("NFKD", chr(cp))
    if decomposed == chr(cp):
        return None
    clusters = []
    for ch in decomposed:
        if is_mark(ch) and clusters:
            clusters[-1] += ch
        else:
            clusters.append(ch)
    out = ""
    for cluster in clusters:
        if is_mark(cluster[0]):
            return None
        for k in range(len(cluster), 0, -1):
            composed = unicodedata.normalize("NFC", cluster[:k])
            if len(composed) == 1 and encode(composed) is not None:
                break
        else:
            composed = form_of(ord(cluster[0]))
            k = 1
            if composed is None:
                return None
        if any(ord(m) in NEGATIONS for m in cluster[k:]):
            return None
        out += composed
    if out.strip() == "" and unicodedata.category(chr(cp)) != "Zs":
        return None  # a spacing accent is no blank
    return out


LETTER_ADJECTIVES = {
    "TURNED", "REVERSED", "OPEN", "CLOSED", "DOTLESS", "SCRIPT", "BARRED", "INSULAR",
    "SIDEWAYS", "SMALL", "CAPITAL", "LONG", "BROKEN", "INVERTED", "STRETCHED", "SQUAT",
    "LENIS", "FLATTENED", "DOUBLE", "VOLAPUK", "BLACKLETTER", "BOTTOM", "HALF", "TOP",
    "MIDDLE-WELSH", "VISIGOTHIC", "ARCHAIC", "BELTED", "RETROFLEX",
}


def by_letter_name(cp):
    """A Latin letter named after a letter or two (with hook, turned, ...)."""
    ch = chr(cp)
    if not unicodedata.category(ch).startswith("L"):
        return None
    name = unicodedata.name(ch, "")
    m = re.match(r"LATIN (CAPITAL|SMALL) (?:LETTER|LIGATURE) (.*)|LATIN LETTER (.*)", name)
    if not m:
        return None
    capital = m.group(1) == "CAPITAL"
    words = (m.group(2) or m.group(3)).split()
    for word in words:
        if word == "WITH":
            return None
        if word in LETTER_ADJECTIVES:
            continue
        if re.fullmatch(r"[A-Z]{1,2}", word):
            return word if capital else word.lower()
        return None
    return None


ARROW_BLOCKS = [(0x2190, 0x21FF), (0x2794, 0x27BF), (0x27F0, 0x27FF), (0x2900, 0x297F),
                (0x2B00, 0x2BFF)]


def by_arrow_name(cp):
    ch = chr(cp)
    if not any(first <= cp <= last for first, last in ARROW_BLOCKS):
        return None
    name = unicodedata.name(ch, "")
    words = name.replace("-", " ").split()
    if "ARROW" not in words and "ARROWS" not in words and "HARPOON" not in words:
        return None
    double = any(w in ("DOUBLE", "TRIPLE") and following == "ARROW"
                 for w, following in zip(words, words[1:]))
    shaft = "=" if double else "-"
    if "LONG" in words:
        shaft *= 2
    for i, word in enumerate(words):
        following = words[i + 1] if i + 1 < len(words) else ""
        if word in ("LEFT", "LEFTWARDS"):
            return "<" + shaft + ">" if following == "RIGHT" else "<" + shaft
        if word in ("RIGHT", "RIGHTWARDS"):
            return shaft + ">"
        if word in ("UP", "UPWARDS"):
            return "^v" if following == "DOWN" else "^"
        if word in ("DOWN", "DOWNWARDS"):
            return "v"
        if word in ("NORTH", "SOUTH") and following in ("WEST", "EAST"):
            return "\\" if (word == "NORTH") == (following == "WEST") else "/"
        if word in ("CLOCKWISE", "ANTICLOCKWISE", "CIRCLE", "CIRCLED"):
            return None
    return None


BOX_WEIGHTS = {"LIGHT": "s", "SINGLE": "s", "HEAVY": "s", "DOUBLE": "d"}
BOX_ARMS = {"UP": "u", "DOWN": "d", "LEFT": "l", "RIGHT": "r", "VERTICAL": "ud",
            "HORIZONTAL": "lr"}


def box_arms(name):
    """The arms of a box-drawing character from its name: {arm: weight}, heavy
    counted as single."""
    words = name[len("BOX DRAWINGS "):].split()
    if "DIAGONAL" in words:
        return None
    while "DASH" in words:  # "DOUBLE DASH" is a dashed line, not a double one
        i = words.index("DASH")
        del words[max(i - 1, 0):i + 1]
    words = [w for w in words if w != "ARC"]
    groups, current = [], []
    for w in words:
        if w == "AND":
            groups.append(current)
            current = []
        else:
            current.append(w)
    groups.append(current)
    weights = [next((BOX_WEIGHTS[w] for w in g if w in BOX_WEIGHTS), None) for g in groups]
    default = next((w for w in weights if w), "s")
    arms = {}
    for group, weight in zip(groups, weights):
        for w in group:
            for arm in BOX_ARMS.get(w, ""):
                arms[arm] = weight or default
    return arms or None


def box_table():
    """Code page 437's box characters by their arms."""
    table = {}
    for ch in ENCODABLE:
        name = unicodedata.name(ch, "")
        if name.startswith("BOX DRAWINGS "):
            table[frozenset(box_arms(name).items())] = ch
    return table


BOXES = box_table()


def by_box_name(cp):
    name = unicodedata.name(chr(cp), "")
    if not name.startswith("BOX DRAWINGS "):
        return None
    if "DIAGONAL" in name:
        if "CROSS" in name:
            return "X"
        return "/" if "UPPER RIGHT TO LOWER LEFT" in name else "\\"
    arms = box_arms(name)
    if arms is None:
        return None
    candidates = [arms, {a: "s" for a in arms}]
    if set(arms) <= {"l", "r"} or set(arms) <= {"u", "d"}:  # half lines
        line = "lr" if set(arms) <= {"l", "r"} else "ud"
        weight = "d" if all(w == "d" for w in arms.values()) else "s"
        candidates = [{a: weight for a in line}]
    for candidate in candidates:
        ch = BOXES.get(frozenset(candidate.items()))
        if ch:
            return ch
    return None


def build():
    forms = {}

    def form_of(cp):
        if cp in forms:
            return forms[cp]
        forms[cp] = None  # against cycles
        ch = chr(cp)
        if cp in OVERRIDES:
            form = OVERRIDES[cp]
        elif encode(ch) is not None:
            form = ch
        elif unicodedata.category(ch) in ("Mn", "Me"):
            form = ""  # a combining mark, left off its letter
        else:
            form = (by_decomposition(cp, form_of) or by_letter_name(cp) or by_arrow_name(cp)
                    or by_box_name(cp))
        forms[cp] = form
        return form

    table = {}
    for first, last in RANGES:
        for cp in range(first, last + 1):
            ch = chr(cp)
            if cp in range(0xE0000, 0xE0080) or cp in range(0xE0100, 0xE01F0):
                form = ""  # tags and variation selectors change nothing shown
            elif cp not in OVERRIDES and (unicodedata.category(ch) == "Cn" or encode(ch)):
                continue  # unassigned, or the code page holds it
            else:
                form = form_of(cp)
            if form is None:
                continue
            encoded = encode(form)
            if encoded is None:
                sys.exit(f"U+{cp:04X}: form {form!r} is not code page 437")
            if len(encoded) > MAX_FORM:
                sys.exit(f"U+{cp:04X}: form {form!r} is too long")
            table[cp] = encoded
    return table


def literal(encoded):
    out = []
    for b in encoded:
        if b in (ord('"'), ord("\\"), ord("?")):
            out.append("\\" + chr(b))
        elif 32 <= b < 127:
            out.append(chr(b))
        else:
            out.append(f"\\{b:03o}")  # octal: never runs on into the next character
    return '"' + "".join(out) + '"'


def main():
    table = build()
    lines = [
        "// The nearest code page 437 form of each character the code page does not",
        "// hold, sorted by code point. Generated by tools/gen_transliteration.py from",
        f"// Unicode {unicodedata.unidata_version}; edit the script, not this file.",
        "#include <algorithm>",
        "#include <array>",
        "",
        '#include "text/code_page.hpp"',
        "",
        "namespace bifolix {",
        "",
        "namespace {",
        "",
        "struct NearestForm {",
        "    char32_t code_point;",
        "    std::string_view form;",
        "};",
        "",
        f"constexpr std::array<NearestForm, {len(table)}> nearest_forms = {{{{",
    ]
    for cp in sorted(table):
        lines.append(f"    {{0x{cp:04X}, {literal(table[cp])}}},  // {character_name(cp)}")
    lines += [
        "}};",
        "",
        "static_assert(std::ranges::adjacent_find(nearest_forms, [](const auto& a, const auto& b) {",
        "                  return a.code_point >= b.code_point;",
        "              }) == nearest_forms.end());",
        "",
        "}  // namespace",
        "",
        "std::optional<std::string_view> cp437_nearest_form(char32_t code_point) {",
        "    const auto it = std::ranges::lower_bound(nearest_forms, code_point, {},",
        "                                             &NearestForm::code_point);",
        "    if (it == nearest_forms.end() || it->code_point != code_point) return std::nullopt;",
        "    return it->form;",
        "}",
        "",
        "}  // namespace bifolix",
    ]
    write_source(OUT, lines, f"{len(table)} forms")


if __name__ == "__main__":
    main()
