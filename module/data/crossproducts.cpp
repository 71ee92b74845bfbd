// One pass over the input rows: each usable observation adds
// scale x frequency x weight times v v' to a packed matrix, v being the
// intercept indicators followed by the design row.
#include "module/data/crossproducts.h"

#include "module/data/input_readers.h"
#include "module/data/pass_support.h"
#include "module/numeric/packed.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"

using namespace data_pass;

// Rebuilds the packed crossproduct matrix by rereading the input rows, freeing the matrix of an
// earlier call first, and keeps the new one with its order in the pass fields after the work row
// is released.
void accumulate_design_crossproducts(ProcedureContext* c, int32_t single_intercept) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  const int32_t u = c->intercept_count;
  const int32_t k = c->slope_column_count;
  int32_t m = 1;
  if (single_intercept == 0 && (c->ordinal_response || (c->model_code == 5 && c->common_slopes))) m = u;
  const int64_t q = static_cast<int64_t>(m) + k;
  if (d->crossproducts != nullptr) free_from_pool(c->step_pool2, d->crossproducts);
  // The packed triangle of order q takes q(q+1)/2 doubles: two intercept places and three design
  // columns give q = 5 and 15 doubles.
  d->crossproducts = q * (q + 1) / 2 > 0 ? take_array<double>(c->step_pool2, q * (q + 1) / 2) : nullptr;
  d->crossproduct_order = static_cast<int32_t>(q);
  double* work = take_array<double>(c->step_pool2, static_cast<int64_t>(u) + c->record_doubles + m);
  c->read_first = read_first_observation;
  c->read_next = read_next_observation;
  f->reader_mode = 1;
  f->weight_times_frequency = 1;
  // Under NOINT the m leading places are not set to 1 but still count in q, so column positions
  // stay the same.
  if (!c->noint)
    for (int32_t i = 0; i < m; ++i) work[i] = 1.0;
  // The reader fills the record directly behind the indicators, so work itself serves as the
  // vector v and no row is copied.
  double* record = work + m;
  const double scale = f->weight_scale != 0 ? f->weight_scale : 1.0;
  for (int32_t r = c->read_first(c, record, f->response_values); r >= 0;
       r = c->read_next(c, record, f->response_values)) {
    // A positive code marks a row that was read but is not usable; only a negative one ends the
    // loop.
    if (r != 0) continue;
    const double w = scale * record[f->weight_slot];
    record[f->weight_slot] = w;
    if (d->crossproducts != nullptr) add_scaled_outer_product_packed(work, static_cast<int32_t>(q), w, d->crossproducts);
  }
  free_from_pool(c->step_pool2, work);
}
