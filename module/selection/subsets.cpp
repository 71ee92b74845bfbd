// Best-subset selection (SELECTION=SCORE): the subsets of the explanatory
// columns ranked by the score chi-square of the hypothesis that their
// coefficients are zero. The score vector and the information matrix are
// evaluated once, at the intercept-only estimates; after the intercepts are
// swept out, a subset's score chi-square is u_T' G_TT^-1 u_T of that one
// matrix. A branch-and-bound search finds the BEST= largest of each size:
// the chi-square can only grow when a column is added, so a subtree whose
// full set cannot beat the worst kept subset of any size it could still fill
// is skipped.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/conditional/conditional.h"
#include "module/data/fit_fields.h"
#include "module/fit/likelihood.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/numeric/sweep.h"
#include "module/data/dependence_rows.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"
#include "module/selection/selection_state.h"
#include "module/selection/subset_search.h"

namespace {

// Default BEST=: every subset up to ten candidates, else the number of candidates.
int32_t default_best(int32_t w) {
  static constexpr int32_t kTable[] = {1, 1, 2, 3, 6, 10, 20, 35, 70, 126, 252};
  return w <= 10 ? kTable[w] : w;
}

}  // namespace

double subset_score_chisq(const std::vector<double>& g, const std::vector<double>& u, int32_t w,
                          const std::vector<int32_t>& subset) {
  const size_t k = subset.size();
  if (k == 0) return 0.0;
  // Cholesky factor of G_TT, then |L^-1 u_T|^2.
  std::vector<double> l(k * k, 0.0), z(k, 0.0);
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = 0; j <= i; ++j) {
      double s = g[static_cast<size_t>(subset[i]) * w + subset[j]];
      for (size_t m = 0; m < j; ++m) s -= l[i * k + m] * l[j * k + m];
      if (i == j) {
        if (s <= 0) return std::nan("");
        l[i * k + i] = std::sqrt(s);
      } else {
        l[i * k + j] = s / l[j * k + j];
      }
    }
  }
  double chisq = 0;
  for (size_t i = 0; i < k; ++i) {
    double s = u[static_cast<size_t>(subset[i])];
    for (size_t m = 0; m < i; ++m) s -= l[i * k + m] * z[m];
    z[i] = s / l[i * k + i];
    chisq += z[i] * z[i];
  }
  return chisq;
}

double subset_min_tolerance(const std::vector<double>& g, int32_t w, const std::vector<int32_t>& subset) {
  const size_t k = subset.size();
  if (k == 0) return 1.0;
  // Correlation form, its Cholesky factor, then the diagonal of the inverse.
  std::vector<double> l(k * k, 0.0);
  auto r = [&](size_t i, size_t j) {
    const double gij = g[static_cast<size_t>(subset[i]) * w + subset[j]];
    const double gi = g[static_cast<size_t>(subset[i]) * w + subset[i]], gj = g[static_cast<size_t>(subset[j]) * w + subset[j]];
    return gij / std::sqrt(gi * gj);
  };
  for (size_t i = 0; i < k; ++i)
    for (size_t j = 0; j <= i; ++j) {
      double v = r(i, j);
      for (size_t m = 0; m < j; ++m) v -= l[i * k + m] * l[j * k + m];
      if (i == j) {
        if (!(v > 0)) return 0.0;
        l[i * k + i] = std::sqrt(v);
      } else {
        l[i * k + j] = v / l[j * k + j];
      }
    }
  // Inverse of L column by column; (R^-1)_jj = sum over rows of (L^-1)_ij^2.
  double smallest = 1.0;
  std::vector<double> e(k);
  for (size_t j = 0; j < k; ++j) {
    std::fill(e.begin(), e.end(), 0.0);
    e[j] = 1.0;
    double diagonal = 0;
    for (size_t i = j; i < k; ++i) {
      double v = e[i];
      for (size_t m = j; m < i; ++m) v -= l[i * k + m] * e[m];
      e[i] = v / l[i * k + i];
      diagonal += e[i] * e[i];
    }
    smallest = std::min(smallest, 1.0 / diagonal);
  }
  return smallest;
}

namespace {

void print_best_subsets(ProcedureContext* c, const SubsetSearchResult& result, const std::vector<std::string>& names,
                        int32_t forced) {
  int32_t width = 1;
  for (const std::string& n : names) width += static_cast<int32_t>(n.size()) + 1;
  width = std::clamp(width, 1, 32767);
  std::string text(static_cast<size_t>(width) + 1, ' ');
  char control[2] = {' ', 0};
  int32_t count = 0;
  double chisq = 0;
  OutputObject* t = report::create_table(c, "BestSubsets", report::label0(261));
  report::add_column(t, COLUMN_TEXT, "control_var", nullptr, 1, control);
  report::add_column(t, COLUMN_INTEGER, "NumberOfVariables", report::label0(262), 0, &count);
  report::add_column(t, COLUMN_NUMBER, "ScoreChiSq", report::label0(263), 0, &chisq);
  report::add_column(t, COLUMN_TEXT, "VariablesInModel", report::label0(264), width, text.data());
  report::end_columns(t);
  report::start_output(c, t, "vrel.Pelkanor.BestSubsets");
  int32_t recorded = forced > 0 ? 0 : c->start;
  auto row = [&](const std::vector<int32_t>& set, double value) {
    std::fill(text.begin(), text.end(), ' ');
    size_t at = 0;
    std::vector<int32_t> sorted = set;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t k : sorted) {
      const std::string& n = names[static_cast<size_t>(k)];
      std::memcpy(text.data() + at, n.data(), n.size());
      at += n.size() + 1;
    }
    count = static_cast<int32_t>(set.size());
    control[0] = count != recorded ? '1' : ' ';
    recorded = count;
    chisq = value;
    report::add_row(t);
  };
  const int32_t w = static_cast<int32_t>(names.size());
  if (forced > 0 && (c->v132score || w > forced)) {
    recorded = static_cast<int32_t>(result.forced_set.size());
    row(result.forced_set, result.forced_chisq);
  }
  for (size_t s = 1; s < result.kept.size(); ++s)
    for (const KeptSubset& k : result.kept[s])
      if (!(forced > 0 && w > forced && static_cast<int32_t>(s) == forced)) row(k.set, k.chisq);
  report::finish_output(c, t);
  release_output_object(t);
}

}  // namespace

int32_t run_best_subsets_selection(ProcedureContext* c) {
  if (c->noprint) return 0;
  if (c->nominal_response && c->intercept_count > 1) {
    host_issue_message(372, 805);
    c->worst_status = 4;
    return 4;
  }
  if (c->model_code == 5 && c->unequal_slopes) {
    host_issue_message(372, 1227);
    c->worst_status = 4;
    return 4;
  }
  const int32_t ni = c->intercept_count, ns = c->slope_column_count, p = c->parameter_count;
  if (ns == 0) {
    host_issue_message(372, 281);
    return 2;
  }
  FitFields& f = *c->fit;
  // Derivatives at the intercept-only estimates.
  const int64_t order = p + 1, size = order * (order + 1) / 2, tri = static_cast<int64_t>(p) * (p + 1) / 2;
  std::vector<double> score(static_cast<size_t>(size), 0.0), work(static_cast<size_t>(size));
  LoglikState* s = c->loglik;
  LoglikState saved = *s;
  double neg2 = 0;
  s->parameters = f.intercept_only_estimates;
  s->information = score.data();
  s->gradient = score.data() + tri;
  s->corner = score.data() + tri + p;
  s->neg2_loglik = &neg2;
  if (c->conditional) {
    // The conditional model: every column's score and information at 0.
    std::vector<double> zero(static_cast<size_t>(p), 0.0);
    eval_conditional_score_matrix(c, zero.data(), score.data());
  } else {
    evaluate_likelihood(s);
  }
  *s = saved;
  const std::vector<double> information(score.begin(), score.begin() + tri);
  std::vector<double> tolerances(static_cast<size_t>(order)), sweep_work(static_cast<size_t>(order + 1));
  compute_sweep_tolerances(tolerances.data(), score.data(), p, c->singular, ni);
  std::string status(static_cast<size_t>(order + 1), '0');
  for (int32_t i = 0; i < ni; ++i)
    if (intercept_is_fitted(c, i))
      host_sweep_packed(score.data(), i, static_cast<int32_t>(order), status.data(), sweep_work.data(), tolerances[i]);
  // Candidates: slope columns that are not combinations of the intercepts and earlier columns.
  work = score;
  std::vector<int32_t> candidates;
  for (int32_t k = ni; k < p; ++k) {
    host_sweep_packed(work.data(), k, static_cast<int32_t>(order), status.data(), sweep_work.data(), tolerances[k]);
    if (status[static_cast<size_t>(k)] == '1') candidates.push_back(k);
  }
  const int32_t w = static_cast<int32_t>(candidates.size());
  if (w < ns) {
    if (c->nolincombnote)
      print_output_note(c->root_output, nullptr, host_make_message_string(372, 1237, ns - w), 1);
    else {
      print_output_note(c->root_output, nullptr, host_make_message_string(372, 524), 1);
      // Every slope column is a candidate here, whatever the model string says.
      std::string membership(f.flag_strings, static_cast<size_t>(p));
      std::memset(f.flag_strings + ni, '1', static_cast<size_t>(ns));
      // Each dependence solved on its own terms from the information before
      // any sweep, its residual read off the rows.
      const std::vector<char> role = dependence_roles(c, status.data(), 0);
      solve_dependences(information.data(), p, role.data(), fit_share_reader(c), work.data(), nullptr);
      print_equation_table(c, status.data(), work.data());
      std::memcpy(f.flag_strings, membership.data(), static_cast<size_t>(p));
    }
  }
  if (w == 0) return 2;
  // Names: candidate column k is named after the k-th effect; an effect
  // with several columns leaves later columns without a name.
  const int32_t effects = selection_effect_count(c);
  std::vector<std::string> names;
  for (int32_t k : candidates) {
    const int32_t position = k - ni;
    names.emplace_back(position < effects ? std::string(report::block_name(c, position)) : std::string());
  }
  bool bad_names = false;
  for (size_t i = 0; i < names.size(); ++i) {
    bad_names = bad_names || names[i].find_first_not_of(' ') == std::string::npos;
    for (size_t j = 0; j < i; ++j) bad_names = bad_names || names[i] == names[j];
  }
  for (int32_t e = 0; e < effects; ++e) bad_names = bad_names || report::block_parameter_count(c, e) != 1;
  if (bad_names) {
    host_issue_message(372, 272);
    raise_worst_status(c, 112);
    return 1;
  }
  // The slope block with the intercepts swept out, and the score vector.
  SubsetSearchInput in;
  in.candidates = w;
  in.g.assign(static_cast<size_t>(w) * w, 0.0);
  in.u.assign(static_cast<size_t>(w), 0.0);
  auto at = [&](int64_t i, int64_t j) { return score[static_cast<size_t>(std::max(i, j) * (std::max(i, j) + 1) / 2 + std::min(i, j))]; };
  for (int32_t i = 0; i < w; ++i) {
    in.u[static_cast<size_t>(i)] = at(p, candidates[static_cast<size_t>(i)]);
    for (int32_t j = 0; j < w; ++j)
      in.g[static_cast<size_t>(i) * w + j] = at(candidates[static_cast<size_t>(i)], candidates[static_cast<size_t>(j)]);
  }
  in.best = c->best > 0 ? c->best : default_best(w);
  in.forced = std::min(c->include, w);
  in.smallest = std::max(1, c->start);
  in.largest = c->stop > 0 ? c->stop : w;
  in.singular = c->singular;
  in.v132score = c->v132score != 0;
  for (int32_t k : candidates) in.tolerances.push_back(tolerances[static_cast<size_t>(k)]);
  // Before the search: a NOTE when it is projected to reach its node limit.
  in.projected = [](void* context, double inclusions, double limit) {
    if (inclusions > limit) host_issue_message(372, 1184, *static_cast<const int32_t*>(context), inclusions, limit);
  };
  in.projected_context = &in.candidates;
  const SubsetSearchResult result = search_best_subsets(in);
  // What was searched, whether the search ended or stopped at its limit.
  if (result.code == kSubsetsDone || result.code == kSubsetsNodeLimit)
    host_issue_message(372, 1185, w, in.forced, std::max(in.smallest, in.forced), std::min(in.largest, w), result.nodes,
                       static_cast<long long>(result.evaluated), result.projected);
  if (result.forced_collinear) host_issue_message(210, 220);
  switch (result.code) {
    case kSubsetsDone: break;
    case kSubsetsNoMemory: host_report_alloc_failure(static_cast<int64_t>(result.memory)); raise_worst_status(c, 112); return 1;
    case kSubsetsTooMany: host_issue_message(372, 274); raise_worst_status(c, 112); return 1;
    case kSubsetsNoEntry: host_issue_message(372, 275); raise_worst_status(c, group_failure_status(c, 112)); return 1;
    case kSubsetsNodeLimit: host_issue_message(372, 279); return 1;
    default: host_issue_message(372, 280); raise_worst_status(c, group_failure_status(c, 112)); return 1;
  }
  if (result.variant_note) print_output_note(c->root_output, nullptr, host_make_label_string(210, 221), 1);
  print_best_subsets(c, result, names, in.forced);
  if (c->v132score && !result.all_ordered)
    print_output_note(c->root_output, nullptr, host_make_label_string(0, 1239), 1);
  if (result.smallest_tolerance < result.criterion)
    print_output_note(c->root_output, nullptr, host_make_message_string(210, 222, result.criterion), 1);
  return 1;
}
