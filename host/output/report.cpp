// The run's output: the steps and their status, the current BY group, every
// emitted block (printed on the listing as it comes), and the end-of-run
// reports: the JSON document (steps, tables, notes, log) and the HTML page.
#include "host/output/report.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/files.h"
#include "host/log/log.h"
#include "host/options/options.h"
#include "host/output/output.h"

namespace host::output {
namespace {

struct StepRecord {
  std::string procedure;
  int32_t status = 0;
  std::vector<ByGroup> by_groups;
};

ReportPaths g_paths;
std::vector<StepRecord> g_steps;
std::vector<Block> g_blocks;
std::optional<ByGroup> g_by;
bool g_listing = true;
// What the listing printed last, so that a BY line comes once per group.
int32_t g_listed_step = -2;
std::string g_listed_by;

const char* severity_name(log::Severity s) {
  switch (s) {
    case log::kError: return "ERROR";
    case log::kWarning: return "WARNING";
    case log::kNote: return "NOTE";
    default: return "TEXT";
  }
}

std::string by_key(const std::optional<ByGroup>& by) {
  if (!by) return "";
  std::string k;
  for (const auto& v : *by) k += v.name + "=" + v.formatted + "\x1f";
  return k;
}

using host::files::write_atomically;

std::string json_report() {
  Json steps = Json::array();
  for (const auto& step : g_steps) {
    Json groups = Json::array();
    for (const ByGroup& g : step.by_groups) {
      Json values = Json::object();
      for (const ByValue& v : g)
        values[v.name] = v.numeric && !missing_class(v.number) ? Json(v.number) : Json(v.formatted);
      groups.push_back(std::move(values));
    }
    steps.push_back(Json{{"procedure", step.procedure}, {"status", step.status}, {"by", std::move(groups)}});
  }
  Json tables = Json::array();
  Json notes = Json::array();
  for (const Block& b : g_blocks) {
    if (b.kind != Block::kNote && b.kind != Block::kHeading) {
      tables.push_back(json_block_object(b));
      continue;
    }
    Json by = nullptr;
    if (b.by) {
      by = Json::object();
      for (const ByValue& v : *b.by) by[v.name] = v.formatted;
    }
    notes.push_back(Json{{"step", b.step},
                         {"by", std::move(by)},
                         {"kind", b.kind == Block::kNote ? "note" : "heading"},
                         {"justify", std::string(1, b.justify)},
                         {"text", b.text}});
  }
  Json log_entries = Json::array();
  for (const auto& e : log::entries())
    log_entries.push_back(Json{{"severity", severity_name(e.severity)},
                               {"catalogue", e.catalogue},
                               {"number", e.number},
                               {"text", e.text}});
  const Json report = {{"steps", std::move(steps)},
                       {"tables", std::move(tables)},
                       {"notes", std::move(notes)},
                       {"log", std::move(log_entries)}};
  return dump_json(report, -1) + "\n";
}

}  // namespace

int32_t line_size() {
  if (auto v = options::get("LINESIZE")) {
    int n = std::atoi(v->c_str());
    if (n >= 64 && n <= 256) return n;
  }
  return 100;
}

void set_listing_enabled(bool on) { g_listing = on; }

int32_t current_step_index() { return static_cast<int32_t>(g_steps.size()) - 1; }

const std::vector<Block>& emitted_blocks() { return g_blocks; }

void emit(Block b) {
  b.step = current_step_index();
  b.by = g_by;
  if (g_listing) {
    std::string text;
    std::string key = by_key(b.by);
    if (b.by && (b.step != g_listed_step || key != g_listed_by)) text += render_by_line(*b.by, line_size());
    g_listed_step = b.step;
    g_listed_by = key;
    text += render_listing(b, line_size());
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
  g_blocks.push_back(std::move(b));
}

void set_report_paths(const ReportPaths& paths) { g_paths = paths; }

void begin_step(const std::string& procedure) {
  release_all_objects();
  release_host_strings();
  g_by.reset();
  g_steps.push_back({procedure, 0, {}});
}

void end_step(int32_t status) {
  release_all_objects();
  g_by.reset();
  if (!g_steps.empty()) g_steps.back().status = status;
}

void set_by_group(const std::vector<ByVariableValue>& values) {
  ByGroup g;
  for (const auto& v : values) g.push_back({v.name, v.formatted, v.numeric, v.number});
  g_by = g;
  if (!g_steps.empty()) g_steps.back().by_groups.push_back(g);
}

void clear_by_group() { g_by.reset(); }

void reset_run() {
  release_all_objects();
  release_host_strings();
  g_steps.clear();
  g_blocks.clear();
  g_by.reset();
  g_listed_step = -2;
  g_listed_by.clear();
}

bool write_reports() {
  bool ok = true;
  if (!g_paths.json.empty() && !write_atomically(g_paths.json, json_report())) {
    log::write(log::kError, 0, 0, "The report file \"" + g_paths.json + "\" could not be written.");
    ok = false;
  }
  if (!g_paths.html.empty()) {
    std::vector<std::string> names;
    std::vector<int32_t> status;
    for (const auto& s : g_steps) {
      names.push_back(s.procedure);
      status.push_back(s.status);
    }
    std::string h = render_html(g_blocks, names, status);
    h += "<h2>Log</h2>\n<pre class=\"log\">\n";
    for (const auto& e : log::entries()) {
      std::string line = std::string(severity_name(e.severity)) + ": " + e.text;
      std::string esc;
      for (char c : line) esc += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
      h += esc + "\n";
    }
    h += "</pre>\n</body></html>\n";
    if (!write_atomically(g_paths.html, h)) {
      log::write(log::kError, 0, 0, "The report file \"" + g_paths.html + "\" could not be written.");
      ok = false;
    }
  }
  return ok;
}

}  // namespace host::output
