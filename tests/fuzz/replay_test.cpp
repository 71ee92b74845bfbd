// Replays the fuzz corpora (tests/fuzz/corpus/<target>/: seeds from the
// examples and tests, and every input a fuzzing run found crashing, kept as
// a regression case) through the fuzz targets in the ordinary test build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bridges/postfit/postfit.h"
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
TEST(FuzzCorpus, ItemStoresRead) { replay("read_item_store", qor_fuzz::read_item_store); }

// An effect whose first column sits at the top of the 32-bit integers lies
// past the model's columns however its sum with the column count is formed.
TEST(FuzzCorpus, ItemStoreEffectBeyondTheColumnsIsRefused) {
  const std::string dir = std::string(QOR_SOURCE_DIR) + "/tests/fuzz/corpus/read_item_store/";
  std::vector<postfit::Model> groups;
  std::string label;
  EXPECT_EQ(postfit::read_store(dir + "two_factors", &groups, &label), "");
  for (const char* name : {"effect_first_at_int32_max", "effect_first_past_int32"})
    EXPECT_NE(postfit::read_store(dir + name, &groups, &label), "") << name;
}

}  // namespace
