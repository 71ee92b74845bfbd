// The records the module shares with the post-fitting bridge library: the
// captured statement texts of a step and the bridge record whose method
// table the bridge's entry routine fills.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/grammar.h"
#include "platform/host_vector.h"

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
using PostfitCloseFn = int32_t (*)(PostfitBridge* bridge, int32_t mode);
using PostfitTakeStatementsFn = int32_t (*)(PostfitBridge* bridge, int32_t which, int32_t reserved);
using PostfitResetFn = int32_t (*)(PostfitBridge* bridge);
using PostfitEntryFn = int32_t (*)(PostfitBridge* bridge, void** out);

enum : int32_t { kPostfitClose = 0, kPostfitTakeStatements = 1, kPostfitGroupReset = 8 };
constexpr int32_t kPostfitMethodCount = 18;

// 480 bytes, zero-filled by the module; the bridge's entry routine fills the
// method table (a null slot is an operation the bridge does not offer).
struct PostfitBridge {
  uint8_t reserved0[64];
  void* library;                          // +64 library handle
  uint8_t reserved1[152 - 72];
  StatementCapture* captured;             // +152 during the hand-over only
  uint8_t reserved2[336 - 160];
  void* methods[kPostfitMethodCount];     // +336 slot 0 close, 1 take statements, 8 per-group reset
};
static_assert(sizeof(PostfitBridge) == 480);
static_assert(offsetof(PostfitBridge, library) == 64);
static_assert(offsetof(PostfitBridge, captured) == 152);
static_assert(offsetof(PostfitBridge, methods) == 336);

}  // extern "C"
