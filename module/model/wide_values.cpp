// The step's memory budget against the CLASS values held at their full
// widths: the need they make and the refusal that comes before the level
// lists and the observation store are made.
#include "module/model/wide_values.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "module/frame/host_access.h"

namespace {

// The larger of formatted and stored width, where anything but a character variable stores 8
// bytes. A numeric variable formatted to 5 characters therefore counts 8.
int64_t full_width(const DesignVariable& v) {
  const int64_t raw = v.descriptor == nullptr ? 0 : v.descriptor->type == 2 ? v.descriptor->length : 8;
  return std::max<int64_t>({v.formatted_width, raw, 0});
}

}  // namespace

double class_value_bytes(const DesignSpec* spec, const int32_t* level_counts, int32_t* widest) {
  double bytes = 0;
  *widest = -1;
  for (int32_t j = 0; j < spec->class_count; ++j) {
    const DesignVariable& v = spec->classes[j];
    const int32_t levels = std::max(level_counts != nullptr ? level_counts[j] : v.level_count, 1);
    const auto width = static_cast<double>(full_width(v));
    // Three levels at width 100 add (1 * 3 + 6) * 100 = 900 bytes.
    bytes += (kTextCopiesPerLevel * levels + kTextCopiesPerVariable) * width;
    // The strict comparison keeps the first of several equally wide variables.
    if (*widest < 0 || full_width(v) > full_width(spec->classes[*widest])) *widest = j;
  }
  return bytes;
}

double about_megabytes(double bytes) {
  const double mb = bytes / 1048576.0;
  // Written as a negation so that NaN gives 0 too, and the logarithm below sees positive values
  // only.
  if (!(mb > 0)) return 0;
  if (mb >= 100) return std::ceil(mb);
  const double scale = std::pow(10.0, std::floor(std::log10(mb)) - 1);
  // For 2.34 the scale is 0.1, and 23.4 rounds up to 24, giving 2.4. The small subtraction stops
  // rounding noise from lifting an exact 2.3 to 2.4.
  return std::ceil(mb / scale - 1e-9) * scale;
}

double limit_megabytes(double kilobytes) {
  const double mb = kilobytes / 1024.0;
  if (!(mb > 0)) return 0;
  if (mb >= 100) return std::floor(mb);
  const double scale = std::pow(10.0, std::floor(std::log10(mb)) - 1);
  // Here 2.38 becomes 2.3; the small addition keeps an exact 2.3 from dropping to 2.2.
  return std::floor(mb / scale + 1e-9) * scale;
}

bool wide_class_values_refused(const DesignSpec* spec, const int32_t* level_counts) {
  if (spec == nullptr || !has_wide_class_value(spec)) return false;
  int64_t budget = 0;
  if (host_get_memory_limit(&budget, 0) < 0) return false;
  int32_t widest = -1;
  // Stands in for the counts before the data pass, so that class_value_bytes doesn't fall back on
  // the variables' own `level_count`.
  const std::vector<int32_t> one_each(static_cast<size_t>(std::max(spec->class_count, 0)), 1);
  const double need = class_value_bytes(spec, level_counts != nullptr ? level_counts : one_each.data(), &widest);
  // The budget is in kilobytes and the need in bytes. A need exactly equal to the budget is
  // accepted.
  if (widest < 0 || need <= 1024.0 * static_cast<double>(budget)) return false;
  const DesignVariable& v = spec->classes[widest];
  const int32_t name_length = v.descriptor != nullptr ? v.descriptor->name_length : 0;
  const char* name = v.descriptor != nullptr ? v.descriptor->name : "";
  const auto width = static_cast<int32_t>(full_width(v));
  // The message number tells the two moments apart: 4011 once levels are counted, 4970 before.
  host_issue_message(372, level_counts != nullptr ? 4011 : 4970, name_length, name, width, about_megabytes(need),
                     static_cast<double>(budget) / 1024.0);
  return true;
}
