// The records the module shares with the optimisation bridge library
// qornlobr: the bridge record whose operation table the library's entry
// fills, the 768-byte option block (settings of one minimization, filled by
// NLOPTIONS and by the module) and the library's run record (callbacks,
// current point, results and the print record of the iteration history).
//
// The library minimizes f(x) over x in R^n subject to lower <= x <= upper
// and to linear constraints a'x = c (the first E) and a'x >= c (the rest).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/grammar.h"

extern "C" {

struct OptimizerBridge;

// Operation table (the entry fills it): 0 init, 1 set-up, 2 run,
// 3 NLOPTIONS parse, 4 final derivatives, 5 close (releases the run record).
using NloOperationFn = int32_t (*)(OptimizerBridge* bridge);
using NloParseFn = int32_t (*)(OptimizerBridge* bridge, void* frame_block, StatementNode* node, void* bridge_block);
struct NloOperations {
  NloOperationFn init;
  NloOperationFn setup;
  NloOperationFn run;
  NloParseFn parse_nloptions;
  NloOperationFn final_derivatives;
  NloOperationFn close;
};
using NloEntryFn = int32_t (*)(OptimizerBridge* bridge, void** out);

// Callbacks: evaluations read run->x and write run->f, run->gradient and
// run->hessian (packed lower triangle, row by row); 0 is success.
using NloEvalFn = int32_t (*)(OptimizerBridge* bridge);
using NloConstraintFn = int32_t (*)(OptimizerBridge* bridge, int32_t index, double* coefficients, double* rhs);
using NloHistoryFn = int32_t (*)(OptimizerBridge* bridge);

// Technique codes (TECHNIQUE= of NLOPTIONS).
enum : int32_t {
  kNloNone = 1, kNloTrureg = 2, kNloNewrap = 3, kNloNrridg = 4, kNloOldrap = 6, kNloLevmar = 8, kNloDbldog = 9,
  kNloQuanew = 10, kNloHyquan = 12, kNloCongra = 13, kNloNmsimp = 14, kNloNmsim2 = 15, kNloQuadas = 16,
  kNloLicomp = 20, kNloVmcwd = 21,
};
// Criterion codes (criteria[code - 1]): 1 ABSCONV, 2 ABSFCONV, 3 ABSGCONV,
// 4 ABSXCONV, 5 FCONV, 6 GCONV, 7 XCONV, 8 FCONV2, 9 GCONV2.
constexpr int32_t kNloCriteria = 9;
constexpr int32_t kNloInitMark = 19840926;
constexpr int32_t kNloRefused = 2;  // value of `refused` for a refused NLOPTIONS statement

// The option block: 768 bytes, module-owned; doubles not set hold the host
// missing value.
struct NloOptions {
  uint32_t flags;                  // +0 bit 0 cleared per fit
  uint8_t per_fit;                 // +4 set to 1 per fit
  uint8_t reserved0[3];
  int32_t init_mark;               // +8 kNloInitMark until NLOPTIONS changes the printing
  int32_t technique;               // +12 0: not given
  int32_t gradient_method;         // +16 0 analytic, 4 finite differences
  int32_t hessian_method;          // +20 0 analytic, 4 from function values, 6 from gradients
  int32_t n;                       // +24 number of parameters
  int32_t update;                  // +28 UPDATE= code, 0 not given
  double* x;                       // +32 start on entry, result on return
  void* user;                      // +40
  int32_t control[2];              // +48
  int32_t bounds;                  // +56 bounds switch
  int32_t refused;                 // +60 2: the NLOPTIONS statement was refused
  double* lower;                   // +64
  double* upper;                   // +72
  int32_t constraints;             // +80 constraints switch
  int32_t parsing;                 // +84 1 before NLOPTIONS is parsed
  int32_t constraint_count;        // +88 E + I
  int32_t equality_count;          // +92 E
  double criteria[kNloCriteria];   // +96
  double max_iterations;           // +168
  double max_function_calls;       // +176
  double singular;                 // +184
  double ridge_init;               // +192
  double instep;                   // +200 initial step or trust radius
  double max_step;                 // +208
  double min_iterations;           // +216
  double restart;                  // +224
  int32_t nloptions_seen;          // +232 an NLOPTIONS statement filled the block
  int32_t reserved1;
  double fsize;                    // +240 FSIZE=
  double xsize;                    // +248 XSIZE=
  double max_time;                 // +256 MAXTIME= (seconds)
  uint8_t reserved2[560 - 264];
  void* run_frame;                 // +560
  uint8_t reserved3[768 - 568];
};
static_assert(sizeof(NloOptions) == 768);
static_assert(offsetof(NloOptions, refused) == 60);
static_assert(offsetof(NloOptions, parsing) == 84);
static_assert(offsetof(NloOptions, run_frame) == 560);

// The library's run record (made by the entry, released by close).
struct NloRun {
  // Callback table.
  NloConstraintFn constraint;
  NloEvalFn objective;
  NloEvalFn objective_gradient;
  NloEvalFn objective_gradient_hessian;
  // Print record.
  void* output_manager;
  char family[32];
  char procedure[32];
  int32_t output_level;
  int32_t eval_state;              // 2 during callbacks
  char history_name[32];
  int32_t titles[3];
  NloHistoryFn history_begin;
  NloHistoryFn history_row;
  NloHistoryFn history_end;
  double counter_sum;
  int32_t row_iteration;
  double row_objective;
  void* table;
  void* output_handle;
  void* names;                     // parameter name records (module-owned)
  // Point record.
  int32_t n;
  double f;
  double* x;                       // current point (n)
  double* gradient;                // n
  double* hessian;                 // packed, n(n+1)/2
  void* user;
  // Statistics.
  double evaluations, gradient_evaluations, hessian_evaluations;
  int32_t objective_only;
  double iterations;
  double previous_f;
  double ridge;
  double largest_gradient;
  double* objective_location;
  double effective_criteria[kNloCriteria];
  int32_t final_derivatives;
  double counters[2];
  int32_t capacity;                // n the buffers were made for
};

// 184 bytes, zero-filled, in the module's first step pool.
struct OptimizerBridge {
  uint8_t reserved0[32];
  NloOptions* options;             // +32 the bridge's option block
  uint8_t reserved1[8];
  void* library;                   // +48 library handle
  NloRun* run;                     // +56 made by the entry
  uint8_t reserved2[96 - 64];
  NloOperations* operations;       // +96 made by the entry
  uint8_t reserved3[184 - 104];
};
static_assert(sizeof(OptimizerBridge) == 184);
static_assert(offsetof(OptimizerBridge, options) == 32);
static_assert(offsetof(OptimizerBridge, library) == 48);
static_assert(offsetof(OptimizerBridge, operations) == 96);

}  // extern "C"
