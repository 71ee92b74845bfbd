// The cross-product cache of the design object: a list of computed blocks
// searched by kind, the accumulation pass over the observations with its
// three row adders, and the matrices derived from the cross-products.
#include "module/model/design_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/model/design_row.h"
#include "module/numeric/dense.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"
#include "module/numeric/sweep.h"

namespace {

// Scales a column's own diagonal into its tolerance. In the Cholesky factor a diagonal of 400
// gives about 4.44e-7, so rescaling a column rescales its tolerance as well.
constexpr double kRelativeTolerance = 1.110223024625157e-9;

MemoryPool* design_pool(DesignObject* d) { return d->access->pool; }
int64_t packed_size(int64_t n) { return n * (n + 1) / 2; }
// Position in a lower triangle stored row by row, 0-based. The arguments may come in either order:
// at(2, 1) and at(1, 2) both give 2*3/2 + 1 = 4. The 64-bit arithmetic keeps large orders from
// overflowing.
int64_t at(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }
// Order of the combined matrix, X columns first and responses after them. accumulate_crossproducts
// sets x_column_count, so callers that need a current order must obtain the cross-products first.
int32_t order_of(const DesignObject* d) { return d->x_column_count + d->response_count_copy; }

// Blocks from here belong to the design's pool and start at zero, which the accumulation relies
// on. A count of zero gives null, so a null block can simply mean an empty matrix.
double* pool_doubles(DesignObject* d, int64_t count) {
  return count > 0 ? take_zeroed_array<double>(design_pool(d), count) : nullptr;
}
// Working storage that goes back through spec_free, not to the pool. At least one element is
// requested even for a zero count, and nothing here clears the contents.
double* scratch_doubles(int64_t count) {
  return static_cast<double*>(spec_alloc(checked_bytes(count > 0 ? count : 1, sizeof(double))));
}
void release(DesignObject* d, void* block) {
  if (block != nullptr) free_from_pool(design_pool(d), block);
}

DesignMatrixNode* find_node(DesignObject* d, uint32_t kind) {
  for (auto* n = static_cast<DesignMatrixNode*>(d->cache_list); n != nullptr; n = n->next)
    if (n->kind == kind) return n;
  return nullptr;
}

DesignMatrixNode* append_node(DesignObject* d, uint32_t kind) {
  auto* node = take_zeroed_array<DesignMatrixNode>(design_pool(d), 1);
  node->kind = kind;
  auto** tail = reinterpret_cast<DesignMatrixNode**>(&d->cache_list);
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  return node;
}

// The singularity record owns two further arrays, which must go back before the record that points
// to them. Every other kind is released as a single allocation. The node itself stays on the list
// with a null block.
void release_block(DesignObject* d, DesignMatrixNode* node) {
  if (node->kind == DM_SINGULARITY && node->block != nullptr) {
    auto* record = static_cast<SingularityRecord*>(node->block);
    release(d, record->h);
    release(d, record->pivot_flags);
  }
  release(d, node->block);
  node->block = nullptr;
}

// The cross-products beyond this order would not fit the memory the host
// allows for them: the step stops.
void check_crossproduct_order(int32_t n) {
  // Four times n(n+1) is the byte size of a packed triangle of doubles. The product is formed in
  // floating point so that it cannot overflow 32 bits. The largest order that passes is 22937.
  if (4.0 * n * (n + 1.0) > 2104533974.06) {
    host_issue_message(172, 405);
    host_stop_procedure(kStopSetupFailure, 0);
  }
}

template <typename Method>
Method method(DesignObject* d, int slot) {
  return reinterpret_cast<Method>(reinterpret_cast<void*>(d->cache_methods[slot]));
}
using BlockMethod = double* (*)(DesignObject*);
using HypothesisMethod = HypothesisResult* (*)(DesignObject*, const HypothesisRows*, int32_t, const char*);

// The node goes on the list before the method runs, and whatever the method returns is kept, null
// included. A later request therefore returns that null without computing again, until the cache
// is released or a block is stored.
double* cached_block(DesignObject* d, uint32_t kind, int slot) {
  if (DesignMatrixNode* node = find_node(d, kind)) return static_cast<double*>(node->block);
  DesignMatrixNode* node = append_node(d, kind);
  node->block = method<BlockMethod>(d, slot)(d);
  return static_cast<double*>(node->block);
}

double* crossproducts(DesignObject* d) { return cached_block(d, DM_CROSSPRODUCTS, 0); }

// Kinds 1 and 12, made together. Gives the swept matrix or the record.
void* sweep_crossproducts(DesignObject* d, uint32_t wanted) {
  // If only one of the two blocks is present and the other is wanted, the sweep is repeated from
  // the cross-products to make the missing one.
  DesignMatrixNode* swept = find_node(d, DM_SWEPT);
  DesignMatrixNode* singular = find_node(d, DM_SINGULARITY);
  if (wanted == DM_SWEPT && swept != nullptr) return swept->block;
  if (wanted == DM_SINGULARITY && singular != nullptr) return singular->block;
  double* a = crossproducts(d);
  if (a == nullptr) return nullptr;
  // Both sizes are read after the cross-products are obtained, because an accumulation pass may
  // just have changed x_column_count.
  const int32_t nx = d->x_column_count;
  const int32_t n = order_of(d);

  // Tolerances from the diagonal before any sweep, each relative to its
  // own (no absolute cap: a column in large units is judged as in small).
  double* tolerances = scratch_doubles(nx);
  for (int32_t i = 0; i < nx; ++i) {
    tolerances[i] = relative_pivot_tolerance(a[at(i, i)], kRelativeTolerance);
    // With this flag the absolute tolerance is a floor: a relative tolerance of 4e-7 and an
    // absolute one of 1e-6 give 1e-6.
    if (d->cache_flags & 0x02) tolerances[i] = std::fmax(tolerances[i], d->absolute_tolerance);
  }

  double* matrix;
  bool scratch = false;
  if (swept == nullptr && (d->cache_flags & 0x01)) {
    swept = find_node(d, DM_CROSSPRODUCTS);
    // Relabelling the node means that no cross-products remain in the cache, so the next request
    // for them reads the observations again. A pointer handed out earlier for the cross-products
    // now sees the swept values.
    swept->kind = DM_SWEPT;  // the cross-products are swept in place
    matrix = a;
  } else if (swept == nullptr) {
    swept = append_node(d, DM_SWEPT);
    matrix = pool_doubles(d, packed_size(n));
    std::memcpy(matrix, a, static_cast<size_t>(packed_size(n)) * sizeof(double));
    swept->block = matrix;
  } else {
    // The swept matrix is already cached and only the record is missing. The sweep runs on a
    // throwaway copy, so the cached block and pointers to it are left alone.
    matrix = scratch_doubles(packed_size(n));
    std::memcpy(matrix, a, static_cast<size_t>(packed_size(n)) * sizeof(double));
    scratch = true;
  }
  if (singular == nullptr) {
    singular = append_node(d, DM_SINGULARITY);
    auto* record = take_zeroed_array<SingularityRecord>(design_pool(d), 1);
    record->spec = d->spec;
    record->h = pool_doubles(d, int64_t{n} * n);
    record->pivot_flags = take_zeroed_array<int32_t>(design_pool(d), n);
    record->tolerance = 1e-8;
    singular->block = record;
  }
  auto* record = static_cast<SingularityRecord*>(singular->block);

  auto* status = static_cast<char*>(spec_alloc(int64_t{n} + 1));
  std::memset(status, '0', static_cast<size_t>(n));
  double* work = scratch_doubles(n);
  const SweepDependencyRecord dependencies{&d->spec->total_columns, record->h};
  // Only the X columns are pivots; the response rows are carried along. Afterwards the
  // response-by-X part holds the coefficients and the response triangle holds the residual sums.
  // With one X column, x'x = 5, x'y = 7 and y'y = 10 give a coefficient of 7/5 = 1.4 and a
  // residual of 10 - 49/5 = 0.2.
  for (int32_t i = 0; i < nx; ++i)
    if (sweep_pivot_packed(matrix, i, n, status, work, tolerances[i], &dependencies) == 1)
      record->pivot_flags[i] = 1;
  spec_free(work);
  spec_free(status);
  spec_free(tolerances);
  if (scratch) spec_free(matrix);
  return wanted == DM_SWEPT ? swept->block : singular->block;
}

// Inverts the X part of the Cholesky factor in place, one pivot at a time. A factor with rows (2)
// and (3, 4) becomes (0.5) and (-0.375, 0.25): the first pivot turns 3 into 1.5, the second turns
// that into -1.5/4. Rows from nx on, which belong to the responses, keep the factor's values.
double* inverse_factor(DesignObject* d) {
  DesignMatrixNode* node = append_node(d, DM_INVERSE_FACTOR);
  const double* l = cached_block(d, DM_CHOLESKY, 1);
  if (l == nullptr) return nullptr;
  const int32_t nx = d->x_column_count;
  const int64_t size = packed_size(order_of(d));
  double* r = pool_doubles(d, size);
  std::memcpy(r, l, static_cast<size_t>(size) * sizeof(double));
  double* row = scratch_doubles(nx);
  double* column = scratch_doubles(nx);
  for (int32_t i = 0; i < nx; ++i) {
    // The factor set a dependent column's diagonal to 0, judged against
    // the column's own diagonal; any other is kept, however small its units.
    const double u = r[at(i, i)];
    if (u == 0.0) {
      // Clearing the column below a zero pivot avoids dividing by it and keeps the column at zero
      // through all later pivots.
      for (int32_t m = i + 1; m < nx; ++m) r[at(m, i)] = 0.0;
      continue;
    }
    for (int32_t j = 0; j < i; ++j) row[j] = r[at(i, j)];
    for (int32_t m = i + 1; m < nx; ++m) column[m] = r[at(m, i)];
    for (int32_t m = i + 1; m < nx; ++m)
      for (int32_t j = 0; j < i; ++j) r[at(m, j)] -= row[j] * column[m] / u;
    for (int32_t j = 0; j < i; ++j) r[at(i, j)] = -row[j] / u;
    r[at(i, i)] = 1.0 / u;
    for (int32_t m = i + 1; m < nx; ++m) r[at(m, i)] = column[m] / u;
  }
  spec_free(column);
  spec_free(row);
  node->block = r;
  return r;
}

double* model_sscp(DesignObject* d) {
  // The total is fetched before the residual on purpose. When the sweep works in place it consumes
  // the cached cross-products, so the opposite order would force a second pass over the
  // observations.
  const double* total = cached_block(d, DM_TOTAL_SSCP, 4);
  const double* residual = cached_block(d, DM_RESIDUAL_SSCP, 3);
  if (total == nullptr || residual == nullptr) return nullptr;
  const int64_t size = packed_size(d->response_count_copy);
  double* out = pool_doubles(d, size);
  for (int64_t k = 0; k < size; ++k) out[k] = total[k] - residual[k];
  append_node(d, DM_MODEL_SSCP)->block = out;
  return out;
}

// The cache takes ownership: the block is later returned to the design's pool, so it must have
// been allocated there. A different block already held for the kind is released first, while
// storing the same pointer again is harmless. Blocks already derived from the old one are not
// recomputed.
void* store_block(DesignObject* d, int32_t kind, void* block) {
  DesignMatrixNode* node = find_node(d, static_cast<uint32_t>(kind));
  if (node == nullptr) node = append_node(d, static_cast<uint32_t>(kind));
  else if (node->block != block) release_block(d, node);
  node->block = block;
  return block;
}

void release_cache(DesignObject* d) {
  auto* node = static_cast<DesignMatrixNode*>(d->cache_list);
  while (node != nullptr) {
    // The link is read before the node is freed. Once the loop ends, every pointer handed out from
    // the cache is invalid.
    DesignMatrixNode* next = node->next;
    release_block(d, node);
    release(d, node);
    node = next;
  }
  d->cache_list = nullptr;
}

// The address a caller gets for response r of kinds 2, 6, 7 and 8.
void* response_address(DesignObject* d, int32_t kind, double* block, int32_t r) {
  if (block == nullptr) return nullptr;
  // A negative response means the whole block, which starts at the same address as response 0.
  // With four X columns, response 2 has its coefficients at offset 8; in a packed triangle its
  // diagonal element is at offset 5.
  if (r < 0) r = 0;
  if (kind == DM_COEFFICIENTS) return block + int64_t{r} * d->x_column_count;
  return block + at(r, r);
}

}  // namespace

void* get_design_matrix(DesignObject* d, int32_t kind, ...) {
  va_list ap;
  va_start(ap, kind);
  void* result = nullptr;
  switch (kind) {
    case DM_CROSSPRODUCTS: result = crossproducts(d); break;
    case DM_SWEPT:
    case DM_SINGULARITY: result = sweep_crossproducts(d, static_cast<uint32_t>(kind)); break;
    case DM_CHOLESKY: result = cached_block(d, DM_CHOLESKY, 1); break;
    case DM_INVERSE_FACTOR: {
      DesignMatrixNode* node = find_node(d, DM_INVERSE_FACTOR);
      result = node != nullptr ? node->block : inverse_factor(d);
      break;
    }
    case DM_COEFFICIENTS:
    case DM_RESIDUAL_SSCP:
    case DM_TOTAL_SSCP:
    case DM_MODEL_SSCP: {
      // The response number is read for all four of these kinds, so the caller must pass it even
      // when the whole block is wanted.
      const int32_t r = va_arg(ap, int32_t);
      double* block;
      if (DesignMatrixNode* node = find_node(d, static_cast<uint32_t>(kind))) block = static_cast<double*>(node->block);
      else if (kind == DM_MODEL_SSCP) block = model_sscp(d);
      else block = cached_block(d, static_cast<uint32_t>(kind), kind == DM_COEFFICIENTS ? 2 : kind == DM_RESIDUAL_SSCP ? 3 : 4);
      result = response_address(d, kind, block, r);
      break;
    }
    case DM_HYPOTHESIS: {
      // The arguments must be read in the order the caller passed them: rows, response, letters.
      // The result is built anew on each call and is not put on the cache list, so DM_RELEASE does
      // not free it.
      const auto* rows = va_arg(ap, const HypothesisRows*);
      const int32_t r = va_arg(ap, int32_t);
      const char* letters = va_arg(ap, const char*);
      result = method<HypothesisMethod>(d, 5)(d, rows, r, letters);
      break;
    }
    case DM_STORE: {
      const int32_t stored = va_arg(ap, int32_t);
      void* block = va_arg(ap, void*);
      result = store_block(d, stored, block);
      break;
    }
    case DM_RELEASE: release_cache(d); break;
    default: break;
  }
  va_end(ap);
  return result;
}

int32_t install_design_matrix_methods(DesignObject* d) {
  // The position in this table is the slot number used by the cache: 0 to 4 through cached_block
  // and 5 for the hypothesis test. Reordering the entries would make calls go through the wrong
  // signature.
  void* const routines[6] = {
      reinterpret_cast<void*>(&accumulate_crossproducts), reinterpret_cast<void*>(&factor_crossproducts),
      reinterpret_cast<void*>(&get_coefficient_block),    reinterpret_cast<void*>(&get_residual_sscp),
      reinterpret_cast<void*>(&get_total_sscp),           reinterpret_cast<void*>(&test_linear_hypothesis)};
  for (int k = 0; k < 6; ++k)
    d->cache_methods[k] = reinterpret_cast<DesignCacheMethod>(host_wrap_callback(routines[k], g_module_word));
  return 0;
}

double* accumulate_crossproducts(DesignObject* d) {
  DesignSpec* spec = d->spec;
  const int32_t columns = spec->total_columns;
  int32_t nx = columns;
  if (d->column_map != nullptr) {
    // Map entries are 0-based positions in the X block.
    nx = 0;
    // The X block must reach the highest position in the map. A map of 0, -1, 1, 0 gives two
    // columns: the second design column is dropped, and the first and fourth share position 0.
    for (int32_t c = 0; c < columns; ++c)
      if (d->column_map[c] + 1 > nx) nx = d->column_map[c] + 1;
  }
  // Has to be stored before order_of is called, and the adders and later derivations also take
  // their offsets from it.
  d->x_column_count = nx;
  const int32_t n = order_of(d);
  check_crossproduct_order(n);
  double* matrix = pool_doubles(d, packed_size(n));

  using Adder = void (*)(DesignObject*, DesignSpec*, double*, double*, double);
  // The sparse adders suit a design where each function contributes at most one nonzero column. A
  // full-rank design or one with constructed effects needs the complete row, so it gets the dense
  // adder and a buffer.
  Adder add = &add_sparse_design_row;
  double* row = nullptr;
  if ((spec->flags & kSpecFullRank) != 0 || spec->effect_count > 0) {
    add = &add_dense_design_row;
    // The buffer holds the design row and the responses. With a map, a second vector of n elements
    // follows for the remapped row, so the two never overlap.
    row = scratch_doubles(int64_t{columns} + d->response_count_copy + (d->column_map != nullptr ? n : 0));
  } else if (d->column_map != nullptr) {
    add = &add_sparse_mapped_row;
  }

  double weight = 1.0;
  d->observation_count = 0;
  d->start_callback(d);
  while (d->next_callback(d) != 0) {
    if (d->weight_callback(d, &weight, d->weight_word) == 0) continue;
    // Written as a negated comparison so that a NaN weight also becomes zero. The observation is
    // not skipped here; it still goes to the adder.
    if (!(weight > d->weight_threshold)) weight = 0.0;
    if (d->response_callback(d, d->response_values, d->response_word) == 0) continue;
    if (matrix != nullptr) add(d, spec, row, matrix, weight);
  }
  if (row != nullptr) spec_free(row);
  return matrix;
}

void add_dense_design_row(DesignObject* d, DesignSpec* spec, double* row, double* packed, double weight) {
  const int32_t columns = spec->total_columns;
  const int32_t ny = d->response_count_copy;
  compute_design_row(d, d->numeric_values, d->level_indexes, row);
  double* v = row;
  int32_t length = columns + ny;
  if (d->column_map != nullptr) {
    // Through the map: columns not carried are dropped.
    const int32_t nx = d->x_column_count;
    // The remapped vector starts after the space for the full row and the responses. It is cleared
    // for each observation because the columns are added into it.
    v = row + columns + ny;
    std::memset(v, 0, static_cast<size_t>(nx) * sizeof(double));
    for (int32_t c = 0; c < columns; ++c)
      if (d->column_map[c] >= 0) v[d->column_map[c]] += row[c];
    length = nx + ny;
  }
  std::memcpy(v + (length - ny), d->response_values, static_cast<size_t>(ny) * sizeof(double));
  d->observation_count += add_scaled_outer_product_packed(v, length, weight, packed);
}

namespace {

void add_sparse_row(DesignObject* d, DesignSpec* spec, double* packed, double weight, const int32_t* map) {
  const int32_t nx = d->x_column_count;
  const int32_t ny = d->response_count_copy;
  const double* y = d->response_values;
  // Gives the X position of a function's single nonzero column for this observation, or a negative
  // value if it has none or the map drops it. A function starting at column 3 with cell 2 gives
  // column 5 before mapping.
  auto position = [&](int32_t f) -> int64_t {
    const FunctionRowEntry& e = spec->row_states[f];
    if (e.cell < 0) return -1;  // a function without columns
    const int32_t p = spec->functions[f].first_column + e.cell;
    return map != nullptr ? map[p] : p;
  };
  // The row is read from spec->row_states, which must already describe the current observation.
  // Three functions need at most six X products, however many columns the design has.
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const int64_t pi = position(i);
    if (pi < 0) continue;
    const double vi = weight * spec->row_states[i].factor;
    for (int32_t j = 0; j <= i; ++j) {
      const int64_t pj = position(j);
      // Mapping can put the positions in reverse order; at() still selects the stored half of the
      // triangle.
      if (pj >= 0) packed[at(pi, pj)] += vi * spec->row_states[j].factor;
    }
  }
  for (int32_t a = 0; a < ny; ++a) {
    const double ya = weight * y[a];
    for (int32_t j = 0; j < spec->function_count; ++j) {
      const int64_t pj = position(j);
      // Response rows lie below the X rows, so the responses are offset by nx.
      if (pj >= 0) packed[at(nx + a, pj)] += ya * spec->row_states[j].factor;
    }
    for (int32_t b = 0; b <= a; ++b) packed[at(nx + a, nx + b)] += ya * y[b];
  }
  ++d->observation_count;
}

}  // namespace

void add_sparse_design_row(DesignObject* d, DesignSpec* spec, double*, double* packed, double weight) {
  add_sparse_row(d, spec, packed, weight, nullptr);
}

void add_sparse_mapped_row(DesignObject* d, DesignSpec* spec, double*, double* packed, double weight) {
  add_sparse_row(d, spec, packed, weight, d->column_map);
}

double* factor_crossproducts(DesignObject* d) {
  const double* a = crossproducts(d);
  if (a == nullptr) return nullptr;
  const int32_t n = order_of(d);
  check_crossproduct_order(n);
  const int64_t size = packed_size(n);
  double* l = pool_doubles(d, size);
  std::memcpy(l, a, static_cast<size_t>(size) * sizeof(double));
  double* tolerances = scratch_doubles(n);
  // The responses get tolerances too, since the factor covers the full order and not just the X
  // columns.
  for (int32_t i = 0; i < n; ++i) tolerances[i] = kRelativeTolerance * a[at(i, i)];
  // Rows are appended in ascending order because each one is computed from the finished rows above
  // it.
  for (int32_t i = 0; i < n; ++i) append_cholesky_row(i, l, tolerances[i]);
  spec_free(tolerances);
  return l;
}

double* get_coefficient_block(DesignObject* d) {
  const auto* swept = static_cast<const double*>(sweep_crossproducts(d, DM_SWEPT));
  if (swept == nullptr) return nullptr;
  const int32_t nx = d->x_column_count, ny = d->response_count_copy;
  // One run of nx coefficients per response, the layout response_address relies on. With nx = 3,
  // coefficient 1 of response 2 goes to element 7 and comes from position at(5, 1) = 16 of the
  // swept matrix.
  double* out = pool_doubles(d, int64_t{nx} * ny);
  for (int32_t a = 0; a < ny; ++a)
    for (int32_t j = 0; j < nx; ++j) out[int64_t{a} * nx + j] = swept[at(nx + a, j)];
  return out;
}

namespace {
// Copies the responses' corner of a full packed matrix into a triangle of its own. The source
// decides the meaning: raw cross-products give total sums, swept ones give residual sums.
double* response_block(DesignObject* d, const double* source) {
  if (source == nullptr) return nullptr;
  const int32_t nx = d->x_column_count, ny = d->response_count_copy;
  double* out = pool_doubles(d, packed_size(ny));
  for (int32_t a = 0; a < ny; ++a)
    for (int32_t b = 0; b <= a; ++b) out[at(a, b)] = source[at(nx + a, nx + b)];
  return out;
}
}  // namespace

double* get_residual_sscp(DesignObject* d) {
  return response_block(d, static_cast<const double*>(sweep_crossproducts(d, DM_SWEPT)));
}

double* get_total_sscp(DesignObject* d) { return response_block(d, crossproducts(d)); }

HypothesisResult* test_linear_hypothesis(DesignObject* d, const HypothesisRows* rows, int32_t r,
                                         const char* letters) {
  const int32_t k = rows->count;
  const int32_t c = d->spec->total_columns;
  const int32_t nx = d->x_column_count;
  // A non-negative r tests one response; a negative r tests them all together.
  const int32_t e = r >= 0 ? 1 : d->response_count_copy;
  auto* result = static_cast<HypothesisResult*>(alloc_or_stop(design_pool(d), sizeof(HypothesisResult), 0));
  double* work = scratch_doubles(k > c ? k : c);
  double* v = scratch_doubles(packed_size(k));
  const auto* swept = static_cast<const double*>(sweep_crossproducts(d, DM_SWEPT));
  if (swept != nullptr) compute_packed_quadratic_form(swept, c, rows->rows, k, v, work, 0);

  // The letters are read in two passes because v is overwritten in between. The variance has to be
  // copied here, before the sweep, while degrees of freedom and sums of squares need the swept
  // form.
  for (const char* p = letters; *p != 0; ++p) {
    if (*p == 'e') {
      result->count = e * k;
    } else if (*p == 'v') {
      result->count = e * k;
      result->variance = pool_doubles(d, packed_size(int64_t{e} * k));
      std::memcpy(result->variance, v, static_cast<size_t>(packed_size(k)) * sizeof(double));
    }
  }

  double* tolerances = scratch_doubles(k);
  for (int32_t j = 0; j < k; ++j) tolerances[j] = relative_pivot_tolerance(v[at(j, j)], kRelativeTolerance);
  auto* status = static_cast<char*>(spec_alloc(int64_t{k} + 1));
  std::memset(status, '0', static_cast<size_t>(std::max(k, 0)));
  for (int32_t j = 0; j < k; ++j) {
    host_sweep_packed(v, j, k, status, work, tolerances[j]);
    // A row whose pivot was not swept depends on the others, so its row and column are cleared and
    // it adds nothing to the sums of squares.
    if (status[j] == '0')
      for (int32_t m = 0; m < k; ++m) v[at(j, m)] = 0.0;
  }

  double* estimates = scratch_doubles(int64_t{e} * k);
  // Response 0 gives the start of the whole coefficient block; the offset for the chosen response
  // is applied below.
  const double* coefficients = static_cast<const double*>(get_design_matrix(d, DM_COEFFICIENTS, 0));
  if (coefficients != nullptr) {
    const int32_t first = r >= 0 ? r : 0;
    for (int32_t a = 0; a < e; ++a)
      for (int32_t j = 0; j < k; ++j)
        estimates[int64_t{a} * k + j] =
            compute_dot_product(rows->rows + int64_t{j} * nx, coefficients + int64_t{first + a} * nx, nx);
  }

  for (const char* p = letters; *p != 0; ++p) {
    if (*p == 'd') {
      int32_t df = 0;
      // Only swept rows count. Three hypothesis rows of which one is the sum of the other two give
      // 2 degrees of freedom.
      for (int32_t j = 0; j < k; ++j) df += status[j] == '1';
      result->df = df;
    } else if (*p == 's') {
      result->sscp = pool_doubles(d, packed_size(e));
      // Combines the estimates with the inverted variance. One row with estimate 1.4 and variance
      // 0.2 gives 1.4 * 1.4 / 0.2 = 9.8.
      compute_packed_quadratic_form(v, k, estimates, e, result->sscp, work, 0);
    } else if (*p == 'e') {
      result->count = k;
      result->estimates = pool_doubles(d, int64_t{e} * k);
      std::memcpy(result->estimates, estimates, static_cast<size_t>(e) * k * sizeof(double));
    }
  }
  spec_free(estimates);
  spec_free(status);
  spec_free(tolerances);
  spec_free(v);
  spec_free(work);
  return result;
}
