// Arithmetic exceptions of the checked exponential and power and of the
// guarded BLAS calls. Outside the analysis of a BY group the host reports
// one and stops the step. While a group is analysed (its fit, selection
// refits, post-fit statistics and output rows) the same ERROR and NOTE are
// logged and the analysis unwinds to the BY-group loop, which ends that
// group alone and goes on with the next.
#pragma once
#include <cstdint>

#include "platform/arithmetic_exception.h"

// Thrown on the step's thread inside a GroupFaultScope; caught only by the
// BY-group loop.
struct GroupArithmeticFault {
  uint32_t code;
};

// Reports the exception `code` raised in the routine `where`.
void report_arithmetic_fault(uint32_t code, const char* where);

// Marks the analysis of one BY group on the calling thread, for as long as
// it lives. Worker threads never see it: a fault there keeps the host's stop.
class GroupFaultScope {
 public:
  GroupFaultScope();
  ~GroupFaultScope();
  GroupFaultScope(const GroupFaultScope&) = delete;
  GroupFaultScope& operator=(const GroupFaultScope&) = delete;
};

// Sets a field for the life of the object and then puts back what it held,
// also when a fault unwinds the group's analysis past it (a field the next
// group reads must not keep a passing value).
template <class T>
class ScopedSetting {
 public:
  ScopedSetting(T& field, T value) : field_(field), saved_(field) { field_ = value; }
  ~ScopedSetting() { field_ = saved_; }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  T& field_;
  T saved_;
};
