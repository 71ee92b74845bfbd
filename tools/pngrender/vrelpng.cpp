// vrelpng: draws graphs given as SVG text into PNG images, for vrel, which
// runs it as a child process (see main for what it reads and writes): the
// font and drawing libraries end their process when an allocation or a
// thread creation fails (under a memory limit), and in a process of its
// own such an end fails one graph file only. It ends with vrel, and writes
// its libraries' messages without a process number or a time. A graph
// whose texts did not get the faces they ask for, with their characters, is
// refused rather than drawn with boxes or the wrong face (see check_text).
#include <cairo.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <malloc.h>
#include <pango/pangocairo.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the check of the texts found in the graph being drawn: the first
// text whose faces were not had, and why; and the fonts its texts were
// given, whose drawing is checked again once the graph is drawn.
struct TextCheck {
  std::string failure;
  bool face_failed = false;   // a face could not be opened (kept failed for the process)
  bool out_of_memory = false;  // the check itself ran out of memory
  std::vector<std::pair<PangoFont*, std::string>> fonts;  // held, with a text drawn in each
  void clear() {
    failure.clear();
    face_failed = out_of_memory = false;
    for (auto& [font, text] : fonts) g_object_unref(font);
    fonts.clear();
  }
};
TextCheck g_texts;

// A text as a message quotes it: at most 60 bytes, cut between characters.
std::string quoted(const char* text) {
  std::string t = text != nullptr ? text : "";
  if (t.size() > 60) {
    size_t cut = 60;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t = t.substr(0, cut) + "...";
  }
  return "\"" + t + "\"";
}

// Whether the drawing library has the face of a font (the font library
// opens it when first asked, and keeps the outcome for the font), its
// glyphs loaded; the faces that could not be had draw each glyph as a box.
bool face_draws(PangoFont* font, const PangoGlyphString* glyphs) {
  cairo_scaled_font_t* scaled = PANGO_IS_CAIRO_FONT(font) ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
  if (scaled == nullptr || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return false;
  if (glyphs == nullptr) return true;
  std::vector<cairo_glyph_t> loaded;
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    const PangoGlyph glyph = glyphs->glyphs[i].glyph;
    if (glyph != PANGO_GLYPH_EMPTY && (glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0) loaded.push_back({glyph, 0, 0});
  }
  cairo_text_extents_t extents;
  cairo_scaled_font_glyph_extents(scaled, loaded.data(), static_cast<int>(loaded.size()), &extents);
  return cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS;
}

std::string not_drawn(const std::string& text, PangoFont* font) {
  g_texts.face_failed = true;
  PangoFontDescription* had = pango_font_describe(font);
  char* name = pango_font_description_to_string(had);
  std::string why = "its text " + text + " would be drawn as boxes: the font library could not open the face it gave (" +
                    name + ").";
  g_free(name);
  pango_font_description_free(had);
  return why;
}

// Checks a text the drawing library is about to draw, laid out with the
// fonts the font library gave it: every character has a glyph, each run's
// face is italic (or oblique) and bold as the text asks, and the face
// could be opened and its glyphs loaded. A face the font library could not
// open (for want of memory, under an address-space limit) or that the
// machine lacks leaves the text drawn as boxes, or in a face of another
// style; neither is a graph to keep.
void check_text(PangoLayout* layout) {
  if (!g_texts.failure.empty()) return;
  const std::string text = quoted(pango_layout_get_text(layout));
  if (pango_layout_get_unknown_glyphs_count(layout) > 0) {
    g_texts.failure = "its text " + text + " would be drawn as boxes: no font the font library could open has its characters.";
    return;
  }
  PangoAttrList* attributes = pango_layout_get_attributes(layout);
  PangoLayoutIter* runs = pango_layout_get_iter(layout);
  do {
    const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(runs);
    if (run == nullptr) continue;
    // The face asked for where the run starts.
    PangoFontDescription* wanted =
        pango_font_description_copy(pango_context_get_font_description(pango_layout_get_context(layout)));
    if (const PangoFontDescription* own = pango_layout_get_font_description(layout))
      pango_font_description_merge(wanted, own, TRUE);
    if (attributes != nullptr) {
      PangoAttrIterator* at = pango_attr_list_get_iterator(attributes);
      do {
        int start = 0, end = 0;
        pango_attr_iterator_range(at, &start, &end);
        if (start <= run->item->offset && run->item->offset < end) {
          pango_attr_iterator_get_font(at, wanted, nullptr, nullptr);
          break;
        }
      } while (pango_attr_iterator_next(at));
      pango_attr_iterator_destroy(at);
    }
    PangoFont* font = run->item->analysis.font;
    PangoFontDescription* had = font != nullptr ? pango_font_describe(font) : nullptr;
    const bool slanted = pango_font_description_get_style(wanted) != PANGO_STYLE_NORMAL;
    const bool bold = pango_font_description_get_weight(wanted) >= PANGO_WEIGHT_SEMIBOLD;
    pango_font_description_free(wanted);
    std::string aspect;
    if (had == nullptr) aspect = slanted ? "italic" : bold ? "bold" : "regular";
    else if ((pango_font_description_get_style(had) != PANGO_STYLE_NORMAL) != slanted) aspect = slanted ? "italic" : "upright";
    else if ((pango_font_description_get_weight(had) >= PANGO_WEIGHT_SEMIBOLD) != bold) aspect = bold ? "bold" : "regular";
    if (!aspect.empty()) {
      const char* family = had != nullptr ? pango_font_description_get_family(had) : nullptr;
      g_texts.failure = "its text " + text + " needs " + (aspect == "italic" || aspect == "upright" ? "an " : "a ") + aspect +
                        " face, which the font library did not give" +
                        (family != nullptr ? std::string(" (it gave ") + family + ")" : std::string()) + ".";
    } else if (!face_draws(font, run->glyphs)) {
      g_texts.failure = not_drawn(text, font);
    } else if (std::none_of(g_texts.fonts.begin(), g_texts.fonts.end(), [font](const auto& f) { return f.first == font; })) {
      g_texts.fonts.emplace_back(PANGO_FONT(g_object_ref(font)), text);
    }
    if (had != nullptr) pango_font_description_free(had);
  } while (g_texts.failure.empty() && pango_layout_iter_next_run(runs));
  pango_layout_iter_free(runs);
}

// The check as the drawing library's calls make it: nothing is thrown
// through that library.
void check_text_within(PangoLayout* layout) noexcept {
  try {
    check_text(layout);
  } catch (const std::bad_alloc&) {
    g_texts.out_of_memory = true;
  }
}

// After the graph is drawn: the faces of its texts still draw (a glyph
// that could not be loaded while drawing leaves its face failed).
void check_faces_drawn() {
  for (const auto& [font, text] : g_texts.fonts)
    if (g_texts.failure.empty() && !face_draws(font, nullptr)) g_texts.failure = not_drawn(text, font);
}

// Draws the SVG as a PNG image; false with the reason when it cannot,
// and *face_failed when a face of its texts could not be opened.
bool png_from_svg(const std::string& svg, std::string* png, std::string* why, bool* face_failed) {
  GError* error = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (!h) {
    *why = error ? error->message : "the SVG could not be read";
    if (error) g_error_free(error);
    return false;
  }
  gdouble w = 640, hgt = 480;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt)) w = 640, hgt = 480;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(std::ceil(w))),
                                                        std::max(1, static_cast<int>(std::ceil(hgt))));
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, w, hgt};
  g_texts.clear();
  bool ok = rsvg_handle_render_document(h, cr, &viewport, &error);
  if (!ok) *why = error ? error->message : "the SVG could not be drawn";
  check_faces_drawn();
  if (ok && g_texts.out_of_memory) {
    ok = false;
    *why = "Out of memory: the renderer could not check the fonts of its texts.";
  } else if (ok && !g_texts.failure.empty()) {
    ok = false;
    *why = g_texts.failure;
  }
  *face_failed = g_texts.face_failed;
  g_texts.clear();
  if (error) g_error_free(error);
  png->clear();
  auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (ok && cairo_surface_write_to_png_stream(surface, append, png) != CAIRO_STATUS_SUCCESS) {
    ok = false;
    *why = "the image could not be encoded";
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(h);
  return ok;
}

// Reads exactly n bytes; false at the end of the input.
bool read_exactly(std::FILE* in, size_t n, std::string* text) {
  text->resize(n);
  return n == 0 || std::fread(text->data(), 1, n, in) == n;
}

// The libraries' messages (GLib's log) go to standard error without the
// process number and the time that GLib's own writer puts in them, so that
// vrel, which quotes the last one in the ERROR of a graph that failed,
// gives equal runs equal logs. Written with one write and no allocation:
// the message may say that memory ran out.
GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if ((level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG)) != 0) return G_LOG_WRITER_HANDLED;
  const char* domain = nullptr;
  const char* message = "";
  size_t message_length = 0;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value != nullptr) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value != nullptr) {
      message = static_cast<const char*>(fields[i].value);
      message_length = fields[i].length < 0 ? std::strlen(message) : static_cast<size_t>(fields[i].length);
    }
  }
  const char* kind = (level & G_LOG_LEVEL_ERROR) != 0      ? "ERROR"
                     : (level & G_LOG_LEVEL_CRITICAL) != 0 ? "CRITICAL"
                     : (level & G_LOG_LEVEL_WARNING) != 0  ? "WARNING"
                                                           : "Message";
  char line[2048];
  int n = std::snprintf(line, sizeof line, "%s%s%s **: ", domain ? domain : "", domain ? "-" : "", kind);
  if (n < 0) return G_LOG_WRITER_UNHANDLED;
  size_t at = std::min(static_cast<size_t>(n), sizeof line - 2);
  const size_t take = std::min(message_length, sizeof line - 2 - at);
  std::memcpy(line + at, message, take);
  at += take;
  line[at++] = '\n';
  const ssize_t written = ::write(2, line, at);
  (void)written;
  return G_LOG_WRITER_HANDLED;
}

void answer(int code, const std::string& text) {
  std::fprintf(stdout, "%d %zu\n", code, text.size());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The test-only ends of the renderer, on a request whose graph file's name
// holds a given part: QOR_TEST_RENDERER_CRASH ends it by SIGSEGV each time,
// after a warning in GLib's log whose text (with 120 two-byte characters)
// outgrows the part of it that vrel quotes; QOR_TEST_RENDERER_KILL_ONCE
// ends it by SIGKILL, and QOR_TEST_RENDERER_STOP_ONCE stops it (SIGSTOP,
// as a renderer that hangs), the first time only: the renderer that does
// makes the file QOR_TEST_RENDERER_MARK, and later ones find it there.
void end_for_test(const std::string& name) {
  auto names = [&name](const char* variable) {
    const char* part = std::getenv(variable);
    return part != nullptr && *part != '\0' && name.find(part) != std::string::npos;
  };
  auto first_time = [] {
    const char* mark = std::getenv("QOR_TEST_RENDERER_MARK");
    const int fd = mark != nullptr ? ::open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
    if (fd < 0) return false;
    ::close(fd);
    return true;
  };
  if (names("QOR_TEST_RENDERER_CRASH")) {
    std::string accents;
    for (int i = 0; i < 120; ++i) accents += "\u00e9";
    g_warning("the renderer is ended for a test on %s: %s", name.c_str(), accents.c_str());
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (names("QOR_TEST_RENDERER_KILL_ONCE") && first_time()) std::raise(SIGKILL);
  if (names("QOR_TEST_RENDERER_STOP_ONCE") && first_time()) std::raise(SIGSTOP);
}

// The test-only report of the renderer's peak address space: appended to
// the file QOR_TEST_RENDERER_PEAK ("VmPeak: N kB") when its input ends.
void report_peak_for_test() {
  const char* file = std::getenv("QOR_TEST_RENDERER_PEAK");
  if (file == nullptr || *file == '\0') return;
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::strncmp(line, "VmPeak:", 7) == 0)
      if (std::FILE* out = std::fopen(file, "a")) {
        std::fputs(line, out);
        std::fclose(out);
      }
  std::fclose(status);
}

}  // namespace

// The drawing library draws each text as the outline of a layout (or shows
// the layout): these take the font library's calls, check the text, and
// draw it with the font library's own. The program exports them, so that
// the drawing library's calls reach them first.
extern "C" void pango_cairo_layout_path(cairo_t* cr, PangoLayout* layout) {
  static const auto next = reinterpret_cast<void (*)(cairo_t*, PangoLayout*)>(::dlsym(RTLD_NEXT, "pango_cairo_layout_path"));
  check_text_within(layout);
  next(cr, layout);
}
extern "C" void pango_cairo_show_layout(cairo_t* cr, PangoLayout* layout) {
  static const auto next = reinterpret_cast<void (*)(cairo_t*, PangoLayout*)>(::dlsym(RTLD_NEXT, "pango_cairo_show_layout"));
  check_text_within(layout);
  next(cr, layout);
}

// Requests "NAME-LENGTH SVG-LENGTH\n", the graph file's name and the SVG,
// until the end of the input; each is answered "0 LENGTH\n" and the PNG
// bytes, or "1 LENGTH\n" and the reason. "--parent PID" names the process
// that runs it: the renderer ends with it.
int main(int argc, char** argv) {
  // One malloc arena for every thread: under an address-space limit the
  // arena that each of the font library's threads would reserve (64 MB of
  // address space) left no room to create the next thread, and its library
  // then ended the process.
  mallopt(M_ARENA_MAX, 1);
  // Ended with its parent (vrel), also when vrel is killed outright; a
  // parent already gone before this was asked leaves another in its place.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc == 3 && std::strcmp(argv[1], "--parent") == 0 && std::atol(argv[2]) != static_cast<long>(::getppid())) return 1;
  g_log_set_writer_func(&write_log, nullptr, nullptr);
  // A renderer that crashes leaves no core file in the run's folder.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  try {
    std::string name, svg, png, why;
    size_t name_length = 0, svg_length = 0;
    while (std::fscanf(stdin, "%zu %zu", &name_length, &svg_length) == 2 && std::fgetc(stdin) == '\n') {
      if (!read_exactly(stdin, name_length, &name) || !read_exactly(stdin, svg_length, &svg)) return 1;
      end_for_test(name);
      bool face_failed = false;
      if (png_from_svg(svg, &png, &why, &face_failed)) {
        answer(0, png);
      } else {
        answer(1, why);
        // The font library keeps a face it could not open failed for the
        // process: the next graph gets a new renderer (vrel starts one for
        // a renderer that ended), which may open it.
        if (face_failed) break;
      }
    }
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory: the renderer could not get the memory it needs.\n", stderr);
    return 1;
  }
  report_peak_for_test();
  return 0;
}
