// The output-object protocol shared by the module and the host: the tagged
// item (OutputAttribute) that every message carries, the host's class record
// (ObjectClassTable) through which the module finds an object's operation for
// a message key, the message keys and the attribute tags. The module builds
// tables, factoids, notes and titles only through this protocol; the host
// lays the class records out as below and renders what it receives.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct ObjectClassTable;
struct OutputAttribute;

// An object of the host's output system: its first word is its class.
struct OutputObject {
  ObjectClassTable* object_class;
};

// Every operation, the class query and the release routine share this form:
// (object, data word, 32-bit word, item count, items) -> status.
// Release is called with (object, release data, 4, 0, null).
using OutputOperationFn = int32_t (*)(OutputObject* object, void* data, int32_t word, int32_t count,
                                      OutputAttribute* items);

// The record an operation entry points to: +0 the routine, +16 a word
// passed to it.
struct OutputOperation {
  OutputOperationFn routine;
  void* reserved;
  int32_t word;
  int32_t reserved2;
};
static_assert(offsetof(OutputOperation, routine) == 0);
static_assert(offsetof(OutputOperation, word) == 16);

// One entry of a bucket chain.
struct OutputMethodEntry {
  OutputMethodEntry* next;       // +0
  void* method_data;             // +8 passed to the operation
  OutputOperation* operation;    // +16
  int32_t key;                   // +24
  int32_t reserved;
};
static_assert(offsetof(OutputMethodEntry, next) == 0);
static_assert(offsetof(OutputMethodEntry, method_data) == 8);
static_assert(offsetof(OutputMethodEntry, operation) == 16);
static_assert(offsetof(OutputMethodEntry, key) == 24);

// A class of output objects. The module reads the parent, the buckets, the
// bucket mask, the query operation and the release routine; the name is the
// host's.
struct ObjectClassTable {
  const char* name;              // +0
  ObjectClassTable* parent;      // +8, null at the root
  OutputMethodEntry** buckets;   // +16, one chain per bucket
  uint8_t reserved0[24];
  OutputOperationFn query;       // +48 class query (graphics switch)
  void* query_data;              // +56
  uint8_t reserved1[16];
  OutputOperationFn release;     // +80
  void* release_data;            // +88
  uint8_t reserved2[32];
  uint32_t bucket_mask;          // +128, bucket = key AND mask
  uint32_t reserved3;
};
static_assert(offsetof(ObjectClassTable, parent) == 8);
static_assert(offsetof(ObjectClassTable, buckets) == 16);
static_assert(offsetof(ObjectClassTable, query) == 48);
static_assert(offsetof(ObjectClassTable, query_data) == 56);
static_assert(offsetof(ObjectClassTable, release) == 80);
static_assert(offsetof(ObjectClassTable, release_data) == 88);
static_assert(offsetof(ObjectClassTable, bucket_mask) == 128);

// A tagged item, 32 bytes, built by the caller in an array.
struct OutputAttribute {
  uint16_t tag;                  // +0
  uint8_t type;                  // +2
  uint8_t reserved[5];
  union {                        // +8
    int32_t i32;
    int64_t i64;
    double number;
    void* pointer;
    OutputObject* object;
    unsigned char bytes[8];
  } value;
  int64_t length;                // +16 length of a counted text or array
  const void* data;              // +24 characters of a counted text, elements of a counted array
};
static_assert(sizeof(OutputAttribute) == 32);
static_assert(offsetof(OutputAttribute, tag) == 0);
static_assert(offsetof(OutputAttribute, type) == 2);
static_assert(offsetof(OutputAttribute, value) == 8);
static_assert(offsetof(OutputAttribute, length) == 16);
static_assert(offsetof(OutputAttribute, data) == 24);

// Item types.
enum : uint8_t {
  ITEM_CHAR = 1,            // one character in the value's first byte
  ITEM_INT32 = 3,           // 32-bit integer at +8
  ITEM_INT = 4,             // integer at +8 (read as 32 bits)
  ITEM_DOUBLE = 5,
  ITEM_TEXT = 6,            // pointer to a NUL-terminated text
  ITEM_POINTER = 7,
  ITEM_INT_POINTER = 9,     // pointer to a 32-bit integer
  ITEM_VALUES = 11,         // address of an array of doubles
  ITEM_OBJECT = 12,         // object in, or out (the receiver stores it)
  ITEM_INT_HIGH = 13,       // 32-bit integer in the upper half of the value (+12)
  ITEM_BOUND = 17,          // bound address of a column
  ITEM_COUNTED_TEXT = 20,   // length at +16, characters at +24
  ITEM_COUNTED_INTS = 24,   // count at +16, 32-bit integers at +24
  ITEM_HOST_STRING = 66,    // HostString*
  ITEM_SLOT = 67,           // address of a slot (host string or buffer)
};

// Message keys.
enum : int32_t {
  MSG_CREATE_OBJECT = 147,
  MSG_ADD_ENTRY = 164,
  MSG_FIND_KEY = 175,
  MSG_END_COLUMNS = 298,
  MSG_END_ROWS = 299,
  MSG_OPEN_GROUP = 300,
  MSG_SET_DYNAMIC = 316,
  MSG_ADD_ROW = 329,
  MSG_ADD_COLUMN = 338,
  MSG_SET_COLUMN_DYNAMICS = 346,
  MSG_ADD_NOTE = 358,
  MSG_ADD_TERM = 362,
  MSG_EMIT_MATRIX = 388,
  MSG_START_OUTPUT = 422,
  MSG_FINISH_OUTPUT = 428,
  MSG_SET_ATTRIBUTES = 439,
  MSG_BEGIN_TEXT_PLOT = 446,
  MSG_END_TEXT_PLOT = 447,
  MSG_DATASET_MODE = 451,
  MSG_FORMAT_VALUE = 644,
  MSG_FIND_TEXT_KEY = 1216,
  MSG_KEY_435 = 435,
  MSG_KEY_494 = 494,
  MSG_KEY_708 = 708,
  MSG_KEY_943 = 943,
  MSG_KEY_2826 = 2826,
  MSG_KEY_4660 = 4660,
};

// Attribute tags.
enum : uint16_t {
  ATTR_COLUMN_TYPE = 103,
  ATTR_STORAGE = 105,
  ATTR_NAME = 138,
  ATTR_FAMILY = 143,
  ATTR_NEW_OBJECT = 144,
  ATTR_KIND = 146,
  ATTR_TAG_148 = 148,
  ATTR_TAG_333 = 333,
  ATTR_FORMAT_DECIMALS = 270,
  ATTR_FORMAT_WIDTH = 272,
  ATTR_JUSTIFY = 273,
  ATTR_BOUND_ADDRESS = 285,
  ATTR_DYNAMIC_VALUE = 287,
  ATTR_WIDTH = 289,
  ATTR_END_ROWS_FLAG = 291,
  ATTR_LABEL = 296,
  ATTR_TAG_310 = 310,
  ATTR_DYNAMIC_NAME = 311,
  ATTR_TEMPLATE = 339,
  ATTR_COLUMN_NUMBER = 347,
  ATTR_COLUMN_NAME = 348,
  ATTR_TERM_NAME = 363,
  ATTR_TERM_COEFFICIENT = 364,
  ATTR_LINE_KIND = 371,
  ATTR_ENTRY_NUMBER = 376,
  ATTR_TITLE_OBJECT = 378,
  ATTR_MATRIX_VALUES = 389,     // the values (item type 11); row names when given as a pointer
  ATTR_ROWS = 390,
  ATTR_COLUMNS = 391,
  ATTR_COLUMN_LABELS = 398,
  ATTR_MATRIX_DATA = 408,
  ATTR_ROW_NAMES = 409,         // fixed-width row names of a matrix, back to back
  ATTR_ROW_NAME_WIDTH = 410,
  ATTR_COLUMN_NAME_FORMAT = 417,
  ATTR_ROW_NAME_FORMAT = 418,
  ATTR_TEXT = 577,
  ATTR_GRAPHICS_ENABLED = 1334,
  ATTR_VARIABLE = 2224,         // a data-set variable's VariableDescriptor (item type 7): the column shows it
};

// Column types (values of ATTR_COLUMN_TYPE).
enum : int32_t {
  COLUMN_CONTROL = 1,
  COLUMN_INTEGER = 3,
  COLUMN_NUMBER = 5,
  COLUMN_TEXT = 6,
  COLUMN_HOST_STRING = 66,
};

// Row and column name of a matrix table: a zero word, the length, the text.
// The host reads the length as 32 bits, so records whose bytes 12-15 carry
// something else (the parameter-name records) serve as well.
struct MatrixLabelEntry {
  int64_t reserved;
  int32_t length;
  int32_t reserved2;
  const char* text;
};
static_assert(sizeof(MatrixLabelEntry) == 24);

// Status of a message that no class on the chain serves.
constexpr int32_t kOutputNoOperation = static_cast<int32_t>(0x80008001u);
// Status of a message whose items the receiver cannot accept.
constexpr int32_t kOutputBadItems = static_cast<int32_t>(0x80008002u);
// Status of a message that is out of order for the receiver (for example a
// row before the columns are ended, or an unknown output handle).
constexpr int32_t kOutputBadState = static_cast<int32_t>(0x80008003u);

}  // extern "C"
