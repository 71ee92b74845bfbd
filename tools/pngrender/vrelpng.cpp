// vrelpng: draws graphs given as SVG text into PNG images, for vrel, which
// runs it as a child process (see main for what it reads and writes): the
// font and drawing libraries end their process when an allocation or a
// thread creation fails (under a memory limit), and in a process of its
// own such an end fails one graph file only.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

bool png_from_svg(const std::string& svg, std::string* png, std::string* why) {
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
  bool ok = rsvg_handle_render_document(h, cr, &viewport, &error);
  if (!ok) *why = error ? error->message : "the SVG could not be drawn";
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

void answer(int code, const std::string& text) {
  std::fprintf(stdout, "%d %zu\n", code, text.size());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Requests "NAME-LENGTH SVG-LENGTH\n", the graph file's name and the SVG,
// until the end of the input; each is answered "0 LENGTH\n" and the PNG
// bytes, or "1 LENGTH\n" and the reason.
int main() {
  // A renderer that crashes leaves no core file in the run's folder.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  try {
    std::string name, svg, png, why;
    size_t name_length = 0, svg_length = 0;
    while (std::fscanf(stdin, "%zu %zu", &name_length, &svg_length) == 2 && std::fgetc(stdin) == '\n') {
      if (!read_exactly(stdin, name_length, &name) || !read_exactly(stdin, svg_length, &svg)) return 1;
      // The test-only crash: QOR_TEST_RENDERER_CRASH set to a part of the
      // graph file's name ends the renderer by SIGSEGV there.
      if (const char* crash = std::getenv("QOR_TEST_RENDERER_CRASH"); crash && *crash && name.find(crash) != std::string::npos) {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
      }
      if (png_from_svg(svg, &png, &why)) answer(0, png);
      else answer(1, why);
    }
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory: the renderer could not get the memory it needs.\n", stderr);
    return 1;
  }
  return 0;
}
