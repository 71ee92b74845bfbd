// The model code's parser, data and row access wired to the host services:
// parse state, statement nodes and tokens of the host parser; variable
// descriptions, formats and variable lists of the data layer; bindings and
// row reading of the design object's input data set.
#include "module/statements/adapters.h"

#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/statements/parse_state.h"
#include "module/frame/text.h"
#include "module/model/data_access.h"
#include "module/model/design_object.h"
#include "module/model/effect_term.h"
#include "module/model/levelize.h"
#include "platform/dataset.h"

namespace {

// The access tables hand parse states around as void pointers; this cast and the ones beside it
// restore the type, so a caller must pass back exactly the kind of pointer it was given.
ParseState* S(void* ps) { return static_cast<ParseState*>(ps); }
StatementNode* N(void* node) { return static_cast<StatementNode*>(node); }

// Looks a slot up by its number, where highest_slot is itself a valid index. A null node, a number
// outside 0 to highest_slot or a node without a slot array gives null, so the accessors below need
// just one test before they read a slot.
OptionValueSlot* slot_of(void* node, int32_t slot) {
  StatementNode* n = N(node);
  if (!n || slot < 0 || slot > n->highest_slot || !n->slots) return nullptr;
  return &n->slots[slot];
}

// Slot kinds read as lists, with the item count in value.list and the items behind second. The
// accessors below report other kinds as empty instead of reading a count from them.
bool is_list_kind(uint8_t kind) { return kind == 3 || (kind >= 6 && kind <= 9) || kind == kSlotEffectList; }

// Turns a host token into the effect builder's form. A null token gives a token with zero in its
// fields, and a token without text gets an empty string. A name literal sets both quoted_name and
// name_token, a plain name only the latter.
EffectToken to_effect_token(const ParserToken* t) {
  EffectToken e{};
  if (!t) return e;
  e.text = t->text ? t->text : "";
  e.length = t->length;
  e.number = t->number;
  e.quoted_name = t->token_class == kTokNameLiteral ? 1 : 0;
  e.name_token = t->token_class == kTokName || t->token_class == kTokNameLiteral ? 1 : 0;
  e.offset = t->offset;
  e.end = t->end;
  return e;
}

// ---- parser access ----------------------------------------------------------
const EffectParserAccess kParserAccess = {
    [](void* ps) -> int32_t { return S(ps)->error; },
    [](void* ps, int32_t code) { S(ps)->error = static_cast<int16_t>(code); },
    [](void* ps) { return static_cast<EffectListState*>(S(ps)->effect_list_state); },
    [](void* ps, EffectListState* st) { S(ps)->effect_list_state = st; },
    [](void* ps) -> int32_t { return S(ps)->semantic_trace; },
    [](void* ps) -> int32_t {
      // An action already in place is kept. The result tells the caller whether this call
      // installed the effect action (1) or found one there (0).
      if (S(ps)->semantic_action) return 0;
      S(ps)->semantic_action = effect_semantic_action;
      return 1;
    },
    [](void* ps) { return S(ps)->input_data_set; },
    [](void* ps) -> void* { return S(ps)->first; },
    [](void* ps) -> void* { return S(ps)->current; },
    [](void* node) -> void* { return N(node)->next; },
    [](void* node) -> const char* { return N(node)->keyword; },
    [](void* ps) -> int32_t { return S(ps)->open_slot; },
    [](void* node, int32_t slot) -> int32_t {
      OptionValueSlot* s = slot_of(node, slot);
      return s && is_list_kind(s->kind) ? s->value.list.count : 0;
    },
    [](void* node, int32_t slot) -> void* {
      OptionValueSlot* s = slot_of(node, slot);
      return s && is_list_kind(s->kind) ? s->second : nullptr;
    },
    [](void* node, int32_t slot, const void* item, int32_t item_size) -> int32_t {
      // The host supplies the position for the new item. Its -1 is passed on as it is, and its
      // other negative results are folded into -2, so a caller has two failures to tell apart.
      const int32_t index = host_find_parse_list(N(node), slot, item_size);
      if (index < 0) return index == -1 ? -1 : -2;
      OptionValueSlot* s = slot_of(node, slot);
      // The byte position is worked out in 64 bits: index 3 with items of 16 bytes writes at byte
      // 48. The item size must therefore be the same for the whole list.
      std::memcpy(static_cast<uint8_t*>(s->second) + static_cast<int64_t>(index) * item_size, item, static_cast<size_t>(item_size));
      return index;
    },
    [](void* node, int32_t slot, int32_t count) {
      OptionValueSlot* s = slot_of(node, slot);
      // This can only shorten a list: a count of 0 empties it, while a negative count or one at or
      // above the present count changes nothing.
      if (s && is_list_kind(s->kind) && count >= 0 && count < s->value.list.count) s->value.list.count = count;
    },
    [](void* node, int32_t slot, int32_t index, const char** text, int32_t* length) -> int32_t {
      OptionValueSlot* s = slot_of(node, slot);
      if (!s || s->kind != kSlotNameList) return 1;
      return get_listed_name(static_cast<const NameBlockList*>(s->second), index, text, length);
    },
    [](void*, int32_t ahead, EffectToken* token) -> bool {
      void* source = host_get_token_source();
      const ParserToken* t = host_get_next_token(source);
      // The loop starts at 1 because the first token has already been fetched: ahead = 3 makes two
      // more steps, and ahead = 0 or 1 both give the next token. The walk stops early when the
      // host returns null.
      for (int32_t i = 1; t && i < ahead; ++i) t = host_get_next_token_alt(source, t, nullptr);
      if (!t || t->token_class == kTokEndOfStep) return false;
      *token = to_effect_token(t);
      return true;
    },
    [](void*) { host_drop_token(host_get_token_source()); },
};

// ---- data access ------------------------------------------------------------
DataSetObject* D(void* ds) { return static_cast<DataSetObject*>(ds); }

// The table is filled by position, so the order of these routines must follow the member order of
// ModelDataAccess. The same holds for the other tables here.
const ModelDataAccess kDataAccess = {
    [](void* ds, int32_t number, ModelVariableInfo* info) -> int32_t {
      // The descriptor lives as long as the names that point into it.
      auto* d = static_cast<VariableDescriptor*>(pool_alloc(g_service_vector->global_pool, sizeof(VariableDescriptor), kPoolZeroed));
      // The lines below use the descriptor without another test, so they rely on this stop not
      // returning.
      if (!d) host_stop_procedure(kStopMemoryExhausted, 0);
      if (host_ds_get_variable_info(D(ds), number, d) != 0) return 1;
      *info = ModelVariableInfo{};
      // The name may lie inside the descriptor itself, in name_text. Freeing the descriptor after
      // this call would leave info->name dangling.
      info->name = d->name ? d->name : d->name_text;
      info->name_length = d->name_length;
      // An empty label is reported as null, so callers can test the pointer alone.
      info->label = d->label_length > 0 ? d->label : nullptr;
      info->label_length = d->label_length;
      info->type = d->type;
      info->length = d->length;
      info->has_format = d->has_format;
      info->format_width = d->format_width;
      info->number = number;
      info->date_like = (d->flags & kVarFlagDateLike) != 0 ? 1 : 0;
      info->row_names = (d->flags & kVarFlagRowNames) != 0 ? 1 : 0;
      return 0;
    },
    [](void* ds, int32_t mode, const int32_t* numbers, int32_t count) -> int32_t {
      return host_prepare_formats(D(ds), mode, numbers, count);
    },
    [](void* ds, const char* name, int32_t length) -> int32_t {
      int32_t number = 0;
      // Zero is the answer for a variable that was not found: a failed lookup and a number that is
      // not positive both end up as 0.
      if (host_ds_find_variable(D(ds), name, length, &number, 0) != 0) return 0;
      return number > 0 ? number : 0;
    },
    [](void* ds, int32_t mode, const char* first, int32_t first_length, const char* second, int32_t second_length,
       int32_t** numbers) -> int32_t {
      ParseState* state = current_parse_state();
      if (!state) return -1;
      void* saved = state->input_data_set;
      // The host resolves variable lists against the parse state's input data set, so ds takes its
      // place for this one call. The old value goes back before the result is tested, which keeps
      // the parse state intact on the error return as well.
      state->input_data_set = ds;
      int32_t* found = nullptr;
      const int32_t n = host_list_variables(state, first, first_length, second, second_length, mode, &found);
      state->input_data_set = saved;
      if (n < 0) return n;
      // One zeroed entry more than needed is allocated, so the numbers end with a 0 and an empty
      // list still gets a real array. Five variables take (5 + 1) * 4 = 24 bytes.
      auto* out = static_cast<int32_t*>(pool_alloc(g_service_vector->global_pool, (static_cast<int64_t>(n) + 1) * 4, kPoolZeroed));
      if (!out) host_stop_procedure(kStopMemoryExhausted, 0);
      if (n > 0) std::memcpy(out, found, static_cast<size_t>(n) * 4);
      *numbers = out;
      return n;
    },
};

// ---- row access ---------------------------------------------------------------
// The design object reads one data set at a time: the request is reused.
DataSetReadRequest g_read_request;

// Returns 1 for a row and 0 for any other outcome, so the end of the data and a read error look
// the same to the caller. The shared request is cleared first so that nothing from the previous
// read carries over.
int32_t read_next_row(DataSetObject* ds) {
  std::memset(&g_read_request, 0, sizeof g_read_request);
  g_read_request.data_set = ds;
  g_read_request.operation = kReadOpNext;
  return host_ds_read_next(&g_read_request) == 0 ? 1 : 0;
}

const DesignRowAccess kRowAccess = {
    [](DataSetObject* ds, int32_t capacity) -> void* {
      InputBinding* binding = nullptr;
      if (host_ds_create_binding(ds, capacity, &binding) != 0) return nullptr;
      return binding;
    },
    [](void* binding, int32_t number, int64_t offset, int32_t width, int32_t kind) -> int32_t {
      return host_ds_bind_variable(static_cast<InputBinding*>(binding), number, offset, nullptr, width, kind, 0, 0);
    },
    [](void* binding) -> int32_t { return host_ds_finish_binding(static_cast<InputBinding*>(binding)); },
    [](void* binding, uint8_t* record) -> int32_t {
      return host_ds_load_bound_values(static_cast<InputBinding*>(binding), record);
    },
    [](DataSetObject* ds) -> int32_t { return host_ds_control(ds, kDsControlRewindGroup); },
    read_next_row,
    // The request readers go through the host's request services.
    [](DataSetObject* ds) -> int32_t {
      // This reader and the next build their own request and hand back the host's code unchanged;
      // read_next_row instead uses the shared request and turns the code into 1 or 0.
      DataSetReadRequest request{};
      request.data_set = ds;
      request.operation = kReadOpStart;
      return host_ds_request(&request);
    },
    [](DataSetObject* ds) -> int32_t {
      DataSetReadRequest request{};
      request.data_set = ds;
      request.operation = kReadOpNext;
      return host_ds_fetch(&request);
    },
    [](void* binding, int32_t number, int64_t offset) -> int32_t {
      // The bound field is four bytes wide and is bound under the kind for a value's length, so
      // the record must keep an int32_t at this offset.
      return host_ds_bind_variable(static_cast<InputBinding*>(binding), number, offset, nullptr, 4, kBindValueLength,
                                   0, 0);
    },
    [](void* binding, int64_t index, uint8_t* record, void* cache) -> int32_t {
      return host_ds_load_row_values(static_cast<InputBinding*>(binding), index, record, cache);
    },
    [](void* binding, void** cache, int32_t release) -> int32_t {
      return host_ds_row_value_cache(static_cast<InputBinding*>(binding), cache, release);
    },
};

// The rows member points at the full row table here; install_host_adapters redirects it in the
// copy that it installs.
const LevelRangeAccess kRangeAccess = {
    &kRowAccess,
    [](void* binding, const int64_t* offsets, int32_t count) -> int32_t {
      return host_ds_watch_bound_numbers(static_cast<InputBinding*>(binding), offsets, count);
    },
    [](void* binding, int32_t mode) -> int32_t {
      return host_ds_widen_watched(static_cast<InputBinding*>(binding), mode);
    },
    [](void* binding, double* minima, double* maxima) -> int32_t {
      return host_ds_watched_ranges(static_cast<InputBinding*>(binding), minima, maxima);
    },
};

}  // namespace

// The first entry of arguments is the number of entries that follow. {2, 7, 3} gives code 7 and
// parameter 3, {1, 7} gives code 7 and parameter 0, and a null list gives 0 for both.
int32_t effect_semantic_action(ParseState* state, const ParserToken* token, const int16_t* arguments) {
  const int32_t n = arguments ? arguments[0] : 0;
  const int32_t code = n >= 1 ? arguments[1] : 0;
  const int32_t parameter = n >= 2 ? arguments[2] : 0;
  const EffectToken t = to_effect_token(token);
  return handle_effect_parse_action(state, &t, code, parameter);
}

namespace {
// The row and range access of the current step: the tables above less the
// services this host does not fill.
DesignRowAccess g_row_access;
// Both copies have static storage because their addresses are installed and must stay valid after
// install_host_adapters returns.
LevelRangeAccess g_range_access;
}  // namespace

// Each call starts again from the constant tables, so a routine withdrawn by an earlier call comes
// back when the host offers its service.
void install_host_adapters() {
  install_effect_parser_access(&kParserAccess);
  install_model_data_access(&kDataAccess);
  // Row reads by index (the threaded record pass) and the range watch (the
  // levels pass) are services this module adds to the host's; without them
  // the records are built on one thread and the ranges judged row by row.
  g_row_access = kRowAccess;
  // Reading by index and its cache are withdrawn as a pair: if the host lacks either service, both
  // pointers become null.
  if (!QOR_HOST_OFFERS(host_ds_load_row_values) || !QOR_HOST_OFFERS(host_ds_row_value_cache)) {
    g_row_access.load_row_at = nullptr;
    g_row_access.row_cache = nullptr;
  }
  install_design_row_access(&g_row_access);
  if (QOR_HOST_OFFERS(host_ds_watch_bound_numbers) && QOR_HOST_OFFERS(host_ds_widen_watched) &&
      QOR_HOST_OFFERS(host_ds_watched_ranges)) {
    g_range_access = kRangeAccess;
    // Without this the range code would reach the constant row table, which still lists the
    // routines that may just have been withdrawn.
    g_range_access.rows = &g_row_access;
    install_level_range_access(&g_range_access);
  } else {
    // Installing null also removes a table left by an earlier call.
    install_level_range_access(nullptr);
  }
}
