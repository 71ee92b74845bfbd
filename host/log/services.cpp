// Message services of the host: catalogue messages, inline log texts, status
// reports, message texts and assembled log lines.
#include <cstring>
#include <string>

#include "host/log/log.h"
#include "host/output/output.h"
#include "host/text.h"
#include "host/vector/services.h"

namespace hostimpl {
namespace {

// The assembled line built by begin/append/put.
struct PendingLine {
  bool open = false;
  host::log::Severity severity = host::log::kNote;
  int32_t catalogue = 0;
  int32_t number = 0;
  std::string text;
};
PendingLine g_pending;

host::log::Severity default_severity(int32_t catalogue, int32_t number) {
  (void)catalogue;
  (void)number;
  return host::log::kNote;
}

}  // namespace

int32_t host_issue_message(int32_t catalogue, int32_t number, va_list ap) {
  host::log::Severity severity = default_severity(catalogue, number);
  std::string text = host::log::message_text(catalogue, number, ap, &severity);
  host::log::write(severity, catalogue, number, text);
  return 0;
}

int32_t host_log_printf(const char* format, va_list ap) {
  host::log::Severity severity = host::log::kPlain;
  std::string text = host::log::format(format, ap, &severity);
  host::log::write(severity, 0, 0, text);
  return 0;
}

int32_t host_report_status(int32_t mode, int32_t status) {
  (void)mode;
  if (status >= 0) return 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "A host service failed with status 0x%08X.", static_cast<uint32_t>(status));
  host::log::write(host::log::kError, 0, 0, buf);
  return 0;
}

int32_t host_fetch_message_text(int32_t catalogue, int32_t number, const char** text, int64_t* length) {
  // Texts live as long as the process; a number without a text gives its
  // "CAT/NUM" placeholder so callers can still show something.
  static std::string placeholder_store[64];
  static int next = 0;
  std::string_view t = host::log::catalogue_text(catalogue, number);
  if (t.empty()) {
    std::string& slot = placeholder_store[next++ % 64];
    slot = std::to_string(catalogue) + "/" + std::to_string(number);
    t = slot;
  }
  *text = t.data();
  *length = static_cast<int64_t>(t.size());
  return 0;
}

int32_t host_get_message_text(char* buffer, int64_t size, int32_t catalogue, int32_t number, va_list ap) {
  host::log::Severity severity = host::log::kPlain;
  std::string text = host::log::message_text(catalogue, number, ap, &severity);
  if (size <= 0) return static_cast<int32_t>(text.size());
  size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

// A message printed on the listing (a line-printer plot's lines and
// headings): each of its lines spelled out as every listing line is, so
// that a name or value of the user's in it starts no line of its own, and
// folded where it is longer than the line.
int32_t host_print_message(int32_t catalogue, int32_t number, va_list ap) {
  host::log::Severity severity = host::log::kPlain;
  const std::string text = host::log::message_text(catalogue, number, ap, &severity);
  for (const std::string& line : host::output::listing_lines(text, host::output::line_size())) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}

// The listing is one stream of lines: a new page is a form feed at the start
// of the next line, whichever the mode.
int32_t host_print_new_page(int32_t mode) {
  (void)mode;
  std::fputc('\f', stdout);
  return 0;
}

int32_t host_set_line_mode(int32_t unit, int32_t mode) {
  (void)unit;
  if (mode == 0 && g_pending.open) {
    // Leaving line mode with an unfinished line writes what was assembled.
    host::log::write(g_pending.severity, g_pending.catalogue, g_pending.number, g_pending.text);
    g_pending = PendingLine{};
  }
  return 0;
}

int32_t host_begin_message(int32_t catalogue, int32_t number) {
  g_pending = PendingLine{};
  g_pending.open = true;
  g_pending.catalogue = catalogue;
  g_pending.number = number;
  std::string_view t = host::log::catalogue_text(catalogue, number);
  host::log::Severity severity = default_severity(catalogue, number);
  if (!t.empty()) {
    g_pending.text = host::log::formatf("%s", std::string(t).c_str());
    // Severity directive at the start of the catalogue text.
    if (g_pending.text.size() >= 3 && g_pending.text[0] == '%' && g_pending.text[2] == 'z') {
      int level = g_pending.text[1] - '0';
      if (level >= 1 && level <= 3) severity = static_cast<host::log::Severity>(level);
      g_pending.text.erase(0, 3);
    }
  }
  g_pending.severity = severity;
  return 0;
}

int32_t host_append_message(const char* format, va_list ap) {
  host::log::Severity severity = g_pending.severity;
  g_pending.text += host::log::format(format, ap, &severity);
  g_pending.severity = severity;
  return 0;
}

int32_t host_put_message_line(int32_t unit) {
  (void)unit;
  // Only a line begun by host_begin_message is written: with none pending
  // there is nothing to write (not an empty note).
  if (!g_pending.open) return 0;
  host::log::write(g_pending.severity, g_pending.catalogue, g_pending.number, g_pending.text);
  g_pending = PendingLine{};
  return 0;
}

int32_t host_internal_error(const char* text) {
  host::log::write(host::log::kError, 0, 0, std::string("Internal error: ") + (text ? text : ""));
  return 0;
}

}  // namespace hostimpl
