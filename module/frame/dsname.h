// The name record the host keeps inside every data-set object: messages that
// name a data set pass the record's address and its length to the host.
#pragma once
#include <cstddef>
#include <cstdint>

struct DataSetObject;

// Module view of the host-owned record (read only): it starts 120 bytes into
// the data-set object.
struct DataSetNameRecord {
  void* host_word;   // host's own pointer
  char text[96];     // the data set's name as the host formats it
  int64_t length;    // characters of text in use
};
static_assert(sizeof(DataSetNameRecord) == 112);
static_assert(offsetof(DataSetNameRecord, text) == 8);
static_assert(offsetof(DataSetNameRecord, length) == 104);

constexpr size_t kDataSetNameRecordOffset = 120;

// Address of the name record inside the data set; valid exactly as long as
// the data-set object, so it is taken fresh for every message.
DataSetNameRecord* get_data_set_name_record(DataSetObject* data_set);
