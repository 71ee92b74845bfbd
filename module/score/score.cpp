// SCORE statements (see score.h). Each scored data set is bound to the
// model's variables by name once per step; for every BY group the driver
// resolves the prior probabilities, the pass reads every row, builds the
// design row through the design object, predicts, adjusts to the priors,
// computes the limits, writes the OUT= row and accumulates the fit sums from
// which the ScoreFitStat row is made.
#include "module/score/score.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "module/assessment/assessment.h"
#include "module/assessment/assessment_fields.h"
#include "module/data/fit_fields.h"
#include "module/data/pass_fields.h"
#include "module/data/response_levels.h"
#include "module/fit/prediction.h"
#include "module/frame/arithmetic_fault.h"
#include "module/frame/context.h"
#include "module/frame/dsname.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/id_variables.h"
#include "module/frame/missing.h"
#include "module/frame/output_datasets.h"
#include "module/frame/scale_record.h"
#include "module/frame/score_request.h"
#include "module/frame/text.h"
#include "module/model/design_object.h"
#include "module/model/constructed_effects.h"
#include "module/model/design_row.h"
#include "module/model/naming_support.h"
#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/normal.h"
#include "module/numeric/products.h"
#include "module/report/support.h"
#include "module/score/by_keys.h"

// Step-wide state of the SCORE statements.
struct ScoringState {
  int32_t outcome_width;   // Z: width of F_ and I_
  int32_t level_count;     // m: probability slots of OUT= (2 for events/trials)
  const char** level_texts;  // the step's response levels, trimmed
  int32_t* level_lengths;
  double fit_row[14];      // the ScoreFitStat row
  char dataset_text[257];
  int32_t dataset_width;
  // The BY groups that have a model (or, after a fit, failed to get one and
  // were written as such), as keys: each a 4-byte length and its bytes.
  char* group_keys;
  int64_t group_keys_used, group_keys_capacity;
  // With INMODEL=, the first row of each stored group, in order.
  int64_t* stored_group_begins;
  int32_t stored_group_count;
};

// What one SCORE statement's binding, buffers and sums hold.
struct ScoreBinding {
  InputBinding* input;
  int32_t* needed;         // per CLASS, then other variable: an effect of the model uses it
  int32_t* class_found;    // per CLASS variable: 1 when the scored data set has it
  int32_t* other_found;    // per other variable: 1 when the scored data set has it
  char** class_text;       // per CLASS variable: its formatted value, or null
  int32_t* class_width;
  double* values;          // other variables, [offset], [events, trials], weight, frequency
  int32_t offset_slot, events_slot, trials_slot, weight_slot, frequency_slot;
  bool response_found, events_found, trials_found;
  char* f_text;
  char* i_text;
  InputBinding* prior_binding;
  char* prior_record;      // _PRIOR_ (a double), then the outcome text
  int32_t prior_width;
  OutputBinding* out_binding;
  double* out_values;      // P_, [LCL_, UCL_], [CP_, [CLCL_, CUCL_]]
  bool has_f;
  double* priors;          // per response level of the group, or null
  double sums[9];
  double* level_counts;
  int32_t clm, cumulative;
  OutputBinding* outroc_binding;  // made with the first curve written
  bool outroc_deferred;    // OUTROC= is wanted and not yet defined
  IdVariableSet* ids;      // the ID variables bound in the scored data set, or null
  int64_t rows_behind;     // under BY, a scored data set other than the input: the rows
                           // before this index are scored or written
  bool ids_bound;          // `ids` was looked for
  // Under BY ... NOTSORTED, a scored data set other than the one the models
  // come from: the first row of each of the step's groups, the runs of rows
  // with the same BY values of the scored data set (begin and end), the
  // step's group that scores each (-1: none) and whether it is written; the
  // group whose runs are being read and the run being read.
  bool runs_listed;
  int32_t step_group_count, run_count;
  int64_t* step_group_begins;
  int64_t* runs;
  int32_t* run_owner;
  uint8_t* run_written;
  int32_t reading_group, reading_run;
};

namespace {

using report::add_column;
using report::add_row;
using report::create_table;
using report::end_columns;
using report::finish_output;
using report::label0;
using report::start_output;

constexpr double kPriorSumFloor = 1.053671212772351e-8;
constexpr double kTie = 1e-8;
constexpr double kNegativeProbability = -1.053671212772351e-8;  // below: an invalid prediction

double miss() { return missing_dot(); }
bool missing(double v) { return is_missing_value(v); }

void* take(ProcedureContext* c, int64_t bytes) { return pool_alloc_zeroed(c->step_pool, std::max<int64_t>(bytes, 8)); }

DataSetNameRecord* ds_name(DataSetObject* ds) { return get_data_set_name_record(ds); }

[[noreturn]] void stop_with(int32_t number, const char* name, int32_t length, DataSetObject* ds) {
  DataSetNameRecord* n = ds_name(ds);
  host_issue_message(372, number, length, name, static_cast<int32_t>(n->length), n->text);
  host_stop_procedure(kStopStatementError, 0);
  __builtin_unreachable();
}

// Text without leading and trailing blanks (and NULs).
void trimmed(const char* text, int32_t width, const char** start, int32_t* length) {
  int32_t b = 0, e = width;
  while (b < e && (text[b] == ' ' || text[b] == '\0')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\0')) --e;
  *start = text + b;
  *length = e - b;
}

bool same_text(const char* a, int32_t na, const char* b, int32_t nb) {
  return na == nb && std::memcmp(a, b, static_cast<size_t>(na)) == 0;
}

// Variable names compare without regard to case.
bool same_name(const char* a, int32_t na, const char* b, int32_t nb) {
  if (na != nb || !a || !b) return false;
  for (int32_t i = 0; i < na; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

const ModelVariableInfo* events_info(const ProcedureContext* c) {
  const DesignObject* d = c->design;
  return d && d->response_count > 0 && d->responses ? d->responses[0].descriptor : nullptr;
}
const ModelVariableInfo* trials_info(const ProcedureContext* c) {
  const DesignObject* d = c->design;
  return d && d->trials ? d->trials->descriptor : nullptr;
}
const ModelVariableInfo* offset_info(const ProcedureContext* c) {
  const DesignObject* d = c->design;
  return c->offset_given && d && d->offset ? d->offset->descriptor : nullptr;
}

// The variable's number in the data set (0 when absent) and its descriptor.
int32_t find(DataSetObject* ds, const char* name, int32_t length, VariableDescriptor* info) {
  int32_t number = 0;
  if (!name || length <= 0) return 0;
  if (host_ds_find_variable(ds, name, length, &number, 0) != 0 || number <= 0) return 0;
  host_ds_init_descriptor(info);
  if (host_ds_get_variable_info(ds, number, info) != 0) return 0;
  return number;
}

void bind(InputBinding* binding, int32_t number, void* address, int32_t length, int32_t mode) {
  if (host_ds_bind_variable(binding, number, 0, address, length, mode, 0, 0) != 0)
    host_stop_procedure(kStopHostCallFailed, 0);
}

// Width at which a CLASS variable of a scored data set is read: the model's
// width, or a character variable's own when wider, so that a value longer
// than the model's levels is read whole rather than cut to one of them.
// Numbers keep the model's width: their text depends on it.
int32_t scored_text_width(const DesignVariable& v, const VariableDescriptor& info) {
  int32_t width = std::max(v.formatted_width, 1);
  if (info.type == kVarCharacter)
    width = std::max({width, info.length, info.has_format ? info.format_width : 0, info.formatted_width});
  return width;
}

// ---- binding -----------------------------------------------------------------

void bind_prior(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b) {
  DataSetObject* prior = s->prior;
  VariableDescriptor info;
  const char* name;
  int32_t length;
  if (c->events_trials) {
    name = "_OUTCOME_";
    length = 9;
    b->prior_width = 8;
  } else {
    const ModelVariableInfo* r = c->response_variable ? c->response_variable->descriptor : nullptr;
    name = r ? r->name : "";
    length = r ? r->name_length : 0;
  }
  const int32_t outcome = find(prior, name, length, &info);
  DataSetNameRecord* n = ds_name(prior);
  if (outcome == 0) {
    host_issue_message(372, 774, length, name, static_cast<int32_t>(n->length), n->text);
    raise_worst_status(c, kStatusWarning);
    s->status = 1;
    return;
  }
  if (!c->events_trials) b->prior_width = c->response_variable ? scored_text_width(*c->response_variable, info) : 8;
  const int32_t value = find(prior, "_PRIOR_", 7, &info);
  if (value == 0 || info.type != kVarNumeric) {
    host_issue_message(372, 774, 7, "_PRIOR_", static_cast<int32_t>(n->length), n->text);
    raise_worst_status(c, kStatusWarning);
    s->status = 1;
    return;
  }
  b->prior_record = static_cast<char*>(take(c, 8 + b->prior_width));
  if (host_ds_create_binding(prior, 2, &b->prior_binding) != 0 || !b->prior_binding)
    host_stop_procedure(kStopHostCallFailed, 0);
  int32_t numbers[1] = {outcome};
  host_prepare_formats(prior, 70, numbers, 1);
  bind(b->prior_binding, outcome, b->prior_record + 8, b->prior_width, kBindFormatted);
  bind(b->prior_binding, value, b->prior_record, 8, kBindRaw);
  if (host_ds_finish_binding(b->prior_binding) != 0) host_stop_procedure(kStopHostCallFailed, 0);
}

void define_out_variable(ProcedureContext*, OutputBinding* binding, const char* name, int32_t name_length,
                         bool legalize, uint8_t type, int32_t length, const char* label, void* address) {
  char text[64];
  int32_t n = std::clamp(name_length, 0, 32);
  std::memcpy(text, name, static_cast<size_t>(n));
  if (legalize && n > 0) {
    text[n] = ' ';
    n = std::clamp(host_legalize_name(0, text, n + 1), 1, 32);
  }
  text[n] = '\0';
  VariableDescriptor d;
  host_ds_init_descriptor(&d);
  d.name = text;
  d.name_length = static_cast<int16_t>(n);
  d.type = type;
  d.length = length;
  d.label = label;
  d.label_length = static_cast<int16_t>(label ? std::min<size_t>(std::strlen(label), 256) : 0);
  if (host_ds_define_variable(binding, &d, 0, address) != 0) {
    host_log_printf("%1zThe variable %s of a SCORE OUT= data set cannot be defined.", text);
    host_stop_procedure(kStopDataSetError, 0);
  }
}

// OUT= variables of a statement: the scored data set's own, F_, I_ (or
// _INTO_), P_, and on request the limits and cumulative probabilities.
void define_score_out_variables(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b) {
  ScoringState* st = c->scoring;
  const int32_t m = st->level_count;
  const ModelVariableInfo* r = c->events_trials ? nullptr : (c->response_variable ? c->response_variable->descriptor : nullptr);
  const char* rname = r ? r->name : "";
  const int32_t rlen = r ? r->name_length : 0;
  DataSetNameRecord* scored = ds_name(s->scored);
  char label[2 + 256];
  const int32_t ll = host_get_message_text(label + 2, 256, 372, 789, static_cast<int32_t>(scored->length), scored->text);
  const auto l16 = static_cast<uint16_t>(std::clamp(ll, 0, 255));
  std::memcpy(label, &l16, 2);
  host_ds_attribute(s->out, kDsAttrSetLabel, label);

  int32_t own = 0;
  host_ds_attribute(s->scored, kDsAttrVariableCount, &own);
  // A scored data set whose BY variables differ in length from the step's is
  // scored whole in every BY group: its rows carry the group's BY values
  // first, and its own variables of those names give way to them.
  const bool by_first = c->by_count > 0 && s->data_conflict == 2 && c->by_values != nullptr;
  DataSetObject* by_source = c->inmodel_data_set ? c->inmodel_data_set : c->data;
  std::vector<int32_t> kept;
  if (by_first) {
    for (int32_t j = 1; j <= own; ++j) {
      VariableDescriptor mine;
      bool clash = false;
      if (host_ds_get_variable_info(s->scored, j, &mine) == 0)
        for (int32_t i = 0; i < c->by_count && !clash; ++i) {
          VariableDescriptor by;
          clash = host_ds_get_variable_info(by_source, c->by_variable_numbers[i], &by) == 0 &&
                  same_name(mine.name, mine.name_length, by.name, by.name_length);
        }
      if (!clash) kept.push_back(j);
    }
  }
  b->has_f = !c->events_trials && b->response_found;
  if (b->clm && c->inmodel_data_set && !c->covariance) {
    // A model stored without its covariance matrix has no limits.
    host_issue_message(372, 780, static_cast<int32_t>(scored->length), scored->text);
    b->clm = 0;
  }
  const bool cumulative = b->cumulative && m > 2;
  if (b->cumulative && m <= 2) host_issue_message(372, c->events_trials ? 938 : 1225);
  const int64_t count = (by_first ? c->by_count + static_cast<int64_t>(kept.size()) : own) + (b->has_f ? 2 : 1) + m + (b->clm ? 2 * m : 0) + (cumulative ? (b->clm ? 3 * m : m) : 0);
  if (host_ds_create_output_binding(s->out, static_cast<int32_t>(count), 32, &b->out_binding) != 0 || !b->out_binding) {
    const int32_t size = host_get_alloc_failure();
    if (size > 0) host_report_alloc_failure(size);
    b->out_binding = nullptr;
    return;
  }
  if (by_first) {
    int64_t offset = 0;
    for (int32_t i = 0; i < c->by_count; ++i) {
      VariableDescriptor by;
      if (host_ds_get_variable_info(by_source, c->by_variable_numbers[i], &by) != 0) continue;
      const int32_t width = by.type == kVarNumeric ? 8 : by.length;
      if (host_ds_define_variable(b->out_binding, &by, 0, static_cast<char*>(c->by_values) + offset) != 0) {
        host_log_printf("%1zThe BY variables of a SCORE OUT= data set cannot be defined.");
        host_stop_procedure(kStopDataSetError, 0);
      }
      offset += width;
    }
    open_output_with_keep_list(b->out_binding, s->scored, kept.data(), static_cast<int32_t>(kept.size()), 0);
  } else {
    open_output_with_keep_list(b->out_binding, s->scored, nullptr, 0, 0);
  }
  const int32_t z = st->outcome_width;
  char name[80], text[300];
  auto label_of = [&](int32_t number, const char* level, int32_t level_length) {
    int32_t n;
    if (c->events_trials)
      n = host_get_message_text(text, sizeof text, 372, number, level_length, level);
    else
      n = host_get_message_text(text, sizeof text, 372, number, rlen, rname, level_length, level);
    text[std::clamp(n, 0, 256)] = '\0';
    return text;
  };
  if (z > kLongestTextVariable) {
    // F_ and I_ take the width of the widest level: name the variable it
    // comes from.
    const ModelVariableInfo* widest = widest_class_variable(c->design->spec);
    const int32_t n = c->events_trials ? host_format_text(name, sizeof name, "_INTO_")
                                       : host_format_text(name, sizeof name, b->has_f ? "F_%*s" : "I_%*s", rlen, rname);
    name[std::clamp(n, 0, 79)] = '\0';
    check_text_variable_width(name, "a SCORE OUT=", widest ? widest->name : rname, widest ? widest->name_length : rlen, z);
  }
  if (b->has_f) {
    const int32_t n = host_format_text(name, sizeof name, "F_%*s", rlen, rname);
    define_out_variable(c, b->out_binding, name, n, false, kVarCharacter, z, label_of(781, "", 0), b->f_text);
  }
  if (c->events_trials) {
    define_out_variable(c, b->out_binding, "_INTO_", 6, false, kVarCharacter, z, "", b->i_text);
  } else {
    const int32_t n = host_format_text(name, sizeof name, "I_%*s", rlen, rname);
    define_out_variable(c, b->out_binding, name, n, false, kVarCharacter, z, label_of(782, "", 0), b->i_text);
  }
  // Names from response levels are made legal, then distinct: levels that
  // agree in the characters a name keeps would otherwise give one name twice.
  std::vector<std::string> used;
  auto level_variable = [&](const char* prefix, int32_t label_number, int32_t events_label, int32_t j, double* slot) {
    const char* level = st->level_texts[j];
    const int32_t level_length = st->level_lengths[j];
    int32_t n = std::clamp(host_format_text(name, sizeof name, "%s%*s", prefix, level_length, level), 0, 32);
    if (!c->events_trials && n > 0) {
      name[n] = ' ';
      n = std::clamp(host_legalize_name(0, name, n + 1), 1, 32);
    }
    const std::string unique = distinct_generated_name(std::string(name, static_cast<size_t>(n)), &used, 32);
    define_out_variable(c, b->out_binding, unique.c_str(), static_cast<int32_t>(unique.size()), false, kVarNumeric, 8,
                        label_of(c->events_trials ? events_label : label_number, level, level_length), slot);
  };
  double* v = b->out_values;
  for (int32_t j = 0; j < m; ++j) level_variable("P_", 784, 783, j, &v[j]);
  if (b->clm)
    for (int32_t j = 0; j < m; ++j) {
      level_variable("LCL_", 786, 785, j, &v[m + j]);
      level_variable("UCL_", 788, 787, j, &v[2 * m + j]);
    }
  if (cumulative) {
    const int32_t base = b->clm ? 3 * m : m;
    for (int32_t j = 0; j < m; ++j) level_variable("CP_", 463, 463, j, &v[base + j]);
    if (b->clm)
      for (int32_t j = 0; j < m; ++j) {
        level_variable("CLCL_", 940, 940, j, &v[base + m + j]);
        level_variable("CUCL_", 937, 937, j, &v[base + 2 * m + j]);
      }
  }
  if (host_ds_finish_output_binding(b->out_binding) != 0) {
    host_log_printf("%1zA SCORE OUT= data set cannot be prepared.");
    host_stop_procedure(kStopDataSetError, 0);
  }
  if (!cumulative) b->cumulative = 0;
}

// A SCORE data set without a model variable, or with one of another type:
// in a step that fits the model the variables are bound before the fit
// (and any selection), and the message says so and how to score the
// selected model; scoring a stored model (INMODEL=) names the variable only.
constexpr int32_t kMissingBeforeFit = 5762;
constexpr int32_t kTypeBeforeFit = 5763;
int32_t binding_message(const ProcedureContext* c, int32_t number) {
  if (c->inmodel_data_set != nullptr) return number;
  return number == 772 ? kMissingBeforeFit : kTypeBeforeFit;
}

void bind_statement(ProcedureContext* c, ScoreStatement* s, const int32_t* needed) {
  ScoringState* st = c->scoring;
  const DesignSpec* spec = c->design->spec;
  auto* b = static_cast<ScoreBinding*>(take(c, sizeof(ScoreBinding)));
  s->binding = b;
  b->clm = s->clm;
  b->cumulative = s->cumulative;
  const int32_t nc = spec->class_count, no = spec->other_count;
  b->needed = static_cast<int32_t*>(take(c, 4 * (int64_t{nc} + no)));
  std::memcpy(b->needed, needed, sizeof(int32_t) * static_cast<size_t>(nc + no));
  b->class_found = static_cast<int32_t*>(take(c, 4 * int64_t{nc}));
  b->other_found = static_cast<int32_t*>(take(c, 4 * int64_t{no}));
  b->class_text = static_cast<char**>(take(c, 8 * int64_t{nc}));
  b->class_width = static_cast<int32_t*>(take(c, 4 * int64_t{nc}));
  int32_t slots = no;
  b->offset_slot = offset_info(c) ? slots++ : -1;
  b->events_slot = c->events_trials ? slots++ : -1;
  b->trials_slot = c->events_trials ? slots++ : -1;
  b->weight_slot = slots++;
  b->frequency_slot = slots++;
  b->values = static_cast<double*>(take(c, 8 * int64_t{slots}));
  b->values[b->weight_slot] = 1.0;
  b->values[b->frequency_slot] = 1.0;
  b->f_text = static_cast<char*>(take(c, st->outcome_width + 1));
  b->i_text = static_cast<char*>(take(c, st->outcome_width + 1));
  std::memset(b->f_text, ' ', static_cast<size_t>(st->outcome_width));
  std::memset(b->i_text, ' ', static_cast<size_t>(st->outcome_width));

  DataSetObject* ds = s->scored;
  if (host_ds_create_binding(ds, nc + slots + 2, &b->input) != 0 || !b->input) host_stop_procedure(kStopHostCallFailed, 0);
  // A data set without rows gives its variables no values to tell their
  // type by (a CSV header alone reads as numeric): its types are not held
  // against the model's, as no value of them is read.
  int32_t has_rows = 1;
  host_ds_attribute(ds, kDsAttrHasRows, &has_rows);
  const bool without_rows = has_rows == 0;
  VariableDescriptor info;
  for (int32_t i = 0; i < nc; ++i) {
    const DesignVariable& v = spec->classes[i];
    const ModelVariableInfo* d = v.descriptor;
    const int32_t number = d ? find(ds, d->name, d->name_length, &info) : 0;
    const bool response = !c->events_trials && i == c->response_index;
    if (number == 0) {
      if (needed[i] && !response) stop_with(binding_message(c, 772), d ? d->name : "", d ? d->name_length : 0, ds);
      continue;
    }
    if (info.type != d->type && !without_rows) stop_with(binding_message(c, 773), d->name, d->name_length, ds);
    int32_t numbers[1] = {number};
    host_prepare_formats(ds, 70, numbers, 1);
    b->class_found[i] = 1;
    b->class_width[i] = scored_text_width(v, info);
    b->class_text[i] = static_cast<char*>(take(c, b->class_width[i] + 1));
    bind(b->input, number, b->class_text[i], b->class_width[i], kBindFormatted);
    if (response) b->response_found = true;
  }
  for (int32_t j = 0; j < no; ++j) {
    const ModelVariableInfo* d = spec->others[j].descriptor;
    const int32_t number = d ? find(ds, d->name, d->name_length, &info) : 0;
    if (number == 0) {
      if (needed[nc + j]) stop_with(binding_message(c, 772), d ? d->name : "", d ? d->name_length : 0, ds);
      b->values[j] = miss();
      continue;
    }
    if (info.type != d->type && !without_rows) stop_with(binding_message(c, 773), d->name, d->name_length, ds);
    bind(b->input, number, &b->values[j], 8, kBindRaw);
    b->other_found[j] = 1;
  }
  if (const ModelVariableInfo* d = offset_info(c)) {
    const int32_t number = find(ds, d->name, d->name_length, &info);
    if (number == 0) stop_with(binding_message(c, 772), d->name, d->name_length, ds);
    if (info.type != d->type && !without_rows) stop_with(binding_message(c, 773), d->name, d->name_length, ds);
    bind(b->input, number, &b->values[b->offset_slot], 8, kBindRaw);
  }
  if (c->events_trials) {
    const ModelVariableInfo* roles[2] = {events_info(c), trials_info(c)};
    const int32_t slots2[2] = {b->events_slot, b->trials_slot};
    bool* found[2] = {&b->events_found, &b->trials_found};
    for (int k = 0; k < 2; ++k) {
      const ModelVariableInfo* d = roles[k];
      const int32_t number = d ? find(ds, d->name, d->name_length, &info) : 0;
      if (number == 0) continue;
      if (info.type != d->type && !without_rows) stop_with(binding_message(c, 773), d->name, d->name_length, ds);
      bind(b->input, number, &b->values[slots2[k]], 8, kBindRaw);
      *found[k] = true;
    }
  }
  struct Role { const char* name; int64_t length; int32_t slot; int32_t message; };
  const Role roles[2] = {{c->weight_given ? c->weight_name : nullptr, c->weight_name_length, b->weight_slot, 776},
                         {c->freq_given ? c->freq_name : nullptr, c->freq_name_length, b->frequency_slot, 777}};
  for (const Role& role : roles) {
    if (!role.name) continue;
    const int32_t number = find(ds, role.name, static_cast<int32_t>(role.length), &info);
    if (number == 0) continue;
    if (info.type != kVarNumeric) stop_with(role.message, role.name, static_cast<int32_t>(role.length), ds);
    bind(b->input, number, &b->values[role.slot], 8, kBindRaw);
  }
  if (host_ds_finish_binding(b->input) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  if (s->prior) bind_prior(c, s, b);
  const int32_t m = st->level_count;
  b->out_values = static_cast<double*>(take(c, 8 * int64_t{std::max(2, 6 * m)}));
  if (s->out) define_score_out_variables(c, s, b);
}

// OUTROC= of a statement: the ROC points need the observed response (the
// events and the trials); without it the data set is not written.
void bind_outroc(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b) {
  const bool present = c->events_trials ? (b->events_found && b->trials_found) : b->response_found;
  if (!present) {
    DataSetNameRecord* o = ds_name(s->outroc);
    DataSetNameRecord* n = ds_name(s->scored);
    host_issue_message(372, 775, static_cast<int32_t>(o->length), o->text, static_cast<int32_t>(n->length), n->text);
    s->outroc = nullptr;
    return;
  }
  // The variables are defined with the first curve written: a step without
  // any leaves a data set of that name as it is.
  b->outroc_deferred = true;
}

// ---- prediction --------------------------------------------------------------

// The OUT= values of one observation in level order, computed in a vector of
// the group's levels.
struct Prediction {
  int32_t levels;          // k + 1
  std::vector<double> p, lower, upper, cp, clower, cupper, raw, ratio;
  std::vector<double> work, gradients, prior_sum, running, gradient;  // reused from row to row
  int32_t predicted;
};

// Density and probability of the single-predictor link at x.
void link_at(const ProcedureContext* c, double x, double* F, double* f) {
  if (c->link_code == 1) compute_inverse_probit(x, F, f);
  else if (c->link_code == 2) compute_inverse_cloglog(x, F, f);
  else compute_inverse_logit(x, F, f);
}

bool several_functions(const ProcedureContext* c) { return c->model_code >= 4 && c->model_code <= 6; }

// Gradient of the unadjusted probability of every level (level order) with
// respect to the parameters: rows of p doubles.
void level_gradients(ProcedureContext* c, const double* x, double offset, const double* probs,
                     std::vector<double>& g) {
  const int32_t k = c->intercept_count, p = c->parameter_count, m = p - (several_functions(c) ? 0 : k);
  const int32_t* level = c->fit->category_inverse;
  auto at = [&](int32_t i) { return level ? level[i] : i; };
  g.assign(static_cast<size_t>(k + 1) * p, 0.0);
  const char* status = c->parameter_status;
  if (!several_functions(c)) {
    // Parameter of design column j in response function i: one per column,
    // or one per response function for a column with unequal slopes.
    const int32_t columns = c->unequal_slopes ? c->slope_column_count : p - k;
    const int32_t* per_column = c->unequal_slopes ? c->fit->column_parameter_counts : nullptr;
    auto parameter = [&](int32_t j, int32_t i, int32_t position) {
      return per_column && per_column[j] != 1 ? position + i : position;
    };
    // A shared slope given by UNEQUALSLOPES= values acts through its multipliers.
    auto value = [&](int32_t j, int32_t i) {
      const double* mult = per_column && per_column[j] == 1 ? slope_multipliers(c, j) : nullptr;
      return mult != nullptr ? x[j] * mult[i] : x[j];
    };
    std::vector<double> dF(static_cast<size_t>(k));
    for (int32_t i = 0; i < k; ++i) {
      double eta = offset, F;
      for (int32_t j = 0, q = k; j < columns && q < p; q += per_column ? per_column[j] : 1, ++j)
        eta += c->estimates[parameter(j, i, q)] * value(j, i);
      link_at(c, (c->noint && i == 0 ? 0.0 : c->estimates[i]) + eta, &F, &dF[i]);
    }
    // grad F_i: intercept entry a_i (not a_0 under NOINT), slopes dF_i x.
    auto add_F = [&](double* row, int32_t i, double sign) {
      if (!(c->noint && i == 0)) row[i] += sign * dF[i];
      for (int32_t j = 0, q = k; j < columns && q < p; q += per_column ? per_column[j] : 1, ++j)
        row[parameter(j, i, q)] += sign * dF[i] * value(j, i);
    };
    for (int32_t i = 0; i <= k; ++i) {
      double* row = &g[static_cast<size_t>(at(i)) * p];
      if (i < k) add_F(row, i, 1.0);
      if (i > 0) add_F(row, i - 1, -1.0);
    }
    (void)m;
  } else {
    // The prediction kernel's gradient of each level's probability.
    PredictionRequest r = context_prediction_request(c, c->estimates, c->covariance);
    r.design_row = x;
    std::vector<double> derivative(static_cast<size_t>(k));
    for (int32_t l = 0; l <= k; ++l) level_probability_gradient(&r, probs, l, derivative.data(), &g[static_cast<size_t>(l) * p]);
  }
  if (status)
    for (int32_t l = 0; l <= k; ++l)
      for (int32_t q = 0; q < p; ++q)
        if (status[q] == '0') g[static_cast<size_t>(l) * p + q] = 0.0;
}

double half_width(const ProcedureContext* c, const double* g, double z) {
  double v = 0;
  compute_packed_quadratic_form(c->covariance, c->parameter_count, g, 1, &v, nullptr, 0);
  return v > 0 ? z * std::sqrt(v) : 0.0;
}

void clamp_limits(double value, double w, double* lower, double* upper) {
  *lower = value - w < 0 ? 0.0 : value - w;
  *upper = value + w > 1 ? 1.0 : value + w;
}

// Probabilities, predicted level, prior adjustment and limits of one
// observation; false for an invalid prediction.
bool predict(ProcedureContext* c, ScoreBinding* b, const double* x, double offset, double z, Prediction& out) {
  const int32_t k = c->intercept_count, p = c->parameter_count, L = k + 1;
  out.levels = L;
  out.p.assign(static_cast<size_t>(L), miss());
  out.lower = out.upper = out.cp = out.clower = out.cupper = out.p;
  out.work.assign(static_cast<size_t>(4 * p + k + 8), 0.0);
  PredictionRequest r = context_prediction_request(c, c->estimates, c->covariance);
  r.individual_probs = out.p.data();
  r.work = out.work.data();
  r.design_row = x;
  r.offset = &offset;
  const int32_t best = several_functions(c) ? predict_one_observation_multi(&r) : predict_one_observation(&r);
  for (double v : out.p)
    if (missing(v) || !std::isfinite(v)) return false;
  // Crossing cumulative predictors give probabilities outside [0, 1]: one
  // clearly below 0 among the first k makes the prediction invalid, and
  // rounding noise is clamped. The last level is not examined.
  for (int32_t i = 0; i < k; ++i) {
    double& v = out.p[static_cast<size_t>(i)];
    if (v < kNegativeProbability) return false;
    if (v < 0) v = 0.0;
    if (v > 1) v = 1.0;
  }
  out.predicted = best;

  out.raw = out.p;
  const bool priors = b->priors != nullptr;
  std::vector<double> ratio(static_cast<size_t>(L), 1.0);
  if (priors) {
    const double* s = c->fit->level_frequency_totals;
    double S = 0;
    for (int32_t i = 0; i < L; ++i) {
      ratio[i] = s && s[i] > 0 ? b->priors[i] / s[i] : 0.0;
      S += out.p[i] * ratio[i];
    }
    if (!(S >= kPriorSumFloor)) {
      out.predicted = -1;
      return false;
    }
    double top = 0;
    for (int32_t i = 0; i < L; ++i) {
      ratio[i] /= S;
      out.p[i] = out.raw[i] * ratio[i];
      top = std::max(top, out.p[i]);
    }
    out.predicted = 0;
    for (int32_t i = 0; i < L; ++i)
      if (top - out.p[i] < kTie) {
        out.predicted = i;
        break;
      }
  }
  double run = 0;
  for (int32_t i = 0; i < L; ++i) out.cp[i] = run += out.p[i];
  if (!b->clm || !c->covariance) return true;

  const int32_t* level = c->fit->category_inverse;
  // Binary model without priors: limits on the linear-predictor scale.
  if (!priors && k == 1) {
    std::vector<double> g(static_cast<size_t>(p), 0.0);
    double eta = offset;
    if (several_functions(c)) {
      for (int32_t q = 0; q < p; ++q) {
        const double xq = q == 0 ? (c->noint ? 0.0 : 1.0) : x[q - 1];
        g[q] = xq;
        eta += c->estimates[q] * xq;
      }
    } else {
      g[0] = c->noint ? 0.0 : 1.0;
      eta += c->noint ? 0.0 : c->estimates[0];
      for (int32_t q = 1; q < p; ++q) {
        g[q] = x[q - 1];
        eta += c->estimates[q] * x[q - 1];
      }
    }
    if (c->parameter_status)
      for (int32_t q = 0; q < p; ++q)
        if (c->parameter_status[q] == '0') g[q] = 0.0;
    const double w = half_width(c, g.data(), z);
    double lo, hi;
    if (several_functions(c)) {
      compute_inverse_logit(eta - w, &lo, nullptr);
      compute_inverse_logit(eta + w, &hi, nullptr);
    } else {
      link_at(c, eta - w, &lo, nullptr);
      link_at(c, eta + w, &hi, nullptr);
    }
    const int32_t e = level ? level[0] : 0, o = 1 - e;
    out.lower[e] = std::max(0.0, lo);
    out.upper[e] = std::min(1.0, hi);
    out.lower[o] = 1 - out.upper[e];
    out.upper[o] = 1 - out.lower[e];
    return true;
  }
  std::vector<double>& g = out.gradients;
  level_gradients(c, x, offset, out.raw.data(), g);
  std::vector<double>& G = out.prior_sum;
  std::vector<double>& h = out.running;
  std::vector<double>& gi = out.gradient;
  G.assign(static_cast<size_t>(p), 0.0);
  h.assign(static_cast<size_t>(p), 0.0);
  gi.assign(static_cast<size_t>(p), 0.0);
  if (priors)
    for (int32_t i = 0; i < L; ++i)
      for (int32_t q = 0; q < p; ++q) G[q] += ratio[i] * g[static_cast<size_t>(i) * p + q];
  for (int32_t i = 0; i < L; ++i) {
    for (int32_t q = 0; q < p; ++q) {
      const double gq = g[static_cast<size_t>(i) * p + q];
      gi[q] = priors ? ratio[i] * gq - out.p[i] * G[q] : gq;
      h[q] += gi[q];
    }
    clamp_limits(out.p[i], half_width(c, gi.data(), z), &out.lower[i], &out.upper[i]);
    if (i == L - 1 && !priors) {
      out.clower[i] = out.cupper[i] = 1.0;
    } else {
      clamp_limits(out.cp[i], half_width(c, h.data(), z), &out.clower[i], &out.cupper[i]);
    }
  }
  return true;
}

// ---- pass ----------------------------------------------------------------------

// Level index of a formatted text among the variable's levels; -1 when none.
int32_t level_of_text(const DesignVariable& v, const char* text, int32_t width) {
  const char* t;
  int32_t n;
  trimmed(text, width, &t, &n);
  for (int32_t l = 0; l < v.level_count; ++l) {
    const char* u;
    int32_t un;
    trimmed(v.level_texts[l], v.formatted_width, &u, &un);
    if (same_text(t, n, u, un)) return l;
  }
  return -1;
}

// How a scored value is matched to a CLASS variable's levels: cut where
// the fit cut its own values into levels, else whole. A model read from
// INMODEL= that does not say whether its fit cut them is matched whole.
int32_t level_cut(const ProcedureContext* c, const DesignVariable& v) {
  if (c->inmodel_data_set != nullptr) return v.stored_level_cut;
  return c->design->spec->width_setting >= 0 ? v.formatted_width : 0;
}

// A value that equals a level only in the model's width, under a stored
// model that does not say whether its fit cut its values.
constexpr int32_t kLevelByLeadingCharacters = -2;

// Level index of a scored value (its text of `width` bytes); -1 when it is
// no level, kLevelByLeadingCharacters (see there).
int32_t scored_level(const ProcedureContext* c, const DesignVariable& v, const char* text, int32_t width) {
  const int32_t cut = level_cut(c, v);
  if (cut > 0) return level_of_text(v, text, std::min(width, cut));
  if (const int32_t l = level_of_text(v, text, width); l >= 0) return l;
  if (cut < 0 && width > v.formatted_width && level_of_text(v, text, v.formatted_width) >= 0)
    return kLevelByLeadingCharacters;
  return -1;
}

void put_text(char* field, int32_t width, const char* text, int32_t length) {
  std::memset(field, ' ', static_cast<size_t>(width));
  if (text && length > 0)
    std::memcpy(field, text, whole_characters(std::string_view(text, static_cast<size_t>(length)), static_cast<size_t>(width)));
}

// Position of each group level among the OUT= slots (by text); -1 for a
// level that has no slot, whose values are then written nowhere rather
// than under another level's name.
std::vector<int32_t> group_level_map(ProcedureContext* c) {
  ScoringState* st = c->scoring;
  const int32_t L = c->intercept_count + 1;
  std::vector<int32_t> map(static_cast<size_t>(L));
  for (int32_t l = 0; l < L; ++l) {
    if (c->events_trials || !c->response_variable || l >= c->response_variable->level_count) {
      map[l] = l < st->level_count ? l : -1;
      continue;
    }
    map[l] = -1;
    const char* t;
    int32_t n;
    trimmed(c->response_variable->level_texts[l], c->response_variable->formatted_width, &t, &n);
    for (int32_t j = 0; j < st->level_count; ++j)
      if (same_text(t, n, st->level_texts[j], st->level_lengths[j])) {
        map[l] = j;
        break;
      }
  }
  return map;
}

struct RocRecordList {
  std::vector<RocProbRecord> records;
  double totals[2] = {0, 0};
};

void write_out_row(ScoreStatement* s, ScoreBinding* b) {
  if (b->out_binding) write_output_row(b->out_binding, s->out);
}

void add_log(double* field, double contribution, double probability) {
  if (missing(*field)) return;
  if (missing(probability) || !(probability > 0)) *field = miss();
  else *field += contribution * std::log(probability);
}

// ROC completion of a scored data set: the records (event weight,
// probability, nonevent weight, observation number) sorted by decreasing
// probability, ties by observation number; the area under the curve and,
// with OUTROC=, one row per group of probabilities within ROCEPS= of the
// group's first, from the highest down. Gives the area (missing without
// records or without events or nonevents).
// The ID statement's variables bound as formatted texts in the scored data
// set; null when it lacks one of them (its ROC points then carry no ID).
IdVariableSet* scored_id_variables(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b) {
  if (b->ids_bound) return b->ids;
  b->ids_bound = true;
  const IdVariableSet* fitted = c->id_variables;
  if (!fitted || fitted->count < 1) return nullptr;
  const int32_t n = fitted->count;
  auto* ids = static_cast<IdVariableSet*>(take(c, sizeof(IdVariableSet)));
  ids->count = n;
  ids->numbers = static_cast<int32_t*>(take(c, 4 * int64_t{n}));
  ids->text_widths = static_cast<int32_t*>(take(c, 4 * int64_t{n}));
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    const VariableDescriptor* d = fitted->descriptors[i];
    VariableDescriptor info;
    ids->numbers[i] = d ? find(s->scored, d->name, d->name_length, &info) : 0;
    if (ids->numbers[i] == 0) return nullptr;
    ids->text_widths[i] = std::max({1, info.formatted_width, info.type == kVarNumeric ? 1 : info.length});
    total += ids->text_widths[i];
  }
  ids->text_total = static_cast<int32_t>(total);
  ids->text_buffer = static_cast<char*>(take(c, total + 1));
  host_prepare_formats(s->scored, 70, ids->numbers, n);
  if (host_ds_create_binding(s->scored, n, &ids->text_binding) != 0 || !ids->text_binding)
    host_stop_procedure(kStopHostCallFailed, 0);
  int64_t offset = 0;
  for (int32_t i = 0; i < n; ++i) {
    bind(ids->text_binding, ids->numbers[i], ids->text_buffer + offset, ids->text_widths[i], kBindFormatted);
    offset += ids->text_widths[i];
  }
  host_ds_finish_binding(ids->text_binding);
  b->ids = ids;
  return ids;
}

// The current row's ID text, runs of blanks collapsed to one.
std::string scored_id_text(const IdVariableSet* ids) {
  const int32_t width = id_text_width(ids);
  std::string text(static_cast<size_t>(std::max(width, 0)), ' ');
  format_id_values(ids, text.data(), width);
  std::string collapsed;
  for (char ch : text)
    if (ch != ' ' || (!collapsed.empty() && collapsed.back() != ' ')) collapsed += ch;
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

double finish_scored_roc(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b, std::vector<RocProbRecord>& r,
                         int32_t ordinal, const std::vector<std::string>* id_texts = nullptr) {
  if (r.empty()) {
    if (s->outroc) {
      DataSetNameRecord* n = ds_name(s->scored);
      const bool by_group = c->by_count > 0 && s->data_conflict == 0;
      host_issue_message(372, by_group ? 768 : 767, static_cast<int32_t>(n->length), n->text);
    }
    return miss();
  }
  std::stable_sort(r.begin(), r.end(), [](const RocProbRecord& x, const RocProbRecord& y) {
    if (x.probability != y.probability) return x.probability > y.probability;
    return x.case_number < y.case_number;
  });
  double X = 0, W = 0;
  for (const RocProbRecord& q : r) {
    X += q.response;
    W += q.weight;
  }
  // The ROC plot needs events and nonevents; without either there is no
  // area and no graph (the OUTROC= rows are still written).
  bool plot = c->graphics_enabled && (c->plot_request & 0x1) && c->root_output;
  double area = miss();
  if (plot && !(X > 0 && W > 0)) {
    DataSetNameRecord* n = ds_name(s->scored);
    host_issue_message(372, 1153, static_cast<int32_t>(n->length), n->text);
    plot = false;
  } else {
    area = walk_association(r.data(), static_cast<int64_t>(r.size()), s->roc_eps, nullptr, nullptr);
  }
  if (!s->outroc && !plot) return area;
  if (s->outroc && b->outroc_deferred) {
    // The BY variables come from the input data set, or from the stored
    // model under INMODEL=, whose current row is one of the group scored.
    b->outroc_deferred = false;
    define_outroc_variables(c, c->data ? c->data : c->inmodel_data_set, s->outroc, 0, &b->outroc_binding, 1);
  }
  std::vector<double> points[8];
  // The OUTROC= binding reads the step's ROC row; a plot alone uses its own.
  double local_row[10] = {};
  double* row = b->outroc_binding && c->assessment->roc_row ? c->assessment->roc_row : local_row;
  double pos = 0, falpos = 0, ge = 0, gn = 0, first = 0, smallest = 0, first_case = 0;
  bool open = false;
  auto ratio = [](double a, double d) { return d > 0 ? a / d : miss(); };
  auto emit = [&]() {
    pos += ge;
    falpos += gn;
    row[0] = smallest;
    row[1] = pos;
    row[2] = X - pos;
    row[3] = falpos;
    row[4] = W - falpos;
    row[5] = ratio(pos, X);
    row[6] = ratio(falpos, W);
    if (b->outroc_binding) write_output_row(b->outroc_binding, s->outroc);
    if (plot) {
      for (int j = 0; j < 7; ++j) points[j].push_back(row[j]);
      points[7].push_back(first_case);
    }
    ge = gn = 0;
    open = false;
  };
  for (const RocProbRecord& q : r) {
    if (open && std::fabs(q.probability - first) > s->roc_eps) emit();
    if (!open) {
      first = q.probability;
      first_case = q.case_number;
      open = true;
    }
    smallest = q.probability;
    ge += q.response;
    gn += q.weight;
  }
  if (open) emit();
  if (plot) {
    // The curve's label: "Score", with the statement's ordinal when the step
    // has several SCORE statements (the plot adds the area).
    char text[300];
    int32_t n = host_get_message_text(text, 256, 372, 334);
    if (n < 0) {
      host_log_printf("%1zThe label of the ROC curve of scored data is not available.");
      host_stop_procedure(kStopCatalogueText, 0);
    }
    n = std::clamp(n, 0, 255);
    if (ordinal != -1) n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %d", ordinal);
    text[std::min(n, 299)] = '\0';
    const double* columns[8];
    for (int j = 0; j < 8; ++j) columns[j] = points[j].data();
    DataSetNameRecord* name = ds_name(s->scored);
    emit_scored_roc_plot(c, columns, static_cast<int64_t>(points[0].size()), text, name->text,
                         static_cast<int32_t>(name->length), area, id_texts);
  }
  return area;
}

bool catch_up_to_group(ProcedureContext* c, ScoreStatement* s);
bool matched_by_runs(const ProcedureContext* c, const ScoreStatement* s);
int32_t start_group_runs(ProcedureContext* c, ScoreStatement* s);

std::string current_group_name(ProcedureContext* c);

// The BY check of a scored data set other than the input: false (after the
// message) when the data set cannot be matched to the BY groups, or when
// the rows of the group were written already.
bool by_groups_match(ProcedureContext* c, ScoreStatement* s) {
  DataSetObject* ds = s->scored;
  if (c->by_count > 0 && !s->scores_input && s->data_conflict == 0) {
    const int32_t same = matched_by_runs(c, s) ? start_group_runs(c, s)
                                               : host_ds_same_data(c->data ? c->data : c->inmodel_data_set, ds);
    if (same == 1) {
      DataSetNameRecord* n = ds_name(ds);
      const std::string group = current_group_name(c);
      host_issue_message(372, 762, static_cast<int32_t>(n->length), n->text, message_length(group), group.c_str());
      raise_worst_status(c, kStatusWarning);
      s->status = 2;
      return false;
    }
    if (same == 2) host_stop_procedure(kStopFatalAnalysis, 0);
    return catch_up_to_group(c, s);
  }
  return true;
}

// The next row of the rows a statement's scored data set has for the
// current group: under NOTSORTED its further runs of the group's values
// follow the first.
bool next_scored_row(ScoreStatement* s);

bool lag_effect_skips(const ProcedureContext* c, const ScoreStatement* s);

// True (after the warning) when the model has a lag effect and the data set
// is not the input: the lags follow the order of the fitted data, so another
// data set is not scored with them.
bool lag_effect_blocks(ProcedureContext* c, ScoreStatement* s) {
  if (!lag_effect_skips(c, s)) return false;
  DataSetNameRecord* n = ds_name(s->scored);
  host_issue_message(372, 1151, static_cast<int32_t>(n->length), n->text);
  raise_worst_status(c, kStatusWarning);
  s->status = 1;
  return true;
}

// Per CLASS, then other variable: 1 when the variable counts for an
// observation. It does when the model needs it, or when the scored data set
// has it and some design function uses it (a stored model keeps the
// functions of effects left out by selection, with zero estimates; their
// variables may be absent but not missing).
std::vector<char> variables_needed_here(const DesignSpec* spec, const ScoreBinding* b) {
  std::vector<char> needed_here(static_cast<size_t>(spec->class_count + spec->other_count), 0);
  for (int32_t fi = 0; fi < spec->function_count; ++fi)
    for_each_function_variable(spec, fi, [&](bool is_class, int32_t v) {
      if (is_class ? b->class_found[v] : b->other_found[v])
        needed_here[static_cast<size_t>(is_class ? v : spec->class_count + v)] = 1;
    });
  for (int32_t i = 0; i < spec->class_count + spec->other_count; ++i)
    if (b->needed[i]) needed_here[static_cast<size_t>(i)] = 1;
  return needed_here;
}

// Why a scored row has no prediction, in the order in which a row with
// several reasons is counted: under the first.
enum class NoPrediction : int32_t {
  kMissingValue = 0,
  kUnknownLevel = 1,
  kLeadingCharacters = 2,  // a value equal to a level only in the stored model's width
  kNotEstimable = 3,
  kNone = 4
};
constexpr int32_t kNoPredictionNotes[4] = {4900, 4901, 5150, 4902};
constexpr size_t kNoPredictionReasons = 4;

// The variable that gave a row its reason.
enum class CauseKind : int32_t { kClass, kNumeric, kOffset, kLag, kMembers };

struct RowSettings {
  bool usable = true;     // the row can be predicted
  bool unknown = false;   // a CLASS value that is not missing is not a level of the fit
  NoPrediction reason = NoPrediction::kNone;
  CauseKind cause = CauseKind::kClass;
  int32_t cause_index = -1;  // the CLASS or numeric variable, or the lag effect
  int32_t observed = -1;  // the observed response level; -1 when absent or unknown
  double offset = 0.0;
  // A reason for the row; the first in the order above stays.
  void refuse(NoPrediction why, CauseKind kind, int32_t index) {
    usable = false;
    if (why >= reason) return;
    reason = why;
    cause = kind;
    cause_index = index;
  }
};

// Whether a CLASS value as read is a missing one: blank, or for a numeric
// variable the text of a missing value ("." or "._", ".A" to ".Z").
bool missing_class_text(const DesignVariable& v, const char* text, int32_t width) {
  const char* t;
  int32_t n;
  trimmed(text, width, &t, &n);
  if (n == 0) return true;
  const bool numeric = v.descriptor != nullptr && v.descriptor->type == kVarNumeric;
  return numeric && t[0] == '.' && (n == 1 || (n == 2 && (t[1] == '_' || (t[1] >= 'A' && t[1] <= 'Z'))));
}

// The index of the first lag effect of the scored model whose row has no
// fitted row in the lagged period (its value is missing, as the fit and
// OUTPUT find it); -1 when there is none.
int32_t lag_without_value(DesignObject* design, const std::vector<char>& left_out) {
  const DesignSpec* spec = design->spec;
  if (!spec->lag_tables_built || spec->effects == nullptr) return -1;
  for (int32_t fi = 0; fi < spec->function_count; ++fi) {
    if (!left_out.empty() && left_out[static_cast<size_t>(fi)]) continue;
    const DesignFunction& f = spec->functions[fi];
    for (int32_t k = 0; k < f.effect_count; ++k) {
      DesignEffect& e = spec->effects[f.effects[k]];
      if (e.kind == kEffectLag && e.lag != nullptr && lag_position(design, e.lag) == -1) return f.effects[k];
    }
  }
  return -1;
}

// What gave a row without a prediction its reason: the variable and its
// value as read (a blank CLASS value and a missing number called missing),
// or the lag effect without a value; empty for settings the model cannot
// estimate.
std::string cause_text(const ProcedureContext* c, const ScoreBinding* b, const RowSettings& set) {
  const DesignSpec* spec = c->design->spec;
  auto name = [](const ModelVariableInfo* d) {
    return d != nullptr ? std::string(d->name, static_cast<size_t>(std::max(d->name_length, 0))) : std::string();
  };
  const std::string missing_note = " (a missing value)";
  auto missing_number = [&](const ModelVariableInfo* d, double v) {
    const char code = missing_class_char(v);
    const bool lettered = code != '.' && code != ' ' && code != '?';
    return name(d) + "=." + (lettered ? std::string(1, code) : std::string()) + missing_note;
  };
  const int32_t i = set.cause_index;
  switch (set.cause) {
    case CauseKind::kClass: {
      if (set.reason == NoPrediction::kNotEstimable || i < 0) return {};
      const char* t;
      int32_t n;
      trimmed(b->class_text[i], b->class_width[i], &t, &n);
      const std::string text = name(spec->classes[i].descriptor) + "='" + cut_for_message(t, n) + "'";
      return set.reason == NoPrediction::kMissingValue ? text + missing_note : text;
    }
    case CauseKind::kNumeric: return missing_number(spec->others[i].descriptor, b->values[i]);
    case CauseKind::kOffset: return missing_number(offset_info(c), b->values[b->offset_slot]);
    case CauseKind::kLag: {
      const DesignEffect& e = spec->effects[i];
      return "the lag effect " + std::string(e.name, static_cast<size_t>(std::max(e.name_length, 0))) +
             ", whose unit has no row in the lagged period";
    }
    case CauseKind::kMembers: {
      const DesignEffect& e = spec->effects[i];
      return "the multimember effect " + std::string(e.name, static_cast<size_t>(std::max(e.name_length, 0))) +
             ", whose present members' weights sum to 0";
    }
  }
  return {};
}

// The fit leaves out a row whose multimember effect cannot be evaluated
// (multimember_row) and one with a missing member that a function also
// takes as a CLASS variable of its own (`missing_member`: some member is
// missing); every function counts, as in the fit, whether or not effect
// selection kept it.
void refuse_unusable_members(const DesignSpec* spec, DesignObject* design, bool missing_member, RowSettings& out) {
  const int32_t* levels = design->level_indexes;
  for (int32_t fi = 0; fi < spec->function_count; ++fi) {
    const DesignFunction& f = spec->functions[fi];
    for (int32_t k = 0; k < f.class_count && missing_member; ++k) {
      const int32_t v = f.all_classes ? f.all_classes[k] : f.crossed[k];
      if (levels[v] < 0) out.refuse(NoPrediction::kMissingValue, CauseKind::kClass, v);
    }
    for (int32_t k = 0; k < f.effect_count && spec->effects != nullptr; ++k) {
      const DesignEffect& e = spec->effects[f.effects[k]];
      if (e.kind != kEffectMultimember || multimember_row(design, e) != MemberRow::kUnusable) continue;
      // The first missing member names the cause; with none missing the
      // present members' STDIZE weights sum to 0.
      int32_t first = -1;
      for (int32_t m = 0; m < e.class_count && first < 0; ++m)
        if (levels[e.classes[m]] < 0) first = e.classes[m];
      if (first >= 0) out.refuse(NoPrediction::kMissingValue, CauseKind::kClass, first);
      else out.refuse(NoPrediction::kMissingValue, CauseKind::kMembers, f.effects[k]);
    }
  }
}

// Loads the levels and values of the row just read into the design object
// and builds its design row into `row`. `combination` is work space for the
// estimability check, made when `check_estimable`.
// The design functions outside the scored model, one entry each (empty when
// none is): those effect selection left out in this step, or those a stored
// model marks as left out.
std::vector<char> functions_outside_model(const ProcedureContext* c) {
  if (c->inmodel_data_set == nullptr) return report::functions_left_out(c);
  std::vector<char> out;
  if (c->fit->effect_status == nullptr) return out;
  out.assign(static_cast<size_t>(report::block_count(c)), 0);
  for (int32_t e = 0; e < report::block_count(c) && e < c->fit->effect_count; ++e)
    out[static_cast<size_t>(e)] = report::block_in_model(c, e) ? 0 : 1;
  return out;
}

RowSettings load_row_settings(ProcedureContext* c, ScoreBinding* b, const std::vector<char>& needed_here,
                              const std::vector<char>& left_out, bool check_estimable, std::vector<double>& row,
                              std::vector<double>& combination) {
  const DesignSpec* spec = c->design->spec;
  const DesignVariable* response = c->events_trials ? nullptr : c->response_variable;
  RowSettings out;
  bool missing_member = false;
  for (int32_t i = 0; i < spec->class_count; ++i) {
    int32_t l = 0;
    const bool is_response = response && i == c->response_index;
    if (!is_response && !needed_here[i]) {
      // A variable no effect uses takes level 0.
    } else if (b->class_found[i]) {
      l = scored_level(c, spec->classes[i], b->class_text[i], b->class_width[i]);
      if (l < 0 && !is_response) {
        // A blank value (or a numeric one's missing value) is missing, not
        // a level the model does not know: only the latter warns. A missing
        // member of a multimember effect counts in none of its columns, as
        // in the fit: the effect and the functions decide the row below.
        const bool blank = missing_class_text(spec->classes[i], b->class_text[i], b->class_width[i]);
        if (blank && spec->classes[i].multimember_member != 0) {
          missing_member = true;
          c->design->level_indexes[i] = -1;
          continue;
        }
        if (!blank) out.unknown = true;
        out.refuse(blank                               ? NoPrediction::kMissingValue
                   : l == kLevelByLeadingCharacters ? NoPrediction::kLeadingCharacters
                                                     : NoPrediction::kUnknownLevel,
                   CauseKind::kClass, i);
      }
      if (l < 0) l = -1;
    } else if (is_response) {
      l = -1;
    }
    if (is_response) {
      out.observed = l;
      l = 0;
    }
    c->design->level_indexes[i] = l < 0 ? 0 : l;
  }
  for (int32_t j = 0; j < spec->other_count; ++j) {
    const bool used = needed_here[spec->class_count + j] != 0;
    c->design->numeric_values[j] = missing(b->values[j]) && !used ? 0.0 : b->values[j];
    if (missing(c->design->numeric_values[j])) out.refuse(NoPrediction::kMissingValue, CauseKind::kNumeric, j);
  }
  refuse_unusable_members(spec, c->design, missing_member, out);
  out.offset = b->offset_slot >= 0 ? b->values[b->offset_slot] : 0.0;
  if (b->offset_slot >= 0 && missing(out.offset)) out.refuse(NoPrediction::kMissingValue, CauseKind::kOffset, 0);
  if (out.usable)
    if (const int32_t lag = lag_without_value(c->design, left_out); lag >= 0)
      out.refuse(NoPrediction::kMissingValue, CauseKind::kLag, lag);
  // After effect selection the row is built over the chosen model's
  // effects: a cell unseen in a dropped effect does not count.
  // Under the less-than-full-rank coding a combination of levels the fit
  // did not see has no column.
  if (out.usable &&
      build_design_row_for_model(c->design, row.data(), left_out.empty() ? nullptr : left_out.data()) != 0)
    out.refuse(NoPrediction::kNotEstimable, CauseKind::kClass, -1);
  // Under a full-rank coding the same rows (an empty interaction cell, a
  // level whose frequencies are all below 1) are outside the estimable
  // functions of the fit: their predictions would depend on which
  // parameter the fit set to 0.
  (void)combination;
  if (out.usable && check_estimable && !report::prediction_row_estimable(c, row.data()))
    out.refuse(NoPrediction::kNotEstimable, CauseKind::kClass, -1);
  return out;
}

// Sets the OUT= values of one row (`pr` null when it has no prediction:
// all missing) and its F_ and I_ texts. F_ of a response value that is no
// level is the value as read for the input data set (`input`), else blank.
void set_out_fields(ProcedureContext* c, ScoreBinding* b, const Prediction* pr, const std::vector<int32_t>& map,
                    int32_t observed, bool input) {
  ScoringState* st = c->scoring;
  const int32_t L = c->intercept_count + 1, m = st->level_count;
  const int32_t slots = b->clm ? 3 * m : m;
  const int32_t total_slots = b->cumulative ? 2 * slots : slots;
  for (int32_t q = 0; q < total_slots; ++q) b->out_values[q] = miss();
  if (pr) {
    for (int32_t l = 0; l < L; ++l) {
      const int32_t j = map[l];
      if (j < 0) continue;
      b->out_values[j] = pr->p[l];
      if (b->clm) {
        b->out_values[m + j] = pr->lower[l];
        b->out_values[2 * m + j] = pr->upper[l];
      }
      if (b->cumulative) {
        b->out_values[slots + j] = pr->cp[l];
        if (b->clm) {
          b->out_values[slots + m + j] = pr->clower[l];
          b->out_values[slots + 2 * m + j] = pr->cupper[l];
        }
      }
    }
  }
  // F_ and I_.
  if (b->has_f) {
    const int32_t r = c->response_index;
    const char* t = nullptr;
    int32_t n = 0;
    const DesignVariable* response = c->response_variable;
    if (observed >= 0) trimmed(response->level_texts[observed], response->formatted_width, &t, &n);
    else if (input) trimmed(b->class_text[r], b->class_width[r], &t, &n);
    put_text(b->f_text, st->outcome_width, t, n);
  }
  if (pr && pr->predicted >= 0 && map[pr->predicted] >= 0) {
    const int32_t j = map[pr->predicted];
    put_text(b->i_text, st->outcome_width, st->level_texts[j], st->level_lengths[j]);
  } else {
    put_text(b->i_text, st->outcome_width, nullptr, 0);
  }
}

// Adds one usable row to the fit sums and level counts of the binding and,
// when `roc`, its ROC record to `records` (`pr` null when the row has no
// prediction). Rows without a positive weight and frequency, or without an
// observed response, add nothing.
void add_to_fit_sums(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b, const Prediction* pr, int32_t observed,
                     double frequency, double observation, bool roc, std::vector<RocProbRecord>& records) {
  const int32_t k = c->intercept_count;
  double weight = b->values[b->weight_slot];
  if (missing(weight) || missing(frequency) || !(frequency > 0) || !(weight > 0)) return;
  // The input data set's weights are normalized as in the fit.
  if (s->scores_input && c->normalize && c->fit->weight_scale > 0) weight *= c->fit->weight_scale;
  const double f = frequency;
  // The weight factor of a ROC record: the frequency, times the weight
  // under ROCOPTIONS(WEIGHTED).
  const double rf = c->rocopt_weighted ? f * weight : f;
  const double* P = pr ? pr->p.data() : nullptr;
  auto prob = [&](int32_t l) { return P ? P[l] : miss(); };
  auto predicted = [&](int32_t l) { return pr && pr->predicted == l; };
  double* sums = b->sums;
  double* counts = b->level_counts;
  if (!c->events_trials) {
    if (observed < 0) return;
    const int32_t j = observed;
    counts[j] += f;
    counts[k + 2 + j] += f * weight;
    sums[0] += f;
    sums[1] += f * weight;
    add_log(&sums[2], f * weight, prob(j));
    if (predicted(j)) sums[3] += f;
    if (!missing(sums[6])) {
      for (int32_t i = 0; i <= (k == 1 ? 0 : k); ++i) {
        if (missing(prob(i))) {
          sums[6] = miss();
          break;
        }
        const double a = i == j ? 1 - prob(i) : prob(i);
        sums[6] += f * weight * a * a;
      }
    }
    if (roc && pr) {
      const int32_t event = c->fit->category_inverse ? c->fit->category_inverse[0] : 0;
      RocProbRecord rec{j == event ? rf : 0.0, prob(event), j == event ? 0.0 : rf, observation};
      records.push_back(rec);
    }
    return;
  }
  const double e = b->values[b->events_slot], n = b->values[b->trials_slot];
  if (missing(e) || missing(n) || e < 0 || n < 0 || e > n) return;
  const double williams = c->scale_given != 0 && c->scale && c->scale->kind == -5 && !missing(c->williams_scale)
                              ? c->williams_scale
                              : 0.0;
  double w = weight;
  if (williams != 0) w /= 1 + (n - 1) * williams;
  if (e > 0) {
    counts[0] += e * f;
    counts[k + 2] += e * f * w;
    sums[0] += e * f;
    sums[1] += w * e * f;
    add_log(&sums[2], w * e * f, prob(0));
    if (predicted(0)) sums[3] += e * f;
  }
  if (n - e > 0) {
    counts[1] += (n - e) * f;
    counts[k + 3] += (n - e) * f * w;
    sums[0] += (n - e) * f;
    sums[1] += w * (n - e) * f;
    add_log(&sums[2], w * (n - e) * f, prob(1));
    if (predicted(1)) sums[3] += (n - e) * f;
  }
  if (!missing(sums[5])) {
    const double g1 = compute_log_gamma(1 + e), g2 = compute_log_gamma(1 + n - e), g3 = compute_log_gamma(1 + n);
    if (g1 != -99 && g2 != -99 && g3 != -99) {
      sums[5] += w * f * (g3 - g1 - g2);
    } else {
      sums[5] = miss();
      host_issue_message(372, 1166);
    }
  }
  if (n > 0) {
    if (missing(prob(0))) sums[7] = miss();
    else if (!missing(sums[7])) sums[7] += w * f * (e / n - prob(0)) * (e / n - prob(0));
    if (missing(prob(0)) || missing(prob(1)) || missing(sums[6])) sums[6] = miss();
    else sums[6] += w * f * (prob(1) * prob(1) * e + prob(0) * prob(0) * (n - e));
  }
  if (roc && pr) records.push_back({e * rf, prob(0), (n - e) * rf, observation});
}

// Replaces `records` by those of ROCOPTIONS(CROSSVALIDATE) on the fitted
// data: the one-step leave-one-out event probabilities of the fitted
// observations, numbered as in the fit.
void cross_validated_roc_records(ProcedureContext* c, std::vector<RocProbRecord>& records) {
  int64_t n = 0;
  {
    const ScopedSetting<uint8_t> cross_validated(c->rocopt_x_work, 1);
    n = collect_roc_records(c, c->estimates, 0);
  }
  const RocProbRecord* a = c->assessment->records;
  const int32_t* event_of_level = c->fit->category_map;
  records.clear();
  for (int64_t i = 0; i < n; ++i) {
    if (!std::isfinite(a[i].probability)) continue;
    if (c->events_trials) {
      records.push_back(a[i]);
      continue;
    }
    const auto level = static_cast<int32_t>(std::floor(a[i].response + 0.5));
    const bool event = (event_of_level ? event_of_level[level] : level) == 0;
    records.push_back({event ? a[i].weight : 0.0, a[i].probability, event ? 0.0 : a[i].weight, a[i].case_number});
  }
}

// Turns the accumulated fit sums into the statistics of the fit-statistics
// row (the error rate, the log likelihood) and totals the level counts; all
// missing when no observation counted.
void finish_fit_sums(ProcedureContext* c, ScoreBinding* b) {
  const int32_t k = c->intercept_count;
  double* sums = b->sums;
  if (sums[0] > 0) {
    if (!c->noint || c->response_level_count - 1 != 0) {
      if (sums[1] > 0) {
        sums[3] = 1 - sums[3] / sums[0];
        if (missing(sums[2])) host_issue_message(372, 936);
      } else {
        sums[2] = sums[3] = miss();
      }
    } else {
      sums[3] = miss();
    }
    if (!c->events_trials) sums[5] = sums[2];
    else if (!missing(sums[5])) sums[5] = missing(sums[2]) ? miss() : sums[5] + sums[2];
    double a = 0, w = 0;
    for (int32_t i = 0; i <= k; ++i) {
      a += b->level_counts[i];
      w += b->level_counts[k + 2 + i];
    }
    b->level_counts[k + 1] = a;
    b->level_counts[2 * k + 3] = w;
  } else {
    std::fill(std::begin(b->sums), std::end(b->sums), 0.0);
    for (int i = 2; i < 9; ++i) sums[i] = miss();
  }
}

// The first row (from 0) of the rows of a data set that the current BY
// group reads, or of the run of them being read; 0 outside groups.
int64_t group_first_row(DataSetObject* ds) {
  int64_t rows[2] = {0, 0};
  return host_ds_attribute(ds, kDsAttrGroupRows, rows) == 0 ? rows[0] : 0;
}

int32_t score_data_set(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b, int32_t ordinal, bool fitstat) {
  DataSetObject* ds = s->scored;
  if (lag_effect_blocks(c, s)) return 4;
  if (!by_groups_match(c, s)) return 1;
  const DesignSpec* spec = c->design->spec;
  const int32_t k = c->intercept_count;
  const double z = b->clm ? compute_normal_quantile(1 - s->alpha / 2) : 0.0;
  std::fill(std::begin(b->sums), std::end(b->sums), 0.0);
  b->sums[4] = miss();
  const bool response_present = c->events_trials ? (b->events_found && b->trials_found) : b->response_found;
  if (fitstat && !response_present) {
    fitstat = false;
    for (int i = 2; i < 8; ++i) b->sums[i] = miss();
  }
  // ROC records of a binary model, for the area of FITSTAT and OUTROC=.
  const bool roc = (fitstat || s->outroc) && k == 1;
  if (s->outroc && k != 1 && c->by_count > 0) issue_outroc_message(kOutrocGroupManyLevels, s->outroc);
  if (fitstat || roc) b->level_counts = static_cast<double*>(take(c, 8 * 2 * (int64_t{k} + 2)));
  if (roc && c->rocopt_x && !s->scores_input) host_issue_message(372, 1299);
  RocRecordList roc_records;
  const std::vector<int32_t> map = group_level_map(c);

  std::vector<double> row(static_cast<size_t>(std::max(spec->total_columns, 1)));
  bool unknown_note = false;
  // Per reason: the rows without a prediction, and the first one's number
  // and what it lacks.
  int64_t refused_rows[kNoPredictionReasons] = {};
  int64_t first_refused[kNoPredictionReasons] = {};
  std::string first_cause[kNoPredictionReasons];
  double observation = 0;
  // The estimability of the rows, judged for every response function.
  const bool check_estimable = c->intercept_count > 0;
  std::vector<double> combination(static_cast<size_t>(std::max(c->parameter_count, 1)), 0.0);
  const std::vector<char> needed_here = variables_needed_here(spec, b);
  const std::vector<char> left_out = functions_outside_model(c);
  // The ROC points of the ID identification code are labelled with the
  // scored data set's own ID values, by row.
  const bool label_ids = roc && c->roc_id_code == 11 && c->id_variables && c->graphics_enabled;
  const IdVariableSet* scored_ids = label_ids ? scored_id_variables(c, s, b) : nullptr;
  std::vector<std::string> id_texts;
  if (host_ds_control(ds, kDsControlRewindGroup) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  Prediction pr;
  // The notes name a row by its observation number in the scored data set:
  // under BY the group's rows (or, under NOTSORTED, each of its runs) start
  // further in.
  int32_t run = b->reading_run;
  int64_t first_row = group_first_row(ds), read_in_run = 0;
  while (next_scored_row(s)) {
    ++observation;
    if (b->reading_run != run) {
      run = b->reading_run;
      first_row = group_first_row(ds);
      read_in_run = 0;
    }
    const int64_t data_set_observation = first_row + ++read_in_run;
    host_ds_load_bound_values(b->input, nullptr);
    if (scored_ids) id_texts.push_back(scored_id_text(scored_ids));
    const RowSettings set = load_row_settings(c, b, needed_here, left_out, check_estimable, row, combination);
    double frequency = b->values[b->frequency_slot];
    if (!missing(frequency)) frequency = std::floor(frequency);
    if (set.usable && fitstat && !missing(frequency)) b->sums[8] += frequency;
    const bool valid = set.usable && predict(c, b, row.data(), set.offset, z, pr);
    set_out_fields(c, b, valid ? &pr : nullptr, map, set.observed, s->scores_input != 0);
    write_out_row(s, b);
    if (set.unknown && !unknown_note) {
      DataSetNameRecord* n = ds_name(ds);
      host_issue_message(372, 990, static_cast<int32_t>(n->length), n->text);
      unknown_note = true;
    }
    if (set.reason != NoPrediction::kNone) {
      const auto r = static_cast<size_t>(set.reason);
      if (refused_rows[r]++ == 0) {
        first_refused[r] = data_set_observation;
        first_cause[r] = cause_text(c, b, set);
      }
    }
    if (set.usable && (fitstat || roc))
      add_to_fit_sums(c, s, b, valid ? &pr : nullptr, set.observed, frequency, observation, roc, roc_records.records);
  }

  for (size_t r = 0; r < kNoPredictionReasons; ++r) {
    if (refused_rows[r] == 0) continue;
    DataSetNameRecord* n = ds_name(ds);
    host_issue_message(372, kNoPredictionNotes[r], static_cast<int32_t>(n->length), n->text,
                       static_cast<int32_t>(std::min<int64_t>(refused_rows[r], INT32_MAX)),
                       static_cast<int32_t>(std::min<int64_t>(first_refused[r], INT32_MAX)),
                       static_cast<int32_t>(first_cause[r].size()), first_cause[r].data());
  }

  // Labels by the scored rows' numbers; the cross-validated curve numbers
  // the fitted observations instead.
  const std::vector<std::string>* labels = label_ids ? &id_texts : nullptr;
  if (roc && s->scores_input && c->rocopt_x && !c->inmodel_data_set) {
    labels = nullptr;
    cross_validated_roc_records(c, roc_records.records);
  }
  if (!fitstat) {
    if (roc) finish_scored_roc(c, s, b, roc_records.records, ordinal, labels);
    return 0;
  }
  finish_fit_sums(c, b);
  // Area under the ROC curve of the scored data: records sorted by
  // decreasing probability, ties by observation number.
  if (roc) {
    const double area = finish_scored_roc(c, s, b, roc_records.records, ordinal, labels);
    if (!roc_records.records.empty()) b->sums[4] = area;
  }
  return 0;
}

// ---- priors and the fit-statistics table --------------------------------------------

// Priors of the statement for the current group (level order); false when
// the statement is skipped.
bool resolve_priors(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b) {
  const int32_t L = c->intercept_count + 1;
  b->priors = nullptr;
  if (s->prior) {
    DataSetObject* prior = s->prior;
    DataSetNameRecord* name = ds_name(prior);
    if (c->response_level_count - 1 == 0 && c->noint) {
      host_issue_message(372, 935, 6, "PRIOR=");
      return false;
    }
    auto* v = static_cast<double*>(take(c, 8 * int64_t{L}));
    for (int32_t i = 0; i < L; ++i) v[i] = miss();
    // Under BY the group's rows are looked up by value wherever they are:
    // the data set need not be in BY order.
    DataSetObject* reference = c->inmodel_data_set ? c->inmodel_data_set : c->data;
    const bool by_value = c->by_count > 0 && s->prior_conflict == 0;
    std::string group;
    ByKeys keys(c, reference, prior);
    if (by_value) {
      ByKeys own(c, reference, reference);
      if (own.usable() && host_ds_control(reference, kDsControlRewindGroup) == 0 && fetch_next_row(reference)) {
        own.load();
        group = own.key();
      }
      int64_t rows[2] = {0, 0};
      if (host_ds_attribute(prior, kDsAttrObservations, &rows[1]) != 0 ||
          host_ds_attribute(prior, kDsAttrSetGroupRows, rows) != 0)
        host_stop_procedure(kStopHostCallFailed, 0);
    } else if (host_ds_control(prior, kDsControlRewindGroup) != 0) {
      host_stop_procedure(kStopHostCallFailed, 0);
    }
    bool found = false;
    while (fetch_next_row(prior)) {
      if (by_value) {
        if (!keys.usable()) break;
        keys.load();
        if (keys.key() != group) continue;
      }
      found = true;
      host_ds_load_bound_values(b->prior_binding, nullptr);
      double value;
      std::memcpy(&value, b->prior_record, 8);
      const char* t;
      int32_t n;
      trimmed(b->prior_record + 8, b->prior_width, &t, &n);
      if (c->events_trials) {
        char upper[16] = {};
        if (n > 8) continue;
        std::memcpy(upper, t, static_cast<size_t>(n));
        host_upcase_text(upper, n);
        if (n == 5 && std::memcmp(upper, "EVENT", 5) == 0) v[0] = value;
        else if (n == 8 && std::memcmp(upper, "NONEVENT", 8) == 0) v[1] = value;
      } else if (c->response_variable) {
        const int32_t l = scored_level(c, *c->response_variable, b->prior_record + 8, b->prior_width);
        if (l >= 0 && l < L) v[l] = value;
      }
    }
    if (by_value && !found) {
      host_issue_message(372, 763, static_cast<int32_t>(name->length), name->text);
      raise_worst_status(c, kStatusWarning);
      return false;
    }
    double sum = 0;
    for (int32_t i = 0; i < L; ++i) {
      if (missing(v[i])) {
        host_issue_message(372, 764, static_cast<int32_t>(name->length), name->text);
        raise_worst_status(c, kStatusWarning);
        return false;
      }
    }
    for (int32_t i = 0; i < L; ++i) {
      if (v[i] < 0) {
        host_issue_message(372, 766, static_cast<int32_t>(name->length), name->text);
        raise_worst_status(c, kStatusWarning);
        return false;
      }
      sum += v[i];
    }
    if (sum < 2.2250738585072014e-308) {
      host_issue_message(372, 666, static_cast<int32_t>(name->length), name->text);
      raise_worst_status(c, kStatusWarning);
      return false;
    }
    for (int32_t i = 0; i < L; ++i) v[i] /= sum;
    b->priors = v;
    return true;
  }
  if (!missing(s->prior_event)) {
    if (!c->events_trials && L > 2) {
      host_issue_message(372, 1103);
      return false;
    }
    auto* v = static_cast<double*>(take(c, 16));
    if (c->events_trials) {
      v[0] = s->prior_event;
      v[1] = 1 - s->prior_event;
    } else {
      // The event is the level whose probability is F(eta).
      const int32_t event = c->fit->category_inverse ? c->fit->category_inverse[0] : 0;
      v[event] = s->prior_event;
      v[1 - event] = 1 - s->prior_event;
    }
    b->priors = v;
  }
  return true;
}

int32_t counted_parameters(const ProcedureContext* c) {
  int32_t p = 0;
  if (c->parameter_status) {
    for (int32_t i = 0; i < c->parameter_count; ++i) p += c->parameter_status[i] == '1';
    return p;
  }
  return c->parameter_count;
}

void fill_fit_row(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b, double* row) {
  const double M = miss();
  row[0] = row[1] = 0;
  for (int i = 2; i < 14; ++i) row[i] = M;
  const bool present = c->events_trials ? (b->events_found && b->trials_found) : b->response_found;
  if (!present || !b->level_counts) return;
  const double* f = b->sums;
  const int32_t p = counted_parameters(c);
  row[0] = f[0];
  row[1] = f[1];
  row[2] = f[2];
  row[3] = f[3];
  row[4] = f[4];
  row[5] = f[5];
  const double F = f[5], N = f[8];
  if (!missing(F)) {
    row[6] = -2 * F + 2 * p;
    if (!missing(N) && N > 1 + p) row[7] = -2 * F + 2 * p * N / (N - 1 - p);
    if (!missing(N) && N > 0) row[8] = -2 * F + p * std::log(N);
    if (!missing(f[0]) && f[0] > 0) row[9] = -2 * F + p * std::log(f[0]);
  }
  const double Lk = f[2];
  const int32_t k = c->intercept_count;
  const double* w = b->level_counts + k + 2;
  if (!missing(Lk)) {
    double L0 = M, C = missing(f[5]) ? 0.0 : f[5] - Lk;
    const bool williams = c->scale && c->scale->kind == -5 && c->williams_scale != 0;
    if (b->priors) {
      if (!c->offset_given) {
        L0 = 0;
        for (int32_t j = 0; j <= k; ++j)
          if (w[j] > 0) L0 += w[j] * std::log(b->priors[j]);
      }
    } else if (s->scores_input && (c->scale_given == 0 || williams)) {
      // The fitted data: the intercept-only fit of the analysis, and the
      // binomial constant of its events/trials.
      const double neg2 = c->fit->intercept_only_neg2;
      L0 = missing(neg2) ? M : -0.5 * neg2;
      C = c->pass->binomial_switch == 1 && !missing(c->pass->binomial_constant) ? c->pass->binomial_constant : 0.0;
    } else if (!c->offset_given) {
      const double W = w[k + 1];
      if (!c->noint) {
        L0 = -W * std::log(W);
        for (int32_t j = 0; j <= k; ++j)
          if (w[j] > 0) L0 += w[j] * std::log(w[j]);
      } else if (k == 1) {
        if (c->link_code == 2) {
          const int32_t event = c->events_trials ? 0 : (c->fit->category_inverse ? c->fit->category_inverse[0] : 0);
          L0 = w[event] * -0.45867514538708193 - w[1 - event];
        } else {
          L0 = -W * 0.6931471805599453;
        }
      } else if (!several_functions(c)) {
        const double a = c->link_code == 2 ? 0.36787944117144233 : 0.5;
        const double Wp = W - w[0];
        L0 = w[0] * std::log(1 - a) - Wp * (std::log(Wp) - std::log(a));
        for (int32_t j = 1; j <= k; ++j)
          if (w[j] > 0) L0 += w[j] * std::log(w[j]);
      } else {
        L0 = -W * std::log(k + 1.0);
      }
    }
    if (!missing(L0)) {
      const double n = b->level_counts[k + 1];
      const double Mx = 2 * (L0 + C) / n;
      const double rmax = Mx < -708.3964185 ? 1.0 : 1 - std::exp(Mx);
      const double V = -2 * (Lk - L0) / n;
      if (!(V > 709.782712893384)) {
        row[10] = V < -708.3964185 ? 1.0 : 1 - std::exp(V);
        row[11] = rmax != 0 ? row[10] / rmax : M;
      }
    }
  }
  if (!missing(f[6]) && !missing(f[1]) && f[1] > 0) {
    row[12] = f[6] / f[1];
    if (c->events_trials && !missing(f[7])) row[13] = f[7] / f[1];
  }
}

void set_dataset_text(ScoringState* st, DataSetObject* ds) {
  std::memset(st->dataset_text, ' ', 256);
  DataSetNameRecord* n = ds_name(ds);
  const int32_t length = static_cast<int32_t>(std::min<int64_t>(n->length, 256));
  std::memcpy(st->dataset_text, n->text, static_cast<size_t>(length));
  st->dataset_width = std::max(st->dataset_width, length);
}

void print_fit_statistics(ProcedureContext* c) {
  ScoringState* st = c->scoring;
  const bool weight = c->weight_given ||
                      (c->scale_given != 0 && c->scale && c->scale->kind == -5 && c->scale->value != 0);
  OutputObject* t = create_table(c, "ScoreFitStat", label0(790));
  double* row = st->fit_row;
  add_column(t, COLUMN_TEXT, "DataSet", nullptr, std::max(st->dataset_width, 1), st->dataset_text);
  add_column(t, COLUMN_NUMBER, "Freq", nullptr, 0, &row[0]);
  if (weight) add_column(t, COLUMN_NUMBER, "Weight", nullptr, 0, &row[1]);
  add_column(t, COLUMN_NUMBER, "LogLike", nullptr, 0, &row[2]);
  if (c->events_trials) add_column(t, COLUMN_NUMBER, "FullLogLike", nullptr, 0, &row[5]);
  add_column(t, COLUMN_NUMBER, "MisClass", nullptr, 0, &row[3]);
  add_column(t, COLUMN_NUMBER, "AUC", nullptr, 0, &row[4]);
  add_column(t, COLUMN_NUMBER, "AIC", nullptr, 0, &row[6]);
  add_column(t, COLUMN_NUMBER, "AICC", nullptr, 0, &row[7]);
  add_column(t, COLUMN_NUMBER, "BIC", nullptr, 0, &row[8]);
  add_column(t, COLUMN_NUMBER, "SC", nullptr, 0, &row[9]);
  add_column(t, COLUMN_NUMBER, "RSquare", nullptr, 0, &row[10]);
  add_column(t, COLUMN_NUMBER, "AdjRSquare", nullptr, 0, &row[11]);
  add_column(t, COLUMN_NUMBER, "BrierScore", nullptr, 0, &row[12]);
  if (c->events_trials) add_column(t, COLUMN_NUMBER, "BrierRel", nullptr, 0, &row[13]);
  end_columns(t);
  start_output(c, t, "Vrel.Pelkanor.ScoreFitStat");
  for (ScoreStatement* s = c->score_head; s; s = s->next) {
    if (s->status > 1) {
      s->status = 0;
      continue;
    }
    if (s->status == 1 || !s->fitstat || !s->binding) continue;
    set_dataset_text(st, s->scored);
    fill_fit_row(c, s, s->binding, row);
    add_row(t);
  }
  finish_output(c, t);
}

}  // namespace

void compute_inverse_logit(double x, double* F, double* f) {
  if (x < 0) {
    const double e = compute_exp_checked(x), q = 1 / (1 + e);
    *F = e * q;
    if (f) *f = q * *F;
  } else {
    const double e = compute_exp_checked(-x);
    *F = 1 / (1 + e);
    if (f) *f = e * *F * *F;
  }
}

void compute_inverse_probit(double x, double* F, double* f) {
  *F = compute_normal_cdf(x);
  if (f) *f = compute_exp_checked(-0.9189385332046728 - 0.5 * x * x);
}

void compute_inverse_cloglog(double x, double* F, double* f) {
  if (x >= 709.782712893384) {
    *F = 1;
    if (f) *f = 0;
  } else if (x <= -708.3964185) {
    *F = 0;
    if (f) *f = 0;
  } else {
    const double a = compute_exp_checked(x), b = compute_exp_checked(-a);
    *F = 1 - b;
    if (f) *f = a * b;
  }
}

void bind_scoring_input(ProcedureContext* c, int32_t* needed, const StoredResponseLevels* stored) {
  auto* st = static_cast<ScoringState*>(take(c, sizeof(ScoringState)));
  c->scoring = st;
  const DesignSpec* spec = c->design->spec;
  // Outcome width Z and the step's response levels.
  int32_t widest = 0;
  for (int32_t i = 0; i < spec->class_count; ++i) widest = std::max(widest, spec->classes[i].formatted_width);
  int32_t e = c->events_trials ? 8 : (c->response_variable ? c->response_variable->formatted_width : 8);
  if (stored && !c->events_trials && stored->width > 0) e = stored->width;
  st->outcome_width = std::max(widest != 0 ? std::max(widest, e) : std::max(e, c->label_width), 1);
  if (c->events_trials) {
    st->level_count = 2;
    st->level_texts = static_cast<const char**>(take(c, 16));
    st->level_lengths = static_cast<int32_t*>(take(c, 8));
    st->level_texts[0] = "Event";
    st->level_lengths[0] = 5;
    st->level_texts[1] = "Nonevent";
    st->level_lengths[1] = 8;
  } else if (stored) {
    // The levels of every group of the stored model, copied for the step.
    const int32_t m = stored->count;
    st->level_count = m;
    st->level_texts = static_cast<const char**>(take(c, 8 * int64_t{m}));
    st->level_lengths = static_cast<int32_t*>(take(c, 4 * int64_t{m}));
    for (int32_t j = 0; j < m; ++j) {
      auto* t = static_cast<char*>(take(c, stored->lengths[j] + 1));
      std::memcpy(t, stored->texts[j], static_cast<size_t>(stored->lengths[j]));
      st->level_texts[j] = t;
      st->level_lengths[j] = stored->lengths[j];
    }
  } else {
    const DesignVariable* r = c->response_variable;
    const int32_t m = r ? r->level_count : 0;
    st->level_count = m;
    st->level_texts = static_cast<const char**>(take(c, 8 * int64_t{m}));
    st->level_lengths = static_cast<int32_t*>(take(c, 4 * int64_t{m}));
    for (int32_t j = 0; j < m; ++j) trimmed(r->level_texts[j], r->formatted_width, &st->level_texts[j], &st->level_lengths[j]);
  }
  if (stored && stored->group_count > 0) {
    st->stored_group_count = stored->group_count;
    st->stored_group_begins = static_cast<int64_t*>(take(c, 8 * int64_t{stored->group_count}));
    std::memcpy(st->stored_group_begins, stored->group_begins, 8 * static_cast<size_t>(stored->group_count));
  }
  // With INMODEL= the BY values come from the stored model's groups.
  if (stored && c->by_count > 0 && !c->by_binding && c->inmodel_data_set) {
    ByVariableLayout layout;
    build_variable_buffer_layout(c->inmodel_data_set, c->by_variable_numbers, c->by_count, c->step_pool, c->step_pool2,
                                 &layout);
    c->by_binding = layout.binding;
    c->by_values = layout.buffer;
  }
  for (ScoreStatement* s = c->score_head; s; s = s->next) {
    bind_statement(c, s, needed);
    if (s->outroc) bind_outroc(c, s, s->binding);
  }
}

// The current group's BY values in the context's buffer, for the OUT= data
// sets that carry them; the INMODEL= reader loads them itself.
void load_group_by_values(ProcedureContext* c) {
  if (c->by_count <= 0 || !c->by_binding || !c->by_values || !c->data) return;
  bool wanted = false;
  for (ScoreStatement* s = c->score_head; s && !wanted; s = s->next)
    wanted = s->data_conflict == 2 && s->binding && s->binding->out_binding;
  if (wanted) position_at_group_start(c);
}

namespace {

// Whether the BY statement says NOTSORTED (its list then holds a 0).
bool by_notsorted(const ProcedureContext* c) {
  for (int32_t i = 0; i < c->by_count && c->by_variable_numbers; ++i)
    if (c->by_variable_numbers[i] == 0) return true;
  return false;
}

bool has_group_key(const ScoringState* st, const std::string& key) {
  for (int64_t at = 0; at < st->group_keys_used;) {
    int32_t n;
    std::memcpy(&n, st->group_keys + at, 4);
    if (static_cast<size_t>(n) == key.size() && std::memcmp(st->group_keys + at + 4, key.data(), key.size()) == 0)
      return true;
    at += 4 + n;
  }
  return false;
}

// The current group of the fitted data set: its key, kept, and its name.
std::string remember_fitted_group(ProcedureContext* c) {
  if (c->by_count <= 0 || c->inmodel_data_set || !c->data) return {};
  ByKeys keys(c, c->data, c->data);
  if (!keys.usable() || host_ds_control(c->data, kDsControlRewindGroup) != 0 || !fetch_next_row(c->data)) return {};
  keys.load();
  note_group_with_model(c, keys.key());
  return keys.name();
}

// One OUT= row of a row read from a BY group without a model: every
// prediction missing, F_ the response as read, I_ blank.
void write_row_without_model(ProcedureContext* c, ScoreStatement* s, ScoreBinding* b) {
  ScoringState* st = c->scoring;
  const int32_t slots = b->clm ? 3 * st->level_count : st->level_count;
  const int32_t total_slots = b->cumulative ? 2 * slots : slots;
  for (int32_t q = 0; q < total_slots; ++q) b->out_values[q] = miss();
  if (b->has_f) {
    const char* t = nullptr;
    int32_t n = 0;
    if (!c->events_trials && c->response_index >= 0 && b->class_text[c->response_index])
      trimmed(b->class_text[c->response_index], b->class_width[c->response_index], &t, &n);
    put_text(b->f_text, st->outcome_width, t, n);
  }
  put_text(b->i_text, st->outcome_width, nullptr, 0);
  write_out_row(s, b);
}

// The warning naming a BY group of a scored data set without a model, and
// the note counting its rows among those without a prediction. A group
// that the step does not walk (`row`, its first row in the data set, not
// negative) has them under its own BY heading in the log.
void report_group_without_model(ProcedureContext* c, DataSetObject* ds, const std::string& group, int64_t rows,
                                int64_t row) {
  DataSetGroupRow at{c->inmodel_data_set ? c->inmodel_data_set : c->data, row};
  const bool named = row >= 0 && host_ds_attribute(ds, kDsAttrNameGroupOfRow, &at) == 0;
  DataSetNameRecord* n = ds_name(ds);
  host_issue_message(372, 4720, static_cast<int32_t>(group.size()), group.c_str(), static_cast<int32_t>(n->length),
                     n->text);
  host_issue_message(372, 5151, static_cast<int32_t>(n->length), n->text,
                     static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)), static_cast<int32_t>(group.size()),
                     group.c_str());
  raise_worst_status(c, kStatusWarning);
  if (named) {
    DataSetGroupRow back{nullptr, 0};
    host_ds_attribute(ds, kDsAttrNameGroupOfRow, &back);
  }
}

// A scored data set other than the input, matched to the BY groups: its
// rows are written in its own order. It is in the BY order (the conflict
// check refuses it otherwise), as the groups with a model are scored; the
// rows before a group being scored that are not yet written belong to
// groups that sort before it, which have no model.
bool in_input_order(const ProcedureContext* c, const ScoreStatement* s) {
  const DataSetObject* reference = c->inmodel_data_set ? c->inmodel_data_set : c->data;
  return c->by_count > 0 && s->binding && s->scored && !s->scores_input && s->data_conflict == 0 &&
         s->scored != reference && !by_notsorted(c);
}

// ---- BY ... NOTSORTED ------------------------------------------------------------
// A BY group is a run of rows with the same BY values, and values may come
// again, in the step's data and in a scored data set alike. The j-th run of
// given values in a scored data set is scored by the j-th of the step's
// groups with those values (the last such group scores any further runs),
// wherever the run is; runs whose values no group of the step has get no
// prediction. Each run is written once, when its group is scored; the runs
// without a model that come before it and are not yet written are written
// in their place before it, and the rest at the end.

bool matched_by_runs(const ProcedureContext* c, const ScoreStatement* s) {
  const DataSetObject* reference = c->inmodel_data_set ? c->inmodel_data_set : c->data;
  return c->by_count > 0 && by_notsorted(c) && s->binding && s->scored && !s->scores_input &&
         s->data_conflict == 0 && s->scored != reference;
}

struct RowRun {
  std::string key;
  int64_t begin, end;
};

// The runs of rows with the same BY values of a data set (its current
// group, when it has one, is put back).
std::vector<RowRun> list_row_runs(ProcedureContext* c, DataSetObject* ds) {
  std::vector<RowRun> runs;
  ByKeys keys(c, c->inmodel_data_set ? c->inmodel_data_set : c->data, ds);
  int64_t rows = 0;
  if (!keys.usable() || host_ds_attribute(ds, kDsAttrObservations, &rows) != 0) return runs;
  int64_t current[2] = {0, 0};
  const bool grouped = host_ds_attribute(ds, kDsAttrGroupRows, current) == 0;
  int64_t all[2] = {0, rows};
  if (host_ds_attribute(ds, kDsAttrSetGroupRows, all) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  for (int64_t row = 0; fetch_next_row(ds); ++row) {
    keys.load();
    std::string k = keys.key();
    if (runs.empty() || runs.back().key != k) runs.push_back({std::move(k), row, row + 1});
    else runs.back().end = row + 1;
  }
  if (grouped && host_ds_attribute(ds, kDsAttrSetGroupRows, current) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  return runs;
}

// Lists the step's groups and the scored data set's runs, each run with
// the group that scores it.
void list_scored_runs(ProcedureContext* c, ScoreStatement* s) {
  ScoreBinding* b = s->binding;
  std::vector<RowRun> groups = list_row_runs(c, c->inmodel_data_set ? c->inmodel_data_set : c->data);
  // A run of the stored model holds as many groups as it has models.
  const ScoringState* st = c->scoring;
  if (c->inmodel_data_set && st->stored_group_count > 0) {
    std::vector<RowRun> cut;
    const int64_t* begins = st->stored_group_begins;
    const int64_t* end = begins + st->stored_group_count;
    for (RowRun& g : groups) {
      for (const int64_t* at = std::upper_bound(begins, end, g.begin); at != end && *at < g.end; ++at) {
        cut.push_back({g.key, g.begin, *at});
        g.begin = *at;
      }
      cut.push_back(std::move(g));
    }
    groups = std::move(cut);
  }
  const std::vector<RowRun> runs = list_row_runs(c, s->scored);
  b->runs_listed = true;
  b->reading_group = b->reading_run = -1;
  b->step_group_count = static_cast<int32_t>(groups.size());
  b->run_count = static_cast<int32_t>(runs.size());
  b->step_group_begins = static_cast<int64_t*>(take(c, 8 * static_cast<int64_t>(groups.size())));
  b->runs = static_cast<int64_t*>(take(c, 16 * static_cast<int64_t>(runs.size())));
  b->run_owner = static_cast<int32_t*>(take(c, 4 * static_cast<int64_t>(runs.size())));
  b->run_written = static_cast<uint8_t*>(take(c, static_cast<int64_t>(runs.size())));
  std::map<std::string, std::vector<int32_t>> groups_of;
  for (size_t g = 0; g < groups.size(); ++g) {
    b->step_group_begins[g] = groups[g].begin;
    groups_of[groups[g].key].push_back(static_cast<int32_t>(g));
  }
  std::map<std::string, size_t> seen;
  for (size_t r = 0; r < runs.size(); ++r) {
    b->runs[2 * r] = runs[r].begin;
    b->runs[2 * r + 1] = runs[r].end;
    const auto it = groups_of.find(runs[r].key);
    if (it == groups_of.end()) {
      b->run_owner[r] = -1;
      continue;
    }
    const size_t j = seen[runs[r].key]++;
    b->run_owner[r] = it->second[std::min(j, it->second.size() - 1)];
  }
}

// Makes a run the scored data set's current group, marked written.
void position_at_run(ScoreStatement* s, int32_t run) {
  ScoreBinding* b = s->binding;
  if (host_ds_attribute(s->scored, kDsAttrSetGroupRows, b->runs + 2 * run) != 0)
    host_stop_procedure(kStopHostCallFailed, 0);
  b->run_written[run] = 1;
  b->reading_run = run;
}

// Writes a run of the scored data set with missing predictions; a warning
// names its group and a note counts its rows.
void write_run_without_model(ProcedureContext* c, ScoreStatement* s, int32_t run) {
  ScoreBinding* b = s->binding;
  DataSetObject* ds = s->scored;
  ByKeys keys(c, c->inmodel_data_set ? c->inmodel_data_set : c->data, ds);
  position_at_run(s, run);
  std::string name;
  int64_t count = 0;
  while (fetch_next_row(ds)) {
    if (count == 0 && keys.usable()) {
      keys.load();
      name = keys.name();
    }
    host_ds_load_bound_values(b->input, nullptr);
    write_row_without_model(c, s, b);
    ++count;
  }
  if (count > 0) report_group_without_model(c, ds, name, count, b->runs[2 * run]);
}

// The current group's place among the step's groups and its first run not
// yet written; the runs without a model before that run are written first.
// False when the data set has no run left for the group.
bool catch_up_to_runs(ProcedureContext* c, ScoreStatement* s, int32_t* group, int32_t* first) {
  ScoreBinding* b = s->binding;
  if (!b->runs_listed) list_scored_runs(c, s);
  b->reading_group = b->reading_run = -1;
  int64_t rows[2];
  if (host_ds_attribute(c->inmodel_data_set ? c->inmodel_data_set : c->data, kDsAttrGroupRows, rows) != 0)
    return false;
  const int64_t* begins = b->step_group_begins;
  const int64_t* at = std::lower_bound(begins, begins + b->step_group_count, rows[0]);
  if (at == begins + b->step_group_count || *at != rows[0]) return false;
  *group = static_cast<int32_t>(at - begins);
  *first = 0;
  while (*first < b->run_count && (b->run_owner[*first] != *group || b->run_written[*first])) ++*first;
  if (*first == b->run_count) return false;
  for (int32_t r = 0; r < *first; ++r)
    if (b->run_owner[r] < 0 && !b->run_written[r]) write_run_without_model(c, s, r);
  return true;
}

// Positions the scored data set at the first run of the current group:
// 0, after writing the runs without a model before it; 1 when the data set
// has no run left for the group.
int32_t start_group_runs(ProcedureContext* c, ScoreStatement* s) {
  int32_t group = -1, first = -1;
  if (!catch_up_to_runs(c, s, &group, &first)) return 1;
  position_at_run(s, first);
  s->binding->reading_group = group;
  return 0;
}

bool next_scored_row(ScoreStatement* s) {
  if (fetch_next_row(s->scored)) return true;
  ScoreBinding* b = s->binding;
  if (!b || !b->runs_listed || b->reading_group < 0) return false;
  for (int32_t r = b->reading_run + 1; r < b->run_count; ++r) {
    if (b->run_owner[r] != b->reading_group || b->run_written[r]) continue;
    position_at_run(s, r);
    if (fetch_next_row(s->scored)) return true;
  }
  b->reading_group = -1;
  return false;
}

// The runs not written when the step ends: those without a model, and any
// whose group never scored them.
void write_remaining_runs(ProcedureContext* c, ScoreStatement* s) {
  ScoreBinding* b = s->binding;
  if (!b->runs_listed) list_scored_runs(c, s);
  b->reading_group = -1;
  for (int32_t r = 0; r < b->run_count; ++r)
    if (!b->run_written[r]) write_run_without_model(c, s, r);
}

// Writes the rows [begin, end) of a scored data set with missing
// predictions, each group without a model named in a warning and counted
// in a note. The rows of a group that has a model are not written here
// (a statement skipped for such a group writes them when it is skipped).
void write_rows_without_model(ProcedureContext* c, ScoreStatement* s, int64_t begin, int64_t end) {
  if (begin >= end) return;
  ScoringState* st = c->scoring;
  ScoreBinding* b = s->binding;
  DataSetObject* ds = s->scored;
  ByKeys keys(c, c->inmodel_data_set ? c->inmodel_data_set : c->data, ds);
  if (!keys.usable()) return;
  int64_t rows[2] = {begin, end};
  if (host_ds_attribute(ds, kDsAttrSetGroupRows, rows) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  std::string previous, name;
  bool first = true, without = false;
  int64_t count = 0, row = begin - 1, start = begin;
  auto report = [&] {
    if (without && count > 0) report_group_without_model(c, ds, name, count, start);
  };
  while (fetch_next_row(ds)) {
    ++row;
    keys.load();
    std::string k = keys.key();
    if (first || k != previous) {
      report();
      first = false;
      previous = std::move(k);
      name = keys.name();
      without = !has_group_key(st, previous);
      count = 0;
      start = row;
    }
    if (!without) continue;
    host_ds_load_bound_values(b->input, nullptr);
    write_row_without_model(c, s, b);
    ++count;
  }
  report();
}

// Whether a model with a lag effect leaves a statement's data set unscored
// (it scores only its input), without the message lag_effect_blocks gives.
bool lag_effect_skips(const ProcedureContext* c, const ScoreStatement* s) {
  if (s->scores_input) return false;
  const DesignSpec* ws = c->design->spec;
  const char* in_model = c->fit->effect_status;
  for (int32_t fi = 0; fi < ws->function_count; ++fi) {
    if (in_model && fi < c->fit->effect_count && in_model[fi] >= '2') continue;
    const DesignFunction& f = ws->functions[fi];
    for (int32_t e = 0; e < f.effect_count; ++e)
      if (ws->effects[f.effects[e]].kind == kEffectLag) return true;
  }
  return false;
}

// Before the statements of a group: the rows of each scored data set that
// come before the group's rows and have no model are written, so that
// their messages come before those of the group.
void write_rows_before_group(ProcedureContext* c) {
  DataSetObject* reference = c->inmodel_data_set ? c->inmodel_data_set : c->data;
  for (ScoreStatement* s = c->score_head; s; s = s->next) {
    if (s->status != 0 || !s->binding || lag_effect_skips(c, s)) continue;
    if (matched_by_runs(c, s)) {
      int32_t group = -1, first = -1;
      catch_up_to_runs(c, s, &group, &first);
      continue;
    }
    int64_t rows[2];
    if (!in_input_order(c, s) || host_ds_same_data(reference, s->scored) != 0 ||
        host_ds_attribute(s->scored, kDsAttrGroupRows, rows) != 0 || rows[0] <= s->binding->rows_behind)
      continue;
    write_rows_without_model(c, s, s->binding->rows_behind, rows[0]);
    s->binding->rows_behind = rows[0];
  }
}

// Called once the scored data set is positioned at the group to score:
// writes the rows before it not yet written and puts it back. False when
// its rows are behind already (a group that comes again under NOTSORTED).
bool catch_up_to_group(ProcedureContext* c, ScoreStatement* s) {
  if (!in_input_order(c, s)) return true;
  ScoreBinding* b = s->binding;
  int64_t rows[2];
  if (host_ds_attribute(s->scored, kDsAttrGroupRows, rows) != 0) return true;
  if (rows[0] < b->rows_behind) return false;
  if (rows[0] > b->rows_behind) {
    write_rows_without_model(c, s, b->rows_behind, rows[0]);
    if (host_ds_attribute(s->scored, kDsAttrSetGroupRows, rows) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  }
  b->rows_behind = rows[1];
  return true;
}

// The current group's rows of a statement's scored data set, each with
// every prediction missing; the number written.
int64_t write_group_rows_without_prediction(ProcedureContext* c, ScoreStatement* s) {
  ScoreBinding* b = s->binding;
  DataSetObject* ds = s->scored;
  if (host_ds_control(ds, kDsControlRewindGroup) != 0) host_stop_procedure(kStopHostCallFailed, 0);
  int64_t rows = 0;
  while (next_scored_row(s)) {
    host_ds_load_bound_values(b->input, nullptr);
    write_row_without_model(c, s, b);
    ++rows;
  }
  return rows;
}

// The current BY group as messages name it ("g=b"), from the data set the
// step reads its models from.
std::string current_group_name(ProcedureContext* c) {
  DataSetObject* reference = c->inmodel_data_set ? c->inmodel_data_set : c->data;
  ByKeys keys(c, reference, reference);
  if (!keys.usable() || host_ds_control(reference, kDsControlRewindGroup) != 0 || !fetch_next_row(reference))
    return {};
  keys.load();
  return keys.name();
}

// A statement skipped for the current group (its PRIOR= or PRIOREVENT=
// probabilities cannot be used there): the group's rows are written all
// the same, with missing predictions, as those of a group without a model
// are; a warning names the group and a note counts the rows.
void write_skipped_statement_rows(ProcedureContext* c, ScoreStatement* s) {
  // A data set that the scoring pass refuses (lags of another data set,
  // groups it cannot match) gets no rows here either.
  if (!s->binding || !s->scored || lag_effect_blocks(c, s) || !by_groups_match(c, s)) return;
  const int64_t rows = write_group_rows_without_prediction(c, s);
  if (rows <= 0) return;
  DataSetNameRecord* n = ds_name(s->scored);
  const auto count = static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX));
  if (c->by_count > 0) {
    const std::string group = current_group_name(c);
    host_issue_message(372, 5800, static_cast<int32_t>(group.size()), group.c_str(), static_cast<int32_t>(n->length),
                       n->text);
    host_issue_message(372, 5801, static_cast<int32_t>(n->length), n->text, count, static_cast<int32_t>(group.size()),
                       group.c_str());
    raise_worst_status(c, kStatusWarning);
  } else {
    host_issue_message(372, 5802, static_cast<int32_t>(n->length), n->text, count);
  }
}

}  // namespace

void note_group_with_model(ProcedureContext* c, const std::string& key) {
  ScoringState* st = c->scoring;
  if (!st || has_group_key(st, key)) return;
  const int64_t need = st->group_keys_used + 4 + static_cast<int64_t>(key.size());
  if (need > st->group_keys_capacity) {
    const int64_t capacity = std::max<int64_t>(need, 2 * st->group_keys_capacity + 64);
    auto* grown = static_cast<char*>(take(c, capacity));
    if (st->group_keys_used > 0) std::memcpy(grown, st->group_keys, static_cast<size_t>(st->group_keys_used));
    st->group_keys = grown;
    st->group_keys_capacity = capacity;
  }
  const auto n = static_cast<int32_t>(key.size());
  std::memcpy(st->group_keys + st->group_keys_used, &n, 4);
  std::memcpy(st->group_keys + st->group_keys_used + 4, key.data(), key.size());
  st->group_keys_used = need;
}

void write_unscored_groups(ProcedureContext* c) {
  ScoringState* st = c->scoring;
  if (!st) return;
  const std::string group = remember_fitted_group(c);
  load_group_by_values(c);
  write_rows_before_group(c);
  for (ScoreStatement* s = c->score_head; s; s = s->next) {
    ScoreBinding* b = s->binding;
    if (s->status != 0 || !b || !by_groups_match(c, s)) continue;
    if (s->outroc && c->by_count > 0) issue_outroc_message(kOutrocGroupWithoutModel, s->outroc);
    const int64_t rows = write_group_rows_without_prediction(c, s);
    if (c->by_count > 0 && rows > 0) report_group_without_model(c, s->scored, group, rows, -1);
  }
  // A data set that lacks this group is scored again in the next one.
  for (ScoreStatement* s = c->score_head; s; s = s->next)
    if (s->status > 1) s->status = 0;
}

void write_groups_without_model(ProcedureContext* c) {
  ScoringState* st = c->scoring;
  if (!st || c->by_count <= 0) return;
  for (ScoreStatement* s = c->score_head; s; s = s->next) {
    if (matched_by_runs(c, s) && s->status != 1) write_remaining_runs(c, s);
    if (!in_input_order(c, s) || s->status == 1) continue;
    int64_t rows = 0;
    if (host_ds_attribute(s->scored, kDsAttrObservations, &rows) != 0) continue;
    write_rows_without_model(c, s, s->binding->rows_behind, rows);
    s->binding->rows_behind = rows;
  }
}

void release_score_outroc_without_rows(ProcedureContext* c) {
  for (ScoreStatement* s = c->score_head; s; s = s->next) {
    if (!s->outroc || !s->binding || !s->binding->outroc_deferred) continue;
    const bool many_levels = !c->events_trials && c->intercept_count > 1;
    issue_outroc_message(c->by_count > 0 ? kOutrocNoGroupCurve : many_levels ? kOutrocManyLevels : kOutrocNoCurve,
                         s->outroc);
    release_unwritten_output(s->outroc);
  }
}

int32_t run_score_statements(ProcedureContext* c) {
  ScoringState* st = c->scoring;
  if (!st) return 0;
  remember_fitted_group(c);
  load_group_by_values(c);
  write_rows_before_group(c);
  st->dataset_width = 0;
  int32_t ordinal = 0, count = 0, printable = 0;
  for (ScoreStatement* s = c->score_head; s; s = s->next) ++count;
  for (ScoreStatement* s = c->score_head; s; s = s->next) {
    ++ordinal;
    ScoreBinding* b = s->binding;
    if (s->status != 0 || !b) continue;
    if (s->fitstat) {
      ++printable;
      set_dataset_text(st, s->scored);
    }
    if (!s->prior && !missing(s->prior_event) && c->response_level_count - 1 == 0 && c->noint) {
      host_issue_message(372, 935, 11, "PRIOREVENT=");
      // No statement from this one on scores the group: their rows are
      // written without predictions.
      for (ScoreStatement* t = s; t; t = t->next)
        if (t->status == 0) write_skipped_statement_rows(c, t);
      return 108;
    }
    if (!resolve_priors(c, s, b)) {
      write_skipped_statement_rows(c, s);
      if (s->fitstat) s->status = s->prior ? 2 : 3;
      continue;
    }
    score_data_set(c, s, b, count >= 2 ? ordinal : -1, s->fitstat != 0);
  }
  if (printable == 0 || c->noprint) {
    for (ScoreStatement* s = c->score_head; s; s = s->next)
      if (s->status > 1) s->status = 0;
  } else {
    print_fit_statistics(c);
  }
  for (ScoreStatement* s = c->score_head; s; s = s->next)
    if (s->binding) s->binding->priors = nullptr;
  return 0;
}
