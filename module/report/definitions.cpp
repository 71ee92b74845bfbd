// Table definers called once per step by the output set-up (fit statistics,
// global tests, chi-square tests, Type 3 effects, response profile, class
// levels) and the NObs table that each BY group defines and prints.
#include <algorithm>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/model/design_records.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/report/report_fields.h"

using namespace report;

// Lays out report tables and binds their columns to addresses: elements of a numeric row, taken
// from chisq_row or passed in, and text buffers that mostly belong to ReportFields. A definer
// writes no data, so whoever prints the table must put each value at the position bound here
// before adding a row. Finished tables are handed back through a slot or kept in ReportFields. The
// global-tests definer first runs the fit-statistics definer over the same numeric row, while
// print_nobs_table defines, fills, prints and releases its table in a single call.
void define_chisq_test_table(ProcedureContext* c, OutputObject** slot, HostString* name, HostString* label,
                             double* row, char* effect_text, int32_t effect_width) {
  const char* table_name = name && name->text ? name->text : "ChiSq";
  OutputObject* t = create_table(c, table_name, label);
  *slot = t;
  // A null effect_text drops the column altogether, so the same definer serves tests that name no
  // effect.
  if (effect_text) add_column(t, COLUMN_TEXT, "EffectRemoved", label0(71), effect_width, effect_text);
  add_column(t, COLUMN_NUMBER, "ChiSq", label0(72), 0, &row[0]);
  add_column(t, COLUMN_NUMBER, "DF", nullptr, 0, &row[1]);
  add_column(t, COLUMN_NUMBER, "ProbChiSq", label0(74), 0, &row[2]);
  // The exact table name decides this column; only then must the caller's row have a fourth
  // element.
  if (std::strcmp(table_name, "LackFitChiSq") == 0) add_column(t, COLUMN_NUMBER, "NGroups", nullptr, 0, &row[3]);
  end_columns(c, t);
}

// Kind 0 is the model table, 1 the table of effects not in the model, and other values the table
// of effects in it. Only kind 1 reports score chi-squares; the rest report Wald. The row order
// differs from define_chisq_test_table: chi-square at 0, probability at 1 and DF at 2.
void define_effect_test_table(ProcedureContext* c, int32_t kind, OutputObject** slot) {
  double* row = chisq_row(c);
  const char* name = kind == 0 ? "ModelANOVA" : kind == 1 ? "EffectNotInModel" : "EffectInModel";
  OutputObject* t = create_table(c, name, kind == 0 ? nullptr : label0(kind == 1 ? 611 : 613));
  *slot = t;
  int32_t width = c->longest_effect_name;
  for (int32_t e = 0; e < block_count(c); ++e) width = std::max(width, static_cast<int32_t>(block_name(c, e).size()));
  if (kind != 0) width += c->extra_effect_name_width;
  // The column reads from the report's label buffer, so the width may not exceed that buffer; the
  // lower bound of 1 keeps the column valid when every name is empty.
  width = std::clamp(width, 1, kReportLabelBuffer);
  add_column(t, COLUMN_TEXT, "Effect", nullptr, width, c->report->label);
  add_column(t, COLUMN_NUMBER, "DF", nullptr, 0, &row[2]);
  add_column(t, COLUMN_NUMBER, kind == 1 ? "ScoreChiSq" : "WaldChiSq", label0(kind == 1 ? 617 : 619), 0, &row[0]);
  add_column(t, COLUMN_NUMBER, "ProbChiSq", label0(89), 0, &row[1]);
  end_columns(c, t);
}

// With neg2loglike set, only the -2 log likelihood messages are measured and an extra Equals
// column is added; otherwise the width covers three criteria. Either way the numeric columns use
// element 0, element 1 and, with a constant, element 2.
void define_fit_statistics_table(ProcedureContext* c, int32_t neg2loglike) {
  ReportFields& r = *c->report;
  double* row = chisq_row(c);
  int32_t width;
  if (neg2loglike) {
    width = message_length(372, 333);
    if (r.with_constant) width = std::max(width, message_length(372, 1167));
  } else {
    width = std::max({message_length(372, 333), message_length(372, 332), message_length(372, 331)});
  }
  OutputObject* t = create_table(c, "FitStatistics", label0(185));
  add_column(t, COLUMN_TEXT, "RowId", nullptr, 8, r.variable_name);
  add_column(t, COLUMN_TEXT, "Criterion", label0(182), width, r.label);
  // Criterion and Equals share one buffer: the text fills the first width characters and the sign
  // sits right behind them. With a width of 20 it is read from r.label[20], so the row writer has
  // to use this same width.
  if (neg2loglike) add_column(t, COLUMN_TEXT, "Equals", nullptr, 1, r.label + width);
  if (c->noint) {
    add_column(t, COLUMN_NUMBER, "WithoutCovariates", label0(183), 0, &row[0]);
    add_column(t, COLUMN_NUMBER, "WithCovariates", label0(184), 0, &row[1]);
  } else {
    add_column(t, COLUMN_NUMBER, "InterceptOnly", label0(247), 0, &row[0]);
    add_column(t, COLUMN_NUMBER, "InterceptAndCovariates", label0(248), 0, &row[1]);
  }
  if (r.with_constant)
    add_column(t, COLUMN_NUMBER, "WithConstant",
               host_make_format_string("%k %k", -1, label0(1195), label0(c->noint ? 184 : 248)), 0, &row[2]);
  end_columns(c, t);
  r.fit_statistics_table = t;
  // Cleared first so that a null pointer tells later code that no extended table was defined for
  // this fit.
  r.extended_fit_statistics_table = nullptr;
  if (c->gof && !c->gof_nostat && !c->noprint) {
    // The one-column table of the GOF statistics and R-square measures.
    int32_t extended = width;
    for (int32_t m : {333, 332, 331, 1257, c->noint ? 1271 : 1287, 1264, 532, 533, 1258, 1259, 1260, 1261, 1262, 1282, 1266})
      extended = std::max(extended, message_length(372, m));
    if (c->weight_given) extended = std::max(extended, message_length(372, 1265));
    // A cutpoint of 0.5 has a fixed message; any other value is formatted into its message, so the
    // real text must be built to learn its length. The clamp keeps a negative or oversized result
    // from distorting the width.
    if (c->gof_cutpoint == 0.5) {
      extended = std::max(extended, message_length(372, 1263));
    } else {
      char text[257];
      extended = std::max(extended, std::clamp(host_get_message_text(text, 256, 372, 1268, c->gof_cutpoint), 0, 256));
    }
    OutputObject* x = create_table(c, "FitStatistics", label0(185));
    add_column(x, COLUMN_TEXT, "RowId", nullptr, 8, r.variable_name);
    add_column(x, COLUMN_TEXT, "Criterion", label0(182), extended, r.label);
    add_column(x, COLUMN_NUMBER, "Value", label0(503), 0, &row[0]);
    end_columns(c, x);
    r.extended_fit_statistics_table = x;
  }
}

void define_neg2loglike_table(ProcedureContext* c) { define_fit_statistics_table(c, 1); }

// Element 2 backs both WithConstant of the fit statistics and ChiSq here, so rows of the two
// tables cannot be staged in the numeric row at the same time.
void define_global_tests_table(ProcedureContext* c) {
  define_fit_statistics_table(c, 0);
  ReportFields& r = *c->report;
  double* row = chisq_row(c);
  OutputObject* t = create_table(c, "GlobalTests", label0(187));
  add_column(t, COLUMN_TEXT, "Test", label0(56), 16, r.variable_name);
  add_column(t, COLUMN_NUMBER, "ChiSq", label0(57), 0, &row[2]);
  add_column(t, COLUMN_NUMBER, "DF", nullptr, 0, &row[3]);
  add_column(t, COLUMN_NUMBER, "ProbChiSq", label0(59), 0, &row[4]);
  end_columns(c, t);
  r.global_tests_table = t;
}

void define_class_level_info_table(ProcedureContext* c) {
  const DesignSpec* spec = working_spec(c);
  const uint8_t* mask = c->used_variable_mask;
  // Without a mask or a design there is nothing to list, and the stored table pointer is left as
  // it was.
  if (mask == nullptr || spec == nullptr) return;
  ReportFields& r = *c->report;
  int32_t name_width = 1, value_width = 1, most_levels = 0;
  bool non_integer = false;
  for (int32_t v = 0; v < spec->class_count; ++v) {
    if (!mask[v]) continue;
    const DesignVariable& var = spec->classes[v];
    if (var.descriptor) name_width = std::max(name_width, var.descriptor->name_length);
    for (int32_t k = 0; k < var.level_count; ++k)
      value_width = std::max(value_width, static_cast<int32_t>(level_text(c, v, k).size()));
    most_levels = std::max(most_levels, var.level_count);
    if (var.param != kParamEffect && var.param != kParamReference) non_integer = true;
  }
  // The class variable with the most levels sets the number of design columns. With variables of 3
  // and 5 levels, coding 1 gives 5 columns and any other coding gives 4; a largest count of 0 or 1
  // under the other codings gives none.
  const int32_t columns = c->coding == 1 ? most_levels : std::max(0, most_levels - 1);
  if (c->coding == 1) non_integer = false;
  r.class_design_columns = columns;
  // Allocated before the columns are added because each one binds to an element's address. It
  // comes from a pool, so nothing here frees it, and with zero columns the null pointer is never
  // indexed since the loop below does not run.
  r.class_design_values = columns > 0 ? static_cast<double*>(pool_alloc_zeroed(
                                            c->step_pool ? c->step_pool : c->by_pool, 8 * static_cast<int64_t>(columns)))
                                      : nullptr;
  OutputObject* t = create_table(c, "ClassLevelInfo", label0(751));
  add_column(t, COLUMN_TEXT, "Class", nullptr, std::min(name_width, kVariableNameBuffer), r.variable_name);
  add_column(t, COLUMN_CONTROL, "control_var", nullptr, 0, &r.control_char);
  add_column(t, COLUMN_TEXT, "Value", label0(753), std::min(value_width, kResponseTextCapacity), r.formatted_value);
  for (int32_t k = 1; k <= columns; ++k) {
    HostString* name = host_make_format_string("X%i", -1, k);
    add_column(t, COLUMN_NUMBER, name, host_make_format_string("%i", -1, k), 0, &r.class_design_values[k - 1],
               "designvar");
  }
  end_columns(c, t);
  r.class_level_info_table = t;
  (void)non_integer;
}

// Expects the counts in elements 1 and up of the numeric row before the call; element 0 is scratch
// for the N column. Each line pairs a label message with the element that holds its count.
void print_nobs_table(ProcedureContext* c, int32_t weighted, int32_t normalize) {
  double* row = chisq_row(c);
  const bool conditional = c->conditional != 0;
  const bool freq = c->freq_name_length > 0 || c->events_trials;
  struct Line {
    int32_t message;
    int32_t element;
  };
  // At most nine lines can be added: two fixed, one conditional, up to three for frequencies, two
  // for weights and one for normalization.
  Line lines[10];
  int32_t n = 0;
  lines[n++] = {6, 1};
  lines[n++] = {7, 2};
  if (conditional) lines[n++] = {1255, 8};
  if (freq) {
    lines[n++] = {8, 3};
    lines[n++] = {9, 4};
    if (conditional) lines[n++] = {199, 9};
  }
  if (weighted) {
    lines[n++] = {16, 5};
    lines[n++] = {26, 6};
  }
  if (normalize) lines[n++] = {27, 7};
  int32_t width = 0;
  for (int32_t i = 0; i < n; ++i) width = std::max(width, message_length(372, lines[i].message));

  // The table holds the address of this local, so it must be printed and released before the
  // function returns.
  HostString* label_slot = nullptr;
  OutputObject* t = create_table(c, "NObs", label372(19));
  add_column(t, COLUMN_HOST_STRING, "Label", nullptr, 0, &label_slot, nullptr, width);
  add_column(t, COLUMN_NUMBER, "N", nullptr, 0, &row[0]);
  add_column(t, COLUMN_NUMBER, "NObsRead", nullptr, 0, &row[1]);
  add_column(t, COLUMN_NUMBER, "NObsUsed", nullptr, 0, &row[2]);
  if (conditional) add_column(t, COLUMN_NUMBER, "NObsInformative", nullptr, 0, &row[8]);
  add_column(t, COLUMN_NUMBER, "SumFreqsRead", nullptr, 0, &row[3]);
  add_column(t, COLUMN_NUMBER, "SumFreqsUsed", nullptr, 0, &row[4]);
  if (conditional) add_column(t, COLUMN_NUMBER, "SumFreqsInformative", nullptr, 0, &row[9]);
  if (weighted) {
    add_column(t, COLUMN_NUMBER, "SumWeightsRead", nullptr, 0, &row[5]);
    add_column(t, COLUMN_NUMBER, "SumWeightsUsed", nullptr, 0, &row[6]);
  }
  if (normalize) add_column(t, COLUMN_NUMBER, "NormSumWeightsUsed", nullptr, 0, &row[7]);
  end_columns(c, t);
  start_output(c, t, "Vrel.Pelkanor.NObs");
  for (int32_t i = 0; i < n; ++i) {
    label_slot = label372(lines[i].message);
    // Only element 0 changes from row to row. A conditional model without frequencies prints
    // elements 1, 2 and 8 in turn under N, while the named columns repeat their own values on
    // every row.
    row[0] = row[lines[i].element];
    add_row(t);
  }
  finish_output(c, t);
  release_output_object(t);
  for (int32_t i = 0; i < 9; ++i) row[i] = 0;
}
