// CSV data sets and their sidecar: reading (with the checks a statistician
// needs: every problem named by file, line and column) and atomic writing.
//
// Sidecar name.csv.meta, one attribute per line, "key=value":
//   memtype=PELKAMOD        label=Data set label
//   created=2026-12-18T06:40:12Z (the writer's creation date-time, UTC)
//   var.X.type=num|char     var.X.length=8     var.X.format=8.3
//   var.X.label=Label of X
// Blank lines and lines starting with "#" are ignored.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "host/data/model.h"
#include "host/files.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/options/options.h"
#include "host/pool/pool.h"
#include "host/text.h"

namespace host::data {
namespace {

using host::text::upper;
using host::text::rtrim;

// Fields keep a carriage return; only blanks and tabs are trimmed.
std::string trim(std::string_view s) { return host::text::trim(s, " \t"); }


std::string where(const std::string& path, int64_t line, int64_t column) {
  std::string s = "File " + path + ", line " + std::to_string(line);
  if (column > 0) s += ", column " + std::to_string(column);
  return s + ": ";
}

// The error for a header line that holds no comma outside quotes but does
// hold semicolons or tabs; empty for any other header.
std::string foreign_delimiter_error(const std::string& path, std::string_view text) {
  int64_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    else if (quoted) continue;
    else if (c == '\n') break;
    else if (c == ',') ++commas;
    else if (c == ';') ++semicolons;
    else if (c == '\t') ++tabs;
  }
  if (commas > 0 || (semicolons == 0 && tabs == 0)) return {};
  const bool semi = semicolons >= tabs;
  const int64_t count = semi ? semicolons : tabs;
  return where(path, 1, 0) + "the header has no comma but " + std::to_string(count) + (semi ? " semicolon" : " tab") +
         (count == 1 ? "" : "s") + ": the file looks " + (semi ? "semicolon" : "tab") +
         "-separated" + (semi ? " (as R's write.csv2 writes)" : "") +
         ". vrel reads comma-separated files: write the data with R's write.csv or pandas' to_csv.";
}

// Blanks and tabs around a field, as a view.
std::string_view trim_view(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// What a numeric field holds.
enum class NumberKind { kNumber, kMissing, kOutOfRange, kText };

// Powers of ten as integers, up to the most decimals of a scaled column.
constexpr int64_t kIntegerPowersOfTen[kScaledMostDecimals + 1] = {1,      10,      100,      1000,      10000,
                                                                   100000, 1000000, 10000000, 100000000, 1000000000};

// Reads a plain decimal from p on: an optional sign, digits with at most
// one point (at least one digit), an optional exponent. Gives the end of the
// number, or null when the text is not of that form or its value cannot be
// had exactly here: a mantissa of at most 19 significant digits and 2^53,
// scaled by a power of ten from 1e-22 to 1e22, is exact in a double and so
// is the power, and one multiplication or division rounds the product
// correctly; everything else is left to std::from_chars, which gives the
// same value for every text taken here.
struct Decimal {
  uint64_t mantissa = 0;
  int scale = 0;   // the power of ten the mantissa is scaled by
  bool negative = false;
};

// Eight characters as a word, the first in the lowest byte.
inline uint64_t load_eight(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The value of the first n (1..8) digits of a word.
inline uint64_t digits_value(uint64_t word, int n) {
  uint64_t v = (word - 0x3030303030303030ull) << (8 * (8 - n));   // zeros in front
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFull) * 0x000F424000000064ull) +
       (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >> 32;
  return v;
}

// The digits of a number with `whole` digits before a point and `fraction`
// after it (each at most eight, together at least one; no point when
// fraction is 0), from q on, as one integer. When the digits and the point
// lie in one word, the digits after the point are moved over it and all
// read at once. Eight characters from q on (sixteen for more than seven
// digits) must be readable.
inline uint64_t decimal_mantissa(const char* q, int whole, int fraction) {
  if (whole + fraction <= 7) {
    const uint64_t word = load_eight(q);
    const uint64_t before = (uint64_t{1} << (8 * whole)) - 1;   // the bytes before the point
    return digits_value((word & before) | ((word >> 8) & ~before), whole + fraction);
  }
  uint64_t mantissa = whole > 0 ? digits_value(load_eight(q), whole) : 0;
  if (fraction > 0)
    mantissa = mantissa * static_cast<uint64_t>(kIntegerPowersOfTen[fraction]) + digits_value(load_eight(q + whole + 1), fraction);
  return mantissa;
}

inline const char* read_decimal(const char* p, const char* end, Decimal* out) {
  // The common form, up to eight digits on either side of a point, read
  // from one look at sixteen characters where there is room: the same
  // mantissa and scale as the character-by-character reading below.
#ifdef __SSE2__
  if (end - p >= 32) {
    const bool negative = *p == '-';
    const char* q = p + ((*p == '-' || *p == '+') ? 1 : 0);
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // c is a digit when c - '0' is below 10 unsigned, that is when
    // c - '0' - 128 is below -118 signed.
    const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(block, _mm_set1_epi8(static_cast<char>('0' + 128))),
                                         _mm_set1_epi8(-118));
    const uint32_t others = ~static_cast<uint32_t>(_mm_movemask_epi8(digit)) & 0xFFFFu;
    const auto points = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('.'))));
    if (others != 0) {
      const int whole = std::countr_zero(others);
      int stop = whole, fraction = 0;
      if ((points >> whole) & 1u) {
        const uint32_t rest = others & ~((2u << whole) - 1);
        stop = rest != 0 ? std::countr_zero(rest) : 16;
        fraction = stop - whole - 1;
      }
      if (stop < 16 && whole <= 8 && fraction <= 8 && whole + fraction > 0 && q[stop] != 'e' && q[stop] != 'E' &&
          q[stop] != '.') {
        out->mantissa = decimal_mantissa(q, whole, fraction);
        out->scale = -fraction;
        out->negative = negative;
        return q + stop;
      }
    }
  }
#endif
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  uint64_t mantissa = 0;
  int digits = 0;   // significant digits in the mantissa
  int scale = 0;
  bool any = false;
  auto digit = [&](bool fraction) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    any = true;
    ++p;
    if (fraction) --scale;
    if (mantissa == 0 && d == 0) return true;   // a leading zero
    if (digits == 19) return false;
    mantissa = mantissa * 10 + d;
    ++digits;
    return true;
  };
  while (p < end && static_cast<unsigned char>(*p) - unsigned{'0'} < 10)
    if (!digit(false)) return nullptr;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && static_cast<unsigned char>(*p) - unsigned{'0'} < 10)
      if (!digit(true)) return nullptr;
  }
  if (!any) return nullptr;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool down = false;
    if (p < end && (*p == '-' || *p == '+')) {
      down = *p == '-';
      ++p;
    }
    int exponent = 0, exponent_digits = 0;
    while (p < end && static_cast<unsigned char>(*p) - unsigned{'0'} < 10) {
      if (++exponent_digits > 4) return nullptr;
      exponent = exponent * 10 + (*p++ - '0');
    }
    if (exponent_digits == 0) return nullptr;
    scale += down ? -exponent : exponent;
  }
  if (mantissa > (uint64_t{1} << 53) || scale < -22 || scale > 22) return nullptr;
  out->mantissa = mantissa;
  out->scale = scale;
  out->negative = negative;
  return p;
}

inline double decimal_value(const Decimal& x) {
  double d = static_cast<double>(x.mantissa);
  d = x.scale < 0 ? d / kExactPowersOfTen[-x.scale] : d * kExactPowersOfTen[x.scale];
  return x.negative ? -d : d;
}

const char* plain_decimal(const char* p, const char* end, double* value) {
  Decimal x;
  p = read_decimal(p, end, &x);
  if (p != nullptr) *value = decimal_value(x);
  return p;
}

// Reads a field (already trimmed) as CSV numbers are written: a missing
// value token, or a finite number with an optional sign; inf and nan are
// texts. A number a double cannot hold (1e400, 1e-400) is out of range, so
// the column stays numeric and the value is an error rather than the whole
// column turning into text. The text is parsed once.
// An unquoted NA (what R's write.csv writes for a missing value) is missing
// too; a quoted "NA" is text.
NumberKind classify_number(std::string_view t, double* value, bool quoted = false) {
  if (!t.empty() && plain_decimal(t.data(), t.data() + t.size(), value) == t.data() + t.size())
    return NumberKind::kNumber;
  if (parse_missing_token(t, value)) return NumberKind::kMissing;
  if (t == "NA" && !quoted) {
    parse_missing_token(".", value);
    return NumberKind::kMissing;
  }
  // One sign at most: a plus is dropped for from_chars, and the text after
  // it must not bring a sign of its own ("+-1" is a text, as "--1" is).
  std::string_view v = t;
  const bool plus = !v.empty() && v[0] == '+';
  if (plus) v.remove_prefix(1);
  if (v.empty() || !(std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '.' || (v[0] == '-' && !plus)))
    return NumberKind::kText;
  double d = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  if (r.ptr != v.data() + v.size()) return NumberKind::kText;
  if (r.ec == std::errc::result_out_of_range) return NumberKind::kOutOfRange;
  if (r.ec != std::errc() || !std::isfinite(d)) return NumberKind::kText;
  *value = d;
  return NumberKind::kNumber;
}

// A field's text, without the blanks at its end. An unquoted NA is the
// missing (empty) text, as R's read.csv and pandas read it: R's write.csv
// writes a missing text so and quotes every other text; a quoted "NA"
// stays the text NA.
std::string field_text(std::string_view raw, bool quoted) {
  if (!quoted && trim_view(raw) == "NA") return std::string();
  return rtrim(raw);
}

// Whether field_text makes the field missing from an unquoted NA.
bool unquoted_na(std::string_view raw, bool quoted) { return !quoted && trim_view(raw) == "NA"; }

bool control_byte(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\r' && c != '\f' && c != '\n') || c == 0x7F; }

// A text file has no NUL bytes and no control characters but tab, CR, LF
// and form feed. Names the first other byte by line and column (columns
// counted by commas, quoted or not); empty when there is none.
std::string control_byte_error(const std::string& path, std::string_view text) {
  int64_t line = 1, column = 1;
  for (unsigned char c : text) {
    if (c == '\n') {
      ++line;
      column = 1;
      continue;
    }
    if (c == ',') ++column;
    if (control_byte(c)) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", c);
      return where(path, line, column) + "the file is not a text file (byte 0x" + b + ").";
    }
  }
  return "";
}

// One field of a record, as a view of the file or, for a quoted field with
// doubled quotes, of the scanner's scratch text.
struct Field {
  size_t begin = 0, length = 0;
  bool quoted = false;
  bool in_scratch = false;
  int64_t line = 0;
};

// Walks the records of the text one at a time, without copying fields.
// Blank lines and carriage returns follow the rules of the file format:
// an unquoted field loses one trailing CR; a CR after a closing quote is
// skipped.
class Scanner {
 public:
  Scanner(const std::string& path, std::string_view text) : path_(path), text_(text) {}

  bool at_end() const { return i_ >= text_.size(); }
  int64_t line() const { return line_; }
  // A control byte met: the caller reports the whole file's first one.
  bool saw_control() const { return saw_control_; }

  // Reads the next record into fields; false with *error on a quoting error
  // or a control byte.
  bool next(std::vector<Field>* fields, int64_t* record_line, std::string* error) {
    fields->clear();
    scratch_.clear();
    *record_line = line_;
    const size_t n = text_.size();
    const char* t = text_.data();
    for (;;) {
      Field f;
      f.line = line_;
      const int64_t column = static_cast<int64_t>(fields->size()) + 1;
      if (i_ < n && t[i_] == '"') {
        f.quoted = true;
        const int64_t open_line = line_;
        ++i_;
        f.begin = i_;
        bool closed = false;
        while (i_ < n) {
          const char c = t[i_];
          if (c == '"') {
            if (i_ + 1 < n && t[i_ + 1] == '"') {
              if (!f.in_scratch) {
                f.in_scratch = true;
                const size_t from = f.begin;
                f.begin = scratch_.size();
                scratch_.append(t + from, i_ - from);
              }
              scratch_ += '"';
              i_ += 2;
              continue;
            }
            ++i_;
            closed = true;
            break;
          }
          if (control_byte(static_cast<unsigned char>(c))) return control(error);
          if (c == '\n') ++line_;
          if (f.in_scratch) scratch_ += c;
          ++i_;
        }
        if (!closed) {
          *error = where(path_, open_line, column) + "a quoted field is not terminated.";
          return false;
        }
        f.length = f.in_scratch ? scratch_.size() - f.begin : i_ - 1 - f.begin;
        if (i_ < n && t[i_] != ',' && t[i_] != '\n' && t[i_] != '\r') {
          *error = where(path_, line_, column) + "unexpected text after a closing quote.";
          return false;
        }
      } else {
        f.begin = i_;
        while (i_ < n) {
          const char c = t[i_];
          if (c == ',' || c == '\n') break;
          if (c == '"') {
            *error = where(path_, line_, column) + "a quote inside an unquoted field.";
            return false;
          }
          if (control_byte(static_cast<unsigned char>(c))) return control(error);
          ++i_;
        }
        f.length = i_ - f.begin;
        if (f.length > 0 && t[i_ - 1] == '\r') --f.length;
      }
      fields->push_back(f);
      if (i_ < n && t[i_] == '\r') ++i_;
      if (i_ >= n) return true;
      if (t[i_] == ',') {
        ++i_;
      } else if (t[i_] == '\n') {
        ++i_;
        ++line_;
        return true;
      }
    }
  }

  std::string_view text_of(const Field& f) const {
    return f.in_scratch ? std::string_view(scratch_).substr(f.begin, f.length) : text_.substr(f.begin, f.length);
  }

 private:
  bool control(std::string* error) {
    saw_control_ = true;
    *error = control_byte_error(path_, text_);
    return false;
  }

  const std::string& path_;
  std::string_view text_;
  size_t i_ = 0;
  int64_t line_ = 1;
  bool saw_control_ = false;
  std::string scratch_;
};

struct SidecarVar {
  std::string type, label, format;
  int32_t length = 0;
  int64_t line = 0;
  int64_t label_line = 0;
};

// The NOTE for a label of the sidecar longer than the procedure shows, as
// for a label of the program.
void note_label_held_shorter(const std::string& at, const std::string& whose) {
  host::log::write(host::log::kNote, 0, 0,
                   at + "the label of " + whose + " is shown in its first " + std::to_string(kShownLabelBytes) +
                       " bytes: a label holds no more.");
}

// A data set's creation date-time as its writer records it in the sidecar,
// in whole seconds of UTC ("created=2026-12-18T06:40:12Z"): the date a
// reader takes, whatever the CSV's own times say after a copy, a touch or
// an archive's restore.
std::string created_text(double seconds) {
  const auto whole = static_cast<int64_t>(std::floor(seconds));
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{whole}});
  const std::chrono::year_month_day date{days};
  const int64_t in_day = whole - static_cast<int64_t>(days.time_since_epoch().count()) * 86400;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return text;
}

// The seconds of a recorded creation date-time; false when the text is
// not one.
bool created_seconds(const std::string& text, double* seconds) {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char z = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c%n", &year, &month, &day, &hour, &minute, &second, &z,
                  &used) != 7 ||
      z != 'Z' || static_cast<size_t>(used) != text.size() || hour > 23 || minute > 59 || second > 59)
    return false;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) return false;
  const auto days = std::chrono::sys_days{date}.time_since_epoch().count();
  *seconds = static_cast<double>(static_cast<int64_t>(days) * 86400 + hour * 3600 + minute * 60 + second);
  return true;
}

// A CSV without a recorded creation date-time counts as created when the
// run began: one time for every such data set of the run, so that two
// reads of one file agree.
double run_began() {
  static const double began =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return began;
}

// The sidecar's text was read beside the data set (see open_pair).
bool read_sidecar(const std::string& path, const host::files::PairReading& pair, DataSet* ds,
                  std::map<std::string, SidecarVar>* vars, std::string* error) {
  if (!pair.second_read) {
    if (pair.second_missing) return true;   // no sidecar: nothing to add
    *error = "File " + path + " " + pair.second_why + ".";
    return false;
  }
  // A NUL byte is no character of a text file: a label holding one would
  // be cut there by any reader that takes it for the text's end.
  if (const size_t nul = pair.second_text.find('\0'); nul != std::string::npos) {
    const size_t start = pair.second_text.rfind('\n', nul);
    const auto line = static_cast<int64_t>(std::count(pair.second_text.begin(), pair.second_text.begin() + static_cast<std::ptrdiff_t>(nul), '\n')) + 1;
    const auto column = static_cast<int64_t>(start == std::string::npos ? nul + 1 : nul - start);
    *error = where(path, line, column) + "the file is not a text file (byte 0x00).";
    return false;
  }
  std::istringstream in(pair.second_text);
  std::string line;
  int64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line).empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = where(path, number, 0) + "expected key=value.";
      return false;
    }
    // A variable's name may hold "=" (VALIDVARNAME=ANY): its key ends at
    // the first "=" after an attribute's name.
    if (upper(line.substr(0, 4)) == "VAR.")
      for (size_t e = eq; e != std::string::npos; e = line.find('=', e + 1)) {
        const std::string attr = upper(trim(std::string_view(line).substr(0, e)));
        const size_t dot = attr.rfind('.');
        const std::string_view a = std::string_view(attr).substr(dot + 1);
        if (dot > 3 && (a == "TYPE" || a == "LENGTH" || a == "FORMAT" || a == "LABEL")) {
          eq = e;
          break;
        }
      }
    std::string key = trim(std::string_view(line).substr(0, eq));
    std::string value = line.substr(eq + 1);
    std::string ukey = upper(key);
    if (ukey == "MEMTYPE") {
      ds->member_type = upper(trim(value));
    } else if (ukey == "CREATED") {
      if (!created_seconds(trim(value), &ds->created)) {
        *error = where(path, number, 0) + "the creation date-time must be written as 2026-12-18T06:40:12Z.";
        return false;
      }
    } else if (ukey == "LABEL") {
      ds->label = value;
      if (value.size() > kShownLabelBytes) note_label_held_shorter(where(path, number, 0), "the data set");
    } else if (ukey.rfind("VAR.", 0) == 0 && ukey.find('.', 4) != std::string::npos) {
      size_t dot = ukey.rfind('.');
      std::string name = ukey.substr(4, dot - 4);
      std::string attr = ukey.substr(dot + 1);
      SidecarVar& v = (*vars)[name];
      v.line = number;
      if (attr == "TYPE") {
        v.type = upper(trim(value));
        if (v.type != "NUM" && v.type != "CHAR") {
          *error = where(path, number, 0) + "the type of " + name + " must be num or char.";
          return false;
        }
      } else if (attr == "LENGTH") {
        std::string t = trim(value);
        int32_t len = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), len);
        // Any length the reader itself would infer from a value is taken,
        // so that a data set written with a long text reads back.
        if (r.ec != std::errc() || r.ptr != t.data() + t.size() || len < 1) {
          *error = where(path, number, 0) + "the length of " + name + " must be a whole number from 1 to " +
                   std::to_string(INT32_MAX) + ".";
          return false;
        }
        v.length = len;
      } else if (attr == "FORMAT") {
        v.format = trim(value);
        Format f;
        if (!v.format.empty() && !parse_format(v.format, &f)) {
          *error = where(path, number, 0) + "\"" + v.format + "\" is not a format this host knows.";
          return false;
        }
      } else if (attr == "LABEL") {
        v.label = value;
        v.label_line = number;
      } else {
        *error = where(path, number, 0) + "unknown attribute \"" + key + "\".";
        return false;
      }
    } else {
      *error = where(path, number, 0) + "unknown attribute \"" + key + "\".";
      return false;
    }
  }
  return true;
}

}  // namespace

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return false;
  if (std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

bool any_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return false;
  // A leading blank is refused: the reader trims a header's names, so a
  // data set written with such a name could not be read back.
  if (name[0] == ' ') return false;
  for (const char c : name)
    if (control_byte(static_cast<unsigned char>(c)) || c == '\n' || c == '\r') return false;
  return true;
}

namespace {

// The first `most` bytes of a name, not cutting a UTF-8 character.
std::string cut_name(std::string_view name, size_t most) {
  if (name.size() <= most) return std::string(name);
  size_t n = most;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

// A header name as a NOTE shows it: spelled out (host::text::spelled_out),
// so that no name puts a line of its own into the log, and a very long name
// cut (its whole text would swell every report).
std::string name_for_note(std::string_view name) {
  constexpr size_t kShown = 64;
  // A prefix of the name is spelled out: each byte takes at most 6 when shown.
  const std::string head = cut_name(name, kShown);
  const std::string shown = host::text::spelled_out(head);
  if (head.size() == name.size() && shown.size() <= kShown) return shown;
  return cut_name(shown, kShown - 4) + "... (" + std::to_string(name.size()) + " bytes)";
}

// A name as a variable can have it: cut to the longest name and, unless
// any name is allowed, every character other than a letter, a digit or _
// (a UTF-8 character counting as one) made _, with _ before a leading
// digit; any name has only its control characters made _.
std::string legal_name(std::string_view name, bool any) {
  if (any) {
    std::string kept(name);
    for (char& c : kept)
      if (control_byte(static_cast<unsigned char>(c)) || c == '\n' || c == '\r') c = '_';
    return cut_name(kept, kLongestName);
  }
  std::string legal;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80 && (c & 0xC0) == 0x80 && i > 0 && static_cast<unsigned char>(name[i - 1]) >= 0x80) continue;
    legal += c < 0x80 && (std::isalnum(c) != 0 || c == '_') ? static_cast<char>(c) : '_';
  }
  if (std::isdigit(static_cast<unsigned char>(legal[0])) != 0) legal.insert(legal.begin(), '_');
  return cut_name(legal, kLongestName);
}

// Whether a text reads as a date or a time as spreadsheets, R and pandas
// write them: 2020-01-05 or 2020/01/05 (a time may follow after T or a
// blank), 05/01/2020, 5.1.20 or 05-01-2020 (day, month and year in either
// order), 13:45 or 13:45:10.5.
bool reads_as_date(std::string_view t) {
  size_t i = 0;
  auto digits = [&]() {
    const size_t from = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) != 0) ++i;
    return i - from;
  };
  auto time_at = [&]() {
    const size_t hours = digits();
    if (hours < 1 || hours > 2 || i >= t.size() || t[i] != ':') return false;
    ++i;
    if (digits() != 2) return false;
    if (i < t.size() && t[i] == ':') {
      ++i;
      if (digits() != 2) return false;
      if (i < t.size() && t[i] == '.') {
        ++i;
        if (digits() == 0) return false;
      }
    }
    if (i < t.size() && t[i] == 'Z') ++i;
    return i == t.size();
  };
  if (t.find(':') != std::string_view::npos && t.find_first_of("-/.") == std::string_view::npos) return time_at();
  const size_t a = digits();
  if (i >= t.size() || (t[i] != '-' && t[i] != '/' && t[i] != '.')) return false;
  const char sep = t[i++];
  const size_t b = digits();
  if (i >= t.size() || t[i] != sep) return false;
  ++i;
  const size_t c = digits();
  const bool year_first = a == 4 && b >= 1 && b <= 2 && c >= 1 && c <= 2;
  const bool year_last = a >= 1 && a <= 2 && b >= 1 && b <= 2 && (c == 2 || c == 4);
  if (!year_first && !year_last) return false;
  if (i == t.size()) return true;
  if (t[i] != 'T' && t[i] != ' ') return false;
  ++i;
  return time_at();
}

// Whether a character column holds dates or times: its first values (a
// thousand at most, missing ones aside) all read as one.
bool reads_as_dates(const std::vector<std::string>& texts) {
  size_t seen = 0;
  for (const std::string& t : texts) {
    const std::string v = host::text::trim(t);
    if (v.empty()) continue;
    if (!reads_as_date(v)) return false;
    if (++seen == 1000) break;
  }
  return seen > 0;
}

// A column as the reader fills it: numbers while every value so far reads
// as one; the texts when the column is (or turns out to be) character.
struct ColumnFill {
  bool character = false;        // declared or found to be character
  bool declared_numeric = false; // the sidecar says num: a text is an error
  bool collect_texts = false;
  NumberColumn numbers;
  // The parallel reader keeps numbers as scaled decimals (see Column) while
  // every value is one; scale_failed (set by any chunk's thread) sends the
  // column back to numbers.
  bool scaled = false;
  ScaledColumn scaled_values;
  int32_t decimals = 0;
  uint8_t scale_failed = 0;
  std::vector<std::string> texts;
  std::string error;             // the first bad value of a numeric column
  std::string length_error;      // the first text longer than the declared length
  // A column found character: whether it also holds numbers, and where its
  // first text is (for the note that says why it is character).
  bool saw_number = false;
  std::string first_text;
  int64_t first_text_line = 0;
  // Texts made missing by an unquoted NA.
  int64_t na_texts = 0;
};

// The records after the header, as the data rows they make: blank lines
// are skipped between rows of several fields; with one column a blank line
// is a missing value unless only blank lines follow it.
class RowWalker {
 public:
  RowWalker(Scanner* scanner, size_t columns) : scanner_(scanner), columns_(columns) {}

  // The next data row into fields; false at the end (error empty) or on an
  // error.
  bool next(std::vector<Field>* fields, int64_t* line, std::string* error) {
    error->clear();
    if (has_pending_ && !blanks_.empty()) return blank(fields, line);
    if (has_pending_) {
      *fields = pending_;
      *line = pending_line_;
      has_pending_ = false;
      return true;
    }
    while (!scanner_->at_end()) {
      if (!scanner_->next(fields, line, error)) return false;
      const bool is_blank = fields->size() == 1 && (*fields)[0].length == 0 && !(*fields)[0].quoted;
      if (!is_blank) {
        if (blanks_.empty()) return true;
        pending_ = *fields;
        pending_line_ = *line;
        has_pending_ = true;
        return blank(fields, line);
      }
      if (columns_ == 1) blanks_.push_back(*line);
    }
    return false;  // blank lines at the end of the file are dropped
  }

 private:
  bool blank(std::vector<Field>* fields, int64_t* line) {
    fields->assign(1, Field{});
    *line = fields->back().line = blanks_.front();
    blanks_.pop_front();
    return true;
  }

  Scanner* scanner_;
  size_t columns_;
  std::deque<int64_t> blanks_;
  std::vector<Field> pending_;
  int64_t pending_line_ = 0;
  bool has_pending_ = false;
};

}  // namespace

namespace {

// The chunked reader reads chunks of about a megabyte (less when a test
// asks, so that small files take the same paths), gives each thread at least
// eight chunks' worth of rows and takes files whose rows make two threads'
// share.
size_t chunk_bytes() { return csv_chunk_bytes_for_testing != 0 ? csv_chunk_bytes_for_testing : size_t{1} << 20; }
size_t bytes_per_thread() { return 8 * chunk_bytes(); }
size_t chunked_least_bytes() { return 2 * bytes_per_thread(); }

// One piece of a large file parsed on its own thread, writing its rows
// straight into the data set's columns from row `first_row` on.
struct Chunk {
  size_t offset = 0, size = 0;   // the chunk's bytes in the file
  size_t first_row = 0;
  size_t records = 0;   // records in the chunk: room reserved for its rows
  size_t rows = 0;      // rows it holds (blank lines are not rows)
  int64_t newlines = 0;
  bool quotes = false;  // a quote anywhere: the serial reader takes the file
  bool clean = true;
  // The rows' lines are in the list of row lines: only once a blank line
  // has been met; until then row i of the chunk is on its line i + 1.
  bool lines_kept = false;
  std::vector<int32_t> decimals;   // of each scaled column over the chunk's rows
  std::vector<int64_t> na_texts;   // of each text column: unquoted NA fields
};

// Multiplies the scaled codes in [begin, end) by 10^k; false when one no
// longer fits.
bool rescale_codes(int32_t* begin, int32_t* end, int32_t k) {
  if (k == 0) return true;
  const int64_t factor = kIntegerPowersOfTen[k];
  for (int32_t* p = begin; p < end; ++p) {
    if (*p < -kScaledLargest) continue;
    const int64_t v = *p * factor;
    if (v > kScaledLargest || v < -kScaledLargest) return false;
    *p = static_cast<int32_t>(v);
  }
  return true;
}

// The code of a plain decimal in a column whose codes [begin, end) so far
// are scaled by *decimals (raised, and those codes rescaled, when the value
// has more decimals); false when the column cannot hold it as a scaled
// decimal.
inline bool scaled_code(const Decimal& x, int32_t* decimals, int32_t* begin, int32_t* end, int32_t* code) {
  if (x.mantissa == 0) {
    *code = x.negative ? kScaledNegativeZero : 0;
    return true;
  }
  if (x.scale < -*decimals) {
    if (x.scale < -kScaledMostDecimals || !rescale_codes(begin, end, -x.scale - *decimals)) return false;
    *decimals = -x.scale;
  }
  const int32_t up = *decimals + x.scale;
  if (up > kScaledMostDecimals || x.mantissa > static_cast<uint64_t>(kScaledLargest)) return false;
  const int64_t m = static_cast<int64_t>(x.mantissa) * kIntegerPowersOfTen[up];
  if (m > kScaledLargest) return false;
  *code = static_cast<int32_t>(x.negative ? -m : m);
  return true;
}

// Mapped memory of a reading thread's own, given back to the system when
// the thread is done: a thread's freed heap blocks would stay in the
// process.
class ReadBuffer {
 public:
  // Room for a chunk of the chunked reader (a megabyte and the rest of a
  // line) without growing.
  static constexpr size_t kLeastBytes = size_t{2} << 20;

  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  char* data() { return data_; }
  // Room for at least n bytes (the contents are not kept); false when the
  // memory cannot be had.
  bool reserve(size_t n) {
    if (n <= size_) return true;
    const size_t size = std::max({kLeastBytes, 2 * size_, n});
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return false;
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = static_cast<char*>(at);
    size_ = size;
    return true;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// The end of an unquoted field: the next comma or line end.
const char* field_end(const char* p, const char* end) {
  while (p < end && *p != ',' && *p != '\n') ++p;
  return p;
}

// The text of the unquoted field from p on (without a carriage return
// before its end); *q is the field's end.
std::string_view raw_field(const char* p, const char* end, const char** q) {
  *q = field_end(p, end);
  std::string_view raw(p, static_cast<size_t>(*q - p));
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

// A plain decimal that fills the field from p on (a carriage return may
// follow it): the field's end, else null.
const char* decimal_field(const char* p, const char* end, Decimal* x) {
  const char* q = read_decimal(p, end, x);
  if (q != nullptr && q < end && *q == '\r' && (q + 1 == end || q[1] == ',' || q[1] == '\n')) ++q;
  if (q != nullptr && q < end && *q != ',' && *q != '\n') q = nullptr;
  return q;
}

#ifdef __SSE2__
// The scaled code of the commonest field of a numeric column, at p: an
// optional minus sign, up to eight digits, optionally a point and up to
// eight more, ended by a comma or a line end (perhaps after a carriage
// return), with no more decimals than the column's `decimals` so far and
// room in the code. Gives the field's end (the comma or line end, which
// *row_ends tells), or null for anything else, which the general reading
// below takes. At least 32 characters must follow p. The code is the one
// scaled_code gives for what read_decimal reads.
inline const char* scaled_field_fast(const char* p, int32_t decimals, int32_t* code, bool* row_ends) {
  const bool negative = *p == '-';
  const char* q = p + (negative ? 1 : 0);
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(block, _mm_set1_epi8(static_cast<char>('0' + 128))),
                                       _mm_set1_epi8(-118));
  const uint32_t others = ~static_cast<uint32_t>(_mm_movemask_epi8(digit)) & 0xFFFFu;
  const int whole = std::countr_zero(others | 0x10000u);
  if (whole > 8) return nullptr;
  int stop = whole, fraction = 0;
  if (q[whole] == '.') {
    // The point is the first non-digit: the digits after it end at the next.
    stop = std::countr_zero((others & (others - 1)) | 0x10000u);
    fraction = stop - whole - 1;
    if (fraction > 8) return nullptr;
  }
  if (whole + fraction == 0 || fraction > decimals) return nullptr;
  const char* e = q + stop;
  char end = *e;
  if (end == '\r' && e[1] == '\n') end = *++e;
  if (end != ',' && end != '\n') return nullptr;
  *row_ends = end == '\n';
  const uint64_t mantissa = decimal_mantissa(q, whole, fraction);
  if (mantissa == 0) {
    *code = negative ? kScaledNegativeZero : 0;
  } else {
    if (mantissa > static_cast<uint64_t>(kScaledLargest)) return nullptr;
    const int64_t m = static_cast<int64_t>(mantissa) * kIntegerPowersOfTen[decimals - fraction];
    if (m > kScaledLargest) return nullptr;
    *code = static_cast<int32_t>(negative ? -m : m);
  }
  return e;
}
#endif

// The line ends in the text and whether it holds a quote, in one pass.
// Each 16 bytes add their line ends to byte counters, which are summed
// before they can overflow.
size_t line_ends_and_quote(std::string_view text, bool* quote) {
  const char* p = text.data();
  const char* const end = p + text.size();
  size_t count = 0;
  bool quoted = false;
#ifdef __SSE2__
  const __m128i newline = _mm_set1_epi8('\n'), quote_char = _mm_set1_epi8('"'), zero = _mm_setzero_si128();
  __m128i quotes = zero;
  while (end - p >= 64) {
    // Four line ends at most per round: 63 rounds fit a byte counter.
    __m128i counts = zero;
    for (int round = 0; round < 63 && end - p >= 64; ++round, p += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
      const __m128i ends = _mm_add_epi8(_mm_add_epi8(_mm_cmpeq_epi8(a, newline), _mm_cmpeq_epi8(b, newline)),
                                        _mm_add_epi8(_mm_cmpeq_epi8(c, newline), _mm_cmpeq_epi8(d, newline)));
      counts = _mm_sub_epi8(counts, ends);
      quotes = _mm_or_si128(quotes, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, quote_char), _mm_cmpeq_epi8(b, quote_char)),
                                                 _mm_or_si128(_mm_cmpeq_epi8(c, quote_char), _mm_cmpeq_epi8(d, quote_char))));
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
  quoted = _mm_movemask_epi8(quotes) != 0;
#endif
  for (; p < end; ++p) {
    count += *p == '\n';
    quoted = quoted || *p == '"';
  }
  *quote = quoted;
  return count;
}

// Parses a chunk of whole records. Only the plain case is taken here: no
// quotes or control bytes, rows of the header's length, numbers (or missing
// values) in the numeric columns and texts within their declared length.
// Anything else marks the chunk unclean and the caller reads the file
// serially, which names the problem exactly. A plain decimal followed by
// its field's end is read in the same pass that finds the end; other
// fields are cut out first and read as the serial reader reads them.
void parse_chunk(std::string_view text, Chunk* chunk, std::vector<ColumnFill>* columns,
                 const std::vector<const SidecarVar*>& declared, LineColumn* row_lines, std::atomic<bool>* stop) {
  const size_t ncol = columns->size();
  chunk->decimals.assign(ncol, 0);
  chunk->na_texts.assign(ncol, 0);
  // A value a scaled column cannot hold: the column goes back to numbers,
  // to be parsed again once the file has been read through, so that every
  // such column is found in one reading (its codes are not looked at).
  std::vector<uint8_t> failed(ncol, 0);
  const size_t last = chunk->first_row + chunk->records;
  size_t r = chunk->first_row;
  int64_t line = 1;   // counted from the chunk's start
  // Every column a scaled one: rows are tried a whole row at a time.
  bool all_scaled = true;
  std::vector<int32_t*> codes(ncol);
  for (size_t c = 0; c < ncol; ++c) {
    ColumnFill& col = (*columns)[c];
    all_scaled = all_scaled && col.scaled && !col.collect_texts;
    codes[c] = col.scaled_values.data();
  }
  int32_t* const decimals = chunk->decimals.data();
  // Room after a field for it to be looked at 32 characters at a time.
  constexpr ptrdiff_t kFastFieldBytes = 32;
  {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
      // A blank line (an empty field, perhaps with a carriage return) is
      // not a row.
      if (*p == '\n' || (*p == '\r' && (p + 1 == end || p[1] == '\n'))) {
        if (!chunk->lines_kept) {
          for (size_t i = chunk->first_row; i < r; ++i) (*row_lines)[i] = static_cast<int64_t>(i - chunk->first_row) + 1;
          chunk->lines_kept = true;
        }
        if (*p == '\r') ++p;
        if (p < end) {
          ++p;
          ++line;
        }
        continue;
      }
      if (r == last) {
        chunk->clean = false;
        return;
      }
      if (stop->load(std::memory_order_relaxed)) return;
      if (chunk->lines_kept) (*row_lines)[r] = line;
#ifdef __SSE2__
      // A row of plain decimals, all into scaled columns, in one go; the
      // first field that is anything else sends the row to the general
      // reading from its start (which writes the same codes again).
      if (all_scaled) {
        const char* f = p;
        size_t c = 0;
        for (; c < ncol && end - f >= kFastFieldBytes; ++c) {
          bool row_ends = false;
          const char* q = scaled_field_fast(f, decimals[c], &codes[c][r], &row_ends);
          if (q == nullptr || row_ends != (c + 1 == ncol)) break;
          f = q + 1;
        }
        if (c == ncol) {
          p = f;
          ++line;
          ++r;
          continue;
        }
      }
#endif
      for (size_t c = 0; c < ncol; ++c) {
        ColumnFill& col = (*columns)[c];
        const char* q = nullptr;   // the field's end: a comma, a line end or the end
        if (col.collect_texts) {
          const std::string_view raw = raw_field(p, end, &q);
          for (const char ch : raw)
            if (control_byte(static_cast<unsigned char>(ch))) {
              chunk->clean = false;
              return;
            }
          col.texts[r] = field_text(raw, false);
          if (unquoted_na(raw, false)) ++chunk->na_texts[c];
          if (declared[c] && declared[c]->length > 0 &&
              static_cast<int32_t>(col.texts[r].size()) > declared[c]->length) {
            chunk->clean = false;
            return;
          }
        } else {
          // A plain decimal that fills its field, else the field's text read
          // as the serial reader reads it.
          Decimal x;
          q = decimal_field(p, end, &x);
          const bool plain = q != nullptr;
          double value = 0;
          NumberKind kind = NumberKind::kNumber;
          if (!plain) {
            kind = classify_number(trim_view(raw_field(p, end, &q)), &value);
            if (kind != NumberKind::kNumber && kind != NumberKind::kMissing) {
              chunk->clean = false;
              return;
            }
          }
          if (!col.scaled) {
            col.numbers[r] = plain ? decimal_value(x) : value;
          } else if (kind == NumberKind::kMissing) {
            col.scaled_values[r] = scaled_special_code(value);
          } else {
            int32_t* codes = col.scaled_values.data();
            if (failed[c] == 0 &&
                (!plain || !scaled_code(x, &chunk->decimals[c], codes + chunk->first_row, codes + r, &codes[r])))
              failed[c] = 1;
          }
        }
        // The row must have exactly the header's number of fields.
        const bool row_ends = q == end || *q == '\n';
        if (row_ends != (c + 1 == ncol)) {
          chunk->clean = false;
          return;
        }
        if (q < end) {
          if (*q == '\n') ++line;
          p = q + 1;
        } else {
          p = q;
        }
      }
      ++r;
    }
  }
  chunk->rows = r - chunk->first_row;
  chunk->newlines = line - 1;
  for (size_t c = 0; c < ncol; ++c)
    if (failed[c] != 0) std::atomic_ref<uint8_t>((*columns)[c].scale_failed).store(1, std::memory_order_relaxed);
}

// Room for the records of a file's rows (size bytes from offset on),
// guessed from the line ends in windows spread over them, with a margin:
// the columns are reserved that long, and only the pages written are ever
// touched. The windows are read with pread, as the chunks are: a touch of
// the mapping can bring a whole large page-cache folio into the process.
size_t guessed_records(const host::files::InputFile& file, size_t offset, size_t size) {
  if (csv_room_guess_for_testing != 0) return csv_room_guess_for_testing;
  constexpr size_t kWindows = 16, kWindowBytes = size_t{64} << 10;
  size_t sampled = 0, newlines = 0;
  std::vector<char> window(kWindowBytes);
  const size_t step = size > kWindowBytes ? (size - kWindowBytes) / (kWindows - 1) : 0;
  for (size_t w = 0; w < kWindows && sampled < size; ++w) {
    const size_t at = w * step, len = std::min(kWindowBytes, size - at);
    if (!file.read_at(offset + at, window.data(), len)) break;
    newlines += static_cast<size_t>(std::count(window.begin(), window.begin() + static_cast<ptrdiff_t>(len), '\n'));
    sampled += len;
  }
  if (sampled == 0) return 65536;
  const double guess = static_cast<double>(size) * static_cast<double>(newlines) / static_cast<double>(sampled);
  return static_cast<size_t>(guess * 1.25) + 65536;
}

// The end (just past the line end) of the line that holds byte `at` of the
// size bytes from offset on, into *end (size when no line end follows);
// false when the file cannot be read. Looked for with pread: touching the
// mapping would bring whole page-cache folios of the file into memory.
bool line_end_from(const host::files::InputFile& file, size_t offset, size_t size, size_t at, size_t* end) {
  char block[4096];
  *end = size;
  for (; at < size;) {
    const size_t len = std::min(sizeof block, size - at);
    if (!file.read_at(offset + at, block, len)) return false;
    if (const void* nl = std::memchr(block, '\n', len)) {
      *end = at + static_cast<size_t>(static_cast<const char*>(nl) - block) + 1;
      return true;
    }
    at += len;
  }
  return true;
}

// Makes a column `capacity` long with its values unset (pages untouched
// until written), preferring huge pages.
template <typename Column>
void reserve_unset(Column* column, size_t capacity) {
  *column = Column();
  column->reserve(capacity);
  host::pool::prefer_huge_pages(column->data(), capacity * sizeof(typename Column::value_type));
  column->resize(capacity);
}

// Reads the rows of a large file in parallel, in chunks of about a megabyte
// split at line ends. A thread takes the next chunk, reads it into a buffer
// of its own, counts its records and, once the chunk before has been
// placed, places the chunk's rows after that chunk's and parses it there:
// the file is read once and the chunks' rows land in file order. The
// columns are reserved for a guessed number of records; when the records
// outrun the guess, the rest are only counted and the chunks are parsed
// again into room for all. Gives false when the file is not plain enough
// for this (quotes, a single column, or any chunk unclean); the serial
// reader then reads it.
bool read_rows_in_parallel(const host::files::InputFile& file, size_t rows_offset, int64_t first_line,
                           std::vector<ColumnFill>* columns, const std::vector<const SidecarVar*>& declared,
                           LineColumn* row_lines, bool* consecutive, size_t* rows) {
  const size_t chunk_size = chunk_bytes();
  const size_t rows_size = file.size() - rows_offset;
  if (columns->size() < 2 || rows_size < chunked_least_bytes()) return false;
  const size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({hardware, 8, rows_size / bytes_per_thread()});
  if (threads < 2) return false;
  // A chunk of the bytes from offset on, as yet unread.
  auto fresh_chunk = [](size_t offset, size_t size) {
    Chunk chunk;
    chunk.offset = offset;
    chunk.size = size;
    return chunk;
  };
  std::vector<Chunk> chunks;
  for (size_t begin = 0; begin < rows_size;) {
    size_t end = rows_size;
    if (begin + chunk_size < end && !line_end_from(file, rows_offset, rows_size, begin + chunk_size - 1, &end))
      return false;
    chunks.push_back(fresh_chunk(rows_offset + begin, end - begin));
    begin = end;
  }
  const size_t n = chunks.size();
  // Runs work(thread) on `threads` threads, this one among them. Memory
  // that runs out on any of them stops the others (through `stop`, which
  // every thread watches) and is thrown again on this thread once all have
  // ended. Each chunk is placed before anything is allocated for it, so no
  // thread waits for a chunk whose thread gave up.
  std::atomic<bool> stop{false};
  std::atomic<bool> out_of_memory{false};
  auto run = [&](auto&& work) {
    auto guarded = [&] {
      try {
        work();
      } catch (const std::bad_alloc&) {
        out_of_memory.store(true);
        stop.store(true);
      }
    };
    std::vector<std::thread> pool;
    size_t k = 1;
    try {
      for (; k < threads; ++k) pool.emplace_back(guarded);
    } catch (const std::exception&) {
      // Threads that cannot be had leave their share to the others.
    }
    guarded();
    for (std::thread& t : pool) t.join();
    if (out_of_memory.load()) throw std::bad_alloc();
  };
  size_t capacity = guessed_records(file, rows_offset, rows_size);
  // Numeric columns are first read as scaled decimals; one that meets a
  // value it cannot hold that way is read again, with every column, as
  // numbers.
  for (ColumnFill& col : *columns) col.scaled = !col.collect_texts;
  for (;;) {
    // The numbers and line numbers are left unset here: each chunk's thread
    // writes all of its rows, and only rows written are kept below. Their
    // pages are first touched by the thread that fills them.
    reserve_unset(row_lines, capacity);
    for (ColumnFill& col : *columns) {
      if (col.collect_texts) col.texts.assign(capacity, std::string());
      else if (col.scaled) reserve_unset(&col.scaled_values, capacity);
      else reserve_unset(&col.numbers, capacity);
    }
    for (Chunk& chunk : chunks) chunk = fresh_chunk(chunk.offset, chunk.size);
    // starts[k]: the first row of chunk k, -1 until the chunks before it
    // are placed. Every chunk taken is placed, whatever becomes of it, so
    // that no thread waits for a chunk nobody places.
    std::vector<std::atomic<int64_t>> starts(n + 1);
    for (auto& start : starts) start.store(-1, std::memory_order_relaxed);
    starts[0].store(0, std::memory_order_relaxed);
    std::atomic<size_t> next{0};
    stop.store(false);                  // a chunk is not plain: the serial reader takes the file
    std::atomic<bool> outrun{false};    // the records outran the room
    run([&] {
      ReadBuffer buffer;
      for (;;) {
        if (stop.load(std::memory_order_relaxed)) return;
        const size_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= n) return;
        Chunk& chunk = chunks[k];
        const bool read = buffer.reserve(chunk.size) && file.read_at(chunk.offset, buffer.data(), chunk.size);
        const std::string_view text(buffer.data(), read ? chunk.size : 0);
        if (!read) chunk.clean = false;
        const size_t newlines = line_ends_and_quote(text, &chunk.quotes);
        chunk.records = newlines + (!text.empty() && text.back() != '\n');
        int64_t start = starts[k].load(std::memory_order_acquire);
        while (start < 0) {
          starts[k].wait(start, std::memory_order_acquire);
          start = starts[k].load(std::memory_order_acquire);
        }
        starts[k + 1].store(start + static_cast<int64_t>(chunk.records), std::memory_order_release);
        starts[k + 1].notify_all();
        chunk.first_row = static_cast<size_t>(start);
        if (chunk.first_row + chunk.records > capacity) outrun.store(true, std::memory_order_relaxed);
        if (!chunk.clean || chunk.quotes) {
          stop.store(true, std::memory_order_relaxed);
          return;
        }
        if (outrun.load(std::memory_order_relaxed)) continue;
        host::fail_allocation_for_test("reader");
        parse_chunk(text, &chunk, columns, declared, row_lines, &stop);
        if (!chunk.clean) stop.store(true, std::memory_order_relaxed);
      }
    });
    bool clean = true;
    for (const Chunk& chunk : chunks) clean = clean && chunk.clean && !chunk.quotes;
    if (!clean) {
      row_lines->clear();
      for (ColumnFill& col : *columns) {
        col.texts.clear();
        col.numbers.clear();
        col.scaled_values.clear();
        col.scaled = false;
        col.scale_failed = 0;
      }
      return false;
    }
    bool scale_failed = false;
    for (const ColumnFill& col : *columns) scale_failed = scale_failed || col.scale_failed != 0;
    // A scaled column's decimals are the most any chunk needed: the chunks
    // that needed fewer scale their codes up.
    if (!scale_failed && !outrun.load()) {
      for (size_t c = 0; c < columns->size(); ++c) {
        ColumnFill& col = (*columns)[c];
        col.decimals = 0;
        if (col.scaled)
          for (const Chunk& chunk : chunks) col.decimals = std::max(col.decimals, chunk.decimals[c]);
      }
      std::atomic<size_t> rescale_next{0};
      run([&] {
        for (size_t k; (k = rescale_next.fetch_add(1, std::memory_order_relaxed)) < n;) {
          const Chunk& chunk = chunks[k];
          for (size_t c = 0; c < columns->size(); ++c) {
            ColumnFill& col = (*columns)[c];
            if (!col.scaled || chunk.decimals[c] == col.decimals) continue;
            int32_t* codes = col.scaled_values.data() + chunk.first_row;
            if (!rescale_codes(codes, codes + chunk.rows, col.decimals - chunk.decimals[c]))
              std::atomic_ref<uint8_t>(col.scale_failed).store(1, std::memory_order_relaxed);
          }
        }
      });
    }
    bool again = false;
    if (outrun.load()) {
      // The records outran the room: room for all of them when all were
      // counted (no chunk stopped the others), else twice the room.
      const int64_t counted = starts[n].load();
      capacity = counted >= 0 ? static_cast<size_t>(counted) : 2 * capacity;
      again = true;
    }
    for (ColumnFill& col : *columns) {
      if (!col.scale_failed) continue;
      col.scale_failed = 0;
      col.scaled = false;
      col.scaled_values = {};
      again = true;
    }
    if (!again) break;
  }
  for (const Chunk& chunk : chunks)
    for (size_t c = 0; c < columns->size() && c < chunk.na_texts.size(); ++c)
      (*columns)[c].na_texts += chunk.na_texts[c];
  // Closes the gaps blank lines left, in file order; the line numbers count
  // from the chunk's start until now. Without a blank line the rows are on
  // the lines one after another and no list is made.
  size_t to = 0;
  int64_t offset = first_line - 1;
  bool blank_lines = false;
  for (const Chunk& chunk : chunks) blank_lines = blank_lines || chunk.lines_kept;
  for (const Chunk& chunk : chunks) {
    if (blank_lines)
      for (size_t i = 0; i < chunk.rows; ++i)
        (*row_lines)[to + i] =
            (chunk.lines_kept ? (*row_lines)[chunk.first_row + i] : static_cast<int64_t>(i) + 1) + offset;
    if (to != chunk.first_row)
      for (ColumnFill& col : *columns)
        for (size_t i = 0; i < chunk.rows; ++i) {
          if (col.collect_texts) col.texts[to + i] = std::move(col.texts[chunk.first_row + i]);
          else if (col.scaled) col.scaled_values[to + i] = col.scaled_values[chunk.first_row + i];
          else col.numbers[to + i] = col.numbers[chunk.first_row + i];
        }
    to += chunk.rows;
    offset += chunk.newlines;
  }
  if (blank_lines) row_lines->resize(to);
  else *row_lines = LineColumn();
  *consecutive = !blank_lines && to > 0;
  // The room past the rows is given back: a huge page the last rows
  // reached holds up to 2 MB that no row uses.
  auto release_tail = [](void* data, size_t used, size_t reserved) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(data) + used + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + reserved) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  };
  for (ColumnFill& col : *columns) {
    if (col.collect_texts) {
      // Texts take their room when made: well more room than rows is
      // given back.
      col.texts.resize(to);
      if (col.texts.capacity() > to + to / 8 + 1024) col.texts.shrink_to_fit();
    } else if (col.scaled) {
      col.scaled_values.resize(to);
      release_tail(col.scaled_values.data(), to * sizeof(int32_t), col.scaled_values.capacity() * sizeof(int32_t));
    } else {
      col.numbers.resize(to);
      release_tail(col.numbers.data(), to * sizeof(double), col.numbers.capacity() * sizeof(double));
    }
  }
  if (blank_lines) release_tail(row_lines->data(), to * sizeof(int64_t), row_lines->capacity() * sizeof(int64_t));
  *rows = to;
  return true;
}

}  // namespace

size_t csv_room_guess_for_testing = 0;
size_t csv_chunk_bytes_for_testing = 0;
void (*csv_opened_for_testing)(const std::string& path) = nullptr;

namespace {

bool read_opened_csv(host::files::PairReading& pair, const std::string& path, DataSet* ds, std::string* error) {
  host::files::InputFile& file = pair.first;
  std::string why;
  // The file is read with pread, never walked through a mapping. A file
  // the chunked reader may take is read in full only if it goes to the
  // serial reader: first only its head, which must then hold the whole
  // header line, unquoted; otherwise the whole file is read at once.
  std::string_view text, body;
  auto load = [&](size_t n) {
    if (!file.load(n, &why)) {
      *error = "File " + path + " " + why + ".";
      return false;
    }
    text = file.text();
    body = text;
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    return true;
  };
  if (file.size() < chunked_least_bytes()) {
    if (!load(file.size())) return false;
  } else {
    if (!load(size_t{1} << 20)) return false;
    const size_t header_end = body.find('\n');
    bool plain_header = header_end != std::string_view::npos;
    for (size_t i = 0; plain_header && i < header_end; ++i)
      plain_header = body[i] != '"' && !control_byte(static_cast<unsigned char>(body[i]));
    if (!plain_header && !load(file.size())) return false;
  }

  // Errors are reported in the order a reader meets them when it checks the
  // whole file's bytes and quoting first, then the header, the sidecar, the
  // row lengths and the values column by column; the scan goes on past a
  // later kind of error so that an earlier kind anywhere in the file wins.
  std::string deferred;
  auto defer = [&](std::string message) {
    if (deferred.empty()) deferred = std::move(message);
  };
  auto scan_failure = [&](const Scanner& scanner, std::string message) {
    if (!scanner.saw_control()) {
      const std::string control = control_byte_error(path, text);
      if (!control.empty()) message = control;
    }
    *error = message;
    return false;
  };

  // A file whose lines end in a carriage return alone (as old Mac programs
  // save) has no line end this reader takes: it would be one header line of
  // odd names. Such a file holds no line feed at all; a CR between fields
  // outside quotes says which it is.
  if (body.find('\n') == std::string_view::npos) {
    bool quoted = false;
    for (size_t i = 0; i + 1 < body.size(); ++i) {
      if (body[i] == '"') quoted = !quoted;
      if (body[i] == '\r' && !quoted) {
        *error = where(path, 1, 0) + "the lines end in a carriage return alone (CR), which is not read as a line end: "
                 "save the file with LF or CR LF line ends.";
        return false;
      }
    }
  }
  // A header without a comma but with semicolons or tabs is another
  // format's header (R's write.csv2, a TSV file): said once, plainly,
  // rather than as the quoting or field-count error it would lead to.
  if (std::string foreign = foreign_delimiter_error(path, body); !foreign.empty()) {
    *error = foreign;
    return false;
  }
  Scanner scanner(path, body);
  if (scanner.at_end()) {
    *error = "File " + path + " is empty: it has no header row.";
    return false;
  }
  std::vector<Field> fields;
  int64_t header_line = 0;
  std::string message;
  if (!scanner.next(&fields, &header_line, &message)) return scan_failure(scanner, message);

  // The variables' names. Names that can be kept are kept; the others are
  // renamed after them (a NOTE says so), so that a kept name never changes.
  // An empty first name is the column of row names R's write.csv writes,
  // read as X as read.csv reads it; an empty name elsewhere is an error.
  const bool any_names = upper(host::options::get("VALIDVARNAME").value_or("V7")).rfind("ANY", 0) == 0;
  std::vector<std::string> names(fields.size());
  std::vector<size_t> renamed;
  // Upper-cased names seen so far and their columns: a map keeps wide files
  // (tens of thousands of columns) linear rather than quadratic.
  std::unordered_map<std::string, size_t> seen;
  for (size_t c = 0; c < fields.size(); ++c) {
    std::string& name = names[c];
    name = trim(scanner.text_of(fields[c]));
    const int64_t col = static_cast<int64_t>(c) + 1;
    if (name.empty() && (c > 0 || fields.size() == 1)) {
      defer(where(path, header_line, col) + "the header has an empty variable name: name the column in the header row.");
    } else if (name.empty() || !(any_names ? any_name(name) : valid_name(name))) {
      renamed.push_back(c);
    } else if (const auto [at, fresh] = seen.emplace(upper(name), c); !fresh) {
      defer(where(path, header_line, col) + "the variable name " + name + " appears twice in the header (also column " +
            std::to_string(at->second + 1) + ").");
    }
  }
  // A header that is refused anyway is not renamed.
  if (!deferred.empty()) renamed.clear();
  size_t row_names_column = names.size();  // none
  for (const size_t c : renamed) {
    if (names[c].empty()) row_names_column = c;
    const std::string base = names[c].empty() ? "X" : legal_name(names[c], any_names);
    std::string name = base;
    for (int k = 2; seen.count(upper(name)) != 0; ++k) {
      const std::string suffix = "_" + std::to_string(k);
      name = cut_name(base, kLongestName - suffix.size()) + suffix;
    }
    seen.emplace(upper(name), c);
    const std::string at = where(path, header_line, static_cast<int64_t>(c) + 1);
    if (names[c].empty())
      host::log::write(host::log::kNote, 0, 0,
                       at + "the first column has no name (as R's write.csv writes its row names); it is read as the "
                            "variable " + name + ".");
    else
      host::log::write(host::log::kNote, 0, 0,
                       at + "the variable name \"" + name_for_note(names[c]) + "\" is not a valid name; the column is read as the "
                            "variable " + name + ".");
    names[c] = name;
  }
  std::map<std::string, SidecarVar> side;
  ds->created = run_began();
  if (deferred.empty()) {
    std::string sidecar_error;
    if (!read_sidecar(path + ".meta", pair, ds, &side, &sidecar_error)) defer(sidecar_error);
    for (const auto& [name, v] : side)
      if (deferred.empty() && seen.count(name) == 0)
        defer(where(path + ".meta", v.line, 0) + "variable " + name + " is not in the data set.");
  }
  const size_t ncol = names.size();
  std::vector<const SidecarVar*> declared(ncol, nullptr);
  std::vector<ColumnFill> columns(ncol);
  for (size_t c = 0; c < ncol; ++c) {
    auto it = side.find(upper(names[c]));
    declared[c] = it == side.end() ? nullptr : &it->second;
    columns[c].character = declared[c] && declared[c]->type == "CHAR";
    columns[c].declared_numeric = declared[c] && declared[c]->type == "NUM";
    columns[c].collect_texts = columns[c].character;
  }

  // One pass over the rows: each field is parsed once, straight into its
  // column; a column that meets a text becomes character and its texts are
  // gathered by a second walk only when there is such a column.
  LineColumn row_lines;
  // Room for the serial reader's rows, guessed from the length of the lines
  // at the start of the file, so that the columns seldom move as they grow.
  auto reserve_rows = [&] {
    size_t expected_rows = 0;
    const std::string_view head = body.substr(0, 1 << 16);
    const size_t lines = static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
    if (lines > 0) expected_rows = body.size() / (head.size() / lines) + lines + 16;
    row_lines.reserve(expected_rows);
    for (ColumnFill& col : columns) {
      if (col.collect_texts) {
        col.texts.reserve(expected_rows);
      } else {
        col.numbers.reserve(expected_rows);
        host::pool::prefer_huge_pages(col.numbers.data(), col.numbers.capacity() * sizeof(double));
      }
    }
  };
  size_t rows = 0;
  bool count_error = false;
  auto fill_rows = [&](bool texts_only) -> bool {
    Scanner walk(path, body);
    std::vector<Field> row;
    int64_t line = 0;
    std::string e;
    if (!walk.next(&row, &line, &e)) return scan_failure(walk, e);
    RowWalker walker(&walk, ncol);
    for (;;) {
      if (!walker.next(&row, &line, &e)) {
        if (!e.empty()) return scan_failure(walk, e);
        break;
      }
      {
        if (row.size() != ncol) {
          if (!count_error && !texts_only) {
            const int64_t col = static_cast<int64_t>(std::min(row.size(), ncol)) + 1;
            defer(where(path, line, col) + "the row has " + std::to_string(row.size()) + " fields; the header has " +
                  std::to_string(ncol) + ".");
            count_error = true;
          }
        } else if (!count_error) {
          if (!texts_only) row_lines.push_back(line);
          for (size_t c = 0; c < ncol; ++c) {
            ColumnFill& col = columns[c];
            const std::string_view raw = walk.text_of(row[c]);
            if (col.collect_texts) {
              col.texts.push_back(field_text(raw, row[c].quoted));
              if (unquoted_na(raw, row[c].quoted)) ++col.na_texts;
              const SidecarVar* sv = declared[c];
              if (sv && sv->length > 0 && static_cast<int32_t>(col.texts.back().size()) > sv->length &&
                  col.length_error.empty())
                col.length_error = where(path, row[c].line, static_cast<int64_t>(c) + 1) + "the value of " + names[c] +
                                   " is longer than its declared length " + std::to_string(sv->length) + ".";
              continue;
            }
            if (texts_only || (col.character && col.saw_number)) continue;
            double value = 0;
            const NumberKind kind = classify_number(trim_view(raw), &value, row[c].quoted);
            if (col.character) {
              if (kind == NumberKind::kNumber) col.saw_number = true;
              continue;
            }
            switch (kind) {
              case NumberKind::kNumber:
                col.saw_number = true;
                col.numbers.push_back(value);
                break;
              case NumberKind::kMissing:
                col.numbers.push_back(value);
                break;
              case NumberKind::kOutOfRange:
                if (col.error.empty())
                  col.error = where(path, row[c].line, static_cast<int64_t>(c) + 1) + "the value " +
                              host::text::cut_for_message(trim_view(raw)) + " of variable " + names[c] +
                              " is outside the range of numbers that can be held.";
                col.numbers.push_back(0.0);
                break;
              case NumberKind::kText:
                if (col.declared_numeric) {
                  if (col.error.empty())
                    col.error = where(path, row[c].line, static_cast<int64_t>(c) + 1) + "variable " + names[c] +
                                " is declared numeric but the value \"" + host::text::cut_for_message(raw) +
                                "\" is not a number.";
                  col.numbers.push_back(0.0);
                } else {
                  col.character = true;
                  col.numbers = {};
                  col.error.clear();
                  col.first_text = host::text::cut_for_message(trim_view(raw));
                  col.first_text_line = row[c].line;
                }
                break;
            }
          }
          if (!texts_only) ++rows;
        }
      }
    }
    return true;
  };
  bool parallel = false;
  bool lines_consecutive = false;   // the chunked reader's rows, on lines 2, 3, ...
  if (deferred.empty()) {
    // The rows start after the header record.
    Scanner header_walk(path, body);
    std::vector<Field> header_fields;
    int64_t l = 0;
    std::string e;
    header_walk.next(&header_fields, &l, &e);
    const size_t header_end = body.find('\n');
    if (header_end != std::string_view::npos && header_walk.line() == 2)
      parallel = read_rows_in_parallel(file, static_cast<size_t>(body.data() - text.data()) + header_end + 1, 2,
                                       &columns, declared, &row_lines, &lines_consecutive, &rows);
  }
  if (!parallel) {
    if (!load(file.size())) return false;
    reserve_rows();
    if (!fill_rows(false)) return false;
  }
  if (!deferred.empty()) {
    *error = deferred;
    return false;
  }
  // Columns declared character have their texts; those that turned
  // character are gathered now, the others left alone.
  bool second_walk = false;
  for (ColumnFill& col : columns) {
    const bool gather = col.character && !col.collect_texts;
    col.collect_texts = gather;
    second_walk = second_walk || gather;
  }
  if (second_walk && !fill_rows(true)) return false;
  // A column of numbers that turned character because of a few texts is
  // most often a typing slip or a foreign missing-value code: say where.
  for (size_t c = 0; c < ncol; ++c)
    if (columns[c].character && columns[c].saw_number && !columns[c].first_text.empty())
      host::log::write(host::log::kNote, 0, 0,
                       where(path, columns[c].first_text_line, static_cast<int64_t>(c) + 1) + "variable " + names[c] +
                           " is read as character: the value \"" + columns[c].first_text +
                           "\" among its numbers is not a number.");
  // An unquoted NA in a text column is a missing value, not the text NA:
  // say so, with the count, where a file may use NA as a code.
  for (size_t c = 0; c < ncol; ++c)
    if (columns[c].character && columns[c].na_texts > 0)
      host::log::write(host::log::kNote, 0, 0,
                       "File " + path + ", column " + std::to_string(c + 1) + ": " + std::to_string(columns[c].na_texts) + " value" +
                           (columns[c].na_texts == 1 ? "" : "s") + " of the character variable " + names[c] +
                           (columns[c].na_texts == 1 ? " is" : " are") +
                           " an unquoted NA, read as missing (a quoted \"NA\" is the text NA).");

  // Types, formats, lengths, and the values into the rows.
  ds->variables.assign(ncol, Variable{});
  for (size_t c = 0; c < ncol; ++c) {
    Variable& var = ds->variables[c];
    ColumnFill& col = columns[c];
    const SidecarVar* sv = declared[c];
    var.name = names[c];
    if (c == row_names_column) var.flags |= kVarFlagRowNames;
    var.type = col.character ? kVarCharacter : kVarNumeric;
    if (sv) {
      var.label = sv->label;
      if (var.label.size() > kShownLabelBytes)
        note_label_held_shorter(where(path + ".meta", sv->label_line, 0), "variable " + var.name);
      if (!sv->format.empty()) parse_format(sv->format, &var.format);
      if (!col.character && var.format.name == "$") {
        *error = where(path + ".meta", sv->line, 0) + "variable " + var.name + " is numeric but has the character format " +
                 sv->format + ".";
        return false;
      }
      if (col.character && !var.format.name.empty() && var.format.name != "$") {
        *error = where(path + ".meta", sv->line, 0) + "variable " + var.name + " is character but has the numeric format " +
                 sv->format + ".";
        return false;
      }
    }
    if (!col.character) {
      if (!col.error.empty()) {
        *error = col.error;
        return false;
      }
      var.length = 8;
      continue;
    }
    if (reads_as_dates(col.texts)) var.flags |= kVarFlagDateLike;
    int32_t longest = 1;
    for (const std::string& t : col.texts) longest = std::max(longest, static_cast<int32_t>(t.size()));
    var.length = longest;
    if (sv && sv->length > 0) {
      if (!col.length_error.empty()) {
        *error = col.length_error;
        return false;
      }
      // A length beyond the 32,767 bytes of a declared variable stands only
      // as far as the values need it (a long text copied into an output).
      var.length = std::min(sv->length, std::max<int32_t>(32767, longest));
    }
  }
  // Rows on consecutive lines (the common case) need no list of lines.
  bool consecutive = !row_lines.empty();
  for (size_t r = 1; r < row_lines.size() && consecutive; ++r) consecutive = row_lines[r] == row_lines[r - 1] + 1;
  if (lines_consecutive) {
    ds->first_row_line = 2;
    ds->row_lines = {};
  } else if (consecutive) {
    ds->first_row_line = row_lines[0];
    ds->row_lines = {};
  } else {
    ds->first_row_line = 0;
    ds->row_lines = std::move(row_lines);
  }
  ds->row_count = rows;
  ds->columns.assign(ncol, Column{});
  for (size_t c = 0; c < ncol; ++c) {
    if (columns[c].character) {
      ds->columns[c].texts = std::move(columns[c].texts);
    } else if (columns[c].scaled) {
      ds->columns[c].scaled = std::move(columns[c].scaled_values);
      ds->columns[c].decimals = columns[c].decimals;
    } else {
      ds->columns[c].numbers = std::move(columns[c].numbers);
    }
  }
  return true;
}

}  // namespace

namespace {

// Tells what was done with what runs killed outright (SIGKILL, the OOM
// killer, a power cut) left while they replaced the data set at path and
// its sidecar: a NOTE for each repair naming the run; false, with the
// reason in *error, when the data set stays half-replaced.
bool report_repairs(const std::vector<host::files::PairRepair>& repairs, const std::string& path,
                    const std::string& shown, bool reading, std::string* error) {
  using host::files::PairRepair;
  bool whole = true;
  for (const PairRepair& r : repairs) {
    const std::string run = "run " + std::to_string(r.run);
    std::string files;
    for (const std::string* f : {&r.backup, &r.first_temp, &r.second_temp})
      if (!f->empty()) files += (files.empty() ? "" : ", ") + *f;
    const std::string previous = r.backup.empty() ? "" : "the previous data is in " + r.backup;
    // A first version killed between its renames left its CSV with no
    // sidecar at all.
    const std::string beside = r.first_version ? " without a sidecar" : " beside the previous sidecar";
    switch (r.outcome) {
      case PairRepair::kKeptPrevious:
        host::log::write(host::log::kNote, 0, 0,
                         "Data set " + shown + " was being replaced by " + run +
                             ", which has ended before its new files were in place; the data set is as it was, and "
                             "the files the run left (" + files + ") were removed.");
        break;
      case PairRepair::kCompleted:
        host::log::write(host::log::kNote, 0, 0,
                         "Data set " + shown + " was left half-replaced by " + run + ", which has ended: its new data in " +
                             path + beside + ". The run's new sidecar " + r.second_temp +
                             " was renamed to " + path + ".meta, which completes the data set" +
                             (r.backup.empty() ? "" : ", and the previous data (" + r.backup + ") was removed") + ".");
        break;
      case PairRepair::kDroppedBackup:
        host::log::write(host::log::kNote, 0, 0,
                         "Data set " + shown + " was replaced by " + run + ", which has ended before it removed the previous data (" +
                             r.backup + "); the data set is whole and that file was removed.");
        break;
      case PairRepair::kOrphaned:
        // A reader then fails on the sidecar set aside (orphan_text); a
        // writer replaces the data set, which clears it.
        if (!reading)
          host::log::write(host::log::kNote, 0, 0,
                           "Data set " + shown + " was being replaced by " + run + ", which has ended between its renames; " +
                               path + " has been changed since by another program, so the run's sidecar was set aside as " +
                               r.orphan + ", which goes once the data set is replaced.");
        break;
      case PairRepair::kCannotComplete:
        *error = "Data set " + shown + " was left half-replaced by " + run + ": its new data in " + path + beside +
                 (r.first_version ? "" : " " + path + ".meta") + ". The run's new sidecar " + r.second_temp +
                 " cannot be renamed to " + (r.orphan.empty() ? path + ".meta" : r.orphan) + " (" + r.reason + ")" +
                 (previous.empty() ? "" : "; " + previous) + ".";
        whole = false;
        break;
    }
  }
  return whole;
}

// Why a data set whose sidecar a repair set aside is not read: its CSV is
// no longer the one the killed run wrote, and which sidecar fits it is not
// known.
// Where the run wrote the data set's first version, its sidecar is the only
// one there is: removing it would leave the CSV read without the types and
// attributes it was written with, so the advice is to put it back only
// where the change kept the data.
std::string orphan_text(const std::string& shown, const std::string& path, const std::string& orphan) {
  const size_t digits = orphan.find_last_not_of("0123456789") + 1;
  const std::string head = "Data set " + shown + " cannot be read: run " + orphan.substr(digits) +
                           " ended between its renames, and " + path + " has been changed since by another program";
  struct stat st {};
  if (::lstat((path + ".meta").c_str(), &st) != 0)
    return head + ": the run wrote the data set's first version, and its sidecar, set aside as " + orphan +
           ", may no longer fit " + path + ", which has no other. Write the data set again, or, if the change kept "
           "the data as the run wrote them, rename " + orphan + " to " + path + ".meta.";
  return head + ", so it is not known which sidecar fits it: the previous " + path + ".meta or the run's, set aside as " +
         orphan + ". Remove the one that does not fit, or write the data set again.";
}

}  // namespace

bool read_csv(const std::string& path, DataSet* ds, std::string* error) {
  host::files::PairReading pair;
  std::string why;
  const std::string shown = ds->object.name.text;
  const bool opened = host::files::open_pair(path, path + ".meta", &pair, &why);
  if (!report_repairs(pair.repairs, path, shown, true, error)) return false;
  if (!opened) {
    const std::string run =
        pair.replacing_run != 0 ? "run " + std::to_string(pair.replacing_run) : std::string("another run");
    if (!pair.folder_failure.empty())
      *error = "Data set " + shown + " cannot be read: " + pair.folder_failure + ".";
    else if (!pair.orphan.empty())
      *error = orphan_text(shown, path, pair.orphan);
    else if (pair.repair_blocked)
      *error = "Data set " + shown + " cannot be read: " + run +
               " ended while it replaced it, and what it left cannot be put right: " + pair.lock_wait + ".";
    else if (pair.being_replaced)
      *error = "Data set " + shown + (pair.first_version ? " is being written by " : " is being replaced by ") + run + ".";
    else
      *error = "File " + path + " " + why + ".";
    return false;
  }
  host::pause_for_test("read");
  host::files::InputFile& file = pair.first;
  if (csv_opened_for_testing != nullptr) csv_opened_for_testing(path);
  const bool read = read_opened_csv(pair, path, ds, error);
  // Another program that writes to the file while it is read (saving it
  // in place, appending to it) leaves rows of two versions; what was read
  // is thrown away. A file renamed over the name is no change to the file
  // opened. A shrink already found by a short read keeps its own message.
  const std::string changed = "File " + path + " changed while it was read";
  if (file.changed() && (read || error->rfind(changed, 0) != 0)) {
    *error = changed + ".";
    return false;
  }
  return read;
}

namespace {

std::string csv_field(const std::string& text) {
  std::string t = rtrim(text);
  // A text NA is quoted: unquoted, it is read back as a missing value.
  bool quote = t.find_first_of(",\"\r\n") != std::string::npos || (!t.empty() && (t[0] == ' ' || t[0] == '\t')) ||
               t == "NA";
  if (!quote) return t;
  std::string q = "\"";
  for (char c : t) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

bool write_csv(const DataSet& ds, std::string* error) {
  // The rows go to the file as they are made, a block at a time: a large
  // data set never needs its whole text in memory.
  auto rows = [&ds](host::files::TextSink& out) {
    for (size_t c = 0; c < ds.variables.size(); ++c) {
      if (c) out.put(',');
      out.put(csv_field(ds.variables[c].name));
    }
    out.put('\n');
    for (size_t r = 0; r < ds.row_count; ++r) {
      if (r == ds.row_count / 2) host::fail_allocation_for_test("writer");
      for (size_t c = 0; c < ds.variables.size(); ++c) {
        if (c) out.put(',');
        const Variable& v = ds.variables[c];
        if (v.type == kVarNumeric) out.put(number_text(number_at(ds, r, c)));
        else out.put(csv_field(text_at(ds, r, c)));
      }
      out.put('\n');
    }
  };
  // Tests that compare the sidecars of separate runs fix the time recorded
  // (the test-only QOR_TEST_CREATED, written as a sidecar writes it).
  double created = ds.created;
  if (const char* fixed = std::getenv("QOR_TEST_CREATED"); fixed != nullptr && *fixed != '\0')
    created_seconds(fixed, &created);
  std::string meta = "memtype=" + ds.member_type + "\n" + "created=" + created_text(created) + "\n";
  if (!ds.label.empty()) meta += "label=" + ds.label + "\n";
  for (const Variable& v : ds.variables) {
    std::string p = "var." + v.name + ".";
    meta += p + "type=" + (v.type == kVarNumeric ? "num" : "char") + "\n";
    meta += p + "length=" + std::to_string(v.length) + "\n";
    if (v.format.present()) meta += p + "format=" + format_text(v.format) + "\n";
    if (!v.label.empty()) meta += p + "label=" + v.label + "\n";
  }
  // Both files are complete before either replaces the previous pair.
  std::vector<host::files::PairRepair> repairs;
  const bool written = host::files::write_pair_atomically(ds.path, rows, ds.path + ".meta", meta, error, &repairs);
  const std::string shown(ds.object.name.text, static_cast<size_t>(ds.object.name.length));
  std::string left;
  if (!report_repairs(repairs, ds.path, shown, false, &left)) *error = left;
  return written;
}

}  // namespace host::data
