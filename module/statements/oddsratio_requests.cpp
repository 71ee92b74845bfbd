// The ODDSRATIO and UNITS statements turned into their request records.
// Both run after the MODEL statement's set-up, when the working model
// specification exists: an ODDSRATIO statement becomes one request for the
// variable it names (with its AT, CL=, DIFF=, profile-likelihood and
// CLUSTER= settings); the UNITS statement gives each continuous model
// variable its list of units and the DEFAULT= list.
#include <cstring>
#include <string>
#include <vector>

#include "module/frame/host_access.h"
#include "module/frame/dsname.h"
#include "module/frame/text.h"
#include "module/model/data_access.h"
#include "module/model/design_records.h"
#include "module/model/effect_term.h"
#include "module/frame/oddsratio_requests.h"
#include "module/statements/model_setup.h"
#include "module/statements/parse_state.h"
#include "module/statements/pending_neighbours.h"
#include "module/statements/statements.h"
#include "module/model/design_object.h"

using namespace model_setup;

namespace {

// Resolves names from parsed statement slots in two steps: data_set_number turns a name into a
// data-set variable number, then continuous_position and class_position turn that number into a
// place in the design specification. process_oddsratio_statements walks the whole statement list
// and hands each resolved subject to add_oddsratio_request, which appends to the chain held in the
// context. process_units_statement takes a single node, measures its lists, copies them into
// packed arrays and hangs the result on the context. The design specification must be filled
// first, because without it the position lookups find nothing and valid names are rejected.
const DesignSpec* spec_of(const ProcedureContext* c) { return c->design->spec; }

// Position of a data-set variable among the model's continuous variables, -1 when none.
int32_t continuous_position(const ProcedureContext* c, int32_t number) {
  const DesignSpec* s = spec_of(c);
  // The test on s sits in the loop condition, so a missing specification falls through to -1
  // instead of being dereferenced.
  for (int32_t j = 0; s && j < s->other_count; ++j)
    if (s->others[j].descriptor && s->others[j].descriptor->number == number) return j;
  return -1;
}

// Position among the model's CLASS variables (the response left out), -1 when none.
int32_t class_position(const ProcedureContext* c, int32_t number) {
  const DesignSpec* s = spec_of(c);
  // The response is skipped by position, so naming it in ODDSRATIO, AT or CLUSTER= gives the same
  // answer as naming a variable outside the CLASS list.
  for (int32_t j = 0; s && j < s->class_count; ++j)
    if (j != c->response_index && s->classes[j].descriptor && s->classes[j].descriptor->number == number) return j;
  return -1;
}

// Data-set number of a named variable, 0 when the data set has none of that
// name. A variable named "intercept" is found by the distinct name the model
// shows it under (intercept2) as well.
int32_t data_set_number(const ProcedureContext* c, const char* name, int32_t length) {
  // Zero doubles as "not found", so callers test for 0 or for a number above 0 before they look up
  // a position.
  if (c->data == nullptr || name == nullptr || length <= 0) return 0;
  return model_variable_number(c->data, std::string(name, static_cast<size_t>(length)));
}

// Whether some design function of the model is named by the text.
bool names_model_effect(const ProcedureContext* c, const char* name, int32_t length) {
  // Effects carry an explicit name length while functions hold terminated strings, hence the two
  // loops. The blank-padded comparison makes trailing blanks irrelevant in both.
  const DesignSpec* s = spec_of(c);
  for (int32_t e = 0; s && e < s->effect_count; ++e)
    if (s->effects[e].name && compare_blank_padded_bytes(s->effects[e].name, s->effects[e].name_length, name, length) == 0)
      return true;
  for (int32_t f = 0; s && f < s->function_count; ++f) {
    const char* n = s->functions[f].name;
    if (n && compare_blank_padded_bytes(n, static_cast<int64_t>(std::strlen(n)), name, length) == 0) return true;
  }
  return false;
}

// Mode 0: a data-set variable named directly; 1: a variable standing for a
// member of a COLLECTION effect; 2: a MULTIMEMBER effect (subject is its
// index among the specification's effects).
void add_oddsratio_request(ProcedureContext* c, StatementNode* node, double alpha, int32_t subject, int32_t mode = 0) {
  // Requests are linked at the tail, so the chain keeps statement order and, for a collection, the
  // order in which its members were added.
  auto* r = static_cast<OddsRatioRequest*>(step_alloc(c, sizeof(OddsRatioRequest)));
  if (c->oddsratio_tail) c->oddsratio_tail->next = r;
  else c->oddsratio_head = r;
  c->oddsratio_tail = r;
  r->subject = subject;
  r->effect_index = mode == 2 ? subject : -1;

  // Continuous wins over CLASS: cls is looked up only when cont is negative, so a variable in both
  // lists is treated as continuous and its DIFF= is not read. In mode 2 both stay -1, because the
  // subject is then an effect index and not a variable number.
  const int32_t cont = mode == 2 ? -1 : continuous_position(c, subject);
  const int32_t cls = cont < 0 && mode != 2 ? class_position(c, subject) : -1;
  // The label code below indexes classes[cls] whenever cont is negative, so it relies on this stop
  // not returning.
  if (mode != 2 && cont < 0 && cls < 0) {
    host_issue_message(372, 327, 9, "ODDSRATIO");
    host_stop_procedure(kStopSetupFailure, 0);
  }
  int32_t label_length = 0;
  const char* label = slot_text(node, 1, &label_length);
  label_length = static_cast<int32_t>(get_trimmed_length(label, label_length));
  // A multimember effect has no single variable descriptor to take a name from, so its label is
  // the statement's text alone.
  if (mode == 2 && label && label_length > 0) {
    r->label = static_cast<char*>(step_alloc(c, int64_t{label_length} + 1));
    std::memcpy(r->label, label, static_cast<size_t>(label_length));
  } else if (label && label_length > 0) {
    const ModelVariableInfo* d = cont >= 0 ? spec_of(c)->others[cont].descriptor : spec_of(c)->classes[cls].descriptor;
    const std::string shown =
        model_variable_name(std::string(d->name, static_cast<size_t>(get_trimmed_length(d->name, d->name_length))));
    const auto shown_length = static_cast<int64_t>(shown.size());
    // Sized for the label, a blank, the variable name and a terminator: "Dose" with "age" takes 4
    // + 1 + 3 + 1 = 9 bytes, and the name is copied in at offset 5. The variable name keeps
    // requests apart when one labelled statement yields several. No terminator is written here, so
    // the block has to come back zeroed.
    r->label = static_cast<char*>(step_alloc(c, int64_t{label_length} + 1 + shown_length + 1));
    std::memcpy(r->label, label, static_cast<size_t>(label_length));
    r->label[label_length] = ' ';
    std::memcpy(r->label + label_length + 1, shown.data(), shown.size());
  } else {
    r->label = static_cast<char*>(step_alloc(c, 1));
  }

  // AT lists.
  r->at_count = slot_count(node, 3);
  // The AT fields keep the slot pointers without copying, so the storage behind them must live as
  // long as the request.
  r->at_variables = const_cast<int32_t*>(slot_ints(node, 3));
  r->at_kinds = slot_ints(node, 4);
  r->at_number_count = slot_count(node, 5);
  r->at_numbers = slot_doubles(node, 5);
  r->at_number_owners = slot_ints(node, 6);
  r->at_text_count = slot_count(node, 7);
  // The count is tested first because slot can return null for an option that was not given.
  r->at_texts = r->at_text_count > 0 ? static_cast<const void* const*>(slot(node, 7)->second) : nullptr;
  r->at_text_owners = slot_ints(node, 8);
  r->at_value_codes = slot_ints(node, 11);
  // Each AT variable pairs with its own value list; a list shared by
  // several variables (AT (a b = ...)) is refused rather than guessed at.
  if (r->at_count > 0 && (slot_count(node, 4) != r->at_count || slot_count(node, 11) != r->at_count)) {
    host_issue_message(372, 1903);
    host_stop_procedure(kStopSetupFailure, 0);
  }
  for (int32_t i = 0; i < r->at_count; ++i) {
    const int32_t v = r->at_variables[i];
    const int32_t code = r->at_value_codes ? r->at_value_codes[i] : 0;
    const bool is_cont = continuous_position(c, v) >= 0, is_class = class_position(c, v) >= 0;
    // Code 0 is refused for a variable that is only a CLASS variable, and nonzero codes for one
    // that is only continuous. A variable in both lists passes both tests.
    if (code == 0 && !is_cont && is_class) {
      host_issue_message(372, 1052);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    if (code != 0 && !is_class && is_cont) {
      host_issue_message(372, code == -1 ? 1051 : code == -2 ? 1034 : 1033);
      host_stop_procedure(kStopSetupFailure, 0);
    }
  }

  // DIFF= (CLASS subjects only) and CL=.
  if (cls >= 0 && slot_count(node, 10) > 0) {
    // The choice is stored as a negative code: -1 becomes 1, -2 becomes 2, and anything else
    // leaves diff at 0.
    const int32_t d = -slot_ints(node, 10)[0];
    r->diff = d == 1 || d == 2 ? static_cast<uint8_t>(d) : 0;
  }
  // limit_kinds is a bit set, with 1 as the default. A stored -3 gives 3, which has bit 2 set and
  // so also turns on profile_wanted; a stored -2 gives 2, the profile bit alone.
  const int32_t cl = slot_count(node, 9) > 0 ? -slot_ints(node, 9)[0] : 1;
  r->limit_kinds = cl == 2 ? 2 : cl == 3 ? 3 : 1;
  r->profile_wanted = (r->limit_kinds & 2) ? 1 : 0;
  r->alpha = alpha;
  r->plconv = slot_number(node, 12, 1e-4);
  r->plmaxiter = static_cast<int32_t>(slot_number(node, 13, 25));
  r->plsingular = slot_number(node, 14, c->singular);

  // CLUSTER=.
  const int32_t clusters = slot_count(node, 15);
  if (clusters > 0) {
    const DesignSpec* s = spec_of(c);
    const int32_t n = s->other_count + s->class_count;
    // One mark per model variable, continuous positions first and CLASS positions after them. With
    // three continuous variables, the CLASS variable at position 1 marks index 4. Repeating a name
    // sets the same mark again, though cluster_count still counts both.
    r->cluster_marks = n > 0 ? static_cast<int32_t*>(step_alloc(c, 4 * int64_t{n})) : nullptr;
    r->cluster_count = clusters;
    const auto* names = static_cast<const NameBlockList*>(slot(node, 15)->second);
    for (int32_t k = 0; k < clusters; ++k) {
      const char* text = nullptr;
      int32_t length = 0;
      if (get_listed_name(names, k, &text, &length) != 0) break;
      const int32_t number = data_set_number(c, text, length);
      if (number == 0) {
        host_issue_message(372, 909, 8, "CLUSTER=");
        host_stop_procedure(kStopSetupFailure, 0);
      }
      const int32_t a = continuous_position(c, number), b = class_position(c, number);
      if (a < 0 && b < 0) {
        host_issue_message(372, 985, 8, "CLUSTER=");
        host_stop_procedure(kStopSetupFailure, 0);
      }
      if (r->cluster_marks) r->cluster_marks[a >= 0 ? a : s->other_count + b] = 1;
    }
    c->orplot_cluster = 1;
  }
}

}  // namespace

void process_oddsratio_statements(ProcedureContext* c) {
  const ParseState* state = current_parse_state();
  bool checked = false;
  // The walk starts at the second node, so the first statement in the list is never examined.
  for (StatementNode* n = state && state->first ? state->first->next : nullptr; n; n = n->next) {
    if (!(std::memcmp(n->keyword, "ODDSRATIO", 9) == 0 || std::memcmp(n->keyword, "ODDRATIO", 8) == 0)) continue;
    // These conditions belong to the whole step, so they are tested once, at the first ODDSRATIO
    // statement. Returning here drops every request while the procedure carries on.
    if (!checked) {
      checked = true;
      if (c->link_code == 1 || c->link_code == 2) {
        const char* link = c->link_code == 1 ? "PROBIT" : "CLOGLOG";
        host_issue_message(372, 1058, static_cast<int32_t>(std::strlen(link)), link);
        return;
      }
      if (c->selection == 4) return (void)host_issue_message(372, 322);
      if (c->exactonly) return (void)host_issue_message(372, 1057, 9, "ODDSRATIO", 9, "EXACTONLY");
      if (c->nofit) return (void)host_issue_message(372, 1057, 9, "ODDSRATIO", 5, "NOFIT");
    }
    const char* name = nullptr;
    int32_t length = 0;
    const OptionValueSlot* names = slot(n, 2);
    if (names == nullptr || names->kind != kSlotNameList ||
        get_listed_name(static_cast<const NameBlockList*>(names->second), 0, &name, &length) != 0)
      continue;
    // A data-set variable takes precedence over a constructed effect of the same name.
    const int32_t number = data_set_number(c, name, length);
    if (number > 0) {
      add_oddsratio_request(c, n, c->model_alpha > 0 ? c->model_alpha : c->alpha, number);
      continue;
    }
    // Not a data-set variable: a constructed effect of the model. A
    // collection stands for its members, continuous ones first; a
    // multimember effect is compared member by member.
    const DesignSpec* s = spec_of(c);
    auto named = [&](int32_t e) {
      const DesignEffect& effect = s->effects[e];
      return effect.name != nullptr && compare_blank_padded_bytes(effect.name, effect.name_length, name, length) == 0;
    };
    // Being defined is not enough: some design function must use the effect before its name is
    // accepted as a subject.
    auto in_model = [&](int32_t e) {
      for (int32_t f = 0; f < s->function_count; ++f)
        for (int32_t k = 0; k < s->functions[f].effect_count; ++k)
          if (s->functions[f].effects[k] == e) return true;
      return false;
    };
    int32_t first = -1;
    for (int32_t e = 0; s != nullptr && e < s->effect_count && first < 0; ++e)
      if (named(e) && in_model(e)) first = e;
    const int32_t kind = first >= 0 ? s->effects[first].kind : 0;
    if (kind != kEffectMultimember && kind != kEffectCollection) {
      host_issue_message(372, 1140, length, name);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    const double alpha = c->model_alpha > 0 ? c->model_alpha : c->alpha;
    if (kind == kEffectMultimember) {
      add_oddsratio_request(c, n, alpha, first, 2);
      continue;
    }
    // Marking members before adding requests merges duplicates, so a variable that occurs twice
    // among the same-named effects gets one request per list.
    std::vector<char> continuous(static_cast<size_t>(s->other_count), 0), classes(static_cast<size_t>(s->class_count), 0);
    for (int32_t e = 0; e < s->effect_count; ++e) {
      if (!named(e)) continue;
      const DesignEffect& effect = s->effects[e];
      for (int32_t i = 0; i < effect.continuous_count; ++i) continuous[static_cast<size_t>(effect.continuous[i])] = 1;
      for (int32_t i = 0; i < effect.class_count; ++i) classes[static_cast<size_t>(effect.classes[i])] = 1;
    }
    for (int32_t j = 0; j < s->other_count; ++j)
      if (continuous[static_cast<size_t>(j)] && s->others[j].descriptor)
        add_oddsratio_request(c, n, alpha, s->others[j].descriptor->number, 1);
    for (int32_t j = 0; j < s->class_count; ++j)
      if (classes[static_cast<size_t>(j)] && s->classes[j].descriptor)
        add_oddsratio_request(c, n, alpha, s->classes[j].descriptor->number, 1);
  }
}

void process_units_statement(ProcedureContext* c, StatementNode* node) {
  if (c->link_code == 1 || c->link_code == 2) {
    const char* link = c->link_code == 1 ? "LINK=NORMIT" : "LINK=CLOGLOG";
    host_issue_message(372, 352, 5, "UNITS", static_cast<int32_t>(std::strlen(link)), link);
    return;
  }
  // Selection 4 is handled apart so that NOFIT and EXACTONLY are named ahead of the selection
  // method in the message.
  if (c->selection == 4) {
    if (c->nofit) host_issue_message(372, 1057, 5, "UNITS", 5, "NOFIT");
    else if (c->exactonly) host_issue_message(372, 352, 5, "UNITS", 9, "EXACTONLY");
    else host_issue_message(372, 352, 5, "UNITS", 15, "SELECTION=SCORE");
    return;
  }
  if (c->nofit) return (void)host_issue_message(372, 1057, 5, "UNITS", 5, "NOFIT");
  if (c->exactonly) return (void)host_issue_message(372, 352, 5, "UNITS", 9, "EXACTONLY");

  const int32_t named = slot_count(node, 2);
  const int32_t defaults = slot_count(node, 4);
  if (named == 0 && defaults == 0) return;
  const DesignSpec* s = spec_of(c);
  const int32_t m = s ? s->other_count : 0;
  const int32_t* codes = slot_ints(node, 1);
  const double* values = slot_doubles(node, 3);
  const int32_t code_count = slot_count(node, 1);

  auto* req = static_cast<UnitsRequest*>(step_alloc(c, sizeof(UnitsRequest)));
  // Named lists need one entry per continuous model variable, indexed by its position, and
  // DEFAULT= takes one more at the end. With three such variables and a default there are four
  // entries, the default at index 3; with DEFAULT= alone it is entry 0.
  const int32_t entry_count = (named > 0 ? m : 0) + (defaults > 0 ? 1 : 0);
  if (entry_count > 0) req->entries = static_cast<UnitsEntry*>(step_alloc(c, sizeof(UnitsEntry) * entry_count));
  if (defaults > 0) req->default_entry = &req->entries[entry_count - 1];

  // First pass: the length of each continuous variable's run (the first
  // list given for a variable counts); per run start, the owning entry.
  auto* run_start = static_cast<int32_t*>(step_alloc(c, 4 * int64_t{named + 1}, true));
  auto* run_owner = static_cast<int32_t*>(step_alloc(c, 4 * int64_t{named + 1}, true));
  const auto* names = named > 0 ? static_cast<const NameBlockList*>(slot(node, 2)->second) : nullptr;
  int32_t at = 0;
  for (int32_t k = 0; k < named; ++k) {
    // The lists lie end to end in codes, separated by -2, with values running parallel. For runs
    // of two and one units the codes are x, x, -2, y: the first run covers 0 to 1 and the second
    // starts at 3.
    int32_t end = at;
    while (end < code_count && codes[end] != -2) ++end;
    run_start[k] = at;
    run_owner[k] = -1;
    const char* text = nullptr;
    int32_t length = 0;
    get_listed_name(names, k, &text, &length);
    const int32_t number = data_set_number(c, text, length);
    // A name that is a model effect draws only a message and its run stays unowned, whereas a
    // wholly unknown name ends the step.
    if (number == 0) {
      if (names_model_effect(c, text, length)) {
        host_issue_message(372, 1169, length, text);
      } else {
        const DataSetNameRecord* dn = get_data_set_name_record(c->data);
        host_issue_message(372, 791, length, text, static_cast<int32_t>(dn->length), dn->text);
        host_stop_procedure(kStopDataSetError, 0);
      }
    } else if (const int32_t j = continuous_position(c, number); j >= 0) {
      // Count 0 marks an entry as unclaimed, so entries must start out zeroed. An empty list
      // claims nothing, which leaves the variable open to a later one; a repeated list keeps owner
      // -1 and is not copied.
      if (req->entries[j].count == 0 && end > at) {
        req->entries[j].count = end - at;
        run_owner[k] = j;
      }
    } else if (class_position(c, number) >= 0) {
      host_issue_message(372, 642, length, text);
    } else {
      host_issue_message(372, 644, length, text);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    // Steps over the separator, and must happen for rejected names too, or later names would be
    // paired with the wrong runs.
    at = end + 1;
  }
  // Set before the sum below so that the default list gets its share of the arrays.
  if (req->default_entry) req->default_entry->count = defaults;

  int64_t total = 0;
  for (int32_t e = 0; e < entry_count; ++e) total += req->entries[e].count;
  req->codes = static_cast<int32_t*>(step_alloc(c, 4 * (total + 1)));
  req->values = static_cast<double*>(step_alloc(c, 8 * (total + 1)));

  // Second pass: each entry takes the next free part of both arrays.
  int64_t next = 0;
  // Only owned runs are copied, and their counts are the ones summed into total, so next stays
  // within the arrays. Runs are packed in statement order, not in the order of the entries.
  for (int32_t k = 0; k < named; ++k) {
    const int32_t j = run_owner[k];
    if (j < 0) continue;
    UnitsEntry& e = req->entries[j];
    e.codes = req->codes + next;
    e.values = req->values + next;
    for (int32_t u = 0; u < e.count; ++u) {
      e.codes[u] = codes[run_start[k] + u];
      e.values[u] = values[run_start[k] + u];
    }
    next += e.count;
  }
  if (UnitsEntry* d = req->default_entry) {
    d->codes = req->codes + next;
    d->values = req->values + next;
    const int32_t* dc = slot_ints(node, 4);
    const double* dv = slot_doubles(node, 5);
    for (int32_t u = 0; u < d->count; ++u) {
      d->codes[u] = dc[u];
      d->values[u] = dv[u];
    }
  }
  step_free(c, run_start, true);
  step_free(c, run_owner, true);
  c->units = req;

  // Without existing limit options, a set is created with default settings so that units_given has
  // somewhere to live. Options already present keep their values and only gain the flag.
  if (c->cl_options == nullptr) {
    auto* cl = static_cast<ClOptions*>(step_alloc(c, sizeof(ClOptions)));
    cl->combined_oddsratio_table = 1;
    cl->alpha = c->model_alpha > 0 ? c->model_alpha : c->alpha;
    cl->plconv = 1e-4;
    c->cl_options = cl;
  }
  c->cl_options->units_given = 1;
}
