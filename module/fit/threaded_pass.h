// The binary and cumulative logit likelihood passes over the stored
// observation records (in memory or spilled), shared among worker threads:
// the records are cut into fixed chunks, each chunk sums its own log
// likelihood, gradient and information, and the chunk sums are added in
// chunk order on the calling thread. The sums are the same for any number
// of threads, and with threads off (the chunks then run on the calling
// thread); below kThreadedPassMinimumRows records, or when the test switch
// asks for it, the calling thread's row-by-row pass runs instead.
#pragma once
#include <algorithm>
#include <cstdint>

struct LoglikState;

// Records per chunk, and the fewest records for which the pass is shared
// when the test switch does not ask for it.
inline constexpr int64_t kPassChunkRows = 16384;
inline constexpr int64_t kThreadedPassMinimumRows = 4 * kPassChunkRows;

// Records per chunk of a pass over `rows` records: small data under the
// test switch still get several chunks.
inline int64_t pass_chunk_rows(int64_t rows) {
  return rows >= kThreadedPassMinimumRows ? kPassChunkRows : std::max<int64_t>(1, (rows + 3) / 4);
}

// Worker threads for a pass over `rows` records: 0 when it stays on the
// calling thread (threads off, one processor, too few records), unless the
// test switch of the given name and code forces it either way.
int32_t shared_pass_workers(const char* switch_name, int32_t switch_code, int64_t rows);

// Workers for a likelihood pass over `rows` records: as shared_pass_workers,
// but from kThreadedPassMinimumRows records on at least 1 (the chunks then
// run on the calling thread) unless the test switch keeps the pass row by
// row, so that threads off, one processor and any worker count add the
// same chunk sums in the same order and give the same bits.
int32_t chunked_pass_workers(int64_t rows);

// Runs the Fisher-scoring pass of the binary logit model on worker threads
// and adds its sums into the state's gradient and information (cleared by
// the caller); *t receives the negative log likelihood. The records are
// taken from memory, or read from the spill file by the calling thread a
// wave of chunks at a time, with the same chunks and so the same sums.
// False, with nothing added, when the pass must run on the calling thread:
// records read through the input readers, threads off or a single processor, too few records, a row order
// too large, no thread pool, or a value that is not finite anywhere in the
// pass (the calling thread then meets it and reports it as it always does).
bool evaluate_binary_threaded(LoglikState* s, double* t);

// The same for the cumulative logit model (two or more intercepts, at least
// one slope, equal slopes): adds into the state's gradient and information
// (cleared by the caller), *t the negative log likelihood. False, with
// nothing added, where the binary pass would be false, for another link,
// and when an interval probability fails (the calling thread then reports
// it as it always does).
bool evaluate_cumulative_threaded(LoglikState* s, double* t);

// exp(-|eta|) and the event and non-event probabilities of
// logistic_probabilities (likelihood.h) for count predictors, four at a
// time where the processor has 256-bit registers: the same bits.
void logistic_probabilities_of(const double* eta, int32_t count, double* e, double* p, double* q);
// exp_of_nonpositive (expow.h) of count values, four at a time where the
// processor has 256-bit registers: the same bits.
void exp_of_nonpositive_of(const double* x, int32_t count, double* out);
