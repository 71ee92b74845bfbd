// Column labels of collection, spline and lag effects (see labels.h).
//
// A CLASS variable names every level, or under full-rank coding only the
// levels that its coded columns stand for: all but the reference level for
// the EFFECT, REFERENCE and ORDINAL codings, the first n - 1 positions for
// the others. Orthogonal and polynomial codings name a level by its tag
// ("OPOLY3"); the others by the formatted value without trailing blanks.
#include "module/model/labels.h"

#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/model/naming_support.h"
#include "module/model/spline_options.h"

namespace {

struct LabelSink {
  DesignObject* design;
  DesignEffect* effect;
  int32_t next = 0;

  // Stores one label made of an optional prefix ("name:") and a text.
  void add(const char* prefix, int32_t prefix_length, const char* text, int32_t text_length) {
    if (next >= effect->column_count) return;  // more names than columns: keep within the arrays
    const int32_t length = prefix_length + text_length;
    char* label = nullptr;
    if (length > 0) {
      label = static_cast<char*>(design_alloc(design, length + 1, false));
      if (prefix_length) std::memcpy(label, prefix, static_cast<size_t>(prefix_length));
      if (text_length) std::memcpy(label + prefix_length, text, static_cast<size_t>(text_length));
      label[length] = '\0';
    }
    effect->labels[next] = label;
    effect->label_lengths[next] = length;
    if (length > effect->longest_label) effect->longest_label = length;
    ++next;
  }
};

// "name:" of a variable (the name cut at 64 characters) into prefix; gives
// its length.
int32_t name_prefix(const DesignVariable& v, char (&prefix)[64 + 2]) {
  const int32_t name_length = variable_name_length(&v);
  const int32_t kept = name_length < 64 ? name_length : 64;
  std::memcpy(prefix, variable_name(&v), static_cast<size_t>(kept));
  prefix[kept] = ':';
  return kept + 1;
}

// The levels a CLASS variable names, in level order; `with_name` puts
// "name:" in front of each.
void add_class_levels(LabelSink& sink, const DesignVariable& v, bool full_rank, bool with_name) {
  const int32_t n = v.level_count;
  const int32_t named = full_rank ? n - 1 : n;
  if (named <= 0) return;
  char prefix[64 + 2];
  const int32_t prefix_length = with_name ? name_prefix(v, prefix) : 0;
  const char* tag = level_tag_word(v.param);
  for (int32_t position = 0; position < named; ++position) {
    const int32_t level = full_rank ? coded_column_level(&v, position) : position;
    if (tag != nullptr) {
      char text[24];
      const int32_t length = format_bounded(text, sizeof text, "%s%d", tag, level + 1);
      sink.add(prefix, prefix_length, text, length);
    } else {
      const char* value = v.level_texts ? v.level_texts[level] : nullptr;
      const int32_t length =
          value ? static_cast<int32_t>(get_trimmed_length(value, v.formatted_width > 0 ? v.formatted_width
                                                                                       : get_text_length(value)))
                : 0;
      sink.add(prefix, prefix_length, value, length);
    }
  }
}

}  // namespace

void make_effect_column_labels(DesignObject* design, DesignEffect* effect) {
  if (effect == nullptr || effect->labels != nullptr) return;
  const int32_t columns = effect->column_count;
  if (columns > 0) {
    effect->labels = static_cast<char**>(design_alloc(design, checked_bytes(columns, sizeof(char*)), true));
    effect->label_lengths = static_cast<int32_t*>(design_alloc(design, checked_bytes(columns, sizeof(int32_t)), true));
  }
  const DesignSpec* spec = design->spec;
  const bool full_rank = (spec->flags & kSpecFullRank) != 0;
  LabelSink sink{design, effect};
  switch (effect->kind) {
    case kEffectCollection: {
      effect->longest_label = 0;
      if (columns <= 0) return;
      for (int32_t i = 0; i < effect->continuous_count; ++i) {
        const DesignVariable& v = spec->others[effect->continuous[i]];
        sink.add(nullptr, 0, variable_name(&v), variable_name_length(&v));
      }
      for (int32_t i = 0; i < effect->class_count; ++i)
        add_class_levels(sink, spec->classes[effect->classes[i]], full_rank, true);
      return;
    }
    case kEffectSpline: {
      effect->longest_label = 0;
      const SplineOptions* options = effect->spline;
      if (columns <= 0 || options == nullptr || options->split) return;
      const bool several = effect->continuous_count > 1;
      for (int32_t i = 0; i < effect->continuous_count; ++i) {
        const DesignVariable& v = spec->others[effect->continuous[i]];
        char prefix[64 + 2];
        const int32_t prefix_length = several ? name_prefix(v, prefix) : 0;
        for (int32_t k = 1; k <= options->basis_per_variable; ++k) {
          char text[16];
          const int32_t length = format_bounded(text, sizeof text, "%d", k);
          sink.add(prefix, prefix_length, text, length);
        }
      }
      return;
    }
    case kEffectLag: {
      effect->longest_label = 0;
      if (columns <= 0 || effect->lag == nullptr) return;
      add_class_levels(sink, spec->classes[effect->lag->lagged], full_rank, false);
      return;
    }
    default:  // multimember and polynomial: labelled elsewhere, or empty
      return;
  }
}

void build_effect_column_names(DesignObject* design, int32_t count, const int32_t* indexes) {
  DesignSpec* spec = design->spec;
  if (count == 0) {
    for (int32_t i = 0; i < spec->effect_count; ++i) make_effect_column_labels(design, &spec->effects[i]);
    return;
  }
  for (int32_t i = 0; i < count; ++i) make_effect_column_labels(design, &spec->effects[indexes[i]]);
}
