// The arithmetic exceptions that the module's checked routines and guarded
// BLAS calls report, and the catalogue messages that say what failed: both
// the host's exception service and the module's own report (while one BY
// group is analysed) log the same ERROR and NOTE.
#pragma once
#include <cstdint>

inline constexpr uint32_t kExceptionFloatOverflow = 0xC0000091u;
inline constexpr uint32_t kExceptionFloatDivideByZero = 0xC000008Eu;
inline constexpr uint32_t kExceptionFloatInvalid = 0xC0000090u;
inline constexpr uint32_t kExceptionNegativeBase = 0xE0000001u;

// Catalogue 372: the ERROR of each exception, then the NOTE that names the
// exception and the routine ("The computation that failed: <what> in
// <routine> (exception 0x...)").
inline constexpr int32_t kArithmeticFaultCatalogue = 372;
inline constexpr int32_t kArithmeticFaultNote = 4915;

struct ArithmeticFaultMessage {
  int32_t error;     // the ERROR's number
  const char* what;  // the exception in the NOTE's words
};

constexpr ArithmeticFaultMessage arithmetic_fault_message(uint32_t code) {
  switch (code) {
    case kExceptionFloatOverflow: return {4910, "floating-point overflow"};
    case kExceptionFloatDivideByZero: return {4911, "floating-point division by zero"};
    case kExceptionFloatInvalid: return {4912, "invalid floating-point operation"};
    case kExceptionNegativeBase: return {4913, "negative base raised to a non-integer power"};
    default: return {4914, "arithmetic exception"};
  }
}
