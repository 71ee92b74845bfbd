// The run's output: the steps and their status, the current BY group, every
// emitted block (printed on the listing as it comes), and the reports: the
// JSON document (steps, tables, notes, graphs, log) and the HTML page. A
// report asked for before a step begins is written as the step runs, to
// temporary spools, and assembled at the end of the run, so that memory does
// not grow with the number of BY groups.
#include "host/output/report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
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
  std::string data;        // the first input data set the step opened
  int32_t status = 0;
  bool streamed = false;   // its report parts are written as it runs
  std::vector<ByGroup> by_groups;  // kept only when not streamed
  // Its ERROR and WARNING lines so far, and the first ERROR.
  int32_t errors = 0;
  int32_t warnings = 0;
  std::string first_error{};
};

// Text kept on an unnamed temporary file rather than in memory: the parts of
// the reports that grow with the run. A list spool separates its items with
// commas. A failed write is remembered, and the report then fails.
class Spool {
 public:
  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() { clear(); }
  void add(std::string_view text) {
    if (failed_ || text.empty()) return;
    if (!file_) {
      file_ = std::tmpfile();
      if (!file_) {
        failed_ = true;
        return;
      }
    }
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
  }
  void add_item(std::string_view text) {
    if (items_++ > 0) add(",");
    add(text);
  }
  bool failed() const { return failed_; }
  // Text that could not be made (memory ran out) fails the spool.
  void fail() { failed_ = true; }
  // A spool that takes text from a failed one is failed too.
  void take_failure_of(const Spool& source) { failed_ = failed_ || source.failed_; }
  // Hands the text to `sink` in pieces; the spool keeps it.
  template <typename Sink>
  void copy_to(Sink&& sink) {
    if (!file_ || failed_) return;
    if (std::fflush(file_) != 0) {
      failed_ = true;
      return;
    }
    std::rewind(file_);
    char buffer[1 << 15];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) sink(std::string_view(buffer, n));
    if (std::ferror(file_)) failed_ = true;
    std::fseek(file_, 0, SEEK_END);
  }
  void clear() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    items_ = 0;
    failed_ = false;
  }

 private:
  std::FILE* file_ = nullptr;
  int64_t items_ = 0;
  bool failed_ = false;
};

ReportPaths g_paths;
std::vector<StepRecord> g_steps;
bool g_step_open = false;
// Blocks kept for emitted_blocks() and for reports asked for only after they
// were emitted; g_block_streamed says which of them the spools hold already.
std::vector<Block> g_blocks;
std::vector<bool> g_block_streamed;
std::optional<ByGroup> g_by;
bool g_listing = true;
bool g_keep_blocks = true;
// The spools. JSON: the finished steps, the running step's BY groups, the
// tables, notes and graphs. HTML: the page so far and the running step's
// body, which goes under its heading when the step ends and its status is
// known.
Spool g_json_steps, g_json_step_by, g_json_tables, g_json_notes, g_json_graphs;
Spool g_html_page, g_html_step;
// The log's lines as the reports show them, once the log streams them
// (stream_log): the JSON's items and the HTML page's log section, with the
// BY group and step the section named last.
bool g_log_streamed = false;
Spool g_json_log, g_html_log;
struct HtmlLogPlace {
  log::ByValues by;
  int32_t step = -2;
} g_html_log_place;
HtmlBlocks g_html_blocks;
// ERROR and WARNING lines waiting to be placed in the HTML page. The log
// hands them over as they are written (from any thread, under its lock);
// the thread that emits the blocks places them before its next block.
struct PendingMessage {
  bool error = false;
  int32_t step = -1;
  log::ByValues by;
  std::string text;
  int64_t repeats = 0;  // lines of this severity not written (the log's NOTE says so): counted only
};
std::mutex g_pending_mutex;
std::vector<PendingMessage> g_pending;
// Lines written outside the steps.
int32_t g_other_errors = 0, g_other_warnings = 0;
// What the listing printed last, so that a BY line comes once per group.
int32_t g_listed_step = -2;
std::string g_listed_by;

bool reports_requested() { return !g_paths.json.empty() || !g_paths.html.empty(); }

const char* severity_name(log::Severity s) {
  switch (s) {
    case log::kError: return "ERROR";
    case log::kWarning: return "WARNING";
    case log::kNote: return "NOTE";
    default: return "TEXT";
  }
}

// A line of the page's copy of the log: as the log writes it (control
// characters spelled out, quotes kept), with the markup characters escaped.
std::string log_html(const std::string& line) {
  std::string esc;
  for (char c : host::text::spelled_out(line))
    esc += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
  return esc;
}

std::string by_key(const std::optional<ByGroup>& by) {
  if (!by) return "";
  std::string k;
  for (const auto& v : *by) k += v.name + "=" + v.formatted + "\x1f";
  return k;
}

Json json_note_object(const Block& b) {
  return Json{{"step", b.step},
              {"by", json_by(b.by)},
              {"path", b.path_labels},
              {"sequence", b.sequence},
              {"kind", b.kind == Block::kNote ? "note" : "heading"},
              {"justify", std::string(1, b.justify)},
              {"text", b.text}};
}

bool is_note(const Block& b) { return b.kind == Block::kNote || b.kind == Block::kHeading; }

Json json_by_group(const ByGroup& g) { return json_by(g); }

// A step's JSON object up to the opening of its BY list.
std::string json_step_head(const StepRecord& step) {
  const Json head{{"procedure", step.procedure},
                  {"data", step.data.empty() ? Json(nullptr) : Json(step.data)},
                  {"status", step.status}};
  std::string text = dump_json(head, -1);
  text.pop_back();  // the closing brace
  return text + ",\"by\":[";
}

StepHeading step_heading(size_t index) {
  const StepRecord& s = g_steps[index];
  StepHeading h{static_cast<int32_t>(index + 1), s.procedure, s.data, s.status};
  h.errors = s.errors;
  h.warnings = s.warnings;
  h.first_error = s.first_error;
  h.running = g_step_open && index + 1 == g_steps.size();
  return h;
}

std::optional<ByGroup> by_group_of(const log::ByValues& by) {
  if (by.empty()) return std::nullopt;
  ByGroup g;
  for (const log::ByTag& v : by) g.push_back({v.name, v.text, v.numeric, v.number});
  return g;
}

// Counts a message against its step (or the run) and gives its page form.
HtmlMessage count_message(bool error, int32_t step, const log::ByValues& by, const std::string& text) {
  int32_t* counter = nullptr;
  int32_t number = -1;
  if (step >= 0 && step < static_cast<int32_t>(g_steps.size())) {
    StepRecord& s = g_steps[static_cast<size_t>(step)];
    counter = error ? &s.errors : &s.warnings;
    if (error && s.first_error.empty()) s.first_error = text;
    number = step + 1;
  } else {
    counter = error ? &g_other_errors : &g_other_warnings;
  }
  ++*counter;
  return HtmlMessage{step, by_group_of(by), error, text, html_message_anchor(number, error, *counter)};
}

// Counts lines that the log did not write (identical ones beyond its
// limit) against their step (or the run).
void count_repeats(bool error, int32_t step, int64_t repeats) {
  int32_t* counter = nullptr;
  if (step >= 0 && step < static_cast<int32_t>(g_steps.size())) {
    StepRecord& s = g_steps[static_cast<size_t>(step)];
    counter = error ? &s.errors : &s.warnings;
  } else {
    counter = error ? &g_other_errors : &g_other_warnings;
  }
  *counter = static_cast<int32_t>(std::min<int64_t>(int64_t{*counter} + repeats, INT32_MAX));
}

// Whether a log entry stands for ERROR or WARNING lines not written.
bool counts_repeats(const log::Entry& e) {
  return e.repeats > 0 && (e.repeated == log::kError || e.repeated == log::kWarning);
}

// Places the waiting ERROR and WARNING lines: those of the running step in
// its section, those outside steps in the page. A step whose blocks are
// kept in memory gets its lines when the page is written.
void place_messages() {
  std::vector<PendingMessage> pending;
  {
    std::lock_guard lock(g_pending_mutex);
    pending.swap(g_pending);
  }
  for (const PendingMessage& m : pending) {
    const bool kept = m.step >= 0 && m.step < static_cast<int32_t>(g_steps.size()) &&
                      !g_steps[static_cast<size_t>(m.step)].streamed;
    if (kept) continue;
    if (m.repeats > 0) {
      count_repeats(m.error, m.step, m.repeats);
      continue;
    }
    const HtmlMessage h = count_message(m.error, m.step, m.by, m.text);
    const bool in_step = m.step >= 0 && g_step_open && m.step == current_step_index();
    if (in_step) g_html_step.add(g_html_blocks.render(h));
    else if (m.step < 0) g_html_page.add(g_html_blocks.render(h));
  }
}

// The ERROR for a file of the run (a report, a graph) that could not be
// written, in one sentence that names the file once, as the user named it:
// the writer's reason names the file it wrote ("File P could not be written
// completely (No space left on device)."), and is said of the file instead.
// Any other reason follows "could not be written" after the joint.
std::string not_written(const std::string& what, const std::string& path, const std::string& written,
                        const std::string& why, const char* joint = ". ") {
  const std::string named = "File " + written + " ";
  if (why.rfind(named, 0) == 0) return what + " \"" + path + "\" " + why.substr(named.size());
  return what + " \"" + path + "\" could not be written" + joint + why;
}

// Writes a graph under --graphs DIR as NNN-Name.svg (and .png when the
// option GRAPHFORMAT=PNG asks for it); the numbering keeps the order of
// the run, BY groups and panels included.
int32_t g_graph_count = 0;
bool g_graph_failed = false;  // a graph file could not be written: the run fails
bool g_graphs_folder_failed = false;  // the folder could not be made: told once, its graphs passed over
void write_graph_file(Block* b) {
  if (g_graphs_folder_failed) return;
  std::string base;
  for (char ch : b->name.empty() ? std::string("Graph") : b->name)
    base += std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' ? ch : '_';
  char number[16];
  std::snprintf(number, sizeof number, "%04d-", ++g_graph_count);
  const std::string stem = g_paths.graphs + "/" + number + base;
  std::error_code ec;
  std::filesystem::create_directories(g_paths.graphs, ec);
  if (ec) {
    log::write(log::kError, 0, 0,
               "The graphs folder \"" + g_paths.graphs + "\" cannot be made (" + ec.message() +
                   "); the run's graphs are not written.");
    g_graphs_folder_failed = true;
    g_graph_failed = true;
    return;
  }
  const std::string svg = render_graph_svg(*b);
  std::string why;
  // Graph names are made up here and easy to foresee: the file is written
  // as a data set is, replacing a link at the name rather than the file the
  // link points to.
  bool refused = false;
  if (!files::write_made_up_file(stem + ".svg", svg, &why, &refused)) {
    if (refused) log::write(log::kError, 0, 0, "The graph file \"" + stem + ".svg\" was not written: it " + why + ".");
    else log::write(log::kError, 0, 0, not_written("The graph file", stem + ".svg", stem + ".svg", why));
    g_graph_failed = true;
    return;
  }
  b->file = stem + ".svg";
  // A report of the run must not replace a graph it wrote.
  files::protect(b->file, "a graph file of the run");
  auto fmt = options::get("GRAPHFORMAT");
  std::string f = fmt ? *fmt : "";
  for (auto& ch : f) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string png;
  if (f == "PNG" && (!png_from_svg(svg, stem + ".png", &png, &why) || !files::write_made_up_file(stem + ".png", png, &why, &refused))) {
    if (refused) log::write(log::kError, 0, 0, "The graph file \"" + stem + ".png\" could not be written: it " + why + ".");
    else log::write(log::kError, 0, 0, not_written("The graph file", stem + ".png", stem + ".png", why, ": "));
    g_graph_failed = true;
  } else if (f == "PNG") {
    files::protect(stem + ".png", "a graph file of the run");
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
              {"path", b.path},         {"sequence", b.sequence}, {"overlay", b.overlay},     {"data_names", b.data_names},
              {"dynamics", dyn(b.dynamics)}, {"cell_dynamics", dyn(b.cell_dynamics)}, {"data", std::move(data)},
              {"file", b.file.empty() ? Json(nullptr) : Json(b.file)}};
}


Json json_log_entry(const log::Entry& e) {
  return Json{{"severity", severity_name(e.severity)},
              {"catalogue", e.catalogue},
              {"number", e.number},
              {"text", e.text},
              {"by", json_by(by_group_of(e.by))},
              {"step", e.step < 0 ? Json(nullptr) : Json(e.step)},
              {"path", e.path},
              {"sequence", e.sequence}};
}

void stream_block(const Block& b) {
  if (!g_paths.json.empty()) {
    if (b.kind == Block::kGraph) g_json_graphs.add_item(dump_json(json_graph(b), -1));
    else if (is_note(b)) g_json_notes.add_item(dump_json(json_note_object(b), -1));
    else g_json_tables.add_item(dump_json(json_block_object(b), -1));
  }
  if (!g_paths.html.empty()) {
    const std::string h = g_html_blocks.render(b);
    if (g_step_open && g_steps.back().streamed) g_html_step.add(h);
    else g_html_page.add(h);
  }
}

// A line of the HTML page's log section: the BY group named before the
// first line of each group (as in the text log), ERROR and WARNING lines
// styled by severity.
std::string html_log_line(const log::Entry& e, HtmlLogPlace* place) {
  std::string text;
  if (e.by != place->by || (e.step != place->step && !e.by.empty())) {
    if (!e.by.empty()) {
      std::string group;
      for (const log::ByTag& v : e.by) group += (group.empty() ? "" : " ") + v.name + "=" + host::text::cut_for_message(v.text);
      text = log_html("-- BY group " + group + " --") + "\n";
    }
    place->by = e.by;
  }
  place->step = e.step;
  std::string esc = log_html(std::string(severity_name(e.severity)) + ": " + e.text);
  if (e.severity == log::kError) esc = "<span class=\"error\">" + esc + "</span>";
  else if (e.severity == log::kWarning) esc = "<span class=\"warning\">" + esc + "</span>";
  return text + esc + "\n";
}

// Takes a log line into the reports' spools as it is written.
void take_log_line(const log::Entry& e) noexcept {
  try {
    if (!g_paths.json.empty()) g_json_log.add_item(dump_json(json_log_entry(e), -1));
  } catch (const std::bad_alloc&) {
    g_json_log.fail();
  }
  try {
    if (!g_paths.html.empty()) g_html_log.add(html_log_line(e, &g_html_log_place));
  } catch (const std::bad_alloc&) {
    g_html_log.fail();
  }
}

void log_context(log::Entry* e) {
  e->step = g_step_open ? current_step_index() : -1;
  e->path = current_group_path();
  if (!g_paths.html.empty() && (e->severity == log::kError || e->severity == log::kWarning)) {
    std::lock_guard lock(g_pending_mutex);
    g_pending.push_back({e->severity == log::kError, e->step, e->by, e->text});
  }
  if (!g_paths.html.empty() && counts_repeats(*e)) {
    std::lock_guard lock(g_pending_mutex);
    g_pending.push_back({e->repeated == log::kError, e->step, e->by, "", e->repeats});
  }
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
  b.sequence = log::next_sequence();
  if (!g_paths.html.empty()) place_messages();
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
  // A block of a step that began before the reports were asked for is kept
  // with its step, not streamed.
  const bool streamed = reports_requested() && (!g_step_open || g_steps.back().streamed);
  if (streamed) stream_block(b);
  if (g_keep_blocks || (!streamed && reports_requested())) {
    g_blocks.push_back(std::move(b));
    g_block_streamed.push_back(streamed);
  }
}

void set_report_paths(const ReportPaths& paths) {
  g_paths = paths;
  // The page places the ERROR and WARNING lines written outside steps too.
  log::set_entry_context_hook(log_context);
}

void set_keep_blocks(bool keep) { g_keep_blocks = keep; }

void stream_log() {
  if (reports_requested()) {
    for (const log::Entry& e : log::entries()) take_log_line(e);
    log::set_line_hook(take_log_line);
  }
  log::set_keep_entries(false);
  g_log_streamed = true;
}

void set_step_data(const std::string& name) {
  if (g_step_open && g_steps.back().data.empty()) g_steps.back().data = name;
}

void begin_step(const std::string& procedure) {
  release_all_objects();
  reset_peak_held_object_records();
  forget_data_objects();
  release_host_strings();
  g_by.reset();
  log::set_by_group({});
  log::set_entry_context_hook(log_context);
  g_steps.push_back({procedure, "", 0, reports_requested(), {}});
  g_step_open = true;
}

void end_step(int32_t status) {
  release_all_objects();
  g_by.reset();
  log::set_by_group({});
  if (g_steps.empty()) return;
  if (!g_paths.html.empty()) place_messages();
  StepRecord& step = g_steps.back();
  step.status = status;
  g_step_open = false;
  if (step.streamed) {
    // The step's parts go to the report as one piece, now that its status
    // is known.
    if (!g_paths.json.empty()) {
      std::string text = json_step_head(step);
      g_json_step_by.copy_to([&](std::string_view piece) { text += piece; });
      g_json_steps.add_item(text + "]}");
      g_json_steps.take_failure_of(g_json_step_by);
      g_json_step_by.clear();
    }
    if (!g_paths.html.empty()) {
      g_html_page.add(html_step_heading(step_heading(g_steps.size() - 1)));
      g_html_step.copy_to([](std::string_view piece) { g_html_page.add(piece); });
      g_html_page.take_failure_of(g_html_step);
      g_html_step.clear();
    }
  }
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

void set_by_group(const std::vector<ByVariableValue>& values, bool listed) {
  ByGroup g;
  log::ByValues tag;
  for (const auto& v : values) {
    g.push_back({v.name, v.formatted, v.numeric, v.number});
    tag.push_back({v.name, v.formatted, v.numeric, v.number});
  }
  if (!g_steps.empty() && !listed) {
    StepRecord& step = g_steps.back();
    // Kept for a report asked for later (tests); a run that keeps no
    // blocks keeps no groups either.
    if (!step.streamed && g_keep_blocks) step.by_groups.push_back(g);
    else if (!g_paths.json.empty()) g_json_step_by.add_item(dump_json(json_by_group(g), -1));
  }
  g_by = std::move(g);
  log::set_by_heading_hook(list_by_heading);
  log::set_by_group(std::move(tag));
}

void clear_by_group() {
  g_by.reset();
  log::set_by_group({});
}

int64_t retained_report_items() {
  int64_t n = static_cast<int64_t>(g_blocks.size());
  for (const auto& s : g_steps) n += static_cast<int64_t>(s.by_groups.size());
  return n;
}

void reset_run() {
  release_all_objects();
  reset_peak_held_object_records();
  release_host_strings();
  g_steps.clear();
  g_step_open = false;
  g_blocks.clear();
  g_block_streamed.clear();
  for (Spool* s : {&g_json_steps, &g_json_step_by, &g_json_tables, &g_json_notes, &g_json_graphs, &g_html_page,
                   &g_html_step, &g_json_log, &g_html_log})
    s->clear();
  g_html_log_place = HtmlLogPlace();
  {
    std::lock_guard lock(g_pending_mutex);
    g_pending.clear();
  }
  g_other_errors = g_other_warnings = 0;
  g_html_blocks = HtmlBlocks();
  log::reset_sequence();
  forget_data_objects();
  g_graph_count = 0;
  g_graph_failed = false;
  g_graphs_folder_failed = false;
  g_by.reset();
  g_listed_step = -2;
  g_listed_by.clear();
}

namespace {

// Opens a report file unless its path is refused (see files::report_target).
bool open_report(const std::string& path, files::ReportWriter* out) {
  files::ReportTarget target;
  std::string why;
  if (!files::report_target(path, &target, &why)) {
    log::write(log::kError, 0, 0, "The report file \"" + path + "\" was not written: it " + why + ".");
    return false;
  }
  if (!out->open(target, &why)) {
    log::write(log::kError, 0, 0, not_written("The report file", path, target.path, why));
    return false;
  }
  return true;
}

bool finish_report(const std::string& path, files::ReportWriter* out, std::initializer_list<const Spool*> spools) {
  for (const Spool* s : spools)
    if (s->failed()) {
      log::write(log::kError, 0, 0,
                 "The report file \"" + path + "\" was not written: its temporary store could not be written.");
      return false;
    }
  std::string why;
  if (!out->commit(&why)) {
    log::write(log::kError, 0, 0, not_written("The report file", path, out->path(), why));
    return false;
  }
  return true;
}

// Writes a JSON list: the items kept in memory, then the spool's items (the
// spool separates its own), then a last item when given.
void write_list(files::ReportWriter& out, const std::vector<std::string>& kept, Spool& spool,
                const std::string& last = "") {
  out.write("[");
  bool any = false;
  for (const auto& item : kept) {
    if (any) out.write(",");
    out.write(item);
    any = true;
  }
  bool spooled = false;
  spool.copy_to([&](std::string_view piece) {
    if (!spooled && any) out.write(",");
    spooled = true;
    out.write(piece);
  });
  if (!last.empty()) {
    if (any || spooled) out.write(",");
    out.write(last);
  }
  out.write("]");
}

bool write_json_report() {
  files::ReportWriter out;
  if (!open_report(g_paths.json, &out)) return false;
  // Steps begun before the report was asked for are kept in memory and come
  // first; a streamed step still running comes last.
  std::vector<std::string> steps, tables, notes, graphs;
  std::string running;
  for (size_t i = 0; i < g_steps.size(); ++i) {
    const StepRecord& s = g_steps[i];
    std::string text = json_step_head(s);
    if (!s.streamed) {
      for (size_t k = 0; k < s.by_groups.size(); ++k) text += (k ? "," : "") + dump_json(json_by_group(s.by_groups[k]), -1);
      steps.push_back(text + "]}");
    } else if (g_step_open && i + 1 == g_steps.size()) {
      g_json_step_by.copy_to([&](std::string_view piece) { text += piece; });
      running = text + "]}";
    }
  }
  for (size_t i = 0; i < g_blocks.size(); ++i) {
    if (g_block_streamed[i]) continue;
    const Block& b = g_blocks[i];
    if (b.kind == Block::kGraph) graphs.push_back(dump_json(json_graph(b), -1));
    else if (is_note(b)) notes.push_back(dump_json(json_note_object(b), -1));
    else tables.push_back(dump_json(json_block_object(b), -1));
  }
  out.write("{\"steps\":");
  write_list(out, steps, g_json_steps, running);
  out.write(",\"tables\":");
  write_list(out, tables, g_json_tables);
  out.write(",\"notes\":");
  write_list(out, notes, g_json_notes);
  out.write(",\"graphs\":");
  write_list(out, graphs, g_json_graphs);
  out.write(",\"log\":[");
  if (g_log_streamed) {
    g_json_log.copy_to([&](std::string_view piece) { out.write(piece); });
  } else {
    bool any = false;
    for (const auto& e : log::entries()) {
      if (any) out.write(",");
      out.write(dump_json(json_log_entry(e), -1));
      any = true;
    }
  }
  out.write("]}\n");
  return finish_report(g_paths.json, &out,
                       {&g_json_steps, &g_json_step_by, &g_json_tables, &g_json_notes, &g_json_graphs, &g_json_log});
}

bool write_html_report() {
  files::ReportWriter out;
  if (!open_report(g_paths.html, &out)) return false;
  place_messages();
  // Steps whose blocks are kept in memory (reports asked for after they
  // began) get their ERROR and WARNING lines from the log, in the order of
  // their blocks and lines.
  std::vector<std::vector<std::pair<int64_t, HtmlMessage>>> kept_messages(g_steps.size());
  for (StepRecord& s : g_steps)
    if (!s.streamed) {
      s.errors = s.warnings = 0;
      s.first_error.clear();
    }
  for (const log::Entry& e : log::entries()) {
    const bool repeats = counts_repeats(e);
    if (e.severity != log::kError && e.severity != log::kWarning && !repeats) continue;
    if (e.step < 0 || e.step >= static_cast<int32_t>(g_steps.size()) || g_steps[static_cast<size_t>(e.step)].streamed)
      continue;
    if (repeats) {
      count_repeats(e.repeated == log::kError, e.step, e.repeats);
      continue;
    }
    kept_messages[static_cast<size_t>(e.step)].emplace_back(e.sequence,
                                                            count_message(e.severity == log::kError, e.step, e.by, e.text));
  }
  out.write(html_page_start());
  std::vector<StepHeading> headings;
  for (size_t s = 0; s < g_steps.size(); ++s) headings.push_back(step_heading(s));
  out.write(html_summary(headings, g_other_errors, g_other_warnings));
  // Blocks kept in memory (reports asked for after they were emitted):
  // those outside steps, then each of their steps under its heading.
  HtmlBlocks& body = g_html_blocks;
  for (size_t i = 0; i < g_blocks.size(); ++i)
    if (!g_block_streamed[i] && (g_blocks[i].step < 0 || g_blocks[i].step >= static_cast<int32_t>(g_steps.size())))
      out.write(body.render(g_blocks[i]));
  for (size_t s = 0; s < g_steps.size(); ++s) {
    if (g_steps[s].streamed) continue;
    out.write(html_step_heading(step_heading(s)));
    const auto& messages = kept_messages[s];
    size_t next = 0;
    for (size_t i = 0; i < g_blocks.size(); ++i) {
      if (g_block_streamed[i] || g_blocks[i].step != static_cast<int32_t>(s)) continue;
      for (; next < messages.size() && messages[next].first < g_blocks[i].sequence; ++next)
        out.write(body.render(messages[next].second));
      out.write(body.render(g_blocks[i]));
    }
    for (; next < messages.size(); ++next) out.write(body.render(messages[next].second));
  }
  g_html_page.copy_to([&](std::string_view piece) { out.write(piece); });
  if (g_step_open && !g_steps.empty() && g_steps.back().streamed) {
    out.write(html_step_heading(step_heading(g_steps.size() - 1)));
    g_html_step.copy_to([&](std::string_view piece) { out.write(piece); });
  }
  out.write("<h2 id=\"log\">Log</h2>\n<pre class=\"log\">\n");
  if (g_log_streamed) {
    g_html_log.copy_to([&](std::string_view piece) { out.write(piece); });
  } else {
    HtmlLogPlace place;
    for (const auto& e : log::entries()) out.write(html_log_line(e, &place));
  }
  out.write("</pre>\n" + html_page_end());
  return finish_report(g_paths.html, &out, {&g_html_page, &g_html_step, &g_html_log});
}

}  // namespace

bool write_reports() {
  bool ok = !g_graph_failed;
  if (!g_paths.json.empty() && !write_json_report()) ok = false;
  if (!g_paths.html.empty() && !write_html_report()) ok = false;
  return ok;
}

}  // namespace host::output
