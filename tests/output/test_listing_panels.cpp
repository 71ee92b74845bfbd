// Tables wider than the line, end to end through vrel: at LINESIZE=64 and
// 132, with texts that identify the rows of 30 to 200 characters (CLASS
// levels, also the ID values; response levels, also of a two-byte letter;
// the levels of an interaction of three CLASS variables; levels with a
// character spelled out), two of them alike but for their last character,
// the listing's panels of Parameter Estimates, Odds Ratio Estimates, the
// correlation matrix, the influence table, the Response Profile and the
// Iteration History are read back, and every row of every panel must carry
// its label whole (folded over lines where it must be, each identifying
// column's text in its own place), the two alike levels each their own;
// the tables led by a number (Case Number, Ordered Value, Iteration) may
// carry that number alone in a later panel, their label then shown whole
// in another. Levels of two- and three-byte letters that head columns
// (beside others, under a spanning header) stand whole in their header
// line, each over its column's cells. No line is longer than LINESIZE characters, the listing is valid
// UTF-8, and no spelled-out character is parted over two lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/text.h"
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

// One row as a panel prints it: the text of each of its lines without the
// numbers, and its first word.
struct PrintedRow {
  std::vector<std::string> lines;
  std::string first;
  std::string label() const {
    std::string all;
    for (const std::string& l : lines) all += l;
    return all;
  }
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
      if (number || rows.empty()) rows.push_back({{label}, first});
      else rows.back().lines.push_back(label);
    }
    ++i;
    if (!rows.empty()) panels.push_back(std::move(rows));
  }
  return panels;
}

// Whether a row's printed lines read as the texts of its identifying
// columns, each folded over lines in a column of its own: line by line,
// the pieces of the texts follow one another in column order, every piece
// a continuation of its text, and every text used up.
bool reads_as(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
  std::vector<size_t> used(texts.size(), 0);
  auto fits = [&](auto&& self, size_t line, size_t column, size_t at) -> bool {
    if (line == lines.size()) {
      for (size_t k = 0; k < texts.size(); ++k)
        if (used[k] != texts[k].size()) return false;
      return true;
    }
    if (column == texts.size()) return at == lines[line].size() && self(self, line + 1, 0, 0);
    const size_t most = std::min(texts[column].size() - used[column], lines[line].size() - at);
    for (size_t n = most + 1; n-- > 0;) {
      if (lines[line].compare(at, n, texts[column], used[column], n) != 0) continue;
      used[column] += n;
      const bool ok = self(self, line, column + 1, at + n);
      used[column] -= n;
      if (ok) return true;
    }
    return false;
  };
  return fits(fits, 0, 0, 0);
}

std::string cell_of(const Json& row, const Json& table, const std::string& column) {
  for (size_t j = 0; j < table["columns"].size(); ++j)
    if (table["columns"][j]["name"] == column) {
      const Json& v = row[j];
      if (v.is_string()) return v.get<std::string>();
      if (v.is_number()) {
        const double d = v.get<double>();
        return d == static_cast<double>(static_cast<long long>(d)) ? std::to_string(static_cast<long long>(d)) : "";
      }
      return "";
    }
  return "";
}

// A table whose panels are read back: the columns whose texts identify a
// row (in column order; those empty in a row are left out), and the number
// that leads every panel of a table led by one, the texts beside it then
// shown whole in one panel at least and left out or whole in the others.
struct LabelCheck {
  std::string table;
  std::vector<std::string> label_columns;
  std::string number_column;
};

// A program run at each LINESIZE for each set of level texts. Each run of
// header words must stand whole and in order on one line of the listing;
// the aligned header, a whole header line, must have a cell of the first
// row below it under each of its words.
struct PanelCase {
  const char* name;
  std::vector<std::vector<std::string>> level_sets;
  std::string (*csv)(const std::vector<std::string>& levels);
  std::string program;
  std::vector<LabelCheck> checks;
  std::vector<std::vector<std::string>> header_words;
  std::vector<std::string> aligned_header;
};
void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

std::string repeated(const std::string& unit, size_t count) {
  std::string s;
  for (size_t k = 0; k < count; ++k) s += unit;
  return s;
}

// Three levels: two alike but for their last character, and a short one.
std::vector<std::string> alike(const std::string& unit, size_t count, const std::string& last) {
  return {repeated(unit, count), repeated(unit, count - 1) + last, "short"};
}

const std::string kResponses = "011010011001011010010110";

std::string class_csv(const std::vector<std::string>& levels) {
  std::string csv = "y,x,cl\n";
  for (int i = 0; i < 24; ++i)
    csv += kResponses.substr(static_cast<size_t>(i), 1) + "," + std::to_string((i * 7) % 11 / 2.0) + "," +
           levels[static_cast<size_t>(i % 3)] + "\n";
  return csv;
}

std::string response_csv(const std::vector<std::string>& levels) {
  std::string csv = "y,x\n";
  for (int i = 0; i < 30; ++i)
    csv += levels[static_cast<size_t>(i + i / 7) % levels.size()] + "," + std::to_string((i * 7) % 11 / 2.0) + "\n";
  return csv;
}

// The levels of three CLASS variables and a response of three levels,
// each 26 characters (no digit, which would read as a number).
std::string interaction_csv(const std::vector<std::string>&) {
  auto level = [](char c, char last) { return std::string(25, c) + last; };
  std::string csv = "y,x,aa,bb,cc\n";
  for (int i = 0; i < 48; ++i)
    csv += level('y', "pqr"[(i * 5 + i / 8) % 3]) + "," + std::to_string((i * 7) % 11 / 2.0) + "," +
           level('a', "pq"[i % 2]) + "," + level('b', "pq"[i / 2 % 2]) + "," + level('c', "pq"[i / 4 % 2]) + "\n";
  return csv;
}

// A binary and a three-level response, and a CLASS variable, whose levels
// (the same three texts) head columns: the response's in the class level
// frequencies, the CLASS variable's in the influence table.
std::string headers_csv(const std::vector<std::string>& levels) {
  std::string csv = "y,x,cl,r\xC3\xA9ponse\n";
  for (int i = 0; i < 24; ++i)
    csv += kResponses.substr(static_cast<size_t>(i), 1) + "," + std::to_string((i * 7) % 11 / 2.0) + "," +
           levels[static_cast<size_t>(i % 3)] + "," + levels[static_cast<size_t>(i + i / 7) % 3] + "\n";
  return csv;
}

// Whether the words stand in order, one after another, on a line.
bool on_one_line(const std::vector<std::string>& lines, const std::vector<std::string>& words) {
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::vector<std::string> all;
    for (std::string w; in >> w;) all.push_back(w);
    if (std::search(all.begin(), all.end(), words.begin(), words.end()) != all.end()) return true;
  }
  return false;
}

// The words of a line, each with its first column and the column after it,
// counted in characters.
struct PlacedWord {
  std::string text;
  size_t first, end;
};
std::vector<PlacedWord> placed_words(const std::string& line) {
  std::vector<PlacedWord> words;
  for (size_t at = line.find_first_not_of(' '); at != std::string::npos; at = line.find_first_not_of(' ', at)) {
    const size_t stop = std::min(line.find(' ', at), line.size());
    const size_t first = host::text::display_width(line.substr(0, at));
    words.push_back({line.substr(at, stop - at), first, first + host::text::display_width(line.substr(at, stop - at))});
    at = stop;
  }
  return words;
}

// Whether a line reads as the header's words and the first row below it
// has one cell under each word, sharing its first column (a left-justified
// column) or its last (a right-justified one).
bool aligned_under(const std::vector<std::string>& lines, const std::vector<std::string>& header) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<PlacedWord> heads = placed_words(lines[i]);
    std::vector<std::string> texts;
    for (const PlacedWord& w : heads) texts.push_back(w.text);
    if (texts != header) continue;
    size_t j = i + 1;
    while (j < lines.size() && lines[j].empty()) ++j;
    if (j == lines.size()) return false;
    const std::vector<PlacedWord> cells = placed_words(lines[j]);
    if (cells.size() != heads.size()) return false;
    for (size_t k = 0; k < cells.size(); ++k)
      if (cells[k].first != heads[k].first && cells[k].end != heads[k].end) return false;
    return true;
  }
  return false;
}

class ListingPanels : public ::testing::TestWithParam<PanelCase> {};

TEST_P(ListingPanels, EveryPanelsRowsCarryTheirLabel) {
  const PanelCase& c = GetParam();
  const std::string dir = qor_test::make_temp_dir();
  for (const std::vector<std::string>& levels : c.level_sets) {
    qor_test::write_file(dir + "/d.csv", c.csv(levels));
    std::string program = c.program;
    for (size_t at; (at = program.find('@')) != std::string::npos;) program.replace(at, 1, levels[0]);
    qor_test::write_file(dir + "/p.vrel", program);
    for (const int line_size : {64, 132}) {
      SCOPED_TRACE("levels of " + std::to_string(host::text::display_width(levels[0])) + " characters, LINESIZE=" +
                   std::to_string(line_size));
      auto run = qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json -o LINESIZE=" + std::to_string(line_size) +
                                    " " + dir + "/p.vrel");
      ASSERT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(host::text::to_utf8(run.out), run.out) << "the listing is not valid UTF-8";
      const std::vector<std::string> lines = lines_of(run.out);
      static const std::regex parted(R"(\\$|\\x[0-9A-F]?$|\\u[0-9a-f]{0,3}$)");
      for (const std::string& line : lines) {
        EXPECT_LE(host::text::display_width(line), static_cast<size_t>(line_size)) << line;
        EXPECT_FALSE(std::regex_search(line, parted)) << "an escape parted at the end of " << line;
      }
      for (const std::vector<std::string>& words : c.header_words) {
        std::string joined;
        for (const std::string& w : words) joined += " " + w;
        EXPECT_TRUE(on_one_line(lines, words)) << "no line reads" << joined;
      }
      if (!c.aligned_header.empty()) {
        EXPECT_TRUE(aligned_under(lines, c.aligned_header)) << "a header not over its cells";
      }
      // The odds-ratio rows "level vs reference": every " vs " of one table
      // at one column, the levels padded in characters, not bytes.
      size_t vs_column = std::string::npos;
      for (const std::string& line : lines) {
        const size_t at = line.find(" vs ");
        if (at == std::string::npos) {
          if (line.empty()) vs_column = std::string::npos;
          continue;
        }
        const size_t column = host::text::display_width(line.substr(0, at));
        if (vs_column == std::string::npos) vs_column = column;
        EXPECT_EQ(column, vs_column) << "an odds-ratio comparison out of line: " << line;
      }
      const Json report = Json::parse(qor_test::read_file(dir + "/r.json"));
      const Json& tables = report["tables"];
      for (const LabelCheck& check : c.checks) {
        SCOPED_TRACE(check.table);
        size_t k = 0;
        while (k < tables.size() && tables[k]["name"] != check.table) ++k;
        ASSERT_LT(k, tables.size());
        const Json& t = tables[k];
        const auto panels = panels_of(lines, t["title"], k + 1 < tables.size() ? tables[k + 1]["title"] : Json(""));
        ASSERT_FALSE(panels.empty());
        std::vector<bool> shown_whole(t["rows"].size(), false);
        for (size_t p = 0; p < panels.size(); ++p) {
          ASSERT_EQ(panels[p].size(), t["rows"].size()) << "panel " << p + 1;
          for (size_t r = 0; r < panels[p].size(); ++r) {
            const Json& row = t["rows"][r];
            const PrintedRow& printed = panels[p][r];
            std::vector<std::string> texts;
            for (const std::string& column : check.label_columns)
              if (const std::string text = packed(host::text::spelled_out(cell_of(row, t, column))); !text.empty())
                texts.push_back(text);
            if (check.number_column.empty()) {
              EXPECT_TRUE(reads_as(printed.lines, texts)) << "panel " << p + 1 << " row " << r + 1 << ": " << printed.label();
              continue;
            }
            // The number leads every panel; the texts stand whole beside
            // it, or (in some panels) not at all.
            EXPECT_EQ(printed.first, cell_of(row, t, check.number_column)) << "panel " << p + 1;
            const bool whole = !texts.empty() && reads_as(printed.lines, texts);
            EXPECT_TRUE(printed.label().empty() || whole) << "panel " << p + 1 << " row " << r + 1 << ": " << printed.label();
            shown_whole[r] = shown_whole[r] || whole || texts.empty();
          }
        }
        if (!check.number_column.empty()) {
          for (size_t r = 0; r < shown_whole.size(); ++r) EXPECT_TRUE(shown_whole[r]) << "row " << r + 1;
        }
      }
    }
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ListingPanels,
    ::testing::Values(
        // CLASS levels, also the ID values; one of them a character spelled
        // out (NEL) over and over.
        PanelCase{"class_levels",
                  {alike("A", 30, "B"), alike("A", 70, "B"), alike("A", 200, "B"), alike("v\xC2\x85", 40, "w")},
                  class_csv,
                  "proc pelkanor data=d;\n class cl;\n id cl;\n model y(event='1') = x cl / corrb influence;\nrun;\n",
                  {{"ParameterEstimates", {"Variable", "ClassVal0"}, ""},
                   {"OddsRatios", {"Effect"}, ""},
                   {"CorrB", {"RowName"}, ""},
                   {"Influence", {"_ID"}, "CaseNum"}},
                  {},
                  {}},
        // Response levels: the Response Profile is led by the ordered value.
        PanelCase{"response_levels",
                  {alike("A", 70, "B"), alike("A", 140, "B"), alike("\xC3\xA9", 100, "\xC3\xA8")},
                  response_csv,
                  "proc pelkanor data=d;\n model y = x / link=glogit;\nrun;\n",
                  {{"ResponseProfile", {"Outcome"}, "OrderedValue"},
                   {"ParameterEstimates", {"Variable", "Response"}, ""},
                   {"OddsRatios", {"Effect", "Response"}, ""}},
                  {},
                  {}},
        // A binary response whose event level the note on the modelled
        // probability quotes, wrapped over lines.
        PanelCase{"event_level",
                  {{repeated("\xC3\xA9", 100), "no"}},
                  response_csv,
                  "proc pelkanor data=d;\n model y(event='@') = x;\nrun;\n",
                  {{"ResponseProfile", {"Outcome"}, "OrderedValue"}},
                  {},
                  {}},
        // Five identifying columns of 26 characters (the interaction's
        // three levels and the response's): narrowed below ten characters
        // each at LINESIZE=64. The iteration number leads the history.
        PanelCase{"interaction_levels",
                  {{""}},
                  interaction_csv,
                  "proc pelkanor data=d;\n class aa bb cc;\n model y = x aa*bb*cc / link=glogit itprint;\nrun;\n",
                  {{"ParameterEstimates", {"Variable", "ClassVal0", "ClassVal1", "ClassVal2", "Response"}, ""},
                   {"OddsRatios", {"Effect", "Response"}, ""},
                   {"IterHistory", {}, "Iteration"}},
                  {},
                  {}},
        // Levels of two- and three-byte letters as column headers, beside
        // and before other columns, under a spanning header (the
        // response's name, of a two-byte letter too).
        PanelCase{"non_ascii_headers",
                  {{"\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87", "\xC3\x96l\xC3\x9F",
                    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}},
                  headers_csv,
                  "options validvarname=any;\nproc pelkanor data=d simple;\n class cl;\n"
                  " model 'r\xC3\xA9ponse'n = cl x / link=glogit;\nrun;\n"
                  "proc pelkanor data=d;\n class cl;\n id cl;\n model y(event='1') = cl x / influence;\nrun;\n",
                  {{"Influence", {"_ID"}, "CaseNum"}},
                  {{"r\xC3\xA9ponse"},
                   {"Class", "Value", "\xC3\x96l\xC3\x9F", "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87",
                    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "Total"},
                   {"cl", "\xC3\x96l\xC3\x9F", "cl", "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87", "x",
                    "y"}},
                  {"Class", "Value", "\xC3\x96l\xC3\x9F", "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87",
                   "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "Total"}}),
    [](const ::testing::TestParamInfo<PanelCase>& i) { return std::string(i.param.name); });

// Headings cut into lines at '|' keep the bars of the user's own texts: a
// response named a|b over the Response Profile's outcomes, and a level a|b
// over the Hosmer-Lemeshow partition's columns of a three-level response
// (the heading shared by two columns), stand on one line each.
TEST(ListingHeadings, TheBarsOfNamesAndLevelsStayOnTheirLine) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/d.csv", "a|b,x\n0,1\n1,2\n0,3\n1,4\n1,2\n0,5\n");
  qor_test::write_file(dir + "/f.csv",
                       "g,x\na|b,1\nc,2\na|b,3\nc,4\nd,2\na|b,5\nd,1\na|b,4\nc,3\nd,2\nc,5\na|b,6\nd,6\nc,1\nd,4\n");
  qor_test::write_file(dir + "/p.vrel",
                       "options validvarname=any;\nproc pelkanor data=d;\n model 'a|b'n = x;\nrun;\n"
                       "proc pelkanor data=f;\n model g = x / lackfit;\nrun;\n");
  const auto run = qor_test::run_vrel("--work " + dir + " " + dir + "/p.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(run.out);
  auto has_line = [&](const std::vector<std::string>& words) {
    for (const std::string& line : lines) {
      size_t at = 0;
      bool all = true;
      for (const std::string& w : words) {
        at = line.find(w, at);
        if (at == std::string::npos) {
          all = false;
          break;
        }
        at += w.size();
      }
      if (all) return true;
    }
    return false;
  };
  EXPECT_TRUE(has_line({"Ordered Value", "a|b", "Total Frequency"})) << run.out;
  EXPECT_TRUE(has_line({"g = a|b", "g = c", "g = d"})) << run.out;
  for (const std::string& line : lines) {
    const size_t first = line.find_first_not_of(' ');
    EXPECT_FALSE(first != std::string::npos && line.substr(first) == "b") << "a line of b alone";
  }
  std::filesystem::remove_all(dir);
}

// Columns of a line as a terminal shows it: two for each East Asian wide
// or full-width character (CJK ideographs, Hangul syllables, the full-width
// forms U+FF01-U+FF60), one for any other (the half-width katakana
// U+FF61-U+FF9F among them). Counted here apart from the renderer's count.
size_t terminal_columns(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t bytes = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned cp = 0;
    if (bytes == 3 && i + 2 < s.size())
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    n += (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xFF01 && cp <= 0xFF60) ? 2 : 1;
    i += bytes;
  }
  return n;
}

// Levels of wide characters beside others: in Class Level Information, the
// parameter estimates and the odds ratios (a wide level compared with a
// wide reference), every row's numbers end in the columns of the other
// rows' as a terminal shows them, and no line is longer than LINESIZE.
TEST(ListingColumns, WideCharactersTakeTwoColumns) {
  const std::string dir = qor_test::make_temp_dir();
  const std::vector<std::vector<std::string>> level_sets = {
      // Osaka, Ñandú, 東京都 and the reference 한국.
      {"Osaka", "\xC3\x91" "and\xC3\xBA", "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD", "\xED\x95\x9C\xEA\xB5\xAD"},
      // ＡＢＣ (full-width), ｶﾀｶﾅ (half-width), abc, and the reference 中.
      {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85", "abc",
       "\xE4\xB8\xAD"},
  };
  for (const std::vector<std::string>& levels : level_sets) {
    std::string csv = "y,x,city\n";
    for (int i = 0; i < 48; ++i)
      csv += std::string(1, kResponses[static_cast<size_t>(i % 24)]) + "," + std::to_string((i * 7) % 11 / 2.0) + "," +
             levels[static_cast<size_t>(i % 4)] + "\n";
    qor_test::write_file(dir + "/d.csv", csv);
    qor_test::write_file(dir + "/p.vrel",
                         "proc pelkanor data=d;\n class city;\n model y(event='1') = city x;\n oddsratio city;\nrun;\n");
    const auto run = qor_test::run_vrel("--work " + dir + " -o LINESIZE=100 " + dir + "/p.vrel");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    for (const std::string& line : lines) EXPECT_LE(terminal_columns(line), 100u) << line;
    // The rows of each table that name a level: the columns where their
    // numbers end.
    for (const std::string title : {"Class Level Information", "Analysis of Maximum Likelihood Estimates",
                                    "Odds Ratio Estimates"}) {
      SCOPED_TRACE(title);
      size_t i = 0;
      while (i < lines.size() && lines[i].find(title) == std::string::npos) ++i;
      ASSERT_LT(i, lines.size());
      std::vector<std::vector<size_t>> ends;
      for (++i; i < lines.size() && (!lines[i].empty() || ends.empty()); ++i) {
        const std::string& line = lines[i];
        if (std::none_of(levels.begin(), levels.end(), [&](const std::string& l) { return line.find(l) != std::string::npos; }))
          continue;
        std::vector<size_t> row;
        for (size_t at = line.find_first_not_of(' '); at != std::string::npos; at = line.find_first_not_of(' ', at)) {
          const size_t stop = std::min(line.find(' ', at), line.size());
          if (is_number(line.substr(at, stop - at))) row.push_back(terminal_columns(line.substr(0, stop)));
          at = stop;
        }
        ends.push_back(row);
      }
      ASSERT_GE(ends.size(), 2u);
      for (size_t r = 1; r < ends.size(); ++r) EXPECT_EQ(ends[r], ends[0]) << "row " << r + 1 << " of " << title;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
