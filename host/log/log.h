// The host log: message catalogues, the message formatter, and the NOTE /
// WARNING / ERROR lines written to standard error, the --log file and kept in
// memory for the structured report.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host::log {

enum Severity : int32_t { kPlain = 0, kError = 1, kWarning = 2, kNote = 3 };

// The BY variables and formatted values of a BY group.
using ByValues = std::vector<std::pair<std::string, std::string>>;

struct Entry {
  Severity severity;
  int32_t catalogue;   // 0 for inline texts
  int32_t number;      // 0 for inline texts
  std::string text;    // without the severity word
  ByValues by;         // the BY group the line was written in (empty: none)
};

// Formats with the host's directives: %*s (int length, text), %k (host
// string), %i %d %u %x %c %g %f %e with widths and precisions, %li, %*z and
// %Nz (severity directive, consumed; reported through *severity).
std::string format(const char* fmt, va_list ap, Severity* severity);
std::string formatf(const char* fmt, ...);

// The catalogue text of a message, or empty when the catalogue has none.
std::string_view catalogue_text(int32_t catalogue, int32_t number);
// The text a message would print: the catalogue text formatted with its
// arguments, or "CAT/NUM" followed by the arguments when there is no text.
std::string message_text(int32_t catalogue, int32_t number, va_list ap, Severity* severity);

void write(Severity severity, int32_t catalogue, int32_t number, const std::string& text);
// The BY group that the lines written from now on belong to (empty: none).
void set_by_group(ByValues values);
// Called before an ERROR or WARNING line of a BY group is written, so that
// the listing can show the group's BY heading before it.
void set_by_heading_hook(void (*hook)());
// An ERROR line of the host's own (no catalogue).
inline void error(const std::string& text) { write(kError, 0, 0, text); }
const std::vector<Entry>& entries();
void clear_entries();

// Where lines go. The log file is refused (false, with the reason) when it
// is a directory, a link loop or the program or a data set of the run; a
// regular file is replaced only when close_log_file succeeds, a device or
// FIFO is written through.
bool open_log_file(const std::string& path, std::string* why);
bool close_log_file(std::string* why);
void set_stderr(bool on);
// Why a log line could not be written (empty when every line was).
const std::string& sink_failure();

}  // namespace host::log
