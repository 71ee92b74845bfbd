// Output-object method lookup and release: a masked hash of the key into the
// class's buckets, a chain walk, then the parent class; no caching.
#include "module/frame/output_call.h"

#include "module/frame/host_access.h"

// A class's own entry wins over its parent's for the same key, since the walk goes upwards and
// stops at the first match. The routine receives the object itself even when a parent class
// supplies the operation.
int32_t invoke_object_method(OutputObject* object, ObjectClassTable* object_class, int32_t key, int32_t count,
                             OutputAttribute* items) {
  ObjectClassTable* cls = object_class ? object_class : object->object_class;
  for (; cls != nullptr; cls = cls->parent) {
    if (cls->buckets == nullptr) continue;
    for (OutputMethodEntry* e = cls->buckets[static_cast<uint32_t>(key) & cls->bucket_mask]; e; e = e->next) {
      // Different keys can share a bucket: with a mask of 7, keys 3 and 11 both land in bucket 3,
      // so the whole key is compared.
      if (e->key == key)
        return e->operation->routine(object, e->method_data, e->operation->word, count, items);
    }
  }
  return kOutputNoOperation;
}

int32_t release_output_object(OutputObject* object) {
  ObjectClassTable* cls = object->object_class;
  int32_t rc = cls->release(object, cls->release_data, 4, 0, nullptr);
  if (rc < 0) check_host_status(rc);
  return rc;
}

// The null class starts the lookup at the object's own class. The code for a missing operation,
// 0x80008001, is negative as an int32_t, so it is passed to check_host_status as well.
int32_t send_object_message(OutputObject* object, int32_t key, int32_t count, OutputAttribute* items) {
  int32_t rc = invoke_object_method(object, nullptr, key, count, items);
  if (rc < 0) check_host_status(rc);
  return rc;
}

OutputObject* create_named_object(OutputObject* manager, const char* kind, const char* name, HostString* label,
                                  int32_t extra_count, const OutputAttribute* extra) {
  OutputAttribute it[10];
  item_counted_text(&it[0], ATTR_FAMILY, "ulk", 3);
  item_counted_text(&it[1], ATTR_KIND, kind, static_cast<int64_t>(std::strlen(kind)));
  // The null object is the place the receiver fills; it is read back from it[2] after the message,
  // so this item must keep its position.
  item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
  item_int(&it[3], ATTR_TAG_148, -1);
  item_host_string(&it[4], ATTR_NAME, host_make_string(name, -1));
  item_host_string(&it[5], ATTR_LABEL, label);
  int32_t n = 6;
  // Six fixed items leave room for four extras in the array of ten; the bound drops any beyond
  // that.
  for (int32_t i = 0; i < extra_count && n < 10; ++i) it[n++] = extra[i];
  send_object_message(manager, MSG_CREATE_OBJECT, n, it);
  return it[2].value.object;
}

OutputObject* create_factoid(OutputObject* manager, const char* name, HostString* label, const char* template_path) {
  OutputAttribute path[1];
  item_host_string(&path[0], ATTR_TEMPLATE, host_make_string(template_path, -1));
  return create_named_object(manager, "factoid", name, label, 1, path);
}

// Item 0 is the slot for the output handle and item 1 the table. The handle returned here is what
// end_rows_and_finish later expects.
OutputObject* start_table_output(OutputObject* manager, OutputObject* table, const char* template_path,
                                 int32_t extra_count, const OutputAttribute* extra) {
  OutputAttribute it[16];
  item_object(&it[0], 0, nullptr);
  item_object(&it[1], 0, table);
  item_host_string(&it[2], ATTR_TEMPLATE, host_make_string(template_path, -1));
  int32_t n = 3;
  for (int32_t i = 0; i < extra_count && n < 16; ++i) it[n++] = extra[i];
  send_object_message(manager, MSG_START_OUTPUT, n, it);
  return it[0].value.object;
}

int32_t add_note(OutputObject* object, HostString* text, int32_t line_kind, char justify, const char* key) {
  OutputAttribute it[4];
  item_int(&it[0], ATTR_LINE_KIND, line_kind);
  item_char(&it[1], ATTR_JUSTIFY, justify);
  item_host_string(&it[2], ATTR_TEXT, text);
  int32_t n = 3;
  // Without a key the message carries three items rather than a fourth with an empty name.
  if (key) item_host_string(&it[n++], ATTR_NAME, host_make_string(key, -1));
  return send_object_message(object, MSG_ADD_NOTE, n, it);
}

// Two receivers are involved: the table is told that its rows have ended, and only then does the
// manager finish the output under the handle.
void end_rows_and_finish(OutputObject* manager, OutputObject* table, OutputObject* handle, OutputObject* title,
                         OutputObject* second_title) {
  OutputAttribute end[1];
  item_int(&end[0], ATTR_END_ROWS_FLAG, 1);
  send_object_message(table, MSG_END_ROWS, 1, end);
  OutputAttribute fin[3];
  item_object(&fin[0], 0, handle);
  int32_t n = 1;
  if (title) item_object(&fin[n++], ATTR_TITLE_OBJECT, title);
  // Both titles use the same tag, so a second title given alone simply takes position 1.
  if (second_title) item_object(&fin[n++], ATTR_TITLE_OBJECT, second_title);
  send_object_message(manager, MSG_FINISH_OUTPUT, n, fin);
}
