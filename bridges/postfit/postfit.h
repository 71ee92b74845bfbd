// The post-fitting bridge's own view of a fitted model and of the statements
// it runs on it: the model copied from the module's hand-off (or read back
// from a model store), the parsed ESTIMATE, LSMEANS, LSMESTIMATE, SLICE and
// STORE statements, the linear combinations they ask for with their Wald
// statistics, and the item store file with its loader.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/postfit_bridge.h"

namespace postfit {

struct ClassVariable {
  std::string name;
  std::vector<std::string> levels;
};
struct Covariate {
  std::string name;
  double mean = 0;
};
struct Effect {
  std::string name;
  int32_t first = 0, columns = 0;
  std::vector<int32_t> classes, covariates;
  int32_t cells = 0;
  std::vector<double> coded;   // cells x columns; empty for a constructed effect
  // Shared slope given by values: columns x functions multipliers (function
  // fastest); empty when the effect has none.
  std::vector<double> multipliers;
  // The first effect of a split constructed effect: that effect's name and
  // the number of effects (this one and those after it) it spans.
  std::string split_name;
  int32_t split_count = 1;
};

// A fitted model: codes, parameters and their covariance (packed lower
// triangle), and what the post-fitting statements need of the design.
struct Model {
  int32_t distribution = 4, link = 2;
  double alpha = 0.05;
  int32_t intercepts = 1, functions = 1, glm = 0;
  bool stratified = false;     // conditional fit: no intercepts in the linear predictor
  std::vector<std::string> names, labels;
  std::string response;
  std::vector<std::string> response_levels;
  std::vector<ClassVariable> classes;
  std::vector<Covariate> covariates;
  std::vector<Effect> effects;
  std::vector<double> beta, covariance;
  std::vector<double> proportions;
  // Null vectors of the design over the parameters (see PostfitModel) with
  // the allowance beside each entry (empty: none), and the module's
  // evaluation of a constructed effect's columns at a value of its variable
  // (null when not available, as for a model read from a store).
  std::vector<std::vector<double>> dependencies, allowances;
  bool dependencies_given = false;  // the fit's own (none for a model read from a store)
  int32_t (*effect_columns_at)(void*, int32_t, double, double*) = nullptr;
  void* effect_columns_context = nullptr;
  int32_t size() const { return static_cast<int32_t>(beta.size()); }
  double cov(int32_t i, int32_t j) const {
    if (i < j) std::swap(i, j);
    return covariance[static_cast<size_t>(i) * (i + 1) / 2 + j];
  }
};

// Copies the module's description (the estimates and covariance come apart).
Model model_from_description(const PostfitModel& description);

// ---- statements ------------------------------------------------------------
struct Option {
  std::string name;     // upper case
  std::string value;    // text after "=", upper case unless quoted
  bool has_value = false;
  std::string sub;      // the parenthesized text after a value: ADJUST=SIMULATE(NSAMP=..), DIFF=CONTROL('..')
};
// One row of ESTIMATE or LSMESTIMATE: a label and coefficients per effect.
struct Term {
  std::string effect;   // as written
  std::vector<double> values;
};
struct Row {
  std::string label;
  std::vector<Term> terms;        // ESTIMATE
  std::vector<double> values;     // LSMESTIMATE
  double divisor = 1;
};
// An EFFECTPLOT statement: its plot type, definitions and options.
struct EffectPlotAt {
  std::string variable;
  int32_t kind = 0;               // 0 numbers, 1 quoted texts, 2 ALL, 3 REF, 4 statistics (codes in numbers)
  std::vector<double> numbers;
  std::vector<std::string> texts;
};
struct EffectPlotSpec {
  std::string type;               // FIT, SLICEFIT, INTERACTION, ... or empty
  std::vector<std::string> x, y, sliceby, plotby;
  std::vector<EffectPlotAt> at;
  int32_t at_continuous = -1;     // AT MEAN|MAX|MIN|MIDRANGE: 0..3 (-1 not given)
  int32_t at_class = -1;          // AT REF 0, AT ALL 1 (-1 not given)
  std::vector<Option> options;    // every other option as written
};
struct Statement {
  std::string keyword;            // ESTIMATE, LSMEANS, LSMESTIMATE, SLICE, STORE, CODE, EFFECTPLOT, ...
  std::string text;               // as captured
  std::vector<std::string> effects;  // LSMEANS, LSMESTIMATE, SLICE
  std::vector<Row> rows;
  std::vector<Option> options;
  std::vector<std::pair<std::string, double>> at;  // AT var=value
  std::vector<std::pair<std::string, std::string>> at_levels;  // AT var='level' (CLASS variables)
  bool at_means = false;
  std::string store_library, store_member;
  EffectPlotSpec plot;            // EFFECTPLOT
  std::string error;              // set when the text could not be read
};
// Reads one captured statement; the keyword is empty for a statement the
// bridge does not serve (PROC, MODEL, CLASS, ...).
Statement parse_statement(const std::string& text);

// ---- linear combinations -----------------------------------------------------
struct Combination {
  std::string label;
  std::vector<std::string> levels;  // LS-means: the level of each CLASS variable of the effect
  int32_t response = -1;            // LS-means of several response functions: the function
  std::vector<double> l;            // coefficients over the parameters
  // Whether l could be written (an LS-mean of an empty cell, or one that
  // averages over one, cannot), and whether l b is estimable. Combinations
  // of LS-means need each of them written and are judged on their own l.
  bool written = true;
  bool estimable = true;
  double estimate = 0, std_err = 0, z = 0, p = 0;
  // The mean of a generalized-logit LS-mean (ILINK): the probability of its
  // response level, computed from every function of its level combination.
  bool has_mu = false;
  double mu = 0, std_err_mu = 0;
};
enum : int32_t {
  kAdjustNone = 0, kAdjustBonferroni = 1, kAdjustSidak = 2, kAdjustTukey = 3, kAdjustScheffe = 4,
  kAdjustSimulate = 5, kAdjustDunnett = 6,
};
// Settings that apply to the request (options already checked).
struct Request {
  double alpha = 0.05;
  bool cl = false, exp = false, ilink = false, e = false, diff = false;
  int32_t adjust = kAdjustNone;
  bool control = false;             // DIFF=CONTROL: each LS-mean against one
  std::string control_level;        // its level text ("" the first)
  uint64_t seed = 20261;            // SEED= of the simulated adjustment
  int32_t samples = 12605;          // NSAMP= of the simulated adjustment
};
// A family's multiplicity adjustment, prepared once for its rows.
struct Adjustment {
  int32_t method = kAdjustNone;
  int32_t family = 1;               // estimable rows of the family
  int32_t means = 0;                // LS-means compared (Tukey)
  int32_t rank = 0;                 // rank of the family's covariance (Scheffe)
  std::vector<double> lambda;       // one-factor loadings (Dunnett)
  bool simulated = false;           // the maxima below give p-values and limits
  std::vector<double> maxima;       // simulated max |z|, ascending
  mutable double cached_alpha = -1, cached_critical = 0;
};
// The options a post-fitting statement accepts (ESTIMATE, LSMEANS,
// LSMESTIMATE, SLICE; AT where it reads one), as the statement reference
// lists them; empty for another keyword. Any other option refuses the
// statement by name.
const std::vector<std::string>& accepted_options(const std::string& keyword);
// Fills estimate, standard error, z and two-sided p of each combination.
void evaluate(const Model& m, std::vector<Combination>* rows);
// Limits of estimate +- z(1 - alpha/2) * std_err.
void limits(const Combination& r, double alpha, double* lower, double* upper);
// Prepares the adjustment of a family of evaluated rows; `means` is the
// number of LS-means compared. A Dunnett family whose correlations are not
// of one-factor form, like SIMULATE, is simulated with the seed and samples.
std::string make_adjustment(const Model& m, const std::vector<Combination>& family, int32_t method, int32_t means,
                            uint64_t seed, int32_t samples, Adjustment* out);
// The adjusted p-value of a row with Wald statistic z, and the multiplier of
// the standard error for adjusted limits at level alpha.
double adjusted_p(const Adjustment& a, double z);
double critical_value(const Adjustment& a, double alpha);
// Inverse link at eta and its derivative (per response function of a
// cumulative model); false when the model has none (generalized logits).
bool inverse_link(const Model& m, double eta, double* mu, double* derivative);

// The number of response functions: one per intercept of a cumulative
// model, one per logit of a generalized-logit model (also under NOINT).
int32_t response_functions(const Model& m);
// Per effect, 1 when each column has one parameter shared by the response
// functions, or the number of functions when each column has one per
// function (function fastest); a message when the layout is not either.
std::string parameter_strides(const Model& m, std::vector<int32_t>* stride);
// The index of the model effect named `name` (case-insensitive, spaces and
// the order of crossed names as written), -1 when none; "INTERCEPT" is -2.
int32_t find_effect(const Model& m, const std::string& name);
// The first effect of the split constructed effect named `name`, -1 when
// none.
int32_t find_split(const Model& m, const std::string& name);
// Whether L b is estimable: whether L is orthogonal to every dependence of
// the fit, each product judged against the sum of its terms (the module's
// rule); for a model read from a store, under less-than-full-rank coding,
// whether L lies in the span of the design rows of the coding (always true
// otherwise).
bool estimable(const Model& m, const std::vector<double>& l);
// A basis of the estimable part of the span of the rows: the combinations
// of them that estimable() accepts (none when no combination is).
std::vector<std::vector<double>> estimable_part(const Model& m, std::vector<std::vector<double>> rows);
// ESTIMATE rows as coefficient vectors (a row that is not estimable is
// marked so), one per response function when the functions have slopes of
// their own or the row has an intercept coefficient in a model with
// several; an empty message on success.
// Too many coefficients for a CLASS main effect of a full-rank coding: the
// effect and its number of design columns (0 when not the case).
struct ColumnsNote {
  std::string effect;
  int32_t columns = 0;
};
std::string estimate_rows(const Model& m, const Statement& s, std::vector<Combination>* rows,
                          ColumnsNote* columns_note = nullptr);
// The LS-means of effect e (one per level combination of its CLASS
// variables, first variable slowest) at the covariate values given; with
// several response functions (cumulative or generalized logits) one per
// function and combination, function slowest.
// `levels` (optional) holds a level per CLASS variable that AT fixes (-1
// averaged over).
std::string lsmeans_of(const Model& m, int32_t e, const std::vector<double>& covariates, std::vector<Combination>* rows,
                       const std::vector<int32_t>* levels = nullptr);
// Covariate values for a statement: the means, with AT values applied;
// `levels` (optional) receives the CLASS levels that AT fixes (-1 others).
std::string covariate_values(const Model& m, const Statement& s, std::vector<double>* values,
                             std::vector<int32_t>* levels = nullptr);
// ILINK of the LS-means of a generalized-logit model: for each level
// combination the probability of each response level,
// exp(eta_k) / (1 + sum_j exp(eta_j)), with its delta-method standard error
// from the covariance of the combination's linear predictors.
void glogit_means(const Model& m, std::vector<Combination>* rows);
// Pairwise differences of LS-means (i < j), or with `control` >= 0 each
// other LS-mean minus that one; only LS-means of the same response function
// are compared (`control` indexes the LS-means of the first function).
std::vector<Combination> differences(const Model& m, const std::vector<Combination>& means, int32_t control = -1);
// Wald chi-square of the joint hypothesis L b = 0 and its degrees of freedom
// (the rank of L V L').
void joint_test(const Model& m, const std::vector<std::vector<double>>& l, double* chisq, int32_t* df);

// ---- model store --------------------------------------------------------------
// The text of a store holding every group's model (the host writes it to
// the file, replacing it atomically).
std::string store_text(const std::vector<Model>& groups, const std::string& label);
// Reads a store of store_text's text; an empty message on success.
std::string read_store(const std::string& path, std::vector<Model>* groups, std::string* label);

}  // namespace postfit
