// MODEL statement estimation options: AGGREGATE= variables, data-handling
// and design-print switches, CODING=, the choice of the host optimiser,
// Firth's penalty, ridging and halving, starting-value modes, the log-scale
// switch, printing switches, iteration limits, the singularity tolerance,
// convergence criteria, NOFIT, the model label and the lack-of-fit and GOF
// values, as the fitting and assessment stages read them.
#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/output_datasets.h"
#include "module/statements/model_setup.h"
#include "module/frame/registry.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"

namespace model_setup {

namespace {
constexpr char kRegistryKey[] = "\\PRODUCTS\\VREL\\PELKANOR";
// The registry calls pass the key length as a literal 23, so a changed key must fail to compile
// until those calls are changed too.
static_assert(sizeof(kRegistryKey) - 1 == 23);
constexpr double kDefaultTolerance = 1.053671212772351e-08;
}  // namespace

void aggregate_and_switches(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  // AGGREGATE=(variables); the keyword form NONE is a keyword slot.
  const OptionValueSlot* agg = slot(n, 2);
  // The kind is tested first because the keyword form fills the same slot without holding variable
  // numbers.
  if (agg != nullptr && agg->kind == kSlotVariableList && slot_count(n, 2) > 0) {
    auto* list = static_cast<AggregateList*>(step_alloc(c, sizeof(AggregateList)));
    // The list points into the statement node's slot instead of copying it, so the node must
    // outlive the list.
    list->variables = const_cast<int32_t*>(slot_ints(n, 2));
    list->count = slot_count(n, 2);
    c->aggregate_list = list;
    c->aggregate_count = list->count;
  }
  c->data_on_disk = flag(n, 6) ? 1 : 0;
  if (c->data_on_disk && c->multipass) {
    host_log_printf("%3zThe DATA_ON_DISK option is ignored because the MULTIPASS option takes precedence.");
    c->data_on_disk = 0;
  } else if (c->data_on_disk) {
    host_log_printf("%3zData are spilled to disk.");
  }
  c->nodummyprint = flag(n, 16) ? 1 : 0;
  // The three print switches form a chain: each is read only when the ones before it are off, and
  // otherwise keeps its earlier value.
  if (!c->nodummyprint) c->dummyprint = flag(n, 69) ? 1 : 0;
  if (!c->nodummyprint && !c->dummyprint) c->classlist = flag(n, 68) ? 1 : 0;
  c->nolincombnote = flag(n, 47) ? 1 : 0;
  c->v132score = flag(n, 48) ? 1 : 0;
}

void allowc1(SetupState& s) {
  ProcedureContext* c = s.context;
  const double v = slot_number(s.node, 50, 1);
  c->allowc1_positive = v > 0 ? 1 : 0;
  // An absent option and an explicit 1 both select the default tolerance. A value such as 1e-6 is
  // used as it is, and 0 leaves allowc1_positive at 0.
  c->allowc1_tolerance = v == 1 ? kDefaultTolerance : v;
}

// Keeps c->coding and the full-rank flag in agreement in both directions. A specification that has
// already lost the flag, as with PARAM=GLM, gets coding 1 without its option being read; an option
// value of 1 clears the flag. The CLASS options must therefore be applied first.
void coding(SetupState& s) {
  ProcedureContext* c = s.context;
  DesignSpec* spec = c->design->spec;
  if (!(spec->flags & kSpecFullRank))
    c->coding = 1;
  else
    c->coding = static_cast<int32_t>(slot_number(s.node, 8, 0));
  if (c->coding == 1) spec->flags &= static_cast<uint8_t>(~kSpecFullRank);
}

// The same number means different options in flag() and slot_number(): 28 is STB as a flag but the
// ridging value as a slot. Check which accessor a line uses before changing its number.
void estimation_options(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  // Optimiser and Firth.
  if (c->model_code == 5 || c->model_code == 6) c->optimizer_fit = 1;
  // Placed before the registry lookup, so an optimiser chosen there or by the statement's flag
  // does not set newton_raphson here.
  if (c->optimizer_fit) c->newton_raphson = 1;
  // Stores the slot's kind, not just 1. Any non-zero value makes the exact closing rules report
  // TECHNIQUE= as ignored under EXACTONLY.
  if (c->run_frame != nullptr) c->run_frame->technique_given = slot(n, 37) ? slot(n, 37)->kind : 0;
  c->firth = flag(n, 41) ? 1 : 0;
  c->firth_allow_selection = flag(n, 40) ? 1 : 0;
  c->newfirth = flag(n, 67) ? 1 : 0;
  c->firth_factor = slot_number(n, 59, 0.5);
  // A penalty factor of 0 means no penalty, so both Firth switches are turned off even if they
  // were requested.
  if (c->firth_factor == 0) {
    c->firth = 0;
    c->firth_allow_selection = 0;
  }
  if (!c->optimizer_fit) {
    int32_t value = 0;
    // A registry value that can be read decides alone; the statement's flag counts only when the
    // read fails.
    if (get_registry_bool(kRegistryKey, 23, "ZNLO", 4, 0, 0, &value) == 0)
      c->optimizer_fit = value ? 1 : 0;
    else
      c->optimizer_fit = flag(n, 36) ? 1 : 0;
  }
  // Derivative technique.
  c->derivative_technique = flag(n, 37) ? 1 : flag(n, 43) ? 2 : flag(n, 66) ? 3 : 0;
  // Ridging and starting values.
  c->ridging_given = flag(n, 25) ? 1 : 0;
  // A given value wins, then flag 10 gives 0, and the default is 1.
  c->ridging = static_cast<uint8_t>(slot_given(n, 28) ? slot_number(n, 28, 1) : flag(n, 10) ? 0 : 1);
  c->ridgeinit = slot_number(n, 27, 0);
  c->halfmax = static_cast<int32_t>(slot_number(n, 13, 50));
  c->ncluster = static_cast<int32_t>(slot_number(n, 7, 0));
  c->offsetstart = static_cast<int32_t>(slot_number(n, 60, 0));
  if (c->roc_request_state == 0) c->roc_request_state = flag(n, 45) ? 1 : 0;
  // Log scale of the conditional likelihood.
  int32_t logscale = 1;
  const bool read = get_registry_bool(kRegistryKey, 23, "LOGSCALE", 8, 1, 0, &logscale) == 0;
  // Set when the registry was read and holds 0, or when flag 33 is on; a failed read counts as log
  // scale on. setup_exact_engine copies the result to the engine's log_scale.
  if (c->run_frame != nullptr) c->run_frame->rescaled_conditional = ((read && !logscale) || flag(n, 33)) ? 1 : 0;
  // Printing switches.
  c->stb = flag(n, 28) ? 1 : 0;
  c->expb = flag(n, 8) ? 1 : 0;
  c->pcorr = flag(n, 35) ? 1 : 0;
  c->parmlabel = flag(n, 21) ? 1 : 0;
  if (c->expb && c->link_code != 0) host_issue_message(372, 313, "EXPB", c->link_code == 1 ? "NORMIT" : "CLOGLOG");
  // Iteration limits.
  c->maxiter = static_cast<int32_t>(slot_number(n, 18, 25));
  c->maxfunction = static_cast<int32_t>(slot_number(n, 47, -1));
  // SINGULAR=: orthogonal and ordinal codings need the finer tolerance.
  if (slot_given(n, 32)) {
    c->singular = slot_number(n, 32, 0);
  } else {
    c->singular = 1.110223024625157e-09;
    const DesignSpec* spec = c->design->spec;
    // One variable with such a coding is enough to tighten the tolerance a thousandfold for the
    // whole fit. A given SINGULAR= skips this scan.
    for (int32_t i = 0; spec != nullptr && i < spec->class_count; ++i) {
      const int32_t p = spec->classes[i].param;
      if (p == kParamOrthRef || p == kParamOrdinal || p == kParamOrthOrdinal || p == kParamBathtub ||
          p == kParamOrthBathtub) {
        c->singular = 1.110223024625157e-12;
        break;
      }
    }
  }
  // Holds the characters '1' and '0', not numbers, so a plain truth test would be true for both.
  c->nocheck = flag(n, 15) ? '1' : '0';
  // Convergence criteria.
  uint32_t bits = c->convergence_bits;
  // The bits record which criteria were given: 1 ABSFCONV=, 2 GCONV=, 4 FCONV=, 8 XCONV=. Values
  // below 1e-12 for the first and the last are raised to 1e-12 with a message.
  if (slot_given(n, 1)) {
    bits |= 1;
    double v = slot_number(n, 1, 0);
    if (v < 1e-12) {
      v = 1e-12;
      host_issue_message(372, 378);
    }
    c->absfconv = v;
  }
  s.gconv_given = slot_given(n, 12);
  if (s.gconv_given) {
    bits |= 2;
    c->gconv = slot_number(n, 12, 1e-8);
  } else {
    c->gconv = 1e-8;
  }
  c->fconv = -1;
  c->fconv_given = 0;
  if (slot_given(n, 11)) {
    bits |= 4;
    c->fconv = slot_number(n, 11, 0);
    // Kept so that later readers (the exact analysis) can tell a default
    // FCONV= from a given one after the driver resolves -1 to 0.
    c->fconv_given = 1;
  }
  if (slot_given(n, 40)) {
    bits |= 8;
    double v = slot_number(n, 40, 1e-4);
    if (v < 1e-12) {
      v = 1e-12;
      host_issue_message(372, 377);
    }
    c->xconv = v;
  } else {
    c->xconv = 1e-4;
  }
  // With no criterion, GCONV= at its default 1e-8 is used. Bit 0x20 tells a given GCONV= from this
  // fallback: no options give 2, GCONV= alone gives 0x22, and FCONV= alone gives 4.
  if (bits == 0) bits = 2;
  if (s.gconv_given) bits |= 0x20;
  c->convergence_bits = bits;
}

void nofit(SetupState& s) {
  ProcedureContext* c = s.context;
  // A NOFIT already in force is kept; the statement can only add it.
  if (c->nofit == 0) c->nofit = flag(s.node, 17) ? 1 : 0;
  if (c->nofit) {
    host_issue_message(372, 67);
    if (c->outest != nullptr) host_issue_message(372, 314, "NOFIT");
    if (c->outmodel_data_set != nullptr) host_issue_message(372, 720, "NOFIT");
    // Without a fit these data sets have nothing to receive, so they are released after the
    // messages that name them.
    release_unwritten_output(c->outest);
    release_unwritten_output(c->outmodel_data_set);
    s.method = -1;
  }
}

void label_and_lackfit(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  const OptionValueSlot* label = slot(n, 57);
  // A label in the statement replaces an existing one and is referenced, not copied. The message
  // text is fetched only when there is no label at all.
  if (label != nullptr && label->kind == kSlotText && label->second != nullptr) {
    int32_t length = 0;
    const char* text = slot_text(n, 57, &length);
    c->model_label_length = length;
    c->model_label = const_cast<char*>(text);
  } else if (c->model_label == nullptr) {
    c->model_label = static_cast<char*>(step_alloc(c, 256));
    c->model_label_length = host_get_message_text(c->model_label, 256, 372, 383);
  }
  c->lackfit_dfreduce = slot_number(n, 16, 2);
  c->lackfit_df = slot_number(n, 20, -1);
  c->lackfit_ngroups = std::trunc(slot_number(n, 65, -1));
  c->lackfit_noncentrality = slot_number(n, 67, 0);
  // Given degrees of freedom are used directly, so the default reduction of 2 must not be
  // subtracted from them as well.
  if (c->lackfit_df > 0) c->lackfit_dfreduce = 0;
  c->hlteps = slot_number(n, 48, 1e-6);
  // Exactly 0.01 is still accepted; anything larger stops the procedure.
  if (c->hlteps > 0.01) {
    host_issue_message(372, 722);
    host_stop_procedure(kStopStatementError, 0);
  }
  c->gof = flag(n, 70) ? 1 : 0;
  c->gof_cutpoint = slot_number(n, 66, 0.5);
  c->gof_nostat = flag(n, 72) ? 1 : 0;
  c->gof_nolackfit = flag(n, 73) ? 1 : 0;
  c->gof_noplot = flag(n, 74) ? 1 : 0;
}

}  // namespace model_setup
