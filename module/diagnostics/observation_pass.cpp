// The second pass over a BY group's observations after the final fit: for
// every input row of the group, in input order, the linear predictor, the
// predicted probability and its limits, and for a model with one response
// function the regression diagnostics and one-step deletion statistics; the
// OUT= rows are written as the rows are read. The per-observation results
// are kept in the group pool for the influence listing and the influence
// graphics.
//
// The rows are read again through the data pass's input readers, so that
// rows not used in the fit still get their OUT= row (with missing
// statistics where they cannot be formed).
#include "module/diagnostics/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/data/strata_pass.h"
#include "module/diagnostics/cross_validation.h"
#include "module/diagnostics/diagnostics_fields.h"
#include "module/fit/prediction.h"
#include "module/hypotheses/hypothesis_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/id_variables.h"
#include "module/frame/message_word.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "module/model/data_access.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/design_row.h"
#include "module/numeric/links.h"
#include "module/numeric/normal.h"
#include "module/numeric/packed.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"
#include "platform/dataset.h"
#include "platform/output.h"
#include "platform/strata.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
constexpr double kTiny = 1.110223024625157e-13;

// A parameter's variance scales a DFBETAS: any positive finite value will
// do (it shrinks with the square of the covariate's units, so no absolute
// bound can serve); parameters set to 0 are left out before.
bool usable_variance(double v) { return v > 0 && std::isfinite(v); }

constexpr double kHalfTie = 1.053671212772351e-08;
constexpr double kRootLargest = 1.3407807929942596e154;
// Reader status bits that still allow a prediction: frequency or weight,
// response, all members missing, events/trials, and 0x200.
constexpr int32_t kTolerated = 0x345;

using Terms = int32_t (*)(int32_t, double, double, double, double*, double*, double*, double*, double*);

double dot() { return missing_dot(); }
bool missing(double v) { return is_missing_value(v); }

// The response of a record: events r of n trials, or the event indicator y
// of a single trial at response level `level` (negative when unusable);
// false when it cannot be used.
bool read_response(const ProcedureContext* c, const double* rec, int32_t level, double* r, double* n, double* y) {
  const FitFields& f = *c->fit;
  if (c->events_trials) {
    *r = rec[f.response_slot];
    *n = f.trials_slot >= 0 ? rec[f.trials_slot] : dot();
    return !missing(*r) && !missing(*n) && *r >= 0 && *r <= *n && *n > 0;
  }
  if (level < 0) return false;
  *y = (f.category_map ? f.category_map[level] : level) == 0 ? 1 : 0;
  return true;
}

// Growable per-observation arrays of the pass, in the group pool.
struct Spool {
  ProcedureContext* c;
  MemoryPool* pool;
  int64_t capacity = 0;
  DiagnosticsFields* g;

  template <typename T>
  void grow(T*& array, int64_t old_count, int64_t new_count, int64_t width) {
    auto* fresh = static_cast<T*>(alloc_or_stop(pool, new_count * width * static_cast<int64_t>(sizeof(T)), 0));
    if (array && old_count > 0) std::memcpy(fresh, array, static_cast<size_t>(old_count * width) * sizeof(T));
    if (array) free_from_pool(pool, array);
    array = fresh;
  }
  void append(const double* record, double number, double frequency, double weight, const double* design) {
    if (g->count == capacity) {
      const int64_t next = std::max<int64_t>(64, capacity * 2);
      grow(g->records, g->count, next, g->record_doubles);
      grow(g->observation_numbers, g->count, next, 1);
      grow(g->frequencies, g->count, next, 1);
      grow(g->weights, g->count, next, 1);
      grow(g->design_values, g->count, next, g->parameters);
      if (g->id_width > 0) grow(g->id_texts, g->count, next, g->id_width);
      capacity = next;
    }
    const int64_t i = g->count++;
    std::memcpy(g->records + i * g->record_doubles, record, sizeof(double) * static_cast<size_t>(g->record_doubles));
    std::memcpy(g->design_values + i * g->parameters, design, sizeof(double) * static_cast<size_t>(g->parameters));
    g->observation_numbers[i] = number;
    g->frequencies[i] = frequency;
    g->weights[i] = weight;
    if (g->id_width > 0) format_id_values(c->id_variables, g->id_texts + i * g->id_width, g->id_width);
    for (int32_t j = 4; j < g->record_doubles; ++j) {
      if (missing(record[j])) continue;
      g->minima[j] = std::min(g->minima[j], record[j]);
      g->maxima[j] = std::max(g->maxima[j], record[j]);
    }
  }
};

// Writes the OUT= row from the bound storage.
// The text of response level l without its surrounding blanks.
std::string_view level_text_of(const DesignVariable* r, int32_t level) {
  const char* text = r->level_texts[level];
  int32_t n = r->formatted_width;
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  int32_t s = 0;
  while (s < n && text[s] == ' ') ++s;
  return {text + s, static_cast<size_t>(n - s)};
}

// The group's probabilities, filled in its own level order (kinds of kg
// values each), moved to the step's IP_/CP_/XP_ places.
void move_to_step_levels(DiagnosticsFields* g) {
  const int32_t kg = g->pred_group_levels, K = g->pred_levels;
  if (kg <= 0 || !g->pred_probs || kg > K || g->pred_moved) return;
  g->pred_moved = 1;
  double* from = g->pred_scratch;
  std::memcpy(from, g->pred_probs, sizeof(double) * 3 * static_cast<size_t>(kg));
  for (int32_t i = 0; i < 3 * K; ++i) g->pred_probs[i] = missing_dot();
  for (int32_t kind = 0; kind < 3; ++kind)
    for (int32_t l = 0; l < kg; ++l)
      if (g->pred_map[l] >= 0) g->pred_probs[kind * K + g->pred_map[l]] = from[kind * kg + l];
}

// Where each level of the current group goes among the step's levels (by
// text); no move when they are the same levels in the same order.
void map_group_levels(const ProcedureContext* c, DiagnosticsFields* g) {
  g->pred_group_levels = 0;
  const DesignVariable* r = c->response_variable;
  const int32_t K = g->pred_levels;
  if (c->events_trials || !g->pred_probs || K <= 0 || !r || !r->level_texts) return;
  const int32_t kg = c->intercept_count + 1;
  if (kg > K || kg > r->level_count) return;
  bool same = kg == K;
  for (int32_t l = 0; l < kg; ++l) {
    const std::string_view text = level_text_of(r, l);
    g->pred_map[l] = -1;
    for (int32_t j = 0; j < K && g->pred_map[l] < 0; ++j)
      if (text == std::string_view(g->pred_level_texts[j], static_cast<size_t>(g->pred_level_lengths[j])))
        g->pred_map[l] = j;
    same = same && g->pred_map[l] == l;
  }
  if (!same) g->pred_group_levels = kg;
}

// The pass's statistics row moved to the bound row: the positions before
// the DFBETAs as they are, each DFBETA under its own parameter's column
// (missing for a parameter the group does not have), then the statistics
// after the DFBETAs.
void move_to_step_parameters(const ProcedureContext* c, DiagnosticsFields* g) {
  const double* from = c->observation_statistics_row;
  double* to = g->out_row;
  if (!from || !to) return;
  const int32_t D = g->dfbeta_positions;
  const int32_t P = g->pass_group_layout ? g->pass_parameters : D;
  const DataPassFields* d = c->pass;
  const int32_t* positions =
      g->pass_group_layout && d && d->group_step_positions && d->group_name_count == P ? d->group_step_positions : nullptr;
  for (int32_t i = 0; i < kDiagDfbeta; ++i) to[i] = from[i];
  for (int32_t j = 0; j < D; ++j) to[kDiagDfbeta + j] = dot();
  for (int32_t j = 0; j < P; ++j) {
    const int32_t s = positions ? positions[j] : j;
    if (s >= 0 && s < D) to[kDiagDfbeta + s] = from[kDiagDfbeta + j];
  }
  for (int32_t t = 0; t <= kDiagPlotted; ++t) to[10 + D + t] = from[10 + P + t];
}

void write_out_row(ProcedureContext* c, DiagnosticsFields* g) {
  DataSetObject* out = c->output_out;
  if (!g->out_binding || !out) return;
  move_to_step_levels(g);
  move_to_step_parameters(c, g);
  host_ds_store_bound_values(g->out_binding, nullptr);
  const int32_t status = out->operations->write(out);
  if (status != 0) {
    DataSetReadRequest request{};
    request.data_set = out;
    host_ds_report_io(&request, status, 4, out);
  }
}

// The formatted text of response level l, blank-padded to the width w.
void put_level_text(const ProcedureContext* c, int32_t level, char* field, int32_t w) {
  std::memset(field, ' ', static_cast<size_t>(w));
  const DesignVariable* r = c->response_variable;
  if (!r || level < 0 || level >= r->level_count || !r->level_texts) return;
  const std::string_view text = level_text_of(r, level);
  std::memcpy(field, text.data(), whole_characters(text, static_cast<size_t>(std::max(w, 0))));
}

// _LEVEL_: the value of response level l (a number for a numeric response).
void put_level_value(const ProcedureContext* c, DiagnosticsFields* g, int32_t level) {
  if (!g->level_text) return;
  if (g->level_numeric) {
    double v = dot();
    const DesignVariable* r = c->response_variable;
    if (r && level >= 0 && level < r->level_count && r->level_texts) {
      char buffer[64] = {};
      std::memcpy(buffer, r->level_texts[level], static_cast<size_t>(std::min(r->formatted_width, 63)));
      char* end = nullptr;
      const double parsed = std::strtod(buffer, &end);
      if (end != buffer) v = parsed;
    }
    std::memcpy(g->level_text, &v, 8);
  } else {
    put_level_text(c, level, g->level_text, g->level_length);
  }
}

bool has_empty_level(const ProcedureContext* c) {
  const DesignObject* d = c->design;
  for (const EmptyLevelNode* e = c->pass->empty_levels; e; e = e->next) {
    const int32_t level = d->level_indexes[e->variable];
    for (int32_t i = 0; i < e->count; ++i)
      if (e->levels[i] == level) return true;
  }
  return false;
}

// A row the readers flag for its explanatory values alone, judged by the
// effects of the final model.
enum class CellJudgement {
  kOther,        // some value is missing or not a level: no prediction
  kUnseen,       // its levels form no cell of an effect of the final model: .A
  kFinalModel,   // its design row was rebuilt over the final model's effects
};

// Under the less-than-full-rank coding a row whose level combination is no
// cell of some effect (no used row had it) cannot be read. When every value
// the model uses is there, it lies outside the estimable functions of the
// fit (as the full-rank codings find it), unless the only such effects are
// ones effect selection left out: the final model then predicts it, and
// its design row is built into `design_row` over that model's effects.
CellJudgement judge_unseen_cells(ProcedureContext* c, double* design_row) {
  DesignObject* d = c->design;
  const DesignSpec* spec = d->spec;
  if (c->coding != 1 || (spec->flags & kSpecFullRank) != 0) return CellJudgement::kOther;
  const std::vector<char> left_out = report::functions_left_out(c);
  bool unseen = false, unseen_in_model = false;
  for (int32_t fi = 0; fi < spec->function_count; ++fi) {
    const DesignFunction& f = spec->functions[fi];
    for (int32_t k = 0; k < f.continuous_count; ++k)
      if (is_missing_value(d->numeric_values[f.continuous[k]])) return CellJudgement::kOther;
    for (int32_t k = 0; k < f.class_count; ++k) {
      const int32_t v = f.all_classes ? f.all_classes[k] : f.crossed[k];
      if (d->level_indexes[v] < 0 || d->level_indexes[v] >= spec->classes[v].level_count) return CellJudgement::kOther;
    }
    if (f.class_count == 0 || f.column_count <= 0) continue;
    const int32_t cell = find_cell_index(&f, d->level_indexes);
    if (cell < 0 || cell >= f.observed_cell_count) {
      unseen = true;
      if (left_out.empty() || !left_out[static_cast<size_t>(fi)]) unseen_in_model = true;
    }
  }
  if (!unseen) return CellJudgement::kOther;
  if (unseen_in_model) return CellJudgement::kUnseen;
  return build_design_row_for_model(d, design_row, left_out.data()) == 0 ? CellJudgement::kFinalModel
                                                                         : CellJudgement::kUnseen;
}

// Whether the reader's status leaves only the row's explanatory values (a
// cell the fit did not see) in the way of a prediction.
bool explanatory_only(int32_t status) { return (status & ~(kTolerated | kReasonConstructed)) == kReasonExplanatory; }

// A row with no unique prediction: its probability, linear predictor and
// predicted probabilities are .A; the rest stays missing.
void mark_not_estimable(DiagnosticsFields* g, double* row, int32_t dfbeta_positions) {
  const double a = make_missing_value('A');
  row[kDiagProb] = a;
  row[10 + dfbeta_positions + kDiagXbeta] = a;
  if (g->pred_probs)
    for (int32_t i = 0; i < g->pred_doubles; ++i) g->pred_probs[i] = a;
}

// The alpha of the prediction limits, clamped once with its messages.
double prediction_alpha(ProcedureContext* c, DiagnosticsFields* g) {
  if (!g->alpha_checked && c->output_out) {
    const double requested = c->output_alpha;
    double alpha = requested;
    if (alpha > 0.9999) {
      host_issue_message(372, 46);
      alpha = 0.9999;
    } else if (alpha < 0.0001) {
      host_issue_message(372, 47);
      alpha = 0.0001;
    }
    c->output_alpha = alpha;
    if (requested > 0.5) host_issue_message(372, 245, requested, 100 * (1 - alpha));
    g->alpha_checked = 1;
  }
  return std::clamp(c->output_alpha > 0 ? c->output_alpha : 0.05, 0.0001, 0.9999);
}

// The listing shows a row that has no prediction with its own values: the
// design columns built from what the row holds (into `work`, one per slope
// column), missing where a value they need is missing or no level; `x`
// holds the intercept, then the slopes.
void show_own_values(ProcedureContext* c, double* x, int32_t P, double* work) {
  build_partial_design_row(c, work);
  x[0] = dot();
  for (int32_t j = 1; j < P; ++j) x[j] = work[j - 1];
}

struct Reader {
  ProcedureContext* c;
  FitFields& f;
  ObservationRereading rereading;
  explicit Reader(ProcedureContext* context) : c(context), f(*context->fit), rereading(*context->fit) {}
};

void clear_probabilities(DiagnosticsFields* g) {
  g->pred_moved = 0;
  if (!g->pred_probs) return;
  for (int32_t i = 0; i < g->pred_doubles; ++i) g->pred_probs[i] = dot();
  std::memset(g->into_text, ' ', static_cast<size_t>(g->response_width));
}


// ---- m = 1 ------------------------------------------------------------------------

struct BinaryPass {
  ProcedureContext* c;
  DiagnosticsFields* g;
  FitFields& f;
  int32_t P, cols;
  double z;
  Terms terms;
  bool slopes = false;       // some slope parameter is in the model
  bool unestimated = false;  // some parameter of the model is not estimated
  double E = 0, N = 0;       // weighted events and total (intercept-only model)
  double* x = nullptr;       // design row, intercept first
  double* Vx = nullptr;
  double* row = nullptr;     // the DiagnosticsRecord (the OUT= row itself)
  double* shown = nullptr;   // the design columns of a row without a prediction

  bool in_model(int32_t j) const {
    return (f.flag_strings == nullptr || f.flag_strings[j] < '2') && c->parameter_status[j] != '0';
  }

  double F(double eta) const { return c->inverse_link(eta); }

  // The row's prediction must be determined by the fit: the one
  // estimability test of the dependencies the fit found.
  bool estimable(const double* rec) const { return report::prediction_row_estimable(c, rec); }

  void observation(double* rec, int32_t status, int64_t case_number, bool usable_group) {
    const int32_t D = P;
    row[kDiagCase] = static_cast<double>(case_number);
    for (int32_t i = 1; i < 18 + D; ++i) row[i] = dot();
    clear_probabilities(g);
    int32_t level = -1;
    if (!c->events_trials && (status & kReasonResponse) == 0) {
      level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
      if (g->from_text) put_level_text(c, level, g->from_text, g->response_width);
      row[17 + D] = level;
    } else if (g->from_text) {
      std::memset(g->from_text, ' ', static_cast<size_t>(g->response_width));
    }
    const int32_t event_level = f.category_inverse ? f.category_inverse[0] : 0;
    const int32_t other_level = f.category_inverse ? f.category_inverse[1] : 1;
    put_level_value(c, g, c->events_trials ? -1 : event_level);
    const double frequency = rec[f.frequency_slot];
    const double weight_read = rec[f.weight_slot];
    for (int32_t j = 0; j < P; ++j) x[j] = 0;
    bool predictable = usable_group && (status & ~kTolerated) == 0 && !has_empty_level(c);
    if (!predictable && usable_group && explanatory_only(status) && !has_empty_level(c)) {
      // A row in a cell no used row has: not estimable, as under the
      // full-rank codings (below), though this coding cannot build it;
      // unless only effects left out by selection lack the cell.
      const CellJudgement j = judge_unseen_cells(c, rec);
      if (j == CellJudgement::kUnseen) mark_not_estimable(g, row, D);
      predictable = j == CellJudgement::kFinalModel;
    }
    if (!predictable) {
      show_own_values(c, x, P, shown);
      finish(frequency, weight_read * f.weight_scale, case_number);
      return;
    }
    x[0] = c->noint ? 0.0 : 1.0;
    for (int32_t j = 1; j < P; ++j) x[j] = c->parameter_status[j] == '0' ? 0.0 : rec[j - 1];
    // A row outside the estimable functions of a model with parameters that
    // are not estimated (possible for a row not used in the fit) has no
    // unique prediction: its probability and linear predictor are .A and
    // the rest is missing.
    if (unestimated && !estimable(rec)) {
      mark_not_estimable(g, row, D);
      finish(frequency, weight_read * f.weight_scale, case_number);
      return;
    }
    double offset = 0;
    if (f.offset_slot >= 0) offset = rec[f.offset_slot];
    else if (c->offset_given) offset = c->pass->constant_offset;
    const double eta = compute_dot_product(c->estimates, x, P) + offset;
    double a = 0, b = 0;
    double eta_copy = eta;
    c->link_callback(kLinkLowerTail, &eta_copy, nullptr, &a);
    c->link_callback(kLinkUpperTail, &eta_copy, nullptr, &b);
    double p = 0, q = 0, pq = 0, t = 0, W = kLargest;
    terms(c->newton_raphson, eta, a, b, &p, &q, &pq, &t, &W);
    row[kDiagProb] = p;
    row[10 + D + kDiagXbeta] = eta;
    // v = x'Vx and Vx with the inverse information of the fit; the
    // standard error of the linear predictor with the covariance of the
    // estimates, which differs from it only by a SCALE= factor. The design
    // values of parameters that were not estimated are 0 and drop out.
    const double* V = diagnostics_covariance(c);
    double v = packed_quadratic_with_product(V, x, P, Vx);
    if (v < -kTiny) v = dot();
    else v = std::max(v, 0.0);
    double vs = v;
    if (V != c->covariance && !missing(v)) {
      vs = packed_quadratic_with_product(c->covariance, x, P, nullptr);
      if (vs < -kTiny) vs = dot();
      else vs = std::max(vs, 0.0);
    }
    if (!missing(vs)) {
      const double se = std::sqrt(vs);
      row[10 + D + kDiagStdXbeta] = se;
      row[kDiagLower] = F(eta - z * se);
      row[kDiagUpper] = F(eta + z * se);
    }
    // A probability within a tie of one half counts as one half.
    if (std::fabs(p - 0.5) < kHalfTie) {
      p = 0.5;
      q = 0.5;
    }
    double* pp = g->pred_probs;
    if (pp) {
      if (!c->events_trials) {
        pp[event_level] = p;
        pp[other_level] = q;
        pp[2 + event_level] = p;
        pp[2 + other_level] = 1;
        pp[4 + event_level] = p;
        pp[4 + other_level] = q;
        put_level_text(c, q > p ? other_level : event_level, g->into_text, g->response_width);
      } else {
        pp[0] = p;
        pp[1] = q;
        pp[2] = p;
        pp[3] = 1;
        pp[4] = p;
        pp[5] = q;
        pp[6] = p;
        pp[7] = q;
        std::memcpy(g->into_text, q < p || p == 0.5 ? "Event   " : "Nonevent", 8);
      }
    }

    // Validity of frequency, weight and response.
    const double w = weight_read * f.weight_scale;
    const bool weight_ok = std::isfinite(weight_read) && weight_read > 0;
    const bool frequency_ok = std::isfinite(frequency) && frequency > 0;
    double r = 0, n = 1, y = 0;
    const bool response_ok = read_response(c, rec, level, &r, &n, &y);
    if (!weight_ok || !response_ok) {
      finish(frequency, w, case_number);
      return;
    }
    const double e = c->events_trials ? (r - n * p) * w : (y - p) * w;
    const double d = c->events_trials ? n * w : w;
    // Residuals.
    const double chi = d * pq < 2.2250738585072014e-308 ? 0.0 : e / std::sqrt(d * pq);
    double dev;
    if (!c->events_trials) {
      dev = y == 1 ? std::sqrt(2 * a * w) : -std::sqrt(2 * b * w);
    } else if (r < 1.110223024625157e-16) {
      dev = -std::sqrt(2 * n * b * w);
    } else if (n - r < 1.110223024625157e-16) {
      dev = std::sqrt(2 * n * a * w);
    } else {
      const double pi = r / n;
      const double D2 = w * (r * (std::log(pi) + a) + (n - r) * (std::log(1 - pi) + b));
      dev = D2 > 0 ? (pi <= p ? -std::sqrt(2 * D2) : std::sqrt(2 * D2)) : 0.0;
    }
    row[kDiagResChi] = chi;
    row[kDiagResDev] = dev;
    if (!frequency_ok) {
      finish(frequency, w, case_number);
      return;
    }
    row[10 + D + kDiagPlotted] = c->events_trials ? r / n : y;
    // The row's score is x e g: g turns the residual into it for links
    // other than the logit. Only the one-step changes (DFBETAs and the
    // cross-validated probabilities) use it; the residuals, the leverage
    // and the sign of the likelihood residual keep e. In the score the
    // residual is formed from p and q, each exact in its own tail, where
    // y - p would lose a tiny q to rounding.
    const double score_factor = loo_score_factor(c->link_code, eta, a, b);
    const double residual = c->events_trials ? r * q - (n - r) * p : (y == 1 ? q : -p);
    const double score = residual == 0 ? 0.0 : w * residual * score_factor;
    influence(e, score, d, t, W, chi, dev, v);
    cross_validated(p, q, t, W, v, eta, w, score_factor, y, r, n);
    finish(frequency, w, case_number);
  }

  void influence(double e, double score, double d, double t, double W, double chi, double dev, double v) {
    const int32_t D = P;
    const double chi2 = std::fabs(chi) > kRootLargest ? dot() : chi * chi;
    const double dev2 = std::fabs(dev) > kRootLargest ? dot() : dev * dev;
    const double omega = W == kLargest ? kLargest : e * t + d * W;
    if (missing(v)) return;
    const double h = std::min(std::max(omega * v, 0.0), 1.0);
    row[kDiagHat] = h;
    if (1 - h <= kTiny) return;
    const double k = 1 - h;
    const double* V = diagnostics_covariance(c);
    for (int32_t j = 0; j < P; ++j) {
      if (!in_model(j)) continue;
      const double Vjj = V[int64_t{j} * (j + 1) / 2 + j];
      if (!usable_variance(Vjj)) continue;
      const double dfbeta = (score / k) * Vx[j] / std::sqrt(Vjj);
      if (std::isfinite(dfbeta)) row[kDiagDfbeta + j] = dfbeta;
    }
    if (!missing(chi2)) {
      const double cbar = chi2 * h / k;
      row[10 + D + kDiagCbar] = cbar;
      row[10 + D + kDiagC] = cbar / k;
      row[10 + D + kDiagDifChisq] = chi2 / k;
      if (!missing(dev2)) row[10 + D + kDiagDifDev] = dev2 + cbar;
    }
    const double sk = std::sqrt(k);
    const double sp = chi / sk, sd = dev / sk;
    row[kDiagStdResChi] = sp;
    row[kDiagStdResDev] = sd;
    const double L = h * sp * sp + k * sd * sd;
    if (L >= 0) row[kDiagResLik] = e >= 0 ? std::sqrt(L) : -std::sqrt(L);
  }

  void cross_validated(double p, double q, double t, double W, double v, double eta, double w, double score_factor,
                       double y, double r, double n) {
    double* pp = g->pred_probs;
    if (!pp || !(g->pred_flags & kPredCrossValidated)) return;
    const int32_t event_level = f.category_inverse ? f.category_inverse[0] : 0;
    const int32_t other_level = f.category_inverse ? f.category_inverse[1] : 1;
    const LooObservation o{eta, p, q, t, W, v, w, score_factor};
    if (!c->events_trials) {
      const double star = slopes ? loo_single_trial_probability(c, o, y) : y == 0 ? E / (N - w) : (E - w) / (N - w);
      pp[4 + event_level] = star;
      pp[4 + other_level] = missing(star) ? dot() : 1 - star;
      return;
    }
    double p1, p0;
    if (!slopes) {
      p1 = (E - w) / (N - w);
      p0 = E / (N - w);
    } else {
      loo_events_trials_probabilities(c, o, &p1, &p0);
    }
    if (r > 0) {
      pp[4] = p1;
      pp[5] = missing(p1) ? dot() : 1 - p1;
    }
    if (n - r > 0) {
      pp[6] = p0;
      pp[7] = missing(p0) ? dot() : 1 - p0;
    }
  }

  void finish(double frequency, double weight, int64_t case_number) {
    write_out_row(c, g);
    pending_frequency = std::isfinite(frequency) ? std::floor(frequency) : frequency;
    pending_weight = weight;
    pending_case = case_number;
  }
  double pending_frequency = 0, pending_weight = 0;
  int64_t pending_case = 0;
};

// ---- m = 1, conditional (STRATA) --------------------------------------------------

// The stored records of the group and, stratum by stratum as the pass
// reaches them, the moments of each record under the conditional
// distribution of its stratum's events at the fit (one sweep per stratum).
class StoredRecords {
 public:
  explicit StoredRecords(ProcedureContext* c) : c_(c) {
    FitFields& f = *c->fit;
    if (c->read_first == first_buffered_observation && c->observations_in_memory) return;
    // MULTIPASS (or a spill file): one copy of the records in memory, in the
    // order the fit read them.
    double* rec = f.record_block + 1;
    saved_record_.assign(rec, rec + c->record_doubles);
    for (int32_t r = c->read_first(c, rec, f.response_values); r >= 0; r = c->read_next(c, rec, f.response_values))
      if (r == 0) copy_.insert(copy_.end(), rec, rec + c->record_doubles);
    std::copy(saved_record_.begin(), saved_record_.end(), rec);
    own_ = true;
  }
  // The moments of the record with observation number obs in stratum
  // `stratum` at the active slopes beta (p values); null when no stored
  // record has that number.
  const StratumRecordMoments* moments(const double* beta, int32_t p, double obs, double stratum) {
    if (!indexed_) index_strata();
    if (swept_.insert(stratum).second) {
      const auto it = strata_.find(stratum);
      if (it != strata_.end()) {
        std::vector<const double*> rows;
        rows.reserve(it->second.size());
        for (const size_t i : it->second) rows.push_back(base() + i * static_cast<size_t>(c_->record_doubles));
        std::vector<StratumRecordMoments> swept;
        sweep_conditional_stratum(c_->run_frame, beta, p, rows.data(), static_cast<int32_t>(rows.size()), swept);
        for (StratumRecordMoments& m : swept) records_.emplace(m.observation, std::move(m));
      }
    }
    const auto found = records_.find(obs);
    return found == records_.end() ? nullptr : &found->second;
  }

 private:
  // The records of each stratum, in stored order.
  void index_strata() {
    indexed_ = true;
    const size_t width = static_cast<size_t>(c_->record_doubles);
    const int32_t slot = c_->fit->stratum_slot;
    const size_t count = own_ ? copy_.size() / width : static_cast<size_t>(std::max(c_->pass->stored, 0.0));
    for (size_t i = 0; i < count; ++i) strata_[base()[i * width + static_cast<size_t>(slot)]].push_back(i);
  }
  const double* base() const { return own_ ? copy_.data() : c_->memory_observations; }
  ProcedureContext* c_;
  std::vector<double> copy_, saved_record_;
  std::unordered_map<double, std::vector<size_t>> strata_;
  std::unordered_set<double> swept_;
  std::unordered_map<double, StratumRecordMoments> records_;
  bool own_ = false, indexed_ = false;
};

// The statistics of one observation from the conditional likelihood, by a
// one-step argument on indicator parameters of the observation: with u the
// gradient and H the Hessian block of the indicators (of -log L) and G the
// negated cross terms with the estimated parameters, Q = G'VG (V the
// covariance of the fit), the one-step change of the indicators is
// -(Q - H)^-1 u, the leverage Q/H and the DFBETAs V G times that change.
struct ConditionalPass {
  ProcedureContext* c;
  DiagnosticsFields* g;
  FitFields& f;
  int32_t P;
  StoredRecords& stored;
  double* row = nullptr;
  double* x = nullptr;
  std::vector<int32_t> active;   // full-layout position of each model column, in column order
  std::vector<double> shown;     // the design columns of a row without a prediction
  std::vector<double> beta, cross, VG;
  double pending_frequency = 0, pending_weight = 0;

  ConditionalPass(ProcedureContext* context, DiagnosticsFields* fields, int32_t parameters, StoredRecords& records)
      : c(context), g(fields), f(*context->fit), P(parameters), stored(records) {
    const char* columns = c->run_frame->column_status;
    for (int32_t j = 0; j + 1 < P; ++j)
      if (!columns || columns[j] != '0') active.push_back(j + 1);
  }

  static int64_t at(int32_t i, int32_t j) {
    if (j > i) std::swap(i, j);
    return int64_t{i} * (i + 1) / 2 + j;
  }

  // 0, or 1012 when the observation's stratum is not in the stratum table.
  int32_t observation(const double* rec, int32_t status, int64_t case_number) {
    row[kDiagCase] = static_cast<double>(case_number);
    for (int32_t i = 1; i < 18 + P; ++i) row[i] = dot();
    int32_t level = -1;
    if (!c->events_trials && (status & kReasonResponse) == 0) {
      level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
      if (g->from_text) put_level_text(c, level, g->from_text, g->response_width);
      row[17 + P] = level;
    } else if (g->from_text) {
      std::memset(g->from_text, ' ', static_cast<size_t>(g->response_width));
    }
    const int32_t event_level = f.category_inverse ? f.category_inverse[0] : 0;
    put_level_value(c, g, c->events_trials ? -1 : event_level);
    const double frequency = rec[f.frequency_slot];
    const double weight_read = rec[f.weight_slot];
    pending_frequency = std::isfinite(frequency) ? std::floor(frequency) : frequency;
    pending_weight = weight_read * f.weight_scale;
    for (int32_t j = 0; j < P; ++j) x[j] = 0;
    const bool predictable = (status & ~kTolerated) == 0 && !has_empty_level(c) && status == 0;
    if (!predictable) {
      shown.resize(static_cast<size_t>(std::max<int32_t>(P, c->slope_column_count)) + 1);
      show_own_values(c, x, P, shown.data());
      return finish();
    }
    for (int32_t j = 1; j < P; ++j) x[j] = c->parameter_status[j] == '0' ? 0.0 : rec[j - 1];

    // The observation's stratum must hold events and non-events.
    OutputAttribute items[2]{};
    items[0].type = ITEM_DOUBLE;
    items[0].value.number = rec[f.stratum_slot];
    items[1].type = ITEM_POINTER;
    if (invoke_object_method(c->run_frame->stratum_table, nullptr, MSG_FIND_KEY, 2, items) < 0 ||
        items[1].value.pointer == nullptr) {
      raise_worst_status(c, 1012);
      return 1012;
    }
    const auto* counts = static_cast<const int32_t*>(items[1].value.pointer);
    const StrataRecord* s = c->run_frame->strata;
    if (counts[s->count_positions[kStratumLevel0]] == 0 || counts[s->count_positions[kStratumLevel1]] == 0)
      return finish();

    // Frequency, weight and response must be valid.
    const bool weight_ok = std::isfinite(weight_read) && weight_read > 0;
    const bool frequency_ok = std::isfinite(frequency) && frequency > 0;
    double r = 0, n = 1, y = 0;
    const bool response_ok = read_response(c, rec, level, &r, &n, &y);
    if (!weight_ok || !frequency_ok || !response_ok) return finish();

    // Derivatives with the observation's indicators at 0.
    const int32_t na = static_cast<int32_t>(active.size());
    const int32_t k = c->events_trials && r > 0 && r < n ? 2 : 1;
    beta.assign(static_cast<size_t>(std::max(na, 1)), 0.0);
    for (int32_t a = 0; a < na; ++a) beta[static_cast<size_t>(a)] = c->estimates[active[static_cast<size_t>(a)]];
    double u[2] = {0, 0}, Hb[3] = {0, 0, 0};
    cross.assign(static_cast<size_t>(2 * std::max(na, 1)), 0.0);
    if (const StratumRecordMoments* m =
            stored.moments(beta.data(), na, c->pass->observation_counter, rec[f.stratum_slot]))
      record_indicator_derivatives(*m, na, k, std::floor(frequency), c->singular, u, Hb, cross.data());
    const double u0 = u[0], u1 = k == 2 ? u[1] : 0.0;
    const double H00 = Hb[0];
    const double H01 = k == 2 ? Hb[1] : 0.0;
    const double H11 = k == 2 ? Hb[2] : 0.0;

    // Predicted probability.
    double pr;
    if (!c->events_trials) pr = y + u0;
    else if (r > 0 && r < n) pr = 1 + u1 / r;
    else if (r == n) pr = 1 + u0 / r;
    else pr = u0 / (n - r);
    pr = std::clamp(pr, 0.0, 1.0);

    // G (full layout) and VG, Q.
    const double* V = c->covariance;
    VG.assign(static_cast<size_t>(2 * P), 0.0);
    std::vector<double> G(static_cast<size_t>(2 * P), 0.0);
    for (int32_t a = 0; a < na; ++a) {
      const int32_t i = active[static_cast<size_t>(a)];
      if (c->parameter_status[i] != '1') continue;
      for (int32_t e = 0; e < k; ++e) G[static_cast<size_t>(e * P + i)] = -cross[static_cast<size_t>(e * na + a)];
    }
    for (int32_t e = 0; e < k; ++e)
      for (int32_t i = 0; i < P; ++i) {
        double sum = 0;
        for (int32_t j = 0; j < P; ++j) sum += V[at(i, j)] * G[static_cast<size_t>(e * P + j)];
        VG[static_cast<size_t>(e * P + i)] = sum;
      }
    double Q[2][2] = {};
    for (int32_t e = 0; e < k; ++e)
      for (int32_t e2 = 0; e2 < k; ++e2)
        Q[e][e2] = compute_dot_product(G.data() + e * P, VG.data() + e2 * P, P);

    // One-step change of the indicators, then the DFBETAs.
    const double A00 = Q[0][0] - H00, A01 = Q[0][1] - H01, A11 = Q[1][1] - H11;
    double d0 = 0, d1 = 0;
    bool solvable;
    if (k == 1) {
      solvable = A00 != 0;
      if (solvable) d0 = -u0 / A00;
    } else {
      const double det = A00 * A11 - A01 * A01;
      solvable = det != 0;
      if (solvable) {
        d0 = -(A11 * u0 - A01 * u1) / det;
        d1 = -(-A01 * u0 + A00 * u1) / det;
      }
    }
    if (solvable)
      for (int32_t a = 0; a < na; ++a) {
        const int32_t j = active[static_cast<size_t>(a)];
        if (c->parameter_status[j] != '1') continue;
        const double Vjj = V[at(j, j)];
        if (!usable_variance(Vjj)) continue;
        double value = (VG[static_cast<size_t>(j)] * d0 + (k == 2 ? VG[static_cast<size_t>(P + j)] * d1 : 0.0)) /
                       std::sqrt(Vjj);
        if (std::fabs(value) < kTiny) value = 0;
        row[kDiagDfbeta + j] = value;
      }

    // Pearson residual, leverage, standardized residual.
    const double root = c->events_trials ? std::sqrt(n * pr * (1 - pr)) : std::sqrt(pr * (1 - pr));
    double chi = dot();
    if (root != 0) {
      chi = c->events_trials ? (r - n * pr) / root : (y - pr) / root;
      if (std::fabs(chi) < kTiny) chi = 0;
    }
    const double denominator = k == 2 ? H00 + H11 : H00;
    double h = dot();
    if (denominator != 0) {
      h = (k == 2 ? Q[0][0] + Q[1][1] : Q[0][0]) / denominator;
      if (h < kTiny) h = 0;
      else if (h > 0.999999999999889) h = 1;
    }
    row[kDiagResChi] = chi;
    row[kDiagHat] = h;
    if (!missing(chi) && !missing(h) && h != 1) row[kDiagStdResChi] = chi / std::sqrt(1 - h);
    if (pr < kTiny) pr = 0;
    else if (pr > 1 - kTiny) pr = 1;
    row[kDiagProb] = pr;
    row[10 + P + kDiagPlotted] = c->events_trials ? r / n : y;
    return finish();
  }

  int32_t finish() {
    write_out_row(c, g);
    return 0;
  }
};

// ---- m >= 2 -----------------------------------------------------------------------

void multi_level_rows(ProcedureContext* c, DiagnosticsFields* g, int32_t m, double z) {
  FitFields& f = *c->fit;
  const int32_t k = m + 1;
  const int32_t P = c->parameter_count;
  const bool several = c->model_code >= 4 && c->model_code <= 6;
  MemoryPool* pool = c->by_pool ? c->by_pool : c->step_pool;
  auto* arrays = static_cast<double*>(alloc_or_stop(pool, int64_t{8} * (6 * k + 2 * P + k + 8), 0));
  double* individual = arrays;
  double* cumulative = individual + k;
  double* lower = cumulative + k;
  double* upper = lower + k;
  double* xbeta = upper + k;
  double* stderrs = xbeta + k;
  double* work = stderrs + k;
  PredictionRequest r = context_prediction_request(c, c->estimates, c->covariance);
  r.intercept_count = m;
  r.parameter_count = P;
  r.category_map = f.category_map;
  r.category_inverse = f.category_inverse;
  r.category_inverse_copy = f.category_inverse_copy;
  r.individual_probs = individual;
  r.cumulative_probs = several ? nullptr : cumulative;
  // A quadratic form in the covariance per level and row: only when OUT=
  // writes the standard errors or the limits.
  if (g->out_variances) {
    r.lower_limits = lower;
    r.upper_limits = upper;
    r.std_errors = stderrs;
  }
  r.linear_predictors = xbeta;
  r.work = work;
  r.z_quantile = z;
  // The kernel zeroes the design values of the parameters that were not
  // estimated when fewer slopes were estimated than there are columns.
  r.estimated_slope_count = f.estimated_slope_count;
  r.generalized_logit = c->nominal_response;
  double zero = 0;
  double* rec = f.record_block + 1;
  r.design_row = rec;
  // A design row outside the estimable functions of the fit (possible for
  // a row not used in it) has no unique prediction for some response
  // function.
  const int32_t D = g->dfbeta_positions;
  double* row = c->observation_statistics_row;
  g->pass_group_layout = 0;
  bool out_of_order = false;
  Reader reader(c);
  for (int32_t status = read_first_observation(c, rec, f.response_values); status >= 0;
       status = read_next_observation(c, rec, f.response_values)) {
    for (int32_t i = 1; i < 16 + D; ++i) row[i] = dot();
    clear_probabilities(g);
    int32_t level = -1;
    if ((status & kReasonResponse) == 0) level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
    if (g->from_text) put_level_text(c, level, g->from_text, g->response_width);
    bool predictable = (status & ~kTolerated) == 0 && !has_empty_level(c);
    bool estimable = true;
    if (!predictable && explanatory_only(status) && !has_empty_level(c)) {
      // A row in a cell no used row has (less-than-full-rank coding): not
      // estimable, unless only effects left out by selection lack the cell.
      const CellJudgement j = judge_unseen_cells(c, rec);
      predictable = j != CellJudgement::kOther;
      estimable = j == CellJudgement::kFinalModel;
    }
    int32_t best = -1;
    if (predictable && estimable) estimable = report::prediction_row_estimable(c, rec);
    bool ok = predictable && estimable;
    if (ok) {
      r.offset = f.offset_slot >= 0 ? rec + f.offset_slot : &zero;
      if (c->offset_given && f.offset_slot < 0) zero = c->pass->constant_offset;
      for (int32_t i = 0; i < k; ++i) individual[i] = cumulative[i] = lower[i] = upper[i] = xbeta[i] = stderrs[i] = dot();
      best = several ? predict_one_observation_multi(&r) : predict_one_observation(&r);
      if (!several) {
        for (int32_t i = 1; i < k && ok; ++i) {
          const int32_t l0 = f.category_inverse ? f.category_inverse[i - 1] : i - 1;
          const int32_t l1 = f.category_inverse ? f.category_inverse[i] : i;
          if (cumulative[l1] < cumulative[l0]) ok = false;
        }
        if (!ok) out_of_order = true;
      }
    }
    if (ok && g->pred_probs) {
      for (int32_t l = 0; l < k; ++l) {
        g->pred_probs[l] = individual[l];
        if (!several) g->pred_probs[k + l] = cumulative[l];
      }
      put_level_text(c, best, g->into_text, g->response_width);
    }
    if (predictable && !estimable) mark_not_estimable(g, row, D);
    if (!(g->pred_flags & kPredLevel)) {
      write_out_row(c, g);
      continue;
    }
    const int32_t rows = several ? k : m;
    for (int32_t i = 0; i < rows; ++i) {
      const int32_t l = f.category_inverse ? f.category_inverse[i] : i;
      put_level_value(c, g, l);
      if (ok) {
        row[kDiagProb] = several ? individual[l] : cumulative[l];
        row[kDiagLower] = lower[l];
        row[kDiagUpper] = upper[l];
        row[10 + D + kDiagXbeta] = xbeta[l];
        row[10 + D + kDiagStdXbeta] = stderrs[l];
      }
      write_out_row(c, g);
    }
  }
  if (out_of_order) host_issue_message(372, 1306);
  free_from_pool(pool, arrays);
}

// Rows of a group without a usable analysis: every statistic missing.
void missing_rows(ProcedureContext* c, DiagnosticsFields* g) {
  FitFields& f = *c->fit;
  double* row = c->observation_statistics_row;
  const int32_t D = g->dfbeta_positions;
  g->pass_group_layout = 0;
  // A group refused before its design was built (a REF= value or a variable
  // without levels in the group) cannot convert its rows: each row gets its
  // place with every statistic and the observed level missing.
  if (c->pass != nullptr && c->pass->design_unbuilt) {
    for (bool more = fetch_group_row(c, true); more; more = fetch_group_row(c, false)) {
      for (int32_t i = 1; i < 16 + D; ++i) row[i] = dot();
      clear_probabilities(g);
      if (g->from_text) put_level_text(c, -1, g->from_text, g->response_width);
      if (g->level_text) put_level_value(c, g, -1);
      write_out_row(c, g);
    }
    return;
  }
  Reader reader(c);
  double* rec = f.record_block ? f.record_block + 1 : nullptr;
  if (rec == nullptr) return;
  for (int32_t status = read_first_observation(c, rec, f.response_values); status >= 0;
       status = read_next_observation(c, rec, f.response_values)) {
    for (int32_t i = 1; i < 16 + D; ++i) row[i] = dot();
    clear_probabilities(g);
    int32_t level = -1;
    if (!c->events_trials && (status & kReasonResponse) == 0)
      level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
    if (g->from_text) put_level_text(c, level, g->from_text, g->response_width);
    if (g->level_text) put_level_value(c, g, -1);
    write_out_row(c, g);
  }
}

// Prepares the spool of the pass (as the unconditional pass does).
Spool start_spool(ProcedureContext* c, DiagnosticsFields* g, MemoryPool* pool, int32_t P) {
  // The DiagnosticsRecord, then the observation's response level (its
  // ordered position, missing when unknown) for the influence listing.
  g->record_doubles = 18 + P;
  g->parameters = P;
  g->minima = static_cast<double*>(alloc_or_stop(pool, int64_t{16} * (18 + P), 0));
  g->maxima = g->minima + 18 + P;
  for (int32_t i = 0; i < 18 + P; ++i) {
    g->minima[i] = kLargest;
    g->maxima[i] = -kLargest;
  }
  g->records = nullptr;
  g->observation_numbers = g->frequencies = g->weights = g->design_values = nullptr;
  g->id_texts = nullptr;
  g->id_width = id_text_width(c->id_variables);
  return Spool{c, pool, 0, g};
}

// The conditional analysis of a binary response: P, the Pearson residual,
// the leverage, the standardized Pearson residual and the DFBETAs of every
// observation; then the listing and the index plots.
int32_t conditional_diagnostics(ProcedureContext* c, DiagnosticsFields* g, int32_t influence) {
  FitFields& f = *c->fit;
  const int32_t P = c->parameter_count;
  MemoryPool* pool = c->by_pool ? c->by_pool : c->step_pool;
  StoredRecords stored(c);
  std::vector<double> design(static_cast<size_t>(P) + 1);
  ConditionalPass pass(c, g, P, stored);
  pass.row = c->observation_statistics_row;
  g->pass_parameters = P;
  g->pass_group_layout = 1;
  pass.x = design.data();
  Spool spool = start_spool(c, g, pool, P);
  double* rec = f.record_block + 1;
  int64_t case_number = 0;
  {
    Reader reader(c);
    for (int32_t status = read_first_observation(c, rec, f.response_values); status >= 0;
         status = read_next_observation(c, rec, f.response_values)) {
      ++case_number;
      if (pass.observation(rec, status, case_number) != 0) return 1012;
      spool.append(pass.row, static_cast<double>(case_number), pass.pending_frequency, pass.pending_weight, pass.x);
    }
  }
  const bool printing = !c->noprint;
  if (influence != 0 && printing && g->request_word != 0) print_influence_listing(c, g->request_word);
  if (c->iplots == 1 && printing) print_index_plots(c);
  return 0;
}

}  // namespace

const DiagnosticsFields* last_diagnostics(const ProcedureContext* c) { return c->diagnostics; }

int32_t run_observation_diagnostics(ProcedureContext* c, int32_t kind, int32_t influence, int32_t data_result) {
  DiagnosticsFields* g = diagnostics_fields(c);
  g->count = 0;
  map_group_levels(c, g);
  const double alpha = prediction_alpha(c, g);
  const double z = compute_normal_quantile(1 - alpha / 2);
  if (c->observation_statistics_row == nullptr) return 0;
  const int32_t m = data_result != 0 ? 0 : c->intercept_count;
  if (m == 0) {
    if (g->out_binding) missing_rows(c, g);
    return 0;
  }
  if (m >= 2) {
    if (c->ctable || influence == 1 || c->iplots) {
      host_set_line_mode(0, -1);
      host_begin_message(372, 258);
      if (c->ctable) host_append_message(" CTABLE");
      if (influence == 1) host_append_message(" INFLUENCE");
      if (c->iplots) host_append_message(" IPLOTS");
      if (g->out_binding && kind == 0) host_append_message(" OUTPUT");
      host_append_message(".");
      host_put_message_line(0);
      host_set_line_mode(0, 0);
    }
    if (kind == 0 || !g->out_binding) return 0;
    multi_level_rows(c, g, m, z);
    return 0;
  }

  FitFields& f = *c->fit;
  const int32_t P = c->parameter_count;
  MemoryPool* pool = c->by_pool ? c->by_pool : c->step_pool;
  if (kind == 0) return conditional_diagnostics(c, g, influence);
  BinaryPass pass{c, g, f, P, c->slope_column_count, z, nullptr};

  pass.terms = c->link_code == 1 ? loo_probit_terms : c->link_code == 2 ? loo_cloglog_terms : loo_logit_terms;
  for (int32_t j = 1; j < P; ++j) pass.slopes = pass.slopes || (f.flag_strings == nullptr || f.flag_strings[j] < '2');
  for (int32_t j = c->noint ? 1 : 0; j < P; ++j)
    if ((f.flag_strings == nullptr || f.flag_strings[j] < '2') && c->parameter_status[j] == '0') pass.unestimated = true;
  intercept_only_event_totals(c, &pass.E, &pass.N);
  auto* work = static_cast<double*>(alloc_or_stop(pool, int64_t{16} * (P + 1), 0));
  pass.x = work;
  pass.Vx = work + P + 1;
  pass.row = c->observation_statistics_row;
  pass.shown = static_cast<double*>(
      alloc_or_stop(pool, int64_t{8} * (std::max<int64_t>(P, c->slope_column_count) + 1), 0));
  g->pass_parameters = P;
  g->pass_group_layout = 1;
  const bool printing = !c->noprint;
  Spool spool = start_spool(c, g, pool, P);
  double* rec = f.record_block + 1;
  int64_t case_number = 0;
  {
    Reader reader(c);
    for (int32_t status = read_first_observation(c, rec, f.response_values); status >= 0;
         status = read_next_observation(c, rec, f.response_values)) {
      ++case_number;
      pass.observation(rec, status, case_number, true);
      spool.append(pass.row, static_cast<double>(case_number), pass.pending_frequency, pass.pending_weight, pass.x);
    }
  }
  free_from_pool(pool, work);
  free_from_pool(pool, pass.shown);
  if (influence != 0 && printing && g->request_word != 0) print_influence_listing(c, g->request_word);
  if (c->iplots == 1 && printing) print_index_plots(c);
  return 0;
}

void note_plots_over_maxpoints(ProcedureContext* c, int32_t bits) {
  if (c->maxpoints_noted) return;
  c->maxpoints_noted = 1;
  // The plots by their PLOTS= names; those the MODEL options INFLUENCE,
  // IPLOTS and GOF imply (not asked for by PLOTS=) are named with them.
  struct Named {
    int32_t bit;
    const char* name;
  };
  static const Named kNames[] = {{0x4 | 0x8, "INFLUENCE"}, {0x2, "DFBETAS"}, {0x20, "LEVERAGE"},
                                 {0x100, "DPC"},           {0x10, "PHAT"},    {0x400, "CALIBRATION"}};
  const bool from_plots = c->plots_all != 0;
  const char* influence_option = c->iplots ? "IPLOTS" : c->influence == 1 ? "INFLUENCE" : nullptr;
  std::vector<std::string> asked, implied_by_influence, implied_by_gof;
  for (const Named& n : kNames) {
    if (!(bits & n.bit)) continue;
    const bool explicit_request = from_plots || (c->plot_explicit & n.bit);
    if (!explicit_request && n.bit == 0x400 && c->calibration_by_default) implied_by_gof.push_back(n.name);
    else if (!explicit_request && n.bit != 0x400 && influence_option) implied_by_influence.push_back(n.name);
    else asked.push_back(n.name);
  }
  auto join = [](const std::vector<std::string>& names) {
    std::string t;
    for (size_t i = 0; i < names.size(); ++i)
      t += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return t;
  };
  std::string plots = join(asked);
  auto add_implied = [&](const std::vector<std::string>& names, const char* option) {
    if (names.empty()) return;
    plots += (plots.empty() ? "" : "; ") + join(names) + " (implied by the MODEL option " + option + ")";
  };
  add_implied(implied_by_influence, influence_option);
  add_implied(implied_by_gof, "GOF");
  note_plots_over_maxpoints_limit(c, 3, plots);
}

void run_diagnostics_and_plots(ProcedureContext* c, int32_t unconditional, int32_t r) {
  c->maxpoints_noted = 0;
  // The classification table is printed with the fit results; the pass
  // serves OUT=, INFLUENCE and IPLOTS.
  if (!c->output_out && !c->influence && !c->iplots) return;
  DiagnosticsFields* g = diagnostics_fields(c);
  g->request_word = 0;
  const bool failed = r != 0 || (c->report != nullptr && c->report->model_building_failed);
  const bool out = g->out_binding != nullptr;
  const bool binary = !c->events_trials && c->intercept_count == 1;
  int32_t estimated_slopes = 0;
  for (int32_t j = c->intercept_count; j < c->parameter_count; ++j)
    if (c->parameter_status && c->parameter_status[j] == '1') ++estimated_slopes;
  if (r == 0 && c->noint && estimated_slopes == 0 && c->intercept_count == 1) {
    if (c->ctable || c->influence || c->iplots) {
      host_issue_message(372, 253);
      raise_worst_status(c, 4);
      if (c->ctable) host_issue_message(372, 254);
      if (c->influence == 1) host_issue_message(372, 255);
      if (c->iplots) host_issue_message(372, 256);
    }
    return;
  }
  const int32_t P = c->plot_request;
  // The influence graphics are not drawn for a group with more observations
  // than MAXPOINTS=; the note says so once, with the calibration plot.
  const bool over_limit = c->fit->observations_used > c->maxpoints;
  auto rule_g = [&](int32_t base) {
    if (P == 0) return base;
    if (over_limit) {
      if ((P & 0x13e) && c->graphics_enabled) note_plots_over_maxpoints(c, P & 0x53e);
      return base;
    }
    int32_t w = base;
    if (P & 0x4) w |= 0x171 | (binary ? 0x200 : 0);
    if (P & 0x8) w |= 0x1800;
    if (P & 0x30) w |= 0x169 | (binary ? 0x200 : 0);
    if (P & 0x2) w |= 0x81 | (binary ? 0x200 : 0);
    if (P & 0x100) w |= 0x149 | (binary ? 0x200 : 0);
    return w;
  };
  auto rule_l = [&]() {
    const int32_t base = failed ? 0 : (c->influence_stdres ? 0x19f3 : 0x1f3);
    return P == 0 ? base : rule_g(base);
  };
  bool run = false;
  int32_t W = 0;
  if (c->influence && !unconditional) {
    // The conditional listing: residual, leverage, DFBETAs and design values.
    if (!c->noprint && !failed) W = c->influence_stdres ? 0x8b3 : 0xb3;
    run = out || W != 0 || c->iplots;
  } else if (c->iplots && !unconditional) {
    run = true;
  } else if (c->influence && unconditional && !out) {
    if (c->noprint || failed) return;
    W = c->influence == 1 ? rule_l() : rule_g(0);
    run = true;
  } else if (c->influence == 1 && unconditional && out) {
    W = c->noprint ? rule_g(0) : rule_l();
    run = true;
  } else if (out) {
    W = (!unconditional || P == 0) ? 0 : rule_g(0);
    run = true;
  } else if (c->iplots && unconditional) {
    if (c->noprint || failed) return;
    W = rule_g(0);
    run = true;
  }
  if (!run) return;
  g->request_word = W;
  run_observation_diagnostics(c, unconditional, c->influence, r);
  if (unconditional && c->graphics_enabled && (c->plot_request & 0x13e) && !failed && !c->noprint && !over_limit)
    draw_influence_graphs(c, g, unconditional);
}
