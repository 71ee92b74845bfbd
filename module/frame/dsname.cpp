// Locating the host's name record inside a data-set object.
#include "module/frame/dsname.h"

DataSetNameRecord* get_data_set_name_record(DataSetObject* data_set) {
  return reinterpret_cast<DataSetNameRecord*>(reinterpret_cast<char*>(data_set) + kDataSetNameRecordOffset);
}
