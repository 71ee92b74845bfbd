// Further table definers of the output set-up: simple statistics, the
// classification table, the selection tables (fast elimination, model-building
// summary), the TEST statement table and the goodness-of-fit table.
#include <algorithm>
#include <cstring>

#include "module/frame/assessment_requests.h"
#include "module/frame/host_access.h"
#include "module/model/design_records.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/model/design_object.h"
#include "module/report/report_fields.h"

using namespace report;

namespace {

// Takes the larger of the stored longest name and the names of the current blocks, adds the extra
// width and clamps the sum to 1..259. A stored width of 20, a block name of 24 and an extra of 2
// give 26. The upper bound matters because the columns using this width are bound to buffers of
// kReportLabelBuffer + 1 bytes (label, entered, removed); a wider column would reach past them.
int32_t effect_name_width(const ProcedureContext* c) {
  int32_t width = c->longest_effect_name;
  for (int32_t e = 0; e < block_count(c); ++e) width = std::max(width, static_cast<int32_t>(block_name(c, e).size()));
  return std::clamp(width + c->extra_effect_name_width, 1, kReportLabelBuffer);
}

// A variable without a descriptor counts as length 0, so it drops out of the maxima the callers
// form.
int32_t name_length(const DesignVariable& v) { return v.descriptor ? v.descriptor->name_length : 0; }
// The label pointer is tested as well as the descriptor, so a stored label_length counts only when
// there is a label behind it.
int32_t label_length(const DesignVariable& v) { return v.descriptor && v.descriptor->label ? v.descriptor->label_length : 0; }
}  // namespace

// Sizes the text columns from the variables of the working design, then binds each column to
// storage in the context. The numeric slots come from the row that the fast elimination and TEST
// tables also bind to, each with its own layout, so the values must be set for this table before a
// row of it is written.
int32_t define_simple_statistics_table(ProcedureContext* c) {
  ReportFields& r = *c->report;
  double* row = chisq_row(c);
  const DesignSpec* spec = working_spec(c);
  int32_t width = 1;
  if (spec)
    for (int32_t i = 0; i < spec->other_count; ++i) width = std::max(width, name_length(spec->others[i]));
  if (c->offset_given && c->design->offset && c->design->offset->descriptor)
    width = std::max(width, c->design->offset->descriptor->name_length);
  // variable_name has exactly 32 bytes with no extra one for a terminator, so the column may not
  // be wider than that.
  width = std::min(width, kVariableNameBuffer);
  OutputObject* t = create_table(c, "SimpleStatistics", label0(120));
  r.simple_statistics_table = t;
  add_column(t, COLUMN_TEXT, "Variable", label0(115), width, r.variable_name);
  // Slots 0 to 3 hold the four statistics; the control value sits behind them in slot 4 although
  // its column comes earlier.
  add_column(t, COLUMN_CONTROL, "control_var", nullptr, 0, &row[4]);
  if (c->events_trials) {
    // Wide enough for either outcome text, at least 8, and then capped at the 32 bytes of the
    // bound buffer.
    const int32_t w = std::max({8, message_length(372, 176), message_length(372, 177)});
    add_column(t, COLUMN_TEXT, "BinaryOutcome", label0(175), std::min<int32_t>(w, sizeof r.events_trials_outcome),
               r.events_trials_outcome);
  } else if (c->response_variable && c->response_variable->descriptor) {
    const DesignVariable& v = *c->response_variable;
    const ModelVariableInfo& d = *v.descriptor;
    // Type 1 without a format uses the stored length. Otherwise the formatted width applies, cut
    // to the format's width when that is positive: 12 with a format width of 8 gives 8, while a
    // format width of 0 leaves 12.
    int32_t w = (d.type == 1 && !d.has_format) ? d.length
                                               : std::min(v.formatted_width, d.format_width > 0 ? d.format_width
                                                                                                : v.formatted_width);
    // Widening for message 337 comes before the clamp, so the bound of 256, the size of
    // response_text, holds in the end. A length of 300 becomes 256.
    w = std::clamp(std::max(w, message_length(372, 337)), 1, kResponseTextCapacity);
    add_column(t, COLUMN_TEXT, host_make_string(d.name, d.name_length), host_make_string(d.name, d.name_length), w,
               r.response_text, "cname2");
  }
  add_column(t, COLUMN_NUMBER, "Mean", label0(116), 0, &row[0]);
  add_column(t, COLUMN_NUMBER, "StdDev", label0(117), 0, &row[1]);
  add_column(t, COLUMN_NUMBER, "Minimum", label0(118), 0, &row[2]);
  add_column(t, COLUMN_NUMBER, "Maximum", label0(119), 0, &row[3]);
  if (c->longest_variable_label > 0)
    add_column(t, COLUMN_TEXT, "Label", label0(86), std::min(c->longest_variable_label, kReportLabelBuffer), r.label);
  end_columns(c, t);
  return 0;
}

void define_classification_table(ProcedureContext* c) {
  ClassificationRecord& k = c->report->classification_row;
  // Set before any column is added, because the same flag decides whether the ProbEvent and
  // control columns exist. A missing classification request and an empty PEVENT= list both give 0.
  k.prior_given = c->classification != nullptr && c->classification->pevent_count > 0 ? 1 : 0;
  OutputObject* t = create_table(c, "Classification", label0(300));
  if (k.prior_given) {
    add_column(t, COLUMN_NUMBER, "ProbEvent", label0(356), 0, &k.prior_event);
    add_column(t, COLUMN_CONTROL, "control_var", nullptr, 0, &k.control);
  }
  // One entry per numeric column: its name, the message number of its heading and the field it
  // reads. Binding is by address, so the order of the entries sets the column order, independently
  // of the field order in ClassificationRecord.
  struct Column {
    const char* name;
    int32_t label;
    const double* bound;
  };
  const Column columns[] = {
      {"ProbLevel", 290, &k.prob_level},        {"CorrectEvents", 291, &k.correct_events},
      {"CorrectNonevents", 292, &k.correct_nonevents}, {"IncorrectEvents", 293, &k.incorrect_events},
      {"IncorrectNonevents", 294, &k.incorrect_nonevents}, {"Correct", 295, &k.correct},
      {"Sensitivity", 296, &k.sensitivity},    {"Specificity", 297, &k.specificity},
      {"FalsePositive", 298, &k.false_positive}, {"FalseNegative", 299, &k.false_negative},
      {"PPV", 1278, &k.ppv},                   {"NPV", 1279, &k.npv},
  };
  for (const Column& col : columns) add_column(t, COLUMN_NUMBER, col.name, label0(col.label), 0, col.bound);
  end_columns(c, t);
  c->report->classification_table = t;
}

// The slots do not follow the column order: 0 chi-square, 3 DF, 1 p-value, then 2, 5 and 4 for the
// residual test. Code that fills the row must keep to this numbering.
void define_fast_elimination_table(ProcedureContext* c) {
  ReportFields& r = *c->report;
  double* row = chisq_row(c);
  OutputObject* t = create_table(c, "FastElimination", label0(152));
  r.fast_elimination_table = t;
  add_column(t, COLUMN_TEXT, "Effect", label0(91), effect_name_width(c), r.label);
  add_column(t, COLUMN_NUMBER, "ChiSq", label0(92), 0, &row[0]);
  add_column(t, COLUMN_NUMBER, "DF", nullptr, 0, &row[3]);
  add_column(t, COLUMN_NUMBER, "ProbChiSq", label0(93), 0, &row[1]);
  add_column(t, COLUMN_NUMBER, "ResidualChiSq", label0(94), 0, &row[2]);
  add_column(t, COLUMN_NUMBER, "ResidualDF", label0(95), 0, &row[5]);
  add_column(t, COLUMN_NUMBER, "ProbResidualChiSq", label0(96), 0, &row[4]);
  end_columns(t);
}

void define_model_building_summary_table(ProcedureContext* c) {
  ReportFields& r = *c->report;
  SummaryRow& s = r.summary_row;
  // Code 1 gives the entered effect and the score chi-square, 2 the removed effect and the Wald
  // chi-square, 3 both pairs. The name columns and chi-square columns test the same codes and must
  // be changed together.
  const int32_t code = c->selection;
  const int32_t width = effect_name_width(c);
  OutputObject* t = create_table(c, "ModelBuildingSummary", label0(190));
  r.model_building_summary_table = t;
  add_column(t, COLUMN_INTEGER, "Step", label0(161), 0, &s.step);
  if (code == 1 || code == 3) add_column(t, COLUMN_TEXT, "EffectEntered", label0(162), width, s.entered);
  if (code == 2 || code == 3) add_column(t, COLUMN_TEXT, "EffectRemoved", label0(163), width, s.removed);
  add_column(t, COLUMN_INTEGER, "DF", nullptr, 0, &s.df);
  add_column(t, COLUMN_INTEGER, "NumberInModel", label0(164), 0, &s.number_in_model);
  if (code == 1 || code == 3) add_column(t, COLUMN_NUMBER, "ScoreChiSq", label0(165), 0, &s.score_chisq);
  if (code == 2 || code == 3) add_column(t, COLUMN_NUMBER, "WaldChiSq", label0(166), 0, &s.wald_chisq);
  // One p-value column serves both chi-squares, so under code 3 a row has a single p-value.
  add_column(t, COLUMN_NUMBER, "ProbChiSq", label0(167), 0, &s.prob_chisq);
  // Label column: the longest label of a one-variable effect.
  int32_t label_width = 0;
  const DesignSpec* spec = working_spec(c);
  // Only effects of exactly one variable count. A continuous-by-CLASS effect has both counts at 1
  // and fails both tests, and so does any block with a nonzero effect_count. A single CLASS
  // variable is looked up in the crossed list, or in the nesting list when nothing is crossed.
  // With no label found the width stays 0 and the column is left out.
  for (int32_t e = 0; e < block_count(c); ++e) {
    const DesignFunction& fn = block(c, e);
    if (fn.continuous_count == 1 && fn.class_count == 0 && fn.effect_count == 0)
      label_width = std::max(label_width, label_length(spec->others[fn.continuous[0]]));
    else if (fn.class_count == 1 && fn.continuous_count == 0 && fn.effect_count == 0)
      label_width = std::max(label_width, label_length(spec->classes[fn.crossed_count ? fn.crossed[0] : fn.nesting[0]]));
  }
  if (label_width > 0)
    add_column(t, COLUMN_TEXT, "Label", label0(229), std::min(label_width, kReportLabelBuffer), r.label);
  end_columns(t);
}

int32_t define_test_stmts_table(ProcedureContext* c, int32_t print_switch, int32_t label_width) {
  ReportFields& r = *c->report;
  double* row = chisq_row(c);
  r.test_print_switch = print_switch ? 1 : 0;
  OutputObject* t = create_table(c, "TestStmts", label0(print_switch ? 357 : 355));
  r.test_stmts_table = t;
  // The status is text one character wide, bound to the start of slot 0; the numbers therefore
  // begin at slot 1.
  add_column(t, COLUMN_TEXT, "Status", nullptr, 1, &row[0]);
  // With the print switch on there is no Label column, and the heading changes from message 355 to
  // 357. Otherwise a label_width of 0 still gives a column of width 1.
  if (!print_switch)
    add_column(t, COLUMN_TEXT, "Label", label0(440), std::clamp(label_width, 1, kReportLabelBuffer), r.label);
  add_column(t, COLUMN_NUMBER, "WaldChiSq", label0(166), 0, &row[1]);
  add_column(t, COLUMN_NUMBER, "DF", nullptr, 0, &row[2]);
  add_column(t, COLUMN_NUMBER, "ProbChiSq", label0(93), 0, &row[3]);
  end_columns(c, t);
  return 0;
}

OutputObject* define_goodness_of_fit_table(ProcedureContext* c, double* row) {
  ReportFields& r = *c->report;
  // Criterion must hold the longest row name, so the names are measured as messages; those of the
  // further tests count only when GOF is requested.
  int32_t width = std::max({8, message_length(372, 1104), message_length(372, 1105)});
  // The rows of the further tests of GOF.
  if (c->gof)
    for (int32_t message : {1281, 1284, 1277, 1272, 1286, 1273}) width = std::max(width, message_length(372, message));
  OutputObject* t = create_table(c, "GoodnessOfFit", label0(330));
  add_column(t, COLUMN_TEXT, "Criterion", label0(182), width, r.label);
  add_column(t, COLUMN_NUMBER, "DF", nullptr, 0, &row[0]);
  add_column(t, COLUMN_NUMBER, "ChiSq", label0(536), 0, &row[1]);
  // SCALE= without AGGREGATE and GOF: one observation per profile, so the
  // chi-square per degree of freedom is not shown.
  const bool no_aggregation = c->scale != nullptr && c->scale->aggregation != 0 && !c->gof && !c->events_trials;
  // Slot 2 is reserved for the ratio even when its column is left out, so the p-value stays in
  // slot 3 and the row is filled the same way in both cases.
  if (!no_aggregation) add_column(t, COLUMN_NUMBER, "ChiSqDivDF", label0(329), 0, &row[2]);
  add_column(t, COLUMN_NUMBER, "ProbChiSq", label0(85), 0, &row[3]);
  end_columns(c, t);
  return t;
}
