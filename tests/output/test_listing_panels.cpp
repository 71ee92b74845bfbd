// Tables wider than the line, end to end through vrel: at LINESIZE=64 and
// 132, with CLASS levels (also the ID values) of 30, 70 and 200 bytes, two
// of them alike but for their last byte, the listing's panels of Parameter
// Estimates, Odds Ratio Estimates, the correlation matrix and the
// influence table are read back, and every row of every panel must carry
// its label whole (folded over lines where it must be), the two alike
// levels each their own; the influence table's later panels may carry the
// case number alone, its ID then shown whole in the first. No line is
// longer than LINESIZE.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

using Json = nlohmann::json;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_number(const std::string& token) {
  static const std::regex number(R"([-+]?(\d+\.?\d*|\.\d+)([Ee][-+]?\d+)?|<\.\d+)");
  return std::regex_match(token, number);
}

// A text without its blanks.
std::string packed(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != ' ') o += c;
  return o;
}

// One row as a panel prints it: the text of its lines without the numbers,
// and its first word.
struct PrintedRow {
  std::string label, first;
};

// The panels of a table in the listing: after the title, blocks of header
// lines and row lines parted by blank lines, to the next table's title. A
// row starts at a line that holds a number; a line without one goes on
// the row (a label folded over lines).
std::vector<std::vector<PrintedRow>> panels_of(const std::vector<std::string>& lines, const std::string& title,
                                               const std::string& next_title) {
  auto trimmed = [](const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
  };
  size_t i = 0;
  while (i < lines.size() && trimmed(lines[i]) != title) ++i;
  size_t end = i + 1;
  while (end < lines.size() && (next_title.empty() || trimmed(lines[end]) != next_title)) ++end;
  std::vector<std::vector<PrintedRow>> panels;
  for (++i; i < end && lines[i].empty(); ++i) {
  }
  while (i < end) {
    while (i < end && !lines[i].empty()) ++i;  // the header lines
    ++i;
    std::vector<PrintedRow> rows;
    for (; i < end && !lines[i].empty(); ++i) {
      std::istringstream words(lines[i]);
      std::string label, first;
      bool number = false;
      for (std::string w; words >> w;) {
        if (first.empty()) first = w;
        if (is_number(w)) number = true;
        else label += w;
      }
      if (number || rows.empty()) rows.push_back({label, first});
      else rows.back().label += label;
    }
    ++i;
    if (!rows.empty()) panels.push_back(std::move(rows));
  }
  return panels;
}

std::string text_of(const Json& row, const Json& table, const std::string& column) {
  for (size_t j = 0; j < table["columns"].size(); ++j)
    if (table["columns"][j]["name"] == column) return row[j].is_string() ? row[j].get<std::string>() : "";
  return "";
}

TEST(ListingPanels, EveryPanelsRowsCarryTheirLabel) {
  const std::string dir = qor_test::make_temp_dir();
  for (const int length : {30, 70, 200}) {
    // Three levels: two alike but for the last byte, and a short one.
    const std::string levels[3] = {std::string(static_cast<size_t>(length), 'A'),
                                   std::string(static_cast<size_t>(length) - 1, 'A') + "B", "short"};
    std::string csv = "y,x,cl\n";
    const std::string y = "011010011001011010010110";
    for (int i = 0; i < 24; ++i)
      csv += y.substr(static_cast<size_t>(i), 1) + "," + std::to_string((i * 7) % 11 / 2.0) + "," + levels[i % 3] + "\n";
    qor_test::write_file(dir + "/d.csv", csv);
    qor_test::write_file(dir + "/p.vrel",
                         "proc pelkanor data=d;\n class cl;\n id cl;\n model y(event='1') = x cl / corrb influence;\nrun;\n");
    for (const int line_size : {64, 132}) {
      SCOPED_TRACE("labels of " + std::to_string(length) + " bytes, LINESIZE=" + std::to_string(line_size));
      auto run = qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json -o LINESIZE=" + std::to_string(line_size) +
                                    " " + dir + "/p.vrel");
      ASSERT_EQ(run.exit_status, 0) << run.err;
      const std::vector<std::string> lines = lines_of(run.out);
      for (const std::string& line : lines) EXPECT_LE(line.size(), static_cast<size_t>(line_size)) << line;
      const Json report = Json::parse(qor_test::read_file(dir + "/r.json"));
      const Json& tables = report["tables"];
      for (size_t k = 0; k < tables.size(); ++k) {
        const Json& t = tables[k];
        const std::string name = t["name"];
        if (name != "ParameterEstimates" && name != "OddsRatios" && name != "CorrB" && name != "Influence") continue;
        SCOPED_TRACE(name);
        const auto panels = panels_of(lines, t["title"], k + 1 < tables.size() ? tables[k + 1]["title"] : Json(""));
        ASSERT_FALSE(panels.empty());
        std::vector<bool> shown_whole(t["rows"].size(), false);
        for (size_t p = 0; p < panels.size(); ++p) {
          ASSERT_EQ(panels[p].size(), t["rows"].size()) << "panel " << p + 1;
          for (size_t r = 0; r < panels[p].size(); ++r) {
            const Json& row = t["rows"][r];
            const PrintedRow& printed = panels[p][r];
            std::string label;
            if (name == "ParameterEstimates") label = text_of(row, t, "Variable") + text_of(row, t, "ClassVal0");
            else if (name == "OddsRatios") label = text_of(row, t, "Effect");
            else if (name == "CorrB") label = text_of(row, t, "RowName");
            else label = text_of(row, t, "_ID");
            if (name == "Influence") {
              // The case number leads every panel; the ID stands whole
              // beside it, or (in a later panel) not at all.
              EXPECT_EQ(printed.first, std::to_string(r + 1)) << "panel " << p + 1;
              EXPECT_TRUE(printed.label.empty() || printed.label == packed(label)) << "panel " << p + 1 << " row " << r + 1;
              shown_whole[r] = shown_whole[r] || printed.label == packed(label);
            } else {
              EXPECT_EQ(printed.label, packed(label)) << "panel " << p + 1 << " row " << r + 1;
            }
          }
        }
        if (name == "Influence") {
          for (size_t r = 0; r < shown_whole.size(); ++r) EXPECT_TRUE(shown_whole[r]) << "case " << r + 1;
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
