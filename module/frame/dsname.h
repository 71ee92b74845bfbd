// The name record the host keeps inside every data-set object: messages that
// name a data set pass the record's address and its length to the host.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/dataset.h"

// The record is the host's (platform/dataset.h); the module only reads it.
static_assert(offsetof(DataSetObject, name) == 120);
constexpr size_t kDataSetNameRecordOffset = 120;

// Address of the name record inside the data set; valid exactly as long as
// the data-set object, so it is taken fresh for every message.
DataSetNameRecord* get_data_set_name_record(DataSetObject* data_set);
