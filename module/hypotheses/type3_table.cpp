// The Type 3 table of the less-than-full-rank coding: for each effect of the
// model its Type 3 hypothesis rows L (from the hypothesis workspace), then
// the Wald chi-square of L b = 0 by the bordered sweep of [L V L' | L b],
// with the rank of L V L' as degrees of freedom.
#include <algorithm>
#include <cstring>

#include "module/data/crossproducts.h"
#include "module/data/pass_fields.h"
#include "module/hypotheses/hypotheses.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/numeric/chisq.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"
#include "module/numeric/sweep.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"

using namespace report;

namespace {

// Expands hypothesis rows over the parameters: the rows as they are for one
// response function, else one row per response function.
double* expand_rows(ProcedureContext* c, const CoefficientRows* rows, int32_t columns, int32_t d, int32_t* row_count,
                    MemoryPool* pool) {
  const int32_t r = rows->row_count;
  const int32_t g = c->intercept_count;
  const bool several = c->unequal_slopes != 0;
  const int32_t D = several ? g * r : r;
  *row_count = D;
  auto* l = take_zeroed_array<double>(pool, std::max<int64_t>(int64_t{D} * d, 1));
  if (!several) {
    for (int32_t j = 0; j < r; ++j)
      std::memcpy(l + static_cast<int64_t>(j) * d, rows->values + static_cast<int64_t>(j) * columns,
                  sizeof(double) * static_cast<size_t>(std::min(columns, d)));
    return l;
  }
  const DesignSpec* spec = rows->spec;
  for (int32_t j = 0; j < r; ++j) {
    const double* h = rows->values + static_cast<int64_t>(j) * columns;
    for (int32_t k = 0; k < g; ++k) {
      double* out = l + static_cast<int64_t>(j * g + k) * d;
      if (c->nominal_response) {
        for (int32_t m = 0; m < columns; ++m)
          if (h[m] != 0 && k + g * m < d) out[k + g * m] = h[m];
        continue;
      }
      if (h[0] != 0 && k < d) out[k] = h[0];
      for (int32_t b = 1; b < spec->function_count; ++b) {
        const DesignFunction& f = spec->functions[b];
        const int32_t base = block_first_parameter(c, b - 1);
        // A column has one parameter per response function, or one shared
        // by all of them (an equal-slopes effect of a partial model).
        const int32_t copies = block_functions(c, b - 1);
        for (int32_t m = 0; m < f.column_count; ++m) {
          const double v = h[f.first_column + m];
          const int32_t at = base + copies * m + std::min(k, copies - 1);
          if (v != 0 && at < d) out[at] = v;
        }
      }
    }
  }
  return l;
}

}  // namespace

void print_type3_analysis_lmatrix(ProcedureContext* c) {
  ReportFields& r = *c->report;
  HypothesisWorkspace* ws = c->hypotheses->workspace;
  if (r.model_anova_table == nullptr || ws == nullptr) return;
  DesignSpec* spec = ws->spec;
  const int32_t columns = ws->columns;
  const int32_t p = c->parameter_count;
  const int32_t d = c->unequal_slopes ? p : std::min(columns, p);
  MemoryPool* pool = c->step_pool2;
  double* row = chisq_row(c);
  ws->tolerance = 1e-8;

  OutputAttribute extra[1];
  item_host_string(&extra[0], ATTR_LABEL, label0(615));
  start_output(c, r.model_anova_table, "Vrel.Pelkanor.Type3Analysis", 1, extra);

  bool constructed = false, split = false;
  for (int32_t b = 1; b < spec->function_count; ++b) {
    constructed = constructed || spec->functions[b].effect_count > 0;
    split = split || (block_in_model(c, b - 1) && split_partner_in_model(c, b - 1));
  }
  // Both copies of a split effect: over the design's columns they are one
  // effect twice, and the hypotheses built there leave neither copy a row.
  // Their tests are those of their parameters (the part of each copy's
  // hypothesis the fit determines), as under the other codings.
  if (split) compute_type3_wald_tests(c);
  if (constructed) {
    accumulate_design_crossproducts(c, 0);
    const int32_t k = c->ordinal_response || (c->model_code == 5 && c->common_slopes) ? c->intercept_count : 1;
    attach_containment_cache(spec, c->pass->crossproducts, k + c->design->spec->total_columns, 1, pool);
  }

  const int64_t cc = static_cast<int64_t>(columns) * columns;
  for (int32_t a = 1; a < spec->function_count; ++a) {
    if (!block_in_model(c, a - 1)) continue;
    if (split_partner_in_model(c, a - 1)) {
      const double* triple = r.type3_wald_results + 3 * static_cast<int64_t>(a - 1);
      row[0] = triple[2] > 0 ? triple[0] : missing();
      row[1] = triple[2] > 0 ? triple[1] : missing();
      row[2] = triple[2] > 0 ? triple[2] : 0;
      const char* name = spec->functions[a].name ? spec->functions[a].name : "";
      put_padded_text(r.label, kReportLabelBuffer, name, static_cast<int64_t>(std::strlen(name)));
      add_row(r.model_anova_table);
      continue;
    }
    std::memcpy(ws->status, ws->status + columns, sizeof(int32_t) * static_cast<size_t>(columns));
    std::memcpy(ws->h, ws->h + cc, sizeof(double) * static_cast<size_t>(cc));
    if (c->any_stepping)
      for (int32_t j = 1; j < spec->function_count; ++j) {
        if (block_in_model(c, j - 1)) continue;
        const DesignFunction& f = spec->functions[j];
        for (int32_t m = f.first_column; m < f.first_column + f.column_count; ++m)
          fill_strided(ws->h + m, columns, columns, 0.0);
      }
    CoefficientRows* rows = build_type3_hypothesis(3, a, ws, pool);
    int32_t D = 0;
    double* l = expand_rows(c, rows, columns, d, &D, pool);
    // Only the part of the hypothesis that the fit determines is tested:
    // after a conditional fit an effect constant within every stratum has
    // none.
    D = keep_estimable_rows(c, l, D, d);

    double triple[3];
    rows_wald_test(c, l, D, d, pool, triple);
    if (triple[2] > 0) {
      row[0] = triple[0];
      row[1] = triple[1];
      row[2] = triple[2];
    } else {
      row[0] = row[1] = missing();
      row[2] = 0;
    }
    const char* name = spec->functions[a].name ? spec->functions[a].name : "";
    put_padded_text(r.label, kReportLabelBuffer, name, static_cast<int64_t>(std::strlen(name)));
    add_row(r.model_anova_table);
    free_from_pool(pool, l);
    free_coefficient_rows(pool, rows);
  }
  finish_output(c, r.model_anova_table);
  release_containment_cache(spec);
}
