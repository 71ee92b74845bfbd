// ROC plots: the ROC curve of the fitted model drawn from the points of the
// last association pass (the same points that OUTROC= receives), and the
// overlay of several curves. Each curve's points go to the host as a graph
// data object; the graph names it and the "Graphics.ROC" template draws it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "module/assessment/assessment.h"
#include "module/assessment/assessment_fields.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/graphics/graph.h"

namespace {

// Point-label column of the ROC identification code.
const char* roc_id_column(int32_t code, bool have_id) {
  switch (code) {
    case 1: return "_THINPROB_";
    case 2: return "_THINCASENUM_";
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: return "_THIN_";
    case 11: return have_id ? "_THINID_" : nullptr;
    default: return nullptr;
  }
}

int32_t roc_id_note(int32_t code) {
  static const int32_t notes[] = {0, 1202, 1203, 1204, 1205, 1210, 0, 1206, 1207, 1208, 1209};
  return code >= 1 && code <= 10 ? notes[code] : 0;
}

struct PointColumns {
  std::vector<double> v[7];
};

void collect_point(void* data, const double* point) {
  auto* p = static_cast<PointColumns*>(data);
  for (int j = 0; j < 7; ++j) p->v[j].push_back(point[j]);
}

}  // namespace

HostString* write_roc_curve_data(ProcedureContext* c, const char* name) {
  PointColumns walked;
  walk_roc_points(c, collect_point, &walked);
  // The curve starts at (0, 0): no observation is classified as an event.
  PointColumns p;
  if (!walked.v[0].empty()) {
    const double origin[7] = {missing_dot(), 0, walked.v[1][0] + walked.v[2][0], 0, walked.v[3][0] + walked.v[4][0], 0, 0};
    collect_point(&p, origin);
  }
  for (int j = 0; j < 7; ++j) p.v[j].insert(p.v[j].end(), walked.v[j].begin(), walked.v[j].end());
  static const char* const names[7] = {"_PROB_", "_POS_", "_FALNEG_", "_FALPOS_", "_NEG_", "_SENSIT_", "_1MSPEC_"};
  GraphDataColumn columns[7];
  for (int j = 0; j < 7; ++j) columns[j] = GraphDataColumn{names[j], false, 0, p.v[j].data()};
  return write_graph_data(c->root_output, name, 7, columns, static_cast<int64_t>(p.v[0].size()));
}

void emit_roc_plots(ProcedureContext* c, int32_t mode) {
  if (!c->graphics_enabled || !(c->plot_request & 0x1) || !c->root_output) return;
  GraphObject* g = create_procedure_graph(c->root_output, 372, 825);
  if (!g) return;
  GraphSetters& s = *g->setters;
  const int32_t k = c->fit->roc_statement;
  if (k != 0 && mode != 0) {
    destroy_graph_object(g);
    return;
  }
  s.set_graph_name(g, hs("ROCCurve"));
  const bool have_id = c->id_variables != nullptr;
  if (const char* column = roc_id_column(c->roc_id_code, have_id)) dyn_text(g, "_ROCID", column);
  if (const int32_t note = roc_id_note(c->roc_id_code))
    dyn_text(g, "_ROCIDNOTE", host_make_message_string(372, 1201, host_make_label_string(372, note)));
  if (k == 0 && mode == 0) {
    s.set_graph_data_object(g, write_roc_curve_data(c, "ROCCurveData"), 0);
    HostString* title = host_make_message_string(372, 891, static_cast<int32_t>(c->model_label_length), c->model_label);
    s.set_graph_title(g, title);
    s.set_graph_label(g, title);
    s.set_graph_description(g, host_make_label_string(0, 1054));
    dyn_number(g, "_cValue", c->assessment->last_area);
    g->renderers->render_graph(g, hs("Graphics.ROC"));
  }
  clear_dynamics(g);
  destroy_graph_object(g);
}

void emit_roc_overlay(ProcedureContext* c, HostString** curves, int32_t count, HostString* title,
                      HostString* description) {
  // A curve that produced no plot data is left out; fewer than two curves
  // draw no overlay.
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i)
    if (curves[i]) curves[n++] = curves[i];
  if (n < 2 || !c->graphics_enabled || !c->root_output) return;
  GraphObject* g = create_procedure_graph(c->root_output, 372, 825);
  if (!g) return;
  GraphSetters& s = *g->setters;
  s.set_graph_name(g, hs("ROCOverlay"));
  s.set_graph_title(g, title);
  s.set_graph_label(g, title);
  s.set_graph_description(g, description);
  s.set_overlay_objects(g, curves, n);
  s.set_overlay_name_1(g, hs("PhantomROCAll"));
  s.set_overlay_name_2(g, hs("PhantomROCAll"));
  g->renderers->render_graph(g, hs("Graphics.ROCOverlay"));
  clear_dynamics(g);
  destroy_graph_object(g);
}

namespace {

// A kept curve of the group as a graph data object, labelled with the
// curve's label (the overlay's legend shows it).
HostString* write_kept_curve(ProcedureContext* c, const RocCurve& curve, int32_t number) {
  if (curve.point_count <= 0) return nullptr;
  char name[32];
  std::snprintf(name, sizeof name, "ROCCurveData%d", number);
  const GraphDataColumn columns[3] = {{"_PROB_", false, 0, curve.probability},
                                      {"_SENSIT_", false, 0, curve.sensitivity},
                                      {"_1MSPEC_", false, 0, curve.one_minus_specificity}};
  return write_graph_data(c->root_output, name, 3, columns, curve.point_count,
                          host_make_string(curve.label, curve.label_length));
}

}  // namespace

void emit_roc_statement_curve(ProcedureContext* c) {
  if (!c->graphics_enabled || !(c->plot_request & 0x1) || !c->root_output) return;
  int32_t count = 0;
  const RocCurve* curves = roc_curves(c, &count);
  if (count == 0 || c->fit->roc_statement == 0) return;
  const RocCurve& curve = curves[count - 1];
  GraphObject* g = create_procedure_graph(c->root_output, 372, 825);
  if (!g) return;
  GraphSetters& s = *g->setters;
  s.set_graph_name(g, hs("ROCCurve"));
  const bool have_id = c->id_variables != nullptr;
  if (const char* column = roc_id_column(c->roc_id_code, have_id)) dyn_text(g, "_ROCID", column);
  if (const int32_t note = roc_id_note(c->roc_id_code))
    dyn_text(g, "_ROCIDNOTE", host_make_message_string(372, 1201, host_make_label_string(372, note)));
  s.set_graph_data_object(g, write_kept_curve(c, curve, count), 0);
  HostString* title = host_make_message_string(372, 891, static_cast<int32_t>(curve.label_length), curve.label);
  s.set_graph_title(g, title);
  s.set_graph_label(g, title);
  s.set_graph_description(g, host_make_label_string(0, 1054));
  dyn_number(g, "_cValue", curve.area);
  g->renderers->render_graph(g, hs("Graphics.ROC"));
  clear_dynamics(g);
  destroy_graph_object(g);
}

void emit_roc_comparison_overlay(ProcedureContext* c) {
  if (!c->graphics_enabled || !(c->plot_request & 0x1) || !c->root_output) return;
  int32_t count = 0;
  const RocCurve* curves = roc_curves(c, &count);
  if (count < 2) return;
  std::vector<HostString*> names(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) names[static_cast<size_t>(i)] = write_kept_curve(c, curves[i], i + 1);
  emit_roc_overlay(c, names.data(), count, host_make_label_string(0, 919), host_make_label_string(0, 1055));
}
