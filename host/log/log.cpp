// Message catalogues, the formatter and the log sinks.
#include "host/log/log.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "host/files.h"
#include "platform/host_string.h"

namespace host::log {
namespace {

std::mutex g_mutex;
std::vector<Entry> g_entries;
FILE* g_log_file = nullptr;
bool g_stderr = true;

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

void write(Severity severity, int32_t catalogue, int32_t number, const std::string& text) {
  std::lock_guard lock(g_mutex);
  g_entries.push_back({severity, catalogue, number, text});
  std::string line = severity_word(severity) + text;
  if (g_stderr) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
  }
  if (g_log_file) {
    std::fputs(line.c_str(), g_log_file);
    std::fputc('\n', g_log_file);
    std::fflush(g_log_file);
  }
}

const std::vector<Entry>& entries() { return g_entries; }

void clear_entries() {
  std::lock_guard lock(g_mutex);
  g_entries.clear();
}

void set_log_file(const std::string& path) {
  std::lock_guard lock(g_mutex);
  if (g_log_file) std::fclose(g_log_file);
  g_log_file = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
}

void set_stderr(bool on) { g_stderr = on; }

}  // namespace host::log
