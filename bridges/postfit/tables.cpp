// Result tables of the bridge through the output-object protocol (the same
// create, columns, start, rows, finish sequence as the module's own tables).
#include "bridges/postfit/tables.h"
#include "module/frame/message_word.h"

#include <algorithm>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/output_call.h"

namespace postfit {

// Without a root the constructor leaves table_ null, and add(), start(), row() and finish() then
// do nothing, so callers run the same sequence either way. Otherwise the order is columns,
// start(), set() and row() for each row, then finish(). The output record is kept by pointer and
// read again in start() and finish(), so it must outlive both calls.
Table::Table(const PostfitOutput* output, const std::string& name, const std::string& label)
    : out_(output), name_(name) {
  if (!out_ || !out_->root) return;
  table_ = create_named_object(out_->root, "data", name.c_str(),
                               host_make_string(label.c_str(), static_cast<int64_t>(label.size())));
}

// Releases a table dropped before finish(), which clears table_ once it has released the object
// itself.
Table::~Table() {
  if (table_) release_output_object(table_);
}

void Table::add(Column& c, int type, const std::string& name, const std::string& label) {
  if (!table_) return;
  OutputAttribute it[6];
  int32_t n = 0;
  item_int(&it[n++], ATTR_COLUMN_TYPE, type);
  item_host_string(&it[n++], ATTR_NAME, host_make_string(name.c_str(), static_cast<int64_t>(name.size())));
  if (!label.empty())
    item_host_string(&it[n++], ATTR_LABEL, host_make_string(label.c_str(), static_cast<int64_t>(label.size())));
  if (type == COLUMN_TEXT) item_int(&it[n++], ATTR_WIDTH, std::max(c.width, 1));
  // The column is bound to storage inside c, not to a value: set() overwrites that storage in
  // place, and row() sends a message that carries no values.
  const void* bound = type == COLUMN_TEXT ? static_cast<const void*>(c.text.data())
                      : type == COLUMN_INTEGER ? static_cast<const void*>(&c.integer)
                                               : static_cast<const void*>(&c.number);
  item_bound(&it[n++], ATTR_BOUND_ADDRESS, bound);
  send_object_message(table_, MSG_ADD_COLUMN, n, it);
}

int Table::column(int kind, const std::string& name, const std::string& label, int width) {
  // A deque leaves its elements where they are when one is appended, so addresses already bound by
  // add() stay valid; a growing vector would move the number and integer fields.
  Column& c = columns_.emplace_back();
  c.kind = kind;
  c.width = kind == COLUMN_TEXT ? std::max(width, 1) : 0;
  // Sized before add() takes the data address and not resized afterwards, since a reallocation
  // would leave the binding dangling. A width of 8 gives nine blanks.
  if (kind == COLUMN_TEXT) c.text.assign(static_cast<size_t>(c.width) + 1, ' ');
  add(c, kind, name, label);
  return static_cast<int>(columns_.size()) - 1;
}

int Table::text(const std::string& name, const std::string& label, int width) {
  return column(COLUMN_TEXT, name, label, width);
}
int Table::number(const std::string& name, const std::string& label) { return column(COLUMN_NUMBER, name, label, 0); }
int Table::integer(const std::string& name, const std::string& label) { return column(COLUMN_INTEGER, name, label, 0); }

void Table::set(int column, double value) {
  Column& c = columns_[static_cast<size_t>(column)];
  // The cast drops the fraction, so 2.9 is stored as 2; the value must fit in 32 bits.
  if (c.kind == COLUMN_INTEGER) c.integer = static_cast<int32_t>(value);
  else c.number = value;
}

void Table::set(int column, const std::string& value) {
  Column& c = columns_[static_cast<size_t>(column)];
  // Blanking first keeps the tail of a longer earlier value out of the next row.
  std::fill(c.text.begin(), c.text.end(), ' ');
  std::memcpy(c.text.data(), value.data(), whole_characters(value, static_cast<size_t>(c.width)));
}

void Table::start() {
  if (!table_) return;
  send_object_message(table_, MSG_END_COLUMNS, 0, nullptr);
  const std::string path = std::string(out_->family, static_cast<size_t>(out_->family_length)) + "." +
                           std::string(out_->procedure, static_cast<size_t>(out_->procedure_length)) + "." + name_;
  handle_ = start_table_output(out_->root, table_, path.c_str());
}

void Table::row() {
  if (table_) send_object_message(table_, MSG_ADD_ROW, 0, nullptr);
}

void Table::finish() {
  if (!table_) return;
  OutputObject* title = nullptr;
  if (!footnote_.empty()) {
    // A title object given when the output is finished is the table's
    // footnote.
    OutputAttribute it[7];
    item_counted_text(&it[0], ATTR_FAMILY, "template", 8);
    item_counted_text(&it[1], ATTR_KIND, "title", 5);
    item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
    item_int(&it[3], ATTR_TAG_148, -1);
    item_int(&it[4], ATTR_LINE_KIND, 1);
    item_host_string(&it[5], ATTR_TEXT, host_make_string(footnote_.c_str(), static_cast<int64_t>(footnote_.size())));
    item_char(&it[6], ATTR_JUSTIFY, 'c');
    send_object_message(out_->root, MSG_CREATE_OBJECT, 7, it);
    // The created object comes back in the ATTR_NEW_OBJECT entry, so this index must follow that
    // entry if the list is reordered.
    title = it[2].value.object;
  }
  end_rows_and_finish(out_->root, table_, handle_, title);
  if (title) release_output_object(title);
  release_output_object(table_);
  table_ = nullptr;
}

}  // namespace postfit
