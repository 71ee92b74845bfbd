// The influence graphs of a BY group: the diagnostics pass keeps one record
// per observation; the graphs take one array per statistic, so the records
// are laid out by column and handed to the influence plots.
#include <string>
#include <vector>

#include "module/diagnostics/diagnostics.h"
#include "module/diagnostics/diagnostics_fields.h"
#include "module/frame/context.h"
#include "module/graphics/influence_plots.h"
#include "module/report/support.h"

// Turns the records of the last diagnostics pass, one per observation, into one array per
// statistic and passes these to the influence plots. A null record set or a count of zero ends it
// before anything is built. Parameter names and membership marks are gathered alongside, one entry
// per parameter. The local vectors own what the argument structures point to, so they have to live
// until the last plot call returns.
void draw_influence_graphs(ProcedureContext* c, const DiagnosticsFields* g, int32_t unconditional) {
  if (g == nullptr || g->records == nullptr || g->count <= 0) return;
  const int64_t n = g->count;
  const int32_t p = g->parameters, stride = g->record_doubles;
  auto column = [&](int32_t position) {
    std::vector<double> values(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) values[static_cast<size_t>(i)] = g->records[i * stride + position];
    return values;
  };
  // The statistics behind the DFBETAs move with the number of parameters: with p = 3 they start at
  // 13, so C is at 13 and CBAR at 14.
  const int32_t after = kDiagDfbeta + p;
  const std::vector<double> cases = column(kDiagCase), prob = column(kDiagProb), reschi = column(kDiagResChi),
                            resdev = column(kDiagResDev), hat = column(kDiagHat), stdreschi = column(kDiagStdResChi),
                            stdresdev = column(kDiagStdResDev), reslik = column(kDiagResLik),
                            cstat = column(after + kDiagC), cbar = column(after + kDiagCbar),
                            difdev = column(after + kDiagDifDev), difchisq = column(after + kDiagDifChisq);
  std::vector<std::vector<double>> dfbetas;
  std::vector<const double*> dfbeta_columns;
  for (int32_t j = 0; j < p; ++j) dfbetas.push_back(column(kDiagDfbeta + j));
  for (const auto& d : dfbetas) dfbeta_columns.push_back(d.data());
  // Filled by position, so the order must match the structure: difchisq goes before difdev here,
  // the reverse of their order in the record.
  InfluenceArrays arrays{n,           cases.data(),     reschi.data(), resdev.data(), stdreschi.data(),
                         stdresdev.data(), reslik.data(), hat.data(),   cstat.data(),  cbar.data(),
                         difchisq.data(), difdev.data(),   prob.data(),   p > 0 ? dfbeta_columns.data() : nullptr};
  arrays.id_texts = g->id_texts;
  arrays.id_width = g->id_width;
  std::vector<std::string> names;
  std::vector<const char*> name_texts;
  std::vector<int32_t> name_lengths;
  std::string activity;
  for (int32_t j = 0; j < p; ++j) {
    names.emplace_back(report::parameter_name(c, j));
    activity += report::membership(c, j);
  }
  // The pointers are taken only once names is complete, because a vector that grows moves its
  // strings and can leave earlier c_str() results dangling.
  for (const auto& s : names) {
    name_texts.push_back(s.c_str());
    name_lengths.push_back(static_cast<int32_t>(s.size()));
  }
  const InfluenceParameters parameters{p, name_texts.data(), name_lengths.data(), c->parameter_status, activity.c_str()};
  const double c_min = g->minima ? g->minima[after + kDiagC] : 0.0;
  const double c_max = g->maxima ? g->maxima[after + kDiagC] : 0.0;
  emit_influence_plots(c, write_influence_data(c, arrays, parameters), parameters, unconditional, c_min, c_max);
}
