// The PDF renderer: cairo's PDF surface and a font found through fontconfig, both libraries
// loaded with dlopen at the first document. Each glyph is drawn in its cell with a font matrix
// that maps the font's own cell (advance, ascent and descent) onto it, so box-drawing
// characters join; the text goes with its glyphs (cairo_show_text_glyphs) so that the PDF's
// ToUnicode map gives it back.
#include "pdf/pdf_document.hpp"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "text/code_page.hpp"
#include "text/text.hpp"

namespace bifolix {

namespace {

// The cairo calls the renderer makes, looked up once in the library loaded at first use.
struct Cairo {
    decltype(&::cairo_pdf_surface_create_for_stream) pdf_surface_create_for_stream;
    decltype(&::cairo_pdf_surface_set_size) pdf_surface_set_size;
    decltype(&::cairo_surface_finish) surface_finish;
    decltype(&::cairo_surface_destroy) surface_destroy;
    decltype(&::cairo_surface_status) surface_status;
    decltype(&::cairo_create) create;
    decltype(&::cairo_destroy) destroy;
    decltype(&::cairo_status) status;
    decltype(&::cairo_show_page) show_page;
    decltype(&::cairo_set_font_face) set_font_face;
    decltype(&::cairo_set_font_matrix) set_font_matrix;
    decltype(&::cairo_show_text_glyphs) show_text_glyphs;
    decltype(&::cairo_rectangle) rectangle;
    decltype(&::cairo_fill) fill;
    decltype(&::cairo_ft_font_face_create_for_pattern) ft_font_face_create_for_pattern;
    decltype(&::cairo_font_face_status) font_face_status;
    decltype(&::cairo_scaled_font_create) scaled_font_create;
    decltype(&::cairo_scaled_font_destroy) scaled_font_destroy;
    decltype(&::cairo_scaled_font_status) scaled_font_status;
    decltype(&::cairo_scaled_font_text_to_glyphs) scaled_font_text_to_glyphs;
    decltype(&::cairo_scaled_font_glyph_extents) scaled_font_glyph_extents;
    decltype(&::cairo_scaled_font_extents) scaled_font_extents;
    decltype(&::cairo_glyph_free) glyph_free;
    decltype(&::cairo_font_options_create) font_options_create;
    decltype(&::cairo_font_options_destroy) font_options_destroy;
    decltype(&::cairo_font_options_set_hint_style) font_options_set_hint_style;
    decltype(&::cairo_font_options_set_hint_metrics) font_options_set_hint_metrics;
};

// The fontconfig calls: a name parsed, completed and matched, and the match's coverage.
struct Fontconfig {
    decltype(&::FcNameParse) name_parse;
    decltype(&::FcConfigSubstitute) config_substitute;
    decltype(&::FcDefaultSubstitute) default_substitute;
    decltype(&::FcFontMatch) font_match;
    decltype(&::FcPatternDuplicate) pattern_duplicate;
    decltype(&::FcPatternDestroy) pattern_destroy;
    decltype(&::FcPatternDel) pattern_del;
    decltype(&::FcPatternAddInteger) pattern_add_integer;
    decltype(&::FcPatternGetString) pattern_get_string;
    decltype(&::FcPatternGetCharSet) pattern_get_charset;
    decltype(&::FcCharSetHasChar) charset_has_char;
};

template <typename F>
bool find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    return function != nullptr;
}

struct Libraries {
    Cairo cairo;
    Fontconfig fc;
};

// Both libraries, or null when this machine lacks one (or a function of one).
const Libraries* libraries() {
    static const Libraries* const loaded = []() -> const Libraries* {
        // cairo links fontconfig itself: both handles reach the one copy, so the patterns
        // made here are the ones cairo reads.
        void* const fl = ::dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
        if (fl == nullptr) return nullptr;
        void* const cl = ::dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
        if (cl == nullptr) return nullptr;
        static Libraries l{};
        Fontconfig& f = l.fc;
        Cairo& c = l.cairo;
        const bool all =
            find(fl, "FcNameParse", f.name_parse) &&
            find(fl, "FcConfigSubstitute", f.config_substitute) &&
            find(fl, "FcDefaultSubstitute", f.default_substitute) &&
            find(fl, "FcFontMatch", f.font_match) &&
            find(fl, "FcPatternDuplicate", f.pattern_duplicate) &&
            find(fl, "FcPatternDestroy", f.pattern_destroy) &&
            find(fl, "FcPatternDel", f.pattern_del) &&
            find(fl, "FcPatternAddInteger", f.pattern_add_integer) &&
            find(fl, "FcPatternGetString", f.pattern_get_string) &&
            find(fl, "FcPatternGetCharSet", f.pattern_get_charset) &&
            find(fl, "FcCharSetHasChar", f.charset_has_char) &&
            find(cl, "cairo_pdf_surface_create_for_stream", c.pdf_surface_create_for_stream) &&
            find(cl, "cairo_pdf_surface_set_size", c.pdf_surface_set_size) &&
            find(cl, "cairo_surface_finish", c.surface_finish) &&
            find(cl, "cairo_surface_destroy", c.surface_destroy) &&
            find(cl, "cairo_surface_status", c.surface_status) &&
            find(cl, "cairo_create", c.create) && find(cl, "cairo_destroy", c.destroy) &&
            find(cl, "cairo_status", c.status) && find(cl, "cairo_show_page", c.show_page) &&
            find(cl, "cairo_set_font_face", c.set_font_face) &&
            find(cl, "cairo_set_font_matrix", c.set_font_matrix) &&
            find(cl, "cairo_show_text_glyphs", c.show_text_glyphs) &&
            find(cl, "cairo_rectangle", c.rectangle) && find(cl, "cairo_fill", c.fill) &&
            find(cl, "cairo_ft_font_face_create_for_pattern", c.ft_font_face_create_for_pattern) &&
            find(cl, "cairo_font_face_status", c.font_face_status) &&
            find(cl, "cairo_scaled_font_create", c.scaled_font_create) &&
            find(cl, "cairo_scaled_font_destroy", c.scaled_font_destroy) &&
            find(cl, "cairo_scaled_font_status", c.scaled_font_status) &&
            find(cl, "cairo_scaled_font_text_to_glyphs", c.scaled_font_text_to_glyphs) &&
            find(cl, "cairo_scaled_font_glyph_extents", c.scaled_font_glyph_extents) &&
            find(cl, "cairo_scaled_font_extents", c.scaled_font_extents) &&
            find(cl, "cairo_glyph_free", c.glyph_free) &&
            find(cl, "cairo_font_options_create", c.font_options_create) &&
            find(cl, "cairo_font_options_destroy", c.font_options_destroy) &&
            find(cl, "cairo_font_options_set_hint_style", c.font_options_set_hint_style) &&
            find(cl, "cairo_font_options_set_hint_metrics", c.font_options_set_hint_metrics);
        return all ? &l : nullptr;
    }();
    return loaded;
}

constexpr std::string_view default_font = "DejaVu Sans Mono";

// One face of the font (regular, bold, italic, bold italic) and what drawing needs of it.
struct Face {
    cairo_font_face_t* face = nullptr;
    // The glyph of each byte; 0 where the font has none (never .notdef) or the byte is blank.
    std::array<unsigned long, 256> glyph{};
    // The box that fills a cell, in ems from the glyph origin (y down); it starts at the
    // origin.
    double top = -0.8, width = 0.6, height = 1.0;
};

enum FaceIndex { regular = 0, bold = 1, italic = 2, bold_italic = 3 };

struct Font {
    std::array<Face, 4> faces;
};

bool same_family(std::string_view a, std::string_view b) {
    // fontconfig compares family names ignoring case and blanks.
    const auto next = [](std::string_view s, std::size_t& i) -> int {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i == s.size()) return -1;
        return static_cast<unsigned char>(ascii_lower(s[i++]));
    };
    std::size_t i = 0, j = 0;
    for (;;) {
        const int x = next(a, i), y = next(b, j);
        if (x != y) return false;
        if (x < 0) return true;
    }
}

// Names fontconfig resolves to whatever the system prefers: no family to insist on.
bool generic_family(std::string_view family) {
    for (std::string_view g :
         {"monospace", "mono", "sans-serif", "sans", "serif", "system-ui", "cursive", "fantasy"})
        if (same_family(family, g)) return true;
    return false;
}

// The UTF-8 form of each byte's glyph.
struct Utf8Table {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<std::uint8_t, 256> size{};
    Utf8Table() {
        for (std::size_t b = 0; b < 256; ++b) {
            std::string s;
            append_utf8(cp437_code_points[b], s);
            size[b] = static_cast<std::uint8_t>(s.size());
            for (std::size_t k = 0; k < s.size(); ++k) bytes[b][k] = s[k];
        }
    }
};

const Utf8Table& utf8_table() {
    static const Utf8Table table;
    return table;
}

// The face of `name` in one style: its glyph table and its cell box. False when fontconfig
// has no such font or cairo cannot use it.
bool load_face(const Libraries& lib, const std::string& name, FaceIndex style, Face& out) {
    const Fontconfig& fc = lib.fc;
    const Cairo& c = lib.cairo;
    FcPattern* pattern = fc.name_parse(reinterpret_cast<const FcChar8*>(name.c_str()));
    if (pattern == nullptr) return false;
    FcChar8* requested = nullptr;
    std::string family;
    if (fc.pattern_get_string(pattern, FC_FAMILY, 0, &requested) == FcResultMatch)
        family = reinterpret_cast<const char*>(requested);
    if (style == bold || style == bold_italic) {
        fc.pattern_del(pattern, FC_WEIGHT);
        fc.pattern_add_integer(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
    }
    if (style == italic || style == bold_italic) {
        fc.pattern_del(pattern, FC_SLANT);
        fc.pattern_add_integer(pattern, FC_SLANT, FC_SLANT_ITALIC);
    }
    fc.config_substitute(nullptr, pattern, FcMatchPattern);
    fc.default_substitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = fc.font_match(nullptr, pattern, &result);
    fc.pattern_destroy(pattern);
    if (match == nullptr) return false;

    // fontconfig always answers with some font: one of another family is no answer.
    bool found = family.empty() || generic_family(family);
    FcChar8* matched = nullptr;
    for (int k = 0; !found && fc.pattern_get_string(match, FC_FAMILY, k, &matched) == FcResultMatch;
         ++k)
        found = same_family(reinterpret_cast<const char*>(matched), family);
    FcCharSet* coverage = nullptr;
    if (!found || fc.pattern_get_charset(match, FC_CHARSET, 0, &coverage) != FcResultMatch) {
        fc.pattern_destroy(match);
        return false;
    }

    cairo_font_face_t* face = c.ft_font_face_create_for_pattern(match);
    if (c.font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        fc.pattern_destroy(match);
        return false;
    }

    // Metrics at 1000 units an em, unhinted, as the PDF surface uses the font.
    cairo_matrix_t size{1000, 0, 0, 1000, 0, 0};
    cairo_matrix_t identity{1, 0, 0, 1, 0, 0};
    cairo_font_options_t* options = c.font_options_create();
    c.font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    c.font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_scaled_font_t* scaled = c.scaled_font_create(face, &size, &identity, options);
    c.font_options_destroy(options);
    if (c.scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
        c.scaled_font_destroy(scaled);
        fc.pattern_destroy(match);
        return false;
    }

    const Utf8Table& utf8 = utf8_table();
    for (std::size_t b = 0; b < 256; ++b) {
        const char32_t code_point = cp437_code_points[b];
        out.glyph[b] = 0;
        if (code_point == U' ' || !fc.charset_has_char(coverage, code_point)) continue;
        cairo_glyph_t* glyphs = nullptr;
        int count = 0;
        if (c.scaled_font_text_to_glyphs(scaled, 0, 0, utf8.bytes[b].data(), utf8.size[b], &glyphs,
                                         &count, nullptr, nullptr,
                                         nullptr) == CAIRO_STATUS_SUCCESS &&
            count == 1)
            out.glyph[b] = glyphs[0].index;
        c.glyph_free(glyphs);
    }

    // The cell: the advance by the ascent and descent. The box-drawing glyphs of a font made
    // for terminals reach just past it, so that they join.
    cairo_font_extents_t e;
    c.scaled_font_extents(scaled, &e);
    const unsigned long sample = out.glyph[219] != 0 ? out.glyph[219] : out.glyph['0'];
    cairo_glyph_t glyph{sample, 0, 0};
    cairo_text_extents_t g;
    c.scaled_font_glyph_extents(scaled, &glyph, 1, &g);
    out.top = -e.ascent / 1000;
    out.width = (sample != 0 ? g.x_advance : e.max_x_advance) / 1000;
    out.height = (e.ascent + e.descent) / 1000;
    c.scaled_font_destroy(scaled);
    fc.pattern_destroy(match);  // the face holds its own reference
    if (out.width <= 0 || out.height <= 0) return false;
    out.face = face;
    return true;
}

// The font of a name with its four faces, loaded once for the run; null when it is missing.
const Font* font_named(const Libraries& lib, const std::string& name) {
    static std::map<std::string, Font> fonts;
    static std::set<std::string> missing;
    if (const auto it = fonts.find(name); it != fonts.end()) return &it->second;
    if (missing.contains(name)) return nullptr;
    Font font;
    for (FaceIndex style : {regular, bold, italic, bold_italic}) {
        if (!load_face(lib, name, style, font.faces[style])) {
            missing.insert(name);
            return nullptr;
        }
    }
    return &fonts.emplace(name, font).first->second;
}

constexpr double points_per_unit = 72.0 / units_per_inch;
double points(int micrometres) { return micrometres * 72.0 / micrometres_per_inch; }

}  // namespace

// fontconfig 2.14 leaves 288 bytes of its default substitutions unreachable at the end of any
// process that matches a font: LeakSanitizer, in the sanitizer builds, is told not to report
// them. (Nothing calls these otherwise.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so.1\n"; }
// Nor is the use of that suppression reported at exit: the program's standard error carries
// its own lines only.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

struct PdfDocument::State {
    State(const Libraries& l, const Font& f, ByteSink& s) : lib(l), font(f), sink(s) {}

    const Libraries& lib;
    const Font& font;
    ByteSink& sink;
    bool abandoned = false;
    bool write_failed = false;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;

    // A run of glyphs of the same face and cell, drawn in one call, and the underlines beside
    // them; never more than a chunk, so that what they hold is the same for every page.
    static constexpr std::size_t chunk = 2048;
    std::vector<cairo_glyph_t> glyphs;
    std::string text;
    std::vector<cairo_text_cluster_t> clusters;
    std::vector<std::array<double, 4>> underlines;

    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
        State& s = *static_cast<State*>(closure);
        if (s.abandoned) return CAIRO_STATUS_SUCCESS;
        if (s.write_failed) return CAIRO_STATUS_WRITE_ERROR;
        bool written = false;
        try {
            written = s.sink.write(std::string_view(reinterpret_cast<const char*>(data), length));
        } catch (...) {
            written = false;
        }
        if (!written) s.write_failed = true;
        return written ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
    }

    void reserve() {
        glyphs.reserve(chunk);
        text.reserve(3 * chunk);
        clusters.reserve(chunk);
        underlines.reserve(chunk);
    }

    void flush() {
        const Cairo& c = lib.cairo;
        if (!glyphs.empty())
            c.show_text_glyphs(cr, text.data(), static_cast<int>(text.size()), glyphs.data(),
                               static_cast<int>(glyphs.size()), clusters.data(),
                               static_cast<int>(clusters.size()), cairo_text_cluster_flags_t{});
        glyphs.clear();
        text.clear();
        clusters.clear();
        for (const auto& r : underlines) c.rectangle(cr, r[0], r[1], r[2], r[3]);
        if (!underlines.empty()) c.fill(cr);
        underlines.clear();
    }

    void draw(const Page& page);
};

void PdfDocument::State::draw(const Page& page) {
    const Cairo& c = lib.cairo;
    const Utf8Table& utf8 = utf8_table();
    const double left = points(page.paper.left_margin_um);
    const double top = points(page.paper.top_margin_um);
    int run_face = -1, run_width = -1, run_height = -1;
    double sx = 1, sy = 1;
    const Face* face = nullptr;
    for (const Glyph& g : page.glyphs) {
        if (glyphs.size() == chunk || underlines.size() == chunk) flush();
        // The cell is as high as the line, between 7/72 and 1/6 inch: so are the printer's
        // characters, which do not grow with a wider line spacing nor vanish at a narrower.
        const int height = std::clamp<int>(g.height, 35, 60);
        const double cell_x = left + g.x * points_per_unit;
        const double cell_y = top + g.y * points_per_unit;
        const double cell_w = g.width * points_per_unit;
        const double cell_h = height * points_per_unit;
        const bool heavy = (g.style & (glyph_style::bold | glyph_style::double_strike)) != 0;
        const bool slanted = (g.style & glyph_style::italic) != 0;
        const int f = heavy ? (slanted ? bold_italic : bold) : (slanted ? italic : regular);
        if (f != run_face || g.width != run_width || height != run_height) {
            flush();
            run_face = f;
            run_width = g.width;
            run_height = height;
            face = &font.faces[static_cast<std::size_t>(f)];
            sx = cell_w / face->width;
            sy = cell_h / face->height;
            cairo_matrix_t matrix{sx, 0, 0, sy, 0, 0};
            c.set_font_face(cr, face->face);
            c.set_font_matrix(cr, &matrix);
        }
        if (g.style & glyph_style::underline) {
            const double baseline = cell_y - face->top * sy;
            const double below = cell_y + cell_h - baseline;
            const double thickness = std::max(cell_h * 0.06, 0.3);
            underlines.push_back({cell_x, baseline + below * 0.35, cell_w, thickness});
        }
        const unsigned long index = face->glyph[g.byte];
        if (index == 0) continue;
        glyphs.push_back(cairo_glyph_t{index, cell_x, cell_y - face->top * sy});
        text.append(utf8.bytes[g.byte].data(), utf8.size[g.byte]);
        clusters.push_back(cairo_text_cluster_t{utf8.size[g.byte], 1});
    }
    flush();
}

PdfDocument::PdfDocument(ByteSink& sink, std::string font)
    : sink_(sink), font_(font.empty() ? std::string(default_font) : std::move(font)) {}

PdfDocument::~PdfDocument() {
    if (!state_) return;
    state_->abandoned = true;
    const Cairo& c = state_->lib.cairo;
    if (state_->cr) c.destroy(state_->cr);
    if (state_->surface) c.surface_destroy(state_->surface);
}

bool PdfDocument::fail(PdfError error) {
    if (error_ == PdfError::none) error_ = error;
    return false;
}

bool PdfDocument::begin() {
    if (error_ != PdfError::none) return false;
    if (state_) return true;
    const Libraries* lib = libraries();
    if (lib == nullptr) return fail(PdfError::no_library);
    const Font* font = font_named(*lib, font_);
    if (font == nullptr) return fail(PdfError::no_font);
    state_ = std::make_unique<State>(*lib, *font, sink_);
    state_->reserve();
    const Cairo& c = lib->cairo;
    // The size is set again for every page.
    state_->surface = c.pdf_surface_create_for_stream(
        &State::write, state_.get(), points(a4_paper.width_um), points(a4_paper.height_um));
    state_->cr = c.create(state_->surface);
    if (c.status(state_->cr) != CAIRO_STATUS_SUCCESS)
        return fail(state_->write_failed ? PdfError::write_failed : PdfError::cairo_failed);
    return true;
}

bool PdfDocument::add_page(const Page& page) {
    if (error_ != PdfError::none) return false;
    if (!state_ && !begin()) return false;
    if (state_->surface == nullptr) return false;  // finished
    const Cairo& c = state_->lib.cairo;
    c.pdf_surface_set_size(state_->surface, points(page.paper.width_um),
                           points(page.paper.height_um));
    state_->draw(page);
    c.show_page(state_->cr);
    if (state_->write_failed) return fail(PdfError::write_failed);
    if (c.status(state_->cr) != CAIRO_STATUS_SUCCESS) return fail(PdfError::cairo_failed);
    ++pages_;
    return true;
}

bool PdfDocument::finish() {
    if (error_ != PdfError::none) return false;
    if (!state_ && !begin()) return false;
    if (state_->surface == nullptr) return true;  // finished already
    const Cairo& c = state_->lib.cairo;
    c.destroy(state_->cr);
    state_->cr = nullptr;
    c.surface_finish(state_->surface);
    const cairo_status_t status = c.surface_status(state_->surface);
    c.surface_destroy(state_->surface);
    state_->surface = nullptr;
    if (state_->write_failed) return fail(PdfError::write_failed);
    if (status != CAIRO_STATUS_SUCCESS) return fail(PdfError::cairo_failed);
    return true;
}

}  // namespace bifolix
