// Small helpers of the effect and calibration plots: blank-trimmed texts.
#pragma once
#include <cstdint>
#include <string>


namespace effect_support {

inline std::string trimmed(const char* text, int32_t length) {
  if (!text) return {};
  int32_t a = 0, b = length;
  while (a < b && text[a] == ' ') ++a;
  while (b > a && text[b - 1] == ' ') --b;
  return std::string(text + a, static_cast<size_t>(b - a));
}


}  // namespace effect_support
