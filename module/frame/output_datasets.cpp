// Output data sets with kept variables and the BY-variable buffer carried
// into every output row.
#include "module/frame/output_datasets.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "module/frame/context.h"
#include "module/frame/host_access.h"

namespace {

// Null numbers stand for variables 1 to count. Flags are read first and only the mark bit changes,
// so 0x0003 becomes 0x0403 with on and 0x0003 again without.
void set_copy_marks(DataSetObject* source, const int32_t* numbers, int32_t count, bool on) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t number = numbers ? (numbers[i] < 0 ? -numbers[i] : numbers[i]) : i + 1;
    VariableDescriptor descriptor;
    if (host_ds_get_variable_info(source, number, &descriptor) != 0) continue;   // skipped, not an error
    const uint16_t flags = on ? static_cast<uint16_t>(descriptor.flags | kVarFlagCopyMark)
                              : static_cast<uint16_t>(descriptor.flags & ~kVarFlagCopyMark);
    host_ds_set_variable_flags(source, number, flags);
  }
}

}  // namespace

int32_t open_output_with_keep_list(OutputBinding* binding, DataSetObject* source, const int32_t* numbers,
                                   int32_t count, int32_t mode) {
  int32_t mark = 0;
  // A source that cannot answer the attribute query is copied without marks.
  if (host_ds_attribute(source, kDsAttrMarkCopies, &mark) != 0) mark = 0;
  if (mark != 0) {
    // The loop in set_copy_marks needs a real count when there is no list, so the caller's count
    // is replaced here. The copy below then gets the same count.
    if (!numbers) host_ds_attribute(source, kDsAttrVariableCount, &count);
    set_copy_marks(source, numbers, count, true);
  }
  int32_t result = host_ds_copy_definitions(binding, source, numbers, count, mode);
  // The marks come off whether or not the copy worked; its result is already held, and the source
  // must not keep them.
  if (mark != 0) set_copy_marks(source, numbers, count, false);
  return result;
}

void build_variable_buffer_layout(DataSetObject* source, const int32_t* by_numbers, int32_t by_count,
                                  MemoryPool* first_pool, MemoryPool* second_pool, ByVariableLayout* layout) {
  *layout = ByVariableLayout{};
  if (by_count <= 0) {
    host_ds_create_binding(source, 0, &layout->binding);
    if (layout->binding) host_ds_finish_binding(layout->binding);
    return;
  }
  // Keeps each width from the sizing loop for the binding loop, so each variable is looked up
  // once.
  auto* widths = static_cast<int32_t*>(alloc_or_stop(second_pool, int64_t{by_count} * 4, kPoolPlain));
  // Widths are summed in 64 bits: the total must stay a 32-bit size.
  int64_t total = 0;
  for (int32_t i = 0; i < by_count; ++i) {
    // A DESCENDING variable's number is negated; NOTSORTED adds a 0.
    VariableDescriptor descriptor;
    // The type is set to 0 after a failed lookup so that the width choice below reads a defined
    // value.
    if (host_ds_get_variable_info(source, std::abs(by_numbers[i]), &descriptor) != 0) descriptor.type = 0;
    widths[i] = descriptor.type == kVarNumeric ? 8 : descriptor.type == kVarCharacter ? descriptor.length : 0;
    total += widths[i];
  }
  // Tested before the cast to 32 bits and before the allocation, so an oversized total reaches
  // neither.
  if (total > INT32_MAX) {
    host_log_printf("%1zThe BY variables need more than 2147483647 bytes of storage.");
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  layout->total_width = static_cast<int32_t>(total);
  host_ds_create_binding(source, by_count, &layout->binding);
  // With a total of 0 the buffer stays null, and the loop below then binds nothing because every
  // width is 0.
  if (total > 0) {
    layout->buffer = static_cast<char*>(alloc_or_stop(first_pool, total, kPoolPlain));
  }
  // Values are packed without padding: widths 8, 5 and 8 give offsets 0, 8 and 13 and a total of
  // 21. A number can therefore start at an offset that is not a multiple of 8.
  int64_t offset = 0;
  for (int32_t i = 0; i < by_count; ++i) {
    if (widths[i] > 0)
      host_ds_bind_variable(layout->binding, std::abs(by_numbers[i]), 0, layout->buffer + offset, widths[i], kBindRaw,
                            0, 0);
    offset += widths[i];
  }
  // Finishing comes after the last bind, and the widths are freed only once both loops are done
  // with them.
  host_ds_finish_binding(layout->binding);
  free_from_pool(second_pool, widths);
}

void write_output_row(OutputBinding* binding, DataSetObject* out) {
  // A binding with its own routine gets its row base; the host's store is called with null
  // instead.
  if (binding->flags & kBindingOwnRoutine)
    binding->store(binding, binding->row_base);
  else
    host_ds_store_bound_values(binding, nullptr);
  const int32_t status = out->operations->write(out);
  if (status != 0) {
    DataSetReadRequest request{};
    request.data_set = out;
    host_ds_report_io(&request, status, 4, out);
  }
}

bool fetch_next_row(DataSetObject* ds) {
  DataSetReadRequest request{};
  request.data_set = ds;
  int32_t status;
  // On this path the data set's status, row count and current row are not updated here; the other
  // branch does that itself.
  if (ds->host_flags & kDsFlagInMemory) {
    status = host_ds_read_next(&request);
  } else {
    request.operation = kReadOpNext;
    request.flags = kReadCountRow;
    status = ds->operations->fetch(&request);
    ds->status = status;
    // Only a successful fetch moves the count and the current row, so both keep their earlier
    // values at the end of the data.
    if (status == 0) {
      ++ds->row_count;
      ds->current_row = request.row;
    }
  }
  // Tested before the error branch, so a normal end is not reported as a failure. A zero status
  // without a row also counts as an end.
  if (status == kDsEndOfData || (status == 0 && !request.row)) return false;
  if (status != 0) {
    host_ds_report_io(&request, status, 1, ds);
    return false;
  }
  return true;
}

void position_at_group_start(ProcedureContext* c) {
  DataSetObject* in = c->data;
  // Without an input data set, or when the rewind is refused, no row is fetched and the BY values
  // stay as they were.
  if (!in || host_ds_control(in, kDsControlRewindGroup) != 0) return;
  fetch_next_row(in);
  if (c->by_binding && c->by_values) host_ds_load_bound_values(c->by_binding, c->by_values);
}

// The pointer is taken by reference and cleared, so a second call on it closes nothing.
void release_unwritten_output(DataSetObject*& data_set) {
  if (data_set != nullptr) host_ds_close(data_set, 1);
  data_set = nullptr;
}

void check_text_variable_width(const char* variable, const char* data_set, const char* source, int32_t source_length,
                               int64_t width) {
  // The limit itself is allowed: 32767 passes and 32768 stops the step.
  if (width <= kLongestTextVariable) return;
  // The width is capped at INT32_MAX for the message only, because it is printed as a 32-bit
  // number.
  host_log_printf("%1zThe variable %s of %s data set cannot be defined: it takes the width of variable %*s, %d bytes, "
                  "and a character variable holds at most %d bytes.",
                  variable, data_set, source_length, source, static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)),
                  kLongestTextVariable);
  host_stop_procedure(kStopDataSetError, 0);
}
