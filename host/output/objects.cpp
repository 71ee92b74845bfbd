// The host's output objects: class records with hashed method chains and
// parent classes, and the operations behind the message keys. The output
// context creates the procedure's output manager; the manager (and the
// groups, whose class inherits from it) creates tables, factoids, titles,
// equations and associative arrays, starts and finishes table outputs and
// takes notes. A table copies every bound value at each row message; a
// finished output becomes a Block that report.cpp prints and keeps.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "host/log/log.h"
#include "platform/dataset.h"
#include "host/options/options.h"
#include "host/output/output.h"
#include "host/vector/services.h"
#include "host/text.h"
#include "platform/output.h"

namespace host::output {
namespace {

// The widest text column a table holds; longer texts are cut.
constexpr int32_t kWidestTextColumn = 32767;

enum class Kind { kContext, kManager, kGroup, kTable, kFactoid, kTitle, kEquation, kAssoc, kHandle };

struct BoundColumn {
  ColumnInfo info;
  const void* bound = nullptr;
  int32_t bound_width = 0;  // bytes of a text column's field, beyond info.width when it is cut
};

struct State {
  Kind kind = Kind::kTable;
  OutputObject* object = nullptr;
  State* parent = nullptr;
  bool host_owned = true;
  bool released = false;
  int64_t serial = 0;  // creation order
  std::string name, label, template_path;
  std::vector<std::string> path;  // enclosing group names, this object's own for groups
  std::vector<std::string> path_labels;  // the same groups by their labels (names when unlabelled)
  // Tables.
  std::vector<BoundColumn> columns;
  bool columns_ended = false;
  std::map<std::string, Value> pending_dynamics;
  State* active = nullptr;        // the handle of the output in progress
  // Factoids, equations and output handles: the block being filled.
  Block block;
  bool finished = false;
  State* table = nullptr;         // handles: their table
  bool data_only = false;         // a graph data object, not a printed table
  std::vector<State*> open_groups;  // managers: groups opened under it and not yet released, oldest first
  // Titles.
  std::string text;
  // Associative arrays: records by key.
  std::map<std::vector<double>, std::vector<int32_t>> records;
  std::map<std::vector<double>, int32_t> indexes;
  std::map<int32_t, std::vector<int32_t>> index_keys;  // keys handed out by index
  // Level dictionary: per variable key, the width of its texts and the
  // identifier (from 1) of each registered level text.
  std::map<int32_t, std::pair<int32_t, std::map<std::string, int32_t>>> levels;
};

std::unordered_map<const OutputObject*, std::unique_ptr<State>>& objects() {
  static std::unordered_map<const OutputObject*, std::unique_ptr<State>> all;
  return all;
}

// Groups open now, in the order they were opened (any parent): log lines
// are placed under the latest.
std::vector<State*>& open_group_stack() {
  static std::vector<State*> open;
  return open;
}

// Objects whose records were given back: the OutputObject stays (the
// module may still hold its address, and a message sent through it must be
// refused, not followed into freed memory), but its State is gone. For
// each, whether it was an output handle, whose second finish is harmless.
std::unordered_map<const OutputObject*, bool>& retired() {
  static std::unordered_map<const OutputObject*, bool> r;
  return r;
}
int64_t g_retire_candidates = 0;
int64_t g_serial = 0;      // the last object's creation number
int64_t g_group_mark = 0;  // the last creation number before a BY group's results
int64_t g_peak_records = 0;  // most records held at once in this step

State* state_of(const OutputObject* o) {
  if (!o) return nullptr;
  auto it = objects().find(o);
  return it == objects().end() || it->second->released ? nullptr : it->second.get();
}

int32_t fail(int32_t status, const std::string& why) {
  log::write(log::kError, 0, 0, "Output system: " + why);
  return status;
}

// ---- items ---------------------------------------------------------------

bool is_host_string(const void* p) {
  return p && static_cast<const HostString*>(p)->magic == kHostStringMagic;
}

std::string host_string_text(const void* p) {
  if (!is_host_string(p)) return "";
  const HostString* hs = static_cast<const HostString*>(p);
  return hs->text ? std::string(hs->text, static_cast<size_t>(hs->length)) : std::string();
}

std::string item_text(const OutputAttribute& a) {
  switch (a.type) {
    case ITEM_HOST_STRING: return host_string_text(a.value.pointer);
    case ITEM_COUNTED_TEXT:
      return a.data && a.length > 0 ? std::string(static_cast<const char*>(a.data), static_cast<size_t>(a.length))
                                    : std::string();
    case ITEM_TEXT:
    case ITEM_POINTER: return a.value.pointer ? std::string(static_cast<const char*>(a.value.pointer)) : "";
    case ITEM_CHAR: return std::string(1, static_cast<char>(a.value.bytes[0]));
    default: return "";
  }
}

std::optional<int64_t> item_int(const OutputAttribute& a) {
  switch (a.type) {
    case ITEM_CHAR: return static_cast<int64_t>(a.value.bytes[0]);
    case ITEM_INT32:
    case ITEM_INT: return a.value.i32;
    case ITEM_INT_HIGH: {
      int32_t v;
      std::memcpy(&v, a.value.bytes + 4, sizeof v);
      return v;
    }
    case ITEM_INT_POINTER:
      return a.value.pointer ? std::optional<int64_t>(*static_cast<const int32_t*>(a.value.pointer)) : std::nullopt;
    default: return std::nullopt;
  }
}

Value item_value(const OutputAttribute& a) {
  switch (a.type) {
    case ITEM_INT32:
    case ITEM_INT:
    case ITEM_INT_HIGH:
    case ITEM_INT_POINTER: return Value::of_int(*item_int(a));
    case ITEM_DOUBLE: return Value::of_number(a.value.number);
    case ITEM_HOST_STRING:
    case ITEM_COUNTED_TEXT:
    case ITEM_TEXT:
    case ITEM_CHAR: return Value::of_text(item_text(a));
    default: return Value{};
  }
}

// Dynamics given as name/value pairs (311 then 287) anywhere in the items.
void read_dynamics(int32_t count, const OutputAttribute* items, std::map<std::string, Value>* out) {
  std::string name;
  bool have_name = false;
  for (int32_t i = 0; i < count; ++i) {
    if (items[i].tag == ATTR_DYNAMIC_NAME) {
      name = item_text(items[i]);
      have_name = true;
    } else if (items[i].tag == ATTR_DYNAMIC_VALUE && have_name) {
      (*out)[name] = item_value(items[i]);
      have_name = false;
    }
  }
}

// ---- classes -------------------------------------------------------------

struct ClassDef {
  ObjectClassTable table{};
  OutputMethodEntry* buckets[8] = {};
};

std::deque<OutputOperation>& operation_store() {
  static std::deque<OutputOperation> s;
  return s;
}
std::deque<OutputMethodEntry>& entry_store() {
  static std::deque<OutputMethodEntry> s;
  return s;
}

void add_method(ClassDef& c, int32_t key, OutputOperationFn fn) {
  operation_store().push_back(OutputOperation{fn, nullptr, key, 0});
  OutputMethodEntry& e = entry_store().emplace_back();
  e.key = key;
  e.method_data = nullptr;
  e.operation = &operation_store().back();
  uint32_t b = static_cast<uint32_t>(key) & c.table.bucket_mask;
  e.next = c.buckets[b];
  c.buckets[b] = &e;
}

struct Classes {
  ClassDef base, context, manager, group, table, factoid, title, equation, assoc, handle;
};
Classes& classes();

ObjectClassTable* class_for(Kind k) {
  Classes& c = classes();
  switch (k) {
    case Kind::kContext: return &c.context.table;
    case Kind::kManager: return &c.manager.table;
    case Kind::kGroup: return &c.group.table;
    case Kind::kTable: return &c.table.table;
    case Kind::kFactoid: return &c.factoid.table;
    case Kind::kTitle: return &c.title.table;
    case Kind::kEquation: return &c.equation.table;
    case Kind::kAssoc: return &c.assoc.table;
    case Kind::kHandle: return &c.handle.table;
  }
  return &c.base.table;
}

void maybe_sweep();

State* new_object(Kind kind, State* parent) {
  maybe_sweep();
  auto* o = new OutputObject{class_for(kind)};
  auto st = std::make_unique<State>();
  st->kind = kind;
  st->object = o;
  st->parent = parent;
  st->serial = ++g_serial;
  if (parent) {
    // An object made under a manager while a group opened there is still
    // open belongs to that group.
    const State* from = parent->open_groups.empty() ? parent : parent->open_groups.back();
    st->path = from->path;
    st->path_labels = from->path_labels;
  }
  State* raw = st.get();
  objects()[o] = std::move(st);
  g_peak_records = std::max(g_peak_records, static_cast<int64_t>(objects().size()));
  return raw;
}

// A record no message can reach any more: a released object (except an
// output handle whose output is still open, which the end of the step
// finishes) and an output handle whose output is finished.
bool retirable(const State& s) {
  if (s.kind == Kind::kContext || !s.host_owned) return false;
  if (s.kind == Kind::kHandle) return s.finished;
  return s.released;
}

// Gives back the records of retirable objects, so that a step of many BY
// groups does not hold every group's records to its end. A record that a
// kept one still points to (its parent, its table, its open output) stays
// until that one goes too.
void sweep_retired() {
  auto& all = objects();
  std::unordered_set<const State*> referenced;
  for (const auto& [o, st] : all) {
    if (retirable(*st)) continue;
    for (const State* p : {st->parent, st->table, st->active})
      if (p) referenced.insert(p);
  }
  for (auto it = all.begin(); it != all.end();) {
    State& st = *it->second;
    if (!retirable(st) || referenced.contains(&st)) {
      ++it;
      continue;
    }
    retired()[it->first] = st.kind == Kind::kHandle;
    it = all.erase(it);
  }
  g_retire_candidates = 0;
}

void note_retire_candidate() { ++g_retire_candidates; }

// Sweeps once the retirable records make up about half of all, so that the
// cost of a sweep is spread over the records it gives back. Called only
// where no State is being walked (creating an object), never from a release
// or a finish, which run inside loops over the records.
void maybe_sweep() {
  if (g_retire_candidates >= std::max<int64_t>(64, static_cast<int64_t>(objects().size()) / 2)) sweep_retired();
}

// ---- emission ------------------------------------------------------------

void finish_handle(State* h) {
  if (!h || h->finished) return;
  h->finished = true;
  if (h->table && h->table->active == h) h->table->active = nullptr;
  // The block goes to the output as it is; the handle keeps nothing of it,
  // so a long step (many BY groups) does not hold every table twice.
  emit(std::move(h->block));
  h->block = Block{};
  note_retire_candidate();
}

void finish_factoid(State* f) {
  if (f->finished) return;
  f->finished = true;
  if (f->kind == Kind::kEquation && f->block.equations.empty()) return;
  emit(std::move(f->block));
  f->block = Block{};
}

State* start_handle(State* table, State* where, const std::string& template_path,
                    const std::map<std::string, Value>& dynamics) {
  if (table->active) finish_handle(table->active);
  State* h = new_object(Kind::kHandle, where ? where : table->parent);
  h->table = table;
  Block& b = h->block;
  b.kind = table->data_only ? Block::kData : Block::kTable;
  b.name = table->name;
  b.label = table->label;
  b.template_path = template_path;
  b.path = h->path;
  b.path_labels = h->path_labels;
  b.dynamics = table->pending_dynamics;
  for (const auto& [k, v] : dynamics) b.dynamics[k] = v;
  for (const auto& c : table->columns) b.columns.push_back(c.info);
  table->active = h;
  table->columns_ended = true;
  return h;
}

// ---- operations ------------------------------------------------------------

#define OP(name) int32_t name(OutputObject* object, void*, int32_t, int32_t count, OutputAttribute* items)

OP(op_create) {
  State* self = state_of(object);
  if (!self) return fail(kOutputBadState, "an object was created under an unknown or released object.");
  std::string family, kind, name, label, tmpl, text;
  OutputAttribute* slot = nullptr;
  OutputAttribute* second = nullptr;
  char justify = 'c';
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    switch (a.tag) {
      case ATTR_FAMILY: family = item_text(a); break;
      case ATTR_KIND: kind = item_text(a); break;
      case ATTR_NEW_OBJECT: slot = &items[i]; break;
      case ATTR_NAME: name = item_text(a); break;
      case ATTR_LABEL: label = item_text(a); break;
      case ATTR_TEMPLATE: tmpl = item_text(a); break;
      case ATTR_TEXT: text = item_text(a); break;
      case ATTR_JUSTIFY: justify = item_text(a).empty() ? 'c' : item_text(a)[0]; break;
      case 384: second = &items[i]; break;
      default: break;
    }
  }
  if (!slot || slot->type != ITEM_OBJECT) return fail(kOutputBadItems, "an object was created without a place for it.");
  Kind k;
  if (kind == "manager") k = Kind::kManager;
  else if (kind == "data" || kind == "graphdata") k = Kind::kTable;
  else if (kind == "factoid") k = Kind::kFactoid;
  else if (kind == "title") k = Kind::kTitle;
  else if (kind == "equation") k = Kind::kEquation;
  else if (kind == "AssociativeArray") k = Kind::kAssoc;
  else return fail(kOutputBadItems, "objects of kind \"" + kind + "\" (family \"" + family + "\") are not known.");
  if (k == Kind::kManager && self->kind != Kind::kContext)
    return fail(kOutputBadState, "an output manager can only be created by the output context.");
  if (k != Kind::kManager && self->kind != Kind::kManager && self->kind != Kind::kGroup)
    return fail(kOutputBadState, "objects of kind \"" + kind + "\" are created by an output manager or a group.");
  State* st = new_object(k, self);
  st->name = name;
  st->label = label;
  st->template_path = tmpl;
  st->text = text;
  if (k == Kind::kFactoid || k == Kind::kEquation) {
    st->block.kind = k == Kind::kFactoid ? Block::kFactoid : Block::kEquation;
    st->block.name = name;
    st->block.label = label;
    st->block.template_path = tmpl;
    st->block.path = st->path;
    st->block.path_labels = st->path_labels;
  }
  st->block.justify = justify;
  st->data_only = kind == "graphdata";
  slot->value.object = st->object;
  if (second && second->type == ITEM_OBJECT) second->value.object = st->object;
  return 0;
}

OP(op_open_group) {
  State* self = state_of(object);
  if (!self) return fail(kOutputBadState, "a group was opened under an unknown or released object.");
  OutputAttribute* slot = nullptr;
  std::string name, label;
  for (int32_t i = 0; i < count; ++i) {
    if (items[i].tag == ATTR_NEW_OBJECT) slot = &items[i];
    else if (items[i].tag == ATTR_NAME) name = item_text(items[i]);
    else if (items[i].tag == ATTR_LABEL) label = item_text(items[i]);
  }
  if (!slot || slot->type != ITEM_OBJECT) return fail(kOutputBadItems, "a group was opened without a place for it.");
  State* g = new_object(Kind::kGroup, self);
  g->name = name;
  g->label = label;
  g->path.push_back(name);
  g->path_labels.push_back(label.empty() ? name : label);
  self->open_groups.push_back(g);
  open_group_stack().push_back(g);
  slot->value.object = g->object;
  return 0;
}

OP(op_add_column) {
  State* t = state_of(object);
  if (!t) return fail(kOutputBadState, "a column was added to an unknown or released table.");
  if (t->columns_ended) return fail(kOutputBadState, "a column was added to table \"" + t->name + "\" after its columns were ended.");
  BoundColumn c;
  bool have_type = false;
  const VariableDescriptor* variable = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    switch (a.tag) {
      case ATTR_COLUMN_TYPE: c.info.type = static_cast<int32_t>(item_int(a).value_or(-1)); have_type = true; break;
      case ATTR_NAME: c.info.name = item_text(a); break;
      case ATTR_LABEL: c.info.label = item_text(a); break;
      case ATTR_WIDTH: c.info.width = static_cast<int32_t>(item_int(a).value_or(0)); break;
      case ATTR_FORMAT_WIDTH:
        if (c.info.type != COLUMN_TEXT) c.info.width = static_cast<int32_t>(item_int(a).value_or(0));
        break;
      case ATTR_FORMAT_DECIMALS: c.info.decimals = static_cast<int32_t>(item_int(a).value_or(-1)); break;
      case ATTR_BOUND_ADDRESS: c.bound = a.value.pointer; break;
      case ATTR_TEMPLATE: c.info.role = item_text(a); break;
      case ATTR_VARIABLE:
        if (a.type == ITEM_POINTER && a.value.pointer) variable = static_cast<const VariableDescriptor*>(a.value.pointer);
        break;
      default: break;
    }
  }
  // A column that stands for a data-set variable takes from it what the
  // items did not give: its name, its label (the name without one), its
  // type and, for a number, the width and decimals of its format.
  if (variable) {
    if (c.info.name.empty()) c.info.name.assign(variable->name, static_cast<size_t>(std::max<int16_t>(variable->name_length, 0)));
    if (c.info.label.empty())
      c.info.label = variable->label && variable->label_length > 0
                         ? std::string(variable->label, static_cast<size_t>(variable->label_length))
                         : c.info.name;
    if (!have_type) {
      have_type = true;
      c.info.type = variable->type == kVarCharacter ? COLUMN_TEXT : COLUMN_NUMBER;
      if (c.info.type == COLUMN_TEXT && c.info.width <= 0) c.info.width = variable->length;
    }
    if (c.info.type == COLUMN_NUMBER && (variable->has_format || variable->format_width > 0)) {
      if (c.info.width <= 0) c.info.width = variable->format_width;
      if (c.info.decimals < 0 && (variable->format_name[0] == '\0' || std::strcmp(variable->format_name, "F") == 0))
        c.info.decimals = variable->format_decimals;
    }
  }
  const std::string where = "column \"" + c.info.name + "\" of table \"" + t->name + "\"";
  if (!have_type || (c.info.type != COLUMN_CONTROL && c.info.type != COLUMN_INTEGER && c.info.type != COLUMN_NUMBER &&
                     c.info.type != COLUMN_TEXT && c.info.type != COLUMN_HOST_STRING))
    return fail(kOutputBadItems, where + " has no valid column type.");
  if (!c.bound) return fail(kOutputBadItems, where + " has no bound address.");
  if (c.info.type == COLUMN_TEXT && c.info.width <= 0) return fail(kOutputBadItems, where + " has no valid width.");
  // Labels built from very long CLASS values (an odds-ratio comparison of two
  // levels of 16,000 characters) are cut to the widest column shown.
  c.bound_width = c.info.width;
  if (c.info.type == COLUMN_TEXT && c.info.width > kWidestTextColumn) c.info.width = kWidestTextColumn;
  t->columns.push_back(c);
  return 0;
}

OP(op_end_columns) {
  (void)count;
  (void)items;
  State* t = state_of(object);
  if (!t) return fail(kOutputBadState, "the columns of an unknown or released table were ended.");
  t->columns_ended = true;
  return 0;
}

OP(op_start_output) {
  State* self = state_of(object);
  if (!self) return fail(kOutputBadState, "an output was started on an unknown or released object.");
  OutputAttribute* handle_slot = nullptr;
  State* table = nullptr;
  std::string tmpl;
  std::optional<std::string> label;  // a label given at the start names this output only
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    if (a.tag == 0 && a.type == ITEM_OBJECT) {
      if (!handle_slot) handle_slot = &items[i];
      else if (!table) table = state_of(a.value.object);
    } else if (a.tag == ATTR_TEMPLATE) {
      tmpl = item_text(a);
    } else if (a.tag == ATTR_LABEL) {
      label = item_text(a);
    }
  }
  if (!table && self->kind == Kind::kTable) table = self;
  if (!table || table->kind != Kind::kTable) return fail(kOutputBadItems, "an output was started without a table.");
  if (!handle_slot) return fail(kOutputBadItems, "an output of table \"" + table->name + "\" was started without a place for its handle.");
  std::map<std::string, Value> dyn;
  read_dynamics(count, items, &dyn);
  State* where = (self->kind == Kind::kManager || self->kind == Kind::kGroup) ? self : nullptr;
  State* h = start_handle(table, where, tmpl, dyn);
  if (label) h->block.label = *label;
  handle_slot->value.object = h->object;
  return 0;
}

// Reads the value of a bound column at a row.
Value read_bound(const BoundColumn& c) {
  switch (c.info.type) {
    case COLUMN_CONTROL: return Value::of_text(std::string(1, *static_cast<const char*>(c.bound)));
    case COLUMN_INTEGER: {
      int32_t v;
      std::memcpy(&v, c.bound, sizeof v);
      return Value::of_int(v);
    }
    case COLUMN_NUMBER: {
      double v;
      std::memcpy(&v, c.bound, sizeof v);
      return Value::of_number(v);
    }
    case COLUMN_TEXT: {
      // A field wider than the column is cut between characters (which
      // the three bytes after the cut tell).
      const std::string_view field(static_cast<const char*>(c.bound),
                                   static_cast<size_t>(std::clamp(c.bound_width, c.info.width, c.info.width + 3)));
      std::string s(field.substr(0, whole_characters(field, static_cast<size_t>(c.info.width))));
      for (char& ch : s)
        if (ch == '\0') ch = ' ';
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return Value::of_text(s);
    }
    case COLUMN_HOST_STRING: {
      const void* p;
      std::memcpy(&p, c.bound, sizeof p);
      return Value::of_text(host_string_text(p));
    }
  }
  return Value{};
}

OP(op_add_row) {
  (void)count;
  (void)items;
  State* t = state_of(object);
  if (!t) return fail(kOutputBadState, "a row was added to an unknown or released table.");
  if (!t->columns_ended) return fail(kOutputBadState, "a row was added to table \"" + t->name + "\" before its columns were ended.");
  // Rows without a started output still reach the reports.
  if (!t->active) start_handle(t, nullptr, "", {});
  std::vector<Value> row;
  for (const auto& c : t->columns) row.push_back(read_bound(c));
  t->active->block.rows.push_back(std::move(row));
  return 0;
}

OP(op_end_rows_table) {
  (void)count;
  (void)items;
  State* t = state_of(object);
  if (!t) return fail(kOutputBadState, "the rows of an unknown or released table were ended.");
  return 0;
}

OP(op_finish_output) {
  State* self = state_of(object);
  if (!self) return fail(kOutputBadState, "an output was finished on an unknown or released object.");
  State* h = nullptr;
  std::vector<State*> titles;
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    if (a.type != ITEM_OBJECT) continue;
    if (a.tag == ATTR_TITLE_OBJECT) titles.push_back(state_of(a.value.object));
    else if (!h) {
      auto it = objects().find(a.value.object);
      if (it != objects().end() && it->second->kind == Kind::kHandle) h = it->second.get();
      // A handle finished before and given back: finishing it again does nothing.
      else if (auto r = retired().find(a.value.object); r != retired().end() && r->second) return 0;
    }
  }
  if (!h) return fail(kOutputBadItems, "an output was finished without a valid output handle.");
  if (h->finished) return 0;
  for (State* title : titles)
    if (title && title->kind == Kind::kTitle && !title->text.empty()) h->block.footnotes.push_back(title->text);
  finish_handle(h);
  return 0;
}

OP(op_set_column_dynamics) {
  State* t = state_of(object);
  if (!t) return fail(kOutputBadState, "column dynamics were set on an unknown or released table.");
  std::string column;
  for (int32_t i = 0; i < count; ++i)
    if (items[i].tag == ATTR_COLUMN_NAME) column = item_text(items[i]);
  std::map<std::string, Value> dyn;
  read_dynamics(count, items, &dyn);
  bool found = false;
  for (auto& c : t->columns)
    if (c.info.name == column) {
      for (const auto& [k, v] : dyn) c.info.dynamics[k] = v;
      found = true;
    }
  // Dynamics only shape the display: one for a column the table does not
  // have changes nothing and does not fail the step.
  if (!found) return 0;
  if (t->active)
    for (auto& c : t->active->block.columns)
      if (c.name == column)
        for (const auto& [k, v] : dyn) c.dynamics[k] = v;
  return 0;
}

OP(op_set_dynamic) {
  State* t = state_of(object);
  if (!t) return fail(kOutputBadState, "a dynamic was set on an unknown or released table.");
  std::map<std::string, Value> dyn;
  read_dynamics(count, items, &dyn);
  for (const auto& [k, v] : dyn) {
    t->pending_dynamics[k] = v;
    if (t->active) t->active->block.dynamics[k] = v;
  }
  return 0;
}

OP(op_add_entry_factoid) {
  State* f = state_of(object);
  if (!f) return fail(kOutputBadState, "an entry was added to an unknown or released factoid.");
  if (f->finished) return fail(kOutputBadState, "an entry was added to factoid \"" + f->name + "\" after its end.");
  FactoidEntry e;
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    switch (a.tag) {
      case ATTR_ENTRY_NUMBER: e.block = static_cast<int32_t>(item_int(a).value_or(1)); break;
      case ATTR_LABEL: e.label = item_text(a); e.has_label = true; break;
      case ATTR_DYNAMIC_VALUE: e.values.push_back(item_value(a)); break;
      case ATTR_FORMAT_WIDTH: e.width = static_cast<int32_t>(item_int(a).value_or(-1)); break;
      case ATTR_FORMAT_DECIMALS: e.decimals = static_cast<int32_t>(item_int(a).value_or(-1)); break;
      default: break;
    }
  }
  if (e.block < 1 || e.block > 16) return fail(kOutputBadItems, "factoid \"" + f->name + "\" got an entry number out of range.");
  f->block.entries.push_back(std::move(e));
  return 0;
}

OP(op_end_rows_factoid) {
  (void)count;
  (void)items;
  State* f = state_of(object);
  if (!f) return fail(kOutputBadState, "an unknown or released factoid was ended.");
  finish_factoid(f);
  return 0;
}

OP(op_add_term) {
  State* q = state_of(object);
  if (!q) return fail(kOutputBadState, "a term was added to an unknown or released equation.");
  Equation e;
  for (int32_t i = 0; i < count; ++i) {
    if (items[i].tag == ATTR_TERM_NAME) e.left.name = item_text(items[i]);
    else if (items[i].tag == ATTR_TERM_COEFFICIENT) e.left.coefficient = items[i].value.number;
  }
  q->block.equations.push_back(std::move(e));
  return 0;
}

OP(op_add_entry_equation) {
  State* q = state_of(object);
  if (!q) return fail(kOutputBadState, "an entry was added to an unknown or released equation.");
  if (q->block.equations.empty()) return fail(kOutputBadState, "an equation entry came before its left-hand side.");
  EquationTerm t;
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    if (a.tag == 365 && a.value.pointer) std::memcpy(&t.coefficient, a.value.pointer, sizeof(double));
    else if (a.tag == 365 && a.type == ITEM_DOUBLE) t.coefficient = a.value.number;
    else if (a.tag == 299 && a.type == ITEM_SLOT && a.value.pointer) {
      const void* hs;
      std::memcpy(&hs, a.value.pointer, sizeof hs);
      t.name = host_string_text(hs);
    } else if (a.tag == 299) {
      t.name = item_text(a);
    }
  }
  q->block.equations.back().right.push_back(t);
  return 0;
}

// Associative arrays: keys are doubles or counted integer vectors.
bool read_key(const OutputAttribute& a, std::vector<double>* key) {
  key->clear();
  if (a.type == ITEM_DOUBLE) key->push_back(a.value.number);
  else if (a.type == ITEM_INT32 || a.type == ITEM_INT) key->push_back(a.value.i32);
  else if (a.type == ITEM_COUNTED_INTS && a.data && a.length >= 0) {
    const int32_t* v = static_cast<const int32_t*>(a.data);
    for (int64_t i = 0; i < a.length; ++i) key->push_back(v[i]);
  } else {
    return false;
  }
  return true;
}

OP(op_add_entry_assoc) {
  State* s = state_of(object);
  if (!s || count < 2) return fail(kOutputBadItems, "an associative-array entry needs a key and a record.");
  std::vector<double> key;
  if (!read_key(items[0], &key)) return fail(kOutputBadItems, "an associative-array key has an unknown type.");
  if (items[1].type == ITEM_COUNTED_TEXT && key.size() == 1) {
    // A level text of a variable key; a third item gives the width of the
    // texts that lookups of the key hand over.
    auto& entry = s->levels[static_cast<int32_t>(key[0])];
    if (count > 2) entry.first = static_cast<int32_t>(item_int(items[2]).value_or(entry.first));
    const std::string level = host::text::trim(item_text(items[1]));
    entry.second.emplace(level, static_cast<int32_t>(entry.second.size()) + 1);
    return 0;
  }
  std::vector<int32_t> rec;
  if (items[1].type == ITEM_COUNTED_INTS && items[1].data)
    rec.assign(static_cast<const int32_t*>(items[1].data), static_cast<const int32_t*>(items[1].data) + items[1].length);
  s->records[key] = rec;
  return 0;
}

OP(op_find_key) {
  State* s = state_of(object);
  if (!s || count < 2) return fail(kOutputBadItems, "an associative-array lookup needs a key and a place for the result.");
  std::vector<double> key;
  if (!read_key(items[0], &key)) return fail(kOutputBadItems, "an associative-array key has an unknown type.");
  OutputAttribute& out = items[1];
  if (out.type == ITEM_COUNTED_INTS && key.size() == 1) {
    // The other way: the key that was given the index, or none.
    out.length = 0;
    out.data = nullptr;
    for (const auto& [k, index] : s->indexes) {
      if (index != static_cast<int32_t>(key[0])) continue;
      std::vector<int32_t>& kept = s->index_keys[index];
      kept.assign(k.begin(), k.end());
      out.length = static_cast<int64_t>(kept.size());
      out.data = kept.data();
      break;
    }
    return 0;
  }
  if (out.type == ITEM_INT || out.type == ITEM_INT32) {
    auto it = s->indexes.find(key);
    if (it == s->indexes.end()) it = s->indexes.emplace(key, static_cast<int32_t>(s->indexes.size()) + 1).first;
    out.value.i32 = it->second;
    return 0;
  }
  auto it = s->records.find(key);
  if (it == s->records.end()) it = s->records.emplace(key, std::vector<int32_t>(16, 0)).first;
  out.value.pointer = it->second.data();
  return 0;
}

// Level identifier of a text under a variable key: 0 when the level is not
// registered. The text is the key's width of characters at the pointer,
// compared without its leading and trailing blanks.
OP(op_find_text_key) {
  State* s = state_of(object);
  if (!s || count < 3) return fail(kOutputBadItems, "a level lookup needs a key, a place for the result and a text.");
  items[1].value.i32 = 0;
  const auto found = s->levels.find(items[0].value.i32);
  const char* text = static_cast<const char*>(items[2].value.pointer);
  if (found == s->levels.end() || !text) return 0;
  const std::string level = host::text::trim(std::string(text, static_cast<size_t>(std::max(found->second.first, 0))));
  const auto at = found->second.second.find(level);
  if (at != found->second.second.end()) items[1].value.i32 = at->second;
  return 0;
}

OP(op_add_note) {
  State* self = state_of(object);
  if (!self) return fail(kOutputBadState, "a note was sent to an unknown or released object.");
  Block b;
  b.kind = Block::kNote;
  b.path = self->path;
  b.path_labels = self->path_labels;
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    if (a.tag == ATTR_TEXT) b.text = item_text(a);
    else if (a.tag == ATTR_JUSTIFY) b.justify = item_text(a).empty() ? 'c' : item_text(a)[0];
    else if (a.tag == ATTR_LINE_KIND) b.line_kind = static_cast<int32_t>(item_int(a).value_or(0));
    else if (a.tag == ATTR_NAME) b.name = item_text(a);  // the note's key ("NOTE0415")
  }
  emit(std::move(b));
  return 0;
}

OP(op_set_attributes) {
  State* self = state_of(object);
  if (!self) return fail(kOutputBadState, "attributes were set on an unknown or released object.");
  std::string text;
  char justify = 'c';
  bool have_text = false;
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    if (a.tag == ATTR_TEXT) {
      text = item_text(a);
      have_text = true;
    } else if (a.tag == ATTR_JUSTIFY) {
      justify = item_text(a).empty() ? 'c' : item_text(a)[0];
    }
  }
  // A text on a manager or group is a heading line of its output.
  if (have_text && (self->kind == Kind::kManager || self->kind == Kind::kGroup) && !text.empty()) {
    Block b;
    b.kind = Block::kHeading;
    b.path = self->path;
    b.path_labels = self->path_labels;
  b.path_labels = self->path_labels;
    b.text = text;
    b.justify = justify;
    emit(std::move(b));
  }
  return 0;
}

// A matrix given in one message: values, storage form, row and column names.
OP(op_emit_matrix) {
  State* self = state_of(object);
  if (!self) return fail(kOutputBadState, "a matrix was sent to an unknown or released object.");
  Block b;
  b.kind = Block::kTable;
  b.path = self->path;
  b.path_labels = self->path_labels;
  const double* values = nullptr;
  int64_t rows = -1, cols = -1;
  std::string storage = "rb", row_title, row_fmt, col_fmt;
  const MatrixLabelEntry* row_names = nullptr;
  const MatrixLabelEntry* col_names = nullptr;
  const char* fixed_row_names = nullptr;
  int64_t fixed_row_width = 0;
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    switch (a.tag) {
      case ATTR_TEMPLATE: b.template_path = item_text(a); break;
      case ATTR_NAME: b.name = item_text(a); break;
      case ATTR_LABEL: b.label = item_text(a); break;
      case ATTR_ROWS: rows = item_int(a).value_or(-1); break;
      case ATTR_COLUMNS: cols = item_int(a).value_or(-1); break;
      case ATTR_STORAGE: storage = item_text(a); break;
      case 267: row_title = item_text(a); break;
      case ATTR_MATRIX_VALUES:
      case ATTR_MATRIX_DATA:
        if (a.type == ITEM_VALUES) values = static_cast<const double*>(a.value.pointer);
        else if (a.type == ITEM_POINTER) row_names = static_cast<const MatrixLabelEntry*>(a.value.pointer);
        break;
      case ATTR_COLUMN_LABELS: col_names = static_cast<const MatrixLabelEntry*>(a.value.pointer); break;
      case ATTR_ROW_NAME_FORMAT: row_fmt = item_text(a); break;
      case ATTR_ROW_NAMES: fixed_row_names = static_cast<const char*>(a.value.pointer); break;
      case ATTR_ROW_NAME_WIDTH: fixed_row_width = item_int(a).value_or(0); break;
      case ATTR_COLUMN_NAME_FORMAT: col_fmt = item_text(a); break;
      default: break;
    }
  }
  if (rows < 0 || cols < 0 || rows > 100000 || cols > 100000 || (rows * cols > 0 && !values))
    return fail(kOutputBadItems, "matrix \"" + b.name + "\" has no valid size or values.");
  auto name_of = [](const MatrixLabelEntry* names, const std::string& fmt, int64_t i) {
    if (names && names[i].text && names[i].length > 0) return std::string(names[i].text, static_cast<size_t>(names[i].length));
    if (!fmt.empty()) return log::formatf(fmt.c_str(), static_cast<int>(i + 1));
    return std::to_string(i + 1);
  };
  // "sb": a packed symmetric matrix; "sa": the first rows of a packed
  // symmetric matrix of order `cols` (a bordered matrix without its last row).
  bool symmetric = storage.size() >= 1 && storage[0] == 's';
  // "sf" and "sfa" send the same packed lower triangle as "sb" (the letters
  // choose the display style, not the storage).
  bool packed = storage == "sb" || storage == "sf" || storage == "sa" || storage == "sfa";
  if (symmetric && (storage == "sa" ? rows > cols : rows != cols))
    return fail(kOutputBadItems, "symmetric matrix \"" + b.name + "\" is not square.");
  ColumnInfo rc;
  rc.name = "RowName";
  rc.label = row_title;
  rc.type = COLUMN_TEXT;
  b.columns.push_back(rc);
  for (int64_t j = 0; j < cols; ++j) {
    ColumnInfo c;
    c.name = name_of(col_names, col_fmt, j);
    c.type = COLUMN_NUMBER;
    b.columns.push_back(c);
  }
  for (int64_t i = 0; i < rows; ++i) {
    std::vector<Value> row;
    std::string row_name;
    if (fixed_row_names && fixed_row_width > 0) {
      row_name.assign(fixed_row_names + i * fixed_row_width, static_cast<size_t>(fixed_row_width));
      while (!row_name.empty() && row_name.back() == ' ') row_name.pop_back();
    } else {
      row_name = rows == 1 && !row_names && row_fmt.empty() && !row_title.empty() ? row_title : name_of(row_names, row_fmt, i);
    }
    row.push_back(Value::of_text(row_name));
    for (int64_t j = 0; j < cols; ++j) {
      double v;
      if (packed) {
        int64_t r = std::max(i, j), c = std::min(i, j);
        v = values[r * (r + 1) / 2 + c];
      } else if (storage == "cb") {
        v = values[j * rows + i];
      } else {
        v = values[i * cols + j];
      }
      row.push_back(Value::of_number(v));
    }
    b.rows.push_back(std::move(row));
  }
  emit(std::move(b));
  return 0;
}

// A graph (message 2826): its names and texts, template, the data objects it
// draws (copied as they are now, so later BY groups do not change it) and
// its two dynamics lists. The fit-plot form (message 4660) sends its named
// values as items of their own instead of lists; its title is its label.
int32_t graph_message(OutputObject* object, int32_t count, OutputAttribute* items, bool fit_form) {
  State* self = state_of(object);
  if (!self) return fail(kOutputBadState, "a graph was sent to an unknown or released object.");
  Block b;
  b.kind = Block::kGraph;
  // A graph sent to its parent while a group opened there is still open
  // belongs to that group (panel series and graph groups).
  b.path = self->open_groups.empty() ? self->path : self->open_groups.back()->path;
  b.path_labels = self->open_groups.empty() ? self->path_labels : self->open_groups.back()->path_labels;
  constexpr uint8_t kCountedStrings = 27, kAttributeList = 28;
  int lists = 0;
  for (int32_t i = 0; i < count; ++i) {
    const OutputAttribute& a = items[i];
    switch (a.tag) {
      case ATTR_NAME: b.name = item_text(a); break;
      case ATTR_LABEL: b.label = item_text(a); break;
      case ATTR_TAG_310: b.description = item_text(a); break;
      case ATTR_TEMPLATE: b.template_path = item_text(a); break;
      case 2829:
      case 2978:
        b.overlay = a.tag == 2978;
        if (a.type == kCountedStrings) {
          if (a.length < 0 || a.length > 10000 || (a.length > 0 && !a.data))
            return fail(kOutputBadItems, "graph \"" + b.name + "\" has a bad list of data objects.");
          const auto* names = static_cast<const void* const*>(a.data);
          for (int64_t k = 0; k < a.length; ++k) b.data_names.push_back(host_string_text(names[k]));
        } else {
          b.data_names.push_back(item_text(a));
        }
        break;
      case 307: b.data_names.assign(1, item_text(a)); break;
      case 174:
        if (a.type == kAttributeList && a.length > 0 && a.data)
          read_dynamics(static_cast<int32_t>(std::min<int64_t>(a.length, 1 << 20)),
                        static_cast<const OutputAttribute*>(a.data), lists == 0 ? &b.cell_dynamics : &b.dynamics);
        ++lists;
        break;
      default: break;
    }
  }
  if (fit_form) {
    read_dynamics(count, items, &b.dynamics);
    if (!b.dynamics.count("_TITLE")) b.dynamics["_TITLE"] = Value::of_text(b.label);
  }
  for (const std::string& n : b.data_names) {
    if (n.empty()) continue;
    if (const Block* d = find_data_object(n)) b.data.push_back(*d);
    else log::write(log::kWarning, 0, 0, "Graph \"" + b.name + "\": the data object \"" + n + "\" does not exist.");
  }
  emit(std::move(b));
  return 0;
}
OP(op_graph) { return graph_message(object, count, items, false); }
OP(op_fit_graph) { return graph_message(object, count, items, true); }

OP(op_accept) {
  (void)object;
  (void)count;
  (void)items;
  return 0;
}

// Class query of the manager: the graphics switch (tag 1334), on unless the
// system option GRAPHICS=OFF is given.
OP(op_query) {
  (void)object;
  auto opt = options::get("GRAPHICS");
  std::string v = opt ? *opt : "ON";
  for (auto& ch : v) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const int32_t on = (v == "OFF" || v == "NO" || v == "0") ? 0 : 1;
  for (int32_t i = 0; i < count; ++i)
    if (items[i].tag == ATTR_GRAPHICS_ENABLED) {
      std::memcpy(items[i].value.bytes, &on, sizeof on);
      std::memcpy(items[i].value.bytes + 4, &on, sizeof on);
    }
  return 0;
}

// Release: finishes what the object still holds, then forgets it. The
// memory stays until the end of the step, so a stale pointer is refused
// rather than followed.
OP(op_release) {
  (void)count;
  (void)items;
  State* s = state_of(object);
  if (!s) return 0;
  switch (s->kind) {
    case Kind::kContext: return 0;
    case Kind::kFactoid:
    case Kind::kEquation: finish_factoid(s); break;
    case Kind::kTable:
      if (s->active) finish_handle(s->active);
      break;
    case Kind::kManager:
      for (auto& [o, st] : objects())
        if (st->kind == Kind::kTable && st->active && !st->released) finish_handle(st->active);
      break;
    case Kind::kGroup:
      if (s->parent) std::erase(s->parent->open_groups, s);
      std::erase(open_group_stack(), s);
      break;
    default: break;
  }
  s->released = true;
  // What a released object held is given back now rather than at the end
  // of the step; its record goes at the next sweep.
  s->columns = {};
  s->pending_dynamics = {};
  s->block = Block{};
  s->records = {};
  s->indexes = {};
  s->levels = {};
  s->index_keys = {};
  note_retire_candidate();
  return 0;
}

#undef OP

void init_class(ClassDef& c, const char* name, ClassDef* parent) {
  c.table.name = name;
  c.table.parent = parent ? &parent->table : nullptr;
  c.table.buckets = c.buckets;
  c.table.bucket_mask = 7;
  c.table.release = op_release;
  c.table.release_data = nullptr;
}

Classes& classes() {
  static Classes* c = [] {
    auto* k = new Classes;
    init_class(k->base, "object", nullptr);
    add_method(k->base, MSG_SET_ATTRIBUTES, op_set_attributes);
    add_method(k->base, MSG_START_OUTPUT, op_start_output);
    add_method(k->base, MSG_FINISH_OUTPUT, op_finish_output);
    init_class(k->context, "output context", &k->base);
    add_method(k->context, MSG_CREATE_OBJECT, op_create);
    init_class(k->manager, "manager", &k->base);
    add_method(k->manager, MSG_CREATE_OBJECT, op_create);
    add_method(k->manager, MSG_OPEN_GROUP, op_open_group);
    add_method(k->manager, MSG_ADD_NOTE, op_add_note);
    add_method(k->manager, MSG_EMIT_MATRIX, op_emit_matrix);
    add_method(k->manager, MSG_DATASET_MODE, op_accept);
    add_method(k->manager, MSG_BEGIN_TEXT_PLOT, op_accept);
    add_method(k->manager, MSG_END_TEXT_PLOT, op_accept);
    add_method(k->manager, MSG_KEY_2826, op_graph);
    add_method(k->manager, MSG_KEY_4660, op_fit_graph);
    k->manager.table.query = op_query;
    // A group serves what a manager serves, through its parent class.
    init_class(k->group, "group", &k->manager);
    k->group.table.query = op_query;
    init_class(k->table, "table", &k->base);
    add_method(k->table, MSG_ADD_COLUMN, op_add_column);
    add_method(k->table, MSG_END_COLUMNS, op_end_columns);
    add_method(k->table, MSG_ADD_ROW, op_add_row);
    add_method(k->table, MSG_END_ROWS, op_end_rows_table);
    add_method(k->table, MSG_SET_COLUMN_DYNAMICS, op_set_column_dynamics);
    add_method(k->table, MSG_SET_DYNAMIC, op_set_dynamic);
    init_class(k->factoid, "factoid", &k->base);
    add_method(k->factoid, MSG_ADD_ENTRY, op_add_entry_factoid);
    add_method(k->factoid, MSG_END_ROWS, op_end_rows_factoid);
    init_class(k->title, "title", &k->base);
    init_class(k->equation, "equation", &k->base);
    add_method(k->equation, MSG_ADD_TERM, op_add_term);
    add_method(k->equation, MSG_ADD_ENTRY, op_add_entry_equation);
    init_class(k->assoc, "associative array", &k->base);
    add_method(k->assoc, MSG_ADD_ENTRY, op_add_entry_assoc);
    add_method(k->assoc, MSG_FIND_KEY, op_find_key);
    add_method(k->assoc, MSG_FIND_TEXT_KEY, op_find_text_key);
    init_class(k->handle, "output handle", &k->base);
    return k;
  }();
  return *c;
}

}  // namespace

void release_all_objects() {
  auto& all = objects();
  // Outputs still open at the end of the step are finished, not lost.
  for (auto& [o, st] : all)
    if (st->kind == Kind::kHandle && !st->finished && !st->released) finish_handle(st.get());
  for (auto& [o, st] : all)
    if (st->host_owned) delete st->object;
  all.clear();
  open_group_stack().clear();
  for (auto& [o, handle] : retired()) delete o;
  retired().clear();
  g_retire_candidates = 0;
}

void mark_group_objects() { g_group_mark = g_serial; }

// What was made since the mark and is still in the making goes without a
// trace: an output handle (started, or implied by a row) and a factoid are
// never emitted, and a group is closed, so that what follows is not placed
// in it.
void drop_group_objects() {
  for (auto& [o, st] : objects()) {
    State* s = st.get();
    if (s->serial <= g_group_mark || s->released) continue;
    switch (s->kind) {
      case Kind::kHandle:
      case Kind::kFactoid:
      case Kind::kEquation:
        if (s->finished) break;
        s->finished = true;
        if (s->table && s->table->active == s) s->table->active = nullptr;
        s->block = Block{};
        if (s->kind == Kind::kHandle) note_retire_candidate();
        break;
      case Kind::kGroup:
        if (s->parent) std::erase(s->parent->open_groups, s);
        std::erase(open_group_stack(), s);
        s->released = true;
        note_retire_candidate();
        break;
      default: break;
    }
  }
}

std::vector<std::string> current_group_path() {
  const auto& open = open_group_stack();
  return open.empty() ? std::vector<std::string>{} : open.back()->path_labels;
}

int64_t peak_held_object_records() { return g_peak_records; }
void reset_peak_held_object_records() { g_peak_records = static_cast<int64_t>(objects().size()); }

// Makes an output-context area (module memory) an output object.
void init_output_context(void* area) {
  auto* o = static_cast<OutputObject*>(area);
  o->object_class = class_for(Kind::kContext);
  auto& all = objects();
  // A second call for the same area keeps the context (objects made under
  // it refer to it).
  if (auto it = all.find(o); it != all.end() && it->second->kind == Kind::kContext) {
    it->second->released = false;
    return;
  }
  auto st = std::make_unique<State>();
  st->kind = Kind::kContext;
  st->object = o;
  st->host_owned = false;
  all[o] = std::move(st);
}

}  // namespace host::output

namespace hostimpl {

int32_t host_init_output_context(void* area, int32_t mode) {
  (void)mode;
  if (!area) return host::output::fail(kOutputBadItems, "an output context was requested without an area.");
  host::output::init_output_context(area);
  return 0;
}

}  // namespace hostimpl
