// Equal and unequal slopes: screens EQUALSLOPES / UNEQUALSLOPES against the
// link and the response syntax, checks the listed effects against the
// model, splits an effect named for both kinds into an equal-slopes part and
// an unequal-slopes part ("U_" name), classifies every design function by a
// slopes kind and records the lists as requests for the fitting code.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/statements/model_setup.h"
#include "module/model/effect_term.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"

namespace model_setup {

namespace {
// Settles which slopes options survive and gives every design function after the first a slopes
// kind. slopes_screening sets the equal, unequal, values and intercept switches in SetupState, and
// slopes_structures acts on them, so it must run second and needs the specification's functions in
// place. It checks the effect lists, splits functions named for both kinds, then runs the equal
// pass before the unequal one. Both passes share the kinds array, where zero means undecided, and
// each appends a request to the context's chain. Functions still undecided at the end get the
// default of the model code.
constexpr int32_t kFlagEqual = 38, kFlagUnequal = 39, kFlagValues = 42, kFlagIntercept = 46;
constexpr int32_t kSlotEqualList = 49, kSlotUnequalList = 52, kSlotCodes = 53, kSlotValues = 54, kSlotTotals = 55,
                  kSlotExtra = 56;
constexpr double kRequestTolerance = 1.053671212772351e-08;

// A view of the effect pointers held in a statement slot; it owns nothing and must not outlive the
// node.
struct EffectList {
  EffectTerm* const* items = nullptr;
  int32_t count = 0;
};

EffectList effect_list(const StatementNode* node, int32_t n) {
  EffectList l;
  l.count = slot_count(node, n);
  // The slot is read only when the count is positive, so an absent list stays null with count 0.
  if (l.count > 0) l.items = static_cast<EffectTerm* const*>(slot(node, n)->second);
  return l;
}

bool named_intercept(const EffectTerm* t) {
  static constexpr char kName[] = "INTERCEPT";
  // The length is tested first, so the loop below reads exactly nine characters and needs no
  // terminator.
  if (t == nullptr || t->name == nullptr || t->name_length != 9) return false;
  for (int32_t i = 0; i < 9; ++i)
    if (std::toupper(static_cast<unsigned char>(t->name[i])) != kName[i]) return false;
  return true;
}

// A function without a term matches no listed effect.
bool matches(const DesignFunction& f, const EffectTerm* entry) {
  return f.term != nullptr && effects_equal(f.term, entry);
}

int32_t name_length(const EffectTerm* t) { return t != nullptr && t->name != nullptr ? t->name_length : 0; }

// "U_" followed by at most `limit` characters of the text, in a zero-filled
// first-step-pool buffer of length + 3 bytes.
char* prefixed_name(ProcedureContext* c, const char* text, int32_t length, int32_t limit) {
  // The clamp keeps a negative limit from giving a negative count. The buffer has room for the
  // prefix, the whole text and a terminator: "AGE" takes 6 bytes and becomes "U_AGE".
  const int32_t kept = std::max(0, std::min(length, limit));
  auto* buffer = static_cast<char*>(step_alloc(c, length + 3LL));
  host_format_text(buffer, length + 3LL, "U_%*s", kept, text);
  return buffer;
}
}  // namespace

void slopes_screening(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* n = s.node;
  s.equal = flag(n, kFlagEqual);
  s.unequal = flag(n, kFlagUnequal);
  s.values = flag(n, kFlagValues);
  s.intercept_listed = flag(n, kFlagIntercept);
  c->intercepts_in_slopes = s.intercept_listed ? 1 : 0;
  // Tested before any switch is dropped, so EQUALSLOPES stops the step here even if it is the only
  // slopes option.
  if (s.equal && !c->bbeta && c->model_code == 6) {
    host_issue_message(372, 1314);
    host_stop_procedure(kStopSetupFailure, 0);
  }
  if (s.equal || s.unequal || s.values) {
    // Only the single-response form can keep slopes options; under events/trials syntax they are
    // reported and all three switches are cleared.
    if (!c->events_trials) {
      if (c->model_code == 4) {
        // For model code 4 unequal slopes are already the default, so asking for them alone adds
        // nothing and the switch is dropped with a message.
        if (s.unequal && !s.equal && !s.values) {
          s.unequal = false;
          host_issue_message(372, 1309, "UNEQUALSLOPES");
        }
      } else if (!s.unequal && s.equal && !s.values) {
        s.equal = false;
        // The same redundancy for the other codes, whose default is equal slopes. The message is
        // held back when INTERCEPT is listed along with other effects, since the switch comes back
        // on at the end.
        if (!(slot_count(n, kSlotEqualList) > 0 && s.intercept_listed)) host_issue_message(372, 1309, "EQUALSLOPES");
      } else {
        // Outside code 4, any remaining combination needs more than one set of slopes.
        c->unequal_slopes = 1;
      }
      allowc1(s);
    } else {
      if (s.unequal) host_issue_message(372, 1329, "UNEQUALSLOPES");
      if (s.equal) host_issue_message(372, 1329, "EQUALSLOPES");
      s.equal = s.unequal = s.values = false;
    }
    // Tested after the redundant switches were dropped, so a request that merely repeats the
    // default does not stop a NOINT model.
    if ((s.equal || s.unequal) && c->noint && c->model_code >= 1 && c->model_code <= 3) {
      host_issue_message(372, 1330, s.unequal ? "UNEQUALSLOPES" : "EQUALSLOPES");
      host_stop_procedure(kStopSetupFailure, 0);
    }
  }
  // This comes last on purpose: a listed INTERCEPT needs an equal-slopes request even if the
  // switch was cleared above.
  if (s.intercept_listed) s.equal = true;
}

void slopes_structures(SetupState& s) {
  ProcedureContext* c = s.context;
  const StatementNode* node = s.node;
  DesignSpec* spec = c->design->spec;
  UnequalSlopesValues* uv = nullptr;
  if (s.values) {
    // The block keeps the pointers that the slot helpers return and copies no values here, so that
    // storage must outlive it.
    uv = static_cast<UnequalSlopesValues*>(step_alloc(c, sizeof(UnequalSlopesValues)));
    uv->totals = const_cast<int32_t*>(slot_ints(node, kSlotTotals));
    uv->total_count = slot_count(node, kSlotTotals);
    uv->values = const_cast<double*>(slot_doubles(node, kSlotValues));
    uv->codes = const_cast<int32_t*>(slot_ints(node, kSlotCodes));
    uv->extra = const_cast<int32_t*>(slot_ints(node, kSlotExtra));
    uv->extra_count = slot_count(node, kSlotExtra);
    // The pool gives zeros, and 0 would mean the first entry, so "no _C_ entry" has to be written
    // as -1.
    uv->c_index = -1;
    c->unequal_slopes_values = uv;
  }
  if (!s.equal && !s.unequal) return;

  const EffectList ulist = effect_list(node, kSlotUnequalList);
  const EffectList elist = effect_list(node, kSlotEqualList);
  int32_t n = spec->function_count;

  // 1. Every listed effect is in the model.
  auto check = [&](const EffectList& list, const char* option) {
    for (int32_t k = 0; k < list.count; ++k) {
      const EffectTerm* entry = list.items[k];
      // INTERCEPT passes without a matching function; the request passes later give it a stub.
      bool found = named_intercept(entry);
      for (int32_t f = 0; f < n && !found; ++f) found = matches(spec->functions[f], entry);
      if (!found) {
        host_issue_message(372, 1310, option, name_length(entry), entry != nullptr ? entry->name : "");
        host_stop_procedure(kStopSetupFailure, 0);
      }
    }
  };
  check(ulist, "UNEQUALSLOPES");
  check(elist, "EQUALSLOPES");

  // 2. Layout.
  auto* layout = static_cast<SlopesLayout*>(step_alloc(c, sizeof(SlopesLayout)));
  c->slopes_layout = layout;

  // 3. The _C_ entry.
  if (uv != nullptr) {
    int32_t found = 0;
    const int32_t entries = slot_count(node, kSlotCodes);
    for (int32_t i = 0; i < entries; ++i) {
      // Code -2 marks the _C_ entry, and a second one stops the step.
      if (uv->codes[i] != -2) continue;
      if (++found > 1) {
        host_issue_message(372, 1334, "UNEQUALSLOPES");
        host_stop_procedure(kStopDataSetError, 0);
      }
      uv->c_index = i;
      // The totals are running end positions, so an entry's values start where the previous entry
      // ended. With totals 2 and 5, entry 1 has offset 2 and count 3. An entry past the end of the
      // totals gets count 0.
      const int32_t before = i == 0 || i - 1 >= uv->total_count ? 0 : uv->totals[i - 1];
      const int32_t at = i < uv->total_count ? uv->totals[i] : before;
      uv->c_offset = before;
      uv->c_count = at - before;
    }
  }

  // 4. No effect listed twice in one list.
  auto duplicates = [&](const EffectList& list, const char* option) {
    for (int32_t a = 0; a < list.count; ++a)
      for (int32_t b = a + 1; b < list.count; ++b)
        if (effects_equal(list.items[a], list.items[b])) {
          host_issue_message(372, 1335, name_length(list.items[a]), list.items[a]->name, option);
          host_stop_procedure(kStopDataSetError, 0);
        }
  };
  duplicates(ulist, "UNEQUALSLOPES");
  duplicates(elist, "EQUALSLOPES");

  // 5-6. Functions named for both kinds.
  auto* marks = static_cast<int32_t*>(step_alloc(c, static_cast<int64_t>(n) * 4, true));
  int32_t split = 0;
  if (s.equal && s.unequal) {
    auto in = [&](const EffectList& list, const DesignFunction& f) {
      for (int32_t k = 0; k < list.count; ++k)
        if (matches(f, list.items[k])) return true;
      return false;
    };
    for (int32_t f = 0; f < n; ++f) {
      const DesignFunction& fn = spec->functions[f];
      // An option without a list covers every effect, so the other option's list alone decides.
      // With both lists a function must be in each, and with neither every function that has a
      // term is split.
      bool both;
      if (ulist.count == 0 && elist.count == 0) both = fn.term != nullptr;
      else if (elist.count == 0) both = in(ulist, fn);
      else if (ulist.count == 0) both = in(elist, fn);
      else both = in(elist, fn) && in(ulist, fn);
      if (both) {
        marks[f] = 1;
        ++split;
      }
    }
    // With nothing to split, the option that only repeats the model's default is dropped, and the
    // other list is enough. Given values keep the unequal switch on for code 4.
    if (split == 0) {
      if (c->model_code == 4) {
        if (!s.values) s.unequal = false;
      } else {
        s.equal = false;
      }
    }
  }

  // 7-8. Split the marked functions; the slopes kinds. The new arrays come
  // from the first step pool so that they are released with the step.
  int32_t* kinds;
  if (split > 0) {
    const int32_t total = n + split;
    auto* functions = static_cast<DesignFunction*>(step_alloc(c, checked_bytes(total, sizeof(DesignFunction))));
    // Function 0 has no kind, so the array is one shorter than the functions, and at least one
    // entry long.
    kinds = static_cast<int32_t*>(step_alloc(c, std::max<int64_t>(total - 1, 1) * 4));
    auto* signatures = static_cast<EffectTerm*>(step_alloc(c, checked_bytes(split, sizeof(EffectTerm))));
    // Leaves room for the two-character prefix within the name length.
    const int32_t limit = c->namelen - 2;
    int32_t out = 0, copies = 0;
    for (int32_t f = 0; f < n; ++f) {
      functions[out] = spec->functions[f];
      if (!marks[f]) {
        ++out;
        continue;
      }
      // The equal half keeps the original place and the unequal half follows it. Splitting
      // function 1 of 3 gives four functions with kinds split-equal, split-unequal and 0.
      kinds[out - 1] = kSlopesSplitEqual;
      ++out;
      DesignFunction& u = functions[out];
      u = spec->functions[f];
      kinds[out - 1] = kSlopesSplitUnequal;
      EffectTerm& sig = signatures[copies++];
      // The unequal half needs its own term, or the renaming below would change the equal half's
      // term too.
      sig = *spec->functions[f].term;
      u.term = &sig;
      const char* old_name = spec->functions[f].name != nullptr ? spec->functions[f].name : "";
      const int32_t old_length = static_cast<int32_t>(std::strlen(old_name));
      u.name = prefixed_name(c, old_name, old_length, limit);
      if (sig.name_length > 0 && sig.name != nullptr) {
        // The term name is kept whole, unlike the function name, and its stored length must grow
        // by the prefix.
        sig.name = prefixed_name(c, sig.name, sig.name_length, sig.name_length);
        sig.name_length += 2;
      }
      ++out;
    }
    // The old array can go only now, after its last element has been copied.
    spec_free(spec->functions);
    spec->functions = functions;
    spec->function_count = total;
    if (spec->row_states != nullptr) {
      spec_free(spec->row_states);
      // The row entries are per function, so the array is replaced by a zero-filled one of the new
      // size; the old contents are not carried over.
      spec->row_states = static_cast<FunctionRowEntry*>(step_alloc(c, checked_bytes(total, sizeof(FunctionRowEntry))));
    }
    // From here on n counts both halves, so the later loops and arrays cover them.
    n = total;
  } else {
    kinds = static_cast<int32_t*>(step_alloc(c, static_cast<int64_t>(n) * 4));
  }
  layout->kinds = kinds;
  DesignFunction* fns = spec->functions;
  // Valid for f of 1 or more only. Callers test f > 0 first, because function 0 would index before
  // the array.
  auto kind = [&](int32_t f) -> int32_t& { return kinds[f - 1]; };

  // 9. Per-function blocks of the given values.
  if (s.values) {
    layout->blocks = static_cast<void**>(step_alloc(c, static_cast<int64_t>(n) * 8));
    if (c->model_code == 5) {
      layout->adjacent_blocks = static_cast<void**>(step_alloc(c, static_cast<int64_t>(n) * 8));
      layout->third_blocks = static_cast<void**>(step_alloc(c, static_cast<int64_t>(n) * 8));
    }
    // Zero is also a valid entry number, so an element means something only where the function's
    // kind says it has given values.
    uv->entry_of_function = static_cast<int32_t*>(step_alloc(c, static_cast<int64_t>(n) * 4));
  }

  auto append_request = [&](SlopesRequest* r) {
    // Appending at the end keeps the equal request ahead of the unequal one.
    SlopesRequest** tail = &c->slopes_requests;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = r;
  };
  auto new_request = [&](int32_t request_kind) {
    // The zero-filled block already stands for a listed request: scope 0, no items and no
    // successor.
    auto* r = static_cast<SlopesRequest*>(step_alloc(c, sizeof(SlopesRequest)));
    r->one = 1;
    r->kind = request_kind;
    r->tolerance = kRequestTolerance;
    return r;
  };
  auto add_item = [&](SlopesRequest* r, SlopesRequestItem**& tail, DesignFunction* f) {
    auto* item = static_cast<SlopesRequestItem*>(step_alloc(c, sizeof(SlopesRequestItem)));
    // Items point into the functions array itself, which is why the split has to be finished
    // before requests are built.
    item->function = f;
    *tail = item;
    tail = &item->next;
    (void)r;
  };
  auto stub_for = [&](const EffectTerm* entry) {
    // Only the name is set. The term stays null, which tells a stub from a function of an effect.
    auto* stub = static_cast<DesignFunction*>(step_alloc(c, sizeof(DesignFunction)));
    stub->name = entry->name;
    return stub;
  };

  // 10. Equal-slopes request.
  if (s.equal) {
    SlopesRequest* r = new_request(5);
    bool as_all = elist.count == 0;
    if (!as_all) {
      auto* marked = static_cast<int32_t*>(step_alloc(c, static_cast<int64_t>(n) * 4, true));
      bool intercept_named = false;
      for (int32_t k = 0; k < elist.count; ++k) {
        bool any = false;
        for (int32_t f = 0; f < n; ++f) {
          // The unequal half carries a copy of the same term and could match too; it must keep its
          // own kind.
          if (fns[f].term == nullptr || (f > 0 && kind(f) == kSlopesSplitUnequal)) continue;
          if (!matches(fns[f], elist.items[k])) continue;
          marked[f] = 1;
          any = true;
          if (f > 0 && kind(f) == 0) kind(f) = kSlopesEqual;
        }
        if (!any && named_intercept(elist.items[k])) intercept_named = true;
      }
      // Listing every function amounts to giving no list. After a split this cannot hold, since
      // the unequal halves are never marked, so the request stays a listed one.
      bool all = true;
      for (int32_t f = 1; f < n; ++f) all = all && marked[f];
      // An INTERCEPT without a function of its own must be recorded as an item, which an "all
      // effects" request has no place for.
      if (all && !intercept_named) {
        as_all = true;
      } else {
        c->common_slopes = 0;
        SlopesRequestItem** tail = &r->first;
        for (int32_t k = 0; k < elist.count; ++k) {
          // One item per listed effect, taken from the first function that matches, so the items
          // follow the order of the list.
          int32_t hit = -1;
          for (int32_t f = 0; f < n && hit < 0; ++f) {
            if (fns[f].term == nullptr || (f > 0 && kind(f) == kSlopesSplitUnequal)) continue;
            if (matches(fns[f], elist.items[k])) hit = f;
          }
          if (hit >= 0) {
            if (hit > 0 && kind(hit) == 0) kind(hit) = kSlopesEqual;
            add_item(r, tail, &fns[hit]);
          } else if (named_intercept(elist.items[k])) {
            add_item(r, tail, stub_for(elist.items[k]));
          }
        }
      }
      step_free(c, marked, true);
    }
    if (as_all) {
      r->scope = 1;
      // Provisional when both options are on: the unequal pass below sets it back to 0.
      c->common_slopes = 1;
      for (int32_t f = 1; f < n; ++f)
        if (kind(f) == 0) kind(f) = kSlopesEqual;
    }
    append_request(r);
  }

  // 11. Unequal-slopes request.
  if (s.unequal) {
    SlopesRequest* r = new_request(6);
    const bool c_values = uv != nullptr && uv->c_index >= 0 && uv->c_count > 0;
    auto entry_has_values = [&](int32_t i) {
      if (uv == nullptr || i >= uv->total_count) return false;
      // The same running totals as for _C_: with totals 2, 2 and 5, entry 1 has no values and
      // entry 2 has three.
      return i == 0 ? uv->totals[0] > 0 : uv->totals[i] - uv->totals[i - 1] > 0;
    };
    // Changes only functions without values of their own, so it must run after the listed entries
    // have claimed theirs.
    auto apply_c = [&]() {
      for (int32_t f = 1; f < n; ++f) {
        if (kind(f) == kSlopesUnequal) kind(f) = kSlopesUnequalC;
        else if (kind(f) == kSlopesSplitUnequal) kind(f) = kSlopesSplitC;
      }
    };
    // Leaves out what the equal pass decided, so an effect named for both kinds reaches its
    // unequal half here.
    auto skipped = [&](int32_t f) {
      return fns[f].term == nullptr ||
             (f > 0 && (kind(f) == kSlopesEqual || kind(f) == kSlopesSplitEqual));
    };
    bool as_all = ulist.count == 0;
    if (!as_all) {
      for (int32_t k = 0; k < ulist.count; ++k) {
        for (int32_t f = 0; f < n; ++f) {
          if (skipped(f) || !matches(fns[f], ulist.items[k]) || f == 0) continue;
          if (kind(f) == 0) kind(f) = kSlopesUnequal;
          // The position in the UNEQUALSLOPES list is also the entry number in the values block.
          if (s.values && entry_has_values(k)) {
            uv->entry_of_function[f] = k;
            if (kind(f) == kSlopesUnequal) kind(f) = kSlopesUnequalValues;
            else if (kind(f) == kSlopesSplitUnequal) kind(f) = kSlopesSplitValues;
          }
        }
      }
      if (s.values && c_values) apply_c();
      // One function still at kind 0, named in neither list, is enough to keep this a listed
      // request.
      bool all = true;
      for (int32_t f = 1; f < n; ++f) {
        const int32_t k = kind(f);
        all = all && (k == 2 || k == 3 || k == 4 || k == 6 || k == 7 || k == 8);
      }
      if (all) {
        as_all = true;
      } else {
        c->common_slopes = 0;
        SlopesRequestItem** tail = &r->first;
        for (int32_t k = 0; k < ulist.count; ++k) {
          int32_t hit = -1;
          for (int32_t f = 0; f < n && hit < 0; ++f)
            if (!skipped(f) && matches(fns[f], ulist.items[k])) hit = f;
          if (hit >= 0) {
            if (hit > 0 && kind(hit) == 0) kind(hit) = kSlopesUnequal;
            add_item(r, tail, &fns[hit]);
          } else if (named_intercept(ulist.items[k])) {
            add_item(r, tail, stub_for(ulist.items[k]));
          }
        }
      }
    }
    if (as_all) {
      r->scope = 1;
      c->common_slopes = 0;
      for (int32_t f = 1; f < n; ++f)
        if (kind(f) == 0) kind(f) = kSlopesUnequal;
      if (s.values && c_values) {
        // Needed again because the loop above has just turned undecided functions into plain
        // unequal ones. Scope 2 then tells that the _C_ values apply.
        apply_c();
        r->scope = 2;
      }
    }
    append_request(r);
  }

  // 12-15.
  if (c->slopes_requests != nullptr) c->optimizer_fit = 1;
  // The marks came from the second pool and must go back to it.
  step_free(c, marks, true);
  for (int32_t f = 1; f < n; ++f)
    if (kind(f) == 0) kind(f) = c->model_code == 4 ? kSlopesUnequal : kSlopesEqual;
  // Changes "U_AGE" to "C_AGE" in place. Only split halves reach these kinds, and their names are
  // buffers made by prefixed_name, so no other function's name is touched.
  for (int32_t f = 1; f < n; ++f)
    if ((kind(f) == kSlopesSplitValues || kind(f) == kSlopesSplitC) && fns[f].name != nullptr) fns[f].name[0] = 'C';
}

}  // namespace model_setup
