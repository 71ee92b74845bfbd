// Small helpers of the effect and calibration plots: blank-trimmed texts and
// the mode in which their passes read the BY group's observations again.
#pragma once
#include <cstdint>
#include <string>

#include "module/data/fit_fields.h"

namespace effect_support {

inline std::string trimmed(const char* text, int32_t length) {
  if (!text) return {};
  int32_t a = 0, b = length;
  while (a < b && text[a] == ' ') ++a;
  while (b > a && text[b - 1] == ' ') --b;
  return std::string(text + a, static_cast<size_t>(b - a));
}

// For the life of the object the readers give every observation its design
// row, with the weight alone in the weight slot.
class ObservationRereading {
 public:
  explicit ObservationRereading(FitFields& f)
      : f_(f), mode_(f.reader_mode), fill_(f.zero_fill), times_(f.weight_times_frequency) {
    f.reader_mode = 1;
    f.zero_fill = 1;
    f.weight_times_frequency = 0;
  }
  ~ObservationRereading() {
    f_.reader_mode = mode_;
    f_.zero_fill = fill_;
    f_.weight_times_frequency = times_;
  }
  ObservationRereading(const ObservationRereading&) = delete;
  ObservationRereading& operator=(const ObservationRereading&) = delete;

 private:
  FitFields& f_;
  int32_t mode_;
  uint8_t fill_, times_;
};

}  // namespace effect_support
