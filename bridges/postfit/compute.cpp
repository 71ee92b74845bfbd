// The arithmetic of the post-fitting statements: coefficient vectors of
// ESTIMATE rows and of LS-means, their estimates and Wald statistics from
// the model's estimates and covariance, multiplicity adjustments, the
// inverse link, and joint Wald tests of several rows.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <numeric>

#include "bridges/postfit/postfit.h"
#include "module/frame/message_word.h"
#include "module/numeric/dependence_product.h"
#include "module/numeric/chisq.h"
#include "module/numeric/normal.h"

namespace postfit {
namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The names of an effect, for order-free matching: the crossed names split
// at "*" and sorted, then "(" and the sorted names it is nested within.
std::vector<std::string> parts(const std::string& name) {
  const size_t open = name.find('(');
  auto split = [](const std::string& text, bool blanks) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : text) {
      const bool blank = std::isspace(static_cast<unsigned char>(ch)) != 0;
      if (ch == '*' || (blanks && blank)) {
        if (!cur.empty()) out.push_back(upper(cur));
        cur.clear();
      } else if (!blank) {
        cur += ch;
      }
    }
    if (!cur.empty()) out.push_back(upper(cur));
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> out = split(name.substr(0, open), false);
  if (open != std::string::npos) {
    const size_t close = name.find(')', open);
    out.emplace_back("(");
    for (std::string& n : split(name.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1), true))
      out.push_back(std::move(n));
  }
  return out;
}

std::string format_number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Parameters of effect e: from its first up to the next effect's first (or
// the end), so a column with one parameter shared by the response
// functions counts once.
int32_t effect_parameter_count(const Model& m, size_t e) {
  const Effect& f = m.effects[e];
  int32_t next = m.size();
  for (const Effect& g : m.effects)
    if (g.first > f.first) next = std::min(next, g.first);
  return std::max(0, next - f.first);
}

// Where column j of effect k acts in response function fn: its parameter
// and the multiplier of a shared slope given by values (1 otherwise).
struct Place {
  int32_t at;
  double scale;
};
Place place(const Model& m, const std::vector<int32_t>& stride, size_t k, int32_t j, int32_t fn) {
  const Effect& f = m.effects[k];
  if (stride[k] > 1) return {f.first + j * stride[k] + fn, 1.0};
  const double scale = !f.multipliers.empty() ? f.multipliers[static_cast<size_t>(j) * m.functions + fn] : 1.0;
  return {f.first + j, scale};
}

}  // namespace

int32_t response_functions(const Model& m) { return std::max({1, m.intercepts, m.functions}); }

std::string parameter_strides(const Model& m, std::vector<int32_t>* stride) {
  stride->assign(m.effects.size(), 1);
  for (size_t k = 0; k < m.effects.size(); ++k) {
    const Effect& f = m.effects[k];
    const int32_t count = effect_parameter_count(m, k);
    if (m.functions > 1 && count == f.columns * m.functions) (*stride)[k] = m.functions;
    else if (count != f.columns) return "the parameters of " + f.name + " are not laid out as expected";
  }
  return {};
}

int32_t find_effect(const Model& m, const std::string& name) {
  if (upper(name) == "INTERCEPT") return -2;
  const auto want = parts(name);
  for (size_t e = 0; e < m.effects.size(); ++e)
    if (parts(m.effects[e].name) == want) return static_cast<int32_t>(e);
  return -1;
}

int32_t find_split(const Model& m, const std::string& name) {
  const auto want = parts(name);
  for (size_t e = 0; e < m.effects.size(); ++e)
    if (m.effects[e].split_count > 1 && parts(m.effects[e].split_name) == want) return static_cast<int32_t>(e);
  return -1;
}

void evaluate(const Model& m, std::vector<Combination>* rows) {
  const int32_t n = m.size();
  for (Combination& r : *rows) {
    if (!r.estimable) {
      r.estimate = r.std_err = r.z = r.p = std::nan("");
      continue;
    }
    double est = 0, var = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double li = r.l[static_cast<size_t>(i)];
      if (li == 0) continue;
      est += li * m.beta[static_cast<size_t>(i)];
      for (int32_t j = 0; j < n; ++j) var += li * r.l[static_cast<size_t>(j)] * m.cov(i, j);
    }
    // An estimate or variance that overflowed (or came from an overflowed
    // coefficient) is missing, and so is everything computed from it.
    r.estimate = std::isfinite(est) ? est : std::nan("");
    r.std_err = !std::isfinite(var) ? std::nan("") : var > 0 ? std::sqrt(var) : 0;
    const bool tested = std::isfinite(r.estimate) && r.std_err > 0;
    r.z = tested ? est / r.std_err : std::nan("");
    r.p = tested ? compute_chisq1_upper_prob(r.z * r.z) : std::nan("");
  }
}

void limits(const Combination& r, double alpha, double* lower, double* upper) {
  const double q = compute_normal_quantile(1 - alpha / 2);
  *lower = r.estimate - q * r.std_err;
  *upper = r.estimate + q * r.std_err;
}

void glogit_means(const Model& m, std::vector<Combination>* rows) {
  const int32_t n = m.size();
  std::vector<bool> done(rows->size(), false);
  for (size_t a = 0; a < rows->size(); ++a) {
    if (done[a]) continue;
    std::vector<size_t> group;
    for (size_t b = a; b < rows->size(); ++b)
      if (!done[b] && (*rows)[b].levels == (*rows)[a].levels) group.push_back(b), done[b] = true;
    bool ok = true;
    for (size_t g : group) ok = ok && (*rows)[g].estimable;
    if (!ok) continue;
    // Probabilities, stable against large linear predictors.
    double top = 0;
    for (size_t g : group) top = std::max(top, (*rows)[g].estimate);
    double total = std::exp(-top);
    std::vector<double> p;
    for (size_t g : group) p.push_back(std::exp((*rows)[g].estimate - top)), total += p.back();
    for (double& v : p) v /= total;
    // Covariance of the linear predictors: L V L'.
    const size_t k = group.size();
    std::vector<double> c(k * k, 0.0);
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j <= i; ++j) {
        double s = 0;
        const auto& li = (*rows)[group[i]].l;
        const auto& lj = (*rows)[group[j]].l;
        for (int32_t u = 0; u < n; ++u) {
          if (li[static_cast<size_t>(u)] == 0) continue;
          for (int32_t v = 0; v < n; ++v) s += li[static_cast<size_t>(u)] * m.cov(u, v) * lj[static_cast<size_t>(v)];
        }
        c[i * k + j] = c[j * k + i] = s;
      }
    // d p_i / d eta_j = p_i (delta_ij - p_j).
    for (size_t i = 0; i < k; ++i) {
      std::vector<double> grad(k);
      for (size_t j = 0; j < k; ++j) grad[j] = p[i] * ((i == j ? 1.0 : 0.0) - p[j]);
      double var = 0;
      for (size_t u = 0; u < k; ++u)
        for (size_t v = 0; v < k; ++v) var += grad[u] * c[u * k + v] * grad[v];
      Combination& x = (*rows)[group[i]];
      x.has_mu = true;
      x.mu = p[i];
      x.std_err_mu = std::sqrt(std::max(var, 0.0));
    }
  }
}

bool inverse_link(const Model& m, double eta, double* mu, double* derivative) {
  // Each response function of a cumulative model has the inverse link of
  // its own linear predictor; generalized logits have none per function.
  switch (m.link) {
    case 2:
    case 11: {  // logit, cumulative logit
      *mu = eta >= 0 ? 1 / (1 + std::exp(-eta)) : std::exp(eta) / (1 + std::exp(eta));
      *derivative = *mu * (1 - *mu);
      return true;
    }
    case 3:
    case 10:  // probit, cumulative probit
      *mu = compute_normal_cdf(eta);
      *derivative = std::exp(-0.5 * eta * eta) / std::sqrt(2 * M_PI);
      return true;
    case 5:
    case 12:  // complementary log-log, cumulative
      *mu = -std::expm1(-std::exp(eta));
      *derivative = std::exp(eta - std::exp(eta));
      return true;
    default: return false;
  }
}

std::string estimate_rows(const Model& m, const Statement& s, std::vector<Combination>* rows, ColumnsNote* columns_note) {
  const int32_t n = m.size();
  double divisor = 1;
  for (const Option& o : s.options)
    if (o.name == "DIVISOR") {
      divisor = std::atof(o.value.c_str());
      if (!(divisor != 0) || !std::isfinite(divisor))
        return "DIVISOR=" + cut_for_message(o.value) + " is not a usable divisor";
    }
  std::vector<int32_t> stride;
  if (const std::string why = parameter_strides(m, &stride); !why.empty()) return why;
  const int32_t functions = response_functions(m);
  int32_t k = 0;
  for (const Row& row : s.rows) {
    ++k;
    // A row gives one combination per response function when the functions
    // have parameters of their own or the row names the intercept of a
    // model with several; the coefficients of an effect step through its
    // columns in each function as the LS-means do.
    bool intercept = false;
    for (const Term& t : row.terms)
      if (find_effect(m, t.effect) == -2)
        for (double v : t.values) intercept = intercept || v != 0;
    const bool per_function = functions > 1 && (m.functions > 1 || intercept);
    for (int32_t fn = 0; fn < (per_function ? functions : 1); ++fn) {
      Combination r;
      r.label = row.label.empty() ? "Row " + std::to_string(k) : row.label;
      if (per_function) r.response = fn;
      r.l.assign(static_cast<size_t>(n), 0.0);
      for (const Term& t : row.terms) {
        int32_t e = find_effect(m, t.effect);
        // A split constructed effect takes the columns of every effect it
        // spans, in order.
        int32_t span = 1;
        if (e == -1 && (e = find_split(m, t.effect)) >= 0) span = m.effects[static_cast<size_t>(e)].split_count;
        if (e == -1 || (e == -2 && m.intercepts == 0)) return "the effect " + t.effect + " is not in the model";
        std::vector<std::pair<size_t, int32_t>> columns;  // (effect, column)
        for (int32_t q = e; q >= 0 && q < e + span; ++q)
          for (int32_t j = 0; j < m.effects[static_cast<size_t>(q)].columns; ++j) columns.emplace_back(q, j);
        // Under the less-than-full-rank coding the main effect of a CLASS
        // variable has columns only for the levels with used observations;
        // its coefficients are still given per level, as the class levels
        // list them, and weight on a level without a column makes the row
        // not estimable.
        const Effect* per_level = nullptr;
        if (e >= 0 && span == 1 && m.glm) {
          const Effect& f = m.effects[static_cast<size_t>(e)];
          if (f.classes.size() == 1 && f.covariates.empty() && f.cells > f.columns &&
              f.coded.size() == static_cast<size_t>(f.cells) * static_cast<size_t>(f.columns))
            per_level = &f;
        }
        const int32_t count = e == -2                ? (functions > 1 ? 1 : m.intercepts)
                              : per_level != nullptr ? per_level->cells
                                                     : static_cast<int32_t>(columns.size());
        if (static_cast<int32_t>(t.values.size()) > count) {
          // R's habit of one coefficient per level, under a coding with fewer
          // columns than levels: the note says how many it takes.
          if (columns_note != nullptr && e >= 0 && span == 1 && !m.glm) {
            const Effect& f = m.effects[static_cast<size_t>(e)];
            if (f.classes.size() == 1 && f.covariates.empty()) *columns_note = {f.name, count};
          }
          return "the effect " + t.effect + " takes at most " + std::to_string(count) +
                 (count == 1 ? " coefficient, not " : " coefficients, not ") + std::to_string(t.values.size());
        }
        // One value for a spline or polynomial of one variable is that
        // variable's value: the effect's columns there. A split effect (a
        // polynomial's terms as effects of their own) takes the columns of
        // every term it spans.
        if (e >= 0 && t.values.size() == 1 && m.effect_columns_at) {
          std::vector<std::pair<size_t, std::vector<double>>> at;
          bool evaluated = true;
          for (int32_t q = e; q < e + span && evaluated; ++q) {
            const Effect& f = m.effects[static_cast<size_t>(q)];
            std::vector<double> v(static_cast<size_t>(std::max(f.columns, 1)));
            evaluated = f.coded.empty() && m.effect_columns_at(m.effect_columns_context, q, t.values[0], v.data()) == f.columns;
            at.emplace_back(static_cast<size_t>(q), std::move(v));
          }
          if (evaluated) {
            for (const auto& [q, v] : at)
              for (int32_t j = 0; j < m.effects[q].columns; ++j) {
                const Place p = place(m, stride, q, j, fn);
                r.l[static_cast<size_t>(p.at)] += v[static_cast<size_t>(j)] * p.scale / divisor;
              }
            continue;
          }
        }
        if (per_level != nullptr) {
          for (size_t j = 0; j < t.values.size(); ++j) {
            if (t.values[j] == 0) continue;
            for (int32_t q = 0; q < per_level->columns; ++q) {
              const double code = per_level->coded[j * static_cast<size_t>(per_level->columns) + static_cast<size_t>(q)];
              if (std::isnan(code)) {
                r.estimable = false;
                continue;
              }
              const Place p = place(m, stride, static_cast<size_t>(e), q, fn);
              r.l[static_cast<size_t>(p.at)] += t.values[j] * code * p.scale / divisor;
            }
          }
          continue;
        }
        for (size_t j = 0; j < t.values.size(); ++j) {
          if (e == -2) {
            if (fn < m.intercepts) r.l[static_cast<size_t>(fn) + j] += t.values[j] / divisor;
            continue;
          }
          const Place p = place(m, stride, columns[j].first, columns[j].second, fn);
          r.l[static_cast<size_t>(p.at)] += t.values[j] * p.scale / divisor;
        }
      }
      r.estimable = r.estimable && estimable(m, r.l);
      rows->push_back(std::move(r));
    }
  }
  return {};
}

namespace {

// Under less-than-full-rank coding, an orthonormal basis of the design rows
// of every combination of the CLASS levels, with every covariate at 0 and
// each in turn at 1: they span the estimable functions. False when the
// model is not checked this way (full-rank coding, constructed effects, a
// layout without strides, too many combinations).
bool design_basis(const Model& m, std::vector<std::vector<double>>* out) {
  if (!m.glm) return false;
  const int32_t n = m.size();
  const int32_t functions = response_functions(m);
  std::vector<int32_t> stride;
  if (!parameter_strides(m, &stride).empty()) return false;
  // The design rows of every combination of the CLASS levels, with every
  // covariate at 0 and each in turn at 1, span the estimable functions.
  int64_t combos = 1;
  for (const ClassVariable& c : m.classes) combos *= std::max<int64_t>(1, static_cast<int64_t>(c.levels.size()));
  const int64_t settings = static_cast<int64_t>(m.covariates.size()) + 1;
  if (combos * settings * functions > 200000) return false;
  std::vector<std::vector<double>> basis;
  std::vector<int32_t> level(m.classes.size());
  std::vector<double> row(static_cast<size_t>(n));
  auto add = [&](std::vector<double> v) {
    double norm0 = 0;
    for (double x : v) norm0 += x * x;
    for (const auto& q : basis) {
      double dot = 0;
      for (int32_t i = 0; i < n; ++i) dot += v[static_cast<size_t>(i)] * q[static_cast<size_t>(i)];
      for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] -= dot * q[static_cast<size_t>(i)];
    }
    double norm = 0;
    for (double x : v) norm += x * x;
    if (norm <= 1e-20 * std::max(norm0, 1.0)) return;
    for (double& x : v) x /= std::sqrt(norm);
    basis.push_back(std::move(v));
  };
  for (int64_t combo = 0; combo < combos; ++combo) {
    int64_t rest = combo;
    for (size_t v = m.classes.size(); v-- > 0;) {
      const auto k = std::max<int64_t>(1, static_cast<int64_t>(m.classes[v].levels.size()));
      level[v] = static_cast<int32_t>(rest % k);
      rest /= k;
    }
    for (int64_t setting = 0; setting < settings; ++setting)
      for (int32_t fn = 0; fn < functions; ++fn) {
        std::fill(row.begin(), row.end(), 0.0);
        if (fn < m.intercepts) row[static_cast<size_t>(fn)] = 1;
        bool present = true;
        for (size_t e = 0; e < m.effects.size(); ++e) {
          const Effect& f = m.effects[e];
          double factor = 1;
          for (int32_t x : f.covariates) factor *= setting == x + 1 ? 1.0 : 0.0;
          if (f.coded.empty()) return false;  // constructed effects: not checked
          int64_t cell = 0;
          for (int32_t v : f.classes)
            cell = cell * static_cast<int64_t>(m.classes[static_cast<size_t>(v)].levels.size()) + level[static_cast<size_t>(v)];
          for (int32_t j = 0; j < f.columns; ++j) {
            const double c = f.coded[static_cast<size_t>(cell) * f.columns + j];
            if (std::isnan(c)) present = false;
            const Place p = place(m, stride, e, j, fn);
            row[static_cast<size_t>(p.at)] = factor * c * p.scale;
          }
        }
        if (present) add(row);
      }
  }
  *out = std::move(basis);
  return true;
}

// l less its projection on the orthonormal basis.
std::vector<double> basis_residual(const std::vector<std::vector<double>>& basis, std::vector<double> v) {
  for (const auto& q : basis) {
    double dot = 0;
    for (size_t i = 0; i < v.size() && i < q.size(); ++i) dot += v[i] * q[i];
    for (size_t i = 0; i < v.size() && i < q.size(); ++i) v[i] -= dot * q[i];
  }
  return v;
}

// The largest magnitude in v.
double largest_magnitude(const std::vector<double>& v) {
  double x = 0;
  for (double y : v) x = std::max(x, std::fabs(y));
  return x;
}

}  // namespace

bool estimable(const Model& m, const std::vector<double>& l) {
  // A combination that moves along a dependence of the design columns is
  // not estimable: its product with the dependence is judged against what
  // the dependence leaves unfixed and the sum of its terms, the rule of the
  // module's own statements.
  if (m.dependencies_given) {
    for (size_t k = 0; k < m.dependencies.size(); ++k) {
      const auto& z = m.dependencies[k];
      if (z.size() == l.size() && moves_along(l.data(), z.data(), m.allowances[k].data(), static_cast<int32_t>(l.size())))
        return false;
    }
    return true;
  }
  // A model without the fit's dependences (read from a store) is checked
  // against the design rows its coding allows.
  std::vector<std::vector<double>> basis;
  if (!design_basis(m, &basis)) return true;
  const double largest = std::max(largest_magnitude(l), 1.0);
  for (double x : basis_residual(basis, l))
    if (std::fabs(x) > 1e-8 * largest) return false;
  return true;
}

std::vector<std::vector<double>> estimable_part(const Model& m, std::vector<std::vector<double>> rows) {
  if (rows.empty()) return rows;
  // Beside each row, the magnitudes its entries were computed from: a row
  // that came out of eliminations carries the rounding of what was
  // subtracted from it, and is measured with them.
  std::vector<std::vector<double>> size;
  for (const auto& r : rows) {
    size.emplace_back(r.size());
    for (size_t i = 0; i < r.size(); ++i) size.back()[i] = std::fabs(r[i]);
  }
  std::vector<char> active(rows.size(), 1);
  // Gaussian elimination of each violation in turn: the row that carries
  // most of it, against what it may be, is used up, and the others are rid
  // of it. `product(r, j)` gives row r's violation j with what it is judged
  // against.
  auto eliminate = [&](size_t count, auto product) {
    for (size_t j = 0; j < count; ++j) {
      size_t pivot = rows.size();
      double best = 0;
      std::vector<double> dots(rows.size(), 0.0);
      for (size_t r = 0; r < rows.size(); ++r) {
        if (!active[r]) continue;
        const DependenceProduct d = product(r, j);
        dots[r] = d.product;
        if (d.vanishes()) continue;
        const double bound = d.allowance + kDependenceShare * d.terms;
        const double share = bound > 0 ? std::fabs(d.product) / bound : std::numeric_limits<double>::infinity();
        if (pivot == rows.size() || share > best) {
          best = share;
          pivot = r;
        }
      }
      if (pivot == rows.size()) continue;
      for (size_t r = 0; r < rows.size(); ++r) {
        if (r == pivot || !active[r] || dots[r] == 0) continue;
        const double factor = dots[r] / dots[pivot];
        for (size_t i = 0; i < rows[r].size(); ++i) {
          rows[r][i] -= factor * rows[pivot][i];
          size[r][i] += std::fabs(factor) * size[pivot][i];
        }
      }
      active[pivot] = 0;
    }
  };
  if (m.dependencies_given) {
    // Each dependence z of the fit in turn, judged as estimable() judges
    // a row.
    eliminate(m.dependencies.size(), [&](size_t r, size_t j) {
      const auto& z = m.dependencies[j];
      if (z.size() != rows[r].size()) return DependenceProduct{};
      return dependence_product(rows[r].data(), z.data(), m.allowances[j].data(), static_cast<int32_t>(z.size()),
                                size[r].data());
    });
  } else if (std::vector<std::vector<double>> basis; design_basis(m, &basis)) {
    // A model read from a store: each part of the rows outside the design
    // rows of its coding, against the row's largest entry.
    eliminate(rows[0].size(), [&](size_t r, size_t j) {
      DependenceProduct d;
      d.product = basis_residual(basis, rows[r])[j];
      d.terms = std::max(largest_magnitude(rows[r]), 1.0);
      return d;
    });
  }
  // A row the eliminations left as nothing but their rounding is dropped.
  std::vector<std::vector<double>> kept;
  for (size_t r = 0; r < rows.size(); ++r) {
    bool left = false;
    for (size_t i = 0; i < rows[r].size() && !left; ++i) left = rows[r][i] != 0 && beyond_rounding(rows[r][i], size[r][i]);
    if (active[r] && left) kept.push_back(std::move(rows[r]));
  }
  return kept;
}

std::string covariate_values(const Model& m, const Statement& s, std::vector<double>* values,
                             std::vector<int32_t>* levels) {
  values->clear();
  for (const Covariate& c : m.covariates) values->push_back(c.mean);
  if (levels) levels->assign(m.classes.size(), -1);
  for (const auto& [name, value] : s.at) {
    bool found = false;
    for (size_t v = 0; v < m.covariates.size(); ++v)
      if (upper(m.covariates[v].name) == name) {
        (*values)[v] = value;
        found = true;
      }
    if (!found) {
      for (const ClassVariable& c : m.classes)
        if (upper(c.name) == name) return "AT " + name + "=" + format_number(value) + ": a CLASS variable takes a quoted level";
      return "AT " + name + "=" + format_number(value) + ": " + name + " is not a continuous variable of the model";
    }
  }
  for (const auto& [name, level] : s.at_levels) {
    int32_t variable = -1;
    for (size_t v = 0; v < m.classes.size(); ++v)
      if (upper(m.classes[v].name) == name) variable = static_cast<int32_t>(v);
    const std::string shown = cut_for_message(level);
    if (variable < 0) return "AT " + name + "='" + shown + "': " + name + " is not a CLASS variable of the model";
    const auto& texts = m.classes[static_cast<size_t>(variable)].levels;
    const auto it = std::find(texts.begin(), texts.end(), level);
    if (it == texts.end()) return "AT " + name + "='" + shown + "': '" + shown + "' is not a level of " + name;
    if (!levels) return "AT " + name + "='" + shown + "': CLASS variables cannot be set here";
    (*levels)[static_cast<size_t>(variable)] = static_cast<int32_t>(it - texts.begin());
  }
  return {};
}

std::string lsmeans_of(const Model& m, int32_t e, const std::vector<double>& covariates, std::vector<Combination>* rows,
                       const std::vector<int32_t>* levels) {
  if (e < 0) return "LS-means need a CLASS effect";
  const Effect& target = m.effects[static_cast<size_t>(e)];
  if (!target.covariates.empty() || target.classes.empty()) return "the effect " + target.name + " is not a CLASS effect";
  if (levels)
    for (int32_t v : target.classes)
      if ((*levels)[static_cast<size_t>(v)] >= 0)
        return "AT cannot fix " + m.classes[static_cast<size_t>(v)].name + ", a variable of the effect " + target.name;
  for (const Effect& f : m.effects)
    if (f.coded.empty()) return "the effect " + f.name + " is a constructed effect, for which LS-means are not available";
  const int32_t n = m.size();
  // Response functions: one per intercept of a cumulative or generalized-logit
  // model. An effect with a column set per function has parameter
  // first + column * functions + function; a shared one first + column.
  const int32_t functions = response_functions(m);
  std::vector<int32_t> stride;
  if (const std::string why = parameter_strides(m, &stride); !why.empty()) return why;
  std::vector<int32_t> fixed(m.classes.size(), -1);
  if (levels) fixed = *levels;
  int64_t combos = 1;
  for (int32_t v : target.classes) combos *= static_cast<int64_t>(m.classes[static_cast<size_t>(v)].levels.size());
  for (int32_t fn = 0; fn < functions; ++fn)
    for (int64_t cell = 0; cell < combos; ++cell) {
      int64_t rest = cell;
      for (size_t k = target.classes.size(); k-- > 0;) {
        const auto& var = m.classes[static_cast<size_t>(target.classes[k])];
        fixed[static_cast<size_t>(target.classes[k])] = static_cast<int32_t>(rest % static_cast<int64_t>(var.levels.size()));
        rest /= static_cast<int64_t>(var.levels.size());
      }
      Combination r;
      if (functions > 1) r.response = fn;
      for (int32_t v : target.classes) {
        const auto& var = m.classes[static_cast<size_t>(v)];
        r.levels.push_back(var.levels[static_cast<size_t>(fixed[static_cast<size_t>(v)])]);
      }
      r.l.assign(static_cast<size_t>(n), 0.0);
      if (fn < m.intercepts) r.l[static_cast<size_t>(fn)] = 1;
      for (size_t k = 0; k < m.effects.size(); ++k) {
        const Effect& f = m.effects[k];
        double factor = 1;
        for (int32_t x : f.covariates) factor *= covariates[static_cast<size_t>(x)];
        // Average the coded rows over the levels of f's CLASS variables that
        // the target does not fix.
        int64_t total = 0;
        std::vector<double> sum(static_cast<size_t>(f.columns), 0.0);
        for (int32_t c = 0; c < f.cells; ++c) {
          int64_t rest2 = c;
          bool match = true;
          for (size_t q = f.classes.size(); q-- > 0;) {
            const auto nlev = static_cast<int64_t>(m.classes[static_cast<size_t>(f.classes[q])].levels.size());
            const int32_t level = static_cast<int32_t>(rest2 % nlev);
            rest2 /= nlev;
            const int32_t want = fixed[static_cast<size_t>(f.classes[q])];
            if (want >= 0 && want != level) match = false;
          }
          if (!match) continue;
          ++total;
          for (int32_t j = 0; j < f.columns; ++j) sum[static_cast<size_t>(j)] += f.coded[static_cast<size_t>(c) * f.columns + j];
        }
        for (int32_t j = 0; j < f.columns; ++j) {
          const double v = total > 0 ? factor * sum[static_cast<size_t>(j)] / static_cast<double>(total) : 0.0;
          if (std::isnan(v)) r.written = false;
          const Place p = place(m, stride, k, j, fn);
          r.l[static_cast<size_t>(p.at)] = std::isnan(v) ? 0.0 : v * p.scale;
        }
      }
      // An LS-mean of an empty cell, or one that averages over one, cannot
      // be written and lies outside the estimable functions whatever the
      // coding. After a conditional fit no LS-mean is estimable (its
      // intercept, 1, is conditioned away and the model handed over has
      // none); there the flag says only whether the row could be written.
      // The combinations of LS-means (differences, slices, LSMESTIMATE
      // rows) are judged by their own coefficients.
      r.estimable = r.written && (m.stratified || estimable(m, r.l));
      rows->push_back(std::move(r));
    }
  return {};
}

std::vector<Combination> differences(const Model& m, const std::vector<Combination>& means, int32_t control) {
  std::vector<Combination> out;
  auto add = [&](size_t i, size_t j) {
    Combination d;
    d.levels = means[i].levels;
    d.levels.insert(d.levels.end(), means[j].levels.begin(), means[j].levels.end());
    d.response = means[i].response;
    d.l.resize(means[i].l.size());
    for (size_t k = 0; k < d.l.size(); ++k) d.l[k] = means[i].l[k] - means[j].l[k];
    d.written = means[i].written && means[j].written;
    d.estimable = d.written && estimable(m, d.l);
    out.push_back(std::move(d));
  };
  // LS-means come in blocks of equal size, one block per response function.
  size_t block = means.size();
  for (size_t i = 1; i < means.size(); ++i)
    if (means[i].response != means[0].response) {
      block = i;
      break;
    }
  for (size_t start = 0; start + block <= means.size() && block > 0; start += block) {
    if (control >= 0) {
      for (size_t i = 0; i < block; ++i)
        if (i != static_cast<size_t>(control)) add(start + i, start + static_cast<size_t>(control));
      continue;
    }
    for (size_t i = 0; i < block; ++i)
      for (size_t j = i + 1; j < block; ++j) add(start + i, start + j);
  }
  return out;
}

void joint_test(const Model& m, const std::vector<std::vector<double>>& l, double* chisq, int32_t* df) {
  const int32_t n = m.size();
  const auto k = static_cast<int32_t>(l.size());
  // A = L V L' and d = L b; chi-square = d' A^- d by sweeping A.
  std::vector<double> a(static_cast<size_t>(k) * k, 0.0), d(static_cast<size_t>(k), 0.0);
  for (int32_t r = 0; r < k; ++r) {
    for (int32_t i = 0; i < n; ++i) d[static_cast<size_t>(r)] += l[static_cast<size_t>(r)][static_cast<size_t>(i)] * m.beta[static_cast<size_t>(i)];
    for (int32_t s = 0; s < k; ++s) {
      double v = 0;
      for (int32_t i = 0; i < n; ++i) {
        const double li = l[static_cast<size_t>(r)][static_cast<size_t>(i)];
        if (li == 0) continue;
        for (int32_t j = 0; j < n; ++j) v += li * m.cov(i, j) * l[static_cast<size_t>(s)][static_cast<size_t>(j)];
      }
      a[static_cast<size_t>(r) * k + s] = v;
    }
  }
  // Augmented sweep: [A d; d' 0]; pivots with a relative tolerance.
  const int32_t w = k + 1;
  std::vector<double> g(static_cast<size_t>(w) * w, 0.0);
  for (int32_t r = 0; r < k; ++r) {
    for (int32_t s = 0; s < k; ++s) g[static_cast<size_t>(r) * w + s] = a[static_cast<size_t>(r) * k + s];
    g[static_cast<size_t>(r) * w + k] = g[static_cast<size_t>(k) * w + r] = d[static_cast<size_t>(r)];
  }
  *df = 0;
  for (int32_t p = 0; p < k; ++p) {
    const double pivot = g[static_cast<size_t>(p) * w + p];
    if (!(pivot > 1e-9 * std::max(a[static_cast<size_t>(p) * k + p], 1e-300))) continue;
    ++*df;
    for (int32_t r = 0; r < w; ++r) {
      if (r == p) continue;
      const double f = g[static_cast<size_t>(r) * w + p] / pivot;
      if (f == 0) continue;
      for (int32_t s = 0; s < w; ++s)
        if (s != p) g[static_cast<size_t>(r) * w + s] -= f * g[static_cast<size_t>(p) * w + s];
    }
    for (int32_t s = 0; s < w; ++s) g[static_cast<size_t>(p) * w + s] = 0;
    for (int32_t r = 0; r < w; ++r) g[static_cast<size_t>(r) * w + p] = 0;
  }
  *chisq = -g[static_cast<size_t>(k) * w + k];
}

}  // namespace postfit
