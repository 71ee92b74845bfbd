// The tables of the ODDSRATIO statements for the fit just reported. For
// each statement the variables that share a model effect with its variable
// (the setting variables) take their AT values or their defaults (all levels
// of a CLASS variable, the mean of a continuous one); for every combination
// of those values the variable's comparisons (pairs of levels, or units) are
// formed as the difference of two design rows, whose linear combination of
// the estimates is the log odds ratio. Wald limits come from its variance,
// profile-likelihood limits from the profile search of the same contrast.
// The rows of all statements go into one Wald and one profile-likelihood
// table in the group "ORStmtGroup"; a row whose label repeats a row already
// written to the table is dropped.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "module/frame/arithmetic_fault.h"
#include "module/frame/message_word.h"
#include "module/frame/oddsratio_requests.h"
#include "module/model/design_records.h"
#include "module/model/design_row.h"
#include "module/model/effect_term.h"
#include "module/numeric/expow.h"
#include "module/numeric/normal.h"
#include "module/oddsratios/oddsratios.h"
#include "module/conditional/optimizer.h"
#include "module/oddsratios/profile.h"
#include "module/oddsratios/units.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/report/report_fields.h"
#include "module/data/pass_fields.h"
#include "module/data/response_levels.h"
#include "module/fit/prediction.h"
#include "module/hypotheses/hypothesis_fields.h"
#include "module/model/design_object.h"

using namespace report;

namespace {

constexpr double kOddsBound = 354.891356446692;

// .A: a comparison that the model does not estimate.
double missing_a() { return std::bit_cast<double>(0xFFFFBE0000000000ull); }
constexpr double kDisplayCap = 1.3407807929942596e154;

// Text of a catalogue message whose arguments are all counted texts (%*s).
std::string catalogue_format(int32_t number, std::initializer_list<std::string> args) {
  const char* text = nullptr;
  const int64_t length = catalogue_text_or_stop(372, number, &text);
  std::string out;
  auto arg = args.begin();
  for (int64_t i = 0; i < length; ++i) {
    if (text[i] == '%' && i + 2 < length && text[i + 1] == '*' && text[i + 2] == 's') {
      if (arg != args.end()) out += *arg++;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string format_g(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

std::string trimmed(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return std::string(s.substr(a, b - a));
}

// A variable as the model shows it: a variable named "intercept" by its
// distinct name (intercept2), as its effect and parameters are named.
std::string variable_name(const DesignVariable& v) {
  if (!v.descriptor) return std::string();
  return model_variable_name(trimmed(std::string_view(v.descriptor->name, static_cast<size_t>(v.descriptor->name_length))));
}

// Whether a comparison over the design columns gives the same odds ratio
// for every response function: it may touch only columns whose slopes the
// response functions share. A generalized logit model without EQUALSLOPES
// has no shared columns.
// A shared slope given by UNEQUALSLOPES= values is the same for every
// response function only when its multipliers are all equal.
bool check_or_contrast_validity(const ProcedureContext* c, const double* difference, const char* shared,
                                const double* const* multipliers, int32_t columns) {
  if (c->slopes_layout == nullptr) return false;
  for (int32_t j = 0; j < columns; ++j) {
    if (difference[j] == 0) continue;
    if (!shared[j]) return false;
    if (const double* m = multipliers[j])
      for (int32_t i = 1; i < c->intercept_count; ++i)
        if (m[i] != m[0]) return false;
  }
  return true;
}

// Why a row is not estimable, for the table's footnote: the fit does not
// determine the comparison, or it involves no parameter of a conditional
// model.
enum : int32_t { kUndetermined = 1, kConditionedAway = 2 };

struct Row {
  std::string variable, comparison, response, settings, label, effect, display, key, cluster;
  std::string cluster_title;  // the names of the cluster variables of the row's settings
  std::string group;          // the label the plot groups the statement's rows under, when grouped
  double values[8];  // OddsRatioEst, LowerCL, UpperCL, ORGroup, Unit, LowerCLDisplay, UpperCLDisplay, OddsRatioEstDisplay
  double pvalue;
  std::string not_estimable;  // the NOTE saying why, given when the row is kept
  int32_t not_estimable_kind = 0;  // kUndetermined or kConditionedAway when not estimable
  // Why a profile limit is missing, counted in the table's WARNING when the row is kept.
  ProfileOutcome lower_outcome = ProfileOutcome::kFound, upper_outcome = ProfileOutcome::kFound;
  OddsRatioRequest* request = nullptr;  // the statement of the row
};

// A row's label is held cut where it is shown: a table column holds 32767
// bytes, a row label of the odds-ratio plot 256. Each cut is said once for
// its statement (its bit of the request's label_cut_noted).
void note_cut_label(const Row& row, const std::string& text, uint8_t bit) {
  if (row.request == nullptr || (row.request->label_cut_noted & bit)) return;
  row.request->label_cut_noted |= bit;
  const std::string shown = cut_for_message(text);
  if (bit == 1) host_issue_message(372, 5721, message_length(shown), shown.c_str(), "ODDSRATIO");
  else host_issue_message(372, 5722, message_length(shown), shown.c_str());
}

int32_t class_variable_of(const DesignFunction& fn, int32_t q) {
  return q < fn.crossed_count ? fn.crossed[q] : fn.nesting[q - fn.crossed_count];
}

// The statement's variable: kind 1 continuous (index into others), 2 CLASS
// (index into classes), 3 a multimember effect (index into effects), 0 not
// a model variable.
struct Subject {
  int32_t kind = 0;
  int32_t index = -1;
};

Subject locate(const ProcedureContext* c, const OddsRatioRequest* r) {
  const DesignSpec* s = working_spec(c);
  if (r->effect_index >= 0) {
    if (r->effect_index < s->effect_count) return {3, r->effect_index};
    return {};
  }
  for (int32_t j = 0; j < s->other_count; ++j)
    if (s->others[j].descriptor && s->others[j].descriptor->number == r->subject) return {1, j};
  for (int32_t j = 0; j < s->class_count; ++j)
    if (j != c->response_index && s->classes[j].descriptor && s->classes[j].descriptor->number == r->subject) return {2, j};
  return {};
}

// Constructed effects whose variables count as members for the odds
// ratios: collections, splines and polynomials.
bool holds_members(const DesignEffect& e) {
  return e.kind == kEffectCollection || e.kind == kEffectSpline || e.kind == kEffectPolynomial;
}
// Constructed effects whose columns are functions of several values of
// their variables together (a collection's members enter one by one).
bool shapes_members(const DesignEffect& e) { return e.kind == kEffectSpline || e.kind == kEffectPolynomial; }

// Whether a design function holds the variable among its own variables or
// the members of its constructed effects, or holds the named effect.
bool function_contains(const DesignSpec* spec, const DesignFunction& fn, const Subject& v) {
  if (v.kind == 1) {
    for (int32_t q = 0; q < fn.continuous_count; ++q)
      if (fn.continuous[q] == v.index) return true;
  } else if (v.kind == 2) {
    for (int32_t q = 0; q < fn.class_count; ++q)
      if (class_variable_of(fn, q) == v.index) return true;
  }
  for (int32_t k = 0; k < fn.effect_count && spec->effects != nullptr; ++k) {
    const DesignEffect& e = spec->effects[fn.effects[k]];
    if (v.kind == 3 && fn.effects[k] == v.index) return true;
    if (!holds_members(e)) continue;
    const int32_t count = v.kind == 1 ? e.continuous_count : v.kind == 2 && e.kind == kEffectCollection ? e.class_count : 0;
    const int32_t* members = v.kind == 1 ? e.continuous : e.classes;
    for (int32_t i = 0; i < count; ++i)
      if (members[i] == v.index) return true;
  }
  return false;
}

// The name of a spline or polynomial that holds a continuous variable which
// no effect of the model holds by itself; empty otherwise.
std::string constructed_holder(const ProcedureContext* c, const Subject& v) {
  if (v.kind != 1) return {};
  const DesignSpec* spec = working_spec(c);
  std::string holder;
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e)) continue;
    const DesignFunction& fn = block(c, e);
    for (int32_t q = 0; q < fn.continuous_count; ++q)
      if (fn.continuous[q] == v.index) return {};
    for (int32_t k = 0; k < fn.effect_count && holder.empty() && spec->effects != nullptr; ++k) {
      const DesignEffect& d = spec->effects[fn.effects[k]];
      if (!shapes_members(d) || std::find(d.continuous, d.continuous + d.continuous_count, v.index) == d.continuous + d.continuous_count)
        continue;
      holder = d.group_name && d.group_name_length > 0 ? std::string(d.group_name, static_cast<size_t>(d.group_name_length))
                                                      : std::string(d.name, static_cast<size_t>(std::max(d.name_length, 0)));
    }
  }
  return holder;
}

// The design-row hook of a multimember comparison: while enabled, one
// member of the effect counts once more (by 1 over the row's weight sum
// under STDIZE) than the observation's levels give.
struct MemberShift {
  int32_t effect = -1;
  int32_t level = -1;
  bool enabled = false;
};
MemberShift g_member_shift;

int32_t count_level_inverse_weight(DesignObject* design) {
  const MemberShift& h = g_member_shift;
  if (!h.enabled || h.effect < 0 || h.effect >= design->spec->effect_count) return 0;
  DesignEffect& e = design->spec->effects[h.effect];
  if (e.values == nullptr || h.level < 0 || h.level >= std::max(e.value_count, e.column_count)) return 0;
  e.values[h.level] += e.standardized_weights && e.weight_sum > 0 ? 1.0 / e.weight_sum : 1.0;
  return 0;
}

int32_t class_reference(const ProcedureContext* c, int32_t j) {
  const DesignVariable& v = working_spec(c)->classes[j];
  return c->coding == 1 ? v.level_count - 1 : reference_level(v);
}

// One setting variable: its place in model order and its values.
struct Setting {
  bool continuous;
  int32_t index;                // into others or classes
  std::vector<double> numbers;  // continuous values
  std::vector<int32_t> levels;  // CLASS levels
  size_t counter = 0;
  size_t count() const { return continuous ? numbers.size() : levels.size(); }
};

// The AT values of a setting variable, when the statement gives them; false
// (with message 372/1038) when a quoted value matches no level.
bool apply_at_values(const ProcedureContext* c, const OddsRatioRequest* r, Setting* s, bool* given) {
  *given = false;
  const DesignSpec* spec = working_spec(c);
  const DesignVariable& v = s->continuous ? spec->others[s->index] : spec->classes[s->index];
  if (!v.descriptor) return true;
  for (int32_t a = 0; a < r->at_count; ++a) {
    if (r->at_variables[a] != v.descriptor->number) continue;
    const int32_t code = r->at_value_codes ? r->at_value_codes[a] : 0;
    if (s->continuous) {
      if (code != 0) continue;
      s->numbers.clear();
      for (int32_t i = 0; i < r->at_number_count; ++i)
        if (r->at_number_owners && r->at_number_owners[i] == a + 1) s->numbers.push_back(r->at_numbers[i]);
    } else if (code == -3) {
      s->levels = {class_reference(c, s->index)};
    } else if (code == -2) {
      s->levels.clear();
      for (int32_t l = 0; l < v.level_count; ++l) s->levels.push_back(l);
    } else if (code == -1) {
      s->levels.clear();
      for (int32_t i = 0; i < r->at_text_count; ++i) {
        if (!r->at_text_owners || r->at_text_owners[i] != a + 1) continue;
        const auto* block = static_cast<const uint8_t*>(r->at_texts[i]);
        uint16_t length = 0;
        std::memcpy(&length, block, 2);
        const std::string text = trimmed(std::string_view(reinterpret_cast<const char*>(block + 2), length));
        int32_t found = -1;
        for (int32_t l = 0; l < v.level_count && found < 0; ++l)
          if (trimmed(level_text(c, s->index, l)) == text) found = l;
        if (found < 0) {
          const std::string name = variable_name(v), shown = cut_for_message(text);
          host_issue_message(372, 1038, message_length(shown), shown.c_str(), static_cast<int32_t>(name.size()),
                             name.c_str());
          return false;
        }
        s->levels.push_back(found);
      }
    } else {
      continue;
    }
    *given = true;
  }
  return true;
}

class StatementRows {
 public:
  StatementRows(ProcedureContext* c, OddsRatioRequest* r, int32_t ordinal, int32_t kind, bool grouping)
      : c_(c), r_(r), ordinal_(ordinal), kind_(kind), grouping_(grouping) {}

  // The rows of this statement for the table kind; -1 when the statement is
  // disabled. The worst profile-search status is kept in `status`.
  int32_t build(std::vector<Row>* rows, int32_t* status) {
    const Subject v = locate(c_, r_);
    if (v.kind == 0) return -1;
    const DesignSpec* spec = working_spec(c_);
    const int32_t columns = spec->total_columns;
    // Settings (variables sharing an effect with the statement's variable).
    std::vector<char> marked_cont(static_cast<size_t>(spec->other_count), 0), marked_class(static_cast<size_t>(spec->class_count), 0);
    // An effect qualifies when it has two or more components (variables
    // and constructed effects) and holds the variable; an effect of one
    // spline or polynomial qualifies when it holds the continuous variable
    // after its first member, or is a spline of it. The setting
    // variables are its variables and those of its constructed effects,
    // except the first occurrence of the statement's variable in each list
    // (inside a spline the variable is its own setting variable).
    for (int32_t e = 0; e < block_count(c_); ++e) {
      if (!block_in_model(c_, e)) continue;
      const DesignFunction& fn = block(c_, e);
      if (!function_contains(spec, fn, v)) continue;
      const int32_t components = fn.continuous_count + fn.class_count + fn.effect_count;
      if (components < 2) {
        if (components != 1 || fn.effect_count != 1 || v.kind != 1 || spec->effects == nullptr) continue;
        const DesignEffect& d = spec->effects[fn.effects[0]];
        const int32_t* at = std::find(d.continuous, d.continuous + d.continuous_count, v.index);
        if (!shapes_members(d) || at == d.continuous + d.continuous_count || (at == d.continuous && d.kind != kEffectSpline))
          continue;
      }
      bool first_seen = false;
      for (int32_t q = 0; q < fn.continuous_count; ++q) {
        const int32_t j = fn.continuous[q];
        if (v.kind == 1 && j == v.index && !first_seen) {
          first_seen = true;
          continue;
        }
        marked_cont[static_cast<size_t>(j)] = 1;
      }
      for (int32_t q = 0; q < fn.class_count; ++q) {
        const int32_t j = class_variable_of(fn, q);
        if (!(v.kind == 2 && j == v.index)) marked_class[static_cast<size_t>(j)] = 1;
      }
      for (int32_t k = 0; k < fn.effect_count && spec->effects != nullptr; ++k) {
        const DesignEffect& d = spec->effects[fn.effects[k]];
        if (!holds_members(d)) continue;
        bool seen = false;
        for (int32_t q = 0; q < d.continuous_count; ++q) {
          const int32_t j = d.continuous[q];
          if (v.kind == 1 && j == v.index && !seen && d.kind != kEffectSpline) {
            seen = true;
            continue;
          }
          marked_cont[static_cast<size_t>(j)] = 1;
        }
        const bool named = v.kind == 3 && fn.effects[k] == v.index;
        for (int32_t q = 0; q < d.class_count && !named; ++q)
          if (!(v.kind == 2 && d.classes[q] == v.index)) marked_class[static_cast<size_t>(d.classes[q])] = 1;
      }
    }
    const double* means = c_->pass->variable_mean;
    std::vector<Setting> settings;
    for (int32_t j = 0; j < spec->other_count; ++j) {
      if (!marked_cont[static_cast<size_t>(j)]) continue;
      Setting s{true, j, {means ? means[j] : 0.0}, {}};
      bool given = false;
      if (!apply_at_values(c_, r_, &s, &given)) return disable();
      if (s.numbers.empty()) s.numbers = {means ? means[j] : 0.0};
      settings.push_back(std::move(s));
    }
    for (int32_t j = 0; j < spec->class_count; ++j) {
      if (!marked_class[static_cast<size_t>(j)]) continue;
      Setting s{false, j, {}, {}};
      for (int32_t l = 0; l < spec->classes[j].level_count; ++l) s.levels.push_back(l);
      bool given = false;
      if (!apply_at_values(c_, r_, &s, &given)) return disable();
      if (s.levels.empty()) return 0;
      settings.push_back(std::move(s));
    }

    // Base of every design row: means and reference levels.
    std::vector<double> values(static_cast<size_t>(std::max(spec->other_count, 1)), 0.0);
    std::vector<int32_t> levels(static_cast<size_t>(std::max(spec->class_count, 1)), 0);
    for (int32_t j = 0; j < spec->other_count; ++j) values[static_cast<size_t>(j)] = means ? means[j] : 0.0;
    for (int32_t j = 0; j < spec->class_count; ++j)
      levels[static_cast<size_t>(j)] = j == c_->response_index ? 0 : class_reference(c_, j);

    const double z = compute_normal_quantile(1 - r_->alpha / 2);
    const std::string var_text =
        v.kind == 3 ? std::string(spec->effects[v.index].name, static_cast<size_t>(spec->effects[v.index].name_length))
                    : variable_name(v.kind == 1 ? spec->others[v.index] : spec->classes[v.index]);
    std::vector<double> first(static_cast<size_t>(columns)), second(static_cast<size_t>(columns));
    std::vector<double> contrast(static_cast<size_t>(c_->parameter_count));
    int32_t n_rows = 0;
    ProfileSearch search;
    if (kind_ == 1) {
      prepare_profile_search(c_, &search);
      search.iteration_limit = r_->plmaxiter;
      search.convergence = r_->plconv;
      search.singular = r_->plsingular > 0 ? r_->plsingular : search.singular;
      search.alpha = r_->alpha;
    }
    const int32_t functions = c_->unequal_slopes ? std::max(c_->intercept_count, 1) : 1;
    // Parameters of each design column: the first, and whether the column
    // has one per response function.
    std::vector<int32_t> column_first(static_cast<size_t>(std::max(columns, 1)), -1);
    std::vector<char> column_shared(static_cast<size_t>(std::max(columns, 1)), 1);
    // Multipliers of a shared slope given by values, per response function.
    std::vector<const double*> column_multipliers(static_cast<size_t>(std::max(columns, 1)), nullptr);
    for (int32_t e = 0; e < block_count(c_); ++e) {
      const DesignFunction& fn = block(c_, e);
      const int32_t copies = block_functions(c_, e);
      for (int32_t j = 0; j < fn.column_count; ++j) {
        const int32_t col = fn.first_column + j;
        if (col < 0 || col >= columns) continue;
        column_first[static_cast<size_t>(col)] = block_first_parameter(c_, e) + j * copies;
        column_shared[static_cast<size_t>(col)] = copies > 1 ? 0 : 1;
        if (copies == 1) column_multipliers[static_cast<size_t>(col)] = slope_multipliers(c_, col);
      }
    }
    // The design row of the current values and levels; false when it
    // cannot be built (the comparison is then left out). Under the
    // less-than-full-rank coding a combination of levels the data do not
    // have has no column: the row is then built as zeros and `unbuilt`
    // marks the comparison not estimable, as the full-rank codings find it.
    bool unbuilt = false;
    // After effect selection the row is built over the chosen model's
    // effects only: a cell unseen in a dropped effect does not count.
    const std::vector<char> left_out = functions_left_out(c_);
    auto make_row = [&](double* row) {
      if (spec->other_count > 0)
        std::memcpy(c_->design->numeric_values, values.data(), sizeof(double) * static_cast<size_t>(spec->other_count));
      if (spec->class_count > 0)
        std::memcpy(c_->design->level_indexes, levels.data(), sizeof(int32_t) * static_cast<size_t>(spec->class_count));
      if (build_design_row_for_model(c_->design, row, left_out.empty() ? nullptr : left_out.data()) == 0) return true;
      if (c_->coding != 1) return false;
      for (int32_t j = 0; j < spec->other_count; ++j)
        if (std::isnan(values[static_cast<size_t>(j)])) return false;
      std::fill(row, row + columns, 0.0);
      unbuilt = true;
      return true;
    };

    for (;;) {
      // Apply the combination and build its setting texts.
      std::string full_settings, plain_settings, cluster_text, cluster_title;
      for (const Setting& s : settings) {
        std::string item;
        if (s.continuous) {
          values[static_cast<size_t>(s.index)] = s.numbers[s.counter];
          item = variable_name(spec->others[s.index]) + "=" + format_g(s.numbers[s.counter]);
        } else {
          levels[static_cast<size_t>(s.index)] = s.levels[s.counter];
          item = variable_name(spec->classes[s.index]) + "=" + trimmed(level_text(c_, s.index, s.levels[s.counter]));
        }
        const bool cluster = r_->cluster_marks &&
                             r_->cluster_marks[s.continuous ? s.index : spec->other_count + class_slot(s.index)] != 0;
        full_settings += (full_settings.empty() ? "" : " ") + item;
        if (!cluster) plain_settings += (plain_settings.empty() ? "" : " ") + item;
        else {
          cluster_text += (cluster_text.empty() ? "" : " ") + item.substr(item.find('=') + 1);
          cluster_title += (cluster_title.empty() ? "" : " ") + item.substr(0, item.find('='));
        }
      }

      // The comparisons of this combination: (first row, second row, texts, unit).
      auto emit = [&](const std::string& comparison, const std::string& row_key_base, const std::string& effect_base,
                      double unit) {
        for (int32_t j = 0; j < columns; ++j) first[j] -= second[j];
        // One row serves every response function when the comparison
        // touches only columns whose slopes the response functions share.
        // A row that could not be built (a cell the less-than-full-rank
        // coding has no column for) stands for the columns of the effects
        // that hold the compared variable.
        std::vector<double> touched;
        if (unbuilt) {
          touched.assign(static_cast<size_t>(columns), 0.0);
          for (int32_t fn = 0; fn < spec->function_count; ++fn) {
            const DesignFunction& d = spec->functions[fn];
            if (!function_contains(spec, d, v)) continue;
            for (int32_t j = 0; j < d.column_count && d.first_column + j < columns; ++j)
              touched[static_cast<size_t>(d.first_column + j)] = 1.0;
          }
        }
        const int32_t per_function =
            functions > 1 && !check_or_contrast_validity(c_, unbuilt ? touched.data() : first.data(),
                                                         column_shared.data(), column_multipliers.data(), columns)
                ? functions
                : 1;
        for (int32_t k = 0; k < per_function; ++k) {
          std::fill(contrast.begin(), contrast.end(), 0.0);
          for (int32_t j = 0; j < columns; ++j) {
            const int32_t at = column_first[static_cast<size_t>(j)];
            if (at < 0 || first[j] == 0) continue;
            const int32_t parameter = column_shared[static_cast<size_t>(j)] ? at : at + k;
            const double* m = column_multipliers[static_cast<size_t>(j)];
            if (parameter < c_->parameter_count) contrast[static_cast<size_t>(parameter)] = first[j] * (m ? m[k] : 1.0);
          }
          Row row{};
          row.variable = var_text;
          row.comparison = comparison;
          row.settings = full_settings;
          row.cluster = cluster_text;
          row.cluster_title = cluster_title;
          std::string key = row_key_base, effect = effect_base;
          if (per_function > 1) {
            const ModelVariableInfo* d = c_->response_variable ? c_->response_variable->descriptor : nullptr;
            row.response = (d ? trimmed(std::string_view(d->name, static_cast<size_t>(d->name_length))) : std::string()) +
                           " " + std::string(response_level_text(c_, k));
            key = row.response + ": " + key;
            effect = row.response + ": " + effect;
          }
          if (!settings.empty()) {
            if (!plain_settings.empty()) key = catalogue_format(1085, {key, plain_settings});
            if (!full_settings.empty()) effect = catalogue_format(1085, {effect, full_settings});
          }
          row.key = key;
          row.effect = effect;
          // A CLASS variable's comparisons are grouped under its name; a
          // continuous variable's lone unit or an effect's lone member
          // under its unit label.
          row.group = v.kind == 2 ? var_text : row_key_base.empty() ? effect_base : std::string();
          ++n_rows;
          if (r_->label && r_->label[0]) {
            row.label = n_rows == 1 ? std::string(r_->label) : std::string(r_->label) + " " + std::to_string(n_rows);
            row.display = row.label;
          } else {
            row.display = key;
          }
          // Under STRATA a comparison that involves no parameter at all
          // rests on effects the conditional model does not have (the
          // compared variable's main effect, conditioned away): its odds
          // ratio of 1 is no estimate.
          const bool conditioned_away =
              !unbuilt && c_->conditional && std::all_of(contrast.begin(), contrast.end(), [](double x) { return x == 0; });
          const std::string& what = r_->label && r_->label[0] ? row.display : row.effect;
          if (!unbuilt && !conditioned_away && comparison_estimable(first, contrast, per_function)) {
            fill_values(&row, contrast, unit, z, kind_ == 1 ? &search : nullptr, status, v);
          } else {
            mark_not_estimable(&row, unit);
            row.not_estimable = conditioned_away ? conditioned_away_text(what) : not_estimable_text(what, v, settings);
            row.not_estimable_kind = conditioned_away ? kConditionedAway : kUndetermined;
          }
          rows->push_back(std::move(row));
        }
      };

      if (v.kind == 3) {
        // Each member of the effect against the row of the combination.
        const DesignEffect& effect = spec->effects[v.index];
        unbuilt = false;
        if (make_row(second.data())) {
          const bool second_unbuilt = unbuilt;
          const ScopedSetting<DesignRowHook> hook(c_->design->row_hook, count_level_inverse_weight);
          const ScopedSetting<MemberShift> shift(g_member_shift, {v.index, -1, false});
          for (int32_t k = 0; k < effect.column_count; ++k) {
            g_member_shift.level = k;
            g_member_shift.enabled = true;
            unbuilt = second_unbuilt;
            const bool made = make_row(first.data());
            g_member_shift.enabled = false;
            if (!made) continue;
            member_ = k;
            const std::string level =
                effect.labels != nullptr && effect.labels[k] != nullptr
                    ? std::string(effect.labels[k], static_cast<size_t>(effect.label_lengths[k]))
                    : std::to_string(k + 1);
            const std::string unit_label = var_text + " " + level;
            emit(std::string(), grouping_ && effect.column_count <= 1 ? std::string() : unit_label, unit_label, 1.0);
          }
          member_ = -1;
        }
      } else if (v.kind == 2) {
        const DesignVariable& var = spec->classes[v.index];
        const int32_t ref = class_reference(c_, v.index);
        auto build_pair = [&](int32_t a, int32_t b) {
          compared_ = {a, b};
          unbuilt = false;
          levels[static_cast<size_t>(v.index)] = b;
          if (!make_row(second.data())) return;
          levels[static_cast<size_t>(v.index)] = a;
          if (!make_row(first.data())) return;
          const std::string la = trimmed(level_text(c_, v.index, a)), lb = trimmed(level_text(c_, v.index, b));
          const std::string comparison = catalogue_format(1036, {la, lb});
          const std::string effect = var_text + " " + comparison;
          emit(comparison, grouping_ ? comparison : effect, effect, 1.0);
        };
        if (r_->diff == 1) {
          for (int32_t i = 0; i < var.level_count; ++i)
            if (i != ref) build_pair(i, ref);
        } else {
          for (int32_t i = 0; i < var.level_count; ++i)
            for (int32_t j = i + 1; j < var.level_count; ++j) {
              if (var.param == kParamOrdinal) build_pair(j, i);
              else if (i == ref && c_->coding != 1) build_pair(j, i);
              else build_pair(i, j);
            }
        }
        levels[static_cast<size_t>(v.index)] = ref;
      } else {
        const double x0 = values[static_cast<size_t>(v.index)];
        const std::vector<double> units = units_of(c_, v.index);
        for (double u : units) {
          values[static_cast<size_t>(v.index)] = x0;
          unbuilt = false;
          const bool second_made = make_row(second.data());
          values[static_cast<size_t>(v.index)] = x0 + u;
          const bool first_made = second_made && make_row(first.data());
          if (first_made && !unbuilt) exact_difference(x0, u, v.index, make_row, values, first, second);
          values[static_cast<size_t>(v.index)] = x0;
          if (!first_made) continue;
          const std::string comparison = format_g(u);
          const std::string unit_label = std::fabs(u - 1) <= 1e-8 ? var_text : catalogue_format(1084, {var_text, comparison});
          const std::string key = grouping_ && units.size() <= 1 ? std::string() : unit_label;
          emit(comparison, key, unit_label, u);
        }
      }

      // Next combination, the last setting variable fastest.
      int32_t i = static_cast<int32_t>(settings.size()) - 1;
      for (; i >= 0; --i) {
        Setting& s = settings[static_cast<size_t>(i)];
        if (++s.counter < s.count()) break;
        s.counter = 0;
      }
      if (i < 0) break;
    }
    return 0;
  }

 private:
  // The difference of the rows at x0 + u and x0 with its digits kept: a
  // block whose columns are x^m times what does not hold x (its other
  // variables, its CLASS codes) differs by that rest times
  // (x0 + u)^m - x0^m = u (sum of (x0 + u)^j x0^(m-1-j)), the rest being
  // the block's row at x = 1. Subtracting the rows would lose the digits
  // of u where x0 is far larger (x near 1e12, or UNITS far below the
  // values) and give 0 below the spacing of doubles at x0. Blocks of a
  // constructed effect that holds x keep the difference of the rows. The
  // difference is left in `first`, and `second` is cleared.
  template <typename MakeRow>
  void exact_difference(double x0, double u, int32_t x, const MakeRow& make_row, std::vector<double>& values,
                        std::vector<double>& first, std::vector<double>& second) {
    const DesignSpec* spec = working_spec(c_);
    const size_t columns = first.size();
    std::vector<double> rest(columns, 0.0);
    values[static_cast<size_t>(x)] = 1.0;
    const bool rest_made = make_row(rest.data());
    for (size_t j = 0; j < columns; ++j) {
      first[j] -= second[j];
      second[j] = 0.0;
    }
    if (!rest_made) return;
    const double a = x0 + u;
    for (int32_t fi = 0; fi < spec->function_count; ++fi) {
      const DesignFunction& f = spec->functions[fi];
      if (f.column_count <= 0 || f.first_column < 0) continue;
      int32_t m = 0;
      for (int32_t q = 0; q < f.continuous_count; ++q) m += f.continuous[q] == x;
      if (m == 0) continue;
      bool constructed = false;
      for (int32_t k = 0; k < f.effect_count && spec->effects != nullptr && !constructed; ++k) {
        const DesignEffect& d = spec->effects[f.effects[k]];
        constructed = std::find(d.continuous, d.continuous + d.continuous_count, x) != d.continuous + d.continuous_count;
      }
      if (constructed) continue;
      double sum = 0;
      for (int32_t j = 0; j < m; ++j) sum += std::pow(a, j) * std::pow(x0, m - 1 - j);
      for (int32_t j = 0; j < f.column_count && static_cast<size_t>(f.first_column + j) < columns; ++j) {
        const size_t at = static_cast<size_t>(f.first_column + j);
        first[at] = rest[at] * (u * sum);
      }
    }
  }

  // The statement is refused for the rest of the step (its AT text names no
  // level); the ERROR gives the step the status of a refused statement.
  int32_t disable() {
    r_->limit_kinds = 0;
    raise_worst_status(c_, kStatusWarning);
    return -1;
  }

  // Whether a comparison (its design-row difference and its parameter
  // coefficients) is estimable. With one linear predictor and the CONTRAST
  // workspace of every parameter, the prediction code's test decides;
  // otherwise the comparison must be orthogonal to the dependencies the fit
  // found among the parameters (an empty level or interaction cell, a column
  // aliased with others), whichever coding is in force.
  // A multimember comparison adds one count of a member with the others
  // held; when every row has the same number of members that moves along
  // the dependency of the member columns on the intercept, and the test
  // marks it not estimable, whatever the level names.
  bool comparison_estimable(const std::vector<double>& difference, const std::vector<double>& contrast,
                            int32_t per_function) const {
    const int32_t p = c_->parameter_count;
    const HypothesisWorkspace* w = c_->hypotheses ? c_->hypotheses->workspace : nullptr;
    // After effect selection the row-space test would judge the row over
    // the dropped effects' columns too; the fit's dependencies among the
    // chosen model's parameters decide instead.
    if (per_function == 1 && !c_->unequal_slopes && !c_->nominal_response && w && w->h && w->columns == p &&
        c_->estimability_check == '1' && !c_->any_stepping) {
      PredictionRequest pr = context_prediction_request(c_, c_->estimates, c_->covariance);
      ContrastWorkspace ws{const_cast<int32_t*>(&w->columns), w->h, w->allowance};
      pr.design_row = const_cast<double*>(difference.data());
      pr.no_intercept = 1;
      pr.check_estimable = 1;
      pr.contrast_workspace = &ws;
      pr.singular_tolerance = w->tolerance > 0 ? w->tolerance : 1e-8;
      // The row-space test knows the design, not the conditional
      // likelihood: after a STRATA fit the fit's own dependencies decide too.
      return check_prediction_estimable(c_, &pr) == 0 && (!c_->conditional || combination_estimable(c_, contrast.data()));
    }
    return combination_estimable(c_, contrast.data());
  }

  // A comparison that is not estimable: .A for the odds ratio and its
  // limits. The row keeps its statement number and unit, which say where
  // it belongs (the plot labels index by the statement number).
  void mark_not_estimable(Row* row, double unit) const {
    const double a = missing_a();
    for (double& x : row->values) x = missing();
    row->pvalue = missing();
    row->values[0] = row->values[7] = a;
    row->values[1] = row->values[5] = a;
    row->values[2] = row->values[6] = a;
    row->values[3] = ordinal_;
    row->values[4] = unit;
  }

  // The note on a comparison of a conditional model that involves none of
  // its parameters.
  std::string conditioned_away_text(const std::string& what) const {
    return "The odds ratio " + cut_for_message(trimmed(what)) +
           " is not estimable: it involves no parameter of the conditional model (the effects it rests on are "
           "conditioned away by the STRATA statement); its estimate and limits are .A.";
  }

  // The note on a comparison that is not estimable, naming the CLASS levels
  // of the comparison and its settings that have no used observations.
  template <class Settings>
  std::string not_estimable_text(const std::string& what, const Subject& v, const Settings& settings) const {
    std::vector<std::pair<int32_t, int32_t>> involved;  // (CLASS variable, level)
    if (v.kind == 2) involved = {{v.index, compared_.first}, {v.index, compared_.second}};
    for (const auto& s : settings)
      if (!s.continuous) involved.emplace_back(s.index, s.levels[s.counter]);
    // The words of the user's that the comparison's text may hold, cut
    // where the note names them: the statement's label, the levels compared
    // and set, the response levels.
    std::vector<std::string> words;
    if (r_->label) words.emplace_back(r_->label);
    for (const auto& [variable, level] : involved) words.push_back(trimmed(level_text(c_, variable, level)));
    for (int32_t k = 0; c_->unequal_slopes && k < c_->intercept_count; ++k)
      words.push_back(trimmed(response_level_text(c_, k)));
    std::string empty;
    for (const auto& [variable, level] : involved)
      for (const EmptyLevelNode* e = c_->pass->empty_levels; e; e = e->next)
        if (e->variable == variable && std::find(e->levels, e->levels + e->count, level) != e->levels + e->count) {
          const DesignSpec* spec = working_spec(c_);
          const std::string text = variable_name(spec->classes[variable]) + " has no used observations at level " +
                                   cut_for_message(trimmed(level_text(c_, variable, level)));
          if (empty.find(text) == std::string::npos) empty += (empty.empty() ? "" : "; ") + text;
        }
    return "The odds ratio " + cut_words_in(trimmed(what), words) +
           " is not estimable" + (empty.empty() ? "" : " (CLASS variable " + empty + ")") +
           "; its estimate and limits are .A.";
  }

  // Position of a CLASS variable among the model's CLASS variables (the
  // response left out), as the cluster marks count them.
  int32_t class_slot(int32_t j) const { return c_->response_index >= 0 && j > c_->response_index ? j - 1 : j; }

  void fill_values(Row* row, const std::vector<double>& contrast, double unit, double z, ProfileSearch* search,
                   int32_t* status, const Subject& v) {
    const int32_t p = c_->parameter_count;
    double* out = row->values;
    const double dot = missing();
    for (int32_t i = 0; i < 8; ++i) out[i] = dot;
    row->pvalue = dot;
    out[3] = ordinal_;
    out[4] = unit;
    // A member of a multimember effect whose parameter is not estimated:
    // the odds ratio is 1 without limits.
    if (v.kind == 3 && member_ >= 0) {
      for (int32_t e = 0; e < block_count(c_); ++e) {
        const DesignFunction& fn = block(c_, e);
        if (!block_in_model(c_, e) || fn.class_count != 0 || fn.continuous_count != 0 || fn.effect_count != 1 ||
            fn.effects[0] != v.index)
          continue;
        const int32_t parameter = block_first_parameter(c_, e) + member_ * block_functions(c_, e);
        if (parameter < p && c_->parameter_status[parameter] == '0') {
          out[0] = out[7] = 1;
          return;
        }
        break;
      }
    }
    // A continuous variable whose main-effect parameter is not estimated:
    // the odds ratio is 1 without limits.
    if (v.kind == 1) {
      for (int32_t e = 0; e < block_count(c_); ++e) {
        const DesignFunction& fn = block(c_, e);
        if (!block_in_model(c_, e) || fn.class_count != 0 || fn.continuous_count != 1 || fn.continuous[0] != v.index) continue;
        if (c_->parameter_status[block_first_parameter(c_, e)] == '0') {
          out[0] = out[7] = 1;
          return;
        }
        break;
      }
    }
    // Parameters that were not estimated (the singular columns of a GLM
    // coding) are 0 and have no variance: the covariance matrix holds no
    // meaningful values in their rows.
    auto estimated = [&](int32_t i) { return c_->parameter_status[i] == '1'; };
    double eta = 0, variance = 0;
    for (int32_t i = 0; i < p; ++i) {
      if (contrast[static_cast<size_t>(i)] == 0 || !estimated(i)) continue;
      eta += contrast[static_cast<size_t>(i)] * c_->estimates[i];
      for (int32_t j = 0; j < p; ++j) {
        if (!estimated(j)) continue;
        const int32_t a = std::max(i, j), b = std::min(i, j);
        variance += contrast[static_cast<size_t>(i)] * contrast[static_cast<size_t>(j)] *
                    c_->covariance[static_cast<int64_t>(a) * (a + 1) / 2 + b];
      }
    }
    const double se = variance > 0 ? std::sqrt(variance) : 0;
    double lower = eta - z * se, upper = eta + z * se;
    if (search) {
      const int32_t s = search_profile_limits(c_, search, contrast.data());
      if (s > *status) *status = s;
      lower = search->lower;
      upper = search->upper;
      row->lower_outcome = search->lower_outcome;
      row->upper_outcome = search->upper_outcome;
      if (c_->orpvalue) row->pvalue = profile_likelihood_ratio_pvalue(c_, search->target, contrast.data());
    } else if (c_->orpvalue) {
      row->pvalue = se > 0 ? (eta == 0 ? 1.0 : 2 * compute_normal_cdf(-std::fabs(eta) / se)) : dot;
    }
    auto put = [&](double x, double* value, double* display) {
      if (std::isnan(x)) {
        *value = *display = dot;
      } else if (x >= kOddsBound) {
        *value = missing_i();
        *display = kDisplayCap;
      } else {
        *value = *display = compute_exp_checked(x);
      }
    };
    put(eta, &out[0], &out[7]);
    put(lower, &out[1], &out[5]);
    put(upper, &out[2], &out[6]);
  }

  ProcedureContext* c_;
  OddsRatioRequest* r_;
  int32_t member_ = -1;  // the multimember effect's member being compared
  int32_t ordinal_;
  int32_t kind_;
  bool grouping_;
  std::pair<int32_t, int32_t> compared_{-1, -1};  // the CLASS levels of the current comparison
};

// The bound storage of one table: fixed-width texts and the eight doubles.
struct TableStorage {
  std::string variable, comparison, response, settings, label, effect, display;
  int32_t wv = 0, wc = 0, wr = 0, ws = 0, wl = 0, we = 1, wd = 1;
  double values[8];
  double pvalue;
  double pct_change;  // odds ratio - 1, under EXPERIMENTAL=OR2
};

void put_text(std::string* field, int32_t width, const std::string& text) {
  field->assign(static_cast<size_t>(width), ' ');
  std::memcpy(field->data(), text.data(), whole_characters(text, static_cast<size_t>(width)));
}

// How the plot labels the rows of one table: by DisplayLabel, grouped
// under the statements' variables when grouping is allowed; by Effect when
// two rows would carry the same label (message 1040) or the table has one
// row.
void label_plot_rows(ProcedureContext* c, const std::vector<Row>& rows, bool grouping, bool or_group,
                     OddsRatioPlotCollector* plot) {
  plot->statement = true;
  bool by_effect = false;
  if (!or_group) {
    for (size_t i = 0; i < rows.size() && !by_effect; ++i)
      for (size_t k = i + 1; k < rows.size() && !by_effect; ++k)
        by_effect = trimmed(rows[i].display) == trimmed(rows[k].display) && rows[i].cluster == rows[k].cluster;
    if (by_effect && c->graphics_enabled && (c->plot_request & 0x200)) host_issue_message(372, 1040);
  }
  if (!by_effect && grouping && rows.size() == 1) by_effect = true;
  // A labelled statement of several rows numbers its label in the table;
  // its plot rows are named by what they compare (and the response
  // category of each function), which the numbered label does not say.
  std::map<double, int32_t> statement_rows;
  for (const Row& r : rows) ++statement_rows[r.values[3]];
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool numbered = !rows[i].label.empty() && statement_rows[rows[i].values[3]] > 1;
    const std::string& text = by_effect ? rows[i].effect
                              : numbered ? (trimmed(rows[i].key).empty() ? rows[i].effect : rows[i].key)
                                         : rows[i].display;
    plot->labels[i] = trimmed(text);
    if (plot->labels[i].size() > 256 && odds_ratio_plot_wanted(c)) note_cut_label(rows[i], plot->labels[i], 2);
  }
  // Clusters: the rows' cluster texts, and per statement whether its rows
  // cluster and the names of its cluster variables (the legend title).
  bool clustered = false;
  for (const Row& r : rows) clustered = clustered || !r.cluster.empty();
  if (clustered && !(!by_effect && grouping && rows.size() == 1)) {
    int32_t statements = 0;
    for (const Row& r : rows) statements = std::max(statements, static_cast<int32_t>(r.values[3]) + 1);
    plot->cluster_titles.assign(static_cast<size_t>(statements), std::string());
    plot->cluster_flags.assign(static_cast<size_t>(statements), 0);
    plot->label_widths.assign(static_cast<size_t>(statements), 0);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const auto g = static_cast<size_t>(r.values[3]);
      plot->clusters.push_back(r.cluster);
      plot->label_widths[g] = std::max(plot->label_widths[g], static_cast<int32_t>(plot->labels[i].size()));
      if (!r.cluster.empty()) {
        plot->cluster_flags[g] = 1;
        if (plot->cluster_titles[g].empty()) plot->cluster_titles[g] = r.cluster_title;
      }
    }
  }
  if (rows.empty()) return;
  if (or_group) {
    // One panel per statement with rows; each names its variable on the
    // effect axis when its rows are grouped under it.
    int32_t groups = 0;
    for (const Row& r : rows) groups = std::max(groups, static_cast<int32_t>(r.values[3]) + 1);
    plot->group_count = groups;
    plot->group_labels.assign(static_cast<size_t>(groups), std::string());
    for (const Row& r : rows) {
      const auto g = static_cast<size_t>(r.values[3]);
      plot->groups.push_back(static_cast<int32_t>(g));
      if (!by_effect && grouping && plot->group_labels[g].empty()) plot->group_labels[g] = trimmed(r.group);
    }
  } else if (!by_effect && grouping) {
    plot->axis_label = trimmed(rows.front().group);
  }
}

void emit_table(ProcedureContext* c, int32_t kind, const std::vector<Row>& rows, double alpha, bool grouping,
                bool or_group) {
  TableStorage t;
  for (const Row& r : rows) {
    t.wv = std::max(t.wv, static_cast<int32_t>(r.variable.size()));
    t.wc = std::max(t.wc, static_cast<int32_t>(r.comparison.size()));
    t.wr = std::max(t.wr, static_cast<int32_t>(r.response.size()));
    t.ws = std::max(t.ws, static_cast<int32_t>(r.settings.size()));
    t.wl = std::max(t.wl, static_cast<int32_t>(r.label.size()));
    t.we = std::max(t.we, static_cast<int32_t>(r.effect.size()));
    t.wd = std::max(t.wd, static_cast<int32_t>(r.display.size()));
  }
  t.wd = std::max(t.wd, std::max(t.wl, t.we));
  put_text(&t.variable, t.wv, "");
  put_text(&t.comparison, t.wc, "");
  put_text(&t.response, t.wr, "");
  put_text(&t.settings, t.ws, "");
  put_text(&t.label, t.wl, "");
  put_text(&t.effect, t.we, "");
  put_text(&t.display, t.wd, "");
  const double pct = 100.0 * (1 - alpha);
  OutputAttribute extra[1];
  item_host_string(&extra[0], 310, host_make_label_string(372, kind == 0 ? 2001 : 2002));
  OutputObject* table = create_table(c, kind == 0 ? "OddsRatiosWald" : "OddsRatiosPL",
                                     host_make_label_string(372, kind == 0 ? 1041 : 1042), 1, extra);
  auto text_column = [&](const char* name, HostString* label, int32_t width, std::string& field) {
    if (width > 0) add_column(table, COLUMN_TEXT, name, label, width, field.data(), "Generic");
  };
  text_column("_VARIABLE", nullptr, t.wv, t.variable);
  text_column("_DIFF_UNIT", nullptr, t.wc, t.comparison);
  if (!c->events_trials && c->response_variable && c->response_variable->descriptor) {
    const ModelVariableInfo* d = c->response_variable->descriptor;
    text_column("_LOGIT", host_make_string(d->name, d->name_length), t.wr, t.response);
  }
  text_column("_AT", nullptr, t.ws, t.settings);
  if (or_group) {
    // The statement ordinal of each row, a whole number.
    OutputAttribute it[6];
    item_int(&it[0], ATTR_COLUMN_TYPE, COLUMN_NUMBER);
    item_host_string(&it[1], ATTR_NAME, host_make_string("ORGroup", -1));
    item_int(&it[2], ATTR_FORMAT_WIDTH, 6);
    item_int(&it[3], ATTR_FORMAT_DECIMALS, 0);
    item_bound(&it[4], ATTR_BOUND_ADDRESS, &t.values[3]);
    item_host_string(&it[5], ATTR_TEMPLATE, host_make_string("Generic", -1));
    send_object_message(table, MSG_ADD_COLUMN, 6, it);
  }
  text_column("OddsRatioLabel", nullptr, t.wl, t.label);
  add_column(table, COLUMN_TEXT, "Effect", nullptr, t.we, t.effect.data(), "Generic");
  add_column(table, COLUMN_TEXT, "DisplayLabel", nullptr, t.wd, t.display.data(), "Generic");
  add_column(table, COLUMN_NUMBER, "Unit", nullptr, 0, &t.values[4]);
  add_column(table, COLUMN_NUMBER, "OddsRatioEst", label0(321), 0, &t.values[0]);
  add_column(table, COLUMN_NUMBER, "LowerCL", host_make_message_string(372, kind == 0 ? 1029 : 1031, pct), 0, &t.values[1]);
  add_column(table, COLUMN_NUMBER, "UpperCL", host_make_message_string(372, kind == 0 ? 1030 : 1032, pct), 0, &t.values[2]);
  if (c->orpvalue) add_column(table, COLUMN_NUMBER, "pValue", label0(538), 0, &t.pvalue);
  if (c->bbeta_or2) add_column(table, COLUMN_NUMBER, "PctChangeInOdds", label0(1224), 0, &t.pct_change);
  end_columns(c, table);
  OutputAttribute dyn[2];
  item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("Confidence", -1));
  item_double(&dyn[1], ATTR_DYNAMIC_VALUE, pct);
  start_output(c, table, kind == 0 ? "Vrel.Pelkanor.OddsRatiosWald" : "Vrel.Pelkanor.OddsRatiosPL", 2, dyn);
  OddsRatioPlotCollector plot_rows;
  for (const Row& r : rows) {
    if (r.label.size() > 32767 || r.display.size() > 32767) note_cut_label(r, r.display.size() > r.label.size() ? r.display : r.label, 1);
    put_text(&t.variable, t.wv, r.variable);
    put_text(&t.comparison, t.wc, r.comparison);
    put_text(&t.response, t.wr, r.response);
    put_text(&t.settings, t.ws, r.settings);
    put_text(&t.label, t.wl, r.label);
    put_text(&t.effect, t.we, r.effect);
    put_text(&t.display, t.wd, r.display);
    std::memcpy(t.values, r.values, sizeof t.values);
    t.pvalue = r.pvalue;
    t.pct_change = std::isnan(r.values[0]) ? missing() : r.values[0] - 1;
    add_row(table);
    collect_odds_ratio_row(&plot_rows, r.display.data(), static_cast<int32_t>(r.display.size()), r.values[7], r.values[5],
                           r.values[6]);
    plot_rows.ordinals.push_back(static_cast<int32_t>(r.values[3]));
    plot_rows.odds_ratios.push_back(r.values[0]);
    plot_rows.raw_lower.push_back(r.values[1]);
    plot_rows.raw_upper.push_back(r.values[2]);
    plot_rows.stats.push_back(format_interval_label(r.values[0], r.values[1], r.values[2]));
  }
  int32_t kinds = 0;
  for (const Row& r : rows) kinds |= r.not_estimable_kind;
  OutputObject* footnote = not_estimable_footnote(c, kinds);
  finish_output(c, table, footnote);
  if (footnote) release_output_object(footnote);
  release_output_object(table);
  plot_rows.or_group = or_group;
  label_plot_rows(c, rows, grouping, or_group, &plot_rows);
  plot_odds_ratio_rows(c, plot_rows, host_make_message_string(372, kind == 0 ? 1043 : 1044, pct));
}

}  // namespace

void print_oddsratio_statements(ProcedureContext* c) {
  if (c->oddsratio_head == nullptr || c->link_code != 0) return;
  int32_t statements = 0;
  for (OddsRatioRequest* r = c->oddsratio_head; r; r = r->next) ++statements;

  // Validation: the variable must be in some effect of the model.
  for (OddsRatioRequest* r = c->oddsratio_head; r; r = r->next) {
    const Subject v = locate(c, r);
    if (v.kind == 0) {
      r->limit_kinds = 0;
      continue;
    }
    bool found = false;
    for (int32_t e = 0; e < block_count(c) && !found; ++e) found = block_in_model(c, e) && function_contains(working_spec(c), block(c, e), v);
    if (!found) {
      const DesignSpec* s = working_spec(c);
      const std::string name = v.kind == 3 ? std::string(s->effects[v.index].name, static_cast<size_t>(s->effects[v.index].name_length))
                                           : variable_name(v.kind == 1 ? s->others[v.index] : s->classes[v.index]);
      host_issue_message(372, 1037, static_cast<int32_t>(name.size()), name.c_str());
      r->limit_kinds = 0;
    } else if (const std::string holder = constructed_holder(c, v); !holder.empty()) {
      const std::string name = variable_name(working_spec(c)->others[v.index]);
      host_log_printf("%3zThe odds ratio of %s is computed through the constructed effect %s, which holds it.", name.c_str(),
                      holder.c_str());
    }
  }
  bool any[2] = {false, false};
  for (OddsRatioRequest* r = c->oddsratio_head; r; r = r->next) {
    any[0] = any[0] || (r->limit_kinds & 1);
    any[1] = any[1] || (r->limit_kinds & 2);
  }
  if (!any[0] && !any[1]) return;
  // The plot's ORGroup switch: PLOTS=ODDSRATIO(GROUP), or, when some
  // statement has CLUSTER=, whether there are two or more statements.
  bool or_group = c->orplot_group != 0;
  for (OddsRatioRequest* r = c->oddsratio_head; r; r = r->next)
    if (r->cluster_count > 0) or_group = statements >= 2;
  const bool grouping = (or_group || statements <= 1) && !(c->unequal_slopes && c->intercept_count > 1);
  const double alpha = c->oddsratio_head->alpha;

  OutputAttribute it[4];
  item_host_string(&it[0], ATTR_NAME, host_make_string("ORStmtGroup", -1));
  item_host_string(&it[1], ATTR_LABEL, host_make_label_string(372, 2000));
  item_int_high(&it[2], 435, 0);
  item_object(&it[3], ATTR_NEW_OBJECT, nullptr);
  send_object_message(c->root_output, MSG_OPEN_GROUP, 4, it);
  OutputObject* group = it[3].value.object;

  for (int32_t kind = 0; kind < 2; ++kind) {
    if (!any[kind]) continue;
    std::vector<Row> rows;
    int32_t with_rows = 0;
    MissingProfileLimits missing_limits(MissingProfileLimits::kOddsRatioStatements);
    for (OddsRatioRequest* r = c->oddsratio_head; r; r = r->next) {
      if (!(r->limit_kinds & (1 << kind))) continue;
      std::vector<Row> own;
      int32_t status = 0;
      StatementRows builder(c, r, with_rows, kind, grouping);
      if (builder.build(&own, &status) < 0) continue;
      // A row whose key repeats one already in this table is dropped,
      // unless the table numbers the rows by statement (ORGroup).
      int32_t kept = 0;
      for (Row& row : own) {
        bool duplicate = false;
        for (const Row& old : rows)
          if (!or_group && old.key == row.key && (r->cluster_count == 0 || old.cluster == row.cluster)) duplicate = true;
        if (duplicate) continue;
        // Only a row that a table shows is named in a NOTE, and its missing
        // profile limits are counted in the table's WARNING.
        if (!row.not_estimable.empty()) host_log_printf("%3z%s", row.not_estimable.c_str());
        missing_limits.add(row.lower_outcome, "PLMAXITER=", r->plmaxiter);
        missing_limits.add(row.upper_outcome, "PLMAXITER=", r->plmaxiter);
        row.request = r;
        rows.push_back(std::move(row));
        ++kept;
      }
      r->rows[kind] = kept;
      if (kept > 0) ++with_rows;
    }
    // A table whose statements all ended without comparisons is left out.
    if (!rows.empty()) emit_table(c, kind, rows, alpha, grouping, or_group);
    missing_limits.report();
  }
  if (group) release_output_object(group);
}
