// Estimability of the consumers that test rows of the parameters: the Type 3
// (joint) tests of a conditional (STRATA) fit, TEST statements, and odds
// ratios, SCORE and OUTPUT after effect selection. Each case runs under EFFECT, REF and GLM
// coding: the same rows are not determined under every coding, and the
// determined ones agree with each other and with R (survival::clogit,
// glm), whose values are stored below.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

constexpr double kNot = NAN;  // not determined: a missing statistic
const char* const kCodings[] = {"EFFECT", "REF", "GLM"};

struct Expected {
  const char* table;  // table names, '|'-separated (the Type 3 table's name follows the coding)
  const char* key;    // key column
  const char* row;    // key text
  const char* column;
  double value;
};

struct Case {
  const char* name;
  const char* data;
  const char* head;          // {P} is the coding
  const char* by_coding[3];  // statements that name parameters, per coding
  std::vector<Expected> expected;
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

const qor_json::Value* find_table(const Report& r, const std::string& names) {
  size_t from = 0;
  for (;;) {
    const size_t bar = names.find('|', from);
    const std::string name = names.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    const std::vector<const qor_json::Value*> found = r.tables(name);
    if (!found.empty()) return found.back();
    if (bar == std::string::npos) return nullptr;
    from = bar + 1;
  }
}

const Case kCases[] = {
    // infert with g constant within every stratum: the conditional fit does
    // not determine g, so its Type 3 test has no degrees of freedom under
    // any coding; the interaction is tested on 2.
    {"type3 after STRATA",
     "inf",
     "class g indc / param={P};\nstrata stratum;\nmodel case(event='1') = g indc g*indc / gconv=1e-12;",
     {"", "", ""},
     {// f <- clogit(case ~ indc + indc:g + strata(stratum)); i <- the two
      // estimated indc:g terms; t(b[i]) %*% solve(V[i,i]) %*% b[i]
      {"ModelANOVA|Type3Analysis", "Effect", "g", "DF", 0},
      {"ModelANOVA|Type3Analysis", "Effect", "g", "WaldChiSq", kNot},
      {"ModelANOVA|Type3Analysis", "Effect", "g*indc", "DF", 2},
      {"ModelANOVA|Type3Analysis", "Effect", "g*indc", "WaldChiSq", 11.36481412}}},
    // inf2: the cell spc=s2 x indc=two is empty. indc none vs two at s2 is
    // not determined; at s0 it is (GLM's row loads on parameters set to 0).
    {"TEST after STRATA",
     "inf2",
     "class spc indc / param={P};\nstrata stratum;\nmodel case(event='1') = spc indc spc*indc / gconv=1e-12;",
     {"at_s2: test 2*indcnone + indcone - 2*spcs0indcnone - spcs0indcone - 2*spcs1indcnone - spcs1indcone = 0;\n"
      "at_s0: test 2*indcnone + indcone + 2*spcs0indcnone + spcs0indcone = 0;",
      "at_s2: test indcnone = 0;\nat_s0: test indcnone + spcs0indcnone = 0;",
      "at_s2: test indcnone - indctwo + spcs2indcnone = 0;\n"
      "at_s0: test indcnone - indctwo + spcs0indcnone - spcs0indctwo = 0;"},
     {// (wald(f, s0none - s0two) of tests/reference/estimability_strata.R:
      // -2.822326297 / 0.8015050355)^2
      {"TestStmts", "Label", "at_s0", "WaldChiSq", 12.39943609},
      {"TestStmts", "Label", "at_s0", "DF", 1},
      {"TestStmts", "Label", "at_s2", "WaldChiSq", kNot},
      {"TestStmts", "Label", "at_s2", "DF", 0}}},
    // inf2 without strata: backward selection drops spc*indc (whose cell
    // s2 x two is empty) and indc; the odds ratios of spc are those of the
    // chosen model. exp(-coef(glm(case ~ spc, binomial))[2:3]) and their
    // ratio.
    {"ODDSRATIO after selection",
     "inf2",
     "class spc indc / param={P};\nmodel case(event='1') = spc indc spc*indc / selection=backward;\noddsratio spc;",
     {"", "", ""},
     {{"OddsRatiosWald", "Effect", "spc s0 vs s2", "OddsRatioEst", 0.1238938053},
      {"OddsRatiosWald", "Effect", "spc s1 vs s2", "OddsRatioEst", 0.1238938053 / 0.3197259492},
      {"OddsRatiosWald", "Effect", "spc s0 vs s1", "OddsRatioEst", 0.3197259492}}},
};

}  // namespace

TEST(EstimabilityConsumers, EveryCodingTestsTheSameDeterminedRows) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    for (int coding = 0; coding < 3; ++coding) {
      const std::string work = qor_test::make_temp_dir();
      const std::string root = QOR_SOURCE_DIR;
      qor_test::write_file(work + "/" + k.data + ".csv",
                           qor_test::read_file(root + "/tests/programs/data/" + k.data + ".csv"));
      const std::string program = replace_all("proc pelkanor data=" + std::string(k.data) + ";\n" + k.head + "\n" +
                                                  k.by_coding[coding] + "\nrun;\n",
                                              "{P}", kCodings[coding]);
      qor_test::write_file(work + "/p.vrel", program);
      const Report r = run_with_report(work + "/p.vrel", work, work + "/report.json");
      const std::string what = std::string(k.name) + " " + kCodings[coding];
      EXPECT_LE(r.exit_status, 1) << what << "\n" << r.log;
      EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << what << "\n" << r.log;
      for (const Expected& e : k.expected) {
        const qor_json::Value* t = find_table(r, e.table);
        if (t == nullptr) {
          ADD_FAILURE() << what << ": no table " << e.table;
          continue;
        }
        const int row = find_row(*t, e.key, e.row);
        if (row < 0) {
          ADD_FAILURE() << what << ": no row " << e.row << " in " << e.table;
          continue;
        }
        const double got = number(*t, static_cast<size_t>(row), e.column);
        const std::string where = what + ": " + e.row + " " + e.column;
        if (std::isnan(e.value)) EXPECT_TRUE(std::isnan(got)) << where << " is " << got;
        else expect_close(got, e.value, where, 1e-5);
      }
      std::filesystem::remove_all(work);
    }
  }
}

// SCORE after effect selection: a row in the cell s2 x two, which only the
// dropped spc*indc interaction lacks, is scored by the chosen model under
// every coding. predict(glm(case ~ spc, binomial, inf2),
// data.frame(spc = c("s2", "s0")), type = "response").
TEST(EstimabilityConsumers, ScoringAfterSelectionUsesTheChosenModel) {
  const double expected[] = {0.6666666667, 0.1985815603};
  for (const char* coding : kCodings) {
    const std::string work = qor_test::make_temp_dir();
    const std::string root = QOR_SOURCE_DIR;
    qor_test::write_file(work + "/inf2.csv", qor_test::read_file(root + "/tests/programs/data/inf2.csv"));
    qor_test::write_file(work + "/new.csv", "case,indc,spc\n1,two,s2\n0,none,s0\n");
    qor_test::write_file(work + "/p.vrel", "proc pelkanor data=inf2;\nclass spc indc / param=" + std::string(coding) +
                                               ";\nmodel case(event='1') = spc indc spc*indc / selection=backward;\n"
                                               "score data=new out=s;\nrun;\n");
    const Report r = run_with_report(work + "/p.vrel", work, work + "/report.json");
    EXPECT_EQ(r.exit_status, 0) << coding << "\n" << r.log;
    const std::string out = qor_test::read_file(work + "/s.csv");
    std::vector<std::vector<std::string>> rows;
    size_t from = 0;
    for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1)
      rows.push_back(qor_test::split_csv_line(out.substr(from, end - from)));
    ASSERT_EQ(rows.size(), 3u) << coding << "\n" << out;
    int p1 = -1;
    for (size_t k = 0; k < rows[0].size(); ++k)
      if (rows[0][k] == "P_1") p1 = static_cast<int>(k);
    ASSERT_GE(p1, 0) << out;
    for (size_t i = 0; i < 2; ++i)
      expect_close(std::atof(rows[i + 1][static_cast<size_t>(p1)].c_str()), expected[i],
                   std::string(coding) + " row " + std::to_string(i + 1), 1e-5);
    std::filesystem::remove_all(work);
  }
}

// OUTPUT after effect selection: the row y = ., x = 0.5, a = q, b = v lies
// in the cell (q, v), which only the dropped a*b lacks. The chosen model
// (Intercept and x) predicts it under every coding, in OUTPUT as in the
// step's SCORE. tests/reference/output_after_selection.R (its output
// beside it): glm(y ~ x) on og.csv, MASS::polr(factor(y) ~ x) on og_y3.csv.
TEST(EstimabilityConsumers, OutputAfterSelectionPredictsWithTheChosenModel) {
  struct Expected {
    const char* data;
    const char* response;
    size_t lines;                                        // OUTPUT lines per row: one per cumulative function
    std::vector<std::pair<const char*, double>> output;  // OUTPUT variables of the row's first line
    std::vector<std::pair<const char*, double>> scored;  // SCORE variables of the row
  };
  const Expected cases[] = {
      {"og", "y(event='1')", 1, {{"p", 0.690573280081}, {"xb", 0.802800798487}}, {{"P_1", 0.690573280081}}},
      {"og_y3", "y", 2,
       {{"IP_0", 0.0770227529361}, {"IP_1", 0.5501846212556}, {"IP_2", 0.3727926258083}, {"p", 0.0770227529361}},
       {{"P_0", 0.0770227529361}, {"P_1", 0.5501846212556}, {"P_2", 0.3727926258083}}},
  };
  for (const Expected& e : cases) {
    for (const char* coding : kCodings) {
      const std::string what = std::string(e.data) + " " + coding;
      const std::string work = qor_test::make_temp_dir();
      const std::string root = QOR_SOURCE_DIR;
      qor_test::write_file(work + "/" + e.data + ".csv",
                           qor_test::read_file(root + "/tests/programs/data/" + e.data + ".csv"));
      qor_test::write_file(work + "/p.vrel", std::string("proc pelkanor data=") + e.data + ";\nclass a b / param=" +
                                                 coding +
                                                 ";\nmodel " + e.response +
                                                 " = a b a*b x / selection=backward slstay=0.5 "
                                                 "gconv=1e-12;\noutput out=o p=p xbeta=xb predprobs=i;\n"
                                                 "score data=" + e.data + " out=s;\nrun;\n");
      const Report r = run_with_report(work + "/p.vrel", work, work + "/report.json");
      EXPECT_EQ(r.exit_status, 0) << what << "\n" << r.log;
      const qor_test::CsvData o = qor_test::read_csv(work + "/o.csv"), s = qor_test::read_csv(work + "/s.csv");
      std::filesystem::remove_all(work);
      // The row is the data set's 61st and last.
      const size_t lines = e.lines;
      ASSERT_EQ(o.rows.size(), 61 * lines) << what;
      ASSERT_EQ(s.rows.size(), 61u) << what;
      for (const auto& [name, value] : e.output) {
        const int at = o.column(name);
        ASSERT_GE(at, 0) << what << " " << name;
        expect_close(std::atof(o.rows[60 * lines][static_cast<size_t>(at)].c_str()), value, what + " OUTPUT " + name, 1e-6);
      }
      for (const auto& [name, value] : e.scored) {
        const int at = s.column(name);
        ASSERT_GE(at, 0) << what << " " << name;
        expect_close(std::atof(s.rows[60][static_cast<size_t>(at)].c_str()), value, what + " SCORE " + name, 1e-6);
      }
    }
  }
}
