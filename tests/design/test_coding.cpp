// CLASS parameterization coding: the worked coding tables, the plain codings
// against R's contr.sum and contr.treatment, the orthogonal codings against
// R's contr.poly and a QR of the centred base coding, and the orthogonal
// polynomial coding for many levels and for large values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/host.h"
#include "module/frame/host_access.h"
#include "module/model/coding.h"
#include "tests/support/host_fixture.h"

namespace {

// Reference values: tests/reference/design_reference.R (R 4.2.2), output in
// tests/reference/design_reference.out.
// kContrSum4: 4 x 3
const std::vector<double> kContrSum4 = {
  1, 0, 0,
  0, 1, 0,
  0, 0, 1,
  -1, -1, -1,
};
// kContrTreatment4First: 4 x 3
const std::vector<double> kContrTreatment4First = {
  0, 0, 0,
  1, 0, 0,
  0, 1, 0,
  0, 0, 1,
};
// kContrTreatment4Last: 4 x 3
const std::vector<double> kContrTreatment4Last = {
  1, 0, 0,
  0, 1, 0,
  0, 0, 1,
  0, 0, 0,
};
// kOrthPolyChar3: 3 x 2
const std::vector<double> kOrthPolyChar3 = {
  -1.2247448713915892, 0.70710678118654757,
  -1.5716281995547253e-16, -1.4142135623730949,
  1.2247448713915889, 0.70710678118654757,
};
// kOrthPolyChar12: 12 x 11
const std::vector<double> kOrthPolyChar12 = {
  -1.5932550136313832, 1.7383837384127891, -1.5932550136313828, 1.27744594087896, -0.90623781002879877, 0.5687964589945208, -0.31342890044961896, 0.14922200399985436, -0.059626070314505203, 0.018900473840819013, -0.0041244215260045599,
  -1.3035722838802224, 0.79017442655126735, 0.14484136487557961, -1.0451830425373301, 1.5653198536861062, -1.6029718389845589, 1.2822091382029885, -0.82750384036283109, 0.4282235958950853, -0.17010426456737132, 0.045368636786051728,
  -1.0138895541290618, 0.031606977062050755, 1.0138895541290625, -1.2774459408789611, 0.57669678820014469, 0.56879645899452025, -1.4303755275064542, 1.614310770543893, -1.2304652692175313, 0.66151658442866423, -0.22684318393026087,
  -0.72420682437790129, -0.5373186100548617, 1.2070113739631685, -0.50323627974019625, -0.79639080275258123, 1.2927192249875497, -0.47299270431486057, -0.88176638727189915, 1.6424272095723034, -1.417535538061403, 0.6805295517907699,
  -0.43452409462674085, -0.91660233479947018, 0.91732864421200833, 0.46452579668325877, -1.2083170800383973, 0.20683507599800446, 1.1625362853040375, -1.0038571178171731, -0.55289628837085303, 1.7010426456736163, -1.3610591035814794,
  -0.14484136487558036, -1.106244197171774, 0.337963184709687, 1.0838935255942694, -0.54923503638108873, -1.0341753799900379, 0.79781901932628896, 0.9495945709081588, -1.1383158878224402, -0.79381990131421631, 1.9054827450139449,
  0.14484136487558016, -1.106244197171774, -0.33796318470968778, 1.0838935255942694, 0.54923503638108984, -1.0341753799900379, -0.7978190193262984, 0.94959457090817057, 1.1383158878224087, -0.79381990131457958, -1.9054827450138014,
  0.43452409462674069, -0.91660233479946995, -0.91732864421200877, 0.464525796683258, 1.2083170800383964, 0.2068350759980101, -1.1625362853040331, -1.0038571178172211, 0.55289628837093574, 1.7010426456737906, 1.3610591035811952,
  0.72420682437790096, -0.53731861005486159, -1.2070113739631689, -0.50323627974019614, 0.79639080275257823, 1.2927192249875477, 0.47299270431487789, -0.88176638727186007, -1.642427209572396, -1.4175355380614147, -0.68052955179056951,
  1.0138895541290618, 0.031606977062050838, -1.0138895541290625, -1.2774459408789598, -0.57669678820014336, 0.56879645899452091, 1.4303755275064332, 1.6143107705438902, 1.2304652692175884, 0.66151658442863648, 0.22684318393018837,
  1.3035722838802222, 0.79017442655126757, -0.14484136487558, -1.0451830425373312, -1.5653198536861057, -1.60297183898456, -1.282209138202979, -0.82750384036283786, -0.42822359589510334, -0.17010426456735925, -0.045368636786038578,
  1.593255013631383, 1.738383738412788, 1.593255013631383, 1.2774459408789602, 0.906237810028798, 0.56879645899452125, 0.31342890044961697, 0.14922200399985616, 0.059626070314507333, 0.018900473840817538, 0.0041244215260034705,
};
// kOrthPolyNumeric5: 5 x 4
const std::vector<double> kOrthPolyNumeric5 = {
  -0.95320624763879613, 1.0331323384942053, -1.075661201297319, 0.93112211908184705,
  -0.76989735386210501, 0.37881519078120829, 0.46449006419656785, -1.7458539732784628,
  -0.40327956630872153, -0.65431714771299654, 1.5401512654938907, 1.0184148177457681,
  0.32995600879804482, -1.6185739969742547, -1.1062197581523572, -0.21823174665980621,
  1.7964271590115781, 0.8609436154118375, 0.1772396297592172, 0.014548783110653758,
};
// kOrthPolyLarge4: 4 x 3
const std::vector<double> kOrthPolyLarge4 = {
  -1.0257552890643451, 1.0592542826647522, -0.90873893479530388,
  -0.65275336576821985, -0.21185085653295041, 1.5902931358917816,
  0.093250480824031381, -1.5359187098638907, -0.79514656794589056,
  1.5852581740085334, 0.68851528373208892, 0.11359236684941305,
};
// kOrthEffect4Ref1: 4 x 3
const std::vector<double> kOrthEffect4Ref1 = {
  1.4142135623730949, -0.81649658092772592, -0.57735026918962562,
  -1.4142135623730949, -0.81649658092772603, -0.57735026918962573,
  0, 1.6329931618554518, -0.57735026918962584,
  0, 0, 1.7320508075688774,
};
// kOrthRef4Ref1: 4 x 3
const std::vector<double> kOrthRef4Ref1 = {
  1.7320508075688776, 2.5246017015056275e-17, -2.9127353406551767e-17,
  -0.57735026918962584, -0.81649658092772581, -1.4142135623730949,
  -0.57735026918962584, 1.6329931618554518, -3.5911785941510475e-16,
  -0.57735026918962584, -0.81649658092772592, 1.4142135623730951,
};
// kOrthOrdinal4: 4 x 3
const std::vector<double> kOrthOrdinal4 = {
  -1.7320508075688776, -5.3001592630685189e-17, 1.7796192843178415e-17,
  0.57735026918962584, -1.6329931618554521, 1.3253742737333879e-17,
  0.57735026918962584, 0.81649658092772592, -1.4142135623730949,
  0.57735026918962584, 0.81649658092772592, 1.4142135623730949,
};
// kOrthBathtub4: 4 x 3
const std::vector<double> kOrthBathtub4 = {
  -1.7320508075688776, -9.9925138880415364e-17, 8.1894949055963887e-17,
  0.57735026918962584, -1.6329931618554525, 2.8951601952489661e-17,
  0.57735026918962584, 0.81649658092772615, -1.4142135623730949,
  0.57735026918962584, 0.81649658092772615, 1.4142135623730951,
};

// Codes CLASS levels into design columns and compares them with worked tables, with R's results
// and with the properties the columns must have. The fixture makes a variable of n levels, lets
// build_coding_matrix supply a matrix where the coding needs one, and codes each level through
// code_class_level into an n x (n - 1) table stored row by row. The returned variable points into
// the fixture's own info_ and records_, which the next call overwrites, so a variable must be used
// up before another is made.
class Coding : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }

  // A variable of n levels with the given coding; numeric when values are given.
  DesignVariable variable(int32_t param, int32_t n, int32_t ref, std::vector<double> values = {}) {
    info_ = ModelVariableInfo{};
    // Values make the variable numeric (1), and the polynomial codings then work from them;
    // without values it is character (2) and the level positions 1 to n serve as scores.
    info_.type = values.empty() ? 2 : 1;
    info_.length = 8;
    records_.assign(static_cast<size_t>(n), DesignLevelRecord{});
    for (size_t i = 0; i < values.size(); ++i) records_[i].value = values[i];
    DesignVariable v{};
    v.descriptor = &info_;
    v.level_count = n;
    v.param = param;
    v.ref_index = ref;
    v.levels = records_.data();
    // Comes last because the builder is handed the finished variable, levels included. The plain
    // codings get null here and are computed directly when a level is coded.
    v.coding = build_coding_matrix(g_service_vector->global_pool, &v, n, ref);
    return v;
  }

  // Every level's coded row, n x (n - 1).
  static std::vector<double> coded(const DesignVariable& v, double scale = 1.0) {
    // A full-rank coding has one column fewer than there are levels, so the row of level l starts
    // at l * m: with 4 levels, level 2 starts at element 6.
    const int32_t m = v.level_count - 1;
    std::vector<double> out(static_cast<size_t>(v.level_count * m));
    for (int32_t l = 0; l < v.level_count; ++l) code_class_level(&v, out.data() + l * m, l, m, scale);
    return out;
  }

  ModelVariableInfo info_{};
  std::vector<DesignLevelRecord> records_;
};

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tolerance,
                 const char* what) {
  // A size mismatch leaves this helper at once, so the loop cannot read past the shorter vector;
  // the calling test still goes on. A tolerance of 0 asks for equal values.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " element " << i;
}

TEST_F(Coding, WorkedTablesOfThePlainCodings) {
  // The value is the square root of 0.4. With entries of plus and minus d, the three bathtub
  // columns for 4 levels have sums of squares about their means of 1.2, 1.6 and 1.2, together 4,
  // the number of levels.
  const double d = 0.6324555320336759;
  struct Case {
    const char* name;
    int32_t param;
    int32_t ref;
    std::vector<double> rows;
  };
  // Each list is a 4 x 3 table, one row per level. The reference is counted from 0: with r=0 the
  // row of -1 moves to the top and the other levels keep their column order. POLYNOMIAL takes
  // powers of the level position, so the last level gives 4, 16, 64.
  const Case cases[] = {
      {"EFFECT", kParamEffect, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, -1, -1}},
      {"EFFECT r=0", kParamEffect, 0, {-1, -1, -1, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"REFERENCE", kParamReference, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
      {"POLYNOMIAL", kParamPolynomial, 3, {1, 1, 1, 2, 4, 8, 3, 9, 27, 4, 16, 64}},
      {"ORDINAL", kParamOrdinal, 3, {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1}},
      {"BATHTUB", kParamBathtub, 3, {-d, -d, -d, d, -d, -d, d, d, -d, d, d, d}},
  };
  for (const Case& c : cases) {
    const DesignVariable v = variable(c.param, 4, c.ref);
    EXPECT_EQ(v.coding, nullptr) << c.name;
    expect_near(coded(v), c.rows, 1e-15, c.name);
    std::vector<double> doubled = c.rows;
    // A negative scale other than 1 shows that both size and sign are carried into the entries of
    // -1 as well as those of 1.
    for (double& x : doubled) x *= -2;
    expect_near(coded(v, -2.0), doubled, 1e-15, c.name);  // the scale reaches every value
  }
  // Indexed by n - 2, for 2 to 5 levels. For 3 levels, 0.75 gives two columns with 1.5 as the sum
  // of squares about the mean, together 3, so the rule of the total being n holds there too.
  const double bathtub[] = {1, 0.75, 0.6324555320336759, 0.5590169943749475};
  for (int32_t n = 2; n <= 5; ++n) {
    const DesignVariable v = variable(kParamBathtub, n, n - 1);
    double out[4];
    // The last level has the positive value in all its columns, so the first one is enough to
    // check.
    code_class_level(&v, out, n - 1, n - 1, 1.0);
    EXPECT_NEAR(out[0], bathtub[n - 2], 1e-15) << n;
  }
}

TEST_F(Coding, EdgeRowsOfThePlainCodings) {
  // Filled with 7, a value the codings here do not produce, so an unwanted write would show.
  double out[3] = {7, 7, 7};
  const DesignVariable effect = variable(kParamEffect, 4, 3);
  code_class_level(&effect, out, 0, 0, 1.0);  // m = 0 writes nothing
  EXPECT_EQ(out[0], 7);
  // A numeric variable is coded from its values, not from its positions: level 1 has the value -2
  // and gives -2, 4, -8, while level 0 has the value 0 and gives zeros in every power.
  const DesignVariable numeric = variable(kParamPolynomial, 4, 3, {0, -2, 3, 5});
  code_class_level(&numeric, out, 0, 3, 1.0);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{0, 0, 0}));
  code_class_level(&numeric, out, 1, 3, 1.0);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{-2, 4, -8}));
  const DesignVariable ordinal = variable(kParamOrdinal, 4, 0);
  // The lowest ordinal level is zero whatever the scale. out still holds -2, 4, -8 from the call
  // before, so the zeros have to be written, not merely left alone.
  code_class_level(&ordinal, out, 0, 3, 5.0);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{0, 0, 0}));
  // A matrix code without a matrix (GLM coding of one variable) codes zeros.
  const DesignVariable glm = variable(kParamGlm, 4, 3);
  EXPECT_EQ(glm.coding, nullptr);
  code_class_level(&glm, out, 2, 3, 1.0);
  EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{0, 0, 0}));
  // One level leaves n - 1 = 0 columns, so there is nothing to put in a matrix.
  EXPECT_EQ(variable(kParamOrthPoly, 1, 0).coding, nullptr);  // one level: no matrix
}

// Tolerance 0 is possible because these codings consist of 0, 1 and -1 alone, with no rounding.
// Reference 0 matches contr.treatment's default base, the first level; reference 3 matches base 4,
// because R counts from 1.
TEST_F(Coding, PlainCodingsEqualRContrasts) {
  expect_near(coded(variable(kParamEffect, 4, 3)), kContrSum4, 0, "contr.sum");
  expect_near(coded(variable(kParamReference, 4, 0)), kContrTreatment4First, 0, "contr.treatment");
  expect_near(coded(variable(kParamReference, 4, 3)), kContrTreatment4Last, 0, "contr.treatment base 4");
}

TEST_F(Coding, WorkedTableOfTheOrthogonalCodings) {
  // These are the square roots of 1.5, 0.5 and 2. In ORTHPOLY the columns are (-a, 0, a) and (b,
  // -c, b), with sums of squares 1.5 + 1.5 = 3 and 0.5 + 2 + 0.5 = 3, the number of levels.
  const double a = 1.224744871391589, b = 0.7071067811865476, c = 1.414213562373095;
  struct Case {
    const char* name;
    int32_t param;
    std::vector<double> rows;
  };
  // ORTHORDINAL and ORTHBATHTUB share one table: their plain codings differ by a shift and a
  // factor per column, and centring and scaling remove both.
  const Case cases[] = {
      {"ORTHEFFECT", kParamOrthEffect, {a, -b, 0, c, -a, -b}},
      {"ORTHREF", kParamOrthRef, {c, 0, -b, a, -b, -a}},
      {"ORTHPOLY", kParamOrthPoly, {-a, b, 0, -c, a, b}},
      {"ORTHORDINAL", kParamOrthOrdinal, {-c, 0, b, -a, b, a}},
      {"ORTHBATHTUB", kParamOrthBathtub, {-c, 0, b, -a, b, a}},
  };
  for (const Case& k : cases) expect_near(coded(variable(k.param, 3, 2)), k.rows, 1e-14, k.name);
}

TEST_F(Coding, OrthogonalCodingsEqualR) {
  expect_near(coded(variable(kParamOrthPoly, 3, 2)), kOrthPolyChar3, 1e-14, "contr.poly(3)");
  expect_near(coded(variable(kParamOrthPoly, 12, 11)), kOrthPolyChar12, 1e-10, "contr.poly(12)");
  // Unequal spacing changes the columns. The scores have mean 6.2 and a sum of squares of 148.8
  // about it, so the first entry is (1 - 6.2) * sqrt(5 / 148.8) = -0.9532.
  expect_near(coded(variable(kParamOrthPoly, 5, 4, {1, 2, 4, 8, 16})), kOrthPolyNumeric5, 1e-12, "scores");
  // The scores differ by at most 7 on a base of 1e8, so the differences carry the whole result;
  // the wider tolerance allows for the digits lost there.
  expect_near(coded(variable(kParamOrthPoly, 4, 3, {1e8, 1e8 + 1, 1e8 + 3, 1e8 + 7})), kOrthPolyLarge4, 1e-8,
              "large scores");
  expect_near(coded(variable(kParamOrthEffect, 4, 1)), kOrthEffect4Ref1, 1e-14, "ORTHEFFECT");
  expect_near(coded(variable(kParamOrthRef, 4, 1)), kOrthRef4Ref1, 1e-14, "ORTHREF");
  expect_near(coded(variable(kParamOrthOrdinal, 4, 1)), kOrthOrdinal4, 1e-14, "ORTHORDINAL");
  expect_near(coded(variable(kParamOrthBathtub, 4, 1)), kOrthBathtub4, 1e-14, "ORTHBATHTUB");
}

// Columns sum to 0, have sum of squares n and are orthogonal.
void expect_orthogonal_columns(const std::vector<double>& rows, int32_t n, double tolerance, const char* what) {
  // Takes the table row by row, as coded() returns it, so the entry of level i in column j is at i
  // * m + j. The tolerance is multiplied by n because the sums grow with the number of levels.
  const int32_t m = n - 1;
  for (int32_t j = 0; j < m; ++j) {
    double sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += rows[static_cast<size_t>(i * m + j)];
    EXPECT_NEAR(sum, 0, tolerance * n) << what << " column " << j;
    // Starting at j covers each pair once and includes the column with itself, where the expected
    // value is n instead of 0.
    for (int32_t k = j; k < m; ++k) {
      double dot = 0;
      for (int32_t i = 0; i < n; ++i) dot += rows[static_cast<size_t>(i * m + j)] * rows[static_cast<size_t>(i * m + k)];
      EXPECT_NEAR(dot, j == k ? n : 0.0, tolerance * n) << what << " columns " << j << ", " << k;
    }
  }
}

TEST_F(Coding, OrthogonalPolynomialsKeepEveryColumn) {
  // Many levels: powers of the raw level values would lose the high columns.
  const DesignVariable many = variable(kParamOrthPoly, 60, 59);
  expect_orthogonal_columns(coded(many), 60, 1e-9, "60 levels");
  // Large values: the same columns as for equally spaced scores.
  std::vector<double> large;
  // Cubing 1.2e121 already overflows a double, so these scores need rescaling before powers are
  // formed. They are equally spaced, so the result must equal the table for the positions 1 to 12.
  for (int i = 1; i <= 12; ++i) large.push_back(i * 1e120);
  expect_near(coded(variable(kParamOrthPoly, 12, 11, large)), kOrthPolyChar12, 1e-10, "scores times 1e120");
  std::vector<double> spread;
  // Scores from 1 to about 1225 with steps that grow by a fifth each time. No reference table is
  // used for them; the check is that all 39 columns stay orthogonal and keep their length.
  for (int i = 0; i < 40; ++i) spread.push_back(std::pow(1.2, i));
  expect_orthogonal_columns(coded(variable(kParamOrthPoly, 40, 39, spread)), 40, 1e-9, "geometric values");
  // The four codings that are not polynomial, at 25 levels and with reference 7, which is neither
  // the first nor the last level.
  for (int32_t param : {kParamOrthEffect, kParamOrthRef, kParamOrthOrdinal, kParamOrthBathtub})
    expect_orthogonal_columns(coded(variable(param, 25, 7)), 25, 1e-12, "other orthogonal codings");
}

}  // namespace
