// End-to-end design rows: the model  x A B A*B x*A B(A)  read from a CSV
// file through the real parser and data layer, its design rows under
// EFFECT, REFERENCE, GLM, ORTHPOLY, POLYNOMIAL and ORDINAL coding against
// R's model.matrix, the rows flagged unusable, the observed cells of a
// less-than-full-rank design, the standardized continuous values, the CLASS
// levels under ORDER=, REF= and DESCENDING with formatted values as the host
// formats them, and the unusable rows left out of an analysis run by vrel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/json_reader.h"
#include "module/model/design_row.h"
#include "module/model/design_records.h"
#include "tests/e2edesign/e2e_support.h"
#include "tests/design/model_matrices.h"
#include "tests/support/host_fixture.h"

namespace {

// Reference design matrices: tests/design/model_matrices.h, for the 12 usable
// rows of kModelCsv below (the same data as tests/design). The procedure's
// set-up removes the intercept function from the design, so our column j is
// R's column j + 1.
using namespace design_reference;

// x, A (character), B (numeric) and a binary response; row 13 has x
// missing, row 14 a blank A.
const char* kModelCsv =
    "y,x,A,B\n"
    "1,1.5,lo,1\n0,2.0,hi,2\n1,0.5,mid,1\n0,3.0,lo,10\n1,2.5,hi,1\n0,1.0,mid,2\n1,4.0,hi,10\n"
    "0,3.5,lo,2\n1,0.0,mid,1\n0,2.2,lo,1\n1,1.7,hi,2\n0,2.9,mid,2\n1,.,lo,1\n0,1.0,,2\n";
const double kX[] = {1.5, 2.0, 0.5, 3.0, 2.5, 1.0, 4.0, 3.5, 0.0, 2.2, 1.7, 2.9};

std::vector<std::string> function_names(const DesignSpec* s) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < s->function_count; ++i) out.emplace_back(s->functions[i].name);
  return out;
}

std::vector<std::string> levels(const DesignVariable& v) {
  std::vector<std::string> out;
  for (int32_t l = 0; l < v.level_count; ++l) {
    std::string t(v.level_texts[l], static_cast<size_t>(v.formatted_width));
    out.push_back(t.erase(t.find_last_not_of(' ') + 1));
  }
  return out;
}

const DesignVariable* find_class(const DesignSpec* s, const std::string& name) {
  for (int32_t i = 0; i < s->class_count; ++i)
    if (e2e::variable_name(s->classes[i]) == name) return &s->classes[i];
  return nullptr;
}

TEST(CsvDesign, RowsUnderEachCodingEqualR) {
  struct Case {
    const char* param;
    const std::vector<double>* expected;
    int32_t r_columns;
    std::vector<int32_t> widths;  // columns of x, A, B, A*B, x*A, B(A)
  };
  const Case cases[] = {
      {"EFFECT", &kDesignEffect, 18, {1, 2, 2, 4, 2, 6}},
      {"REFERENCE", &kDesignReference, 18, {1, 2, 2, 4, 2, 6}},
      // Less than full rank: every level, and A*B and B(A) only for the 8
      // observed cells ((mid, 10) never occurs).
      {"GLM", &kDesignGlm, 27, {1, 3, 3, 8, 3, 8}},
      {"ORTHPOLY", &kDesignOrthPoly, 18, {1, 2, 2, 4, 2, 6}},
      {"POLYNOMIAL", &kDesignPolynomial, 18, {1, 2, 2, 4, 2, 6}},
      {"ORDINAL", &kDesignOrdinal, 18, {1, 2, 2, 4, 2, 6}},
  };
  for (const Case& c : cases) {
    const std::string step = std::string("proc pelkanor data=d; class A B / param=") + c.param +
                             "; model y = x A B A*B x*A B(A);";
    const e2e::StepRun run = e2e::run_setup({{"d.csv", kModelCsv}}, step, [&](ProcedureContext* context, ParseState*) {
      DesignObject* d = context->design;
      DesignSpec* s = d->spec;
      ASSERT_EQ(function_names(s), (std::vector<std::string>{"x", "A", "B", "A*B", "x*A", "B(A)"})) << c.param;
      ASSERT_EQ(s->total_columns, c.r_columns - 1) << c.param;
      int32_t first = 0;
      for (int32_t f = 0; f < s->function_count; ++f) {
        EXPECT_EQ(s->functions[f].first_column, first) << c.param << " " << f;
        EXPECT_EQ(s->functions[f].column_count, c.widths[static_cast<size_t>(f)]) << c.param << " " << f;
        first += c.widths[static_cast<size_t>(f)];
      }
      // Continuous values are standardized by the centre and half range of
      // x (0 to 4 in the data: centre 2, half range 2); compared with R on
      // the raw values, then checked standardized.
      ASSERT_NE(s->other_count, 0);
      EXPECT_EQ(s->others[0].centre, 2.0);
      EXPECT_EQ(s->others[0].half_range, 2.0);
      std::vector<double> row(static_cast<size_t>(s->total_columns));
      const int32_t n = s->total_columns;
      for (const bool raw : {true, false}) {
        if (raw) s->flags |= kSpecRawContinuous;
        else s->flags &= static_cast<uint8_t>(~kSpecRawContinuous);
        d->start_callback(d);
        for (int32_t i = 0; i < 12; ++i) {
          ASSERT_TRUE(d->next_callback(d)) << c.param << " row " << i;
          ASSERT_EQ(map_observation_levels(d, nullptr, nullptr, nullptr), 0) << c.param << " row " << i;
          std::fill(row.begin(), row.end(), std::nan(""));  // every column is written
          compute_design_row(d, nullptr, nullptr, row.data());
          for (int32_t k = 0; k < n; ++k) {
            double expected = (*c.expected)[static_cast<size_t>(i * c.r_columns + k + 1)];
            // Standardized: the x column is (x - 2) / 2 and the x*A columns
            // that times A's coded columns (R's columns 2.. of A).
            const double xs = (kX[i] - 2) / 2;
            const int32_t xa_first = first - c.widths[5] - c.widths[4];
            if (!raw && k == 0) expected = xs;
            if (!raw && k >= xa_first && k < xa_first + c.widths[4])
              expected = xs * (*c.expected)[static_cast<size_t>(i * c.r_columns + 2 + (k - xa_first))];
            EXPECT_NEAR(row[static_cast<size_t>(k)], expected, 1e-13)
                << c.param << (raw ? " raw" : " standardized") << " row " << i << " column " << k;
          }
        }
        // x missing (0x10) in two functions that use it (0x20, and 0x02 an
        // explanatory value missing); A blank: not a level (0x08).
        ASSERT_TRUE(d->next_callback(d));
        EXPECT_EQ(map_observation_levels(d, nullptr, nullptr, nullptr), 0x32) << c.param;
        ASSERT_TRUE(d->next_callback(d));
        EXPECT_EQ(map_observation_levels(d, nullptr, nullptr, nullptr), 0x2A) << c.param;
        EXPECT_FALSE(d->next_callback(d)) << c.param;
      }
    });
    EXPECT_TRUE(run.inspected) << c.param << run.dump();
    EXPECT_EQ(run.status, 0) << c.param << run.dump();
  }
}

std::vector<int32_t> table(const int32_t* t, int64_t entries) {
  return t == nullptr ? std::vector<int32_t>{} : std::vector<int32_t>(t, t + entries);
}

TEST(CsvDesign, ObservedCellsOfALessThanFullRankDesign) {
  const e2e::StepRun run = e2e::run_setup(
      {{"d.csv", kModelCsv}}, "proc pelkanor data=d; class A B / param=glm; model y = x A B A*B x*A B(A);",
      [](ProcedureContext* context, ParseState*) {
        const DesignSpec* s = context->design->spec;
        ASSERT_EQ(s->function_count, 6);
        EXPECT_EQ(s->flags & kSpecFullRank, 0);
        // (A, B) level pairs in ascending order; (mid, 10) = (2, 2) never occurs.
        const DesignFunction& ab = s->functions[3];
        ASSERT_EQ(ab.observed_cell_count, 8);
        EXPECT_EQ(table(ab.observed_cells, 16), (std::vector<int32_t>{0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 2, 2, 0, 2, 1}));
        // Nested: the nesting level A leads the key; rows hold (B, A).
        const DesignFunction& nested = s->functions[5];
        ASSERT_EQ(nested.observed_cell_count, 8);
        EXPECT_EQ(table(nested.observed_cells, 16), (std::vector<int32_t>{0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1, 0, 2, 1, 2}));
        const int32_t unobserved[] = {2, 2};
        EXPECT_EQ(find_cell_index(&ab, unobserved), 8);
      });
  EXPECT_TRUE(run.inspected) << run.dump();
}

// Levels from a CSV file: A character, B and N numeric without a format, F
// numeric with format 8.1 (the host writes -5 as "-5.0" and 2 as "2.0",
// right-aligned in 8 bytes, so by the formatted bytes 2.0 comes first).
// First occurrences: lo, hi, mid; frequencies lo 3, hi 2, mid 1 and of B
// 10 three times, 2 twice, 1 once.
const char* kLevelCsv =
    "y,x,A,B,N,F\n"
    "1,1.5,lo,1,-5,-5\n0,2.0,hi,2,2,2\n1,0.5,lo,10,2,2\n0,3.0,mid,10,-5,-5\n1,2.5,hi,10,2,2\n0,1.0,lo,2,2,2\n";
const char* kLevelMeta = "var.F.format=8.1\n";

TEST(CsvDesign, LevelOrderAndReferenceOnCsvData) {
  struct Expect {
    const char* variable;
    std::vector<std::string> levels;
    int32_t ref;
  };
  struct Case {
    const char* options;
    std::vector<Expect> expect;
  };
  const Case cases[] = {
      // Defaults: formatted order; unformatted numbers by value, a format's
      // values by their bytes as written; the reference level last.
      {"class A B N F;",
       {{"A", {"hi", "lo", "mid"}, 2}, {"B", {"1", "2", "10"}, 2}, {"N", {"-5", "2"}, 1}, {"F", {"2.0", "-5.0"}, 1}}},
      {"class A(order=data) B(order=freq) F(order=internal);",
       {{"A", {"lo", "hi", "mid"}, 2}, {"B", {"10", "2", "1"}, 2}, {"F", {"-5.0", "2.0"}, 1}}},
      {"class A(order=data descending) B(descending) F(descending);",
       {{"A", {"mid", "hi", "lo"}, 2}, {"B", {"10", "2", "1"}, 2}, {"F", {"-5.0", "2.0"}, 1}}},
      {"class A(order=freq) B(order=freq descending);", {{"A", {"lo", "hi", "mid"}, 2}, {"B", {"1", "2", "10"}, 2}}},
      // REF= by formatted value (trailing blanks ignored), FIRST.
      {"class A(ref='lo ') B(ref=first) F(ref='-5.0');",
       {{"A", {"hi", "lo", "mid"}, 1}, {"B", {"1", "2", "10"}, 0}, {"F", {"2.0", "-5.0"}, 1}}},
      // Less than full rank: the reference level moves last, its index kept.
      {"class A(ref='hi') B(ref=first) / param=glm;", {{"A", {"lo", "mid", "hi"}, 0}, {"B", {"2", "10", "1"}, 0}}},
  };
  for (const Case& c : cases) {
    const std::string step = std::string("proc pelkanor data=d; ") + c.options + " model y = x A B N F;";
    const e2e::StepRun run = e2e::run_setup({{"d.csv", kLevelCsv}, {"d.csv.meta", kLevelMeta}}, step,
                                            [&](ProcedureContext* context, ParseState*) {
      for (const Expect& e : c.expect) {
        const DesignVariable* v = find_class(context->design->spec, e.variable);
        ASSERT_NE(v, nullptr) << c.options << " " << e.variable;
        EXPECT_EQ(levels(*v), e.levels) << c.options << " " << e.variable;
        EXPECT_EQ(v->ref_index, e.ref) << c.options << " " << e.variable;
      }
    });
    EXPECT_TRUE(run.inspected) << c.options << run.dump();
  }
  // A REF= value that is no level: the message and a failed step.
  const e2e::StepRun bad = e2e::run_setup({{"d.csv", kLevelCsv}}, "proc pelkanor data=d; class A(ref='nosuch'); model y = A;", nullptr);
  EXPECT_FALSE(bad.inspected);
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.count(172, 394), 1) << bad.dump();
}

// Weight, frequency and response checks of the observation flags.
TEST(CsvDesign, UnusableWeightsFrequenciesAndResponses) {
  const char* csv =
      "y,x,A,w,n\n"
      "1,1,lo,1,1\n0,2,hi,.,1\n1,3,lo,0,1\n0,1,hi,-1,1\n1,2,lo,1,0\n0,3,hi,1,0.5\n.,2,lo,1,1\n1,4,hi,2,2\n";
  // Missing, zero or negative weight; zero frequency (0.5 passes here);
  // missing response.
  const int32_t expected[] = {0, 0x01, 0x01, 0x01, 0x01, 0, 0x04, 0};
  const e2e::StepRun run = e2e::run_setup(
      {{"d.csv", csv}}, "proc pelkanor data=d; class A; weight w; freq n; model y = x A;", [&](ProcedureContext* c, ParseState*) {
        DesignObject* d = c->design;
        ASSERT_EQ(d->response_count, 1);
        d->start_callback(d);
        for (int32_t i = 0; i < 8; ++i) {
          ASSERT_TRUE(d->next_callback(d)) << i;
          double response = -7, weight = -7, frequency = -7;
          EXPECT_EQ(map_observation_levels(d, &response, &weight, &frequency), expected[i]) << "row " << i;
          // Without the pointers the weight and frequency are not checked;
          // the response, mapped to its levels like a CLASS variable, still
          // marks row 6.
          EXPECT_EQ(map_observation_levels(d, nullptr, nullptr, nullptr), i == 6 ? 0x04 : 0) << "row " << i;
        }
        EXPECT_FALSE(d->next_callback(d));
      });
  EXPECT_TRUE(run.inspected) << run.dump();
}

// Through vrel: the two unusable rows of the model data are left out of the
// analysis and counted.
TEST(CsvDesign, UnusableRowsAreLeftOutOfTheAnalysis) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/d.csv", kModelCsv);
  qor_test::write_file(dir + "/p.vrel", "proc pelkanor data=d; class A B; model y = x A B;\nrun;\n");
  qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json " + dir + "/p.vrel");
  const std::string json = qor_test::read_file(dir + "/r.json");
  std::filesystem::remove_all(dir);
  // Rows of the NObs table: label, count, frequency sum.
  std::vector<std::vector<std::string>> rows;
  const qor_json::Value report = qor_json::parse(json);
  for (const auto& table : report["tables"].items)
    if (table["name"].text == "NObs")
      for (const auto& row : table["rows"].items)
        rows.push_back({row[0].text, std::to_string(static_cast<int>(row[1].number)),
                        std::to_string(static_cast<int>(row[2].number))});
  const std::vector<std::vector<std::string>> expected = {{"Number of Observations Read", "14", "14"},
                                                          {"Number of Observations Used", "12", "14"}};
  EXPECT_EQ(rows, expected) << json.substr(0, 2000);
}

}  // namespace
