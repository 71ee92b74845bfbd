// vrelpng: draws graphs given as SVG text into PNG images, for vrel, which
// runs it as a child process (see main for what it reads and writes): the
// font and drawing libraries end their process when an allocation or a
// thread creation fails (under a memory limit), and in a process of its
// own such an end fails one graph file only. It ends with vrel, and writes
// its libraries' messages without a process number or a time.
#include <cairo.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <malloc.h>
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
      if (png_from_svg(svg, &png, &why)) answer(0, png);
      else answer(1, why);
    }
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory: the renderer could not get the memory it needs.\n", stderr);
    return 1;
  }
  report_peak_for_test();
  return 0;
}
