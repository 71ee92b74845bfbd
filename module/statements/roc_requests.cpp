// The ROC requests of a step: the PROC statement's ROCOPTIONS group, the
// ROCCONTRAST statement and the ROC statements become the context's ROC
// settings and its list of RocRequest records (one per curve), and the
// closing rules at the end of statement processing decide which curves are
// compared and check the contrast against them. Fit assessment reads all of
// this for every BY group.
#include <algorithm>
#include <cstring>

#include "module/fit/link_functions.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/roc_request.h"
#include "module/model/build_model.h"
#include "module/model/data_access.h"
#include "module/model/design_records.h"
#include "module/model/design_object.h"
#include "module/numeric/links.h"
#include "module/statements/model_setup.h"
#include "module/statements/pending_neighbours.h"
#include "module/statements/roc_requests.h"

using namespace model_setup;

namespace {

// A ROC statement without effects (or PRED=) fits the intercept-only model.
constexpr int32_t kInterceptOnlyRocNote = 5351;
// The second limit is one minus the first. Both limits are themselves allowed, since
// process_rocoptions replaces only values beyond them.
constexpr double kSmallestAlpha = 1.053671212772351e-8;
constexpr double kLargestAlpha = 0.9999999894632878;

// Compares length and bytes, so case and trailing blanks count. A missing text equals nothing, not
// even another missing text.
bool same_text(const char* a, int64_t a_length, const char* b, int64_t b_length) {
  return a != nullptr && b != nullptr && a_length == b_length &&
         std::memcmp(a, b, static_cast<size_t>(a_length)) == 0;
}

// Number of ROC statements recorded so far (records with a label).
int32_t roc_statement_count(const ProcedureContext* c) {
  // The list may begin with a record made before its statement was processed. It has no label yet
  // and is not counted, so the count is that of the statements already handled.
  int32_t n = 0;
  for (const RocRequest* r = c->roc_requests; r != nullptr; r = r->next)
    if (r->label != nullptr) ++n;
  return n;
}

// The added zero byte lets later code use strlen on the copy, although the source text is given by
// its length. A length of 0 gives an empty label that is not null, which still marks a record as
// used.
char* copy_label(ProcedureContext* c, const char* text, int64_t length) {
  auto* out = static_cast<char*>(step_alloc(c, length + 1));
  if (length > 0) std::memcpy(out, text, static_cast<size_t>(length));
  out[length] = '\0';
  return out;
}

// Code 0 and codes not listed get the logit function, so the generalized logit, which
// process_roc_statement stores as 0, uses it as well.
LinkProbCallback link_callback_of(int32_t link_code) {
  switch (link_code) {
    case 1: return probit_link_logprob_safe;
    case 2: return cloglog_link_logprob_safe;
    default: return logit_link_logprob;
  }
}

}  // namespace

// Turns the ROCOPTIONS group into context settings. Value slots and flags are numbered separately:
// slot 60 holds the output data set, while flag 60 asks for the ID values. c->alpha must be final
// before this runs, because it is the default.
void process_rocoptions(ProcedureContext* c, StatementNode* proc) {
  if (slot_given(proc, 58)) {
    // A value beyond a limit is moved to that limit and reported; the step goes on. An alpha of 0,
    // for example, becomes the smallest allowed value.
    double alpha = slot_number(proc, 58, c->alpha);
    if (alpha < kSmallestAlpha) {
      alpha = kSmallestAlpha;
      host_issue_message(372, 932, kSmallestAlpha);
    } else if (alpha > kLargestAlpha) {
      alpha = kLargestAlpha;
      host_issue_message(372, 931, kLargestAlpha);
    }
    c->roc_alpha = alpha;
  } else {
    c->roc_alpha = c->alpha;
  }
  // Each switch is stored twice, as the setting and as a working value, and the two start out
  // equal.
  c->rocopt_weighted = c->rocopt_weighted_work = flag(proc, 47) ? 1 : 0;
  c->rocopt_x = c->rocopt_x_work = flag(proc, 61) ? 1 : 0;
  c->rocopt_nodetails = c->rocopt_nodetails_work = flag(proc, 48) ? 1 : 0;
  if (const OptionValueSlot* out = slot(proc, 60); out != nullptr && out->kind == kSlotDataSet && out->value.pointer) {
    c->outroc = static_cast<DataSetObject*>(out->value.pointer);
    c->roc_options |= 0x2;
  }
  // The default of -1 fails the test, so without a positive value the earlier setting stays.
  if (const double eps = slot_number(proc, 59, -1); eps > 0) c->roc_eps = eps;
  // An ID request made earlier is kept. The flag without a code is stored as -1, which tells it
  // from 0, no request.
  if (c->roc_id_code == 0 && flag(proc, 60))
    c->roc_id_code = slot_given(proc, 61) ? static_cast<int32_t>(slot_number(proc, 61, 0)) : -1;
}

// Records the contrast before the labels of the ROC statements are known. A reference named by
// label may therefore stay open as -2 until process_roc_statement meets that label, so this
// statement has to be processed before the ROC statements.
void process_roccontrast(ProcedureContext* c, StatementNode* node) {
  if (c->roccontrast_seen) {
    host_issue_message(372, 1003);
    host_stop_procedure(kStopDataSetError, 0);
  }
  // Nothing is recorded in these two cases, so roccontrast_seen stays 0.
  if (c->exactonly || c->selection == 4) return;
  // With a fitted model, its own curve takes part in the comparison. Under NOFIT there is no such
  // curve, and close_roc_requests decides from the ROC statements.
  if (!c->nofit) {
    c->roc_output = 1;
    c->roc_options |= 0x10;
  }
  c->roccontrast_seen = 1;
  int32_t length = 0;
  if (const char* label = slot_text(node, 6, &length); label != nullptr && length > 0) {
    c->roccontrast_label = copy_label(c, label, length);
    c->roccontrast_label_length = length;
  }
  c->roccontrast_estimate = flag(node, 1) ? 1 : 0;
  c->roccontrast_estimate_code = static_cast<int32_t>(slot_number(node, 3, 0));
  c->roccontrast_e = flag(node, 2) ? 1 : 0;
  c->roccontrast_cov = flag(node, 3) ? 1 : 0;
  // Kind 1 compares adjacent pairs, 2 gives the coefficients, and 0, also the default, compares
  // with a reference curve. The slot must be given as well for a reference to count as chosen.
  const int32_t kind = static_cast<int32_t>(slot_number(node, 2, 0));
  const bool reference_given = slot_given(node, 2) && kind == 0;
  if (kind == 2) {
    // Given coefficients are stored under kind 0 too; what tells them apart afterwards is a
    // coefficient count above 0.
    c->roccontrast_kind = 0;
    c->roccontrast_coefficient_count = slot_count(node, 4);
    // Each coefficient carries the number of its row.
    const int32_t marks = slot_count(node, 5);
    // The last mark is taken as the number of rows, so the marks must rise. Marks 1 1 1 2 2 2 mean
    // two rows of three coefficients. Whether the rows fit the number of curves is checked in
    // close_roc_requests, when that number is known.
    c->roccontrast_row_count = marks > 0 ? slot_ints(node, 5)[marks - 1] : 0;
    const int32_t n = c->roccontrast_coefficient_count;
    c->roccontrast_coefficients = static_cast<double*>(step_alloc(c, 8 * std::max(n, 1)));
    if (n > 0) std::memcpy(c->roccontrast_coefficients, slot_doubles(node, 4), 8 * static_cast<size_t>(n));
  } else {
    c->roccontrast_kind = static_cast<uint8_t>(kind == 1 ? 1 : 0);
  }
  // The reference curve.
  if (reference_given && slot_given(node, 1)) {
    const OptionValueSlot* r = slot(node, 1);
    if (r->kind == kSlotText || r->kind == kSlotTextList) {
      const char* label = slot_text(node, 1, &length);
      c->roccontrast_reference_label = copy_label(c, label, length);
      c->roccontrast_reference_label_length = length;
      // The reference is -1 for the fitted model, -2 for a label still to be found, and from 1 up
      // the position of a ROC statement. A label equal to the model's own is settled at once.
      c->roccontrast_reference = same_text(label, length, c->model_label, c->model_label_length) ? -1 : -2;
    } else if (c->nofit) {
      host_issue_message(372, 928);
      host_stop_procedure(kStopDataSetError, 0);
    } else {
      c->roccontrast_reference = -1;
    }
  } else {
    // Without a named reference the fitted model is used, or the first ROC statement when there is
    // no fit.
    c->roccontrast_reference = c->nofit ? 1 : -1;
  }
  if (kind == 1 && reference_given && slot_given(node, 1)) {
    host_issue_message(372, 933, 13, "ADJACENTPAIRS");
    c->roccontrast_reference = -1;
  }
}

// Fills one RocRequest: its predictor or model, label, intercept, offset and link. The label also
// marks the record as used, so the ordinal is taken before the label is set.
void process_roc_statement(ProcedureContext* c, StatementNode* node) {
  if (c->exactonly || c->selection == 4) return;
  // The first record was made before the MODEL set-up; later ones go to the tail.
  RocRequest* r = c->roc_requests;
  if (r == nullptr) r = c->roc_requests = static_cast<RocRequest*>(step_alloc(c, sizeof(RocRequest)));
  // An unlabelled head is free and is filled in place; otherwise a new record is added at the
  // tail, which keeps the list in statement order.
  if (r->label != nullptr) {
    while (r->next != nullptr) r = r->next;
    r->next = static_cast<RocRequest*>(step_alloc(c, sizeof(RocRequest)));
    r = r->next;
  }
  const int32_t ordinal = roc_statement_count(c) + 1;
  const bool pred = slot_count(node, 5) > 0;
  r->pred_given = pred ? 1 : 0;
  // Raises the state to 1 but never lowers it, so a 2 set earlier survives.
  c->roc_request_state = std::max(c->roc_request_state, 1);
  DesignSpec* working = c->design->spec;
  r->specification = static_cast<DesignSpec*>(step_alloc(c, sizeof(DesignSpec)));
  // The statement's effects are built into a copy, so the design of the fitted model is not
  // changed by a ROC statement.
  copy_model_design(working, r->specification);
  r->specification->width_setting = -1;
  if (pred) {
    r->predictor_number = slot_ints(node, 5)[0];
    r->predictor = static_cast<ModelVariableInfo*>(step_alloc(c, sizeof(ModelVariableInfo)));
    // Access to the data may be absent; the first test then stops the step before the call is
    // tried.
    if (g_model_data_access == nullptr ||
        g_model_data_access->get_variable_info(c->data, r->predictor_number, r->predictor) != 0)
      host_stop_procedure(kStopWrongValueType, 0);
    if (r->predictor->type != 1) {
      host_log_printf("%1zThe PRED= variable %.*s of a ROC statement must be numeric.", r->predictor->name_length,
                      r->predictor->name);
      raise_worst_status(c, kStopSetupFailure);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    // A ready-made predictor counts as one effect, though no model is built for it.
    r->effect_count = 1;
  } else {
    // The curve's model follows the full-rank setting of the fitted model.
    const int32_t full_rank = (working->flags & kSpecFullRank) ? 1 : 0;
    if (build_model_spec(r->specification, c->data, -1, -1, node, 1, 0, full_rank) != 0)
      host_stop_procedure(kStopSetupFailure, 0);
    r->effect_count = slot_count(node, 1);
  }
  // Label: the statement's, else "ROC<ordinal>".
  int32_t length = 0;
  const char* label = slot_text(node, 2, &length);
  if (label != nullptr && length > 0) {
    r->label = copy_label(c, label, length);
  } else {
    char text[17] = {};
    // The buffer holds 16 characters and the terminator. If the text cannot be had, the label is
    // empty but not null, so the record still counts.
    if (host_get_message_text(text, 17, 372, 916, ordinal) < 0) text[0] = '\0';
    r->label = copy_label(c, text, static_cast<int64_t>(std::strlen(text)));
    length = static_cast<int32_t>(std::strlen(text));
  }
  // Settles an open reference: when the second ROC statement carries the label, -2 becomes 2. The
  // value is then no longer -2, so a later statement with the same label changes nothing.
  if (c->roccontrast_reference == -2 &&
      same_text(r->label, length, c->roccontrast_reference_label, c->roccontrast_reference_label_length))
    c->roccontrast_reference = ordinal;
  r->noint = flag(node, 1) ? 1 : 0;
  // No intercept and no effects would leave nothing to fit.
  if (r->noint && !pred && r->effect_count == 0) {
    host_issue_message(372, 913);
    host_stop_procedure(kStopSetupFailure, 0);
  }
  // Only with an OFFSET= variable is there something to use; the statement's flag then switches it
  // off for this curve.
  if (c->offset_given) r->use_offset = flag(node, 2) ? 0 : 1;
  // A bare ROC statement is often meant to draw the fitted model's curve.
  if (!pred && r->effect_count == 0) {
    const std::string shown = cut_for_message(r->label, length);
    host_issue_message(372, kInterceptOnlyRocNote, message_length(shown), shown.c_str());
  }
  const int32_t link = static_cast<int32_t>(slot_number(node, 3, 0));
  // Link 3 is split into link code 0 and the generalized-logit mark. With events/trials data the
  // mark stays 0, and the curve is an ordinary logit.
  r->link_code = link == 3 ? 0 : link;
  r->link_callback = link_callback_of(r->link_code);
  r->generalized_logit = link == 3 && !c->events_trials ? 1 : 0;
  if (pred) {
    // Options that a ready-made predictor does not use.
    char ignored[23] = {};
    auto add = [&](const char* word) {
      const size_t at = std::strlen(ignored);
      // The longest list, "NOINT, NOOFFSET, LINK=", has exactly 22 characters and fills the buffer
      // with its terminator. A word that would pass that is left out, so a new option here needs a
      // larger buffer and limit.
      if (at + (at ? 2 : 0) + std::strlen(word) > 22) return;
      if (at) std::strcat(ignored, ", ");
      std::strcat(ignored, word);
    };
    // NOINT is named only when the MODEL statement does not have it too, and NOOFFSET only when
    // there is an offset to leave out.
    if (flag(node, 1) && !c->noint) add("NOINT");
    if (flag(node, 2) && c->offset_given) add("NOOFFSET");
    if (slot_given(node, 3)) add("LINK=");
    if (ignored[0] != '\0') {
      const std::string label = cut_for_message(r->label, length);
      host_issue_message(372, 997, message_length(label), label.c_str(), static_cast<int32_t>(std::strlen(ignored)),
                         ignored);
    }
  }
  if (c->graphics_enabled && !c->only_byte) c->roc_options |= 0x4;
}

namespace {

// The labels of the ROC statements and of ROCCONTRAST are cut where they
// are shown: to 32767 bytes in the tables, and (the curve's label with its
// area) to 256 in the data of the ROC curves; each cut is said once.
void note_cut_roc_labels(ProcedureContext* c) {
  const bool curves = c->graphics_enabled && (c->plot_request & 0x1);
  const char* longest = "";
  const char* second = "";
  for (const RocRequest* r = c->roc_requests; r != nullptr; r = r->next) {
    if (r->label == nullptr) continue;
    const size_t length = std::strlen(r->label);
    // Keeps the two longest labels in one pass, since their sum is the worst case for a row that
    // names two curves. Lengths 10, 30 and 20 end with 30 and 20; two labels of equal length fill
    // both places.
    if (length > std::strlen(longest)) second = longest, longest = r->label;
    else if (length > std::strlen(second)) second = r->label;
    const std::string shown = cut_for_message(r->label);
    if (length > 32767) host_issue_message(372, 5721, message_length(shown), shown.c_str(), "ROC");
    // The curve's label there is "label (area)", the area in six characters.
    if (curves && length + 9 > 256) host_issue_message(372, 5723, message_length(shown), shown.c_str());
  }
  // ROCCONTRAST: its own label, or "Reference = label" (said above when
  // the label is cut), or with ESTIMATE the rows "label - label" of two
  // curves, which may pass the tables' width when neither label does.
  if (!c->roccontrast_seen) return;
  std::string text;
  // The contrast's own label is looked at first, and at most one text is reported. For the
  // ESTIMATE rows, labels of 20000 and 15000 bytes each fit, but with the 3 bytes of " - " they
  // make 35003, which does not.
  if (c->roccontrast_label && c->roccontrast_label_length > 32767)
    text.assign(c->roccontrast_label, static_cast<size_t>(c->roccontrast_label_length));
  else if (c->roccontrast_estimate && std::strlen(longest) <= 32767 && std::strlen(longest) + std::strlen(second) + 3 > 32767)
    text = std::string(longest) + " - " + second;
  if (text.empty()) return;
  const std::string shown = cut_for_message(text);
  host_issue_message(372, 5721, message_length(shown), shown.c_str(), "ROCCONTRAST");
}

}  // namespace

// Runs after the ROC and ROCCONTRAST statements, because it needs the final number of curves. It
// settles which curves are compared, drops a contrast that has nothing to compare, and checks the
// coefficients and the reference. Bit 0x10 of roc_options carries the decision to compare.
void close_roc_requests(ProcedureContext* c) {
  note_cut_roc_labels(c);
  const int32_t count = roc_statement_count(c);
  // Without a ROCCONTRAST statement the reference is the first curve under
  // NOFIT, else the fitted model, whose curve then takes part.
  if (c->roccontrast_reference == 0) {
    c->roccontrast_reference = c->nofit ? 1 : -1;
    if (!c->nofit) c->roc_output = 1;
  }
  const bool special = c->exactonly || c->selection == 4;
  // One curve in all: either the fitted model without ROC statements, or a single ROC statement
  // under NOFIT. State 2 marks this case.
  if (c->roc_request_state != 0 && ((count == 0 && !c->nofit) || (count == 1 && c->nofit)) && !special) {
    c->roc_request_state = 2;
    if (count == 0) {
      // The fitted model's own curve.
      auto* r = static_cast<RocRequest*>(step_alloc(c, sizeof(RocRequest)));
      // This record uses the model's own specification, not a copy, so a change made through it
      // reaches the fitted model. It also takes the place of an unlabelled head record. The count
      // stays 0, so the step continues in the branch for no ROC statements below.
      r->specification = c->design->spec;
      r->label = copy_label(c, c->model_label, c->model_label_length);
      r->noint = c->noint;
      r->use_offset = c->offset_given;
      r->link_code = c->link_code;
      r->generalized_logit = c->nominal_response;
      r->link_callback = c->link_callback;
      c->roc_requests = r;
      c->roc_options |= 0x10;
    }
  }
  // The message appears only when a contrast or its covariances had been asked for, so a user who
  // asked for neither sees nothing.
  auto drop_contrast = [&](bool message) {
    if (message && (c->roccontrast_cov || c->roccontrast_seen)) host_issue_message(372, 995);
    c->roccontrast_cov = 0;
    c->roccontrast_seen = 0;
  };
  // The number of curves to compare. Two ROC statements give 3 with the fitted model and 2 under
  // NOFIT.
  const int32_t n = c->nofit ? count : count + 1;
  if (count > 0) {
    if (c->conditional || c->strata_count > 0) {
      host_issue_message(372, 585, 3, "ROC", 6, "STRATA");
      host_stop_procedure(kStopDataSetError, 0);
    }
    if (special) {
      if (c->selection == 4) host_issue_message(372, 352, 3, "ROC", 15, "SELECTION=SCORE");
      else host_issue_message(372, 352, 3, "ROC", 9, "EXACTONLY");
      c->roc_options &= ~0x10u;
      drop_contrast(false);
    } else if (c->roc_request_state != 0) {
      c->roc_options |= 0x10;
      // A single curve, one ROC statement under NOFIT, is still drawn, but there is nothing to
      // contrast it with.
      if (n == 1) drop_contrast(true);
    } else if (n >= 2) {
      c->roc_options |= 0x10;
    } else {
      drop_contrast(true);
      c->roc_options &= ~0x10u;
    }
  } else if ((c->roc_options & 0x10) && !c->nofit) {
    drop_contrast(true);
    // In state 2 the bit must stay, or the single curve of the fitted model set up above would be
    // lost.
    if (c->roc_request_state == 0) c->roc_options &= ~0x10u;
  }
  if (c->roccontrast_coefficient_count > 0 || c->roccontrast_row_count > 0) {
    if (c->roccontrast_row_count <= 0 ||
        static_cast<int64_t>(c->roccontrast_coefficient_count) != int64_t{n} * c->roccontrast_row_count) {
      host_issue_message(372, 952, n, c->roccontrast_row_count);
      host_stop_procedure(kStopDataSetError, 0);
    }
  }
  // Still -2 means that no ROC statement carried the label named as reference.
  if (c->roccontrast_reference == -2) {
    const std::string label = cut_for_message(c->roccontrast_reference_label, c->roccontrast_reference_label_length);
    host_issue_message(372, 944, message_length(label), label.c_str());
    host_stop_procedure(kStopDataSetError, 0);
  }
  // Curve 0 is the fitted model and the ROC statements follow from 1, so -1 becomes 0. This needs
  // the fitted model's curve to be among the output; without it there is no reference and the step
  // stops. For adjacent pairs the reference is left as it is.
  if (c->roccontrast_reference == -1 && c->roccontrast_kind == 0) {
    if (c->roc_output) {
      c->roccontrast_reference = 0;
    } else {
      host_issue_message(372, 928);
      host_stop_procedure(kStopDataSetError, 0);
    }
  }
}
