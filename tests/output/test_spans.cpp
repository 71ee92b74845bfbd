// Spanning column headers: the odds-ratio limits under one "95% Wald
// Confidence Limits" header and the class-level design columns under
// "Design Variables", drawn by the listing (text centred over the columns,
// a rule of dashes under it) and the HTML (colspan/rowspan), while the JSON
// keeps each column's own label. The listing is compared with a golden file
// checked by eye (QOR_UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/json_reader.h"
#include "host/output/output.h"
#include "tests/support/host_fixture.h"

namespace {

using host::output::Block;
using host::output::ColumnInfo;
using host::output::Value;

// Joins the file name onto the source tree's golden directory, which the build supplies as a
// string literal in QOR_SOURCE_DIR. An update run therefore rewrites the file in the source tree
// itself.
std::string golden_path(const std::string& name) { return std::string(QOR_SOURCE_DIR) + "/tests/output/golden/" + name; }

// The blocks here use type 6 for columns that hold text and 5 for numeric ones; a column of type 5
// reads back from the JSON as "number".
ColumnInfo column(const char* name, const char* label, int32_t type) {
  ColumnInfo c;
  c.name = name;
  c.label = label;
  c.type = type;
  return c;
}

// The level goes into the block twice: as the confid1 dynamic, which the spanning header follows,
// and inside the two limit labels, which the JSON reports. Both come from the one argument so that
// they cannot disagree.
Block odds_ratios(int32_t confidence) {
  Block b;
  b.name = "OddsRatios";
  b.template_path = "Vrel.Pelkanor.OddsRatios";
  b.label = "Odds Ratio Estimates";
  b.dynamics["confid1"] = Value::of_int(confidence);
  std::string pct = std::to_string(confidence);
  b.columns = {column("Effect", "Effect", 6), column("OddsRatioEst", "Point Estimate", 5),
               column("LowerCL", ("Lower " + pct + "% Wald Confidence Limit").c_str(), 5),
               column("UpperCL", ("Upper " + pct + "% Wald Confidence Limit").c_str(), 5),
               column("pValue", "p-Value", 5)};
  const struct {
    const char* effect;
    double est, lower, upper, p;
  } rows[] = {{"age", 1.0232, 0.9564, 1.0943, 0.5107}, {"race  black vs other", 0.749, 0.2667, 2.1037, 0.0214}};
  for (const auto& r : rows)
    b.rows.push_back({Value::of_text(r.effect), Value::of_number(r.est), Value::of_number(r.lower),
                      Value::of_number(r.upper), Value::of_number(r.p)});
  return b;
}

// Class level information with `designs` design columns X1..Xd.
Block class_levels(int designs) {
  Block b;
  b.name = "ClassLevelInfo";
  b.template_path = "Vrel.Pelkanor.ClassLevelInfo";
  b.label = "Class Level Information";
  b.dynamics["designfmt"] = Value::of_text("2.0");
  b.columns = {column("Class", "Class", 6), column("control_var", "", 1), column("Value", "Value", 6)};
  for (int k = 1; k <= designs; ++k) {
    b.columns.push_back(column(("X" + std::to_string(k)).c_str(), std::to_string(k).c_str(), 5));
    // Only the X columns get this role. Class, control_var and Value keep the default, and the
    // layout test expects no span over Value.
    b.columns.back().role = "designvar";
  }
  const char* levels[] = {"black", "other", "white"};
  for (int r = 0; r < 3; ++r) {
    // Only the first row names the class variable and has "1" in control_var; the later rows have
    // a blank name and "0".
    std::vector<Value> row{Value::of_text(r ? "" : "race"), Value::of_text(r ? "0" : "1"), Value::of_text(levels[r])};
    // The "other" row is -1 in each design column. Otherwise column k holds 1 where r equals 2 *
    // (k - 1), so X1 marks black (r = 0) and X2 marks white (r = 2). With two designs the rows are
    // 1 0, -1 -1 and 0 1; from X3 on, black and white are both 0.
    for (int k = 1; k <= designs; ++k) row.push_back(Value::of_number(r == 1 ? -1 : r == 2 * (k - 1) ? 1 : 0));
    b.rows.push_back(row);
  }
  return b;
}

TEST(Spans, ListingCentresTheSpanOverItsColumnsWithARule) {
  // Both tables go into one string and one golden file, so a change in either layout fails the
  // same comparison.
  std::string listing = host::output::render_listing(class_levels(2), 100) + host::output::render_listing(odds_ratios(95), 100);
  // Only a value starting with '1' switches to rewriting, and such a run compares nothing with the
  // file.
  if (const char* u = std::getenv("QOR_UPDATE_GOLDEN"); u && *u == '1') qor_test::write_file(golden_path("spans.txt"), listing);
  else EXPECT_EQ(listing, qor_test::read_file(golden_path("spans.txt")));
  // The confidence level follows the dynamic.
  EXPECT_NE(host::output::render_listing(odds_ratios(90), 100).find("90% Wald Confidence Limits"), std::string::npos);
}

TEST(Spans, HtmlSpansTheColumnsAndJsonKeepsTheLabels) {
  Block b = odds_ratios(95);
  b.step = 0;
  std::string html = host::output::render_html({b}, {{1, "PELKANOR", "", 0}});
  // Columns without a span cover both header rows through rowspan, so the second row holds just
  // the two cells under the span, cut down to Lower and Upper.
  EXPECT_NE(html.find("<thead><tr><th class=\"k\" rowspan=\"2\">Effect</th><th rowspan=\"2\">Point<br>Estimate</th>"
                      "<th class=\"span\" colspan=\"2\">95% Wald Confidence Limits</th>"
                      "<th rowspan=\"2\">p-Value</th></tr><tr><th>Lower</th><th>Upper</th></tr></thead>"),
            std::string::npos)
      << html;
  std::string json = host::output::json_block(b);
  const qor_json::Value table = qor_json::parse(json);
  // Without this flag the test would pass with nothing checked if the column were absent from the
  // JSON.
  bool lower_found = false;
  for (const auto& column : table["columns"].items)
    if (column["name"].text == "LowerCL") {
      lower_found = true;
      EXPECT_EQ(column["label"].text, "Lower 95% Wald Confidence Limit");
      EXPECT_EQ(column["type"].text, "number");
    }
  EXPECT_TRUE(lower_found) << json;
  // The labels end in the singular "Limit", so the plural can only come from the span text. Not
  // finding it shows that the span stays out of the JSON.
  EXPECT_EQ(json.find("Confidence Limits"), std::string::npos);
}

// A span whose text holds '|' takes one header row per line: the
// profile-likelihood limits of the ODDSRATIO statement stay narrow.
TEST(Spans, ASpanBreaksIntoLinesAtBars) {
  Block b;
  b.name = "OddsRatiosPL";
  b.template_path = "Vrel.Pelkanor.OddsRatiosPL";
  b.label = "Odds Ratio Estimates and Profile-Likelihood Confidence Intervals";
  // This table's level is in a dynamic called Confidence, not confid1 as in odds_ratios.
  b.dynamics["Confidence"] = Value::of_int(95);
  b.columns = {column("Effect", "", 6), column("Unit", "", 5), column("OddsRatioEst", "Estimate", 5),
               column("LowerCL", "Profile-Likelihood Lower 95% Confidence Limit", 5),
               column("UpperCL", "Profile-Likelihood Upper 95% Confidence Limit", 5)};
  b.rows.push_back({Value::of_text("sex female vs male"), Value::of_number(1), Value::of_number(25.2728),
                    Value::of_number(5.0205), Value::of_number(197.7796)});
  // At width 80 the 64-character title starts after 8 blanks. Columns stand two blanks apart: the
  // limits 5.0205 and 197.7796 need 6 + 2 + 8 = 16 characters, one less than "Confidence Limits",
  // so the first of the two columns widens to 7 and the rule is 17 dashes long.
  const std::string listing = host::output::render_listing(b, 80);
  EXPECT_EQ(listing,
            "        Odds Ratio Estimates and Profile-Likelihood Confidence Intervals\n"
            "\n"
            "                                                   95% Profile-\n"
            "                                                    Likelihood\n"
            "                                                 Confidence Limits\n"
            "                                          Point  -----------------\n"
            "             Effect              Unit  Estimate    Lower     Upper\n"
            "\n"
            "             sex female vs male     1   25.2728   5.0205  197.7796\n"
            "\n")
      << listing;
  b.step = 0;
  const std::string html = host::output::render_html({b}, {{1, "PELKANOR", "", 0}});
  EXPECT_NE(html.find("<th class=\"span\" colspan=\"2\">95% Profile-<br>Likelihood<br>Confidence Limits</th>"),
            std::string::npos)
      << html;
}

TEST(Spans, NarrowColumnsWidenEvenlyUnderALongerSpan) {
  // "Design Variables" is 16 characters; the design columns alone are narrower.
  const struct {
    // The widths leave out the two-blank gaps between columns. Four designs have three gaps, so 16
    // - 6 = 10 characters are shared out as 3, 3, 2, 2, with the remainder going to the leftmost
    // columns.
    int designs;
    std::vector<int32_t> widths;
  } cases[] = {{1, {16}}, {2, {7, 7}}, {3, {4, 4, 4}}, {4, {3, 3, 2, 2}}};
  for (const auto& c : cases) {
    auto t = host::output::lay_out(class_levels(c.designs));
    // The 2 stands for Class and Value. This has to be an ASSERT, because the next check steps two
    // elements past begin().
    ASSERT_EQ(t.widths.size(), 2 + c.widths.size());  // the control column is hidden
    EXPECT_EQ(std::vector<int32_t>(t.widths.begin() + 2, t.widths.end()), c.widths) << c.designs;
    EXPECT_EQ(t.spans[1], "");
  }
}

TEST(Spans, OnlyAdjacentColumnsWithTheSameTextShareASpan) {
  using Groups = std::vector<std::pair<size_t, size_t>>;
  // Each pair is the index of the first column and the number of columns, not a first and last
  // index: {2, 3} covers columns 2 to 4. Empty text forms no group, while a lone column with text
  // forms a group of one.
  const struct {
    std::vector<std::string> spans;
    Groups groups;
  } cases[] = {
      {{}, {}},
      {{"", "", ""}, {}},
      {{"", "A", "A", ""}, {{1, 2}}},
      {{"A", "", "A"}, {{0, 1}, {2, 1}}},
      {{"A", "A", "B", "B", "B"}, {{0, 2}, {2, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(host::output::span_groups(c.spans), c.groups);
  // The pattern L* has to match LowerCL, and the span must come back with {p} still in place,
  // since no dynamics are given at this point.
  auto ts = host::output::parse_templates("template T\ncolumn L* header=\"Lower\" span=\"{p}% Limits\" format=f.2\n");
  ASSERT_EQ(ts.size(), 1u);
  auto st = host::output::column_style(&ts[0], "LowerCL");
  EXPECT_EQ(st.span, "{p}% Limits");
  EXPECT_EQ(st.format, "f.2");
}

}  // namespace
