// Labels held shorter than written, end to end through vrel: a CONTRAST
// label keeps 256 bytes, a table column 32,767 (ESTIMATE and LSMESTIMATE on
// any row, ODDSRATIO, ROC), a row label of the odds-ratio plot 256 and a
// curve's label in the ROC curves' data 256; the ROCCONTRAST tables show
// their labels whole. Each case gives the length kept in the JSON report
// and whether the NOTE that names the statement and the width is logged
// (once for the statement); a label that fits is kept whole, without one.
// A label of three-byte characters (the euro sign) is cut between
// characters: 255 bytes where 256 are held, 32,766 where 32,767 are, and
// no piece of a character is left at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"
#include "tests/support/json_reader.h"

namespace {

using qor_reliability::run_shell;
using qor_reliability::TempDir;

struct WidthCase {
  const char* name;
  const char* data;         // examples/<data>.csv
  std::string statements;   // "@" stands for the label
  size_t length;            // of the label, in its characters
  const char* where;        // table (or graph) name
  const char* column;
  size_t kept;              // the longest run of the label's character in that column
  int note;                 // catalogue number of the NOTE (0: none)
  const char* statement;    // the statement the NOTE names
  std::string unit = "q";   // the label's character
};
void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class LabelWidth : public ::testing::TestWithParam<WidthCase> {};

// The longest run of the label's character in a text.
size_t longest_run(const std::string& text, const std::string& unit) {
  size_t best = 0, run = 0;
  for (size_t i = 0; i < text.size();)
    if (text.compare(i, unit.size(), unit) == 0) {
      best = std::max(best, ++run);
      i += unit.size();
    } else {
      run = 0;
      ++i;
    }
  return best;
}

TEST_P(LabelWidth, IsKeptOrCutWithANote) {
  const WidthCase& c = GetParam();
  TempDir dir;
  std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/examples/" + c.data + ".csv", dir.path + "/" + c.data + ".csv");
  std::string program = c.statements;
  std::string label;
  for (size_t k = 0; k < c.length; ++k) label += c.unit;
  for (size_t at; (at = program.find('@')) != std::string::npos;) program.replace(at, 1, label);
  qor_test::write_file(dir.path + "/p.vrel", program);
  auto r = run_shell(dir.path, "\"$VREL\" --work . --json r.json p.vrel >/dev/null");
  ASSERT_EQ(r.exit_status, 0) << r.err.substr(0, 2000);
  const qor_json::Value report = qor_json::parse(qor_test::read_file(dir.path + "/r.json"));
  size_t kept = 0;
  auto scan = [&](const qor_json::Value& block) {
    for (size_t j = 0; j < block["columns"].items.size(); ++j) {
      if (block["columns"][j]["name"].text != c.column) continue;
      for (const auto& row : block["rows"].items) {
        kept = std::max(kept, longest_run(row[j].text, c.unit));
        // A byte of a character cut off reads as a Latin-1 letter there.
        if (c.unit != "q") {
          EXPECT_EQ(row[j].text.find("\xC3\xA2"), std::string::npos) << "a piece of a character left";
        }
      }
    }
  };
  for (const auto& t : report["tables"].items)
    if (t["name"].text == c.where) scan(t);
  for (const auto& g : report["graphs"].items)
    if (g["name"].text == c.where)
      for (const auto& d : g["data"].items) scan(d);
  EXPECT_EQ(kept, c.kept);
  // The NOTE, once, naming the statement.
  int notes = 0, cut_notes = 0;
  for (const auto& e : report["log"].items) {
    const int number = static_cast<int>(e["number"].number);
    if (number < 5720 || number > 5723) continue;
    ++cut_notes;
    if (number == c.note) {
      ++notes;
      EXPECT_NE(e["text"].text.find(std::string("of the ") + c.statement + " statement"), std::string::npos) << e["text"].text;
      EXPECT_EQ(e["severity"].text, "NOTE");
    }
  }
  EXPECT_EQ(notes, c.note ? 1 : 0) << r.err.substr(0, 2000);
  if (c.note == 0) {
    EXPECT_EQ(cut_notes, 0) << r.err.substr(0, 2000);
  }
}

const std::string kBeetles = "proc pelkanor data=beetles;\n model killed/n = dose;\n";
const std::string kBirths = "proc pelkanor data=birthwt plots=(oddsratio roc);\n class race;\n model low(event='1') = lwt age race;\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelWidth,
    ::testing::Values(
        WidthCase{"contrast_fits", "beetles", kBeetles + " contrast '@' dose 1;\nrun;\n", 256, "ContrastTest", "Contrast", 256, 0, ""},
        WidthCase{"contrast_cut", "beetles", kBeetles + " contrast '@' dose 1;\nrun;\n", 257, "ContrastTest", "Contrast", 256, 5720,
                  "CONTRAST"},
        WidthCase{"estimate_fits", "beetles", kBeetles + " estimate '@' dose 1;\nrun;\n", 32767, "Estimate", "Label", 32767, 0, ""},
        WidthCase{"estimate_cut_on_a_later_row", "beetles", kBeetles + " estimate 'a' dose 1, '@' dose 2, '@' dose 3;\nrun;\n",
                  40000, "Estimate", "Label", 32767, 5721, "ESTIMATE"},
        WidthCase{"lsmestimate_cut", "birthwt", kBirths + " lsmestimate race '@' 1 -1 0;\nrun;\n", 65535, "LSMEstimates",
                  "Label", 32767, 5721, "LSMESTIMATE"},
        // The plot labels the row of a statement of one odds ratio by the
        // statement's label where the plot has other rows (those of a
        // statement of several rows are named by their comparisons).
        WidthCase{"oddsratio_plot_cut", "birthwt", kBirths + " oddsratio '@' lwt;\n oddsratio age;\nrun;\n", 300, "ORPlot",
                  "_EffectLabel", 256, 5722, "ODDSRATIO"},
        WidthCase{"oddsratio_table_whole", "birthwt", kBirths + " oddsratio '@' lwt;\n oddsratio age;\nrun;\n", 300,
                  "OddsRatiosWald", "OddsRatioLabel", 300, 5722, "ODDSRATIO"},
        WidthCase{"oddsratio_plot_names_the_comparisons", "birthwt", kBirths + " oddsratio '@' race;\nrun;\n", 300, "ORPlot",
                  "_EffectLabel", 0, 0, ""},
        WidthCase{"oddsratio_table_cut", "birthwt", kBirths + " oddsratio '@' race;\nrun;\n", 40000, "OddsRatiosWald",
                  "OddsRatioLabel", 32767, 5721, "ODDSRATIO"},
        WidthCase{"oddsratio_one_row_fits", "birthwt", kBirths + " oddsratio '@' lwt;\nrun;\n", 300, "ORPlot", "_EffectLabel",
                  0, 0, ""},
        WidthCase{"roc_curve_data_cut", "birthwt", kBirths + " roc '@' lwt;\nrun;\n", 300, "ROCCurve", "_ROC_", 256, 5723,
                  "ROC"},
        WidthCase{"roc_table_cut", "birthwt", kBirths + " roc '@' lwt;\nrun;\n", 40000, "ROCAssociation", "ROCModel", 32767,
                  5721, "ROC"},
        WidthCase{"roccontrast_whole", "birthwt",
                  "proc pelkanor data=birthwt;\n model low(event='1') = lwt age;\n roc '@' lwt;\n roc 'b' age;\n"
                  " roccontrast reference('@');\nrun;\n",
                  300, "ROCContrastTest", "Contrast", 300, 0, ""},
        // Three-byte characters, cut between them.
        WidthCase{"contrast_cut_between_characters", "beetles", kBeetles + " contrast '@' dose 1;\nrun;\n", 100,
                  "ContrastTest", "Contrast", 85, 5720, "CONTRAST", "\xE2\x82\xAC"},
        WidthCase{"estimate_cut_between_characters", "beetles", kBeetles + " estimate '@' dose 1;\nrun;\n", 12000,
                  "Estimate", "Label", 10922, 5721, "ESTIMATE", "\xE2\x82\xAC"},
        WidthCase{"oddsratio_plot_cut_between_characters", "birthwt", kBirths + " oddsratio '@' lwt;\n oddsratio age;\nrun;\n",
                  100, "ORPlot", "_EffectLabel", 85, 5722, "ODDSRATIO", "\xE2\x82\xAC"},
        WidthCase{"roc_curve_data_cut_between_characters", "birthwt", kBirths + " roc '@' lwt;\nrun;\n", 100, "ROCCurve",
                  "_ROC_", 85, 5723, "ROC", "\xE2\x82\xAC"}),
    [](const ::testing::TestParamInfo<WidthCase>& i) { return std::string(i.param.name); });

// Labels of the data set's sidecar and names made from levels are cut
// between characters too: a data set label of 300 CJK ideographs (900
// bytes) shows 85 of them (255 bytes) and a variable label of 300 bytes is
// held in 256, each with a NOTE naming the sidecar's line; under
// VALIDVARNAME=ANY the predicted-probability variable of a level of sixteen
// two-byte letters is IP_ and fourteen of them (31 bytes of the 32 a name
// holds), in the CSV header and the sidecar alike. A NUL in the sidecar is
// refused.
TEST(DataLabelsAndNames, AreCutBetweenCharacters) {
  TempDir dir;
  std::string ideographs, euros, umlauts;
  for (int k = 0; k < 300; ++k) ideographs += "\xE4\xB8\x80";  // U+4E00
  for (int k = 0; k < 100; ++k) euros += "\xE2\x82\xAC";
  for (int k = 0; k < 16; ++k) umlauts += "\xC3\xA4";
  std::string csv = "y,x\n";
  const std::string levels[] = {"a", "b", umlauts};
  for (int i = 0; i < 30; ++i) csv += levels[i % 3] + "," + std::to_string((i * 7) % 11 / 2.0) + "\n";
  qor_test::write_file(dir.path + "/d.csv", csv);
  qor_test::write_file(dir.path + "/d.csv.meta", "label=" + ideographs + "\nvar.x.label=" + euros + "\n");
  qor_test::write_file(dir.path + "/p.vrel",
                       "options validvarname=any;\nproc pelkanor data=d;\n model y = x / link=glogit;\n"
                       " output out=o2 predprobs=i;\nrun;\n");
  auto r = run_shell(dir.path, "\"$VREL\" --work . --json r.json p.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The listing folds the label over lines: 85 whole ideographs, and no
  // lead byte 0xE4 of a 86th.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\xE4'), 85);
  size_t count = 0;
  for (size_t at = 0; (at = r.out.find("\xE4\xB8\x80", at)) != std::string::npos; at += 3) ++count;
  EXPECT_EQ(count, 85u);
  const qor_json::Value report = qor_json::parse(qor_test::read_file(dir.path + "/r.json"));
  bool shown = false;
  for (const auto& t : report["tables"].items)
    if (t["name"].text == "ModelInfo")
      for (const auto& row : t["rows"].items) shown = shown || row[3].text == ideographs.substr(0, 255);
  EXPECT_TRUE(shown);
  for (const std::string note : {"File ./d.csv.meta, line 1: the label of the data set is shown in its first 256 bytes",
                                 "File ./d.csv.meta, line 2: the label of variable x is shown in its first 256 bytes"})
    EXPECT_NE(r.err.find("NOTE: " + note), std::string::npos) << r.err;
  const std::string name = "IP_" + umlauts.substr(0, 28);
  const std::string header = qor_test::read_file(dir.path + "/o2.csv");
  EXPECT_EQ(header.substr(0, header.find('\n')), "y,x,_FROM_,_INTO_,IP_a,IP_b," + name);
  EXPECT_NE(qor_test::read_file(dir.path + "/o2.csv.meta").find("var." + name + ".label="), std::string::npos);
  // A label that a NUL would cut is refused, as in the CSV file.
  qor_test::write_file(dir.path + "/d.csv.meta", std::string("var.x.label=n") + '\0' + "l\n");
  r = run_shell(dir.path, "\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("ERROR: File ./d.csv.meta, line 1, column 14: the file is not a text file (byte 0x00)."),
            std::string::npos)
      << r.err;
}

}  // namespace
