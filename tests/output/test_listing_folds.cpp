// Texts longer than the line, end to end through vrel: a table's title,
// the equations of a linear dependence among columns of two-byte names, a
// BY line whose values hold a two-byte letter and a character spelled out
// (\x85), and a message printed on the listing, at LINESIZE=64 (the
// equations also at 132), and a larger program at 64. Every line of the
// listing is valid UTF-8 and at most LINESIZE characters, no spelled-out
// character is parted over two lines, and each folded text's words follow
// one another in the listing in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/text.h"
#include "tests/support/host_fixture.h"

namespace {

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The listing's words, without the rules of dashes that frame a BY line.
std::vector<std::string> listing_words(const std::string& listing) {
  std::vector<std::string> words;
  for (std::string& w : words_of(listing))
    if (w.size() < 2 || w.find_first_not_of('-') != std::string::npos) words.push_back(std::move(w));
  return words;
}

// The k-th column of the dependence, of two-byte letters.
std::string column(int k) { return "d\xC3\xA9viation_\xC3\xA9t\xC3\xA9_" + std::to_string(k); }

// Seven columns of halves from a fixed sequence and an eighth that is
// their combination 1, 2, -1, 1, 1, -1, 1, under two-byte names.
std::string dependence_csv() {
  std::string csv = "y";
  for (int k = 1; k <= 8; ++k) csv += "," + column(k);
  csv += "\n";
  uint32_t s = 12345;
  auto next = [&s] {
    s = s * 1103515245u + 12345u;
    return (s >> 16) & 0x7FFF;
  };
  const double weights[] = {1, 2, -1, 1, 1, -1, 1};
  for (int i = 0; i < 40; ++i) {
    std::string row = std::to_string(next() % 2);
    double last = 0;
    for (const double w : weights) {
      const double v = (next() % 9) / 2.0;
      last += w * v;
      row += "," + std::to_string(v);
    }
    csv += row + "," + std::to_string(last) + "\n";
  }
  return csv;
}

// Two BY groups whose values are words of a two-byte letter and NEL, the
// first group's values 98 bytes long.
const std::string kByWord1 =
    "\xC3\xA9t\xC3\xA9\xC2\x85"
    "bis";
const std::string kByWord2 = "hiver\xC2\x85no\xC3\xABl";
std::string repeated_words(const std::string& word, int count) {
  std::string s = word;
  for (int k = 1; k < count; ++k) s += " " + word;
  return s;
}
std::string by_csv() {
  std::string csv = "g,x,y\n";
  for (int i = 0; i < 24; ++i)
    csv += (i < 12 ? repeated_words(kByWord1, 9) : repeated_words(kByWord2, 8)) + "," +
           std::to_string((i * 7) % 11 / 2.0) + "," + ((i * 5) % 7 < 3 ? "1" : "0") + "\n";
  return csv;
}

struct FoldCase {
  const char* name;
  std::map<std::string, std::string> files;  // data sets written into the work folder
  std::string program;                       // its text, or a path in the source tree
  std::vector<int> line_sizes;
  std::vector<std::string> texts;  // as spelled out on the listing, each longer than the line
};
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

class ListingFolds : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ListingFolds, LinesFitAndKeepTheirWords) {
  const FoldCase& c = GetParam();
  const std::string dir = qor_test::make_temp_dir();
  for (const auto& [name, content] : c.files) qor_test::write_file(dir + "/" + name, content);
  const bool from_tree = c.program.ends_with(".vrel");
  qor_test::write_file(dir + "/p.vrel",
                       from_tree ? qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/" + c.program) : c.program);
  for (const int line_size : c.line_sizes) {
    SCOPED_TRACE("LINESIZE=" + std::to_string(line_size));
    const auto run =
        qor_test::run_vrel("--work " + dir + " -o LINESIZE=" + std::to_string(line_size) + " " + dir + "/p.vrel");
    ASSERT_FALSE(run.out.empty()) << run.err;
    EXPECT_EQ(host::text::to_utf8(run.out), run.out) << "the listing is not valid UTF-8";
    static const std::regex parted(R"(\\$|\\x[0-9A-F]?$|\\u[0-9a-f]{0,3}$)");
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
      EXPECT_LE(host::text::display_width(line), static_cast<size_t>(line_size)) << line;
      EXPECT_FALSE(std::regex_search(line, parted)) << "an escape parted at the end of " << line;
    }
    const std::vector<std::string> printed = listing_words(run.out);
    for (const std::string& text : c.texts) {
      ASSERT_GT(host::text::display_width(text), static_cast<size_t>(line_size)) << text;
      const std::vector<std::string> words = words_of(text);
      EXPECT_NE(std::search(printed.begin(), printed.end(), words.begin(), words.end()), printed.end())
          << "the listing lacks, word by word: " << text << "\n"
          << run.out;
    }
  }
  std::filesystem::remove_all(dir);
}

const std::string kEquation = column(8) + " = " + column(1) + " + 2 * " + column(2) + " - " + column(3) + " + " +
                              column(4) + " + " + column(5) + " - " + column(6) + " + " + column(7);

std::string dependence_program() {
  std::string model;
  for (int k = 1; k <= 8; ++k) model += " '" + column(k) + "'n";
  return "options validvarname=any;\nproc pelkanor data=d;\n model y(event='1') =" + model + ";\nrun;\n";
}

// A word of a BY value as the listing spells it out.
std::string shown(const std::string& word) { return host::text::spelled_out(word); }

INSTANTIATE_TEST_SUITE_P(
    Texts, ListingFolds,
    ::testing::Values(
        // A dependence among columns of two-byte names, its equation
        // longer than either line.
        FoldCase{"dependence_equation",
                 {{"d.csv", dependence_csv()}},
                 dependence_program(),
                 {64, 132},
                 {kEquation}},
        // The BY lines, and the odds ratios' title with profile-likelihood
        // limits (65 characters).
        FoldCase{"by_line_and_title",
                 {{"d.csv", by_csv()}},
                 "proc pelkanor data=d;\n by g notsorted;\n model y(event='1') = x / clodds=pl;\nrun;\n",
                 {64},
                 {"g=" + repeated_words(shown(kByWord1), 9), "g=" + repeated_words(shown(kByWord2), 8),
                  "Odds Ratio Estimates and 95% Profile-Likelihood Confidence Intervals"}},
        // A message the procedure prints on the listing: the INEST= data
        // set has no row of estimates.
        FoldCase{"printed_message",
                 {{"d.csv", by_csv()}, {"e.csv", "_TYPE_,Intercept,x\nCOV,1,2\n"}},
                 "proc pelkanor data=d inest=e;\n model y(event='1') = x;\nrun;\n",
                 {64},
                 {"The INEST= data set has no PARMS observation: no starting values can be read."}},
        // A larger program: constructed effects, one of whose dependence
        // equations is 66 characters long.
        FoldCase{"constructed_effects",
                 {{"effects.csv", qor_test::read_file(QOR_SOURCE_DIR "/tests/programs/data/effects.csv")}},
                 "tests/programs/effects.vrel",
                 {64},
                 {"spl8 = Intercept - spl1 - spl2 - spl3 - spl4 - spl5 - spl6 - spl7"}}),
    [](const ::testing::TestParamInfo<FoldCase>& i) { return std::string(i.param.name); });

}  // namespace
