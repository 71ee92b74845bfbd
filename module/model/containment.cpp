// Effect containment (see containment.h).
//
// Each function is reduced to three lists: CLASS variables (compared as
// sets), continuous variables and constructed effects (compared as
// multisets, so x*x is not within x). A polynomial effect that is not kept
// whole (NOSEPARATE) counts as its continuous variables. Function i contains
// j when every list of j lies within that of i and at least one is smaller.
#include "module/model/containment.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/model/post_parse.h"

namespace {

int32_t relation_of_counts(int32_t m, int32_t count_a, int32_t count_b);

// Set comparison of two lists of `width`-byte elements: m counts the
// elements of a that occur in b (an element of b may match several).
int32_t compare_name_sets(const void* a, int32_t count_a, const void* b, int32_t count_b, int32_t width) {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  int32_t m = 0;
  for (int32_t i = 0; i < count_a; ++i)
    for (int32_t j = 0; j < count_b; ++j)
      if (std::memcmp(pa + static_cast<int64_t>(i) * width, pb + static_cast<int64_t>(j) * width,
                      static_cast<size_t>(width)) == 0) {
        ++m;
        // Stopping at the first match keeps m at or below count_a: {2} against {2, 2} must give m
        // = 1, which means within, and not 2.
        break;
      }
  return relation_of_counts(m, count_a, count_b);
}

// The three lists of one design function. compute_effect_containment takes the array of them as
// raw pool memory, where these initialisers do not run, so its filling loop has to assign each
// field.
struct FunctionLists {
  int32_t class_count = 0;
  int32_t* classes = nullptr;
  int32_t continuous_count = 0;
  int32_t* continuous = nullptr;
  int32_t effect_count = 0;
  int32_t* effects = nullptr;
};

// Marks a matched entry of b in place and restores it afterwards, so the
// lists are never copied: v becomes -v, and 0 the largest int32.
int32_t mark(int32_t v) { return v == 0 ? INT32_MAX : -v; }
// Relies on the entries being indexes of zero or more, so that a negative value or INT32_MAX can
// be nothing but a mark. Negating 0 would leave it unmarked, hence its own value.
bool marked(int32_t v) { return v < 0 || v == INT32_MAX; }
int32_t unmark(int32_t v) { return v == INT32_MAX ? 0 : -v; }

// Places a against b from the number m of matched elements: 0 when both lists are used up, -1 when
// a lies within b, 1 when b lies within a, 999 when each has something the other lacks. Counts of
// 3 and 2 with m = 2 give 1. Two empty lists give 0.
int32_t relation_of_counts(int32_t m, int32_t count_a, int32_t count_b) {
  if (m == count_a && m == count_b) return 0;
  if (m == count_a) return -1;
  if (m == count_b) return 1;
  return 999;
}

// Pairs each entry of a with one unmarked entry of b, so repeats count and order does not matter.
// For a = {3, 3} and b = {3} the first 3 marks b[0], the second finds nothing free, and m = 1
// equals count_b, giving 1. Until the second loop has restored b, its values must not be read as
// indexes.
int32_t compare_multisets(const int32_t* a, int32_t count_a, int32_t* b, int32_t count_b) {
  int32_t m = 0;
  for (int32_t i = 0; i < count_a; ++i)
    for (int32_t j = 0; j < count_b; ++j)
      if (!marked(b[j]) && b[j] == a[i]) {
        b[j] = mark(b[j]);
        ++m;
        break;
      }
  for (int32_t j = 0; j < count_b; ++j)
    if (marked(b[j])) b[j] = unmark(b[j]);
  return relation_of_counts(m, count_a, count_b);
}

// Returns 1 when a contains b, -1 for the reverse, 0 when they match and 999 when unrelated. A
// against a continuous x gives -1 for the continuous lists and 1 for the classes, so up and down
// are both set and the result is 999; A*B against A gives 0, 1, 0 and therefore 1.
int32_t relation(const FunctionLists& a, FunctionLists& b, bool same, bool class_rule) {
  if (class_rule && a.class_count == 0 && b.class_count == 0) return same ? 0 : 999;
  if (same) return 0;
  const int32_t c = compare_multisets(a.continuous, a.continuous_count, b.continuous, b.continuous_count);
  const int32_t d = compare_name_sets(a.classes, a.class_count, b.classes, b.class_count, 4);
  const int32_t g = compare_multisets(a.effects, a.effect_count, b.effects, b.effect_count);
  const int32_t parts[3] = {c, d, g};
  bool up = false, down = false;
  for (int32_t r : parts) {
    if (r == 999) return 999;
    up |= r == 1;
    down |= r == -1;
  }
  if (up && down) return 999;
  for (int32_t r : parts)
    if (r != 0) return r;
  return 0;
}

}  // namespace

int32_t compute_effect_containment(ContainmentRequest* request) {
  const bool variable_rule = request->rule == kContainVariables ||
                             (request->rule == kContainNone && request->second_selector == kContainBackward);
  const bool class_rule = request->rule == kContainClass;
  if (!variable_rule && !class_rule) return 0;
  const DesignSpec* spec = request->design->spec;
  const int32_t n = spec ? spec->function_count : 0;
  if (n <= 0) return -2;

  MemoryPool* work = host_create_session_pool(1024, 6);
  if (work == nullptr) return -2;
  auto fail = [&]() {
    host_destroy_pool(work);
    return -2;
  };
  // Asks for at least one element, so a null result means a failed allocation and not an empty
  // list.
  auto take = [&](int64_t count) {
    return static_cast<int32_t*>(pool_alloc(work, std::max<int64_t>(count, 1) * 4, kPoolRememberZeroed));
  };

  auto* lists = static_cast<FunctionLists*>(pool_alloc(work, static_cast<int64_t>(n) * sizeof(FunctionLists),
                                                       kPoolRememberZeroed));
  if (lists == nullptr) return fail();
  for (int32_t f = 0; f < n; ++f) {
    const DesignFunction& function = spec->functions[f];
    FunctionLists& l = lists[f];
    // Crossed and nesting variables share one list, so A(B) and A*B have the same class set and
    // neither contains the other.
    l.class_count = function.crossed_count + function.nesting_count;
    l.classes = take(l.class_count);
    if (l.classes == nullptr) return fail();
    for (int32_t i = 0; i < function.crossed_count; ++i) l.classes[i] = function.crossed[i];
    for (int32_t i = 0; i < function.nesting_count; ++i) l.classes[function.crossed_count + i] = function.nesting[i];

    // Continuous variables contributed by separable polynomial effects, each once.
    int32_t from_polynomials = 0;
    int32_t kept_effects = 0;
    int32_t* tally = nullptr;
    if (function.effect_count > 0) {
      tally = take(spec->other_count);
      if (tally == nullptr) return fail();
      for (int32_t i = 0; i < function.effect_count; ++i) {
        const DesignEffect& effect = spec->effects[function.effects[i]];
        if (effect.kind == kEffectPolynomial && !(effect.polynomial && effect.polynomial->no_separation)) {
          for (int32_t k = 0; k < effect.continuous_count; ++k) {
            int32_t& seen = tally[effect.continuous[k]];
            if (!seen) {
              seen = 1;
              ++from_polynomials;
            }
          }
        } else {
          ++kept_effects;
        }
      }
    }
    l.continuous_count = function.continuous_count + from_polynomials;
    l.continuous = take(l.continuous_count);
    if (l.continuous == nullptr) return fail();
    for (int32_t i = 0; i < function.continuous_count; ++i) l.continuous[i] = function.continuous[i];
    if (from_polynomials > 0) {
      int32_t k = function.continuous_count;
      for (int32_t v = 0; v < spec->other_count; ++v)
        if (tally[v]) l.continuous[k++] = v;
      std::sort(l.continuous, l.continuous + l.continuous_count);
    }
    l.effect_count = kept_effects;
    l.effects = take(kept_effects);
    if (l.effects == nullptr) return fail();
    int32_t k = 0;
    // This test has to match the one that counted kept_effects above, since the array was sized
    // from that count.
    for (int32_t i = 0; i < function.effect_count; ++i) {
      const DesignEffect& effect = spec->effects[function.effects[i]];
      if (!(effect.kind == kEffectPolynomial && !(effect.polynomial && effect.polynomial->no_separation)))
        l.effects[k++] = function.effects[i];
    }
    std::sort(l.effects, l.effects + kept_effects);
  }

  // Function 0 stays out only while it is the intercept function; after
  // the intercept is removed the first effect takes part like any other.
  const int32_t s = has_intercept_function(spec) ? 1 : 0;
  // First of two passes over the ordered pairs: it counts, and the lists are then sized from the
  // counts. Recording the result 1 is enough, because the reverse case turns up when i and j
  // change places.
  for (int32_t i = s; i < n; ++i)
    for (int32_t j = s; j < n; ++j)
      if (relation(lists[i], lists[j], i == j, class_rule) == 1) {
        ++request->contains_counts[i];
        ++request->contained_by_counts[j];
      }

  auto result_list = [&](int32_t count) -> int32_t* {
    const int64_t bytes = static_cast<int64_t>(count) * 4;
    if (request->use_pool == 1) return static_cast<int32_t*>(pool_alloc(request->pool, bytes, kPoolRememberZeroed));
    return static_cast<int32_t*>(request->allocator->allocate(request->allocator, bytes, 0));
  };
  for (int32_t f = s; f < n; ++f) {
    if (request->contains_counts[f] > 0) {
      request->contains_lists[f] = result_list(request->contains_counts[f]);
      if (request->contains_lists[f] == nullptr) return fail();
      // Set back to zero to serve as the write position in the second pass, which brings it to the
      // same total again.
      request->contains_counts[f] = 0;
    }
    if (request->contained_by_counts[f] > 0) {
      request->contained_by_lists[f] = result_list(request->contained_by_counts[f]);
      if (request->contained_by_lists[f] == nullptr) return fail();
      request->contained_by_counts[f] = 0;
    }
  }
  // Rising i and j leave both kinds of list in ascending order. With the intercept, A, B and A*B
  // as functions 0 to 3, contains_lists[3] becomes {1, 2}, and contained_by_lists[1] and [2] each
  // receive 3.
  for (int32_t i = s; i < n; ++i) {
    for (int32_t j = s; j < n; ++j)
      if (relation(lists[i], lists[j], i == j, class_rule) == 1)
        request->contains_lists[i][request->contains_counts[i]++] = j;
    for (int32_t e = 0; e < request->contains_counts[i]; ++e) {
      const int32_t j = request->contains_lists[i][e];
      request->contained_by_lists[j][request->contained_by_counts[j]++] = i;
    }
  }
  host_destroy_pool(work);
  return 0;
}
