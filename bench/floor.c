/* The floor for two-up printing: the printer bytes of a whole job (an empty line, then per left
 * slot the left and right 80-column slots and CR LF, then a form feed, for every 160 lines),
 * sent one write(2) per byte, as the printer rule asks, and nothing else.
 * Usage: floor FILE [DEVICE]   (DEVICE defaults to /dev/null; TABs become 8 blanks). */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { width = 80, lines_per_page = 80, tab_width = 8 };

static int device = -1;
static char slots[2 * lines_per_page][width];
static int filled = 0;

static void send_byte(unsigned char b) {
    for (;;) {
        if (write(device, &b, 1) == 1) return;
        if (errno != EINTR) {
            perror("floor: write");
            exit(1);
        }
    }
}

static void send(const char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) send_byte((unsigned char)bytes[i]);
}

static void send_sheet(void) {
    static char blank[width];
    memset(blank, ' ', sizeof blank);
    send("\r\n", 2);
    const int left = filled < lines_per_page ? filled : lines_per_page;
    for (int i = 0; i < left; ++i) {
        send(slots[i], width);
        send(lines_per_page + i < filled ? slots[lines_per_page + i] : blank, width);
        send("\r\n", 2);
    }
    send("\f", 1);
    filled = 0;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: floor FILE [DEVICE]\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    device = open(argc == 3 ? argv[2] : "/dev/null", O_WRONLY);
    if (in == NULL || device < 0) {
        perror("floor");
        return 1;
    }
    /* The reader's rules: CR ends a line and takes one LF after it, NUL is dropped, 26 ends. */
    char* slot = slots[0];
    int used = 0, pending = 0, after_cr = 0;
    for (int c; (c = getc(in)) != EOF && c != 26;) {
        if (after_cr && c == '\n') {
            after_cr = 0;
            continue;
        }
        after_cr = 0;
        if (c == '\r') {
            memset(slot + used, ' ', (size_t)(width - used));
            if (++filled == 2 * lines_per_page) send_sheet();
            slot = slots[filled];
            used = 0;
            pending = 0;
            after_cr = 1;
            continue;
        }
        if (c == 0) continue;
        pending = 1;
        for (int n = c == '\t' ? tab_width : 1; n > 0 && used < width; --n)
            slot[used++] = (char)(c == '\t' ? ' ' : c);
    }
    if (pending) {
        memset(slot + used, ' ', (size_t)(width - used));
        ++filled;
    }
    if (filled > 0) send_sheet();
    return 0;
}
