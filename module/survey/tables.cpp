// Survey summary output: the "VarianceEstimation" factoid that the data pass
// asks for in each BY group, and the domain columns that the tables of a
// domain analysis carry.
#include "module/survey/survey.h"
#include "platform/dataset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"

namespace {

// Writes the survey summaries through messages to output objects. The two factoids are created,
// filled entry by entry, closed with MSG_END_ROWS and released. The strata table works
// differently: its columns are bound to memory addresses, so a row is made by storing values at
// those addresses and then sending MSG_ADD_ROW. Domain columns follow the same scheme, with
// add_domain_columns binding the slots that set_current_domain_values later fills. Failures are
// recorded in the state's error_code as 1012, and print_survey_design_summary picks the output by
// selector.
int32_t add_entry(OutputObject* factoid, HostString* label, HostString* value) {
  OutputAttribute items[2];
  item_host_string(&items[0], ATTR_LABEL, label);
  item_host_string(&items[1], ATTR_DYNAMIC_VALUE, value);
  return send_object_message(factoid, MSG_ADD_ENTRY, 2, items);
}

// A label with a number as its value.
int32_t add_number(OutputObject* factoid, HostString* label, double value) {
  OutputAttribute items[2];
  item_host_string(&items[0], ATTR_LABEL, label);
  item_double(&items[1], ATTR_DYNAMIC_VALUE, value);
  return send_object_message(factoid, MSG_ADD_ENTRY, 2, items);
}

// A numeric entry: the value with its two display integers.
int32_t add_number_entry(OutputObject* factoid, int32_t catalogue, int32_t label, double value, bool integer,
                         int32_t decimals) {
  OutputAttribute items[4];
  item_host_string(&items[0], ATTR_LABEL, host_make_label_string(catalogue, label));
  // The value travels as a double in either case; counts are converted back to int32_t, which is
  // exact because a double holds every 32-bit integer.
  if (integer) item_int(&items[1], ATTR_DYNAMIC_VALUE, static_cast<int32_t>(value));
  else item_double(&items[1], ATTR_DYNAMIC_VALUE, value);
  item_int(&items[2], 272, 10);
  item_int(&items[3], 270, decimals);
  return send_object_message(factoid, MSG_ADD_ENTRY, 4, items);
}

int32_t print_variance_estimation(SurveyState* st) {
  ProcedureContext* c = st->context;
  OutputObject* manager = c->root_output;
  // Stands in when the state has no method record: method 1 with the counts and switches at zero,
  // so the code below can read m without testing for null.
  const SurveyVarianceMethod taylor{1, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0};
  const SurveyVarianceMethod& m = st->variance_method != nullptr ? *st->variance_method : taylor;
  // Under NOPRINT the manager is put into dataset mode before the factoid is created, and the
  // matching message with no attributes after the rows ends it.
  if (c->noprint) {
    OutputAttribute mode;
    item_counted_text(&mode, 0, "DS", 2);
    send_object_message(manager, MSG_DATASET_MODE, 1, &mode);
  }
  OutputObject* factoid = create_factoid(manager, "VarianceEstimation", host_make_label_string(626, 510),
                                         "Vrel.SurveyPelkanor.Factoid");
  if (!factoid) return st->error_code = 1012;
  st->variance_estimation_factoid = factoid;
  // The replacement text wins over the method code. Otherwise methods 6 and 2 have their own
  // labels and the remaining codes, 1 included, share 512.
  HostString* method_text = m.replace_method_text ? host_make_label_string(625, 2208)
                            : host_make_label_string(626, m.method == 6 ? 116 : m.method == 2 ? 517 : 512);
  // Results are joined with OR and tested once at the end. The sign bit survives the OR, so one
  // negative result makes bad negative, while nonnegative results cannot.
  int32_t bad = add_entry(factoid, host_make_label_string(626, 511), method_text);
  if (m.method == 5) bad |= add_number_entry(factoid, 626, 622, m.method5_count, true, 0);
  // Method 1 has no base count or method texts; its own entries come further down.
  if (m.method != 1) {
    if (m.two_text) bad |= add_entry(factoid, host_make_label_string(626, 628), host_make_label_string(626, 629));
    if (m.state_text)
      bad |= add_entry(factoid, host_make_label_string(626, 522),
                       host_make_format_string("%*s", -1, st->method_text_length, st->method_text ? st->method_text : ""));
    // The base count is shown as stored, and the reduced count follows when something is
    // subtracted: 80 with 3 subtracted shows 80 and then 77. The difference is formed in 64 bits.
    bad |= add_number_entry(factoid, 626, 514, m.base_count, true, 0);
    if (st->subtracted_count != 0)
      bad |= add_number_entry(factoid, 718, 4205, static_cast<double>(int64_t{m.base_count} - st->subtracted_count),
                              true, 0);
    // The text and the double are independent switches, so method 6 can show either, both or
    // neither.
    if (m.method == 6 && m.has_method6_text)
      bad |= add_entry(factoid, host_make_label_string(626, 515),
                       host_make_format_string("%*s", -1, m.method6_text_length, m.method6_text ? m.method6_text : ""));
    if (m.method == 6 && m.has_method6_double) bad |= add_number_entry(factoid, 626, 516, m.method6_double, false, 99);
  }
  if (st->keep_missing) bad |= add_entry(factoid, host_make_label_string(626, 518), host_make_label_string(626, 519));
  if (st->use_alt_obs_count) bad |= add_entry(factoid, host_make_label_string(626, 520), host_make_string("NOMCAR", -1));
  if (m.method == 1) {
    const int32_t a = st->variance_adjustment;
    // A code outside 1 to 3 gives a blank value, so the entry still appears with its label.
    HostString* value = a == 3 ? host_make_label_string(718, 5466)
                        : a == 1 ? host_make_label_string(718, 5467)
                        : a == 2 ? host_make_label_string(718, 5468)
                                 : host_make_string(" ", -1);
    bad |= add_entry(factoid, host_make_label_string(718, 5465), value);
    // The bound and the floor belong to the small-sample adjustment, hence their absence for codes
    // 1 and 3.
    if (a == 2) {
      bad |= add_number(factoid, host_make_label_string(718, 5472), st->adjust_bound);
      bad |= add_number(factoid, host_make_label_string(718, 5473), st->deff_floor);
    }
    if (st->rates_given) bad |= add_entry(factoid, host_make_label_string(718, 5469), host_make_label_string(718, 5470));
  }
  if (bad < 0) return st->error_code = 1012;
  send_object_message(factoid, MSG_END_ROWS, 0, nullptr);
  if (c->noprint) send_object_message(manager, MSG_DATASET_MODE, 0, nullptr);
  release_output_object(factoid);
  return st->error_code;
}

// Needs a current domain; without one nothing is created and the earlier error code is passed
// back. The first and third counts are shown even when 0, the second and fourth just when nonzero.
int32_t print_domain_summary(SurveyState* st) {
  ProcedureContext* c = st->context;
  const SurveyDomain* d = st->current_domain;
  if (!d) return st->error_code;
  OutputObject* factoid = create_factoid(c->root_output, "DomainSummary", host_make_label_string(718, 8074),
                                         "Vrel.SurveyPelkanor.DomainSummary");
  if (!factoid) return st->error_code = 1012;
  st->domain_summary_factoid = factoid;
  int32_t bad = add_number_entry(factoid, 718, 8100, d->counts[0], true, 0);
  if (d->counts[1] != 0) bad |= add_number_entry(factoid, 718, 4204, d->counts[1], true, 0);
  bad |= add_number_entry(factoid, 718, 4200, d->counts[2], true, 0);
  if (d->counts[3] != 0) bad |= add_number_entry(factoid, 718, 4201, d->counts[3], true, 0);
  // The weight sum can be fractional, so it is sent as a double rather than cast to an integer.
  if (c->weight_given) bad |= add_number_entry(factoid, 718, 4203, d->weight_sum, false, 84);
  if (bad < 0) return st->error_code = 1012;
  send_object_message(factoid, MSG_END_ROWS, 0, nullptr);
  release_output_object(factoid);
  return st->error_code;
}

}  // namespace

// Runs in a fixed order: define the columns, end them, start the output, then send one row per
// stratum. The columns hold the addresses of the locals below and of the variables' own slots, so
// these must stay in place until the rows are finished.
void print_strata_info(SurveyState* st) {
  ProcedureContext* c = st->context;
  OutputObject* manager = c->root_output;
  auto fail = [&]() { st->error_code = 1012; };
  OutputAttribute extra[1];
  item_int(&extra[0], 333, st->strata_count);
  OutputObject* table = create_named_object(manager, "data", "StrataInfo", host_make_label_string(718, 5453), 1, extra);
  if (!table) return fail();
  st->strata_info_table = table;
  int32_t stratum = 0;
  double obs = 0, clusters = 0, total = 0, rate = 0;
  // The list's elements are const, so they are copied into a vector that supplies a mutable array
  // and its length.
  auto column = [&](std::initializer_list<OutputAttribute> items) {
    std::vector<OutputAttribute> v(items);
    return send_object_message(table, MSG_ADD_COLUMN, static_cast<int32_t>(v.size()), v.data());
  };
  auto attr_int = [](uint16_t tag, int32_t value) {
    OutputAttribute a;
    item_int(&a, tag, value);
    return a;
  };
  auto attr_string = [](uint16_t tag, HostString* value) {
    OutputAttribute a;
    item_host_string(&a, tag, value);
    return a;
  };
  // Binds the address, not the present value; what is stored there later is what a row shows.
  auto attr_bound = [](const void* address) {
    OutputAttribute a;
    item_bound(&a, ATTR_BOUND_ADDRESS, address);
    return a;
  };
  // Width of the largest stratum number: 50 strata give log10(51) = 1.7, cut to 1, plus 1 makes 2.
  // Zero strata still give 1.
  const int32_t digits = std::max(1, static_cast<int32_t>(std::log10(st->strata_count + 1.0)) + 1);
  int32_t bad = column({attr_int(ATTR_COLUMN_TYPE, COLUMN_INTEGER), attr_string(ATTR_NAME, host_make_string("Stratum", -1)),
                        attr_string(ATTR_LABEL, host_make_label_string(718, 5454)), attr_int(272, digits),
                        attr_bound(&stratum)});
  // Stops at the first column that fails, leaving its negative code in bad for the test after the
  // last column.
  for (int32_t v = 0; v < st->strata_var_count && bad >= 0; ++v) {
    SurveyVariable& var = st->strata_vars[v];
    HostString* name = host_make_string(var.name, var.name_length);
    // A character variable is bound to its 64-byte text buffer and a numeric one to its double;
    // the row loop must fill the same member that is chosen here.
    if (var.character)
      bad = column({attr_int(ATTR_COLUMN_TYPE, COLUMN_TEXT), attr_string(ATTR_NAME, name), attr_string(ATTR_LABEL, name),
                    attr_string(ATTR_TEMPLATE, host_make_string("Level", -1)), attr_bound(var.text),
                    attr_int(ATTR_WIDTH, static_cast<int32_t>(sizeof var.text))});
    else
      bad = column({attr_int(ATTR_COLUMN_TYPE, COLUMN_NUMBER), attr_string(ATTR_NAME, name),
                    attr_string(ATTR_TEMPLATE, host_make_string("Level", -1)), attr_int(272, 12), attr_int(270, 99),
                    attr_bound(&var.value)});
  }
  auto number_column = [&](const char* name, int32_t label, int32_t width, const double* bound) {
    // Does nothing after a failure, so a later success cannot overwrite the negative code.
    if (bad < 0) return;
    bad = column({attr_int(ATTR_COLUMN_TYPE, COLUMN_NUMBER), attr_string(ATTR_NAME, host_make_string(name, -1)),
                  attr_string(ATTR_LABEL, host_make_label_string(718, label)), attr_int(272, width), attr_int(270, 99),
                  attr_bound(bound)});
  };
  number_column("nObs", 5455, 8, &obs);
  if (st->has_clusters) number_column("Clusters", 5456, 8, &clusters);
  if (st->rates_given) {
    // Population totals appear just along with rates; the totals flag by itself adds no column.
    if (st->population_totals_given) number_column("PopulationTotal", 5457, 10, &total);
    number_column("Rate", 5458, 10, &rate);
  }
  if (bad < 0) return fail();
  // Domain columns have to be added before MSG_END_COLUMNS closes the column list.
  if (c->survey_design->domain_columns) add_domain_columns(st, table);
  if (send_object_message(table, MSG_END_COLUMNS, 0, nullptr) < 0) return fail();
  st->strata_info_handle = start_table_output(manager, table, "Vrel.SurveyPelkanor.StrataInfo");
  if (!st->strata_info_handle) return fail();
  for (int32_t n = 0; n < st->strata_count; ++n) {
    // The host numbers the strata from 1 in the order it first met them.
    const int32_t index = n + 1;
    stratum = n + 1;
    // The stratum arrays are read at 1 to strata_count, so they need strata_count + 1 elements;
    // element 0 is not read here.
    obs = st->stratum_obs_counts[index];
    clusters = st->stratum_cluster_counts[index];
    total = st->stratum_totals[index];
    rate = st->stratum_rates[index];
    OutputAttribute key[2];
    // Looks the key up by index: the first item passes the stratum number, the second receives the
    // level identifiers of its strata variables.
    set_item(&key[0], 0, ITEM_INT)->value.i32 = index;
    set_item(&key[1], 0, ITEM_COUNTED_INTS);
    if (invoke_object_method(st->strata_index, nullptr, MSG_FIND_KEY, 2, key) < 0) return fail();
    // Capped at the number of strata variables, which keeps the copy and the loop below within
    // strata_vars.
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(key[1].length, st->strata_var_count));
    if (count > 0) std::memcpy(st->stratum_key, key[1].data, sizeof(int32_t) * static_cast<size_t>(count));
    for (int32_t v = 0; v < count; ++v) {
      SurveyVariable& var = st->strata_vars[v];
      // Level identifiers start at 1, so identifier 3 reads levels[2]. A variable without level
      // texts gets an empty string.
      const char* level = var.levels ? var.levels[st->stratum_key[v] - 1] : "";
      if (var.character) {
        // The buffer is padded with blanks and has no terminator: a 5-character level leaves 59
        // blanks, and a longer one than 64 is cut. Blanking first removes the previous stratum's
        // text.
        std::memset(var.text, ' ', sizeof var.text);
        std::memcpy(var.text, level, std::min(sizeof var.text, std::strlen(level)));
      } else {
        // The number is recovered from the level text, so "12.5" becomes 12.5; text that does not
        // start with a number gives 0.
        var.value = std::strtod(level, nullptr);
      }
    }
    // Has to run before MSG_ADD_ROW, since the row takes the domain values from the slots this
    // call fills.
    if (c->survey_design->domain_analysis) set_current_domain_values(st);
    if (send_object_message(table, MSG_ADD_ROW, 0, nullptr) < 0) return fail();
  }
  end_rows_and_finish(manager, table, st->strata_info_handle);
}

// Selectors 1, 3 and 4 each produce one output. Any other value prints nothing and returns the
// error code already in the state.
int32_t print_survey_design_summary(SurveyState* st, int32_t selector) {
  if (selector == 1) {
    print_strata_info(st);
    return st->error_code;
  }
  if (selector == 3) return print_domain_summary(st);
  if (selector == 4) return print_variance_estimation(st);
  return st->error_code;
}

// One DomainVar column per domain variable. A character variable is a text
// column labelled with the variable's label (its name without one); a
// number is described by the variable's descriptor, so that it shows with
// its own format, or unformatted at its display width.
int32_t add_domain_columns(SurveyState* st, OutputObject* table) {
  SurveyDomain* d = st->current_domain;
  // Having no domain variables is not an error; the table simply gets no extra columns.
  if (!d || d->variable_count < 1) return 0;
  int32_t result = 0;
  for (int32_t i = 0; i < d->variable_count; ++i) {
    const SurveyVariable& v = d->variables[i];
    const VariableDescriptor* info = v.descriptor;
    // Six is the largest set, reached by a character column: type, name, label, template, address
    // and width.
    OutputAttribute items[6];
    int32_t n = 0;
    HostString* role = host_make_string("DomainVar", -1);
    // A numeric variable without a descriptor also takes this branch, because the other two pass
    // the descriptor itself.
    if (v.character || !info) {
      HostString* name = host_make_string(v.name, v.name_length);
      const bool labelled = info && info->label && info->label_length > 0;
      item_int(&items[n++], ATTR_COLUMN_TYPE, v.character ? COLUMN_TEXT : COLUMN_NUMBER);
      item_host_string(&items[n++], ATTR_NAME, name);
      item_host_string(&items[n++], ATTR_LABEL, labelled ? host_make_string(info->label, info->label_length) : name);
      item_host_string(&items[n++], ATTR_TEMPLATE, role);
      if (v.character) {
        // Variable i owns the 256 characters from 256 * i, so variable 2 starts at 512.
        // set_current_domain_values writes by the same stride.
        item_bound(&items[n++], ATTR_BOUND_ADDRESS, d->texts + 256 * i);
        item_int(&items[n++], ATTR_WIDTH, v.length);
      } else {
        item_bound(&items[n++], ATTR_BOUND_ADDRESS, &d->values[i]);
      }
    } else if (info->has_format || info->format_width > 0) {
      // The cast drops const because the attribute takes a plain pointer.
      item_pointer(&items[n++], ATTR_VARIABLE, const_cast<VariableDescriptor*>(info));
      item_host_string(&items[n++], ATTR_TEMPLATE, role);
      item_bound(&items[n++], ATTR_BOUND_ADDRESS, &d->values[i]);
    } else {
      item_pointer(&items[n++], ATTR_VARIABLE, const_cast<VariableDescriptor*>(info));
      item_host_string(&items[n++], ATTR_TEMPLATE, role);
      // A width of 0 or less falls back to 12.
      item_int(&items[n++], ATTR_FORMAT_WIDTH, info->formatted_width > 0 ? info->formatted_width : 12);
      item_int(&items[n++], ATTR_FORMAT_DECIMALS, 99);
      item_bound(&items[n++], ATTR_BOUND_ADDRESS, &d->values[i]);
    }
    result = send_object_message(table, MSG_ADD_COLUMN, n, items);
    // The first failure ends the loop; columns added before it stay in the table.
    if (result < 0) {
      st->error_code = 1012;
      return result;
    }
  }
  return result;
}

// Resets the slots of the domain variables and then fills those that define the current domain.
// The two steps keep a variable outside the domain from showing the value of an earlier one.
int32_t set_current_domain_values(SurveyState* st) {
  SurveyDomain* d = st->current_domain;
  if (!d) return 0;
  for (int32_t i = 0; i < d->variable_count; ++i) {
    std::memset(d->texts + 256 * i, ' ', 256);
    // A numeric slot starts as missing rather than 0, since 0 could be a real level.
    d->values[i] = missing_dot();
  }
  // The variables that define the current domain show its levels.
  for (int32_t i = 0; i < d->variable_count && d->levels; ++i) {
    const char* level = d->levels[i];
    // A null level means the variable takes no part in this domain, so its blank text or missing
    // value stays.
    if (!level) continue;
    // At most 256 characters are copied, without a terminator, so a long level cannot run into the
    // next variable's text.
    if (d->variables[i].character) std::memcpy(d->texts + 256 * i, level, std::min<size_t>(256, std::strlen(level)));
    else d->values[i] = std::strtod(level, nullptr);
  }
  return 0;
}
