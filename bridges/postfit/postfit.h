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
};

// A fitted model: codes, parameters and their covariance (packed lower
// triangle), and what the post-fitting statements need of the design.
struct Model {
  int32_t distribution = 4, link = 2;
  double alpha = 0.05;
  int32_t intercepts = 1, functions = 1, glm = 0;
  std::vector<std::string> names, labels;
  std::string response;
  std::vector<std::string> response_levels;
  std::vector<ClassVariable> classes;
  std::vector<Covariate> covariates;
  std::vector<Effect> effects;
  std::vector<double> beta, covariance;
  std::vector<double> proportions;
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
struct Statement {
  std::string keyword;            // ESTIMATE, LSMEANS, LSMESTIMATE, SLICE, STORE, CODE, EFFECTPLOT, ...
  std::string text;               // as captured
  std::vector<std::string> effects;  // LSMEANS, LSMESTIMATE, SLICE
  std::vector<Row> rows;
  std::vector<Option> options;
  std::vector<std::pair<std::string, double>> at;  // AT var=value
  bool at_means = false;
  std::string store_library, store_member;
  std::string error;              // set when the text could not be read
};
// Reads one captured statement; the keyword is empty for a statement the
// bridge does not serve (PROC, MODEL, CLASS, ...).
Statement parse_statement(const std::string& text);

// ---- linear combinations -----------------------------------------------------
struct Combination {
  std::string label;
  std::vector<std::string> levels;  // LS-means: the level of each CLASS variable of the effect
  std::vector<double> l;            // coefficients over the parameters
  bool estimable = true;
  double estimate = 0, std_err = 0, z = 0, p = 0;
};
// Settings that apply to the request (options already checked).
struct Request {
  double alpha = 0.05;
  bool cl = false, exp = false, ilink = false, e = false, diff = false;
  int32_t adjust = 0;               // 0 none, 1 Bonferroni, 2 Sidak
};
// Fills estimate, standard error, z and two-sided p of each combination.
void evaluate(const Model& m, std::vector<Combination>* rows);
// Limits of estimate +- z(1 - alpha/2) * std_err.
void limits(const Combination& r, double alpha, double* lower, double* upper);
// Adjusted p-value and the alpha of adjusted limits for `family` comparisons.
double adjusted_p(double p, int32_t family, int32_t method);
double adjusted_alpha(double alpha, int32_t family, int32_t method);
// Inverse link at eta and its derivative; false when the model has none
// (several response functions).
bool inverse_link(const Model& m, double eta, double* mu, double* derivative);

// The index of the model effect named `name` (case-insensitive, spaces and
// the order of crossed names as written), -1 when none; "INTERCEPT" is -2.
int32_t find_effect(const Model& m, const std::string& name);
// Whether L b is estimable: under less-than-full-rank coding, whether L lies
// in the span of the model's design rows (always true otherwise).
bool estimable(const Model& m, const std::vector<double>& l);
// ESTIMATE rows as coefficient vectors (a row that is not estimable is
// marked so); an empty message on success.
std::string estimate_rows(const Model& m, const Statement& s, std::vector<Combination>* rows);
// The LS-means of effect e (one per level combination of its CLASS
// variables, first variable slowest) at the covariate values given.
std::string lsmeans_of(const Model& m, int32_t e, const std::vector<double>& covariates, std::vector<Combination>* rows);
// Covariate values for a statement: the means, with AT values applied.
std::string covariate_values(const Model& m, const Statement& s, std::vector<double>* values);
// Pairwise differences of LS-means (i < j).
std::vector<Combination> differences(const Model& m, const std::vector<Combination>& means);
// Wald chi-square of the joint hypothesis L b = 0 and its degrees of freedom
// (the rank of L V L').
void joint_test(const Model& m, const std::vector<std::vector<double>>& l, double* chisq, int32_t* df);

// ---- model store --------------------------------------------------------------
// Writes every group's model to the file (replacing it atomically); an empty
// message on success.
std::string write_store(const std::string& path, const std::vector<Model>& groups, const std::string& label);
// Reads a store written by write_store; an empty message on success.
std::string read_store(const std::string& path, std::vector<Model>* groups, std::string* label);

}  // namespace postfit
