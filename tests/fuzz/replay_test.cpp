// Replays the fuzz corpora (tests/fuzz/corpus/<target>/: seeds from the
// examples and tests, and every input a fuzzing run found crashing, kept as
// a regression case) through the fuzz targets in the ordinary test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fuzz/targets.h"
#include "tests/support/host_fixture.h"

namespace {

void replay(const std::string& target, int (*run)(const uint8_t*, size_t)) {
  const std::filesystem::path dir = std::filesystem::path(QOR_SOURCE_DIR) / "tests/fuzz/corpus" / target;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = qor_test::read_file(entry.path().string());
    EXPECT_EQ(run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++count;
  }
  EXPECT_GT(count, 0) << "empty corpus " << dir;
}

TEST(FuzzCorpus, ProgramsParse) { replay("parse_program", qor_fuzz::parse_program); }
TEST(FuzzCorpus, DataSetsRead) { replay("read_data_set", qor_fuzz::read_data_set); }
TEST(FuzzCorpus, StoredModelsRead) { replay("read_stored_model", qor_fuzz::read_stored_model); }

}  // namespace
