// The statement grammar's tables as the grammar compiler emits them (a
// generated source compiled into the module's read-only data) and their
// counts; build_grammar_descriptor points a GrammarDescriptor at them.
#pragma once
#include <cstdint>

struct GrammarCounts {
  int32_t terminals;
  int32_t nonterminals;
  int32_t productions;
  int32_t actions;
  int32_t parse_pairs;
  int32_t vocabulary_bytes;
  int32_t pair_list_words;
};

extern const int16_t kGrammarRhs[];
extern const int16_t kGrammarProductionOffsets[];
extern const int16_t kGrammarLeftSides[];
extern const int16_t kGrammarParseTable[];
extern const int16_t kGrammarActionKinds[];
extern const int16_t kGrammarActionArgIndex[];
extern const int16_t kGrammarActionArgs[];
extern const uint8_t kGrammarVocabulary[];
extern const int16_t kGrammarVocabularyOffsets[];
extern const int16_t kGrammarTerminalCodes[];
extern const uint8_t kGrammarTerminalClasses[];
extern const uint8_t kGrammarSymbols[];
extern const int16_t kGrammarNonterminalIndex[];
extern const int16_t kGrammarPairList[];
extern const int32_t kGrammarDisplacements[];
extern const GrammarCounts kGrammarCounts;
