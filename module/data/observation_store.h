// The observation store of a BY group: after the data pass, every usable
// observation record is kept in memory (one block of the group pool) or in
// the step's spill file, and the context's reader pair delivers them again
// for every later pass of the analysis.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct ThreadPool;
struct UtilityFile;

int32_t first_buffered_observation(ProcedureContext* context, double* record, void* unused);
// Whether the context's readers deliver the stored records from the
// in-memory block, so that a pass may read that block directly.
bool stored_records_in_memory(const ProcedureContext* context);
int32_t next_buffered_observation(ProcedureContext* context, double* record, void* unused);
// Whether the context's readers deliver the stored records from the spill
// file (records i R .. (i + 1) R - 1 in input order).
bool stored_records_spilled(const ProcedureContext* context);
// Reads the spilled records [first, first + count) into out in one call,
// leaving the readers' place in the file as it was: 0, or the status of a
// failed read (the end of the file included), which the caller hands to
// stop_on_spilled_read_failure once nothing else uses its buffers.
int32_t read_spilled_records(ProcedureContext* context, int64_t first, int64_t count, double* out);
// Reads of spilled records on reader threads: start() hands the records
// [first, first + count) to the threads in a few pieces, read with the
// host's positional reads (the file's place is left alone); wait() waits for
// them and gives 0 or the first failed piece's status, as
// read_spilled_records does. Without threads, start() reads on the calling
// thread. Nothing may write the spill file meanwhile.
class SpillReaders {
 public:
  SpillReaders(ProcedureContext* context, int32_t threads);
  ~SpillReaders();
  SpillReaders(const SpillReaders&) = delete;
  SpillReaders& operator=(const SpillReaders&) = delete;
  void start(int64_t first, int64_t count, double* out);
  int32_t wait();

  struct Piece {
    SpillReaders* owner;
    int64_t offset, bytes;
    void* out;
    int32_t status;
  };
  using ReadAt = int32_t (*)(UtilityFile* file, int64_t position, void* buffer, int64_t length);

 private:
  static constexpr int32_t kMostThreads = 8;
  static int64_t read_piece(void*, void* raw);
  ProcedureContext* context_;
  ReadAt read_at_ = nullptr;
  UtilityFile* file_ = nullptr;
  ThreadPool* threads_ = nullptr;
  int32_t thread_count_ = 0;
  int32_t pieces_ = 0;
  int32_t status_ = 0;
  Piece piece_[kMostThreads] = {};
};

// Stops the step with the spill file's failure message.
[[noreturn]] void stop_on_spilled_read_failure(ProcedureContext* context, int32_t status);
int32_t first_utility_observation(ProcedureContext* context, double* record, void* unused);
int32_t next_utility_observation(ProcedureContext* context, double* record, void* unused);

// Chooses the store at the end of the data pass: the input readers stay
// under MULTIPASS; otherwise the records are loaded into memory when allowed
// and possible, else the spill-file readers are installed.
void install_observation_store(ProcedureContext* context);

// Before the reading pass: when the whole input is one group and its records
// fit the memory limit, a block for all of them is taken, so that records
// stay in memory and the spill file is written only past the block.
void begin_observation_store(ProcedureContext* context);
// Waits for the threads that fault the block's pages in (started by
// begin_observation_store); nothing when none run.
void finish_store_faulting(ProcedureContext* context);

// Appends one record to the store (the memory block, else the spill file);
// a failed write stops the step. A record already built in its place in the
// block (see next_record_place) is not copied.
void write_spilled_record(ProcedureContext* context, const double* record);

// Writes the records the data pass has buffered for the spill file (a
// failed write stops the step); before anything reads the file.
void flush_spilled_records(ProcedureContext* context);

// Where the pass builds its next record: the block slot the record will be
// stored in, when the block has room and nothing is kept behind the record,
// else `scratch` (the working observation buffer). A record built in place
// that is not stored is overwritten by the next one.
double* next_record_place(ProcedureContext* context, double* scratch);

// The record at index i of the memory block of the pass, or null when the
// records are in the spill file.
double* stored_record_in_memory(ProcedureContext* context, int64_t i);
