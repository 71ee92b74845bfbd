// The module's side of the output-object protocol: finding and calling an
// object's operation for a message key, releasing an object through its
// class, and small helpers that fill the tagged items of a message. Every
// table, factoid, note and title of the procedure goes through these.
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/host_string.h"
#include "platform/output.h"

// Finds the operation for the key in the class (the object's own class when
// null), then in each parent class, and calls it; 0x80008001 when no class
// on the chain serves the key.
int32_t invoke_object_method(OutputObject* object, ObjectClassTable* object_class, int32_t key, int32_t count,
                             OutputAttribute* items);

// Calls the class's release routine with (object, release data, 4, 0, 0) and
// hands a negative result to check_host_status.
int32_t release_output_object(OutputObject* object);

// invoke_object_method followed by check_host_status for a negative result
// (which stops the step with 120 unless the status is the tolerated one).
int32_t send_object_message(OutputObject* object, int32_t key, int32_t count, OutputAttribute* items);

// Creates an object of the kind ("data", "factoid", ...) under the output
// manager with its name and label, followed by up to four extra items; gives
// the new object (null when none was made).
OutputObject* create_named_object(OutputObject* manager, const char* kind, const char* name, HostString* label,
                                  int32_t extra_count = 0, const OutputAttribute* extra = nullptr);

// Creates a factoid under the procedure's output manager with its name,
// label and template; gives the new factoid (null when none was made).
OutputObject* create_factoid(OutputObject* manager, const char* name, HostString* label, const char* template_path);

// Starts output of a table under the template, with up to thirteen extra
// items (dynamics, label); gives the output handle the finish needs.
OutputObject* start_table_output(OutputObject* manager, OutputObject* table, const char* template_path,
                                 int32_t extra_count = 0, const OutputAttribute* extra = nullptr);

// Adds a note line of the kind, justified 'l' or 'c', to the object; the key,
// when given, names the note. Gives the status of send_object_message.
int32_t add_note(OutputObject* object, HostString* text, int32_t line_kind, char justify, const char* key = nullptr);

// Ends the rows of a table, then finishes the output started for it (the
// handle), with a title object when one is given.
void end_rows_and_finish(OutputObject* manager, OutputObject* table, OutputObject* handle,
                         OutputObject* title = nullptr, OutputObject* second_title = nullptr);

// Item builders: each clears the item and fills tag, type and value.
inline OutputAttribute* set_item(OutputAttribute* item, uint16_t tag, uint8_t type) {
  std::memset(item, 0, sizeof *item);
  item->tag = tag;
  item->type = type;
  return item;
}
inline void item_int(OutputAttribute* item, uint16_t tag, int32_t value) {
  set_item(item, tag, ITEM_INT32)->value.i32 = value;
}
// An integer carried in the upper half of the value (item type 13).
inline void item_int_high(OutputAttribute* item, uint16_t tag, int32_t value) {
  set_item(item, tag, ITEM_INT_HIGH);
  std::memcpy(item->value.bytes + 4, &value, sizeof value);
}
inline void item_char(OutputAttribute* item, uint16_t tag, char value) {
  set_item(item, tag, ITEM_CHAR)->value.bytes[0] = static_cast<unsigned char>(value);
}
inline void item_double(OutputAttribute* item, uint16_t tag, double value) {
  set_item(item, tag, ITEM_DOUBLE)->value.number = value;
}
inline void item_pointer(OutputAttribute* item, uint16_t tag, void* value) {
  set_item(item, tag, ITEM_POINTER)->value.pointer = value;
}
// An object given to the receiver, or (null) a place the receiver fills.
inline void item_object(OutputAttribute* item, uint16_t tag, OutputObject* value) {
  set_item(item, tag, ITEM_OBJECT)->value.object = value;
}
inline void item_bound(OutputAttribute* item, uint16_t tag, const void* address) {
  set_item(item, tag, ITEM_BOUND)->value.pointer = const_cast<void*>(address);
}
inline void item_counted_text(OutputAttribute* item, uint16_t tag, const char* text, int64_t length) {
  set_item(item, tag, ITEM_COUNTED_TEXT);
  item->length = length;
  item->data = text;
}
inline void item_host_string(OutputAttribute* item, uint16_t tag, HostString* value) {
  set_item(item, tag, ITEM_HOST_STRING)->value.pointer = value;
}
