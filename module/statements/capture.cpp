// Statement capture for the post-fitting bridge: while the host parser reads
// the step, the tokenizer records each statement's text into a buffer that
// the capture hooks append to a list; afterwards, when the step has a
// statement that only the bridge can serve, the bridge library is loaded and,
// for a model store, handed every captured statement.
//
// A statement longer than the buffer is never cut: the buffer grows and the
// tokenizer records the statement again into the larger buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/statements/parse_state.h"
#include "module/statements/statements.h"
#include "module/frame/text.h"
#include "module/model/effect_term.h"

namespace {

constexpr int32_t kInitialCapacity = 256;
// Capacities double from 256 and are computed in 64 bits before they are compared with this limit.
// The largest one accepted is 2^30, so the later cast to int32_t cannot overflow.
constexpr int64_t kLargestStatement = int64_t{1} << 30;
constexpr int32_t kPostfitMarker = 13165;

// One frame exists for each running parse. It is linked twice: previous leads to the frame that
// was on the parse state's stack before it, and open_next chains the frames that still have to be
// freed. The two chains differ while a hook forwards to its caller, because the frame is then off
// the stack but still open.
struct CaptureFrame {
  int32_t reserved;
  // Belongs to the caller and may be null. When present, it collects errors that would otherwise
  // stay in the parse state.
  uint8_t* error_byte;
  // 0 until a reason to load the bridge turns up, 1 after a STORE or ITEMSTORE statement, 2 after
  // a caller's begin hook returned more than 2. The code after the parse only tests it for
  // nonzero.
  uint8_t store_byte;
  // Set when the current statement was already appended by reading ahead, so that its end hook
  // does not append it a second time.
  uint8_t captured_byte;
  void* token_source;
  GrammarDescriptor* descriptor;
  ProcedureContext* context;
  CaptureFrame* previous;
  StatementCapture* capture;
  // Points at an empty table when the caller has no hooks, so the hooks below can index it without
  // a test.
  const ParserHookTable* caller_hooks;
  ParserHookTable* own_hooks;
  CaptureFrame* open_next;  // frames whose parse has not returned, innermost first
};

// While a hook forwards to the caller's routine the frame is off the parse
// state's stack; a stop there still finds it here.
CaptureFrame* g_open_frames = nullptr;

CaptureFrame* current_frame(ParseState* state) { return static_cast<CaptureFrame*>(state->capture_frame); }

// Allocates a text of `capacity` bytes for the buffer from the capture pool.
bool set_buffer_capacity(StatementCapture* capture, int64_t capacity) {
  // A refusal leaves the old text and capacity in place, so the callers can stop growing and still
  // have a usable buffer.
  if (capacity > kLargestStatement) return false;
  auto* text = static_cast<char*>(pool_alloc(capture->pool, capacity, kPoolRememberPlain));
  if (!text) host_stop_procedure(kStopMemoryExhausted, 0);
  TokenTextBuffer* b = capture->buffer;
  // At most capacity - 1 bytes are kept to leave room for the closing zero. Growing from 256 to
  // 512 with 255 bytes recorded copies all 255 and puts the zero at index 255. The old text is
  // freed only after this copy.
  if (b->text && b->length > 0) std::memcpy(text, b->text, static_cast<size_t>(std::min<int64_t>(b->length, capacity - 1)));
  text[std::min<int64_t>(b->length, capacity - 1)] = 0;
  if (b->text) free_from_pool(capture->pool, b->text);
  b->text = text;
  b->capacity = static_cast<int32_t>(capacity);
  return true;
}

// The tokenizer cuts a statement at capacity - 1 bytes; a full buffer may
// have been cut, so it grows and the statement is recorded again.
void grow_until_whole(StatementCapture* capture) {
  TokenTextBuffer* b = capture->buffer;
  // With a capacity of 256, a length of 255 may mean a cut statement, so the buffer becomes 512
  // and is attached again, which records the text anew. A new length of 511 would bring another
  // round. The loop also ends when the size limit refuses more room.
  while (b->length >= b->capacity - 1) {
    if (!set_buffer_capacity(capture, int64_t{b->capacity} * 2)) break;
    host_attach_token_buffer(capture->token_source, b);
  }
}

// Only the length changes; the blank stays in memory until the next write covers it.
void remove_blank_before(TokenTextBuffer* b) {
  if (b->length > 0 && b->text[b->length - 1] == ' ') --b->length;
}

void write_text(StatementCapture* capture, const char* text, int32_t n) {
  TokenTextBuffer* b = capture->buffer;
  // Two bytes beyond the text stay in reserve, so a caller can add the closing zero without
  // checking for room. At capacity 256, length 250 and n = 4 the sum is 256 and the buffer grows
  // first. If it cannot grow, nothing is written.
  while (int64_t{b->length} + n + 2 >= b->capacity)
    if (!set_buffer_capacity(capture, int64_t{b->capacity} * 2)) return;
  std::memcpy(b->text + b->length, text, static_cast<size_t>(n));
  b->length += n;
}

void write_char(StatementCapture* capture, char c) { write_text(capture, &c, 1); }

// Compares just the first n characters, so this is a prefix test: LSMEAN with n = 6 matches
// LSMEANS too, while STORE does not match ITEMSTORE and both have to be asked for.
bool keyword_is(const StatementNode* node, const char* name, int32_t n) {
  return std::memcmp(node->keyword, name, static_cast<size_t>(n)) == 0;
}

bool marked_for_bridge(const StatementNode* node) {
  if (node->highest_slot < 1) return false;
  const OptionValueSlot& s = node->slots[1];
  if (s.kind != kSlotNumber && s.kind != kSlotKeyword) return false;
  // The finite test comes first so that a missing or infinite number never counts as the marker.
  // The fraction is dropped before the comparison.
  return std::isfinite(s.value.number) && std::trunc(s.value.number) == kPostfitMarker;
}

// The keyword alone is not enough, since slot 1 must carry the marker as well. Model stores are
// not covered here; the begin hook notes them in store_byte.
bool needs_bridge(const StatementNode* node) {
  const bool named = keyword_is(node, "ESTIMATE", 8) || keyword_is(node, "LSMEAN", 6) || keyword_is(node, "LSMESTIMATE", 11) ||
                     keyword_is(node, "SLICE", 5) || keyword_is(node, "EFFECTPLOT", 10) || keyword_is(node, "CODE", 4) ||
                     keyword_is(node, "TEST", 4) || keyword_is(node, "SHOW", 4) || keyword_is(node, "SCORE", 5);
  return named && marked_for_bridge(node);
}

// The bridge's operations, null when the bridge does not offer them.
template <class Fn>
Fn method(PostfitBridge* bridge, int32_t slot) {
  // A bridge that failed to load has a null method table, so looking an operation up in it yields
  // null and the caller skips the call.
  return bridge && bridge->methods ? reinterpret_cast<Fn>(bridge->methods[slot]) : nullptr;
}

// Runs a caller's hook with the previous frame on top of the stack.
int32_t forward(ParseState* state, CaptureFrame* frame, ParserHookFn routine, const ParserToken* token) {
  if (!routine) return 0;
  // The caller's routine may itself be a capture hook of an outer parse. It finds its frame
  // through the parse state, so the outer frame has to be on top while it runs. The inner frame
  // returns afterwards, ready for the next hook.
  state->capture_frame = frame->previous;
  const int32_t r = routine(state, token);
  state->capture_frame = frame;
  return r;
}

// Moves the error instead of copying it: the parse state is cleared, and
// parse_with_postfit_capture sets it again from the byte once parsing is over. Without an error
// byte the error stays where it is.
void transfer_error(ParseState* state, CaptureFrame* frame) {
  if (state->error && frame->error_byte) {
    *frame->error_byte = 1;
    state->error = 0;
  }
}

int32_t on_capture_statement_begin(ParseState* state, const ParserToken*) {
  CaptureFrame* frame = current_frame(state);
  frame->captured_byte = 0;
  const ParserToken* token = host_get_token(frame->token_source);
  StatementCapture* capture = frame->capture;
  // A count of 0 limits this to the first statement. Passing length + 1 keeps the whole keyword
  // and adds a blank: a recorded text of 5 characters gives position 6, so the blank lands at
  // index 5 and the tokens follow it.
  if (capture && token && capture->count == 0 && capture->buffer->length > 0) {
    // The first statement is read ahead to its end; it continues the text
    // the tokenizer recorded so far (its keyword).
    if (capture_statement_tokens(capture, token, capture->buffer->length + 1, frame->descriptor) > 0) frame->captured_byte = 1;
  }
  if (token && token->text) {
    char keyword[16] = {};
    // At most 15 characters are copied, which leaves the zero at the end of the 16-byte array in
    // place.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(std::strlen(token->text)), 15);
    std::memcpy(keyword, token->text, static_cast<size_t>(n));
    ascii_upcase_bytes(keyword, n);
    // This compares whole words apart from trailing blanks, unlike keyword_is, so a longer word
    // that merely begins with STORE does not count.
    if (compare_blank_padded_bytes(keyword, n, "ITEMSTORE", 9) == 0 || compare_blank_padded_bytes(keyword, n, "STORE", 5) == 0)
      frame->store_byte = 1;
  }
  const ParserHookEntry& caller = frame->caller_hooks->entry[kHookStatement];
  const int32_t r = forward(state, frame, caller.begin, token);
  // The parser works with our own table, so a word that the caller's routine changed in its entry
  // has to be copied over after the call.
  frame->own_hooks->entry[kHookStatement].word = caller.word;
  // A result above 2 is not passed to the parser. It is remembered as a reason to load the bridge,
  // and the parser sees 0.
  if (r > 2) {
    frame->store_byte = 2;
    return 0;
  }
  return r;
}

int32_t on_capture_token(ParseState* state, const ParserToken*) {
  CaptureFrame* frame = current_frame(state);
  frame->captured_byte = 0;
  StatementCapture* capture = frame->capture;
  // Passing the length without adding 1 drops the last recorded character and puts a blank in its
  // place, where the begin hook keeps the whole text. Success is noted so that the statement's end
  // hook leaves the statement alone.
  if (capture && capture_statement_tokens(capture, host_get_token(frame->token_source), capture->buffer->length, frame->descriptor) > 0)
    frame->captured_byte = 1;
  return 0;
}

int32_t on_capture_end_token(ParseState* state, const ParserToken*) {
  CaptureFrame* frame = current_frame(state);
  const ParserToken* token = host_get_token(frame->token_source);
  if (!token || !token->text) return 0;
  if (StatementCapture* capture = frame->capture) {
    // The recorded text is replaced by the closing token alone: RUN is captured as "RUN;" and a
    // lone semicolon stays ";".
    capture->buffer->length = 0;
    write_text(capture, token->text, token->length);
    if (token->text[0] != ';') write_char(capture, ';');
    capture->buffer->text[capture->buffer->length] = 0;
    append_captured_statement(capture);
  }
  const int64_t n = token->length;
  char word[5] = {};
  // Only words of up to four characters can match the tests below. A longer one leaves word empty
  // and the routine null, and forward then returns 0.
  if (n <= 4) {
    std::memcpy(word, token->text, static_cast<size_t>(n));
    ascii_upcase_bytes(word, n);
  }
  ParserHookFn routine = nullptr;
  if (n == 3 && std::memcmp(word, "RUN", 3) == 0) routine = frame->caller_hooks->entry[kHookRun].begin;
  else if ((n == 1 && word[0] == ';') || (n == 4 && std::memcmp(word, "QUIT", 4) == 0))
    routine = frame->caller_hooks->entry[kHookStepEnd].begin;
  return forward(state, frame, routine, token);
}

// Shared by the statement and block end hooks. The text is appended before the caller's hook runs,
// and errors are moved to the error byte both before and after that hook, so the hook starts
// without the earlier error and its own error is collected too.
int32_t statement_end(ParseState* state, int32_t entry, bool always_append, const ParserToken* token) {
  CaptureFrame* frame = current_frame(state);
  // A block end ignores the mark left by reading ahead, so its text goes through the append step
  // regardless.
  if (always_append) frame->captured_byte = 0;
  bool skip = false;
  if (state->error) {
    // With an error byte the statement is still captured despite its error; without one it is left
    // out and the error stays in the parse state.
    if (frame->error_byte) transfer_error(state, frame);
    else skip = true;
  }
  if (!skip && !frame->captured_byte && frame->capture) {
    grow_until_whole(frame->capture);
    append_captured_statement(frame->capture);
  }
  const ParserHookEntry& caller = frame->caller_hooks->entry[entry];
  const int32_t r = forward(state, frame, caller.end, token);
  frame->own_hooks->entry[entry].word = caller.word;
  transfer_error(state, frame);
  return r;
}

int32_t on_capture_statement_end(ParseState* state, const ParserToken* token) {
  return statement_end(state, kHookStatement, false, token);
}
int32_t on_capture_block_end(ParseState* state, const ParserToken* token) { return statement_end(state, 4, true, token); }

void release_hook(ParserHookFn& f) {
  if (f) host_release_callback(reinterpret_cast<void*>(f));
  // Clearing the pointer makes a second call on the same entry do nothing.
  f = nullptr;
}

}  // namespace

// Returns null when the capture or its pool cannot be created, and the hooks then run without
// capturing. A later allocation failure stops the procedure instead. The result must go to
// free_statement_capture, which restores the tokenizer.
StatementCapture* create_statement_capture(void* token_source) {
  MemoryPool* global = g_service_vector->global_pool;
  auto* capture = static_cast<StatementCapture*>(pool_alloc(global, sizeof(StatementCapture), kPoolZeroed));
  if (!capture) return nullptr;
  capture->pool = host_create_session_pool(1024, 0x5004);
  if (!capture->pool) {
    free_from_pool(global, capture);
    return nullptr;
  }
  capture->token_source = token_source ? token_source : host_get_token_source();
  // The earlier setting is remembered so that recording is switched off at the end only if it was
  // off at the start.
  capture->saved_option = host_get_tokenizer_option(capture->token_source, kTokenizerRecordText);
  if (capture->saved_option == 0) host_set_tokenizer_option(capture->token_source, kTokenizerRecordText, 1);
  capture->buffer = static_cast<TokenTextBuffer*>(pool_alloc(capture->pool, sizeof(TokenTextBuffer), kPoolZeroed));
  if (!capture->buffer) host_stop_procedure(kStopMemoryExhausted, 0);
  capture->buffer->environment = g_service_vector->task->environment;
  // The buffer needs its text before it is attached, because the tokenizer records into it from
  // then on.
  set_buffer_capacity(capture, kInitialCapacity);
  host_attach_token_buffer(capture->token_source, capture->buffer);
  return capture;
}

// Builds a statement's text from the tokens after the given one, which is not written itself. The
// result is appended to the list and the buffer is emptied. Returns the length including the kept
// beginning, or 0 when nothing was added to it.
int32_t capture_statement_tokens(StatementCapture* capture, const ParserToken* token, int32_t p, const void* parse_record) {
  if (!capture || !token) return 0;
  TokenTextBuffer* b = capture->buffer;
  // The existing text keeps its first p - 1 characters and one blank.
  if (p < 1) p = 1;
  // Room for the kept characters, the blank and a closing zero is made first, since the fill below
  // starts at index p - 1.
  while (p + 1 >= b->capacity)
    if (!set_buffer_capacity(capture, int64_t{b->capacity} * 2)) return 0;
  std::memset(b->text + p - 1, ' ', static_cast<size_t>(b->capacity - (p - 1)));
  b->length = p;
  const int32_t start = b->length;
  // Depth tells an outermost closing parenthesis, which gets a blank after it, from a nested one,
  // which has the blank before it removed instead.
  int32_t depth = 0;
  const ParserToken* t = token;
  for (;;) {
    t = host_get_next_token_alt(capture->token_source, t, parse_record);
    // A text that ends here has no semicolon yet; append_captured_statement supplies it.
    if (!t || t->token_class == kTokEndOfStep || t->status == -1) break;
    const int32_t n = t->length;
    if (n == 0) continue;
    // Only one-character punctuation tokens steer the spacing. A token of another class is written
    // as ordinary text even if it consists of the same character.
    const bool punct = n == 1 && t->token_class == kTokPunctuation;
    const char c = punct ? t->text[0] : 0;
    if (c == ';') {
      remove_blank_before(b);
      write_char(capture, ';');
      break;
    }
    // Words carry a blank after them, and punctuation takes it back where none is wanted. The
    // tokens y ( order = data ) = x ; become "y(order=data )=x;": the outermost closing
    // parenthesis keeps the blank before it, and the equals sign removes the one after it.
    if (c == '(') {
      ++depth;
      remove_blank_before(b);
      write_char(capture, '(');
    } else if (c == ')') {
      --depth;
      if (depth == 0) {
        write_char(capture, ')');
        write_char(capture, ' ');
      } else {
        remove_blank_before(b);
        write_char(capture, ')');
      }
    } else if (c == '=' || c == '>' || c == '<') {
      remove_blank_before(b);
      write_char(capture, c);
    } else {
      write_text(capture, t->text, n);
      write_char(capture, ' ');
    }
  }
  if (b->length <= start) {
    b->length = 0;
    b->text[0] = 0;
    return 0;
  }
  b->text[b->length] = 0;
  // The length is saved here because the buffer is reset before the return.
  const int32_t written = b->length;
  append_captured_statement(capture);
  b->length = 0;
  b->text[0] = 0;
  return written;
}

// Copies the buffer into a new list entry that always ends in a semicolon. "RUN" has length 3
// without one, so the entry gets length 4 and 5 bytes of storage with the zero. An empty buffer
// adds nothing. The buffer is left as it was, so emptying it is up to the caller.
int32_t append_captured_statement(StatementCapture* capture) {
  if (!capture || capture->buffer->length <= 0) return 0;
  TokenTextBuffer* b = capture->buffer;
  const bool has_end = b->text[b->length - 1] == ';';
  const int32_t length = b->length + (has_end ? 0 : 1);
  auto* s = static_cast<CapturedStatement*>(pool_alloc(capture->pool, sizeof(CapturedStatement), kPoolZeroed));
  if (!s) host_stop_procedure(kStopMemoryExhausted, 0);
  s->text = static_cast<char*>(pool_alloc(capture->pool, int64_t{length} + 1, kPoolPlain));
  if (!s->text) host_stop_procedure(kStopMemoryExhausted, 0);
  std::memcpy(s->text, b->text, static_cast<size_t>(b->length));
  if (!has_end) s->text[length - 1] = ';';
  s->text[length] = 0;
  s->length = length;
  // Entries are added at the end, so the list keeps the order of the statements. The count also
  // tells the begin hook whether the first statement is still to come.
  if (capture->last) capture->last->next = s;
  else capture->first = s;
  capture->last = s;
  ++capture->count;
  return 0;
}

int32_t free_statement_capture(StatementCapture* capture) {
  if (!capture) return 0;
  if (capture->saved_option == 0) host_set_tokenizer_option(capture->token_source, kTokenizerRecordText, 0);
  // The buffer lives in the capture's pool, so the tokenizer must let go of it before the pool is
  // destroyed. The capture itself came from the global pool and is freed separately.
  host_attach_token_buffer(capture->token_source, nullptr);
  host_destroy_pool(capture->pool);
  free_from_pool(g_service_vector->global_pool, capture);
  return 0;
}

void close_postfit_bridge(PostfitBridge* bridge, int32_t mode) {
  if (auto close = method<PostfitCloseFn>(bridge, kPostfitClose)) close(bridge, mode);
}

// Parses the step with hooks that capture each statement and pass control on to the caller's
// hooks. The result is null after an error or when no statement asks for the bridge. Otherwise it
// is a bridge whose method table is null if loading failed.
PostfitBridge* parse_with_postfit_capture(ProcedureContext* context, GrammarDescriptor* descriptor,
                                          const ParserHookTable* hooks, uint8_t* error_byte) {
  MemoryPool* global = g_service_vector->global_pool;
  ParseState* state = current_parse_state();
  static const ParserHookTable kNoHooks{};
  auto* frame = static_cast<CaptureFrame*>(pool_alloc(global, sizeof(CaptureFrame), kPoolZeroed));
  auto* own = static_cast<ParserHookTable*>(pool_alloc(global, sizeof(ParserHookTable), kPoolZeroed));
  if (!frame || !own) host_stop_procedure(kStopMemoryExhausted, 0);
  frame->caller_hooks = hooks ? hooks : &kNoHooks;
  frame->own_hooks = own;
  frame->descriptor = descriptor;
  frame->context = context;
  frame->error_byte = error_byte;
  frame->token_source = host_get_token_source();
  frame->previous = static_cast<CaptureFrame*>(state->capture_frame);
  frame->capture = create_statement_capture(frame->token_source);

  own->entry[0].begin = on_capture_end_token;
  own->entry[1].begin = on_capture_statement_begin;
  own->entry[1].end = on_capture_statement_end;
  own->entry[2].begin = on_capture_end_token;
  own->entry[4].end = on_capture_block_end;
  own->entry[5].begin = on_capture_token;
  hook_effect_builder(state);
  // The parser is given our own table, so it must start with the caller's words. The statement and
  // block end hooks refresh theirs later.
  for (int32_t i = 0; i < 8; ++i) own->entry[i].word = frame->caller_hooks->entry[i].word;

  state->capture_frame = frame;
  // The frame joins the open list before parsing starts and leaves it only just before it is
  // freed, so a stop during parsing or while the bridge loads still lets release_pending_capture
  // find it.
  frame->open_next = g_open_frames;
  g_open_frames = frame;
  parse_statements(descriptor, own);
  state->capture_frame = frame->previous;

  PostfitBridge* bridge = nullptr;
  // Errors that the hooks moved into the caller's byte return to the parse state here, and the
  // bridge is then not loaded.
  if (error_byte && *error_byte) state->error = 1;
  StatementCapture* capture = frame->capture;
  if (!state->error) {
    bool wanted = frame->store_byte != 0;
    for (StatementNode* n = state->first; n && !wanted; n = n->next) wanted = needs_bridge(n);
    if (wanted) {
      bridge = static_cast<PostfitBridge*>(pool_alloc(global, sizeof(PostfitBridge), kPoolZeroed));
      if (!bridge) host_stop_procedure(kStopMemoryExhausted, 0);
      void* handle = nullptr;
      void* entry = nullptr;
      void* out = nullptr;
      // Loading has three steps, each tried only if the one before succeeded: load the library,
      // find its entry, and let the entry fill in the bridge.
      bool loaded = host_load_extension(&handle, "qorlmrbr", 3, 1, 0, 1) == 0 && handle;
      bridge->library = handle;
      bridge->host = g_service_vector;
      if (loaded) loaded = host_get_extension_entry(handle, &entry) == 0 && entry;
      if (loaded) loaded = reinterpret_cast<PostfitEntryFn>(entry)(bridge, &out) == 0;
      if (!loaded) {
        // Nothing of a bridge that failed to load is ever called.
        bridge->methods = nullptr;
        host_log_printf("%2zFailed to load %s bridge.", "qorlmrbr");
        char names[160] = "";
        int32_t used = 0;
        for (StatementNode* n = state->first; n; n = n->next) {
          // Store statements are named separately because needs_bridge does not cover them.
          if (!needs_bridge(n) && !keyword_is(n, "STORE", 5) && !keyword_is(n, "ITEMSTORE", 9)) continue;
          int32_t k = 0;
          while (k < 12 && n->keyword[k] != ' ') ++k;
          // The 3 stands for a comma, a blank and the closing zero. With 145 characters used and a
          // keyword of 12 the sum reaches 160, the size of the array, so the list ends before that
          // name.
          if (used + k + 3 >= static_cast<int32_t>(sizeof names)) break;
          if (used) {
            std::memcpy(names + used, ", ", 2);
            used += 2;
          }
          std::memcpy(names + used, n->keyword, static_cast<size_t>(k));
          used += k;
          names[used] = 0;
        }
        host_log_printf("%2zThe post-fitting statements of this step will not run: %s.", names);
        raise_worst_status(context, kStatusWarning);
      }
      // The bridge runs the statements from their texts: every captured
      // statement is handed over. Only a model store cannot do without it.
      auto take = method<PostfitTakeStatementsFn>(bridge, kPostfitTakeStatements);
      // The capture is attached only while the bridge takes the statements. It is freed further
      // down, so the pointer is cleared again before the bridge is returned.
      bridge->captured = capture;
      const bool taken = take && capture && take(bridge, -1, 0) == 0;
      // Only a reason noted in store_byte makes this fatal; for other statements the bridge is
      // returned even though it did not take the texts. It is closed before the stop because the
      // caller never receives it.
      if (frame->store_byte && !taken) {
        close_postfit_bridge(bridge, 0);
        if (!take) host_log_printf("%1zThe STORE statement needs the post-fitting bridge, which is not available.");
        host_stop_procedure(kStopSetupFailure, 0);
      }
      bridge->captured = nullptr;
    }
  }
  // The frame is unlinked before its parts are freed; otherwise release_pending_capture could free
  // them again.
  g_open_frames = frame->open_next;
  free_statement_capture(frame->capture);
  for (ParserHookEntry& e : own->entry) {
    release_hook(e.begin);
    release_hook(e.end);
  }
  free_from_pool(global, own);
  free_from_pool(global, frame);
  return bridge;
}

// Cleans up after a stop that kept parse_with_postfit_capture from returning. It works from the
// innermost frame outwards and unlinks each frame before freeing it, so a second call finds
// nothing left to do.
void release_pending_capture() {
  MemoryPool* global = g_service_vector->global_pool;
  while (CaptureFrame* frame = g_open_frames) {
    g_open_frames = frame->open_next;
    // The stack is changed only if this frame is on top. A stop inside a forwarded hook leaves the
    // previous frame there, and that one must stay.
    if (ParseState* state = current_parse_state(); state && state->capture_frame == frame) state->capture_frame = frame->previous;
    free_statement_capture(frame->capture);
    free_from_pool(global, frame->own_hooks);
    free_from_pool(global, frame);
  }
}

// Issues the message for the first statement in the step that needs post-fitting and then returns,
// so later ones are not reported. Without a parse state or such a statement it does nothing. The
// result is 0 in each case.
int32_t warn_postfit_statement_ignored(const char* reason, int32_t message) {
  ParseState* state = current_parse_state();
  for (StatementNode* n = state ? state->first : nullptr; n; n = n->next) {
    const char* name = nullptr;
    // Both spellings are reported as STORE. These are prefix tests by keyword alone, without the
    // marker that needs_bridge asks for.
    if (keyword_is(n, "ITEMSTORE", 9) || keyword_is(n, "STORE", 5)) name = "STORE";
    else if (keyword_is(n, "CODE", 4)) name = "CODE";
    else if (keyword_is(n, "ESTIMATE", 8)) name = "ESTIMATE";
    else if (keyword_is(n, "LSMEANS", 7)) name = "LSMEANS";
    else if (keyword_is(n, "LSMESTIMATE", 11)) name = "LSMESTIMATE";
    else if (keyword_is(n, "SLICE", 5)) name = "SLICE";
    else if (keyword_is(n, "EFFECTPLOT", 10)) name = "EFFECTPLOT";
    if (!name) continue;
    host_issue_message(372, message, static_cast<int32_t>(std::strlen(name)), name, static_cast<int32_t>(std::strlen(reason)), reason);
    return 0;
  }
  return 0;
}
