// The CONTRAST statement: each statement's rows of effect coefficients
// become coefficient rows L over the model's parameters (completed over
// containing effects under the less-than-full-rank coding), each row is
// checked for estimability against H = G^- G (after a fit through the
// optimisation bridge, against the fit's own dependences), and the Wald
// chi-square of L b = 0 is minus the corner of [L V L' | L b] swept on its
// rows. On request each row is estimated, on the linear-predictor scale,
// exponentiated, or as a probability, and the coefficients are printed.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/fit/prediction.h"
#include "module/hypotheses/hypotheses.h"
#include "module/hypotheses/requests.h"
#include "module/frame/message_word.h"
#include "module/model/design_records.h"
#include "module/model/effect_term.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/normal.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"
#include "module/numeric/sweep.h"
#include "module/report/report.h"
#include "module/report/support.h"

using namespace report;

// ---- inverse links of probability estimates ---------------------------------------
void logit_cdf_and_density(double x, double* f, double* density) {
  double e, value;
  if (x < 0) {
    e = compute_exp_checked(x);
    value = e / (1 + e);
    if (density) *density = value / (1 + e);
  } else {
    e = compute_exp_checked(-x);
    value = 1 / (1 + e);
    if (density) *density = e * value * value;
  }
  *f = value;
}

void probit_cdf_and_density(double x, double* f, double* density) {
  *f = compute_normal_cdf(x);
  if (density) *density = compute_exp_checked(-0.9189385332046728 - 0.5 * x * x);
}

void cloglog_cdf_and_density(double x, double* f, double* density) {
  if (x >= 709.782712893384) {
    *f = 1;
    if (density) *density = 0;
  } else if (x <= -708.3964185) {
    *f = 0;
    if (density) *density = 0;
  } else {
    const double e = compute_exp_checked(x);
    const double survival = compute_exp_checked(-e);
    *f = 1 - survival;
    if (density) *density = e * survival;
  }
}

namespace {

constexpr double kTinyVariance = 1e-12;

// One row of either result table; also the bound row of both.
struct ContrastRecord {
  char type[8];
  char label[256];
  int32_t row;
  int32_t df;
  double estimate, std_err, wald, prob, alpha, lower, upper;
  double unused[4];
};

enum Outcome { kTested, kMissingEffect, kNotEstimable, kInterceptWithoutIntercept };

// What one statement left for the summary tables of the group.
struct StatementResult {
  ContrastRecord* estimates;   // f records, or null
  int32_t estimate_count;
  ContrastRecord test;
  HostString* title;           // the intercept message, shown above the tables
  // Nominal response with probability estimates: the statement's rows over
  // the CONTRAST design columns, each read as a design row.
  double* design_rows;
  int32_t design_row_count;
  // Per design row, its first estimate record; one more entry ends the
  // last row's records.
  int32_t* first_record;
};

using InverseLink = void (*)(double, double*, double*);

std::string request_label(const ContrastRequest* r) { return r->label ? std::string(r->label) : std::string(); }

// A text in a blank-padded field; one longer than the field is cut at a
// character boundary.
void set_text(char* field, int32_t width, const std::string& text) {
  std::memset(field, ' ', static_cast<size_t>(width));
  std::memcpy(field, text.data(), whole_characters(text, static_cast<size_t>(width)));
}

bool same_text(const char* a, int64_t na, const char* b, int64_t nb) {
  if (na != nb) return false;
  for (int64_t i = 0; i < na; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The design function of the CONTRAST specification that is the term's
// effect, among the intercept and the effects in the model; -1 when none.
int32_t match_term(ProcedureContext* c, const DesignSpec* spec, const EffectTerm* term) {
  for (int32_t i = 1; i < spec->function_count; ++i) {
    if (!block_in_model(c, i - 1)) continue;
    const DesignFunction& f = spec->functions[i];
    if (f.term != nullptr) {
      if (effects_equal(f.term, term)) return i;
    } else if (f.name != nullptr && term->name != nullptr &&
               same_text(f.name, static_cast<int64_t>(std::strlen(f.name)), term->name, term->name_length)) {
      return i;
    }
  }
  return -1;
}

class ContrastPass {
 public:
  explicit ContrastPass(ProcedureContext* c) : c_(c), h_(*c->hypotheses) {}

  void run();

 private:
  ProcedureContext* c_;
  HypothesisFields& h_;
  MemoryPool* pool_ = nullptr;
  int32_t width_ = 1;
  int32_t name_width_ = 1;
  InverseLink inverse_ = logit_cdf_and_density;
  ContrastRecord* bound_ = nullptr;
  char* parameter_buffer_ = nullptr;

  void process(ContrastRequest* r, StatementResult* out);
  void print_coefficients(ContrastRequest* r, const double* l, int32_t f, HostString* title);
  // The bordered matrix of a statement of f rows, zeroed; null, the
  // statement refused with an ERROR, where it cannot be had.
  double* bordered_matrix_or_refuse(ContrastRequest* r, const std::string& shown, int32_t f);
  void emit_test_table(ContrastRequest* first, StatementResult* results, int32_t count);
  void emit_estimate_table(ContrastRequest* first, StatementResult* results, int32_t count, int32_t rows);
  void emit_nominal_probabilities(OutputObject* table, const ContrastRequest* r, const StatementResult& s);
};

// Probability rows of a nominal response: each row of the statement is read
// as a design row (its intercept coefficient scales the intercepts) and
// gives the predicted probability of every response level with its
// delta-method standard error and limits. The test fields come from the
// statement's PARM record of the same response function.
void ContrastPass::emit_nominal_probabilities(OutputObject* table, const ContrastRequest* r, const StatementResult& s) {
  ProcedureContext* c = c_;
  const int32_t v = c->intercept_count, p = c->parameter_count;
  const int32_t columns = h_.workspace->columns;
  const int32_t intercept_columns = std::max(h_.workspace->spec->functions[0].column_count, 1);
  auto* probs = take_zeroed_array<double>(pool_, v + 1);
  auto* lower = take_zeroed_array<double>(pool_, v + 1);
  auto* upper = take_zeroed_array<double>(pool_, v + 1);
  auto* errors = take_zeroed_array<double>(pool_, v + 1);
  auto* work = take_zeroed_array<double>(pool_, 2 * int64_t{p} + v + 1);
  PredictionRequest q = context_prediction_request(c, c->estimates, c->covariance);
  q.individual_probs = probs;
  q.lower_limits = lower;
  q.upper_limits = upper;
  q.prob_std_errors = errors;
  q.work = work;
  q.z_quantile = compute_normal_quantile(1 - r->alpha / 2);
  q.model_code = c->model_code;
  double zero = 0;
  q.offset = &zero;
  for (int32_t k = 0; k < s.design_row_count; ++k) {
    const double* row = s.design_rows + static_cast<int64_t>(k) * columns;
    q.design_row = row + intercept_columns;
    q.intercept_scale = row[0];
    predict_one_observation_multi(&q);
    const int32_t first = s.first_record[k], rf = s.first_record[k + 1] - first;
    for (int32_t e = 0; e < v; ++e) {
      const int32_t record = first + std::min(e, rf - 1);
      if (record >= s.estimate_count) break;
      ContrastRecord out = s.estimates[record];
      set_text(out.type, 8, "PROB");
      out.row = e + 1;
      if (!std::isnan(out.estimate)) {
        out.estimate = probs[e];
        out.alpha = r->alpha;
        out.lower = lower[e];
        out.upper = upper[e];
        out.std_err = errors[e];
      }
      *bound_ = out;
      add_row(table);
    }
  }
  free_from_pool(pool_, work);
  free_from_pool(pool_, errors);
  free_from_pool(pool_, upper);
  free_from_pool(pool_, lower);
  free_from_pool(pool_, probs);
}

void ContrastPass::process(ContrastRequest* r, StatementResult* out) {
  ProcedureContext* c = c_;
  HypothesisWorkspace* ws = h_.workspace;
  DesignSpec* spec = ws->spec;
  const int32_t p = c->parameter_count;
  const int32_t columns = ws->columns;
  const std::string label = request_label(r);
  const std::string shown = cut_for_message(label);  // the label as the messages echo it
  ContrastRecord& test = out->test;
  std::memset(&test, 0, sizeof test);
  set_text(test.type, 8, "");
  set_text(test.label, 256, label);
  test.estimate = test.std_err = test.alpha = test.lower = test.upper = missing();
  test.wald = test.prob = missing();
  out->estimates = nullptr;
  out->estimate_count = 0;
  out->title = nullptr;
  out->design_rows = nullptr;
  out->design_row_count = 0;
  out->first_record = nullptr;

  // Terms: effects, INTERCEPT and INTERCEPT(n), with their values.
  const int32_t terms = r->slot3_count;
  const auto* kinds = static_cast<const int32_t*>(r->slot8);
  const auto* counts = static_cast<const int32_t*>(r->slot3);
  auto* const* effects = static_cast<EffectTerm* const*>(r->effects);
  const auto* intercept_numbers = static_cast<const double*>(r->intercepts);
  std::vector<int32_t> functions(static_cast<size_t>(std::max(terms, 1))), offsets(functions.size()),
      value_counts(functions.size());
  int32_t effect_at = 0, intercept_at = 0;
  bool has_intercept_term = false, plain_intercept = false;
  int32_t named_intercept = -1;  // INTERCEPT(n): n - 1 (the statement's last)
  // Per row: the response function its INTERCEPT(n) terms name (-1 none,
  // -2 several different ones), whether it also has a plain INTERCEPT term,
  // and the coefficient each INTERCEPT(n) term puts at intercept n.
  const int32_t row_count = std::max(r->row_structure_count, 1);
  std::vector<int32_t> row_function(static_cast<size_t>(row_count), -1);
  std::vector<uint8_t> row_plain(static_cast<size_t>(row_count), 0);
  std::vector<std::vector<std::pair<int32_t, double>>> row_named(static_cast<size_t>(row_count));
  const auto* all_values = static_cast<const double*>(r->coefficients);
  int32_t term_row = 0, terms_left = r->row_structure_count > 0 ? r->row_structure[0] : terms, value_at = 0;
  for (int32_t t = 0; t < terms; ++t) {
    while (terms_left <= 0 && term_row + 1 < row_count) terms_left = r->row_structure[++term_row];
    --terms_left;
    const size_t row_at = static_cast<size_t>(term_row);
    const double first_value = counts && counts[t] > 0 && all_values ? all_values[value_at] : 0;
    value_at += counts ? counts[t] : 0;
    const int32_t kind = kinds ? -kinds[t] : 0;
    value_counts[static_cast<size_t>(t)] = counts ? counts[t] : 0;
    if (kind == 0) {
      const EffectTerm* term = effect_at < r->effect_entry_count ? effects[effect_at] : nullptr;
      ++effect_at;
      const int32_t f = term ? match_term(c, spec, term) : -1;
      if (f < 0) {
        const char* name = term && term->name ? term->name : "";
        const int32_t length = term && term->name ? term->name_length : 0;
        host_issue_message(372, 493, message_length(shown), shown.c_str(), length, name);
        r->estimate = 0;
        test.df = 0;
        raise_worst_status(c, 4);
        return;
      }
      functions[static_cast<size_t>(t)] = f;
    } else {
      has_intercept_term = true;
      plain_intercept = plain_intercept || (kind == 1 && value_counts[static_cast<size_t>(t)] == 1);
      if (kind == 1) row_plain[row_at] = 1;
      functions[static_cast<size_t>(t)] = 0;
      if (kind == 2) {
        const int32_t n = static_cast<int32_t>(std::lround(intercept_numbers[intercept_at++]));
        if (n < 1 || n > c->intercept_count) {
          // No intercept of the model (or of this BY group) has that number:
          // the term matches no design function.
          char name[24];
          const int32_t length = std::clamp(std::snprintf(name, sizeof name, "INTERCEPT(%d)", n), 0, 20);
          host_issue_message(372, 493, message_length(shown), shown.c_str(), length, name);
          r->estimate = 0;
          test.df = 0;
          raise_worst_status(c, 4);
          return;
        }
        const int32_t g = spec->functions[0].column_count;
        offsets[static_cast<size_t>(t)] = n >= 1 && n <= g ? n - 1 : 0;
        const int32_t chosen = n >= 1 && n <= c->intercept_count ? n - 1 : 0;
        named_intercept = chosen;
        int32_t& own = row_function[row_at];
        own = own == -1 || own == chosen ? chosen : -2;
        row_named[row_at].emplace_back(chosen, first_value);
      }
    }
  }

  // Rows over the design columns.
  std::vector<int32_t> row_terms(static_cast<size_t>(std::max(r->row_structure_count, 1)));
  for (int32_t i = 0; i < r->row_structure_count; ++i) row_terms[static_cast<size_t>(i)] = r->row_structure[i];
  CoefficientSpec cs{};
  cs.pool = pool_;
  cs.rows = std::max(r->row_structure_count, 1);
  cs.spec = spec;
  cs.term_count = terms;
  cs.term_functions = functions.data();
  cs.term_offsets = offsets.data();
  cs.value_counts = value_counts.data();
  cs.values = static_cast<double*>(r->coefficients);
  cs.row_term_counts = r->row_structure_count > 0 ? row_terms.data() : nullptr;
  cs.complete_containing = c->coding == 1 ? 1 : 0;
  cs.design = c->design;
  cs.function_shift = 1;
  cs.label = label.c_str();
  cs.repeat_noted = &r->repeat_noted;
  CoefficientRows* rows = build_coefficient_rows(&cs);
  Outcome outcome = kTested;
  const int32_t built = rows ? rows->row_count : 0;
  int32_t f = built, full_rank = built;
  int32_t* flags = nullptr;
  double* l = nullptr;
  if (rows == nullptr) {
    outcome = kNotEstimable;
  } else {
    // Estimability against H = G^- G of the design.
    auto* built_flags = static_cast<int32_t*>(take_zeroed(pool_, 4 * static_cast<int64_t>(std::max(built, 1))));
    const int64_t cc = static_cast<int64_t>(columns) * columns;
    std::memcpy(ws->h, ws->h + cc, sizeof(double) * static_cast<size_t>(cc));
    // After an effect selection the rows are tested in the selected model.
    remove_excluded_effects_from_rows(c, columns, built, rows->values, ws->h);
    if (!(c->optimizer_fit && c->coding != 1) && count_nonestimable_rows(rows, ws, r->epsilon, built_flags) > 0)
      outcome = kNotEstimable;
    // One set of slopes: the design columns are the parameters. With several
    // intercepts, a plain INTERCEPT stands for each intercept in turn, so the
    // statement is replicated over the response functions. Under a nominal
    // response every design column has one parameter per response function
    // (column m of function q is parameter m * rf + q), so each row becomes
    // one row per function.
    const int32_t g = c->intercept_count;
    const bool nominal = c->nominal_response && c->slopes_layout == nullptr && g > 1;
    // Several sets of slopes: the parameters of CONTRAST column m start at
    // first[m] and repeat once per response function when copies[m] > 1
    // (the intercept column too).
    const bool several = !nominal && c->unequal_slopes != 0;
    std::vector<int32_t> first, copies;
    bool per_function = false;
    if (several) {
      first.assign(static_cast<size_t>(columns), -1);
      copies.assign(static_cast<size_t>(columns), 1);
      if (columns > 0) {
        first[0] = 0;
        copies[0] = std::max(g, 1);
      }
      for (int32_t fn = 1; fn < spec->function_count; ++fn) {
        const DesignFunction& d = spec->functions[fn];
        const int32_t count = block_functions(c, fn - 1);
        for (int32_t j = 0; j < d.column_count; ++j) {
          const int32_t m = d.first_column + j;
          if (m < 0 || m >= columns) continue;
          first[static_cast<size_t>(m)] = block_first_parameter(c, fn - 1) + j * count;
          copies[static_cast<size_t>(m)] = count;
        }
      }
      // INTERCEPT(n) names response function n: the row is that function's
      // only.
      for (int32_t k = 0; k < built && !per_function && named_intercept < 0; ++k)
        for (int32_t m = 0; m < columns; ++m)
          if (copies[static_cast<size_t>(m)] > 1 && rows->values[static_cast<int64_t>(k) * columns + m] != 0) {
            per_function = true;
            break;
          }
    }
    // With INTERCEPT(n) terms in the statement, a row naming one intercept
    // belongs to that response function alone (all its coefficients), a row
    // naming several puts each term's coefficient at its own intercept, and
    // a row naming none is replicated over every response function. A row
    // naming several intercepts beside a plain INTERCEPT or beside slopes of
    // their own leaves the function of those coefficients undefined: the
    // statement is refused (its test row stays untested) and the others go
    // on.
    bool undefined_row = false;
    for (int32_t k = 0; several && named_intercept >= 0 && k < built && k < row_count && !undefined_row; ++k) {
      const size_t at = static_cast<size_t>(k);
      if (row_function[at] != -2) continue;
      undefined_row = row_plain[at] != 0;
      for (int32_t m = 1; m < columns && !undefined_row; ++m)
        undefined_row = copies[static_cast<size_t>(m)] > 1 && rows->values[static_cast<int64_t>(k) * columns + m] != 0;
    }
    if (undefined_row) {
      host_log_printf("%1zThe CONTRAST statement '%*s' has a row naming several intercepts beside a plain INTERCEPT "
                      "or an effect with a set of slopes per response function: the response function of those "
                      "coefficients is not defined. Write one row per intercept. The statement is not tested.",
                      message_length(shown), shown.c_str());
      raise_worst_status(c, 4);
      free_from_pool(pool_, built_flags);
      free_coefficient_rows(pool_, rows);
      return;
    }
    const bool replicate = g > 1 && plain_intercept && !nominal && !several;
    // Expanded rows per built row, and the first expanded row of each.
    const int32_t uniform = replicate || nominal || (several && per_function) ? g : 1;
    std::vector<int32_t> first_of(static_cast<size_t>(built) + 1, 0);
    for (int32_t k = 0; k < built; ++k) {
      int32_t copies_k = uniform;
      if (several && named_intercept >= 0) copies_k = (k < row_count ? row_function[static_cast<size_t>(k)] : -1) == -1 ? g : 1;
      first_of[static_cast<size_t>(k) + 1] = first_of[static_cast<size_t>(k)] + copies_k;
    }
    f = first_of[static_cast<size_t>(built)];
    if (nominal || several) full_rank = f;
    flags = static_cast<int32_t*>(take_zeroed(pool_, 4 * static_cast<int64_t>(std::max(f, 1))));
    l = take_zeroed_array<double>(pool_, std::max<int64_t>(int64_t{f} * p, 1));
    // Probabilities of the multi-logit models (generalized, adjacent-category
    // and continuation-ratio, with or without sets of slopes) are predicted
    // from the statement's design rows.
    if (c->model_code >= 4 && g >= 1 && (r->estimate == 4 || r->estimate == 5)) {
      out->design_rows = take_zeroed_array<double>(pool_, std::max<int64_t>(int64_t{built} * columns, 1));
      std::memcpy(out->design_rows, rows->values, sizeof(double) * static_cast<size_t>(int64_t{built} * columns));
      out->design_row_count = built;
      out->first_record = take_zeroed_array<int32_t>(pool_, int64_t{built} + 1);
      std::copy(first_of.begin(), first_of.end(), out->first_record);
    }
    for (int32_t k = 0; k < built; ++k) {
      const int32_t rf = first_of[static_cast<size_t>(k) + 1] - first_of[static_cast<size_t>(k)];
      for (int32_t q = 0; q < rf; ++q) {
        const int32_t expanded = first_of[static_cast<size_t>(k)] + q;
        double* to = l + static_cast<int64_t>(expanded) * p;
        flags[expanded] = built_flags[k];
        const double* from = rows->values + static_cast<int64_t>(k) * columns;
        if (nominal) {
          for (int32_t m = 0; m < columns; ++m)
            if (int64_t{m} * rf + q < p) to[m * rf + q] = from[m];
          continue;
        }
        if (several) {
          // Response function q of the row: the intercept coefficient goes
          // to intercept q, a common-slope coefficient to its one parameter,
          // any other to the column's parameter of function q. A row of its
          // own INTERCEPT(n) terms belongs to function n; one naming several
          // puts each term's coefficient at its intercept.
          const int32_t own = k < row_count ? row_function[static_cast<size_t>(k)] : -1;
          for (int32_t m = 0; m < columns; ++m) {
            const double v = from[m];
            const int32_t at = first[static_cast<size_t>(m)];
            if (v == 0 || at < 0 || (m == 0 && own == -2)) continue;
            const int32_t function = own >= 0 ? own : q;
            const int32_t index = copies[static_cast<size_t>(m)] > 1 ? at + function : at;
            if (index < p) to[index] = v;
          }
          if (own == -2)
            for (const auto& [function, value] : row_named[static_cast<size_t>(k)])
              if (function < p) to[function] += value;
          continue;
        }
        std::memcpy(to, from, sizeof(double) * static_cast<size_t>(std::min(columns, p)));
        if (!replicate) continue;
        double intercept = 0;
        for (int32_t j = 0; j < g && j < p; ++j) {
          intercept += to[j];
          to[j] = 0;
        }
        to[q] = intercept;
      }
    }
    free_from_pool(pool_, built_flags);
    // A fit through the optimisation bridge (a conditional fit too)
    // determines only what its own likelihood does: a row along one of the
    // fit's dependencies (an aliased column, an empty cell or level, an
    // effect constant within the strata) is not estimable under any coding,
    // also where the row-space test above does not apply to the fit. The
    // rows are judged over the parameters, as ESTIMATE and Type 3 judge
    // theirs, so the order of the MODEL effects decides nothing.
    if ((c->conditional || c->optimizer_fit) && outcome == kTested)
      for (int32_t k = 0; k < f; ++k)
        if (!combination_estimable(c, l + static_cast<int64_t>(k) * p, r->epsilon)) {
          flags[k] = 1;
          outcome = kNotEstimable;
        }
    // Without an intercept only a nonzero (or missing) intercept coefficient
    // in the first expanded row is refused; INTERCEPT 0 asks for nothing.
    bool intercept_coefficient = false;
    for (int32_t j = 0; c->noint && has_intercept_term && f > 0 && j < std::max(g, 1) && j < p; ++j)
      intercept_coefficient = intercept_coefficient || !(l[j] == 0);
    if (intercept_coefficient) {
      for (int32_t k = 0; k < f; ++k) flags[k] = 1;
      const int32_t number = c->intercept_count > 1 ? 875 : (c->conditional ? 876 : 874);
      host_issue_message(372, number, message_length(shown), shown.c_str());
      out->title = host_make_message_string(372, number, message_length(shown), shown.c_str());
      outcome = kInterceptWithoutIntercept;
    }
    if (r->e) print_coefficients(r, l, f, out->title);
  }

  double* d = nullptr;
  uint8_t* usable = nullptr;
  double* bordered = nullptr;
  const int64_t order = int64_t{f} + 1;
  if (rows != nullptr) {
    bordered = bordered_matrix_or_refuse(r, shown, f);
    if (bordered == nullptr) {
      free_from_pool(pool_, l);
      free_from_pool(pool_, flags);
      free_coefficient_rows(pool_, rows);
      return;
    }
    auto* work = take_zeroed_array<double>(pool_, std::max<int64_t>(p, order) + 1);
    double* border = bordered + int64_t{f} * (f + 1) / 2;
    for (int32_t k = 0; k < f; ++k) {
      double* lk = l + static_cast<int64_t>(k) * p;
      for (int32_t i = 0; i < p; ++i)
        if (c->parameter_status[i] == '0') lk[i] = 0.0;
      border[k] = compute_dot_product(lk, c->estimates, p);
    }
    compute_packed_quadratic_form(c->covariance, p, l, f, bordered, work, 0);
    d = take_zeroed_array<double>(pool_, std::max(f, 1));
    for (int32_t k = 0; k < f; ++k) d[k] = bordered[int64_t{k} * (k + 3) / 2];
    // A row's variance is usable when it is positive and not lost to
    // cancellation: above a relative bound on (sum |L_ki| sqrt(V_ii))^2, its
    // largest possible value, which changes with a covariate's units as the
    // variance itself does.
    usable = take_zeroed_array<uint8_t>(pool_, std::max(f, 1));
    for (int32_t k = 0; k < f; ++k) {
      const double* lk = l + static_cast<int64_t>(k) * p;
      double bound = 0;
      for (int32_t i = 0; i < p; ++i)
        if (lk[i] != 0) bound += std::fabs(lk[i]) * std::sqrt(std::max(c->covariance[int64_t{i} * (i + 3) / 2], 0.0));
      usable[k] = std::isfinite(d[k]) && d[k] > kTinyVariance * bound * bound ? 1 : 0;
    }

    if (r->estimate != 0) {
      const double z = compute_normal_quantile(1 - r->alpha / 2);
      out->estimates = static_cast<ContrastRecord*>(take_zeroed(pool_, sizeof(ContrastRecord) * static_cast<int64_t>(f)));
      out->estimate_count = f;
      for (int32_t k = 0; k < f; ++k) {
        ContrastRecord& e = out->estimates[k];
        set_text(e.type, 8, "PARM");
        set_text(e.label, 256, label);
        e.row = k + 1;
        e.alpha = r->alpha;
        e.std_err = e.wald = e.prob = e.lower = e.upper = missing();
        if (flags[k]) {
          e.estimate = outcome == kInterceptWithoutIntercept ? missing() : get_special_missing_a();
          e.df = 0;
        } else if (usable[k]) {
          e.estimate = border[k];
          e.std_err = std::sqrt(d[k]);
          e.wald = e.estimate * e.estimate / d[k];
          e.prob = compute_chisq_upper_prob(e.wald, 1);
          e.lower = e.estimate - z * e.std_err;
          e.upper = e.estimate + z * e.std_err;
          e.df = 1;
        } else {
          e.estimate = border[k];
          e.std_err = d[k];
          e.df = 0;
        }
      }
    }
    free_from_pool(pool_, work);
  }

  if (outcome == kTested) {
    char* status = h_.sweep_status;
    std::vector<char> local;
    if (order + 1 > h_.row_capacity + 1) {
      local.assign(static_cast<size_t>(order + 1), '0');
      status = local.data();
    }
    auto* work = take_zeroed_array<double>(pool_, order + 1);
    std::memset(status, '0', static_cast<size_t>(order));
    int32_t rank = 0;
    for (int32_t k = 0; k < f; ++k) {
      host_sweep_packed(bordered, k, static_cast<int32_t>(order), status, work, kTinyVariance * d[k]);
      rank += status[k] == '1';
    }
    free_from_pool(pool_, work);
    if (rank < full_rank) {
      host_issue_message(372, 651, message_length(shown), shown.c_str());
      raise_worst_status(c, 4);
    }
    test.wald = -bordered[order * (order + 1) / 2 - 1];
    test.prob = rank > 0 ? compute_chisq_upper_prob(test.wald, rank) : missing();
    test.df = rank;
  } else if (outcome == kNotEstimable) {
    print_output_note(c->root_output, host_make_string("NOTE0646", -1),
                      host_make_message_string(372, 646, message_length(shown), shown.c_str()), 2);
    host_issue_message(372, 646, message_length(shown), shown.c_str());
    raise_worst_status(c, 4);
  } else if (outcome == kInterceptWithoutIntercept) {
    raise_worst_status(c, 1012);
  }
  if (rows != nullptr) free_coefficient_rows(pool_, rows);
}

double* ContrastPass::bordered_matrix_or_refuse(ContrastRequest* r, const std::string& shown, int32_t f) {
  // The statement's own matrix, packed, of order f + 1: its elements must
  // be countable in 32 bits, and its bytes within the step's memory budget
  // (STEPMEMORY=) and what the system gives. A statement refused here is
  // the only one lost: the fit and the other statements stand.
  const int64_t order = int64_t{f} + 1;
  const int64_t elements = order * (order + 1) / 2;
  const int64_t bytes = 8 * elements;
  auto refuse = [&] {
    r->estimate = 0;
    raise_worst_status(c_, 4);
    return nullptr;
  };
  if (elements > INT32_MAX) {
    // The most rows whose matrix stays within the count: n (n + 1) / 2 for
    // n = rows + 1.
    int64_t n = static_cast<int64_t>(std::sqrt(2.0 * INT32_MAX));
    while (n * (n + 1) / 2 > INT32_MAX) --n;
    host_issue_message(372, 5953, message_length(shown), shown.c_str(), f, static_cast<int32_t>(n - 1));
    return refuse();
  }
  const std::string needed = std::to_string(bytes);
  if (int64_t kilobytes = 0; host_get_memory_limit(&kilobytes, 0) >= 0 && bytes > 1024 * kilobytes) {
    host_issue_message(372, 5951, message_length(shown), shown.c_str(), f, needed.c_str(),
                       static_cast<double>(kilobytes) / 1024.0);
    return refuse();
  }
  auto* matrix = static_cast<double*>(pool_alloc(pool_, bytes, kPoolZeroed));
  if (matrix == nullptr) {
    host_issue_message(372, 5952, message_length(shown), shown.c_str(), f, needed.c_str());
    return refuse();
  }
  return matrix;
}

void ContrastPass::print_coefficients(ContrastRequest* r, const double* l, int32_t f, HostString* title_text) {
  ProcedureContext* c = c_;
  const int32_t p = c->parameter_count;
  const std::string label = request_label(r);
  auto* values = take_zeroed_array<double>(pool_, std::max(f, 1));
  OutputObject* table = create_table(c, "ContrastCoeff", label0(491));
  add_column(table, COLUMN_TEXT, "Contrast", nullptr, width_, bound_->label);
  add_column(table, COLUMN_TEXT, "Parameter", nullptr, name_width_, parameter_buffer_);
  for (int32_t k = 0; k < f; ++k)
    add_column(table, COLUMN_NUMBER, host_make_format_string("Row%i", -1, k + 1),
               host_make_message_string(372, 747, k + 1), 0, &values[k], "GenericRow");
  end_columns(c, table);
  set_text(bound_->label, 256, label);
  OutputAttribute dynamic[2];
  item_host_string(&dynamic[0], ATTR_DYNAMIC_NAME, host_make_string("ContrastLabel", -1));
  item_host_string(&dynamic[1], ATTR_DYNAMIC_VALUE, host_make_string(label.data(), static_cast<int64_t>(label.size())));
  start_output(c, table, "Vrel.Pelkanor.ContrastCoeff", 2, dynamic);
  for (int32_t i = 0; i < p; ++i) {
    const std::string_view name = parameter_name(c, i);
    put_padded_text(parameter_buffer_, name_width_, name.data(), static_cast<int64_t>(name.size()));
    for (int32_t k = 0; k < f; ++k) values[k] = l[static_cast<int64_t>(k) * p + i];
    add_row(table);
  }
  OutputObject* title = title_text ? create_title(c, title_text) : nullptr;
  finish_output(c, table, title);
  if (title) release_output_object(title);
  release_output_object(table);
  free_from_pool(pool_, values);
}

void ContrastPass::emit_test_table(ContrastRequest* first, StatementResult* results, int32_t count) {
  ProcedureContext* c = c_;
  OutputObject* table = create_table(c, "ContrastTest", label0(745));
  add_column(table, COLUMN_TEXT, "Contrast", nullptr, width_, bound_->label);
  add_column(table, COLUMN_INTEGER, "DF", nullptr, 0, &bound_->df);
  add_column(table, COLUMN_NUMBER, "WaldChiSq", label0(166), 0, &bound_->wald);
  add_column(table, COLUMN_NUMBER, "ProbChiSq", label0(93), 0, &bound_->prob);
  end_columns(c, table);
  start_output(c, table, "Vrel.Pelkanor.ContrastTest");
  std::string lines;
  int32_t i = 0;
  for (ContrastRequest* r = first; r && i < count; r = r->next, ++i) {
    *bound_ = results[i].test;
    add_row(table);
    if (const HostString* t = results[i].title; t != nullptr && t->text != nullptr) {
      if (!lines.empty()) lines += "\n";
      lines.append(t->text, static_cast<size_t>(t->length));
    }
  }
  OutputObject* title =
      lines.empty() ? nullptr : create_title(c, host_make_string(lines.data(), static_cast<int64_t>(lines.size())));
  finish_output(c, table, title);
  if (title) release_output_object(title);
  release_output_object(table);
}

void ContrastPass::emit_estimate_table(ContrastRequest* first, StatementResult* results, int32_t count, int32_t rows) {
  ProcedureContext* c = c_;
  OutputObject* table = create_table(c, "ContrastEstimate", label0(746));
  add_column(table, COLUMN_TEXT, "Contrast", nullptr, width_, bound_->label);
  add_column(table, COLUMN_TEXT, "Type", nullptr, 4, bound_->type);
  add_column(table, COLUMN_INTEGER, "Row", nullptr, 0, &bound_->row);
  add_column(table, COLUMN_NUMBER, "Estimate", nullptr, 0, &bound_->estimate);
  add_column(table, COLUMN_NUMBER, "StdErr", nullptr, 0, &bound_->std_err);
  add_column(table, COLUMN_NUMBER, "Alpha", nullptr, 0, &bound_->alpha);
  add_column(table, COLUMN_NUMBER, "LowerLimit", nullptr, 0, &bound_->lower);
  add_column(table, COLUMN_NUMBER, "UpperLimit", nullptr, 0, &bound_->upper);
  add_column(table, COLUMN_NUMBER, "WaldChiSq", label0(166), 0, &bound_->wald);
  add_column(table, COLUMN_NUMBER, "ProbChiSq", label0(93), 0, &bound_->prob);
  end_columns(c, table);
  OutputAttribute dynamic[2];
  item_host_string(&dynamic[0], ATTR_DYNAMIC_NAME, host_make_string("NRows", -1));
  item_int(&dynamic[1], ATTR_DYNAMIC_VALUE, rows);
  start_output(c, table, "Vrel.Pelkanor.ContrastEstimate", 2, dynamic);
  // Binary and cumulative models have one linear predictor per response
  // function (also with sets of slopes): its inverse link is the
  // probability.
  const bool probability = c->intercept_count >= 1 && !c->nominal_response && c->model_code <= 3;
  int32_t i = 0;
  for (ContrastRequest* r = first; r && i < count; r = r->next, ++i) {
    const StatementResult& s = results[i];
    if (s.estimates == nullptr) continue;
    const uint8_t code = r->estimate;
    const bool parm = code == 2 || code == 3 || code == 5;
    const bool exp = code == 1 || code == 3 || code == 5;
    const bool prob = code == 4 || code == 5;
    if (parm)
      for (int32_t k = 0; k < s.estimate_count; ++k) {
        *bound_ = s.estimates[k];
        add_row(table);
      }
    if (exp)
      for (int32_t k = 0; k < s.estimate_count; ++k) {
        ContrastRecord e = s.estimates[k];
        set_text(e.type, 8, "EXP");
        if (!std::isnan(e.estimate)) {
          if (e.estimate >= kExpBound) {
            e.estimate = e.std_err = e.lower = e.upper = missing_i();
          } else {
            const double value = compute_exp_checked(e.estimate);
            if (e.df == 1) {  // the row has limits
              e.lower = e.lower < kExpBound ? compute_exp_checked(e.lower) : missing_i();
              e.upper = e.upper < kExpBound ? compute_exp_checked(e.upper) : missing_i();
            }
            if (!std::isnan(e.std_err))
              e.std_err = value > 1 && e.std_err > 1.7976931348623157e308 / value ? missing_i() : value * e.std_err;
            e.estimate = value;
          }
        }
        *bound_ = e;
        add_row(table);
      }
    if (prob && s.design_rows != nullptr) emit_nominal_probabilities(table, r, s);
    if (prob && probability)
      for (int32_t k = 0; k < s.estimate_count; ++k) {
        ContrastRecord e = s.estimates[k];
        set_text(e.type, 8, "PROB");
        if (!std::isnan(e.estimate)) {
          double value = 0, density = 0;
          inverse_(e.estimate, &value, &density);
          if (e.df == 1) {  // the row has limits
            double limit = 0;
            inverse_(e.lower, &limit, nullptr);
            e.lower = std::clamp(limit, 0.0, 1.0);
            inverse_(e.upper, &limit, nullptr);
            e.upper = std::clamp(limit, 0.0, 1.0);
          }
          if (!std::isnan(e.std_err)) e.std_err *= density;
          e.estimate = value;
        }
        *bound_ = e;
        add_row(table);
      }
  }
  finish_output(c, table);
  release_output_object(table);
}

void ContrastPass::run() {
  ProcedureContext* c = c_;
  if (h_.workspace == nullptr) return;
  pool_ = create_pool_or_stop(0x1002);
  inverse_ = c->link_code == 1 ? probit_cdf_and_density : c->link_code == 2 ? cloglog_cdf_and_density : logit_cdf_and_density;
  int32_t count = 0, estimate_rows = 0;
  for (ContrastRequest* r = c->contrast_requests; r; r = r->next) {
    ++count;
    width_ = std::max<int32_t>(width_, static_cast<int32_t>(std::min<size_t>(request_label(r).size(), 256)));
  }
  for (int32_t i = 0; i < c->parameter_count; ++i)
    name_width_ = std::max<int32_t>(name_width_, static_cast<int32_t>(parameter_name(c, i).size()));
  bound_ = static_cast<ContrastRecord*>(take_zeroed(pool_, sizeof(ContrastRecord)));
  parameter_buffer_ = static_cast<char*>(take_zeroed(pool_, name_width_ + 1));
  auto* results = static_cast<StatementResult*>(take_zeroed(pool_, sizeof(StatementResult) * static_cast<int64_t>(count)));
  DesignSpec* spec = h_.workspace->spec;
  attach_containment_cache(spec, c->fit->saved_matrix, c->parameter_count, 1, nullptr);
  int32_t i = 0;
  bool any_estimates = false;
  for (ContrastRequest* r = c->contrast_requests; r; r = r->next, ++i) {
    const uint8_t code = r->estimate;
    estimate_rows += code == 3 ? 2 : code == 5 ? 3 : code != 0 ? 1 : 0;
    any_estimates = any_estimates || code != 0;
    process(r, &results[i]);
  }
  release_containment_cache(spec);
  emit_test_table(c->contrast_requests, results, count);
  if (any_estimates) emit_estimate_table(c->contrast_requests, results, count, estimate_rows);
  host_destroy_pool(pool_);
}

}  // namespace

int32_t process_contrast_statements(ProcedureContext* c, int32_t) {
  ContrastPass pass(c);
  pass.run();
  return 0;
}
