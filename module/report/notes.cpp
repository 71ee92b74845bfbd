// Note lines with extra settings, the note that lists the effects in the
// model during effect selection, and the message on plots left out above
// MAXPOINTS=.
#include <algorithm>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/model/design_records.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/data/fit_fields.h"

using namespace report;

// Gathers the settings in a local array and sends them in one call. A negative status goes to
// check_host_status and is then still returned to the caller.
int32_t print_output_lines(OutputObject* object, int32_t value, uint8_t flag, HostString* text, int32_t kind,
                           int32_t second_kind) {
  OutputAttribute it[8];
  // The first place carries the line kind again: the attribute message
  // accepts it and it identifies the settings as a note line's.
  item_int(&it[0], ATTR_LINE_KIND, kind);
  item_int(&it[1], 440, value);
  item_int_high(&it[2], 358, flag);
  item_int(&it[3], ATTR_TAG_148, -1);
  item_char(&it[4], ATTR_JUSTIFY, 'c');
  item_host_string(&it[5], ATTR_TEXT, text);
  item_int(&it[6], ATTR_LINE_KIND, kind);
  item_int(&it[7], 619, second_kind);
  // The count passed here must match the number of items filled above.
  const int32_t status = invoke_object_method(object, nullptr, MSG_SET_ATTRIBUTES, 8, it);
  if (status < 0) check_host_status(status);
  return status;
}

// Works in two passes, one that measures and one that writes. Both must select the same intercepts
// and effects, or the buffer length no longer fits the text.
void print_effects_in_model_note(ProcedureContext* c, const char* word, char s) {
  // Only the first letter counts, in either case; a null word means equality.
  const bool less = word && (word[0] == 'L' || word[0] == 'l');
  const char* status = c->fit->effect_status;
  // Without a status array each effect counts as '1', so EQUAL with '1' lists them all.
  auto listed = [&](int32_t e) {
    const char ch = status ? status[e] : '1';
    return less ? ch < s : ch == s;
  };
  const int32_t g = c->intercept_count;
  const bool ordinal = c->ordinal_response != 0;
  // 1. Length.
  int64_t total = 0;
  for (int32_t e = 0; e < block_count(c); ++e)
    if (listed(e)) total += static_cast<int64_t>(block_name(c, e).size()) + 2;
  if (less) {
    if (ordinal) {
      for (int32_t i = c->noint ? 1 : 0; i < g; ++i) total += static_cast<int64_t>(parameter_name(c, i).size()) + 2;
    } else if (!c->noint) {
      // Nine letters of "Intercept" plus the gap of two.
      total += 11;
    }
  }
  const bool overflow = total > 500;
  const int64_t taken = overflow ? 500 : total;
  // A total of 620 allocates 501 bytes and uses 499; a total of 40 allocates 41 and uses 40.
  const int64_t used = overflow ? 499 : total;
  MemoryPool* pool = c->step_pool2 ? c->step_pool2 : c->fit_pool ? c->fit_pool : c->by_pool;
  char* buffer = static_cast<char*>(pool_alloc_zeroed(pool, taken + 1));
  // The gaps between names come from this fill, since put only skips over them.
  std::memset(buffer, ' ', static_cast<size_t>(used));
  // 2-3. Names, two columns apart.
  int64_t at = 0;
  // Clips at the used length: at position 495 of 499, a name of 10 letters leaves 4, and later
  // names are dropped.
  auto put = [&](std::string_view name) {
    if (at >= used) return;
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(name.size()), used - at);
    std::memcpy(buffer + at, name.data(), static_cast<size_t>(n));
    at += n + 2;
  };
  if (less) {
    if (ordinal) {
      for (int32_t i = c->noint ? 1 : 0; i < g; ++i) put(parameter_name(c, i));
    } else if (!c->noint) {
      std::string_view name = parameter_name(c, 0);
      put(name.empty() ? std::string_view("Intercept") : name);
    }
  }
  for (int32_t e = 0; e < block_count(c); ++e)
    if (listed(e)) put(block_name(c, e));
  // Overwrites the last three used columns, so it must follow all the names.
  if (overflow) std::memcpy(buffer + used - 3, "...", 3);
  print_output_note(c->root_output, host_make_string("NOTEEffectsInModel", -1), host_make_string(buffer, used), 1);
  // The buffer goes back to the pool chosen above, after the note has been printed.
  free_from_pool(pool, buffer);
}

void note_plots_over_maxpoints_limit(ProcedureContext* c, int32_t severity, const std::string& plots,
                                     const std::string& advice) {
  const double n = c->fit->observations_used;
  const int32_t pl = message_length(plots), al = message_length(advice);
  // The log message and the output note are built from the same arguments, each text preceded by
  // its length; keep the two lists alike.
  host_issue_message(372, 2010, severity, n, c->maxpoints, pl, plots.c_str(), al, advice.c_str());
  // The page shows the copy of a WARNING as a warning.
  add_note(c->root_output,
           host_make_message_string(372, 2010, severity, n, c->maxpoints, pl, plots.c_str(), al, advice.c_str()), 1,
           'c', severity <= 2 ? "WARN2010" : "NOTE2010");
}
