// Test harness of the model-fitting tests: a procedure context set up the
// way the data pass and MODEL processing would leave it for one BY group,
// observation records held in memory behind the context's reader pair, the
// output manager, and loaders for the example data sets.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "module/frame/context.h"
#include "module/data/fit_fields.h"

namespace fit_test {

enum class Link { kLogit, kProbit, kCloglog };

struct Layout {
  int32_t intercepts = 1;   // k
  int32_t slopes = 0;       // m
  bool events_trials = false;
  bool offset = false;
  Link link = Link::kLogit;
  bool strata = false;      // stratum and observation-number slots
};

// One observation as the data pass would store it (before the reader
// multiplies the weight by the frequency).
struct Obs {
  std::vector<double> x;
  double response = 0;  // level index, or events
  double trials = 0;
  double freq = 1;
  double weight = 1;
  double offset = 0;
  double stratum = 0;   // with Layout::strata
};

class Harness {
 public:
  Harness(const Layout& layout, std::vector<Obs> data);
  ~Harness();
  ProcedureContext* context() { return c_; }
  // Column names for the history and gradient tables (optional).
  void set_names(const std::vector<std::string>& names);
  // Runs the intercept-only fit and the model fit as the analysis would.
  int32_t fit();
  std::vector<double> estimates() const;
  std::vector<double> std_errors() const;  // from the swept working matrix
  double neg2() const { return c_->fit->neg2_loglik; }
  double io_neg2() const { return c_->fit->intercept_only_neg2; }

  std::vector<Obs> data;
  size_t position = 0;

 private:
  Layout layout_;
  ProcedureContext* c_;
  std::vector<std::string> names_;
  std::vector<ParameterNameRecord> name_records_;
  alignas(8) unsigned char area_[64] = {};
};

// Example data sets of the repository (examples/).
std::vector<Obs> beetles();
// Binary low birth weight with age, lwt, race (effect coding) and smoke;
// response level 0 is low = 0.
std::vector<Obs> birthwt();
// Housing satisfaction with reference-coded Infl, Type, Cont and FREQ.
std::vector<Obs> housing();

// Holds a harness's records in one block behind the in-memory readers, as
// the data pass leaves them.
struct InMemory {
  std::vector<double> block;
  explicit InMemory(Harness& h);
};

}  // namespace fit_test
