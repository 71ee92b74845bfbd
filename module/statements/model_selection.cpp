// MODEL statement effect-selection options: the hierarchy rule, the
// selection method, entry and stay levels, the INCLUDE=/START=/STOP= counts,
// the step limit and the sequential, fast and residual-stopping variants,
// with the corrections and refusals that keep them consistent, and the
// restrictions of best-subset score selection.
#include <algorithm>
#include <string>

#include "module/frame/host_access.h"
#include "module/frame/output_datasets.h"
#include "module/statements/model_setup.h"

namespace model_setup {

namespace {
// Turns the MODEL statement's selection flags and slots into the selection fields of the procedure
// context, and reports options that do not fit together. hierarchy runs first, because
// selection_method reads what it recorded and may reset its level. selection_method settles
// s.method and the forward, backward and stepwise switches, from which selection_options picks the
// levels, step limit and counts. Method -1 makes both of those steps return at once, and method 4
// is the SCORE case, whose further restrictions are reported by score_restrictions.
// selection_finish stores the method code, with -1 stored as 0.
constexpr int32_t kSlotSelection = 31, kSlotHierarchy = 14, kSlotBuildRule = 5, kSlotSlentry = 33,
                  kSlotSlstay = 34, kSlotInclude = 15, kSlotStart = 35, kSlotStop = 36, kSlotMaxstep = 19,
                  kSlotBest = 4;
constexpr int32_t kFlagBackward = 2, kFlagStepwise = 29, kFlagSequential = 27, kFlagFast = 9, kFlagStopres = 30,
                  kFlagNoreschi = 20, kFlagDetails = 7, kFlagPrinti = 23, kFlagPrintq = 24;

// Counts given as EQUALSLOPES resolve to all effects only for a model with
// common slopes and no slopes options; otherwise later set-up resolves them.
int32_t equalslopes_count(SetupState& s, int32_t* marker) {
  const StatementNode* n = s.node;
  if (s.context->common_slopes && !flag(n, 38) && !flag(n, 39) && !flag(n, 42)) return s.effect_count;
  *marker = -1;
  // The zero is a placeholder; the -1 in the marker is what says the count is still open.
  return 0;
}
}  // namespace

void hierarchy(SetupState& s) {
  ProcedureContext* c = s.context;
  s.hierarchy_given = slot_given(s.node, kSlotHierarchy);
  s.buildrule_given = slot_given(s.node, kSlotBuildRule);
  // BUILDRULE= supplies the level that HIERARCHY= codes 0 and 1 keep; without it the level is 1.
  const int32_t rule = s.buildrule_given ? static_cast<int32_t>(slot_number(s.node, kSlotBuildRule, 1)) : 1;
  c->hierarchy_level = rule;
  c->hierarchy_class_only = 0;
  if (!s.hierarchy_given) return;
  // Codes 2 to 6 override the BUILDRULE= level, and codes 1, 4 and 6 also limit the rule to CLASS
  // effects. With BUILDRULE= at 2, code 1 gives level 2 for CLASS effects, while code 3 gives
  // level 1 without that limit.
  switch (static_cast<int32_t>(slot_number(s.node, kSlotHierarchy, 0))) {
    case 0: c->hierarchy_level = rule; break;
    case 1: c->hierarchy_level = rule; c->hierarchy_class_only = 1; break;
    case 2: c->hierarchy_level = 0; break;
    case 3: c->hierarchy_level = 1; break;
    case 4: c->hierarchy_level = 1; c->hierarchy_class_only = 1; break;
    case 5: c->hierarchy_level = 2; break;
    case 6: c->hierarchy_level = 2; c->hierarchy_class_only = 1; break;
    // An unlisted code leaves the level and the zero class-only switch set before the switch.
    default: break;
  }
}

void selection_method(SetupState& s) {
  ProcedureContext* c = s.context;
  // With a survey design s.method keeps its earlier value, so later steps act on that and not on
  // the SELECTION= slot.
  if (s.method == -1 || c->survey_design != nullptr) return;
  const int32_t v = static_cast<int32_t>(slot_number(s.node, kSlotSelection, 0));
  s.method = v;
  c->forward = v == 1;
  c->backward = v == 2;
  c->stepwise = v == 3;
  if (v == 0 && (flag(s.node, kFlagBackward) || flag(s.node, kFlagStepwise))) {
    // The bare keywords ask for stepwise selection; a bare BACKWARD also
    // starts from all effects.
    c->stepwise = 1;
    s.method = 3;
    // Kept apart from c->backward, which stays 0 here: the run is stepwise, and only the default
    // starting size differs.
    s.bare_backward = flag(s.node, kFlagBackward);
  }
  c->any_stepping = c->forward || c->backward || c->stepwise;
  // One bit per effect plus one more, rounded up to whole bytes: 7 effects take (7 + 8) / 8 = 1
  // byte, 8 effects take 2.
  if (c->stepwise) c->effect_set_bytes = (s.effect_count + 1 + 7) / 8;
  if (s.method > 0) {
    if (c->firth && !c->firth_allow_selection) {
      host_issue_message(372, 989);
      host_stop_procedure(kStopStatementError, 0);
    }
    // SCORE is refused under FIRTH even where firth_allow_selection let the other methods through.
    if (s.method == 4) {
      if (c->firth) {
        host_issue_message(372, 988);
        host_stop_procedure(kStopStatementError, 0);
      }
      // SCORE does not take a hierarchy rule, so the values that hierarchy() stored are put back
      // to level 1 for all effects.
      if (s.hierarchy_given || s.buildrule_given) {
        host_issue_message(372, 1213);
        c->hierarchy_level = 1;
        c->hierarchy_class_only = 0;
      }
    }
  }
}

void selection_options(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  const int32_t m = s.effect_count;
  if (s.method == -1) return;
  // Without stepping, these options only draw a message each; their context fields are not written
  // here.
  if (s.method == 0 || s.method == 4) {
    if (flag(n, kFlagDetails)) host_issue_message(372, 220);
    if (flag(n, kFlagFast)) host_issue_message(372, 221);
    if (slot_given(n, kSlotMaxstep)) host_issue_message(372, 223);
    if (flag(n, kFlagSequential)) host_issue_message(372, 224);
    if (slot_given(n, kSlotSlentry)) host_issue_message(372, 225);
    if (slot_given(n, kSlotSlstay)) host_issue_message(372, 226);
    if (flag(n, kFlagStopres)) host_issue_message(372, 229);
  } else {
    const char* multiple = c->hierarchy_class_only ? "MULTIPLECLASS" : "MULTIPLE";
    // SEQUENTIAL and FAST cannot follow a multiple-effect hierarchy.
    if (flag(n, kFlagSequential) && c->hierarchy_level == 2) {
      c->sequential = 0;
      host_issue_message(372, 523, multiple);
    } else {
      c->sequential = flag(n, kFlagSequential) ? 1 : 0;
    }
    if (flag(n, kFlagFast) && c->hierarchy_level == 2) {
      c->fast = 0;
      host_issue_message(372, 519, multiple);
    } else {
      c->fast = flag(n, kFlagFast) ? 1 : 0;
    }
    const bool stopres = flag(n, kFlagStopres);
    bool refused = false;
    // Stepwise selection refuses STOPRES. The refused flag then lets NORESCHI be read as if
    // STOPRES had not been given.
    if (stopres && c->stepwise) {
      host_issue_message(372, 229);
      c->stopres = 0;
      refused = true;
    } else if (stopres) {
      c->stopres = 1;
      // FAST gives way to STOPRES, so c->fast must be settled before this point.
      if (c->fast) {
        c->fast = 0;
        host_issue_message(372, 251, 7, "STOPRES");
      }
    }
    if (!stopres || refused) c->noreschi = flag(n, kFlagNoreschi) ? 1 : 0;
    if (slot_given(n, kSlotMaxstep)) {
      if (c->stepwise)
        c->maxstep = static_cast<int32_t>(slot_number(n, kSlotMaxstep, 0));
      else
        host_issue_message(372, 223);
    } else {
      // The default limit is twice the number of effects, so 5 effects allow 10 steps.
      c->maxstep = 2 * m;
    }
    // Backward elimination has no use for an entry level, so SLENTRY= draws a message and slentry
    // is not set.
    if (c->backward) {
      if (slot_given(n, kSlotSlentry)) host_issue_message(372, 225);
    } else {
      double v = slot_number(n, kSlotSlentry, 0.05);
      // Both ends of the range are accepted; a level outside 0 to 1 is reported and replaced by
      // 0.05.
      if (v < 0 || v > 1) {
        host_issue_message(372, 219, 8, "SLSENTRY");
        v = 0.05;
      }
      c->slentry = v;
    }
    // Forward selection removes no effects, so it drops FAST and does not read a stay level.
    if (c->forward) {
      if (c->fast) {
        c->fast = 0;
        host_issue_message(372, 250);
      }
      if (slot_given(n, kSlotSlstay)) host_issue_message(372, 226);
    } else {
      // Of SEQUENTIAL and FAST together, SEQUENTIAL wins. Both switches were already cleared above
      // if the hierarchy level is 2.
      if (c->sequential && c->fast) {
        c->fast = 0;
        host_issue_message(372, 251, 10, "SEQUENTIAL");
      }
      double v = slot_number(n, kSlotSlstay, 0.05);
      if (v < 0 || v > 1) {
        host_issue_message(372, 219, 6, "SLSTAY");
        v = 0.05;
      }
      c->slstay = v;
    }
    c->printq = flag(n, kFlagPrintq) ? 1 : 0;
    c->printi = flag(n, kFlagPrinti) ? 1 : 0;
    c->details = flag(n, kFlagDetails) ? 1 : 0;
  }

  // Counts.
  if (s.method == 0) {
    if (slot_given(n, kSlotInclude)) host_issue_message(372, 222);
    if (slot_given(n, kSlotStart)) host_issue_message(372, 227);
    if (slot_given(n, kSlotStop)) host_issue_message(372, 228);
    return;
  }
  int32_t i = static_cast<int32_t>(slot_number(n, kSlotInclude, 0));
  // Only the upper end is cut back, so the -1 that stands for EQUALSLOPES passes through to the
  // next step.
  if (i > m) {
    host_issue_message(372, 232);
    i = m;
  }
  c->include = i == -1 ? equalslopes_count(s, &c->include_equalslopes) : i;

  const bool from_all = c->backward || s.bare_backward;
  // A given START= wins over the default, which is all effects for either form of backward start
  // and none otherwise.
  int32_t start = slot_given(n, kSlotStart) ? static_cast<int32_t>(slot_number(n, kSlotStart, 0)) : (from_all ? m : 0);
  if (start > m) {
    host_issue_message(372, 188);
    start = m;
  }
  c->start = start == -1 ? equalslopes_count(s, &c->start_equalslopes) : start;
  // START=EQUALSLOPES still to be resolved: STOP= is checked against it then.
  const bool start_later = c->start_equalslopes == -1;

  if (!slot_given(n, kSlotStop)) {
    // The default STOP= lets the method run its full course: down to 0 effects for backward, up to
    // all m for the others.
    c->stop = c->backward ? 0 : m;
  } else {
    const int32_t t = static_cast<int32_t>(slot_number(n, kSlotStop, 0));
    if (t > m) {
      host_issue_message(372, 189);
      c->stop = c->backward ? 0 : m;
    } else if (c->forward || s.method == 4 || c->backward) {
      c->stop = t;
      // The check reads c->stop and may replace it, so it has to follow the assignment.
      if (!start_later) check_stop_against_start(c, c->forward || s.method == 4, c->start, m);
    } else {
      // Stepwise selection does not use STOP=; the value is reported and all effects stay allowed.
      host_issue_message(372, 228);
      c->stop = m;
    }
  }
}

// A stop equal to the start is accepted. With 6 effects, forward from 3 with STOP=2 falls back to
// 6, and backward from 4 with STOP=5 falls back to 0.
void check_stop_against_start(ProcedureContext* c, bool forward, int32_t start, int32_t effect_count) {
  if (forward && c->stop < start) {
    host_issue_message(372, 228);
    c->stop = effect_count;
  } else if (!forward && c->backward && c->stop > start) {
    host_issue_message(372, 228);
    c->stop = 0;
  }
}

void selection_finish(SetupState& s) {
  ProcedureContext* c = s.context;
  // ROC requests turn the NOFIT code into plain "no selection" in s.method as well, for steps that
  // read it after this one.
  if (s.method == -1 && c->roc_requests != nullptr) s.method = 0;
  c->selection = std::max(s.method, 0);
}

void score_restrictions(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  // Neither is written, so a data set already stored under either name
  // stays as it is.
  if (c->outest != nullptr) host_issue_message(372, 314, "SELECTION=SCORE");
  if (c->outmodel_data_set != nullptr) host_issue_message(372, 720, "SELECTION=SCORE");
  release_unwritten_output(c->outest);
  release_unwritten_output(c->outmodel_data_set);
  c->best = static_cast<int32_t>(slot_number(n, kSlotBest, 0));
  // The bit field holds a flag number in kFlags but a slot number in kSlots, so each table needs
  // its own test.
  struct Ignored {
    int32_t bit;
    const char* name;
  };
  static constexpr Ignored kFlags[] = {{4, "COVB"},      {3, "CORRB"},     {5, "CTABLE"},  {13, "ITPRINT"},
                                       {11, "INFLUENCE"}, {12, "IPLOTS"},  {14, "LACKFIT"}, {15, "NOCHECK"},
                                       {22, "PL"},        {1, "AGGREGATE"}, {70, "GOF"},    {26, "RSQUARE"}};
  for (const Ignored& f : kFlags)
    if (flag(n, f.bit))
      host_issue_message(372, 301, static_cast<int32_t>(std::char_traits<char>::length(f.name)), f.name);
  static constexpr Ignored kSlots[] = {
      {24, "PLCONV"}, {23, "PEVENT"}, {25, "PPROB"}, {29, "ROCEPS"}, {30, "SCALE"}};
  for (const Ignored& f : kSlots)
    if (slot_given(n, f.bit))
      host_issue_message(372, 302, static_cast<int32_t>(std::char_traits<char>::length(f.name)), f.name);
  // The order is fixed by the option codes: entry code - 1 belongs to code 1 to 12, the first six
  // being plain keywords and the rest OPTION=value forms.
  static constexpr const char* kLimits[] = {"PLCL",        "PLRL",        "WALDCL",       "WALDRL",
                                            "RL",          "CL",          "CLPARM=PL",    "CLODDS=PL",
                                            "CLPARM=WALD", "CLODDS=WALD", "CLPARM=BOTH", "CLODDS=BOTH"};
  const int32_t* codes = slot_ints(n, 6);
  for (int32_t k = 0; k < slot_count(n, 6); ++k) {
    // The codes are stored negated: -7 becomes 7 and names CLPARM=PL at index 6. Values outside 1
    // to 12 are passed over, which also keeps the index inside the table.
    const int32_t code = -codes[k];
    if (code >= 1 && code <= 6)
      host_issue_message(372, 301, static_cast<int32_t>(std::char_traits<char>::length(kLimits[code - 1])),
                         kLimits[code - 1]);
    else if (code >= 7 && code <= 12)
      host_issue_message(372, 234, kLimits[code - 1]);
  }
  // The stop waits until both slopes options have been tested, so that each one present gets its
  // message.
  bool refuse = false;
  if (s.unequal) {
    host_issue_message(372, 1327);
    refuse = true;
  }
  if (s.equal) {
    host_issue_message(372, 1336);
    refuse = true;
  }
  if (refuse) host_stop_procedure(kStopSetupFailure, 0);
}

}  // namespace model_setup
