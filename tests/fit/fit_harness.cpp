// The model-fitting harness: context fields, work arrays and in-memory
// readers that stand in for the data pass of one BY group.
#include "tests/fit/fit_harness.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "host/output/output.h"
#include "host/output/report.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/fit/driver.h"
#include "module/fit/intercept_only.h"
#include "module/fit/likelihood.h"
#include "module/fit/link_functions.h"
#include "module/data/work_arrays.h"
#include "module/fit/parameter_arrays.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/numeric/links.h"
#include "module/numeric/normal.h"
#include "tests/support/host_fixture.h"
#include "module/data/fit_fields.h"
#include "tests/support/test_context.h"

namespace fit_test {
namespace {

// Builds by hand the context that the fitting code works on, so that a model can be fitted to a
// vector of observations without running a data pass. The Harness constructor sets options, link
// functions, record layout, level totals and work arrays; fit() then runs the intercept-only model
// and the full model, which pull records through the two reader callbacks. The readers get no
// harness argument and find theirs through g_current, so one harness is current at a time.
// InMemory swaps those readers for buffered ones, and the CSV loaders at the end supply sample
// data.
Harness* g_current = nullptr;

// Copies the next observation into rec by the slot numbers in FitFields; a slot of -1 means the
// record has no such field. Returns -1 at the end of the data with rec untouched, otherwise 0.
// Each x needs at least slope_column_count values.
int32_t read_record(ProcedureContext* c, double* rec) {
  Harness* h = g_current;
  if (h->position >= h->data.size()) return -1;
  const Obs& o = h->data[h->position++];
  const FitFields& f = *c->fit;
  const int32_t m = c->slope_column_count;
  for (int32_t j = 0; j < m; ++j) rec[j] = o.x[static_cast<size_t>(j)];
  if (f.offset_slot >= 0) rec[f.offset_slot] = o.offset;
  rec[f.frequency_slot] = o.freq;
  rec[f.weight_slot] = f.weight_times_frequency ? o.weight * o.freq : o.weight;
  rec[f.response_slot] = o.response;
  if (f.trials_slot >= 0) rec[f.trials_slot] = o.trials;
  if (f.stratum_slot >= 0) rec[f.stratum_slot] = o.stratum;
  // position has already moved on, so observation numbers start at 1.
  if (f.observation_slot >= 0) rec[f.observation_slot] = static_cast<double>(h->position);
  return 0;
}
int32_t first_reader(ProcedureContext* c, double* rec, void*) {
  // Rewinding here lets the data be read any number of times; with no observations the first read
  // already returns -1.
  g_current->position = 0;
  return read_record(c, rec);
}
int32_t next_reader(ProcedureContext* c, double* rec, void*) { return read_record(c, rec); }

template <typename T>
T* zeroed(MemoryPool* pool, int64_t n) {
  // A count of zero still gets one element, so a model without slopes has valid pointers. The
  // memory belongs to the pool and goes with it.
  return static_cast<T*>(pool_alloc_zeroed(pool, static_cast<int64_t>(sizeof(T)) * (n > 0 ? n : 1)));
}

// Reads a file of examples/ into rows of cells, dropping the header line. Cells are split at every
// comma, without quoting, and an empty last cell is lost. A file that can't be opened gives no
// rows.
std::vector<std::vector<std::string>> read_csv(const std::string& name) {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/examples/" + name);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace

Harness::Harness(const Layout& layout, std::vector<Obs> d) : data(std::move(d)), layout_(layout) {
  qor_test::install_host();
  host::output::reset_run();
  host::output::set_listing_enabled(false);
  c_ = new_test_context();
  g_current = this;
  ProcedureContext* c = c_;
  std::memcpy(c->procedure_name, "PELKANOR", 8);
  c->procedure_name_length = 8;
  // Output manager.
  OutputObject* manager = qor_test::create_output_manager(area_);
  c->root_output = manager;

  // The destructor releases both pools: fit_pool holds the estimates and likelihood work arrays,
  // by_pool the record block, response maps and level totals.
  c->fit_pool = host_create_pool(0, 1024, 0x1006);
  c->by_pool = host_create_pool(0, 1024, 2);
  const int32_t k = layout.intercepts, m = layout.slopes, p = k + m;
  c->intercept_count = k;
  c->slope_column_count = m;
  c->parameter_count = p;
  c->events_trials = layout.events_trials;
  c->offset_given = layout.offset;
  c->ordinal_response = k > 1;
  // MODEL defaults.
  c->maxiter = 25;
  c->gconv = 1e-8;
  c->xconv = 1e-4;
  c->fconv = 0;
  c->singular = 1e-8;
  c->halfmax = 50;
  c->ridging = 1;
  c->nocheck = '0';
  c->estimability_check = '1';
  c->alpha = 0.05;
  // The code numbers and the three callbacks have to describe the same link; model_code is
  // link_code plus one.
  switch (layout.link) {
    case Link::kLogit:
      c->link_code = 0;
      c->model_code = 1;
      c->link_callback = logit_link_logprob;
      c->link_derivative = logit_link_derivs;
      c->inverse_link = inverse_logit;
      break;
    case Link::kProbit:
      c->link_code = 1;
      c->model_code = 2;
      c->link_callback = probit_link_logprob_safe;
      c->link_derivative = normal_link_derivs;
      c->inverse_link = compute_normal_cdf;
      break;
    case Link::kCloglog:
      c->link_code = 2;
      c->model_code = 3;
      c->link_callback = cloglog_link_logprob_safe;
      c->link_derivative = cloglog_link_derivs;
      c->inverse_link = inverse_cloglog;
      break;
  }
  // Record layout.
  FitFields* f = c->fit;
  // Slots follow the m slope columns, and optional fields take one only when present. With m = 2
  // and an offset but no trials or strata: offset 2, frequency 3, weight 4, response 5, so a
  // record is 6 doubles or 48 bytes.
  int32_t slot = m;
  f->offset_slot = layout.offset ? slot++ : -1;
  f->frequency_slot = slot++;
  f->weight_slot = slot++;
  f->response_slot = slot++;
  f->trials_slot = layout.events_trials ? slot++ : -1;
  f->stratum_slot = layout.strata ? slot++ : -1;
  f->observation_slot = layout.strata ? slot++ : -1;
  c->record_doubles = slot;
  c->record_bytes = 8 * slot;
  f->record_block = zeroed<double>(c->by_pool, slot + 1);
  f->response_values = zeroed<double>(c->by_pool, 3);
  c->read_first = first_reader;
  c->read_next = next_reader;
  f->weight_scale = 1.0;
  // Response maps: reference level last.
  const int32_t levels = layout.events_trials ? 2 : k + 1;
  f->level_count = levels;
  f->reference_level = levels - 1;
  // One allocation holds both maps, the inverse in its second half. All are the identity, so
  // responses must already be coded 0 to levels - 1.
  f->category_map = zeroed<int32_t>(c->by_pool, 2 * levels);
  f->category_inverse = f->category_map + levels;
  f->category_inverse_copy = zeroed<int32_t>(c->by_pool, levels);
  for (int32_t i = 0; i < levels; ++i) f->category_map[i] = f->category_inverse[i] = f->category_inverse_copy[i] = i;
  // Per-level totals, column standard deviations.
  f->level_weight_totals = zeroed<double>(c->by_pool, levels + 1);
  f->level_frequency_totals = zeroed<double>(c->by_pool, levels + 1);
  f->column_std = zeroed<double>(c->by_pool, m);
  std::vector<double> sum(static_cast<size_t>(m)), sum2(static_cast<size_t>(m));
  double nobs = 0;
  for (const Obs& o : data) {
    if (layout.events_trials) {
      // Level 0 counts events and level 1 the remaining trials: 3 events in 10 trials with
      // frequency 2 and weight 1 add 6 and 14.
      f->level_weight_totals[0] += o.weight * o.freq * o.response;
      f->level_weight_totals[1] += o.weight * o.freq * (o.trials - o.response);
      f->level_frequency_totals[0] += o.freq * o.response;
      f->level_frequency_totals[1] += o.freq * (o.trials - o.response);
    } else {
      // The response is used as an index without a range check.
      f->level_weight_totals[static_cast<int>(o.response)] += o.weight * o.freq;
      f->level_frequency_totals[static_cast<int>(o.response)] += o.freq;
    }
    f->total_frequency += o.freq;
    nobs += 1;
    for (int32_t j = 0; j < m; ++j) {
      sum[static_cast<size_t>(j)] += o.freq * o.x[static_cast<size_t>(j)];
      sum2[static_cast<size_t>(j)] += o.freq * o.x[static_cast<size_t>(j)] * o.x[static_cast<size_t>(j)];
    }
  }
  for (int32_t i = 0; i < levels; ++i) {
    f->level_weight_totals[levels] += f->level_weight_totals[i];
    f->level_frequency_totals[levels] += f->level_frequency_totals[i];
  }
  f->observations_used = nobs;
  for (int32_t j = 0; j < m; ++j) {
    const double n = f->total_frequency;
    const double mean = sum[static_cast<size_t>(j)] / n;
    // Standard deviation weighted by frequency, not by weight, with divisor n - 1. Values 1 and 3
    // give sums 4 and 10, mean 2 and variance (10 - 8) / 1 = 2. The maximum with 0 keeps rounding
    // in a constant column from reaching the square root as a negative.
    f->column_std[j] = std::sqrt(std::max(0.0, (sum2[static_cast<size_t>(j)] - n * mean * mean) / (n - 1)));
  }
  // Parameter arrays.
  c->estimates = zeroed<double>(c->fit_pool, p);
  // Packed lower triangle of order p + 1, one row more than there are parameters: p = 2 takes 6
  // elements.
  c->covariance = zeroed<double>(c->fit_pool, (static_cast<int64_t>(p) + 1) * (p + 2) / 2);
  SweepRequest& t = f->sweep_template;
  t.tolerance_factor = c->singular;
  t.intercept_pivots = k;
  t.slope_pivots = m;
  t.main_pivots = p;
  t.extra_rows = 1;
  grow_parameter_arrays(c, p + 1);
  std::memset(f->flag_strings, '1', static_cast<size_t>(p));
  f->sweep_control = zeroed<char>(c->by_pool, p + 1);
  // The template shares the sweep_control array, so a change made through either pointer is seen
  // by both.
  t.subset = f->sweep_control;
  f->estimate_work = zeroed<double>(c->fit_pool, 2 * p);
  f->intercept_only_estimates = zeroed<double>(c->fit_pool, p);
  f->level_work = zeroed<double>(c->fit_pool, 2 * (levels + 1));
  f->prediction_work = zeroed<double>(c->fit_pool, 2 * p);
  LoglikState* s = c->loglik;
  copy_context_to_loglik_state(c);
  s->densities = zeroed<double>(c->fit_pool, k + 1);
  s->inverse_probs = zeroed<double>(c->fit_pool, k + 1);
  s->category_sums = zeroed<double>(c->fit_pool, 2 * k + 2);
  s->cross_terms = zeroed<double>(c->fit_pool, k + static_cast<int64_t>(p) * (p + 1) / 2 + 2 * p);
}

// The pools go first because their pointers are held in the context. Pointers taken from the
// context are invalid afterwards.
Harness::~Harness() {
  host_destroy_pool(c_->fit_pool);
  host_destroy_pool(c_->by_pool);
  std::free(c_);
  g_current = nullptr;
  host::output::reset_run();
}

// The records point into the strings of names_, so the harness keeps its own copy, and a second
// call invalidates the earlier pointers.
void Harness::set_names(const std::vector<std::string>& names) {
  names_ = names;
  name_records_.assign(names_.size(), ParameterNameRecord{});
  for (size_t i = 0; i < names_.size(); ++i) {
    name_records_[i].length = static_cast<int32_t>(names_[i].size());
    name_records_[i].text = names_[i].c_str();
  }
  c_->fit->parameter_names = name_records_.data();
}

// Becomes the current harness again and copies the context anew, so options changed since
// construction take effect. The result is that of fit_model.
int32_t Harness::fit() {
  g_current = this;
  copy_context_to_loglik_state(c_);
  fit_intercept_only_model(c_);
  return fit_model(c_);
}

std::vector<double> Harness::estimates() const {
  return std::vector<double>(c_->estimates, c_->estimates + c_->parameter_count);
}

std::vector<double> Harness::std_errors() const {
  std::vector<double> se;
  // Diagonal element i of the packed triangle is at i * (i + 3) / 2: 0, 2, 5 for the first three
  // parameters.
  for (int64_t i = 0; i < c_->parameter_count; ++i) se.push_back(std::sqrt(c_->covariance[i * (i + 3) / 2]));
  return se;
}

// Grouped data for an events/trials layout with one slope; the response is the number of events.
std::vector<Obs> beetles() {
  std::vector<Obs> d;
  for (const auto& r : read_csv("beetles.csv")) {
    // dose, n, killed
    Obs o;
    o.x = {std::stod(r[0])};
    o.trials = std::stod(r[1]);
    o.response = std::stod(r[2]);
    d.push_back(o);
  }
  return d;
}

std::vector<Obs> birthwt() {
  std::vector<Obs> d;
  for (const auto& r : read_csv("birthwt.csv")) {
    Obs o;
    const std::string& race = r[3];
    // Effect coding with "other" as reference: white is (1, 0), black (0, 1) and other (-1, -1).
    const double race1 = race == "white" ? 1 : (race == "other" ? -1 : 0);
    const double race2 = race == "black" ? 1 : (race == "other" ? -1 : 0);
    o.x = {std::stod(r[1]), std::stod(r[2]), race1, race2, std::stod(r[4])};
    o.response = std::stod(r[0]);  // low = 0 is the first ordered level
    d.push_back(o);
  }
  return d;
}

// Ordinal response with three levels, so the layout needs two intercepts and six slopes; each row
// carries a frequency. An unknown satisfaction name makes at() throw.
std::vector<Obs> housing() {
  std::vector<Obs> d;
  const std::map<std::string, double> sat = {{"Low", 0}, {"Medium", 1}, {"High", 2}};
  for (const auto& r : read_csv("housing.csv")) {
    Obs o;
    o.response = sat.at(r[0]);
    // Indicator columns, where a category not named here is the reference with zeros. Medium,
    // Atrium, High gives 1 0 0 1 0 1.
    o.x = {r[1] == "Medium" ? 1.0 : 0.0, r[1] == "High" ? 1.0 : 0.0,  r[2] == "Apartment" ? 1.0 : 0.0,
           r[2] == "Atrium" ? 1.0 : 0.0, r[2] == "Terrace" ? 1.0 : 0.0, r[3] == "High" ? 1.0 : 0.0};
    o.freq = std::stod(r[4]);
    d.push_back(o);
  }
  return d;
}

// Reads all observations into one block and points the context at it. The object owns the block,
// so it must outlive every fit that uses it, and h must be the current harness.
InMemory::InMemory(Harness& h) {
  ProcedureContext* c = h.context();
  // Must be set before the records are read, since read_record then stores weight times frequency:
  // 2 and 3 give 6.
  c->fit->weight_times_frequency = 1;
  const auto n = static_cast<int64_t>(h.data.size());
  const int32_t stride = c->record_doubles;
  block.assign(static_cast<size_t>(n * stride), 0.0);
  int32_t r = c->read_first(c, block.data(), nullptr);
  for (int64_t i = 1; r >= 0 && i < n; ++i) r = c->read_next(c, block.data() + i * stride, nullptr);
  c->memory_observations = block.data();
  c->observations_in_memory = 1;
  c->pass->stored = static_cast<double>(n);
  // Replaced only now, because filling the block needs the harness readers.
  c->read_first = first_buffered_observation;
  c->read_next = next_buffered_observation;
}

}  // namespace fit_test
