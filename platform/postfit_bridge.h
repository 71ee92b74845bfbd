// The records the module shares with the post-fitting bridge library: the
// captured statement texts of a step, the bridge record whose operation
// table the bridge's entry routine provides, the output record through which
// the bridge prints under the module's output root, and the description of
// the fitted model that the module hands over after each BY group's fit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/grammar.h"
#include "platform/host_vector.h"
#include "platform/output.h"

extern "C" {

// One captured statement: NUL-terminated text ending in ";", its length in
// bytes (the ";" counted) and the next statement.
struct CapturedStatement {
  char* text;
  int32_t length;
  CapturedStatement* next;
};

// The statements of a step as the tokenizer recorded them.
struct StatementCapture {
  TokenTextBuffer* buffer;      // the tokenizer's text buffer
  int32_t count;                // captured statements
  int32_t saved_option;         // tokenizer option 30 before the capture
  void* token_source;
  MemoryPool* pool;             // owns the buffer and every captured statement
  CapturedStatement* first;
  CapturedStatement* last;
};

struct PostfitBridge;

// An EFFECTPLOT statement as the bridge read it, handed back to the module,
// which draws it with its own effect-plot code. Variables are given by name.
struct PostfitEffectPlotAt {
  const char* name;
  int32_t kind;                  // 0 numbers, 1 quoted level texts, 2 every level (ALL), 3 the reference
                                 // level (REF), 4 statistics: codes 0 mean, 1 maximum, 2 minimum, 3 midrange
  int32_t count;
  const double* numbers;
  const char* const* texts;
};
struct PostfitEffectPlot {
  int32_t type;                  // 0 chosen by the module, 1 FIT, 2 CONTOUR, 3 SLICEFIT, 4 BOX, 6 INTERACTION, 7 MOSAIC
  int32_t x_count, sliceby_count, plotby_count, at_count;
  const char* const* x;
  const char* const* sliceby;
  const char* const* plotby;
  const PostfitEffectPlotAt* at;
  int32_t clm;                   // confidence limits: 1 on (2 asked for by CLM), 0 off, -1 the module's default
  int32_t obs;                   // observations: 1 on, 0 off, -1 the module's default
  int32_t link_scale, individual, polybar, smooth, jitter, connect;
  double cluster;                // -3 not given, 0 automatic width, -2 NOCLUSTER, else the width
  double alpha, extend;
  int32_t grid_size, at_length;
  double y_min, y_max;           // NaN when not given
  int32_t y_count;               // CONTOUR: the Y= variable
  const char* const* y;
  int32_t equal;                 // MOSAIC: columns of equal width
  double box_width;              // BOX: width of a box, 0..1 of a category (0: the drawer's default)
  int32_t at_continuous;         // continuous variables held at: -1 the mean, else a statistic code
  int32_t at_class;              // CLASS variables held at: -1 or 0 the reference level, 1 every level
  int32_t at_order;              // settings drawn in: 0 the order given, 1 descending, 2 ascending
  int32_t no_offset;             // NOOFFSET: predictions without the offset
  int32_t check_estimability;    // -1 the default, 1 TRUE, 0 FALSE
  // Axis labels (null: the drawer's): the predicted values, the X axis, the
  // Y axis and the second X variable of a contour.
  const char* pred_label;
  const char* x_label;
  const char* y_label;
  const char* x2_label;
  int32_t plotby_length;         // PLOTBYLENGTH=: longest panel text in titles (0: no limit)
};
using PostfitEffectPlotFn = int32_t (*)(void* context, const PostfitEffectPlot* plot);

using PostfitCloseFn = int32_t (*)(PostfitBridge* bridge, int32_t mode);
using PostfitTakeStatementsFn = int32_t (*)(PostfitBridge* bridge, int32_t which, int32_t reserved);
using PostfitResetFn = int32_t (*)(PostfitBridge* bridge);
using PostfitEntryFn = int32_t (*)(PostfitBridge* bridge, void** out);
using PostfitStartFn = int32_t (*)(PostfitBridge* bridge);
using PostfitItemFn = int32_t (*)(PostfitBridge* bridge, int32_t code, const void* data, int32_t reserved);
using PostfitOptionsFn = int32_t (*)(PostfitBridge* bridge, const void* options);
using PostfitRunFn = int32_t (*)(PostfitBridge* bridge, int32_t reserved);
using PostfitStoreFn = int32_t (*)(PostfitBridge* bridge);

// Operation slots of the table the bridge provides.
enum : int32_t {
  kPostfitClose = 0, kPostfitTakeStatements = 1, kPostfitOptions = 2, kPostfitRun = 4, kPostfitItem = 5,
  kPostfitGroupReset = 8, kPostfitStore = 9, kPostfitStart = 15,
};
constexpr int32_t kPostfitMethodCount = 18;

// Item codes handed through the item operation.
enum : int32_t {
  kPostfitItemEstimates = 3,     // n doubles
  kPostfitItemCovariance = 6,    // packed lower triangle of order n
  kPostfitItemBlockValues = 13,  // less-than-full-rank coding: one double per effect handed over
  kPostfitItemMeans = 14,        // one double per non-CLASS variable: frequency x weight weighted means
  kPostfitItemFrequencyMeans = 15, // one double per non-CLASS variable: frequency-weighted means
  kPostfitItemModel = 30,        // the PostfitModel description below
  kPostfitItemSecondMatrix = 22, // the second packed model matrix, order n (after a conditional
                                 // fit: the covariance the fit kept for the bridge)
};

// Where the bridge prints: the module's output root and the names of the
// family and procedure that prefix every template path.
struct PostfitOutput {
  OutputObject* root;            // +0
  char family[32];               // +8 "Vrel", zero-padded
  int32_t family_length;         // +40
  char procedure[32];            // +44 "Pelkanor", zero-padded
  int32_t procedure_length;      // +76
};
static_assert(offsetof(PostfitOutput, family) == 8);
static_assert(offsetof(PostfitOutput, family_length) == 40);
static_assert(offsetof(PostfitOutput, procedure) == 44);
static_assert(offsetof(PostfitOutput, procedure_length) == 76);

// The bridge's model record: the word at 24 tells whether a model store is
// active, the word at 288 receives the module's design object (opaque to
// the bridge).
struct PostfitModelRecord {
  uint8_t reserved0[24];
  int64_t store_active;          // +24
  uint8_t reserved1[288 - 32];
  void* design;                  // +288
  void* state;                   // +296 the bridge's own state
};
static_assert(offsetof(PostfitModelRecord, store_active) == 24);
static_assert(offsetof(PostfitModelRecord, design) == 288);

// 480 bytes, zero-filled by the module. The bridge's entry routine sets the
// operation table (a null slot is an operation the bridge does not offer),
// the model record and the output record; the module fills the codes and
// switches of each hand-off and reads the result code at the end.
struct PostfitBridge {
  uint8_t reserved0[28];
  int32_t result;                         // +28 result code of the last hand-off
  uint8_t reserved1[4];
  int32_t distribution;                   // +36 4 binary, 3 events/trials, 11 multinomial
  int32_t link;                           // +40 2 logit, 3 probit, 5 cloglog; 11/10/12 ordinal; 14 glogit
  uint8_t reserved2[12];
  double alpha;                           // +56 ALPHA= of the PROC statement
  void* library;                          // +64 library handle
  uint8_t reserved3[152 - 72];
  StatementCapture* captured;             // +152 during the hand-over only
  HostServiceVector* host;                // +160 the host's service vector
  uint8_t reserved4[288 - 168];
  uint8_t switches[328 - 288];            // +288 bytes 297 ... 325 (index = offset - 288)
  int32_t flags;                          // +328
  uint8_t reserved5[4];
  void** methods;                         // +336 operation table
  PostfitModelRecord* model;              // +344
  PostfitOutput* output;                  // +352
  PostfitEffectPlotFn effect_plot;        // +360 the module's effect-plot drawer (null: none)
  void* effect_plot_context;              // +368 handed back to it
  uint8_t reserved6[480 - 376];
};
static_assert(sizeof(PostfitBridge) == 480);
static_assert(offsetof(PostfitBridge, result) == 28);
static_assert(offsetof(PostfitBridge, distribution) == 36);
static_assert(offsetof(PostfitBridge, link) == 40);
static_assert(offsetof(PostfitBridge, alpha) == 56);
static_assert(offsetof(PostfitBridge, library) == 64);
static_assert(offsetof(PostfitBridge, captured) == 152);
static_assert(offsetof(PostfitBridge, switches) == 288);
static_assert(offsetof(PostfitBridge, flags) == 328);
static_assert(offsetof(PostfitBridge, methods) == 336);
static_assert(offsetof(PostfitBridge, model) == 344);
static_assert(offsetof(PostfitBridge, output) == 352);
static_assert(offsetof(PostfitBridge, effect_plot) == 360);

// Switch bytes of the bridge record (byte offsets).
enum : int32_t {
  kPostfitAlways297 = 297, kPostfitAlways301 = 301, kPostfitGraphics307 = 307, kPostfitGraphics308 = 308,
  kPostfitOptionsGiven = 309, kPostfitNoint = 310, kPostfitAlways313 = 313, kPostfitGraphicsOff = 320,
  kPostfitNoprint = 321, kPostfitStepwise = 322, kPostfitPlotsNone = 323, kPostfitSecondMatrix = 325,
};

// The fitted model as the bridge sees it. Parameters are numbered 0..n-1:
// the intercepts first, then each effect's columns (times the response
// functions of a generalized-logit response, response function innermost).
struct PostfitClassVariable {
  const char* name;
  int32_t level_count;
  const char* const* levels;     // formatted level texts, trimmed
};
struct PostfitContinuousVariable {
  const char* name;
  double mean;                   // frequency x weight weighted, over the observations with usable
                                 // frequency, weight, explanatory values and offset
};
struct PostfitEffect {
  const char* name;
  int32_t first_parameter;
  int32_t column_count;          // columns of the design (per response function)
  int32_t class_count;
  const int32_t* classes;        // indexes into the model's CLASS variables
  int32_t continuous_count;
  const int32_t* continuous;     // indexes into the model's continuous variables
  // Coded CLASS block of every combination of the effect's CLASS levels
  // (first variable slowest): cells x column_count doubles; a cell the
  // coding has no column for (an unobserved cell of less-than-full-rank
  // coding) is all NaN. Null when the effect is a constructed one.
  int32_t cell_count;
  const double* cells;
  // A shared slope given by values per response function: column_count x
  // response_functions multipliers (response function fastest), the slope
  // of column j in response function i being cells' value times the
  // parameter times multipliers[j * response_functions + i]. Null when the
  // effect has none.
  const double* multipliers;
  // The first effect of a split constructed effect (a polynomial or spline
  // whose columns form several effects) carries the constructed effect's
  // name and the number of effects it spans, itself included; others carry
  // null and 1.
  const char* split_name;
  int32_t split_count;
};
struct PostfitModel {
  int32_t parameter_count;
  int32_t intercept_count;
  int32_t response_functions;    // 1, or the intercepts of a generalized-logit response
  int32_t glm_coding;            // 1 for less-than-full-rank coding
  const char* const* parameter_names;
  const char* const* parameter_labels;
  const char* response_name;
  int32_t response_level_count;
  const char* const* response_levels;
  int32_t class_count;
  const PostfitClassVariable* classes;
  int32_t continuous_count;
  const PostfitContinuousVariable* continuous;
  int32_t effect_count;
  const PostfitEffect* effects;
  const char* data_name;         // the DATA= data set
  // 1 for a conditional (STRATA) fit: the linear predictor leaves out the
  // per-stratum intercepts, so it is not on the scale of a probability.
  int32_t stratified;
  // The design's dependencies over the parameters handed over: one vector
  // z per parameter found a linear combination of the others (X z = 0); a
  // combination L of the parameters is estimable when L z vanishes for
  // each (product_vanishes, module/numeric/dependence_product.h).
  int32_t dependency_count;
  const double* dependencies;    // dependency_count x parameter_count
  // The design columns of effect `effect` (a spline or polynomial of one
  // variable) with that variable at `value`, written to `columns`: the
  // number of columns, or -1 when the effect is not of that kind. Null when
  // the module cannot evaluate them; valid while the bridge runs the
  // statements of the BY group.
  int32_t (*effect_columns_at)(void* context, int32_t effect, double value, double* columns);
  void* effect_columns_context;
  // Beside each entry of `dependencies`, how far the data leave that
  // coefficient unfixed, in its own units (0 where the dependence fixes
  // it); null for none.
  const double* dependency_allowances;  // dependency_count x parameter_count
};

}  // extern "C"

// A switch byte of the bridge record by its byte offset (C++ callers only).
inline uint8_t& postfit_switch(PostfitBridge* b, int32_t offset) { return b->switches[offset - 288]; }
