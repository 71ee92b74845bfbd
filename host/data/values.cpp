// Values of the data layer: the missing-value encoding, the byte-comparable
// key form shared by BY groups and the sort, formats and formatted values.
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/data/model.h"

namespace host::data {

// Packs a missing-value class into the bits of a NaN, turns doubles into integers whose order is
// the sort order, and handles formats and the text of numbers. missing_value stores the class
// character's code inverted in bits 40 to 47, so '.' (0x2E) gives 0xFFFFD10000000000.
// missing_class undoes this, and comparable_bits relies on the inversion to place missing values
// below every number, in the order of their codes. formatted_value fills a fixed width, while
// number_text takes the length it needs.
double missing_value(char cls) {
  uint8_t code = cls == '_' ? 0x2D : cls == '.' ? 0x2E : static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(cls)));
  uint64_t bits = 0xFFFF000000000000ull | (static_cast<uint64_t>(static_cast<uint8_t>(~code)) << 40);
  return std::bit_cast<double>(bits);
}

// An exponent of all ones marks every NaN and infinity, so an infinite value counts as missing
// too.
bool is_missing(double value) {
  return (std::bit_cast<uint64_t>(value) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

char missing_class(double value) {
  if (!is_missing(value)) return 0;
  uint8_t code = static_cast<uint8_t>(~(std::bit_cast<uint64_t>(value) >> 40));
  if (code == 0x2D) return '_';
  if (code >= 'A' && code <= 'Z') return static_cast<char>(code);
  return '.';   // the ordinary class, and any NaN or infinity that is not ours
}

// Codes run up from kScaledMissing: '.' is +0, '_' is +1, 'A' is +2 and 'Z' is +27. Whatever is
// not missing gets the negative-zero code, so an ordinary number would lose its value here.
int32_t scaled_special_code(double value) {
  if (!is_missing(value)) return kScaledNegativeZero;
  const char c = missing_class(value);
  return kScaledMissing + (c == '.' ? 0 : c == '_' ? 1 : 2 + (c - 'A'));
}

double scaled_special_value(int32_t code) {
  if (code == kScaledNegativeZero) return -0.0;
  const int32_t k = code - kScaledMissing;
  return missing_value(k == 0 ? '.' : k == 1 ? '_' : static_cast<char>('A' + (k - 2)));
}

// The result is written only on success. The text .a is read as class A; a letter without its
// period is refused.
bool parse_missing_token(std::string_view text, double* value) {
  if (text.empty() || text == ".") {
    *value = missing_value('.');
    return true;
  }
  if (text.size() == 2 && text[0] == '.') {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    if (c == '_' || (c >= 'A' && c <= 'Z')) {
      *value = missing_value(c);
      return true;
    }
  }
  return false;
}

std::string missing_token(double value) {
  char c = missing_class(value);
  if (c == '.' || c == 0) return ".";
  return std::string(".") + c;
}

uint64_t comparable_bits(double value) {
  if (value == 0) value = 0;   // -0 and +0 are one value
  uint64_t bits = std::bit_cast<uint64_t>(value);
  // Negative numbers are inverted so that larger magnitudes come lower; the others get the top bit
  // set, which lifts them above. Hence '.' gives 0x00002EFFFFFFFFFF, -1 gives 0x400FFFFFFFFFFFFF,
  // 0 gives 0x8000000000000000 and 1 gives 0xBFF0000000000000.
  return (bits >> 63) ? ~bits : bits ^ 0x8000000000000000ull;
}

// Fills a local Format, so the caller's one is untouched on false. The text $char10. gives name $
// and width 10; 8.2 gives an empty name, width 8 and 2 decimals.
bool parse_format(std::string_view text, Format* format) {
  Format f;
  size_t i = 0;
  if (i < text.size() && text[i] == '$') f.name = "$", ++i;
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
    f.name += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
  if (f.name == "$CHAR") f.name = "$";
  size_t digits = i;
  // Digits beyond the largest width are counted without growing the number,
  // so that a long run of digits is refused rather than overflowing.
  auto digits_to = [&](int32_t* to) {
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      *to = std::min<int32_t>(*to * 10 + (text[i++] - '0'), 1000000);
    }
  };
  digits_to(&f.width);
  if (i == digits && f.name.empty()) return false;
  if (i >= text.size() || text[i] != '.') return false;   // a format ends with its period
  ++i;
  digits_to(&f.decimals);
  if (i != text.size() || f.width > 32767 || f.decimals > 99) return false;
  if (f.name != "" && f.name != "$" && f.name != "F" && f.name != "BEST" && f.name != "E") return false;
  if (f.name == "$" && f.decimals != 0) return false;
  *format = f;
  return true;
}

std::string format_text(const Format& format) {
  if (!format.present()) return "";
  std::string s = format.name;
  if (format.width > 0) s += std::to_string(format.width);
  s += '.';
  if (format.decimals > 0) s += std::to_string(format.decimals);
  return s;
}

namespace {

// "1.5e-07" -> "1.5E-7": the exponent as short as it can be.
std::string tidy_exponent(std::string s) {
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  // atoi drops the plus sign and leading zeros, so e+06 becomes E6.
  int exp = std::atoi(s.c_str() + e + 1);
  return mant + "E" + std::to_string(exp);
}

std::string pad_left(const std::string& s, int32_t width) {
  if (static_cast<int32_t>(s.size()) >= width) return s;
  return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

}  // namespace

std::string best_text(double value, int32_t width) {
  if (width <= 0) return "";
  if (value == 0) return "0";
  char buf[64];
  if (std::fabs(value) < 1e15 && value == std::floor(value)) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
    if (static_cast<int32_t>(std::strlen(buf)) <= width) return buf;
  }
  // Digits are given up one at a time until the text fits: 1234567 in width 6 ends as 1.23E6. If
  // even one digit does not fit, asterisks fill the width.
  for (int precision = 15; precision >= 1; --precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    std::string s = tidy_exponent(buf);
    if (static_cast<int32_t>(s.size()) <= width) return s;
  }
  return std::string(static_cast<size_t>(width), '*');
}

int32_t formatted_width(const Variable& variable) {
  if (variable.format.width > 0) return variable.format.width;
  if (variable.type == kVarCharacter) return variable.length;
  return 12;
}

std::string formatted_value(const Variable& variable, const Value& value, int32_t width) {
  if (width <= 0) return "";
  std::string text;
  if (variable.type == kVarCharacter) {
    text = value.text;
    text.resize(static_cast<size_t>(width), ' ');
    return text;
  }
  const Format& f = variable.format;
  // The number is right-aligned in w, then blanks fill up to width: 3.14159 as F8.2 in a width of
  // 12 becomes four blanks, 3.14 and four blanks.
  int32_t w = f.width > 0 ? std::min(f.width, width) : width;
  double v = value.number;
  if (is_missing(v)) {
    char c = missing_class(v);
    text = std::string(1, c == 0 ? '.' : c);
  } else if (f.present() && (f.name.empty() || f.name == "F")) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", f.decimals, v);
    text = buf;
    if (static_cast<int32_t>(text.size()) > w) text = best_text(v, w);
  } else if (f.name == "E") {
    char buf[64];
    // Seven characters are kept for the sign, first digit, point and exponent: width 12 leaves 5
    // decimals, as in -1.23450E+01. A negative number with a three-digit exponent needs one more,
    // and best_text then takes over.
    int digits = std::max(0, w - 7);
    std::snprintf(buf, sizeof buf, "%.*E", digits, v);
    text = buf;
    if (static_cast<int32_t>(text.size()) > w) text = best_text(v, w);
  } else {
    text = best_text(v, w);
  }
  text = pad_left(text, w);
  text.resize(static_cast<size_t>(width), ' ');
  return text;
}

std::string number_text(double value) {
  if (is_missing(value)) return missing_token(value);
  if (value == 0) return "0";
  char buf[64];
  if (std::fabs(value) < 1e15 && value == std::floor(value)) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
  }
  // The shortest text that reads back as the same double.
  double a = std::fabs(value);
  // Plain notation is kept to moderate sizes: 0.1 stays 0.1, while 0.0000001 gives 1e-07.
  auto fmt = (a >= 1e-5 && a < 1e15) ? std::chars_format::fixed : std::chars_format::scientific;
  auto r = std::to_chars(buf, buf + sizeof buf, value, fmt);
  return std::string(buf, r.ptr);
}

}  // namespace host::data
