// The observation records of the in-memory block built by worker threads.
// The workers convert fixed ranges of rows (chunks of kRecordChunkRows,
// whatever the number of workers), each with a design of its own, writing
// row r's record at the block's place r and what the pass needs of the row
// into the chunk's side buffers. The calling thread takes the chunks in row
// order and does everything that depends on the order: counts, notes, sums
// and the records' stored places. A ring of chunks bounds the memory.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct RecordBuilder;

constexpr int32_t kRecordChunkRows = 1024;
// Marks a row with a CLASS value that is not a level in its flags.
constexpr int32_t kRowNotALevelMark = 0x40000000;
// Mark a row whose frequency was made whole: 0x20000000 truncated, 0x10000000
// (also) a value between 0 and 1.
constexpr int32_t kRowTruncatedFrequencyMark = 0x20000000;
constexpr int32_t kRowFractionalFrequencyMark = 0x10000000;
constexpr int32_t kRowMarks = kRowNotALevelMark | kRowTruncatedFrequencyMark | kRowFractionalFrequencyMark;

// One converted chunk: per row the reason bits (0 usable), the frequency
// and weight, the continuous values and the level indexes as the design
// holds them after the row, and the formatted response value of a row
// without a response level.
struct RecordChunk {
  int64_t first_row;
  int32_t rows;
  const int32_t* flags;
  const double* frequency;
  const double* weight;
  const double* values;        // rows x other_count
  const int32_t* levels;       // rows x class_count
  const char* response_texts;  // rows x response_width
  int32_t response_width;
};

// Starts the workers on the group's rows when the pass stores its records
// in the in-memory block of a data set in memory and the design can be read
// on worker threads; null otherwise (the pass then reads on one thread).
// The data set must have been rewound.
RecordBuilder* start_record_builder(ProcedureContext* context);
// The next chunk in row order once it is converted; null after the last.
// The chunk given before is released to the workers.
const RecordChunk* next_record_chunk(RecordBuilder* builder);
// A row with kRowNotALevelMark: installs the usage mask the readers would
// have made on it, when the design has none.
void note_row_without_level(RecordBuilder* builder);
// Joins the workers, leaves the design as after the last row read and frees
// the builder. Also the clean-up of a step stopped during the pass.
void finish_record_builder(ProcedureContext* context);
