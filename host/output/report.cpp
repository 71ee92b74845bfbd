// The run's output: the steps and their status, the current BY group, every
// emitted block (printed on the listing as it comes), and the end-of-run
// reports: the JSON document (steps, tables, notes, log) and the HTML page.
#include "host/output/report.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/files.h"
#include "host/log/log.h"
#include "host/options/options.h"
#include "host/output/output.h"
#include "host/text.h"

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
bool g_keep_blocks = true;
// With a JSON report requested, each block is written to its JSON text as it
// is emitted, so a run of many BY groups does not keep every table; blocks
// kept from before the report was requested come first.
std::string g_json_tables, g_json_notes, g_json_graphs;
size_t g_unstreamed_blocks = 0;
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

Json json_note_object(const Block& b) {
  Json by = nullptr;
  if (b.by) {
    by = Json::object();
    for (const ByValue& v : *b.by) by[v.name] = v.formatted;
  }
  return Json{{"step", b.step},
              {"by", std::move(by)},
              {"kind", b.kind == Block::kNote ? "note" : "heading"},
              {"justify", std::string(1, b.justify)},
              {"text", b.text}};
}

bool is_note(const Block& b) { return b.kind == Block::kNote || b.kind == Block::kHeading; }

void append_json_text(std::string& list, const Json& object) {
  if (!list.empty()) list += ',';
  list += dump_json(object, -1);
}

Json json_graph(const Block& b);

void stream_json(const Block& b) {
  if (b.kind == Block::kGraph) append_json_text(g_json_graphs, json_graph(b));
  else if (is_note(b)) append_json_text(g_json_notes, json_note_object(b));
  else append_json_text(g_json_tables, json_block_object(b));
}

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
  std::string tables, notes, graphs;
  for (size_t i = 0; i < g_unstreamed_blocks && i < g_blocks.size(); ++i) {
    const Block& b = g_blocks[i];
    if (b.kind == Block::kGraph) append_json_text(graphs, json_graph(b));
    else if (is_note(b)) append_json_text(notes, json_note_object(b));
    else append_json_text(tables, json_block_object(b));
  }
  auto join = [](std::string& list, const std::string& more) {
    if (!list.empty() && !more.empty()) list += ',';
    list += more;
  };
  join(tables, g_json_tables);
  join(notes, g_json_notes);
  join(graphs, g_json_graphs);
  Json log_entries = Json::array();
  for (const auto& e : log::entries()) {
    Json by = nullptr;
    if (!e.by.empty()) {
      by = Json::object();
      for (const auto& [name, value] : e.by) by[name] = value;
    }
    log_entries.push_back(Json{{"severity", severity_name(e.severity)},
                               {"catalogue", e.catalogue},
                               {"number", e.number},
                               {"text", e.text},
                               {"by", std::move(by)}});
  }
  // The same document as one object of steps, tables, notes and log.
  return "{\"steps\":" + dump_json(steps, -1) + ",\"tables\":[" + tables + "],\"notes\":[" + notes +
         "],\"graphs\":[" + graphs + "],\"log\":" + dump_json(log_entries, -1) + "}\n";
}

// Writes a graph under --graphs DIR as NNN-Name.svg (and .png when the
// option GRAPHFORMAT=PNG asks for it); the numbering keeps the order of
// the run, BY groups and panels included.
int32_t g_graph_count = 0;
bool g_graph_failed = false;  // a graph file could not be written: the run fails
void write_graph_file(Block* b) {
  std::string base;
  for (char ch : b->name.empty() ? std::string("Graph") : b->name)
    base += std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' ? ch : '_';
  char number[16];
  std::snprintf(number, sizeof number, "%04d-", ++g_graph_count);
  const std::string stem = g_paths.graphs + "/" + number + base;
  std::error_code ec;
  std::filesystem::create_directories(g_paths.graphs, ec);
  const std::string svg = render_graph_svg(*b);
  std::string why;
  files::ReportTarget target;
  if (!files::report_target(stem + ".svg", &target, &why)) {
    log::write(log::kError, 0, 0, "The graph file \"" + stem + ".svg\" was not written: it " + why + ".");
    g_graph_failed = true;
    return;
  }
  if (!files::write_report(target, svg, &why)) {
    log::write(log::kError, 0, 0, "The graph file \"" + stem + ".svg\" could not be written. " + why);
    g_graph_failed = true;
    return;
  }
  b->file = stem + ".svg";
  auto fmt = options::get("GRAPHFORMAT");
  std::string f = fmt ? *fmt : "";
  for (auto& ch : f) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (f == "PNG" && !write_png_from_svg(svg, stem + ".png", &why)) {
    log::write(log::kError, 0, 0, "The graph file \"" + stem + ".png\" could not be written: " + why);
    g_graph_failed = true;
  }
}

Json json_graph(const Block& b) {
  auto dyn = [](const std::map<std::string, Value>& m) {
    Json o = Json::object();
    for (const auto& [k, v] : m) {
      if (auto n = v.as_number()) o[k] = json_number(*n);
      else if (v.kind == Value::kText) o[k] = v.text;
      else o[k] = nullptr;
    }
    return o;
  };
  Json data = Json::array();
  for (const Block& d : b.data) {
    Json t = json_block_object(d);
    data.push_back(Json{{"name", d.name}, {"columns", t["columns"]}, {"rows", t["rows"]}});
  }
  return Json{{"name", b.name},         {"template", b.template_path}, {"label", b.label},
              {"description", b.description}, {"by", json_by(b.by)},  {"step", b.step},
              {"path", b.path},         {"overlay", b.overlay},     {"data_names", b.data_names},
              {"dynamics", dyn(b.dynamics)}, {"cell_dynamics", dyn(b.cell_dynamics)}, {"data", std::move(data)},
              {"file", b.file.empty() ? Json(nullptr) : Json(b.file)}};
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
  if (b.kind == Block::kData) {
    keep_data_object(b);
    return;
  }
  if (b.kind == Block::kGraph && !g_paths.graphs.empty()) write_graph_file(&b);
  if (g_listing && b.kind != Block::kGraph) {
    std::string text;
    std::string key = by_key(b.by);
    if (b.by && (b.step != g_listed_step || key != g_listed_by)) text += render_by_line(*b.by, line_size());
    g_listed_step = b.step;
    g_listed_by = key;
    text += render_listing(b, line_size());
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
  const bool streamed = !g_paths.json.empty();
  if (streamed) stream_json(b);
  if (g_keep_blocks && (!streamed || !g_paths.html.empty())) {
    g_blocks.push_back(std::move(b));
    if (!streamed) g_unstreamed_blocks = g_blocks.size();
  }
}

void set_report_paths(const ReportPaths& paths) { g_paths = paths; }

void set_keep_blocks(bool keep) { g_keep_blocks = keep; }

void begin_step(const std::string& procedure) {
  release_all_objects();
  reset_peak_held_object_records();
  forget_data_objects();
  release_host_strings();
  g_by.reset();
  log::set_by_group({});
  g_steps.push_back({procedure, 0, {}});
}

void end_step(int32_t status) {
  release_all_objects();
  g_by.reset();
  log::set_by_group({});
  if (!g_steps.empty()) g_steps.back().status = status;
}

namespace {

// An error or warning of a BY group whose heading the listing has not shown
// yet: the heading comes first, so that the message follows it.
void list_by_heading() {
  if (!g_listing || !g_by) return;
  const int32_t step = current_step_index();
  const std::string key = by_key(g_by);
  if (step == g_listed_step && key == g_listed_by) return;
  std::fputs(render_by_line(*g_by, line_size()).c_str(), stdout);
  std::fflush(stdout);
  g_listed_step = step;
  g_listed_by = key;
}

}  // namespace

void set_by_group(const std::vector<ByVariableValue>& values) {
  ByGroup g;
  log::ByValues tag;
  for (const auto& v : values) {
    g.push_back({v.name, v.formatted, v.numeric, v.number});
    tag.emplace_back(v.name, v.formatted);
  }
  g_by = g;
  if (!g_steps.empty()) g_steps.back().by_groups.push_back(g);
  log::set_by_heading_hook(list_by_heading);
  log::set_by_group(std::move(tag));
}

void clear_by_group() {
  g_by.reset();
  log::set_by_group({});
}

void reset_run() {
  release_all_objects();
  reset_peak_held_object_records();
  release_host_strings();
  g_steps.clear();
  g_blocks.clear();
  g_json_tables.clear();
  g_json_notes.clear();
  g_json_graphs.clear();
  g_unstreamed_blocks = 0;
  forget_data_objects();
  g_graph_count = 0;
  g_graph_failed = false;
  g_by.reset();
  g_listed_step = -2;
  g_listed_by.clear();
}

namespace {

// Writes one report file unless its path is refused (see files::report_target).
bool write_report_file(const std::string& path, const std::string& text) {
  files::ReportTarget target;
  std::string why;
  if (!files::report_target(path, &target, &why)) {
    log::write(log::kError, 0, 0, "The report file \"" + path + "\" was not written: it " + why + ".");
    return false;
  }
  if (!files::write_report(target, text, &why)) {
    log::write(log::kError, 0, 0, "The report file \"" + path + "\" could not be written. " + why);
    return false;
  }
  return true;
}

}  // namespace

bool write_reports() {
  bool ok = !g_graph_failed;
  if (!g_paths.json.empty() && !write_report_file(g_paths.json, json_report())) ok = false;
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
      for (char c : host::text::to_utf8(line)) esc += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
      h += esc + "\n";
    }
    h += "</pre>\n</body></html>\n";
    if (!write_report_file(g_paths.html, h)) ok = false;
  }
  return ok;
}

}  // namespace host::output
