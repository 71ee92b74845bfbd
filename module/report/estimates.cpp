// The ParameterEstimates table (layout from the model in force, one row per
// intercept, effect parameter and offset) and the OddsRatios table that
// follows it for the logit links.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/data/pass_fields.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "platform/shown_text.h"
#include "module/frame/text.h"
#include "module/model/design_records.h"
#include "module/model/naming_support.h"
#include "module/model/slopes_layout.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/normal.h"
#include "module/numeric/products.h"
#include "module/data/response_levels.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/frame/oddsratio_requests.h"
#include "module/model/data_access.h"
#include "module/data/fit_fields.h"
#include "module/model/design_object.h"
#include "module/report/report_fields.h"
#include "module/frame/survey_record.h"

using namespace report;

namespace {

// One row of the parameter estimates; a survey analysis first fills the t
// statistics of the row's estimate (row[0]) and standard error (row[1]).
void add_estimate_row(ProcedureContext* c, OutputObject* t, const double* row) {
  // The confidence level falls back in steps: model_alpha when positive, then alpha when positive,
  // then 0.05. The odds ratio limits use the same chain, so a change to it has to be made in each
  // place or the two tables will disagree on their level.
  if (SurveyRecord* survey = c->survey_design; survey && !survey->chisq_only)
    survey->operations->compute_t_statistics(survey, row[0], row[1], c->model_alpha > 0 ? c->model_alpha : c->alpha > 0 ? c->alpha : 0.05);
  // The table's columns were bound to addresses (cells of `row`, the report fields, the row text,
  // the survey record), not to values. Whatever belongs in the row must therefore be in place
  // before this call.
  add_row(t);
}

// Copies at most `width` characters of a text into a row field; an empty
// text (whose data may be null) copies nothing.
void copy_field(char* to, std::string_view text, size_t width) {
  // The length is cut in bytes and no terminator or padding is written. Callers blank the field
  // first, otherwise the tail of a longer earlier text would stay visible.
  const size_t n = std::min(text.size(), width);
  if (n > 0) std::memcpy(to, text.data(), n);
}

// The text of a CLASS variable's level in a parameter row: its value, or
// under an orthogonal or polynomial coding (whose parameters are contrasts,
// not level effects) the tag of its position ("OPOLY1"). A value is viewed
// where it lies: `tag` holds only a made tag.
std::string_view parameter_level_text(const ProcedureContext* c, int32_t v, int32_t level, std::string& tag) {
  // A coding without a tag word falls through to the plain level text at the end, and `tag` is
  // then left alone.
  if (const char* word = level_tag_word(working_spec(c)->classes[v].param)) {
    // Levels count from 0 and tags from 1, so level 0 gives the word followed by 1. A negative
    // level, meaning that no level applies, gives an empty tag.
    tag = level >= 0 ? std::string(word) + std::to_string(level + 1) : std::string();
    // The returned view points into the caller's `tag`, so that string must stay alive and
    // unchanged until the text has been copied.
    return tag;
  }
  return level_text(c, v, level);
}

// Measures the texts that parameter rows will show, made tags included, so the ClassVal columns
// are sized by the function that later fills them. Reusing one `tag` is fine because the size is
// taken before the next call overwrites it. A variable without levels gives 0.
int32_t parameter_level_width(const ProcedureContext* c, int32_t v) {
  int32_t w = 0;
  const DesignVariable& var = working_spec(c)->classes[v];
  std::string tag;
  for (int32_t k = 0; k < var.level_count; ++k)
    w = std::max(w, static_cast<int32_t>(parameter_level_text(c, v, k, tag).size()));
  return w;
}

// Unlike parameter_level_width this measures the plain level texts whatever the coding, because
// the odds ratio table names levels and not contrasts. The width is in bytes.
int32_t variable_display_width(const ProcedureContext* c, int32_t v) {
  int32_t w = 0;
  const DesignVariable& var = working_spec(c)->classes[v];
  for (int32_t k = 0; k < var.level_count; ++k) w = std::max(w, static_cast<int32_t>(level_text(c, v, k).size()));
  return w;
}

// Response levels shown for intercepts and response functions: the levels
// in order with the reference level left out.
std::string_view response_level(const ProcedureContext* c, int32_t i) {
  const DesignVariable* v = c->response_variable;
  // Without a response variable or its texts the result is empty, which callers copy as nothing
  // and measure as width 0.
  if (v == nullptr || v->level_texts == nullptr) return {};
  // The reference level recorded by the fit takes precedence. The variable's own reference level
  // is used only when the fit has none recorded or counts no levels.
  const int32_t ref = c->fit->reference_level >= 0 && c->fit->level_count > 0 ? c->fit->reference_level
                                                                            : reference_level(*v);
  // Index i skips over the reference. With levels 0, 1, 2 and reference 1, i = 0 gives level 0 and
  // i = 1 gives level 2.
  const int32_t level = i >= ref ? i + 1 : i;
  if (level >= v->level_count || !v->level_texts[level]) return {};
  const char* t = v->level_texts[level];
  const int64_t n = get_trimmed_length(t, static_cast<int64_t>(std::strlen(t)));
  // Leading blanks are skipped here, trailing ones were cut by the length above. An all-blank text
  // ends with s equal to n and so gives an empty view.
  int64_t s = 0;
  while (s < n && t[s] == ' ') ++s;
  // The view lies inside the variable's own level text. Nothing is copied, so it is valid only as
  // long as that text is.
  return std::string_view(t + s, static_cast<size_t>(n - s));
}

// Width that the intercept rows need for their response level. It is 0 for a single intercept or a
// nominal response, and define_parameter_estimates_table then reserves no class-value position on
// account of the intercepts.
int32_t response_level_width(const ProcedureContext* c) {
  if (c->intercept_count < 2 || c->nominal_response) return 0;
  int32_t w = 0;
  for (int32_t i = 0; i < c->intercept_count; ++i) w = std::max(w, static_cast<int32_t>(response_level(c, i).size()));
  return w;
}

// Width of the Response column: the longest trimmed level text of the
// response variable.
int32_t response_column_width(const ProcedureContext* c) {
  const DesignVariable* v = c->response_variable;
  // Starting at 1 keeps the column from getting a zero width when there is no response variable or
  // its texts are empty. The cap at the end keeps the width within the response text field.
  int32_t w = 1;
  // The reference level is measured too, although response_level leaves it out of the rows, so the
  // column may be wider than the rows need.
  for (int32_t l = 0; v != nullptr && v->level_texts != nullptr && l < v->level_count; ++l) {
    if (!v->level_texts[l]) continue;
    const char* t = v->level_texts[l];
    const int64_t n = get_trimmed_length(t, static_cast<int64_t>(std::strlen(t)));
    int64_t start = 0;
    while (start < n && t[start] == ' ') ++start;
    w = std::max(w, static_cast<int32_t>(n - start));
  }
  return std::min(w, kResponseTextCapacity);
}

// Several response functions with their own parameters (a Response column).
bool several_functions(const ProcedureContext* c) { return c->unequal_slopes && c->intercept_count > 1; }

// Both the Label column and put_parameter_label take their width from here, so the padding written
// always matches the column. The clamp keeps the width at least 1 and within the label buffer,
// even when neither recorded width is positive.
int32_t parameter_label_width(const ProcedureContext* c) {
  const int32_t w = c->longest_parameter_label > 0 ? c->longest_parameter_label : c->label_width;
  return std::clamp(w, 1, kReportLabelBuffer);
}

// The Label column reads the label buffer: the parameter's label, blank padded.
void put_parameter_label(ProcedureContext* c, int32_t i) {
  // The buffer is filled only when the Label column was defined. define_estimate_tables sets this
  // flag before the table is built.
  if (!c->report->estimate_tables.want_label) return;
  std::string_view label = parameter_label(c, i);
  put_padded_text(c->report->label, parameter_label_width(c), label.data(),
           static_cast<int64_t>(label.size()));
}

// Exponentiates an estimate for the ExpEst column without overflowing. A NaN becomes the ordinary
// missing value, an estimate above kExpBound becomes a special missing value, and the rest goes
// through the checked exponential.
double exp_estimate(double estimate) {
  if (std::isnan(estimate)) return missing();
  if (estimate > kExpBound) return missing_i();
  return compute_exp_checked(estimate);
}

// Level index of CLASS position q for column t of a block.
int32_t column_level(const ProcedureContext* c, const DesignFunction& fn, int32_t t, int32_t q) {
  // A row of the column table holds effect_count component indices followed by one level per CLASS
  // position. A positive column_row_width replaces that computed width. With one component and two
  // CLASS variables the width is 3, so column 3, position 1 is entry 3 * 3 + 1 + 1 = 11.
  const int32_t width = fn.column_row_width > 0 ? fn.column_row_width : fn.effect_count + fn.class_count;
  if (fn.column_table) return fn.column_table[static_cast<int64_t>(t) * width + fn.effect_count + q];
  // Without a table: one CLASS variable, the reference level skipped.
  const DesignVariable& v = working_spec(c)->classes[fn.all_classes ? fn.all_classes[q] : fn.crossed[q]];
  const int32_t ref = reference_level(v);
  // Under coding 1 there is a column for each level, so column and level agree. Otherwise the
  // reference has no column: with reference 1, columns 0, 1, 2 stand for levels 0, 2, 3.
  return c->coding == 1 ? t : (t >= ref ? t + 1 : t);
}

// Positions run through the crossed variables first and then the nesting ones. With two crossed
// variables, position 2 is nesting[0]. Column widths, row texts and column_level all rely on this
// order.
int32_t class_of(const DesignFunction& fn, int32_t q) {
  return q < fn.crossed_count ? fn.crossed[q] : fn.nesting[q - fn.crossed_count];
}

// The data pass's entry for a CLASS variable with levels that no used
// observation has in this BY group; null when all its levels occur.
EmptyLevelNode* empty_level_entry(const ProcedureContext* c, int32_t variable) {
  for (EmptyLevelNode* e = c->pass->empty_levels; e != nullptr; e = e->next)
    if (e->variable == variable) return e;
  return nullptr;
}

// Accepts a null entry, which empty_level_entry returns for a variable without empty levels, and
// answers false for it.
bool is_listed_level(const EmptyLevelNode* e, int32_t level) {
  return e != nullptr && std::find(e->levels, e->levels + e->count, level) != e->levels + e->count;
}

// Notes on the empty levels of the variables whose effects were printed: one
// per empty level and, when the reference level itself is empty under EFFECT
// or REFERENCE coding, a warning that the parameters no longer compare with
// that level.
void note_empty_levels(ProcedureContext* c) {
  for (EmptyLevelNode* e = c->pass->empty_levels; e != nullptr; e = e->next) {
    // The flag is cleared by print_parameter_estimates and set by set_class_value_columns when a
    // block using the variable gets its rows. Notes must therefore be issued after the rows, or
    // variables would be missed.
    if (!e->printed) continue;
    const DesignVariable& v = working_spec(c)->classes[e->variable];
    const int32_t name_length = v.descriptor ? v.descriptor->name_length : 0;
    const char* name = v.descriptor ? v.descriptor->name : "";
    for (int32_t i = 0; i < e->count; ++i) {
      // The shortened text is kept in a local string because the calls below take its raw pointer
      // together with the length. It has to outlive them.
      const std::string level = cut_for_message(level_text(c, e->variable, e->levels[i]));
      const int32_t length = message_length(level);
      // The same message goes to two places: as a note in the printed output here and through
      // host_issue_message below. Number and arguments have to stay alike in both calls.
      print_output_note(c->root_output, host_make_string("NOTE0634", -1),
                        host_make_message_string(372, 634, name_length, name, length, level.c_str()), 1);
      host_issue_message(372, 634, name_length, name, length, level.c_str());
    }
    const int32_t ref = reference_level(v);
    // The warning applies only when the coding's own reference is among the empty levels, and only
    // under coding 0. An empty level that is not the reference gets just the note above.
    if (!is_listed_level(e, ref) || c->coding != 0) continue;
    if (v.param != kParamEffect && v.param != kParamReference) continue;
    // The two codings have messages of their own, 636 for EFFECT and 637 for REFERENCE. The note
    // name below is picked by the same number.
    const int32_t number = v.param == kParamEffect ? 636 : 637;
    const std::string level = cut_for_message(level_text(c, e->variable, ref));
    const int32_t length = message_length(level);
    print_output_note_alt(c->root_output, host_make_string(number == 636 ? "NOTE0636" : "NOTE0637", -1),
                          host_make_message_string(372, number, name_length, name, length, level.c_str(), name_length,
                                                   name),
                          1);
    host_issue_message(372, number, name_length, name, length, level.c_str(), name_length, name);
    // Status is raised only for the warning. The plain notes on empty levels leave it unchanged.
    raise_worst_status(c, 4);
  }
}

// A fit that stopped without converging (iteration limit, no acceptable
// step) prints the parameters its iterations could not move with 0 DF: an
// intercept, or more slopes than the linear-dependency note accounts for.
// A footnote under the table says that their values are not estimates.
void note_unestimated_parameters(ProcedureContext* c, const double* std_errors, int32_t free_slopes) {
  if (c->fit->convergence_status != 2) return;
  const int32_t g = c->intercept_count, p = c->parameter_count;
  bool intercept = false;
  int32_t held_slopes = 0;
  for (int32_t i = 0; i < p; ++i) {
    // Parameters with a membership code of '2' or higher get no row in the table, so they must not
    // trigger a footnote about it either.
    if (membership(c, i) >= '2') continue;
    // An intercept counts as held under the same test that gives its row 0 DF: status other than
    // '1' or a standard error that is not positive. Slopes go by status '0' alone, as their rows
    // do.
    if (i < g) intercept = intercept || !(c->parameter_status[i] == '1' && std_errors[i] > 0);
    else held_slopes += c->parameter_status[i] == '0';
  }
  // The number of slopes the linear-dependency note already explains. With 5 free slopes of which
  // 4 were estimated it is 1, so one held slope adds nothing and a second one brings the footnote.
  // A conditional fit prints no such note and so explains none.
  const int32_t dependent = c->conditional ? 0 : free_slopes - c->fit->estimated_slope_count;
  if (!intercept && held_slopes <= dependent) return;
  print_output_note(c->root_output, host_make_string("NOTE4873", -1), host_make_message_string(372, 4873), 1);
}

}  // namespace

// Sets up both tables before anything is printed. The want flags must be copied first, since
// define_parameter_estimates_table reads them to decide which optional columns to add. Odds ratios
// exist only for link code 0, so other links get no second table.
void define_estimate_tables(ProcedureContext* c, EstimateTables* tables) {
  tables->want_standardized = c->stb;
  tables->want_partial_corr = c->pcorr;
  tables->want_exp = c->expb;
  tables->want_label = c->parmlabel;
  define_parameter_estimates_table(c, tables);
  if (c->link_code == 0) define_odds_ratios_table(c, tables, nullptr);
}

// Builds the ParameterEstimates table in three steps: measure the widest text for each position
// over the blocks in the model, lay those positions side by side in one row buffer, then bind the
// columns to that buffer and to the shared numeric row. The resulting layout is stored in
// `tables`, because the functions that write rows must use the same widths and offsets.
void define_parameter_estimates_table(ProcedureContext* c, EstimateTables* tables) {
  ReportFields& r = *c->report;
  double* row = chisq_row(c);
  const int32_t response_width = response_level_width(c);
  // The name column is at least 9 wide here and grows with the longest block or offset name. The
  // cap below still wins.
  int32_t variable_width = 9;
  for (int32_t e = 0; e < block_count(c); ++e)
    if (block_in_model(c, e)) variable_width = std::max(variable_width, static_cast<int32_t>(block_name(c, e).size()));
  if (c->offset_given && c->design->offset && c->design->offset->descriptor)
    variable_width = std::max(variable_width, c->design->offset->descriptor->name_length);
  // With namelen not set the cap is 20: a longest name of 34 gives a column of 20 and the row
  // writers cut the name. A namelen below 9 narrows the column under its starting width too.
  variable_width = std::min(variable_width, c->namelen > 0 ? c->namelen : 20);

  // Class-value positions: one per constructed-effect component of a
  // block (its column labels), then one per CLASS variable.
  int32_t positions = 0;
  // Blocks share the positions, so their number is the largest need of a single block and not the
  // sum. Blocks that need fewer leave the rest of the row blank.
  for (int32_t e = 0; e < block_count(c); ++e)
    if (block_in_model(c, e)) positions = std::max(positions, block(c, e).effect_count + block(c, e).class_count);
  // A model without CLASS effects still needs one position when its intercept rows show a response
  // level.
  if (positions == 0 && response_width > 0) positions = 1;
  int32_t* widths = positions > 0 ? static_cast<int32_t*>(pool_alloc_zeroed(c->fit_pool, 4 * positions)) : nullptr;
  // Position 0 is shared: intercept rows put the response level there and effect rows their first
  // component or CLASS value. Its width starts from the former and is widened by the latter.
  if (positions > 0) widths[0] = response_width;
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e)) continue;
    const DesignFunction& fn = block(c, e);
    for (int32_t k = 0; k < fn.effect_count; ++k)
      widths[k] = std::max(widths[k], working_spec(c)->effects[fn.effects[k]].longest_label);
    // CLASS variables come after the constructed components. A block with one component and two
    // CLASS variables uses positions 0, 1 and 2. put_parameter_row_text walks them in this order
    // as well.
    for (int32_t q = 0; q < fn.class_count; ++q)
      widths[fn.effect_count + q] = std::max(widths[fn.effect_count + q], parameter_level_width(c, class_of(fn, q)));
  }
  int32_t text_width = variable_width;
  for (int32_t q = 0; q < positions; ++q) text_width += widths[q];
  // One buffer serves the name and the class values, and the text columns point into it. The
  // blanks fill text_width bytes only, so the extra byte stays zero as a terminator.
  char* row_text = static_cast<char*>(pool_alloc_zeroed(c->fit_pool, text_width + 1));
  std::memset(row_text, ' ', static_cast<size_t>(text_width));

  OutputObject* t = create_table(c, "ParameterEstimates", label0(55));
  add_column(t, COLUMN_TEXT, "Variable", label0(87), variable_width, row_text);
  int32_t at = variable_width;
  for (int32_t q = 0; q < positions; ++q) {
    // A position of zero width gets no column. The column name counts from 0 while the number
    // passed for its heading counts from 1, so ClassVal0 is headed with 1.
    if (widths[q] > 0)
      add_column(t, COLUMN_TEXT, host_make_format_string("ClassVal%i", -1, q),
                 host_make_message_string(372, 1070, q + 1), widths[q], row_text + at, "GenericClassValue");
    // The offset advances for a skipped position as well, by zero, so offsets here agree with the
    // ones put_parameter_row_text recomputes from the stored widths.
    at += widths[q];
  }
  if (c->unequal_slopes && c->intercept_count > 1 && c->response_variable && c->response_variable->descriptor) {
    const ModelVariableInfo* d = c->response_variable->descriptor;
    r.response_text_width = response_column_width(c);
    add_column(t, COLUMN_TEXT, "Response", host_make_string(d->name, d->name_length), r.response_text_width,
               r.response_text);
  }
  // The order on the page differs from the order in the array. Cells 0 to 3 hold estimate,
  // standard error, chi-square and its probability, 4 the standardized estimate, 5 the DF and 6
  // the partial correlation. The row writers fill the cells by these indices.
  add_column(t, COLUMN_NUMBER, "DF", nullptr, 0, &row[5]);
  add_column(t, COLUMN_NUMBER, "Estimate", nullptr, 0, &row[0]);
  add_column(t, COLUMN_NUMBER, "StdErr", label0(83), 0, &row[1]);
  add_column(t, COLUMN_NUMBER, "WaldChiSq", label0(84), 0, &row[2]);
  add_column(t, COLUMN_NUMBER, "ProbChiSq", label0(85), 0, &row[3]);
  if (tables->want_standardized) add_column(t, COLUMN_NUMBER, "StandardizedEst", label0(90), 0, &row[4]);
  if (tables->want_partial_corr) add_column(t, COLUMN_NUMBER, "PartialCorr", label0(1194), 0, &row[6]);
  // The exponentiated estimate is bound to a report field instead of a cell. The OddsRatios table
  // binds the same field, so each table's rows must set it afresh before they are added.
  if (c->link_code == 0 && tables->want_exp) add_column(t, COLUMN_NUMBER, "ExpEst", label0(638), 0, &r.exp_estimate);
  if (tables->want_label) add_column(t, COLUMN_TEXT, "Label", label0(86), parameter_label_width(c), r.label);
  add_column(t, COLUMN_TEXT, "_ESTTYPE_", label0(1200), 4, r.estimate_type);
  // A survey analysis adds the design-based t statistics of each estimate
  // (and their confidence limits when asked for).
  if (SurveyRecord* survey = c->survey_design; survey && !survey->chisq_only) {
    add_column(t, COLUMN_NUMBER, "tValue", host_make_string("t Value", -1), 0, &survey->t_value);
    add_column(t, COLUMN_NUMBER, "Probt", host_make_string("Pr > |t|", -1), 0, &survey->t_prob);
    if (survey->parameter_limits) {
      add_column(t, COLUMN_NUMBER, "LowerCL", host_make_label_string(718, 822), 0, &survey->t_lower);
      add_column(t, COLUMN_NUMBER, "UpperCL", host_make_label_string(718, 823), 0, &survey->t_upper);
    }
  }
  end_columns(c, t);
  // A table from an earlier definition is released only after its successor is finished, and the
  // pointer is replaced right away so that it does not refer to a released object.
  if (tables->estimates_table) release_output_object(tables->estimates_table);
  tables->estimates_table = t;
  tables->variable_width = variable_width;
  tables->class_value_count = positions;
  // These widths, with variable_width and text_width, are the contract with the row writers.
  // Changing one without redefining the table would shift texts out of their columns.
  tables->class_value_widths = widths;
  tables->text_width = text_width;
  tables->row_text = row_text;
}

// Computes the Wald statistics, prints the dependency note, then the table's intercept, effect and
// offset rows, the notes below it and finally the odds ratios. define_estimate_tables must have
// run, since the rows are written into buffers it laid out. Mode 4 stops after the statistics and
// returns 1, and a mode other than 0, 1, 3 or 4 stops there with 0.
int32_t print_parameter_estimates(ProcedureContext* c, int32_t mode, double* estimates, const double* std_errors,
                                  const int32_t* widths) {
  ReportFields& r = *c->report;
  EstimateTables* tables = &r.estimate_tables;
  double* row = chisq_row(c);
  const int32_t g = c->intercept_count, p = c->parameter_count;
  // 1. Per-parameter Wald statistics.
  for (int32_t i = 0; i < p; ++i) {
    if (membership(c, i) >= '2') continue;
    // A singular parameter has no Wald statistic; values left from an
    // earlier fit must not be read as its statistics.
    if (c->parameter_status[i] == '0') {
      r.wald_chisq[i] = r.wald_pvalue[i] = missing();
      continue;
    }
    if (std_errors[i] > 0) {
      // The statistic is the squared ratio of estimate to standard error, on one degree of
      // freedom. An estimate of 1.2 with standard error 0.4 gives z = 3 and chi-square 9. A
      // standard error of 0 takes the other branch, which avoids the division.
      const double z = estimates[i] / std_errors[i];
      r.wald_chisq[i] = z * z;
      r.wald_pvalue[i] = compute_chisq1_upper_prob(r.wald_chisq[i]);
    } else {
      r.wald_chisq[i] = r.wald_pvalue[i] = missing();
    }
  }
  if (mode == 4) return 1;
  if (mode != 0 && mode != 1 && mode != 3) return 0;
  OutputObject* t = tables->estimates_table;
  // The marks are cleared before rows are written, so that note_empty_levels reports only
  // variables whose effects appear in this table and not those of an earlier one.
  for (EmptyLevelNode* e = c->pass->empty_levels; e != nullptr; e = e->next) e->printed = 0;

  // 4. Linear-dependency note and equations.
  int32_t free_slopes = 0;
  // The comparison yields 0 or 1, so this counts the slopes in the model. The shortfall of
  // estimated slopes against this count is the number of dependencies.
  for (int32_t i = g; i < p; ++i) free_slopes += membership(c, i) < '2';
  if (!c->conditional && c->fit->estimated_slope_count < free_slopes) {
    // Under this option the note gives just the number of dependent slopes. Otherwise the note is
    // followed by the equations, which need the matrix saved by the fit and are left out without
    // it.
    if (c->nolincombnote) {
      print_output_note(c->root_output, host_make_string("NOTE1238", -1),
                        host_make_message_string(372, 1238, free_slopes - c->fit->estimated_slope_count), 2);
    } else {
      print_output_note(c->root_output, host_make_string("NOTE0521", -1), label0(521), 2);
      if (c->fit->saved_matrix) print_equation_table(c, c->parameter_status, c->fit->saved_matrix);
    }
  }

  // 5-6. Output start and estimate type.
  OutputAttribute dyn[8];
  // The row count handed to the template stops at 5. Two slopes, one intercept and an offset give
  // 4, while nine slopes still give 5.
  const int32_t nrows = std::min(5, c->fit->estimated_slope_count + g + (c->offset_given ? 1 : 0));
  const char* names[4] = {"NRows", "TitleMLE", "TitleCMLE", "TitlePMLE"};
  // The three title switches follow the kind of fit. The plain likelihood title is on only when
  // the fit is neither conditional nor penalized by firth.
  const int32_t values[4] = {nrows, (!c->conditional && c->firth != 1) ? 1 : 0, c->conditional ? 1 : 0, c->firth == 1 ? 1 : 0};
  for (int32_t i = 0; i < 4; ++i) {
    // Attributes go in pairs, the name at the even index and its value right after it. Four names
    // therefore fill the eight entries passed to start_output.
    item_host_string(&dyn[2 * i], ATTR_DYNAMIC_NAME, host_make_string(names[i], -1));
    item_int(&dyn[2 * i + 1], ATTR_DYNAMIC_VALUE, values[i]);
  }
  start_output(c, t, "Vrel.Pelkanor.ParameterEstimates", 8, dyn);
  // The handle is kept as it stands after start_output and put back before finish_output, so that
  // work done while rows are added cannot leave another one in the field.
  OutputObject* handle = r.output_handle;
  // Exactly four characters are copied without a terminator, matching the width of the _ESTTYPE_
  // column, which is why "MLE " carries a blank. The firth setting is tested first and so decides
  // when the fit is conditional as well.
  std::memcpy(r.estimate_type, c->firth == 1 ? "PMLE" : c->conditional ? "CMLE" : "MLE ", 4);

  // 7. Intercepts.
  for (int32_t i = 0; i < g; ++i) {
    if (membership(c, i) >= '2') continue;
    std::memset(tables->row_text, ' ', static_cast<size_t>(tables->text_width));
    std::string_view name = parameter_name(c, i);
    // With several intercepts the rows share the name "Intercept", and the response level beside
    // it tells them apart. A single intercept keeps its own name if it has one.
    if (name.empty() || g > 1) name = "Intercept";
    copy_field(tables->row_text, name, tables->variable_width);
    if (several_functions(c)) {
      // The response level goes to the Response column; the class-value
      // positions stay blank.
      std::memset(r.response_text, ' ', sizeof r.response_text);
      copy_field(r.response_text, response_level(c, i), sizeof r.response_text);
    } else if (g > 1 && tables->class_value_count > 0) {
      std::string_view level = response_level(c, i);
      copy_field(tables->row_text + tables->variable_width, level, tables->class_value_widths[0]);
    }
    put_parameter_label(c, i);
    row[0] = estimates[i];
    // Standardized estimate and partial correlation have no meaning for an intercept. They get the
    // not-applicable value instead of the missing value used for statistics that could not be
    // computed.
    row[4] = not_applicable();
    row[6] = not_applicable();
    r.exp_estimate = exp_estimate(estimates[i]);
    if (c->parameter_status[i] == '1' && std_errors[i] > 0) {
      row[1] = std_errors[i];
      row[2] = r.wald_chisq[i];
      row[3] = r.wald_pvalue[i];
      row[5] = 1;
    } else {
      // The estimate stays visible while its statistics are missing and the DF is 0.
      // note_unestimated_parameters uses the same condition to decide on its footnote.
      row[1] = row[2] = row[3] = missing();
      row[5] = 0;
    }
    add_estimate_row(c, t, row);
  }
  // 8. Effect parameters and offset.
  const int32_t status = set_class_value_columns(c, tables, estimates, std_errors, r.wald_chisq, r.wald_pvalue, g);
  r.output_handle = handle;
  finish_output(c, t);
  note_unestimated_parameters(c, std_errors, free_slopes);
  note_empty_levels(c);
  // 11. Odds ratios.
  bool any_effect = false;
  for (int32_t e = 0; e < block_count(c); ++e) any_effect = any_effect || block_in_model(c, e);
  const bool clodds = c->cl_options && c->cl_options->oddsratio_limits;
  // print_odds_ratios is called even without an OddsRatios table when CLODDS= is in force, because
  // it also issues the log notes on effects that get no odds ratio. It comes after the effect
  // rows, which set the estimates of singular slopes to 0 first.
  if (status == 0 && c->link_code == 0 && any_effect && (tables->odds_ratios_table || clodds))
    print_odds_ratios(c, tables, estimates, c->covariance, widths);
  return status;
}

// Rebuilds the text part of a row for column `col` of block `e`: the name, then component labels,
// then CLASS levels, each at the offset its position has in the table. The whole buffer is blanked
// first, since a shorter text would otherwise keep the end of the previous row's.
void put_parameter_row_text(ProcedureContext* c, EstimateTables* tables, int32_t e, int32_t col) {
  const DesignFunction& fn = block(c, e);
  std::memset(tables->row_text, ' ', static_cast<size_t>(tables->text_width));
  copy_field(tables->row_text, block_name(c, e), tables->variable_width);
  int32_t at = tables->variable_width;
  int32_t position = 0;
  // Each constructed component's label of the column: the component's own
  // column index comes from the block's column table (the column itself for
  // a block of one component and no CLASS variable).
  const int32_t width = fn.column_row_width > 0 ? fn.column_row_width : fn.effect_count + fn.class_count;
  for (int32_t k = 0; k < fn.effect_count && position < tables->class_value_count; ++k, ++position) {
    const DesignEffect& effect = working_spec(c)->effects[fn.effects[k]];
    // An index of -1 means that the component's column is not known. Its position then stays
    // blank, as it does for an index out of range or a missing label.
    const int32_t index = fn.column_table ? fn.column_table[static_cast<int64_t>(col) * width + k]
                          : fn.effect_count == 1 && fn.class_count == 0 ? col
                                                                          : -1;
    if (index >= 0 && index < effect.column_count && effect.labels != nullptr && effect.labels[index] != nullptr)
      copy_field(tables->row_text + at, std::string_view(effect.labels[index], static_cast<size_t>(effect.label_lengths[index])),
                 tables->class_value_widths[position]);
    // The offset moves on even when nothing was copied, otherwise the later values would land in
    // the wrong column.
    at += tables->class_value_widths[position];
  }
  // `position` carries on from the loop above, so CLASS values follow the component labels. The
  // bound keeps the writes inside the positions the table was given.
  for (int32_t q = 0; q < fn.class_count && position < tables->class_value_count; ++q, ++position) {
    std::string tag;
    const std::string_view level = parameter_level_text(c, class_of(fn, q), column_level(c, fn, col, q), tag);
    copy_field(tables->row_text + at, level, tables->class_value_widths[position]);
    at += tables->class_value_widths[position];
  }
}

// Makes the file-local response_level available to other code, with the same rules: the index
// counts response functions with the reference level skipped, and the view is empty when there is
// no text.
std::string_view response_level_text(const ProcedureContext* c, int32_t function) { return response_level(c, function); }

// Tells the template, column by column, that a class-value column is to be printed and how wide it
// is. Positions of width 0 are skipped because define_parameter_estimates_table gave them no
// column.
void set_class_value_labels(const EstimateTables* tables, OutputObject* t) {
  for (int32_t q = 0; q < tables->class_value_count; ++q) {
    if (tables->class_value_widths[q] <= 0) continue;
    OutputAttribute it[6];
    item_int(&it[0], ATTR_COLUMN_NUMBER, q + 1);
    item_host_string(&it[1], ATTR_COLUMN_NAME, host_make_format_string("ClassVal%i", -1, q));
    item_host_string(&it[2], ATTR_DYNAMIC_NAME, host_make_string("printClass", -1));
    item_int(&it[3], ATTR_DYNAMIC_VALUE, 1);
    item_host_string(&it[4], ATTR_DYNAMIC_NAME, host_make_string("lenClass", -1));
    item_int(&it[5], ATTR_DYNAMIC_VALUE, tables->class_value_widths[q]);
    send_object_message(t, MSG_SET_COLUMN_DYNAMICS, 6, it);
  }
}

void set_effect_width_dynamic(OutputObject* t, int32_t width) {
  OutputAttribute it[4];
  item_int(&it[0], ATTR_COLUMN_NUMBER, 1);
  item_host_string(&it[1], ATTR_COLUMN_NAME, host_make_string("Effect", -1));
  item_host_string(&it[2], ATTR_DYNAMIC_NAME, host_make_string("lenEffect", -1));
  item_int(&it[3], ATTR_DYNAMIC_VALUE, width);
  send_object_message(t, MSG_SET_COLUMN_DYNAMICS, 4, it);
}

// Writes a row for each parameter of the blocks in the model and one for the offset. It relies on
// print_parameter_estimates having filled `chisq` and `pvalue`, and it changes `estimates`: a
// nonzero value left at a singular parameter is set to 0 for the caller as well. The last argument
// is ignored and the result is always 0.
int32_t set_class_value_columns(ProcedureContext* c, EstimateTables* tables, double* estimates,
                                const double* std_errors, double* chisq, double* pvalue, int32_t) {
  ReportFields& r = *c->report;
  double* row = chisq_row(c);
  // The scale by which standardized estimates are divided depends on the link. Link codes other
  // than 0, 1 and 2 get 0, which the test below takes as having no standardized estimate.
  const double divisor = c->link_code == 0 ? 1.8137993642342178 : c->link_code == 1 ? 1.0
                                           : c->link_code == 2 ? 1.282549830161864 : 0.0;
  OutputObject* t = tables->estimates_table;
  set_class_value_labels(tables, t);
  // Partial-correlation base.
  double base = c->fit->intercept_only_neg2 - (c->conditional ? 0 : 2 * r.loglik_constant);
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e)) continue;
    const DesignFunction& fn = block(c, e);
    const int32_t first = block_first_parameter(c, e);
    const int32_t functions = block_functions(c, e);
    // Marks the variables with empty levels that this block uses, nesting ones included, so that
    // note_empty_levels reports them after the table.
    for (int32_t q = 0; q < fn.class_count; ++q)
      if (EmptyLevelNode* entry = empty_level_entry(c, class_of(fn, q))) entry->printed = 1;
    for (int32_t col = 0; col < fn.column_count; ++col) {
      // The text is written once per column and shared by the rows of its response functions,
      // which differ only in the Response column.
      put_parameter_row_text(c, tables, e, col);
      for (int32_t j = 0; j < functions; ++j) {
        // Parameters of a column lie side by side, one per function. With first = 2 and two
        // functions, column 1 and function 1 give 2 + 1 * 2 + 1 = 5.
        const int32_t k = first + col * functions + j;
        if (k >= c->parameter_count || membership(c, k) >= '2') continue;
        const double beta = estimates[k];
        put_parameter_label(c, k);
        row[0] = beta;
        if (c->parameter_status[k] == '0') {
          // The write goes back into the caller's array on purpose: the odds ratios are computed
          // from the same array afterwards and then see 0 for a parameter the fit did not
          // estimate.
          if (beta != 0) estimates[k] = row[0] = 0;
          row[1] = row[2] = row[3] = row[4] = row[6] = missing();
          row[5] = 0;
          r.exp_estimate = missing();
        } else {
          row[1] = std_errors[k] > 0 ? std_errors[k] : missing();
          row[2] = chisq[k];
          row[3] = pvalue[k];
          row[4] = missing();
          // Column deviations are kept per design column, not per parameter. With several
          // functions the index therefore differs from k, and the functions of a column share one
          // deviation.
          const int32_t column = fn.first_column + col;
          // The standardized estimate is deviation times estimate over the divisor. With deviation
          // 2, estimate 0.5 and link code 1 it is 2 * 0.5 / 1 = 1.
          if (tables->want_standardized && c->fit->column_std && divisor != 0)
            row[4] = c->fit->column_std[column] * beta / divisor;
          row[5] = 1;
          row[6] = missing();
          if (tables->want_partial_corr && !std::isnan(chisq[k]) && std::isfinite(base)) {
            // The size is the root of (chi-square - 2) / base and the sign is that of the
            // estimate. Chi-square 11, base 100 and estimate -0.4 give -sqrt(0.09) = -0.3. A
            // chi-square of 2 or less gives 0, which keeps the numerator from going negative.
            row[6] = chisq[k] <= 2 ? 0.0 : std::copysign(std::sqrt(std::fabs((chisq[k] - 2) / base)), beta >= 0 ? 1.0 : -1.0);
          }
          r.exp_estimate = exp_estimate(beta);
        }
        // In a model with unequal slopes a block with a single function gets a blank Response
        // text. Without the blanking it would repeat the level of the row before.
        if (c->unequal_slopes) {
          std::memset(r.response_text, ' ', sizeof r.response_text);
          std::string_view level = functions > 1 ? response_level(c, j) : std::string_view();
          copy_field(r.response_text, level, sizeof r.response_text);
        }
        add_estimate_row(c, t, row);
      }
    }
  }
  if (c->offset_given && c->design->offset && c->design->offset->descriptor) {
    std::memset(tables->row_text, ' ', static_cast<size_t>(tables->text_width));
    const ModelVariableInfo* d = c->design->offset->descriptor;
    // whole_characters limits the copy to the column width without splitting a character of
    // several bytes, as a plain cut in bytes could.
    std::memcpy(tables->row_text, d->name,
                whole_characters(std::string_view(d->name, static_cast<size_t>(d->name_length)), tables->variable_width));
    // An offset enters the model with a fixed coefficient, so its row shows 1 with standard error
    // 0 and 0 DF, and the test statistics are missing.
    row[0] = 1;
    row[1] = 0;
    row[2] = row[3] = row[4] = row[6] = missing();
    row[5] = 0;
    r.exp_estimate = missing();
    add_estimate_row(c, t, row);
  }
  return 0;
}

// ---- odds ratios ------------------------------------------------------------

int32_t classify_effect_for_odds_ratio(const ProcedureContext* c, int32_t e) {
  // Returns 0 when the effect gets odds ratios from its own parameters and otherwise a code for
  // the reason it does not, which reason_flag turns into a log note. The tests run from the
  // general to the particular, and the first that applies decides.
  const DesignFunction& fn = block(c, e);
  // With both copies of a split effect in the model neither has an odds
  // ratio of its own.
  if (split_partner_in_model(c, e)) return 1;
  // An effect of two CLASS variables, of two continuous ones or of one of each has no single odds
  // ratio, as the ratio for one variable depends on the value of the other.
  if (fn.class_count > 1 || fn.continuous_count > 1 || (fn.class_count == 1 && fn.continuous_count == 1)) return 64;
  if (fn.effect_count > 0) return 2;
  if (fn.class_count == 1) {
    const DesignVariable& v = working_spec(c)->classes[class_of(fn, 0)];
    // Under coding 1 or with EFFECT or REFERENCE parameters a level can be compared with a
    // reference by simple sums of parameters. Other codings are turned away with 16.
    if (c->coding != 1 && v.param != kParamEffect && v.param != kParamReference) return 16;
    // A CLASS variable that also occurs in another effect of the model, crossed or nesting, gets
    // 32: its own parameters then no longer describe the whole effect of a level.
    for (int32_t o = 0; o < block_count(c); ++o)
      if (o != e && block_in_model(c, o))
        for (int32_t q = 0; q < block(c, o).class_count; ++q)
          if (class_of(block(c, o), q) == class_of(fn, 0)) return 32;
  } else if (fn.continuous_count == 1) {
    for (int32_t o = 0; o < block_count(c); ++o)
      if (o != e && block_in_model(c, o))
        for (int32_t q = 0; q < block(c, o).continuous_count; ++q)
          if (block(c, o).continuous[q] == fn.continuous[0]) {
            const ModelVariableInfo* d = working_spec(c)->others[fn.continuous[0]].descriptor;
            // The same containment for a continuous variable gives 8, or 12 when an ODDSRATIO
            // request names the variable. Code 12 raises no flag, so no note is issued for an
            // effect the request already covers.
            for (const OddsRatioRequest* r = c->oddsratio_head; r && d; r = r->next)
              if (r->subject == d->number) return 12;
            return 8;
          }
  }
  return 0;
}

// The level that the odds ratios of a CLASS effect are compared with, or -1 for an effect that
// does not have exactly one CLASS variable. The row texts and the computation both ask here, so
// the printed "level vs reference" names the level actually used.
int32_t odds_ratio_reference_level(const ProcedureContext* c, int32_t e) {
  const DesignFunction& fn = block(c, e);
  if (fn.class_count != 1) return -1;
  const DesignVariable& v = working_spec(c)->classes[class_of(fn, 0)];
  // A reference level without observations is replaced by the level the
  // data pass chose for it, the last level that has observations: the fit
  // leaves that level's parameter at 0, so every other level's estimate is
  // its log odds ratio against it, whatever the coding.
  if (const EmptyLevelNode* entry = empty_level_entry(c, class_of(fn, 0))) return entry->reference;
  // Under coding 1 the last level serves as the reference, otherwise the one the variable names.
  return c->coding == 1 ? v.level_count - 1 : reference_level(v);
}

// The coding's own reference level of a CLASS effect has no observations.
bool odds_ratio_reference_is_empty(const ProcedureContext* c, int32_t e) {
  const DesignFunction& fn = block(c, e);
  if (fn.class_count != 1) return false;
  const DesignVariable& v = working_spec(c)->classes[class_of(fn, 0)];
  const EmptyLevelNode* entry = empty_level_entry(c, class_of(fn, 0));
  // This looks at the reference the coding was built with, not at the replacement
  // odds_ratio_reference_level may return. parameter_log_odds_ratio needs the difference: the sum
  // over EFFECT parameters holds only for the coded reference.
  return entry && is_listed_level(entry, c->coding == 1 ? v.level_count - 1 : reference_level(v));
}

// Level compared in column `col`. The -1 for other effects equals what odds_ratio_reference_level
// returns for them, so text functions must test class_count before comparing the two.
int32_t odds_ratio_column_level(const ProcedureContext* c, int32_t e, int32_t col) {
  const DesignFunction& fn = block(c, e);
  return fn.class_count == 1 ? column_level(c, fn, col, 0) : -1;
}

// Factor by which a shared slope acts in one response function. A block with parameters of its own
// for each function needs no factor and gets 1, as does a column without multipliers.
double odds_ratio_multiplier(const ProcedureContext* c, int32_t e, int32_t col, int32_t function) {
  if (block_functions(c, e) > 1) return 1.0;
  const double* m = slope_multipliers(c, block(c, e).first_column + col);
  return m != nullptr ? m[function] : 1.0;
}

int32_t odds_ratio_functions(const ProcedureContext* c, int32_t e) {
  const int32_t functions = block_functions(c, e);
  if (functions > 1) return functions;
  // A shared slope given by UNEQUALSLOPES= values: its odds ratio in
  // response function j is the slope times the multiplier of j.
  const DesignFunction& fn = block(c, e);
  // A shared slope needs a row per function only if its multipliers differ. For two intercepts,
  // multipliers 1 and 1 leave one odds ratio, while 1 and 2 give two. One differing column is
  // enough for the whole block.
  for (int32_t o = 0; o < fn.column_count; ++o)
    if (const double* m = slope_multipliers(c, fn.first_column + o))
      for (int32_t j = 1; j < c->intercept_count; ++j)
        if (m[j] != m[0]) return c->intercept_count;
  return 1;
}

// Forms the log odds ratio of one column as a linear combination of parameters and takes its
// standard error from the covariance matrix. A false result means the column has no row of its
// own, and the outputs are then not set. If `estimable` is given, it also reports whether the fit
// determines the comparison at all.
bool parameter_log_odds_ratio(const ProcedureContext* c, int32_t e, int32_t col, const double* estimates,
                              const double* covariance, double* log_or, double* se, int32_t function,
                              bool* estimable) {
  const DesignFunction& fn = block(c, e);
  const int32_t p = c->parameter_count;
  const int32_t first = block_first_parameter(c, e);
  // With several response functions a column has one parameter per
  // function; a shared slope given by values acts through its multipliers.
  const int32_t functions = block_functions(c, e);
  if (function >= odds_ratio_functions(c, e)) return false;
  // With a shared slope there is one parameter per column, so the index stays 0 and the function
  // acts through `scale` alone.
  const int32_t own = functions > 1 ? function : 0;
  auto scale = [&](int32_t o) { return odds_ratio_multiplier(c, e, o, function); };
  const int32_t k = first + col * functions + own;
  if (k >= p) return false;
  const bool is_class = fn.class_count == 1;
  // The reference level would be compared with itself, so its column yields no odds ratio.
  if (is_class && odds_ratio_column_level(c, e, col) == odds_ratio_reference_level(c, e)) return false;
  if (c->parameter_status[k] != '1' || membership(c, k) > '1') return false;
  // The coefficients repeat the steps that build `value`, one for one. A change to one side
  // without the other would give a standard error for a different quantity.
  std::vector<double> coefficients(static_cast<size_t>(p), 0.0);
  coefficients[static_cast<size_t>(k)] = scale(col);
  double value = estimates[k] * scale(col);
  bool combination = scale(col) != 1.0;
  if (is_class && c->coding != 1 && !odds_ratio_reference_is_empty(c, e) &&
      working_spec(c)->classes[class_of(fn, 0)].param == kParamEffect) {
    // Under EFFECT coding the reference level's effect is minus the sum of the parameters, so
    // subtracting it adds that sum. With estimates 0.5 and -0.2, the first level against the
    // reference is 0.5 + (0.5 - 0.2) = 0.8, with coefficients 2 and 1.
    for (int32_t o = 0; o < fn.column_count; ++o) {
      const int32_t q = first + o * functions + own;
      if (c->parameter_status[q] != '1') continue;
      value += estimates[q] * scale(o);
      coefficients[static_cast<size_t>(q)] += scale(o);
    }
    combination = true;
  } else if (is_class && c->coding == 1) {
    const int32_t last = first + (fn.column_count - 1) * functions + own;
    // The last column is the reference under coding 1. If the fit estimated it, it is subtracted:
    // 0.7 against 0.2 gives 0.5. If it was held at 0, the estimate already is the difference and
    // nothing changes.
    if (c->parameter_status[last] == '1') {
      value -= estimates[last] * scale(fn.column_count - 1);
      coefficients[static_cast<size_t>(last)] -= scale(fn.column_count - 1);
      combination = true;
    }
  }
  double variance = 0;
  if (combination) {
    for (int32_t i = 0; i < p; ++i)
      for (int32_t j = 0; j < p; ++j) {
        // The covariance matrix is stored as a packed lower triangle, so the larger index must be
        // the row. Row 2, column 1 is entry 2 * 3 / 2 + 1 = 4.
        const int32_t a = std::max(i, j), b = std::min(i, j);
        variance += coefficients[static_cast<size_t>(i)] * coefficients[static_cast<size_t>(j)] *
                    covariance[static_cast<int64_t>(a) * (a + 1) / 2 + b];
      }
  } else {
    // A lone parameter needs just its diagonal entry. For k = 2 that is 2 * 5 / 2 = 5, the same
    // entry the formula above gives for row and column 2.
    variance = covariance[static_cast<int64_t>(k) * (k + 3) / 2];
  }
  *log_or = value;
  *se = variance > 0 ? std::sqrt(variance) : 0;
  if (estimable != nullptr) {
    // The comparison itself, over every column of the block (the ones the
    // fit set to 0 included): the coding's row of the level less that of
    // the level it is compared with.
    std::vector<double> comparison(static_cast<size_t>(p), 0.0);
    if (!is_class) {
      comparison[static_cast<size_t>(k)] = scale(col);
    } else {
      const DesignVariable& v = working_spec(c)->classes[class_of(fn, 0)];
      const int32_t coded_reference = c->coding == 1 ? v.level_count - 1 : reference_level(v);
      // Adds the coding's row for one level, multiplied by `sign`, to the comparison. It is called
      // once for the level and once, negated, for the level it is compared with.
      auto add_level = [&](int32_t level, double sign) {
        const bool effect = c->coding != 1 && v.param == kParamEffect;
        for (int32_t o = 0; o < fn.column_count; ++o) {
          const int32_t q = first + o * functions + own;
          if (q >= p) continue;
          // The coded reference has no column of its own. Under EFFECT coding its row is -1 in
          // each column, under REFERENCE coding it is zero and nothing is added.
          if (c->coding != 1 && level == coded_reference) {
            if (effect) comparison[static_cast<size_t>(q)] -= sign * scale(o);
          } else if (odds_ratio_column_level(c, e, o) == level) {
            comparison[static_cast<size_t>(q)] += sign * scale(o);
          }
        }
      };
      add_level(odds_ratio_column_level(c, e, col), 1.0);
      // This uses the reference in force, which may be a replacement for an empty one. It then has
      // a column of its own and goes through the branch that matches levels.
      add_level(odds_ratio_reference_level(c, e), -1.0);
    }
    *estimable = combination_estimable(c, comparison.data());
  }
  return true;
}

// Writes an effect name at the start of the shared effect buffer. effect_text_used records how far
// earlier rows have written, so only that stretch is blanked. It only grows here, which ensures
// that a long text is fully cleared before a shorter one.
void put_effect_name(EstimateTables* tables, std::string_view name) {
  const int32_t width = tables->effect_width;
  std::memset(tables->effect_text, ' ', static_cast<size_t>(std::clamp(tables->effect_text_used, 0, width)));
  const size_t kept = whole_characters(name, static_cast<size_t>(std::max(width, 0)));
  std::memcpy(tables->effect_text, name.data(), kept);
  tables->effect_text_used = std::max(tables->effect_text_used, static_cast<int32_t>(kept));
}

// Fills the Effect column of an odds ratio row: the name alone, or for a CLASS effect the name and
// "level vs reference", with the levels padded so that the comparisons line up between rows.
void put_odds_ratio_effect_text(ProcedureContext* c, EstimateTables* tables, int32_t e, int32_t col) {
  put_effect_name(tables, block_name(c, e));
  const DesignFunction& fn = block(c, e);
  if (fn.class_count != 1) return;
  const int32_t variable = class_of(fn, 0);
  const int32_t ref = odds_ratio_reference_level(c, e);
  const int32_t level = odds_ratio_column_level(c, e, col);
  if (level == ref) return;
  // Levels are measured in columns, as the outputs show them (spelled out,
  // a wide character in two): a level of UTF-8 letters takes fewer columns
  // than bytes, one of CJK ideographs more than characters.
  auto columns = [](std::string_view t) { return static_cast<int32_t>(shown_columns(t)); };
  int32_t other_width = 0;
  const DesignVariable& v = working_spec(c)->classes[variable];
  // The reference is left out of the width because it stands only on the right, after " vs ",
  // where no alignment is needed.
  for (int32_t k = 0; k < v.level_count; ++k)
    if (k != ref) other_width = std::max(other_width, columns(level_text(c, variable, k)));
  // "level vs reference", the level left-justified in the widest level's
  // room, written in place.
  std::string_view a = level_text(c, variable, level), b = level_text(c, variable, ref);
  // The widest level's room in bytes, for this level: its own bytes and
  // the blanks it is short of the widest in columns.
  other_width += static_cast<int32_t>(a.size()) - columns(a);
  // What remains after the name column and one blank. It can be zero or negative for a narrow
  // buffer, so the writes below test it.
  const int32_t room = tables->effect_width - tables->effect_name_width - 1;
  char* out = tables->effect_text + tables->effect_name_width + 1;
  size_t at = 0;
  // `at` advances by the full length even if a piece was cut or did not fit. Pieces after an
  // overrun are then skipped instead of being written into the gap.
  auto put = [&](std::string_view piece) {
    if (room > 0 && at < static_cast<size_t>(room))
      std::memcpy(out + at, piece.data(), whole_characters(piece, static_cast<size_t>(room) - at));
    at += piece.size();
  };
  put(a);
  // The blanks that keep the level in the widest level's room.
  const size_t gap = std::min(static_cast<size_t>(std::max(other_width, 0)), static_cast<size_t>(std::max(room, 0)));
  if (at < gap) std::memset(out + at, ' ', gap - at);
  at = std::max(at, static_cast<size_t>(std::max(other_width, 0)));
  put(" vs ");
  put(b);
  // The end is capped at the room, so the recorded length covers only bytes inside the buffer even
  // when the text was cut.
  const size_t end = tables->effect_name_width + 1 + std::min(at, static_cast<size_t>(std::max(room, 0)));
  tables->effect_text_used = std::max(tables->effect_text_used, static_cast<int32_t>(end));
}

// The same comparison without padding or width limit, for the log and the plot labels. It is empty
// for an effect without exactly one CLASS variable and for the reference level, which callers take
// as a sign to use the name alone.
std::string odds_ratio_comparison_text(ProcedureContext* c, int32_t e, int32_t col) {
  const DesignFunction& fn = block(c, e);
  if (fn.class_count != 1) return {};
  const int32_t variable = class_of(fn, 0);
  const int32_t ref = odds_ratio_reference_level(c, e), level = odds_ratio_column_level(c, e, col);
  if (level == ref) return {};
  auto trim = [](std::string_view t) {
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    return std::string(t);
  };
  return trim(level_text(c, variable, level)) + " vs " + trim(level_text(c, variable, ref));
}

// Sizes the effect buffer and defines the OddsRatios table. The buffer and its widths are set
// before the early return, so they exist even when no table is made. `widths` is not used.
void define_odds_ratios_table(ProcedureContext* c, EstimateTables* tables, const int32_t* widths) {
  (void)widths;
  ReportFields& r = *c->report;
  int32_t name_width = 0, level_width = 0;
  for (int32_t e = 0; e < block_count(c); ++e) {
    const DesignFunction& fn = block(c, e);
    // Effects are measured only if they could have an odds ratio by their shape, one CLASS
    // variable or one continuous one. Blocks outside the model are measured too, so the width may
    // exceed what the printed rows need.
    if (fn.continuous_count == 0 && fn.class_count == 1) {
      name_width = std::max(name_width, static_cast<int32_t>(block_name(c, e).size()));
      level_width = std::max(level_width, variable_display_width(c, class_of(fn, 0)));
    } else if (fn.continuous_count == 1 && fn.class_count == 0) {
      name_width = std::max(name_width, static_cast<int32_t>(block_name(c, e).size()));
    }
  }
  int32_t width = name_width;
  // Room for the name, for the fixed text between the levels and for the widest level twice, since
  // it may stand on either side of the comparison.
  if (level_width > 0) width = name_width + (message_length(372, 1036) - 5) + 2 * level_width;
  width = std::max(width, 1);
  tables->effect_name_width = name_width;
  tables->effect_width = width;
  tables->effect_text = static_cast<char*>(pool_alloc_zeroed(c->fit_pool, width + 1));
  tables->effect_text_used = 0;
  // With CLODDS= the limits table takes the place of this one, unless DETAILS.
  const bool clodds = c->cl_options && c->cl_options->oddsratio_limits;
  if (c->noor || c->noprint || (clodds && !c->details)) return;
  OutputObject* t = create_table(c, "OddsRatios", label0(479));
  // The percentage shown in the headings of the limits: alpha 0.05 gives 95. print_odds_ratios
  // derives its quantile from the same chain of alphas, and the two have to agree.
  const double pct = 100.0 * (1.0 - (c->model_alpha > 0 ? c->model_alpha : c->alpha > 0 ? c->alpha : 0.05));
  double* row = chisq_row(c);
  add_column(t, COLUMN_TEXT, "Effect", label0(741), width, tables->effect_text);
  if (several_functions(c) && c->response_variable && c->response_variable->descriptor) {
    const ModelVariableInfo* d = c->response_variable->descriptor;
    r.response_text_width = response_column_width(c);
    add_column(t, COLUMN_TEXT, "Response", host_make_string(d->name, d->name_length), r.response_text_width,
               r.response_text);
  }
  // Estimate and limits are bound to report fields, the p-value and the change in odds to cells 8
  // and 9 of the shared row, beyond those used by the ParameterEstimates columns.
  add_column(t, COLUMN_NUMBER, "OddsRatioEst", label0(742), 0, &r.exp_estimate);
  add_column(t, COLUMN_NUMBER, "LowerCL", host_make_message_string(372, 743, pct), 0, &r.exp_limits[0]);
  add_column(t, COLUMN_NUMBER, "UpperCL", host_make_message_string(372, 744, pct), 0, &r.exp_limits[1]);
  if (c->orpvalue) add_column(t, COLUMN_NUMBER, "pValue", label0(538), 0, &row[8], "Generic");
  if (c->bbeta_or2) add_column(t, COLUMN_NUMBER, "PctChangeInOdds", label0(1224), 0, &row[9], "Generic");
  end_columns(c, t);
  if (tables->odds_ratios_table) release_output_object(tables->odds_ratios_table);
  tables->odds_ratios_table = t;
}

namespace {
// Reason flags of the effects that got no odds ratios.
enum : uint32_t { kContained = 1, kCoding = 2, kConstructed = 4, kTied = 8, kInteraction = 16 };

// Turns a classification code into a bit, so that reasons from several effects can be collected in
// one word and each note is issued once. Codes 8 and 32 share a bit because both mean that the
// variable occurs in another effect.
uint32_t reason_flag(int32_t code) {
  switch (code) {
    case 8: case 32: return kContained;
    case 16: return kCoding;
    case 2: return kConstructed;
    case 1: return kTied;
    case 64: return kInteraction;
    default: return 0;  // 12: the ODDSRATIO statement covers it
  }
}

// The log notes on effects without odds ratios, when confidence-limit
// options exist: with CLODDS= one set of messages, for UNITS alone another.
void note_effects_without_odds_ratios(ProcedureContext* c, uint32_t reasons, bool formed) {
  const ClOptions* cl = c->cl_options;
  if (cl == nullptr) return;
  const bool clodds = cl->oddsratio_limits;
  // Without CLODDS= the notes are issued only if a combined odds ratio table was asked for and no
  // ODDSRATIO statement exists.
  if (!clodds && !(cl->combined_oddsratio_table && c->oddsratio_head == nullptr)) return;
  const uint32_t others = kContained | kCoding | kConstructed | kTied;
  // False only when interactions are the sole reason and no odds ratio was formed. In that case
  // the interaction message stands alone. In other cases the separate reasons are listed and
  // interactions pass without a message of their own.
  const bool any = (reasons & others) != 0 || formed || (reasons & kInteraction) == 0;
  const int32_t contained = clodds ? 863 : 961, coding = clodds ? 862 : 861, constructed = clodds ? 1138 : 1139,
                tied = clodds ? 1191 : 1211, interaction = clodds ? 864 : 965;
  if (any) {
    if (reasons & kContained) host_issue_message(372, contained);
    if (reasons & kCoding) host_issue_message(372, coding);
    if (reasons & kConstructed) host_issue_message(372, constructed);
    if (reasons & kTied) host_issue_message(372, tied);
  } else {
    host_issue_message(372, interaction);
  }
  // A closing message for jobs without an ODDSRATIO statement, when effects were left out for a
  // reason other than interaction, or for interaction with no odds ratio formed at all.
  if (c->oddsratio_head == nullptr && (((reasons & kInteraction) && !formed) || (reasons & others)))
    host_issue_message(372, 1047);
}
}  // namespace

// Names an odds ratio in one line for the log, for example "age black vs white (low)". A negative
// function leaves out the response level in parentheses, and an effect without a comparison shows
// its name alone.
std::string odds_ratio_row_text(ProcedureContext* c, int32_t e, int32_t col, int32_t function) {
  std::string text(block_name(c, e));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  const std::string comparison = odds_ratio_comparison_text(c, e, col);
  if (!comparison.empty()) text += " " + comparison;
  if (function >= 0) {
    std::string level(response_level(c, function));
    while (!level.empty() && level.back() == ' ') level.pop_back();
    text += " (" + level + ")";
  }
  return text;
}

// Goes over the effects twice: once to count those with odds ratios and collect the reasons of the
// others, then to write the rows. The first pass must come before start_output, so that no empty
// table is opened. The notes on left-out effects are issued on both ways out.
void print_odds_ratios(ProcedureContext* c, EstimateTables* tables, const double* estimates,
                       const double* covariance, const int32_t* widths) {
  (void)widths;
  ReportFields& r = *c->report;
  double* row = chisq_row(c);
  const double alpha = c->model_alpha > 0 ? c->model_alpha : c->alpha > 0 ? c->alpha : 0.05;
  // Two-sided normal quantile: alpha 0.05 asks for the 0.975 point, about 1.96.
  const double z = compute_normal_quantile(1 - alpha / 2);
  uint32_t reasons = 0;
  int32_t eligible = 0;
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e) || block(c, e).column_count == 0) continue;
    const int32_t code = classify_effect_for_odds_ratio(c, e);
    if (code == 0) ++eligible;
    else reasons |= reason_flag(code);
  }
  OutputObject* t = tables->odds_ratios_table;
  // A missing table is a regular case here, as define_odds_ratios_table makes none when the limits
  // table replaces it. The notes still have to be issued.
  if (eligible == 0 || t == nullptr) {
    note_effects_without_odds_ratios(c, reasons, eligible > 0);
    return;
  }
  set_effect_width_dynamic(t, tables->effect_width);
  OutputAttribute dyn[2];
  item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("confid1", -1));
  item_double(&dyn[1], ATTR_DYNAMIC_VALUE, 100.0 * (1 - alpha));
  start_output(c, t, "Vrel.Pelkanor.OddsRatios", 2, dyn);
  bool any_not_estimable = false;
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e) || block(c, e).column_count == 0 || classify_effect_for_odds_ratio(c, e) != 0) continue;
    const int32_t functions = odds_ratio_functions(c, e);
    for (int32_t col = 0; col < block(c, e).column_count; ++col)
      for (int32_t j = 0; j < functions; ++j) {
        double log_or = 0, se = 0;
        bool estimable = true;
        // Columns without an odds ratio, such as that of the reference level or of a singular
        // parameter, are passed over without a row.
        if (!parameter_log_odds_ratio(c, e, col, estimates, covariance, &log_or, &se, j, &estimable)) continue;
        put_odds_ratio_effect_text(c, tables, e, col);
        if (functions > 1) {
          std::memset(r.response_text, ' ', sizeof r.response_text);
          copy_field(r.response_text, response_level(c, j), sizeof r.response_text);
        } else if (c->unequal_slopes) {
          std::memset(r.response_text, ' ', sizeof r.response_text);  // an equal-slopes effect of a partial model
        }
        if (!estimable) {
          // A comparison the fit does not determine (a column a dependence
          // holds): marked as the ODDSRATIO statement marks one.
          any_not_estimable = true;
          r.exp_estimate = r.exp_limits[0] = r.exp_limits[1] = get_special_missing_a();
          row[8] = missing();
          host_log_printf("%3zThe odds ratio %s is not estimable; its estimate and limits are .A.",
                          odds_ratio_row_text(c, e, col, functions > 1 ? j : -1).c_str());
        } else if (std::isnan(log_or)) {
          r.exp_estimate = r.exp_limits[0] = r.exp_limits[1] = row[8] = missing();
        } else {
          // Two-sided Wald probability: a log odds ratio of 0.98 with standard error 0.5 gives
          // 1.96 and a p-value of about 0.05. A zero standard error gives missing, which also
          // avoids the division.
          row[8] = se == 0 ? missing() : log_or == 0 ? 1.0 : 2 * compute_normal_cdf(-std::fabs(log_or) / se);
          r.exp_estimate = compute_clamped_exp_limit(log_or, kExpBound);
          // The limits are formed on the log scale and then exponentiated, so they are not
          // symmetric about the estimate. A log odds ratio of 0.5 with standard error 0.2 gives
          // about 1.65 with limits 1.11 and 2.44.
          r.exp_limits[0] = compute_clamped_exp_limit(log_or - z * se, kExpBound);
          r.exp_limits[1] = compute_clamped_exp_limit(log_or + z * se, kExpBound);
        }
        // The change in odds is kept as a fraction: an odds ratio of 1.65 gives 0.65. It must
        // follow the estimate above, and a missing or not estimable ratio carries its missing
        // value over.
        row[9] = !estimable ? get_special_missing_a() : std::isnan(r.exp_estimate) ? missing() : r.exp_estimate - 1;
        add_row(t);
        if (r.odds_ratio_row_sink) {
          // The plot's label: effect name and comparison with trimmed levels,
          // and the response level of a function of its own: "age(black)".
          const std::string_view name = block_name(c, e);
          std::string first(name), second = odds_ratio_comparison_text(c, e, col);
          while (!first.empty() && first.back() == ' ') first.pop_back();
          std::string label = second.empty() ? first : first + " " + second;
          if (functions > 1) {
            std::string level(response_level(c, j));
            while (!level.empty() && level.back() == ' ') level.pop_back();
            label += "(" + level + ")";
            first += "(" + level + ")";
          }
          // The label belongs to this pass of the loop, so the receiver can use the text only
          // during the call and must copy what it keeps. Not estimable rows are passed on as well,
          // with their special missing values.
          r.odds_ratio_row_sink(r.odds_ratio_row_data, label.data(), static_cast<int32_t>(label.size()), r.exp_estimate,
                                r.exp_limits[0], r.exp_limits[1]);
          // The lines variant gets name and comparison apart, for labels on two lines. The second
          // part is empty for a continuous effect.
          if (r.odds_ratio_lines_sink)
            r.odds_ratio_lines_sink(r.odds_ratio_row_data, first.data(), static_cast<int32_t>(first.size()), second.data(),
                                    static_cast<int32_t>(second.size()));
        }
      }
  }
  OutputObject* footnote = not_estimable_footnote(c, any_not_estimable ? 1 : 0);
  finish_output(c, t, footnote);
  // The footnote is released only after finish_output has used it. There is none to release when
  // not_estimable_footnote returned null.
  if (footnote) release_output_object(footnote);
  note_effects_without_odds_ratios(c, reasons, true);
}
