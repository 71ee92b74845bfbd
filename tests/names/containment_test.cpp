// Effect containment: hierarchy lists under the variable and CLASS rules,
// models with and without an intercept function, multiset comparison of
// continuous variables, polynomial effects with and without NOSEPARATE, and
// the requests that ask for nothing or find no functions.
#include <gtest/gtest.h>

#include <vector>

#include "module/model/containment.h"
#include "module/model/post_parse.h"
#include "tests/names/model_fixture.h"

namespace {

using names_test::FunctionDef;
using names_test::SpecFixture;
using List = std::vector<int32_t>;

// Owns the four result arrays of one request. The request keeps raw pointers into them, so a copy
// of this object or a resized vector would leave it pointing at the wrong memory.
struct Lists {
  std::vector<int32_t> contained_by_counts, contains_counts;
  std::vector<int32_t*> contained_by, contains;
  ContainmentRequest request{};

  // Reads function_count, so it has to be built after finish(), and after the intercept removal
  // where a test does one. The request borrows f.design, so the fixture must outlive it.
  Lists(SpecFixture& f, int32_t rule, int32_t second = 0) {
    // At least one slot, so that a design with no functions still has an element 0 to check.
    const size_t n = static_cast<size_t>(std::max(f.spec.function_count, 1));
    contained_by_counts.assign(n, 0);
    contains_counts.assign(n, 0);
    contained_by.assign(n, nullptr);
    contains.assign(n, nullptr);
    request.design = &f.design;
    request.pool = g_service_vector->global_pool;
    request.use_pool = 1;
    request.rule = rule;
    request.second_selector = second;
    request.contained_by_counts = contained_by_counts.data();
    request.contains_counts = contains_counts.data();
    request.contained_by_lists = contained_by.data();
    request.contains_lists = contains.data();
  }
  int32_t run() { return compute_effect_containment(&request); }
  // A null list reads as empty whatever its count says. The list itself carries no length; that
  // comes from the matching count.
  List contains_of(int32_t i) const {
    return contains[i] ? List(contains[i], contains[i] + contains_counts[i]) : List{};
  }
  List contained_by_of(int32_t i) const {
    return contained_by[i] ? List(contained_by[i], contained_by[i] + contained_by_counts[i]) : List{};
  }
};

class Containment : public names_test::NamesTest {};

TEST_F(Containment, InteractionContainsItsMainEffectsUnderEitherRule) {
  for (int32_t rule : {kContainVariables, kContainClass}) {
    SpecFixture f;
    const int32_t a = f.add_class({"A", {"1", "2"}, 1});
    const int32_t b = f.add_class({"B", {"1", "2"}, 1});
    // The indexes expected below follow the order of these calls: 0 is the intercept, 1 is A, 2 is
    // B, 3 is A*B and 4 is B*A.
    f.add_intercept();
    f.add_function({{a}});
    f.add_function({{b}});
    f.add_function({{a, b}});
    f.add_function({{b, a}});
    f.finish(false);
    Lists l(f, rule);
    ASSERT_EQ(l.run(), 0);
    EXPECT_EQ(l.contains_of(3), (List{1, 2}));
    EXPECT_EQ(l.contains_of(4), (List{1, 2}));  // A*B and B*A are the same effect
    EXPECT_EQ(l.contained_by_of(1), (List{3, 4}));
    // The intercept has no variables, yet it is not reported as contained in the other effects.
    EXPECT_EQ(l.contains_of(0), List{});
    EXPECT_EQ(l.contained_by_of(0), List{});
    EXPECT_EQ(l.contained_by_of(3), List{});
  }
}

TEST_F(Containment, NestedAndMixedEffects) {
  SpecFixture f;
  const int32_t a = f.add_class({"A", {"1", "2"}, 1});
  const int32_t b = f.add_class({"B", {"1", "2"}, 1});
  const int32_t c = f.add_class({"C", {"1", "2"}, 1});
  const int32_t x = f.add_other("x");
  f.add_function({{a}});             // 0
  f.add_function({{b}, {a}});        // 1  B(A)
  f.add_function({{a}, {}, {x}});    // 2  x*A
  f.add_function({{}, {}, {x}});     // 3  x
  f.add_function({{a, b}});          // 4  A*B
  f.add_function({{a, c}});          // 5  A*C
  // With the no-intercept flag, function 0 is the ordinary effect A and has to show up in the
  // lists of the others.
  f.finish(false, /*no_intercept=*/true);
  Lists l(f, kContainVariables);
  ASSERT_EQ(l.run(), 0);
  EXPECT_EQ(l.contains_of(0), List{});
  EXPECT_EQ(l.contains_of(1), (List{0}));
  // x*A holds both A (0) and x (3), so CLASS and continuous parts are each compared.
  EXPECT_EQ(l.contains_of(2), (List{0, 3}));
  EXPECT_EQ(l.contains_of(4), (List{0}));  // not B(A): same variables, relation 0
  EXPECT_EQ(l.contains_of(5), (List{0}));
  EXPECT_EQ(l.contained_by_of(0), (List{1, 2, 4, 5}));
}

TEST_F(Containment, RepeatedContinuousVariablesAndTheClassRule) {
  for (int32_t rule : {kContainVariables, kContainClass}) {
    SpecFixture f;
    const int32_t x = f.add_other("x");
    const int32_t z = f.add_other("z");
    f.add_intercept();
    f.add_function({{}, {}, {x}});
    f.add_function({{}, {}, {x, x}});
    f.add_function({{}, {}, {x, z}});
    f.finish(false);
    Lists l(f, rule);
    ASSERT_EQ(l.run(), 0);
    // Function 1 is x, 2 is x*x and 3 is x*z. None has a CLASS variable, and under the CLASS rule
    // that leaves both lists empty.
    if (rule == kContainVariables) {
      EXPECT_EQ(l.contains_of(2), (List{1}));
      EXPECT_EQ(l.contains_of(3), (List{1}));  // x*z holds x but not x*x
    } else {
      EXPECT_EQ(l.contains_of(2), List{});
      EXPECT_EQ(l.contains_of(3), List{});
    }
  }
}

TEST_F(Containment, PolynomialEffectsCountAsTheirVariablesUnlessKeptWhole) {
  for (uint8_t keep_whole : {0, 1}) {
    SpecFixture f;
    const int32_t x = f.add_other("x");
    const int32_t y = f.add_other("y");
    const int32_t p = f.add_effect("p", kEffectPolynomial, 5, {x, y});
    PolynomialOptions options{};
    options.no_separation = keep_whole;
    // The effect only points at the local options, so they have to stay alive until run() has
    // returned.
    f.effect(p).polynomial = &options;
    f.add_intercept();
    f.add_function({{}, {}, {}, {p}});
    f.add_function({{}, {}, {x}});
    f.finish(false);
    Lists l(f, kContainVariables);
    ASSERT_EQ(l.run(), 0);
    // Function 1 is the polynomial over x and y, function 2 is x alone. Taken as its variables,
    // the polynomial contains x; with no_separation set it is one unit and contains nothing.
    EXPECT_EQ(l.contains_of(1), keep_whole ? List{} : List{2}) << int(keep_whole);
  }
}

TEST_F(Containment, RequestsThatAskForNothingOrFindNoFunctions) {
  SpecFixture f;
  const int32_t a = f.add_class({"A", {"1", "2"}, 1});
  f.add_intercept();
  f.add_function({{a}});
  f.add_function({{a, a}});
  f.finish(false);
  Lists none(f, kContainNone, 0);
  // A marker value: if it is still 77 after the run, the request returned before clearing or
  // filling the counts.
  none.contains_counts[2] = 77;
  EXPECT_EQ(none.run(), 0);
  EXPECT_EQ(none.contains_counts[2], 77);
  EXPECT_EQ(none.contains[2], nullptr);

  // The rule is still none, but the second selector is set, and the call has to succeed with that
  // as well.
  Lists backward(f, kContainNone, kContainBackward);
  EXPECT_EQ(backward.run(), 0);

  SpecFixture empty;
  empty.finish(false, true);
  Lists l(empty, kContainVariables);
  l.contains_counts[0] = 5;
  // No functions gives -2, unlike the 0 of a request that asks for nothing. The marker 5 shows
  // that the counts are left alone here too.
  EXPECT_EQ(l.run(), -2);
  EXPECT_EQ(l.contains_counts[0], 5);
}

TEST_F(Containment, AfterInterceptRemovalTheFirstEffectTakesPart) {
  SpecFixture f;
  const int32_t a = f.add_class({"A", {"1", "2"}, 1});
  const int32_t b = f.add_class({"B", {"1", "2"}, 1});
  f.add_intercept();
  f.add_function({{a}});
  f.add_function({{a, b}});
  f.finish(false);
  // The removal moves each remaining function down by one: A becomes 0 and A*B becomes 1. Index 0
  // must then no longer be treated as an intercept.
  remove_intercept_function(&f.spec);
  Lists l(f, kContainClass);
  ASSERT_EQ(l.run(), 0);
  EXPECT_EQ(l.contains_of(1), (List{0}));
  EXPECT_EQ(l.contained_by_of(0), (List{1}));
}

TEST_F(Containment, ResultListsFromAnAllocator) {
  // Derives from the allocator type so that the callback, which gets only the base pointer, can
  // cast back to reach the counter and the blocks. The blocks own the result lists, so the
  // allocator must outlive every read of them.
  struct Counting : ContainmentAllocator {
    int calls = 0;
    std::vector<std::vector<int32_t>> blocks;
  } allocator;
  // The size arrives in bytes and is divided by 4 to count int32_t elements. The lambda captures
  // nothing, since its state comes in through self.
  allocator.allocate = [](ContainmentAllocator* self, int64_t size, int32_t) -> void* {
    auto* c = static_cast<Counting*>(self);
    ++c->calls;
    c->blocks.emplace_back(static_cast<size_t>(size / 4));
    return c->blocks.back().data();
  };
  allocator.blocks.reserve(8);
  SpecFixture f;
  const int32_t a = f.add_class({"A", {"1", "2"}, 1});
  const int32_t b = f.add_class({"B", {"1", "2"}, 1});
  f.add_function({{a}});
  f.add_function({{a, b}});
  f.finish(false, true);
  Lists l(f, kContainVariables);
  // The constructor chose the pool, so this has to be switched off for the allocator to be used.
  l.request.use_pool = 0;
  l.request.allocator = &allocator;
  ASSERT_EQ(l.run(), 0);
  EXPECT_EQ(allocator.calls, 2);
  EXPECT_EQ(l.contains_of(1), (List{0}));
}

}  // namespace
