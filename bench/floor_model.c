/* The model floor of the stream job: floor_job.c's work, plus what the program must keep. Two
 * page buffers of 80 slots; a screen model of 80 cells by 25 rows, a byte and an attribute each,
 * whose print window scrolls as a ring, a blank row filled at each scroll; every row shown looked
 * through for control bytes, stored in its cells and copied into a 64 KiB output buffer, as the
 * stream back end does, with the prompt between sheets. Lines are laid out as the program does:
 *   --dos    a CR ends a line and takes one LF after it, NUL is dropped, 26 ends the data, a TAB
 *            is 8 blanks, every other byte as it is (a lone LF acts on the screen);
 *   default  the Linux layout: every LF ends a line (a CR right before it goes with it), a form
 *            feed ends its line and page, a TAB goes to the next multiple of 8, every other
 *            control byte and 127 is its caret form (^[, ^?);
 *   --utf8   the Linux layout of UTF-8 text, converted to code page 437 by the program's own
 *            tables (cp437_forms.h, which goals.sh makes from src/text), as far as 80 cells need.
 * Every line is looked through to its end: its columns count, as the program counts them.
 * For bench's files its output is the program's sheet rows and prompts, byte for byte.
 * Usage: floor_model [--dos | --utf8] FILE */
#include <fcntl.h>
#include <immintrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(FLOOR_UTF8)
struct nearest_form {
    unsigned code_point;
    const char* form;
};
#include "cp437_forms.h"
#endif

enum { width = 80, page_lines = 80, rows = 25, window = rows - 1, tab_width = 8 };
enum { block = 1 << 16, keep_max = 1 << 16, out_size = 1 << 16 };
enum layout { linux_layout, dos_layout, utf8_layout };

static enum layout layout = linux_layout;

/* ---- The screen model and the stream back end -------------------------------------------- */

struct row {
    unsigned char bytes[width];
    unsigned char attributes[width];
};
static struct row screen[rows]; /* the window as a ring from `top`, then the last row */
static int top = 0, cursor_row = 1, column = 1;
static char out[out_size];
static size_t out_used = 0;

static void flush_out(void) {
    for (size_t done = 0; done < out_used;) {
        const ssize_t n = write(1, out + done, out_used - done);
        if (n <= 0) exit(1);
        done += (size_t)n;
    }
    out_used = 0;
}

static void put_out(const void* bytes, size_t size) {
    if (out_size - out_used < size) flush_out();
    memcpy(out + out_used, bytes, size);
    out_used += size;
}

static struct row* row_at(int row) {
    int i = top + row - 1;
    if (i >= window) i -= window;
    return &screen[i];
}

static inline void new_line(void) {
    if (out_used == out_size) flush_out();
    out[out_used++] = '\n';
    column = 1;
    if (cursor_row < window) {
        ++cursor_row;
        return;
    }
    if (++top == window) top = 0;
    struct row* blank = row_at(window);
#pragma GCC unroll 5
    for (int k = 0; k < width; k += 16) {
        _mm_storeu_si128((__m128i*)(blank->bytes + k), _mm_set1_epi8(' '));
        _mm_storeu_si128((__m128i*)(blank->attributes + k), _mm_set1_epi8(7));
    }
}

/* The bytes 7, 9 to 13 and 28 to 31 act on the screen. */
static int acting(unsigned char b) { return b == 7 || (b >= 9 && b <= 13) || b >= 28; }

static void put_glyphs(const unsigned char* bytes, size_t size) {
    while (size > 0) {
        if (column > width) new_line();
        size_t n = (size_t)(width + 1 - column);
        if (n > size) n = size;
        struct row* r = row_at(cursor_row);
        memcpy(r->bytes + column - 1, bytes, n);
        memset(r->attributes + column - 1, 7, n);
        put_out(bytes, n);
        column += (int)n;
        bytes += n;
        size -= n;
    }
}

/* A row of text and its line end, as the screen takes an item: runs of glyphs stored and
 * copied, the acting bytes among them acting (a rare case, not made fast). */
static void show(const unsigned char* bytes, size_t size) {
    size_t i = 0;
    while (i < size) {
        size_t run = i;
        while (run < size && !(bytes[run] < 32 && acting(bytes[run]))) ++run;
        put_glyphs(bytes + i, run - i);
        if (run == size) break;
        if (bytes[run] == 9) {
            do put_glyphs((const unsigned char*)" ", 1);
            while ((column - 1) % 8 != 0);
        } else if (bytes[run] == 10 || bytes[run] == 13) {
            new_line();
        } else {
            put_out(bytes + run, 1);
        }
        i = run + 1;
    }
    new_line();
}

/* The usual row: 80 bytes with no control byte, stored whole from the loads that looked. */
static inline void show_row(const unsigned char* bytes) {
    __m128i v[width / 16];
    __m128i low = _mm_setzero_si128();
#pragma GCC unroll 5
    for (int k = 0; k < width / 16; ++k) {
        v[k] = _mm_loadu_si128((const __m128i*)(bytes + 16 * k));
        low = _mm_or_si128(low, _mm_cmpeq_epi8(_mm_min_epu8(v[k], _mm_set1_epi8(31)), v[k]));
    }
    if (_mm_movemask_epi8(low) != 0 || column != 1) {
        show(bytes, width);
        return;
    }
    if (out_size - out_used < width + 1) flush_out();
    struct row* r = row_at(cursor_row);
#pragma GCC unroll 5
    for (int k = 0; k < width / 16; ++k) {
        _mm_storeu_si128((__m128i*)(r->bytes + 16 * k), v[k]);
        _mm_storeu_si128((__m128i*)(r->attributes + 16 * k), _mm_set1_epi8(7));
        _mm_storeu_si128((__m128i*)(out + out_used + 16 * k), v[k]);
    }
    out_used += width;
    column = width + 1;
    new_line();
}

/* ---- Code page 437 forms ------------------------------------------------------------------ */

#if defined(FLOOR_UTF8)
/* The form of every code point below U+0800 and of U+2000 to U+20FF, found once, as the program
 * keeps them: the upper-half glyph's byte, else the nearest form, else '?'. */
struct form {
    unsigned char size;
    char bytes[7];
};
enum { letters_end = 0x800, punctuation_begin = 0x2000, punctuation_end = 0x2100 };
static struct form forms[letters_end + (punctuation_end - punctuation_begin)];

static const struct form unknown = {1, {'?'}};

/* The form of a code point outside the cached ranges: a search, as in the program. */
static struct form form_of(unsigned cp) {
    struct form f = unknown;
    for (int b = 128; b < 256; ++b) {
        if (cp437_glyphs[b] == cp) {
            f.bytes[0] = (char)b;
            return f;
        }
    }
    const size_t count = sizeof nearest_forms / sizeof nearest_forms[0];
    size_t low = 0, high = count;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (nearest_forms[mid].code_point < cp) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low < count && nearest_forms[low].code_point == cp) {
        const size_t n = strlen(nearest_forms[low].form);
        f.size = (unsigned char)(n < 7 ? n : 7);
        memcpy(f.bytes, nearest_forms[low].form, f.size);
    }
    return f;
}

static struct form* cached(unsigned cp) {
    if (cp < letters_end) return &forms[cp];
    if (cp >= punctuation_begin && cp < punctuation_end)
        return &forms[letters_end + cp - punctuation_begin];
    return NULL;
}

static void make_forms(void) {
    for (size_t i = 0; i < sizeof forms / sizeof forms[0]; ++i) forms[i] = unknown;
    for (size_t i = 0; i < sizeof nearest_forms / sizeof nearest_forms[0]; ++i) {
        struct form* f = cached(nearest_forms[i].code_point);
        if (f == NULL) continue;
        const size_t n = strlen(nearest_forms[i].form);
        f->size = (unsigned char)(n < 7 ? n : 7);
        memcpy(f->bytes, nearest_forms[i].form, f->size);
    }
    for (int b = 128; b < 256; ++b) {
        struct form* f = cached(cp437_glyphs[b]);
        if (f == NULL) continue;
        f->size = 1;
        f->bytes[0] = (char)b;
    }
    for (unsigned cp = 0x300; cp < 0x370; ++cp) forms[cp].size = 0; /* combining marks */
}

/* The character at p (a byte of 128 or more) that is no two-byte one: its form, and the bytes
 * it takes (1 for a byte that begins no well-formed character, whose form is '?'). */
static __attribute__((noinline)) struct form longer_form(const unsigned char* p,
                                                         const unsigned char* end, int* length) {
    const unsigned lead = p[0];
    unsigned cp;
    *length = 1;
    if (lead >= 0xE0 && lead <= 0xEF && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
        (p[2] & 0xC0) == 0x80) {
        cp = (lead & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return unknown;
        *length = 3;
        if (cp >= punctuation_begin && cp < punctuation_end)
            return forms[letters_end + cp - punctuation_begin];
        return form_of(cp);
    }
    if (lead >= 0xF0 && lead <= 0xF4 && end - p >= 4 && (p[1] & 0xC0) == 0x80 &&
        (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80) {
        cp = (lead & 0x07) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return unknown;
        *length = 4;
        return form_of(cp);
    }
    return unknown;
}
#endif

/* ---- Lines into the page slots ------------------------------------------------------------ */

static unsigned char pages[2][page_lines][width + 32];
static int page = 0, slot = 0; /* the page and slot being filled */
static int filled[2];
static long sheet = 0, sheets = 0, lines = 0, lines_taken = 0;

/* The sheet's rows as the program shows them: a sheet whose right page has no line ends after
 * its left page's lines (one at least) and one blank row; any other shows both pages whole, the
 * last sheet's right page up to its last line. Slots no line filled are blank. */
static void show_sheet(void) {
    static unsigned char blank[width];
    memset(blank, ' ', width);
    const int last = lines_taken >= lines;
    const int left = filled[0], right = page == 2 ? filled[1] : 0;
    const int left_rows = right == 0 ? (left > 1 ? left : 1) : page_lines;
    const int right_rows = right == 0 ? 1 : last ? right : page_lines;
    for (int i = 0; i < left_rows; ++i) show_row(i < left ? pages[0][i] : blank);
    for (int i = 0; i < right_rows; ++i) show_row(i < right ? pages[1][i] : blank);
    if (!last) {
        char prompt[80];
        const int n = snprintf(prompt, sizeof prompt,
                               " Premi Return per pagina n. %ld  di  %ld    P=Stampa 0=Esce  ",
                               sheet + 2, sheets);
        put_out(prompt, (size_t)n);
        new_line();
    }
    ++sheet;
    page = slot = 0;
}

static void next_page(void) {
    filled[page] = slot;
    slot = 0;
    if (++page == 2 || lines_taken >= lines) show_sheet();
}

/* A line is in the slot; with `page_ends`, a form feed ended its page. */
static void end_slot(int page_ends) {
    ++slot;
    ++lines_taken;
    if (slot == page_lines || page_ends || lines_taken >= lines) next_page();
}

/* Where a 16-byte step holds a byte the layout must look at: below 32, 127, and with `high` 128
 * or more. */
static inline unsigned stops_of(__m128i v, int high) {
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(31)), v),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(127)));
    unsigned mask = (unsigned)_mm_movemask_epi8(hits);
    if (high) mask |= (unsigned)_mm_movemask_epi8(v);
    return mask;
}

#if defined(__AVX2__)
static inline unsigned stops_of_wide(__m256i v, int high) {
    const __m256i hits =
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(31)), v),
                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(127)));
    unsigned mask = (unsigned)_mm256_movemask_epi8(hits);
    if (high) mask |= (unsigned)_mm256_movemask_epi8(v);
    return mask;
}
#endif

static long columns_counted = 0;
static int data_ended = 0;

/* The line that starts at p, laid out into the slot as the scan goes, 16 bytes a step (each step
 * stored in the slot while it has room: the slot has 16 bytes to spare, and what a step stored
 * past the line is overwritten by what follows it or by the blanks at its end). Returns where
 * the data goes on after the line's end, or NULL when `end` comes first and `more` data may
 * follow: the line is then taken again from its start. */
static inline __attribute__((always_inline)) const unsigned char* take_line(
    const unsigned char* p, const unsigned char* const end, int more, const enum layout mode) {
    unsigned char* const to = pages[page][slot];
    const unsigned char* const line_start = p;
    const int high = mode == utf8_layout;
    const __m128i blanks = _mm_set1_epi8(' ');
    long col = 0;
    const unsigned char* next = end; /* past the line end */
    int page_ends = 0, has_line = 1;
    for (;;) {
        /* The run of plain bytes at p. */
        unsigned mask;
        for (;;) {
#if defined(__AVX2__)
            const __m256i v = _mm256_loadu_si256((const __m256i*)p);
            if (col < width) _mm256_storeu_si256((__m256i*)(to + col), v);
            mask = stops_of_wide(v, high && col < width);
            if (mask != 0) break; /* at the latest at the line end after the data */
            p += 32;
            col += 32;
#else
            const __m128i v = _mm_loadu_si128((const __m128i*)p);
            if (col < width) _mm_storeu_si128((__m128i*)(to + col), v);
            mask = stops_of(v, high && col < width);
            if (mask != 0) break; /* at the latest at the line end after the data */
            p += 16;
            col += 16;
#endif
        }
        const int k = __builtin_ctz(mask);
        p += k;
        col += k;
        if (p >= end) {
            if (more) return NULL;
            break;
        }
        const unsigned char b = *p;
        if (mode == dos_layout) {
            if (b == '\r' && !(p > line_start && p[-1] == '\n')) {
                next = p + 1;
                if (next == end && more) return NULL;
                if (next != end && *next == '\n') ++next;
                break;
            }
            if (b == 0) { /* dropped: what follows is stored over it */
                ++p;
                continue;
            }
            if (b == 26) {
                data_ended = 1;
                break;
            }
            if (b == '\t') {
                if (col < width) _mm_storeu_si128((__m128i*)(to + col), blanks);
                col += tab_width;
            } else {
                ++col; /* stored as it is */
            }
            ++p;
            continue;
        }
#if defined(FLOOR_UTF8)
        if (b >= 128) {
            if (end - p < 4 && more) return NULL;
            /* Two bytes, the accented letters, first. */
            if (b >= 0xC2 && b <= 0xDF && (p[1] & 0xC0) == 0x80 && p + 1 != end) {
                const struct form* f = &forms[(b & 0x1F) << 6 | (p[1] & 0x3F)];
                if (col < width) memcpy(to + col, f->bytes, sizeof f->bytes);
                col += f->size;
                p += 2;
                continue;
            }
            int length;
            const struct form f = longer_form(p, end, &length);
            if (col < width) memcpy(to + col, f.bytes, sizeof f.bytes);
            col += f.size;
            p += length;
            continue;
        }
#endif
        if (b == '\n') {
            next = p + 1;
            break;
        }
        if (b == '\r' || b == 12) {
            if (end - p < 3 && more) return NULL;
            if (b == '\r' && p + 1 != end && p[1] == '\n') {
                next = p + 2;
                break;
            }
        }
        if (b == 12) {
            /* A line end right after the form feed is its own; with no byte of a line before
             * it, the break comes alone. */
            page_ends = 1;
            has_line = p != line_start;
            next = p + 1;
            if (next != end && *next == '\n') {
                ++next;
            } else if (end - next >= 2 && next[0] == '\r' && next[1] == '\n') {
                next += 2;
            }
            break;
        }
        if (b == 0) { /* dropped */
            ++p;
            continue;
        }
        if (b == 26) {
            data_ended = 1;
            break;
        }
        if (b == '\t') {
            if (col < width) _mm_storeu_si128((__m128i*)(to + col), blanks);
            col = (col / tab_width + 1) * tab_width;
        } else {
            if (col < width) {
                to[col] = '^';
                to[col + 1] = b ^ 0x40;
            }
            col += 2;
        }
        ++p;
    }
    columns_counted += col;
    for (long c = col; c < width; c += 16) _mm_storeu_si128((__m128i*)(to + c), blanks);
    if (has_line) {
        end_slot(page_ends);
    } else if (slot > 0) {
        next_page();
    }
    return next;
}

/* The data, with room for a kept line before it and 16 bytes of padding after it. */
static unsigned char data[keep_max + block + 32];

/* take_line, made once for each layout. */
static const unsigned char* take_linux_line(const unsigned char* p, const unsigned char* end,
                                            int more) {
    return take_line(p, end, more, linux_layout);
}
static const unsigned char* take_dos_line(const unsigned char* p, const unsigned char* end,
                                          int more) {
    return take_line(p, end, more, dos_layout);
}
static const unsigned char* take_utf8_line(const unsigned char* p, const unsigned char* end,
                                           int more) {
    return take_line(p, end, more, utf8_layout);
}

int main(int argc, char** argv) {
    const char* name = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--dos") == 0) {
            layout = dos_layout;
        } else if (strcmp(argv[i], "--utf8") == 0) {
#if defined(FLOOR_UTF8)
            layout = utf8_layout;
#else
            fprintf(stderr, "floor_model: built without cp437_forms.h\n");
            return 2;
#endif
        } else if (name == NULL) {
            name = argv[i];
        } else {
            name = NULL;
            break;
        }
    }
    if (name == NULL) {
        fprintf(stderr, "usage: floor_model [--dos | --utf8] FILE\n");
        return 2;
    }
#if defined(FLOOR_UTF8)
    if (layout == utf8_layout) make_forms();
#endif
    for (int r = 0; r < rows; ++r) {
        memset(screen[r].bytes, ' ', width);
        memset(screen[r].attributes, 7, width);
    }
    memset(pages, ' ', sizeof pages);

    /* First pass: the count, as floor_job counts. */
    int in = open(name, O_RDONLY);
    if (in < 0) {
        perror(name);
        return 1;
    }
    int open_line = 0;
    for (ssize_t got; (got = read(in, data, block)) > 0;) {
        for (const unsigned char* p = data; (p = memchr(p, '\n', (size_t)(data + got - p))) != NULL;
             ++p)
            ++lines;
        open_line = data[got - 1] != '\n';
    }
    lines += open_line;
    sheets = (lines + 2 * page_lines - 1) / (2 * page_lines);
    close(in);

    /* Second pass: the lines into the slots, a sheet shown whenever both pages are full. A line
     * the block cuts is kept in front of the next block (one longer than keep_max is cut
     * there: not in bench's files). */
    in = open(name, O_RDONLY);
    if (in < 0) {
        perror(name);
        return 1;
    }
    size_t kept = 0;
    for (int first = 1; !data_ended; first = 0) {
        const ssize_t got = read(in, data + kept, block);
        const unsigned char* p = data;
        unsigned char* const end = data + kept + (got > 0 ? got : 0);
        *end = '\n'; /* past the data: every scan stops there */
        if (first && layout == utf8_layout && end - p >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0)
            p += 3;
        while (p != end && !data_ended) {
            const int more = got > 0 && end - p < keep_max;
            const unsigned char* const next = layout == linux_layout ? take_linux_line(p, end, more)
                                              : layout == dos_layout ? take_dos_line(p, end, more)
                                                                     : take_utf8_line(p, end, more);
            if (next == NULL) break;
            p = next;
        }
        if (got <= 0) break;
        kept = (size_t)(end - p);
        memmove(data, p, kept);
    }
    close(in);
    /* The data ended before the counted lines: the sheet begun is the last. */
    lines = lines_taken;
    if (slot > 0 || page == 1) next_page();
    flush_out();
    /* The columns, so that no compiler drops their counting. */
    return columns_counted < 0;
}
