// Model-variable preparation (see prepare_variables.h). Everything it makes
// comes from the step pools and lives for the step; every fatal condition
// stops the step through the host.
#include "module/statements/prepare_variables.h"
#include "module/score/outest.h"

#include <algorithm>
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/dsname.h"
#include "module/frame/host_access.h"
#include "module/statements/prep_alloc.h"
#include "module/frame/output_datasets.h"
#include "module/statements/model_setup.h"
#include "module/statements/parse_state.h"
#include "module/statements/prep_neighbours.h"
#include "module/statements/score_requests.h"
#include "module/model/slopes_layout.h"
#include "module/model/containment.h"
#include "module/model/parameter_names.h"
#include "module/model/post_parse.h"
#include "module/model/design_records.h"
#include "platform/grammar.h"

namespace {

using prep_alloc::bytes_of;
using prep_alloc::take;

// The specification that the effects are read from below. It is reached through the design on each
// call, so context->design must be set before a step here uses it.
DesignSpec* working_spec(ProcedureContext* context) { return context->design->spec; }

// A variable without a descriptor gets number 0. The coverage test of bind_aggregate_and_response
// then looks for 0 in the AGGREGATE= list and, unless the list holds 0, counts the variable as not
// covered.
int32_t variable_number(const DesignVariable& v) { return v.descriptor ? v.descriptor->number : 0; }

// Linear search; with a count of 0 the range is empty and the answer is false.
bool in_list(const int32_t* list, int32_t count, int32_t value) {
  return std::find(list, list + count, value) != list + count;
}

// Exact-analysis engine record: operation table at byte 80, library handle
// (the gate of its per-step operation) at byte 184.
void run_exact_engine_operation(ProcedureContext* context) {
  // The record is read as raw bytes and the two pointers are copied out with memcpy, so no
  // structure type has to match its layout. Changing either offset means changing the record's
  // layout with it.
  auto* engine = reinterpret_cast<unsigned char*>(context->exact_engine);
  if (!engine) return;
  void* handle = nullptr;
  void** operations = nullptr;
  std::memcpy(&handle, engine + 184, sizeof handle);
  std::memcpy(&operations, engine + 80, sizeof operations);
  // Either pointer or the table slot may be empty, and then the step goes on without the call. The
  // operation is the ninth entry of the table, index 8, and its return value is not used.
  if (!handle || !operations || !operations[8]) return;
  using EngineOperation = int32_t (*)(void* engine);
  reinterpret_cast<EngineOperation>(operations[8])(engine);
}

// Gives null when there is no procedure record or no parse state, as when a step is called on its
// own, so that a caller's loop over the statements simply runs zero times.
StatementNode* parsed_statements() {
  if (!host_procedure_record() || !host_procedure_record()->parse_state) return nullptr;
  return current_parse_state()->first;
}

}  // namespace

// Creates one binding for k AGGREGATE= variables and, with an OUTPUT data set and a single-trial
// response, one more for the response (e). Three variables and a response make a binding of 4. The
// binding has to be sized before the first variable is bound and closed after the last one.
void bind_aggregate_and_response(ProcedureContext* context) {
  AggregateList* list = context->aggregate_list;
  const int32_t k = list ? list->count : 0;
  const int32_t e = context->output_out && !context->events_trials ? 1 : 0;
  // With nothing to bind, the binding, the buffers and aggregate_covers_all keep the values they
  // had on entry.
  if (k + e == 0) return;

  // A nonzero return and an empty binding are both treated as failure. The size is reported only
  // when the host names a positive one; the step stops in either case.
  if (host_ds_create_binding(context->data, k + e, &context->aggregate_binding) != 0 || !context->aggregate_binding) {
    const int32_t size = host_get_alloc_failure();
    if (size > 0) host_report_alloc_failure(size);
    host_log_printf("%1zThe input variables of the AGGREGATE= option and the OUTPUT data set cannot be bound.");
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  InputBinding* binding = context->aggregate_binding;

  if (e == 1) {
    // The response value goes with every OUTPUT row, so it is bound here by
    // its raw value (a number, or the character bytes).
    const DesignVariable* response = context->response_variable;
    const ModelVariableInfo* info = response ? response->descriptor : nullptr;
    // A character response takes its own length, but at least one byte; a numeric one, or one
    // without a descriptor, takes the 8 bytes of a double.
    const int32_t width = info && info->type == kVarCharacter ? std::max(info->length, 1) : 8;
    context->response_value_buffer = take(context->step_pool, width, true);
    // Without a descriptor there is no variable number to bind, so the buffer exists but no input
    // value is read into it.
    if (info) host_ds_bind_variable(binding, info->number, 0, context->response_value_buffer, width, kBindRaw, 0, 0);
  }

  if (k > 0) {
    host_prepare_formats(context->data, 70, list->variables, k);
    list->widths = static_cast<int32_t*>(take(context->step_pool, bytes_of(k, 4), true));
    // Summed in 64 bits, so that many wide variables cannot wrap the total before bytes_of turns
    // it into a size.
    int64_t total = 0;
    for (int32_t i = 0; i < k; ++i) {
      VariableDescriptor descriptor;
      host_ds_init_descriptor(&descriptor);
      // A negative formatted width counts as 0, so it can neither shorten the total nor move a
      // later variable's slice backwards.
      if (host_ds_get_variable_info(context->data, list->variables[i], &descriptor) == 0)
        list->widths[i] = std::max(descriptor.formatted_width, 0);
      total += list->widths[i];
    }
    list->total_width = static_cast<int32_t>(bytes_of(total, 1));
    if (list->total_width > 0) {
      // One row of text holds the formatted values side by side. Widths of 8, 5 and 12 give a
      // buffer of 25 bytes with slices starting at 0, 8 and 13. The slices carry no terminators,
      // so a reader needs list->widths to separate them.
      list->buffer = static_cast<char*>(take(context->step_pool, list->total_width, false));
      std::memset(list->buffer, ' ', static_cast<size_t>(list->total_width));
      int32_t offset = 0;
      for (int32_t i = 0; i < k; ++i) {
        host_ds_bind_variable(binding, list->variables[i], 0, list->buffer + offset, list->widths[i], kBindFormatted, 0,
                              0);
        offset += list->widths[i];
      }
    }
  }
  // Closes the binding after both kinds of variable are in it; a new bind call belongs above this
  // line.
  host_ds_finish_binding(binding);

  if (k > 0) {
    const DesignSpec* spec = working_spec(context);
    // Covered means that the explanatory variables of the model are all in the AGGREGATE= list.
    // One missing variable ends both loops; a model without explanatory variables counts as
    // covered.
    bool covered = true;
    // A single-trial response sits among the class variables and must not be asked for in the
    // list, so the test stops in front of it. With three class variables and response_index 2,
    // entries 0 and 1 are tested. With events/trials, or a negative index, there is no such entry
    // and the whole class list is tested.
    const int32_t class_limit =
        context->events_trials || context->response_index < 0 ? spec->class_count
                                                              : std::min(context->response_index, spec->class_count);
    for (int32_t i = 0; i < class_limit && covered; ++i)
      covered = in_list(list->variables, k, variable_number(spec->classes[i]));
    for (int32_t i = 0; i < spec->other_count && covered; ++i)
      covered = in_list(list->variables, k, variable_number(spec->others[i]));
    context->aggregate_covers_all = covered ? 1 : 0;
  }
}

// Does its work only with BY variables: it compares each SCORE data set with the reference, lays
// out the BY values for the output data sets, and copies the first specification to the second.
// Without BY variables the conflict codes, the BY binding and the second specification are left as
// they are.
void check_score_data_sets(ProcedureContext* context) {
  if (context->by_count <= 0) return;
  // With INMODEL= the BY groups come from that data set, so it, not the input data set, is what
  // the SCORE data sets have to agree with.
  DataSetObject* reference = context->inmodel_data_set ? context->inmodel_data_set : context->data;
  bool score_outputs = false;
  for (ScoreStatement* request = context->score_head; request; request = request->next) {
    // A request that scores the reference data set itself cannot disagree with it and is skipped.
    // The result is kept in the request; only the value 2 is also reported here, and the step goes
    // on.
    if (request->scored && request->scored != reference) {
      request->data_conflict = static_cast<uint8_t>(check_score_by_conflict(reference, request->scored, "DATA=", true));
      if (request->data_conflict == 2) {
        DataSetNameRecord* name = get_data_set_name_record(request->scored);
        host_issue_message(372, 771, static_cast<int32_t>(name->length), name->text);
      }
    }
    if (request->prior) {
      request->prior_conflict =
          static_cast<uint8_t>(check_score_by_conflict(reference, request->prior, "PRIOR=", false));
      if (request->prior_conflict == 2) {
        DataSetNameRecord* name = get_data_set_name_record(request->prior);
        host_issue_message(372, 779, static_cast<int32_t>(name->length), name->text);
      }
    }
    if (request->out || request->outroc) score_outputs = true;
  }
  // The BY values are laid out only when some output will carry them: an output data set of the
  // procedure or of a SCORE statement, or a ROC setting. Otherwise by_binding and by_values are
  // not set here.
  if (context->outest || context->outroc || context->outdesign || context->outmodel_data_set || score_outputs ||
      context->roc_options != 0) {
    ByVariableLayout layout;
    build_variable_buffer_layout(reference, context->by_variable_numbers, context->by_count, context->step_pool,
                                 context->step_pool2, &layout);
    context->by_binding = layout.binding;
    context->by_values = layout.buffer;
  }
  // The copy is taken before the parameter labels are built, which is why prepare_model_variables
  // hands the column names and labels over again later.
  if (context->specifications) copy_model_design(&context->specifications[0], &context->specifications[1]);
}

// Like the label buffer, sized by the label width alone: no level text is
// put in it.
void allocate_level_label_buffer(ProcedureContext* context) {
  const int64_t width = context->label_width;
  // Rounded up to a multiple of 8 with a minimum of 8: a label width of 13 gives 16, 16 stays 16,
  // and 0 gives 8. The buffer is filled with blanks and has no terminator.
  const int64_t rounded = std::max<int64_t>((width + 7) / 8 * 8, 8);
  context->level_label_buffer = static_cast<char*>(take(context->step_pool, bytes_of(rounded, 1), false));
  std::memset(context->level_label_buffer, ' ', static_cast<size_t>(rounded));
}

// Fixes the number of response levels and makes the model settings agree with it. More than two
// levels keep the requested model; one level or none falls back to the plain cumulative model; a
// binary response also loses its unequal-slopes set-up. It must run before the containment and
// storage steps, since both read unequal_slopes and the storage step also reads the level count.
void set_response_levels(ProcedureContext* context) {
  if (context->events_trials) {
    // Events/trials data have two outcomes, event and nonevent, whatever the data hold.
    context->response_level_count = 2;
  } else {
    // For a single-trial response, GOF without BBETA is accepted only with link code 0 and a
    // response that is not nominal; other combinations stop the step before anything is changed.
    if (context->gof && !context->bbeta && (context->link_code != 0 || context->nominal_response)) {
      host_issue_message(372, 1285);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    context->response_level_count = context->response_variable ? context->response_variable->level_count : 0;
  }
  const int32_t levels = context->response_level_count;
  if (!context->events_trials && levels > 2) {
    // REF= chooses nothing for a cumulative model (the log says it is
    // ignored): its intercepts are those of every level but the last, and
    // so are their names.
    if (context->ordinal_response && context->response_variable) context->response_variable->ref_index = levels - 1;
    // The slopes layout stays for more than two levels. The index set above counts from 0, so four
    // levels give 3, the last one.
    return;
  }
  // With one level or none there is nothing to separate, so the nominal and unequal-slopes
  // settings are switched off and link codes 3 to 5 become 0. Codes 0 to 2 are kept, because they
  // also serve a binary response.
  if (levels <= 1 && !context->events_trials) {
    context->nominal_response = 0;
    context->unequal_slopes = 0;
    context->ordinal_response = 1;
    context->model_code = 0;
    if (context->link_code >= 3 && context->link_code <= 5) context->link_code = 0;
  }
  if (!context->slopes_layout) return;
  // Binary response: the slopes set-up has nothing to separate.
  MemoryPool* pool = context->step_pool;
  SlopesLayout* slopes = context->slopes_layout;
  // The arrays go first, since their addresses are held in the layout itself, which is released
  // last. The same holds for the values record and its array.
  free_from_pool(pool, slopes->blocks);
  free_from_pool(pool, slopes->adjacent_blocks);
  free_from_pool(pool, slopes->third_blocks);
  free_from_pool(pool, slopes->kinds);
  if (UnequalSlopesValues* values = context->unequal_slopes_values) {
    free_from_pool(pool, values->entry_of_function);
    free_from_pool(pool, values);
  }
  free_from_pool(pool, slopes);
  // Each request of the list starts with the link to the next one.
  for (void* request = context->slopes_requests; request;) {
    // The link is copied out before the request is released; reading it afterwards would touch
    // freed memory.
    void* next = nullptr;
    std::memcpy(&next, request, sizeof next);
    free_from_pool(pool, request);
    request = next;
  }
  // Later steps test these pointers to see whether slopes set-up exists, so they must not keep the
  // addresses of released memory.
  context->slopes_layout = nullptr;
  context->unequal_slopes_values = nullptr;
  context->slopes_requests = nullptr;
  if (context->link_code >= 3 && context->link_code <= 5) context->link_code = 0;
  context->model_code = 0;
  context->unequal_slopes = 0;
  context->nominal_response = 0;
  context->ordinal_response = 1;
  for (StatementNode* node = parsed_statements(); node; node = node->next) {
    // Keywords are eight bytes padded with blanks, so all eight are compared. Only the first MODEL
    // statement is looked at, and each of its two options that no longer applies gets its own
    // message.
    if (std::memcmp(node->keyword, "MODEL   ", 8) != 0) continue;
    if (statement_flag(node, 38)) host_issue_message(372, 1315);
    if (statement_flag(node, 39)) host_issue_message(372, 1316);
    break;
  }
}

// Works out, for effect selection, which effects contain which others and leaves the answer in
// context->containment_table. The rule comes from the hierarchy settings or, with coding 1, is
// forced by an interaction of class variables. Without selection nothing is computed and the
// hierarchy settings are not touched.
void build_selection_containment(ProcedureContext* context) {
  if (context->selection == 0) return;
  DesignSpec* spec = working_spec(context);
  const int32_t n = spec->function_count;

  // Class-only is a refinement of a hierarchy, so without a hierarchy level it is cleared before
  // the rule is chosen.
  if (context->hierarchy_level == 0 && context->hierarchy_class_only == 1) context->hierarchy_class_only = 0;
  int32_t mode = kContainNone;
  if (context->hierarchy_level != 0) {
    mode = context->hierarchy_class_only == 1 ? kContainClass : kContainVariables;
  } else if (context->coding == 1) {
    // With this coding, one effect of two or more class variables, such as A*B, is enough to
    // impose the class hierarchy. The context fields are changed along with the local mode so that
    // later steps follow the same rule, and the forced flag tells it from a hierarchy the user
    // asked for.
    bool class_interaction = false;
    for (int32_t i = 0; i < n && !class_interaction; ++i) class_interaction = spec->functions[i].class_count > 1;
    if (class_interaction) {
      // Selection codes 1, 2 and 3 give messages 568, 569 and 570; other codes get the rule
      // without a message.
      if (context->selection >= 1 && context->selection <= 3) host_issue_message(372, 567 + context->selection);
      mode = kContainClass;
      context->hierarchy_level = 1;
      context->hierarchy_class_only = 1;
      context->forced_single_class_hierarchy = 1;
    }
  }
  if (n <= 0) return;

  ContainmentRequest request{};
  request.design = context->design;
  request.pool = context->step_pool;
  request.use_pool = 1;
  request.rule = mode;
  request.second_selector = context->selection == 2 ? kContainBackward : 0;
  // The counts come from the second pool because they are copied into the table and released
  // below. The lists come from the step pool because the table keeps their addresses.
  request.contained_by_counts = static_cast<int32_t*>(take(context->step_pool2, bytes_of(n, 4), true));
  request.contains_counts = static_cast<int32_t*>(take(context->step_pool2, bytes_of(n, 4), true));
  request.contained_by_lists = static_cast<int32_t**>(take(context->step_pool, bytes_of(n, 8), true));
  request.contains_lists = static_cast<int32_t**>(take(context->step_pool, bytes_of(n, 8), true));

  // Unequal-slopes copies (kinds 6 to 8) point at the duplicated variables
  // of the unequal-slopes design while containment is computed.
  SlopesLayout* slopes = context->unequal_slopes ? context->slopes_layout : nullptr;
  const bool shift = slopes && slopes->kinds;
  auto kind_of = [&](int32_t i) { return shift ? slopes->kinds[i] : 0; };
  // Gives each copied effect its own variable lists, with the indexes moved past the original
  // variables. The lists are new arrays, so the effect they were copied from is not changed.
  if (shift) {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t kind = kind_of(i);
      if (kind < 6 || kind > 8) continue;
      DesignFunction& f = spec->functions[i];
      const int32_t times = kind == 7 ? 2 : 1;
      auto shifted = [&](const int32_t* list, int32_t count, int32_t by) -> int32_t* {
        if (count <= 0 || !list) return nullptr;
        auto* copy = static_cast<int32_t*>(take(context->step_pool2, bytes_of(count, 4), false));
        // With 4 class variables, class index 1 becomes 5 for kinds 6 and 8 and 9 for kind 7,
        // which moves by two blocks. Continuous indexes move by other_count in the same way.
        // Negative entries are markers, not indexes, and stay as they are.
        for (int32_t j = 0; j < count; ++j) copy[j] = list[j] >= 0 ? list[j] + times * by : list[j];
        return copy;
      };
      f.crossed = shifted(f.crossed, f.crossed_count, spec->class_count);
      f.nesting = shifted(f.nesting, f.nesting_count, spec->class_count);
      f.continuous = shifted(f.continuous, f.continuous_count, spec->other_count);
    }
  }

  context->selection_steps_head = nullptr;
  context->selection_steps_tail = nullptr;
  if (compute_effect_containment(&request) != 0) {
    host_log_printf("%1zThe containment of the model's effects cannot be computed.");
    host_stop_procedure(kStopMemoryExhausted, 0);
  }

  // Undoes the shift: the temporary lists are released and each copy points at the lists of the
  // last kind 5 effect before it. This relies on the copies following their source in the effect
  // order. From here on the lists are shared, so releasing them through a copy would also take
  // them from the source.
  if (shift) {
    int32_t source = -1;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t kind = kind_of(i);
      if (kind == 5) source = i;
      if (kind < 6 || kind > 8) continue;
      DesignFunction& f = spec->functions[i];
      if (f.crossed) free_from_pool(context->step_pool2, f.crossed);
      if (f.nesting) free_from_pool(context->step_pool2, f.nesting);
      if (f.continuous) free_from_pool(context->step_pool2, f.continuous);
      f.crossed = f.nesting = f.continuous = nullptr;
      if (source >= 0) {
        const DesignFunction& s = spec->functions[source];
        f.crossed = s.crossed;
        f.nesting = s.nesting;
        f.continuous = s.continuous;
      }
    }
  }

  // Two halves of n entries: entry i tells what effect i contains, entry n + i what contains it.
  // With n = 3, effect 1 uses entries 1 and 4.
  auto* table = static_cast<ContainmentEntry*>(take(context->step_pool, bytes_of(2 * int64_t{n}, sizeof(ContainmentEntry)), true));
  for (int32_t i = 0; i < n; ++i) {
    table[i] = {request.contains_counts[i], request.contains_lists[i]};
    table[n + i] = {request.contained_by_counts[i], request.contained_by_lists[i]};
  }
  context->containment_table = table;
  // The values now stand in the table, so the two count arrays can go; the lists must stay.
  free_from_pool(context->step_pool2, request.contained_by_counts);
  free_from_pool(context->step_pool2, request.contains_counts);
}

// Allocates the per-effect blocks of an unequal-slopes model. It needs the final level count and
// runs after set_response_levels, which clears unequal_slopes for a binary response, so such a
// step leaves at the first test.
void allocate_unequal_slopes_storage(ProcedureContext* context) {
  UnequalSlopesValues* values = context->unequal_slopes_values;
  SlopesLayout* slopes = context->slopes_layout;
  if (!context->unequal_slopes || !values || !slopes) return;
  // There is one response function fewer than there are levels: four levels need three.
  const int32_t functions_needed = context->response_level_count - 1;
  // A count of 0 means that no values were given, and more values than functions are accepted;
  // only a list that is too short stops the step.
  if (values->c_count > 0 && values->c_count < functions_needed) {
    host_issue_message(372, 1337, functions_needed);
    host_stop_procedure(kStopSetupFailure, 0);
  }
  const DesignSpec* spec = working_spec(context);
  int64_t m = 0;
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const int32_t kind = slopes->kinds ? slopes->kinds[i] : 0;
    // Only effects of these four kinds get a block. The others keep their entry unchanged.
    if (!(kind == 3 || kind == 4 || kind == 7 || kind == 8)) continue;
    // One double for each function and column: three functions and an effect of two columns take 3
    // * 2 * 8 = 48 bytes. The product is formed in 64 bits.
    const int64_t size = bytes_of(int64_t{functions_needed} * spec->functions[i].column_count, 8);
    if (slopes->blocks) slopes->blocks[i] = take(context->step_pool, size, true);
    if (context->model_code == 5) {
      if (slopes->adjacent_blocks) slopes->adjacent_blocks[i] = take(context->step_pool, size, true);
      if (slopes->third_blocks) slopes->third_blocks[i] = take(context->step_pool, size, true);
    }
    if (context->model_code == 4) m += spec->functions[i].column_count;
  }
  // Model code 4 also needs one square matrix over the columns of the chosen effects together.
  // Effects of 2 and 3 columns give m = 5, so 25 doubles. The order is stored with it, since the
  // pointer alone does not tell its size.
  if (context->model_code == 4 && m > 0) {
    slopes->coefficients = static_cast<double*>(take(context->step_pool, bytes_of(m * m, 8), true));
    slopes->coefficient_order = static_cast<int32_t>(m);
  }
}

// The value -1 stands for "as many as there are equal-slopes effects", which can be counted only
// once the slopes layout is final. A number given by the user is left alone, even when the other
// of the two is resolved here.
void resolve_equalslopes_counts(ProcedureContext* context) {
  if (context->include_equalslopes != -1 && context->start_equalslopes != -1) return;
  int32_t ones = 0;
  const DesignSpec* spec = working_spec(context);
  for (int32_t i = 0; i < spec->function_count; ++i)
    if (equal_slopes_effect(context->slopes_layout, i)) ++ones;
  if (context->include_equalslopes == -1) context->include_equalslopes = ones;
  if (context->start_equalslopes == -1) {
    context->start_equalslopes = ones;
    // The starting count was unknown until now, so the comparison of the stop value with it is
    // made here. A start value that was not -1 does not pass through this check.
    model_setup::check_stop_against_start(context, context->forward || context->selection == 4, ones,
                                          spec->function_count);
  }
}

// Collects the name and length of each effect and the widths needed to print them. The names are
// not copied: the table points at those of the specification, which must outlive it. With no
// effects the table is null and both widths are 0.
void build_effect_name_table(ProcedureContext* context) {
  const DesignSpec* spec = working_spec(context);
  const int32_t n = spec->function_count;
  context->effect_name_table = nullptr;
  context->longest_effect_name = 0;
  context->extra_effect_name_width = 0;
  if (n <= 0) return;
  auto* table = static_cast<EffectNameEntry*>(take(context->step_pool, bytes_of(n, sizeof(EffectNameEntry)), true));
  for (int32_t i = 0; i < n; ++i) {
    const DesignFunction& f = spec->functions[i];
    table[i].name = f.name;
    table[i].length = f.name ? static_cast<int64_t>(std::strlen(f.name)) : 0;
    context->longest_effect_name = std::max(context->longest_effect_name, static_cast<int32_t>(table[i].length));
    // Counts the variables of the function itself and of the effects grouped under it. A*B counts
    // 2, and so does a function that groups two effects of one variable each. A single such
    // function sets the extra width to 3 for the whole table; more of them do not add to it.
    int32_t variables = f.class_count + f.continuous_count;
    for (int32_t j = 0; j < f.effect_count; ++j) {
      const DesignEffect& effect = spec->effects[f.effects[j]];
      variables += effect.class_count + effect.continuous_count;
    }
    if (variables > 1) context->extra_effect_name_width = 3;
  }
  context->effect_name_table = table;
}

// Runs the steps in an order they depend on: the level count comes before containment and slopes
// storage, and the specification copy before the labels that are handed on to it. A fatal
// condition ends the step inside the step function that finds it, so no result is tested here.
void prepare_model_variables(ProcedureContext* context) {
  bind_aggregate_and_response(context);
  check_score_data_sets(context);
  allocate_level_label_buffer(context);
  build_class_parameter_labels(context);
  const DesignVariable* response = context->response_variable;
  // Truncated response values raise the step's status to 4 without stopping it; a status already
  // higher is kept.
  if (!context->events_trials && response && response->truncation_reported && context->worst_status < 4)
    context->worst_status = 4;
  run_exact_engine_operation(context);
  if (context->by_count > 0 && context->specifications) {
    // Both specifications now share the same two arrays, so they must not be released through
    // both.
    context->specifications[1].column_names = context->specifications[0].column_names;
    context->specifications[1].column_labels = context->specifications[0].column_labels;
  }
  set_response_levels(context);
  check_variable_roles(context);
  build_selection_containment(context);
  mark_used_variables(context);
  allocate_unequal_slopes_storage(context);
  build_parameter_names(context);
  resolve_equalslopes_counts(context);
  // These are messages only: the data sets stay requested, and OUTEST= is still defined below.
  if (working_spec(context)->flags2 & 0x80) {
    if (context->outest) {
      DataSetNameRecord* name = get_data_set_name_record(context->outest);
      host_issue_message(372, 714, static_cast<int32_t>(name->length), name->text);
    }
    if (context->outdesign) {
      DataSetNameRecord* name = get_data_set_name_record(context->outdesign);
      host_issue_message(372, 971, static_cast<int32_t>(name->length), name->text);
    }
  }
  build_effect_name_table(context);
  if (context->outest) define_outest_data_set(context);
  bind_inest_variables(context);
}
