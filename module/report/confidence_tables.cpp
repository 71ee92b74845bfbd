// Definitions of the confidence-limit tables of one reported fit: the
// parameter limits of CLPARM= (profile likelihood, Wald), the odds-ratio
// limits of CLODDS= and the odds-ratio estimates of UNITS alone. They bind to
// the shared numeric row and to the parameter-estimate layout (row text,
// effect text) of the same fit; the confidence-limit printer fills the rows.
#include <algorithm>
#include <cstring>

#include "module/frame/oddsratio_requests.h"
#include "module/model/design_records.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/report/report_fields.h"

using namespace report;

namespace {

// The Response column of a model with several response functions; its
// width, 0 when the table has none.
int32_t add_response_column(ProcedureContext* c, OutputObject* t) {
  if (!c->unequal_slopes || c->intercept_count < 2 || !c->response_variable || !c->response_variable->descriptor)
    return 0;
  int32_t width = 1;
  for (int32_t j = 0; j < c->intercept_count; ++j)
    width = std::max(width, static_cast<int32_t>(response_level_text(c, j).size()));
  ReportFields& r = *c->report;
  r.response_text_width = width;
  const ModelVariableInfo* d = c->response_variable->descriptor;
  add_column(t, COLUMN_TEXT, host_make_string(d->name, d->name_length), nullptr, width, r.response_text);
  return width;
}

}  // namespace

OutputObject* define_clparm_table(ProcedureContext* c, int32_t profile, double alpha, double* row) {
  EstimateTables& tables = c->report->estimate_tables;
  const double pct = 100.0 * (1.0 - alpha);
  OutputObject* t = create_table(c, profile ? "ClparmPL" : "CLparmWald", host_make_message_string(372, profile ? 426 : 427, pct));
  add_column(t, COLUMN_TEXT, "Parameter", nullptr, tables.variable_width, tables.row_text);
  add_response_column(c, t);
  int32_t at = tables.variable_width;
  for (int32_t q = 0; q < tables.class_value_count; ++q) {
    if (tables.class_value_widths[q] > 0)
      add_column(t, COLUMN_TEXT, host_make_format_string("ClassVal%i", -1, q), host_make_message_string(372, 1071, q + 1),
                 tables.class_value_widths[q], tables.row_text + at, "GenericClassValue");
    at += tables.class_value_widths[q];
  }
  add_column(t, COLUMN_NUMBER, "Estimate", nullptr, 0, &row[0]);
  add_column(t, COLUMN_NUMBER, "LowerCL", host_make_message_string(372, profile ? 471 : 473, pct), 0, &row[5]);
  add_column(t, COLUMN_NUMBER, "UpperCL", host_make_message_string(372, profile ? 472 : 474, pct), 0, &row[6]);
  end_columns(c, t);
  return t;
}

OutputObject* define_clodds_table(ProcedureContext* c, int32_t profile, int32_t combined, double alpha, double* row) {
  EstimateTables& tables = c->report->estimate_tables;
  const double pct = 100.0 * (1.0 - alpha);
  HostString* label = combined ? label0(328) : host_make_message_string(372, profile ? 424 : 425, pct);
  OutputAttribute extra[1];
  item_host_string(&extra[0], static_cast<uint16_t>(310), combined ? label0(328) : host_make_message_string(372, profile ? 424 : 425, pct));
  OutputObject* t = create_table(c, combined ? "OddsEst" : profile ? "CLoddsPL" : "CLoddsWald", label, 1, extra);
  const int32_t width = combined ? std::max(tables.effect_name_width, 1) : tables.effect_width;
  add_column(t, COLUMN_TEXT, "Effect", nullptr, width, tables.effect_text);
  const int32_t response_width = add_response_column(c, t);
  add_column(t, COLUMN_NUMBER, "Unit", label0(428), 0, &row[0]);
  add_column(t, COLUMN_NUMBER, "OddsRatioEst", label0(321), 0, &row[1]);
  // With the odds-ratio plot the table also carries the plot's values and
  // texts of each row, hidden in the listing.
  const bool plot = c->graphics_enabled && (c->plot_request & 0x200);
  if (plot) add_column(t, COLUMN_NUMBER, "OddsRatioEstDisplay", label0(321), 0, &row[7], "Generic");
  if (!combined) {
    HostString* lower = host_make_message_string(372, profile ? 475 : 477, pct);
    HostString* upper = host_make_message_string(372, profile ? 476 : 478, pct);
    add_column(t, COLUMN_NUMBER, "LowerCL", lower, 0, &row[2]);
    add_column(t, COLUMN_NUMBER, "UpperCL", upper, 0, &row[3]);
    if (c->orpvalue) add_column(t, COLUMN_NUMBER, "pValue", label0(538), 0, &row[8]);
    if (c->bbeta_or2) add_column(t, COLUMN_NUMBER, "PctChangeInOdds", label0(1224), 0, &row[9]);
    if (plot && c->cl_options && c->cl_options->oddsratio_limits) {
      add_column(t, COLUMN_NUMBER, "LowerCLDisplay", lower, 0, &row[5], "Generic");
      add_column(t, COLUMN_NUMBER, "UpperCLDisplay", upper, 0, &row[6], "Generic");
    }
  }
  if (plot) {
    ReportFields& r = *c->report;
    r.plot_effect_label = r.plot_statistics = r.plot_at = r.plot_unit = nullptr;
    r.plot_effect_lines[0] = r.plot_effect_lines[1] = nullptr;
    add_column(t, COLUMN_HOST_STRING, "_EffectLabel", label0(1144), 0, &r.plot_effect_label, "Generic",
               width + response_width + 18);
    if (c->orplot_horizontalstat)
      add_column(t, COLUMN_HOST_STRING, "_OR_Stats", label0(1145), 0, &r.plot_statistics, "Generic", 23);
    // TYPE=VERTICALBLOCK: the plot's label in two lines.
    if (c->orplot_type == 2) {
      add_column(t, COLUMN_HOST_STRING, "_AT", nullptr, 0, &r.plot_at, "Generic", width);
      add_column(t, COLUMN_HOST_STRING, "_UNIT", nullptr, 0, &r.plot_unit, "Generic", width + 9);
      add_column(t, COLUMN_HOST_STRING, "_Effect1", nullptr, 0, &r.plot_effect_lines[0], "Generic",
                 width + response_width + 2);
      add_column(t, COLUMN_HOST_STRING, "_Effect2", nullptr, 0, &r.plot_effect_lines[1], "Generic", width);
    }
  }
  end_columns(c, t);
  return t;
}
