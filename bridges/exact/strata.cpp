// The strata part of the exact-analysis engine: the strata record of a
// conditional (STRATA) analysis and its operations. Per BY group the module
// sets the group up (operation 10), hands over the stratum key of every
// observation (operation 15: the key values follow the record's stratum and
// observation-number slots; the stratum number is written into the stratum
// slot) and files the observation (operation 11), which counts its subjects
// by outcome in its stratum. The strata are kept in a list in key order, so
// that the stratum summary walks them in order.
#include <cstring>

#include "bridges/exact/engine.h"
#include "platform/strata.h"

// The strata description the engine record points to; the module's run
// frame receives the strata record at byte 80.
struct ExactStrataRecord {
  uint8_t reserved[80];
  StrataRecord* record;              // +80
  StratumNode* current;              // stratum of the observation being filed
};
static_assert(offsetof(ExactStrataRecord, record) == 80);

namespace exact {

namespace {

StrataRecord* record_of(ExactEngine* e) { return e->strata ? e->strata->record : nullptr; }

int32_t compare_keys(const double* a, const double* b, int32_t size) {
  return std::memcmp(a, b, sizeof(double) * static_cast<size_t>(size));
}

// Operation 10: a fresh group. The nodes of the previous group stay in the
// engine pool until the step ends.
int32_t strata_setup(ExactEngine* e) {
  StrataRecord* s = record_of(e);
  if (!s) return 1;
  s->first = nullptr;
  s->strata_count = 0;
  for (int32_t& m : s->maxima) m = 0;
  s->outcome_sizes[0] = s->outcome_sizes[1] = 0;
  e->strata->current = nullptr;
  return 0;
}

// Operation 15: the stratum of the key that follows the two slots.
int32_t stratum_key(ExactEngine* e, double* key_slot) {
  StrataRecord* s = record_of(e);
  if (!s || !key_slot) return 1;
  const double* key = key_slot + 2;
  StratumNode** link = &s->first;
  while (*link && compare_keys((*link)->key, key, s->key_size) < 0) link = &(*link)->next;
  StratumNode* node = *link;
  if (!node || compare_keys(node->key, key, s->key_size) != 0) {
    node = static_cast<StratumNode*>(pool_zeroed(e->pool, sizeof(StratumNode)));
    if (!node) return 1;
    node->key = static_cast<double*>(pool_zeroed(e->pool, 8 * static_cast<int64_t>(s->key_size > 0 ? s->key_size : 1)));
    if (!node->key) return 1;
    std::memcpy(node->key, key, sizeof(double) * static_cast<size_t>(s->key_size));
    s->strata_count += 1;
    node->number = static_cast<int32_t>(s->strata_count);
    node->next = *link;
    *link = node;
  }
  e->strata->current = node;
  key_slot[0] = node->number;
  return 0;
}

// Operation 11: the observation's subjects by outcome. The response is the
// response level (single trial) or the number of events, whose trials the
// record's trials slot holds (events/trials).
int32_t file_observation(ExactEngine* e, double response, double weight, double, double*, int64_t) {
  StrataRecord* s = record_of(e);
  StratumNode* node = e->strata ? e->strata->current : nullptr;
  if (!s || !node) return 1;
  const auto count = static_cast<int32_t>(weight);
  if (s->trials) {
    node->counts[kStratumLevel0] += static_cast<int32_t>(response) * count;
    node->counts[kStratumLevel1] += static_cast<int32_t>(*s->trials - response) * count;
  } else {
    node->counts[response == 0 ? kStratumLevel0 : kStratumLevel1] += count;
  }
  node->counts[kStratumRecords] += 1;
  for (int32_t i = 0; i < kStratumCountSlots; ++i)
    if (node->counts[i] > s->maxima[i]) s->maxima[i] = node->counts[i];
  s->outcome_sizes[0] = s->maxima[kStratumLevel0];
  s->outcome_sizes[1] = s->maxima[kStratumLevel1];
  e->strata->current = nullptr;
  return 0;
}

}  // namespace

int32_t install_strata_operations(ExactEngine* engine, ExactOperations* operations) {
  operations->strata_setup = strata_setup;
  operations->file_observation = file_observation;
  operations->stratum_key = stratum_key;
  auto* description = static_cast<ExactStrataRecord*>(pool_zeroed(engine->pool, sizeof(ExactStrataRecord)));
  auto* record = static_cast<StrataRecord*>(pool_zeroed(engine->pool, sizeof(StrataRecord)));
  if (!description || !record) return 1;
  record->count_positions[0] = kStratumLevel0;
  record->count_positions[1] = kStratumLevel1;
  record->count_positions[2] = kStratumRecords;
  description->record = record;
  engine->strata = description;
  return 0;
}

}  // namespace exact
