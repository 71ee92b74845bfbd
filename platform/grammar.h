// The statement-parsing contract between the procedure module and the host's
// table-driven parser: the parse state hung on the procedure record, the
// statement nodes and their option-value slots that the parser builds, the
// grammar descriptor through which the module hands over its tables, the
// parser hook table and the chained name blocks of name lists.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct StatementNode;
struct ParseState;
struct ParserToken;

// ---- Option-value slots ------------------------------------------------------
//
// Slot encodings (the kind byte says which; the given byte is 1 whenever the
// parser stored something in the slot):
//   kind 0   absent: nothing was stored.
//   kind 1   number: value = the double read (its range already checked).
//   kind 2   keyword value: value = the double the grammar stores for the
//            keyword chosen (readers take its integer part).
//   kind 4   data set: value.pointer = the host data-set object.
//   kind 5   text: value = its length (double); second = a block holding a
//            16-bit length, then the characters, then a NUL.
//   list kinds (value.list.count items, value.list.capacity allocated,
//   second = the items):
//   kind 3   variables    items: int32 1-based variable numbers of the input
//                         data set, shorthands (a-b, a--b, prefix:, _ALL_ ...)
//                         expanded in data-set order. In a BY list a
//                         DESCENDING variable is stored negated and NOTSORTED
//                         adds an item 0 at the end.
//   kind 6   codes        items: int32; keyword codes are stored negated
//                         (code c of the grammar arrives as -c; 0 stays 0);
//                         the lists that go with another list's items hold
//                         1-based positions, group numbers or counts.
//   kind 7   numbers      items: doubles (value lists expanded: 1 TO 5 BY 2
//                         gives 1, 3, 5).
//   kind 8   texts        items: pointers to text blocks as for kind 5.
//   kind 9   names        items: a NameBlockList chain (names as typed).
//   kind 15  effects      items: pointers, appended by the effect-term
//                         builder through the module's semantic-action routine.
// "Slot a per item of slot b": a kind-6 list that goes with the items of b.
// For the per-variable options of CLASS and STRATA it holds the 1-based
// position in b of each variable the option was given for, parallel to the
// option's value list (for CLASS a b(PARAM=REF): slot 3 [2], slot 4 [-2]).
// For values that belong to a variable (AT values, TEST braces) it holds the
// 1-based position of the owning variable; for crossings and contrast rows
// the 1-based group number; for UNEQUALSLOPES= values the running totals.
enum : uint8_t {
  kSlotAbsent = 0,
  kSlotNumber = 1,
  kSlotKeyword = 2,
  kSlotVariableList = 3,
  kSlotDataSet = 4,
  kSlotText = 5,
  kSlotCodeList = 6,
  kSlotNumberList = 7,
  kSlotTextList = 8,
  kSlotNameList = 9,
  kSlotEffectList = 15,
};

struct SlotListHeader {
  int32_t count;
  int32_t capacity;
};

struct OptionValueSlot {
  uint8_t kind;       // +0
  uint8_t given;      // +1
  uint8_t reserved[6];
  union {
    double number;
    void* pointer;
    SlotListHeader list;
  } value;            // +8
  void* second;       // +16
};
static_assert(sizeof(OptionValueSlot) == 24);
static_assert(offsetof(OptionValueSlot, value) == 8);
static_assert(offsetof(OptionValueSlot, second) == 16);

// ---- Name blocks -----------------------------------------------------------
// A chain of blocks of names; each name is a length byte and its characters.
struct NameBlockList {
  int32_t capacity;      // +0 bytes available for names in this block
  int32_t used;          // +4 bytes of names written
  NameBlockList* next;   // +8
  int32_t first_index;   // +16 index of the first name held here
  int32_t last_index;    // +20 index of the last name held here (-1: none)
  uint8_t names[8];      // +24 (the block is allocated longer)
};
static_assert(offsetof(NameBlockList, next) == 8);
static_assert(offsetof(NameBlockList, last_index) == 20);
static_assert(offsetof(NameBlockList, names) == 24);

// The names of a block, which run past the declared eight bytes: reached
// through a plain pointer so that bounds checks of the declared array do
// not apply.
inline uint8_t* block_names(const NameBlockList* block) {
  return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(block) + offsetof(NameBlockList, names));
}

// ---- Statement nodes ---------------------------------------------------------
constexpr int32_t kStatementKeywordBytes = 32;
constexpr int32_t kStatementFlagBytes = 40;

struct StatementNode {
  StatementNode* next;                      // +0
  char keyword[kStatementKeywordBytes];     // +8 blank-padded
  uint8_t flags[kStatementFlagBytes];       // +40 flag b: byte b/8, mask 0x80>>(b%8)
  OptionValueSlot* slots;                   // +80 slots 0..highest_slot
  int32_t highest_slot;                     // +88
  int32_t line;                             // +92 line of the keyword in the program
  int32_t column;                           // +96
  int32_t reserved;                         // +100
};
static_assert(offsetof(StatementNode, keyword) == 8);
static_assert(offsetof(StatementNode, flags) == 40);
static_assert(offsetof(StatementNode, slots) == 80);

inline bool statement_flag(const StatementNode* node, int32_t bit) {
  return bit >= 0 && bit / 8 < kStatementFlagBytes &&
         (node->flags[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

// ---- Tokens -----------------------------------------------------------------
// Token classes (the first terminals of every grammar).
enum TokenClass : int32_t {
  kTokEndOfStep = 1,   // ENDJB
  kTokName = 2,        // NAMEX
  kTokQuoted = 3,      // QS
  kTokInteger = 4,     // INT
  kTokNumber = 5,      // NBR
  kTokCompound = 6,
  kTokFormat = 7,
  kTokDate = 8,
  kTokTime = 9,
  kTokDateTime = 10,
  kTokMissing = 11,
  kTokNameLiteral = 12, // VLITERAL 'a b'n
  kTokCatalog = 13,
  kTokDataSet = 14,     // QORDS: lib.name(options)
  kTokenClassCount = 19,
};

struct ParserToken {
  int32_t token_class;  // TokenClass, or kTokPunctuation for punctuation
  int32_t terminal;     // the terminal it was matched as (0 before matching)
  const char* text;     // NUL-terminated, keywords and names as typed
  int32_t length;       // bytes of text
  int32_t line;         // 1-based line in the program
  int32_t column;       // 1-based column
  int32_t status;       // second status word: -1 at the end of the step
  double number;        // value of INT / NBR tokens
  const char* ds_options; // QORDS: the text inside the parentheses, or null
  int32_t offset;       // byte offset of the token in the step's text
  int32_t end;          // byte offset just past it
};

// Statement text recorded by the tokenizer while tokenizer option 30 is on
// and a buffer is attached: the current statement as read so far, from its
// first token, cut to capacity - 1 bytes and NUL-terminated.
struct TokenTextBuffer {
  int32_t length;
  int32_t capacity;
  void* environment;    // task environment whose pool owns the text
  char* text;
};
enum : int32_t { kTokenizerRecordText = 30 };
enum : int32_t { kTokPunctuation = 50 };

// ---- Grammar descriptor -------------------------------------------------------
struct GrammarDescriptor {
  int16_t version;                 // +0   1
  int16_t first_nonterminal;       // +2
  int32_t terminal_count;          // +4
  const int16_t* rhs;              // +8   per production: n, then symbols last to first
  const int16_t* production_offsets; // +16
  const int16_t* left_sides;       // +24  nonterminal - first_nonterminal
  const int16_t* parse_table;      // +32  (terminal, production) pairs per nonterminal
  const void* reserved40;          // +40  zero
  const int16_t* action_kinds;     // +48
  const int16_t* action_arg_index; // +56
  const int16_t* action_args;      // +64
  const uint8_t* vocabulary;       // +72  length byte + characters per terminal
  const int16_t* vocabulary_offsets; // +80
  const int16_t* terminal_codes;   // +88  word i holds i + 1
  const uint8_t* terminal_classes; // +96  10 class, 50 punctuation, 127 keyword
  const uint8_t* symbol_table;     // +104 per symbol: bit 0 nullable, bit 1 nonterminal
  const int16_t* nonterminal_index; // +112 per nonterminal: pair-list index
  const int16_t* pair_list;        // +120 per nonterminal: pair count, default production
  int16_t class_code;              // +128 127
  int16_t punct_code;              // +130 63
  int16_t pair_list_length;        // +132
  int16_t zero134;                 // +134
  void* parser_routine_a;          // +136
  void* parser_routine_b;          // +144
  uint8_t zero152[192 - 152];
  int32_t token_class_count;       // +192 19
  uint8_t zero196[248 - 196];
  void* token_source;              // +248
  uint8_t zero256[312 - 256];
  int32_t zero312;                 // +312
  int32_t parse_table_entries;     // +316
  const int32_t* displacements;    // +320 per nonterminal: first pair in the parse table
};
static_assert(sizeof(GrammarDescriptor) == 328);
static_assert(offsetof(GrammarDescriptor, rhs) == 8);
static_assert(offsetof(GrammarDescriptor, parse_table) == 32);
static_assert(offsetof(GrammarDescriptor, action_kinds) == 48);
static_assert(offsetof(GrammarDescriptor, vocabulary) == 72);
static_assert(offsetof(GrammarDescriptor, symbol_table) == 104);
static_assert(offsetof(GrammarDescriptor, pair_list) == 120);
static_assert(offsetof(GrammarDescriptor, class_code) == 128);
static_assert(offsetof(GrammarDescriptor, parser_routine_a) == 136);
static_assert(offsetof(GrammarDescriptor, parser_routine_b) == 144);
static_assert(offsetof(GrammarDescriptor, token_class_count) == 192);
static_assert(offsetof(GrammarDescriptor, token_source) == 248);
static_assert(offsetof(GrammarDescriptor, parse_table_entries) == 316);
static_assert(offsetof(GrammarDescriptor, displacements) == 320);

// ---- Parser hooks ---------------------------------------------------------------
// Every hook receives the parse state and the current token.
using ParserHookFn = int32_t (*)(ParseState* state, const ParserToken* token);

struct ParserHookEntry {
  int32_t word;          // +0
  int32_t reserved;
  ParserHookFn end;      // +8
  ParserHookFn begin;    // +16
};
struct ParserHookTable {
  ParserHookEntry entry[8];
};
static_assert(sizeof(ParserHookEntry) == 24);
static_assert(sizeof(ParserHookTable) == 192);

// Entry numbers the parser calls: 1 at each statement's beginning (begin,
// with the keyword as the current token) and end (end, after the node is
// complete); 0 and 2 the step-ending tokens.
enum : int32_t { kHookStepEnd = 0, kHookStatement = 1, kHookRun = 2 };

// Semantic-action routine for the effect-building actions (kind 39):
// arguments is the action's argument list (count, then the arguments; the
// first argument is the operation code).
using SemanticActionFn = int32_t (*)(ParseState* state, const ParserToken* token,
                                     const int16_t* arguments);

// ---- Parse state ------------------------------------------------------------------
struct ParseState {
  StatementNode* first;            // +0
  StatementNode* last;             // +8   (host) tail of the list
  StatementNode* current;          // +16
  int16_t error;                   // +24
  int16_t host26;
  int32_t open_slot;               // +28 (host) slot of the list the parser has open in the
                                   //     current statement, -1 when none: where the effect
                                   //     builder stores the statement's effects
  uint8_t host32[72 - 32];
  void* input_data_set;            // +72
  uint8_t host80[160 - 80];
  void* effect_list_state;         // +160
  void* capture_frame;             // +168
  uint8_t host176[240 - 176];
  uint64_t print_setting_2;        // +240
  uint64_t print_setting_1;        // +248
  uint64_t print_file;             // +256
  uint64_t print_setting_3;        // +264
  void* context;                   // +272
  uint8_t host280[312 - 280];
  uint8_t syntax_trace;            // +312
  uint8_t semantic_trace;          // +313
  uint8_t host314[320 - 314];
  SemanticActionFn semantic_action; // +320
  uint8_t host328[400 - 328];
};
static_assert(sizeof(ParseState) == 400);
static_assert(offsetof(ParseState, current) == 16);
static_assert(offsetof(ParseState, error) == 24);
static_assert(offsetof(ParseState, open_slot) == 28);
static_assert(offsetof(ParseState, input_data_set) == 72);
static_assert(offsetof(ParseState, effect_list_state) == 160);
static_assert(offsetof(ParseState, capture_frame) == 168);
static_assert(offsetof(ParseState, print_setting_2) == 240);
static_assert(offsetof(ParseState, print_file) == 256);
static_assert(offsetof(ParseState, context) == 272);
static_assert(offsetof(ParseState, syntax_trace) == 312);
static_assert(offsetof(ParseState, semantic_trace) == 313);
static_assert(offsetof(ParseState, semantic_action) == 320);

}  // extern "C"
