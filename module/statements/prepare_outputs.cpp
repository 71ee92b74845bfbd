// One-time output set-up (see prepare_outputs.h). Tables are defined only
// when printing; work files, rows and output data sets are prepared in any
// case. A work file or an OUTMODEL= binding the host cannot make stops the
// step: every later pass relies on them.
#include "module/statements/prepare_outputs.h"
#include "module/score/outmodel_writer.h"
#include "module/score/outdesign.h"
#include "module/score/score.h"

#include <algorithm>
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/dsname.h"
#include "module/frame/host_access.h"
#include "module/statements/prep_alloc.h"
#include "module/frame/output_datasets.h"
#include "module/statements/prep_neighbours.h"
#include "module/statements/prepare_variables.h"
#include "module/statements/score_requests.h"
#include "module/model/design_records.h"
#include "platform/grammar.h"
#include "module/model/design_object.h"
#include "module/model/design_row.h"
#include "module/report/report_fields.h"

namespace {

using prep_alloc::bytes_of;
using prep_alloc::take;

// Returns with a usable file in the slot or stops the step. It does not look at what the slot held
// before, so callers whose file may already exist test the slot first.
void make_work_file(UtilityFile** slot, const char* what) {
  UtilityFileDescription description{};
  std::memset(description.library, ' ', sizeof description.library);
  std::memset(description.name, ' ', sizeof description.name);
  // The type field takes exactly eight bytes, padded with a blank and without a terminator.
  std::memcpy(description.member_type, "UTILITY ", 8);
  description.flags = 0x80000008u;
  // A zero return with an empty slot counts as a failure too. The slot is nulled before the stop
  // so that it cannot keep a half-made handle.
  if (host_util_create(slot, &description) != 0 || !*slot) {
    *slot = nullptr;
    host_log_printf("%1zThe %s work file cannot be created.", what);
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
}

DesignSpec* working_spec(const ProcedureContext* context) { return context->design->spec; }

// Events/trials syntax has two outcomes whatever the response variable says. Without a response
// variable the count is 0, and the size formulas below must cope with that.
int32_t response_levels(const ProcedureContext* context) {
  if (context->events_trials) return 2;
  const DesignVariable* response = context->response_variable;
  return response ? response->level_count : 0;
}

bool score_wants_fit_files(const ProcedureContext* context) {
  for (const ScoreStatement* r = context->score_head; r; r = r->next)
    if (r->outroc || r->fitstat) return true;
  return false;
}

bool printing(const ProcedureContext* context) { return !context->noprint; }

constexpr int32_t kRocCurvesComputed = 0x10;
// The same bit that process_plots_options sets for DFBETAS; the two must stay equal.
constexpr int32_t kPlotDfbetas = 0x2;
constexpr int32_t kOutputDfbetasSlot = 9;

// Widest formatted level of the model, or the label width when there is none.
int32_t category_width(const ProcedureContext* context) {
  const DesignSpec* spec = working_spec(context);
  const int32_t widest = spec ? spec->largest_width : 0;
  return widest > 0 ? widest : context->label_width;
}

// Ties one column to a fixed address inside the OUTMODEL= row, so the addresses passed in must
// agree with the row layout. A refusal by the host stops the step.
void define_variable(OutputBinding* binding, const char* name, uint8_t type, int32_t length, void* address) {
  VariableDescriptor descriptor;
  host_ds_init_descriptor(&descriptor);
  descriptor.name = name;
  descriptor.name_length = static_cast<int16_t>(std::strlen(name));
  descriptor.type = type;
  descriptor.length = length;
  if (host_ds_define_variable(binding, &descriptor, 0, address) != 0) {
    host_log_printf("%1zThe variable %s of the OUTMODEL= data set cannot be defined.", name);
    host_stop_procedure(kStopDataSetError, 0);
  }
}

}  // namespace

void create_work_files(ProcedureContext* context) {
  const bool score_fit = score_wants_fit_files(context);
  make_work_file(&context->spill_file, "observation");
  const ClOptions* cl = context->cl_options;
  // Made before the sort file, because the condition for the sort file tests whether this one
  // exists.
  if (cl && (cl->profile_oddsratios || cl->wald_oddsratios)) make_work_file(&context->oddsratio_file, "odds-ratio");

  const bool model_outroc = context->outroc != nullptr;
  // Any one of these needs is enough. With no request at all, a concordance_bins of 0 or less
  // still brings in the sort file and, further down, the two fit assessment files.
  if (!context->sort_file &&
      (context->contrast_requests || context->influence || context->lackfit_request > 0 || model_outroc || score_fit ||
       context->roc_options != 0 || context->aggregate_count > 0 || context->oddsratio_file ||
       context->concordance_bins <= 0))
    make_work_file(&context->sort_file, "sort");
  if (context->ctable && !context->classification_file) make_work_file(&context->classification_file, "classification");
  if (context->lackfit_request > 0) context->lackfit_block = take(context->step_pool, 32, true);
  // The two files are made as a pair and the first one stands for both in this test, so they must
  // be created and released together.
  if (!context->fit_files[0] && (context->scale_given != 0 || context->lackfit_request > 0 || model_outroc ||
                                 context->roc_options != 0 || score_fit || context->concordance_bins <= 0)) {
    make_work_file(&context->fit_files[0], "fit assessment");
    make_work_file(&context->fit_files[1], "fit assessment");
  }
  if (context->aggregate_count > 0) make_work_file(&context->aggregate_profile_file, "aggregation");
  // Needs the 0x10 bit. The 0x4 bit that a ROC plot request sets leads to the sort and fit files
  // but not to this one.
  if (context->roc_options & kRocCurvesComputed) {
    make_work_file(&context->roc_file, "ROC");
    context->roc_workfile_switch = 0;
  }
}

// Length in doubles, large enough for each table that shares the row. With 3 levels it is 14, or
// 17 with strata. With 20 levels it is 21, and a lack-of-fit request raises that to 2 * 20 + 1 =
// 41.
int32_t chisq_row_length(const ProcedureContext* context) {
  const int64_t levels = response_levels(context);
  int64_t length = std::max<int64_t>(levels + 1, 14);
  if (context->strata_count > 0) length += levels;
  if (context->lackfit_request > 0 && length <= 2 * levels) length = 2 * levels + 1;
  // Multiplying and dividing by 8 gives the same length back; the call is there for its check,
  // which stops the step when the byte count exceeds 32 bits.
  return static_cast<int32_t>(bytes_of(length, 8) / 8);
}

// The row is handed to the definers of the global score, goodness-of-fit and residual chi-square
// tables, so it must exist before either table routine runs.
void allocate_chisq_row(ProcedureContext* context) {
  const int32_t length = chisq_row_length(context);
  context->chisq_row = static_cast<ChiSqRow*>(take(context->step_pool, int64_t{length} * 8, true));
}

void define_summary_tables(ProcedureContext* context) {
  if (!printing(context)) return;
  auto* row = reinterpret_cast<double*>(context->chisq_row);
  define_chisq_test_table(context, &context->global_score_table, host_make_string("GlobalScore", -1),
                          host_make_label_string(0, 42), row, nullptr, 0);
  if (context->simple) {
    context->simple_statistics = take(context->step_pool, 16, true);
    define_simple_statistics_table(context);
  }
  define_convergence_status_table(context);
  define_class_level_info_table(context);
  // Under events/trials syntax the fit statistics also show the criteria
  // with the log binomial coefficients added back.
  context->report->with_constant = context->events_trials ? 1 : 0;
  // NOFIT leaves out the fit tables unless ROC curves are computed.
  if (!context->nofit || (context->roc_options & kRocCurvesComputed)) {
    define_global_tests_table(context);
    // The Type 3 printer writes into the report's table slot.
    define_effect_test_table(context, 0, &context->report->model_anova_table);
    // Copied after the definer has filled the report's slot, so both places refer to the same
    // table.
    context->model_effect_table = context->report->model_anova_table;
    if (context->ctable) define_classification_table(context);
    if (context->scale_given != 0) context->goodness_of_fit_table = define_goodness_of_fit_table(context, row);
  }
}

void define_observation_outputs(ProcedureContext* context) {
  const DesignSpec* spec = working_spec(context);
  const int64_t p = spec ? spec->total_columns : 0;
  const int64_t levels = response_levels(context);
  if (context->ctable || context->influence || context->iplots || context->output_out) {
    // With 3 levels and 4 columns this is 4 * 5 + 18 = 38 doubles under unequal slopes and 3 + 8 +
    // 23 = 34 otherwise. The block is not zeroed, so a value must be written before it is read.
    const int64_t count = context->unequal_slopes ? (levels + 1) * (p + 1) + 18 : levels + 2 * p + 23;
    context->observation_statistics_row = static_cast<double*>(take(context->step_pool, bytes_of(count, 8), false));
  }
  // The OUTROC= variables are defined with the first curve written.
  if (context->outroc && !release_outroc_without_curve(context)) context->outroc_deferred = 1;
  if (context->output_out) define_output_dataset_variables(context, context->output_request);
  // Mode 2 is for DFBETAS that the plot needs while the OUTPUT statement does not list them.
  if (context->plot_request & kPlotDfbetas) {
    const StatementNode* output = context->output_out ? context->output_request : nullptr;
    // The highest_slot test must come before the array access, since the statement may carry fewer
    // slots than index 9 needs.
    const bool listed = output && output->slots && output->highest_slot >= kOutputDfbetasSlot &&
                        output->slots[kOutputDfbetasSlot].kind != kSlotAbsent;
    if (!listed) context->dfbetas_mode = 2;
  }
  if (context->outdesign && spec)
    define_outdesign_variables(context, spec->total_columns + 1, spec->column_names, spec->column_labels,
                               context->data, context->outdesign, &context->outdesign_binding);
}

// The order is fixed: row buffer, member type and label, binding, BY variables, own variables,
// finish. A failure along the way stops the step, so outmodel_binding is set for a finished
// binding alone.
void create_outmodel_data_set(ProcedureContext* context) {
  DataSetObject* out = context->outmodel_data_set;
  if (!out) return;
  const DesignSpec* spec = working_spec(context);
  if (spec && spec->effect_count > 0) {
    host_issue_message(372, 1142);
    host_stop_procedure(kStopDataSetError, 0);
  }
  // At least 1, so that _CATEGORY_ never gets a length of zero when the model gives no width.
  const int32_t width = std::max(category_width(context), 1);
  if (width > kLongestTextVariable) {
    // Looked up to name the variable behind the excess width; without one the name is passed as
    // empty text.
    const ModelVariableInfo* widest = widest_class_variable(spec);
    check_text_variable_width("_CATEGORY_", "the OUTMODEL=", widest ? widest->name : "", widest ? widest->name_length : 0,
                              width);
  }
  // Rounds up to a multiple of 8 so that the numeric values after the text stay aligned: 13
  // becomes 16, and 16 stays 16.
  const int32_t l8 = (width + 7) / 8 * 8;
  auto* row = static_cast<char*>(take(context->step_pool, outmodel_row_bytes(l8), false));
  // Text is blank-filled and the three numeric values start at zero. With l8 = 16, bytes 0 to 55
  // are blanks and bytes 56 to 79 are zero, so the row must hold at least 64 + l8 bytes.
  std::memset(row, ' ', static_cast<size_t>(40 + l8));
  std::memset(row + 40 + l8, 0, 24);
  context->outmodel_row = reinterpret_cast<OutmodelRow*>(row);
  // Keeps the real width; the rounded one serves the layout alone.
  context->outmodel_category_width = width;

  char member_type[8];
  std::memcpy(member_type, "PELKAMOD", 8);
  host_ds_attribute(out, kDsAttrSetMemberType, member_type);
  // A two-byte length comes first and the text follows it, hence the offset of 2 when the message
  // is fetched.
  char label[2 + 256];
  DataSetNameRecord* input_name = context->data ? get_data_set_name_record(context->data) : nullptr;
  const int32_t length = host_get_message_text(label + 2, 256, 372, 760, context->procedure_name_length,
                                               context->procedure_name,
                                               input_name ? static_cast<int32_t>(input_name->length) : 0,
                                               input_name ? input_name->text : "");
  // Keeps the stored length within 0 to 255: a negative result gives an empty label, and 300 would
  // be cut to 255.
  const auto label_length = static_cast<uint16_t>(std::clamp(length, 0, 255));
  std::memcpy(label, &label_length, 2);
  host_ds_attribute(out, kDsAttrSetLabel, label);
  int64_t no_value = 0;
  host_ds_attribute(out, kDsAttrSetValue, &no_value);

  OutputBinding* binding = nullptr;
  // Six variables of its own plus the BY variables, so 2 BY variables ask for 8. Adding a
  // define_variable call below means raising the 6.
  if (host_ds_create_output_binding(out, context->by_count + 6, 32, &binding) != 0 || !binding) {
    // A positive size means that memory ran out, which is reported before the general message.
    const int32_t size = host_get_alloc_failure();
    if (size > 0) host_report_alloc_failure(size);
    DataSetNameRecord* name = get_data_set_name_record(out);
    host_log_printf("%1zThe variables of the OUTMODEL= data set %*s cannot be defined.",
                    static_cast<int32_t>(name->length), name->text);
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  // The BY variables go into the binding ahead of the model's own columns.
  if (context->by_count > 0)
    open_output_with_keep_list(binding, context->data, context->by_variable_numbers, context->by_count, 0);
  define_variable(binding, "_TYPE_", kVarCharacter, 1, row);
  define_variable(binding, "_NAME_", kVarCharacter, 32, row + 8);
  define_variable(binding, "_CATEGORY_", kVarCharacter, width, row + 40);
  define_variable(binding, "_NAMEIDX_", kVarNumeric, 8, row + outmodel_name_index_offset(l8));
  define_variable(binding, "_CATIDX_", kVarNumeric, 8, row + outmodel_name_index_offset(l8) + 8);
  define_variable(binding, "_MISC_", kVarNumeric, 8, row + outmodel_name_index_offset(l8) + 16);
  if (host_ds_finish_output_binding(binding) != 0) {
    host_log_printf("%1zThe OUTMODEL= data set cannot be prepared.");
    host_stop_procedure(kStopDataSetError, 0);
  }
  context->outmodel_binding = binding;
}

void prepare_scoring_inputs(ProcedureContext* context) {
  if (!context->score_head || !context->data) return;
  const DesignSpec* spec = working_spec(context);
  // One mask entry per variable, class variables first and the others after them. With 3 class
  // variables, other variable 1 has entry 4.
  const int64_t count = int64_t{spec->class_count} + spec->other_count;
  // The minimum of 4 bytes avoids a zero-size request when there are no variables. The block is
  // zeroed, so variables that no function uses stay unmarked.
  auto* mask = static_cast<int32_t*>(take(context->step_pool2, std::max<int64_t>(bytes_of(count, 4), 4), true));
  for (int32_t i = 0; i < spec->function_count; ++i)
    for_each_function_variable(spec, i,
                               [&](bool is_class, int32_t v) { mask[is_class ? v : spec->class_count + v] = 1; });
  bind_scoring_input(context, mask);
  // The mask is freed right after the call, so bind_scoring_input must not hold on to the pointer.
  free_from_pool(context->step_pool2, mask);
}

// Applies to selection codes 1 to 3 when printing and without a survey design. It reuses
// chisq_row, so allocate_chisq_row must have run.
void define_selection_tables(ProcedureContext* context) {
  if (context->survey_design || context->selection < 1 || context->selection > 3 || !printing(context)) return;
  if (context->details || context->printq) {
    // Code 1 gets the table of effects not in the model, code 2 the table of effects in it, and
    // code 3 gets both.
    if (context->selection == 1 || context->selection == 3)
      define_effect_test_table(context, 1, &context->effect_not_in_model_table);
    if (context->selection == 2 || context->selection == 3)
      define_effect_test_table(context, 2, &context->effect_in_model_table);
  }
  if (context->fast) define_fast_elimination_table(context);
  define_model_building_summary_table(context);
  // The report's label buffer is passed for code 2 with stopres; in other cases the definer gets
  // null.
  char* text = context->selection == 2 && context->stopres ? context->report->label : nullptr;
  define_chisq_test_table(context, &context->residual_chisq_table, host_make_string("ResidualChiSq", -1),
                          host_make_label_string(0, 535), reinterpret_cast<double*>(context->chisq_row), text,
                          context->longest_effect_name + context->extra_effect_name_width);
}

// Sizes grow with the number of design columns. For 4 columns the blocks are 96, 96, 864 and 2304
// bytes; the third is the one that starts zeroed.
void allocate_index_plot_buffers(ProcedureContext* context) {
  if (!context->iplots) return;
  const DesignSpec* spec = working_spec(context);
  const int64_t p = spec ? spec->total_columns : 0;
  context->index_plot_buffers[0] = take(context->step_pool, bytes_of(8 * p + 64, 1), false);
  context->index_plot_buffers[1] = take(context->step_pool, bytes_of(8 * p + 64, 1), false);
  context->index_plot_buffers[2] = take(context->step_pool, bytes_of(9 * p + 72, 8), true);
  context->index_plot_buffers[3] = take(context->step_pool, bytes_of(3 * p + 24, 64), false);
}

// Copies the settings at this moment, so a later change to maxiter or singular in the context does
// not reach them. When no profile limits are wanted, profile_settings is left as it was.
void prepare_profile_settings(ProcedureContext* context) {
  const ClOptions* cl = context->cl_options;
  if (!cl || !printing(context) || !cl->profile_any) return;
  auto* settings = static_cast<ProfileLikelihoodSettings*>(take(context->step_pool, sizeof(ProfileLikelihoodSettings), true));
  settings->maxiter = context->maxiter;
  settings->singular = context->singular;
  settings->alpha = cl->alpha;
  settings->plconv = cl->plconv;
  context->profile_settings = settings;
}

// The chi-square row must come before both table routines, which pass it to their definers. The
// rest of the order keeps work files ahead of the tables and data sets.
void prepare_outputs(ProcedureContext* context) {
  create_work_files(context);
  allocate_chisq_row(context);
  define_summary_tables(context);
  define_observation_outputs(context);
  create_outmodel_data_set(context);
  prepare_scoring_inputs(context);
  define_selection_tables(context);
  if (context->test_head && printing(context)) {
    int32_t flag = 0;
    int64_t width = 0;
    // One printing request is enough to set the flag. A request without a label counts as 8 wide,
    // so label lengths 0 and 5 give 8, and 0 and 12 give 12.
    for (const TestRequest* r = context->test_head; r; r = r->next) {
      if (r->print) flag = 1;
      width = std::max<int64_t>(width, r->label_length > 0 ? r->label_length : 8);
    }
    context->test_flag = static_cast<uint8_t>(flag);
    define_test_stmts_table(context, flag, static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)));
  }
  allocate_index_plot_buffers(context);
  prepare_profile_settings(context);
}
