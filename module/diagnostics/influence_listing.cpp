// The influence listing: one row per observation of the last diagnostics
// pass with its case number, design values, frequency and weight, and the
// regression diagnostics, each statistic followed (on the line printer) by a
// 19-character bar that places the value on the group's range.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "module/diagnostics/diagnostics.h"
#include "module/frame/message_word.h"
#include "module/diagnostics/diagnostics_fields.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/id_variables.h"
#include "module/frame/missing.h"
#include "module/model/data_access.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"

namespace {

using namespace report;

// Builds the influence table in two stages. First the columns are declared, each bound to the
// address of a buffer; then, for every observation, the buffers are refilled from the stored pass
// and one row is added. The request word decides which column groups exist, and the same order
// holds for each row. Bars are scaled once, from the group's minima and maxima, while their
// columns are declared, and drawn anew per row. Bound buffers must therefore stay where they are
// until the table is finished.
constexpr double kLargest = 1.7976931348623157e308;

// One display column: its statistic's position, signed or not, the scale
// and the unit text, and the 19-character cell bound to the table.
struct Display {
  int32_t position;
  bool is_signed;
  // Span of values that the bar's 17 inner positions cover: twice the largest magnitude when
  // signed, the maximum itself when not.
  double range;
  char unit[16];
  // Holds the 19 characters and the terminator that fill_bar puts at index 19.
  char cell[24];
};

// Scale of a bar from the group's range of the statistic.
void scale_display(Display& d, double lo, double hi) {
  // Untouched starting values mean that no observation had this statistic; a zero range then takes
  // the smallest scale below.
  if (lo == kLargest && hi == -kLargest) lo = hi = 0;
  double m;
  // Largest magnitude on either side of zero, so that a signed bar stays symmetric: lo = -4 and hi
  // = 3 give 4.
  if (d.is_signed) m = lo > 0 ? hi : hi < 0 ? -lo : std::max(hi, -lo);
  else m = hi;
  // Keeps the range at 0.00016 or more, which also prevents a division by zero in fill_bar when
  // all values are 0. One unit is then 0.00016 / 16 = 1e-05, the text written below.
  const double floor_value = d.is_signed ? 8e-05 : 0.00016;
  if (m < floor_value) {
    d.range = 0.00016;
    std::snprintf(d.unit, sizeof d.unit, "%8g", 1e-05);
    return;
  }
  d.range = d.is_signed ? 2 * m : m;
  // Seventeen positions have sixteen steps between them, hence 1/16 of the range. A signed range
  // of 8 gives a unit of 0.5.
  const double u = d.range * 0.0625;
  std::snprintf(d.unit, sizeof d.unit, u >= 0.01 ? "%4g" : "%6.1e", u);
}

// Redraws the whole cell, so no star of the preceding row remains. A missing value leaves the
// empty frame.
void fill_bar(Display& d, double x) {
  std::memcpy(d.cell, d.is_signed ? "|        |        |" : "|                 |", 19);
  d.cell[19] = '\0';
  if (is_missing_value(x)) return;
  const double unit = d.range * 0.0625;
  // Adding 1.5 before the floor rounds to the nearest step and skips the left border. For a signed
  // range of 8 (unit 0.5), x = 1 gives 10 + 1.5, column 11; x = 0 falls on the middle mark at 9,
  // and -4 and 4 on columns 1 and 17.
  const double at = d.is_signed ? std::floor((d.range / 2 + x) / unit + 1.5) : std::floor(x / unit + 1.5);
  // Values off the scale land on a border, which keeps the index inside the 19 characters.
  const auto column = static_cast<int32_t>(std::clamp(at, 0.0, 18.0));
  d.cell[column] = '*';
}

// Cuts blanks at both ends; a text of blanks only becomes empty, which the label test in the
// listing relies on.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

std::string influence_dfbeta_column_name(std::string_view parameter, int32_t name_limit, bool upper_case) {
  const auto n = static_cast<int32_t>(parameter.size());
  // A limit of zero or less counts as 32.
  const int32_t L = name_limit > 0 ? name_limit : 32;
  std::string name;
  // The suffix shrinks to the room left. With a limit of 32, a 26-character name takes all of
  // "DfBeta", a 30-character one only "Df"; from 31 on the name itself is cut to 30, so the result
  // never exceeds the limit.
  if (n < L - 1) {
    const std::string suffix = upper_case ? "DFBETA" : "DfBeta";
    name = std::string(parameter) + suffix.substr(0, static_cast<size_t>(std::min(L - n, 6)));
  } else {
    name = std::string(parameter.substr(0, static_cast<size_t>(std::max(L - 2, 0)))) + (upper_case ? "DF" : "Df");
  }
  return name;
}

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
  // Without flag strings each parameter counts as being in the model.
  auto in_model = [&](int32_t j) { return f.flag_strings == nullptr || f.flag_strings[j] < '2'; };

  // With graphics the statistics are plotted: no bars, and the labels of
  // the plots.
  const bool graphics = c->graphics_enabled != 0;
  const bool up = c->uppercase_names != 0;
  auto cased = [&](const char* mixed) { return up ? upper(mixed) : std::string(mixed); };
  // At most 6 + P + 4 statistics get a bar, so 12 + P entries suffice. The array is allocated at
  // full size up front because the table binds to the cells inside it and they may not move.
  auto* displays = static_cast<Display*>(alloc_or_stop(pool, static_cast<int64_t>(sizeof(Display)) * (12 + P), 0));
  int32_t shown = 0;
  struct Stat {
    int32_t bit;
    const char* name;
    int32_t label_catalogue, label;
    int32_t position;
    bool is_signed;
  };
  // Statistics that stand before the DFBETAs, in column order. StdResDev and ResLik share bit
  // 0x1000, so they appear together.
  const Stat before[] = {
      {0x10, "ResChi", 0, 206, kDiagResChi, true},       {0x100, "ResDev", 0, 207, kDiagResDev, true},
      {0x20, "HatDiag", 0, graphics ? 433 : 208, kDiagHat, false},
      {0x800, "StdResChi", 0, 1172, kDiagStdResChi, true},
      {0x1000, "StdResDev", 0, 1178, kDiagStdResDev, true}, {0x1000, "ResLik", 0, 1182, kDiagResLik, true}};
  // These positions lie behind the P DFBETAs and so depend on the parameter count.
  const Stat after[] = {{0x100, "C", 372, 132, 10 + P + kDiagC, false},
                        {0x100, "CBar", 0, graphics ? 436 : 134, 10 + P + kDiagCbar, false},
                        {0x40, "DifDev", 0, 136, 10 + P + kDiagDifDev, false},
                        {0x40, "DifChisq", 0, 138, 10 + P + kDiagDifChisq, false}};

  OutputAttribute extra{};
  item_int(&extra, ATTR_TAG_333, 100);
  OutputObject* t = create_table(c, "Influence", label0(153), 1, &extra);
  // The bars' header over the display columns, when they are shown.
  OutputAttribute dyn[4];
  // The attributes go in name and value pairs; with graphics the space is 0 and the header empty,
  // as no bar columns follow.
  item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("valueSpace", -1));
  item_int(&dyn[1], ATTR_DYNAMIC_VALUE, graphics ? 0 : 1);
  item_host_string(&dyn[2], ATTR_DYNAMIC_NAME, host_make_string("valueHeader", -1));
  item_host_string(&dyn[3], ATTR_DYNAMIC_VALUE, graphics ? host_make_string("", 0) : host_make_message_string(372, 79));
  send_object_message(t, MSG_SET_DYNAMIC, 4, dyn);
  if (W & 0x1) add_column(t, COLUMN_NUMBER, cased("CaseNum").c_str(), label0(97), 0, &row[kDiagCase]);
  // The ID values, labelled by the ID variables' names.
  char* id_text = nullptr;
  if (g->id_width > 0 && g->id_texts != nullptr) {
    const IdVariableSet* ids = c->id_variables;
    std::string names;
    // The names are joined by single blanks, as the ID values are in id_texts, so the heading
    // reads like the cells.
    for (int32_t i = 0; i < ids->count; ++i) {
      if (i > 0) names += ' ';
      names.append(ids->descriptors[i]->name, static_cast<size_t>(ids->descriptors[i]->name_length));
    }
    id_text = static_cast<char*>(alloc_or_stop(pool, g->id_width + 1, 0));
    add_column(t, COLUMN_TEXT, "_ID", host_make_string(names.c_str(), static_cast<int64_t>(names.size())), g->id_width,
               id_text, "IDVariable");
  }
  // Whether the observation took part in the fit (its response, weight and
  // frequency usable): 1, else 0.
  double fitted = 0;
  // Bound to a local variable that the row loop sets before each add_row.
  add_column(t, COLUMN_NUMBER, cased("_FittedObservation").c_str(), nullptr, 0, &fitted, "genextra");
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
  if (W & 0x8) add_column(t, COLUMN_NUMBER, cased("EstProb").c_str(), label0(203), 0, &row[kDiagProb], "genextra");
  if (W & 0x4) {
    add_column(t, COLUMN_NUMBER, cased("XBeta").c_str(), label0(201), 0, &row[10 + P + kDiagXbeta]);
    add_column(t, COLUMN_NUMBER, cased("StdXBeta").c_str(), label0(202), 0, &row[10 + P + kDiagStdXbeta]);
  }
  // The response columns: its formatted value (twice, by the response's
  // name and as _OUTCOME), the level's ordered position (1 for the event)
  // and, for the DPC plot, the leading characters that tell the levels
  // apart.
  const DesignVariable* response = c->response_variable;
  // Events/trials input has no single response level per observation, so these columns are left
  // out for it.
  const bool response_columns = (W & 0x200) && !c->events_trials && response && response->descriptor;
  char* response_text = nullptr;
  double response_index = 0;
  HostString* response_character = nullptr;
  int32_t r_width = 0, c_width = 0;
  if (response_columns) {
    const ModelVariableInfo* v = response->descriptor;
    // A type 1 variable without a format gets 8; otherwise the format width applies, held between
    // 1 and the width of the stored level texts.
    r_width = v->type == 1 && !v->has_format ? 8 : std::max(1, std::min(v->has_format ? v->format_width : response->formatted_width, response->formatted_width));
    if (r_width <= 1) c_width = r_width;
    else if (response->level_count <= 1 || !response->level_texts) c_width = 1;
    else {
      // Counts the characters that the first two level texts share and keeps one more: "case" and
      // "control" share "c", so two characters are kept, "ca" and "co".
      int32_t common = 0;
      while (common < response->formatted_width && response->level_texts[0][common] == response->level_texts[1][common]) ++common;
      c_width = 1 + common;
    }
    response_text = static_cast<char*>(alloc_or_stop(pool, r_width + 1, 0));
    const std::string name(v->name, static_cast<size_t>(v->name_length));
    HostString* name_string = host_make_string(name.c_str(), static_cast<int64_t>(name.size()));
    add_column(t, COLUMN_TEXT, name_string, nullptr, r_width, response_text, "genextra");
    add_column(t, COLUMN_TEXT, "_OUTCOME", name_string, r_width, response_text, "genextra");
    add_column(t, COLUMN_NUMBER, "_INDEX", nullptr, 0, &response_index, "genextra");
    if (c->plot_request & 0x100)
      add_column(t, COLUMN_HOST_STRING, "_CHARACTER", name_string, 0, &response_character, "genextra", c_width);
  }
  // Adds the numeric column of one statistic and, without graphics, its bar column right after it.
  // The display entry it takes is the one the row loop fills, so shown has to advance once per
  // bar.
  auto statistic = [&](const std::string& name, const std::string& display_name, HostString* label,
                       int32_t position, bool is_signed, const char* role) {
    add_column(t, COLUMN_NUMBER, host_make_string(name.c_str(), -1), label, 0, &row[position], role);
    if (graphics) return;
    Display& d = displays[shown++];
    d.position = position;
    d.is_signed = is_signed;
    scale_display(d, g->minima[position], g->maxima[position]);
    char header[48];
    std::snprintf(header, sizeof header, "(1 unit = %s)", trimmed(d.unit).c_str());
    add_column(t, COLUMN_TEXT, host_make_string(display_name.c_str(), -1), host_make_string(header, -1), 19, d.cell,
               "gen2");
  };
  for (const Stat& s : before)
    if (W & s.bit) statistic(cased(s.name), cased(s.name) + (up ? "DISPLAY" : "Display"), label0(s.label), s.position, s.is_signed, nullptr);
  if (W & 0x80) {
    for (int32_t j = 0; j < P; ++j) {
      // Stricter than the design columns above, which accept any status but '0': a DFBETA column
      // needs '1'.
      if (!in_model(j) || c->parameter_status[j] != '1') continue;
      const std::string name = trimmed(std::string(parameter_name(c, j)));
      const std::string column = influence_dfbeta_column_name(name, c->host_name_length, up);
      char label[300];
      host_get_message_text(label, sizeof label, 372, graphics ? 434 : 102, static_cast<int32_t>(name.size()),
                            name.c_str());
      statistic(column, name + (up ? "DFBETADISPLAY" : "DfbetaDisplay"), host_make_string(label, -1),
                kDiagDfbeta + j, true, "gen1");
    }
  }
  // C keeps its own label with graphics too: the plots' "Bubble Size" is
  // only the title of its plot.
  for (const Stat& s : after)
    if (W & s.bit)
      statistic(cased(s.name), cased(s.name) + (up ? "DISPLAY" : "Display"),
                s.label_catalogue == 372 ? label372(s.label) : label0(s.label), s.position, s.is_signed, nullptr);
  end_columns(t);

  start_output(c, t, "Vrel.Pelkanor.Influence");
  for (int64_t i = 0; i < g->count; ++i) {
    // Copies into the bound row rather than pointing at the record, since the columns keep the
    // addresses they were declared with.
    std::memcpy(row, g->records + i * R, sizeof(double) * static_cast<size_t>(R));
    std::memcpy(values, g->design_values + i * P, sizeof(double) * static_cast<size_t>(P));
    values[P] = g->frequencies[i];
    values[P + 1] = g->weights[i];
    if (id_text) std::memcpy(id_text, g->id_texts + i * g->id_width, static_cast<size_t>(g->id_width));
    // A missing plotted statistic marks an observation that took no part in the fit.
    fitted = is_missing_value(row[10 + P + kDiagPlotted]) ? 0.0 : 1.0;
    if (response_columns) {
      const double level = row[17 + P];
      // Blanks and a missing index are set first, so a missing or out-of-range level shows an
      // empty response instead of the one from the row before.
      std::memset(response_text, ' ', static_cast<size_t>(r_width));
      response_text[r_width] = '\0';
      response_index = missing_dot();
      std::string leading;
      if (!is_missing_value(level) && level >= 0 && level < response->level_count && response->level_texts) {
        const auto l = static_cast<int32_t>(level);
        const std::string text = trimmed(std::string(response->level_texts[l], static_cast<size_t>(response->formatted_width)));
        std::memcpy(response_text, text.data(), whole_characters(text, static_cast<size_t>(r_width)));
        // The map turns the stored level into its ordered position, counted from 0; adding 1 makes
        // the first ordered level 1. Without a map the stored order is used.
        response_index = 1 + (f.category_map ? f.category_map[l] : l);
        leading = text.substr(0, static_cast<size_t>(c_width));
      }
      response_character = host_make_string(leading.c_str(), static_cast<int64_t>(leading.size()));
    }
    // Has to come after the row copy, whose values it reads, and before add_row, which takes the
    // cells.
    for (int32_t k = 0; k < shown; ++k) fill_bar(displays[k], row[displays[k].position]);
    add_row(t);
  }
  finish_output(c, t);
  // The buffers are released only after finish_output because the table's columns are bound to
  // them.
  if (id_text) free_from_pool(pool, id_text);
  if (response_text) free_from_pool(pool, response_text);
  free_from_pool(pool, displays);
  free_from_pool(pool, values);
}
