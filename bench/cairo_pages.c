/* cairo's own memory a page: writes N pages of 80 lines of text into one PDF document through
 * cairo's PDF surface, as the renderer does, and prints the peak resident memory. Its growth
 * from N = 1,000 to N = 40,000 is what one document of many pages costs in cairo itself.
 * Usage: cairo_pages N OUT.pdf
 * Build: cc -O2 -o cairo_pages bench/cairo_pages.c $(pkg-config --cflags --libs cairo) */
#include <cairo-pdf.h>
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: cairo_pages N OUT.pdf\n");
        return 2;
    }
    const int pages = atoi(argv[1]);
    cairo_surface_t* surface = cairo_pdf_surface_create(argv[2], 842, 595);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 6);
    for (int page = 0; page < pages; page++) {
        for (int row = 0; row < 80; row++) {
            cairo_move_to(cr, 20, 20 + row * 7);
            cairo_show_text(cr, "A line of text of some length, 0123456789 and more of it");
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    while (status != NULL && fgets(line, sizeof line, status) != NULL)
        if (strncmp(line, "VmHWM:", 6) == 0) printf("%d pages: %s", pages, line + 6);
    return 0;
}
