// Messages, cells and report data a careful user reads, one case each:
// plots over MAXPOINTS= and unknown TEST names under the numbers their
// statements give them, TEST names under NOINT and STRATA, one WARNING per
// table of profile limits, the BY group a SCORE data set lacks and one JSON
// type for a BY value, R's formula habits, titles of wide HTML tables and a
// wrapped dependence equation, and the fit data of an effect plot whose
// curve follows a varying offset.
//
// Data: tests/programs/data/user_messages.csv, made by
// tests/reference/user_messages.R, which also gives the predictions at the
// observations' own offsets (user_messages.out).
#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;
using qor_json::Value;

namespace {

const std::string kData = "user_messages";

// The data file's lines.
std::vector<std::string> data_lines() {
  const std::string text = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/" + kData + ".csv");
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The data with the rows for which `keep` holds.
std::string data_rows(const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> lines = data_lines();
  std::string out = lines.front() + "\n";
  for (size_t k = 1; k < lines.size(); ++k)
    if (keep(lines[k])) out += lines[k] + "\n";
  return out;
}

// The data with its rows ordered by the offset o (the fourth column).
std::string data_by_offset(bool descending) {
  std::vector<std::string> lines = data_lines();
  auto offset = [](const std::string& row) {
    size_t at = 0;
    for (int k = 0; k < 3; ++k) at = row.find(',', at) + 1;
    return std::stod(row.substr(at));
  };
  std::stable_sort(lines.begin() + 1, lines.end(), [&](const std::string& a, const std::string& b) {
    return descending ? offset(a) > offset(b) : offset(a) < offset(b);
  });
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The log entries of catalogue 372 (or `catalogue`) with that number.
std::vector<const Value*> messages(const Report& r, int number, int catalogue = 372) {
  std::vector<const Value*> found;
  for (const Value& e : r.json["log"].items)
    if (e["catalogue"].number == catalogue && e["number"].number == number) found.push_back(&e);
  return found;
}

const Value& step(const Report& r, size_t k) { return r.json["steps"][k]; }

// The graphs of a step, in output order.
std::vector<const Value*> graphs(const Report& r) {
  std::vector<const Value*> found;
  for (const Value& g : r.json["graphs"].items) found.push_back(&g);
  return found;
}

const Value* data_object(const Value& graph, const std::string& name) {
  for (const Value& d : graph["data"].items)
    if (d["name"].text == name) return &d;
  return nullptr;
}

// The texts of the SVG's <text> elements of the k-th graph of the page: its
// title, tick labels and axis labels.
std::vector<std::string> svg_texts(const std::string& html, size_t k) {
  size_t at = 0;
  for (size_t i = 0; i <= k; ++i) {
    at = html.find("<svg", i ? at + 1 : 0);
    if (at == std::string::npos) return {};
  }
  const std::string svg = html.substr(at, html.find("</svg>", at) - at);
  std::vector<std::string> texts;
  const std::regex text_element("<text[^>]*>([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text_element); it != std::sregex_iterator(); ++it)
    texts.push_back((*it)[1]);
  return texts;
}

struct MessageCase {
  const char* what;
  std::string program;
  std::map<std::string, std::string> files;  // written beside the data
  int exit;
  std::vector<std::string> log;  // in this order
  std::vector<std::string> absent;  // from the log
  std::function<void(const WorkRun&)> check;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.what; }

const std::vector<MessageCase>& cases() {
  static const std::string proc = "proc pelkanor data=" + kData;
  static const std::vector<MessageCase> all = {
      {"plots over MAXPOINTS= are message 2010 and unknown TEST names 350 and 351",
       proc + " plots(maxpoints=10)=(influence calibration);\n model y(event='1') = x;\nrun;\n" + proc +
           " plots(maxpoints=10)=effect;\n model y(event='1') = x / offset=o;\nrun;\n" + proc +
           ";\n model y4 = x;\n t1: test intercept_9 = 0;\n test interceptx = 0;\nrun;\n",
       {},
       2,
       {"NOTE: Plots not drawn because the 40 observations used are more than MAXPOINTS=10: INFLUENCE and "
        "CALIBRATION. PLOTS(MAXPOINTS=NONE) lifts the limit.",
        "WARNING: Plots not drawn because the 40 observations used are more than MAXPOINTS=10: the effect plot, "
        "whose curve runs through the observations because the offset varies. PLOTS(MAXPOINTS=NONE) lifts the "
        "limit; NOOFFSET in an EFFECTPLOT statement draws the curve without the offset.",
        "ERROR: The name intercept_9 in the TEST statement t1 is not a parameter of the model; the intercepts it "
        "estimates are named Intercept_1, Intercept_2, Intercept_3.",
        "ERROR: The name interceptx in TEST statement 2 is not a parameter of the model; the intercepts it "
        "estimates are named Intercept_1, Intercept_2, Intercept_3."},
       {},
       [](const WorkRun& run) {
         const Report& r = run.report;
         // One note for the influence graphics and the calibration plot
         // together; the refused offset curve is a warning of the status 4
         // its step ends with.
         const std::vector<const Value*> plots = messages(r, 2010);
         ASSERT_EQ(plots.size(), 2u) << r.log;
         EXPECT_EQ((*plots[0])["severity"].text, "NOTE");
         EXPECT_EQ((*plots[0])["step"].number, 0);
         EXPECT_EQ((*plots[1])["severity"].text, "WARNING");
         EXPECT_EQ((*plots[1])["step"].number, 1);
         EXPECT_EQ(step(r, 1)["status"].number, 4);
         EXPECT_EQ(messages(r, 350).size(), 1u);
         EXPECT_EQ(messages(r, 351).size(), 1u);
         EXPECT_EQ(step(r, 2)["status"].number, 112);
         // The step's output says it where the plots would be, the page as
         // a note or a warning.
         expect_in_order(r.listing, {"INFLUENCE and CALIBRATION", "the effect plot, whose curve"}, "listing");
         expect_in_order(run.html,
                         {"<p class=\"note\">Plots not drawn because", "<p class=\"note warning\">Plots not drawn"},
                         "page");
       }},
      {"TEST names only the intercepts a model estimates, and without any INTERCEPT1 is no parameter",
       proc + ";\n model y4 = x / noint;\n t4: test intercept = 0;\n t2: test intercept1 = 0;\nrun;\n" + proc +
           ";\n model n3(ref=first) = x / noint link=glogit;\n t7: test intercept = 0;\nrun;\n" + proc +
           ";\n model y(event='1') = x / noint;\n test intercept1 = 0;\nrun;\n" + proc +
           ";\n strata s;\n model y(event='1') = x;\n test intercept1 = 0;\nrun;\n",
       {},
       2,
       {"ERROR: The name intercept in the TEST statement t4 is not a parameter of the model; the intercepts it "
        "estimates are named Intercept_2, Intercept_3.",
        "ERROR: The name intercept in the TEST statement t7 is not a parameter of the model.",
        "ERROR: The name intercept1 in TEST statement 1 is not a parameter of the model.",
        "ERROR: The name intercept1 in TEST statement 1 is not a parameter of the model."},
       {"Intercept_1,", "Intercept_p", "Intercept_q"},
       [](const WorkRun& run) {
         const Report& r = run.report;
         for (size_t k = 0; k < 4; ++k) EXPECT_EQ(step(r, k)["status"].number, 112) << k;
         // INTERCEPT1 of the cumulative model is its first intercept, fixed
         // at 0 under NOINT: a test of a parameter not estimated.
         const std::vector<const Value*> tests = r.tables("TestStmts");
         ASSERT_EQ(tests.size(), 4u);
         EXPECT_EQ(text(*tests[0], 1, "Label"), "t2");
         EXPECT_EQ(text(*tests[0], 1, "Status"), "#");
         EXPECT_EQ(number(*tests[0], 1, "DF"), 0);
       }},
      {"one WARNING per table of profile limits counts the limits the table shows as missing",
       proc + ";\n class n3;\n model y(event='1') = x z n3 / clparm=pl clodds=pl maxiter=2;\n"
              " oddsratio n3 / cl=pl plmaxiter=1;\n oddsratio x / cl=pl plmaxiter=1;\nrun;\n",
       {},
       1,
       {},
       {"The lower profile-likelihood", "The upper profile-likelihood"},
       [](const WorkRun& run) {
         const Report& r = run.report;
         const std::vector<const Value*> warnings = messages(r, 5621);
         ASSERT_EQ(warnings.size(), 3u) << r.log;
         const struct {
           const char* table;
           const char* words;
           const char* option;
         } tables[] = {{"ClparmPL", "in the parameter estimates: ", "MAXITER=2"},
                       {"CLoddsPL", "in the odds ratios: ", "MAXITER=2"},
                       {"OddsRatiosPL", "in the odds ratios of the ODDSRATIO statements: ", "PLMAXITER=1"}};
         for (const auto& t : tables) {
           const Value& table = r.table(t.table);
           int shown = 0;
           for (const Value& row : table["rows"].items)
             for (const char* limit : {"LowerCL", "UpperCL"}) shown += row[static_cast<size_t>(column(table, limit))].is_null();
           EXPECT_GT(shown, 0) << t.table;
           const std::string expected = std::string("Profile-likelihood confidence limits set to missing ") + t.words +
                                        std::to_string(shown) + ", each shown as \".\"; the search did not reach " +
                                        std::to_string(shown) + " of them within " + t.option + " iterations.";
           int found = 0;
           for (const Value* w : warnings) found += (*w)["text"].text == expected;
           EXPECT_EQ(found, 1) << expected << "\n" << r.log;
         }
       }},
      {"the SCORE WARNING names the BY group the scored data lack, and a BY value is a number throughout the JSON",
       proc + ";\n by g;\n model y(event='1') = x;\n score data=without out=scored;\nrun;\n",
       {{"without.csv", data_rows([](const std::string& row) { return row.substr(row.rfind(',')) != ",2.5"; })}},
       1,
       {"WARNING: The SCORE data set WORK.WITHOUT has no observations of the BY group g=2.5: nothing is scored for "
        "that group."},
       {},
       [](const WorkRun& run) {
         const Report& r = run.report;
         const std::vector<const Value*> warning = messages(r, 762);
         ASSERT_EQ(warning.size(), 1u);
         EXPECT_EQ((*warning[0])["by"]["g"].kind, Value::kNumber);
         EXPECT_EQ((*warning[0])["by"]["g"].number, 2.5);
         // Steps, tables, notes, graphs and log lines: g is a number.
         int seen = 0;
         auto expect_number = [&](const Value& by, const char* where) {
           if (by.is_null()) return;
           ++seen;
           EXPECT_EQ(by["g"].kind, Value::kNumber) << where;
         };
         for (const Value& by : step(r, 0)["by"].items) expect_number(by, "steps");
         for (const char* part : {"tables", "notes", "graphs", "log"})
           for (const Value& item : r.json[part].items) expect_number(item["by"], part);
         EXPECT_GT(seen, 10);
       }},
      {"R's formula habits are answered by what is written here",
       proc + ";\n model y(event='1') = factor(n3) x;\nrun;\n" + proc +
           ";\n model y(event='1') = x as.factor(n3);\nrun;\n" + proc + ";\n model y(event='1') = x offset(o);\nrun;\n" +
           proc + ";\n model y(event='1') = poly(x, 2);\nrun;\n" + proc + ";\n model y(event='1') = bs(x, 3);\nrun;\n" +
           proc + ";\n model y(event='1') = x strata(s);\nrun;\n" + proc +
           ";\n model y(event='1') = x / weights=z;\nrun;\n" + proc + ";\n model y(event='1') = x / subset=z;\nrun;\n",
       {},
       2,
       {"NOTE: R's factor(x) and as.factor(x) are written CLASS x",
        "NOTE: R's factor(x) and as.factor(x) are written CLASS x", "NOTE: R's offset(x) is the MODEL option OFFSET=",
        "NOTE: R's poly(x, 2) is a constructed effect: write EFFECT p = POLYNOMIAL(x / DEGREE=2);",
        "NOTE: R's ns(x, df) and bs(x, df) are constructed effects", "NOTE: R's strata(s) of a conditional logit is "
        "the STRATA statement", "R's weights= is the WEIGHT statement: write WEIGHT w;",
        "R's subset= has no counterpart here: write the rows to fit to a CSV file of their own"},
       // The advice to compute the expression in the CSV file fits none of them.
       {"Expressions such as log(x)"},
       [](const WorkRun& run) {
         // One piece of advice per step.
         const Report& r = run.report;
         const std::vector<std::pair<int, int>> notes = {{5769, 0}, {5769, 1}, {5770, 2}, {5771, 3}, {5772, 4}, {5773, 5}};
         for (const auto& [number, at] : notes) {
           const std::vector<const Value*> found = messages(r, number, 174);
           EXPECT_EQ(std::count_if(found.begin(), found.end(), [&](const Value* e) { return (*e)["step"].number == at; }),
                     1)
               << number << " in step " << at;
         }
       }},
      {"titles of wide HTML tables stay above their scrolling box, and a dependence equation wraps between terms",
       proc + ";\n model y(event='1') = x z x3 / influence;\nrun;\n",
       {},
       0,
       {},
       {},
       [](const WorkRun& run) {
         const std::string& h = run.html;
         EXPECT_EQ(h.find("<caption"), std::string::npos);
         const std::regex wide("<p class=\"cap\" id=\"(t[0-9]+)\">Regression Diagnostics</p><div class=\"tw\"><table "
                               "class=\"t\" aria-labelledby=\"(t[0-9]+)\">");
         std::smatch m;
         ASSERT_TRUE(std::regex_search(h, m, wide)) << h;
         EXPECT_EQ(m[1], m[2]);
         EXPECT_NE(h.find("<td class=\"eq\"><span>x3 =</span> <span>x</span> <span>+ z</span></td>"), std::string::npos);
         EXPECT_NE(h.find("table.t td.eq{white-space:normal"), std::string::npos);
       }},
      {"an effect plot whose curve follows a varying offset gives no fit data at another offset",
       "",
       {},
       0,
       {},
       {},
       [](const WorkRun&) {
         // The same rows in two orders, the largest offset last and the
         // smallest last: the grid used to be at the last row's offset, and
         // the link scale's axis took its range.
         const std::string program =
             "proc pelkanor data=ordered;\n model y(event='1') = x / offset=o gconv=1e-12;\n effectplot fit(x=x) / "
             "clm;\n effectplot fit(x=x) / clm link;\n effectplot fit(x=x) / clm nooffset;\nrun;\n";
         const WorkRun ascending = run_in_fresh_work(program, {}, {{"ordered.csv", data_by_offset(false)}});
         const WorkRun descending = run_in_fresh_work(program, {}, {{"ordered.csv", data_by_offset(true)}});
         for (const WorkRun* w : {&ascending, &descending}) {
           const Report& r = w->report;
           ASSERT_EQ(r.exit_status, 0) << r.log;
           const std::vector<const Value*> g = graphs(r);
           ASSERT_EQ(g.size(), 3u);
           for (size_t k = 0; k < 3; ++k) {
             const bool follows = k < 2;
             EXPECT_EQ((*g[k])["dynamics"]["_OFFSET"].number, follows ? 1 : 0) << k;
             const Value* fit = data_object(*g[k], "PhantomFit");
             ASSERT_NE(fit, nullptr);
             EXPECT_EQ((*fit)["rows"].size() == 0, follows) << k;
           }
           // The curve: the predictions at the smallest and the largest x,
           // each at its own offset (R's predict).
           const Value& obs = *data_object(*g[0], "PhantomObs");
           const int x = column(obs, "_XVAR_OBS"), p = column(obs, "_PROB_OBS");
           int checked = 0;
           for (const Value& row : obs["rows"].items) {
             const double at = row[static_cast<size_t>(x)].number, prob = row[static_cast<size_t>(p)].number;
             if (at == -1.82) expect_close(prob, 0.0707269377107346, "p at x=-1.82", 1e-6), ++checked;
             if (at == 2.24) expect_close(prob, 0.9837709407095598, "p at x=2.24", 1e-6), ++checked;
           }
           EXPECT_EQ(checked, 2);
         }
         // The link scale's axis follows the curve drawn, whatever the row order.
         const std::vector<std::string> ticks = svg_texts(ascending.html, 1);
         EXPECT_FALSE(ticks.empty());
         EXPECT_EQ(ticks, svg_texts(descending.html, 1));
       }},
  };
  return all;
}

class UserMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(UserMessages, ReadAsTheyMean) {
  const MessageCase& c = GetParam();
  if (c.program.empty()) {
    c.check(WorkRun{});
    return;
  }
  const WorkRun run = run_in_fresh_work(c.program, {kData + ".csv"}, c.files);
  EXPECT_EQ(run.report.exit_status, c.exit) << run.report.log;
  expect_in_order(run.report.log, c.log, c.what);
  for (const std::string& a : c.absent) EXPECT_EQ(run.report.log.find(a), std::string::npos) << a << "\n" << run.report.log;
  c.check(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserMessages, ::testing::ValuesIn(cases()));

}  // namespace
