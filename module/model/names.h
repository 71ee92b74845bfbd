// Names and labels of the design columns. After the effect column labels and
// the column tables exist, export_class_column_info gives every design column
// a valid variable name of at most N characters (N the host's longest name)
// and a label of at most 256 characters, and stores them in the
// specification's per-column arrays. It works on temporary records in a
// private pool: one ClassInfoRecord per constructed effect and CLASS
// variable with a ClassLevelNode per column label or level, a name/label
// pair per continuous variable and a ColumnInfo per design column.
#pragma once
#include <cstdint>

#include "module/model/design_object.h"

constexpr int32_t kNameField = 32;    // width of the name fields
constexpr int32_t kLabelField = 256;  // width of the label fields

struct ClassInfoRecord;

struct ClassLevelNode {
  ClassLevelNode* next;
  char class_text[kNameField];     // column label or formatted level
  char label[kLabelField];         // record label, separator, own text
  char column_name[kNameField];    // names the level inside a column name
  char column_label[kLabelField];  // names it inside a column label
  ClassInfoRecord* owner;
  char valid_name[kNameField];     // prefix and value as a valid name
  double freq;
  uint8_t addflag;
};

struct ClassInfoRecord {
  char name[kNameField];
  char reflev[kNameField];
  char work[kLabelField];
  char label[kLabelField];
  int32_t nfl;                     // width of the attached format, 0 none
  int32_t nflen;
  int32_t cprefix;                 // CPREFIX=, -1 not given
  int32_t lprefix;                 // LPREFIX=, -1 not given
  int32_t name_cap;                // when positive, caps N for the default prefix
  int32_t sepnv_length;
  const char* sepnv;               // between the label and a level; a blank when absent
  ClassLevelNode* nodes;
  char second[kNameField];
  char order;
  int32_t varnum;
  int32_t nclasses;
  int32_t classnum;
  int32_t index;
  uint8_t numeric;
  uint8_t reflevfound;
  uint8_t firstinfun;
  uint8_t orthcoding;
};

struct NameLabelPair {
  char name[kNameField];
  char label[kLabelField];
};

struct ColumnInfo {
  char name[kNameField];
  char label[kLabelField];
  ClassLevelNode** terms;          // effects, crossed CLASS, nesting CLASS
  NameLabelPair** continuous;      // the function's continuous variables
  int32_t nways;
  int32_t nquant;
  int32_t crossed_count;           // effects plus crossed CLASS variables
  int32_t sepint_length;           // separator characters + 1, 0 when absent
  const char* sepint;              // " * " when absent
  uint8_t continuous_first;
  int32_t function_number;
  int32_t effect_number;
};

// Names and labels every design column of the design's current
// specification. Always 0; running out of memory stops the step (1016).
int32_t export_class_column_info(DesignObject* design);

// `count` initialized records from the pool, or null when it cannot supply them.
ClassInfoRecord* alloc_name_records(int32_t count, MemoryPool* pool);
// Fits labels and makes the valid names of the records' nodes.
void make_valid_names(ClassInfoRecord* records, int32_t count);
// Builds the name and label of `count` columns from their terms.
void make_crossed_names(ColumnInfo* columns, int32_t count);

// Rewrites a text made only of "1234567890.-+E" (not starting with E) into
// name characters (+ P, - N, . D) unless VALIDVARNAME begins with ANY.
void rewrite_numeric_name(char* text, int32_t length);
