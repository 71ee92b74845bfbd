// Data-set records shared by the procedure module and the host: data-set
// objects with their fetch and write operations, the read request, input and
// output bindings, variable descriptors, the open request, utility (work)
// files and the sort request with its 12-byte keys. The module reads a few
// fields directly; the offsets it relies on are fixed and checked below. Every
// field marked host-private belongs to the host.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct DataSetObject;
struct InputBinding;
struct OutputBinding;
struct UtilityFile;
struct SortRequest;

// ---- read request -----------------------------------------------------------
// The 80-byte request through which rows are fetched.
struct DataSetReadRequest {
  DataSetObject* data_set;     // +0
  uint8_t reserved0[16];       // +8
  const void* row;             // +24 the delivered row (host-private layout), null at the end
  uint8_t reserved1[12];       // +32
  uint32_t flags;              // +44 kReadCountRow
  int32_t operation;           // +48 kReadOpNext, kReadOpStart
  uint8_t reserved2[28];       // +52
};
static_assert(sizeof(DataSetReadRequest) == 80);
static_assert(offsetof(DataSetReadRequest, row) == 24);
static_assert(offsetof(DataSetReadRequest, flags) == 44);
static_assert(offsetof(DataSetReadRequest, operation) == 48);

enum : int32_t {
  kReadOpStart = 1,    // position before the first row of the current group
  kReadOpNext = 11,    // deliver the next row
};
enum : uint32_t { kReadCountRow = 0x40 };

// Statuses of the data-set services.
enum : int32_t {
  kDsEndOfData = -1,                           // fetch past the last row of the group
  kDsNoSuchVariable = static_cast<int32_t>(0x8001F82Du),
  kDsFailed = static_cast<int32_t>(0x8001F800u),  // generic failure; the host has logged why
};

// ---- data-set object --------------------------------------------------------
using DataSetFetchFn = int32_t (*)(DataSetReadRequest* request);
using DataSetWriteFn = int32_t (*)(DataSetObject* data_set);

struct DataSetOperations {
  DataSetFetchFn fetch;   // slot 0: next row (operation 11) into request->row
  DataSetWriteFn write;   // slot 1: append the row stored by host_ds_store_bound_values
};

// Name record inside every data-set object (messages name data sets by it):
// a pointer to the text, the text itself (96 bytes) and its length at +104.
struct DataSetNameRecord {
  const char* text_pointer;   // +0 points at text
  char text[96];              // +8 "LIB.MEMBER", NUL-terminated
  int64_t length;             // +104
};
static_assert(sizeof(DataSetNameRecord) == 112);
static_assert(offsetof(DataSetNameRecord, length) == 104);

enum : uint32_t {
  kDsFlagInMemory = 1,     // rows are read with host_ds_read_next
  kDsFlagFetchFails = 2,   // a fetch counts as failed
};

struct DataSetObject {
  const DataSetOperations* operations;  // +0
  uint32_t host_flags;                  // +8  kDsFlag...
  int32_t status;                       // +12 status of the last fetch or write
  const void* current_row;              // +16 null when no row is current
  const void* memory_row;               // +24 current row of an in-memory read
  int64_t row_count;                    // +32 rows counted by fetches
  uint32_t error_flag;                  // +40 set when a write failed
  uint8_t reserved0[120 - 44];
  DataSetNameRecord name;               // +120
  void* host;                           // host-private state
};
static_assert(offsetof(DataSetObject, host_flags) == 8);
static_assert(offsetof(DataSetObject, current_row) == 16);
static_assert(offsetof(DataSetObject, name) == 120);

// ---- open request -----------------------------------------------------------
// The 896-byte open request of host_ds_open. The default-input request (all
// zero but the mode, the selector -1 and the flag word) opens the data set
// created last in the session.
struct DataSetOpenRequest {
  const char* name;           // +0 "member" or "lib.member"; null with the selector
  int64_t name_length;        // +8 -1: NUL-terminated
  uint8_t reserved0[120 - 16];
  uint32_t mode;              // +120 kOpenInput or kOpenOutput
  uint8_t reserved1[12];
  int64_t selector;           // +136 -1: the data set created last
  uint8_t reserved2[712 - 144];
  uint32_t flags;             // +712
  uint8_t reserved3[896 - 716];
};
static_assert(sizeof(DataSetOpenRequest) == 896);
static_assert(offsetof(DataSetOpenRequest, mode) == 120);
static_assert(offsetof(DataSetOpenRequest, selector) == 136);
static_assert(offsetof(DataSetOpenRequest, flags) == 712);

enum : uint32_t {
  kOpenInput = 0x01000001u,
  kOpenOutput = 0x02000001u,
  kOpenDefaultFlags = 0x80000000u,
};

// Control codes of host_ds_control.
enum : int32_t {
  kDsControlRewindGroup = 66,   // before the first row of the current BY group
  kDsControlByGroups = 70,      // start BY-group processing
  // The current BY group's results begin: what the step writes from here on
  // (rows of its output data sets, tables and output groups) belongs to it.
  kDsControlMarkGroupResults = 71,
  // The group's analysis was abandoned: the rows written to the step's output
  // data sets since the mark are dropped, and so are the tables not finished
  // and the output groups left open since then.
  kDsControlDropGroupResults = 72,
};

// Attribute codes of host_ds_attribute.
enum : int32_t {
  kDsAttrObservations = 2,      // int64: number of rows
  kDsAttrObservationsAlt = 3,   // int64: number of rows
  kDsAttrCreated = 6,           // double: creation time, seconds
  kDsAttrCreatedSeconds = 8,    // int64: creation time, whole seconds (identity test)
  kDsAttrMemberType = 13,       // out: 8-character member type, blank-padded
  kDsAttrEncoding = 14,         // int32: 0, the session's encoding
  kDsAttrHasRows = 23,          // int32: 1 with observations, 0 without
  kDsAttrDeletedRows = 35,      // int32: 0, deleted rows are never kept
  kDsAttrIsView = 40,           // int32: 0, never a view
  kDsAttrViewStamp = 41,        // int64: 0 (views only)
  kDsAttrViewSource = 42,       // int64: 0 (views only)
  kDsAttrPendingChanges = 45,   // int32: 0
  kDsAttrSetMemberType = 21,    // in: 8-character text
  kDsAttrSetLabel = 22,         // in: 16-bit length followed by the text
  kDsAttrSetValue = 39,         // in: a value the caller keeps with the data set (int64)
  kDsAttrMultipass = 56,        // out: 16-byte answer, 32-bit word at +12 nonzero when re-readable
  kDsAttrVariableCount = 95,    // int32: number of variables
  kDsAttrMarkCopies = 128,      // int32: nonzero when copied variables are marked
  kDsAttrName = 167,            // out: 16-bit length followed by the text (room for 96 bytes)
  kDsAttrLabel = 168,           // out: 16-bit length followed by the label (room for 256 bytes)
  kDsAttrObservationPlace = 169,  // in/out: DataSetObservationPlace
  // int64[2]: the rows (from 0, the end excluded) of the current BY group,
  // or of the group host_ds_same_data matched; all rows outside groups.
  kDsAttrGroupRows = 180,
  // in: int64[2] rows as above, which become the current group (its BY
  // values aside), positioned before its first row.
  kDsAttrSetGroupRows = 181,
  // in: DataSetObject*, the data set whose BY variables (found here by name,
  // ascending or descending as its BY statement says) give the order. Fails,
  // after the ERROR and the note a BY step gives, when this data set's rows
  // are out of that order; never under NOTSORTED.
  kDsAttrFollowsByOrder = 182,
  // in: DataSetGroupRow. The log names from now on the BY group of a row of
  // this data set, its values of the reference's BY variables, until the
  // step's next group or until called with a null reference, which names the
  // step's current group again: the messages about a group the step does
  // not walk (rows of a scored data set without a model) come under that
  // group's heading. The listing and the report's groups are not changed.
  kDsAttrNameGroupOfRow = 183,
};

// A row (from 0) of a data set, to be named by the BY variables of another.
struct DataSetGroupRow {
  DataSetObject* reference;
  int64_t row;
};

// Where a row of the input lies, for messages that name an observation.
struct DataSetObservationPlace {
  int64_t position;       // in: the row's place (from 1) in the current BY group, or in the data set without BY
  int64_t observation;    // out: its observation number (from 1) in the data set
  int64_t line;           // out: its line in the data set's file, 0 when unknown
  const char* file;       // out: the file as messages name it
  const char* by_group;   // out: the BY group as "name=value ...", empty without BY groups
};

// ---- variable descriptor ----------------------------------------------------
// One variable as the host describes it (host_ds_get_variable_info) or as the
// module defines an output variable (host_ds_init_descriptor, then filled).
struct VariableDescriptor {
  char name_text[32];          // +0 the host's copy of the name (name points here)
  int32_t format_width;        // +32 0 without a format
  int32_t format_decimals;     // +36
  int32_t length;              // +40 bytes: 8 for numbers
  int16_t name_length;         // +44
  int16_t label_length;        // +46
  uint8_t type;                // +48 kVarNumeric or kVarCharacter
  uint8_t has_format;          // +49 first format indicator: a format is attached
  uint8_t format_applied;      // +50 second format indicator: the host applies it
  uint8_t reserved0;           // +51
  uint16_t flags;              // +52 kVarFlagCopyMark
  uint16_t reserved1;          // +54
  int32_t formatted_width;     // +56 width of the formatted value
  int32_t reserved2;           // +60
  const char* label;           // +64
  const char* name;            // +72
  void* format_handle;         // +80 format binding (host-private)
  int32_t number;              // +88 1-based variable number
  int32_t reserved3;           // +92
  void* format_object;         // +96 second format handle (host-private)
  char format_name[32];        // +104 format name without width ("" numeric w.d, "$", "BEST")
  char label_text[256];        // +136 the host's copy of the label (label points here)
};
static_assert(offsetof(VariableDescriptor, length) == 40);
static_assert(offsetof(VariableDescriptor, name_length) == 44);
static_assert(offsetof(VariableDescriptor, type) == 48);
static_assert(offsetof(VariableDescriptor, name) == 72);
static_assert(offsetof(VariableDescriptor, number) == 88);
static_assert(sizeof(VariableDescriptor) == 392);

enum : uint8_t { kVarNumeric = 1, kVarCharacter = 2 };
// kVarFlagDateLike: a character column of a CSV file whose values read as
// dates or times (the reader sets it; advice on a text in a model uses it).
// kVarFlagRowNames: the first column of a CSV file whose header is empty,
// the row names R's write.csv writes (read as X).
enum : uint16_t { kVarFlagCopyMark = 0x400, kVarFlagDateLike = 0x800, kVarFlagRowNames = 0x1000 };

// ---- bindings ---------------------------------------------------------------
using BindingLoadFn = int32_t (*)(InputBinding* binding, void* base);
using BindingStoreFn = int32_t (*)(OutputBinding* binding, void* base);

enum : int32_t {
  kBindFormatted = 4,   // the formatted text, blank-padded to the bound length
  kBindRaw = 8,         // numbers as 8-byte doubles, texts as their bytes
  // Bound right after a formatted or raw text of the same variable: a 4-byte
  // int32_t at the offset that each load sets to the length of that value
  // before its blank padding (every byte from there on is a blank).
  kBindValueLength = 16,
};
enum : uint32_t { kBindingOwnRoutine = 1 };

struct InputBinding {
  DataSetObject* data_set;     // +0
  uint32_t flags;              // +8 kBindingOwnRoutine: call load with the row base
  int32_t count;               // +12 variables bound so far
  BindingLoadFn load;          // +16
  void* row_base;              // +24
  void* host;                  // host-private
};

struct OutputBinding {
  DataSetObject* data_set;     // +0
  uint32_t flags;              // +8 kBindingOwnRoutine: call store with the row base
  int32_t count;               // +12 variables defined so far
  BindingStoreFn store;        // +16
  void* row_base;              // +24
  void* host;                  // host-private
};

// ---- utility files ----------------------------------------------------------
// A work file of fixed-length records: positions are byte offsets. It lives
// in the step's temporary directory and disappears with the step.
struct UtilityFile {
  int64_t size;                // bytes written
  int64_t position;            // byte offset of the next read or write
  uint32_t flags;              // from the description
  char member_type[8];         // "UTILITY "
  uint8_t reserved0[4];
  void* host;                  // host-private
};

// The 280-byte work-file description passed to host_util_create.
struct UtilityFileDescription {
  char library[8];             // +0 blanks
  uint8_t reserved0[42];       // +8
  char name[32];               // +50 blanks: a name chosen by the host
  char member_type[8];         // +82 "UTILITY "
  uint8_t reserved1[30];       // +90
  uint32_t flags;              // +120 0x80000008
  uint8_t reserved2[280 - 124];
};
static_assert(sizeof(UtilityFileDescription) == 280);
static_assert(offsetof(UtilityFileDescription, name) == 50);
static_assert(offsetof(UtilityFileDescription, member_type) == 82);
static_assert(offsetof(UtilityFileDescription, flags) == 120);

enum : int32_t {
  kUtilEndOfFile = 2049,       // a read past the end
  kUtilEmpty = -2,             // position: empty the file and write from the start
  kUtilCloseDelete = 1,        // close: delete the file
};

// ---- sort -------------------------------------------------------------------
// One key: byte offset in the record, length, type, order.
struct SortField {
  int32_t offset;
  int16_t length;   // 8 for numbers
  int16_t type;     // kSortKeyNumeric or kSortKeyCharacter
  int16_t order;    // kSortAscending or kSortDescending
  int16_t reserved;
};
static_assert(sizeof(SortField) == 12);

enum : int16_t {
  kSortKeyNumeric = 1,     // an 8-byte double, compared in its byte-comparable form
  kSortKeyCharacter = 2,   // bytes compared as unsigned
  kSortAscending = 1,
  kSortDescending = 2,
};

// What an output exit receives for each sorted record: the caller's data, the
// output work file and the length of the key in front of the record.
struct SortOutputBlock {
  void* caller_data;
  UtilityFile* output;
  int32_t key_length;
  int32_t record_length;
};

// The exit routines. The start routine is called once at the start of the
// sort; an input exit delivers the next unsorted record (0, or kUtilEndOfFile
// when there is none); a record exit may change each record before it is
// sorted (0 keeps it); an output exit receives every sorted record in key
// order with the sort key in front (a nonzero result stops the sort).
using SortStartFn = int32_t (*)(SortRequest* request);
using SortInputFn = int32_t (*)(SortRequest* request, void* record);
using SortRecordFn = int32_t (*)(SortRequest* request, void* record);
using SortOutputFn = int32_t (*)(SortOutputBlock* block, const void* keyed_record);

enum : int32_t {
  kSortExitInput = 0,      // the host's standard input exit: reads the input file
  kSortExitRecord = 1,     // the host's standard record exit: keeps every record
  kSortExitOutput = 2,     // the host's standard output exit: writes the output file
  kSortExitSlots = 8,
  kSortStopped = 1,        // status when an output exit stopped the sort
};

// The 896-byte sort request, zero-filled and then filled by the caller.
struct SortRequest {
  void* start_routine;          // +0   SortStartFn
  void* second_routine;         // +8   optional
  void* wrapped_start;          // +16  set by run_host_sort
  void* wrapped_second;         // +24
  void* caller_data;            // +32  handed to the output exit
  UtilityFile* input;           // +40  unsorted records
  UtilityFile* output;          // +48  sorted records (standard output exit)
  int32_t record_length;        // +56  bytes
  int32_t reserved0;            // +60
  int64_t record_count;         // +64  0 when unknown: the input file is read to its end
  void* record_buffer;          // +72  one record (the caller's)
  int64_t buffer_records;       // +80  work-buffer size in records (a hint)
  int32_t key_count;            // +88
  int32_t reserved1;            // +92
  const SortField* keys;        // +96
  uint8_t reserved2[128 - 104];
  void* exit_routines[kSortExitSlots];  // +128
  void* wrapped_exits[kSortExitSlots];  // +192
  int32_t host_status;          // +256 status of the last sort
  uint8_t reserved3[896 - 260];
};
static_assert(sizeof(SortRequest) == 896);
static_assert(offsetof(SortRequest, exit_routines) == 128);
static_assert(offsetof(SortRequest, wrapped_exits) == 192);

}  // extern "C"
