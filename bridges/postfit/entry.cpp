// Entry and operations of the post-fitting bridge. The module loads the
// library, calls qor_bridge_entry to get the operation table, hands over the
// captured statement texts, and after each BY group's fit hands over the
// model (description, estimates, covariance, proportions) and lets the
// bridge run: each ESTIMATE, LSMEANS, LSMESTIMATE and SLICE statement prints
// its tables, STORE writes the model store. A statement or option that is
// not served is named in the log and raises the result code the module reads.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bridges/postfit/postfit.h"
#include "bridges/postfit/tables.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/missing.h"
#include "module/numeric/chisq.h"
#include "module/numeric/dependence_product.h"
#include "module/numeric/normal.h"

namespace postfit {
namespace {

// A statement or option that is not served is refused alone: the step goes
// on, its data sets are written, and its status says a warning was given.
constexpr int32_t kRefused = 4;
constexpr int32_t kStoreFailed = 1012;  // a model store that cannot be written
// The most points an effect plot evaluates its fit at: GRIDSIZE= of a curve,
// GRIDSIZE= squared of a contour.
constexpr int32_t kLargestGrid = 100000;
// 316 x 316 is 99856 points, within kLargestGrid; 317 x 317 would be 100489. The value must follow
// kLargestGrid if that changes, because the CONTOUR refusal quotes it as the largest side.
constexpr int32_t kLargestContourSide = 316;

// One STORE statement's destination. op_store appends a copy of the current model to `groups` at
// each call and writes the whole list again, so the file grows with the groups while the copies
// stay in memory.
struct StoreTarget {
  std::string path, label, name;
  std::vector<Model> groups;
};

// What one bridge keeps between calls. qor_bridge_entry allocates it and op_close deletes it; the
// bridge's model, output and methods pointers lead into this object, so it must not be moved or
// copied while the bridge is open.
struct State {
  // Parsed once by op_take_statements and run again at each op_run; neither op_start nor
  // op_group_reset clears the list.
  std::vector<Statement> statements;
  std::vector<StoreTarget> stores;
  Model model;
  // Set when the model description arrives. op_run and op_store return 1 without it, so a group
  // whose fit handed over no model prints and stores nothing.
  bool have_model = false;
  // Its `state` member points back to this State, which is how state_of finds it from the bridge.
  PostfitModelRecord record{};
  PostfitOutput output{};
  void* methods[kPostfitMethodCount] = {};
};

// Null before qor_bridge_entry has run and after op_close, which clears b->model. The operations
// test for this before they touch the state.
State* state_of(PostfitBridge* b) {
  return b && b->model ? static_cast<State*>(b->model->state) : nullptr;
}

// How many coefficients a CLASS main effect takes under its coding.
constexpr int32_t kDesignColumnsNote = 5351;
// A label longer than a table column holds, shown cut (catalogue 372).
constexpr int32_t kLabelCutNote = 5721;
constexpr size_t kWidestTableText = 32767;

// The code can go up but not down here: after a refusal (4) and a failed store (1012) the result
// is 1012 in either order. op_start sets it back to 0.
void raise(PostfitBridge* b, int32_t code) { b->result = std::max(b->result, code); }

// A logged message; the bridge's host calls go through the module's vector.
template <class... A>
void log_error(PostfitBridge* b, int32_t code, const char* format, A... args) {
  // Callers pass c_str() of temporaries such as cut_for_message(...). Those strings live until the
  // end of the calling statement, which is long enough for the message to be written.
  host_log_printf(format, args...);
  raise(b, code);
}

// NaN is how the computations mark a value they could not get; tables need the host's own missing
// value instead. An infinite value passes unchanged.
double value_or_missing(double v) { return std::isnan(v) ? missing_dot() : v; }

// What to write instead of a refused option that most often means another.
std::string refused_option_hint(const std::string& option, const std::string& keyword) {
  // Each hint begins with a blank because the caller's format puts it directly after the full stop
  // of the message.
  if (option == "PDIFF" && (keyword == "LSMEANS" || keyword == "SLICE"))
    return " Use DIFF for the pairwise differences and their p-values.";
  if (option == "EXP" && (keyword == "LSMEANS" || keyword == "SLICE"))
    return " To exponentiate a difference of LS-means (an odds ratio), use LSMESTIMATE effect 'label' 1 -1 / EXP.";
  return "";
}

// Options the statement accepts; the first other option is refused by name.
bool check_options(PostfitBridge* b, const Statement& s, Request* r) {
  // An accepted name without a branch below, such as DIVISOR, NOF or SLICEBY, passes through and
  // is read by the statement's own function. When an option is repeated, the later value replaces
  // the earlier one.
  const std::vector<std::string>& allowed = accepted_options(s.keyword);
  // The bridge's level counts if it lies strictly between 0 and 1; 0, 1 or NaN gives 0.05. An
  // ALPHA= option in the loop below replaces either.
  r->alpha = b->alpha > 0 && b->alpha < 1 ? b->alpha : 0.05;
  for (const Option& o : s.options) {
    const bool known = std::find(allowed.begin(), allowed.end(), o.name) != allowed.end();
    if (!known) {
      // On a refusal `r` may be half filled, so callers must return on false without using it.
      log_error(b, kRefused, "%1zThe option %s of the %s statement is not supported; the statement is not run.%s",
                o.name.c_str(), s.keyword.c_str(), refused_option_hint(o.name, s.keyword).c_str());
      return false;
    }
    if (o.name == "CL") r->cl = true;
    else if (o.name == "EXP") r->exp = true;
    else if (o.name == "ILINK") r->ilink = true;
    else if (o.name == "E") r->e = true;
    else if (o.name == "DIFF") {
      // DIFF without a value means all pairs, as DIFF=ALL does.
      if (o.has_value && o.value != "ALL" && o.value != "CONTROL") {
        log_error(b, kRefused, "%1zDIFF=%s of the %s statement is not supported (ALL and CONTROL are); the statement is not run.",
                  cut_for_message(o.value).c_str(), s.keyword.c_str());
        return false;
      }
      r->diff = true;
      // The text in parentheses after CONTROL names the control's level. Left empty, it makes the
      // first LS-mean the control in run_lsmeans and the first one of each slice in run_slice.
      r->control = o.value == "CONTROL";
      r->control_level = o.sub;
    } else if (o.name == "SEED") {
      char* end = nullptr;
      const double v = std::strtod(o.value.c_str(), &end);
      // The range test is negated so that NaN is refused too. The bound 9.2e18 keeps the
      // conversion to a 64-bit integer in range. A number such as 1e3 is read as 1000, while 12.5
      // fails the floor test.
      if (!o.has_value || *end != 0 || !(v >= 0 && v < 9.2e18) || v != std::floor(v)) {
        log_error(b, kRefused, "%1zSEED=%s of the %s statement is not a whole number; the statement is not run.",
                  cut_for_message(o.value).c_str(), s.keyword.c_str());
        return false;
      }
      r->seed = static_cast<uint64_t>(v);
    } else if (o.name == "ALPHA") {
      char* end = nullptr;
      const double a = std::strtod(o.value.c_str(), &end);
      // Written as a negated range so that NaN is refused along with 0, 1 and values outside them.
      if (!o.has_value || *end != 0 || !(a > 0 && a < 1)) {
        log_error(b, kRefused, "%1zALPHA=%s of the %s statement is not a number between 0 and 1; the statement is not run.",
                  cut_for_message(o.value).c_str(), s.keyword.c_str());
        return false;
      }
      r->alpha = a;
    } else if (o.name == "ADJUST") {
      // Tukey and Dunnett are defined for comparisons among means, so they are accepted where
      // differences can be asked for (LSMEANS, SLICE). For ESTIMATE and LSMESTIMATE they fall
      // through to the refusal. T and NONE both mean unadjusted.
      const std::string& v = o.value;
      if (v == "BON" || v == "BONFERRONI") r->adjust = kAdjustBonferroni;
      else if (v == "SID" || v == "SIDAK") r->adjust = kAdjustSidak;
      else if (v == "SCHEFFE") r->adjust = kAdjustScheffe;
      else if (v == "SIM" || v == "SIMULATE") r->adjust = kAdjustSimulate;
      else if (v == "TUKEY" && (s.keyword == "LSMEANS" || s.keyword == "SLICE")) r->adjust = kAdjustTukey;
      else if (v == "DUNNETT" && (s.keyword == "LSMEANS" || s.keyword == "SLICE")) r->adjust = kAdjustDunnett;
      else if (v == "T" || v == "NONE") r->adjust = kAdjustNone;
      else {
        log_error(b, kRefused, "%1zADJUST=%s of the %s statement is not supported; the statement is not run.",
                  cut_for_message(o.value).c_str(), s.keyword.c_str());
        return false;
      }
      // SIMULATE(NSAMP=n): the number of simulated samples.
      if (!o.sub.empty()) {
        const std::string& sub = o.sub;
        char* end = nullptr;
        // A prefix test: the text must begin with exactly "NSAMP = ", blanks included, and the
        // number starts at position 8. "NSAMP = 5000" gives n = 5000.
        const size_t at = sub.rfind("NSAMP = ", 0) == 0 ? 8 : std::string::npos;
        const double n = at == std::string::npos ? 0 : std::strtod(sub.c_str() + at, &end);
        // `end` stays null when strtod was not called, so it is tested before it is read. Trailing
        // blanks are allowed, other trailing text is not, and a text in parentheses after a method
        // other than SIMULATE counts as not read.
        const bool read = r->adjust == kAdjustSimulate && at != std::string::npos && end && end != sub.c_str() + at &&
                          std::string(end).find_first_not_of(' ') == std::string::npos;
        // Tested before the general refusal so that a readable number gets the more exact message:
        // "NSAMP = 50" is out of range, "NSAMP = x" is not supported.
        if (read && !(n >= 100 && n <= 1e7 && n == std::floor(n))) {
          log_error(b, kRefused,
                    "%1zNSAMP=%s of ADJUST=SIMULATE in the %s statement is out of range: it must be a whole number from 100 to "
                    "10000000; the statement is not run.",
                    cut_for_message(sub.substr(at)).c_str(), s.keyword.c_str());
          return false;
        }
        if (!read) {
          log_error(b, kRefused, "%1zADJUST=%s(%s) of the %s statement is not supported (SIMULATE(NSAMP=n) is); the statement is not run.",
                    cut_for_message(o.value).c_str(), cut_for_message(sub).c_str(), s.keyword.c_str());
          return false;
        }
        // The range test above has bounded n by 1e7, so it fits an int32_t.
        r->samples = static_cast<int32_t>(n);
      }
    }
  }
  // The ILINK tests stand after the loop because they depend on the model and not on where ILINK
  // was written among the options.
  if (r->ilink && b->model && state_of(b)->model.stratified) {
    log_error(b, kRefused, "%1zILINK of the %s statement is not available after a conditional (STRATA) fit: its linear predictor leaves out the stratum intercepts, so the inverse link gives no probability; the statement is not run.",
              s.keyword.c_str());
    return false;
  }
  if (r->ilink) {
    // inverse_link is called at 0 merely to learn from its return value whether the model's link
    // can be inverted one predictor at a time; mu and d are thrown away.
    double mu = 0, d = 0;
    // LS-means of generalized logits take their means from every function
    // of a level combination.
    const bool glogit = b->model && state_of(b)->model.link == 14 && s.keyword == "LSMEANS";
    if (!glogit && !inverse_link(b->model ? state_of(b)->model : Model{}, 0.0, &mu, &d)) {
      log_error(b, kRefused, "%1zILINK of the %s statement is not available for generalized logits (ILINK of LSMEANS gives their probabilities); the statement is not run.",
                s.keyword.c_str());
      return false;
    }
  }
  return true;
}

// `floor` is the smallest width. Callers pass the length of the heading, 5 for "Label" for
// example, so short texts do not make the column narrower than its title.
size_t widest(const std::vector<std::string>& texts, size_t floor) {
  size_t w = floor;
  for (const auto& t : texts) w = std::max(w, t.size());
  return w;
}

// The statistic columns shared by every table of estimates.
struct StatColumns {
  // Column numbers within one table; -1 marks a column the table does not have. The first four are
  // in every table that uses this struct.
  int estimate, std_err, z, p, adjp = -1, alpha = -1, lower = -1, upper = -1, adj_lower = -1, adj_upper = -1;
  int exp = -1, exp_lower = -1, exp_upper = -1, mu = -1, std_err_mu = -1, lower_mu = -1, upper_mu = -1;
};

// Columns appear in the order they are added here, and all must be added before t.start().
// set_stats needs a Request with the same cl, exp and ilink flags as the one used here: it tests
// those flags, and not the -1 of each column.
StatColumns stat_columns(Table& t, const Request& r, bool adjusted) {
  StatColumns c{};
  c.estimate = t.number("Estimate");
  c.std_err = t.number("StdErr", "Standard Error");
  c.z = t.number("zValue", "z Value");
  c.p = t.number("Probz", "Pr > |z|");
  if (adjusted) c.adjp = t.number("Adjp", "Adj P");
  if (r.cl) {
    c.alpha = t.number("Alpha");
    c.lower = t.number("Lower");
    c.upper = t.number("Upper");
    // Adjusted limits need both CL and an adjustment; set_stats recognises them by adj_lower being
    // 0 or more.
    if (adjusted) {
      c.adj_lower = t.number("AdjLower", "Adj Lower");
      c.adj_upper = t.number("AdjUpper", "Adj Upper");
    }
  }
  if (r.exp) {
    c.exp = t.number("ExpEstimate", "Exponentiated");
    if (r.cl) {
      c.exp_lower = t.number("LowerExp", "Exponentiated Lower");
      c.exp_upper = t.number("UpperExp", "Exponentiated Upper");
    }
  }
  if (r.ilink) {
    c.mu = t.number("Mu", "Mean");
    c.std_err_mu = t.number("StdErrMu", "Standard Error of Mean");
    if (r.cl) {
      c.lower_mu = t.number("LowerMu", "Lower Mean");
      c.upper_mu = t.number("UpperMu", "Upper Mean");
    }
  }
  return c;
}

// Fills the statistic cells of the current row; the caller sets the naming columns and ends the
// row. `adj` is the family the row belongs to, or null where the table has no adjusted columns.
void set_stats(Table& t, const StatColumns& c, const Model& m, const Request& r, const Combination& x,
               const Adjustment* adj) {
  const double missing = missing_dot();
  t.set(c.estimate, value_or_missing(x.estimate));
  t.set(c.std_err, value_or_missing(x.std_err));
  t.set(c.z, value_or_missing(x.z));
  t.set(c.p, value_or_missing(x.p));
  // The adjusted p-value comes from the row's z and the family's distribution. A row that is not
  // estimable gets a missing value even though its family exists.
  if (c.adjp >= 0) t.set(c.adjp, adj && x.estimable ? value_or_missing(adjusted_p(*adj, x.z)) : missing);
  // A row that is not estimable keeps both limits missing. The ILINK branch below relies on this
  // through its isfinite(lower) test.
  double lower = missing, upper = missing;
  if (x.estimable) limits(x, r.alpha, &lower, &upper);
  if (r.cl) {
    t.set(c.alpha, r.alpha);
    t.set(c.lower, lower);
    t.set(c.upper, upper);
    if (c.adj_lower >= 0) {
      double al = missing, au = missing;
      // The family's critical value takes the place of the normal quantile. With estimate 2,
      // standard error 0.5 and q 2.4 the adjusted limits are 0.8 and 3.2. If no finite q can be
      // had, they stay missing.
      const double q = adj && x.estimable ? critical_value(*adj, r.alpha) : std::nan("");
      if (std::isfinite(q)) al = x.estimate - q * x.std_err, au = x.estimate + q * x.std_err;
      t.set(c.adj_lower, al);
      t.set(c.adj_upper, au);
    }
  }
  if (r.exp) {
    // The estimate and its unadjusted limits are exponentiated one by one, so the interval is not
    // symmetric about the exponentiated estimate. An estimate of 0 gives 1.
    t.set(c.exp, x.estimable ? std::exp(x.estimate) : missing);
    if (r.cl) {
      t.set(c.exp_lower, x.estimable ? std::exp(lower) : missing);
      t.set(c.exp_upper, x.estimable ? std::exp(upper) : missing);
    }
  }
  // Rows with has_mu carry a mean that was worked out for them beforehand (run_lsmeans calls
  // glogit_means for this), so the mean is taken from the row and not from inverting its estimate.
  if (r.ilink && x.has_mu) {
    // Limits of a probability from a Wald interval of its logit.
    t.set(c.mu, x.mu);
    t.set(c.std_err_mu, x.std_err_mu);
    if (r.cl) {
      double lmu = missing, umu = missing;
      // A mean of exactly 0 or 1 has no logit, and its limits stay missing.
      if (x.mu > 0 && x.mu < 1) {
        // The standard error is carried to the logit scale by dividing by mu(1 - mu), and the
        // limits are carried back. For mu 0.2, standard error 0.04 and alpha 0.05: 0.04 / 0.16 =
        // 0.25, q is 0.49, the logit is -1.386, and the limits are about 0.133 and 0.290. They
        // cannot leave the range 0 to 1.
        const double q = compute_normal_quantile(1 - r.alpha / 2) * x.std_err_mu / (x.mu * (1 - x.mu));
        const double logit = std::log(x.mu / (1 - x.mu));
        lmu = 1 / (1 + std::exp(-(logit - q)));
        umu = 1 / (1 + std::exp(-(logit + q)));
      }
      t.set(c.lower_mu, lmu);
      t.set(c.upper_mu, umu);
    }
  } else if (r.ilink) {
    double mu = missing, d = 0, lmu = missing, umu = missing, dd = 0;
    // The order of the conditions matters: inverse_link fills mu and d before the limits are
    // tested, so a row can have a mean although its limits are missing.
    if (x.estimable && std::isfinite(x.estimate) && inverse_link(m, x.estimate, &mu, &d) && std::isfinite(lower)) {
      // The limits of the mean are the transformed limits of the linear predictor, which keeps
      // them within the range of the inverse link. `dd` takes derivatives that are not needed.
      inverse_link(m, lower, &lmu, &dd);
      inverse_link(m, upper, &umu, &dd);
    }
    t.set(c.mu, mu);
    // Delta method: the derivative of the inverse link at the estimate times the standard error.
    // For a logit link at estimate 0 the derivative is 0.25, so a standard error of 0.4 becomes
    // 0.1.
    t.set(c.std_err_mu, x.estimable && std::isfinite(x.std_err) ? d * x.std_err : missing);
    if (r.cl) {
      t.set(c.lower_mu, lmu);
      t.set(c.upper_mu, umu);
    }
  }
}

// The E option: the coefficients of every row, one column per row.
void print_coefficients(State* st, const std::string& name, const std::vector<Combination>& rows) {
  const Model& m = st->model;
  Table t(&st->output, name, "Coefficients");
  // 9 is the length of the heading "Parameter".
  const int param = t.text("Parameter", "Parameter", static_cast<int>(widest(m.names, 9)));
  std::vector<int> cols;
  // The names Row1, Row2 and so on stay distinct when two rows have the same label; the label
  // serves as the heading.
  for (size_t k = 0; k < rows.size(); ++k) cols.push_back(t.number("Row" + std::to_string(k + 1), rows[k].label));
  t.start();
  for (int32_t i = 0; i < m.size(); ++i) {
    t.set(param, m.names[static_cast<size_t>(i)]);
    // The vector `l` of a row must hold one coefficient per model parameter, in the order of
    // m.names.
    for (size_t k = 0; k < rows.size(); ++k) t.set(cols[k], rows[k].l[static_cast<size_t>(i)]);
    t.row();
  }
  t.finish();
}

// The footnote of a table with adjusted p-values and limits: the method, as
// ADJUST= names it, and how many rows each family holds, so that the reader
// knows what "Adj P" stands for. `unit` names a row ("comparison",
// "estimate"); `per` the families when there are several ("slice").
std::string adjustment_footnote(const Request& r, const std::vector<const Adjustment*>& families, const char* unit,
                                const char* per) {
  const char* method = "";
  const char* option = "";
  switch (r.adjust) {
    case kAdjustBonferroni: method = "Bonferroni"; option = "BON"; break;
    case kAdjustSidak: method = "Sidak"; option = "SIDAK"; break;
    case kAdjustTukey: method = "Tukey-Kramer"; option = "TUKEY"; break;
    case kAdjustScheffe: method = "Scheffe"; option = "SCHEFFE"; break;
    case kAdjustSimulate: method = "simulated"; option = "SIMULATE"; break;
    case kAdjustDunnett: method = "Dunnett"; option = "DUNNETT"; break;
    // Without an adjustment there is nothing to explain, and the text is empty.
    default: return "";
  }
  // `lo` starts at the largest value so that the first family counted replaces it. It is not
  // printed unless at least one family was counted.
  int32_t lo = INT32_MAX, hi = 0, count = 0, samples = 0;
  for (const Adjustment* a : families) {
    // Null entries and families without a method do not count, so the footnote speaks of adjusted
    // families alone.
    if (!a || a->method == kAdjustNone) continue;
    lo = std::min(lo, a->family);
    hi = std::max(hi, a->family);
    ++count;
    // The number of samples is taken from the simulated maxima the family holds, so the footnote
    // tells what was run and not what was asked for.
    if (a->simulated) samples = static_cast<int32_t>(a->maxima.size());
  }
  if (count == 0) return "";
  std::string text = std::string("Adjustment for multiple comparisons: ") + method + " (ADJUST=" + option;
  if (samples > 0) text += ", " + std::to_string(samples) + " samples, seed " + std::to_string(r.seed);
  text += "), ";
  // Families of 3 and 6 rows print as "3 to 6". One Tukey family of three rows gives "Adjustment
  // for multiple comparisons: Tukey-Kramer (ADJUST=TUKEY), a family of 3 comparisons."
  const std::string size = lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
  const std::string rows = std::string(unit) + (hi == 1 ? "" : "s");
  if (count == 1) text += "a family of " + size + " " + rows + ".";
  else text += std::to_string(count) + " families (one per " + per + ") of " + size + " " + rows + " each.";
  return text;
}

// The pointers lead into `adj`; they hold until that vector is resized or destroyed.
std::vector<const Adjustment*> family_pointers(const std::vector<Adjustment>& adj) {
  std::vector<const Adjustment*> out;
  for (const Adjustment& a : adj) out.push_back(&a);
  return out;
}

bool has_adjust(const Statement& s) {
  return std::any_of(s.options.begin(), s.options.end(), [](const Option& o) { return o.name == "ADJUST"; });
}

// The column naming the response level of LS-means of several response
// functions (-1 when the model has one).
int response_column(Table& t, const Model& m, const std::vector<Combination>& rows) {
  // The first row alone decides. A caller whose first row may have no response function must pass
  // one that has, as run_estimate does.
  if (rows.empty() || rows[0].response < 0) return -1;
  const std::string name = m.response.empty() ? "Response" : m.response;
  return t.text(name, name, static_cast<int>(widest(m.response_levels, name.size())));
}
void set_response(Table& t, int column, const Model& m, const Combination& x) {
  // Callers need not ask whether the table has the column: -1 makes this a no-op.
  if (column < 0) return;
  if (x.response < 0) {  // an ESTIMATE row common to every function
    t.set(column, std::string());
    return;
  }
  const auto k = static_cast<size_t>(x.response);
  // A level without a text is shown by its number counted from 1, so response 2 prints as "3".
  t.set(column, k < m.response_levels.size() ? m.response_levels[k] : std::to_string(x.response + 1));
}

// Runs in the order options, rows, values, adjustments, tables. Whatever can refuse the statement
// comes before the first table, so a refusal leaves no partial output.
void run_estimate(PostfitBridge* b, State* st, const Statement& s) {
  Request r;
  if (!check_options(b, s, &r)) return;
  if (!s.at.empty() || !s.at_levels.empty() || s.at_means) {
    log_error(b, kRefused, "%1zThe option AT of the ESTIMATE statement is not supported; the statement is not run.");
    return;
  }
  std::vector<Combination> rows;
  ColumnsNote columns;
  if (const std::string why = estimate_rows(st->model, s, &rows, &columns); !why.empty()) {
    log_error(b, kRefused, "%1zESTIMATE: %s; the statement is not run.", why.c_str());
    // The extra note is given when estimate_rows reported a number of design columns, to tell the
    // user how many coefficients the effect takes.
    if (columns.columns > 0)
      host_issue_message(172, kDesignColumnsNote, columns.effect.c_str(), columns.columns,
                         columns.columns == 1 ? "" : "s");
    return;
  }
  const Model& m = st->model;
  evaluate(m, &rows);
  // Rows that are not estimable are named in the log but kept, so the table has a line for each
  // row asked for.
  for (size_t k = 0; k < rows.size(); ++k) {
    const Combination& x = rows[k];
    if (x.estimable) continue;
    std::string what = cut_for_message(x.label);
    if (x.response >= 0 && static_cast<size_t>(x.response) < m.response_levels.size())
      what += " (" + cut_for_message(m.response_levels[static_cast<size_t>(x.response)]) + ")";
    host_log_printf("%3zThe ESTIMATE row %s is not estimable; its values are missing.", what.c_str());
  }
  // ADJUST=T and ADJUST=NONE leave r.adjust without a method, so the table then gets no adjusted
  // columns.
  const bool adjusted = r.adjust != 0 && has_adjust(s);
  // One family per response function.
  std::vector<Adjustment> adj(static_cast<size_t>(response_functions(m)));
  for (size_t fn = 0; fn < adj.size() && adjusted; ++fn) {
    std::vector<Combination> family;
    // Rows common to every response function (response -1) are counted in family 0. The lookup
    // with max(x.response, 0) when the table is filled must agree with this.
    for (const auto& x : rows)
      if (x.response == static_cast<int32_t>(fn) || (x.response < 0 && fn == 0)) family.push_back(x);
    // A function without rows keeps its default Adjustment; no row looks it up.
    if (family.empty()) continue;
    // The 0 is the number of means compared. It matters to a range adjustment such as Tukey, which
    // check_options does not accept for ESTIMATE.
    if (const std::string failed = make_adjustment(m, family, r.adjust, 0, r.seed, r.samples, &adj[fn]);
        !failed.empty()) {
      log_error(b, kRefused, "%1zESTIMATE: %s; the statement is not run.", failed.c_str());
      return;
    }
  }
  // Column widths are fixed when a column is added, so the labels are gathered before the table is
  // laid out.
  std::vector<std::string> labels;
  for (const auto& x : rows) labels.push_back(x.label);
  Table t(&st->output, "Estimate", "Estimate");
  const int label = t.text("Label", "Label", static_cast<int>(widest(labels, 5)));
  int rc = -1;
  // response_column looks at the first row it is given, and the first ESTIMATE row may be common
  // to every function. The first row with a function of its own is passed instead; if there is
  // none, the column is left out.
  for (const auto& x : rows)
    if (x.response >= 0) {
      std::vector<Combination> tagged{x};
      rc = response_column(t, m, tagged);
      break;
    }
  const StatColumns c = stat_columns(t, r, adjusted);
  t.start();
  for (const auto& x : rows) {
    t.set(label, x.label);
    set_response(t, rc, m, x);
    set_stats(t, c, m, r, x, adjusted ? &adj[static_cast<size_t>(std::max(x.response, 0))] : nullptr);
    t.row();
  }
  if (adjusted) t.footnote(adjustment_footnote(r, family_pointers(adj), "estimate", "response function"));
  t.finish();
  if (r.e) print_coefficients(st, "Coef", rows);
}

// The columns naming the levels of an effect's CLASS variables.
std::vector<int> level_columns(Table& t, const Model& m, const Effect& e, const std::string& prefix,
                               const std::vector<Combination>& rows, size_t offset) {
  // A difference holds the levels of its two means one after the other. For A*B the levels are a1
  // b1 a2 b2: offset 0 names the first mean, offset 2 the second, and the caller's prefix "_"
  // keeps the two sets of column names apart.
  std::vector<int> cols;
  for (size_t k = 0; k < e.classes.size(); ++k) {
    const ClassVariable& v = m.classes[static_cast<size_t>(e.classes[k])];
    std::vector<std::string> texts;
    for (const auto& x : rows) texts.push_back(x.levels[offset + k]);
    cols.push_back(t.text(prefix + v.name, prefix + v.name, static_cast<int>(widest(texts, v.name.size() + prefix.size()))));
  }
  return cols;
}

// The LS-means of response function fn that an estimable difference
// compares: the means a range adjustment (Tukey) is taken over. An LS-mean
// need not be estimable itself for its differences to be.
int32_t means_compared(const std::vector<Combination>& means, const std::vector<Combination>& diffs, int32_t fn) {
  // With means 1, 2 and 3 where the difference of 1 and 2 alone is estimable, the result is 2. A
  // mean that occurs in several differences still counts once.
  int32_t count = 0;
  for (const auto& x : means) {
    if (x.response != fn) continue;
    bool compared = false;
    for (const auto& d : diffs) {
      // The size test comes before the comparison because std::equal reads a full half of d.levels
      // at each place.
      if (compared || !d.estimable || d.response != fn || d.levels.size() != 2 * x.levels.size()) continue;
      const auto second = d.levels.begin() + static_cast<std::ptrdiff_t>(x.levels.size());
      compared = std::equal(x.levels.begin(), x.levels.end(), d.levels.begin()) ||
                 std::equal(x.levels.begin(), x.levels.end(), second);
    }
    count += compared ? 1 : 0;
  }
  return count;
}

// Each effect is handled on its own: when one cannot be served, the log names it and the loop goes
// on with the next. Refused options or AT values stop the whole statement.
void run_lsmeans(PostfitBridge* b, State* st, const Statement& s) {
  Request r;
  if (!check_options(b, s, &r)) return;
  const Model& m = st->model;
  // The covariate settings and fixed levels belong to the statement, so they are worked out once
  // and used for each effect.
  std::vector<double> covariates;
  std::vector<int32_t> levels;
  if (const std::string why = covariate_values(m, s, &covariates, &levels); !why.empty()) {
    log_error(b, kRefused, "%1zLSMEANS: %s; the statement is not run.", why.c_str());
    return;
  }
  if (s.effects.empty()) host_log_printf("%3zThe LSMEANS statement names no effect; it prints nothing.");
  for (const std::string& name : s.effects) {
    const int32_t e = find_effect(m, name);
    std::vector<Combination> means;
    const std::string why = e < 0 ? "the effect " + name + " is not in the model" : lsmeans_of(m, e, covariates, &means, &levels);
    if (!why.empty()) {
      log_error(b, kRefused, "%1zLSMEANS: %s; its LS-means are not computed.", why.c_str());
      continue;
    }
    const Effect& effect = m.effects[static_cast<size_t>(e)];
    // After a conditional fit the LS-means themselves are not estimable,
    // whatever the coding: each has the intercept 1, and the intercept is
    // conditioned away. Their differences are kept.
    std::vector<Combination> shown = means;
    // Only the copy is marked as not estimable. `means` keeps its own flags because the
    // differences below are formed from it.
    if (m.stratified) {
      for (auto& x : shown) x.estimable = false;
      host_log_printf("%3zThe LS-means of %s are not estimable after a conditional (STRATA) fit: their linear predictor "
                      "leaves out the stratum intercepts. Their differences are estimable.",
                      effect.name.c_str());
    }
    evaluate(m, &shown);
    // Must follow evaluate and gets the whole list, because a generalized-logit probability is
    // worked out from all functions of a level combination and not from one row.
    if (r.ilink && m.link == 14) glogit_means(m, &shown);
    {
      Table t(&st->output, "LSMeans", "LS-Means");
      const int ec = t.text("Effect", "Effect", static_cast<int>(std::max<size_t>(effect.name.size(), 6)));
      const std::vector<int> lc = level_columns(t, m, effect, "", shown, 0);
      const int rc = response_column(t, m, shown);
      // The LS-means table has no exponentiated columns, and no adjusted ones either: the
      // adjustment applies to the differences.
      Request plain = r;
      plain.exp = false;
      const StatColumns c = stat_columns(t, plain, false);
      t.start();
      for (const auto& x : shown) {
        t.set(ec, effect.name);
        for (size_t k = 0; k < lc.size(); ++k) t.set(lc[k], x.levels[k]);
        set_response(t, rc, m, x);
        set_stats(t, c, m, plain, x, nullptr);
        t.row();
      }
      t.finish();
    }
    if (r.e) print_coefficients(st, "Coef", shown);
    if (!r.diff) continue;
    // Cumulative logits share their slopes: the differences of the first
    // ordered value's LS-means stand for every ordered value.
    if (m.functions == 1 && m.intercepts > 1) {
      // Counts the leading means that share the first one's response. With 3 levels and 2
      // intercepts there are 6 means, the block is 3, and the rest are dropped. The response is
      // then set to -1, so the table of differences has no response column.
      size_t block = 0;
      while (block < means.size() && means[block].response == means[0].response) ++block;
      means.resize(block);
      for (auto& x : means) x.response = -1;
    }
    // Stays -1 unless DIFF=CONTROL was asked for, and differences() is then told of no control.
    int32_t control = -1;
    if (r.control) {
      for (size_t k = 0; k < means.size() && control < 0; ++k) {
        // The levels of an interaction are joined by one blank, so the control of A*B is written
        // like 'a1 b2'. The match is exact, case included, and the first mean that fits is taken.
        std::string joined;
        for (const auto& l : means[k].levels) joined += (joined.empty() ? "" : " ") + l;
        if (r.control_level.empty() || joined == r.control_level) control = static_cast<int32_t>(k);
      }
      if (control < 0) {
        log_error(b, kRefused, "%1zLSMEANS: the control level '%s' is not a level of %s; its differences are not computed.",
                  cut_for_message(r.control_level).c_str(), effect.name.c_str());
        // The LS-means table of this effect has been printed by now; what is given up is its
        // differences.
        continue;
      }
    } else if (r.adjust == kAdjustDunnett) {
      log_error(b, kRefused, "%1zLSMEANS: ADJUST=DUNNETT compares with a control (DIFF=CONTROL); the differences are not computed.");
      continue;
    }
    // Formed from coefficients and then evaluated like other rows, so the standard error of a
    // difference takes in the covariance of its two means.
    std::vector<Combination> diffs = differences(m, means, control);
    evaluate(m, &diffs);
    const bool adjusted = r.adjust != 0;
    // One family per response function.
    std::vector<Adjustment> adj;
    std::string failed;
    if (adjusted) {
      int32_t top = -1;
      for (const auto& x : diffs) top = std::max(top, x.response);
      // Without response functions the differences carry -1, and the loop runs once for fn = -1,
      // which fills adj[0]. With two functions it runs for 0 and 1 and fills adj[0] and adj[1].
      // Either way max(x.response, 0) finds the right family when the table is filled. The first
      // failure ends the loop.
      for (int32_t fn = diffs.empty() || diffs[0].response < 0 ? -1 : 0; fn <= top && failed.empty(); ++fn) {
        std::vector<Combination> family;
        for (const auto& x : diffs)
          if (x.response == fn) family.push_back(x);
        adj.emplace_back();
        failed = make_adjustment(m, family, r.adjust, means_compared(means, diffs, fn), r.seed, r.samples, &adj.back());
      }
      if (!failed.empty()) {
        log_error(b, kRefused, "%1zLSMEANS: %s; the differences are not computed.", failed.c_str());
        continue;
      }
      // The families share one method and one NSAMP=, so the first one speaks for all in the note.
      if (!adj.empty() && adj[0].simulated)
        host_log_printf("%3zThe adjusted p-values and limits of the differences of %s are simulated (%d samples, seed %llu).",
                        effect.name.c_str(), static_cast<int>(adj[0].maxima.size()), static_cast<unsigned long long>(r.seed));
    }
    Table t(&st->output, "Diffs", "Differences of LS-Means");
    const int ec = t.text("Effect", "Effect", static_cast<int>(std::max<size_t>(effect.name.size(), 6)));
    const std::vector<int> first = level_columns(t, m, effect, "", diffs, 0);
    const std::vector<int> second = level_columns(t, m, effect, "_", diffs, effect.classes.size());
    const int rc = response_column(t, m, diffs);
    Request plain = r;
    // A difference on the link scale is not the linear predictor of a mean, so its inverse link
    // would give no mean.
    plain.exp = plain.ilink = false;
    const StatColumns c = stat_columns(t, plain, adjusted);
    t.start();
    for (const auto& x : diffs) {
      t.set(ec, effect.name);
      for (size_t k = 0; k < first.size(); ++k) t.set(first[k], x.levels[k]);
      // The second mean's levels start where the first mean's end.
      for (size_t k = 0; k < second.size(); ++k) t.set(second[k], x.levels[first.size() + k]);
      set_response(t, rc, m, x);
      set_stats(t, c, m, plain, x, adjusted ? &adj[static_cast<size_t>(std::max(x.response, 0))] : nullptr);
      t.row();
    }
    if (adjusted) t.footnote(adjustment_footnote(r, family_pointers(adj), "comparison", "response function"));
    t.finish();
  }
}

// Turns each row of coefficients into a combination of model parameters by weighting the LS-means
// of the effect, then evaluates and prints it as run_estimate does.
void run_lsmestimate(PostfitBridge* b, State* st, const Statement& s) {
  Request r;
  if (!check_options(b, s, &r)) return;
  const Model& m = st->model;
  std::vector<double> covariates;
  std::vector<int32_t> levels;
  // `why` holds the first reason to refuse. Later steps run only while it is empty, so they can
  // rely on what the earlier ones produced.
  std::string why = covariate_values(m, s, &covariates, &levels);
  const int32_t e = why.empty() ? find_effect(m, s.effects[0]) : -1;
  std::vector<Combination> means;
  if (why.empty()) why = e < 0 ? "the effect " + s.effects[0] + " is not in the model" : lsmeans_of(m, e, covariates, &means, &levels);
  double divisor = 1;
  // Text that atof cannot read gives 0, which the test below refuses together with infinite and
  // NaN divisors.
  for (const Option& o : s.options)
    if (o.name == "DIVISOR") divisor = std::atof(o.value.c_str());
  if (why.empty() && !(divisor != 0 && std::isfinite(divisor))) why = "DIVISOR= is not a usable divisor";
  // With several response functions the LS-means come in one block per
  // function (function slowest): each row applies to every block.
  size_t per = means.size();
  while (per > 0 && means[per - 1].response != means[0].response) --per;
  // `per` was walked back from the end to the last mean with the first one's response. Six means
  // with responses 0 0 0 1 1 1 give per = 3 and 2 blocks.
  const size_t blocks = per > 0 ? means.size() / per : 0;
  std::vector<Combination> rows;
  // Function slowest, statement row fastest. The family ranges and the division k / s.rows.size()
  // further down both depend on this order.
  for (size_t f = 0; f < blocks && why.empty(); ++f)
    for (size_t k = 0; k < s.rows.size() && why.empty(); ++k) {
      const Row& row = s.rows[k];
      // Too many coefficients are refused. Too few are accepted, and the LS-means not reached get
      // weight 0.
      if (row.values.size() > per) {
        why = "a row has " + std::to_string(row.values.size()) + " coefficients for " + std::to_string(per) + " LS-means";
        break;
      }
      Combination x;
      x.label = row.label.empty() ? "Row " + std::to_string(k + 1) : row.label;
      x.response = means[f * per].response;
      x.l.assign(static_cast<size_t>(m.size()), 0.0);
      // The row is judged on its own coefficients: each LS-mean it weighs
      // must be written, not estimable. Each LS-mean has the intercept 1:
      // after a conditional fit, where the intercept is conditioned away, a
      // row whose coefficients do not sum to 0 is not estimable.
      double intercept = 0, terms = 0;
      for (size_t j = 0; j < row.values.size(); ++j) {
        // A coefficient of 0 is skipped so that an LS-mean which cannot be written does not spoil
        // a row that gives it no weight.
        if (row.values[j] == 0) continue;
        const Combination& mean = means[f * per + j];
        x.written = x.written && mean.written;
        intercept += row.values[j] / divisor;
        // `terms` sums the absolute weights and gives beyond_rounding a scale: 1 -1 with DIVISOR=3
        // has an intercept of 0 against terms of about 0.667, while 1 1 has an intercept as large
        // as its terms.
        terms += std::fabs(row.values[j] / divisor);
        // Adds the weighted coefficients of the LS-mean. With 1 -1 and DIVISOR=2 the row becomes
        // half of the first mean's coefficients minus half of the second's.
        for (size_t i = 0; i < x.l.size(); ++i) x.l[i] += row.values[j] / divisor * mean.l[i];
      }
      x.estimable = x.written && !(m.stratified && beyond_rounding(intercept, terms)) && estimable(m, x.l);
      rows.push_back(std::move(x));
    }
  if (!why.empty()) {
    log_error(b, kRefused, "%1zLSMESTIMATE: %s; the statement is not run.", why.c_str());
    return;
  }
  evaluate(m, &rows);
  const Effect& effect = m.effects[static_cast<size_t>(e)];
  const bool adjusted = r.adjust != 0;
  // One family per response function.
  std::vector<Adjustment> adj(blocks);
  for (size_t f = 0; f < blocks && adjusted; ++f) {
    // Family f is the run of s.rows.size() rows that starts at f * s.rows.size(), as the loops
    // above laid them out.
    const std::vector<Combination> family(rows.begin() + static_cast<std::ptrdiff_t>(f * s.rows.size()),
                                          rows.begin() + static_cast<std::ptrdiff_t>((f + 1) * s.rows.size()));
    if (const std::string failed = make_adjustment(m, family, r.adjust, 0, r.seed, r.samples, &adj[f]);
        !failed.empty()) {
      log_error(b, kRefused, "%1zLSMESTIMATE: %s; the statement is not run.", failed.c_str());
      return;
    }
  }
  std::vector<std::string> labels;
  for (const auto& x : rows) labels.push_back(x.label);
  Table t(&st->output, "LSMEstimates", "Least Squares Means Estimates");
  const int ec = t.text("Effect", "Effect", static_cast<int>(std::max<size_t>(effect.name.size(), 6)));
  const int rc = response_column(t, m, rows);
  const int lc = t.text("Label", "Label", static_cast<int>(widest(labels, 5)));
  const StatColumns c = stat_columns(t, r, adjusted);
  t.start();
  for (size_t k = 0; k < rows.size(); ++k) {
    const Combination& x = rows[k];
    t.set(ec, effect.name);
    set_response(t, rc, m, x);
    t.set(lc, x.label);
    // With 2 rows in the statement, k = 0 and 1 belong to family 0, and k = 2 and 3 to family 1.
    set_stats(t, c, m, r, x, adjusted ? &adj[k / std::max<size_t>(s.rows.size(), 1)] : nullptr);
    t.row();
  }
  if (adjusted) t.footnote(adjustment_footnote(r, family_pointers(adj), "estimate", "response function"));
  t.finish();
  if (r.e) print_coefficients(st, "Coef", rows);
}

// SLICE effect / SLICEBY=variable<='level'>: for each level of the variable
// (or the one named), the joint test that the LS-means of the effect at that
// level are equal (not with NOF) and, with DIFF, their differences within
// the slice, adjusted per slice.
void run_slice(PostfitBridge* b, State* st, const Statement& s) {
  const Model& m = st->model;
  Request r;
  if (!check_options(b, s, &r)) return;
  std::string by, only;
  bool nof = false;
  // check_options lets NOF and SLICEBY through without acting on them; they are read here. A
  // second SLICEBY= is refused.
  for (const Option& o : s.options) {
    if (o.name == "NOF") nof = true;
    if (o.name != "SLICEBY") continue;
    if (!o.has_value || !by.empty()) {
      log_error(b, kRefused, "%1zSLICE: SLICEBY= names one variable; the statement is not run.");
      return;
    }
    by = o.value;
    only = o.sub;
  }
  std::vector<double> covariates;
  std::vector<int32_t> levels;
  // From here on `why` collects the first reason to refuse, and each later test is skipped once it
  // is set. That also protects s.effects[0] and the use of e and position as indexes.
  std::string why = covariate_values(m, s, &covariates, &levels);
  if (why.empty() && by.empty()) why = "SLICEBY= names no variable";
  if (why.empty() && s.effects.size() != 1) why = "it names one effect";
  const int32_t e = why.empty() ? find_effect(m, s.effects[0]) : -1;
  if (why.empty() && e < 0) why = "the effect " + s.effects[0] + " is not in the model";
  std::vector<Combination> means;
  if (why.empty()) why = lsmeans_of(m, e, covariates, &means, &levels);
  // Cumulative logits share their slopes: the first ordered value's
  // LS-means stand for every ordered value. Generalized logits are sliced
  // per response function.
  if (why.empty() && m.functions == 1 && m.intercepts > 1) {
    // The same reduction as in run_lsmeans: the first block of means is kept and retagged -1,
    // which leaves `functions` with the single entry -1.
    size_t block = 0;
    while (block < means.size() && means[block].response == means[0].response) ++block;
    means.resize(block);
    for (auto& x : means) x.response = -1;
  }
  // The distinct response functions in order of first appearance; tests and differences both loop
  // over them.
  std::vector<int32_t> functions;
  for (const auto& x : means)
    if (std::find(functions.begin(), functions.end(), x.response) == functions.end()) functions.push_back(x.response);
  // The place of the slicing variable among the effect's variables. It indexes f.classes as well
  // as the levels of each LS-mean.
  int32_t position = -1;
  if (why.empty()) {
    const Effect& f = m.effects[static_cast<size_t>(e)];
    for (size_t k = 0; k < f.classes.size(); ++k) {
      std::string name = m.classes[static_cast<size_t>(f.classes[k])].name;
      // The model's name is put in upper case, while the SLICEBY= value is compared as it came
      // from parse_statement.
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (name == by) position = static_cast<int32_t>(k);
    }
    // A main effect has a single LS-mean per level, so a slice of it would hold nothing to
    // compare.
    if (position < 0) why = "SLICEBY=" + by + " is not a variable of " + f.name;
    else if (f.classes.size() < 2) why = "slicing needs an interaction";
  }
  if (why.empty() && !only.empty()) {
    // The named level must equal one of the variable's level texts exactly, as it does in the
    // choice of slices below.
    const auto& texts = m.classes[static_cast<size_t>(m.effects[static_cast<size_t>(e)].classes[static_cast<size_t>(position)])].levels;
    if (std::find(texts.begin(), texts.end(), only) == texts.end())
      why = "'" + cut_for_message(only) + "' is not a level of " + by;
  }
  if (why.empty() && r.adjust == kAdjustDunnett && !r.control) why = "ADJUST=DUNNETT compares with a control (DIFF=CONTROL)";
  if (why.empty() && r.adjust == kAdjustTukey && !r.diff) why = "ADJUST=TUKEY adjusts the differences (DIFF)";
  if (!why.empty()) {
    log_error(b, kRefused, "%1zSLICE: %s; the statement is not run.", why.c_str());
    return;
  }
  const Effect& f = m.effects[static_cast<size_t>(e)];
  const ClassVariable& slicer = m.classes[static_cast<size_t>(f.classes[static_cast<size_t>(position)])];
  std::vector<size_t> slices;
  std::vector<std::string> texts;
  // `texts` has an entry for every level, so it can be indexed by the level number. `slices` lists
  // the levels to be shown, which is one when SLICEBY= named a level.
  for (size_t l = 0; l < slicer.levels.size(); ++l) {
    texts.push_back(slicer.name + " " + slicer.levels[l]);
    if (only.empty() || slicer.levels[l] == only) slices.push_back(l);
  }
  // Picks the LS-means of one level and one function as copies, in their original order; callers
  // may keep the result.
  auto in_slice = [&](size_t l, int32_t fn) {
    std::vector<Combination> in;
    for (const auto& x : means)
      if (x.levels[static_cast<size_t>(position)] == slicer.levels[l] && x.response == fn) in.push_back(x);
    return in;
  };
  if (!nof) {
    Table t(&st->output, "SliceTests", "Tests of Effect Slices");
    const int ec = t.text("Effect", "Effect", static_cast<int>(std::max<size_t>(f.name.size(), 6)));
    const int rc = response_column(t, m, means);
    const int sc = t.text("Slice", "Slice", static_cast<int>(widest(texts, 5)));
    const int df = t.integer("NumDF", "Num DF");
    const int chi = t.number("ChiSq", "Chi-Square");
    const int p = t.number("ProbChiSq", "Pr > ChiSq");
    t.start();
    for (int32_t fn : functions)
    for (size_t l : slices) {
      const std::vector<Combination> in = in_slice(l, fn);
      // The slice's LS-means are equal: the differences of consecutive ones,
      // tested on the part of them the fit determines. A mean that the
      // coding cannot write (a cell without a column) is left out: no
      // estimable combination gives it weight.
      std::vector<const Combination*> written;
      // The pointers lead into `in`, which lives until the end of this pass of the loop.
      for (const auto& x : in)
        if (x.written) written.push_back(&x);
      std::vector<std::vector<double>> rows;
      // Consecutive differences are enough for the joint test, since others are sums of them: m1 -
      // m3 = (m1 - m2) + (m2 - m3). Four means give three rows. With no mean or one, the loop does
      // not run and written[0] is not touched.
      for (size_t k = 1; k < written.size(); ++k) {
        std::vector<double> d(written[0]->l.size());
        for (size_t i = 0; i < d.size(); ++i) d[i] = written[k - 1]->l[i] - written[k]->l[i];
        rows.push_back(std::move(d));
      }
      rows = estimable_part(m, std::move(rows));
      double chisq = 0;
      int32_t rank = 0;
      // With no testable row the rank stays 0, and the slice still gets its line, with 0 degrees
      // of freedom and missing statistics.
      if (!rows.empty()) joint_test(m, rows, &chisq, &rank);
      t.set(ec, f.name);
      // An otherwise empty row that serves to hand the function number to set_response.
      Combination tag;
      tag.response = fn;
      set_response(t, rc, m, tag);
      t.set(sc, texts[l]);
      t.set(df, rank);
      t.set(chi, rank > 0 ? chisq : missing_dot());
      // The degrees of freedom are the rank that joint_test found, which can be smaller than the
      // number of rows given to it.
      t.set(p, rank > 0 ? compute_chisq_upper_prob(chisq, rank) : missing_dot());
      t.row();
    }
    t.finish();
  }
  if (r.e) print_coefficients(st, "Coef", means);
  if (!r.diff) return;
  // Simple differences: within each slice, its own family for adjustments.
  struct SliceDiffs {
    // An index into `texts` and the slicer's levels, not into `slices`.
    size_t slice;
    std::vector<Combination> rows;
    Adjustment adj;
  };
  std::vector<SliceDiffs> all;
  for (int32_t fn : functions)
  for (size_t l : slices) {
    const std::vector<Combination> in = in_slice(l, fn);
    int32_t control = -1;
    // The control is looked up again in each slice. Its name leaves out the slicing variable,
    // which is constant there: for A*B*C sliced by B it is written like 'a1 c2'.
    if (r.control) {
      for (size_t k = 0; k < in.size() && control < 0; ++k) {
        std::string joined;
        for (size_t q = 0; q < in[k].levels.size(); ++q)
          if (q != static_cast<size_t>(position)) joined += (joined.empty() ? "" : " ") + in[k].levels[q];
        if (r.control_level.empty() || joined == r.control_level) control = static_cast<int32_t>(k);
      }
      if (control < 0) {
        log_error(b, kRefused, "%1zSLICE: the control level '%s' is not a level of %s; the differences are not computed.",
                  cut_for_message(r.control_level).c_str(), f.name.c_str());
        // Ends the statement and not just this slice. No difference has been printed yet, because
        // the table is built after this loop; the slice tests may already stand.
        return;
      }
    }
    // The members are given in the order slice, rows, adj; the adjustment is filled in afterwards.
    SliceDiffs d{l, differences(m, in, control), {}};
    evaluate(m, &d.rows);
    if (r.adjust != 0) {
      // Counted within the slice, so Tukey's range is taken over the means of this slice and
      // function.
      const int32_t compared = means_compared(in, d.rows, fn);
      if (const std::string failed = make_adjustment(m, d.rows, r.adjust, compared, r.seed, r.samples, &d.adj);
          !failed.empty()) {
        log_error(b, kRefused, "%1zSLICE: %s; the differences are not computed.", failed.c_str());
        return;
      }
    }
    all.push_back(std::move(d));
  }
  // One flat list of the rows, needed for the column widths and the response column before the
  // first row is written.
  std::vector<Combination> shown;
  for (const auto& d : all) shown.insert(shown.end(), d.rows.begin(), d.rows.end());
  Table t(&st->output, "SimpleDiffs", "Simple Differences of " + f.name + " Least Squares Means");
  const int sc = t.text("Slice", "Slice", static_cast<int>(widest(texts, 5)));
  const int ec = t.text("Effect", "Effect", static_cast<int>(std::max<size_t>(f.name.size(), 6)));
  const std::vector<int> first = level_columns(t, m, f, "", shown, 0);
  const std::vector<int> second = level_columns(t, m, f, "_", shown, f.classes.size());
  const int rc = response_column(t, m, shown);
  Request plain = r;
  plain.exp = plain.ilink = false;
  const StatColumns c = stat_columns(t, plain, r.adjust != 0);
  t.start();
  for (const auto& d : all)
    for (const auto& x : d.rows) {
      t.set(sc, texts[d.slice]);
      t.set(ec, f.name);
      set_response(t, rc, m, x);
      for (size_t k = 0; k < first.size(); ++k) t.set(first[k], x.levels[k]);
      for (size_t k = 0; k < second.size(); ++k) t.set(second[k], x.levels[first.size() + k]);
      set_stats(t, c, m, plain, x, r.adjust != 0 ? &d.adj : nullptr);
      t.row();
    }
  if (r.adjust != 0) {
    // The pointers lead into `all`, which no longer changes at this point. There is one family for
    // each pair of function and slice.
    std::vector<const Adjustment*> families;
    for (const auto& d : all) families.push_back(&d.adj);
    t.footnote(adjustment_footnote(r, families, "comparison", "slice"));
  }
  t.finish();
}

// The EFFECTPLOT statement: read here, drawn by the module's effect-plot
// code through the record's drawer. Plot types the drawer has no graph for
// and options it does not serve are refused by name.
void run_effectplot(PostfitBridge* b, const Statement& s) {
  // A copy, because SLICEBY=NONE empties a list below and the statement itself is run again for
  // the next group. The label pointers put into `p` lead into this copy, so it has to outlive the
  // call of the drawer.
  EffectPlotSpec spec = s.plot;
  // 0 means that the statement names no type and the module picks one. An unknown name is refused
  // instead of being treated as 0.
  int32_t type = 0;
  if (spec.type == "FIT") type = 1;
  else if (spec.type == "CONTOUR") type = 2;
  else if (spec.type == "SLICEFIT") type = 3;
  else if (spec.type == "BOX") type = 4;
  else if (spec.type == "INTERACTION") type = 6;
  else if (spec.type == "MOSAIC") type = 7;
  else if (!spec.type.empty()) {
    log_error(b, kRefused, "%1zThe %s plot of the EFFECTPLOT statement is not available in this build; no effect plot is drawn.",
              spec.type.c_str());
    return;
  }
  // The drawer is a callback on the bridge and may be absent.
  if (!b->effect_plot) {
    log_error(b, kRefused, "%1zThe EFFECTPLOT statement cannot be drawn: the module offers no effect-plot drawer.");
    return;
  }
  if (!spec.y.empty() && type != 2) {
    log_error(b, kRefused, "%1zY= is a definition of the CONTOUR plot only; no effect plot is drawn.");
    return;
  }
  // SLICEBY=NONE of BOX and INTERACTION: no slices.
  if ((type == 4 || type == 6) && spec.sliceby.size() == 1 && spec.sliceby[0] == "NONE") spec.sliceby.clear();
  if ((type == 1 || type == 2 || type == 7) && !spec.sliceby.empty()) {
    log_error(b, kRefused, "%1zSLICEBY= is not a definition of the %s plot; no effect plot is drawn.", spec.type.c_str());
    return;
  }
  // Options that belong to some plot types only.
  const bool limits_type = type == 0 || type == 1 || type == 3 || type == 6;
  const bool cluster_type = type == 0 || type == 4 || type == 6;
  const bool box_type = type == 0 || type == 4;
  PostfitEffectPlot p{};
  p.type = type;
  // FIT and CONTOUR show the observations and FIT its limits unless asked
  // not to; the other types show neither unless asked; without a type the
  // module chooses.
  p.clm = type == 1 ? 1 : type == 0 ? -1 : 0;
  p.obs = type == 1 || type == 2 ? 1 : type == 0 ? -1 : 0;
  // This and the -1 of `extend` and `check_estimability` are the values left when the option is
  // not written. NOCLUSTER sets -2, CLUSTER alone sets 0 and CLUSTER=value a positive number.
  p.cluster = -3;
  p.alpha = b->alpha > 0 && b->alpha < 1 ? b->alpha : 0.05;
  p.extend = -1;
  p.at_continuous = spec.at_continuous;
  p.at_class = spec.at_class;
  p.check_estimability = -1;
  // NaN marks an end of the axis range that was not given.
  p.y_min = p.y_max = std::nan("");
  // Accepts a value whose whole text is a number. On failure `*out` is left alone, so `v` keeps
  // its 0.
  auto number = [&](const Option& o, double* out) {
    char* end = nullptr;
    const double v = std::strtod(o.value.c_str(), &end);
    if (!o.has_value || end == o.value.c_str() || *end != 0) return false;
    *out = v;
    return true;
  };
  for (const Option& o : spec.options) {
    const std::string& n = o.name;
    double v = 0;
    bool ok = true;
    const char* only = nullptr;  // the plot types that take the option
    // This check comes before the options are read, so that an option known for other plot types
    // is refused with those types named and not as unknown.
    if (!limits_type && (n == "CLM" || n == "CLI" || n == "LIMITS" || n == "NOCLM" || n == "NOCLI" || n == "NOLIMITS"))
      only = "FIT, SLICEFIT and INTERACTION";
    else if (!cluster_type && (n == "CLUSTER" || n == "NOCLUSTER" || n == "CONNECT" || n == "JOIN" || n == "NOCONNECT" ||
                               n == "NOJOIN" || n == "CLUSTERGRID"))
      only = "BOX and INTERACTION";
    else if (n == "POLYBAR" && type != 0 && type != 6) only = "INTERACTION";
    else if (!box_type && (n == "BOXWIDTH" || n == "NOLABELOUTLIER" || n == "NPANELPOS" || n == "NPANEL" || n == "BOXES"))
      only = "BOX";
    else if (type != 2 && n == "SHOWCLEGEND") only = "CONTOUR";
    else if (type != 7 && (n == "TYPE" || n == "BIN" || n == "EQUAL" || n == "NOBORDER" || n == "ADDCELL")) only = "MOSAIC";
    if (only) {
      log_error(b, kRefused, "%1zThe option %s of the EFFECTPLOT statement belongs to the %s plots; no effect plot is drawn.",
                n.c_str(), only);
      return;
    }
    // The comma binds more loosely than the assignment to ok: first ok gets the result of the
    // checks, then the member is set whatever ok is. A false ok returns after the chain, before
    // `p` reaches the drawer.
    if (n == "BOXWIDTH") ok = number(o, &v) && v > 0 && v <= 1, p.box_width = v;
    else if (n == "EQUAL") p.equal = 1;
    // Box outliers carry no labels, the mosaic's tiles no border and the
    // contour always shows its colour legend.
    else if (n == "NOLABELOUTLIER" || n == "NOBORDER" || n == "SHOWCLEGEND") {
    } else if (n == "TYPE") ok = o.value == "PREDICTED";
    else if (n == "ATORDER") ok = o.value == "DESCENDING" || o.value == "ASCENDING", p.at_order = o.value == "DESCENDING" ? 1 : 2;
    else if (n == "NOOFFSET" || n == "MOFF") p.no_offset = 1;
    else if (n == "ESTCHECK") ok = o.value == "TRUE" || o.value == "FALSE", p.check_estimability = o.value == "TRUE";
    // Every panel is a graph of its own.
    else if (n == "UNPACK") {
    } else if (n == "PLOTBYLENGTH" || n == "PLOTBYLEN") {
      // A whole number from 1 to 256; the floor test refuses 2.5.
      ok = number(o, &v) && v >= 1 && v <= 256 && v == std::floor(v), p.plotby_length = static_cast<int32_t>(v);
    } else if (n == "PREDLABEL" || n == "XLABEL" || n == "YLABEL" || n == "X2LABEL") {
      // A label option must come with a value. The pointer handed on leads into spec.options.
      ok = o.has_value;
      const char* text = o.value.c_str();
      if (n == "PREDLABEL") p.pred_label = text;
      else if (n == "XLABEL") p.x_label = text;
      else if (n == "YLABEL") p.y_label = text;
      else p.x2_label = text;
    }
    else if (n == "CLM" || n == "LIMITS") {
      // A written CLM gives 2, which the drawer can tell from the 1 that FIT starts with and the
      // -1 used without a type.
      p.clm = 2;
      if (n == "LIMITS") ok = false;  // prediction limits are not drawn
    } else if (n == "NOCLM" || n == "NOLIMITS") p.clm = 0;
    else if (n == "NOCLI") {
    } else if (n == "OBS") {
      p.obs = 1;
      if (o.has_value) {
        if (o.value.rfind("JITTER", 0) == 0 && o.value.find(' ', 0) == o.value.size() - 1) p.jitter = 1;
        else ok = false;
      }
    } else if (n == "NOOBS") p.obs = 0;
    else if (n == "LINK") p.link_scale = 1;
    else if (n == "ILINK") p.link_scale = 0;
    else if (n == "INDIVIDUAL") p.individual = 1;
    else if (n == "POLYBAR") p.polybar = 1;
    else if (n == "SMOOTH") p.smooth = 1;
    else if (n == "CONNECT" || n == "JOIN") p.connect = 1;
    else if (n == "NOCONNECT" || n == "NOJOIN") p.connect = 0;
    else if (n == "NOCLUSTER") p.cluster = -2;
    else if (n == "CLUSTER") {
      // A value below 0.1 is raised to it: CLUSTER=0.05 is passed on as 0.1.
      p.cluster = 0;
      if (o.has_value) ok = number(o, &v) && v > 0 && v <= 1, p.cluster = std::max(v, 0.1);
    } else if (n == "ALPHA") ok = number(o, &v) && v > 0 && v < 1, p.alpha = v;
    else if (n == "GRIDSIZE") ok = number(o, &v) && v >= 2 && v <= kLargestGrid, p.grid_size = static_cast<int32_t>(v);
    else if (n == "ATLEN" || n == "ATLENGTH") ok = number(o, &v) && v >= 0 && v <= 256, p.at_length = static_cast<int32_t>(v);
    else if (n == "EXTEND") {
      // EXTEND=DATA is passed on as 0; otherwise the value must be a number of at least 0.
      if (o.value == "DATA") p.extend = 0;
      else ok = number(o, &v) && v >= 0, p.extend = v;
    } else if (n == "YRANGE") {
      // (a, b), (, b) or (a,): either end may be left out.
      std::string text = o.value;
      // "0, 10" sets both ends; ", 10" leaves the lower end NaN. A single number without a comma
      // sets the lower end alone.
      const size_t comma = text.find(',');
      const std::string lo = comma == std::string::npos ? text : text.substr(0, comma);
      const std::string hi = comma == std::string::npos ? "" : text.substr(comma + 1);
      auto read = [](const std::string& t, double* out) {
        const size_t a = t.find_first_not_of(' ');
        // A blank side counts as read and leaves its bound NaN.
        if (a == std::string::npos) return true;
        char* end = nullptr;
        *out = std::strtod(t.c_str() + a, &end);
        while (*end == ' ') ++end;
        // At least one character must have been read as a number, and after trailing blanks the
        // text must be at its end.
        return end != t.c_str() + a && *end == 0;
      };
      ok = o.has_value && (comma != std::string::npos || o.value.find('(') == std::string::npos) && read(lo, &p.y_min) &&
           read(hi, &p.y_max);
    } else {
      // CLI, CLUSTERGRID, NPANEL, NPANELPOS, BOXES, BIN and ADDCELL end here for the plot types
      // they belong to: the checks above know the names, but no branch serves them.
      log_error(b, kRefused, "%1zThe option %s of the EFFECTPLOT statement is not supported; no effect plot is drawn.",
                n.c_str());
      return;
    }
    if (!ok) {
      log_error(b, kRefused, "%1zThe option %s%s%s of the EFFECTPLOT statement is not supported; no effect plot is drawn.",
                n.c_str(), o.has_value ? "=" : "", cut_for_message(o.value).c_str());
      return;
    }
  }
  // A contour evaluates the fit at GRIDSIZE x GRIDSIZE points: the bound on
  // the grid holds for the points, not the side.
  if (type == 2 && int64_t{p.grid_size} * p.grid_size > kLargestGrid) {
    // GRIDSIZE=400 asks for 160000 points and is refused; 300 asks for 90000 and passes. The
    // product is taken in 64 bits because a side of 100000 gives 10000000000, more than an int32_t
    // holds. Without GRIDSIZE= the side is 0 and the test does not apply.
    log_error(b, kRefused,
              "%1zGRIDSIZE=%d of the CONTOUR plot asks for %lld grid points, more than the %d it can draw (GRIDSIZE=%d at "
              "most); no effect plot is drawn.",
              p.grid_size, static_cast<long long>(int64_t{p.grid_size} * p.grid_size), kLargestGrid, kLargestContourSide);
    return;
  }
  // Borrows the strings without copying them: the source vector must stay unchanged as long as the
  // pointers are in use.
  auto pointers = [](const std::vector<std::string>& v) {
    std::vector<const char*> out;
    for (const auto& t : v) out.push_back(t.c_str());
    return out;
  };
  const std::vector<const char*> x = pointers(spec.x), sliceby = pointers(spec.sliceby), plotby = pointers(spec.plotby),
                                 y = pointers(spec.y);
  p.y_count = static_cast<int32_t>(y.size());
  p.y = y.data();
  // Keeps the pointer arrays of the AT texts alive, since the entries of `at` lead into them.
  std::vector<std::vector<const char*>> texts;
  std::vector<PostfitEffectPlotAt> at;
  for (const EffectPlotAt& a : spec.at) texts.push_back(pointers(a.texts));
  for (size_t k = 0; k < spec.at.size(); ++k) {
    const EffectPlotAt& a = spec.at[k];
    // Kinds 0 and 4 take their count from the numbers, the other kinds from the texts. Both
    // pointers are passed in either case, so the reader has to choose by kind.
    at.push_back({a.variable.c_str(), a.kind,
                  static_cast<int32_t>(a.kind == 0 || a.kind == 4 ? a.numbers.size() : a.texts.size()),
                  a.numbers.data(), texts[k].data()});
  }
  // The arrays are locals of this function, so what `p` points to is valid during the call of the
  // drawer and not after it.
  p.x_count = static_cast<int32_t>(x.size());
  p.sliceby_count = static_cast<int32_t>(sliceby.size());
  p.plotby_count = static_cast<int32_t>(plotby.size());
  p.at_count = static_cast<int32_t>(at.size());
  p.x = x.data();
  p.sliceby = sliceby.data();
  p.plotby = plotby.data();
  p.at = at.data();
  // A conditional fit has no intercepts in its predictor: its inverse link
  // is no probability, and on the LINK scale no setting is estimable (each
  // has the intercept 1, which the fit conditioned away), as no LS-mean is.
  if (b->model && state_of(b) && state_of(b)->model.stratified) {
    if (p.link_scale != 1) {
      log_error(b, kRefused, "%1zThe EFFECTPLOT statement cannot show probabilities after a conditional (STRATA) fit: its linear predictor leaves out the stratum intercepts. No effect plot is drawn.");
      return;
    }
    // On the LINK scale this is a note: nothing is drawn, but the result code is not raised,
    // unlike the refusal above.
    host_log_printf("%3zThe settings of the EFFECTPLOT statement are not estimable after a conditional (STRATA) fit: their linear predictor leaves out the stratum intercepts. No effect plot is drawn.");
    return;
  }
  const int32_t rc = b->effect_plot(b->effect_plot_context, &p);
  // Codes of 1000 and more become 4, so a failed plot counts as a refused statement; a smaller
  // code is passed on as it is.
  if (rc != 0) raise(b, rc >= 1000 ? kRefused : rc);
}

// ---- operations ---------------------------------------------------------------

int32_t op_close(PostfitBridge* b, int32_t) {
  // A second close finds no state and returns 0.
  State* st = state_of(b);
  if (!st) return 0;
  // These pointers lead into the State, so they are cleared before it is deleted. Later operations
  // then find a null state and do nothing with it.
  b->model = nullptr;
  b->output = nullptr;
  b->methods = nullptr;
  delete st;
  return 0;
}

// Parses the captured texts into statements and store targets that serve all groups. It appends to
// both lists, so a second call would add to the first.
int32_t op_take_statements(PostfitBridge* b, int32_t, int32_t) {
  State* st = state_of(b);
  if (!st || !b->captured) return 1;
  int32_t rc = 0;
  for (CapturedStatement* c = b->captured->first; c; c = c->next) {
    // The text is copied by its length, and a negative length counts as empty.
    Statement s = parse_statement(std::string(c->text, static_cast<size_t>(std::max(c->length, 0))));
    if (s.keyword.empty()) continue;
    // A table column holds 32767 bytes: a longer row label is shown cut,
    // and said so once for the statement.
    for (const Row& row : s.rows)
      if (s.error.empty() && row.label.size() > kWidestTableText) {
        const std::string shown = cut_for_message(row.label);
        host_issue_message(372, kLabelCutNote, static_cast<int32_t>(shown.size()), shown.c_str(), s.keyword.c_str());
        break;
      }
    // A STORE that could not be parsed gets no target but stays in the list, so op_run reports its
    // error.
    if (s.keyword == "STORE" && s.error.empty()) {
      char path[4096];
      if (host_member_path(s.store_library.c_str(), static_cast<int64_t>(s.store_library.size()), s.store_member.c_str(),
                           static_cast<int64_t>(s.store_member.size()), ".qorstore", path, sizeof path) != 0) {
        const std::string name = (s.store_library.empty() ? "" : s.store_library + ".") + s.store_member;
        host_log_printf("%1zThe model store %s cannot be placed: its library is not assigned or its name is not valid.",
                        name.c_str());
        // An output path that cannot be built makes the whole operation return 1, while the
        // remaining statements are still read.
        rc = 1;
        continue;
      }
      StoreTarget target;
      target.path = path;
      // The name shown in messages; WORK stands for a library that was not given. The path was
      // built from the names as written.
      target.name = (s.store_library.empty() ? "WORK" : s.store_library) + "." + s.store_member;
      for (const Option& o : s.options)
        if (o.name == "LABEL") target.label = o.value;
      st->stores.push_back(std::move(target));
      // Set on the record the module can see, once there is at least one valid target.
      b->model->store_active = 1;
    }
    // A valid STORE is listed too, although op_run has no branch for it: op_store does its work
    // from st->stores.
    st->statements.push_back(std::move(s));
  }
  return rc;
}

// Forgets the model and the result code but keeps the statements and the stores, including the
// models gathered for earlier groups.
int32_t op_start(PostfitBridge* b) {
  State* st = state_of(b);
  if (!st) return 1;
  st->model = Model{};
  st->have_model = false;
  b->result = 0;
  return 0;
}

// The model description has to come first: it replaces the whole Model, and the other items take
// their lengths from it. `data` carries no usable length, so each array must be as long as the
// model implies.
int32_t op_item(PostfitBridge* b, int32_t code, const void* data, int32_t) {
  State* st = state_of(b);
  if (!st || !data) return 1;
  Model& m = st->model;
  switch (code) {
    case kPostfitItemModel:
      m = model_from_description(*static_cast<const PostfitModel*>(data));
      // Estimates and covariance start as zeros of the right size, so the later code can index
      // them even if their items do not arrive.
      m.beta.assign(m.names.size(), 0.0);
      m.covariance.assign(m.names.size() * (m.names.size() + 1) / 2, 0.0);
      st->have_model = true;
      break;
    case kPostfitItemMeans: {
      // The covariates' means over the group's observations.
      const auto* v = static_cast<const double*>(data);
      // One mean per covariate, in the order of the model's covariates.
      for (size_t k = 0; k < m.covariates.size(); ++k) m.covariates[k].mean = v[k];
      break;
    }
    case kPostfitItemEstimates: {
      const auto* v = static_cast<const double*>(data);
      m.beta.assign(v, v + m.names.size());
      break;
    }
    case kPostfitItemCovariance: {
      const auto* v = static_cast<const double*>(data);
      // A packed triangle with n(n + 1) / 2 values: 4 parameters take 10.
      m.covariance.assign(v, v + m.names.size() * (m.names.size() + 1) / 2);
      break;
    }
    case kPostfitItemSecondMatrix: {
      // After a conditional fit: the covariance the fit kept for the bridge,
      // which the statements use in place of the first.
      if (!m.stratified) break;
      // Must arrive after kPostfitItemCovariance, which would otherwise overwrite it.
      const auto* v = static_cast<const double*>(data);
      m.covariance.assign(v, v + m.names.size() * (m.names.size() + 1) / 2);
      break;
    }
    default: break;  // items this bridge does not use
  }
  return 0;
}

// Has to follow the model item of the same group, because that item replaces the whole Model and
// with it the values set here.
int32_t op_options(PostfitBridge* b, const void* block) {
  State* st = state_of(b);
  if (!st || !block) return 1;
  const auto* bytes = static_cast<const uint8_t*>(block);
  int32_t count = 0;
  const double* props = nullptr;
  // The block is read by byte offset: a 4-byte count at 24 and a pointer at 48. memcpy makes no
  // demand on alignment or on the block's declared type. The offsets are an agreement with the
  // caller and must change on both sides together.
  std::memcpy(&count, bytes + 24, 4);
  std::memcpy(&props, bytes + 48, sizeof props);
  // Cleared first, so that a block without proportions does not leave older ones in place. The
  // values are copied, and the caller's array is not needed afterwards.
  st->model.proportions.clear();
  if (props)
    for (int32_t k = 0; k < count; ++k) st->model.proportions.push_back(props[k]);
  st->model.distribution = b->distribution;
  st->model.link = b->link;
  st->model.alpha = b->alpha;
  return 0;
}

// Called once per group after its model is complete. After the third call each file holds three
// models, because the whole store is written again each time.
int32_t op_store(PostfitBridge* b) {
  State* st = state_of(b);
  if (!st || !st->have_model) return 1;
  for (StoreTarget& target : st->stores) {
    target.groups.push_back(st->model);
    // Written by the host as it writes its own files, so that a termination
    // signal leaves no temporary behind.
    const std::string text = store_text(target.groups, target.label);
    char why[512] = "";
    // A failure is reported through the result code and the loop goes on with the next store; the
    // function itself still returns 0.
    if (host_replace_member_file(target.path.c_str(), text.data(), static_cast<int64_t>(text.size()), why, sizeof why) != 0) {
      log_error(b, kStoreFailed, "%1zThe model store %s %s.", target.name.c_str(), why);
    } else {
      host_log_printf("%3zThe model is stored in %s.", target.name.c_str());
    }
  }
  return 0;
}

// Runs the statements in the order they were captured. The return value tells only whether there
// was a model; refused statements show in b->result.
int32_t op_run(PostfitBridge* b, int32_t) {
  State* st = state_of(b);
  if (!st || !st->have_model) return 1;
  for (const Statement& s : st->statements) {
    // A statement that could not be parsed is reported at each run, so once for each group.
    if (!s.error.empty()) {
      log_error(b, kRefused, "%1zThe %s statement cannot be read (%s); it is not run.", s.keyword.c_str(), s.error.c_str());
      continue;
    }
    // No allocation failure leaves the bridge: the statement fails instead.
    try {
      // A keyword without a branch, such as STORE, does nothing here.
      if (s.keyword == "ESTIMATE") run_estimate(b, st, s);
      else if (s.keyword == "LSMEANS") run_lsmeans(b, st, s);
      else if (s.keyword == "LSMESTIMATE") run_lsmestimate(b, st, s);
      else if (s.keyword == "SLICE") run_slice(b, st, s);
      else if (s.keyword == "EFFECTPLOT") run_effectplot(b, s);
      else if (s.keyword == "CODE")
        log_error(b, kRefused, "%1zThe CODE statement is not supported; no scoring code is written.");
    } catch (const std::bad_alloc&) {
      log_error(b, kRefused, "%1zOut of memory: the %s statement could not get the memory it needs; it is not run.",
                s.keyword.c_str());
    }
  }
  return 0;
}

// Drops the flag alone. The old model stays in memory but cannot be run or stored until the next
// description arrives.
int32_t op_group_reset(PostfitBridge* b) {
  if (State* st = state_of(b)) st->have_model = false;
  return 0;
}

}  // namespace
}  // namespace postfit

// Creates the state and publishes the operations through the bridge record. It returns 1, with the
// bridge's own pointers unchanged, if there is no bridge, no host vector or no memory.
extern "C" __attribute__((visibility("default"))) int32_t qor_bridge_entry(PostfitBridge* bridge, void** out) {
  using namespace postfit;
  if (!bridge || !bridge->host) return 1;
  // Set before anything else, because logging and the other host calls go through this vector. It
  // is a global, so bridges opened in one process share the last one set.
  g_service_vector = bridge->host;
  // The nothrow form lets a failed allocation come back as a return code instead of an exception
  // crossing the C interface.
  auto* st = new (std::nothrow) State;
  if (!st) return 1;
  st->record.state = st;
  // The operations differ in their parameters, and the table stores them as plain pointers. The
  // caller must cast each entry back to its exact signature; changing an operation's parameters
  // means changing the caller too.
  st->methods[kPostfitClose] = reinterpret_cast<void*>(op_close);
  st->methods[kPostfitTakeStatements] = reinterpret_cast<void*>(op_take_statements);
  st->methods[kPostfitOptions] = reinterpret_cast<void*>(op_options);
  st->methods[kPostfitRun] = reinterpret_cast<void*>(op_run);
  st->methods[kPostfitItem] = reinterpret_cast<void*>(op_item);
  st->methods[kPostfitGroupReset] = reinterpret_cast<void*>(op_group_reset);
  st->methods[kPostfitStore] = reinterpret_cast<void*>(op_store);
  st->methods[kPostfitStart] = reinterpret_cast<void*>(op_start);
  // The table lives inside the State and is valid until op_close.
  bridge->methods = st->methods;
  bridge->model = &st->record;
  bridge->output = &st->output;
  // The optional result is set to null on success; the operations are reached through
  // bridge->methods.
  if (out) *out = nullptr;
  return 0;
}
