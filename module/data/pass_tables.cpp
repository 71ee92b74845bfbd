// Tables and notes of the data pass. Each table is created, given its
// columns (bound to buffers of the context's pass record), filled row by
// row and finished here, within the BY group.
#include "module/data/pass_tables.h"
#include "platform/nlo_bridge.h"
#include "platform/strata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/data/pass_support.h"
#include "module/frame/message_word.h"
#include "module/frame/output_call.h"
#include "module/frame/text.h"
#include "platform/dataset.h"
#include "module/model/coding.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"
#include "module/model/design_object.h"
#include "module/model/effect_details.h"
#include "module/model/naming_support.h"
#include "module/model/slopes_layout.h"
#include "module/frame/survey_record.h"

using namespace data_pass;

namespace {

// Declared ahead because print_model_info needs the technique's label number, while the definition
// stands after it.
int32_t conditional_technique_label(const ProcedureContext* c);

OutputObject* manager(ProcedureContext* c) { return c->root_output; }

// The caller owns the object returned. The print functions below fill it, call finish_output and
// then release_output_object, and a new table has to follow the same order.
OutputObject* create_table(ProcedureContext* c, const char* name, HostString* label) {
  return create_named_object(manager(c), "data", name, label);
}

// Adds one column whose content comes from the address in bound. The table is given the address
// and not a value, so the buffer must stay in place until the table is finished. That is why
// columns are bound to the pass record, to BY-group pool arrays, or to locals of the function that
// also finishes the table.
void add_column(OutputObject* table, int32_t type, const char* name, HostString* label, int32_t width,
                const void* bound) {
  OutputAttribute it[5];
  int32_t n = 0;
  item_int(&it[n++], ATTR_COLUMN_TYPE, type);
  item_host_string(&it[n++], ATTR_NAME, host_make_string(name, -1));
  item_host_string(&it[n++], ATTR_LABEL, label);
  // Only text and control columns carry a width. This optional entry brings the list to its full
  // five, the size of the array.
  if (type == COLUMN_TEXT || type == COLUMN_CONTROL) item_int(&it[n++], ATTR_WIDTH, width);
  item_bound(&it[n++], ATTR_BOUND_ADDRESS, bound);
  send_object_message(table, MSG_ADD_COLUMN, n, it);
}

// Starts output of a table under a template with up to two dynamics.
OutputObject* start_output(ProcedureContext* c, OutputObject* table, const char* path, const char* dyn1 = nullptr,
                           double v1 = 0, const char* dyn2 = nullptr, double v2 = 0, const char* text_dyn = nullptr,
                           const char* text = nullptr) {
  // Six entries hold the three possible pairs: two numeric dynamics and one text dynamic. Each
  // value has to follow its name directly, and a pair whose name is null is left out whole, so the
  // count passed on is 0, 2, 4 or 6.
  OutputAttribute it[6];
  int32_t n = 0;
  if (dyn1 != nullptr) {
    item_host_string(&it[n++], ATTR_DYNAMIC_NAME, host_make_string(dyn1, -1));
    item_double(&it[n++], ATTR_DYNAMIC_VALUE, v1);
  }
  if (dyn2 != nullptr) {
    item_host_string(&it[n++], ATTR_DYNAMIC_NAME, host_make_string(dyn2, -1));
    item_double(&it[n++], ATTR_DYNAMIC_VALUE, v2);
  }
  if (text_dyn != nullptr) {
    item_host_string(&it[n++], ATTR_DYNAMIC_NAME, host_make_string(text_dyn, -1));
    item_host_string(&it[n++], ATTR_DYNAMIC_VALUE, host_make_string(text, -1));
  }
  return start_table_output(manager(c), table, path, n, it);
}

// Ends the rows and closes the output begun by start_output. It needs both the table and the
// handle that start_output returned, and it does not release the table.
void finish_output(ProcedureContext* c, OutputObject* table, OutputObject* handle) {
  end_rows_and_finish(manager(c), table, handle);
}

// The message carries no values: the row is whatever the bound buffers hold at this moment. Each
// caller must therefore refresh the bound fields before the call, including blanking the ones that
// should show nothing.
void add_row(OutputObject* table) { send_object_message(table, MSG_ADD_ROW, 0, nullptr); }

// A catalogue text into a buffer (trimmed length returned); stops with 1020
// when the host has no text.
int32_t catalogue_text(int32_t number, char* buffer, int32_t size) {
  const char* text = nullptr;
  const int64_t length = catalogue_text_or_stop(372, number, &text);
  // A text that does not fit is cut to size - 1 characters so the terminating NUL has room: with a
  // buffer of 64, at most 63 characters are copied. The length returned is the length after the
  // cut.
  const int32_t n = static_cast<int32_t>(length < size - 1 ? length : size - 1);
  std::memcpy(buffer, text, static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

// The key names the note in the output and is independent of the message number used for its text.
// Several texts can share one key, as the notes on missing values do.
void note(ProcedureContext* c, const char* key, HostString* text) { add_note(manager(c), text, 1, 'l', key); }

// Notes on the response levels of a cumulative model.
constexpr int32_t kCumulativeEventNote = 4800;
constexpr int32_t kCumulativeLevelsNote = 4801;
// The same, for a character response whose levels are ordered by their text
// (and reversed by DESCENDING).
constexpr int32_t kCumulativeTextLevelsNote = 5350, kCumulativeTextLevelsDescendingNote = 5352;
// FREQ values made whole (4803 when none was between 0 and 1).
constexpr int32_t kTruncatedFrequencyNote = 4802;

// Widest text a value column shows: the row buffer holds 256 characters, so
// longer formatted values (character variables can be thousands of bytes
// long) are cut there rather than written past the buffer.
constexpr int32_t kShownValueWidth = 256;
// Ties the cut width to the row buffer: 256 shown characters must leave at least one spare byte in
// value_buffer. Shrinking the buffer below that stops the build here instead of letting a row
// write past its end.
static_assert(kShownValueWidth < static_cast<int32_t>(sizeof(DataPassFields::value_buffer)));

int32_t shown_width(int32_t width) { return std::min(width, kShownValueWidth); }

// The Outcome column's label, listing heading and width: events/trials
// shows the outcome texts; an unformatted numeric response its name, which
// the listing right-aligns over 8 characters (the values are right-aligned
// numbers); any other response its name over the narrower of its format and
// its formatted width. The label (the JSON's) carries no blanks.
HostString* response_outcome_column(ProcedureContext* c, int32_t* width, std::string* heading) {
  if (c->events_trials) {
    char text[64];
    *width = std::max({8, catalogue_text(176, text, sizeof text), catalogue_text(177, text, sizeof text)});
    // The heading is the column's label ("Binary Outcome", a label of
    // catalogue 0), not the log message of the same number.
    const char* label = nullptr;
    const int64_t length = catalogue_text_or_stop(0, 175, &label);
    // The label is copied by its length and not up to a NUL. A negative length would become a huge
    // size_t, so it is raised to 0 first, which gives an empty heading.
    heading->assign(label, static_cast<size_t>(std::max<int64_t>(length, 0)));
    return host_make_label_string(0, 175);
  }
  const DesignVariable& v = *c->response_variable;
  const ModelVariableInfo& info = *v.descriptor;
  heading->assign(info.name, static_cast<size_t>(info.name_length));
  if (info.type == kVarNumeric && !info.has_format) {
    *width = 8;
    // Pads the name on the left to the eight characters of the column: a name of three characters
    // gets five blanks in front. Names of eight or more stay as they are.
    if (info.name_length < 8) heading->insert(0, static_cast<size_t>(8 - info.name_length), ' ');
    return host_make_string(info.name, info.name_length);
  }
  *width = v.formatted_width;
  // Takes the narrower of the two widths: a formatted width of 12 under a format of width 5 gives
  // a column of 5. A format width of 0 says nothing and is ignored.
  if (info.has_format && info.format_width > 0) *width = std::min(*width, info.format_width);
  return host_make_string(info.name, info.name_length);
}

// Prints one row per response level in modelling order, then one row per value that was read but
// is not a level. The rows pass through ordered_value, value_buffer, row_frequency and row_weight
// of the pass record, to which the columns are bound. For a response other than events/trials a
// title line naming the modelled probability is attached when the table is finished.
void print_response_profile(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  const DesignVariable* rv = c->response_variable;
  int32_t outcome_width = 8;
  std::string heading;
  HostString* outcome_label = response_outcome_column(c, &outcome_width, &heading);
  // Values read that are not levels of the response get rows too; the
  // column is wide enough for them.
  const int32_t width = shown_width(std::max({1, outcome_width, c->events_trials ? 0 : d->not_level_width}));
  OutputObject* table = create_table(c, "ResponseProfile", host_make_label_string(0, 114));
  add_column(table, COLUMN_INTEGER, "OrderedValue", host_make_label_string(0, 111), 0, &d->ordered_value);
  add_column(table, COLUMN_TEXT, "Outcome", outcome_label, width, d->value_buffer);
  add_column(table, COLUMN_NUMBER, "Count", host_make_label_string(0, 112), 0, &d->row_frequency);
  // Total weights under a WEIGHT variable or the weights SCALE=WILLIAMS gives.
  if (d->weight_mode != 0)
    add_column(table, COLUMN_NUMBER, "TotalWeight", host_make_label_string(0, 113), 0, &d->row_weight);
  send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
  // Events/trials data has two outcomes, event and nonevent, whatever the response variable's
  // level count says. Both total arrays are read by this ordered index.
  const int32_t n = c->events_trials ? 2 : rv->level_count;
  // Enough decimals for every total: those of the largest alone would show
  // 4.5 as 5 next to a total of 7.
  int32_t decimals = 0;
  for (int32_t l = 0; l < n; ++l) decimals = std::max(decimals, host_get_value_decimals(f->level_weight_totals[l], 10));
  OutputObject* handle = d->weight_mode != 0
                             ? start_output(c, table, "Vrel.Pelkanor.ResponseProfile", "ndec", decimals, nullptr, 0,
                                            "OutcomeHeading", heading.c_str())
                             : start_output(c, table, "Vrel.Pelkanor.ResponseProfile", "ndec", 0, nullptr, 0,
                                            "OutcomeHeading", heading.c_str());
  for (int32_t l = 0; l < n; ++l) {
    // Ordered values are shown from 1, while the level arrays are indexed from 0.
    d->ordered_value = l + 1;
    std::memset(d->value_buffer, ' ', sizeof d->value_buffer);
    if (c->events_trials) {
      char text[64];
      const int32_t len = catalogue_text(l == 0 ? 176 : 177, text, sizeof text);
      put_padded_text(d->value_buffer, width, text, len);
    } else {
      const char* t = rv->level_texts[l];
      // Numeric values are right-aligned in the level text, so leading blanks are skipped here and
      // trailing ones dropped by trimmed. The text is bounded by formatted_width and is not relied
      // on to end in a NUL.
      int32_t start = 0;
      while (start < rv->formatted_width && t[start] == ' ') ++start;
      put_padded_text(d->value_buffer, width, t + start, trimmed(t + start, rv->formatted_width - start));
    }
    d->row_frequency = f->level_frequency_totals[l];
    d->row_weight = f->level_weight_totals[l];
    add_row(table);
  }
  // The texts lie one after another in a single block, each not_level_width characters wide, so
  // text i starts at i * not_level_width. The multiplication is done in 64 bits because many wide
  // texts could pass the 32-bit range.
  for (int32_t i = 0; !c->events_trials && i < d->not_level_count; ++i) {
    const char* t = d->not_levels + static_cast<int64_t>(i) * d->not_level_width;
    bool current = false;
    // A recorded text may still equal one of the group's levels, and such a value already has its
    // row above. The two widths can differ, so the comparison treats the shorter text as padded
    // with blanks.
    for (int32_t l = 0; l < n && !current; ++l)
      current = compare_blank_padded_bytes(rv->level_texts[l], rv->formatted_width, t, d->not_level_width) == 0;
    if (current) continue;
    // Such a value has no place in the order and no totals. It gets -1 as its ordered value and
    // ordinary missing values for the count and the weight.
    d->ordered_value = -1;
    put_padded_text(d->value_buffer, width, t, trimmed(t, d->not_level_width));
    d->row_frequency = ordinary_missing();
    d->row_weight = ordinary_missing();
    add_row(table);
  }
  if (c->events_trials) {
    finish_output(c, table, handle);
  } else {
    // The title line under the table says which probability is modelled.
    const ModelVariableInfo* info = rv->descriptor;
    // Returns a pointer into the level text, past its leading blanks, with the length given
    // separately. The result is not NUL-terminated, so it has to be passed on together with that
    // length.
    auto level = [&](int32_t l, int32_t* length) {
      const char* t = rv->level_texts[l];
      int32_t start = 0;
      while (start < rv->formatted_width && t[start] == ' ') ++start;
      *length = trimmed(t + start, rv->formatted_width - start);
      return t + start;
    };
    const bool plain = d->plain_response;
    HostString* title_text = nullptr;
    int32_t length = 0;
    // The order of these tests decides the title. Model codes 4, 5 and 6 are tried before the
    // general test on several intercepts, which would otherwise take them as cumulative.
    if (c->model_code == 4 && c->intercept_count > 0) {
      // The title names the reference level. A negative ref_index stands for the last level: with
      // four levels it names level_texts[3].
      const char* t = level(rv->ref_index >= 0 ? rv->ref_index : rv->level_count - 1, &length);
      title_text = host_make_message_string(372, plain ? 342 : 343, info->name_length, info->name, length, t);
    } else if (c->model_code == 5 && c->intercept_count > 0) {
      title_text = host_make_label_string(372, 287);
    } else if (c->model_code == 6 && c->intercept_count > 1) {
      // Continuation ratios are conditional, not cumulated, probabilities.
      title_text = host_make_label_string(372, 347);
    } else if (c->intercept_count > 1) {
      title_text = host_make_label_string(372, 341);
    } else {
      // A model with one intercept names the modelled level: the first one, unless that is the
      // reference and a second exists. With two levels and ref_index 0 the title names level 1;
      // with ref_index 1 or below 0 it names level 0.
      const char* t = level(rv->ref_index == 0 && rv->level_count > 1 ? 1 : 0, &length);
      title_text = host_make_message_string(372, plain ? 339 : 340, info->name_length, info->name, length, t);
    }
    OutputAttribute it[7];
    item_counted_text(&it[0], ATTR_FAMILY, "ulk", 3);
    item_counted_text(&it[1], ATTR_KIND, "title", 5);
    // This entry goes in as null and comes back holding the object created by the message. It is
    // read below as it[2], so its position in the list must not change without that line.
    item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
    item_int(&it[3], ATTR_TAG_148, -1);
    item_host_string(&it[4], ATTR_TEXT, title_text);
    item_int(&it[5], ATTR_LINE_KIND, 0);
    item_char(&it[6], ATTR_JUSTIFY, 'c');
    send_object_message(manager(c), MSG_CREATE_OBJECT, 7, it);
    OutputObject* title = it[2].value.object;
    // The title must exist before the table is finished, because it is handed over in this call.
    // Only afterwards is it released.
    end_rows_and_finish(manager(c), table, handle, title);
    release_output_object(title);
  }
  release_output_object(table);
}

// The log's account of the events/trials rows not used for their values
// (the listing's note counts them all): a WARNING for counts that cannot
// be, which says how successes and failures are written; a NOTE for rows
// without trials.
constexpr int32_t kImpossibleCountsWarning = 5760;
constexpr int32_t kNoTrialsNote = 5761;

// Writes to the log only, and runs before the NOPRINT test in print_data_pass_tables, so these
// messages appear even when no tables are wanted. Rows with impossible counts raise the step's
// status to a warning; rows that merely have no trials leave the status alone.
void log_invalid_events_trials(ProcedureContext* c) {
  const DataPassFields* d = c->pass;
  if (!c->events_trials || (d->impossible_counts_skips == 0 && d->no_trials_skips == 0)) return;
  const ModelVariableInfo* events = c->design->responses ? c->design->responses->descriptor : nullptr;
  const ModelVariableInfo* trials = c->design->trials ? c->design->trials->descriptor : nullptr;
  // The names are copied into strings that live to the end of the function, since the message
  // calls below take raw pointers to them. A generic word stands in when a descriptor is absent.
  const std::string event_name = events ? std::string(events->name, static_cast<size_t>(events->name_length)) : "events";
  const std::string trial_name = trials ? std::string(trials->name, static_cast<size_t>(trials->name_length)) : "trials";
  const std::string where = c->by_count > 0 ? " of this BY group" : "";
  if (d->impossible_counts_skips > 0) {
    std::string reasons;
    // The texts are in the order of the reason bits, so text k belongs to bit 1 << k. Reasons of
    // 5, bits 1 and 4, give "events greater than trials, trials below 0".
    const char* texts[3] = {"events greater than trials", "events below 0", "trials below 0"};
    for (int32_t k = 0; k < 3; ++k)
      if (d->impossible_counts_reasons & (1 << k)) reasons += (reasons.empty() ? "" : ", ") + std::string(texts[k]);
    host_issue_message(372, kImpossibleCountsWarning, message_length(reasons), reasons.c_str(),
                       d->impossible_counts_skips, d->first_impossible_counts_row, message_length(where), where.c_str(),
                       message_length(event_name), event_name.c_str(), d->first_impossible_events,
                       message_length(trial_name), trial_name.c_str(), d->first_impossible_trials,
                       message_length(event_name), event_name.c_str(), message_length(trial_name), trial_name.c_str());
    raise_worst_status(c, kStatusWarning);
  }
  if (d->no_trials_skips > 0)
    host_issue_message(372, kNoTrialsNote, message_length(trial_name), trial_name.c_str(), d->no_trials_skips,
                       d->first_no_trials_row, message_length(where), where.c_str());
}

// Adds at most one note per reason for leaving rows out, each with a singular and a plural
// wording. Unlike log_invalid_events_trials these notes go into the listing, and the note on
// invalid events counts the rows of both kinds together.
void print_skip_notes(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  if (d->missing_skips > 0) {
    const bool one = d->missing_skips == 1;
    // Under STRATA the stratum variables are among those that can be missing.
    const int32_t base = c->conditional ? (one ? 495 : 497) : (one ? 661 : 663);
    // The wording that mentions an offset directly follows the one without. Three skipped rows
    // under STRATA with an offset give 497 + 1 = 498.
    const int32_t number = base + (c->offset_given ? 1 : 0);
    note(c, one ? "NOTE0496" : "NOTE0498", host_make_message_string(372, number, d->missing_skips));
  }
  if (d->low_frequency_skips > 0) {
    const bool one = d->low_frequency_skips == 1;
    note(c, one ? "NOTE0665" : "NOTE0667", host_make_message_string(372, one ? 665 : 667, d->low_frequency_skips));
  }
  if (d->truncated_frequencies > 0)
    note(c, "NOTE4802", d->fractional_frequencies > 0
                            ? host_make_message_string(372, kTruncatedFrequencyNote, d->truncated_frequencies,
                                                       d->fractional_frequencies)
                            : host_make_message_string(372, kTruncatedFrequencyNote + 1, d->truncated_frequencies));
  if (d->invalid_events_skips > 0) {
    const bool one = d->invalid_events_skips == 1;
    note(c, one ? "NOTE0669" : "NOTE0671", host_make_message_string(372, one ? 669 : 671, d->invalid_events_skips));
  }
  // Counts the distinct values that are not levels, not the rows holding them. The test is the one
  // print_response_profile uses, so the number agrees with the extra rows of that table.
  int32_t outside = 0;
  const DesignVariable* rv = c->response_variable;
  for (int32_t i = 0; !c->events_trials && rv != nullptr && i < d->not_level_count; ++i) {
    const char* t = d->not_levels + static_cast<int64_t>(i) * d->not_level_width;
    bool current = false;
    for (int32_t l = 0; l < rv->level_count && !current; ++l)
      current = compare_blank_padded_bytes(rv->level_texts[l], rv->formatted_width, t, d->not_level_width) == 0;
    outside += current ? 0 : 1;
  }
  if (outside > 0) {
    const bool one = outside == 1;
    const int32_t number = one ? (c->offset_given ? 597 : 598) : (c->offset_given ? 595 : 596);
    note(c, one ? "NOTE0593" : "NOTE0591", host_make_message_string(372, number, outside));
  }
}

// Text of the response level at ordered position q for the statistics
// tables.
void response_row_text(ProcedureContext* c, int32_t q, char* field, int32_t width) {
  // The events/trials texts here are other catalogue entries than those in the response profile.
  // Position 0 is the event and anything else the nonevent.
  if (c->events_trials) {
    char text[64];
    const int32_t len = catalogue_text(q == 0 ? 336 : 335, text, sizeof text);
    put_padded_text(field, width, text, len);
    return;
  }
  const DesignVariable* rv = c->response_variable;
  const char* t = rv->level_texts[q];
  int32_t start = 0;
  while (start < rv->formatted_width && t[start] == ' ') ++start;
  put_padded_text(field, width, t + start, trimmed(t + start, rv->formatted_width - start));
}

// Whether a design function of the model uses CLASS variable j.
bool class_in_model(const DesignSpec* spec, int32_t j) {
  // Walks the class lists of the design functions, since a variable can be named in CLASS and yet
  // be used by no effect. The class tables call this for each variable to leave such ones out.
  for (int32_t i = 0; i < spec->function_count; ++i)
    for (int32_t q = 0; q < spec->functions[i].class_count; ++q)
      if (spec->functions[i].all_classes[q] == j) return true;
  return false;
}

// A CLASS level as CLASSLIST lists it: a numeric variable without a format
// shows its value without blanks around it (room = its length), any other
// variable its formatted text in the whole formatted width.
struct ListedLevel {
  // Points into the level text of the design variable, without a copy and without a guaranteed
  // NUL. Copy length characters from it, but advance by room.
  const char* text;
  int32_t length;  // characters of text to copy
  int32_t room;    // characters the level takes in the list
};

ListedLevel listed_level(const DesignVariable& v, int32_t l) {
  const char* t = v.level_texts[l];
  const int32_t width = std::min(v.formatted_width, kShownValueWidth);
  const bool plain = v.descriptor != nullptr && v.descriptor->type == 1 && !v.descriptor->has_format;
  if (!plain) {
    // The copy stops at a NUL or at the width, whichever comes first, while the room stays the
    // full width. A text of 3 characters in a width of 8 therefore still takes 8 positions, and
    // the levels of a formatted variable line up.
    const auto n = static_cast<int32_t>(strnlen(t, static_cast<size_t>(width)));
    return {t, n, width};
  }
  int32_t start = 0;
  while (start < v.formatted_width && t[start] == ' ') ++start;
  // A plain number takes only its own characters: "   1.5  " in a width of 8 gives length 3 and
  // room 3.
  const int32_t n = trimmed(t + start, v.formatted_width - start);
  return {t + start, n, n};
}

// Room for the CLASSLIST line of levels; a list that would pass it ends with
// "..." (its length counts 4 more).
constexpr int32_t kValueListRoom = 252;

// The design coding of every level of the model's CLASS variables, or with
// CLASSLIST one line per variable listing its levels.
void print_class_level_info(ProcedureContext* c) {
  // Works in two passes over the same variables. The first finds the widths, the largest level
  // count and the number format, which must be known before the columns are defined; the second
  // writes the rows. Both passes skip the response, variables without a descriptor and variables
  // no effect uses, and the two conditions have to stay alike.
  DataPassFields* d = c->pass;
  const DesignSpec* spec = c->design->spec;
  const bool list = c->classlist != 0;
  bool listing = list;
  int32_t name_width = 1, value_width = 1, list_width = 1, largest = 0;
  bool integer_coding = true;
  for (int32_t j = 0; j < spec->class_count; ++j) {
    const DesignVariable& v = spec->classes[j];
    if (j == c->response_index || v.descriptor == nullptr || !class_in_model(spec, j)) continue;
    name_width = std::max(name_width, v.descriptor->name_length);
    int32_t length = 0;
    for (int32_t l = 0; l < v.level_count; ++l) {
      value_width = std::max(value_width, trimmed(v.level_texts[l], v.formatted_width));
      if (!listing) continue;
      const int32_t u = listed_level(v, l).room;
      if (length + u > kValueListRoom) {
        length += 4;
        listing = false;
      } else {
        length += u + 1;
      }
    }
    list_width = std::max(list_width, length);
    largest = std::max(largest, v.level_count);
    // Effect and reference coding yield whole numbers only. One variable with another coding is
    // enough to switch the design columns to a format with decimals.
    if (v.param != kParamEffect && v.param != kParamReference) integer_coding = false;
  }
  // No CLASS variable of the model has a level, so there is nothing to show and no table is
  // created.
  if (largest == 0) return;
  const bool glm = c->coding == 1;
  // With coding 1 each level has its own column; otherwise a variable has one column fewer than it
  // has levels. A largest count of 3 gives 3 or 2 columns.
  const int32_t columns = glm ? largest : largest - 1;
  name_width = std::min(name_width, 32);
  value_width = std::min(value_width, 256);
  list_width = std::min(list_width, 256);
  // The design columns are bound to the elements of this array, so it must outlive the table; the
  // BY-group pool guarantees that. At least one element is requested because take_array returns
  // null for a count of 0, which occurs when the largest variable has a single level and the
  // coding drops one.
  double* design = take_array<double>(c->by_pool, std::max(columns, 1));
  OutputObject* table = create_table(c, "ClassLevelInfo", host_make_label_string(0, 751));
  add_column(table, COLUMN_TEXT, "Class", host_make_string("Class", -1), name_width, d->name_buffer);
  if (list) {
    add_column(table, COLUMN_TEXT, "ValueList", host_make_label_string(0, 1245), list_width, d->value_list);
  } else {
    add_column(table, COLUMN_CONTROL, "control_var", host_make_string("control_var", -1), 1, d->row_control);
    add_column(table, COLUMN_TEXT, "Value", host_make_label_string(0, 753), value_width, d->value_buffer);
    for (int32_t k = 1; k <= columns; ++k) {
      // The column is named X1, X2 and so on, while its heading shows the bare number.
      char name[16], label[16];
      std::snprintf(name, sizeof name, "X%d", k);
      std::snprintf(label, sizeof label, "%d", k);
      add_column(table, COLUMN_NUMBER, name, host_make_string(label, -1), 0, &design[k - 1]);
    }
  }
  send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
  const char* format = glm || integer_coding ? "2.0" : "D6.";
  OutputObject* handle = start_output(c, table, "Vrel.Pelkanor.ClassLevelInfo", nullptr, 0, nullptr, 0, "designfmt", format);
  // The control column marks where a variable begins. It is '0' for the first variable and is set
  // to '1' after each variable's last row, so only the first row of a later variable carries '1';
  // it falls back to '0' as soon as that row is written.
  d->row_control[0] = '0';
  for (int32_t j = 0; j < spec->class_count; ++j) {
    const DesignVariable& v = spec->classes[j];
    if (j == c->response_index || v.descriptor == nullptr || !class_in_model(spec, j)) continue;
    put_padded_text(d->name_buffer, 32, v.descriptor->name, v.descriptor->name_length);
    if (list) {
      // Clears the 256 characters left by the previous variable and leaves the last byte of the
      // buffer alone. The levels are then laid over the blanks, which also act as separators.
      std::memset(d->value_list, ' ', sizeof d->value_list - 1);
      int32_t at = 0;
      for (int32_t l = 0; l < v.level_count; ++l) {
        const ListedLevel level = listed_level(v, l);
        // Keeps the line inside its buffer. After a level that ends exactly at 252 the position is
        // 253, and the three dots then fill 253 to 255, the last of the 256 characters cleared
        // above.
        if (at + level.room > kValueListRoom) {
          std::memcpy(d->value_list + at, "...", 3);
          break;
        }
        std::memcpy(d->value_list + at, level.text, static_cast<size_t>(level.length));
        at += level.room + 1;
      }
      add_row(table);
      continue;
    }
    // The columns this variable really uses, which can be fewer than the table has.
    const int32_t own = glm ? v.level_count : v.level_count - 1;
    for (int32_t l = 0; l < v.level_count; ++l) {
      std::memset(d->value_buffer, ' ', static_cast<size_t>(value_width));
      int32_t start = 0;
      while (start < v.formatted_width && v.level_texts[l][start] == ' ') ++start;
      put_padded_text(d->value_buffer, value_width, v.level_texts[l] + start, trimmed(v.level_texts[l] + start, v.formatted_width - start));
      // The row is first filled with the "not applicable" value, and the variable's own columns
      // are then written over it. If the table has 3 columns and this variable uses 1, the other
      // two show as not applicable and not as 0.
      for (int32_t k = 0; k < columns; ++k) design[k] = not_applicable();
      if (glm) {
        for (int32_t k = 0; k < own; ++k) design[k] = k == l ? 1.0 : 0.0;
      } else if (own > 0) {
        // Fills the first own elements with the codes of level l under the variable's own
        // parameterisation. A variable with one level has no column here and keeps the row of "not
        // applicable" values.
        code_class_level(&v, design, l, own, 1.0);
      }
      add_row(table);
      // Blanks the name after the variable's first row, so it is shown once and not beside each
      // level.
      std::memset(d->name_buffer, ' ', 32);
      d->row_control[0] = '0';
    }
    d->row_control[0] = '1';
  }
  finish_output(c, table, handle);
  release_output_object(table);
}

// One row of the ModelInfo factoid: a catalogue label and a value; with the
// label column, a second entry with the row's label text (a blank when the
// row has none).
struct InfoLabel {
  bool column = false;   // the factoid has a label column
  const char* text = nullptr;
  int32_t length = 0;
};

// Sends the label and value as one message and, if the factoid has a label column, the label text
// as a second one marked as entry 2. The second goes out even when there is no text, with a blank,
// so the rows keep the same shape. The entry array is reused, which is possible because the first
// message has already been sent.
void info_row(OutputObject* factoid, int32_t label, HostString* value, const InfoLabel& column = {},
              const char* text = nullptr, int32_t length = 0) {
  OutputAttribute e[2];
  item_host_string(&e[0], ATTR_LABEL, host_make_label_string(372, label));
  item_host_string(&e[1], ATTR_DYNAMIC_VALUE, value);
  send_object_message(factoid, MSG_ADD_ENTRY, 2, e);
  if (!column.column) return;
  item_int(&e[0], ATTR_ENTRY_NUMBER, 2);
  item_host_string(&e[1], ATTR_DYNAMIC_VALUE,
                   text != nullptr && length > 0 ? host_make_string(text, length) : host_make_string(" ", 1));
  send_object_message(factoid, MSG_ADD_ENTRY, 2, e);
}

HostString* variable_name(const ModelVariableInfo* info) {
  return info != nullptr ? host_make_string(info->name, info->name_length) : host_make_string(" ", 1);
}

// A row of a variable: its name, and its label in the label column.
void variable_row(OutputObject* factoid, int32_t label, const ModelVariableInfo* info, const InfoLabel& column) {
  info_row(factoid, label, variable_name(info), column, info != nullptr ? info->label : nullptr,
           info != nullptr && info->label != nullptr ? info->label_length : 0);
}

// A label of blanks only counts as none, so it does not bring up an empty label column on its own.
bool has_label(const ModelVariableInfo* info) {
  return info != nullptr && info->label != nullptr && info->label_length > 0 &&
         trimmed(info->label, info->label_length) > 0;
}

// The ModelInfo factoid: data set, response, levels, weight and frequency
// variables, the model and the optimization technique. A label column is
// added when the data set or one of the variables named has a label.
void print_model_info(ProcedureContext* c) {
  // Builds the factoid row by row, in the order in which the rows are shown. Whether there is a
  // label column is settled before the first row, because info_row consults it for each one.
  const DesignObject& design = *c->design;
  OutputObject* factoid = create_factoid(manager(c), "ModelInfo", host_make_label_string(372, 501), "Vrel.Pelkanor.ModelInfo");
  DataSetObject* ds = design.access != nullptr ? design.access->data_set : nullptr;
  // The host returns the label as a 2-byte length followed by the text. The length is read only
  // when the call succeeds; otherwise it stays 0, and the uninitialised text behind it is never
  // looked at.
  char ds_label[2 + 256];
  uint16_t ds_label_length = 0;
  if (ds != nullptr && host_ds_attribute(ds, kDsAttrLabel, ds_label) == 0) std::memcpy(&ds_label_length, ds_label, 2);
  // The length is held to the 256 characters the buffer has room for, then reduced by trailing
  // blanks. A blank label thus ends up with length 0 and adds no label column.
  ds_label_length = static_cast<uint16_t>(trimmed(ds_label + 2, std::min<int32_t>(ds_label_length, 256)));
  const ModelVariableInfo* events = design.responses ? design.responses->descriptor : nullptr;
  const ModelVariableInfo* trials = design.trials ? design.trials->descriptor : nullptr;
  const ModelVariableInfo* response = c->response_variable ? c->response_variable->descriptor : nullptr;
  // The offset, frequency and weight are null unless their statement was given. The same pointers
  // then decide both whether the row is printed and whether its label counts for the label column.
  const ModelVariableInfo* offset = c->offset_given && design.offset ? design.offset->descriptor : nullptr;
  const ModelVariableInfo* frequency = c->freq_given && design.frequency ? design.frequency->descriptor : nullptr;
  const ModelVariableInfo* weight = c->weight_given && design.weights ? design.weights->descriptor : nullptr;
  InfoLabel column;
  column.column = ds_label_length > 0 || has_label(offset) || has_label(frequency) || has_label(weight) ||
                  (c->events_trials ? has_label(events) || has_label(trials) : has_label(response));
  // The input name recorded in the context has precedence over the name held by the open data set.
  // With neither, the row is left out.
  if (c->input_name_length > 0)
    info_row(factoid, 13, host_make_string(c->input_name, c->input_name_length), column, ds_label + 2, ds_label_length);
  else if (ds != nullptr)
    info_row(factoid, 13, host_make_string(ds->name.text, -1), column, ds_label + 2, ds_label_length);
  if (c->events_trials) {
    variable_row(factoid, 178, events, column);
    variable_row(factoid, 179, trials, column);
  } else {
    variable_row(factoid, 14, response, column);
    char levels[16];
    std::snprintf(levels, sizeof levels, "%d", c->response_variable ? c->response_variable->level_count : 0);
    info_row(factoid, 15, host_make_string(levels, -1), column);
  }
  if (offset) variable_row(factoid, 244, offset, column);
  if (frequency) variable_row(factoid, 17, frequency, column);
  // Tested before the plain WEIGHT variable, because under Williams weights the row shows the
  // formula instead of a variable name. For example, phi 0.25 and 5 trials give 1 / (1 + 0.25 * 4)
  // = 0.5.
  if (c->pass->weight_mode & 2) {
    // Williams weights: 1 / (1 + phi (trials - 1)), with the WEIGHT variable
    // in the numerator when there is one.
    const int32_t tl = trials ? trials->name_length : 0;
    const char* tn = trials ? trials->name : "";
    char text[256];
    if (weight) {
      host_format_text(text, sizeof text, "%*s / ( 1 + %8g * (%*s - 1) )", weight->name_length, weight->name,
                       c->williams_scale, tl, tn);
    } else {
      host_format_text(text, sizeof text, "1 / ( 1 + %8g * (%*s - 1) )", c->williams_scale, tl, tn);
    }
    info_row(factoid, 338, host_make_string(text, -1), column);
  } else if (weight) {
    variable_row(factoid, 338, weight, column);
  }
  // One intercept or none selects the label for a binary model, more than one the cumulative
  // label.
  const bool one = c->intercept_count <= 1;
  int32_t model = one ? 196 : 573;
  // The link is tested first, so the labels for model codes 4, 5 and 6 are reached only when the
  // link code is neither 1 nor 2.
  if (c->link_code == 1) model = one ? 197 : 574;
  else if (c->link_code == 2) model = one ? 198 : 575;
  else if (c->model_code == 4 || c->model_code == 6) model = 480;
  else if (c->model_code == 5) model = 628;
  info_row(factoid, 383, host_make_label_string(372, model), column);
  // A model whose effects do not all share one set of slopes says which
  // kind it is: some effects with equal slopes (partial) or none.
  // The marker string when there is one, else the slope kinds it is made
  // from (kinds 2 and 6 repeat a function's columns per response function).
  if (const SlopesLayout* layout = c->slopes_layout; layout != nullptr && c->unequal_slopes &&
                                                     (layout->equal_slopes != nullptr || layout->kinds != nullptr) &&
                                                     c->model_code >= 1 && c->model_code <= 6) {
    bool some_equal = false, some_unequal = false;
    for (int32_t f = 0; f < design.spec->function_count; ++f) {
      const bool equal = layout->equal_slopes != nullptr
                             ? layout->equal_slopes[f] == '1'
                             : !(layout->kinds[f] == kSlopesUnequal || layout->kinds[f] == kSlopesSplitUnequal);
      if (equal) some_equal = true;
      else some_unequal = true;
    }
    if (some_unequal) {
      // The label number is composed of a base for the kind of model and a step of 1 when no
      // effect has equal slopes. An odds model with both kinds of effect gives 1300, one with
      // unequal slopes only 1301; the other models give 1303 and 1304.
      const bool odds = c->model_code == 1 || c->model_code >= 4;
      info_row(factoid, 383, host_make_label_string(372, (odds ? 1300 : 1303) + (some_equal ? 0 : 1)), column);
    }
  }
  if (!c->exactonly && c->conditional) {
    info_row(factoid, 399, host_make_label_string(372, conditional_technique_label(c)), column);
    // The strata, and those without both outcomes (which carry no information).
    if (const StrataRecord* st = c->run_frame ? c->run_frame->strata : nullptr) {
      int32_t uninformative = 0;
      double frequency = 0;
      for (const StratumNode* n = st->first; n; n = n->next)
        if (n->counts[kStratumLevel0] == 0 || n->counts[kStratumLevel1] == 0) {
          ++uninformative;
          // One of the two counts is 0 here, so the sum is simply the count of the outcome that is
          // present. A stratum with 5 and 0 adds 5.
          frequency += n->counts[kStratumLevel0] + n->counts[kStratumLevel1];
        }
      char text[32];
      std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(st->strata_count));
      info_row(factoid, 610, host_make_string(text, -1), column);
      if (uninformative > 0) {
        std::snprintf(text, sizeof text, "%d", uninformative);
        info_row(factoid, 612, host_make_string(text, -1), column);
        std::snprintf(text, sizeof text, "%g", frequency);
        info_row(factoid, c->pass->weight_mode != 0 ? 614 : 616, host_make_string(text, -1), column);
      }
    }
  } else if (!c->exactonly && c->optimizer_fit) {
    // Fits through the optimisation bridge name the optimiser's technique.
    info_row(factoid, 399, host_make_label_string(372, conditional_technique_label(c)), column);
  } else if (!c->exactonly) {
    // Names the fitting algorithm when the fit neither is conditional nor goes through the
    // optimiser. Model codes 4, 5 and 6 get the same label as an explicit Newton-Raphson request;
    // the other models get 396 unless that request was made.
    const bool cumulative = c->model_code != 4 && c->model_code != 5 && c->model_code != 6;
    info_row(factoid, 399, host_make_label_string(372, c->newton_raphson || !cumulative ? 397 : 396), column);
  }
  if (c->firth == 1)
    info_row(factoid, 958,
             c->firth_factor == 0.5 ? host_make_label_string(372, 959)
                                    : host_make_message_string(372, 1027, c->firth_factor),
             column);
  send_object_message(factoid, MSG_END_ROWS, 0, nullptr);
  release_output_object(factoid);
}

// The technique of the conditional fit: NLOPTIONS TECHNIQUE=, else the
// default by the number of explanatory columns.
int32_t conditional_technique_label(const ProcedureContext* c) {
  // Returns a catalogue number, not a text. A missing bridge or missing options count as technique
  // 0, which leads to the choice by size.
  const OptimizerBridge* b = c->run_frame ? c->run_frame->optimizer : nullptr;
  const int32_t t = b && b->options ? b->options->technique : 0;
  switch (t) {
    // The default uses the same labels as the explicit techniques: 39 slope columns give 812 as
    // for kNloNrridg, 40 give 814 as for kNloQuanew, and 400 give 815 as for kNloCongra. The
    // limits should agree with the ones the optimiser applies, or the table names another
    // technique than the one run.
    case 0: return c->slope_column_count < 40 ? 812 : c->slope_column_count < 400 ? 814 : 815;
    case kNloTrureg: return 810;
    case kNloNewrap: return 811;
    case kNloNrridg: return 812;
    case kNloDbldog: return 813;
    case kNloQuanew: case kNloHyquan: return 814;
    case kNloCongra: return 815;
    case kNloNmsimp: case kNloNmsim2: return 816;
    default: return 817;
  }
}

// The response's levels in order, the first few of them and how many more,
// for the notes on a cumulative model (a sentence may end after it).
std::string response_levels_list(const ProcedureContext* c) {
  // Five levels are written out and the rest only counted: a response with 8 levels ends in "and 3
  // more". The caller must have a response variable, since the pointer is used without a test.
  const DesignVariable* rv = c->response_variable;
  constexpr int32_t kShown = 5;
  std::string list;
  for (int32_t l = 0; l < rv->level_count && l < kShown; ++l) {
    const char* t = rv->level_texts[l];
    int32_t start = 0;
    while (start < rv->formatted_width && t[start] == ' ') ++start;
    list += (l ? ", " : "") + cut_for_message(t + start, trimmed(t + start, rv->formatted_width - start));
  }
  if (rv->level_count > kShown) list += " and " + std::to_string(rv->level_count - kShown) + " more";
  return list;
}

// EVENT= given for a response of more than two levels: the listing says
// what the log says after the model note.
void note_event_on_cumulative(ProcedureContext* c) {
  // Repeats in the listing the message that note_modelled_level writes to the log in the same
  // case. The conditions leave just the cumulative model with EVENT= given; a change to one of the
  // two functions needs the same change in the other.
  const DesignVariable* rv = c->response_variable;
  if (c->events_trials || rv == nullptr || rv->descriptor == nullptr || c->model_code == 4 || c->model_code == 5 ||
      c->model_code == 6 || c->intercept_count <= 1 || c->response_event_code == 0)
    return;
  char link[64];
  const int32_t length = catalogue_text(c->link_code == 1 ? 574 : c->link_code == 2 ? 575 : 573, link, sizeof link);
  const std::string levels = response_levels_list(c);
  note(c, "NOTE4800",
       host_make_message_string(372, kCumulativeEventNote, rv->descriptor->name_length, rv->descriptor->name,
                                rv->level_count, levels.c_str(), length, link));
}

// The log note on which response level is modelled (binary and cumulative
// models).
void note_modelled_level(ProcedureContext* c) {
  // Writes log messages only, and each kind of model leaves through its own return. The order of
  // the branches matters: model codes 4 and 5 are handled before the test for several intercepts,
  // so the last part is reached only with one intercept at most.
  const DesignVariable* rv = c->response_variable;
  if (c->events_trials || rv == nullptr || rv->descriptor == nullptr || rv->level_count < 2) return;
  if (c->model_code == 6) return;
  const int32_t nl = c->procedure_name_length;
  const char* proc = c->procedure_name;
  const ModelVariableInfo* info = rv->descriptor;
  const bool plain = c->pass->plain_response;
  auto level = [&](int32_t l) {
    const char* t = rv->level_texts[l];
    int32_t start = 0;
    while (start < rv->formatted_width && t[start] == ' ') ++start;
    return cut_for_message(t + start, trimmed(t + start, rv->formatted_width - start));
  };
  const bool event_given = c->response_event_code != 0, ref_given = c->response_ref_code != 0;
  if (c->model_code == 4) {
    // Generalized logits contrast every level with the reference: EVENT=
    // chooses nothing here, which the user is told.
    if (event_given) host_issue_message(372, 582, nl, proc);
    // The text is held in a named string because the message call takes a pointer into it. The
    // same holds for the other level texts in this function.
    const std::string tr = level(reference_level_index(rv));
    // Picks one of four messages: whether REF= was given chooses the pair, and whether the
    // response is a plain number chooses the wording within it. A plain response with REF= gives
    // 580.
    const int32_t number = ref_given ? (plain ? 580 : 581) : (plain ? 578 : 579);
    host_issue_message(372, number, nl, proc, info->name_length, info->name, message_length(tr), tr.c_str());
    return;
  }
  if (c->model_code == 5) {
    host_issue_message(372, c->response_descending ? 1215 : 1214, nl, proc);
    return;
  }
  if (c->intercept_count > 1) {
    // EVENT= and REF= choose nothing for an ordinal response.
    if (event_given)
      host_issue_message(372, 313, "EVENT=", c->link_code == 1 ? "CPROBIT" : c->link_code == 2 ? "CCLOGLOG" : "CLOGIT");
    if (ref_given) host_issue_message(372, 583, nl, proc);
    char link[64];  // room for the longest link name ("cumulative complementary log-log")
    const int32_t length = catalogue_text(c->link_code == 1 ? 574 : c->link_code == 2 ? 575 : 573, link, sizeof link);
    host_issue_message(372, c->response_descending ? 577 : 576, nl, proc, length, link);
    // The levels that made the model cumulative: a stray spelling of a
    // binary response's value shows here.
    const std::string levels = response_levels_list(c);
    // With EVENT= the log gets the same text as the listing note; otherwise the note depends on
    // how the levels were ordered. The wording about text order is used only for a character
    // response that is sorted neither by order 'D' nor by frequency.
    if (event_given)
      host_issue_message(372, kCumulativeEventNote, info->name_length, info->name, rv->level_count, levels.c_str(), length,
                         link);
    else
      // Texts sort alphabetically, seldom in the order their levels mean.
      host_issue_message(372,
                         info->type != 2 || rv->order == 'D' || orders_by_frequency(rv->order) ? kCumulativeLevelsNote
                         : c->response_descending ? kCumulativeTextLevelsDescendingNote
                                                  : kCumulativeTextLevelsNote,
                         info->name_length, info->name, rv->level_count, levels.c_str());
    return;
  }
  // The event is the first level unless the reference is level 0.
  const int32_t event = rv->ref_index == 0 ? 1 : 0;
  // The other outcome is 1 - event, which is a valid index because fewer than two levels returned
  // at the start. With ref_index 0 the event is level 1 and the other is level 0.
  const std::string te = level(event), to = level(1 - event);
  const int32_t le = message_length(te), lo = message_length(to);
  // Once the user has chosen the event in any way, a message naming just the modelled level is
  // enough. Without a choice, the longer message also names the other level.
  if (c->response_descending || ref_given || event_given) {
    if (event_given && ref_given) host_issue_message(372, 583, nl, proc);  // EVENT= decides
    host_issue_message(372, plain ? 623 : 624, nl, proc, info->name_length, info->name, le, te.c_str());
  } else {
    host_issue_message(372, plain ? 621 : 622, nl, proc, info->name_length, info->name, le, te.c_str(),
                       info->name_length, info->name, lo, to.c_str(), lo, to.c_str());
  }
}

// The observation counts (NObs) from the chisq row's elements 1 to 7.
void print_observation_counts(ProcedureContext* c, int32_t weighted, int32_t normalize) {
  // Expects elements 1 to 9 of the shared row to have been filled by the caller. Most columns are
  // bound straight to their element and so show the same number in each row; only the label and N,
  // bound to element 0, change from row to row.
  double* row = chisq_values(c);
  OutputObject* table = create_table(c, "NObs", host_make_label_string(372, 19));
  // The label column is bound to this local variable, so the table has to be finished before the
  // function returns.
  HostString* label = nullptr;
  add_column(table, COLUMN_HOST_STRING, "Label", host_make_string("Label", -1), 0, &label);
  add_column(table, COLUMN_NUMBER, "N", host_make_string("N", -1), 0, &row[0]);
  add_column(table, COLUMN_NUMBER, "NObsRead", host_make_string("NObsRead", -1), 0, &row[1]);
  add_column(table, COLUMN_NUMBER, "NObsUsed", host_make_string("NObsUsed", -1), 0, &row[2]);
  // The conditional analysis also counts the observations of the strata
  // that hold both outcomes.
  const bool conditional = c->conditional && c->run_frame && c->run_frame->strata;
  if (conditional)
    add_column(table, COLUMN_NUMBER, "NObsInformative", host_make_string("NObsInformative", -1), 0, &row[8]);
  add_column(table, COLUMN_NUMBER, "SumFreqsRead", host_make_string("SumFreqsRead", -1), 0, &row[3]);
  add_column(table, COLUMN_NUMBER, "SumFreqsUsed", host_make_string("SumFreqsUsed", -1), 0, &row[4]);
  if (conditional)
    add_column(table, COLUMN_NUMBER, "SumFreqsInformative", host_make_string("SumFreqsInformative", -1), 0, &row[9]);
  if (weighted) {
    add_column(table, COLUMN_NUMBER, "SumWeightsRead", host_make_string("SumWeightsRead", -1), 0, &row[5]);
    add_column(table, COLUMN_NUMBER, "SumWeightsUsed", host_make_string("SumWeightsUsed", -1), 0, &row[6]);
  }
  if (normalize)
    add_column(table, COLUMN_NUMBER, "NormSumWeightsUsed", host_make_string("NormSumWeightsUsed", -1), 0, &row[7]);
  send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
  OutputObject* handle = start_output(c, table, "Vrel.Pelkanor.NObs");
  // Writes one row: the chosen element is copied to element 0, where the N column reads it. With
  // 100 observations read, emit(6, 1) puts 100 into row[0] before the row is added.
  auto emit = [&](int32_t number, int32_t element) {
    label = host_make_label_string(372, number);
    row[0] = row[element];
    add_row(table);
  };
  emit(6, 1);
  emit(7, 2);
  if (conditional) emit(1255, 8);
  // The rows with sums of frequencies appear only when they can differ from the observation
  // counts. Their columns are defined in either case.
  if (c->freq_given || c->events_trials) {
    emit(8, 3);
    emit(9, 4);
    if (conditional) emit(199, 9);
  }
  if (weighted) {
    emit(16, 5);
    emit(26, 6);
  }
  if (normalize) emit(27, 7);
  finish_output(c, table, handle);
  release_output_object(table);
  // The row is shared with other users of the context, so the ten elements used here are set back
  // to 0. Nothing after this call can read the counts from it.
  for (int32_t i = 0; i <= 9; ++i) row[i] = 0;
}

}  // namespace

void print_simple_statistics(ProcedureContext* c, double** sums, int32_t print) {
  // Turns the accumulators into mean, standard deviation, minimum and maximum, in place. For each
  // variable a level's block holds the sum, the sum of squares, the minimum and the maximum of the
  // values less a shift, and block found_levels receives the total over levels. The overall means
  // and deviations are always stored in the pass record; the table is made only when print is set.
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  const DesignSpec* spec = c->design->spec;
  const int32_t k = d->statistic_count;
  const int32_t raw_levels = d->found_levels;
  const int32_t levels = c->events_trials ? 2 : c->response_variable->level_count;
  const int32_t* map = c->events_trials ? nullptr : d->level_index_map;
  // Converts a level as found by the layout step to its position among the response levels, below
  // 0 when the level was dropped. The accumulators are indexed by the found level, the frequency
  // and weight totals by the position, so the two must not be mixed.
  auto ordered = [&](int32_t raw) { return map != nullptr ? map[raw] : raw; };
  const double factor = f->weight_scale != 0 ? f->weight_scale : 1.0;
  // This block is added to and not cleared here, so it must arrive with its starting values. For
  // the same reason the function can be applied only once to a set of accumulators.
  double* total = sums[raw_levels];
  // The element after the last level holds the total over the levels, in both total arrays.
  const double total_n = f->level_frequency_totals[levels];
  // The weight totals are normalized (NORMALIZE), the sums are not; the
  // factor in the formulas below makes up the difference.
  const double total_w = f->level_weight_totals[levels];
  // There are two ways of accumulating: one shift per variable common to the levels, or a shift
  // for each level. A missing first shift means that the per-level shifts are not in use.
  const bool per_level = d->level_shifts != nullptr && !is_missing_value(d->level_shifts[0][0]);
  const double dn = per_level ? (total_n - 1 > 1 ? total_n - 1 : 0) : 0;
  auto finalize = [&](double* g, double n, double w, double shift) {
    // Works on shifted values, which keeps the squares small. For 3, 5 and 7 with shift 3 and unit
    // weights the sum is 6 and the sum of squares 20: m = 2, css = 20 - 12 = 8, deviation sqrt(8 /
    // 2) = 2, and the mean becomes 2 + 3 = 5. Without weight m is 0 and the mean is just the
    // shift.
    const double m = w != 0 ? factor * g[0] / w : 0.0;
    double css = g[1] - g[0] * m;
    if (c->normalize) css *= factor;
    // Rounding can leave a tiny negative or positive remainder for a constant variable. The
    // absolute value keeps the square root defined, and a remainder below 1e-12 of the sum of
    // squares is taken as 0. With one observation or fewer the deviation is missing.
    css = std::fabs(css);
    const double sd = n <= 1 ? ordinary_missing() : (css <= 1e-12 * g[1] ? 0.0 : std::sqrt(css / (n - 1)));
    g[0] = m + shift;
    g[1] = sd;
    g[2] += shift;
    g[3] += shift;
  };
  for (int32_t raw = 0; raw < raw_levels; ++raw) {
    const int32_t q = ordered(raw);
    if (q < 0) continue;
    double* g = sums[raw];
    const double wq = f->level_weight_totals[q];
    for (int32_t j = 0; j < k; ++j) {
      const double shift = per_level ? d->level_shifts[raw][j] : d->column_summary[j];
      double* gj = g + 4 * j;
      double* tj = total + 4 * j;
      if (!per_level) {
        // The levels share one shift here, so their shifted sums can simply be added. The shift is
        // put back once, when the total is finalized.
        tj[0] += gj[0];
        tj[1] += gj[1];
        tj[2] = std::fmin(tj[2], gj[2]);
        tj[3] = std::fmax(tj[3], gj[3]);
      } else if (total_w != 0) {
        // With a shift per level the sums cannot be added directly, so the level's contribution to
        // the overall mean is formed first. The next step rebuilds the level's raw sum of squares
        // over dn. For values 3 and 5 with shift 4, unit weights, total weight 3 and dn 2: mk =
        // 8/3 and the step adds 1 + (8 - 4) * 4 = 17, which is (9 + 25) / 2.
        const double mk = (wq / total_w) * shift + gj[0] / total_w;
        tj[0] += mk;
        if (dn != 0) tj[1] += gj[1] / dn + ((total_w / dn) * (2 * mk) - (wq / dn) * shift) * shift;
        tj[2] = std::fmin(tj[2], gj[2] + shift);
        tj[3] = std::fmax(tj[3], gj[3] + shift);
      }
      // Has to come after the total was updated, because finalize overwrites the sums with the
      // results. It is skipped when nobody needs the level's own values: nothing is printed and
      // the overall figures come from the total block.
      if (print || levels < 2) finalize(gj, f->level_frequency_totals[q], wq, shift);
    }
  }
  double* sd_out = take_array<double>(c->by_pool, k > 0 ? k : 1);
  double* mean_out = take_array<double>(c->by_pool, k > 0 ? k : 1);
  if (levels >= 2) {
    for (int32_t j = 0; j < k; ++j) {
      double* tj = total + 4 * j;
      if (!per_level) {
        finalize(tj, total_n, total_w, d->column_summary[j]);
      } else {
        const double mean = factor * tj[0];
        if (dn == 0) {
          tj[1] = ordinary_missing();
        } else {
          // The sum of squares was already divided by dn, so this gives the variance itself. For
          // 3, 5 and 10 with unit weights it is 67 - 1.5 * 36 = 13, and the deviation is sqrt(13).
          double css = tj[1] - (total_w / dn) * mean * mean;
          if (c->normalize) css *= factor;
          css = std::fabs(css);
          tj[1] = css <= 1e-12 * tj[1] / dn ? 0.0 : std::sqrt(css);
        }
        tj[0] = mean;
      }
      sd_out[j] = tj[1];
      mean_out[j] = tj[0];
    }
  } else {
    // With a single response level there is no total row to finalize. The figures of the one level
    // that was kept are the overall ones; finalize ran on it above for this purpose.
    for (int32_t raw = 0; raw < raw_levels; ++raw)
      if (ordered(raw) >= 0)
        for (int32_t j = 0; j < k; ++j) {
          sd_out[j] = sums[raw][4 * j + 1];
          mean_out[j] = sums[raw][4 * j];
        }
  }
  // These arrays lie in the BY-group pool and are valid for the current group only. They are set
  // before the test on print, which is why the caller runs this function under NOPRINT as well.
  d->variable_std = sd_out;
  d->variable_mean = mean_out;
  if (!print) return;

  char response_label[64];
  const int32_t label_length = catalogue_text(337, response_label, sizeof response_label);
  // The response column is as wide as the response's values (an unformatted
  // number: its storage length) and the "Total" row text.
  int32_t width = 8;
  if (!c->events_trials) {
    const DesignVariable* rv = c->response_variable;
    const ModelVariableInfo* info = rv->descriptor;
    width = info->type == 1 && !info->has_format ? info->length
                                                 : std::min(rv->formatted_width, info->format_width > 0 ? info->format_width : rv->formatted_width);
  }
  if (label_length > width) width = label_length;
  width = shown_width(std::max(width, 1));
  // The variables listed: the continuous variables, then the offset.
  auto variable = [&](int32_t j) {
    // Index j covers the continuous variables first; the one after them is the offset. The result
    // can be null, and the users below then show an empty name and label.
    return j < spec->other_count ? spec->others[j].descriptor : (c->design->offset ? c->design->offset->descriptor : nullptr);
  };
  int32_t name_width = 1, label_width = 0;
  for (int32_t j = 0; j < k; ++j)
    if (const ModelVariableInfo* info = variable(j)) {
      name_width = std::max(name_width, info->name_length);
      label_width = std::max(label_width, info->label != nullptr ? info->label_length : 0);
    }
  name_width = std::min(name_width, 32);
  label_width = std::min(label_width, static_cast<int32_t>(sizeof d->label_buffer) - 1);
  OutputObject* table = create_table(c, "SimpleStatistics", host_make_label_string(0, 120));
  add_column(table, COLUMN_TEXT, "Variable", host_make_label_string(0, 115), name_width, d->name_buffer);
  add_column(table, COLUMN_CONTROL, "control_var", host_make_string("control_var", -1), 1, d->row_control);
  if (c->events_trials) {
    add_column(table, COLUMN_TEXT, "BinaryOutcome", host_make_label_string(0, 175), width, d->value_buffer);
  } else {
    const ModelVariableInfo* info = c->response_variable->descriptor;
    add_column(table, COLUMN_TEXT, "ResponseValue", host_make_string(info->name, info->name_length), width,
               d->value_buffer);
  }
  add_column(table, COLUMN_NUMBER, "Mean", host_make_label_string(0, 116), 0, &d->row_values[0]);
  add_column(table, COLUMN_NUMBER, "StdDev", host_make_label_string(0, 117), 0, &d->row_values[1]);
  add_column(table, COLUMN_NUMBER, "Minimum", host_make_label_string(0, 118), 0, &d->row_values[2]);
  add_column(table, COLUMN_NUMBER, "Maximum", host_make_label_string(0, 119), 0, &d->row_values[3]);
  if (label_width > 0) add_column(table, COLUMN_TEXT, "Label", host_make_label_string(0, 86), label_width, d->label_buffer);
  send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
  OutputObject* handle = start_output(c, table, "Vrel.Pelkanor.SimpleStatistics");
  // The control character shapes the listing: '-' marks the row of totals and '1' the row that
  // follows it, the start of the next variable. Other rows carry '0'. With one response level
  // there is no row of totals, and the character stays '0'.
  d->row_control[0] = '0';
  for (int32_t j = 0; j < k; ++j) {
    for (int32_t raw = 0; raw < raw_levels; ++raw) {
      const int32_t q = ordered(raw);
      if (q < 0) continue;
      if (q == 0) {
        const ModelVariableInfo* info = variable(j);
        put_padded_text(d->name_buffer, 32, info ? info->name : "", info ? info->name_length : 0);
        if (label_width > 0)
          put_padded_text(d->label_buffer, label_width, info && info->label ? info->label : "",
                          info && info->label ? std::min(info->label_length, label_width) : 0);
      } else {
        std::memset(d->name_buffer, ' ', 32);
        if (label_width > 0) std::memset(d->label_buffer, ' ', static_cast<size_t>(label_width));
        d->row_control[0] = '0';
      }
      response_row_text(c, q, d->value_buffer, width);
      // The four results lie in the order of the columns: mean, deviation, minimum, maximum. The
      // copy takes sizeof row_values, so block layout and row buffer must both keep four doubles.
      std::memcpy(d->row_values, sums[raw] + 4 * j, sizeof d->row_values);
      add_row(table);
    }
    if (levels > 1) {
      d->row_control[0] = '-';
      put_padded_text(d->value_buffer, width, response_label, label_length);
      std::memcpy(d->row_values, total + 4 * j, sizeof d->row_values);
      add_row(table);
      d->row_control[0] = '1';
    }
  }
  finish_output(c, table, handle);
  release_output_object(table);
}

void print_class_levels_by_response(ProcedureContext* c, double** tables, int32_t count) {
  // Anything but a count of 1 leaves without a table.
  if (count - 1 != 0) return;
  DataPassFields* d = c->pass;
  const DesignSpec* spec = c->design->spec;
  const int32_t raw_levels = c->events_trials ? 2 : d->found_levels;
  // Each table holds one row per CLASS level, with a cell for each found response level and the
  // row total last. With 3 response levels a row has 4 elements, so level 2 with response 1 is
  // element 9, and its total is element 11.
  const int32_t columns = raw_levels + 1;
  const int32_t* map = c->events_trials ? nullptr : d->level_index_map;
  // The found response levels that survived, as indexes into the table rows. Columns are created
  // and filled by walking this one list, which keeps headings and cells matched.
  std::vector<int32_t> shown;
  for (int32_t r = 0; r < raw_levels; ++r)
    if (map == nullptr || map[r] >= 0) shown.push_back(r);
  d->class_row = take_array<double>(c->by_pool, columns);
  // The first round prints the frequencies, the second the weights, if there are any. The weight
  // tables follow the frequency tables in the array: with 3 CLASS variables the weights of
  // variable 1 are at index 3 + 1 = 4.
  for (int32_t mode = 1; mode <= (d->weight_mode ? 2 : 1); ++mode) {
    OutputObject* table = create_table(c, mode == 1 ? "ClassFreq" : "ClassWgt",
                                       host_make_string(mode == 1 ? "Class Level Frequencies" : "Class Level Weights", -1));
    // Only the CLASS variables that the model's effects use are listed.
    int32_t name_width = 1, value_width = 1;
    for (int32_t j = 0; j < spec->class_count; ++j) {
      const DesignVariable& v = spec->classes[j];
      if (j == c->response_index || v.descriptor == nullptr || !class_in_model(spec, j)) continue;
      name_width = std::max(name_width, v.descriptor->name_length);
      for (int32_t l = 0; l < v.level_count; ++l)
        value_width = std::max(value_width, trimmed(v.level_texts[l], v.formatted_width));
    }
    name_width = std::min(name_width, 32);
    value_width = shown_width(value_width);
    add_column(table, COLUMN_TEXT, "Class", host_make_string("Class", -1), name_width, d->name_buffer);
    add_column(table, COLUMN_CONTROL, "control_var", host_make_string("control_var", -1), 1, d->row_control);
    add_column(table, COLUMN_TEXT, "Value", host_make_string("Value", -1), value_width, d->value_buffer);
    int32_t column = 0;
    double largest = 0;
    int32_t decimals = 0;  // enough for every weight shown, the grand total included
    for (int32_t r : shown) {
      char name[272];
      if (c->events_trials) {
        std::snprintf(name, sizeof name, "%s", r == 0 ? "Event" : "Nonevent");
      } else {
        const DesignVariable* rv = c->response_variable;
        // The table cell is addressed by the found index r, but the text by the level's position,
        // so the heading goes through the map.
        const char* t = rv->level_texts[map[r]];
        int32_t s = 0;
        while (s < rv->formatted_width && t[s] == ' ') ++s;
        std::snprintf(name, sizeof name, "%.*s", trimmed(t + s, rv->formatted_width - s), t + s);
      }
      add_column(table, COLUMN_NUMBER, name, host_make_string(name, -1), 0, &d->class_row[column++]);
    }
    add_column(table, COLUMN_NUMBER, "Total", host_make_string("Total", -1), 0, &d->class_row[column]);
    send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
    // The cells are scanned before any row is written, because the column width and the number of
    // decimals are passed as dynamics when the output starts.
    for (int32_t j = 0; j < spec->class_count; ++j) {
      if (j == c->response_index || !class_in_model(spec, j)) continue;
      const double* t = tables[(mode - 1) * spec->class_count + j];
      for (int32_t l = 0; l < spec->classes[j].level_count; ++l) {
        for (int32_t r : shown) {
          const double cell = t[static_cast<int64_t>(l) * columns + r];
          largest = std::fmax(largest, std::fabs(cell));
          if (mode == 2) decimals = std::max(decimals, host_get_value_decimals(cell, 8));
        }
        if (mode == 2) decimals = std::max(decimals, host_get_value_decimals(t[static_cast<int64_t>(l) * columns + raw_levels], 8));
      }
    }
    // The number of digits before the decimal point of the largest cell: 1250 has a logarithm of
    // about 3.1, giving 3 + 1 = 4. If nothing is above 0, a 1 takes its place, since the logarithm
    // of 0 is not finite, and the width is 1.
    const double width = std::trunc(std::log10(largest > 0 ? largest : 1)) + 1;
    OutputObject* handle = nullptr;
    const DesignVariable* rv = c->response_variable;
    std::string heading = c->events_trials ? std::string("Outcome")
                                           : std::string(rv->descriptor->name, static_cast<size_t>(rv->descriptor->name_length));
    if (mode == 1)
      handle = start_output(c, table, "Vrel.Pelkanor.ClassLevelFreq", "ResponseWidth", width, nullptr, 0, "Response",
                            heading.c_str());
    else
      handle = start_output(c, table, "Vrel.Pelkanor.ClassLevelWgt", "ndec",
                            std::max(decimals, host_get_value_decimals(d->total_weight, 8)), "ResponseWidth", width, "Response",
                            heading.c_str());
    d->row_control[0] = '0';
    for (int32_t j = 0; j < spec->class_count; ++j) {
      const DesignVariable& v = spec->classes[j];
      if (j == c->response_index || v.descriptor == nullptr || !class_in_model(spec, j)) continue;
      put_padded_text(d->name_buffer, 32, v.descriptor->name, v.descriptor->name_length);
      const double* t = tables[(mode - 1) * spec->class_count + j];
      for (int32_t l = 0; l < v.level_count; ++l) {
        std::memset(d->value_buffer, ' ', static_cast<size_t>(value_width));
        int32_t start = 0;
        while (start < v.formatted_width && v.level_texts[l][start] == ' ') ++start;
        put_padded_text(d->value_buffer, value_width, v.level_texts[l] + start,
                        trimmed(v.level_texts[l] + start, v.formatted_width - start));
        int32_t col = 0;
        for (int32_t r : shown) d->class_row[col++] = t[static_cast<int64_t>(l) * columns + r];
        // The total is taken from the table as accumulated, not summed from the columns shown.
        d->class_row[col] = t[static_cast<int64_t>(l) * columns + raw_levels];
        add_row(table);
        std::memset(d->name_buffer, ' ', 32);
        d->row_control[0] = '0';
      }
      d->row_control[0] = '1';
    }
    finish_output(c, table, handle);
    release_output_object(table);
  }
}

// The output of a conditional analysis goes into one group per BY group;
// the model building releases it after the analysis.
void open_conditional_group(ProcedureContext* c) {
  // The frame owns one group at a time. The group of the previous BY group, if still there, is
  // released first, and the pointer is cleared so that it never refers to a released object while
  // the new one is opened.
  RunFrame* frame = c->run_frame;
  if (frame->conditional_group) release_output_object(frame->conditional_group);
  frame->conditional_group = nullptr;
  OutputAttribute it[4];
  item_host_string(&it[0], ATTR_NAME, host_make_string("ConditionalAnalysis", -1));
  item_host_string(&it[1], ATTR_LABEL, host_make_label_string(372, 730));
  item_int_high(&it[2], 435, 0);
  item_object(&it[3], ATTR_NEW_OBJECT, nullptr);
  send_object_message(manager(c), MSG_OPEN_GROUP, 4, it);
  // The host puts the new group into the entry that was sent as null; its index must match the
  // entry filled above.
  frame->conditional_group = it[3].value.object;
}

// Runs the closing output of the data pass for one BY group. Log messages come first and do not
// depend on NOPRINT. The counts are then put into the shared chi-square row, which
// print_observation_counts shows and clears. The conditional group is opened before any table, so
// that the tables created here follow it.
void print_data_pass_tables(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  if (c->conditional && c->run_frame && c->run_frame->strata) open_conditional_group(c);
  double* row = chisq_values(c);
  const double used_frequency = d->total_frequency;
  const double used_weight = d->total_weight;
  // For events/trials the input rows that were accepted are counted; for other responses the
  // stored observations are.
  const double used = c->events_trials ? d->observations_accepted : d->stored;
  row[1] = d->observations_read;
  row[2] = used;
  row[3] = used_frequency + d->skipped_frequency;
  // What was read is what was used plus what was skipped: 90 used and 10 skipped give 100. The
  // weights are treated alike.
  row[4] = used_frequency;
  row[5] = used_weight + d->skipped_weight;
  row[6] = used_weight;
  // A domain analysis keeps the domain's sum of weights (the likelihood-ratio
  // test of the survey global tests is normalised by it).
  if (SurveyRecord* survey = c->survey_design; survey && survey->domain_analysis) survey->domain_weight_sum = used_weight;
  // Normalized weights add up to the frequency used, so under NORMALIZE that sum is shown. Without
  // weights the element is 0.
  row[7] = d->weight_mode == 0 ? 0 : (c->normalize ? used_frequency : used_weight);
  row[8] = used;
  row[9] = used_frequency;
  // Informative: without the strata that lack one of the outcomes.
  if (const StrataRecord* st = c->conditional && c->run_frame ? c->run_frame->strata : nullptr)
    for (const StratumNode* n = st->first; n; n = n->next)
      if (n->counts[kStratumLevel0] == 0 || n->counts[kStratumLevel1] == 0) {
        // Starts from the observations used and takes off each stratum that lacks an outcome: 50
        // used with one such stratum of 4 records leaves 46.
        row[8] -= n->counts[kStratumRecords];
        row[9] -= c->events_trials ? n->counts[kStratumRecords] : n->counts[kStratumLevel0] + n->counts[kStratumLevel1];
      }
  note_modelled_level(c);
  log_invalid_events_trials(c);
  if (d->truncated_frequencies > 0) {
    if (d->fractional_frequencies > 0)
      host_issue_message(372, kTruncatedFrequencyNote, d->truncated_frequencies, d->fractional_frequencies);
    else
      host_issue_message(372, kTruncatedFrequencyNote + 1, d->truncated_frequencies);
  }
  if (c->noprint) {
    // Even without printing, the statistics are computed, because they leave the overall means and
    // standard deviations in the pass record. The last argument 0 suppresses the table.
    if (d->statistic_count > 0 && d->level_statistics != nullptr) print_simple_statistics(c, d->level_statistics, 0);
    return;
  }
  print_model_info(c);
  print_observation_counts(c, d->weight_mode != 0, c->normalize);
  print_response_profile(c);
  print_skip_notes(c);
  note_event_on_cumulative(c);
  if (c->normalize) add_note(manager(c), host_make_label_string(372, 20), 1, 'c', "NOTE0020");
  // The selection method: forward, backward, stepwise or best subsets.
  if (c->selection >= 1 && c->selection <= 4 && !c->nofit)
    add_note(manager(c), host_make_label_string(372, 171 + c->selection), 2, 'c', nullptr);
  const StrataRecord* strata = c->conditional && c->run_frame ? c->run_frame->strata : nullptr;
  // One switch of the STRATA record suppresses both the class level information and the class
  // tables by response.
  const bool class_suppressed = strata && strata->suppress_class_levels;
  if (!c->nodummyprint && !class_suppressed) print_class_level_info(c);
  if (d->statistic_count > 0 && d->level_statistics != nullptr)
    print_simple_statistics(c, d->level_statistics, c->simple && !c->noprint);
  // Without this test a step whose CLASS variables are in no effect, or whose only CLASS variable
  // is the response, would print tables without rows.
  bool class_used = false;
  for (int32_t j = 0; j < c->design->spec->class_count; ++j)
    class_used = class_used || (j != c->response_index && class_in_model(c->design->spec, j));
  if (class_used && c->simple && d->class_tables != nullptr && !class_suppressed)
    print_class_levels_by_response(c, d->class_tables, 1);
  print_constructed_effect_info(manager(c), c->design->spec);
}
