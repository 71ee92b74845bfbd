// Confidence limits and odds ratios end to end: vrel runs the programs of
// this folder on examples/birthwt.csv and examples/beetles.csv and the JSON
// tables are compared with tests/reference/oddsratio_reference.R (output in
// oddsratio_reference.out): confint.default and exp(L b) with L V L' for the
// Wald limits, and for the profile-likelihood limits the exact roots of the
// profile likelihood (the model refitted with an offset under c'b = t,
// uniroot at tolerance 1e-13). The programs run with PLCONV=1e-10, so the
// profile limits agree to far better than the tolerance used here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;
using qor_programs::text;

constexpr double kTol = 1e-7;

// The Effect text with runs of blanks collapsed (the level comparison is
// aligned one column after the widest effect name).
std::string effect(const qor_json::Value& t, size_t row) {
  std::string out;
  for (char ch : text(t, row, "Effect"))
    if (ch != ' ' || (!out.empty() && out.back() != ' ')) out += ch;
  return out;
}

void expect_column(const qor_json::Value& t, const std::string& column, const std::vector<double>& expected,
                   const std::string& what, double tol = kTol) {
  ASSERT_EQ(t["rows"].size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(number(t, i, column), expected[i], tol * std::max(1.0, std::fabs(expected[i])))
        << what << " " << column << " row " << i;
}

// ---- CLPARM=: parameters Intercept age lwt race(black) race(other) smoke ----------
struct ParameterLimits {
  const char* what;
  size_t step;
  const char* table;
  std::vector<double> lower, upper;
};
const ParameterLimits kParameterLimits[] = {
    {"logit PL 95", 0, "ClparmPL",
     {-1.80924270228007, -0.090899221012402, -0.0258629301228947, 0.220633528450794, 0.140067686634178, 0.323754057051434},
     {2.56091104685796, 0.043630510011656, -0.000638723825635378, 2.26484266233274, 1.78092592540538, 1.82220837666301}},
    {"logit Wald 95", 0, "CLparmWald",
     {-1.83854771620923, -0.0894512185924224, -0.0250416692690101, 0.218072494569454, 0.127462625029277, 0.30965258160878},
     {2.50345086012314, 0.0444946588431365, -9.65876386668264e-06, 2.24527025157358, 1.7590626815387, 1.79922471402829}},
    {"logit PL 90", 1, "ClparmPL",
     {-1.4670221947296, -0.0796712236300936, -0.0236016100882532, 0.38388165080884, 0.267984154371406, 0.439783063522485},
     {2.1935732230558, 0.0330828234515658, -0.00248017498468996, 2.09520390411673, 1.64273647929983, 1.69511609691854}},
    {"logit Wald 90", 1, "CLparmWald",
     {-1.48950846476648, -0.0786837418252051, -0.0230294267370924, 0.381032379330358, 0.258621687467071, 0.429394477634192},
     {2.1544116086804, 0.0337271820759192, -0.00202190129578442, 2.08231036681268, 1.6279036191009, 1.67948281800287}},
    {"probit PL 95", 2, "ClparmPL",
     {-1.06963552485897, -0.0553018833520425, -0.0152425009880475, 0.149015827905193, 0.0926944597997683, 0.212467743014399},
     {1.52372147006549, 0.0253274100855652, -0.0004799154015196, 1.36776356598177, 1.05985505361264, 1.09543228216864}},
    {"probit Wald 95", 2, "CLparmWald",
     {-1.08064207329173, -0.0542091739488457, -0.0148778040334974, 0.146717080009873, 0.0922780508636457, 0.21030880483275},
     {1.50293786815348, 0.0254223346291604, -0.000336789460784618, 1.36412217552409, 1.05275489175578, 1.08803917307701}},
    {"probit PL 90", 3, "ClparmPL",
     {-0.865291829689009, -0.048633216597938, -0.0139753087492598, 0.246346889912683, 0.169507907000383, 0.282198200274348},
     {1.31004655310047, 0.0190063322041257, -0.00159815024666085, 1.26867987222148, 0.980808249796677, 1.02286463424106}},
};

TEST(Clparm, ProfileAndWaldLimitsOfBinaryLogitAndProbitAgreeWithR) {
  const Report r = run_program("tests/oddsratios/clparm.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  for (const ParameterLimits& c : kParameterLimits) {
    // One table of each kind per step that asks for it, in step order.
    const auto tables = r.tables(c.table);
    const size_t index = c.step;
    ASSERT_GT(tables.size(), index) << c.what;
    const auto& t = *tables[index];
    EXPECT_EQ(text(t, 3, "ClassVal0"), "black") << c.what;
    expect_column(t, "LowerCL", c.lower, c.what);
    expect_column(t, "UpperCL", c.upper, c.what);
  }
  // Under PROBIT, CLODDS= gives no odds ratios: only the first step has them.
  EXPECT_EQ(r.tables("CLoddsPL").size(), 1u);
}

// ---- generalized logit: a row per response function ------------------------------
// R: tests/reference/oddsratio_glogit_reference.R (VGAM multinomial, Wald from
// vcov, profile limits as exact roots of refits with the coefficient fixed).
TEST(Clodds, GeneralizedLogitGivesARowPerResponseFunction) {
  const Report r = run_program("tests/oddsratios/glogit.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& pl = r.table("CLoddsPL");
  const auto& wald = r.table("CLoddsWald");
  ASSERT_EQ(pl["rows"].size(), 12u);
  ASSERT_EQ(wald["rows"].size(), 12u);
  struct Expected {
    size_t row;
    const char* effect;
    const char* response;
    double estimate, wald_lower, wald_upper, pl_lower, pl_upper;
  };
  const Expected expected[] = {
      {3, "Infl High vs Low", "Medium", 0.3876332035, 0.2788525434, 0.5388493093, 0.278061058, 0.5375712483},
      {8, "Type Terrace vs Tower", "Low", 4.1055006, 2.773311222, 6.077621235, 2.783488973, 6.103706427},
      {11, "Cont High vs Low", "Medium", 0.8860560044, 0.6876843859, 1.141650529, 0.687619837, 1.141789289}};
  for (const Expected& e : expected) {
    EXPECT_EQ(effect(wald, e.row), e.effect);
    EXPECT_EQ(text(wald, e.row, "Sat"), e.response);
    EXPECT_EQ(text(pl, e.row, "Sat"), e.response);
    EXPECT_NEAR(number(wald, e.row, "OddsRatioEst"), e.estimate, 1e-8) << e.effect;
    EXPECT_NEAR(number(wald, e.row, "LowerCL"), e.wald_lower, 1e-8) << e.effect;
    EXPECT_NEAR(number(wald, e.row, "UpperCL"), e.wald_upper, 1e-8) << e.effect;
    EXPECT_NEAR(number(pl, e.row, "LowerCL"), e.pl_lower, 1e-8) << e.effect;
    EXPECT_NEAR(number(pl, e.row, "UpperCL"), e.pl_upper, 1e-8) << e.effect;
  }
  const auto& statement = r.table("OddsRatiosWald");
  bool found = false;
  for (size_t i = 0; i < statement["rows"].size(); ++i) {
    if (text(statement, i, "Effect").find("Sat Low: Infl Medium vs High") == std::string::npos) continue;
    found = true;
    EXPECT_NEAR(number(statement, i, "OddsRatioEst"), 2.405524211, 1e-8);
    EXPECT_NEAR(number(statement, i, "LowerCL"), 1.743792266, 1e-8);
    EXPECT_NEAR(number(statement, i, "UpperCL"), 3.318369304, 1e-8);
  }
  EXPECT_TRUE(found);
}

// ---- EXPERIMENTAL=OR2: the percent change in odds ----------------------------------
// R: tests/reference/pct_change_reference.R (exp(b) - 1 of glm).
TEST(PctChangeInOdds, EveryOddsRatioTableGetsTheColumnUnderOr2Only) {
  const Report r = run_program("tests/oddsratios/pct_change.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const double age = 0.0405900756485, lwt = 0.0128573683816;
  const auto model = r.tables("OddsRatios");
  ASSERT_EQ(model.size(), 2u);
  EXPECT_NEAR(number(*model[0], 0, "PctChangeInOdds"), age, 1e-9);
  EXPECT_NEAR(number(*model[0], 1, "PctChangeInOdds"), lwt, 1e-9);
  EXPECT_EQ(qor_programs::column(*model[1], "PctChangeInOdds"), -1);
  EXPECT_NEAR(number(r.table("OddsRatiosWald"), 0, "PctChangeInOdds"), lwt, 1e-9);
  const auto& clodds = r.table("CLoddsWald");
  EXPECT_NEAR(number(clodds, 0, "PctChangeInOdds"), age, 1e-9);
  EXPECT_NEAR(number(clodds, 1, "PctChangeInOdds"), lwt, 1e-9);
}

// ---- CLODDS= with UNITS (age = 5 -SD, lwt = 10, DEFAULT = 2) -----------------------
TEST(Clodds, OddsRatiosPerUnitAgreeWithR) {
  const Report r = run_program("tests/oddsratios/clparm.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& pl = *r.tables("CLoddsPL")[0];
  const auto& wald = *r.tables("CLoddsWald")[0];
  const std::vector<std::string> effects = {"age", "age", "lwt", "race black vs white", "race other vs white", "smoke"};
  for (size_t i = 0; i < effects.size(); ++i) {
    EXPECT_EQ(effect(pl, i), effects[i]);
    EXPECT_EQ(effect(wald, i), effects[i]);
  }
  expect_column(pl, "Unit", {5, -5.29867793340426, 10, 1, 1, 2}, "units");
  const std::vector<double> odds = {0.893694397610283, 1.12648837983223, 0.882270447494426,
                                    3.42695246845322,  2.56834739032248, 8.23898614451513};
  expect_column(pl, "OddsRatioEst", odds, "PL");
  expect_column(wald, "OddsRatioEst", odds, "Wald");
  expect_column(pl, "LowerCL", {0.634767743627602, 0.793593415043658, 0.772109189927395, 1.24686640576251, 1.15035165965409, 1.91077346217071}, "PL");
  expect_column(pl, "UpperCL", {1.24377679136952, 1.61873615987024, 0.993633116789352, 9.6296093816361, 5.93534956602931, 38.2604510618093}, "PL");
  expect_column(wald, "LowerCL", {0.639380146550938, 0.789967979227088, 0.778476330081343, 1.243677224196, 1.13594241163338, 1.85763683890656}, "Wald");
  expect_column(wald, "UpperCL", {1.24916245934198, 1.60636393279969, 0.999903417025769, 9.44296718839549, 5.80699184203472, 36.5415302215197}, "Wald");
  // With CLODDS= the model's own odds-ratio table gives way to the limits
  // tables: only the second step (CLPARM= alone) prints it.
  EXPECT_EQ(r.tables("OddsRatios").size(), 1u);
}

TEST(Clodds, EffectCodedLevelsAgainstTheReferenceAgreeWithR) {
  const Report r = run_program("tests/oddsratios/effect.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& pl = *r.tables("CLoddsPL")[0];
  const auto wald = r.tables("CLoddsWald");
  ASSERT_EQ(wald.size(), 2u);
  EXPECT_EQ(effect(pl, 2), "race black vs other");
  EXPECT_EQ(effect(pl, 3), "race white vs other");
  EXPECT_NEAR(number(pl, 2, "OddsRatioEst"), 1.33430254854384, 1e-7);
  EXPECT_NEAR(number(pl, 2, "LowerCL"), 0.470707249430658, 1e-7);
  EXPECT_NEAR(number(pl, 2, "UpperCL"), 3.77032662965793, 1e-7);
  EXPECT_NEAR(number(pl, 3, "LowerCL"), 0.16848207319135, 1e-7);
  EXPECT_NEAR(number(pl, 3, "UpperCL"), 0.869299393457383, 1e-7);
  for (const auto* t : wald) {
    EXPECT_NEAR(number(*t, 2, "LowerCL"), 0.475202078016665, 1e-7);
    EXPECT_NEAR(number(*t, 2, "UpperCL"), 3.74653936380338, 1e-7);
    EXPECT_NEAR(number(*t, 3, "LowerCL"), 0.172206200250078, 1e-7);
    EXPECT_NEAR(number(*t, 3, "UpperCL"), 0.88032631738971, 1e-7);
  }
  // ORPVALUE: the z test of the level's log odds ratio.
  EXPECT_NEAR(number(*wald[1], 2, "pValue"), 0.584022869131706, 1e-7);
  EXPECT_NEAR(number(*wald[1], 3, "pValue"), 0.0234395304151529, 1e-7);
}

TEST(Clparm, EventsTrialsUnderLogitAndProbitAgreeWithR) {
  const Report r = run_program("tests/oddsratios/beetles.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto pl = r.tables("ClparmPL"), wald = r.tables("CLparmWald");
  ASSERT_EQ(pl.size(), 2u);
  ASSERT_EQ(wald.size(), 2u);
  expect_column(*pl[0], "LowerCL", {-71.4423499563676, 28.8539070777768}, "logit PL");
  expect_column(*pl[0], "UpperCL", {-51.0788166733305, 40.3005272156053}, "logit PL");
  expect_column(*wald[0], "LowerCL", {-70.8714624440347, 28.562636077789}, "logit Wald");
  expect_column(*wald[0], "UpperCL", {-50.563446679236, 39.9780153905049}, "logit Wald");
  expect_column(*pl[1], "LowerCL", {-40.2891837978886, 16.9148076356679}, "probit PL");
  expect_column(*pl[1], "UpperCL", {-29.9292705675663, 22.7397356043522}, "probit PL");
  expect_column(*wald[1], "LowerCL", {-40.1250823243274, 16.8130071655178}, "probit Wald");
  expect_column(*wald[1], "UpperCL", {-29.7454355071527, 22.6428612747015}, "probit Wald");
}

// Cumulative logit with frequencies: MASS::polr refitted with one slope in
// an offset (polr's slopes are the negatives of these).
TEST(Clparm, CumulativeLogitSlopesAgreeWithR) {
  const Report r = run_program("tests/oddsratios/housing.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& t = r.table("ClparmPL");
  ASSERT_EQ(t["rows"].size(), 8u);
  const double lower[] = {0.432124443009917, -0.424124233606103, -0.550975257145644,
                          -0.7925393722275,  -0.898330534550821, -0.0363827900598563};
  const double upper[] = {0.924849560755837, -0.0230424064979046, -0.0846627318728642,
                          -0.168695215403817, -0.325052004131535, 0.330465928722305};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(number(t, i + 2, "LowerCL"), lower[i], 1e-7) << i;
    EXPECT_NEAR(number(t, i + 2, "UpperCL"), upper[i], 1e-7) << i;
  }
  // The ODDSRATIO statement's comparison is the exponential of the same slope's limits.
  const auto& odds = r.table("OddsRatiosPL");
  EXPECT_NEAR(number(odds, 0, "LowerCL"), std::exp(lower[5]), 1e-7);
  EXPECT_NEAR(number(odds, 0, "UpperCL"), std::exp(upper[5]), 1e-7);
}

// ---- ODDSRATIO statements ------------------------------------------------------------
struct StatementRow {
  const char* effect;
  double odds, lower, upper;
};
const StatementRow kWaldRows[] = {
    {"age at smoke=0", 0.960586975747426, 0.87304974878302, 1.05690121240148},
    {"age at smoke=1", 1.00187572812226, 0.909340778321252, 1.1038270783958},
    {"race black vs white at lwt=129.815", 2.92795611829392, 1.02285083074954, 8.3814049643706},
    {"race other vs white at lwt=129.815", 2.11833412394844, 0.854494657231149, 5.25145408775859},
    {"race black vs other at lwt=100", 0.764140202602878, 0.178760682965451, 3.26643554694195},
    {"race black vs white at lwt=100", 2.60772021966363, 0.593339767391825, 11.4608949505181},
    {"race other vs white at lwt=100", 3.41262010659954, 1.15653716151164, 10.0696945844314},
    {"race black vs other at lwt=150", 2.06458468701867, 0.523144283163454, 8.14786678752676},
    {"race black vs white at lwt=150", 3.16680277813825, 1.06178594875927, 9.44506738607998},
    {"race other vs white at lwt=150", 1.5338691592793, 0.413676631368105, 5.68742447453993},
    {"lwt units=10 at race=black", 0.944208821166091, 0.758909679673511, 1.17475151766598},
    {"lwt units=10 at race=other", 0.773991378196718, 0.585592918715056, 1.0230018744717},
    {"lwt units=10 at race=white", 0.908230430367201, 0.754735044448722, 1.09294317351794},
};
const StatementRow kProfileRows[] = {
    {"age at smoke=0", 0.960586975747426, 0.86889233440604, 1.05282734778349},
    {"age at smoke=1", 1.00187572812226, 0.907777274957518, 1.10410391337682},
    {"race black vs white at lwt=129.815", 2.92795611829392, 1.02163765459699, 8.54571505913773},
    {"race other vs white at lwt=129.815", 2.11833412394844, 0.836980796772766, 5.23848830028848},
    {"smoke at age=23.2381", 2.97579409974681, 1.41615656278029, 6.51508604946849},
};

template <size_t N>
void expect_rows(const qor_json::Value& t, const StatementRow (&rows)[N], const char* what) {
  ASSERT_EQ(t["rows"].size(), N) << what;
  for (size_t i = 0; i < N; ++i) {
    EXPECT_EQ(text(t, i, "Effect"), rows[i].effect) << what;
    EXPECT_NEAR(number(t, i, "OddsRatioEst"), rows[i].odds, 1e-7 * rows[i].odds) << what << " " << rows[i].effect;
    EXPECT_NEAR(number(t, i, "LowerCL"), rows[i].lower, 1e-7 * rows[i].lower) << what << " " << rows[i].effect;
    EXPECT_NEAR(number(t, i, "UpperCL"), rows[i].upper, 1e-7 * rows[i].upper) << what << " " << rows[i].effect;
  }
}

// GLM coding (white, the last level, is the singular column): the same odds
// ratios and limits as under the other codings.
//   Rscript: d <- MASS::birthwt; d$race <- factor(d$race, labels = c("white", "black", "other"))
//   f <- glm(low ~ age + lwt + race + smoke, binomial, d, control = glm.control(epsilon = 1e-14))
//   L <- rbind(c(0,0,0,1,-1,0), c(0,0,0,1,0,0), c(0,0,0,0,1,0)); eta <- L %*% coef(f)
//   se <- sqrt(diag(L %*% vcov(f) %*% t(L))); exp(cbind(eta, eta - qnorm(.975) * se, eta + qnorm(.975) * se))
TEST(OddsRatioStatement, GlmCodedLevelsAgreeWithR) {
  const Report r = run_program("tests/oddsratios/glm.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const StatementRow rows[] = {
      {"race black vs other", 1.334302549, 0.475202078, 3.746539364},
      {"race black vs white", 3.426952468, 1.243677224, 9.442967188},
      {"race other vs white", 2.568347390, 1.135942412, 5.806991842},
  };
  expect_rows(r.table("OddsRatiosWald"), rows, "ODDSRATIO Wald");
  const auto& wald = *r.tables("CLoddsWald")[0];
  EXPECT_EQ(effect(wald, 2), "race black vs white");
  EXPECT_NEAR(number(wald, 2, "LowerCL"), 1.243677224, 1e-7);
  EXPECT_NEAR(number(wald, 3, "UpperCL"), 5.806991842, 1e-7);
  const auto& pl = *r.tables("CLoddsPL")[0];
  // Profile-likelihood limits as under REFERENCE coding (same likelihood).
  EXPECT_NEAR(number(pl, 2, "LowerCL"), 1.24686640576251, 1e-7);
  EXPECT_NEAR(number(pl, 2, "UpperCL"), 9.6296093816361, 1e-7);
}

TEST(OddsRatioStatement, ComparisonsAtSettingsAgreeWithR) {
  const Report r = run_program("tests/oddsratios/statements.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // The repeated DIFF=REF statement adds no rows: its comparisons are in the table already.
  expect_rows(r.table("OddsRatiosWald"), kWaldRows, "Wald");
  expect_rows(r.table("OddsRatiosPL"), kProfileRows, "profile likelihood");
  const auto& wald = r.table("OddsRatiosWald");
  EXPECT_EQ(text(wald, 10, "OddsRatioLabel"), "W lwt");
  EXPECT_EQ(text(wald, 12, "OddsRatioLabel"), "W lwt 3");
  EXPECT_NEAR(number(wald, 10, "Unit"), 10, 0);
  EXPECT_EQ(text(wald, 4, "_DIFF_UNIT"), "black vs other");
  EXPECT_EQ(text(wald, 4, "_AT"), "lwt=100");
}

// A collection named in ODDSRATIO gives one request per member (continuous
// ones first, each label extended by the member's name); a multimember
// effect one comparison per member, each not estimable when every row has
// the same number of members. R: tests/reference/oddsratio_members_reference.R (glm;
// the profile limits from confint, to its profiling accuracy).
TEST(OddsRatioStatement, ConstructedEffectsAgreeWithR) {
  const Report r = run_program("tests/oddsratios/members.vrel", "tests/oddsratios");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto wald = r.tables("OddsRatiosWald");
  ASSERT_EQ(wald.size(), 2u) << r.log;
  struct Expected {
    const char* effect;
    const char* label;
    double estimate, lower, upper;
  };
  const std::vector<Expected> collection = {
      {"x", "lab x", 2.94470218779911, 1.79324611895151, 4.83551637624558},
      {"z", "lab z", 0.499565874669175, 0.306710343372544, 0.813686491266596},
      {"c a vs b", "lab c", 3.53183154181224, 1.11164327764423, 11.2210763026193},
      {"c a vs c", "lab c 2", 3.96307470595924, 1.27548162357133, 12.3137494376732},
      {"c b vs c", "lab c 3", 1.12210184971782, 0.411803700514509, 3.05755523703893}};
  // Every row has two members, so the member columns sum to twice the
  // intercept: one more count of a member with the others held is not
  // estimable for any member (glm aliases mms).
  const std::vector<Expected> multimember = {{"mm p", "", NAN, NAN, NAN},
                                             {"mm q", "", NAN, NAN, NAN},
                                             {"mm r", "", NAN, NAN, NAN},
                                             {"mm s", "", NAN, NAN, NAN}};
  for (size_t t = 0; t < 2; ++t) {
    const auto& rows = t == 0 ? collection : multimember;
    const auto& table = *wald[t];
    ASSERT_EQ(table["rows"].size(), rows.size()) << t;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Expected& e = rows[i];
      EXPECT_EQ(effect(table, i), e.effect);
      if (*e.label) {
        EXPECT_EQ(text(table, i, "OddsRatioLabel"), e.label);
      }
      if (std::isnan(e.estimate)) {
        EXPECT_TRUE(std::isnan(number(table, i, "OddsRatioEst"))) << e.effect;
      } else {
        EXPECT_NEAR(number(table, i, "OddsRatioEst"), e.estimate, 1e-6 * e.estimate) << e.effect;
      }
      if (std::isnan(e.lower)) {
        EXPECT_TRUE(std::isnan(number(table, i, "LowerCL"))) << e.effect;
        EXPECT_TRUE(std::isnan(number(table, i, "UpperCL"))) << e.effect;
        continue;
      }
      EXPECT_NEAR(number(table, i, "LowerCL"), e.lower, 1e-6 * e.lower) << e.effect;
      EXPECT_NEAR(number(table, i, "UpperCL"), e.upper, 1e-6 * e.upper) << e.effect;
    }
  }
  const auto& pl = r.table("OddsRatiosPL");
  ASSERT_EQ(pl["rows"].size(), 5u);
  const double profile[2][2] = {{1.84937614485751, 5.03035385509438}, {0.298314460712459, 0.797822104000629}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(number(pl, i, "LowerCL"), profile[i][0], 1e-3 * profile[i][0]) << i;
    EXPECT_NEAR(number(pl, i, "UpperCL"), profile[i][1], 1e-3 * profile[i][1]) << i;
  }
}

// ---- requests that give messages -------------------------------------------------------
struct MessageCase {
  const char* name;
  const char* statements;  // after the CLASS statement
  int step_status;
  int catalogue, number;
  const char* absent_table;  // a table that must not be printed (or "")
  int count = 1;             // how many times the message is issued
};

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, AreIssued) {
  const MessageCase& c = GetParam();
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/p.vrel", std::string("proc pelkanor data=birthwt;\n class race / param=ref;\n") +
                                            c.statements + "\nrun;\n");
  const qor_test::RunResult run = qor_test::run_vrel("--work " + std::string(QOR_SOURCE_DIR) + "/examples --json " +
                                                     dir + "/r.json " + dir + "/p.vrel");
  const qor_json::Value json = qor_json::parse(qor_test::read_file(dir + "/r.json"));
  EXPECT_EQ(static_cast<int>(json["steps"][0]["status"].number), c.step_status) << run.err;
  int found = 0;
  for (size_t i = 0; i < json["log"].size(); ++i)
    found += static_cast<int>(json["log"][i]["catalogue"].number) == c.catalogue &&
             static_cast<int>(json["log"][i]["number"].number) == c.number;
  EXPECT_EQ(found, c.count) << run.err;
  if (*c.absent_table) {
    for (size_t i = 0; i < json["tables"].size(); ++i) EXPECT_NE(json["tables"][i]["name"].text, c.absent_table);
  }
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Messages,
    ::testing::Values(
        MessageCase{"variable_not_in_model", "model low = age; oddsratio lwt;", 1012, 372, 327, ""},
        MessageCase{"name_neither_variable_nor_effect", "model low = age; oddsratio nosuch;", 1012, 372, 1140, ""},
        MessageCase{"spline_effect", "effect sp = spline(age); model low = sp; oddsratio sp;", 1012, 372, 1140, ""},
        MessageCase{"probit_link", "model low = age / link=probit; oddsratio age;", 0, 372, 1058, "OddsRatiosWald"},
        MessageCase{"at_text_not_a_level", "model low = age race age*race; oddsratio age / at(race='nope');", 4, 372,
                    1038, "OddsRatiosWald"},
        MessageCase{"units_variable_not_in_data", "model low = age; units nosuch = 2;", 3000, 372, 791, ""},
        MessageCase{"units_class_variable", "model low = age race; units race = 2 age = 3;", 0, 372, 642, ""},
        MessageCase{"units_variable_not_in_model", "model low = age; units lwt = 2;", 1012, 372, 644, ""},
        MessageCase{"clodds_only_interactions", "model low = age*smoke / clodds=wald;", 0, 372, 864, "CLoddsWald"},
        MessageCase{"clodds_contained_effect", "model low = age smoke age*smoke / clodds=wald;", 0, 372, 863, ""},
        // One WARNING for the table's two missing limits, naming PLMAXITER=.
        MessageCase{"profile_iteration_limit", "model low = age; oddsratio age / cl=pl plmaxiter=1;", 4, 372, 5621, ""},
        MessageCase{"clodds_dropped_under_probit", "model low = age / link=probit clodds=wald;", 4, 372, 313,
                    "CLoddsWald"}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

TEST(Units, AloneGiveOddsRatioEstimatesPerUnit) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/p.vrel",
                       "proc pelkanor data=birthwt;\n class race(ref='white') / param=ref;\n"
                       " model low(event='1') = age lwt race smoke / gconv=1e-18;\n units age = 5 -sd lwt = 10;\nrun;\n");
  const qor_test::RunResult run = qor_test::run_vrel("--work " + std::string(QOR_SOURCE_DIR) + "/examples --json " +
                                                     dir + "/r.json " + dir + "/p.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const qor_json::Value json = qor_json::parse(qor_test::read_file(dir + "/r.json"));
  const qor_json::Value* est = nullptr;
  for (size_t i = 0; i < json["tables"].size(); ++i)
    if (json["tables"][i]["name"].text == "OddsEst") est = &json["tables"][i];
  ASSERT_NE(est, nullptr);
  // Rows for age (two units) and lwt; smoke has no units and no DEFAULT=.
  expect_column(*est, "Unit", {5, -5.29867793340426, 10}, "units");
  expect_column(*est, "OddsRatioEst", {0.893694397610283, 1.12648837983223, 0.882270447494426}, "odds");
  EXPECT_EQ(qor_programs::column(*est, "LowerCL"), -1);
}

// A CLASS level that only rows of frequency 0 have: its comparisons are not
// estimable and hold .A, with a note naming the level, with or without a
// CONTRAST workspace and after effect selection; the other comparisons keep
// R's values (tests/reference/oddsratio_empty_level.R, output beside it).
TEST(OddsRatioStatement, ComparisonsOfALevelWithoutObservationsAreNotEstimable) {
  const Report r = run_program("tests/oddsratios/empty_level.vrel", "tests/oddsratios");
  const auto tables = r.tables("OddsRatiosWald");
  ASSERT_EQ(tables.size(), 3u) << r.log;
  const struct {
    const char* comparison;
    double odds, lower, upper;   // NaN: .A
  } kRows[] = {{"c b vs a", 1.04026020586, 0.11711240614, 9.24019351637},
               {"c c vs a", 1.45471635071, 0.127281523384, 16.6261339805},
               {"c z vs a", NAN, NAN, NAN},
               {"c b vs c", 0.715094874236, 0.0615766379137, 8.30445923137},
               {"c b vs z", NAN, NAN, NAN},
               {"c c vs z", NAN, NAN, NAN}};
  for (size_t step = 0; step < tables.size(); ++step) {
    const qor_json::Value& t = *tables[step];
    ASSERT_EQ(t["rows"].size(), 6u) << step;
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_EQ(effect(t, k), kRows[k].comparison) << step;
      const double expected[] = {kRows[k].odds, kRows[k].lower, kRows[k].upper};
      const char* columns[] = {"OddsRatioEst", "LowerCL", "UpperCL"};
      for (size_t q = 0; q < 3; ++q) {
        const qor_json::Value& cell = t["rows"][k][static_cast<size_t>(qor_programs::column(t, columns[q]))];
        if (std::isnan(expected[q])) EXPECT_EQ(cell["missing"].text, "A") << step << " " << k << " " << columns[q];
        else EXPECT_NEAR(cell.number, expected[q], 1e-6 * expected[q]) << step << " " << k << " " << columns[q];
      }
    }
  }
  int notes = 0;
  for (size_t i = 0; i < r.json["log"].size(); ++i)
    notes += r.json["log"][i]["text"].text.find("is not estimable (CLASS variable c has no used observations at level z)") !=
             std::string::npos;
  EXPECT_EQ(notes, 9) << r.log;
}

// An AT text that names no level refuses its statement with an ERROR: the
// step ends with the status of a refused statement (exit 1) and the other
// statement still gives its odds ratio. R: d <- read.csv("examples/birthwt.csv");
// d$race <- relevel(factor(d$race), ref = "white");
// m <- glm(low ~ age + race + smoke + age:race, binomial, data = d);
// exp(coef(m)["smoke"]); exp(confint.default(m)["smoke", ]).
TEST(OddsRatioStatement, AnAtTextThatIsNoLevelRefusesItsStatement) {
  const Report r = run_program("tests/oddsratios/unknown_at_level.vrel", "examples");
  EXPECT_EQ(r.exit_status, 1) << r.log;
  ASSERT_EQ(r.json["steps"].size(), 1u);
  EXPECT_EQ(r.json["steps"][0]["status"].number, 4);
  int refusals = 0;
  for (size_t i = 0; i < r.json["log"].size(); ++i)
    refusals += r.json["log"][i]["severity"].text == "ERROR" && r.json["log"][i]["number"].number == 1038;
  EXPECT_EQ(refusals, 1) << r.log;
  const auto tables = r.tables("OddsRatiosWald");
  ASSERT_EQ(tables.size(), 1u) << r.log;
  ASSERT_EQ((*tables[0])["rows"].size(), 1u);
  EXPECT_EQ(effect(*tables[0], 0), "smoke");
  const double expected[] = {2.926886772, 1.380661705, 6.204753953};
  const char* columns[] = {"OddsRatioEst", "LowerCL", "UpperCL"};
  for (size_t q = 0; q < 3; ++q)
    EXPECT_NEAR((*tables[0])["rows"][0][static_cast<size_t>(qor_programs::column(*tables[0], columns[q]))].number, expected[q],
                1e-6 * expected[q])
        << columns[q];
}

}  // namespace

// ---- profile likelihood under SCALE= ----------------------------------------------
// R: tests/reference/scale_profile_reference.R (output in
// scale_profile_reference.out): the roots of (D(t) - D) / phi = q, D(t) the
// deviance refitted with the coefficient fixed at t, and the p-values of
// (D(0) - D) / phi on 1 df. The limits under a scale are as wide as the
// Wald limits scaled by it, not those of the unscaled likelihood.
struct ScaledLimits {
  const char* what;
  size_t step;  // the step's ClparmPL table among the program's
  const char* parameter;
  const char* level;
  const char* response;  // the response function (generalized logit), else ""
  double lower, upper;
};
const ScaledLimits kScaledGss[] = {
    {"DEVIANCE", 0, "Intercept", "", "", -0.523376196547, -0.407446072379},
    {"DEVIANCE", 0, "yrc", "", "", -0.013698796085, 0.0520876925352},
    {"DEVIANCE", 0, "gender", "female", "", -0.012591218028, 0.139034281334},
    {"SCALE=3", 1, "yrc", "", "", -0.0445571876862, 0.0829482057286},
    {"SCALE=3", 1, "gender", "female", "", -0.0836098833325, 0.21025105752},
    {"PEARSON AGGREGATE=", 2, "yrc", "", "", -0.012049366578, 0.0504381869519},
    {"PEARSON AGGREGATE=", 2, "gender", "female", "", -0.0087931487081, 0.135229186612},
};
const ScaledLimits kScaledModels[] = {
    {"binary DEVIANCE AGGREGATE", 0, "smoke", "", "", 0.313337066692, 1.05488298668},
    {"binary DEVIANCE AGGREGATE", 0, "ui", "", "", 0.556447710626, 1.52159569602},
    {"cumulative PEARSON AGGREGATE", 1, "Infl", "High", "", -1.56335857153, -1.0177654742},
    {"cumulative PEARSON AGGREGATE", 1, "Cont", "High", "", -0.565640896605, -0.155788037685},
    {"glogit PEARSON AGGREGATE", 2, "Infl", "High", "Low", -1.96801991792, -1.26656818202},
    {"glogit PEARSON AGGREGATE", 2, "Cont", "High", "Medium", -0.392226392826, 0.150308059648},
    {"bridge cumulative PEARSON AGGREGATE", 3, "Infl", "High", "", -1.56335857153, -1.0177654742},
    {"bridge cumulative PEARSON AGGREGATE", 3, "Cont", "High", "", -0.565640896605, -0.155788037685},
};

void expect_scaled_limits(const Report& r, const ScaledLimits& c) {
  const auto tables = r.tables("ClparmPL");
  ASSERT_GT(tables.size(), c.step) << c.what;
  const auto& t = *tables[c.step];
  int row = -1;
  for (size_t i = 0; i < t["rows"].size() && row < 0; ++i)
    if (text(t, i, "Parameter") == c.parameter && (c.level[0] == 0 || text(t, i, "ClassVal0") == c.level) &&
        (c.response[0] == 0 || text(t, i, "Sat") == c.response))
      row = static_cast<int>(i);
  ASSERT_GE(row, 0) << c.what << " " << c.parameter;
  const std::string what = std::string(c.what) + " " + c.parameter;
  EXPECT_NEAR(number(t, static_cast<size_t>(row), "LowerCL"), c.lower, 1e-6 * std::max(1.0, std::fabs(c.lower))) << what;
  EXPECT_NEAR(number(t, static_cast<size_t>(row), "UpperCL"), c.upper, 1e-6 * std::max(1.0, std::fabs(c.upper))) << what;
}

TEST(ProfileLikelihoodUnderScale, ParameterAndOddsRatioLimitsAndPValuesAreThoseOfTheScaledDeviance) {
  const Report r = run_program("tests/oddsratios/scale_profile.vrel", "tests/oddsratios");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  for (const ScaledLimits& c : kScaledGss) expect_scaled_limits(r, c);
  // CLODDS=PL and the ODDSRATIO statement: exp of the same limits; ORPVALUE:
  // the deviance increase divided by the scale (## A deviance, ## A three).
  const auto clodds = r.tables("CLoddsPL");
  ASSERT_EQ(clodds.size(), 2u);
  const struct {
    size_t table, row;
    double lower, upper, p;
  } odds[] = {{0, 0, std::exp(-0.013698796085), std::exp(0.0520876925352), 0.2527320723},
              {0, 1, std::exp(-0.012591218028), std::exp(0.139034281334), 0.102220690789},
              {1, 0, std::exp(-0.0445571876862), std::exp(0.0829482057286), 0.555055874295},
              {1, 1, std::exp(-0.0836098833325), std::exp(0.21025105752), 0.399069951426}};
  for (const auto& o : odds) {
    const auto& t = *clodds[o.table];
    const std::string what = "CLoddsPL " + std::to_string(o.table) + " row " + std::to_string(o.row);
    qor_programs::expect_close(number(t, o.row, "LowerCL"), o.lower, what);
    qor_programs::expect_close(number(t, o.row, "UpperCL"), o.upper, what);
    qor_programs::expect_close(number(t, o.row, "pValue"), o.p, what, 1e-7);
  }
  const auto& statement = r.table("OddsRatiosPL");
  qor_programs::expect_close(number(statement, 0, "LowerCL"), std::exp(-0.013698796085), "ODDSRATIO yrc");
  qor_programs::expect_close(number(statement, 0, "UpperCL"), std::exp(0.0520876925352), "ODDSRATIO yrc");
  qor_programs::expect_close(number(statement, 0, "pValue"), 0.2527320723, "ODDSRATIO yrc", 1e-7);
}

TEST(ProfileLikelihoodUnderScale, BinaryCumulativeGeneralizedLogitAndBridgeFitsAgreeWithR) {
  const Report r = run_program("tests/oddsratios/scale_profile_models.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  for (const ScaledLimits& c : kScaledModels) expect_scaled_limits(r, c);
}
