// The CovB and CorrB tables: the covariance matrix of the estimates of the
// parameters in the model (and its correlations), sent to the output manager
// as one packed symmetric matrix each. A singular parameter keeps its row
// and column, filled with missing values.
#include "module/fit/covariance_tables.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "platform/output.h"

namespace {

// Flags '0' and '1' count as in the model, '2' and above as out; with no flag string every
// parameter is in.
bool in_model(const FitFields* f, int32_t i) { return f->flag_strings == nullptr || f->flag_strings[i] <= '1'; }

void emit_matrix(ProcedureContext* c, bool correlations, double* block, int32_t count, void* labels) {
  const char* path = correlations ? (c->survey_design ? "Vrel.Surveypelkanor.CorrB" : "Vrel.Pelkanor.CorrB")
                                  : (c->survey_design ? "Vrel.Surveypelkanor.CovB" : "Vrel.Pelkanor.CovB");
  // The correlation call fills all 16 slots and the covariance call 15, as it skips item 393.
  // Another item needs a larger array.
  OutputAttribute it[16];
  int32_t n = 0;
  // Static because an item carries its address, which thus stays valid after the return.
  static int32_t four = 4;
  item_host_string(&it[n++], ATTR_TEMPLATE, host_make_string(path, -1));
  item_host_string(&it[n++], ATTR_NAME, host_make_string(correlations ? "CorrB" : "CovB", -1));
  item_host_string(&it[n++], ATTR_LABEL, host_make_label_string(0, correlations ? 70 : 69));
  set_item(&it[n++], ATTR_MATRIX_VALUES, ITEM_VALUES)->value.pointer = block;
  item_int(&it[n++], 278, correlations ? 7 : 8);
  item_int(&it[n++], ATTR_ROWS, count);
  item_int(&it[n++], ATTR_COLUMNS, count);
  item_counted_text(&it[n++], ATTR_STORAGE, correlations ? "sf" : "sb", 2);
  if (correlations) set_item(&it[n++], 393, ITEM_INT_POINTER)->value.pointer = &four;
  item_pointer(&it[n++], ATTR_MATRIX_DATA, labels);
  item_pointer(&it[n++], ATTR_COLUMN_LABELS, labels);
  item_int(&it[n++], ATTR_LINE_KIND, 2);
  item_host_string(&it[n++], 267, host_make_label_string(0, correlations ? 242 : 241));
  item_int(&it[n++], 280, 1);
  item_int(&it[n++], 366, 1);
  item_host_string(&it[n++], 394, host_make_label_string(0, 240));
  send_object_message(c->root_output, MSG_EMIT_MATRIX, n, it);
}

}  // namespace

// Builds the packed lower triangle in the fit's second matrix, sends it as CovB, then rescales it
// in place for CorrB.
int32_t print_covb_corrb(ProcedureContext* c, const double* covariance) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count, k = c->intercept_count;
  const char* status = c->parameter_status;
  const double dot = missing_dot();
  double* block = f->second_matrix;
  int32_t slopes = 0;
  for (int32_t i = k; i < p; ++i) slopes += in_model(f, i);
  int32_t count;
  // Under STRATA the tables are labelled by the conditional label list:
  // the names of the parameters that appear, in order.
  std::vector<ParameterNameRecord> conditional_list;
  if (c->conditional && f->parameter_names) {
    for (int32_t i = 0; i < p; ++i)
      if (in_model(f, i)) conditional_list.push_back(f->parameter_names[i]);
  }
  // Points into the local vector, so it is good only until this function returns; both tables are
  // sent before that.
  ParameterNameRecord* conditional_labels = conditional_list.empty() ? nullptr : conditional_list.data();
  if (slopes == p - k && !c->noint) {
    count = p;
    // Copies the triangle plus p + 1 border values: for p = 3, 6 + 4 = 10 doubles, so both blocks
    // must hold that many.
    std::memcpy(block, covariance, sizeof(double) * (static_cast<size_t>(p) * (p + 3) / 2 + 1));
    for (int64_t i = 0; i < p; ++i)
      for (int64_t j = 0; j <= i; ++j)
        if (status[i] == '0' || status[j] == '0') block[i * (i + 1) / 2 + j] = dot;
  } else {
    // Packs the kept rows and columns together. With p = 4 and parameter 2 out, row 3 is read at
    // 6, 7 and 9 and written at 3, 4 and 5.
    int64_t at = 0;
    for (int32_t i = 0; i < p; ++i) {
      if (!in_model(f, i)) continue;
      for (int32_t j = 0; j <= i; ++j) {
        if (!in_model(f, j)) continue;
        block[at++] = (status[i] == '0' || status[j] == '0')
                          ? dot
                          : covariance[static_cast<int64_t>(i) * (i + 1) / 2 + j];
      }
    }
    count = slopes + k;
    // Mirrors the shift of the active names in fit_model: one intercept dropped for an ordinal
    // response with equal slopes, otherwise all of them. With k = 3 and 2 slopes that gives 4 or
    // 2.
    if (c->noint) count = c->ordinal_response && !c->unequal_slopes ? slopes + k - 1 : slopes;
  }
  if (count <= 0) {
    if (c->covb) host_issue_message(372, 11);
    if (c->corrb) host_issue_message(372, 401);
    return 0;
  }
  void* labels = conditional_labels       ? static_cast<void*>(conditional_labels)
                 : f->active_names ? static_cast<void*>(f->active_names)
                                   : static_cast<void*>(f->parameter_names);
  if (c->covb) emit_matrix(c, false, block, count, labels);
  if (!c->corrb) return 0;
  auto at = [&](int64_t r, int64_t col) -> double& { return block[r * (r + 1) / 2 + col]; };
  // Only off-diagonal cells change here, since later rows still read the variances on the
  // diagonal. Variances 4 and 9 with covariance 3 give 3 / (2 * 3) = 0.5.
  for (int64_t r = 0; r < count; ++r) {
    const double dr = at(r, r);
    for (int64_t q = 0; q < r; ++q) {
      const double dq = at(q, q);
      if (is_missing_value(dr) || is_missing_value(dq)) {
        at(r, q) = dot;
        continue;
      }
      // A negative variance is clamped to 0, and a zero one yields a missing correlation instead
      // of a division by zero.
      const double sr = std::sqrt(std::fmax(0.0, dr)), sq = std::sqrt(std::fmax(0.0, dq));
      at(r, q) = (sr > 0 && sq > 0) ? at(r, q) / (sr * sq) : dot;
    }
  }
  // Runs last because it destroys the variances; a singular parameter's diagonal stays missing.
  for (int64_t r = 0; r < count; ++r)
    if (!is_missing_value(at(r, r))) at(r, r) = 1.0;
  emit_matrix(c, true, block, count, labels);
  return 0;
}
