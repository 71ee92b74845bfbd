// Effect containment: whether one design function of a specification
// contains another, first by rules over their continuous, CLASS and
// constructed-effect lists and, where constructed effects leave the rules
// undecided, by a span test on a cross-product matrix of the design columns.
// Decisions are cached per pair for one CONTRAST pass or one Type 3 table.
#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/namelist.h"
#include "module/hypotheses/hypotheses.h"
#include "module/hypotheses/type3_request.h"
#include "module/model/design_records.h"
#include "module/model/design_row.h"
#include "module/model/spline_options.h"

namespace {

// Serves two purposes in the span test: as the floor of the pivot threshold, and as the absolute
// limit under which a swept diagonal counts as zero.
constexpr double kSpanTolerance = 1.110223024625157e-9;

// Index lists compared as lists of 4-byte items.
int32_t sets(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  // The relation result of this call is also returned unchanged as a containment relation by two
  // callers, so the kNames codes and the kRelation codes have to agree in value.
  return compare_name_sets(reinterpret_cast<const char*>(a), na, reinterpret_cast<const char*>(b), nb, 4);
}
int32_t multisets(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  return compare_name_multisets(reinterpret_cast<const char*>(a), na, reinterpret_cast<const char*>(b), nb, 4);
}
bool equal_multisets(const int32_t* a, int32_t na, const int32_t* b, int32_t nb) {
  return multisets(a, na, b, nb) == kNamesEqual;
}

// The function's own effect base takes precedence over the specification's table. With neither
// present the result is null, which callers must check before indexing.
const DesignEffect* effects_of(const DesignFunction* f) {
  return f->effect_base != nullptr ? f->effect_base->effects : (f->spec != nullptr ? f->spec->effects : nullptr);
}

bool same_continuous(const DesignFunction* a, const DesignFunction* b) {
  return equal_multisets(a->continuous, a->continuous_count, b->continuous, b->continuous_count);
}

const ContainmentCache* cache_of(const DesignFunction* f) {
  return static_cast<const ContainmentCache*>(f->containment_cache);
}

// Tries f1 as the spanning side first and swaps the sides only when that fails; a Contains from
// the swapped call means f2 spans f1, so it is turned into Contained to keep the answer oriented
// as f1 against f2. Without a cached matrix both calls give Unrelated.
int32_t numerical(const DesignFunction* f1, const DesignFunction* f2, const ContainmentCache* cache) {
  const int32_t r = test_span_containment(f1, f2, cache);
  if (r == kRelationSame || r == kRelationContains) return r;
  const int32_t r2 = test_span_containment(f2, f1, cache);
  return r2 == kRelationContains ? kRelationContained : r2;
}

// One function P with constructed effects against Q without; the result is
// oriented as "P against Q".
int32_t one_constructed(const DesignFunction* p, const DesignFunction* q) {
  const DesignEffect* table = effects_of(p);
  if (table == nullptr) return kRelationUnrelated;
  const ContainmentCache* cache = cache_of(p);
  if (p->effect_count == 1) {
    const DesignEffect& e = table[p->effects[0]];
    // Q's continuous variables must match either those inside the effect or those P carries beside
    // it. If they match neither, the pair is settled here without touching the matrix.
    if (q->continuous_count > 0 && !equal_multisets(q->continuous, q->continuous_count, e.continuous, e.continuous_count) &&
        !same_continuous(q, p))
      return kRelationUnrelated;
    // Q has no variables at all, as an intercept would. The listed kinds of effect are taken to
    // contain it by rule; the rest, including splines of another basis, go to the span test.
    if (q->continuous_count == 0 && q->class_count == 0) {
      const bool bspline = e.kind == kEffectSpline && e.spline != nullptr && e.spline->basis == 1;
      if ((e.kind == kEffectCollection && e.class_count > 0) || (e.kind == kEffectMultimember && e.class_count == 1) ||
          e.kind == kEffectLag || bspline)
        return kRelationContains;
      return numerical(p, q, cache);
    }
    // Q has CLASS variables only from here on, because the case with neither kind has already
    // returned.
    if (q->continuous_count == 0) {
      if (e.class_count == 0 && p->class_count == 0) return kRelationUnrelated;
      if (p->class_count > 0 && p->continuous_count == 0 && e.class_count > 0 && e.continuous_count == 0 &&
          equal_multisets(q->all_classes, q->class_count, p->all_classes, p->class_count))
        return kRelationContains;
      return numerical(p, q, cache);
    }
    // Q has at least one continuous variable here. When it has no CLASS variables and P has no
    // continuous variable inside or outside its effect, nothing can link the two.
    if (q->class_count == 0 && e.continuous_count == 0 && p->continuous_count == 0) return kRelationUnrelated;
    if (q->class_count == 0 && p->continuous_count > 0 && e.kind == kEffectCollection && e.continuous_count == 0 &&
        e.class_count > 0 && same_continuous(q, p))
      return kRelationContains;
    return numerical(p, q, cache);
  }
  // With several effects the rules work on totals: continuous variables, CLASS variables, and how
  // many effects are plain collections. The test ordinary == effect_count then means that no other
  // kind takes part.
  int32_t sv = 0, sc = 0, ordinary = 0;
  for (int32_t i = 0; i < p->effect_count; ++i) {
    const DesignEffect& e = table[p->effects[i]];
    sv += e.continuous_count;
    sc += e.class_count;
    ordinary += e.kind == kEffectCollection;
  }
  const bool q_class_only = q->continuous_count == 0 && q->class_count > 0;
  if (sc == 0 && q_class_only && p->class_count == 0) return kRelationUnrelated;
  if (sv == 0 && q_class_only && p->continuous_count == 0 && p->class_count > 0 &&
      equal_multisets(q->all_classes, q->class_count, p->all_classes, p->class_count))
    return kRelationContains;
  if (sv == 0 && ordinary == p->effect_count && q->continuous_count > 0 && p->continuous_count > 0 && same_continuous(q, p)) {
    // Q may use fewer CLASS variables than P. With the same continuous x on both sides, Q on
    // classes {A} against P on {A, B} gives kNamesFirstInSecond, so P contains Q.
    const int32_t r = multisets(q->all_classes, q->class_count, p->all_classes, p->class_count);
    if (r == kNamesEqual || r == kNamesFirstInSecond) return kRelationContains;
  }
  return numerical(p, q, cache);
}

int32_t both_constructed(const DesignFunction* f1, const DesignFunction* f2) {
  const bool same_v = same_continuous(f1, f2);
  // When continuous variables and constructed effects agree, only the CLASS lists can differ, and
  // their set comparison is already the answer for f1 against f2.
  if (same_v && equal_multisets(f1->effects, f1->effect_count, f2->effects, f2->effect_count))
    return sets(f1->all_classes, f1->class_count, f2->all_classes, f2->class_count);
  const DesignFunction* k = nullptr;
  const DesignFunction* s = nullptr;
  // The smaller side must have the same continuous variables, equal or fewer CLASS variables, and
  // strictly fewer constructed effects. Equal effect lists do not qualify.
  auto candidate = [&](const DesignFunction* small, const DesignFunction* large) {
    const int32_t cr = multisets(small->all_classes, small->class_count, large->all_classes, large->class_count);
    return same_v && (cr == kNamesEqual || cr == kNamesFirstInSecond) &&
           multisets(small->effects, small->effect_count, large->effects, large->effect_count) == kNamesFirstInSecond;
  };
  if (candidate(f1, f2)) {
    k = f2;
    s = f1;
  } else if (candidate(f2, f1)) {
    k = f1;
    s = f2;
  } else {
    return numerical(f1, f2, cache_of(f1));
  }
  const DesignEffect* table = effects_of(k);
  if (table == nullptr) return numerical(f1, f2, cache_of(f1));
  // Each effect that only the larger function k has must be a collection without continuous
  // variables, or the rule is dropped for the span test. For f1 with effects {1} and f2 with {1,
  // 2}, k is f2 and only effect 2 is examined; if it passes, the result is Contained.
  for (int32_t i = 0; i < k->effect_count; ++i) {
    const int32_t e = k->effects[i];
    bool shared = false;
    for (int32_t j = 0; j < s->effect_count && !shared; ++j) shared = s->effects[j] == e;
    if (shared) continue;
    if (table[e].kind != kEffectCollection || table[e].continuous_count != 0) return numerical(f1, f2, cache_of(f1));
  }
  return k == f1 ? kRelationContains : kRelationContained;
}

}  // namespace

int32_t compare_effect_containment(const DesignFunction* f1, const DesignFunction* f2) {
  if (f1 == f2) return kRelationSame;
  const bool c1 = f1->effect_count > 0, c2 = f2->effect_count > 0;
  // Without constructed effects the lists alone decide, so this path needs no cache.
  if (!c1 && !c2) {
    if (!same_continuous(f1, f2)) return kRelationUnrelated;
    return sets(f1->all_classes, f1->class_count, f2->all_classes, f2->class_count);
  }
  if (c1 && c2) return both_constructed(f1, f2);
  if (c1) return one_constructed(f1, f2);
  // The helper expects the function with constructed effects first, so the arguments are swapped
  // and Contains and Contained are exchanged in its result. Same and Unrelated read alike both
  // ways.
  const int32_t r = one_constructed(f2, f1);
  return r == kRelationContains ? kRelationContained : r == kRelationContained ? kRelationContains : r;
}

// Tests whether the columns of a span those of b. It copies their cross-products into one packed
// matrix, a's columns first, sweeps on a's columns, and looks at what remains on b's diagonal. A
// remainder above the tolerance means b has a direction outside a. The result is never Contained;
// callers get that by swapping the arguments. The containment cache must be attached beforehand,
// since a missing matrix reads as Unrelated.
int32_t test_span_containment(const DesignFunction* a, const DesignFunction* b, const ContainmentCache* cache) {
  if (cache == nullptr || cache->matrix == nullptr) return kRelationUnrelated;
  const int32_t na = a->column_count, nb = b->column_count;
  const int64_t n = static_cast<int64_t>(na) + nb;
  if (n == 0) return kRelationSame;
  MemoryPool* global = g_service_vector->global_pool;
  auto* m = static_cast<double*>(take_zeroed(global, checked_bytes(n * (n + 1) / 2, 8)));
  auto* status = static_cast<char*>(take_zeroed(global, n + 1));
  auto* work = static_cast<double*>(take_zeroed(global, checked_bytes(2 * n, 8)));
  std::memset(status, '0', static_cast<size_t>(n));
  // Maps a position in the small matrix to a design column. With na = 2, positions 0 and 1 are a's
  // columns and position 2 is b's first.
  auto column = [&](int64_t k) -> int64_t { return k < na ? a->first_column + k : b->first_column + (k - na); };
  auto source = [&](int64_t i, int64_t j) -> double {
    // Columns beyond the stored order read as zero cross-products instead of running past the
    // matrix.
    if (i >= cache->order || j >= cache->order || i < 0 || j < 0) return 0.0;
    return i >= j ? cache->matrix[i * (i + 1) / 2 + j] : cache->matrix[j * (j + 1) / 2 + i];
  };
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) m[i * (i + 1) / 2 + j] = source(column(i), column(j));
  double* diagonal = work;
  // Row k of the packed lower triangle ends at k(k+3)/2, so k = 2 gives element 5. The diagonals
  // are saved first because sweeping overwrites them and the thresholds need the original sizes.
  for (int64_t k = 0; k < n; ++k) diagonal[k] = m[k * (k + 3) / 2];
  // If b proves to lie in a's span, equal column counts are reported as Same and unequal ones as
  // Contains.
  int32_t result = na == nb ? kRelationSame : kRelationContains;
  for (int64_t k = 0; k < n; ++k) {
    if (k < na) {
      // The pivot threshold scales with the column's original diagonal: 50 gives about 5.55e-8,
      // while a diagonal at or below the tolerance gets the tolerance itself. The second half of
      // work is the sweep's scratch space.
      const double d = std::fabs(diagonal[k]);
      host_sweep_packed(m, static_cast<int32_t>(k), static_cast<int32_t>(n), status, work + n,
                        d > kSpanTolerance ? d * kSpanTolerance : kSpanTolerance);
    } else if (std::fabs(m[k * (k + 3) / 2]) > kSpanTolerance) {
      result = kRelationUnrelated;
      break;
    }
  }
  free_from_pool(global, work);
  free_from_pool(global, status);
  free_from_pool(global, m);
  return result;
}

// Gives all functions with constructed effects that lack a cache one shared cache, and returns 0
// on success or 1 on failure. The matrix is copied, so the caller's may change afterwards. If no
// function qualifies, nothing is allocated and the result is still 0.
int32_t attach_containment_cache(DesignSpec* spec, const double* matrix, int32_t order, int32_t with_level_tables,
                                 MemoryPool* pool) {
  if (pool == nullptr) pool = g_service_vector->global_pool;
  ContainmentCache* cache = nullptr;
  const int32_t n = spec->function_count;
  for (int32_t f = 0; f < n; ++f) {
    DesignFunction& function = spec->functions[f];
    if (function.effect_count <= 0 || function.containment_cache != nullptr) continue;
    if (cache == nullptr) {
      cache = static_cast<ContainmentCache*>(pool_alloc(pool, sizeof(ContainmentCache), 0x3006));
      if (cache == nullptr) return 1;
      std::memset(cache, 0, sizeof(ContainmentCache));
      // Release frees through this pool, so it has to be the one the allocations below come from.
      cache->pool = pool;
      const int64_t size = static_cast<int64_t>(order) * (order + 1) / 2;
      if (size <= 0 || matrix == nullptr) return 1;
      cache->matrix = static_cast<double*>(pool_alloc(pool, 8 * size, 0));
      cache->codes = static_cast<int32_t**>(pool_alloc(pool, 8 * static_cast<int64_t>(n), 0));
      if (cache->matrix == nullptr || cache->codes == nullptr) return 1;
      std::memcpy(cache->matrix, matrix, sizeof(double) * static_cast<size_t>(size));
      cache->order = order;
      for (int32_t i = 0; i < n; ++i) {
        cache->codes[i] = static_cast<int32_t*>(pool_alloc(pool, 4 * static_cast<int64_t>(n), 0));
        if (cache->codes[i] == nullptr) return 1;
        for (int32_t j = 0; j < n; ++j) cache->codes[i][j] = kRelationUndecided;
      }
      if (with_level_tables && alloc_effect_level_tables(pool, spec) != 0) return 1;
    }
    // Reached only once the cache is completely built, so a function never points at a partly
    // filled one.
    function.containment_cache = cache;
  }
  return 0;
}

// One cache is shared by several functions, so it is freed once and then each pointer to it is
// cleared. A pointer left behind would also make a later attach skip that function. The function
// count must be unchanged since attach, because it sets the number of code rows.
void release_containment_cache(DesignSpec* spec) {
  ContainmentCache* cache = nullptr;
  for (int32_t f = 0; f < spec->function_count && cache == nullptr; ++f)
    cache = static_cast<ContainmentCache*>(spec->functions[f].containment_cache);
  if (cache == nullptr) return;
  MemoryPool* pool = cache->pool;
  if (cache->codes != nullptr) {
    for (int32_t i = 0; i < spec->function_count; ++i)
      if (cache->codes[i] != nullptr) free_from_pool(pool, cache->codes[i]);
    free_from_pool(pool, cache->codes);
  }
  if (cache->matrix != nullptr) free_from_pool(pool, cache->matrix);
  free_from_pool(pool, cache);
  for (int32_t f = 0; f < spec->function_count; ++f)
    if (spec->functions[f].containment_cache == cache) spec->functions[f].containment_cache = nullptr;
}

int32_t cached_effect_containment(HypothesisRequest* request, int32_t i, int32_t j) {
  DesignSpec* spec = request->spec;
  DesignFunction* fi = &spec->functions[i];
  DesignFunction* fj = &spec->functions[j];
  // Either function may hold the shared cache, as those without constructed effects have none.
  // When both lack one, the pair is compared afresh on each call.
  auto* cache = static_cast<ContainmentCache*>(fi->containment_cache ? fi->containment_cache : fj->containment_cache);
  if (cache != nullptr && cache->codes != nullptr && cache->codes[i][j] != kRelationUndecided) return cache->codes[i][j];
  const int32_t r = compare_effect_containment(fi, fj);
  if (cache != nullptr && cache->codes != nullptr) {
    cache->codes[i][j] = r;
    // The mirrored entry answers j against i. Negating the code works because Contains and
    // Contained are opposite numbers; the other relations are symmetric and stored unchanged.
    cache->codes[j][i] = (r == kRelationContains || r == kRelationContained) ? -r : r;
  }
  return r;
}
