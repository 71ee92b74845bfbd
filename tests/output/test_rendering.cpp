// Tables built with the full message sequence (create, columns, end of
// columns, start with template and dynamics, rows, end of rows, finish) as
// the procedure sends them, rendered to the listing, the JSON report and the
// HTML page. The listing and the JSON are compared with small golden files
// (tests/output/golden; checked by eye; QOR_UPDATE_GOLDEN=1 rewrites them),
// and the HTML must show exactly the listing's cells.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>

#include "tests/support/json_reader.h"
#include "host/output/output.h"
#include "host/output/report.h"
#include "host/text.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "tests/support/host_fixture.h"

namespace {

// Plays the part of a procedure towards the output host and checks what the host makes of it. The
// Rendering fixture opens an output context and creates a manager object; requests are messages
// built from arrays of attribute items, and a created object comes back in a reply item of the
// same array. What was sent ends up as blocks held by the host, which the tests then render or lay
// out. That run state is global, so the fixture and the BY line test reset it before and after
// use. The remaining tests call the text, format, template and string helpers directly, run the
// whole program, or render blocks filled in by hand.
constexpr double missing(uint64_t bits) { return std::bit_cast<double>(bits); }
// These four are all NaNs: the exponent bits are all ones and the fraction is not zero, so only
// the payload tells them apart. Comparing them with == is false even for the same constant, and
// kPlusInfinity is not the infinity of IEEE arithmetic.
const double kMissing = missing(0xFFFFD10000000000ull);     // "."
const double kNotApplicable = missing(0xFFFFD20000000000ull);  // "._"
const double kPlusInfinity = missing(0xFFFFB60000000000ull);   // ".I"
const double kMissingA = missing(0xFFFFBE0000000000ull);       // ".A"

std::string golden_path(const std::string& name) { return std::string(QOR_SOURCE_DIR) + "/tests/output/golden/" + name; }

// In update mode the file is written and nothing is compared, so the test passes whatever the text
// is. Only the first character of the variable is looked at: 1 and 10 both turn the mode on, while
// 0, yes or an empty value do not.
void check_golden(const std::string& name, const std::string& actual) {
  if (const char* u = std::getenv("QOR_UPDATE_GOLDEN"); u && *u == '1') {
    qor_test::write_file(golden_path(name), actual);
    return;
  }
  EXPECT_EQ(actual, qor_test::read_file(golden_path(name))) << "golden file " << name;
}

class Rendering : public ::testing::Test {
 protected:
  // The run is reset before the step begins, so no block of an earlier test is counted. With the
  // listing disabled the blocks are still collected, which is what the tests read. A failed ASSERT
  // returns from here at once and leaves manager_ null.
  void SetUp() override {
    qor_test::install_host();
    host::output::reset_run();
    host::output::set_listing_enabled(false);
    host::output::begin_step("PELKANOR");
    ASSERT_EQ(host_init_output_context(area_, 0), 0);
    OutputAttribute it[3];
    item_counted_text(&it[0], ATTR_FAMILY, "ulk", 3);
    item_counted_text(&it[1], ATTR_KIND, "manager", 7);
    // The reply slot: it goes out as null, and the new object's pointer is read from the same item
    // once the message has been sent.
    item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
    send_object_message(reinterpret_cast<OutputObject*>(area_), MSG_CREATE_OBJECT, 3, it);
    manager_ = it[2].value.object;
  }
  void TearDown() override { host::output::reset_run(); }

  // The manager creates the table, but columns and rows are then sent to the returned object
  // itself.
  OutputObject* create_table(const char* name, HostString* label) {
    OutputAttribute it[6];
    item_counted_text(&it[0], ATTR_FAMILY, "ulk", 3);
    item_counted_text(&it[1], ATTR_KIND, "data", 4);
    item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
    item_int(&it[3], ATTR_TAG_148, -1);
    item_host_string(&it[4], ATTR_NAME, host_make_string(name, -1));
    item_host_string(&it[5], ATTR_LABEL, label);
    send_object_message(manager_, MSG_CREATE_OBJECT, 6, it);
    return it[2].value.object;
  }
  // The column keeps the address in bound, and every MSG_ADD_ROW takes the value found there at
  // that moment, so the storage must outlive the last row. A null label and a zero width are left
  // out of the message instead of being sent as empty, hence the running count: Outcome sends five
  // items, OrderedValue four and Remark three.
  void add_column(OutputObject* t, int32_t type, const char* name, HostString* label, const void* bound,
                  int32_t width = 0) {
    OutputAttribute it[5];
    int n = 0;
    item_int(&it[n++], ATTR_COLUMN_TYPE, type);
    item_host_string(&it[n++], ATTR_NAME, host_make_string(name, -1));
    if (label) item_host_string(&it[n++], ATTR_LABEL, label);
    if (width) item_int(&it[n++], ATTR_WIDTH, width);
    item_bound(&it[n++], ATTR_BOUND_ADDRESS, bound);
    send_object_message(t, MSG_ADD_COLUMN, n, it);
  }
  // The items go by position: 0 receives the handle that finishing needs, 1 is the table, 2 the
  // template, and then each dynamic takes a name and a value item. Dynamic k sits at 3 + 2k and 4
  // + 2k, so one dynamic makes five items and four make eleven.
  OutputObject* start(OutputObject* t, const char* tmpl, const std::vector<std::pair<const char*, int32_t>>& dyn) {
    std::vector<OutputAttribute> it(3 + 2 * dyn.size());
    item_object(&it[0], 0, nullptr);
    item_object(&it[1], 0, t);
    item_host_string(&it[2], ATTR_TEMPLATE, host_make_string(tmpl, -1));
    for (size_t k = 0; k < dyn.size(); ++k) {
      item_host_string(&it[3 + 2 * k], ATTR_DYNAMIC_NAME, host_make_string(dyn[k].first, -1));
      item_int(&it[4 + 2 * k], ATTR_DYNAMIC_VALUE, dyn[k].second);
    }
    send_object_message(manager_, MSG_START_OUTPUT, static_cast<int32_t>(it.size()), it.data());
    return it[0].value.object;
  }
  // The end of the rows goes to the table, the finish to the manager together with the handle that
  // start returned. Without a title the second item is still filled in, but the count of 1 keeps
  // it out of the message.
  void end_and_finish(OutputObject* t, OutputObject* handle, OutputObject* title = nullptr) {
    OutputAttribute end[1];
    item_int(&end[0], ATTR_END_ROWS_FLAG, 1);
    send_object_message(t, MSG_END_ROWS, 1, end);
    OutputAttribute fin[2];
    item_object(&fin[0], 0, handle);
    item_object(&fin[1], ATTR_TITLE_OBJECT, title);
    send_object_message(manager_, MSG_FINISH_OUTPUT, title ? 2 : 1, fin);
  }

  // The output of one BY group: model information, response profile with
  // its title line, parameter estimates, a note.
  void build_run() {
    // Set before anything is emitted, because each block carries the BY values of its group and
    // the golden test reads them from the first block. The third field is false and the number 0
    // for a character value; the BY line test passes true with a real number.
    host::output::set_by_group({{"sex", "F", false, 0}});
    // Procedure title on the manager.
    OutputAttribute title[2];
    item_int_high(&title[0], 2558, 1);
    item_host_string(&title[1], ATTR_TEXT, host_make_message_string(372, 601, 8, "PELKANOR"));
    send_object_message(manager_, MSG_SET_ATTRIBUTES, 2, title);

    // ModelInfo factoid with a label column (entries numbered 2).
    OutputAttribute f[7];
    item_counted_text(&f[0], ATTR_FAMILY, "ulk", 3);
    item_counted_text(&f[1], ATTR_KIND, "factoid", 7);
    item_object(&f[2], ATTR_NEW_OBJECT, nullptr);
    item_int(&f[3], ATTR_TAG_148, -1);
    item_host_string(&f[4], ATTR_NAME, host_make_string("ModelInfo", -1));
    item_host_string(&f[5], ATTR_LABEL, host_make_label_string(372, 501));
    item_host_string(&f[6], ATTR_TEMPLATE, host_make_string("Vrel.Pelkanor.ModelInfo", -1));
    send_object_message(manager_, MSG_CREATE_OBJECT, 7, f);
    OutputObject* info = f[2].value.object;
    // Adds one entry, leaving out a zero number and a null label. The value item is copied whole
    // and only then given its tag, so callers can build v with tag 0 and any kind of value. The
    // array is on the stack and serves this one message.
    auto entry = [&](int32_t number, HostString* label, OutputAttribute value) {
      OutputAttribute e[3];
      int n = 0;
      if (number) item_int(&e[n++], ATTR_ENTRY_NUMBER, number);
      if (label) item_host_string(&e[n++], ATTR_LABEL, label);
      e[n] = value;
      e[n++].tag = ATTR_DYNAMIC_VALUE;
      send_object_message(info, MSG_ADD_ENTRY, n, e);
    };
    OutputAttribute v;
    item_host_string(&v, 0, host_make_string("WORK.TRIAL", -1));
    entry(0, host_make_label_string(372, 13), v);
    // Each fact is sent as a pair: an entry with a label and the value, then an unlabelled entry
    // numbered 2 with the descriptive text. A fact without such a text sends a single blank, so
    // the pairs stay complete.
    item_host_string(&v, 0, host_make_string("Patients of the trial", -1));
    entry(2, nullptr, v);
    item_host_string(&v, 0, host_make_string("cured", -1));
    entry(0, host_make_label_string(372, 14), v);
    item_host_string(&v, 0, host_make_string(" ", -1));
    entry(2, nullptr, v);
    item_int(&v, 0, 2);
    entry(0, host_make_label_string(372, 15), v);
    item_host_string(&v, 0, host_make_string(" ", -1));
    entry(2, nullptr, v);
    send_object_message(info, MSG_END_ROWS, 0, nullptr);
    release_output_object(info);

    // ResponseProfile: integer, text, numbers, a control and a host-string column.
    struct {
      // One buffer stands for all rows: the columns are bound to its members, and the loop below
      // refills it before each MSG_ADD_ROW.
      int32_t ordered;
      char outcome[8];
      double count, weight;
      char control;
      HostString* remark;
    } row{};
    OutputObject* rp = create_table("ResponseProfile", host_make_label_string(0, 114));
    add_column(rp, COLUMN_INTEGER, "OrderedValue", host_make_label_string(0, 111), &row.ordered);
    // The width equals the size of the array, because the field is padded with blanks and has no
    // terminating NUL to show where the text ends.
    add_column(rp, COLUMN_TEXT, "Outcome", host_make_string("cured", -1), row.outcome, 8);
    add_column(rp, COLUMN_NUMBER, "Count", host_make_label_string(0, 112), &row.count);
    add_column(rp, COLUMN_NUMBER, "TotalWeight", host_make_label_string(0, 113), &row.weight);
    add_column(rp, COLUMN_CONTROL, "control_var", nullptr, &row.control);
    // The storage bound here is a pointer variable, not a text: the host has to go through
    // row.remark to reach the string of the current row.
    add_column(rp, COLUMN_HOST_STRING, "Remark", nullptr, &row.remark);
    send_object_message(rp, MSG_END_COLUMNS, 0, nullptr);
    OutputObject* h = start(rp, "Vrel.Pelkanor.ResponseProfile", {{"ndec", 2}});
    const char* outcomes[] = {"1       ", "0       ", "9       "};
    // The third row covers the odd input: both numbers missing, an ordered value of -1 and an
    // outcome that is neither of the two levels.
    const double counts[] = {37, 63, kMissing};
    const double weights[] = {36.125, 61.5, kMissing};
    const char* remarks[] = {"event", "", "not a level"};
    const int32_t ordered[] = {1, 2, -1};
    for (int r = 0; r < 3; ++r) {
      row.ordered = ordered[r];
      // Copies exactly the eight characters of the padded literal and leaves its NUL behind, which
      // would not fit the field.
      std::memcpy(row.outcome, outcomes[r], 8);
      row.count = counts[r];
      row.weight = weights[r];
      row.control = r ? '0' : '1';
      row.remark = host_make_string(remarks[r], -1);
      send_object_message(rp, MSG_ADD_ROW, 0, nullptr);
    }
    // The host copied every row: overwriting the bound storage changes nothing.
    row.ordered = 99;
    // This happens before the table is ended and finished, so a host that read the storage late
    // would carry 99 or CHANGED into the rendered rows and miss the golden files.
    std::memcpy(row.outcome, "CHANGED ", 8);
    OutputAttribute t[7];
    item_counted_text(&t[0], ATTR_FAMILY, "ulk", 3);
    item_counted_text(&t[1], ATTR_KIND, "title", 5);
    item_object(&t[2], ATTR_NEW_OBJECT, nullptr);
    item_int(&t[3], ATTR_TAG_148, -1);
    // The text arguments come in pairs of length and pointer, so each number must match the text
    // after it: 5 for cured, 1 for the digit. A wrong length would cut the text or read beyond it.
    item_host_string(&t[4], ATTR_TEXT, host_make_message_string(372, 339, 5, "cured", 1, "1"));
    item_int(&t[5], ATTR_LINE_KIND, 0);
    item_char(&t[6], ATTR_JUSTIFY, 'c');
    send_object_message(manager_, MSG_CREATE_OBJECT, 7, t);
    end_and_finish(rp, h, t[2].value.object);
    // The title is an object of its own and is named in the finish message, so it can be released
    // only after that message.
    release_output_object(t[2].value.object);

    // ParameterEstimates with the MLE title chosen by dynamics.
    struct {
      char text[12];
      double df, est, se, chi, p, exp;
      char type[4];
    } pe{};
    OutputObject* est = create_table("ParameterEstimates", host_make_label_string(0, 55));
    add_column(est, COLUMN_TEXT, "Variable", host_make_label_string(0, 87), pe.text, 12);
    add_column(est, COLUMN_NUMBER, "DF", nullptr, &pe.df);
    add_column(est, COLUMN_NUMBER, "Estimate", nullptr, &pe.est);
    add_column(est, COLUMN_NUMBER, "StdErr", host_make_label_string(0, 83), &pe.se);
    add_column(est, COLUMN_NUMBER, "WaldChiSq", host_make_label_string(0, 84), &pe.chi);
    add_column(est, COLUMN_NUMBER, "ProbChiSq", host_make_label_string(0, 85), &pe.p);
    add_column(est, COLUMN_NUMBER, "ExpEst", host_make_label_string(0, 638), &pe.exp);
    add_column(est, COLUMN_TEXT, "_ESTTYPE_", host_make_label_string(0, 1200), pe.type, 4);
    send_object_message(est, MSG_END_COLUMNS, 0, nullptr);
    // Just one of the three title dynamics is 1. The template's titles can test such a value, as
    // in the {MLE?Maximum|Penalized} form tried further down, so these numbers decide which title
    // is shown.
    h = start(est, "Vrel.Pelkanor.ParameterEstimates", {{"NRows", 3}, {"TitleMLE", 1}, {"TitleCMLE", 0}, {"TitlePMLE", 0}});
    // The figures hang together: chi is (est / se) squared and exp is e to the power est. For the
    // intercept, (-3.5 / 1.2) squared is 8.5069 and e to -3.5 is 0.0302. The row named extreme has
    // an estimate of 800, whose exponential no double can hold, so it carries the infinity marker;
    // age and stratum mix the kinds of missing values.
    struct R {
      const char* name;
      double df, est, se, chi, p, exp;
    } rows[] = {{"Intercept   ", 1, -3.5, 1.2, 8.50694444, 0.00353742, 0.0301973834},
                {"dose        ", 1, 0.25, 0.05, 25.0, 5.733e-7, 1.28402542},
                {"age         ", 0, 0, kMissing, kMissing, kMissing, kMissing},
                {"extreme     ", 1, 800, 2.0, 160000, 0, kPlusInfinity},
                {"stratum     ", 1, kMissingA, kNotApplicable, kNotApplicable, kNotApplicable, kMissingA}};
    for (const R& r : rows) {
      // The names are padded to twelve characters, the size of the bound field; a shorter literal
      // would make this copy read past its end.
      std::memcpy(pe.text, r.name, 12);
      pe.df = r.df;
      pe.est = r.est;
      pe.se = r.se;
      pe.chi = r.chi;
      pe.p = r.p;
      pe.exp = r.exp;
      std::memcpy(pe.type, "MLE ", 4);
      send_object_message(est, MSG_ADD_ROW, 0, nullptr);
    }
    end_and_finish(est, h);

    OutputAttribute note[3];
    item_int(&note[0], ATTR_LINE_KIND, 1);
    item_char(&note[1], ATTR_JUSTIFY, 'l');
    // Here the extra argument is a plain number with no text after it: what follows the message
    // number depends on the message itself.
    item_host_string(&note[2], ATTR_TEXT, host_make_message_string(372, 663, 4));
    send_object_message(manager_, MSG_ADD_NOTE, 3, note);
    // Closes the step with status 0, the value the report test looks for. The emitted blocks stay
    // available afterwards, until the run is reset.
    host::output::end_step(0);
  }

  // Raw storage for the output context. SetUp has it initialised and then passes it as the object
  // that creates the manager, so it must live as long as manager_ is used; as a member it does.
  alignas(8) unsigned char area_[64] = {};
  OutputObject* manager_ = nullptr;
};

TEST_F(Rendering, ListingAndJsonMatchTheirGoldenFiles) {
  build_run();
  const auto& blocks = host::output::emitted_blocks();
  // An ASSERT, because the loop below dereferences the BY values of the first block and a short
  // run should stop here with a plain count.
  ASSERT_EQ(blocks.size(), 5u);
  std::string listing;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Rendering a single block does not include the BY line, so it is added by hand, once, as the
    // run has a single BY group.
    if (i == 0) listing += host::output::render_by_line(*blocks[i].by, 100);
    listing += host::output::render_listing(blocks[i], 100);
  }
  check_golden("listing.txt", listing);
  std::string json;
  // Notes and headings carry a text and no cells, so only the blocks with tabular content go into
  // this file, each followed by a newline.
  for (const auto& b : blocks)
    if (b.kind != host::output::Block::kNote && b.kind != host::output::Block::kHeading)
      json += host::output::json_block(b) + "\n";
  check_golden("tables.json", json);
}

TEST_F(Rendering, HtmlShowsTheListingsCells) {
  build_run();
  const auto& blocks = host::output::emitted_blocks();
  std::string html = host::output::render_html(blocks, {{1, "PELKANOR", "", 0}});
  // Optionally saves the page under the name given in QOR_HTML_OUT; the checks run in the same way
  // with or without it.
  if (const char* out = std::getenv("QOR_HTML_OUT"); out && *out) qor_test::write_file(out, html);
  EXPECT_NE(html.find("<h3 class=\"by\">sex=F</h3>"), std::string::npos);
  // The search position only moves forward, so a cell that is present but in the wrong place is
  // not found. Equal texts in different rows cannot stand in for each other either.
  size_t pos = 0;
  for (const auto& b : blocks) {
    if (b.kind == host::output::Block::kNote || b.kind == host::output::Block::kHeading) {
      // The text is looked up unescaped, which works for notes and headings without characters
      // that HTML writes as entities.
      pos = html.find(b.text, pos);
      ASSERT_NE(pos, std::string::npos) << b.text;
      continue;
    }
    auto t = host::output::lay_out(b);
    // Titles are searched for in the whole page and leave pos alone, so their place relative to
    // the cells is not checked.
    for (const auto& title : t.titles) EXPECT_NE(html.find(title), std::string::npos) << title;
    // Every cell appears, in order, with the listing's text and
    // justification (the label columns' cells marked as the rows' key, a
    // text in a span that lets it fold).
    for (const auto& row : t.cells)
      for (size_t c = 0; c < row.size(); ++c) {
        std::string esc;
        // The one escape the cells of this run need: a p-value listed as <.0001 is looked for as
        // &lt;.0001.
        for (char ch : row[c]) esc += ch == '<' ? "&lt;" : std::string(1, ch);
        // The closing quote is left off because the class may go on after the justification
        // letter, as it does for key cells. The check below then demands a quote or a blank as the
        // next character, so a longer class name that merely begins with that letter does not
        // count.
        const std::string open = std::string("<td class=\"") + t.justify[c];
        const size_t at = html.find(open, pos);
        ASSERT_NE(at, std::string::npos) << open << esc;
        ASSERT_TRUE(html[at + open.size()] == '"' || html[at + open.size()] == ' ') << html.substr(at, 40);
        // The cell's content runs from the end of the opening tag to the closing one, and the next
        // search starts there. Since exactly the next cell with this justification is taken, a
        // missing or extra one shows up as a wrong text.
        const size_t from = html.find('>', at) + 1, end = html.find("</td>", at);
        const std::string inside = html.substr(from, end - from);
        EXPECT_TRUE(inside == esc || inside.find(">" + esc + "</span>") != std::string::npos) << inside << " | " << esc;
        pos = end;
      }
  }
}

TEST_F(Rendering, ReportKeepsStepsTablesNotesAndLog) {
  build_run();
  std::string dir = qor_test::make_temp_dir();
  host::output::set_report_paths({dir + "/r.html", dir + "/r.json", ""});
  ASSERT_TRUE(host::output::write_reports());
  const std::string j = qor_test::read_file(dir + "/r.json");
  const qor_json::Value report = qor_json::parse(j);
  std::vector<std::string> keys;
  // The parsed members keep the order of the file, so the comparison below checks the order of the
  // sections as well as their names.
  for (const auto& [key, value] : report.members) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"steps", "tables", "notes", "graphs", "log"}));
  const qor_json::Value& step = report["steps"][0];
  EXPECT_EQ(step["procedure"].text, "PELKANOR");
  EXPECT_EQ(step["status"].number, 0);
  // The BY values are an array with one object per variable, which keeps the variables in order.
  EXPECT_EQ(step["by"][0]["sex"].text, "F");
  bool estimates = false;
  for (const auto& table : report["tables"].items) estimates |= table["name"].text == "ParameterEstimates";
  EXPECT_TRUE(estimates) << j;
  EXPECT_NE(qor_test::read_file(dir + "/r.html").find("</html>"), std::string::npos);
  // The paths are global to the process, so they are cleared before the directory they point into
  // is removed.
  host::output::set_report_paths({});
  std::system(("rm -rf " + dir).c_str());
}

// ---- formats, templates and host strings -----------------------------------

struct FormatCase {
  double value;
  const char* format;
  const char* text;
};

// The one spelling of a text of the user's on every output line: valid
// UTF-8 kept (also at the edges of the ranges spelled out), every character
// that breaks a line or acts on a terminal written out, and each byte that
// is not part of valid UTF-8 (stray, overlong, a surrogate, cut short)
// shown as \xNN; spelling out again changes nothing.
TEST(SpelledOut, KeepsValidTextAndWritesOutWhatBreaksALine) {
  const struct {
    // A literal is split in two where a hex escape is followed by a letter that is itself a hex
    // digit: in \xBFa the compiler would take the a as part of the escape.
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\nb\rc\td\x01\x1B\x7F", "a\\nb\\rc\\td\\x01\\x1B\\x7F"},
      {"n\xC2\x85x", "n\\x85x"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\\x80\\x9F\xC2\xA0"},        // U+00A0 is no control
      {"l\xE2\x80\xA8p\xE2\x80\xA9", "l\\u2028p\\u2029"},
      // The bidirectional controls and invisible characters, written out;
      // their neighbours U+061B, U+200A, U+2010, U+2027, U+202F, U+2065,
      // U+2070 and U+FEFE kept.
      {"\xD8\x9B\xD8\x9C", "\xD8\x9B\\u061C"},
      {"\xE2\x80\x8A\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\x90",
       "\xE2\x80\x8A\\u200B\\u200C\\u200D\\u200E\\u200F\xE2\x80\x90"},
      {"\xE2\x80\xA7\xE2\x80\xAA\xE2\x80\xAE\xE2\x80\xAF", "\xE2\x80\xA7\\u202A\\u202E\xE2\x80\xAF"},
      {"\xE2\x81\xA0\xE2\x81\xA4\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAF\xE2\x81\xB0",
       "\\u2060\\u2064\xE2\x81\xA5\\u2066\\u2069\\u206F\xE2\x81\xB0"},
      {"\xEF\xBB\xBF" "a\xEF\xBB\xBE\xE1\xA0\x8E", "\\uFEFFa\xEF\xBB\xBE\\u180E"},
      {"c\x9B", "c\\x9B"},
      {"\xFF\xFE", "\\xFF\\xFE"},
      {"\xC0\xAF", "\\xC0\\xAF"},                                  // overlong "/"
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                        // a surrogate
      {"cut \xE2\x82", "cut \\xE2\\x82"},                            // a sequence cut short
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},              // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string once = host::text::spelled_out(c.in);
    EXPECT_EQ(once, c.out);
    // This works only because a backslash is kept as it is. As a result, a real line break and a
    // typed backslash followed by n look the same once spelled out.
    EXPECT_EQ(host::text::spelled_out(once), once);
    EXPECT_EQ(host::text::to_utf8(once), once);  // valid UTF-8
  }
}

// Columns on a fixed-width line: two for each East Asian wide (W) or
// full-width (F) character, one for any other (half-width katakana,
// ambiguous letters, a combining accent, a byte that is not UTF-8).
// Expected: Python 3.11, unicodedata 14.0.0,
//   sum(2 if unicodedata.east_asian_width(c) in 'WF' else 1 for c in s)
TEST(DisplayWidth, WideAndFullWidthCharactersTakeTwoColumns) {
  const struct {
    std::string text;
    // Neither bytes nor characters: the three ideographs of the third case take nine bytes and six
    // columns, while e, a combining accent and the euro sign take six bytes and three columns.
    size_t columns;
  } cases[] = {
      {"Osaka", 5},
      {"\xC3\x91" "and\xC3\xBA", 5},                           // Ñandú
      {"\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD", 6},                // 東京都
      {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 6},                // 한국어
      {"\xEF\xBD\xB6\xEF\xBE\x80", 2},                          // ｶﾀ, half-width
      {"\xEF\xBC\xA1\xEF\xBC\xA2", 4},                          // ＡＢ, full-width
      {"\xE3\x80\x80\xE3\x84\xB1", 4},                          // ideographic space, ㄱ
      {"\xF0\xA0\x80\x80x", 3},                                // U+20000, x
      {"\xF0\x9F\x98\x80", 2},                                 // U+1F600
      {"e\xCC\x81\xE2\x82\xAC", 3},                              // e, U+0301, €
      {"caf\xE9", 4},                                            // Latin-1 é
  };
  for (const auto& c : cases) EXPECT_EQ(host::text::display_width(c.text), c.columns) << c.text;
}

// The cases sit on the edges. A p-value of exactly 0.0001 is shown in full and anything smaller as
// <.0001; a small negative number that rounds to zero loses its sign; each kind of missing value
// has its own text, and a NaN that is none of them is shown as a plain missing value.
TEST(Formats, ValuesAreShownAsTheStatisticianExpects) {
  // Among the large numbers, 9.5e15 is still written out while 1.234567e20 is not. The E form has
  // four decimals whatever the format asks for: f.2 gives 1.2346E+20 and int gives -2.5000E+300.
  const FormatCase cases[] = {
      {0.00009999, "pvalue", "<.0001"}, {0.0001, "pvalue", "0.0001"},   {0.04567, "pvalue", "0.0457"},
      {1, "pvalue", "1.0000"},          {-0.00001, "f.4", "0.0000"},    {3.14159265, "f.3", "3.142"},
      {12345.678, "best", "12345.678"}, {1.0 / 3, "best", "0.3333333333"}, {1e-20, "best", "1e-20"},
      {250, "best", "250"},             {2.5, "int", "2"},              {0.000123, "e.2", "1.23E-04"},
      {kMissing, "f.4", "."},           {kNotApplicable, "f.4", ""},    {kPlusInfinity, "pvalue", "Infty"},
      {kMissingA, "best", "A"},         {1, "2.0", "1"},                {-0.5, "D6.", "-0.5"},         {std::numeric_limits<double>::quiet_NaN(), "f.2", "."},
      // Beyond the digits a double holds: E notation, never a run of digits.
      {1e63, "f.4", "1.0000E+63"},      {-2.5e300, "int", "-2.5000E+300"}, {9.5e15, "f.1", "9500000000000000.0"},
      {1.234567e20, "f.2", "1.2346E+20"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::output::format_value(host::output::Value::of_number(c.value), c.format), c.text)
        << c.value << " " << c.format;
}

TEST(Templates, ParsedStylesAndDynamicTitles) {
  auto ts = host::output::parse_templates(
      "# comment\ntemplate A.B\ntitle Analysis of {MLE?Maximum|Penalized} Likelihood {n}\nformat f.2\n"
      "column X* header=\"Design|Variables\" justify=c\ncolumn Y hidden\ncolumn X1 format=int\n");
  ASSERT_EQ(ts.size(), 1u);
  // The title picks the word before the bar when MLE is not zero and the one after it when it is
  // zero, and {n} is replaced by the value. The title is expanded anew on each call, so changing
  // the map is enough to get the other wording.
  std::map<std::string, host::output::Value> dyn{{"MLE", host::output::Value::of_int(0)},
                                                  {"n", host::output::Value::of_int(3)}};
  EXPECT_EQ(host::output::expand(ts[0].titles[0], dyn), "Analysis of Penalized Likelihood 3");
  dyn["MLE"] = host::output::Value::of_int(1);
  EXPECT_EQ(host::output::expand(ts[0].titles[0], dyn), "Analysis of Maximum Likelihood 3");
  // X1 fits both the X* line and the later X1 line. The first takes it whole: format=int is never
  // used, and as the X* line names no format, the template's own f.2 applies. The bar in the
  // header is kept, not split here.
  auto x1 = host::output::column_style(&ts[0], "X1");  // the first matching line counts
  EXPECT_EQ(*x1.header, "Design|Variables");
  EXPECT_EQ(x1.format, "f.2");
  EXPECT_EQ(x1.justify, 'c');
  EXPECT_TRUE(host::output::column_style(&ts[0], "Y").hidden);
  // A column that no line matches has no header at all, which is different from an empty one.
  EXPECT_FALSE(host::output::column_style(&ts[0], "Z").header.has_value());
  // Every shipped template file parses and names its templates.
  EXPECT_NE(host::output::find_template("Vrel.Pelkanor.ParameterEstimates"), nullptr);
  EXPECT_NE(host::output::find_template("Vrel.Pelkanor.Timing"), nullptr);
}

TEST(HostStrings, MadeFromTextsCataloguesAndFormats) {
  qor_test::install_host();
  // A length of 4 takes just that many characters, trailing blank included; -1 reads up to the
  // terminating NUL.
  HostString* s = host_make_string("abc   ", 4);
  EXPECT_EQ(std::string(s->text, s->length), "abc ");
  EXPECT_EQ(host_get_string_length(s), 4);
  // Labels drop a severity prefix; a number without a text shows CAT/NUM.
  EXPECT_EQ(std::string(host_make_label_string(372, 641)->text).rfind("All strata", 0), 0u);
  EXPECT_STREQ(host_make_label_string(372, 99999)->text, "372/99999");
  HostString* name = host_make_string("dose", -1);
  EXPECT_STREQ(host_make_format_string("%k %k", -1, name, host_make_string("1 vs 2", -1))->text, "dose 1 vs 2");
  // The first number is the length of the format itself. Its first eight characters end at the
  // closing parenthesis, so X%i is never reached and needs no argument. Each star takes a length
  // from the arguments: 3 turns agexx into age, and 2 takes all of ab.
  EXPECT_STREQ(host_make_format_string("%*v(%*s)X%i", 8, 3, "agexx", 2, "ab")->text, "age(ab)");
  // Ten characters go in, and the three trailing blanks are dropped.
  EXPECT_STREQ(host_make_value_string("level 2   ", 10, 103)->text, "level 2");
  EXPECT_STREQ(host_make_message_string(372, 1036, 1, "2", 1, "1")->text, "2 vs 1");
  // A text asked for again (as each BY group asks for its labels) is held
  // once; a text with an embedded NUL keeps its length and is its own string.
  EXPECT_EQ(host_make_string("dose", -1), name);
  // This compares pointers, not texts: callers share one string, so changing the text through one
  // pointer would change it for all of them.
  EXPECT_EQ(host_make_label_string(372, 99999), host_make_label_string(372, 99999));
  HostString* nul = host_make_string("do\0se", 5);
  EXPECT_NE(nul, name);
  // Built from the stored length, because a comparison of C strings would stop at the NUL and see
  // only do.
  EXPECT_EQ(std::string(nul->text, nul->length), std::string("do\0se", 5));
}

TEST(HostStrings, ValueDecimals) {
  qor_test::install_host();
  const struct {
    double v;
    // The fewest decimals that show the value, limited by the width: 36.125 needs three, while one
    // third would go on for ever and gets six in a width of 8, as 0.333333 fills it exactly.
    int32_t width, decimals;
  } cases[] = {{37, 10, 0}, {36.125, 10, 3}, {61.5, 10, 1}, {1.0 / 3, 8, 6}, {123456.5, 8, 1}, {-2.25, 10, 2}};
  for (const auto& c : cases) EXPECT_EQ(host_get_value_decimals(c.v, c.width), c.decimals) << c.v;
}

}  // namespace

namespace {

// Adds nothing of its own: the tests get the same set-up and manager under a suite name of their
// own.
class Matrices : public Rendering {};

// A covariance matrix in packed lower-triangle storage and a one-row gradient
// named by parameter-name records (length in bytes 8-11, text at 16).
TEST_F(Matrices, PackedAndRowStorageBecomeFullTables) {
  // The triangle is stored row by row: 4.0 is the first diagonal element, 0.5 the one below it and
  // 9.0 the second diagonal. Two rows need 2 * 3 / 2 = 3 values, and 0.5 has to appear on both
  // sides of the diagonal in the listing.
  const double packed[] = {4.0, 0.5, 9.0};
  // The second number is the length of the name and must agree with it: 9 for Intercept, 4 for
  // dose. The same records name the rows and the columns of the covariance matrix.
  MatrixLabelEntry names[2] = {{0, 9, 0, "Intercept"}, {0, 4, 0, "dose"}};
  OutputAttribute it[10];
  item_host_string(&it[0], ATTR_TEMPLATE, host_make_string("Vrel.Pelkanor.CovB", -1));
  item_host_string(&it[1], ATTR_NAME, host_make_string("CovB", -1));
  item_host_string(&it[2], ATTR_LABEL, host_make_label_string(0, 69));
  // The item's pointer is not const, so the cast is needed to hand over constant data.
  set_item(&it[3], ATTR_MATRIX_VALUES, ITEM_VALUES)->value.pointer = const_cast<double*>(packed);
  item_int(&it[4], ATTR_ROWS, 2);
  item_int(&it[5], ATTR_COLUMNS, 2);
  item_counted_text(&it[6], ATTR_STORAGE, "sb", 2);
  item_pointer(&it[7], ATTR_MATRIX_DATA, names);
  item_pointer(&it[8], ATTR_COLUMN_LABELS, names);
  item_host_string(&it[9], 267, host_make_label_string(0, 241));
  ASSERT_EQ(send_object_message(manager_, MSG_EMIT_MATRIX, 10, it), 0);

  const double gradient[] = {1e-9, -2e-10};
  item_host_string(&it[0], ATTR_TEMPLATE, host_make_string("Vrel.Pelkanor.LastGradient", -1));
  item_host_string(&it[1], ATTR_NAME, host_make_string("LastGradient", -1));
  item_host_string(&it[2], ATTR_LABEL, host_make_label_string(0, 194));
  set_item(&it[3], ATTR_MATRIX_VALUES, ITEM_VALUES)->value.pointer = const_cast<double*>(gradient);
  item_int(&it[4], ATTR_ROWS, 1);
  item_int(&it[5], ATTR_COLUMNS, 2);
  item_counted_text(&it[6], ATTR_STORAGE, "rb", 2);
  item_pointer(&it[7], ATTR_COLUMN_LABELS, names);
  item_host_string(&it[8], 267, host_make_label_string(0, 191));
  // The gradient sends no ATTR_MATRIX_DATA item, so the later items move up by one. The tenth item
  // still holds what the first matrix put there, and the count of nine keeps it out.
  ASSERT_EQ(send_object_message(manager_, MSG_EMIT_MATRIX, 9, it), 0);

  const auto& blocks = host::output::emitted_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  // Title and table are each centred in the 60 columns: the title has 27 characters and (60 - 27)
  // / 2 leaves 16 blanks, while the rows are 33 wide and start after 13.
  EXPECT_EQ(host::output::render_listing(blocks[0], 60),
            "                Estimated Covariance Matrix\n\n"
            "             Parameter   Intercept        dose\n\n"
            "             Intercept  4.0000E+00  5.0000E-01\n"
            "             dose       5.0000E-01  9.0000E+00\n\n");
  EXPECT_EQ(host::output::render_listing(blocks[1], 60),
            "              Last Evaluation of the Gradient\n\n"
            "                        Intercept         dose\n\n"
            "             Gradient  1.0000E-09  -2.0000E-10\n\n");
  // A symmetric matrix that is not square is refused.
  item_int(&it[5], ATTR_COLUMNS, 3);
  // The other items are left from the gradient, so the message now claims one row and three
  // columns. The refusal has to come from these counts alone, as the array behind it holds only
  // two values.
  item_counted_text(&it[6], ATTR_STORAGE, "sb", 2);
  EXPECT_EQ(invoke_object_method(manager_, nullptr, MSG_EMIT_MATRIX, 9, it), kOutputBadItems);
}

TEST_F(Matrices, EquationsAndTimingFactoid) {
  OutputAttribute it[7];
  item_counted_text(&it[0], ATTR_FAMILY, "ulk", 3);
  item_counted_text(&it[1], ATTR_KIND, "equation", 8);
  item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
  item_int(&it[3], ATTR_TAG_148, -1);
  item_host_string(&it[4], ATTR_TEMPLATE, host_make_string("Vrel.Pelkanor.Equation", -1));
  item_host_string(&it[5], ATTR_NAME, host_make_string("Linear", -1));
  ASSERT_EQ(send_object_message(manager_, MSG_CREATE_OBJECT, 6, it), 0);
  OutputObject* eq = it[2].value.object;
  // The term is the left side of the equation, and the entries sent after it make up the right
  // side.
  OutputAttribute term[2];
  item_host_string(&term[0], ATTR_TERM_NAME, host_make_string("x3", -1));
  item_double(&term[1], ATTR_TERM_COEFFICIENT, 0);
  ASSERT_EQ(send_object_message(eq, MSG_ADD_TERM, 2, term), 0);
  // The coefficients also show how terms are written: 2 gives 2 * x1, while -1 turns into a minus
  // sign and the bare name, without a 1.
  double coef[2] = {2.0, -1.0};
  HostString* names[2] = {host_make_string("x1", -1), host_make_string("Intercept", -1)};
  for (int k = 0; k < 2; ++k) {
    OutputAttribute e[3];
    item_int(&e[0], 211, 1);
    set_item(&e[1], 365, ITEM_VALUES)->value.pointer = &coef[k];
    // The slot item holds the address of the pointer in names, one level more than the host-string
    // items, so both arrays must still exist when the message is sent.
    set_item(&e[2], 299, ITEM_SLOT)->value.pointer = &names[k];
    ASSERT_EQ(send_object_message(eq, MSG_ADD_ENTRY, 3, e), 0);
  }
  // An equation gets no end-of-rows message, unlike the factoid below. Releasing it is the last
  // thing done with it.
  release_output_object(eq);

  // The Timing factoid of a BY group: label, seconds and share of the total.
  item_counted_text(&it[1], ATTR_KIND, "factoid", 7);
  // The item still holds the equation that has just been released, so it is cleared before it
  // serves as the reply slot again. Items 0 and 3 are the same for both objects and stay as they
  // are.
  item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
  item_host_string(&it[4], ATTR_NAME, host_make_string("Timing", -1));
  item_host_string(&it[5], ATTR_LABEL, host_make_label_string(372, 24));
  item_host_string(&it[6], ATTR_TEMPLATE, host_make_string("Vrel.Pelkanor.Timing", -1));
  ASSERT_EQ(send_object_message(manager_, MSG_CREATE_OBJECT, 7, it), 0);
  OutputObject* timing = it[2].value.object;
  OutputAttribute e[3];
  item_host_string(&e[0], ATTR_LABEL, host_make_string("Fit", -1));
  item_double(&e[1], ATTR_DYNAMIC_VALUE, 0.5);
  // Two value items in one entry become two cells of the same line, in the order sent.
  item_double(&e[2], ATTR_DYNAMIC_VALUE, 0.25);
  ASSERT_EQ(send_object_message(timing, MSG_ADD_ENTRY, 3, e), 0);
  ASSERT_EQ(send_object_message(timing, MSG_END_ROWS, 0, nullptr), 0);
  release_output_object(timing);

  const auto& blocks = host::output::emitted_blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(host::output::render_listing(blocks[0], 60),
            "            Linear Dependence Between Parameters\n\n"
            "                  x3 = 2 * x1 - Intercept\n\n");
  EXPECT_EQ(host::output::render_listing(blocks[1], 60),
            "               Timing Breakdown (in seconds)\n\n"
            "                       Fit  0.5  0.25\n\n");
}

}  // namespace

namespace {

// The listing prints a BY line once at the start of each BY group.
TEST(Listing, ByLineOncePerGroup) {
  qor_test::install_host();
  host::output::reset_run();
  // With the listing enabled, emitting prints to standard output, and that is what the capture
  // below collects.
  host::output::set_listing_enabled(true);
  host::output::begin_step("PELKANOR");
  testing::internal::CaptureStdout();
  for (const char* g : {"1", "2"}) {
    host::output::set_by_group({{"x", g, true, g[0] == '1' ? 1.0 : 2.0}});
    // Two notes per group, so that a BY line printed for every block would show up twice.
    for (int k = 0; k < 2; ++k) {
      host::output::Block b;
      b.kind = host::output::Block::kNote;
      b.text = "note";
      host::output::emit(b);
    }
  }
  // The capture ends before anything is asserted, and the listing is switched off again for the
  // tests that follow.
  std::string out = testing::internal::GetCapturedStdout();
  host::output::set_listing_enabled(false);
  host::output::end_step(0);
  size_t first = out.find(" x=1 "), second = out.find(" x=2 ");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_EQ(out.find(" x=1 ", first + 1), std::string::npos);
  EXPECT_EQ(out.find(" x=2 ", second + 1), std::string::npos);
  // With two blocks per group, index 2 is the first block of the second group, and it must carry
  // that group's value and not the last one seen by the first.
  EXPECT_EQ(host::output::emitted_blocks()[2].by->front().number, 2.0);
  host::output::reset_run();
}

// A table wider than LINESIZE: the listing prints it in panels of columns
// that fit the line, each repeating the identifying columns (here the
// influence table's case number and ID variable); a wide enough line prints
// it whole, and the JSON table is the same either way. The table built by
// hand has a spanning header over more columns than a panel holds and,
// without marked identifying columns, repeats its leading text column.
TEST(Listing, WideTablesArePrintedInPanelsThatFitTheLine) {
  const std::string dir = qor_test::make_temp_dir();
  // The data go into the directory passed as --work, where the program finds them as the table
  // birthwt.
  std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv", dir + "/birthwt.csv");
  qor_test::write_file(dir + "/p.vrel",
                       "proc pelkanor data=birthwt;\n id bwt;\n model low(event='1') = age lwt / influence;\nrun;\n");
  std::string json[2];
  for (int wide = 0; wide < 2; ++wide) {
    SCOPED_TRACE(wide ? "LINESIZE=256" : "LINESIZE=80");
    auto res = qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json -o LINESIZE=" + (wide ? "256 " : "80 ") +
                                  dir + "/p.vrel");
    ASSERT_EQ(res.exit_status, 0) << res.err;
    // Both runs write the same file, so its content is read before the next run replaces it.
    json[wide] = qor_test::read_file(dir + "/r.json");
    const std::string& out = res.out;
    // Counting starts at this table's title, so that headers and rows of the tables before it are
    // left out.
    const size_t from = out.find("Regression Diagnostics");
    ASSERT_NE(from, std::string::npos);
    std::istringstream lines(out.substr(from));
    std::string line;
    size_t panels = 0, rows_of_case_1 = 0, longest = 0;
    while (std::getline(lines, line)) {
      longest = std::max(longest, line.size());
      // A line with both identifying headings marks the top of a panel, so the number of such
      // lines is the number of panels.
      if (line.find("Number") != std::string::npos && line.find("bwt") != std::string::npos) ++panels;
      // The first case (bwt 2523) opens a row in every panel.
      std::istringstream cells(line);
      std::string a, b;
      if (cells >> a >> b && a == "1" && b == "2523") ++rows_of_case_1;
    }
    if (wide) {
      EXPECT_EQ(panels, 1u);
      EXPECT_GT(longest, 132u);
    } else {
      EXPECT_LE(longest, 80u);
      EXPECT_GE(panels, 3u);
    }
    // The first case must open one row in each panel, which holds only if the case number and the
    // ID are repeated in all of them.
    EXPECT_EQ(rows_of_case_1, panels);
  }
  EXPECT_EQ(json[0], json[1]);
  std::filesystem::remove_all(dir);

  host::output::Block b;
  b.kind = host::output::Block::kTable;
  b.label = "Wide";
  auto column = [&](std::string name, std::string label, int32_t type) {
    host::output::ColumnInfo c;
    c.name = std::move(name);
    c.label = std::move(label);
    c.type = type;
    b.columns.push_back(std::move(c));
  };
  column("Label", "Label", 6);
  for (int k = 0; k < 8; ++k) {
    // The part before the bar is the spanning heading, the same for all eight columns; the part
    // after it is the column's own.
    column("V" + std::to_string(k), "Values under one long heading|Value number " + std::to_string(k), 5);
    b.columns.back().dynamics["G_Heading"] = host::output::Value::of_number(1);
  }
  b.rows.push_back({host::output::Value::of_text("first row")});
  // The row needs a cell for each column, one text and eight numbers, in the order the columns
  // were added.
  for (int k = 0; k < 8; ++k) b.rows.back().push_back(host::output::Value::of_number(k + 0.5));
  // A spanning header stands whole over the part of its columns a panel
  // holds, or (at 40, where no panel holds it whole) is left off; it is
  // never cut.
  for (const int32_t line_size : {40, 48}) {
    const std::string listing = host::output::render_listing(b, line_size);
    std::istringstream in(listing);
    std::string line;
    size_t label_rows = 0, headings = 0, parts = 0;
    while (std::getline(in, line)) {
      EXPECT_LE(line.size(), static_cast<size_t>(line_size)) << line;
      label_rows += line.find("first row") != std::string::npos;
      headings += line.find("Values under one long heading") != std::string::npos;
      // Counts lines with any piece of the heading that includes its first word. If this equals
      // the count of whole headings, none was cut.
      parts += line.find("Values") != std::string::npos;
    }
    EXPECT_GE(label_rows, 3u) << listing;
    // The only row appears once per panel, so label_rows is also the number of panels. Two
    // 14-character value headings and a gap of two are 30 wide, enough for the 29-character
    // spanning heading. Beside the text first row and another gap that makes 41 columns, which fit
    // in 48 but not in 40.
    EXPECT_EQ(headings, line_size == 40 ? 0u : label_rows) << listing;
    EXPECT_EQ(parts, headings) << listing;
  }

  // Key/value entries (Model Information) wider than the line: each entry's
  // label beside its own value, the value folded over lines to fit.
  host::output::Block f;
  f.kind = host::output::Block::kFactoid;
  f.label = "Model Information";
  for (const char* key : {"Data Set", "Response Variable"}) {
    host::output::FactoidEntry e;
    e.label = key;
    e.has_label = true;
    // The 60 letters have no blank among them, and with the longer label of 17 characters they
    // pass the 64 columns, so the run itself has to be broken to fit.
    e.values.push_back(host::output::Value::of_text(std::string(key) + " " + std::string(60, 'v')));
    f.entries.push_back(std::move(e));
  }
  const std::string facts = host::output::render_listing(f, 64);
  std::istringstream in(facts);
  std::map<std::string, std::string> values;  // the value's text after its label's line, without blanks
  std::string entry;
  for (std::string line; std::getline(in, line);) {
    EXPECT_LE(line.size(), 64u) << facts;
    // An entry starts where a label is followed by at least two blanks. The value repeats the
    // label's words, but with a single blank after them, so it is not taken for a new entry.
    for (const char* key : {"Data Set", "Response Variable"})
      if (line.rfind(std::string(" ") + key + "  ", 0) == 0) entry = key;
    // A blank line ends the entry, so nothing printed after it is added to the value.
    if (line.find_first_not_of(' ') == std::string::npos) entry.clear();
    // The label's width is cut from every line, also from the folded ones, where that space must
    // be empty. Dropping the blanks makes the result independent of where the value was folded.
    if (!entry.empty())
      for (const char c : line.substr(entry.size() + 1)) values[entry] += c == ' ' ? "" : std::string(1, c);
  }
  EXPECT_EQ(values["Data Set"], "DataSet" + std::string(60, 'v')) << facts;
  EXPECT_EQ(values["Response Variable"], "ResponseVariable" + std::string(60, 'v')) << facts;
}

}  // namespace
