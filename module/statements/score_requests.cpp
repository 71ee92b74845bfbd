// SCORE statement requests: settles the scored data set (DATA=, the most
// recent data set under INMODEL=, or the input data set), checks it and the
// PRIOR= data set against the BY variables, takes the options with their
// defaults and limits, and decides whether the scored data set is the input
// data set itself, so that the scoring pass can reuse the input's records.
#include "module/statements/score_requests.h"

#include <cctype>
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/dsname.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "platform/grammar.h"

namespace {

enum : int32_t {
  kSlotData = 1, kSlotPrior = 2, kSlotOut = 3, kSlotOutroc = 4,
  kSlotAlpha = 5, kSlotRocEps = 6, kSlotPriorEvent = 7, kSlotDfact = 8,
};
enum : int32_t { kFlagClm = 2, kFlagFitstat = 3, kFlagCumulative = 4 };
constexpr int32_t kPlotRoc = 0x1;

const OptionValueSlot* given_slot(const StatementNode* node, int32_t slot) {
  if (!node->slots || slot > node->highest_slot) return nullptr;
  const OptionValueSlot* s = &node->slots[slot];
  return s->kind != kSlotAbsent ? s : nullptr;
}

DataSetObject* slot_data_set(const StatementNode* node, int32_t slot) {
  const OptionValueSlot* s = given_slot(node, slot);
  return s ? static_cast<DataSetObject*>(s->value.pointer) : nullptr;
}

// Names compared as the host shows them: case does not matter, trailing
// blanks do not count.
bool same_name(const DataSetObject* a, const DataSetObject* b) {
  const char* x = a->name.text;
  const char* y = b->name.text;
  size_t nx = std::strlen(x), ny = std::strlen(y);
  while (nx && x[nx - 1] == ' ') --nx;
  while (ny && y[ny - 1] == ' ') --ny;
  if (nx != ny) return false;
  for (size_t i = 0; i < nx; ++i)
    if (std::toupper(static_cast<unsigned char>(x[i])) != std::toupper(static_cast<unsigned char>(y[i]))) return false;
  return true;
}

template <typename T>
T attribute(DataSetObject* data_set, int32_t code) {
  T value{};
  if (host_ds_attribute(data_set, code, &value) != 0) value = T{};
  return value;
}

// Two objects with the same name are the same data set when the host's
// attributes agree: view state, size, variable count and creation time.
bool same_data_set_by_attributes(DataSetObject* a, DataSetObject* b) {
  const int32_t view_a = attribute<int32_t>(a, kDsAttrIsView);
  const int32_t view_b = attribute<int32_t>(b, kDsAttrIsView);
  if (view_a != 0 || view_b != 0) {
    if (attribute<int32_t>(a, kDsAttrDeletedRows) != 0 || attribute<int32_t>(b, kDsAttrDeletedRows) != 0) return false;
    if (attribute<int64_t>(a, kDsAttrViewSource) != attribute<int64_t>(b, kDsAttrViewSource)) return false;
    if (attribute<int64_t>(a, kDsAttrViewStamp) != attribute<int64_t>(b, kDsAttrViewStamp)) return false;
  } else if (attribute<int64_t>(a, kDsAttrObservations) != attribute<int64_t>(b, kDsAttrObservations)) {
    return false;
  }
  if (attribute<int32_t>(a, kDsAttrVariableCount) != attribute<int32_t>(b, kDsAttrVariableCount)) return false;
  if (attribute<int32_t>(a, kDsAttrPendingChanges) != 0 || attribute<int32_t>(b, kDsAttrPendingChanges) != 0)
    return false;
  return attribute<int64_t>(a, kDsAttrCreatedSeconds) == attribute<int64_t>(b, kDsAttrCreatedSeconds);
}

void count_variables(DataSetObject* data_set) {
  if (host_ds_get_variable_count(data_set) < 0) host_stop_procedure(kStopWrongValueType, 0);
}

}  // namespace

int32_t check_score_by_conflict(DataSetObject* reference, DataSetObject* data_set, const char* role, bool ordered) {
  int32_t answer = host_ds_check_conflict(reference, data_set);
  if (answer == 0 && ordered && host_ds_attribute(data_set, kDsAttrFollowsByOrder, &reference) != 0) answer = 1;
  if (answer == 1) {
    // The host names the offending variable (or the rows out of BY order);
    // the step's own message says which request cannot be honoured before
    // it stops.
    DataSetNameRecord* name = get_data_set_name_record(data_set);
    host_log_printf("%1zThe %s data set %*s cannot be matched to the BY groups of the data set it is scored against.",
                    role, static_cast<int32_t>(name->length), name->text);
    host_stop_procedure(kStopStatementError, 0);
  }
  return answer;
}

int32_t add_score_request(ProcedureContext* context, StatementNode* node, double default_alpha) {
  DataSetObject* reference = context->inmodel_data_set ? context->inmodel_data_set : context->data;
  auto* request = static_cast<ScoreStatement*>(alloc_or_stop(context->step_pool, sizeof(ScoreStatement), kPoolZeroed));

  bool named = false;
  if (DataSetObject* data = slot_data_set(node, kSlotData)) {
    request->scored = data;
    named = true;
  } else if (context->inmodel_data_set) {
    DataSetOpenRequest open{};
    open.mode = kOpenInput;
    open.selector = -1;
    open.flags = kOpenDefaultFlags;
    DataSetObject* recent = nullptr;
    if (host_ds_open(&recent, &open) != 0 || !recent) {
      host_issue_message(372, 794);
      host_stop_procedure(kStopDataSetError, 0);
    }
    request->scored = recent;
    named = true;
  } else {
    request->scored = context->data;
    request->scores_input = 1;
  }
  if (named) {
    count_variables(request->scored);
    if (context->by_count > 0 && request->scored != reference)
      request->data_conflict = static_cast<uint8_t>(check_score_by_conflict(reference, request->scored, "DATA=", true));
  }

  if (request->scored) {
    int32_t has_rows = 1;
    if (host_ds_attribute(request->scored, kDsAttrHasRows, &has_rows) != 0) has_rows = -1;
    if (has_rows == -1 || has_rows == 0) {
      DataSetNameRecord* name = get_data_set_name_record(request->scored);
      host_issue_message(372, has_rows == -1 ? 796 : 797, static_cast<int32_t>(name->length), name->text);
    }
  }

  if (named && !context->inmodel_data_set && context->data) {
    if (request->scored == context->data) {
      request->scores_input = 1;
    } else if (same_name(request->scored, context->data) &&
               same_data_set_by_attributes(request->scored, context->data)) {
      request->scores_input = 1;
      request->scored = context->data;
    }
  }

  request->out = slot_data_set(node, kSlotOut);
  request->outroc = slot_data_set(node, kSlotOutroc);
  if (request->outroc && context->graphics_enabled && !context->only_byte) context->plot_request |= kPlotRoc;

  const OptionValueSlot* prior_event = given_slot(node, kSlotPriorEvent);
  request->prior_event = prior_event ? prior_event->value.number : missing_dot();

  if (DataSetObject* prior = slot_data_set(node, kSlotPrior)) {
    request->prior = prior;
    count_variables(prior);
    if (context->by_count > 0)
      request->prior_conflict = static_cast<uint8_t>(check_score_by_conflict(reference, prior, "PRIOR=", false));
  }

  const OptionValueSlot* roc_eps = given_slot(node, kSlotRocEps);
  request->roc_eps = roc_eps ? roc_eps->value.number : kDefaultRocEps;

  // DFACT= is read and kept by no computation of this build.
  if (given_slot(node, kSlotDfact)) host_log_printf("%3zDFACT= of the SCORE statement has no effect in this build; it is ignored.");

  const OptionValueSlot* alpha = given_slot(node, kSlotAlpha);
  double a = alpha ? alpha->value.number : default_alpha;
  if (a < 0.0001) {
    host_issue_message(372, 798, a);
    a = 0.0001;
  } else if (a > 0.9999) {
    host_issue_message(372, 799, a);
    a = 0.9999;
  }
  request->alpha = a;

  request->clm = statement_flag(node, kFlagClm) ? 1 : 0;
  request->fitstat = statement_flag(node, kFlagFitstat) ? 1 : 0;
  int32_t dropped = 0;
  if (statement_flag(node, kFlagCumulative)) {
    if (context->inmodel_data_set || (!context->events_trials && context->ordinal_response)) {
      request->cumulative = 1;
    } else {
      dropped = 1;
    }
  }

  if (context->score_tail) {
    context->score_tail->next = request;
  } else {
    context->score_head = request;
  }
  context->score_tail = request;
  return dropped;
}
