// Layout of the observation record and the group's parameter layout. The
// record holds the k explanatory design values, then the offset (when
// given), frequency, weight, response (level index or events) and trials
// (events/trials syntax). Every later pass reads records by the slot
// indexes left here in the context.
#include "module/data/observation_layout.h"
#include "module/model/slopes_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/data/group_cleanup.h"
#include "module/data/pass_support.h"
#include "module/data/work_arrays.h"
#include "module/frame/survey_record.h"
#include "module/frame/text.h"
#include "module/model/design_build.h"
#include "module/model/design_row.h"
#include "module/model/post_parse.h"
#include "module/model/wide_values.h"
#include "module/data/input_readers.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"

using namespace data_pass;

namespace {

bool same_text(const char* a, int32_t la, const char* b, int32_t lb) {
  if (a == nullptr || b == nullptr) return a == b;
  return compare_blank_padded_bytes(a, la, b, lb) == 0;
}

// Every CLASS variable of the group must be a CLASS variable of the step's
// master specification, and its levels must appear there in the same order.
// Gives 0, or -3 after the message naming the first variable that fails.
int32_t check_group_levels(const DesignSpec* group, const DesignSpec* master, int32_t build_result) {
  int32_t from = 0;
  for (int32_t i = 0; i < group->class_count; ++i) {
    const DesignVariable& g = group->classes[i];
    if (g.descriptor == nullptr) continue;
    int32_t found = -1;
    for (int32_t j = from; j < master->class_count; ++j) {
      const DesignVariable& m = master->classes[j];
      if (m.descriptor != nullptr && same_text(g.descriptor->name, g.descriptor->name_length, m.descriptor->name,
                                               m.descriptor->name_length)) {
        found = j;
        break;
      }
    }
    if (found < 0) {
      if (build_result == 0) host_issue_message(372, 488, g.descriptor->name_length, g.descriptor->name);
      return -3;
    }
    from = found;
    const DesignVariable& m = master->classes[found];
    int32_t next = 0;
    for (int32_t l = 0; l < g.level_count; ++l) {
      int32_t at = -1;
      for (int32_t r = next; r < m.level_count; ++r) {
        if (same_text(g.level_texts[l], g.formatted_width, m.level_texts[r], m.formatted_width)) {
          at = r;
          break;
        }
      }
      if (at < 0) {
        const int32_t number = g.order == 'D' ? 859 : g.order == 'M' ? 860 : 858;
        host_issue_message(372, number, g.descriptor->name_length, g.descriptor->name);
        return -3;
      }
      next = at + 1;
    }
  }
  return 0;
}

// The group's copy of the parsed specification, its design built on the
// group's data and its intercept function removed. Gives the build result.
int32_t build_group_specification(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  DesignObject* design = c->design;
  design->access->pool = c->by_pool;
  auto* spec = static_cast<DesignSpec*>(take(c->by_pool, sizeof(DesignSpec), true));
  d->selection_status = nullptr;
  copy_model_design(&c->specifications[1], spec);
  if (c->specifications[0].class_count == spec->class_count)
    for (int32_t j = 0; j < spec->class_count; ++j) spec->classes[j].step_levels = &c->specifications[0].classes[j];
  d->group_spec = spec;
  d->group_functions = spec->function_count > 0 ? spec->functions : nullptr;
  spec->flags |= 0x29;
  design->spec = spec;
  int32_t b = build_design(design);
  d->design_unbuilt = b != 0 ? 1 : 0;
  if (b == 0 && (c->postfit != nullptr || c->effect_statements)) build_function_tables(design, 0, nullptr);
  if (spec->total_columns > 0) {
    drop_intercept_from_effect_list(c);
  } else if (spec->function_count > 0) {
    spec->function_count -= 1;
    spec->functions += 1;
  }
  if (check_group_levels(spec, &c->specifications[0], b) != 0) {
    d->level_mismatch = 1;
    b = -3;
  }
  return b;
}

// Display width of the response levels: the widest trimmed level text other
// than the reference level, at least 8.
int32_t response_display_width(const DesignVariable* v) {
  int32_t width = 8;
  for (int32_t l = 0; l < v->level_count; ++l) {
    if (l == v->ref_index || v->level_texts == nullptr || v->level_texts[l] == nullptr) continue;
    width = std::max(width, trimmed(v->level_texts[l], v->formatted_width));
  }
  return width;
}

// What the design functions involve: 1 for continuous variables, plus 2
// for CLASS variables; 1 alone becomes 0 when no function crosses CLASS
// variables.
int32_t design_content_code(const DesignSpec* spec) {
  int32_t continuous = 0, classes = 0, crossed = 0;
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const DesignFunction& f = spec->functions[i];
    int32_t extra_continuous = 0, extra_classes = 0;
    for (int32_t e = 0; e < f.effect_count && spec->effects != nullptr; ++e) {
      const DesignEffect& effect = spec->effects[f.effects[e]];
      extra_continuous = std::max(extra_continuous, effect.continuous_count);
      const bool ordinary = effect.kind != kEffectMultimember && effect.kind != kEffectCollection;
      extra_classes = std::max(extra_classes, effect.class_count + (ordinary ? effect.continuous_count : 0));
    }
    continuous = std::max(continuous, f.continuous_count + extra_continuous);
    classes = std::max(classes, f.class_count + extra_classes);
    crossed = std::max(crossed, f.crossed_count);
  }
  int32_t code = (continuous > 0 ? 1 : 0) + (classes > 0 ? 2 : 0);
  if (code == 1 && crossed == 0) code = 0;
  return code;
}

void no_level_message(ProcedureContext* c) { host_issue_message(372, c->offset_given ? 10 : 50); }

// The records of the whole input kept in memory for the passes of the fit
// (begin_observation_store): a row's record grows with the design columns,
// so a CLASS variable with a level every few rows makes it grow as p^2.
double observation_store_bytes(ProcedureContext* c) {
  if (c->multipass || c->data_on_disk || c->by_count > 0 || c->record_bytes <= 0) return 0;
  DataSetObject* ds = input_data_set(c);
  int64_t rows = 0;
  if (ds == nullptr || host_ds_attribute(ds, kDsAttrObservations, &rows) != 0 || rows < 1) return 0;
  return static_cast<double>(rows) * c->record_bytes;
}

// The Class Level Information table prints a design column per parameter
// for every level of a CLASS main effect: levels x columns cells, which the
// host keeps as it renders the table (about this many bytes a cell).
constexpr double kPrintedCellBytes = 72;

double class_table_bytes(const ProcedureContext* c, const DesignSpec* spec, int32_t n_fun) {
  if (c->noprint) return 0;
  double cells = 0;
  for (int32_t i = 0; i < n_fun; ++i) {
    const DesignFunction& f = spec->functions[i];
    if (f.class_count == 1 && f.continuous_count == 0)
      cells += static_cast<double>(f.cell_count) * static_cast<double>(f.column_count);
  }
  return cells * kPrintedCellBytes;
}

// The ERROR of a model whose counted need passes the step's memory budget,
// naming the effect with the most parameters.
void refuse_beyond_budget(ProcedureContext* c, const DesignSpec* spec, int32_t n_fun, double need, int64_t budget) {
  const FitFields* f = c->fit;
  int32_t largest = -1;
  for (int32_t i = 0; i < n_fun; ++i)
    if (largest < 0 || f->effect_parameter_count[i] > f->effect_parameter_count[largest]) largest = i;
  const char* name = largest >= 0 && spec->functions[largest].name ? spec->functions[largest].name : "";
  host_issue_message(372, 4010, c->parameter_count, about_megabytes(need), limit_megabytes(static_cast<double>(budget)),
                     static_cast<int32_t>(std::strlen(name)), name,
                     largest >= 0 ? f->effect_parameter_count[largest] : 0);
  raise_worst_status(c, kStopMemoryExhausted);
}

}  // namespace

int32_t set_up_observation_layout(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  d->level_mismatch = 0;
  d->design_unbuilt = 0;
  int32_t b = 0;
  if (c->by_count > 0) b = build_group_specification(c);
  DesignSpec* spec = c->design->spec;
  const int32_t k = spec->total_columns;
  c->slope_column_count = k;

  // Slots of the record.
  int32_t slot = k;
  f->offset_slot = c->offset_given ? slot++ : -1;
  f->frequency_slot = slot++;
  f->weight_slot = slot++;
  f->response_slot = slot++;
  f->trials_slot = c->events_trials ? slot++ : -1;
  // A conditional analysis: the stratum slot, the observation number, and
  // behind the record (not stored) the stratum key of the row.
  d->key_size = c->conditional && c->run_frame && c->run_frame->strata ? c->run_frame->stratum_key_doubles : 0;
  f->stratum_slot = d->key_size > 0 ? slot++ : -1;
  f->observation_slot = d->key_size > 0 ? slot++ : -1;
  // A survey design keeps the stratum and cluster index of every record.
  if (SurveyRecord* survey = c->survey_design) {
    if (survey->stratum_index_column != 0) survey->stratum_index_column = slot++;
    if (survey->cluster_index_column != 0) survey->cluster_index_column = slot++;
  }
  const int32_t slots = slot;
  c->record_doubles = slots;
  c->record_bytes = 8 * slots;
  const int32_t key = d->key_size;
  d->record_block_doubles = 1 + slots + key;
  f->record_block = take_array<double>(c->by_pool, d->record_block_doubles, false);
  f->response_values = take_array<double>(c->by_pool, 1 + (c->events_trials ? 1 : 0) + (c->offset_given ? 1 : 0));
  if (c->optimizer_fit) {
    d->column_minimum = take_array<double>(c->by_pool, slots);
    d->column_maximum = take_array<double>(c->by_pool, slots);
    std::fill(d->column_minimum, d->column_minimum + slots, 1.7976931348623157e308);
    std::fill(d->column_maximum, d->column_maximum + slots, -1.7976931348623157e308);
  }
  spec->flags |= 0x20;

  // Response levels of the group.
  int32_t levels_minus_one = 1, u = 1;
  if (!c->events_trials) {
    DesignVariable* rv = c->response_index >= 0 && c->response_index < spec->class_count
                             ? &spec->classes[c->response_index]
                             : nullptr;
    c->response_variable = rv;
    const int32_t levels = rv != nullptr ? rv->level_count : 0;
    if (rv != nullptr && c->ordinal_response && levels > 2) rv->ref_index = levels - 1;
    d->plain_response = rv != nullptr && rv->descriptor != nullptr && rv->descriptor->type != 2 &&
                        !rv->descriptor->has_format;
    d->display_width = rv != nullptr ? response_display_width(rv) : 8;
    levels_minus_one = levels - 1;
    u = levels_minus_one >= 1 ? levels_minus_one : 1;
  } else {
    d->display_width = 8;
  }

  // A REF= value that is not a level of this group (message 172/394 from the
  // design build) stops the levelization before any level list is made, so
  // the response always looks empty here: the level checks below would say
  // that no observation is valid, which is false. The group is skipped on
  // the REF= message alone (and never read, even under V8BY: it has no
  // design).
  if (b == 2) {
    c->intercept_count = 0;
    raise_worst_status(c, 108);
    return -1;
  }
  if (levels_minus_one == -1) {
    c->intercept_count = 0;
    no_level_message(c);
    raise_worst_status(c, 108);
    return -1;
  }
  if (levels_minus_one == 0) {
    if (!c->noint) {
      c->intercept_count = 0;
      host_issue_message(372, 51);
      raise_worst_status(c, 108);
      return -1;
    }
    c->intercept_count = 1;
  } else {
    c->intercept_count = levels_minus_one;
    const double limit = c->max_response_levels > 0 ? c->max_response_levels : 100;
    if (levels_minus_one + 1 > limit) {
      host_issue_message(372, 1280, levels_minus_one + 1, static_cast<int32_t>(limit));
      raise_worst_status(c, 108);
      return -1;
    }
  }
  // A CLASS variable without levels (or a continuous variable without a
  // value) in this group: the design was not built, so the group cannot be
  // read. Events/trials responses reach here with no level check above.
  if (b == 1) {
    host_issue_message(372, 632);
    raise_worst_status(c, 108);
    return -1;
  }
  if (b == 6) {
    raise_worst_status(c, 108);
    return -3;
  }
  // No binning of the predicted probabilities (BINWIDTH=0) is possible
  // only with one response function; a ROC curve of the fit waives it until
  // a BY group has been read successfully.
  const bool roc_waiver = c->first_group && ((c->plot_request & 1) || c->outroc != nullptr);
  if (c->concordance_bins == 0 && c->intercept_count > 1 && !roc_waiver) {
    host_issue_message(372, 1000);
    raise_worst_status(c, kStopDataSetError);
    host_stop_procedure(kStopDataSetError, 0);
  }
  d->levels_minus_one = levels_minus_one;
  d->found_levels = c->events_trials ? 2 : levels_minus_one + 1;
  c->response_level_count = d->found_levels;

  // Parameter layout: intercepts first, then every effect's columns, each
  // repeated for the response functions when the effect has its own slopes.
  const int32_t n_fun = spec->function_count;
  f->effect_count = n_fun;
  f->column_parameter_counts = take_array<int32_t>(c->by_pool, k);
  f->effect_first_parameter = take_array<int32_t>(c->by_pool, n_fun);
  f->effect_parameter_count = take_array<int32_t>(c->by_pool, n_fun);
  f->effect_first_column = take_array<int32_t>(c->by_pool, n_fun);
  f->effect_column_count = take_array<int32_t>(c->by_pool, n_fun);
  int64_t p = u;
  for (int32_t i = 0; i < n_fun; ++i) {
    const DesignFunction& fn = spec->functions[i];
    const int32_t m = slope_copies(c->slopes_layout, c->unequal_slopes, i, u);
    for (int32_t j = 0; j < fn.column_count; ++j)
      if (fn.first_column + j >= 0 && fn.first_column + j < k) f->column_parameter_counts[fn.first_column + j] = m;
    f->effect_first_parameter[i] = static_cast<int32_t>(std::min<int64_t>(p, INT32_MAX));
    f->effect_parameter_count[i] = m * fn.column_count;
    f->effect_first_column[i] = fn.first_column;
    f->effect_column_count[i] = fn.column_count;
    p += static_cast<int64_t>(m) * fn.column_count;
  }
  const int64_t limit = c->exactonly ? 268435455 : 53687091;
  if (p > limit) {
    host_issue_message(372, 1101, static_cast<int32_t>(std::min<int64_t>(p, INT32_MAX)), static_cast<int32_t>(limit));
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  c->parameter_count = static_cast<int32_t>(p);
  d->estimates_block = take_array<double>(c->by_pool, p + 1, false);
  c->estimates = d->estimates_block;
  if (!c->exactonly || c->start_source != 0) d->start_values = take_array<double>(c->by_pool, 5 * p, false);
  if (c->firth) d->penalized_fit = take_array<double>(c->by_pool, p, false);
  if (c->exactonly) return d->level_mismatch ? -3 : 0;

  if (c->selection == 4) {
    for (int32_t i = 0; i < n_fun; ++i) {
      if (spec->functions[i].column_count > 1) {
        host_issue_message(372, 562);
        raise_worst_status(c, 108);
        return d->level_mismatch ? -3 : -1;
      }
    }
  }
  // The fit's work arrays grow as p squared: a model whose arrays would
  // outgrow the step's memory budget (typically an ID-like variable listed
  // in CLASS) is refused before any of them is taken, naming the effect with
  // the most parameters. The budget is not checked when the host cannot
  // tell it.
  if (int64_t budget = 0; host_get_memory_limit(&budget, 0) >= 0) {
    int32_t widest = -1;
    const double text = class_value_bytes(spec, nullptr, &widest);
    const double need = fit_work_bytes(c) + observation_store_bytes(c) + class_table_bytes(c, spec, n_fun) + text;
    if (need > 1024.0 * static_cast<double>(budget) && widest >= 0 && 2 * text > need) {
      // Most of the need is a CLASS variable's long values, not the fit.
      const DesignVariable& v = spec->classes[widest];
      host_issue_message(372, 4011, v.descriptor ? v.descriptor->name_length : 0, v.descriptor ? v.descriptor->name : "",
                         v.formatted_width, about_megabytes(need), static_cast<double>(budget) / 1024.0);
      raise_worst_status(c, kStopMemoryExhausted);
      return d->level_mismatch ? -3 : kStopMemoryExhausted;
    }
    if (need > 1024.0 * static_cast<double>(budget)) {
      refuse_beyond_budget(c, spec, n_fun, need, budget);
      return d->level_mismatch ? -3 : kStopMemoryExhausted;
    }
  }
  // A fit work pool left by a group whose analysis never ran is released
  // before the new one is made, so no pointer into it survives.
  if (c->fit_pool != nullptr) release_fit_work_arrays(c);
  c->fit_pool = host_create_pool(0, 1024, 0x1002);
  if (c->fit_pool == nullptr) {
    raise_worst_status(c, kStopPoolNotCreated);
    host_stop_procedure(kStopPoolNotCreated, 0);
  }
  d->selection_status = take_array<char>(c->by_pool, n_fun);
  if (c->selection >= 1 && c->selection <= 3 && c->firth) d->selection_status2 = take_array<char>(c->by_pool, n_fun);
  const char state = c->selection == 0 ? '0' : c->selection == 2 ? '1' : c->selection == 4 ? '\0' : '2';
  if (state != '\0' && n_fun > 0) std::memset(d->selection_status, state, static_cast<size_t>(n_fun));
  const int32_t work = allocate_parameter_work_arrays(c, c->fit_pool);
  if (work != 0) return d->level_mismatch ? -3 : work;
  if (spec->class_count > 0 && c->specifications != nullptr) {
    const DesignSpec* master = &c->specifications[0];
    d->level_widths = take_array<int32_t>(c->fit_pool, master->class_count);
    for (int32_t j = 0; j < master->class_count; ++j) {
      const DesignVariable& v = master->classes[j];
      int32_t w = 0;
      for (int32_t l = 0; l < v.level_count && v.level_texts != nullptr; ++l)
        w = std::max(w, trimmed(v.level_texts[l], v.formatted_width));
      d->level_widths[j] = w;
    }
  }
  if ((c->selection >= 1 && c->selection <= 3) || c->coding != 1)
    d->effect_test_space = take(c->fit_pool, element_bytes(n_fun + 1, 24), true);
  d->content_code = design_content_code(spec);
  return d->level_mismatch ? -3 : 0;
}

bool within_memory_budget(ProcedureContext* c, double extra) {
  int64_t budget = 0;
  const DesignSpec* spec = c->design != nullptr ? c->design->spec : nullptr;
  if (spec == nullptr || c->fit == nullptr || c->fit->effect_parameter_count == nullptr ||
      host_get_memory_limit(&budget, 0) < 0)
    return true;
  const double need = fit_work_bytes(c) + observation_store_bytes(c) + extra;
  if (need <= 1024.0 * static_cast<double>(budget)) return true;
  refuse_beyond_budget(c, spec, spec->function_count, need, budget);
  return false;
}
