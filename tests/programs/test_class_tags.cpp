// Parameters of CLASS variables under orthogonal and polynomial codings are
// shown by the tag of their position ("OPOLY1"), not by a level value.
// Expected values: tests/reference/class_tags_reference.R (glm with the
// same codings).
#include <string>

#include "tests/programs/program_support.h"

using namespace qor_programs;

TEST(ClassTags, OrthogonalAndPolynomialParametersShowPositionTags) {
  const Report r = run_program("tests/programs/class_tags.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const qor_json::Value& t = r.table("ParameterEstimates");
  struct Row {
    const char* variable;
    const char* tag;
    double estimate;
  };
  const Row rows[] = {{"Intercept", "", -2.7265711859416}, {"agegrp", "OPOLY1", -0.2605375719866},
                      {"agegrp", "OPOLY2", -0.2904294279205}, {"npg", "POLY1", -3.1248439353917},
                      {"npg", "POLY2", 0.8371166586201},     {"glu", "", 0.0339640383079}};
  ASSERT_EQ(t["rows"].size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(text(t, i, "Variable"), rows[i].variable) << i;
    EXPECT_EQ(text(t, i, "ClassVal0"), rows[i].tag) << i;
    expect_close(number(t, i, "Estimate"), rows[i].estimate, rows[i].variable, 1e-5);
  }
  // The listing shows the tags too.
  EXPECT_NE(r.listing.find("agegrp     OPOLY1"), std::string::npos);
}
