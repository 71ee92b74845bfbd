// A data set's creation date-time is the one its writer recorded in the
// sidecar, never the CSV's modification time: a `touch -d`, a copy without
// its times or an archive's restored times change nothing that depends on
// it. What depends on it here: a stored model without its totals row
// (_TYPE_ X) is damaged when it was created after April 2010, from when
// every stored model carries that row, and fine when it is older. A CSV
// whose sidecar records no creation counts as created when the run began.
#include <gtest/gtest.h>

#include <string>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::contains;
using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::read_file;
using qor_test::write_file;

struct DatedCase {
  const char* name;
  const char* treatment;  // done to m.csv / m.csv.meta (the model without its totals row) before scoring
  bool damaged;           // the model refused as damaged
};
void PrintTo(const DatedCase& c, std::ostream* os) { *os << c.name; }

class CreatedDates : public ::testing::TestWithParam<DatedCase> {};

TEST_P(CreatedDates, TheRecordedCreationDecidesNotTheFilesTimes) {
  const DatedCase& c = GetParam();
  TempDir dir;
  write_file(dir.path + "/fit.vrel",
             "proc pelkanor data=birthwt outmodel=m;\n  class race / param=ref ref=first;\n"
             "  model low(event='1') = age lwt race smoke;\nrun;\n");
  write_file(dir.path + "/sc.vrel", "proc pelkanor inmodel=m;\n  score data=birthwt out=scored;\nrun;\n");
  const auto r = run_shell(
      dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv .\n"
                "QOR_TEST_CREATED= \"$VREL\" --work . fit.vrel >/dev/null 2>&1 || exit 90\n"
                // The writer records when it created the model.
                "grep -q '^created=20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]Z$' m.csv.meta || exit 91\n"
                "awk -F, 'NR==1{for(i=1;i<=NF;i++) if($i==\"_TYPE_\") t=i; print; next} $t!=\"X\"' m.csv > cut.csv\n"
                "mv cut.csv m.csv\n" + c.treatment +
                "\n\"$VREL\" --work . sc.vrel >/dev/null 2>sc.err\necho $? > sc.status\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string said = read_file(dir.path + "/sc.err");
  const std::string damaged =
      "ERROR: The model data set WORK.M is damaged or incomplete: its rows do not make a consistent stored model.";
  EXPECT_EQ(contains(said, damaged), c.damaged) << said;
  EXPECT_EQ(read_file(dir.path + "/sc.status"), c.damaged ? "2\n" : "0\n") << said;
}

INSTANTIATE_TEST_SUITE_P(
    StoredModels, CreatedDates,
    ::testing::Values(
        DatedCase{"dated_2009_by_touch", "touch -d 2009-06-01 m.csv m.csv.meta", true},
        DatedCase{"dated_2031_by_touch", "touch -d 2031-01-01 m.csv m.csv.meta", true},
        // A model recorded as created before May 2010 had no totals row,
        // whatever its files' times.
        DatedCase{"recorded_2009_dated_2031",
                  "sed -i 's/^created=.*/created=2009-06-01T12:00:00Z/' m.csv.meta\ntouch -d 2031-01-01 m.csv m.csv.meta",
                  false},
        DatedCase{"recorded_2009_copied_without_its_times",
                  "sed -i 's/^created=.*/created=2009-06-01T12:00:00Z/' m.csv.meta\n"
                  "cp m.csv m2.csv && cp m.csv.meta m2.csv.meta && mv m2.csv m.csv && mv m2.csv.meta m.csv.meta",
                  false},
        DatedCase{"recorded_the_last_second_of_april_2010",
                  "sed -i 's/^created=.*/created=2010-04-30T23:59:59Z/' m.csv.meta", false},
        DatedCase{"recorded_the_first_second_of_may_2010",
                  "sed -i 's/^created=.*/created=2010-05-01T00:00:00Z/' m.csv.meta\ntouch -d 2009-06-01 m.csv", true},
        // No recorded creation (an earlier writer's sidecar): created now.
        DatedCase{"no_recorded_creation_dated_2009", "sed -i '/^created=/d' m.csv.meta\ntouch -d 2009-06-01 m.csv", true}),
    [](const ::testing::TestParamInfo<DatedCase>& info) { return std::string(info.param.name); });

// A recorded creation that is no date-time is a sidecar error naming its
// line, as any other attribute's bad value.
TEST(CreatedDates, ABadRecordedCreationIsNamed) {
  TempDir dir;
  write_file(dir.path + "/d.csv", "y,x\n0,1\n1,2\n0,3\n1,5\n");
  write_file(dir.path + "/r.vrel", "proc pelkanor data=d;\n  model y(event='1') = x;\nrun;\n");
  for (const char* value : {"2010-13-01T00:00:00Z", "2010-02-30T00:00:00Z", "2010-05-01 00:00:00", "yesterday"}) {
    SCOPED_TRACE(value);
    write_file(dir.path + "/d.csv.meta", std::string("memtype=DATA\ncreated=") + value + "\n");
    const auto r = run_shell(dir.path, "\"$VREL\" --work . r.vrel >/dev/null");
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "line 2") &&
                contains(r.err, "the creation date-time must be written as 2026-12-18T06:40:12Z."))
        << r.err;
  }
}

}  // namespace
