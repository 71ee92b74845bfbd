// The request of one Type 3 row reduction: the workspace whose candidate
// rows and status are reduced in place, row pointers into it, and the
// specification whose design functions give the column blocks.
#pragma once
#include <cstdint>

#include "module/numeric/threadpool.h"

struct DesignSpec;
struct HypothesisWorkspace;

// What the projection workers share for one pivot row: read-only while they
// run; each work item owns a disjoint range of the active-row list.
struct ProjectionBlock {
  double tolerance;
  double norm;                 // squared norm of the pivot row
  const double* pivot;
  double** rows;
  int32_t n;
  int32_t* active;             // the active rows, ascending
  int32_t* status;
};

struct ProjectionItem {
  int32_t start, end;          // range of the active-row list
  ProjectionBlock* block;
};

// The worker threads of the projection: the pool (its first two fields are
// what the pool operations use), the worker count, the smallest number of
// design columns worth threading, and a switch that threads smaller ones.
struct ProjectionPool {
  ThreadPool threads;
  int32_t workers;
  int32_t minimum_order;
  int32_t force;
  ProjectionBlock block;
  ProjectionItem* items;
};

struct HypothesisRequest {
  HypothesisWorkspace* workspace;
  double** rows;               // n pointers, row k at candidate row k
  int32_t n;
  DesignSpec* spec;
  ProjectionPool* pool;        // null: the projection runs on the calling thread
  // For the elimination, n x n each, by rows as the candidate rows: the sum
  // of the |terms| each entry was formed from, and its allowance (what the
  // dependencies leave unfixed in it); null: entries judged against the
  // tolerance alone.
  double* terms;
  double* allowance;
};

// The worker of the threaded projection: projects the pivot row out of the
// item's range of active rows.
int64_t project_rows_worker(void* pool_value, void* item);

// mode 0 eliminates the columns of every effect that does not contain
// effect k; mode 3 projects effect k's rows off every other active row;
// other modes do nothing.
void reduce_hypothesis_rows(int32_t mode, HypothesisRequest* request, int32_t effect);
