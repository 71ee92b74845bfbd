// Parse-state set-up, the grammar descriptor over the generated grammar
// tables and the call of the host's table-driven parser.
#include "module/statements/parse_state.h"

#include <cstring>

#include "module/statements/grammar_tables.h"
#include "module/frame/host_access.h"

namespace {

// The descriptor template: every table pointer is filled per copy.
constexpr GrammarDescriptor make_template() {
  GrammarDescriptor d{};
  d.version = 1;
  d.class_code = 127;
  d.punct_code = 63;
  d.token_class_count = kTokenClassCount;
  return d;
}
constexpr GrammarDescriptor kDescriptorTemplate = make_template();

// The two parser routines handed to the host with the descriptor. The host's
// table-driven parser needs nothing from them beyond their presence.
int32_t parser_routine_a(void*, void*) { return 0; }
int32_t parser_routine_b(void*, void*) { return 0; }

// Substring search on an upper-cased text.
bool contains(const char* text, int64_t n, const char* word) {
  const int64_t w = static_cast<int64_t>(std::strlen(word));
  for (int64_t i = 0; i + w <= n; ++i)
    if (std::memcmp(text + i, word, static_cast<size_t>(w)) == 0) return true;
  return false;
}

}  // namespace

void init_parse_state(void*, void*, void*, void*) {
  HostServiceVector* v = g_service_vector;
  MemoryPool* task_pool = v->task_pool;
  auto* state = static_cast<ParseState*>(pool_alloc(task_pool, sizeof(ParseState), kPoolZeroed));
  if (!state) host_stop_procedure(kStopMemoryExhausted, 0);
  HostProcedureRecord* record = host_procedure_record();
  record->parse_state = state;
  void* environment = v->task->environment;
  host_register_step_record(environment, record);
  host_get_print_file(environment, &state->print_file);
  state->print_setting_1 = host_get_print_setting_1(0);
  state->print_setting_2 = host_get_print_setting_2(0);
  state->print_setting_3 = host_get_print_setting_3(0);
  host_set_line_mode(0, -2);

  // DEBUG: up to 200 characters fit the buffer on the stack (with room for
  // the terminator); a longer text is read again into a pool block large
  // enough for all of it, so it is searched in full.
  char local[201];
  char* text = local;
  int64_t capacity = 201;
  int64_t length = 0;
  if (host_get_option_text("DEBUG", -1, text, capacity, &length) != 0) return;
  while (length >= capacity) {
    if (text != local) free_from_pool(task_pool, text);
    capacity *= 4;
    text = static_cast<char*>(pool_alloc(task_pool, capacity, kPoolPlain));
    if (!text) host_stop_procedure(kStopMemoryExhausted, 0);
    if (host_get_option_text("DEBUG", -1, text, capacity, &length) != 0) length = 0;
  }
  bool blank = true;
  for (int64_t i = 0; i < length; ++i)
    if (text[i] != ' ') blank = false;
  if (!blank) {
    // Multi-byte sessions: the vector's multi-byte handler and its word at
    // +0x18 are both present.
    const bool multibyte = v->multibyte_handler &&
                           *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(v->multibyte_handler) + 0x18);
    if (multibyte) {
      host_upcase_text(text, length);
    } else {
      for (int64_t i = 0; i < length; ++i) text[i] = static_cast<char>(v->upcase_table[static_cast<uint8_t>(text[i])]);
    }
    state->syntax_trace = contains(text, length, "SYN") ? 1 : 0;
    state->semantic_trace = contains(text, length, "SEM") ? 1 : 0;
  }
  if (text != local) free_from_pool(task_pool, text);
}

bool is_debug_dump_enabled() { return false; }

GrammarDescriptor* build_grammar_descriptor() {
  auto* d = static_cast<GrammarDescriptor*>(pool_alloc(g_service_vector->task_pool, sizeof(GrammarDescriptor), kPoolRememberPlain));
  if (!d) host_stop_procedure(kStopMemoryExhausted, 0);
  std::memcpy(d, &kDescriptorTemplate, sizeof *d);
  d->first_nonterminal = static_cast<int16_t>(kGrammarCounts.terminals + 1);
  d->terminal_count = kGrammarCounts.terminals;
  d->rhs = kGrammarRhs;
  d->production_offsets = kGrammarProductionOffsets;
  d->left_sides = kGrammarLeftSides;
  d->parse_table = kGrammarParseTable;
  d->action_kinds = kGrammarActionKinds;
  d->action_arg_index = kGrammarActionArgIndex;
  d->action_args = kGrammarActionArgs;
  d->vocabulary = kGrammarVocabulary;
  d->vocabulary_offsets = kGrammarVocabularyOffsets;
  d->terminal_codes = kGrammarTerminalCodes;
  d->terminal_classes = kGrammarTerminalClasses;
  d->symbol_table = kGrammarSymbols;
  d->nonterminal_index = kGrammarNonterminalIndex;
  d->pair_list = kGrammarPairList;
  d->pair_list_length = static_cast<int16_t>(kGrammarCounts.pair_list_words);
  d->parse_table_entries = kGrammarCounts.parse_pairs;
  d->displacements = kGrammarDisplacements;
  return d;
}

int32_t parse_statements(GrammarDescriptor* descriptor, const ParserHookTable* hooks) {
  if (!descriptor->parser_routine_a) {
    void* wrapped = host_wrap_callback(reinterpret_cast<void*>(&parser_routine_a), g_module_word);
    if (!wrapped) {
      host_issue_message(129, 54);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    descriptor->parser_routine_a = wrapped;
  }
  if (!descriptor->parser_routine_b) {
    void* wrapped = host_wrap_callback(reinterpret_cast<void*>(&parser_routine_b), g_module_word);
    if (!wrapped) {
      host_issue_message(129, 54);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    descriptor->parser_routine_b = wrapped;
  }
  if (!descriptor->token_source) descriptor->token_source = host_get_token_source();
  ParseState* state = current_parse_state();
  const int32_t trace_mode = (state->semantic_trace ? 1 : 0) + (state->syntax_trace ? 2 : 0);
  return host_run_parser(descriptor, state, trace_mode, hooks, 0, 0);
}
