/* The floor for the whole job in stream mode: the file read twice, once to count its lines and
 * once to show them, each line shaped to 80 columns (a TAB as 8 blanks, then cut or padded) and
 * written buffered to standard output as a row and a line end, and nothing else.
 * Usage: floor_job FILE   (LF ends a line, a CR right before it is dropped). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { width = 80, tab_width = 8, block = 1 << 16 };

static char buffer[block];
static char row[width + 1];
static int used = 0;

static FILE* open_file(const char* name) {
    FILE* in = fopen(name, "rb");
    if (in == NULL) {
        perror(name);
        exit(1);
    }
    return in;
}

/* Appends a piece of the line to the row: runs between TABs as copies, a TAB as 8 blanks. */
static void add(const char* bytes, size_t size) {
    while (size > 0 && used < width) {
        size_t run = size < (size_t)(width - used) ? size : (size_t)(width - used);
        const char* tab = memchr(bytes, '\t', run);
        if (tab != NULL) run = (size_t)(tab - bytes);
        memcpy(row + used, bytes, run);
        used += (int)run;
        bytes += run;
        size -= run;
        if (tab != NULL) {
            for (int n = 0; n < tab_width && used < width; ++n) row[used++] = ' ';
            ++bytes;
            --size;
        }
    }
}

static void end_row(void) {
    memset(row + used, ' ', (size_t)(width - used));
    row[width] = '\n';
    fwrite(row, 1, sizeof row, stdout);
    used = 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_job FILE\n");
        return 2;
    }
    /* First pass: the count. */
    FILE* in = open_file(argv[1]);
    long lines = 0;
    int open_line = 0;
    for (size_t got; (got = fread(buffer, 1, block, in)) > 0;) {
        for (const char* p = buffer; (p = memchr(p, '\n', (size_t)(buffer + got - p))) != NULL; ++p)
            ++lines;
        open_line = buffer[got - 1] != '\n';
    }
    lines += open_line;
    fclose(in);

    /* Second pass: every line as a row. */
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    printf(" %s: %ld lines\n", argv[1], lines);
    in = open_file(argv[1]);
    int in_line = 0, held_cr = 0;
    for (size_t got; (got = fread(buffer, 1, block, in)) > 0;) {
        const char* p = buffer;
        const char* const stop = buffer + got;
        /* A CR that ended the last block: dropped if this one starts with its LF. */
        if (held_cr && *p != '\n') add("\r", 1);
        held_cr = 0;
        while (p < stop) {
            const char* eol = memchr(p, '\n', (size_t)(stop - p));
            const char* piece_end = eol != NULL ? eol : stop;
            if (piece_end > p && piece_end[-1] == '\r') {
                --piece_end;
                held_cr = eol == NULL;
            }
            add(p, (size_t)(piece_end - p));
            in_line = 1;
            if (eol == NULL) break;
            end_row();
            in_line = 0;
            p = eol + 1;
        }
    }
    if (held_cr) add("\r", 1);
    if (in_line) end_row();
    fclose(in);
    return fflush(stdout) == 0 ? 0 : 1;
}
