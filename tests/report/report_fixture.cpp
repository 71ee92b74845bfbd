// Set-up of the fitted birth-weight model for the report tests.
#include "tests/report/report_fixture.h"

#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/report/report_fields.h"
#include "module/data/fit_fields.h"

namespace report_test {

// Builds a fit harness over the birth-weight observations, describes the same columns again as a
// model specification, and joins the two through the harness's context. The constructor fixes the
// slope count before it creates the harness, finishes the specification before it names the
// functions, and calls define_fit_tables last. It does not fit: a test sets the context fields it
// needs and then starts the fit or the printing itself.
void define_fit_tables(ProcedureContext* c) {
  define_global_tests_table(c);
  define_chisq_test_table(c, &c->global_score_table, host_make_string("GlobalScore", -1),
                          host_make_label_string(0, 42), c->chisq_row->element, nullptr, 0);
  define_effect_test_table(c, 0, &c->report->model_anova_table);
}

BirthWeight::BirthWeight(bool duplicate) {
  std::vector<fit_test::Obs> data = fit_test::birthwt();
  if (duplicate)
    for (auto& o : data) o.x.push_back(o.x[1]);
  fit_test::Layout layout;
  layout.slopes = duplicate ? 6 : 5;
  harness = std::make_unique<fit_test::Harness>(layout, std::move(data));
  names = {"Intercept", "age", "lwt", "racewhite", "raceblack", "smoke"};
  if (duplicate) names.push_back("lwt2");
  harness->set_names(names);
  // Specification: age, lwt, race (effect coding, reference "other"), smoke.
  const int32_t race = spec.add_class(names_test::ClassDef("race", {"white", "black", "other"}));
  for (int32_t i = 0; i < (duplicate ? 4 : 3); ++i) spec.add_other(i == 3 ? "lwt2" : i == 0 ? "age" : i == 1 ? "lwt" : "smoke");
  // The third list indexes the variables added above: 0 is age, 1 lwt, 2 smoke and 3 the copy.
  // Race is added third, which makes it function 2.
  spec.add_function(names_test::FunctionDef({}, {}, {0}));
  spec.add_function(names_test::FunctionDef({}, {}, {1}));
  spec.add_function(names_test::FunctionDef({race}));
  spec.add_function(names_test::FunctionDef({}, {}, {2}));
  if (duplicate) spec.add_function(names_test::FunctionDef({}, {}, {3}));
  spec.finish(true);
  static const char* const kNames[] = {"age", "lwt", "race", "smoke", "lwt2"};
  for (int32_t i = 0; i < spec.spec.function_count; ++i) spec.spec.functions[i].name = const_cast<char*>(kNames[i]);
  ProcedureContext* ctx = c();
  // The context keeps a pointer into this object, so the fixture must stay in place while the
  // context is used.
  ctx->design->spec = &spec.spec;
  ctx->gconv = 1e-18;
  ctx->namelen = 20;
  // The arrays the analysis gives a fit for its dependencies: the swept
  // matrix and the allowances of the dependence coefficients.
  const int64_t order = layout.slopes + 2;
  // Room for a packed triangle of doubles: five slopes give order 7, so 28 values or 224 bytes.
  ctx->fit->saved_matrix = static_cast<double*>(pool_alloc_zeroed(ctx->fit_pool, 8 * order * (order + 1) / 2));
  ctx->fit->saved_allowances = static_cast<double*>(pool_alloc_zeroed(ctx->fit_pool, 8 * order * (order + 1) / 2));
  define_fit_tables(ctx);
}

}  // namespace report_test
