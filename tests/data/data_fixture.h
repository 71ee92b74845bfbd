// Shared set-up of the data-layer tests: the host vector handed to the module,
// a fresh WORK directory per test, and the step's data sets and work files
// cleaned away after each test.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/data/datasets.h"
#include "host/data/libraries.h"
#include "host/data/model.h"
#include "host/log/log.h"
#include "module/frame/host_access.h"
#include "tests/support/host_fixture.h"

class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    work_ = qor_test::make_temp_dir();
    host::set_work_dir(work_);
    first_entry_ = host::log::entries().size();
    // Files from a megabyte on are read in chunks of 64 kB: the large-file
    // cases take the chunked reader's paths with a sixteenth of the data.
    host::data::csv_chunk_bytes_for_testing = size_t{64} << 10;
  }
  void TearDown() override {
    host::data::csv_chunk_bytes_for_testing = 0;
    host::data::end_step(0);
    std::filesystem::remove_all(work_);
  }
  std::string path(const std::string& file) const { return work_ + "/" + file; }
  void write(const std::string& file, const std::string& text) const { qor_test::write_file(path(file), text); }
  std::string read(const std::string& file) const { return qor_test::read_file(path(file)); }
  // Every ERROR text logged since the test began, one per line.
  std::string errors() const {
    std::string all;
    const auto& e = host::log::entries();
    for (size_t i = first_entry_; i < e.size(); ++i)
      if (e[i].severity == host::log::kError) all += e[i].text + "\n";
    return all;
  }
  DataSetObject* open(const std::string& name) { return open_in_mode(name, kOpenInput); }
  DataSetObject* create(const std::string& name) { return open_in_mode(name, kOpenOutput); }
  DataSetObject* open_in_mode(const std::string& name, decltype(DataSetOpenRequest{}.mode) mode) {
    DataSetOpenRequest request{};
    request.name = name.c_str();
    request.name_length = -1;
    request.mode = mode;
    DataSetObject* ds = nullptr;
    return host_ds_open(&ds, &request) == 0 ? ds : nullptr;
  }
  // Reads the next row the way the module's readers do (fetch operation).
  bool next(DataSetObject* ds) {
    DataSetReadRequest request{};
    request.data_set = ds;
    request.operation = kReadOpNext;
    request.flags = kReadCountRow;
    int32_t status = ds->operations->fetch(&request);
    ds->status = status;
    if (status == 0) {
      ++ds->row_count;
      ds->current_row = request.row;
    } else {
      host_ds_report_io(&request, status, 1, ds);
    }
    return ds->current_row != nullptr;
  }
  int32_t number_of(DataSetObject* ds, const char* name) {
    int32_t n = 0;
    host_ds_find_variable(ds, name, static_cast<int64_t>(std::strlen(name)), &n, 0);
    return n;
  }
  double num(DataSetObject* ds, const char* name) {
    double v = 0;
    host_ds_get_number(ds, number_of(ds, name), &v);
    return v;
  }
  std::string text(DataSetObject* ds, const char* name, int32_t length) {
    std::string s(static_cast<size_t>(length), '?');
    host_ds_get_char(ds, number_of(ds, name), length, s.data());
    return s;
  }

  std::string work_;
  size_t first_entry_ = 0;
};
