// BY groups whose response levels differ: the first group lacks a level, a
// later group lacks one, or a later group is refused. Every output channel
// (OUTPUT, SCORE, INMODEL= scoring, OUTEST=, OUTMODEL=) carries each group's
// own fit under the right level names, and the channels agree with each
// other. Expected values: tests/reference/by_levels_reference.R (polr,
// multinom and glm fitted on each group alone), quoted as "## <tag>".
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();  // a missing value is expected

// A CSV data set as written: the header and the rows' fields.
struct Csv : qor_test::CsvData {
  std::string at(size_t row, const std::string& name) const {
    const int c = column(name);
    return c < 0 || row >= rows.size() || static_cast<size_t>(c) >= rows[row].size() ? "" : rows[row][c];
  }
};

bool missing_text(const std::string& v) { return v.empty() || v == "." || (v.size() == 2 && v[0] == '.'); }

double value(const std::string& v) { return missing_text(v) ? kAbsent : std::stod(v); }

struct ProgramRun {
  Report report;
  std::map<std::string, Csv> sets;  // data sets written, by name (absent when not written)
};

// Runs the program text with WORK holding copies of the named data files
// of tests/programs/data (under their own names); reads back the output
// data sets named.
ProgramRun run_text(const std::string& program, const std::vector<std::string>& data, const std::vector<std::string>& outputs,
             const std::map<std::string, std::string>& extra_files = {}) {
  namespace fs = std::filesystem;
  const std::string root = QOR_SOURCE_DIR;
  const std::string work = qor_test::make_temp_dir();
  for (const std::string& d : data) fs::copy_file(root + "/tests/programs/data/" + d + ".csv", work + "/" + d + ".csv");
  for (const auto& [name, text] : extra_files) qor_test::write_file(work + "/" + name, text);
  qor_test::write_file(work + "/prog.vrel", program);
  ProgramRun run;
  run.report = run_with_report(work + "/prog.vrel", work, work + "/report.json");
  for (const std::string& name : outputs)
    if (fs::exists(work + "/" + name + ".csv")) run.sets[name] = {qor_test::read_csv(work + "/" + name + ".csv")};
  fs::remove_all(work);
  return run;
}

void expect_number(const std::string& cell, double expected, double tol, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(missing_text(cell)) << what << ": " << cell;
    return;
  }
  ASSERT_FALSE(missing_text(cell)) << what;
  EXPECT_NEAR(std::stod(cell), expected, tol * std::max(1.0, std::fabs(expected))) << what;
}

// Expected probabilities of one row of a group: the row is the n-th of its
// group (from 1), or every row of the group whose `key` variable has the
// text `key_value` (n = 0).
struct RowExpectation {
  std::string group;
  int n;
  std::string key, key_value;
  std::vector<double> probabilities;  // one per level of the scenario, kAbsent for a level the group lacks
};

struct Scenario {
  std::string name;
  std::string data;       // data file (without .csv)
  std::string by;         // BY variable
  std::string statements; // CLASS, FREQ and MODEL statements of the fit
  int exit_status;
  std::string refused;    // the value of the refused group, or ""
  std::string refusal;    // text of its ERROR
  std::vector<std::string> levels;  // the step's response levels, in OUT= order
  std::vector<RowExpectation> rows;
  // Per group value: parameter name -> R's estimate (kAbsent: the column is
  // there and missing for the group).
  std::map<std::string, std::map<std::string, double>> estimates;
};

// The rows of `t` in the group whose BY variable has the text `group`.
std::vector<size_t> group_rows(const Csv& t, const std::string& by, const std::string& group) {
  std::vector<size_t> out;
  for (size_t i = 0; i < t.rows.size(); ++i)
    if (t.at(i, by) == group) out.push_back(i);
  return out;
}

// The fit with every channel, INMODEL= scoring of its stored model, and the
// same fit started from its OUTEST= data set (INEST=, no iteration).
std::string program_of(const Scenario& s) {
  std::string restart = s.statements;
  restart.replace(restart.find("gconv=1e-12;"), 12, "gconv=1e-12 maxiter=0;");
  return "proc pelkanor data=" + s.data + " outest=est outmodel=mod;\n by " + s.by + ";\n" + s.statements +
         "\n output out=o predprobs=(i);\n score data=" + s.data + " out=si clm;\nrun;\n" +
         "proc pelkanor inmodel=mod;\n by " + s.by + ";\n score data=" + s.data + " out=sm clm;\nrun;\n" +
         "proc pelkanor data=" + s.data + " inest=est outest=again noprint;\n by " + s.by + ";\n" + restart +
         "\nrun;\n";
}

const std::vector<Scenario>& scenarios() {
  // ## wines: the first group (cold) lacks rating 5, the second (warm) lacks 1.
  const std::vector<double> cold_no = {0.213552577665, 0.525470410382, 0.236476251423, 0.0245007605302, kAbsent};
  const std::vector<double> cold_yes = {0.0658533029533, 0.357831631435, 0.488104643766, 0.0882104218454, kAbsent};
  const std::vector<double> warm_no = {kAbsent, 0.266574328511, 0.455380103961, 0.196652657657, 0.0813929098703};
  const std::vector<double> warm_yes = {kAbsent, 0.0697653441882, 0.279095711853, 0.350728469502, 0.300410474457};
  auto reversed = [](std::vector<double> v) { return std::vector<double>(v.rbegin(), v.rend()); };
  // ## housb: generalized logits, reference Medium; Cont=Low lacks High.
  // Levels High, Low, Medium; the first two rows of each group.
  const std::vector<double> high1 = {0.397556415636, 0.319140983693, 0.283302600672};
  const std::vector<double> high2 = {0.385436614165, 0.323690844479, 0.290872541356};
  const std::vector<double> low1 = {kAbsent, 0.786645074985, 1 - 0.786645074985};
  const std::vector<double> low2 = {kAbsent, 0.363588620572, 1 - 0.363588620572};
  static const std::vector<Scenario> all = {
      {"first group lacks a level (cumulative)", "by_wines", "temp",
       "class contact / param=ref; model rating = contact / gconv=1e-12;", 0, "", "",
       {"1", "2", "3", "4", "5"},
       {{"cold", 0, "contact", "no", cold_no},
        {"cold", 0, "contact", "yes", cold_yes},
        {"warm", 0, "contact", "no", warm_no},
        {"warm", 0, "contact", "yes", warm_yes}},
       {{"cold",
         {{"Intercept_1", -2.65220390344}, {"Intercept_2", -0.307664400322}, {"Intercept_3", 2.3356841202},
          {"Intercept_4", kAbsent}, {"contactno", 1.34856110112}}},
        {"warm",
         {{"Intercept_1", kAbsent}, {"Intercept_2", -2.59029948753}, {"Intercept_3", -0.624049328309},
          {"Intercept_4", 0.845343983321}, {"contactno", 1.57822634006}}}}},
      // DESCENDING: the same probabilities; the intercepts of the reversed
      // order are R's with the sign turned.
      {"first group lacks the first level (cumulative, DESCENDING)", "by_wines", "temp",
       "class contact / param=ref; model rating(descending) = contact / gconv=1e-12;", 0, "", "",
       {"5", "4", "3", "2", "1"},
       {{"cold", 0, "contact", "no", reversed(cold_no)},
        {"cold", 0, "contact", "yes", reversed(cold_yes)},
        {"warm", 0, "contact", "no", reversed(warm_no)},
        {"warm", 0, "contact", "yes", reversed(warm_yes)}},
       {{"cold",
         {{"Intercept_5", kAbsent}, {"Intercept_4", -2.3356841202}, {"Intercept_3", 0.307664400322},
          {"Intercept_2", 2.65220390344}, {"contactno", -1.34856110112}}},
        {"warm",
         {{"Intercept_5", -0.845343983321}, {"Intercept_4", 0.624049328309}, {"Intercept_3", 2.59029948753},
          {"Intercept_2", kAbsent}, {"contactno", -1.57822634006}}}}},
      // ## bwm: generalized logits; the first group (A) lacks bwtc = 2.
      {"first group lacks a level (generalized logit)", "by_bwm", "grp",
       "model bwtc = lwt / link=glogit gconv=1e-12;", 0, "", "",
       {"1", "2", "3"},
       {{"A", 1, "", "", {0.176524681048, kAbsent, 1 - 0.176524681048}},
        {"A", 2, "", "", {0.165540396399, kAbsent, 1 - 0.165540396399}},
        {"B", 1, "", "", {0.226682628702, 0.215563846576, 0.557753524722}},
        {"B", 2, "", "", {0.326429788779, 0.214181659780, 0.459388551441}}},
       {{"A",
         {{"Intercept_1", 2.0441266656334}, {"Intercept_2", kAbsent}, {"lwt_1", -0.0193740515747},
          {"lwt_2", kAbsent}}},
        {"B",
         {{"Intercept_1", 1.805762981220}, {"Intercept_2", -0.042029775776}, {"lwt_1", -0.01745889810504},
          {"lwt_2", -0.00586213057791}}}}},
      {"a later group lacks a level (generalized logit)", "by_housb", "Cont",
       "freq Freq; model Sat = x / link=glogit gconv=1e-12;", 0, "", "",
       {"High", "Low", "Medium"},
       {{"High", 1, "", "", high1}, {"High", 2, "", "", high2}, {"Low", 1, "", "", low1}, {"Low", 2, "", "", low2}},
       {{"High",
         {{"Intercept_High", 0.397309116701}, {"Intercept_Low", 0.131577780344}, {"x_High", 0.0579087656088},
          {"x_Low", 0.0123370363942}}},
        {"Low",
         {{"Intercept_High", kAbsent}, {"Intercept_Low", 0.599279783900}, {"x_High", kAbsent},
          {"x_Low", -0.839928910061}}}}},
      // ## housb order=data: the step's order is the data's (Low, Medium,
      // High); Cont=Low lacks the last level. One intercept per response
      // function in OUTEST=, none for the last level.
      {"a later group lacks the last level (cumulative, ORDER=DATA)", "by_housb", "Cont",
       "freq Freq; model Sat(order=data) = x / gconv=1e-12;", 0, "", "",
       {"Low", "Medium", "High"},
       {{"High", 1, "", "", {0.321995378880, 0.277701312179, 0.400303308941}},
        {"High", 2, "", "", {0.330285053792, 0.278431927719, 0.391283018489}},
        {"Low", 1, "", "", {0.786645075642, 1 - 0.786645075642, kAbsent}},
        {"Low", 2, "", "", {0.363588625447, 1 - 0.363588625447, kAbsent}}},
       {{"High", {{"Intercept_Low", -0.783099768527}, {"Intercept_Medium", 0.365718621446}, {"x", -0.0381018405316}}},
        {"Low", {{"Intercept_Low", 0.599279794304}, {"Intercept_Medium", kAbsent}, {"x", -0.839928902332}}}}},
      // ORDER=FREQ: Cont=High ranks High first, the whole data Low, Medium,
      // High; every group takes the whole data's order, so the values are
      // those of the ORDER=DATA case above (## housb order=data).
      {"a group ranks the levels otherwise (cumulative, ORDER=FREQ)", "by_housb", "Cont",
       "freq Freq; model Sat(order=freq) = x / gconv=1e-12;", 0, "", "",
       {"Low", "Medium", "High"},
       {{"High", 1, "", "", {0.321995378880, 0.277701312179, 0.400303308941}},
        {"Low", 1, "", "", {0.786645075642, 1 - 0.786645075642, kAbsent}}},
       {{"High", {{"Intercept_Low", -0.783099768527}, {"Intercept_Medium", 0.365718621446}, {"x", -0.0381018405316}}},
        {"Low", {{"Intercept_Low", 0.599279794304}, {"Intercept_Medium", kAbsent}, {"x", -0.839928902332}}}}},
      // ## bwtht order=freq: ht=1 has more low=1 than low=0; its event is
      // still low=0, the first level of the whole data's order.
      {"a binary group whose majority differs (ORDER=FREQ)", "by_bwtht", "ht",
       "model low(order=freq) = lwt10 / gconv=1e-12;", 0, "", "",
       {"0", "1"},
       {{"0", 1, "", "", {0.879713777028, 1 - 0.879713777028}}, {"1", 1, "", "", {0.207539153523, 1 - 0.207539153523}}},
       {{"0", {{"Intercept", -1.54286036828}, {"lwt10", 0.194097960182}}},
        {"1", {{"Intercept", -2.82630098687}, {"lwt10", 0.156471357997}}}}},
      // ## hous type order=freq: a CLASS variable under ORDER=FREQ that
      // Cont=High ranks otherwise; both groups take the whole data's order.
      {"a group ranks a CLASS variable's levels otherwise (ORDER=FREQ)", "by_hous", "Cont",
       "freq Freq; class Type(order=freq) / param=ref; model Sat = Type / gconv=1e-12;", 0, "", "",
       {"High", "Low", "Medium"},
       {{"Low", 0, "Type", "Apartment", {0.367913620045, 0.371566074804, 0.260520305152}},
        {"Low", 0, "Type", "Atrium", {0.357489616199, 0.373208466642, 0.26930191716}},
        {"High", 0, "Type", "Apartment", {0.425637880626, 0.316339655252, 0.258022464122}},
        {"High", 0, "Type", "Atrium", {0.371712145427, 0.324867876879, 0.303419977695}}},
       {{"Low",
         {{"Intercept_High", -0.586276662084}, {"Intercept_Low", 0.998167236223}, {"TypeApartment", 0.0450987826081},
          {"TypeTower", 0.3124324872396}, {"TypeTerrace", -0.0396380809395}}},
        {"High",
         {{"Intercept_High", -0.524878676488}, {"Intercept_Low", 0.831064767853}, {"TypeApartment", 0.225207548390},
          {"TypeTower", 0.580762643250}, {"TypeTerrace", -0.271891107764}}}}},
      // REF= names the level that Cont=Low lacks: that group is refused.
      // The estimates with reference High are R's differences of the
      // reference-Medium coefficients above.
      {"a later group is refused for its REF= level", "by_housb", "Cont",
       "freq Freq; model Sat(ref='High') = x / link=glogit gconv=1e-12;", 2, "Low",
       "ERROR: The REF= value of variable Sat is not one of its levels.",
       {"High", "Low", "Medium"},
       {{"High", 1, "", "", high1}, {"High", 2, "", "", high2}},
       {{"High",
         {{"Intercept_Low", 0.131577780344 - 0.397309116701}, {"Intercept_Medium", -0.397309116701},
          {"x_Low", 0.0123370363942 - 0.0579087656088}, {"x_Medium", -0.0579087656088}}}}},
      // ## bwtxr: every low of smoke = 1 is missing.
      {"a later group has no valid observation", "by_bwtxr", "smoke", "model low = lwt10 / gconv=1e-12;", 2, "1",
       "ERROR: No valid observations are found",
       {"0", "1"},
       {{"0", 1, "", "", {0.91796273187, 1 - 0.91796273187}}, {"0", 2, "", "", {0.854464029238, 1 - 0.854464029238}}},
       {{"0", {{"Intercept", -1.93233645772}, {"lwt10", 0.238863715221}}}}},
  };
  return all;
}

}  // namespace

// For every scenario: OUTPUT holds each group's own probabilities under the
// names of their levels (missing for a level the group lacks, every value
// missing in a refused group); the in-step SCORE equals OUTPUT; INMODEL=
// scoring equals the in-step SCORE column by column (a group without a
// stored model is named in a warning, and its rows follow the others with
// missing predictions, as the in-step SCORE writes them); OUTEST= holds each
// group's own estimates, one column per parameter, and reads back as the
// INEST= of the same step.
TEST(ByLevels, EveryChannelCarriesEachGroupsOwnFit) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    const ProgramRun run = run_text(program_of(s), {s.data}, {s.data, "o", "si", "sm", "est", "mod", "again"});
    const Report& r = run.report;
    ASSERT_EQ(r.exit_status, s.exit_status) << r.log;
    ASSERT_FALSE(r.json.is_null()) << "no JSON report";
    if (!s.refusal.empty()) {
      EXPECT_NE(r.log.find(s.refusal), std::string::npos) << r.log;
    }
    for (const char* name : {"o", "si", "sm", "est", "mod", "again"}) ASSERT_TRUE(run.sets.count(name)) << name << "\n" << r.log;
    const Csv& input = run.sets.at(s.data);
    const Csv& out = run.sets.at("o");
    const Csv& in_step = run.sets.at("si");
    const Csv& stored = run.sets.at("sm");

    // OUTPUT: one row per observation, each group's own probabilities.
    ASSERT_EQ(out.rows.size(), input.rows.size());
    for (const std::string& level : s.levels) ASSERT_GE(out.column("IP_" + level), 0) << "IP_" << level;
    for (const RowExpectation& e : s.rows) {
      const std::vector<size_t> rows = group_rows(out, s.by, e.group);
      ASSERT_FALSE(rows.empty()) << e.group;
      int checked = 0;
      for (size_t k = 0; k < rows.size(); ++k) {
        if (e.n > 0 ? static_cast<int>(k) + 1 != e.n : out.at(rows[k], e.key) != e.key_value) continue;
        ++checked;
        for (size_t l = 0; l < s.levels.size(); ++l)
          expect_number(out.at(rows[k], "IP_" + s.levels[l]), e.probabilities[l], 1e-6,
                        e.group + " row " + std::to_string(k + 1) + " IP_" + s.levels[l]);
      }
      EXPECT_GT(checked, 0) << e.group;
    }
    if (!s.refused.empty()) {
      const std::vector<size_t> rows = group_rows(out, s.by, s.refused);
      EXPECT_FALSE(rows.empty());
      for (size_t i : rows)
        for (const std::string& level : s.levels)
          EXPECT_TRUE(missing_text(out.at(i, "IP_" + level))) << "refused row " << i << " IP_" << level;
    }

    // SCORE of the fitting data equals OUTPUT.
    ASSERT_EQ(in_step.rows.size(), input.rows.size());
    for (size_t i = 0; i < in_step.rows.size(); ++i)
      for (const std::string& level : s.levels) {
        const std::string a = in_step.at(i, "P_" + level), b = out.at(i, "IP_" + level);
        if (missing_text(b)) {
          EXPECT_TRUE(missing_text(a)) << "row " << i << " P_" << level;
        } else {
          expect_number(a, std::stod(b), 1e-12, "row " + std::to_string(i) + " P_" + level);
        }
      }

    // INMODEL= scoring equals the in-step SCORE, column by column; the
    // refused group has no stored model: a warning names it, and its rows
    // come last, unscored as in the step.
    EXPECT_EQ(stored.header, in_step.header);
    size_t j = 0;
    for (size_t i = 0; i < in_step.rows.size(); ++i) {
      if (!s.refused.empty() && in_step.at(i, s.by) == s.refused) continue;
      ASSERT_LT(j, stored.rows.size());
      EXPECT_EQ(stored.rows[j], in_step.rows[i]) << "row " << i;
      ++j;
    }
    for (size_t i = 0; i < in_step.rows.size(); ++i) {
      if (s.refused.empty() || in_step.at(i, s.by) != s.refused) continue;
      ASSERT_LT(j, stored.rows.size());
      EXPECT_EQ(stored.rows[j], in_step.rows[i]) << "refused row " << i;
      ++j;
    }
    EXPECT_EQ(j, stored.rows.size());
    if (!s.refused.empty()) {
      EXPECT_NE(r.log.find("WARNING: The BY group " + s.by + "=" + s.refused + " of the SCORE data set"),
                std::string::npos)
          << r.log;
    }

    // OUTEST=: each group's own estimates, missing for the parameters of
    // levels it lacks; a refused group has no row.
    const Csv& est = run.sets.at("est");
    for (const auto& [group, parameters] : s.estimates) {
      const std::vector<size_t> rows = group_rows(est, s.by, group);
      ASSERT_EQ(rows.size(), 1u) << group;
      for (const auto& [name, expected] : parameters) {
        ASSERT_GE(est.column(name), 0) << name;
        expect_number(est.at(rows[0], name), expected, 1e-5, group + " " + name);
      }
    }
    // One column per parameter of the step: no column beyond those named.
    for (const std::string& h : est.header) {
      if (h.rfind("Intercept", 0) != 0) continue;
      bool named = false;
      for (const auto& [group, parameters] : s.estimates) named = named || parameters.count(h) > 0;
      EXPECT_TRUE(named) << "OUTEST= column " << h;
    }

    // INEST=: the OUTEST= data set reads back, each group starting from
    // its own row (without iterations its estimates are those rows).
    const Csv& again = run.sets.at("again");
    EXPECT_EQ(again.header, est.header);
    for (const auto& [group, parameters] : s.estimates) {
      const std::vector<size_t> a = group_rows(again, s.by, group), b = group_rows(est, s.by, group);
      ASSERT_EQ(a.size(), 1u) << group;
      for (const auto& [name, expected] : parameters) EXPECT_EQ(again.at(a[0], name), est.at(b[0], name)) << group << " " << name;
    }

    // OUTMODEL=: the stored response levels are the step's.
    const Csv& mod = run.sets.at("mod");
    std::vector<std::string> stored_levels;
    for (size_t i = 0; i < mod.rows.size(); ++i)
      if (mod.at(i, "_TYPE_") == "T" && value(mod.at(i, "_CATIDX_")) >= 0) stored_levels.push_back(mod.at(i, "_CATEGORY_"));
    EXPECT_EQ(stored_levels, s.levels);
  }
}

// EVENT= names a level that one BY group lacks: that group alone is ended
// with the message naming the group's levels; the group that was fitted
// keeps its OUTPUT and SCORE rows, the ended group's rows are missing.
TEST(ByLevels, AnEventLevelThatAGroupLacksEndsThatGroupOnly) {
  const ProgramRun run = run_text(
      "proc pelkanor data=by_housb;\n by Cont; freq Freq;\n model Sat(event='High') = x / gconv=1e-12;\n"
      " output out=o predprobs=(i);\n score data=by_housb out=s;\nrun;\n",
      {"by_housb"}, {"o", "s"});
  const Report& r = run.report;
  EXPECT_EQ(r.exit_status, 2) << r.log;
  EXPECT_NE(r.log.find("ERROR: The EVENT= value High is not a level of the response."), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("NOTE: The levels of the response are: Low, Medium."), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("was not replaced"), std::string::npos) << r.log;
  ASSERT_TRUE(run.sets.count("o") && run.sets.count("s")) << r.log;
  // ## housb event High row 1 (levels High, Low, Medium).
  const double first[] = {0.398252166144, 0.316779714037, 0.284968119819};
  const char* levels[] = {"High", "Low", "Medium"};
  for (const char* name : {"o", "s"}) {
    const Csv& t = run.sets.at(name);
    const std::string prefix = std::string(name) == "o" ? "IP_" : "P_";
    const std::vector<size_t> high = group_rows(t, "Cont", "High"), low = group_rows(t, "Cont", "Low");
    ASSERT_FALSE(high.empty());
    ASSERT_FALSE(low.empty());
    for (int l = 0; l < 3; ++l) expect_number(t.at(high[0], prefix + levels[l]), first[l], 1e-6, name + prefix + levels[l]);
    for (size_t i : low)
      for (const char* level : levels) EXPECT_TRUE(missing_text(t.at(i, prefix + level))) << name << " row " << i;
  }
}

// Without BY groups, a conditional (STRATA) selection that keeps no effect
// stops as a STRATA model without effects does: the ERROR, a failed step
// and the output data sets left as they were (no empty OUT= written with
// success).
TEST(ByLevels, AConditionalSelectionThatKeepsNoEffectStops) {
  for (const char* method : {"forward slentry=0.0001", "backward slstay=0.0001"}) {
    SCOPED_TRACE(method);
    const ProgramRun run = run_text(std::string("proc pelkanor data=by_cs3s outest=e;\n strata st;\n"
                                                " model y(event='1') = s / selection=") +
                                        method + ";\n output out=p p=p;\nrun;\n",
                                    {"by_cs3s"}, {"p", "e"}, {{"p.csv", "old\n1\n"}, {"e.csv", "old\n1\n"}});
    const Report& r = run.report;
    EXPECT_EQ(r.exit_status, 2) << r.log;
    EXPECT_NE(r.log.find("ERROR: The effect selection kept no effect, and the conditional (STRATA) analysis needs at "
                         "least one explanatory effect: no conditional model is reported."),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find("WARNING: Data set WORK.P was not replaced because the step failed."), std::string::npos)
        << r.log;
    for (const char* name : {"p", "e"}) {
      ASSERT_TRUE(run.sets.count(name));
      EXPECT_EQ(run.sets.at(name).header, std::vector<std::string>{"old"}) << name;
    }
  }
}

// A model stored before the stored level list held every group's levels
// (its T rows list the first group's levels alone) still scores every
// level: the later groups' level rows complete the list.
TEST(ByLevels, AnOlderStoredModelStillScoresEveryLevel) {
  namespace fs = std::filesystem;
  const std::string root = QOR_SOURCE_DIR;
  const std::string work = qor_test::make_temp_dir();
  fs::copy_file(root + "/tests/programs/data/by_wines.csv", work + "/wines.csv");
  qor_test::write_file(work + "/fit.vrel",
                       "proc pelkanor data=wines outmodel=mod;\n by temp; class contact;\n model rating = contact;\n"
                       " score data=wines out=si clm;\nrun;\n");
  ASSERT_EQ(qor_test::run_vrel("--work " + work + " " + work + "/fit.vrel").exit_status, 0);
  // The older form: the first group's T row of level 5 (which it lacks)
  // left out, and the group's totals row made again.
  const Csv mod{qor_test::read_csv(work + "/mod.csv")};
  std::string text;
  for (size_t k = 0; k < mod.header.size(); ++k) text += (k ? "," : "") + mod.header[k];
  text += "\n";
  int64_t rows = 0;
  double sums[3] = {0, 0, 0};
  bool dropped = false;
  for (const std::vector<std::string>& row : mod.rows) {
    Csv one{mod.header, {row}};
    std::vector<std::string> fields = row;
    const std::string type = one.at(0, "_TYPE_");
    if (one.at(0, "temp") == "cold" && type == "T" && one.at(0, "_CATEGORY_") == "5") {
      dropped = true;
      continue;
    }
    if (type == "X" && one.at(0, "temp") == "cold") {
      char count[40];
      std::snprintf(count, sizeof count, "\"%32lld\"", static_cast<long long>(rows + 1));
      fields[mod.column("_NAME_")] = count;
      const char* names[] = {"_NAMEIDX_", "_CATIDX_", "_MISC_"};
      for (int k = 0; k < 3; ++k) {
        char number[40];
        std::snprintf(number, sizeof number, "%.17g", sums[k]);
        fields[mod.column(names[k])] = number;
      }
    } else if (one.at(0, "temp") == "cold") {
      ++rows;
      const char* names[] = {"_NAMEIDX_", "_CATIDX_", "_MISC_"};
      for (int k = 0; k < 3; ++k) {
        const double v = value(one.at(0, names[k]));
        if (!std::isnan(v)) sums[k] += std::fabs(v);
      }
    }
    for (size_t k = 0; k < fields.size(); ++k) text += (k ? "," : "") + fields[k];
    text += "\n";
  }
  ASSERT_TRUE(dropped);
  qor_test::write_file(work + "/mod.csv", text);
  qor_test::write_file(work + "/score.vrel", "proc pelkanor inmodel=mod;\n by temp;\n score data=wines out=sm clm;\nrun;\n");
  const qor_test::RunResult scored = qor_test::run_vrel("--work " + work + " " + work + "/score.vrel");
  EXPECT_EQ(scored.exit_status, 0) << scored.err;
  const Csv in_step{qor_test::read_csv(work + "/si.csv")};
  const Csv stored{qor_test::read_csv(work + "/sm.csv")};
  fs::remove_all(work);
  EXPECT_EQ(stored.header, in_step.header);
  EXPECT_EQ(stored.rows, in_step.rows);
}

// The Hosmer-Lemeshow partition of a multi-level response numbers its Obs
// and Exp columns by the step's level order, whatever levels the first BY
// group has (cold_no has ratings 1-3 only): with DESCENDING Obs1 is rating
// 5 ... Obs5 rating 1 in every group, without it Obs1 is rating 1.
TEST(ByLevels, PartitionColumnsFollowTheStepsLevelOrder) {
  for (const bool descending : {true, false}) {
    SCOPED_TRACE(descending ? "DESCENDING" : "default order");
    const ProgramRun run = run_text(std::string("proc pelkanor data=by_wineg;\n by g; freq f;\n model rating") +
                                        (descending ? "(descending)" : "") + " = judge bottle / lackfit;\nrun;\n",
                                    {"by_wineg"}, {});
    const Report& r = run.report;
    ASSERT_LE(r.exit_status, 1) << r.log;
    const auto tables = r.tables("LackFitPartition");
    ASSERT_EQ(tables.size(), 4u);
    for (const qor_json::Value* t : tables) {
      int named = 0;
      for (size_t k = 0; k < (*t)["columns"].size(); ++k) {
        const std::string name = (*t)["columns"][k]["name"].text, label = (*t)["columns"][k]["label"].text;
        if (name.rfind("Obs", 0) != 0) continue;
        const size_t at = label.find("rating = ");
        ASSERT_NE(at, std::string::npos) << label;
        const int level = std::stoi(label.substr(at + 9));
        EXPECT_EQ(std::stoi(name.substr(3)), descending ? 6 - level : level) << name << " " << label;
        ++named;
      }
      EXPECT_GE(named, 3);
    }
  }
}
