// Survey summary output: the "VarianceEstimation" factoid that the data pass
// asks for in each BY group, and the domain columns that the tables of a
// domain analysis carry.
#include "module/survey/survey.h"

#include <cstdio>
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"

namespace {

int32_t add_entry(OutputObject* factoid, HostString* label, HostString* value) {
  OutputAttribute items[2];
  item_host_string(&items[0], ATTR_LABEL, label);
  item_host_string(&items[1], ATTR_DYNAMIC_VALUE, value);
  return send_object_message(factoid, MSG_ADD_ENTRY, 2, items);
}

HostString* number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return host_make_string(text, -1);
}

int32_t print_variance_estimation(SurveyState* st) {
  ProcedureContext* c = st->context;
  OutputObject* manager = c->root_output;
  if (c->noprint) {
    OutputAttribute mode;
    item_counted_text(&mode, 0, "DS", 2);
    send_object_message(manager, MSG_DATASET_MODE, 1, &mode);
  }
  OutputObject* factoid = create_factoid(manager, "VarianceEstimation", host_make_label_string(626, 510),
                                         "Vrel.SurveyPelkanor.Factoid");
  if (!factoid) return st->error_code = 1012;
  st->variance_estimation_factoid = factoid;
  const int32_t method_text = st->variance_method == 6 ? 116 : st->variance_method == 2 ? 517 : 512;
  int32_t bad = add_entry(factoid, host_make_label_string(626, 511), host_make_label_string(626, method_text));
  if (st->keep_missing) bad |= add_entry(factoid, host_make_label_string(626, 518), host_make_label_string(626, 519));
  if (st->use_alt_obs_count) bad |= add_entry(factoid, host_make_label_string(626, 520), host_make_string("NOMCAR", -1));
  if (st->variance_method == 1) {
    const int32_t a = st->variance_adjustment;
    HostString* value = a == 3 ? host_make_label_string(718, 5466)
                        : a == 1 ? host_make_label_string(718, 5467)
                        : a == 2 ? host_make_label_string(718, 5468)
                                 : host_make_string(" ", -1);
    bad |= add_entry(factoid, host_make_label_string(718, 5465), value);
    if (a == 2) {
      bad |= add_entry(factoid, host_make_label_string(718, 5472), number_text(st->adjust_bound));
      bad |= add_entry(factoid, host_make_label_string(718, 5473), number_text(st->deff_floor));
    }
    if (st->rates_given) bad |= add_entry(factoid, host_make_label_string(718, 5469), host_make_label_string(718, 5470));
  }
  if (bad < 0) return st->error_code = 1012;
  send_object_message(factoid, MSG_END_ROWS, 0, nullptr);
  if (c->noprint) send_object_message(manager, MSG_DATASET_MODE, 0, nullptr);
  release_output_object(factoid);
  return st->error_code;
}

}  // namespace

int32_t print_survey_design_summary(SurveyState* st, int32_t selector) {
  if (selector == 4) return print_variance_estimation(st);
  return st->error_code;
}

int32_t add_domain_columns(SurveyState* st, OutputObject* table) {
  SurveyDomain* d = st->current_domain;
  if (!d || d->variable_count < 1) return 0;
  int32_t result = 0;
  for (int32_t i = 0; i < d->variable_count; ++i) {
    const SurveyVariable& v = d->variables[i];
    OutputAttribute items[6];
    int32_t n = 0;
    HostString* name = host_make_string(v.name, v.name_length);
    if (v.character) {
      item_int(&items[n++], ATTR_COLUMN_TYPE, COLUMN_TEXT);
      item_host_string(&items[n++], ATTR_NAME, name);
      item_host_string(&items[n++], ATTR_LABEL, name);
      item_host_string(&items[n++], ATTR_TEMPLATE, host_make_string("DomainVar", -1));
      item_bound(&items[n++], ATTR_BOUND_ADDRESS, d->texts + 256 * i);
      item_int(&items[n++], ATTR_WIDTH, v.length);
    } else {
      item_int(&items[n++], ATTR_COLUMN_TYPE, COLUMN_NUMBER);
      item_host_string(&items[n++], ATTR_NAME, name);
      item_host_string(&items[n++], ATTR_TEMPLATE, host_make_string("DomainVar", -1));
      item_int(&items[n++], 272, v.formatted_length > 0 ? v.formatted_length : 12);
      item_int(&items[n++], 270, 99);
      item_bound(&items[n++], ATTR_BOUND_ADDRESS, &d->values[i]);
    }
    result = send_object_message(table, MSG_ADD_COLUMN, n, items);
    if (result < 0) {
      st->error_code = 1012;
      return result;
    }
  }
  return result;
}

int32_t set_current_domain_values(SurveyState* st) {
  SurveyDomain* d = st->current_domain;
  if (!d) return 0;
  for (int32_t i = 0; i < d->variable_count; ++i) {
    std::memset(d->texts + 256 * i, ' ', 256);
    d->values[i] = missing_dot();
  }
  return 0;
}
