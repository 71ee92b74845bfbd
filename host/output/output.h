// Inside the host's output system: the emitted blocks (tables, factoids,
// notes, equations, headings) that the object protocol produces, the
// templates that say how a block looks, value formatting, and the renderers
// (listing, HTML, JSON). objects.cpp turns messages into blocks; report.cpp
// keeps the run's blocks and writes the reports.
#pragma once
#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host::output {

// One cell or dynamic value. Numbers keep their raw bits, so missing values
// (NaN payloads) survive to the renderers.
struct Value {
  enum Kind { kNone, kInteger, kNumber, kText } kind = kNone;
  int64_t integer = 0;
  double number = 0;
  std::string text;
  static Value of_int(int64_t v) { Value x; x.kind = kInteger; x.integer = v; return x; }
  static Value of_number(double v) { Value x; x.kind = kNumber; x.number = v; return x; }
  static Value of_text(std::string v) { Value x; x.kind = kText; x.text = std::move(v); return x; }
  // Numeric view (integers and numbers); nullopt for text and none.
  std::optional<double> as_number() const;
  std::string as_text() const;  // plain text of the value (for dynamics)
};

// Missing-value class of a double: 0 when it is not missing, '.' for the
// ordinary missing value, '_' or 'A'..'Z' for the special ones.
char missing_class(double v);

struct ByValue {
  std::string name;
  std::string formatted;
  bool numeric = false;
  double number = 0;
};
using ByGroup = std::vector<ByValue>;

struct ColumnInfo {
  std::string name;
  std::string label;
  int32_t type = 5;           // 1 control, 3 integer, 5 number, 6 text, 66 host string
  int32_t width = 0;          // text width, or display width when given
  int32_t decimals = -1;      // display decimals when given
  std::string role;           // the column's template role
  std::map<std::string, Value> dynamics;
};

struct FactoidEntry {
  int32_t block = 1;          // entry number: 1 left block, 2 right block, ...
  std::string label;
  bool has_label = false;
  std::vector<Value> values;
  int32_t width = -1;
  int32_t decimals = -1;
};

struct EquationTerm {
  std::string name;
  double coefficient = 0;
};
struct Equation {
  EquationTerm left;
  std::vector<EquationTerm> right;
};

// One emitted piece of output, in the order it was emitted.
struct Block {
  enum Kind { kTable, kFactoid, kNote, kEquation, kHeading, kGraph, kData } kind = kTable;
  int32_t step = -1;                 // index of the step in the run
  std::optional<ByGroup> by;         // the BY group current when it was emitted
  std::string name;
  std::string template_path;
  std::string label;
  std::vector<std::string> path;     // names of the enclosing groups
  std::vector<std::string> path_labels;  // the same groups by label (name when unlabelled)
  int64_t sequence = 0;              // order among the run's blocks and log lines
  std::map<std::string, Value> dynamics;
  // Tables and matrices.
  std::vector<ColumnInfo> columns;
  std::vector<std::vector<Value>> rows;
  std::vector<std::string> footnotes;
  // Factoids.
  std::vector<FactoidEntry> entries;
  // Equations.
  std::vector<Equation> equations;
  // Notes and headings.
  std::string text;
  char justify = 'c';
  int32_t line_kind = 0;
  // Graphs: the description, the cell dynamics (the main list is
  // `dynamics`), the names of the data objects drawn and copies of them as
  // they were when the graph was rendered (overlays: one per curve), and the
  // file the graph was written to under --graphs.
  std::string description;
  std::map<std::string, Value> cell_dynamics;
  std::vector<std::string> data_names;
  bool overlay = false;
  std::vector<Block> data;
  std::string file;
};

// ---- templates ----------------------------------------------------------
struct ColumnStyle {
  std::optional<std::string> header;   // lines separated by '|'; may hold {dynamics}
  std::string format;                  // "", "int", "f.N", "e.N", "best", "pvalue", "f.{dyn}"
  char justify = 0;                    // 'l', 'r', 'c' or 0 (numbers right, text left)
  bool hidden = false;
  bool id = false;                     // identifies the row: repeated in every listing panel of a wide table
  // An "f.N" column whose values do not all show in N decimals (a nonzero
  // value that would print as 0, or one of 1e12 or more) prints in "e.N".
  bool scientific = false;
  std::string span;                    // text of a header spanning this and adjacent columns with the same span
};
struct Template {
  std::string path;
  std::vector<std::string> titles;     // may hold {dyn} and {dyn?text} / {dyn?text|else}
  std::vector<std::pair<std::string, ColumnStyle>> columns;  // pattern ("ClassVal*") -> style
  std::string default_format;
  bool no_label_title = false;         // the object label is not used as a title
};
// The template for a path (nullptr when the host has none). Templates are
// read once from host/output/templates/*.tpl under the data directory.
const Template* find_template(const std::string& path);
// The texts of the data files with the extension in a folder of the data
// directory (such as "host/output/templates"), in file-name order.
std::vector<std::string> read_data_files(const std::string& folder, const std::string& extension);
// Reads templates from text (used by the loader and by tests).
std::vector<Template> parse_templates(const std::string& text);
// The style of a column under a template (defaults when none matches).
ColumnStyle column_style(const Template* t, const std::string& column);
// Replaces {name}, {name:FORMAT}, {name?text} and {name?text|else} by the
// dynamics; with `literal_values` a value's '|' is doubled, so that cutting
// the text into lines at '|' keeps it.
std::string expand(const std::string& text, const std::map<std::string, Value>& dynamics, bool literal_values = false);

// ---- formatting ----------------------------------------------------------
// Display text of a value under a format ("" means by the value's kind).
std::string format_value(const Value& v, const std::string& format);
// Display text of a missing value of the given class.
std::string missing_text(char cls);

// A block laid out for display: the shared step of the listing and HTML.
struct LaidOutTable {
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> header_lines;  // per visible column, its header lines
  // Per visible column, the spanning header over it ("" when none); adjacent
  // columns with the same text share one span. A '|' breaks a span's text
  // into lines, as in a column header.
  std::vector<std::string> spans;
  std::vector<char> justify;                           // per visible column
  std::vector<int32_t> widths;                         // per visible column
  std::vector<char> ids;                               // per visible column: marked as identifying the row
  std::vector<std::vector<std::string>> cells;         // per row, per visible column
  std::vector<std::string> footnotes;
};
LaidOutTable lay_out(const Block& b);
// A header's lines: a single '|' breaks them; "||" is a '|' of the text.
std::vector<std::string> split_lines(const std::string& s);
// A text whose '|' split_lines keeps as a bar: each doubled.
std::string literal_bars(std::string_view s);
// Runs of adjacent columns sharing a non-empty span: (first column, count).
std::vector<std::pair<size_t, size_t>> span_groups(const std::vector<std::string>& spans);

// ---- renderers -----------------------------------------------------------
std::string render_listing(const Block& b, int32_t line_size);
std::string render_by_line(const ByGroup& by, int32_t line_size);
// The lines of a text printed on the listing as they stand (a message, a
// line-printer plot's lines): each spelled out, and one longer than the
// line folded at blanks as a note is.
std::vector<std::string> listing_lines(std::string_view text, int32_t line_size);
// A step's outcome in words: "completed" (status 0), "completed with
// warnings" (1-4), "failed" (any other status).
std::string step_outcome(int32_t status);
struct StepHeading {
  int32_t number = 0;        // from 1, in program order
  std::string procedure;
  std::string data;          // the step's input data set ("WORK.A"), empty when none was opened
  int32_t status = 0;
  // Its ERROR and WARNING lines, and the first ERROR (the reason a failed
  // step shows under its heading).
  int32_t errors = 0;
  int32_t warnings = 0;
  std::string first_error{};
  bool running = false;      // the report is written before the step ended
};
// An ERROR or WARNING line placed in the page where it was written: in its
// step's section, under its BY group. `anchor` is its id on the page.
struct HtmlMessage {
  int32_t step = -1;
  std::optional<ByGroup> by;
  bool error = false;
  std::string text;
  std::string anchor;
};
// Page ids of a step's section and of its k-th (from 1) ERROR or WARNING;
// step -1 stands for the lines written outside the steps.
std::string html_step_anchor(int32_t number);
std::string html_message_anchor(int32_t step_number, bool error, int32_t k);
// The HTML page in pieces, so that it can be written as the run goes: the
// start (head and style), the summary of the steps, a step's heading, and
// the blocks and messages one at a time.
std::string html_page_start();
// The end of the page: the script that keeps a table's label columns in view.
std::string html_page_end();
// One line per step: its outcome and counts of ERROR and WARNING lines, each
// linked to its place; a last line counts those written outside the steps.
std::string html_summary(const std::vector<StepHeading>& steps, int32_t other_errors, int32_t other_warnings);
std::string html_step_heading(const StepHeading& step);
// Whether a note printed among the tables reports a warning: its text says
// so, or its key names a warning message or the separation of the data.
bool note_is_warning(const Block& b);
class HtmlBlocks {
 public:
  // The block's HTML, after a BY heading when its BY group differs from the
  // previous block's; graphs get ids unique on the page.
  std::string render(const Block& b);
  std::string render(const HtmlMessage& m);

 private:
  // Starts the BY groups afresh at a new step; the BY heading when `by` (if
  // any) differs from the last one shown, else "".
  std::string by_heading(int32_t step, const ByGroup* by);
  // A table's titles and the opening of its scrolling box.
  std::string table_start(const std::vector<std::string>& titles);

  int32_t step_ = -2;
  std::optional<ByGroup> by_;
  int64_t graphs_ = 0;
  int64_t tables_ = 0;
};
// The page up to the log: each step's heading and blocks in program order.
std::string render_html(const std::vector<Block>& blocks, const std::vector<StepHeading>& steps);
// JSON form of a block: name, template, label, by, step, title, columns,
// rows (missing values null or {"missing": "A"}), footnotes.
using Json = nlohmann::ordered_json;
Json json_block_object(const Block& b);
std::string json_block(const Block& b);
// A number as the report writes it: null for "." and non-finite values,
// {"missing": "A"} for a special missing value.
Json json_number(double v);
Json json_by(const std::optional<ByGroup>& by);
// Text of a JSON value (indent < 0: one line).
std::string dump_json(const Json& j, int indent);

// ---- graphs ----------------------------------------------------------------
// The SVG of a graph block, drawn by the graph template its template path
// names (a plain frame with the title when the host has no such template).
// The ids inside the SVG start with id_prefix: a page that holds several
// graphs gives each its own.
std::string render_graph_svg(const Block& graph, const std::string& id_prefix = "");
// Converts SVG text to the bytes of a PNG image in a child process (the
// renderer vrelpng beside the program, its argument the graph file's
// name), so that a renderer that aborts or crashes (its libraries end
// their process when memory runs out) fails only this image; false with a
// reason (a sentence) when it cannot.
bool png_from_svg(const std::string& svg, const std::string& name, std::string* png, std::string* why);
// Whether a graph template exists for the path.
bool has_graph_template(const std::string& path);
// A data object finished in this step, by name (the latest one).
void keep_data_object(const Block& data);
const Block* find_data_object(const std::string& name);
void forget_data_objects();

// ---- the run's output ------------------------------------------------------
// Hands a finished block to the run: prints it on the listing and keeps it for
// the reports.
void emit(Block b);
// The enclosing step (stamped on every emitted block).
int32_t current_step_index();
// Labels of the output groups open now, outermost first (log lines record them).
std::vector<std::string> current_group_path();
const std::vector<Block>& emitted_blocks();
// Whether the listing goes to standard output (tests switch it off).
void set_listing_enabled(bool on);
int32_t line_size();

// Releases every object and host string that the host still holds (end of
// a step).
void release_all_objects();
void release_host_strings();
// The most output-object records (live objects and released ones not given
// back yet) held at once since the last reset; a step starts with a reset.
// Tests use it to bound growth over BY groups.
int64_t peak_held_object_records();
void reset_peak_held_object_records();

}  // namespace host::output
