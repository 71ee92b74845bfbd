// Design column names and labels (see names.h).
//
// Each CLASS level and each effect column label becomes a node that knows
// how it reads inside a column name (prefix of the owner's name plus the
// level) and inside a column label ("Dose 10"). A design column is then the
// concatenation of its terms' parts in the function's order: constructed
// effects, crossed CLASS variables, nesting CLASS variables, and last the
// continuous variables, which share what is left of the N characters.
#include "module/model/names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/text.h"
#include "module/model/naming_support.h"
#include "module/model/post_parse.h"

namespace {

// The longest name, kept within the width of the name fields.
int32_t name_limit() {
  // The host's limit is forced into 1 to 32, so the loops and copies that use it as a width stay
  // inside a kNameField array and there is room for at least one character.
  const int32_t n = host_get_max_name_length();
  return std::clamp(n, 1, kNameField);
}

// Case-insensitive equality of the first n bytes of two texts.
bool names_match(const char* a, const char* b, int32_t n) {
  // The loop reads n bytes of both texts with no stop at a terminator or a shorter text, so
  // callers compare the lengths first, as export_class_column_info does with its test for 9.
  for (int32_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Gives the used length of a blank-padded field. These fields carry no terminator, so lengths are
// taken this way rather than with strlen.
int32_t trimmed(const char* field, int32_t width) {
  return static_cast<int32_t>(get_trimmed_length(field, width));
}

// Appends a counted text to a blank-padded field of which `used` characters
// are taken, cut at `limit`; gives the new used length.
int32_t append_field(char* field, int32_t used, int32_t limit, const char* text, int32_t length) {
  // A text longer than the room is cut between characters.
  const int32_t n = length <= limit - used ? length
                                           : static_cast<int32_t>(whole_characters(
                                                 std::string_view(text, static_cast<size_t>(length)),
                                                 static_cast<size_t>(std::max(0, limit - used))));
  // Bytes after the copied text are left alone. The field has to be blank beforehand for the
  // result to be blank-padded, and a full field or empty text returns `used` unchanged.
  if (n > 0) {
    std::memcpy(field + used, text, static_cast<size_t>(n));
    used += n;
  }
  return used;
}

// A label in its blank-padded field; one longer than the field is cut
// between characters.
void put_label(char* field, int32_t width, const char* text, int64_t length) {
  // A null text or a length of zero or less gives n = 0, which leaves a label of blanks.
  const int64_t n = text && length > 0 ? static_cast<int64_t>(whole_characters(
                                             std::string_view(text, static_cast<size_t>(length)), static_cast<size_t>(width)))
                                       : 0;
  put_padded_text(field, width, text, n);
}

// Left-justifies a field within `width` and blanks everything from a
// terminator on.
void justify_and_stop_at_terminator(char* field, int32_t width) {
  justify_text_in_field(field, width, 'l', nullptr, nullptr);
  for (int32_t i = 0; i < width; ++i)
    if (field[i] == '\0') {
      // Level texts can carry a terminator with leftovers behind it. Blanking from there to the
      // end keeps those bytes out of the trimmed length and so out of the names.
      std::memset(field + i, ' ', static_cast<size_t>(width - i));
      break;
    }
}

// The name prefix length P of a record.
int32_t prefix_length(const ClassInfoRecord& record, int32_t n) {
  int32_t p;
  // A CPREFIX= of zero or more is taken as given, including 0 for no prefix. The value -1 selects
  // the default worked out below.
  if (record.cprefix >= 0) {
    p = record.cprefix;
  } else {
    const int32_t m = record.name_cap > 0 ? std::min(n, record.name_cap) : n;
    // The default leaves room for the level: the format's width, but at least two characters. With
    // n = 32 and no format the prefix may take 32 - 2 = 30 characters, with a format of width 8 it
    // may take 24, and with a width of 40 it drops to 0.
    p = m - std::min(m, std::max(2, record.nfl));
  }
  // The prefix can't be longer than the name itself, so a record named "Dose" with 30 characters
  // allowed gets P = 4.
  if (p != 0) p = std::min(p, trimmed(record.name, kNameField));
  return p;
}

// Puts the record's label, a separator and a text together in a 256-character
// field, shortening the parts as the record's LPREFIX= asks when they do not fit.
void fit_label(const ClassInfoRecord& record, const char* text, int32_t text_width, char* out) {
  int32_t l = trimmed(record.label, kLabelField);
  // LPREFIX= cuts the label even when everything would fit; LPREFIX=0 removes it, and the
  // separator goes with it on the next step.
  if (record.lprefix >= 0) l = std::min(l, record.lprefix);
  const char* separator = record.sepnv != nullptr ? record.sepnv : " ";
  // Without a label there is no separator either, so the text doesn't begin with a stray blank.
  int32_t s = l == 0 ? 0 : (record.sepnv != nullptr ? record.sepnv_length : 1);
  int32_t t = trimmed(text, text_width);
  if (l + s + t > kLabelField) {
    if (record.lprefix < 0) {
      // With no LPREFIX= the field is shared in halves, and a part that needs less than its half
      // leaves the rest to the other. With a one-character separator, lengths 200 and 200 become
      // 128 and 127, label 100 with text 200 gives the text 155, and label 200 with text 100 gives
      // the label 155.
      if (t > 128 - s) {
        if (l > 128) {
          l = 128;
          t = 128 - s;
        } else {
          t = kLabelField - l - s;
        }
      } else if (l > 128) {
        l = kLabelField - t - s;
      }
    } else {
      // With LPREFIX= the parts shrink one character at a time, the longer first and both together
      // once they are level, with 8 as the floor. Label 150, separator 1 and text 120 exceed 256
      // by 15, so the label alone drops to 135. Two parts of 200 go down in step to 127 each.
      while (l + s + t > kLabelField) {
        if (l >= t) {
          if (l > 8) --l;
          if (t >= l && t > 8) --t;
        } else if (t > 8) {
          --t;
        }
        // The separator gives way only while it is longer than both other parts and above 8
        // characters.
        if (s > l && s > t && s > 8) --s;
        if (l <= 8 && t <= 8 && s <= 8) break;
      }
    }
  }
  // The parts kept end between characters.
  l = static_cast<int32_t>(whole_characters(std::string_view(record.label, static_cast<size_t>(trimmed(record.label, kLabelField))),
                                            static_cast<size_t>(std::max(l, 0))));
  // The whole separator is passed along with the wanted count, so the cut is judged on its real
  // characters. The same is done for the label and the text.
  s = static_cast<int32_t>(whole_characters(std::string_view(separator, static_cast<size_t>(
                                                                            record.sepnv != nullptr ? record.sepnv_length : 1)),
                                            static_cast<size_t>(std::max(s, 0))));
  t = static_cast<int32_t>(whole_characters(std::string_view(text, static_cast<size_t>(trimmed(text, text_width))),
                                            static_cast<size_t>(std::max(t, 0))));
  // The result is assembled aside because `out` may be the very field `text` points to, as in both
  // calls from make_valid_names; writing directly would overwrite the text before it was appended.
  char buffer[kLabelField];
  std::memset(buffer, ' ', sizeof buffer);
  int32_t used = append_field(buffer, 0, kLabelField, record.label, l);
  used = append_field(buffer, used, kLabelField, separator, s);
  append_field(buffer, used, kLabelField, text, t);
  std::memcpy(out, buffer, sizeof buffer);
}

// Tells whether numeric texts may be turned into name characters. An option that can't be read or
// is shorter than three characters counts as permission; only a value beginning with ANY, in
// either case, refuses it.
bool rewriting_allowed() {
  char value[8];
  int64_t length = 0;
  if (host_get_option_text("VALIDVARNAME", -1, value, sizeof value, &length) != 0) return true;
  if (length < 3) return true;
  return !(std::toupper(static_cast<unsigned char>(value[0])) == 'A' &&
           std::toupper(static_cast<unsigned char>(value[1])) == 'N' &&
           std::toupper(static_cast<unsigned char>(value[2])) == 'Y');
}

// Formats a level tag into a blank-padded field.
void put_tag(char* field, int32_t width, const char* format, const char* word, int32_t number) {
  char text[kLabelField];
  // The returned count is already cut to what `text` holds, so it can serve as the length of the
  // padded copy.
  const int32_t n = format_bounded(text, sizeof text, format, word, number);
  put_padded_text(field, width, text, n);
}

}  // namespace

void rewrite_numeric_name(char* text, int32_t length) {
  const int32_t n = trimmed(text, length);
  // A leading E marks an ordinary word such as "E10", which is left as it stands, as is a blank
  // field.
  if (n == 0 || text[0] == 'E') return;
  static constexpr char kNumeric[] = "1234567890.-+E";
  // One character outside the set leaves the entire text unchanged, including a lowercase e or an
  // inner blank. The separate test for a zero byte is needed because strchr also finds the
  // terminator of kNumeric.
  for (int32_t i = 0; i < n; ++i)
    if (std::strchr(kNumeric, text[i]) == nullptr || text[i] == '\0') return;
  // The option is looked up after the text has qualified, so texts that need no rewriting cost no
  // call to the host.
  if (!rewriting_allowed()) return;
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || c == '_') continue;
    // Digits and E were kept above, so this turns "-1.5" into "N1D5" and "1E-5" into "1EN5". The
    // length doesn't change, which lets the rewriting happen in place.
    text[i] = c == '+' ? 'P' : c == '-' ? 'N' : c == '.' ? 'D' : '_';
  }
}

ClassInfoRecord* alloc_name_records(int32_t count, MemoryPool* pool) {
  if (count <= 0) return nullptr;
  // The zeroed memory matters: it leaves `nodes` and `sepnv` null and `name_cap` and `nfl` at 0,
  // which the naming code reads as no nodes, a blank separator, no cap and no format.
  auto* records = static_cast<ClassInfoRecord*>(
      pool_alloc(pool, checked_bytes(count, sizeof(ClassInfoRecord)), kPoolRememberZeroed));
  if (records == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    ClassInfoRecord& r = records[i];
    std::memset(r.name, ' ', sizeof r.name);
    std::memset(r.second, ' ', sizeof r.second);
    std::memset(r.work, ' ', sizeof r.work);
    std::memset(r.label, ' ', sizeof r.label);
    // Zero would mean a prefix of no characters, so "not given" has to be set explicitly after the
    // zeroed allocation.
    r.cprefix = -1;
    r.lprefix = -1;
  }
  return records;
}

// Finishes the nodes in place and must run once per record, before make_crossed_names reads them.
// A second run would put the record's label in front again, turning "Dose 10" into "Dose Dose 10".
void make_valid_names(ClassInfoRecord* records, int32_t count) {
  const int32_t n = name_limit();
  for (int32_t r = 0; r < count; ++r) {
    ClassInfoRecord& record = records[r];
    const int32_t p = prefix_length(record, n);
    for (ClassLevelNode* node = record.nodes; node != nullptr; node = node->next) {
      fit_label(record, node->label, kLabelField, node->label);
      fit_label(record, node->column_label, kLabelField, node->column_label);
      // The column name is cleaned up here but gets no prefix; make_crossed_names adds that when
      // it joins the terms. The valid name built below does include its prefix.
      justify_and_stop_at_terminator(node->column_name, n);
      rewrite_numeric_name(node->column_name, n);

      char value[kNameField];
      // The value comes from class_text rather than column_name, so a level named by a tag such as
      // POLY1 still gets a valid name from its own text. Working on a copy leaves class_text as it
      // was.
      std::memcpy(value, node->class_text, sizeof value);
      justify_and_stop_at_terminator(value, n);
      rewrite_numeric_name(value, n);
      char valid[kNameField];
      std::memset(valid, ' ', sizeof valid);
      // For a record "Dose" and the level "-1.5" the parts are "Dose" and "N1D5", giving
      // "DoseN1D5". When they don't fit in n characters the value loses its end, since the prefix
      // goes in first.
      int32_t used = append_field(valid, 0, n, record.name, std::min(p, trimmed(record.name, kNameField)));
      append_field(valid, used, n, value, trimmed(value, n));
      // The host gets the joined text, not the parts, because whether a character is allowed
      // depends on where it stands in the name.
      host_legalize_name(0, valid, n);
      std::memcpy(node->valid_name, valid, sizeof valid);
    }
  }
}

// Class parts and continuous parts are gathered in separate fields and joined at the end. Levels
// "1" of A and "2" of B crossed with x give the name "A1B2x" and the label "A 1 * B 2 * x". The
// nodes must have been through make_valid_names.
void make_crossed_names(ColumnInfo* columns, int32_t count) {
  const int32_t n = name_limit();
  for (int32_t c = 0; c < count; ++c) {
    ColumnInfo& column = columns[c];
    const char* separator = column.sepint != nullptr ? column.sepint : " * ";
    // sepint_length counts one more than the separator's characters, hence the subtraction; the
    // default " * " has three.
    const int32_t separator_length = column.sepint != nullptr ? column.sepint_length - 1 : 3;
    char class_name[kNameField], continuous_name[kNameField];
    char class_label[kLabelField], continuous_label[kLabelField];
    std::memset(class_name, ' ', sizeof class_name);
    std::memset(continuous_name, ' ', sizeof continuous_name);
    std::memset(class_label, ' ', sizeof class_label);
    std::memset(continuous_label, ' ', sizeof continuous_label);
    int32_t class_name_used = 0, continuous_name_used = 0, class_label_used = 0, continuous_label_used = 0;

    auto append_label = [&](char* part, int32_t& used, const char* text, int32_t length) {
      // The separator goes in only between two parts that have text, so an empty label leaves no
      // doubled or leading separator.
      if (used > 0 && length > 0) used = append_field(part, used, kLabelField, separator, separator_length);
      used = append_field(part, used, kLabelField, text, length);
    };

    for (int32_t k = 0; k < column.nways; ++k) {
      const ClassLevelNode* node = column.terms ? column.terms[k] : nullptr;
      // A term without a node adds nothing to name or label; the column is then built from the
      // terms it does have.
      if (node == nullptr) continue;
      const char* label_text;
      // Terms before crossed_count are effects and crossed variables. They use the column form,
      // which may be a tag, with the prefix added here. The nesting terms after them use the
      // level's own text through valid_name and label, where the prefix is already in place.
      if (k < column.crossed_count) {
        const ClassInfoRecord& owner = *node->owner;
        char term[kNameField];
        std::memset(term, ' ', sizeof term);
        int32_t used = append_field(term, 0, n, owner.name,
                                    std::min(prefix_length(owner, n), trimmed(owner.name, kNameField)));
        used = append_field(term, used, n, node->column_name, trimmed(node->column_name, n));
        class_name_used = append_field(class_name, class_name_used, n, term, used);
        label_text = node->column_label;
      } else {
        class_name_used = append_field(class_name, class_name_used, n, node->valid_name, trimmed(node->valid_name, n));
        label_text = node->label;
      }
      append_label(class_label, class_label_used, label_text, trimmed(label_text, kLabelField));
    }

    for (int32_t i = 0; i < column.nquant; ++i) {
      const NameLabelPair* pair = column.continuous[i];
      // Holds back one character for each continuous variable still to come, so an early long name
      // can't crowd out the later ones. With n = 32, 20 characters taken by class terms and three
      // names of 10, the shares are 10, 1 and 1. Once the class terms fill the name, b is zero or
      // less and nothing is added.
      const int32_t b = n - (class_name_used + continuous_name_used) - (column.nquant - 1 - i);
      if (b > 0)
        continuous_name_used = append_field(continuous_name, continuous_name_used, n, pair->name,
                                            std::min(b, trimmed(pair->name, kNameField)));
      const char* text = pair->label;
      int32_t length = trimmed(pair->label, kLabelField);
      // An unlabelled variable is represented by its name when the label has other parts to tell
      // it from. A continuous variable that stands alone keeps a blank label.
      if (length == 0 && (column.nquant > 1 || column.nways > 0)) {
        text = pair->name;
        length = trimmed(pair->name, kNameField);
      }
      append_label(continuous_label, continuous_label_used, text, length);
    }

    std::memset(column.name, ' ', sizeof column.name);
    int32_t used = append_field(column.name, 0, n, class_name, class_name_used);
    append_field(column.name, used, n, continuous_name, continuous_name_used);
    std::memset(column.label, ' ', sizeof column.label);
    used = append_field(column.label, 0, kLabelField, class_label, class_label_used);
    // This separator joins the two halves, so it is left out when either is empty.
    if (class_label_used > 0 && continuous_label_used > 0)
      used = append_field(column.label, used, kLabelField, separator, separator_length);
    append_field(column.label, used, kLabelField, continuous_label, continuous_label_used);
  }
}

// Builds everything temporary in a private pool: records and nodes first, then the columns that
// point to them, then the finished texts, which are copied to memory of the design before the pool
// goes.
int32_t export_class_column_info(DesignObject* design) {
  DesignSpec* spec = design->spec;
  const int32_t n = name_limit();
  MemoryPool* pool = create_pool_or_stop(0);
  auto take = [&](int64_t count, int64_t size) {
    // At least one element is requested, so a count of zero still yields a usable pointer. The
    // zeroing leaves unset terms, separators and counts at null or 0, which make_crossed_names
    // relies on.
    return pool_alloc_or_stop(pool, checked_bytes(std::max<int64_t>(count, 1), size), true);
  };

  // Step 0 and 1: records of the effects, then of the CLASS variables.
  const int32_t e_count = spec->effect_count;
  const int32_t c_count = spec->class_count;
  // Effects and CLASS variables share one array: effect e is at index e and CLASS variable v at
  // e_count + v. The column terms below depend on this layout.
  ClassInfoRecord* records = alloc_name_records(e_count + c_count, pool);
  // A null result is normal when there are no effects and no CLASS variables, so it counts as a
  // failure only for a positive total.
  if (records == nullptr && e_count + c_count > 0) {
    host_report_alloc_failure(static_cast<int64_t>(e_count + c_count) * static_cast<int64_t>(sizeof(ClassInfoRecord)));
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  auto make_nodes = [&](ClassInfoRecord& record, int32_t count) {
    if (count <= 0) return;
    auto* nodes = static_cast<ClassLevelNode*>(take(count, sizeof(ClassLevelNode)));
    for (int32_t i = 0; i < count; ++i) {
      ClassLevelNode& node = nodes[i];
      // The nodes are one array and also a linked list. make_valid_names follows the links, while
      // the column terms are found by index, so the two orders must stay the same.
      node.next = i + 1 < count ? &nodes[i + 1] : nullptr;
      node.owner = &record;
      std::memset(node.class_text, ' ', sizeof node.class_text);
      std::memset(node.label, ' ', sizeof node.label);
      std::memset(node.column_name, ' ', sizeof node.column_name);
      std::memset(node.column_label, ' ', sizeof node.column_label);
      std::memset(node.valid_name, ' ', sizeof node.valid_name);
    }
    record.nodes = nodes;
  };

  for (int32_t e = 0; e < e_count; ++e) {
    const DesignEffect& effect = spec->effects[e];
    ClassInfoRecord& record = records[e];
    put_padded_text(record.name, kNameField, effect.name, effect.name ? effect.name_length : 0);
    put_label(record.label, kLabelField, effect.name, effect.name ? effect.name_length : 0);
    make_nodes(record, effect.column_count);
    ClassLevelNode* node = record.nodes;
    // The list has exactly column_count nodes, so `node` is not null inside the loop. A missing
    // label gives a blank text of length 0.
    for (int32_t i = 0; i < effect.column_count; ++i, node = node->next) {
      const char* text = effect.labels ? effect.labels[i] : nullptr;
      const int32_t length = text && effect.label_lengths ? effect.label_lengths[i] : 0;
      put_padded_text(node->class_text, kNameField, text, length);
      put_label(node->label, kLabelField, text, length);
      std::memcpy(node->column_name, node->class_text, kNameField);
      std::memcpy(node->column_label, node->label, kLabelField);
    }
  }

  for (int32_t v = 0; v < c_count; ++v) {
    const DesignVariable& variable = spec->classes[v];
    ClassInfoRecord& record = records[e_count + v];
    // A variable without levels keeps its null node list, and a term that refers to it comes out
    // null further down.
    if (variable.level_count <= 0) continue;
    const ModelVariableInfo* info = variable.descriptor;
    put_padded_text(record.name, kNameField, variable_name(&variable), variable_name_length(&variable));
    // A label of nothing but blanks is treated as missing, and the variable's name takes its place
    // in front of the levels.
    if (info && info->label && info->label_length > 0 && get_trimmed_length(info->label, info->label_length) > 0)
      put_label(record.label, kLabelField, info->label, info->label_length);
    else
      put_label(record.label, kLabelField, variable_name(&variable), variable_name_length(&variable));
    // The format's width decides how much of the name prefix_length keeps back for the level.
    record.nfl = info && info->has_format ? info->format_width : 0;
    record.cprefix = variable.cprefix;
    record.lprefix = variable.lprefix;
    make_nodes(record, variable.level_count);
    const char* tag = level_tag_word(variable.param);
    ClassLevelNode* node = record.nodes;
    for (int32_t k = 0; k < variable.level_count; ++k, node = node->next) {
      const char* text = variable.level_texts ? variable.level_texts[k] : nullptr;
      // The formatted width wins over the text's own length when it is known, because a formatted
      // level may be padded to that width.
      const int32_t width = text ? (variable.formatted_width > 0 ? variable.formatted_width
                                                                 : static_cast<int32_t>(get_text_length(text)))
                                 : 0;
      put_padded_text(node->class_text, kNameField, text, width);
      put_label(node->label, kLabelField, text, width);
      // For codings with a tag word, the column is known by the tag and its number counted from 1,
      // such as "POLY1" in names and "POLY 1" in labels. class_text and label keep the level's own
      // text, which nesting terms use.
      if (tag != nullptr) {
        put_tag(node->column_name, kNameField, "%s%d", tag, k + 1);
        put_tag(node->column_label, kLabelField, "%s %d", tag, k + 1);
      } else {
        std::memcpy(node->column_name, node->class_text, kNameField);
        std::memcpy(node->column_label, node->label, kLabelField);
      }
    }
  }

  // Name/label pairs of the continuous variables.
  auto* pairs = static_cast<NameLabelPair*>(take(spec->other_count, sizeof(NameLabelPair)));
  for (int32_t i = 0; i < spec->other_count; ++i) {
    const DesignVariable& variable = spec->others[i];
    put_padded_text(pairs[i].name, kNameField, variable_name(&variable), variable_name_length(&variable));
    const ModelVariableInfo* info = variable.descriptor;
    put_label(pairs[i].label, kLabelField, info ? info->label : nullptr, info && info->label ? info->label_length : 0);
  }

  // Column records of every design function.
  const int32_t total = spec->total_columns;
  auto* columns = static_cast<ColumnInfo*>(take(total, sizeof(ColumnInfo)));
  // Remembers which function each column belongs to; -1 marks a column that no function claims,
  // which ends up with an empty name and label unless it is the intercept.
  std::vector<int32_t> owner(static_cast<size_t>(std::max(total, 0)), -1);
  for (int32_t f = 0; f < spec->function_count; ++f) {
    const DesignFunction& function = spec->functions[f];
    const int32_t nways = function.effect_count + function.crossed_count + function.nesting_count;
    // This is the stride between rows of the column table. It may be larger than the number of
    // terms, so the row address must use it and not nways.
    const int32_t width = function.column_row_width > 0 ? function.column_row_width : nways;
    NameLabelPair** quants = nullptr;
    if (function.continuous_count > 0) {
      quants = static_cast<NameLabelPair**>(take(function.continuous_count, sizeof(NameLabelPair*)));
      // The pointer list is built once per function and shared by its columns, which differ in
      // their levels but not in their continuous variables.
      for (int32_t i = 0; i < function.continuous_count; ++i) quants[i] = &pairs[function.continuous[i]];
    }
    for (int32_t j = 0; j < function.column_count; ++j) {
      const int32_t c = function.first_column + j;
      if (c < 0 || c >= total) continue;
      ColumnInfo& column = columns[c];
      owner[static_cast<size_t>(c)] = f;
      std::memset(column.name, ' ', sizeof column.name);
      std::memset(column.label, ' ', sizeof column.label);
      column.nways = nways;
      column.nquant = function.continuous_count;
      // Marks where the nesting variables begin among the terms; make_crossed_names chooses
      // between the two forms of a level by it.
      column.crossed_count = function.effect_count + function.crossed_count;
      column.continuous = quants;
      if (nways == 0) continue;
      column.terms = static_cast<ClassLevelNode**>(take(nways, sizeof(ClassLevelNode*)));
      const int32_t* row = function.column_table ? function.column_table + static_cast<int64_t>(j) * width : nullptr;
      if (row == nullptr) continue;  // no table: the column keeps blank terms
      // The nodes of a record are consecutive, one per column label or level.
      auto nth = [](const ClassInfoRecord& record, int32_t node_count, int32_t index) -> ClassLevelNode* {
        // An index outside the record's nodes gives null, which make_crossed_names skips, instead
        // of a pointer past the array.
        return record.nodes != nullptr && index >= 0 && index < node_count ? record.nodes + index : nullptr;
      };
      // k runs on through all three loops, so the entries of the row must be in the order effects,
      // crossed, nesting. For one effect and two crossed variables the first nesting entry is
      // row[3].
      int32_t k = 0;
      for (int32_t i = 0; i < function.effect_count; ++i, ++k) {
        const int32_t e = function.effects[i];
        column.terms[k] = nth(records[e], spec->effects[e].column_count, row[k]);
      }
      for (int32_t i = 0; i < function.crossed_count; ++i, ++k) {
        const int32_t v = function.crossed[i];
        column.terms[k] = nth(records[e_count + v], spec->classes[v].level_count, row[k]);
      }
      for (int32_t i = 0; i < function.nesting_count; ++i, ++k) {
        const int32_t v = function.nesting[i];
        column.terms[k] = nth(records[e_count + v], spec->classes[v].level_count, row[k]);
      }
    }
  }

  // Step 2 and 3.
  for (int32_t r = 0; r < e_count + c_count; ++r) make_valid_names(&records[r], 1);
  make_crossed_names(columns, total);

  // Step 4: the specification's arrays.
  spec->column_names = nullptr;
  spec->column_labels = nullptr;
  if (total > 0) {
    // The pointer arrays aren't zeroed; the loop below fills every entry from 0 to total - 1.
    spec->column_names = static_cast<char**>(design_alloc(design, checked_bytes(total, sizeof(char*)), false));
    spec->column_labels = static_cast<char**>(design_alloc(design, checked_bytes(total, sizeof(char*)), false));
  }
  const bool intercept = has_intercept_function(spec);
  for (int32_t c = 0; c < total; ++c) {
    const char* source = columns[c].name;
    int32_t length = trimmed(source, n);
    // The first column of a model with an intercept function is named outright, whatever its terms
    // gave.
    if (c == 0 && intercept) {
      source = "Intercept";
      length = 9;
    } else if (length == 9 && names_match(source, "INTERCEPT", 9) && owner[static_cast<size_t>(c)] >= 0) {
      // A variable named "intercept" keeps its effect's distinct name
      // ("intercept2"), so that no column is named as the intercept is.
      const char* own = spec->functions[owner[static_cast<size_t>(c)]].name;
      const int32_t own_length = own != nullptr ? static_cast<int32_t>(std::strlen(own)) : 0;
      // The function's own name is used only if it fits within n characters and isn't itself
      // "intercept" in some mix of cases; otherwise the column keeps the name it had.
      if (own_length > 0 && own_length <= n && !(own_length == 9 && names_match(own, "INTERCEPT", 9))) {
        source = own;
        length = own_length;
      }
    }
    // One spare byte lets the legal form of a name gain a leading underscore.
    char* name = static_cast<char*>(design_alloc(design, length + 2, false));
    std::memcpy(name, source, static_cast<size_t>(length));
    // The blank gives the host one more position to fill. "1abc" takes 6 bytes: 4 characters, the
    // blank and the terminator, so "_1abc" still fits. A name already n long that grows by one is
    // cut back to n. An empty name skips the host call and stays empty.
    name[length] = ' ';
    if (length > 0) length = std::min(host_legalize_name(0, name, length + 1), n);
    name[length] = '\0';
    spec->column_names[c] = name;

    // The intercept's label repeats its finished name, so this must follow the legalizing step
    // above.
    const char* label_source = c == 0 && intercept ? name : columns[c].label;
    const int32_t label_length = c == 0 && intercept ? length : trimmed(columns[c].label, kLabelField);
    char* label = static_cast<char*>(design_alloc(design, label_length + 1, false));
    std::memcpy(label, label_source, static_cast<size_t>(label_length));
    label[label_length] = '\0';
    spec->column_labels[c] = label;
    // The maxima start from what the specification already holds and can only grow here. Both
    // count characters without the terminator.
    spec->longest_column_name = std::max(spec->longest_column_name, length);
    spec->longest_column_label = std::max(spec->longest_column_label, label_length);
  }
  // Records, nodes and columns disappear here. The specification keeps no pointer into them,
  // because names and labels were copied to design memory.
  host_destroy_pool(pool);
  return 0;
}
