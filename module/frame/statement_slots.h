// Readers of a parsed statement node's option-value slots and flags, shared
// by the statement set-up and the model-specification builder (which reads
// the EFFECT statements). Absent slots read as absent, never as garbage.
#pragma once
#include <cstdint>

#include "platform/grammar.h"

namespace statement_slots {

const OptionValueSlot* slot(const StatementNode* node, int32_t n);
bool slot_given(const StatementNode* node, int32_t n);
double slot_number(const StatementNode* node, int32_t n, double absent);
int32_t slot_count(const StatementNode* node, int32_t n);
const int32_t* slot_ints(const StatementNode* node, int32_t n);
const double* slot_doubles(const StatementNode* node, int32_t n);
// Text of a kind-5 slot (or the first of a text list; null when none) and its length.
const char* slot_text(const StatementNode* node, int32_t n, int32_t* length);
bool flag(const StatementNode* node, int32_t bit);

}  // namespace statement_slots
