// Parameter names and labels (see parameter_names.h).
//
// Three layouts: the common one ("Intercept", or "Intercept_A" per response
// function, then the design columns), the eight-character one of
// VALIDVARNAME=V6 ("INTERCEP", "INTERCP1" ...), and the unequal-slopes one,
// in which each column is repeated per response function ("x_A", "x_B")
// unless its slope kind gives it one set of columns.
#include "module/model/parameter_names.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/model/slopes_layout.h"
#include "module/frame/text.h"
#include "module/model/naming_support.h"
#include "module/model/tree.h"

namespace {

// Counted without the terminator, so label buffers are declared one byte longer. It also caps the
// base text handed to the label formats and the upper end of the name limit.
constexpr int32_t kLabelLimit = 256;

// The finished names and labels hang on the context, so they come from the step's pool when there
// is one and from the host's global pool otherwise.
MemoryPool* procedure_pool(ProcedureContext* context) {
  return context->step_pool != nullptr ? context->step_pool : g_service_vector->global_pool;
}

// Counts decimal digits by repeated division: 0 to 9 give 1, 10 gives 2, 120 gives 3. A negative
// value would give 1; the callers pass counts and counters that start at 1 or more.
int32_t digits_of(int64_t value) {
  int32_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// Fills two parallel arrays, so entry i of names and entry i of labels describe the same
// parameter. Nothing here checks a bound: the arrays must be allocated for the full entry count
// before the first add.
struct Builder {
  ProcedureContext* context;
  ParameterText* names;
  ParameterText* labels;
  int32_t count = 0;

  // Copies exactly `length` characters and adds the terminator itself, so the source need not be
  // terminated. A failed allocation stops the step, which is why the result is used unchecked.
  char* own_text(const char* text, int32_t length) {
    char* copy = static_cast<char*>(pool_alloc_or_stop(procedure_pool(context), length + 1, false));
    if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
  }
  // Copies both texts because build_parameter_names formats each entry into the same two stack
  // buffers, and the next entry overwrites them.
  void add_owned(const char* name, int32_t name_length, const char* label, int32_t label_length) {
    names[count] = {name_length, own_text(name, name_length)};
    labels[count] = {label_length, own_text(label, label_length)};
    ++count;
  }
  // Shares the specification's texts of design column `column`.
  void add_column(const DesignSpec* spec, int32_t column) {
    // A missing array or a null entry still takes a slot, with an empty text, so that parameter
    // positions stay in step with design columns.
    char* name = spec->column_names ? spec->column_names[column] : nullptr;
    char* label = spec->column_labels ? spec->column_labels[column] : nullptr;
    // The pointer is shared, not copied. Code that wants to change such a name must put a new text
    // in the entry instead of writing through the pointer, as make_parameter_names_unique does.
    names[count] = {get_text_length(name), name ? name : own_text("", 0)};
    labels[count] = {get_text_length(label), label ? label : own_text("", 0)};
    ++count;
  }
};

// The response's level texts, trimmed.
struct ResponseLevels {
  const DesignVariable* variable;
  char fallback[16];

  int32_t count() const { return variable ? variable->level_count : 0; }
  // INT_MAX stands for "no reference level": no index reaches it, so the comparisons that step
  // over the reference never shift a level.
  int32_t reference() const { return variable && variable->level_count > 0 ? reference_level_index(variable) : INT_MAX; }
  const char* name() const { return variable ? variable_name(variable) : ""; }
  int32_t name_length() const { return variable ? variable_name_length(variable) : 0; }
  // Text of level i; a level the response does not have is shown by number.
  const char* text(int32_t i, int32_t* length) {
    if (variable && variable->level_texts && i >= 0 && i < variable->level_count && variable->level_texts[i]) {
      const char* t = variable->level_texts[i];
      // The width of the level text is the formatted width when known, else its own length, and
      // trailing blanks are then trimmed off. The pointer still leads to the untrimmed text, so
      // callers must print it with the returned length.
      const int64_t w = variable->formatted_width > 0 ? variable->formatted_width : get_text_length(t);
      *length = static_cast<int32_t>(get_trimmed_length(t, w));
      return t;
    }
    *length = format_bounded(fallback, sizeof fallback, "%d", i + 1);
    // The number is 1-based, so index 2 gives "3". The buffer belongs to this object and is
    // overwritten by the next level that needs a number; use the text before asking for another.
    return fallback;
  }
};

// "base: response=level", cut to 256 characters.
int32_t level_label(char* out, const char* base, int32_t base_length, ResponseLevels& response, const char* level,
                    int32_t level_length) {
  // The extra byte is for the terminator, so `out` must hold 257 bytes. Base "Age", response "y"
  // and level "B" give "Age: y=B".
  return format_bounded(out, kLabelLimit + 1, "%.*s: %.*s=%.*s", base_length, base, response.name_length(),
                        response.name(), level_length, level);
}

bool option_text(const char* name, char* value, int64_t capacity, int64_t* length) {
  *length = 0;
  // An option that cannot be read counts as empty, so callers test only the length.
  if (host_get_option_text(name, -1, value, capacity, length) != 0) *length = 0;
  return *length > 0;
}

}  // namespace

// Goes through the entries in order and keeps each final name in a search tree. A name already in
// the tree gets a numeric suffix, and the lookup is repeated until nothing matches. Names without
// a duplicate are left untouched, even when longer than `limit`.
int32_t make_parameter_names_unique(ProcedureContext* context, ParameterText* names, int32_t count, int32_t limit) {
  // The tree header must stay the first member, because tree results are cast straight back to
  // UniqueNode. The text must stay last, because each node is allocated longer than the struct to
  // hold it.
  struct UniqueNode {
    ZTreeNode header;
    int32_t counter;
    int32_t length;
    char text[1];
  };
  constexpr int32_t kTextOffset = offsetof(UniqueNode, text);
  // The nodes live in a pool of their own, so the whole tree is dropped with one call at the end.
  // Texts that outlive the call are taken from the step's pool instead.
  MemoryPool* pool = host_create_pool(0, 1024, 0);
  if (pool == nullptr) return 2;
  ZTreeNode* root = nullptr;
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names[i].text ? names[i].text : "";
    const int32_t b = static_cast<int32_t>(get_trimmed_length(name, names[i].length));
    // Suffixing can extend the text to the limit, or to the length of the suffix if that is
    // greater. A 32-bit counter has at most 10 digits, so 12 spare characters cover it.
    const int32_t room = std::max(b, limit) + 12;
    auto* node = static_cast<UniqueNode*>(pool_alloc(pool, kTextOffset + room + 1, kPoolRememberZeroed));
    if (node == nullptr) {
      result = 2;
      break;
    }
    std::memcpy(node->text, name, static_cast<size_t>(b));
    node->text[b] = '\0';
    // The unsuffixed name counts as number 1, so its first duplicate becomes number 2.
    node->counter = 1;
    node->length = b;
    bool changed = false;
    if (i > 0) {
      int32_t digits_used = 0, position = b;
      auto* found = reinterpret_cast<UniqueNode*>(
          find_ztree_node(&root, node, 0, kTextOffset, &compare_record_strings));
      // Each collision raises the counter of the node that was hit, so the loop moves on even when
      // a suffixed name is itself taken. For "x", "x2", "x" the third name tries "x2" from the
      // counter of "x", hits the existing "x2", tries "x2" again as that node's counter goes from
      // 1 to 2, and ends as "x3".
      while (found != nullptr) {
        const int32_t e = ++found->counter;
        node->counter = e;
        const int32_t n = digits_of(e);
        // The place of the suffix changes only when it needs more digits. With limit 8, "variable"
        // becomes "variabl2", and at counter 10 the suffix starts one character earlier, giving
        // "variab10".
        if (n > digits_used) {
          position = b + n > limit ? std::max(limit - n, 0) : b;
          digits_used = n;
        }
        format_int_right_justified(e, node->text + position, n);
        node->text[position + n] = '\0';
        node->length = position + n;
        changed = true;
        found = reinterpret_cast<UniqueNode*>(find_ztree_node(&root, node, 0, kTextOffset, &compare_record_strings));
      }
    }
    if (changed) {
      // The old text may belong to the specification; it is left where it is.
      char* text = static_cast<char*>(pool_alloc(procedure_pool(context), node->length + 1, kPoolRememberPlain));
      if (text == nullptr) {
        result = 2;
        break;
      }
      std::memcpy(text, node->text, static_cast<size_t>(node->length) + 1);
      names[i].text = text;
      names[i].length = node->length;
      result = 1;
    }
    // Inserted only after suffixing, so later entries are compared with the final name and not
    // with the one it replaced.
    insert_ztree_node(&root, &node->header, 0, kTextOffset, &compare_record_strings);
  }
  host_destroy_pool(pool);
  return result;
}

// Needs a specification whose columns are already named and whose intercept function has been
// removed. It fixes the limits, counts the entries, allocates both arrays once, fills them in one
// of three layouts, and then publishes the arrays and their widths on the context.
int32_t build_parameter_names(ProcedureContext* context) {
  DesignSpec* spec = context->design->spec;
  const int32_t n = spec->total_columns;
  const int32_t c = context->response_level_count;
  // One response function fewer than response levels: 3 levels give 2. A single level still gives
  // 1.
  const int32_t d = c > 1 ? c - 1 : c;
  ResponseLevels response{context->response_variable, {}};

  // Set-up: case of the intercept word, intercept label, name limit.
  char rule[16] = {};
  int64_t rule_length = 0;
  // One byte less than the buffer is offered, so the zeroed last byte keeps the value terminated.
  option_text("VALIDVARNAME", rule, sizeof rule - 1, &rule_length);
  const bool v6 = rule_length >= 2 && rule[1] == '6';
  int32_t msgcase = 0;
  if (host_get_option_flag("MSGCASE", -1, &msgcase) != 0) msgcase = 0;
  context->uppercase_names = msgcase != 0 || v6 || (rule_length >= 1 && (rule[0] == 'U' || rule[0] == 'u'));
  const char* intercept_label = nullptr;
  const int64_t intercept_label_length = catalogue_text_or_stop(372, 180, &intercept_label);
  const int32_t il = static_cast<int32_t>(std::min<int64_t>(intercept_label_length, kLabelLimit));
  // The upper bound of 256 also protects the name buffer: a name cut to this limit, plus the blank
  // added before legalizing, fits its 320 bytes.
  const int32_t limit_l = v6 ? 8 : std::clamp(context->host_name_length > 0 ? context->host_name_length
                                                                            : host_get_max_name_length(), 1, 256);

  // Entry counts of the layout.
  const SlopesLayout* layout = context->slopes_layout;
  const int32_t* kinds = layout ? layout->kinds : nullptr;
  const bool unequal = context->unequal_slopes != 0;
  int32_t k = d;
  int32_t skip = INT_MAX;
  if (!context->events_trials) {
    skip = response.reference();
    // A data-ordered response gets one intercept name per level only when
    // a BY group may order its levels otherwise (V8BY): without it every
    // group's levels come in the step's order, so no group has an intercept
    // of the step's last level and that column would always be missing.
    if (d > 1 && context->by_count > 0 && context->response_order == 'D' && context->v8by) {
      // Every level now gets an intercept name, so no level is stepped over and there are c
      // intercepts instead of c - 1.
      skip = INT_MAX;
      k = c;
    }
  }
  // Summed in 64 bits, so that the check against the 32-bit range below sees the true total before
  // it is narrowed.
  int64_t entries = 0;
  if (unequal) {
    const int32_t copies = std::max(d, 1);
    entries = copies;
    for (int32_t f = 0; f < spec->function_count; ++f) {
      const int32_t kind = kinds ? kinds[f] : 0;
      // Only kinds 2 and 6 repeat their columns per response function; without a kinds array every
      // function does. With 3 copies, two columns of kind 2 and one of kind 1, the total is 3 + 6
      // + 1 = 10.
      const bool one = kinds && !(kind == 2 || kind == 6);
      entries += static_cast<int64_t>(spec->functions[f].column_count) * (one ? 1 : copies);
    }
  } else {
    // The V6 layout numbers its intercepts and uses d even where k was raised to c. This sum must
    // match the branches below, since the arrays are sized by it.
    entries = (v6 ? std::max(d, 1) : (d == 1 ? 1 : k)) + static_cast<int64_t>(n);
  }
  if (entries > INT32_MAX) {
    host_log_printf("%1zThe model has more parameters than can be counted.");
    host_stop_procedure(kStopSetupFailure, 0);
  }
  MemoryPool* pool = procedure_pool(context);
  Builder out{context,
              static_cast<ParameterText*>(pool_alloc_or_stop(pool, checked_bytes(std::max<int64_t>(entries, 1), sizeof(ParameterText)), true)),
              static_cast<ParameterText*>(pool_alloc_or_stop(pool, checked_bytes(std::max<int64_t>(entries, 1), sizeof(ParameterText)), true))};
  int32_t intercepts = 0;
  int32_t uniqueness = 0;
  char name[kLabelLimit + 64];
  char label[kLabelLimit + 1];

  if (unequal) {
    const int32_t copies = std::max(d, 1);
    const int32_t reference = response.reference();
    // Maps a response function to its level by stepping over the reference: with reference 1,
    // functions 0 and 1 stand for levels 0 and 2.
    auto level_of = [&](int32_t j) { return j >= reference ? j + 1 : j; };
    // Adds `count` entries for one design column. The name comes from the column name and the
    // level; the label starts from the intercept text, the column label or, failing both, the
    // column name.
    auto add_copies = [&](const char* column_name, const char* column_label, int32_t kind, int32_t count,
                          bool intercept) {
      const int32_t name_length = static_cast<int32_t>(get_text_length(column_name));
      const char* base = column_name;
      int32_t base_length = name_length;
      if (intercept && !context->noint) {
        base = intercept_label;
        base_length = il;
      } else if (column_label != nullptr && column_label[0] != '\0') {
        base = column_label;
        base_length = static_cast<int32_t>(std::min<int64_t>(get_text_length(column_label), kLabelLimit));
      }
      for (int32_t j = 0; j < count; ++j) {
        int32_t level_length = 0;
        const char* level = response.text(level_of(j), &level_length);
        int32_t length;
        if (count == 1 || kind == 7 || kind == 8) {
          length = std::min(name_length, limit_l);
          std::memcpy(name, column_name, static_cast<size_t>(length));
        } else {
          length = format_bounded(name, sizeof name, "%.*s_%.*s", name_length, column_name, level_length, level);
          length = std::min(length, limit_l);
        }
        // The blank replaces the terminator, and from here on the name is valid only through
        // `length`. The later copy adds a new terminator.
        name[length] = ' ';
        if (length > 0) length = std::min(host_legalize_name(0, name, length + 1), limit_l);
        int32_t label_length;
        // Repeated columns need the level in their label to be told apart. The branches after this
        // one choose the label by slope kind, and then by whether the response is ordinal.
        if (count > 1 && level_length > 0) {
          label_length = level_label(label, base, base_length, response, level, level_length);
        } else if (kind == 1 || kind == 5) {
          label_length = format_bounded(label, sizeof label, "%.*s", base_length, base);
        } else if (kind == 3 || kind == 4 || kind == 7 || kind == 8) {
          const char* common = nullptr;
          int64_t common_length = 0;
          if (host_fetch_message_text(372, 1312, &common, &common_length) != 0) common_length = 0;
          label_length = format_bounded(label, sizeof label, "%.*s: %.*s", base_length, base,
                                        static_cast<int32_t>(common_length), common ? common : "");
        } else if (context->ordinal_response) {
          label_length = format_bounded(label, sizeof label, "%.*s", base_length, base);
        } else {
          label_length = level_label(label, base, base_length, response, level, level_length);
        }
        out.add_owned(name, length, label, label_length);
      }
    };
    // Records per function whether its slopes are shared: a blank for the kinds that have one set
    // per response function, '1' for those with a single set.
    if (kinds != nullptr && layout->equal_slopes != nullptr)
      for (int32_t f = 0; f < spec->function_count; ++f)
        layout->equal_slopes[f] = (kinds[f] == 2 || kinds[f] == 6) ? ' ' : '1';
    const char* intercept_name = spec->column_names ? spec->column_names[0] : "Intercept";
    add_copies(intercept_name, spec->column_labels ? spec->column_labels[0] : nullptr, 0, copies, true);
    intercepts = copies;
    for (int32_t f = 0; f < spec->function_count; ++f) {
      const DesignFunction& function = spec->functions[f];
      const int32_t kind = kinds ? kinds[f] : 0;
      const bool one = kinds && !(kind == 2 || kind == 6);
      for (int32_t j = 0; j < function.column_count; ++j) {
        const int32_t column = function.first_column + j + 1;  // entry 0 is the intercept column
        // Skipped columns leave the count below the allocated entries, so the parameter count is
        // later taken from the builder and not from `entries`.
        if (column > n || spec->column_names == nullptr) continue;
        add_copies(spec->column_names[column], spec->column_labels ? spec->column_labels[column] : nullptr, kind,
                   one ? 1 : copies, false);
      }
    }
    uniqueness = make_parameter_names_unique(context, out.names, out.count, limit_l);
  } else if (v6) {
    if (d <= 1) {
      out.add_owned("INTERCEP", 8, intercept_label, il);
      intercepts = 1;
    } else {
      const int32_t g = digits_of(d);
      for (int32_t i = 1; i <= d; ++i) {
        // The stem is cut by the digits of the largest number, not of the current one, so all
        // names share it. With d = 2 the names are "INTERCP1" and "INTERCP2"; with d = 12 they run
        // from "INTERC1" to "INTERC12".
        const int32_t length = format_bounded(name, sizeof name, "%.*s%d", std::max(8 - g, 0), "INTERCP", i);
        char number[16];
        const int32_t number_length = format_bounded(number, sizeof number, "%d", i);
        int32_t label_length = format_bounded(label, sizeof label, "%.*s %s", il, intercept_label, number);
        // Pads to the width of the longest number so the labels line up. With a 9-character
        // intercept text and d = 12 the width is 12, and number 1 gets one trailing blank.
        const int32_t padded = std::min(il + 1 + g, kLabelLimit);
        while (label_length < padded) label[label_length++] = ' ';
        label[label_length] = '\0';
        (void)number_length;
        out.add_owned(name, length, label, label_length);
      }
      intercepts = d;
    }
    // Entry 0 of the column names is still the intercept, because remove_intercept_function lowers
    // the column count without shifting the names. The slopes are therefore entries 1 to n.
    for (int32_t i = 0; i < n; ++i) out.add_column(spec, i + 1);
  } else {
    const char* word = context->uppercase_names ? "INTERCEPT" : "Intercept";
    if (d == 1) {
      int32_t label_length = format_bounded(label, sizeof label, "%.*s", il, intercept_label);
      if (!context->events_trials && !context->noint && response.count() > 1) {
        int32_t level_length = 0;
        // With a single response function the label shows the first level that is not the
        // reference: level 1 when the reference is level 0, else level 0.
        const char* level = response.text(response.reference() == 0 ? 1 : 0, &level_length);
        label_length = level_label(label, intercept_label, il, response, level, level_length);
      }
      out.add_owned(word, 9, label, label_length);
      intercepts = 1;
    } else {
      int32_t longest = 0;
      for (int32_t i = 0; i < k; ++i) {
        int32_t level_length = 0;
        // Steps over the reference level: with 4 levels and reference 1, i = 0, 1, 2 names levels
        // 0, 2, 3.
        const char* level = response.text(i >= skip ? i + 1 : i, &level_length);
        int32_t length = format_bounded(name, sizeof name, "%s_%.*s", word, level_length, level);
        longest = std::max(longest, length);
        length = std::min(length, limit_l);
        name[length] = ' ';
        length = std::min(host_legalize_name(0, name, length + 1), limit_l);
        const int32_t label_length = level_label(label, intercept_label, il, response, level, level_length);
        out.add_owned(name, length, label, label_length);
      }
      intercepts = k;
      // Cutting can make two names equal: with limit 12, "Intercept_Medium" and "Intercept_Mexico"
      // both become "Intercept_Me". `longest` is therefore measured before the cut. Only the
      // intercepts are in the array at this point.
      if (longest > limit_l) uniqueness = make_parameter_names_unique(context, out.names, out.count, limit_l);
    }
    for (int32_t i = 0; i < n; ++i) out.add_column(spec, i + 1);
  }

  context->intercept_count = intercepts;
  context->parameter_count = out.count;
  context->parameter_names = out.names;
  context->parameter_labels = out.labels;
  // These point into the arrays above and own nothing. When the model has no slopes they point
  // past the last filled entry, so compare the parameter and intercept counts before reading.
  context->first_slope_name = out.names + intercepts;
  context->first_slope_label = out.labels + intercepts;
  int32_t longest_name = 0, longest_label = 0, longest_variable_label = 0;
  for (int32_t i = 0; i < out.count; ++i) {
    longest_name = std::max<int32_t>(longest_name, static_cast<int32_t>(out.names[i].length));
    longest_label = std::max<int32_t>(longest_label, static_cast<int32_t>(out.labels[i].length));
  }
  // A CLASS variable counts toward the width only if the mask marks it as used; without a mask
  // none does. The other variables below count whenever they have a descriptor.
  for (int32_t v = 0; v < spec->class_count; ++v) {
    const ModelVariableInfo* info = spec->classes[v].descriptor;
    if (info && context->used_variable_mask && context->used_variable_mask[v])
      longest_variable_label = std::max(longest_variable_label, info->label_length);
  }
  for (int32_t v = 0; v < spec->other_count; ++v)
    if (const ModelVariableInfo* info = spec->others[v].descriptor)
      longest_variable_label = std::max(longest_variable_label, info->label_length);
  context->longest_parameter_name = longest_name;
  context->longest_parameter_label = longest_label;
  context->longest_variable_label = longest_variable_label;
  if (uniqueness == 1) spec->flags2 |= kSpecNamesSuffixed;
  // Running out of memory while suffixing does not stop the step: the message is issued and the
  // remaining names stay as they were.
  if (uniqueness == 2) host_issue_message(372, 1098);
  return 0;
}
