// The design row of an observation and the tables it rests on: the row
// callbacks and the observation level mapping (read, map CLASS values to
// levels, flag what is missing, prepare each function's factor and cell),
// the Kronecker fill of a design row, the sequential pass collecting the
// observed cells of a less-than-full-rank design, and the full-rank and
// column tables that say which levels each design column stands for.
#include "module/model/design_row.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/model/coding.h"
#include "module/model/constructed_effects.h"
#include "module/model/levelize.h"
#include "module/model/spline_options.h"
#include "module/model/tree.h"
#include "module/numeric/packed.h"

// Turns an observation into its design row and builds the tables that explain the columns. Reading
// an observation fills the numeric values and level indexes of the design object and leaves a
// factor and a cell per design function in the row states; computing the row then combines these
// with the vectors of the constructed effects. Under less-than-full-rank coding a cell is found by
// searching the observed combinations, so the pass that collects them comes before rows are built.
// The column tables follow the same column order as the row fill, and a change to one order must
// be made in the other.
const ConstructedEffectStage* g_constructed_effect_stage = &kConstructedEffectStage;

namespace {

constexpr uint64_t kOrdinaryMissingBits = 0xFFFFD10000000000ull;
// The bits form a NaN, so missing() is true of this value and a factor set to it is recognized by
// later tests.
double ordinary_missing() { return std::bit_cast<double>(kOrdinaryMissingBits); }
// Infinities count as missing as well as NaN, so an overflowed value is treated like an absent
// one.
bool missing(double x) { return !std::isfinite(x); }

void* design_alloc(DesignObject* design, int64_t bytes) {
  if (bytes <= 0) return nullptr;
  // The design's own pool is preferred and the global pool is the fallback. design_free repeats
  // this test to find where a block belongs, so the access pool must not change between the two
  // calls.
  MemoryPool* pool = design->access != nullptr && design->access->pool != nullptr ? design->access->pool
                                                                                  : g_service_vector->global_pool;
  return alloc_or_stop(pool, bytes, kPoolZeroed);
}

void design_free(DesignObject* design, void* block) {
  if (block == nullptr) return;
  MemoryPool* pool = design->access != nullptr && design->access->pool != nullptr ? design->access->pool
                                                                                  : g_service_vector->global_pool;
  pool->release(pool, block, -1, 4);
}

bool masked_out(const DesignUsageMask* mask, const char* entries, int32_t index) {
  // A mask hides an entry when it is active and the entry is '0'. An inactive mask, such as the
  // one create_usage_mask makes, hides nothing even though its entries are filled in.
  return mask != nullptr && mask->active == '1' && entries != nullptr && entries[index] == '0';
}

bool same_variable(const DesignVariable& a, const DesignVariable& b) {
  return a.descriptor != nullptr && b.descriptor != nullptr && a.descriptor->number == b.descriptor->number;
}

// The usage mask in its inactive form: '1' for everything that some design
// function uses.
DesignUsageMask* create_usage_mask(DesignObject* design, DesignSpec* spec) {
  auto* mask = static_cast<DesignUsageMask*>(spec_alloc(sizeof(DesignUsageMask)));
  // One byte more than the entries is taken and stays zero, so each array ends in a zero byte and
  // even an empty list has a block.
  auto array = [&](int32_t n) {
    char* a = static_cast<char*>(spec_alloc(n + 1));
    std::memset(a, '0', static_cast<size_t>(n));
    return a;
  };
  mask->active = '0';
  mask->functions = array(spec->function_count);
  mask->effects = array(spec->effect_count);
  mask->continuous = array(spec->other_count);
  mask->classes = array(spec->class_count);
  for (int32_t fi = 0; fi < spec->function_count; ++fi) {
    const DesignFunction& f = spec->functions[fi];
    mask->functions[fi] = '1';
    for (int32_t k = 0; k < f.effect_count; ++k) mask->effects[f.effects[k]] = '1';
    for_each_function_variable(spec, fi, [&](bool is_class, int32_t v) {
      (is_class ? mask->classes : mask->continuous)[v] = '1';
    });
  }
  // A class variable that is also a response is marked as used even if no design function contains
  // it.
  for (int32_t j = 0; j < spec->class_count; ++j)
    for (int32_t r = 0; r < design->response_count; ++r)
      if (same_variable(spec->classes[j], design->responses[r])) mask->classes[j] = '1';
  return mask;
}

bool is_response_slot(const DesignObject* design, const int32_t* slot) {
  // A response slot is recognized by address: the slots point into the array of level indexes, so
  // the values stored there play no part.
  for (int32_t r = 0; design->response_level_slots != nullptr && r < design->response_count; ++r)
    if (design->response_level_slots[r] == slot) return true;
  return false;
}

bool bad_weight(double w, const DesignSpec* spec) {
  // A missing weight is bad under either rule. The flag decides about zero alone; a negative
  // weight is bad with or without it.
  if (missing(w)) return true;
  return (spec->flags2 & kSpecZeroWeightAccepted) ? w < 0 : w <= 0;
}

enum class ReadKind { Responses, Weighted, Mapping };

// Reads the current observation, maps it and returns flags instead of a verdict. The order
// matters: levels come before lag positions, which are read by the effect checks, and continuous
// values are standardized before the factors are formed from them. The usage array taken on the
// way is released just before the end, so an early return would leave it allocated.
int32_t read_observation(DesignObject* design, double* responses, double* weight, double* frequency, ReadKind kind) {
  DesignSpec* spec = design->spec;
  // The reader is wrapped on the first observation and kept in the design object, so later
  // observations find it set.
  if (design->reader == nullptr)
    design->reader = reinterpret_cast<DesignReadCallback>(
        host_wrap_callback(reinterpret_cast<void*>(&read_design_observation), g_module_word));
  // If wrapping gave back the function itself, it can be bypassed: the fields are requested
  // directly and the lengths of the formatted values come with them, which the callback's argument
  // list has no place for.
  if (design->reader == reinterpret_cast<DesignReadCallback>(&read_design_observation)) {
    DesignFields fields{};
    fields.z = design->numeric_values;
    fields.c = design->formatted_values;
    fields.c_lengths = design->formatted_lengths;
    fields.want_c = true;
    fields.levels_by_value = true;
    fields.y = responses;
    fields.w = weight;
    fields.f = frequency;
    read_design_fields(design, fields);
  } else {
    design->reader(design, "zcywf", design->numeric_values, design->formatted_values, responses, weight, frequency);
    // Another reader writes whole fields: their extents are not known.
    for (int32_t j = 0; design->formatted_lengths != nullptr && j < spec->class_count; ++j)
      design->formatted_lengths[j] = -1;
  }

  int32_t flags = 0;
  int32_t* usage = nullptr;
  if (spec->class_count > 0 && design->usage_function != nullptr) {
    // An entry of zero means that an absent level of that class variable does not count against
    // the observation.
    usage = static_cast<int32_t*>(design_alloc(design, 4 * static_cast<int64_t>(spec->class_count)));
    design->usage_function(usage, spec->usage_area);
  }
  const bool full_rank = (spec->flags & kSpecFullRank) != 0;
  // Kept apart from the flags until the end for two reasons: the step below may find that the
  // absent level does no harm, and check_effect_missing gives up at once when kObsUsedValueMissing
  // is already set.
  bool absent_used = false;
  for (int32_t j = 0; j < spec->class_count; ++j) {
    DesignVariable& v = spec->classes[j];
    // A variable passed over here keeps whatever level index the previous observation left.
    if (v.descriptor == nullptr || masked_out(spec->usage_mask, spec->usage_mask ? spec->usage_mask->classes : nullptr, j))
      continue;
    const int32_t level = find_level_index(design->access, &v, design->formatted_values[j],
                                           design->formatted_lengths != nullptr ? design->formatted_lengths[j] : -1);
    design->level_indexes[j] = level;
    if (level != -1 || (usage != nullptr && usage[j] == 0)) continue;
    // A response without a level makes the response missing and leaves the explanatory flags
    // alone, so the row itself can still be formed.
    if (is_response_slot(design, &design->level_indexes[j])) {
      flags |= kObsResponseMissing;
      continue;
    }
    flags |= kObsExplanatoryMissing | kObsNotALevel;
    if (full_rank) {
      // The mask is made on the first absent level, to learn which class variables some function
      // uses. It is inactive, so having it does not hide anything from the loops that follow.
      if (spec->usage_mask == nullptr) spec->usage_mask = create_usage_mask(design, spec);
      if (spec->usage_mask->classes[j] == '1') absent_used = true;
    }
  }
  // The position is worked out from the level indexes just mapped, and check_effect_missing reads
  // it below, so this has to stand between the two.
  if (spec->lag_tables_built)
    for (int32_t e = 0; e < spec->effect_count; ++e) {
      DesignEffect& effect = spec->effects[e];
      if (effect.kind != kEffectLag || effect.lag == nullptr) continue;
      effect.lag->position = lag_position(design, effect.lag);
    }
  // Taken after the level loop, because that loop may have created the mask.
  const DesignUsageMask* mask = spec->usage_mask;
  if ((flags & kObsExplanatoryMissing) && spec->effect_count > 0) {
    // A constructed effect can tolerate an absent level, for example one missing member among
    // several of a multimember effect. If each function in use passes its effect check and has
    // levels for its own class variables, the explanatory flag is withdrawn; kObsNotALevel stays,
    // as a record that a level was absent.
    bool all_pass = true;
    for (int32_t fi = 0; fi < spec->function_count && all_pass; ++fi) {
      if (masked_out(mask, mask ? mask->functions : nullptr, fi)) continue;
      const DesignFunction& f = spec->functions[fi];
      if (f.effect_count > 0 && check_effect_missing(&flags, design, spec, fi) == 0) all_pass = false;
      for (int32_t k = 0; k < f.class_count && all_pass; ++k)
        if (design->level_indexes[f.all_classes[k]] < 0) all_pass = false;
    }
    if (all_pass) {
      flags &= ~kObsExplanatoryMissing;
      absent_used = false;
    }
  }
  // The mask's entries are read once: nothing below changes them.
  const bool mask_active = mask != nullptr && mask->active == '1';
  const char* skipped_continuous = mask_active ? mask->continuous : nullptr;
  const char* skipped_functions = mask_active ? mask->functions : nullptr;
  const bool raw_continuous = (spec->flags & kSpecRawContinuous) != 0;
  double* values = design->numeric_values;
  const int32_t other_count = spec->other_count;
  if (raw_continuous) {
    // Values as read: only a missing one matters, and only when its
    // variable counts.
    for (int32_t k = 0; k < other_count; ++k) {
      if (!missing(values[k])) continue;
      const DesignVariable& v = spec->others[k];
      if (v.descriptor == nullptr || (skipped_continuous != nullptr && skipped_continuous[k] == '0')) continue;
      flags |= kObsContinuousMissing | kObsExplanatoryMissing;
    }
  } else {
    // Standardizes in place with the centre and half range of the variable. For values from 10 to
    // 30 the centre is 20 and the half range 10, so 25 becomes 0.5 and 10 becomes -1. A variable
    // without range becomes 0. As the stored values are overwritten, the step must run once per
    // reading; masked variables stay as read.
    for (int32_t k = 0; k < other_count; ++k) {
      const DesignVariable& v = spec->others[k];
      if (v.descriptor == nullptr || (skipped_continuous != nullptr && skipped_continuous[k] == '0')) continue;
      double& x = values[k];
      if (missing(x)) flags |= kObsContinuousMissing | kObsExplanatoryMissing;
      else x = v.half_range > 0 ? (x - v.centre) / v.half_range : 0.0;
    }
  }
  if (design->offset != nullptr && missing(design->offset->value)) flags |= kObsExplanatoryMissing;
  if (design->trials != nullptr && missing(design->trials->value)) flags |= kObsResponseMissing;
  if (design->third != nullptr && missing(design->third->value)) flags |= kObsResponseMissing;
  // The kind says which buffers hold something to judge: responses are tested unless the reading
  // is the weighted one, the weight unless it is the response one, and the frequency in a mapping
  // alone.
  if (kind != ReadKind::Weighted && responses != nullptr && contains_nan_value(responses, design->response_count))
    flags |= kObsResponseMissing;
  if (kind != ReadKind::Responses && design->weights != nullptr && weight != nullptr && bad_weight(*weight, spec))
    flags |= kObsBadWeight;
  if (kind == ReadKind::Mapping && design->frequency != nullptr && frequency != nullptr &&
      bad_weight(*frequency, spec))
    flags |= kObsBadWeight;

  FunctionRowEntry* states = spec->row_states;
  const DesignFunction* functions = spec->functions;
  const int32_t function_count = spec->function_count;
  for (int32_t fi = 0; fi < function_count; ++fi) {
    if (skipped_functions != nullptr && skipped_functions[fi] == '0') continue;
    const DesignFunction& f = functions[fi];
    // A shortcut for a frequent form of function; the general path below would give the same
    // factor and flag.
    if (f.effect_count == 0 && f.continuous_count == 1) {
      // One continuous variable: its value is the factor (1 times it).
      const double x = values[f.continuous[0]];
      if (missing(x)) flags |= kObsUsedValueMissing;
      states[fi].factor = missing(x) ? ordinary_missing() : x;
      continue;
    }
    // Called again even after the earlier check, because it also sets the function's mark that all
    // members are missing, which must belong to this row.
    if (f.effect_count > 0) check_effect_missing(&flags, design, spec, fi);
    // With no continuous variables the product stays 1, the factor of the intercept and of pure
    // class functions.
    double factor = 1.0;
    for (int32_t k = 0; k < f.continuous_count; ++k) {
      const double x = values[f.continuous[k]];
      // Once the factor is missing it stays so, and later variables cannot turn it back into a
      // number.
      if (missing(x) || missing(factor)) {
        factor = ordinary_missing();
        flags |= kObsUsedValueMissing;
      } else {
        factor *= x;
      }
    }
    states[fi].factor = factor;
  }
  if ((spec->flags & kSpecFullRank) == 0) {
    for (int32_t fi = 0; fi < spec->function_count; ++fi) {
      if (masked_out(mask, mask ? mask->functions : nullptr, fi)) continue;
      const DesignFunction& f = spec->functions[fi];
      if (f.column_count == 0) {
        spec->row_states[fi].cell = -1;
        continue;
      }
      const int32_t cell = find_cell_index(&f, design->level_indexes);
      spec->row_states[fi].cell = cell;
      // find_cell_index answers with the number of observed cells when the combination is not
      // among them, so an index at or beyond the count means a combination no column stands for.
      // The -1 it gives before the table exists is not flagged.
      if (cell >= f.observed_cell_count) flags |= kObsUsedValueMissing | kObsExplanatoryMissing;
    }
  }
  if (absent_used) flags |= kObsUsedValueMissing;
  design_free(design, usage);
  return flags;
}

}  // namespace

DesignUsageMask* make_usage_mask(DesignObject* design, DesignSpec* spec) { return create_usage_mask(design, spec); }

int32_t read_observation_row(DesignObject* design, double* responses, void*) {
  // Reduces the flags to 1 for a usable observation and 0 otherwise. The null weight and frequency
  // make the reading leave both untested; the weighted variant below does the same for the
  // responses.
  return (read_observation(design, responses, nullptr, nullptr, ReadKind::Responses) & kObsUnusable) == 0 ? 1 : 0;
}

int32_t read_observation_row_weighted(DesignObject* design, double* weight, void*) {
  return (read_observation(design, nullptr, weight, nullptr, ReadKind::Weighted) & kObsUnusable) == 0 ? 1 : 0;
}

int32_t map_observation_levels(DesignObject* design, double* responses, double* weight, double* frequency) {
  // Returns the flags themselves, so the caller decides which of them disqualify an observation,
  // as collect_observed_cells does.
  return read_observation(design, responses, weight, frequency, ReadKind::Mapping);
}

MemberRow multimember_row(const DesignObject* design, const DesignEffect& e) {
  const int32_t n = e.class_count, c = e.continuous_count;
  const int32_t* levels = design->level_indexes;
  const double* values = design->numeric_values;
  // Absence is detected by the sum of the levels: three members at -1 give -3, which equals minus
  // their number, while a single member at level 0 already gives -2. This relies on -1 being the
  // sole negative level index.
  int64_t sum = 0;
  double total = 0;
  for (int32_t m = 0; m < n; ++m) {
    const int32_t level = levels[e.classes[m]];
    sum += level;
    // The weight counts for a member that is present. A missing weight beside an absent member
    // does no harm, but beside a present one it makes the row unusable.
    if (c != 0 && level >= 0 && m < c) {
      const double w = values[e.continuous[m]];
      if (missing(w)) return MemberRow::kUnusable;
      total += w;
    }
  }
  // With zero_when_all_missing set, a row without any member is reported separately, so the caller
  // can keep it.
  if (sum == -static_cast<int64_t>(n)) return e.zero_when_all_missing ? MemberRow::kAllMissing : MemberRow::kUnusable;
  // Weights that add up to zero leave nothing to standardize by.
  if (e.standardized_weights && c != 0 && (missing(total) || total == 0)) return MemberRow::kUnusable;
  return MemberRow::kUsable;
}

int32_t check_effect_missing(int32_t* flags, DesignObject* design, DesignSpec* spec, int32_t function) {
  // The all-members-missing mark is this row's: clear it before anything
  // returns, so that no earlier row's mark carries over.
  DesignFunction& f = spec->functions[function];
  f.multimember_all_missing = 0;
  // When a used value is already known to be missing, the effects are not examined: the function
  // reports failure with the flags unchanged, and its mark stays cleared.
  if (*flags & kObsUsedValueMissing) return 0;
  bool fail = false;
  for (int32_t k = 0; k < f.effect_count && !fail; ++k) {
    const DesignEffect& e = spec->effects[f.effects[k]];
    auto level = [&](int32_t m) { return design->level_indexes[e.classes[m]]; };
    auto value = [&](int32_t m) { return design->numeric_values[e.continuous[m]]; };
    switch (e.kind) {
      case kEffectMultimember:
        switch (multimember_row(design, e)) {
          case MemberRow::kUsable: break;
          // Not a failure: the observation stays usable, and both the flags and the function
          // record that none of the members is present.
          case MemberRow::kAllMissing:
            *flags |= kObsAllMembersMissing;
            f.multimember_all_missing = 1;
            break;
          case MemberRow::kUnusable: fail = true; break;
        }
        break;
      case kEffectSpline:
      case kEffectPolynomial:
        for (int32_t m = 0; m < e.continuous_count; ++m)
          if (missing(value(m))) fail = true;
        break;
      case kEffectLag:
        // No observation in the lagged period: the lagged value is missing.
        if (spec->lag_tables_built && e.lag != nullptr && e.lag->position == -1) fail = true;
        break;
      // Unlike a multimember effect, a collection needs all its members: one absent level or one
      // missing value fails the whole effect.
      case kEffectCollection:
        for (int32_t m = 0; m < e.class_count; ++m)
          if (level(m) == -1) fail = true;
        for (int32_t m = 0; m < e.continuous_count; ++m)
          if (missing(value(m))) fail = true;
        break;
      default:
        break;
    }
  }
  if (!fail) return 1;
  *flags |= 0x22;
  return 0;
}

// Finds the observed combination that matches the given levels. Without class variables the single
// cell 0 applies; without a table the result is -1; a combination that is not in the table gives
// the number of observed cells, which callers recognize as out of range.
int32_t find_cell_index(const DesignFunction* f, const int32_t* levels) {
  const int32_t k = f->class_count;
  if (k == 0) return 0;
  if (f->observed_cells == nullptr) return -1;
  const int32_t n = f->observed_cell_count;
  // Row order: nesting levels first, then crossed levels.
  auto compare = [&](int32_t row) {
    // Rows store crossed levels before nesting levels but are sorted by nesting first. The
    // comparison has to follow the sorting, not the storage, or the binary search would go astray.
    const int32_t* r = f->observed_cells + static_cast<int64_t>(row) * k;
    for (int32_t m = 0; m < f->nesting_count; ++m) {
      const int32_t a = r[f->crossed_count + m], b = levels[f->nesting[m]];
      if (a != b) return a < b ? -1 : 1;
    }
    for (int32_t m = 0; m < f->crossed_count; ++m) {
      const int32_t a = r[m], b = levels[f->crossed[m]];
      if (a != b) return a < b ? -1 : 1;
    }
    return 0;
  };
  if (n <= 0) return n;
  // Both ends are tested first, so the search need look only strictly between them. In five rows
  // it tries row 2, then row 1 or 3, and ends when the bounds are adjacent. Levels outside the
  // table's range also end there as not found.
  if (compare(n - 1) == 0) return n - 1;
  if (compare(0) == 0) return 0;
  int32_t lo = 0, hi = n - 1;
  while (lo < hi - 1) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t c = compare(mid);
    if (c == 0) return mid;
    if (c < 0) lo = mid;
    else hi = mid;
  }
  return n;
}

// Writes the class part of a function's block and returns the number of columns it filled. Under
// full-rank coding the levels serve directly as indexes, so an observation with an absent level
// must have been turned away before.
int32_t compute_class_block(DesignObject* design, int32_t fi, double* block) {
  const DesignSpec* spec = design->spec;
  const DesignFunction& f = spec->functions[fi];
  const double a = spec->row_states[fi].factor;
  const int32_t cell = spec->row_states[fi].cell;
  // Less than full rank: the cell's own column takes the factor, and the other columns keep the
  // zeros the caller put there.
  if ((spec->flags & kSpecFullRank) == 0) {
    if (cell < 0 || cell >= f.column_count) return 0;
    block[cell] = a;
    return 1;
  }
  const int32_t* levels = design->level_indexes;
  int64_t t = 0;
  // Numbers the combination of nesting levels with the last variable running fastest. For
  // variables of 3 and 4 levels at levels 2 and 1 this gives 2 * 4 + 1 = 9.
  for (int32_t m = 0; m < f.nesting_count; ++m)
    t = t * spec->classes[f.nesting[m]].level_count + levels[f.nesting[m]];
  if (f.crossed_count == 0) {
    block[t] = a;
    return 1;
  }
  // Without an intercept the first crossed variable of the first function gets a column for each
  // level; otherwise a variable has one column fewer than levels.
  const bool all_levels_first = fi == 0 && (spec->flags & kSpecNoIntercept) != 0;
  auto width = [&](int32_t m) {
    const int32_t n = spec->classes[f.crossed[m]].level_count;
    return (m == 0 && all_levels_first) ? n : n - 1;
  };
  // Each nesting combination owns a stretch as long as the product of the crossed widths, so the
  // combination's number times this length is where its codes begin. A one-level variable makes
  // the product 0, and nothing is written.
  int64_t o = 1;
  for (int32_t m = 0; m < f.crossed_count; ++m) o *= width(m);
  if (o == 0) return 0;
  double* p = block + t * o;
  const DesignVariable& first = spec->classes[f.crossed[0]];
  // The first variable's codes already carry the factor, so the codes multiplied in afterwards are
  // taken with 1.0.
  if (all_levels_first) p[levels[f.crossed[0]]] = a;
  else code_class_level(&first, p, levels[f.crossed[0]], width(0), a);
  int64_t r = width(0);
  for (int32_t m = 1; m < f.crossed_count; ++m) {
    const int32_t k = width(m);
    if (k == 0 || r == 0) continue;
    double* scratch = design->level_scratch;
    // The scratch is shared by the crossed variables, so it is cleared each time to keep codes of
    // the previous one out.
    for (int32_t j = 0; j < design->largest_level_count; ++j) scratch[j] = 0.0;
    code_class_level(&spec->classes[f.crossed[m]], scratch, levels[f.crossed[m]], k, 1.0);
    // Expands the codes in place, from the back, so that no entry is overwritten before it is
    // read. With 2, 3 in the block and codes 1, -1, the entry 3 first gives positions 2 and 3 the
    // values 3, -3, then 2 gives positions 0 and 1 the values 2, -2. The head is saved because
    // position 0 is both read and written.
    for (int64_t i = r - 1; i >= 0; --i) {
      const double head = p[i];
      for (int32_t j = k - 1; j >= 0; --j) p[i * k + j] = head * scratch[j];
    }
    r *= k;
  }
  return static_cast<int32_t>(r);
}

namespace {

// The columns of one function in a design row: the CLASS block (or the last
// constructed effect's values) expanded by the other constructed effects.
void fill_function_block(DesignObject* design, int32_t fi, double* row) {
  const DesignSpec* spec = design->spec;
  const DesignFunction& f = spec->functions[fi];
  double* b = row + f.first_column;
  if (f.class_count == 0 && f.effect_count == 0) {
    // The intercept or a product of continuous variables: one value, at the
    // function's cell under less-than-full-rank coding.
    const FunctionRowEntry& state = spec->row_states[fi];
    // Full-rank coding gives such a function one leading column. Otherwise the cell must lie
    // within the block, since -1 or the not-found index would write outside it.
    if ((spec->flags & kSpecFullRank) != 0) b[0] = state.factor;
    else if (state.cell >= 0 && state.cell < f.column_count) b[state.cell] = state.factor;
    return;
  }
  int64_t w;
  int32_t remaining = f.effect_count;
  // A function made of constructed effects alone has no class block to start from. The last
  // effect's values then serve as the starting block, which spares one round of multiplication and
  // leaves one effect fewer to apply.
  if (f.continuous_count > 0 || f.class_count > 0 || f.effect_count == 0) {
    compute_class_block(design, fi, b);
    w = f.cell_count;
  } else {
    const DesignEffect& last = spec->effects[f.effects[f.effect_count - 1]];
    // An effect without columns (a one-level CLASS variable) has no values.
    if (last.column_count > 0) std::memcpy(b, last.values, sizeof(double) * static_cast<size_t>(last.column_count));
    w = last.column_count;
    --remaining;
  }
  // Effects are applied from the last to the first, so the first one varies slowest, the order the
  // strides in build_function_tables assume. Going down from the highest value keeps the starting
  // block intact until it is scaled itself: block 2, 5 with values 3, 4 first gets 8, 20 behind
  // it, then becomes 6, 15.
  for (int32_t k = remaining - 1; k >= 0; --k) {
    const DesignEffect& e = spec->effects[f.effects[k]];
    const int32_t n = e.column_count;
    // An effect without columns is passed over and leaves the block as it stands.
    if (n == 0 || w == 0) continue;
    for (int32_t l = n - 1; l >= 0; --l)
      for (int64_t j = 0; j < w; ++j) b[l * w + j] = e.values[l] * b[j];
    w *= n;
  }
}

}  // namespace

// Null values or levels mean that those stored in the design object apply. New ones are copied in
// for the effects and class codes, but this function does not derive the row states from them:
// factors and cells must already match the observation.
void compute_design_row(DesignObject* design, const double* values, const int32_t* levels, double* row) {
  DesignSpec* spec = design->spec;
  if (values != nullptr && values != design->numeric_values)
    std::memcpy(design->numeric_values, values, sizeof(double) * static_cast<size_t>(spec->other_count));
  if (levels != nullptr && levels != design->level_indexes)
    std::memcpy(design->level_indexes, levels, sizeof(int32_t) * static_cast<size_t>(spec->class_count));
  const DesignUsageMask* mask = spec->usage_mask;
  // The marks are cleared in a loop of their own, before any vector is computed. Clearing them one
  // at a time would wipe a mark that an earlier effect's computation had set on a later effect.
  for (int32_t e = 0; e < spec->effect_count; ++e) spec->effects[e].computed = 0;
  for (int32_t e = 0; e < spec->effect_count; ++e) {
    if (masked_out(mask, mask ? mask->effects : nullptr, e)) continue;
    if (g_constructed_effect_stage != nullptr) g_constructed_effect_stage->compute_vector(design, &spec->effects[e]);
  }
  // The hook runs when the effect vectors are ready and before any column is written.
  if (design->row_hook != nullptr) design->row_hook(design);
  // The counts are read once, not again after every call of the loop.
  const int32_t total_columns = spec->total_columns;
  const char* skipped = mask != nullptr && mask->active == '1' ? mask->functions : nullptr;
  const bool full_rank = (spec->flags & kSpecFullRank) != 0;
  const DesignFunction* functions = spec->functions;
  const FunctionRowEntry* states = spec->row_states;
  const int32_t function_count = spec->function_count;
  // Each column is written once where the functions' blocks lie one after
  // another over the row: a block its fill does not wholly write is cleared
  // first, one that it does is not. Otherwise the row is cleared first.
  int32_t next = 0;
  // Follows the blocks from column 0 and turns -1 at the first gap or overlap. Blocks of 1, 3 and
  // 2 columns starting at 0, 1 and 4 tile a row of 6; were the second to start at 2, the whole row
  // would be cleared instead.
  for (int32_t fi = 0; fi < function_count && next >= 0; ++fi)
    next = functions[fi].first_column == next && functions[fi].column_count >= 0 ? next + functions[fi].column_count : -1;
  const bool tiled = next == total_columns;
  if (!tiled && total_columns > 0) std::memset(row, 0, sizeof(double) * static_cast<size_t>(total_columns));
  const bool no_intercept = (spec->flags & kSpecNoIntercept) != 0;
  for (int32_t fi = 0; fi < function_count; ++fi) {
    const DesignFunction& f = functions[fi];
    if (skipped != nullptr && skipped[fi] == '0') {
      // A masked function's columns must still read as zero. In a row that is not tiled they
      // already do.
      if (tiled && f.column_count > 0)
        std::memset(row + f.first_column, 0, sizeof(double) * static_cast<size_t>(f.column_count));
      continue;
    }
    // The intercept or a continuous term under full-rank coding: its one
    // value, as fill_function_block would put it.
    if (full_rank && f.class_count == 0 && f.effect_count == 0 && f.column_count == 1) {
      row[f.first_column] = states[fi].factor;
      continue;
    }
    // Under full-rank coding the codes of crossed CLASS variables fill the
    // whole block, the first level of a model without intercept aside.
    const bool covers = full_rank && f.effect_count == 0 && f.class_count > 0 && f.nesting_count == 0 &&
                        f.crossed_count == f.class_count && !(fi == 0 && no_intercept) &&
                        f.column_count == f.cell_count;
    if (tiled && !covers && f.column_count > 0)
      std::memset(row + f.first_column, 0, sizeof(double) * static_cast<size_t>(f.column_count));
    if (full_rank && f.class_count == 0 && f.effect_count == 0) row[f.first_column] = states[fi].factor;
    else fill_function_block(design, fi, row);
  }
}

// Recomputes the columns of one function and leaves the rest of the row alone. The function's
// factor and cell are taken from the row states as they stand.
void compute_function_row(DesignObject* design, int32_t function, double* row) {
  DesignSpec* spec = design->spec;
  const DesignFunction& f = spec->functions[function];
  for (int32_t k = 0; k < f.effect_count; ++k) {
    DesignEffect& e = spec->effects[f.effects[k]];
    // An effect that is a later column of a split one depends on its master, so the mark to clear
    // is the master's; clearing its own would leave the old vector in use.
    spec->effects[e.later_column ? e.master : f.effects[k]].computed = 0;
  }
  for (int32_t k = 0; k < f.effect_count; ++k)
    if (g_constructed_effect_stage != nullptr) g_constructed_effect_stage->compute_vector(design, &spec->effects[f.effects[k]]);
  for (int32_t c = 0; c < f.column_count; ++c) row[f.first_column + c] = 0.0;
  fill_function_block(design, function, row);
}

// Counts a function together with the copies right after it that have the same number of effects.
// A function followed by two such copies and then one that is no copy gives 3.
int32_t function_run_length(const DesignSpec* spec, int32_t function) {
  int32_t n = 1;
  const int32_t effects = spec->functions[function].effect_count;
  while (function + n < spec->function_count && spec->functions[function + n].copy &&
         spec->functions[function + n].effect_count == effects)
    ++n;
  return n;
}

int32_t compute_function_rows(DesignObject* design, int32_t function, int32_t count, double* row) {
  DesignSpec* spec = design->spec;
  // A positive count is cut to the functions that exist; zero or less asks for the whole run of
  // copies.
  const int32_t n = count > 0 ? std::min(count, spec->function_count - function) : function_run_length(spec, function);
  for (int32_t e = 0; e < spec->effect_count; ++e) spec->effects[e].computed = 0;
  for (int32_t j = function; j < function + n; ++j) {
    const DesignFunction& f = spec->functions[j];
    for (int32_t k = 0; k < f.effect_count; ++k)
      if (g_constructed_effect_stage != nullptr) g_constructed_effect_stage->compute_vector(design, &spec->effects[f.effects[k]]);
  }
  int32_t total = 0;
  for (int32_t j = function; j < function + n; ++j) total += spec->functions[j].column_count;
  // One stretch is cleared from the first function's first column on, which presumes that the
  // blocks of the run lie one after another.
  for (int32_t c = 0; c < total; ++c) row[spec->functions[function].first_column + c] = 0.0;
  for (int32_t j = function; j < function + n; ++j) {
    // The copies take over the first function's factor and cell, so the caller has to set the
    // state of that one alone.
    if (j > function && spec->row_states != nullptr) spec->row_states[j] = spec->row_states[function];
    fill_function_block(design, j, row);
  }
  return total;
}

// Gives each function the scaled sum of its columns and, for functions with spline, polynomial or
// certain collection effects, a weight per column. The sums are laid out like a design row.
void scale_function_columns(DesignObject* design, const double* sums, double* out, const double* divisors,
                            double scale) {
  if (sums == nullptr || out == nullptr) return;
  DesignSpec* spec = design->spec;
  int32_t largest = 0;
  for (int32_t j = 0; j < spec->function_count; ++j) largest = std::max(largest, spec->functions[j].effect_count);
  // Positions of the spline effects in the function's effect list.
  auto* splines = largest > 0 ? static_cast<int32_t*>(design_alloc(design, 4 * static_cast<int64_t>(largest))) : nullptr;
  for (int32_t j = 0; j < spec->function_count; ++j) {
    DesignFunction& f = spec->functions[j];
    const double* b = sums + f.first_column;
    const int32_t n = f.column_count;
    out[j] = scale * (n > 0 ? sum_vector(b, n) : 0.0);
    // A missing or zero divisor leaves the sum undivided. Weights below that are set to out[j]
    // include this division; those formed from the sums directly do not.
    if (divisors != nullptr && !missing(divisors[j]) && divisors[j] != 0) out[j] /= divisors[j];
    if (f.effect_count == 0) continue;

    int32_t spline_count = 0, split_splines = 0, polynomials = 0, redirected = 0, collection = -1;
    for (int32_t k = 0; k < f.effect_count; ++k) {
      const DesignEffect& e = spec->effects[f.effects[k]];
      if (e.kind == kEffectSpline) {
        // Splines are noted by their place in the function's effect list, which is also their
        // place in a row of the column table; the collection is noted by its index in the
        // specification.
        splines[spline_count++] = k;
        if (e.spline != nullptr && e.spline->split) ++split_splines;
      } else if (e.kind == kEffectCollection && e.continuous_count > 0) {
        if (collection < 0) collection = f.effects[k];
      } else if (e.kind == kEffectPolynomial) {
        ++polynomials;
        if (e.later_column) ++redirected;
      }
    }
    if (spline_count == 0 && polynomials == 0 && collection < 0) continue;
    // The previous weights are released first, so repeated calls do not pile up blocks. The new
    // block is zero-filled, and columns no case below covers keep weight 0.
    design_free(design, f.column_weights);
    f.column_weights = n > 0 ? static_cast<double*>(design_alloc(design, 8 * static_cast<int64_t>(n))) : nullptr;
    double* w = f.column_weights;
    if (w == nullptr) continue;
    // At least 1, because the loops below advance by this amount and would not end with 0.
    const int32_t cells = std::max(f.cell_count, 1);
    auto fill = [&](int32_t from, int32_t count, double value) {
      for (int32_t i = from; i < from + count && i < n; ++i) w[i] = value;
    };
    auto block_sum = [&](int32_t from, int32_t count) {
      double s = 0;
      for (int32_t i = from; i < from + count && i < n; ++i) s += b[i];
      return s;
    };

    if (polynomials > 0) {
      if (f.class_count > 0) {
        if (redirected == polynomials) {
          fill(0, n, out[j]);
        } else {
          // Each stretch of adjacent cells shares one column of the effects and gets the scaled
          // sum of the stretch. With 3 cells, sums 1 to 6 and scale 0.5, the first three weights
          // are 3 and the next three 7.5, before the division by the number of class variables.
          for (int32_t from = 0; from < n; from += cells) fill(from, cells, scale * block_sum(from, cells));
          if (f.class_count > 1)
            for (int32_t i = 0; i < n; ++i) w[i] /= f.class_count;
        }
      } else {
        for (int32_t i = 0; i < n; ++i) w[i] = scale * b[i];
      }
    }
    // Runs after the polynomial case and sets all the weights anew, so in a function with both
    // kinds of effect the spline rule prevails.
    if (spline_count > 0) {
      if (f.effect_count > 1 || f.class_count > 0) {
        if (split_splines == spline_count) {
          fill(0, n, out[j]);
        } else {
          // Columns that stand for the same columns of the spline effects
          // share the mean of their sums.
          const int32_t width = f.column_row_width;
          auto same = [&](int32_t x, int32_t y) {
            // The column table comes from build_function_tables. Without it each column forms a
            // group of its own.
            if (f.column_table == nullptr) return x == y;
            const int32_t* rx = f.column_table + static_cast<int64_t>(x) * width;
            const int32_t* ry = f.column_table + static_cast<int64_t>(y) * width;
            for (int32_t s = 0; s < spline_count; ++s)
              if (rx[splines[s]] != ry[splines[s]]) return false;
            return true;
          };
          // The first column of each group works out the mean for all its members, and columns
          // that match an earlier one are skipped. If columns 0, 1 and 2 belong to the same spline
          // column and have sums 1, 2 and 6, each gets 3, multiplied by the scale afterwards. The
          // work grows with the square of the column count.
          for (int32_t i = 0; i < n; ++i) {
            bool seen = false;
            for (int32_t d = 0; d < i && !seen; ++d) seen = same(d, i);
            if (seen) continue;
            double total = 0;
            int32_t members = 0;
            for (int32_t d = i; d < n; ++d)
              if (same(i, d)) {
                total += b[d];
                ++members;
              }
            for (int32_t d = i; d < n; ++d)
              if (same(i, d)) w[d] = total / members;
          }
          for (int32_t i = 0; i < n; ++i) w[i] *= scale;
        }
      } else {
        for (int32_t i = 0; i < n; ++i) w[i] = scale * b[i];
      }
    } else if (polynomials == 0 && collection >= 0 && f.effect_count <= 1) {
      const DesignEffect& e = spec->effects[collection];
      const int32_t continuous = e.continuous_count, h = continuous + e.class_count;
      if (f.class_count > 0) {
        int32_t from = 0;
        // Follows the block's layout: a stretch of cells for each continuous member, then for each
        // class member one such stretch per level. The class member's whole range shares one sum.
        for (int32_t m = 0; m < continuous; ++m, from += cells) fill(from, cells, block_sum(from, cells));
        for (int32_t m = 0; m < e.class_count; ++m) {
          const int32_t count = cells * spec->classes[e.classes[m]].level_count;
          fill(from, count, block_sum(from, count));
          from += count;
        }
        for (int32_t i = 0; i < n; ++i) w[i] *= scale * h;
      } else {
        // Without class variables the class members' columns get the number of members alone. With
        // one continuous and one class member, scale 0.5 and a first sum of 4, the first weight is
        // 4 and the others are 2.
        for (int32_t i = 0; i < n; ++i) w[i] = i < continuous ? scale * h * b[i] : h;
      }
    }
  }
  design_free(design, splines);
}

int32_t build_design_row_for_setting(DesignObject* design, double* row) {
  return build_design_row_for_model(design, row, nullptr);
}

// Forms a row from the values and levels already in the design object, without reading. Returns 0
// on success, 1 for a missing value or a level out of range, and 2 for a combination that was not
// observed. On 1 and 2 the row is not written, but the row states of earlier functions have
// already changed.
int32_t build_design_row_for_model(DesignObject* design, double* row, const char* left_out) {
  DesignSpec* spec = design->spec;
  const DesignUsageMask* mask = spec->usage_mask;
  for (int32_t fi = 0; fi < spec->function_count; ++fi) {
    if (masked_out(mask, mask ? mask->functions : nullptr, fi)) continue;
    const DesignFunction& f = spec->functions[fi];
    // A function outside the model gets zero columns, whatever its cell.
    if (left_out != nullptr && left_out[fi]) {
      spec->row_states[fi].factor = 0.0;
      // Cell 0 with factor 0 passes as a valid cell and adds nothing; a function without columns
      // or cells gets -1.
      spec->row_states[fi].cell = f.column_count > 0 && f.observed_cell_count > 0 ? 0 : -1;
      continue;
    }
    double factor = 1.0;
    for (int32_t k = 0; k < f.continuous_count; ++k) {
      const double x = design->numeric_values[f.continuous[k]];
      if (missing(x)) return 1;
      factor *= x;
    }
    for (int32_t k = 0; k < f.class_count; ++k) {
      const int32_t v = f.all_classes ? f.all_classes[k] : f.crossed[k];
      const int32_t level = design->level_indexes[v];
      // The upper bound is tested too, as an index beyond the variable's levels would reach
      // outside the codes and blocks.
      if (level < 0 || level >= spec->classes[v].level_count) return 1;
    }
    spec->row_states[fi].factor = factor;
    if ((spec->flags & kSpecFullRank) == 0) {
      const int32_t cell = f.column_count == 0 ? -1 : find_cell_index(&f, design->level_indexes);
      if (f.column_count > 0 && (cell < 0 || cell >= f.observed_cell_count)) return 2;
      spec->row_states[fi].cell = cell;
    }
  }
  compute_design_row(design, nullptr, nullptr, row);
  // A zero factor is not enough: a function made of constructed effects alone starts from an
  // effect's values and does not use the factor. Its columns are therefore cleared after the fill.
  if (left_out != nullptr)
    for (int32_t fi = 0; fi < spec->function_count; ++fi) {
      const DesignFunction& f = spec->functions[fi];
      if (left_out[fi] && f.first_column >= 0)
        std::fill(row + f.first_column, row + f.first_column + f.column_count, 0.0);
    }
  return 0;
}

// ---- cell and column tables -------------------------------------------------

void collect_observed_cells(DesignObject* design) {
  DesignSpec* spec = design->spec;
  // Trees, records and buffers of this pass live in a pool of their own and go together at the
  // end; the finished tables are taken from the design's pool and outlast it.
  MemoryPool* pool = create_pool_or_stop(0x1006);
  auto take = [&](int64_t bytes) -> void* {
    if (bytes <= 0) return nullptr;
    return alloc_or_stop(pool, bytes, kPoolZeroed);
  };
  const int32_t nf = spec->function_count;
  auto** roots = static_cast<ZTreeNode**>(take(8 * static_cast<int64_t>(nf)));
  auto** pending = static_cast<uint8_t**>(take(8 * static_cast<int64_t>(nf)));
  double* responses = nullptr;
  double* weight = nullptr;
  double* frequency = nullptr;
  // With the flag set the buffers stay null, and the tests on responses, weight and frequency are
  // skipped.
  if ((spec->flags & kSpecNoCellBuffers) == 0) {
    responses = static_cast<double*>(take(8 * static_cast<int64_t>(design->response_count)));
    weight = static_cast<double*>(take(8));
    frequency = static_cast<double*>(take(8));
  }
  // With the tables gone, the cell search during this pass answers -1, so functions with class
  // variables do not flag combinations that are only now being collected.
  for (int32_t fi = 0; fi < nf; ++fi) spec->functions[fi].observed_cells = nullptr;
  const bool every = (spec->flags2 & kSpecPerVariableLevels) != 0;
  design->start_callback(design);
  while (design->next_callback(design) != 0) {
    const int32_t flags = map_observation_levels(design, responses, weight, frequency);
    // Observations with any flag other than these two are left out. Under per-variable levels all
    // observations count, and each function drops its own combinations with an absent level
    // instead.
    if (!every && (flags & ~(kObsNotALevel | kObsAllMembersMissing)) != 0) continue;
    for (int32_t fi = 0; fi < nf; ++fi) {
      DesignFunction& f = spec->functions[fi];
      const int32_t k = f.class_count;
      if (k == 0) continue;
      // A record is a 24-byte node header followed by the key. It is taken once and refilled until
      // the tree accepts it, so memory grows with the distinct combinations and not with the
      // observations.
      if (pending[fi] == nullptr) pending[fi] = static_cast<uint8_t*>(take(4 * static_cast<int64_t>(k) + 28));
      uint8_t* record = pending[fi];
      auto* key = reinterpret_cast<int32_t*>(record + 24);
      bool negative = false;
      // Nesting levels lead the key, so the tree sorts by them first, as the comparison in
      // find_cell_index expects.
      for (int32_t m = 0; m < f.nesting_count; ++m) key[m] = design->level_indexes[f.nesting[m]];
      for (int32_t m = 0; m < f.crossed_count; ++m) key[f.nesting_count + m] = design->level_indexes[f.crossed[m]];
      for (int32_t m = 0; m < k; ++m) negative |= key[m] < 0;
      if (every && negative) continue;
      ZTreeNode* got = insert_ztree_node(&roots[fi], reinterpret_cast<ZTreeNode*>(record), 4 * k, 24, &compare_int_keys);
      // Getting the same record back means it was new and now belongs to the tree, so the next
      // observation needs another. For a known combination the tree returns its existing node and
      // the record can be used again.
      if (got == reinterpret_cast<ZTreeNode*>(record)) {
        ++f.observed_cell_count;
        pending[fi] = nullptr;
      }
    }
  }
  // Has to happen before the pool goes, since the nodes it reads live there.
  make_observed_cell_tables(design, roots);
  host_destroy_pool(pool);
}

void make_observed_cell_tables(DesignObject* design, ZTreeNode** roots) {
  DesignSpec* spec = design->spec;
  for (int32_t fi = 0; fi < spec->function_count; ++fi) {
    DesignFunction& f = spec->functions[fi];
    const int32_t k = f.class_count;
    if (k == 0) continue;
    // Turns the tree into a list in key order, linked through the left pointers, which the loop
    // below follows.
    host_avl_flatten(&roots[fi]);
    const int64_t entries = static_cast<int64_t>(k) * f.observed_cell_count;
    if (entries == 0) continue;
    f.observed_cells = static_cast<int32_t*>(design_alloc(design, checked_bytes(entries, 4)));
    auto* node = reinterpret_cast<uint8_t*>(roots[fi]);
    for (int32_t i = 0; i < f.observed_cell_count && node != nullptr; ++i) {
      const auto* key = reinterpret_cast<const int32_t*>(node + 24);
      int32_t* row = f.observed_cells + static_cast<int64_t>(i) * k;
      // The key has nesting levels first, the table row crossed levels first. With one nesting and
      // two crossed variables, key 4, 0, 2 becomes row 0, 2, 4.
      std::memcpy(row, key + f.nesting_count, 4 * static_cast<size_t>(f.crossed_count));
      std::memcpy(row + f.crossed_count, key, 4 * static_cast<size_t>(f.nesting_count));
      node = reinterpret_cast<uint8_t*>(reinterpret_cast<ZTreeNode*>(node)->left);
    }
  }
}

// Lists for each full-rank column of a function's class block the crossed entries and the nesting
// levels it stands for. The order equals that of compute_class_block: nesting combinations
// outermost, the last crossed variable fastest.
int32_t build_function_column_table(DesignSpec* spec, MemoryPool* pool, DesignFunction* f, int32_t*) {
  const bool all_levels_first = f == &spec->functions[0] && (spec->flags & kSpecNoIntercept) != 0;
  auto radix = [&](int32_t m) {
    const int32_t n = spec->classes[f->crossed[m]].level_count;
    return (m == 0 && all_levels_first) ? n : n - 1;
  };
  int64_t c = 1, n = 1;
  for (int32_t m = 0; m < f->crossed_count; ++m) c *= radix(m);
  for (int32_t m = 0; m < f->nesting_count; ++m) n *= spec->classes[f->nesting[m]].level_count;
  const int64_t k = f->class_count;
  if (k * c * n == 0) return 0;
  void* block = alloc_or_stop(pool, checked_bytes(k * c * n, 4), kPoolZeroed);
  f->full_rank_cells = static_cast<int32_t*>(block);
  for (int64_t o = 0; o < n; ++o) {
    for (int64_t i = 0; i < c; ++i) {
      int32_t* row = f->full_rank_cells + (o * c + i) * k;
      int64_t rest = i;
      // Splits the column number into one digit per crossed variable, from the last. Variables of
      // 3 and 4 levels have 2 and 3 columns; column 4 gives 4 % 3 = 1 for the second and 1 % 2 = 1
      // for the first.
      for (int32_t m = f->crossed_count - 1; m >= 0; --m) {
        const int64_t r = radix(m);
        int32_t d = static_cast<int32_t>(rest % r);
        rest /= r;
        const DesignVariable& v = spec->classes[f->crossed[m]];
        const bool skips_reference =
            !(m == 0 && all_levels_first) &&
            (v.param == kParamEffect || v.param == kParamReference || v.param == kParamOrdinal);
        // These codings have no column for the reference level, so digits from it onwards move up
        // by one: with reference 1 of 3 levels, columns 0 and 1 stand for levels 0 and 2. The
        // reference must already be a real level index, since a negative code would shift all
        // digits.
        if (skips_reference && d >= v.ref_index) ++d;
        row[m] = d;
      }
      rest = o;
      for (int32_t m = f->nesting_count - 1; m >= 0; --m) {
        const int32_t r = spec->classes[f->nesting[m]].level_count;
        row[f->crossed_count + m] = static_cast<int32_t>(rest % r);
        rest /= r;
      }
    }
  }
  return 0;
}

// Builds the column tables of the listed functions, or of all when the count is not positive.
int32_t build_function_tables(DesignObject* design, int32_t count, const int32_t* list) {
  DesignSpec* spec = design->spec;
  MemoryPool* pool = design->access != nullptr && design->access->pool != nullptr ? design->access->pool
                                                                                  : g_service_vector->global_pool;
  const bool full_rank = (spec->flags & kSpecFullRank) != 0;
  const int32_t total = count > 0 ? count : spec->function_count;
  auto function_at = [&](int32_t i) -> DesignFunction& { return spec->functions[count > 0 ? list[i] : i]; };
  // Comes before the loop below, which takes its class entries from these tables.
  if (full_rank)
    for (int32_t i = 0; i < total; ++i)
      if (function_at(i).class_count > 0) build_function_column_table(spec, pool, &function_at(i), nullptr);
  for (int32_t i = 0; i < total; ++i) {
    DesignFunction& f = function_at(i);
    int32_t* cells = full_rank ? f.full_rank_cells : f.observed_cells;
    if (spec->effect_count == 0 || f.effect_count == 0) {
      // Without effects a column is a cell, so the column table is the cell table itself. Both
      // names then point to one block, which must not be released twice.
      f.column_table = cells;
      f.column_row_width = f.class_count;
      continue;
    }
    const int32_t m = f.effect_count;
    int64_t stride[64];
    int64_t* strides = m <= 64 ? stride : static_cast<int64_t*>(design_alloc(design, 8 * static_cast<int64_t>(m)));
    strides[m - 1] = f.cell_count;
    // A stride is the distance between neighbouring columns of an effect. With 3 cells and effects
    // of 2 and 4 columns the strides are 12 and 3; column 17 is then effect columns 1 and 1 and
    // cell 2, as 12 + 3 + 2 = 17.
    for (int32_t k = m - 1; k >= 1; --k) strides[k - 1] = strides[k] * spec->effects[f.effects[k]].column_count;
    f.column_row_width = m + f.class_count;
    const int64_t entries = static_cast<int64_t>(f.column_row_width) * f.column_count;
    f.column_table = entries > 0 ? static_cast<int32_t*>(design_alloc(design, checked_bytes(entries, 4))) : nullptr;
    for (int32_t c = 0; c < f.column_count && f.column_table != nullptr; ++c) {
      int32_t* row = f.column_table + static_cast<int64_t>(c) * f.column_row_width;
      for (int32_t k = 0; k < m; ++k)
        row[k] = static_cast<int32_t>((c / strides[k]) % spec->effects[f.effects[k]].column_count);
      if (cells != nullptr && f.cell_count > 0)
        std::memcpy(row + m, cells + static_cast<int64_t>(c % f.cell_count) * f.class_count,
                    4 * static_cast<size_t>(f.class_count));
    }
    if (strides != stride) design_free(design, strides);
  }
  return 0;
}

// Makes a table of members by columns for each multimember or collection effect, telling which
// level of a member a column stands for.
int32_t alloc_effect_level_tables(MemoryPool* pool, DesignSpec* spec) {
  if (pool == nullptr) pool = g_service_vector->global_pool;
  const bool full_rank = (spec->flags & kSpecFullRank) != 0;
  for (int32_t i = 0; i < spec->effect_count; ++i) {
    DesignEffect& e = spec->effects[i];
    if (e.kind != kEffectMultimember && e.kind != kEffectCollection) continue;
    const int32_t width = e.kind == kEffectMultimember ? e.column_count : e.column_count - e.continuous_count;
    if (e.kind == kEffectCollection && width <= 0) continue;  // all columns continuous
    const int64_t entries = static_cast<int64_t>(e.class_count) * width;
    int32_t* table = entries > 0 ? static_cast<int32_t*>(pool_alloc(pool, entries * 4, kPoolPlain)) : nullptr;
    void*& slot = e.kind == kEffectMultimember ? e.union_levels : e.collection_levels;
    slot = table;
    if (table == nullptr) return 1;
    // -1 says that a column has no level of that member; 0 could not, being a level itself.
    for (int64_t k = 0; k < entries; ++k) table[k] = -1;
    int32_t position = 0;
    for (int32_t j = 0; j < e.class_count; ++j) {
      const DesignVariable& v = spec->classes[e.classes[j]];
      int32_t* row = table + static_cast<int64_t>(j) * width;
      if (e.kind == kEffectMultimember) {
        const auto* map = e.member_table != nullptr ? static_cast<const int32_t*>(e.member_table[j]) : nullptr;
        // Inverts the member's map from level to column. A map of 2, 0 over three columns gives
        // the row 1, -1, 0.
        for (int32_t k = 0; map != nullptr && k < v.level_count; ++k)
          if (map[k] >= 0 && map[k] < width) row[map[k]] = k;
      } else {
        const int32_t own = full_rank ? v.level_count - 1 : v.level_count;
        // The position runs on across the members, because a collection puts their columns side by
        // side. Members of 2 and 3 levels over five columns give the rows 0, 1, -1, -1, -1 and -1,
        // -1, 0, 1, 2. Full-rank coding takes one column fewer for each member.
        for (int32_t k = 0; k < own && position < width; ++k) row[position++] = k;
      }
    }
  }
  return 0;
}

// Adds the weighted products of the current row and its responses to a packed lower triangle, with
// the responses behind the design columns. The observation must have been read before, since
// factors and cells come from the row states.
void add_design_row_crossproducts(DesignObject* design, double* packed, double weight, int32_t response_count,
                                  const double* responses) {
  DesignSpec* spec = design->spec;
  const int32_t columns = spec->total_columns;
  const int64_t n = static_cast<int64_t>(columns) + response_count;
  if ((spec->flags & kSpecFullRank) != 0) {
    auto* z = static_cast<double*>(design_alloc(design, checked_bytes(n, 8)));
    if (z == nullptr) return;
    compute_design_row(design, nullptr, nullptr, z);
    for (int32_t r = 0; r < response_count; ++r) z[columns + r] = responses[r];
    add_scaled_outer_product_packed(z, static_cast<int32_t>(n), weight, packed);
    design_free(design, z);
    return;
  }
  // Less than full rank: one value per function, at its cell's column.
  const int64_t slots = static_cast<int64_t>(spec->function_count) + response_count;
  auto* index = static_cast<int64_t*>(design_alloc(design, checked_bytes(slots, 8)));
  auto* value = static_cast<double*>(design_alloc(design, checked_bytes(slots, 8)));
  int64_t count = 0;
  for (int32_t fi = 0; fi < spec->function_count; ++fi) {
    const DesignFunction& f = spec->functions[fi];
    const int32_t cell = spec->row_states[fi].cell;
    // A function without a valid cell has no nonzero column here and is left out of the products.
    if (cell < 0 || cell >= f.column_count) continue;
    index[count] = f.first_column + cell;
    value[count++] = spec->row_states[fi].factor;
  }
  for (int32_t r = 0; r < response_count; ++r) {
    index[count] = columns + r;
    value[count++] = responses[r];
  }
  // A missing value or weight drops the whole observation, since a single NaN added to the
  // triangle would spoil the sums for good.
  bool usable = !missing(weight) && weight != 0.0;
  for (int64_t a = 0; a < count; ++a) usable = usable && !missing(value[a]);
  // Loops over the few nonzero entries instead of all columns. Taking pairs with the second index
  // not above the first fills each place of the triangle once: indexes 4 and 2 go to 4 * 5 / 2 + 2
  // = 12.
  for (int64_t a = 0; usable && a < count; ++a)
    for (int64_t b = 0; b < count; ++b)
      if (index[b] <= index[a]) packed[index[a] * (index[a] + 1) / 2 + index[b]] += weight * value[a] * value[b];
  design_free(design, index);
  design_free(design, value);
}

void note_single_level_variables(DesignObject* design) {
  const DesignSpec* spec = design->spec;
  for (int32_t j = 0; j < spec->class_count; ++j) {
    const DesignVariable& v = spec->classes[j];
    if (v.level_count != 1 || v.descriptor == nullptr) continue;
    host_issue_message(172, 398, v.descriptor->name_length, v.descriptor->name, v.formatted_width, v.level_texts[0]);
  }
}

// Writes the levels a column stands for and returns how many entries it wrote: first those of the
// function's multimember and collection effects, member by member, then those of its own class
// variables. The output must have room for all these members. Other effects, and those whose level
// table is not built, add nothing.
int32_t list_column_levels(const DesignFunction* f, int32_t column, int32_t* output) {
  if (f->column_table == nullptr || column < 0 || column >= f->column_count) return 0;
  const int32_t* row = f->column_table + static_cast<int64_t>(column) * f->column_row_width;
  // Zero when the column table is the plain cell table, whose rows hold class entries alone.
  const int32_t effects_in_row = f->column_row_width - f->class_count;
  int32_t written = 0;
  const DesignSpec* spec = f->spec;
  for (int32_t k = 0; k < effects_in_row && spec != nullptr; ++k) {
    const DesignEffect& e = spec->effects[f->effects[k]];
    const int32_t effect_column = row[k];
    if (e.kind == kEffectMultimember && e.union_levels != nullptr) {
      const auto* table = static_cast<const int32_t*>(e.union_levels);
      for (int32_t j = 0; j < e.class_count; ++j)
        output[written++] = table[static_cast<int64_t>(j) * e.column_count + effect_column];
    } else if (e.kind == kEffectCollection && e.collection_levels != nullptr) {
      const int32_t width = e.column_count - e.continuous_count;
      // The continuous members' columns come first in a collection, so they are subtracted. With
      // two of them, effect column 5 is column 3 of the level table; columns 0 and 1 give a
      // negative result and are reported as -1 for each class member.
      const int32_t at = effect_column - e.continuous_count;
      const auto* table = static_cast<const int32_t*>(e.collection_levels);
      for (int32_t j = 0; j < e.class_count; ++j)
        output[written++] = at >= 0 ? table[static_cast<int64_t>(j) * width + at] : -1;
    }
  }
  for (int32_t m = 0; m < f->class_count; ++m) output[written++] = row[effects_in_row + m];
  return written;
}
