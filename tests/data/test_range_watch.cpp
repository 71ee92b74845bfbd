// The range watch over bound raw numbers: while it is on the load leaves the
// watched numbers unwritten, a row is admitted only when none of them is
// missing, and the ranges are those of the doubles the load gives (scaled
// and plain columns, negative values, zeros of both signs, missing values of
// every kind at the first and the last row); offsets that are not raw
// numbers are refused.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/data/model.h"
#include "tests/data/data_fixture.h"

namespace {

// s: scaled, negatives; d: plain doubles (too many decimals to be scaled);
// z: zeros of both signs and a missing value; m: missing values of every
// kind, at the first and the last row among them; p: scaled, no special
// value.
const char* kCsv =
    "s,d,z,m,t,p\n"
    "-7.25,0.12345678901,0,.,a,1.5\n"
    "3.5,-2.5000000001,-0,4,b,-2\n"
    "-1.05,7.00000000001,0,.A,c,3.25\n"
    ".,1.1,-0,2,d,-4.75\n"
    "12.75,-3.3,0,1,e,0.5\n"
    "-9.5,.B,0,3,f,6\n"
    "0.5,0.25,0,._,g,-7.5\n"
    "2,4.00000000002,.Z,5,h,8\n"
    "-0.25,-8.75000000001,-0,-6,i,-9.25\n"
    "99,1,0,.Z,j,10\n";

struct Range {
  double low = DBL_MAX;
  double high = -DBL_MAX;
  // As a double is folded in by the levelization.
  void widen(double x) {
    if (std::isnan(x)) return;
    if (!(x > low)) low = x;
    if (x > high) high = x;
    else if (!(x < high)) high = std::fmax(high, x);
  }
};

uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

// Keeps numeric column c as scaled codes of `decimals` decimals, as the
// chunked reader keeps a large file's columns; the values stay the same.
void scale_column(DataSetObject* ds, size_t c, int32_t decimals) {
  using namespace host::data;
  Column& column = state(ds)->columns[c];
  ASSERT_LT(column.decimals, 0);
  ScaledColumn codes(column.numbers.size());
  for (size_t r = 0; r < codes.size(); ++r) {
    const double v = column.numbers[r];
    codes[r] = is_missing(v) || (v == 0 && std::signbit(v))
                   ? scaled_special_code(v)
                   : static_cast<int32_t>(std::llround(v * kExactPowersOfTen[decimals]));
    ASSERT_EQ(bits(scaled_value(codes[r], decimals)), bits(v)) << "row " << r;
  }
  column.scaled = std::move(codes);
  column.numbers = {};
  column.decimals = decimals;
}

TEST_F(DataTest, RangeWatchGivesTheRangesOfTheLoadedValues) {
  write("w.csv", kCsv);
  DataSetObject* ds = open("w");
  ASSERT_NE(ds, nullptr) << errors();
  // s, z and m kept as scaled codes, d as doubles.
  scale_column(ds, 0, 2);
  scale_column(ds, 2, 0);
  scale_column(ds, 3, 1);
  scale_column(ds, 5, 2);
  InputBinding* binding = nullptr;
  ASSERT_EQ(host_ds_create_binding(ds, 7, &binding), 0);
  for (int32_t v = 1; v <= 4; ++v)
    ASSERT_EQ(host_ds_bind_variable(binding, v, 8 * (v - 1), nullptr, 8, kBindRaw, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 5, 32, nullptr, 4, kBindFormatted, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 6, 36, nullptr, 8, kBindRaw, 0, 0), 0);
  ASSERT_EQ(host_ds_finish_binding(binding), 0);

  // Only raw numbers bound without an address can be watched.
  const int64_t formatted[] = {0, 32};
  EXPECT_NE(host_ds_watch_bound_numbers(binding, formatted, 2), 0);
  const int64_t unknown[] = {4};
  EXPECT_NE(host_ds_watch_bound_numbers(binding, unknown, 1), 0);
  EXPECT_NE(host_ds_widen_watched(binding, 0), 1);

  const int64_t offsets[] = {24, 0, 8, 16, 36};   // m s d z p
  const int32_t variables[] = {4, 1, 2, 3, 6};
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(host_ds_control(ds, kDsControlRewindGroup), 0);
    ASSERT_EQ(host_ds_watch_bound_numbers(binding, offsets, 5), 0);
    Range want[5];
    double last[5] = {};
    int admitted = 0, rows = 0;
    char record[44] = {};
    while (next(ds)) {
      std::memset(record, 0x5A, 32);
      std::memset(record + 36, 0x5A, 8);
      ASSERT_EQ(host_ds_load_bound_values(binding, record), 0);
      EXPECT_EQ(record[32], 'a' + rows);
      for (int k = 0; k < 44; ++k)
        if (k < 32 || k >= 36) {
          ASSERT_EQ(record[k], 0x5A) << "byte " << k << " row " << rows;
        }
      double x[5];
      bool missing = false;
      for (int k = 0; k < 5; ++k) {
        host_ds_get_number(ds, variables[k], &x[k]);
        missing |= std::isnan(x[k]);
        last[k] = x[k];
      }
      const int32_t got = host_ds_widen_watched(binding, mode);
      EXPECT_EQ(got, mode == 0 && missing ? 0 : 1) << "row " << rows;
      if (mode == 1 || !missing)
        for (int k = 0; k < 5; ++k) want[k].widen(x[k]);
      admitted += got == 1;
      ++rows;
    }
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(admitted, mode == 0 ? 3 : 10);
    // Between rows (the row read last, as doubles) the watch still counts.
    ASSERT_EQ(host_ds_widen_watched(binding, mode), mode == 0 ? 0 : 1);
    if (mode == 1)
      for (int k = 0; k < 5; ++k) want[k].widen(last[k]);
    double low[5], high[5];
    ASSERT_EQ(host_ds_watched_ranges(binding, low, high), 0);
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(bits(low[k]), bits(want[k].low)) << "variable " << k << " " << low[k] << " " << want[k].low;
      EXPECT_EQ(bits(high[k]), bits(want[k].high)) << "variable " << k << " " << high[k] << " " << want[k].high;
    }
    if (mode == 0) {
      // Rows 2, 5 and 9 (m 4, 1, -6); z -0, 0, -0.
      EXPECT_EQ(low[0], -6.0);
      EXPECT_EQ(high[0], 4.0);
      EXPECT_EQ(low[1], -0.25);
      EXPECT_EQ(high[1], 12.75);
      EXPECT_EQ(low[2], -8.75000000001);
      EXPECT_EQ(high[2], -2.5000000001);
      EXPECT_TRUE(std::signbit(low[3]));   // the last of the zeros
      EXPECT_EQ(low[3], 0.0);
      EXPECT_EQ(high[3], 0.0);
    }
  }
  // Once the watch ends every number is loaded again.
  ASSERT_EQ(host_ds_watch_bound_numbers(binding, nullptr, 0), 0);
  EXPECT_NE(host_ds_watched_ranges(binding, nullptr, nullptr), 0);
  ASSERT_EQ(host_ds_control(ds, kDsControlRewindGroup), 0);
  ASSERT_TRUE(next(ds));
  char record[44];
  ASSERT_EQ(host_ds_load_bound_values(binding, record), 0);
  double s, p;
  std::memcpy(&s, record, 8);
  std::memcpy(&p, record + 36, 8);
  EXPECT_EQ(s, -7.25);
  EXPECT_EQ(p, 1.5);
}

// Many rows, judged a window at a time: rows the caller passes over (as
// the levelization passes over rows without their CLASS values) in the first
// windows only, missing values and zeros of both signs at the windows'
// edges; the ranges are those of the rows widened, in order.
TEST_F(DataTest, RangeWatchAcrossWindowsAndSkippedRows) {
  constexpr int kRows = 40000;
  std::string csv = "a,b\n";
  std::vector<double> a(kRows), b(kRows);
  for (int i = 0; i < kRows; ++i) {
    const int k = (i * 7919) % 20011 - 10005;
    std::string ta = std::to_string(k) + "." + std::to_string((i * 13) % 100 / 10);
    std::string tb = std::to_string((i * 31) % 997 - 498);
    if (i == 32767 || i == 32768) ta = ".C";
    if (i == 16384 || i == 39999) tb = "._";
    if (i == 100 || i == 16385) tb = "-0";
    if (i == 200 || i == 20000) tb = "0";
    if (i == 5) ta = "99999.9";      // passed over below
    csv += ta + "," + tb + "\n";
  }
  write("many.csv", csv);
  DataSetObject* ds = open("many");
  ASSERT_NE(ds, nullptr) << errors();
  scale_column(ds, 0, 1);
  scale_column(ds, 1, 0);
  InputBinding* binding = nullptr;
  ASSERT_EQ(host_ds_create_binding(ds, 2, &binding), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 1, 0, nullptr, 8, kBindRaw, 0, 0), 0);
  ASSERT_EQ(host_ds_bind_variable(binding, 2, 8, nullptr, 8, kBindRaw, 0, 0), 0);
  const int64_t offsets[] = {0, 8};
  ASSERT_EQ(host_ds_watch_bound_numbers(binding, offsets, 2), 0);
  Range want[2];
  int i = 0;
  for (; next(ds); ++i) {
    if (i < 20000 && i % 7 == 5) continue;
    double x[2];
    host_ds_get_number(ds, 1, &x[0]);
    host_ds_get_number(ds, 2, &x[1]);
    const bool missing = std::isnan(x[0]) || std::isnan(x[1]);
    ASSERT_EQ(host_ds_widen_watched(binding, 0), missing ? 0 : 1) << "row " << i;
    if (!missing)
      for (int k = 0; k < 2; ++k) want[k].widen(x[k]);
  }
  EXPECT_EQ(i, kRows);
  double low[2], high[2];
  ASSERT_EQ(host_ds_watched_ranges(binding, low, high), 0);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(bits(low[k]), bits(want[k].low)) << k;
    EXPECT_EQ(bits(high[k]), bits(want[k].high)) << k;
  }
  EXPECT_LT(high[0], 99999.0);
}

}  // namespace
