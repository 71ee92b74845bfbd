// Message catalogues, the formatter and the log sinks.
#include "host/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>

#include "host/data/model.h"
#include "host/files.h"
#include "host/text.h"
#include "platform/host_string.h"

namespace host::log {
namespace {

std::mutex g_mutex;
// The lines kept in memory (all of them unless set_keep_entries(false)),
// and what is counted of every line written: how many, how many ERROR and
// WARNING lines, the index of the last line of each catalogue message, and
// the last line's message.
std::vector<Entry> g_entries;
bool g_keep_entries = true;
int64_t g_written = 0, g_errors = 0, g_warnings = 0;
std::map<std::pair<int32_t, int32_t>, int64_t> g_last_of_message;
std::pair<int32_t, int32_t> g_last_message{0, 0};
LineHook g_line_hook = nullptr;
FILE* g_log_file = nullptr;
std::string g_log_path;            // as the user gave it
std::string g_log_temp;            // written during the run, renamed at the end
files::ReportTarget g_log_target;
std::string g_failure;             // the first line that could not be written
bool g_stderr_failed = false;      // a line could not be written to standard error
bool g_log_write_failed = false;   // a line the log file did not take
bool g_stderr = true;
ByValues g_by;       // the group of the lines written (a group of the step)
ByValues g_heading;  // the group the text log heads them with
void (*g_by_heading_hook)() = nullptr;
void (*g_entry_context_hook)(Entry*) = nullptr;
std::string g_error_prefix, g_error_suffix;
ByValues g_logged_by;  // the BY group the text log named last
std::string g_step_heading;  // written before the next line, then cleared
std::atomic<int64_t> g_sequence{0};

// Lines written again and again: for each line's key (see repeat_key), how
// often it came in the step under way, or in the run outside steps, in the
// order first met.
struct Repeats {
  Severity severity = kPlain;
  std::string text;   // the line as first written
  std::string group;  // its BY group ("a=1 b=x"; empty: none)
  int64_t count = 0;
  size_t moved_to = 0;  // where leave_group moves it
};
struct RepeatScope {
  std::map<std::string, size_t> at;
  std::vector<Repeats> lines;
  // The BY group of the last lines met in a group (lines of no group may
  // come between). The lines of a group the walk has left can come no
  // more, so only those counted past the limit are kept for the step's
  // NOTEs: the counts stay as small as one group's lines, however many
  // groups the step has.
  std::string group;
};

// Forgets the lines of the scope's group that stayed within the limit.
// Needs no memory: the lines kept move down in order and their keys follow.
void leave_group(RepeatScope* scope) {
  if (scope->group.empty()) return;
  constexpr size_t kGone = static_cast<size_t>(-1);
  size_t kept = 0;
  for (Repeats& r : scope->lines) {
    const bool gone = r.group == scope->group && r.count <= kRepeatLimit;
    r.moved_to = gone ? kGone : kept++;
  }
  if (kept == scope->lines.size()) return;
  for (auto it = scope->at.begin(); it != scope->at.end();) {
    const size_t to = scope->lines[it->second].moved_to;
    if (to == kGone) {
      it = scope->at.erase(it);
    } else {
      it->second = to;
      ++it;
    }
  }
  std::erase_if(scope->lines, [](const Repeats& r) { return r.moved_to == kGone; });
}
RepeatScope g_step_repeats, g_run_repeats;
bool g_in_step = false;

// A line's text with the file, line and column it names left out, so that
// the same message about another line of a program or a file counts as the
// same line: "line 12" and "column 3" lose their numbers, and "File X, " or
// "(X, " before them the file's name.
std::string repeat_key(Severity severity, const std::string& text) {
  std::string key = std::to_string(static_cast<int>(severity)) + ":";
  auto place_word = [&text](size_t i) -> const char* {
    for (const char* word : {"line ", "Line ", "column ", "Column "}) {
      const size_t n = std::strlen(word);
      if (text.compare(i, n, word) == 0 && i + n < text.size() && std::isdigit(static_cast<unsigned char>(text[i + n])))
        return word;
    }
    return nullptr;
  };
  for (size_t i = 0; i < text.size();) {
    const char* word = place_word(i);
    if (word == nullptr) {
      key += text[i++];
      continue;
    }
    // The file named before ", line N" ("File X, line N", "(X, line N"),
    // a name without blanks, is left out.
    if ((word[0] == 'l' || word[0] == 'L') && key.size() >= 2 && key.compare(key.size() - 2, 2, ", ") == 0) {
      const size_t comma = key.size() - 2;
      const size_t blank = key.rfind(' ', comma - 1);
      const size_t open = key.rfind('(', comma);
      size_t from = blank == std::string::npos ? 0 : blank + 1;
      if (open != std::string::npos && open + 1 > from) from = open + 1;
      if (from < comma) key.erase(from, comma - from);
    }
    const size_t n = std::strlen(word);
    key.append(word, n);
    key += '#';
    i += n;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  }
  return key;
}

// Catalogue files: host/log/catalogues/<number>.txt, one message per line,
// "NUMBER<blank>TEXT"; "#" starts a comment line; "\n" in a text is a newline.
std::map<int32_t, std::map<int32_t, std::string>>& catalogues() {
  static std::map<int32_t, std::map<int32_t, std::string>> all;
  return all;
}

using host::files::data_dir;

const std::map<int32_t, std::string>& load_catalogue(int32_t catalogue) {
  auto& all = catalogues();
  auto it = all.find(catalogue);
  if (it != all.end()) return it->second;
  std::map<int32_t, std::string>& texts = all[catalogue];
  std::ifstream in(data_dir() + "/host/log/catalogues/" + std::to_string(catalogue) + ".txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    char* end = nullptr;
    long number = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str()) continue;
    std::string text(end);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    std::string unescaped;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
        unescaped += '\n';
        ++i;
      } else {
        unescaped += text[i];
      }
    }
    texts[static_cast<int32_t>(number)] = unescaped;
  }
  return texts;
}

const char* severity_word(Severity s) {
  switch (s) {
    case kError: return "ERROR: ";
    case kWarning: return "WARNING: ";
    case kNote: return "NOTE: ";
    default: return "";
  }
}

}  // namespace

std::string format(const char* fmt, va_list ap_in, Severity* severity) {
  va_list ap;
  va_copy(ap, ap_in);
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      continue;
    }
    std::string flags;
    while (*p && std::strchr("-+ 0#", *p)) flags += *p++;
    bool width_star = false;
    int width = -1;
    if (*p == '*') {
      width_star = true;
      width = va_arg(ap, int);
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    int longs = 0;
    bool size_t_mod = false;
    while (*p == 'l' || *p == 'h' || *p == 'z' || *p == 'j' || *p == 'L') {
      if (*p == 'z' && !(p[1] == 'u' || p[1] == 'd' || p[1] == 'i' || p[1] == 'x')) break;
      if (*p == 'l' || *p == 'j') ++longs;
      if (*p == 'z') size_t_mod = true;
      ++p;
    }
    char conv = *p;
    if (!conv) {
      out.append(start);
      break;
    }
    // A star width of a number is a field width as in printf (negative:
    // left-justified); only %*s takes the int as a text length.
    if (width_star && conv != 's' && width < 0) {
      flags += '-';
      width = -width;
    }
    char spec[64];
    auto build = [&](const char* length, char c) {
      std::snprintf(spec, sizeof spec, "%%%s%s%s%s%s", flags.c_str(),
                    width >= 0 ? std::to_string(width).c_str() : "",
                    precision >= 0 ? ("." + std::to_string(precision)).c_str() : "", length,
                    std::string(1, c).c_str());
    };
    char buf[512];
    switch (conv) {
      case 'z': {  // severity directive
        int level = width_star ? width : width;
        if (severity && level >= 1 && level <= 3) *severity = static_cast<Severity>(level);
        break;
      }
      case 's': {
        const char* text = va_arg(ap, const char*);
        if (width_star) {  // counted text: the int is the text's length
          if (!text) break;
          if (width < 0) out += text;
          else out.append(text, strnlen(text, static_cast<size_t>(width)));
        } else {
          std::string t = text ? text : "(null)";
          if (precision >= 0 && static_cast<size_t>(precision) < t.size()) t.resize(precision);
          if (width > static_cast<int>(t.size())) {
            std::string pad(width - t.size(), ' ');
            t = flags.find('-') != std::string::npos ? t + pad : pad + t;
          }
          out += t;
        }
        break;
      }
      case 'k': {
        const HostString* hs = va_arg(ap, const HostString*);
        if (hs && hs->text) out.append(hs->text, static_cast<size_t>(hs->length));
        break;
      }
      case 'c': {
        int c = va_arg(ap, int);
        out += static_cast<char>(c);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        if (longs >= 1 || size_t_mod) {
          long long v = va_arg(ap, long long);
          build("ll", conv);
          std::snprintf(buf, sizeof buf, spec, v);
        } else {
          int v = va_arg(ap, int);
          build("", conv);
          std::snprintf(buf, sizeof buf, spec, v);
        }
        out += buf;
        break;
      }
      case 'g':
      case 'G':
      case 'f':
      case 'e':
      case 'E': {
        double v = va_arg(ap, double);
        if (!std::isfinite(v)) {
          // Never "nan" or "inf" in a text: the missing value's own text,
          // in the field's width.
          std::string t(1, host::data::missing_class(v));
          if (width > static_cast<int>(t.size())) {
            std::string pad(static_cast<size_t>(width) - t.size(), ' ');
            t = flags.find('-') != std::string::npos ? t + pad : pad + t;
          }
          out += t;
          break;
        }
        build("", conv);
        std::snprintf(buf, sizeof buf, spec, v);
        out += buf;
        break;
      }
      case 'p': {
        void* v = va_arg(ap, void*);
        std::snprintf(buf, sizeof buf, "%p", v);
        out += buf;
        break;
      }
      default:
        out.append(start, p + 1);
        break;
    }
  }
  va_end(ap);
  return out;
}

std::string formatf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = format(fmt, ap, nullptr);
  va_end(ap);
  return s;
}

std::string_view catalogue_text(int32_t catalogue, int32_t number) {
  std::lock_guard lock(g_mutex);
  const auto& texts = load_catalogue(catalogue);
  auto it = texts.find(number);
  if (it == texts.end()) return {};
  return it->second;
}

std::string message_text(int32_t catalogue, int32_t number, va_list ap, Severity* severity) {
  std::string_view text = catalogue_text(catalogue, number);
  if (!text.empty()) return format(std::string(text).c_str(), ap, severity);
  // No text: the message's number, so that it can still be identified.
  return std::to_string(catalogue) + "/" + std::to_string(number);
}

void issue(int32_t catalogue, int32_t number, ...) {
  va_list ap;
  va_start(ap, number);
  Severity severity = kNote;
  const std::string text = message_text(catalogue, number, ap, &severity);
  va_end(ap);
  write(severity, catalogue, number, text);
}

bool ByTag::operator==(const ByTag& other) const {
  return name == other.name && text == other.text && numeric == other.numeric &&
         std::memcmp(&number, &other.number, sizeof number) == 0;
}

void set_by_group(ByValues values) {
  std::lock_guard lock(g_mutex);
  g_heading = values;
  g_by = std::move(values);
}

void name_group(ByValues values, bool of_step) {
  std::lock_guard lock(g_mutex);
  g_by = of_step ? values : ByValues{};
  g_heading = std::move(values);
}

void set_by_heading_hook(void (*hook)()) { g_by_heading_hook = hook; }

void set_step_heading(std::string heading) {
  std::lock_guard lock(g_mutex);
  g_step_heading = std::move(heading);
}

void set_error_site(std::string prefix, std::string suffix) {
  std::lock_guard lock(g_mutex);
  g_error_prefix = std::move(prefix);
  g_error_suffix = std::move(suffix);
}

int64_t next_sequence() { return ++g_sequence; }
void reset_sequence() { g_sequence = 0; }

void set_entry_context_hook(void (*hook)(Entry*)) { g_entry_context_hook = hook; }

// A log line as written: each character a value of the user's may bring
// into a message (a newline in a quoted string or a data value, a C1
// control, a Unicode line separator, a byte that is not UTF-8) spelled out,
// so that no such value starts a line of its own and passes for a NOTE,
// WARNING or ERROR.
namespace {
std::string one_line(const std::string& text) { return host::text::spelled_out(text); }
}  // namespace

namespace {
// Puts a finished line (or lines) to standard error and the log file; needs
// no memory. A line that cannot be written (a full disk, a closed standard
// error) is remembered: the run must not end as if its log were complete.
void put_line(const char* line) {
  if (g_stderr && std::fputs(line, stderr) == EOF) {
    g_stderr_failed = true;
    if (g_failure.empty()) g_failure = "The log could not be written to standard error";
  }
  if (g_log_file && (std::fputs(line, g_log_file) == EOF || std::fflush(g_log_file) != 0)) {
    g_log_write_failed = true;
    if (g_failure.empty()) g_failure = "The log could not be written to the file \"" + g_log_path + "\"";
  }
}
}  // namespace

void write_unkept(Severity severity, const char* text) {
  std::lock_guard lock(g_mutex);
  if (g_stderr) std::fputs(severity_word(severity), stderr);
  if (g_log_file) std::fputs(severity_word(severity), g_log_file);
  put_line(text);
  put_line("\n");
}

void write(Severity severity, int32_t catalogue, int32_t number, const std::string& raw) {
  write_line(severity, catalogue, number, raw, kPlain, 0);
}

void write_line(Severity severity, int32_t catalogue, int32_t number, const std::string& raw, Severity repeated,
                int64_t repeats) {
  std::lock_guard lock(g_mutex);
  Entry entry;
  entry.severity = severity;
  entry.catalogue = catalogue;
  entry.number = number;
  entry.text = one_line(severity == kError && !g_error_prefix.empty() ? g_error_prefix + raw + g_error_suffix : raw);
  entry.repeated = repeated;
  entry.repeats = repeats;
  // Everything the line needs is made before the log's state changes, and
  // each change that needs memory is undone when a later one is refused:
  // memory that runs out leaves the log, its repeat counts and its BY
  // headings as they were, never a key without its line.
  // A line met more than kRepeatLimit times in its step (or in the run,
  // outside steps) is counted rather than written.
  RepeatScope* scope = nullptr;
  std::string key;
  size_t counted = 0;
  bool fresh = false;
  if (severity != kPlain && repeats == 0) {
    scope = g_in_step ? &g_step_repeats : &g_run_repeats;
    // A line of another BY group is about other data: not a repeat.
    std::string group;
    for (const ByTag& v : g_by) group += (group.empty() ? "" : " ") + v.name + "=" + host::text::cut_for_message(v.text);
    key = repeat_key(severity, entry.text) + '\x1f' + group;
    std::string shown_group = one_line(group);
    if (!shown_group.empty() && shown_group != scope->group) {
      leave_group(scope);
      scope->group = shown_group;
    }
    const auto it = scope->at.find(key);
    fresh = it == scope->at.end();
    if (!fresh) {
      counted = it->second;
      if (scope->lines[counted].count >= kRepeatLimit) {
        ++scope->lines[counted].count;
        return;
      }
    } else {
      counted = scope->lines.size();
      scope->lines.push_back({severity, entry.text, std::move(shown_group), 0});
    }
  }
  // A fresh line's entry in the repeat list goes again when what follows
  // is refused.
  struct Undo {
    RepeatScope* scope;
    bool fresh;
    bool done = false;
    ~Undo() {
      if (!done && scope && fresh) scope->lines.pop_back();
    }
  } undo_line{scope, fresh};
  entry.by = g_by;
  entry.sequence = next_sequence();
  if (g_entry_context_hook) g_entry_context_hook(&entry);
  std::string line = severity_word(severity) + entry.text + "\n";
  std::string step;
  const bool heads_step = !g_step_heading.empty();
  if (heads_step) step = "-- " + one_line(g_step_heading) + " --\n";
  // The text log names the BY group before the first line written in it,
  // and closes the last group's heading before a line of the step's own.
  const ByValues& logged_by = heads_step ? ByValues{} : g_logged_by;
  const bool heads_group = g_heading != logged_by;
  ByValues now_logged;
  if (heads_group) {
    if (!g_heading.empty()) {
      std::string group;
      for (const ByTag& v : g_heading)
        group += (group.empty() ? "" : " ") + one_line(v.name) + "=" + one_line(host::text::cut_for_message(v.text));
      line = "-- BY group " + group + " --\n" + line;
    } else {
      line = "-- End of BY groups --\n" + line;
    }
    now_logged = g_heading;
  }
  line = step + line;
  int64_t& last_of_message = g_last_of_message.try_emplace({catalogue, number}, -1).first->second;
  std::map<std::string, size_t>::iterator placed;
  if (scope && fresh) placed = scope->at.emplace(std::move(key), counted).first;
  if (g_keep_entries) {
    try {
      g_entries.push_back(std::move(entry));
    } catch (...) {
      if (scope && fresh) scope->at.erase(placed);
      throw;
    }
  }
  undo_line.done = true;
  // The reports take the line as it is written (their own failures are
  // theirs to tell).
  if (g_line_hook) g_line_hook(g_keep_entries ? g_entries.back() : entry);
  last_of_message = g_written++;
  g_last_message = {catalogue, number};
  if (severity == kError) ++g_errors;
  if (severity == kWarning) ++g_warnings;
  if (scope) ++scope->lines[counted].count;
  if (heads_step) {
    g_step_heading.clear();
    g_logged_by.clear();
  }
  if (heads_group) g_logged_by = std::move(now_logged);
  if ((severity == kError || severity == kWarning) && !g_heading.empty() && g_by_heading_hook) g_by_heading_hook();
  put_line(line.c_str());
}

namespace {

// One NOTE for each line of the scope that came more than kRepeatLimit
// times; the scope is emptied.
void note_repeats(RepeatScope* scope) {
  std::vector<Repeats> lines;
  {
    std::lock_guard lock(g_mutex);
    lines.swap(scope->lines);
    scope->at.clear();
    scope->group.clear();
  }
  for (const Repeats& r : lines) {
    if (r.count <= kRepeatLimit) continue;
    const std::string word = r.severity == kError ? "ERROR" : r.severity == kWarning ? "WARNING" : "NOTE";
    write_line(kNote, 0, 0,
               "The " + word + " \"" + r.text + "\" came " + std::to_string(r.count) + " times" +
                   (r.group.empty() ? "" : " in BY group " + r.group) + " (the same text but for a file, line or column): the " +
                   std::to_string(r.count - kRepeatLimit) + " after the first " + std::to_string(kRepeatLimit) +
                   " were not written.",
               r.severity, r.count - kRepeatLimit);
  }
}

}  // namespace

void start_step_repeats() {
  std::lock_guard lock(g_mutex);
  g_in_step = true;
}

void end_step_repeats() {
  note_repeats(&g_step_repeats);
  std::lock_guard lock(g_mutex);
  g_in_step = false;
}

void end_run_repeats() {
  end_step_repeats();
  note_repeats(&g_run_repeats);
}

const std::vector<Entry>& entries() { return g_entries; }

void set_keep_entries(bool keep) {
  std::lock_guard lock(g_mutex);
  g_keep_entries = keep;
  if (!keep) std::vector<Entry>().swap(g_entries);
}

void set_line_hook(LineHook hook) {
  std::lock_guard lock(g_mutex);
  g_line_hook = hook;
}

int64_t lines_written() {
  std::lock_guard lock(g_mutex);
  return g_written;
}

int64_t lines_of(Severity severity) {
  std::lock_guard lock(g_mutex);
  return severity == kError ? g_errors : severity == kWarning ? g_warnings : 0;
}

bool written_since(int64_t mark, int32_t catalogue, int32_t number) {
  std::lock_guard lock(g_mutex);
  const auto it = g_last_of_message.find({catalogue, number});
  return it != g_last_of_message.end() && it->second >= mark && it->second < g_written;
}

std::pair<int32_t, int32_t> last_message() {
  std::lock_guard lock(g_mutex);
  return g_last_message;
}

void clear_entries() {
  std::lock_guard lock(g_mutex);
  g_entries.clear();
}

bool open_log_file(const std::string& path, std::string* why) {
  std::lock_guard lock(g_mutex);
  if (!files::report_target(path, &g_log_target, why)) {
    *why = "The log file \"" + path + "\" " + *why + ".";
    return false;
  }
  // A regular file is written beside its final place and renamed over it at
  // the end, so that nothing is truncated while the run may still read it.
  const bool through = g_log_target.kind == files::ReportTarget::kWriteThrough;
  const std::string opened = through ? g_log_target.path : files::report_temporary_name(g_log_target.path);
  int fd = through ? ::open(opened.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK) : files::create_temporary(opened);
  if (fd >= 0 && through) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  g_log_file = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (!g_log_file) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!through && fd >= 0) files::discard_temporary(opened);
    *why = "The log file \"" + path + "\" cannot be written (" + std::strerror(err) + ").";
    return false;
  }
  g_log_path = path;
  g_log_temp = through ? "" : opened;
  g_log_write_failed = false;
  return true;
}

bool close_log_file(std::string* why) {
  std::lock_guard lock(g_mutex);
  if (!g_log_file) return true;
  // A line that could not be written earlier (a full disk, a file-size
  // limit) leaves the file short even when the close succeeds.
  const bool written = std::fclose(g_log_file) == 0 && !g_log_write_failed;
  g_log_file = nullptr;
  if (!written && g_failure.empty()) g_failure = "The log could not be written to the file \"" + g_log_path + "\"";
  if (g_log_temp.empty()) return written;
  if (!written) {
    // The previous log stays as it was.
    files::discard_temporary(g_log_temp);
    *why = "The log file \"" + g_log_path + "\" could not be written completely; the previous one, if any, is unchanged.";
    return false;
  }
  std::string reason;
  // Memory that runs out here is tried once more; should it still, the
  // temporary goes and the previous log stays.
  bool placed = false;
  for (int attempt = 0;; ++attempt) {
    try {
      placed = files::replace_with(g_log_temp, g_log_target.path, &reason);
      break;
    } catch (const std::bad_alloc&) {
      if (attempt == 1) {
        files::discard_temporary(g_log_temp);
        throw;
      }
    }
  }
  if (!placed) {
    *why = "The log file \"" + g_log_path + "\" was not written: " + reason;
    return false;
  }
  return true;
}

const std::string& sink_failure() { return g_failure; }

bool stderr_failed() {
  std::lock_guard lock(g_mutex);
  return g_stderr_failed;
}

void set_stderr(bool on) { g_stderr = on; }

}  // namespace host::log
