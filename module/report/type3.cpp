// Type 3 analysis of effects: one Wald test per effect of the model from the
// per-effect results of the bordered sweep.
#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/model/design_records.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/report/report_fields.h"

using namespace report;

namespace {
// Prints the Type 3 table with one row for each effect block in the model. For each block the name
// goes into r.label and its three stored results into the buffer from chisq_row, and add_row then
// sends the row. The results must already be in r.type3_wald_results, and nothing is printed when
// the table is absent or no block is in the model.
bool mixes_class(const DesignFunction& fn) {
  return fn.class_count > 1 || (fn.class_count == 1 && fn.continuous_count > 0);
}
}  // namespace

void print_type3_analysis(ProcedureContext* c) {
  ReportFields& r = *c->report;
  if (r.model_anova_table == nullptr) return;
  double* row = chisq_row(c);
  bool any_mixed = false;
  // This looks at all blocks, even those outside the model, and affects only the label; title and
  // template depend on the blocks actually printed.
  for (int32_t e = 0; e < block_count(c); ++e) any_mixed = any_mixed || mixes_class(block(c, e));
  HostString* label = host_make_label_string(0, any_mixed ? (c->any_stepping || c->roc_requests ? 1220 : 1219) : 615);
  bool any = false, model_anova = false;
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e)) continue;
    any = true;
    model_anova = model_anova || mixes_class(block(c, e));
  }
  if (!any) return;
  OutputObject* title = nullptr;
  if (model_anova) {
    title = create_title(c, host_make_label_string(372, 1218));
    // The flag limits the log note to one issue while it stays set; the title is still made for
    // each table.
    if (!r.type3_note_shown) host_issue_message(372, 1218);
    r.type3_note_shown = 1;
  }
  OutputAttribute extra[1];
  item_host_string(&extra[0], ATTR_LABEL, label);
  start_output(c, r.model_anova_table, model_anova ? "Vrel.Pelkanor.ModelANOVA" : "Vrel.Pelkanor.Type3Analysis", 1,
               extra);
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e)) continue;
    std::string_view name = block_name(c, e);
    put_padded_text(r.label, kReportLabelBuffer, name.data(), static_cast<int64_t>(name.size()));
    const double* triple = r.type3_wald_results + 3 * static_cast<int64_t>(e);
    row[0] = triple[0];
    row[1] = triple[1];
    row[2] = triple[2];
    // The cast drops fractions, so a third value below 1 also blanks the first cell.
    if (static_cast<int64_t>(triple[2]) == 0) row[0] = missing();
    add_row(r.model_anova_table);
  }
  finish_output(c, r.model_anova_table, title);
}
