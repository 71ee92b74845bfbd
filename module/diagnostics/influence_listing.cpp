// The influence listing: one row per observation of the last diagnostics
// pass with its case number, design values, frequency and weight, and the
// regression diagnostics, each statistic followed (on the line printer) by a
// 19-character bar that places the value on the group's range.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "module/diagnostics/diagnostics.h"
#include "module/diagnostics/diagnostics_fields.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/id_variables.h"
#include "module/frame/missing.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"

namespace {

using namespace report;

constexpr double kLargest = 1.7976931348623157e308;

// One display column: its statistic's position, signed or not, the scale
// and the unit text, and the 19-character cell bound to the table.
struct Display {
  int32_t position;
  bool is_signed;
  double range;
  char unit[16];
  char cell[24];
};

// Scale of a bar from the group's range of the statistic.
void scale_display(Display& d, double lo, double hi) {
  if (lo == kLargest && hi == -kLargest) lo = hi = 0;
  double m;
  if (d.is_signed) m = lo > 0 ? hi : hi < 0 ? -lo : std::max(hi, -lo);
  else m = hi;
  const double floor_value = d.is_signed ? 8e-05 : 0.00016;
  if (m < floor_value) {
    d.range = 0.00016;
    std::snprintf(d.unit, sizeof d.unit, "%8g", 1e-05);
    return;
  }
  d.range = d.is_signed ? 2 * m : m;
  const double u = d.range * 0.0625;
  std::snprintf(d.unit, sizeof d.unit, u >= 0.01 ? "%4g" : "%6.1e", u);
}

void fill_bar(Display& d, double x) {
  std::memcpy(d.cell, d.is_signed ? "|        |        |" : "|                 |", 19);
  d.cell[19] = '\0';
  if (is_missing_value(x)) return;
  const double unit = d.range * 0.0625;
  const double at = d.is_signed ? std::floor((d.range / 2 + x) / unit + 1.5) : std::floor(x / unit + 1.5);
  const auto column = static_cast<int32_t>(std::clamp(at, 0.0, 18.0));
  d.cell[column] = '*';
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

}  // namespace

void print_influence_listing(ProcedureContext* c, int32_t W) {
  const DiagnosticsFields* g = last_diagnostics(c);
  if (g == nullptr || g->count == 0 || c->root_output == nullptr) return;
  const int32_t P = g->parameters;
  const int32_t R = g->record_doubles;
  const FitFields& f = *c->fit;
  MemoryPool* pool = c->by_pool ? c->by_pool : c->step_pool;
  double* row = c->observation_statistics_row;
  // Design values of the slopes, then frequency and weight.
  auto* values = static_cast<double*>(alloc_or_stop(pool, int64_t{8} * (P + 2), 0));
  auto in_model = [&](int32_t j) { return f.flag_strings == nullptr || f.flag_strings[j] < '2'; };

  // The displayed statistics in column order.
  const bool graphics = false;
  auto* displays = static_cast<Display*>(alloc_or_stop(pool, static_cast<int64_t>(sizeof(Display)) * (12 + P), 0));
  int32_t shown = 0;
  struct Stat {
    int32_t bit;
    const char* name;
    int32_t label_catalogue, label;
    int32_t position;
    bool is_signed;
  };
  const Stat before[] = {
      {0x10, "ResChi", 0, 206, kDiagResChi, true},       {0x100, "ResDev", 0, 207, kDiagResDev, true},
      {0x20, "HatDiag", 0, 208, kDiagHat, false},        {0x800, "StdResChi", 0, 1172, kDiagStdResChi, true},
      {0x1000, "StdResDev", 0, 1178, kDiagStdResDev, true}, {0x1000, "ResLik", 0, 1182, kDiagResLik, true}};
  const Stat after[] = {{0x100, "C", 0, 132, 10 + P + kDiagC, false},
                        {0x100, "CBar", 0, 134, 10 + P + kDiagCbar, false},
                        {0x40, "DifDev", 0, 136, 10 + P + kDiagDifDev, false},
                        {0x40, "DifChisq", 0, 138, 10 + P + kDiagDifChisq, false}};

  OutputObject* t = create_table(c, "Influence", label0(153));
  add_column(t, COLUMN_NUMBER, "CaseNum", label0(97), 0, &row[kDiagCase]);
  // The ID values, labelled by the ID variables' names.
  char* id_text = nullptr;
  if (g->id_width > 0 && g->id_texts != nullptr) {
    const IdVariableSet* ids = c->id_variables;
    std::string names;
    for (int32_t i = 0; i < ids->count; ++i) {
      if (i > 0) names += ' ';
      names.append(ids->descriptors[i]->name, static_cast<size_t>(ids->descriptors[i]->name_length));
    }
    id_text = static_cast<char*>(alloc_or_stop(pool, g->id_width + 1, 0));
    add_column(t, COLUMN_TEXT, "_ID", host_make_string(names.c_str(), static_cast<int64_t>(names.size())), g->id_width,
               id_text, "IDVariable");
  }
  add_column(t, COLUMN_NUMBER, "_FREQ_", label0(945), 0, &values[P], "genextra");
  add_column(t, COLUMN_NUMBER, "_WEIGHT_", label0(922), 0, &values[P + 1], "genextra");
  if (W & 0x2)
    for (int32_t j = c->intercept_count; j < P; ++j)
      if (in_model(j) && c->parameter_status[j] != '0') {
        const std::string name(parameter_name(c, j));
        std::string label(parameter_label(c, j));
        if (trimmed(label).empty()) label = name;
        add_column(t, COLUMN_NUMBER, host_make_string(name.c_str(), static_cast<int64_t>(name.size())),
                   host_make_string(label.c_str(), static_cast<int64_t>(label.size())), 0, &values[j], "gen0");
      }
  if (W & 0x8) add_column(t, COLUMN_NUMBER, "EstProb", label0(203), 0, &row[kDiagProb], "genextra");
  if (W & 0x4) {
    add_column(t, COLUMN_NUMBER, "XBeta", label0(201), 0, &row[10 + P + kDiagXbeta]);
    add_column(t, COLUMN_NUMBER, "StdXBeta", label0(202), 0, &row[10 + P + kDiagStdXbeta]);
  }
  auto statistic = [&](const char* name, HostString* label, int32_t position, bool is_signed, const char* role) {
    add_column(t, COLUMN_NUMBER, host_make_string(name, -1), label, 0, &row[position], role);
    if (graphics) return;
    Display& d = displays[shown++];
    d.position = position;
    d.is_signed = is_signed;
    scale_display(d, g->minima[position], g->maxima[position]);
    char header[48];
    std::snprintf(header, sizeof header, "(1 unit = %s)", trimmed(d.unit).c_str());
    std::string display = std::string(name) + "Display";
    add_column(t, COLUMN_TEXT, host_make_string(display.c_str(), -1), host_make_string(header, -1), 19, d.cell,
               "gen2");
  };
  for (const Stat& s : before)
    if (W & s.bit) statistic(s.name, label0(s.label), s.position, s.is_signed, nullptr);
  if (W & 0x80) {
    for (int32_t j = 0; j < P; ++j) {
      if (!in_model(j) || c->parameter_status[j] != '1') continue;
      const std::string name(parameter_name(c, j));
      const std::string column = trimmed(name) + "DfBeta";
      char label[300];
      host_get_message_text(label, sizeof label, 372, 102, static_cast<int32_t>(name.size()), name.c_str());
      statistic(column.c_str(), host_make_string(label, -1), kDiagDfbeta + j, true, "gen1");
    }
  }
  for (const Stat& s : after)
    if (W & s.bit) statistic(s.name, label0(s.label), s.position, s.is_signed, nullptr);
  end_columns(t);

  start_output(c, t, "Vrel.Pelkanor.Influence");
  for (int64_t i = 0; i < g->count; ++i) {
    std::memcpy(row, g->records + i * R, sizeof(double) * static_cast<size_t>(R));
    std::memcpy(values, g->design_values + i * P, sizeof(double) * static_cast<size_t>(P));
    values[P] = g->frequencies[i];
    values[P + 1] = g->weights[i];
    if (id_text) std::memcpy(id_text, g->id_texts + i * g->id_width, static_cast<size_t>(g->id_width));
    for (int32_t k = 0; k < shown; ++k) fill_bar(displays[k], row[displays[k].position]);
    add_row(t);
  }
  finish_output(c, t);
  if (id_text) free_from_pool(pool, id_text);
  free_from_pool(pool, displays);
  free_from_pool(pool, values);
}
