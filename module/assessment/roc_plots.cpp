// ROC plots: the ROC curve of the fitted model drawn from the points of the
// last association pass (the same points that OUTROC= receives), and the
// overlay of several curves. Each curve's points go to the host as a graph
// data object; the graph names it and the "Graphics.ROC" template draws it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/assessment/assessment.h"
#include "module/assessment/assessment_fields.h"
#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/pass_support.h"
#include "module/frame/assessment_requests.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/id_variables.h"
#include "module/frame/missing.h"
#include "module/frame/roc_request.h"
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

// The note that says what labels the points: a catalogue text, or for the
// ID code the ID variables' names joined by blanks.
void add_roc_id_note(GraphObject* g, const ProcedureContext* c) {
  if (const int32_t note = roc_id_note(c->roc_id_code)) {
    dyn_text(g, "_ROCIDNOTE", host_make_message_string(372, 1201, host_make_label_string(372, note)));
    return;
  }
  const IdVariableSet* ids = c->id_variables;
  if (c->roc_id_code != 11 || ids == nullptr || ids->count < 1) return;
  std::string names;
  for (int32_t i = 0; i < ids->count; ++i) {
    const VariableDescriptor* d = ids->descriptors[i];
    if (d == nullptr) continue;
    if (!names.empty()) names += ' ';
    names.append(d->name, static_cast<size_t>(std::max<int16_t>(d->name_length, 0)));
  }
  dyn_text(g, "_ROCIDNOTE", host_make_message_string(372, 1201, host_make_string(names.c_str(), -1)));
}

// The ID text of every record the ROC pass numbered, by its case number:
// the stored observations are numbered in the order the fit reads them
// (every input row when the fit reads the input itself). Runs of blanks
// are collapsed to one.
std::vector<std::string> roc_case_id_texts(ProcedureContext* c) {
  std::vector<std::string> out;
  const IdVariableSet* ids = c->id_variables;
  const int32_t width = ids ? id_text_width(ids) : 0;
  if (width <= 0) return out;
  FitFields& f = *c->fit;
  const uint8_t fill = f.zero_fill, times = f.weight_times_frequency;
  const int32_t mode = f.reader_mode;
  f.reader_mode = c->loglik->reader_mode;
  f.zero_fill = 1;
  f.weight_times_frequency = 1;
  const bool every_row = c->read_first == read_first_observation;
  std::string text(static_cast<size_t>(width), ' ');
  double* rec = c->loglik->record;
  for (int32_t r = read_first_observation(c, rec, c->loglik->reader_aux); r >= 0;
       r = read_next_observation(c, rec, c->loglik->reader_aux)) {
    if (r > 0 && !every_row) continue;
    std::string collapsed;
    if (r == 0) {
      format_id_values(ids, text.data(), width);
      for (char ch : text)
        if (ch != ' ' || (!collapsed.empty() && collapsed.back() != ' ')) collapsed += ch;
      while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    }
    out.push_back(std::move(collapsed));
  }
  f.reader_mode = mode;
  f.zero_fill = fill;
  f.weight_times_frequency = times;
  return out;
}

struct PointColumns {
  std::vector<double> v[8];
};

void collect_point(void* data, const double* point) {
  auto* p = static_cast<PointColumns*>(data);
  for (int j = 0; j < 8; ++j) p->v[j].push_back(point[j]);
}

// The value that labels a point for the identification code (s the
// sensitivity, f 1 - specificity, pi the prior event probability).
double point_label_value(int32_t code, const PointColumns& p, size_t i, double prior) {
  const double s = p.v[5][i], f = p.v[6][i];
  const double X = p.v[1][i] + p.v[2][i], W = p.v[3][i] + p.v[4][i];
  auto ratio = [](double a, double b) { return b > 0 ? a / b : missing_dot(); };
  switch (code) {
    case 1: return p.v[0][i];
    case 2: return p.v[7][i];
    case 3: return s;
    case 4: return f;
    case 5: return ratio(p.v[2][i] + p.v[3][i], X + W);
    case 7: return ratio((1 - prior) * f, prior * s + (1 - prior) * f);
    case 8: return ratio(prior * (1 - s), prior * (1 - s) + (1 - prior) * (1 - f));
    case 9: return ratio(prior * s, prior * s + (1 - prior) * f);
    case 10: return ratio((1 - prior) * (1 - f), prior * (1 - s) + (1 - prior) * (1 - f));
    default: return missing_dot();
  }
}

// The _ROC_ text of a curve: its label and the area under it.
std::string curve_text(const char* label, size_t length, double area) {
  const HostString* text =
      host_make_message_string(372, 918, static_cast<int32_t>(label ? length : 0), label ? label : "", area);
  return text && text->text ? std::string(text->text, static_cast<size_t>(text->length)) : std::string();
}

// The label of the ID point labels: the ID variables' names joined by blanks.
HostString* id_names_label(const ProcedureContext* c) {
  const IdVariableSet* ids = c->id_variables;
  std::string names;
  for (int32_t i = 0; ids != nullptr && i < ids->count; ++i) {
    const VariableDescriptor* d = ids->descriptors[i];
    if (d == nullptr) continue;
    if (!names.empty()) names += ' ';
    names.append(d->name, static_cast<size_t>(std::max<int16_t>(d->name_length, 0)));
  }
  return host_make_string(names.data(), static_cast<int64_t>(names.size()));
}

}  // namespace

namespace {

// The curve's data object from its walked points (highest probability
// first), with the point labels of the ROC identification code. `curve`
// (the label with the area) and `group` (the curve's number) fill _ROC_ and
// _GROUP_; `ids` replaces the fitted data's ID texts (by case number) when
// given.
HostString* write_point_object(ProcedureContext* c, const PointColumns& walked, const char* name, HostString* label,
                               const std::string& curve, int32_t group,
                               const std::vector<std::string>* ids = nullptr) {
  // The curve starts at (0, 0): no observation is classified as an event.
  PointColumns p;
  if (!walked.v[0].empty()) {
    const double origin[8] = {1.0, 0, walked.v[1][0] + walked.v[2][0], 0, walked.v[3][0] + walked.v[4][0], 0, 0,
                              missing_dot()};
    collect_point(&p, origin);
  }
  for (int j = 0; j < 8; ++j) p.v[j].insert(p.v[j].end(), walked.v[j].begin(), walked.v[j].end());
  std::vector<GraphDataColumn> columns;
  columns.push_back(GraphDataColumn{"_PROB_", false, 0, p.v[0].data(), host_make_label_string(372, 286)});
  // Point labels, thinned: a point is labelled only where the curve turns
  // (its sensitivity differs from the previous point's and the next
  // point's 1 - specificity from its own); the origin carries none.
  const int32_t code = c->roc_id_code;
  const size_t n = p.v[0].size();
  std::vector<double> labels(n, missing_dot()), cases(n, missing_dot());
  if (code >= 1 && code <= 10 && code != 6 && n > 0) {
    const double X = p.v[1][0] + p.v[2][0], W = p.v[3][0] + p.v[4][0];
    const ClassificationRequest* r = c->classification;
    const double prior = r && r->pevent_count > 0 && r->pevent ? r->pevent[0] : X / (X + W);
    constexpr double kTurn = 1.053671212772351e-8;
    for (size_t i = 1; i < n; ++i) {
      cases[i] = p.v[7][i];
      if (!(X > 0 && W > 0)) continue;
      if (!(std::fabs(p.v[5][i] - p.v[5][i - 1]) > kTurn)) continue;
      if (i + 1 < n && !(std::fabs(p.v[6][i + 1] - p.v[6][i]) > kTurn)) continue;
      labels[i] = point_label_value(code, p, i, prior);
    }
    // The label of what labels the points (the counts' and rates' texts are
    // the procedure's, as for OUTROC=; the others the host's).
    static const int32_t thin_labels[11] = {0, 286, 122, 374, 376, 285, 0, 370, 368, 942, 943};
    const bool shared = code == 5 || code == 9 || code == 10;
    HostString* thin_label = host_make_label_string(shared ? 0 : 372, thin_labels[code]);
    if (code == 2) columns.push_back(GraphDataColumn{"_CASENUM_", false, 0, cases.data(), thin_label});
    columns.push_back(GraphDataColumn{code == 1 ? "_THINPROB_" : code == 2 ? "_THINCASENUM_" : "_THIN_", false, 0,
                                      labels.data(), thin_label});
  }
  // The ID code: the ID text of the group's first record, on the same
  // points, in a text column as wide as the longest text.
  std::vector<char> id_block;
  if (code == 11 && (ids ? !ids->empty() : c->id_variables != nullptr) && n > 0) {
    const std::vector<std::string> texts = ids ? *ids : roc_case_id_texts(c);
    const double X = p.v[1][0] + p.v[2][0], W = p.v[3][0] + p.v[4][0];
    constexpr double kTurn = 1.053671212772351e-8;
    std::vector<std::string> shown(n);
    size_t width = 1;
    for (size_t i = 1; i < n; ++i) {
      if (!(X > 0 && W > 0)) continue;
      if (!(std::fabs(p.v[5][i] - p.v[5][i - 1]) > kTurn)) continue;
      if (i + 1 < n && !(std::fabs(p.v[6][i + 1] - p.v[6][i]) > kTurn)) continue;
      const double k = p.v[7][i];
      if (!(k >= 1) || k > static_cast<double>(texts.size())) continue;
      shown[i] = texts[static_cast<size_t>(k) - 1];
      width = std::max(width, shown[i].size());
    }
    id_block.assign(n * width, ' ');
    for (size_t i = 0; i < n; ++i) std::memcpy(id_block.data() + i * width, shown[i].data(), shown[i].size());
    columns.push_back(GraphDataColumn{"_THINID_", true, static_cast<int32_t>(width), id_block.data(),
                                      id_names_label(c)});
  }
  // The curve (label and area) and its number, when an ROC plot is drawn
  // or curves are compared.
  std::vector<char> roc_block;
  std::vector<double> groups;
  if ((c->plot_request & 0x1) || (c->roc_options & 0x10)) {
    size_t width = c->model_label_length;
    for (const RocRequest* r = c->roc_requests; r != nullptr; r = r->next)
      if (r->label != nullptr) width = std::max(width, std::strlen(r->label));
    if (c->selection >= 1 && c->selection <= 3) width = std::max<size_t>(width, 10);
    width = std::max(width + 10, curve.size());
    roc_block.assign(n * width, ' ');
    for (size_t i = 0; i < n; ++i) std::memcpy(roc_block.data() + i * width, curve.data(), curve.size());
    groups.assign(n, static_cast<double>(group));
    columns.push_back(GraphDataColumn{"_ROC_", true, static_cast<int32_t>(width), roc_block.data(),
                                      host_make_label_string(0, 383)});
    columns.push_back(GraphDataColumn{"_GROUP_", false, 0, groups.data()});
  }
  columns.push_back(GraphDataColumn{"_SENSIT_", false, 0, p.v[5].data(), host_make_label_string(372, 374)});
  columns.push_back(GraphDataColumn{"_1MSPEC_", false, 0, p.v[6].data(), host_make_label_string(372, 376)});
  columns.push_back(GraphDataColumn{"_POS_", false, 0, p.v[1].data(), host_make_label_string(372, 288)});
  columns.push_back(GraphDataColumn{"_NEG_", false, 0, p.v[4].data(), host_make_label_string(372, 372)});
  columns.push_back(GraphDataColumn{"_FALPOS_", false, 0, p.v[3].data(), host_make_label_string(372, 370)});
  columns.push_back(GraphDataColumn{"_FALNEG_", false, 0, p.v[2].data(), host_make_label_string(372, 368)});
  // Predictive values and the weight of each point's group (the origin
  // stands for no group).
  std::vector<double> positive(n, missing_dot()), negative(n, missing_dot()), weight(n, missing_dot());
  for (size_t i = 0; i < n; ++i) {
    const double pos = p.v[1][i], falneg = p.v[2][i], falpos = p.v[3][i], neg = p.v[4][i];
    if (pos + falpos > 0) positive[i] = pos / (pos + falpos);
    if (neg + falneg > 0) negative[i] = neg / (neg + falneg);
    if (i > 0) weight[i] = (pos + falpos) - (p.v[1][i - 1] + p.v[3][i - 1]);
  }
  columns.push_back(GraphDataColumn{"_POSPRED_", false, 0, positive.data(), host_make_label_string(0, 942)});
  columns.push_back(GraphDataColumn{"_NEGPRED_", false, 0, negative.data(), host_make_label_string(0, 943)});
  columns.push_back(GraphDataColumn{c->weight_given ? "_WEIGHT_" : "_FREQ_", false, 0, weight.data(),
                                    host_make_label_string(0, c->weight_given ? 922 : 945)});
  return write_graph_data(c->root_output, name, static_cast<int32_t>(columns.size()), columns.data(),
                          static_cast<int64_t>(n), label);
}

// Names the ROCCurve graph of scored data and adds the point-label
// dynamics: the label column and every point shown when the points are
// labelled (by a statistic, or by ID variables the scored data set has),
// the standard points otherwise; and the note that says what labels them.
void start_roc_graph(ProcedureContext* c, GraphObject* g, bool have_id) {
  g->setters->set_graph_name(g, hs("ROCCurve"));
  const char* column = roc_id_column(c->roc_id_code, have_id);
  if (column) dyn_text(g, "_ROCID", column);
  dyn_text(g, "_SHOWID", column ? "ALL" : "STANDARD");
  if (column) add_roc_id_note(g, c);
}

}  // namespace

HostString* write_roc_curve_data(ProcedureContext* c, const char* name, HostString* label) {
  PointColumns walked;
  walk_roc_points(c, collect_point, &walked);
  return write_point_object(c, walked, name, label, curve_text(c->model_label, c->model_label_length, c->assessment->last_area), 1);
}

void emit_scored_roc_plot(ProcedureContext* c, const double* const points[8], int64_t count, const char* curve_label,
                          const char* data_set_name, int32_t name_length, double area,
                          const std::vector<std::string>* id_texts) {
  if (!c->graphics_enabled || !(c->plot_request & 0x1) || !c->root_output) return;
  GraphObject* g = create_procedure_graph(c->root_output, 372, 825);
  if (!g) return;
  PointColumns walked;
  for (int j = 0; j < 8; ++j) walked.v[j].assign(points[j], points[j] + count);
  start_roc_graph(c, g, id_texts ? !id_texts->empty() : c->id_variables != nullptr);
  GraphSetters& s = *g->setters;
  s.set_graph_data_object(g, write_point_object(c, walked, "ROCCurveData", host_make_string(curve_label, -1),
                                                curve_text(curve_label, std::strlen(curve_label), area), 1, id_texts),
                          0);
  HostString* title = host_make_message_string(372, 891, name_length, data_set_name);
  s.set_graph_title(g, title);
  s.set_graph_label(g, title);
  s.set_graph_description(g, host_make_label_string(0, 1054));
  dyn_number(g, "_cValue", area);
  g->renderers->render_graph(g, hs("Graphics.ROC"));
  clear_dynamics(g);
  destroy_graph_object(g);
}

void record_selection_step_curve(ProcedureContext* c) {
  if (!c->graphics_enabled || !(c->plot_request & 0x1) || !c->root_output || c->intercept_count != 1) return;
  if (c->selection < 1 || c->selection > 3 || c->fit->roc_statement != 0) return;
  AssessmentFields& a = *c->assessment;
  compute_roc_and_association(c, 0, nullptr);
  if (a.step_curve_count == a.step_curve_capacity) {
    const int32_t capacity = a.step_curve_capacity > 0 ? 2 * a.step_curve_capacity : 16;
    auto* grown = data_pass::take_array<HostString*>(c->step_pool, capacity);
    if (a.step_curve_count > 0) std::memcpy(grown, a.step_curves, sizeof(HostString*) * static_cast<size_t>(a.step_curve_count));
    a.step_curves = grown;
    a.step_curve_capacity = capacity;
  }
  // The legend names the step and the area under its curve.
  const int32_t step = c->fit->selection_step - 1;
  HostString* step_text = host_make_message_string(372, 239, step, a.last_area);
  const std::string label = step_text && step_text->text ? std::string(step_text->text, static_cast<size_t>(step_text->length)) : "";
  char name[40];
  std::snprintf(name, sizeof name, "ROCCurveStep%d", step);
  PointColumns walked;
  walk_roc_points(c, collect_point, &walked);
  a.step_curves[a.step_curve_count++] = write_point_object(c, walked, name, step_text, label, step + 1);
}

void emit_selection_roc_overlay(ProcedureContext* c) {
  AssessmentFields& a = *c->assessment;
  if (a.step_curve_count < 2 || c->fit->selection_step <= 1) return;
  emit_roc_overlay(c, a.step_curves, a.step_curve_count, host_make_label_string(0, 889), host_make_label_string(0, 890));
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
  add_roc_id_note(g, c);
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

// A kept curve of the group as a graph data object, with the columns of the
// model's curve; `number` fills _GROUP_ and the label with the area _ROC_
// (the overlay's legend shows it).
HostString* write_kept_curve(ProcedureContext* c, const RocCurve& curve, int32_t number) {
  if (curve.point_count <= 0) return nullptr;
  char name[32];
  std::snprintf(name, sizeof name, "ROCCurveData%d", number);
  // The kept points start with the (0, 0) corner, which the writer adds.
  const double* kept[8] = {curve.probability,     curve.positives,   curve.false_negatives,
                           curve.false_positives, curve.negatives,   curve.sensitivity,
                           curve.one_minus_specificity, curve.case_numbers};
  PointColumns walked;
  for (int j = 0; j < 8; ++j) walked.v[j].assign(kept[j] + 1, kept[j] + curve.point_count);
  return write_point_object(c, walked, name, host_make_string(curve.label, curve.label_length),
                            curve_text(curve.label, static_cast<size_t>(curve.label_length), curve.area), number);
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
  add_roc_id_note(g, c);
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
