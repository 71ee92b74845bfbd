// The ranges of the continuous variables (their centre and half range) and
// the CLASS levels found by the levelization, on one thread and on worker
// threads: a row takes part only when every continuous value is present
// and its CLASS value too (unless MISSING makes the blank a level); missing
// values of several kinds sit at the first row, the last row and at the
// edges of the workers' blocks, with the extremes of the other variables in
// those rows; a FREQ value below 1 or missing still lets its row count.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/ext/random.h"
#include "host/options/options.h"
#include "module/model/design_records.h"
#include "module/model/threaded_levelize.h"
#include "tests/e2edesign/e2e_support.h"

namespace {

constexpr int kRows = 400;   // 4 workers: blocks of 400 / 8 = 50 rows

struct Row {
  std::string c, s, d, m, n;
};

std::vector<Row> make_rows() {
  std::vector<Row> rows;
  const char* words[] = {"pa", "qb", "rc", "sd"};
  char text[64];
  for (int i = 0; i < kRows; ++i) {
    Row r;
    r.c = words[(i * 7) % 4];
    std::snprintf(text, sizeof text, "%.2f", ((i * 37) % 1001 - 500) / 100.0);   // -5.00 .. 5.00
    r.s = text;
    std::snprintf(text, sizeof text, "%.11f", ((i * 53) % 997 - 400) / 1000.0 + 1e-11);
    r.d = text;
    r.m = std::to_string((i * 11) % 23 - 9);
    r.n = std::to_string(1 + i % 3);
    rows.push_back(r);
  }
  // Missing values with extremes beside them.
  rows[0].m = ".";
  rows[0].s = "-99.99";
  rows[49].m = "._";
  rows[49].d = "123.45678901234";
  rows[50].s = ".A";
  rows[50].m = "-77";
  rows[101].d = ".";
  rows[101].m = "88";
  rows[kRows - 1].m = ".Z";
  rows[kRows - 1].s = "77.77";
  // A blank CLASS value with extremes: a level only under MISSING.
  rows[200].c = "";
  rows[200].s = "66.66";
  rows[200].m = "-55";
  // A FREQ of 0, below 1 and missing: the rows still count, "te" a level.
  rows[300].n = "0";
  rows[300].c = "te";
  rows[300].d = "-44.00000000001";
  rows[301].n = "0.5";
  rows[302].n = ".";
  rows[302].s = "-33.33";
  return rows;
}

std::string to_csv(const std::vector<Row>& rows) {
  std::ostringstream out;
  out << "y,c,s,d,m,n\n";
  for (size_t i = 0; i < rows.size(); ++i)
    out << i % 2 << ',' << rows[i].c << ',' << rows[i].s << ',' << rows[i].d << ',' << rows[i].m << ',' << rows[i].n << '\n';
  return out.str();
}

struct Span {
  double low = DBL_MAX, high = -DBL_MAX;
  void add(double x) {
    low = std::min(low, x);
    high = std::max(high, x);
  }
};

struct Found {
  std::vector<std::string> levels;   // of c
  std::vector<std::pair<double, double>> ranges;   // centre, half range of s d m
  int32_t workers = 0;
};

Found run(const std::string& csv, const std::string& statements, int threaded) {
  host::set_macro_number("_testthreadzlev", threaded);
  Found found;
  const e2e::StepRun step = e2e::run_setup(
      {{"d.csv", csv}}, "proc pelkanor data=d; " + statements, [&](ProcedureContext* context, ParseState*) {
        const DesignSpec* s = context->design->spec;
        for (int32_t i = 0; i < s->class_count; ++i) {
          const DesignVariable& v = s->classes[i];
          if (e2e::variable_name(v) != "c") continue;
          for (int32_t l = 0; l < v.level_count; ++l) {
            std::string text(v.level_texts[l], static_cast<size_t>(v.formatted_width));
            text.erase(text.find_last_not_of(' ') + 1);
            found.levels.push_back(text);
          }
        }
        for (const char* name : {"s", "d", "m"})
          for (int32_t k = 0; k < s->other_count; ++k)
            if (e2e::variable_name(s->others[k]) == name)
              found.ranges.emplace_back(s->others[k].centre, s->others[k].half_range);
        if (context->design->levelize != nullptr) found.workers = context->design->levelize->workers;
      });
  host::set_macro_number("_testthreadzlev", 0);
  EXPECT_TRUE(step.inspected) << step.dump();
  return found;
}

TEST(LevelRanges, OnlyRowsThatTakePartWidenTheRanges) {
  host::options::set("CPUCOUNT", "2");
  const std::vector<Row> rows = make_rows();
  const std::string csv = to_csv(rows);
  const struct {
    const char* statements;
    bool blank_level;
  } cases[] = {
      {"class c; freq n; model y = c s d m;", false},
      {"class c / missing; model y = c s d m;", true},
      {"class c; model y = s c m d;", false},
  };
  for (const auto& t : cases) {
    // Independently: the rows whose s, d, m are numbers and whose c is a
    // value (or MISSING), and what they hold.
    Span want[3];
    std::set<std::string> levels;
    for (const Row& r : rows) {
      const std::string* texts[] = {&r.s, &r.d, &r.m};
      bool present = t.blank_level || !r.c.empty();
      for (const std::string* x : texts) present = present && (*x)[0] != '.';
      if (!present) continue;
      for (int k = 0; k < 3; ++k) want[k].add(std::strtod(texts[k]->c_str(), nullptr));
      levels.insert(r.c);
    }
    for (int threaded : {0, 1}) {
      SCOPED_TRACE(std::string(t.statements) + (threaded ? " threaded" : " one thread"));
      const Found got = run(csv, t.statements, threaded);
      EXPECT_EQ(got.workers, threaded ? 4 : 0);
      EXPECT_EQ(got.levels, std::vector<std::string>(levels.begin(), levels.end()));
      ASSERT_EQ(got.ranges.size(), 3u);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(got.ranges[k].first, (want[k].high + want[k].low) * 0.5) << "variable " << k;
        EXPECT_EQ(got.ranges[k].second, (want[k].high - want[k].low) * 0.5) << "variable " << k;
      }
    }
  }
  host::options::reset_to_defaults();
}

}  // namespace
