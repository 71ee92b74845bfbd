// End-of-run reports: JSON with the steps and the log, and a plain HTML page.
#include "host/output/report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/log/log.h"

namespace host::output {
namespace {

struct StepRecord {
  std::string procedure;
  int32_t status = 0;
};

ReportPaths g_paths;
std::vector<StepRecord> g_steps;

std::string json_escape(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\t': o += "\\t"; break;
      case '\r': o += "\\r"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          o += b;
        } else {
          o += static_cast<char>(c);
        }
    }
  }
  return o;
}

std::string html_escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else o += c;
  }
  return o;
}

const char* severity_name(log::Severity s) {
  switch (s) {
    case log::kError: return "ERROR";
    case log::kWarning: return "WARNING";
    case log::kNote: return "NOTE";
    default: return "TEXT";
  }
}

// Writes through a temporary file and a rename, so a reader never sees half.
bool write_atomically(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    if (!out) return false;
    out << content;
    if (!out.good()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

void set_report_paths(const ReportPaths& paths) { g_paths = paths; }

void begin_step(const std::string& procedure) { g_steps.push_back({procedure, 0}); }

void end_step(int32_t status) {
  if (!g_steps.empty()) g_steps.back().status = status;
}

bool write_reports() {
  bool ok = true;
  if (!g_paths.json.empty()) {
    std::string j = "{\n  \"steps\": [";
    for (size_t i = 0; i < g_steps.size(); ++i) {
      j += i ? ",\n    " : "\n    ";
      j += "{\"procedure\": \"" + json_escape(g_steps[i].procedure) + "\", \"status\": " +
           std::to_string(g_steps[i].status) + ", \"by\": []}";
    }
    j += "\n  ],\n  \"tables\": [],\n  \"notes\": [],\n  \"log\": [";
    const auto& entries = log::entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      j += i ? ",\n    " : "\n    ";
      j += "{\"severity\": \"" + std::string(severity_name(e.severity)) + "\", \"catalogue\": " +
           std::to_string(e.catalogue) + ", \"number\": " + std::to_string(e.number) + ", \"text\": \"" +
           json_escape(e.text) + "\"}";
    }
    j += "\n  ]\n}\n";
    if (!write_atomically(g_paths.json, j)) {
      log::write(log::kError, 0, 0, "The report file \"" + g_paths.json + "\" could not be written.");
      ok = false;
    }
  }
  if (!g_paths.html.empty()) {
    std::string h = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>vrel report</title></head><body>\n";
    for (const auto& s : g_steps)
      h += "<h2>" + html_escape(s.procedure) + " (status " + std::to_string(s.status) + ")</h2>\n";
    h += "<h3>Log</h3>\n<pre>\n";
    for (const auto& e : log::entries())
      h += html_escape(std::string(severity_name(e.severity)) + ": " + e.text) + "\n";
    h += "</pre>\n</body></html>\n";
    if (!write_atomically(g_paths.html, h)) {
      log::write(log::kError, 0, 0, "The report file \"" + g_paths.html + "\" could not be written.");
      ok = false;
    }
  }
  return ok;
}

}  // namespace host::output
