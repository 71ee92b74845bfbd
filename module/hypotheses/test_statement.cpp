// The TEST statement: each statement's equations in the parameters, read
// from the parser's token codes, names and numbers, become hypothesis rows
// L and constants c; the Wald chi-square of L b + c = 0 is minus the corner
// of the bordered matrix [L V L' | L b + c] swept on its first m pivots, and
// the number of pivots swept is its degrees of freedom.
#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "module/frame/message_word.h"
#include "module/frame/text.h"
#include "module/hypotheses/hypotheses.h"
#include "module/hypotheses/requests.h"
#include "module/model/design_records.h"
#include "module/model/naming_support.h"
#include "module/numeric/chisq.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/data/fit_fields.h"
#include "module/report/support.h"
#include "platform/edit_distance.h"

using namespace report;

namespace {

// Token codes as the grammar records them.
enum : int32_t { kName = 0, kPlus = -1, kMinus = -2, kConstant = -3, kEquals = -4, kEnd = -5 };

struct TestHypothesisSet {
  int32_t equations;
  double* rows;                // equations x p
  double* constants;           // equations
  double* sizes;               // equations x p: the sum of the |terms| added into each entry of rows
};

// An entry of L within this many rounding units of the sum of the |terms|
// the statement added into it is the cancellation of the user's own
// numbers (X + 2*X - 3*X), not a coefficient.
constexpr double kCancellation = 4 * 2.220446049250313e-16;
// The part of the unknown-name error that lists the intercepts the model
// estimates, after a name that reads as an intercept's.
constexpr int32_t kEstimatedInterceptsPart = 5660;
// The parts after other unknown names: the nearest parameter name or names,
// and the reference level of a CLASS variable or of the response, which
// has no parameter.
constexpr int32_t kNearestNamePart = 5661, kNearestNamesPart = 5665, kClassReferencePart = 5666,
                  kResponseReferencePart = 5667;
// The parts after a name that is an effect of the model, or the beginning
// of parameter names: the parameter or parameters it stands for.
constexpr int32_t kEffectParametersPart = 5668, kEffectParameterPart = 5669, kPrefixNamesPart = 5670,
                  kPrefixNamePart = 5671;

bool same_name(std::string_view a, const char* b, int32_t length) {
  if (static_cast<int64_t>(a.size()) != length) return false;
  for (int32_t i = 0; i < length; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int32_t count_equations(const int32_t* codes, int32_t n) {
  int32_t m = 0;
  bool equals_seen = false;
  for (int32_t t = 0; t < n; ++t) {
    if (codes[t] == kEquals) {
      ++m;
      equals_seen = true;
    } else if (codes[t] == kEnd) {
      if (!equals_seen) ++m;
      equals_seen = false;
    }
  }
  return m;
}

std::string statement_label(const TestRequest* r, int32_t s) {
  if (r->label_length > 0 && r->label != nullptr) return std::string(r->label, static_cast<size_t>(r->label_length));
  return "Test " + std::to_string(s);
}

// The names of the intercepts the model estimates, joined by commas; empty
// when it estimates none (NOINT of one response function or of a
// generalized logit, a conditional fit). The first of the cumulative
// intercepts under NOINT is fixed at 0 and not named.
std::string estimated_intercept_names(const ProcedureContext* c) {
  std::string names;
  if (c->conditional || c->parameter_status == nullptr) return names;
  for (int32_t i = 0; i < std::min(c->intercept_count, c->parameter_count); ++i)
    if (c->parameter_status[i] == '1') names += (names.empty() ? "" : ", ") + std::string(parameter_name(c, i));
  return names;
}

// A name as the comparison of names takes it: upper case, without "_".
std::string folded_name(std::string_view name) {
  std::string folded;
  for (const char ch : name)
    if (ch != '_') folded += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return folded;
}

// The parameter names nearest to an unknown name, compared without case and
// underscores (wc_yes finds wcyes): those at the least edit distance, at
// most five, in the model's order.
std::vector<std::string> nearest_parameter_names(const ProcedureContext* c, std::string_view name) {
  constexpr size_t kMostNames = 5;
  const std::string typed = folded_name(name);
  std::vector<std::pair<size_t, int32_t>> distances;
  for (int32_t i = 0; i < c->parameter_count; ++i) {
    if (c->conditional && i < c->intercept_count) continue;  // no intercept in a conditional model
    distances.emplace_back(edit_distance(typed, folded_name(parameter_name(c, i))), i);
  }
  std::vector<std::string> nearest;
  if (distances.empty()) return nearest;
  const size_t least = std::min_element(distances.begin(), distances.end())->first;
  for (const auto& [distance, i] : distances)
    if (distance == least && nearest.size() < kMostNames) nearest.emplace_back(parameter_name(c, i));
  return nearest;
}

// A part of the unknown-name error that lists parameter names after
// `first` (at most eight, then how many there are in all).
std::string listing_part(int32_t number, const std::string& first, const std::vector<std::string>& names, size_t more) {
  std::string listed;
  for (const std::string& n : names) listed += (listed.empty() ? "" : ", ") + n;
  if (more > 0) listed += ", ... (" + std::to_string(names.size() + more) + " in all)";
  char text[1024] = {};
  host_get_message_text(text, sizeof text - 1, 372, number, message_length(first), first.c_str(),
                        message_length(listed), listed.c_str());
  return text;
}
constexpr size_t kMostListed = 8;

// The part of the unknown-name error for a name that is an effect of the
// model (g, or x1g for the crossing x1*g, compared as parameter names are):
// its parameters. Empty otherwise.
std::string effect_parameters_part(const ProcedureContext* c, std::string_view name) {
  const std::string typed = folded_name(name);
  for (int32_t e = 0; e < block_count(c) && !typed.empty(); ++e) {
    const std::string effect(block_name(c, e));
    std::string without_stars;
    for (const char ch : effect)
      if (ch != '*') without_stars += ch;
    if (effect.empty() || folded_name(without_stars) != typed) continue;
    const int32_t first = block_first_parameter(c, e), count = block_parameter_count(c, e);
    std::vector<std::string> names;
    for (int32_t i = first; i < first + count && i < c->parameter_count && names.size() < kMostListed; ++i)
      names.emplace_back(parameter_name(c, i));
    if (names.empty()) continue;
    return listing_part(count == 1 ? kEffectParameterPart : kEffectParametersPart, effect, names,
                        static_cast<size_t>(count) - names.size());
  }
  return "";
}

// The part of the unknown-name error for a name that begins parameter
// names: those parameters. Empty otherwise.
std::string prefix_parameters_part(const ProcedureContext* c, std::string_view name) {
  const std::string typed = folded_name(name);
  std::vector<std::string> names;
  size_t more = 0;
  for (int32_t i = 0; i < c->parameter_count && !typed.empty(); ++i) {
    if (c->conditional && i < c->intercept_count) continue;  // no intercept in a conditional model
    const std::string_view parameter = parameter_name(c, i);
    // A name equal to a parameter's but for case and "_" is that
    // parameter's: the nearest names give it.
    const std::string folded = folded_name(parameter);
    if (folded == typed) return "";
    if (folded.rfind(typed, 0) != 0) continue;
    if (names.size() < kMostListed) names.emplace_back(parameter);
    else ++more;
  }
  if (names.empty()) return "";
  return listing_part(names.size() + more == 1 ? kPrefixNamePart : kPrefixNamesPart, std::string(name), names, more);
}

// The part of the unknown-name error for a name that reads as the parameter
// of a reference level, which has none: a CLASS variable's reference level
// under a coding that gives it no column (wcno under PARAM=REF REF=FIRST),
// or the response's reference category where each effect has a parameter
// per response function (age_A of a generalized logit model against A).
// Empty otherwise.
std::string reference_level_part(ProcedureContext* c, std::string_view name) {
  const std::string typed = folded_name(name);
  const DesignSpec* spec = working_spec(c);
  char part[1024] = {};
  for (int32_t v = 0; spec != nullptr && v < spec->class_count; ++v) {
    if (v == c->response_index) continue;
    const DesignVariable& variable = spec->classes[v];
    if (!columns_skip_reference(variable.param) || level_tag_word(variable.param) != nullptr ||
        variable.level_count < 2)
      continue;
    const std::string reference(level_text(c, v, reference_level_index(&variable)));
    const std::string variable_text(variable_name(&variable), static_cast<size_t>(variable_name_length(&variable)));
    if (folded_name(variable_text + reference) != typed) continue;
    host_get_message_text(part, sizeof part - 1, 372, kClassReferencePart, message_length(reference),
                          reference.c_str(), message_length(variable_text), variable_text.c_str());
    return part;
  }
  if (c->response_index < 0 || c->response_variable == nullptr || c->response_variable->level_count < 2) return "";
  // Parameters named by a response level after "_": the name with the
  // reference category in its place.
  const int32_t response = c->response_index;
  const std::string reference(level_text(c, response, reference_level_index(c->response_variable)));
  for (int32_t i = c->intercept_count; i < c->parameter_count; ++i) {
    const std::string_view parameter = parameter_name(c, i);
    for (int32_t level = 0; level < c->response_variable->level_count; ++level) {
      const std::string_view text = level_text(c, response, level);
      if (text == reference || text.empty() || parameter.size() <= text.size() + 1 ||
          parameter.substr(parameter.size() - text.size()) != text || parameter[parameter.size() - text.size() - 1] != '_')
        continue;
      const std::string would_be = std::string(parameter.substr(0, parameter.size() - text.size())) + reference;
      if (folded_name(would_be) != typed) continue;
      const std::string response_name(variable_name(c->response_variable),
                                      static_cast<size_t>(variable_name_length(c->response_variable)));
      host_get_message_text(part, sizeof part - 1, 372, kResponseReferencePart, message_length(reference),
                            reference.c_str(), message_length(response_name), response_name.c_str());
      return part;
    }
  }
  return "";
}

// Fills L and c of one statement; false when a name is not a parameter.
void read_equations(ProcedureContext* c, TestRequest* r, int32_t s, TestHypothesisSet* set) {
  const int32_t p = c->parameter_count;
  const auto* codes = static_cast<const int32_t*>(r->equations);
  const auto* names = static_cast<const NameBlockList*>(r->slot2);
  const auto* numbers = static_cast<const double*>(r->slot3);
  const int32_t n = r->equation_count;
  int32_t e = 0, name_at = 0, number_at = 0;
  double side = 1, term = 1;
  bool equals_seen = false;
  int32_t saved_token = 0, saved_name = 0, saved_number = 0;
  int32_t reported = -1;  // the middle side of A = B = C is read twice: one message
  for (int32_t t = 0; t < n && e < set->equations; ++t) {
    switch (codes[t]) {
      case kName: {
        const char* text = nullptr;
        int32_t length = 0;
        const int32_t which = name_at++;
        if (names == nullptr || get_listed_name(names, which, &text, &length) != 0) break;
        int32_t found = -1;
        for (int32_t i = 0; i < p && found < 0; ++i)
          if (same_name(parameter_name(c, i), text, length)) found = i;
        // INTERCEPT1 is the first intercept, whatever the intercepts are
        // named by (the response levels), unless a parameter has that name;
        // a model that estimates no intercept (NOINT of one response
        // function, STRATA) has none to name.
        const std::string estimated = estimated_intercept_names(c);
        if (found < 0 && !estimated.empty() && length == 10 && same_name("INTERCEPT1", text, 10)) found = 0;
        if (found < 0) {
          if (which <= reported) {
            term = 1;
            break;
          }
          reported = which;
          // A name meant for an intercept: the message lists what the
          // intercepts the model estimates are called.
          // Otherwise what the name most likely meant: the parameters of an
          // effect, a reference level's parameter, which does not exist, the
          // parameters whose names it begins, or the nearest names.
          std::string listed;
          const std::string_view typed(text, static_cast<size_t>(length));
          const bool intercept = length >= 9 && same_name("INTERCEPT", text, 9);
          if (intercept && !estimated.empty()) {
            char part[1024] = {};
            host_get_message_text(part, sizeof part - 1, 372, kEstimatedInterceptsPart, message_length(estimated),
                                  estimated.c_str());
            listed = part;
          } else if (intercept) {
            // A model without intercepts: no other parameter is what was meant.
          } else if (const std::string effect = effect_parameters_part(c, typed); !effect.empty()) {
            listed = effect;
          } else if (const std::string reference = reference_level_part(c, typed); !reference.empty()) {
            listed = reference;
          } else if (const std::string prefix = prefix_parameters_part(c, typed); !prefix.empty()) {
            listed = prefix;
          } else if (const std::vector<std::string> nearest = nearest_parameter_names(c, typed); !nearest.empty()) {
            std::string names;
            for (const std::string& n : nearest) names += (names.empty() ? "" : ", ") + n;
            char part[1024] = {};
            host_get_message_text(part, sizeof part - 1, 372, nearest.size() == 1 ? kNearestNamePart : kNearestNamesPart,
                                  message_length(names), names.c_str());
            listed = part;
          }
          if (r->label_length > 0) {
            const std::string label = cut_for_message(r->label, r->label_length);
            host_issue_message(372, 350, length, text, message_length(label), label.c_str(), message_length(listed),
                               listed.c_str());
          } else {
            host_issue_message(372, 351, length, text, s, message_length(listed), listed.c_str());
          }
          r->error = 1;
          raise_worst_status(c, 112);
          term = 1;
          break;
        }
        const double added = side * term * numbers[number_at++];
        set->rows[static_cast<int64_t>(e) * p + found] += added;
        set->sizes[static_cast<int64_t>(e) * p + found] += std::fabs(added);
        term = 1;
        break;
      }
      case kConstant:
        set->constants[e] += side * term * numbers[number_at++];
        term = 1;
        break;
      case kMinus:
        term = -term;
        break;
      case kEquals:
        if (!equals_seen) {
          equals_seen = true;
          side = -1;
          saved_token = t;
          saved_name = name_at;
          saved_number = number_at;
        } else {
          // A = B = C: the middle side is read again as the left side of the
          // next equation.
          ++e;
          side = 1;
          term = 1;
          equals_seen = false;
          t = saved_token;
          name_at = saved_name;
          number_at = saved_number;
        }
        break;
      case kEnd:
        ++e;
        side = term = 1;
        equals_seen = false;
        ++number_at;
        break;
      default:
        break;
    }
  }
}

void emit_matrix(ProcedureContext* c, const char* name, int32_t label, int32_t row_title, double* values, int32_t m) {
  HypothesisFields& h = *c->hypotheses;
  OutputAttribute it[14];
  item_host_string(&it[0], ATTR_TEMPLATE, host_make_format_string("Vrel.Pelkanor.%s", -1, name));
  item_host_string(&it[1], ATTR_NAME, host_make_string(name, -1));
  item_host_string(&it[2], ATTR_LABEL, label0(label));
  set_item(&it[3], ATTR_MATRIX_VALUES, ITEM_VALUES)->value.pointer = values;
  item_int(&it[4], ATTR_ROWS, m);
  item_int(&it[5], ATTR_COLUMNS, m + 1);
  item_counted_text(&it[6], ATTR_STORAGE, "sa", 2);
  item_host_string(&it[7], 267, label0(row_title));
  item_int(&it[8], 278, 0);
  item_int(&it[9], 280, 1);
  item_int(&it[10], 366, 1);
  item_int(&it[11], ATTR_LINE_KIND, 1);
  item_pointer(&it[12], ATTR_ROW_NAMES, h.equation_names);
  item_int(&it[13], ATTR_ROW_NAME_WIDTH, 10);
  send_object_message(c->root_output, MSG_EMIT_MATRIX, 14, it);
}

}  // namespace

int32_t build_test_hypotheses(ProcedureContext* c) {
  HypothesisFields& h = *c->hypotheses;
  MemoryPool* pool = c->by_pool;
  const int32_t p = c->parameter_count;
  int32_t largest = 0, s = 1;
  for (TestRequest* r = c->test_head; r; r = r->next, ++s) {
    r->error = 0;
    const int32_t m = count_equations(static_cast<const int32_t*>(r->equations), r->equation_count);
    auto* set = static_cast<TestHypothesisSet*>(pool_alloc_zeroed(pool, sizeof(TestHypothesisSet)));
    if (set == nullptr) break;
    set->equations = m;
    set->rows = static_cast<double*>(pool_alloc_zeroed(pool, 8 * std::max<int64_t>(int64_t{m} * p, 1)));
    set->constants = static_cast<double*>(pool_alloc_zeroed(pool, 8 * std::max(m, 1)));
    set->sizes = static_cast<double*>(pool_alloc_zeroed(pool, 8 * std::max<int64_t>(int64_t{m} * p, 1)));
    if (set->rows == nullptr || set->constants == nullptr || set->sizes == nullptr) {
      host_issue_message(372, 1099);
      return 1;
    }
    r->hypotheses = set;
    largest = std::max(largest, m);
    read_equations(c, r, s, set);
  }
  const int64_t order = int64_t{largest} + 1;
  h.test_capacity = largest;
  h.test_status = static_cast<char*>(pool_alloc_zeroed(pool, order + 1));
  h.equation_names = static_cast<char*>(pool_alloc_zeroed(pool, 10 * std::max<int64_t>(largest, 1)));
  h.test_matrix = static_cast<double*>(pool_alloc_zeroed(pool, 8 * order * (order + 1) / 2));
  // Tolerances (M), then the work vector of the sweep and the quadratic form.
  h.test_tolerances = static_cast<double*>(pool_alloc_zeroed(pool, 8 * (order + std::max<int64_t>(order, p) + 1)));
  if (!h.test_status || !h.equation_names || !h.test_matrix || !h.test_tolerances) {
    host_issue_message(372, 1099);
    return 1;
  }
  std::memset(h.equation_names, ' ', static_cast<size_t>(10 * largest));
  for (int32_t i = 0; i < largest; ++i) {
    char* name = h.equation_names + 10 * static_cast<int64_t>(i);
    std::memcpy(name, "Equation", 8);
    char digits[16];
    const int32_t length = std::snprintf(digits, sizeof digits, "%2d", (i + 1) % 100);
    std::memcpy(name + 8, digits + (length > 2 ? length - 2 : 0), 2);
  }
  return 0;
}

void print_test_results(ProcedureContext* c) {
  ReportFields& r = *c->report;
  HypothesisFields& h = *c->hypotheses;
  OutputObject* table = r.test_stmts_table;
  if (table == nullptr) return;
  const int32_t p = c->parameter_count;
  const bool print_switch = r.test_print_switch != 0;
  double* row = chisq_row(c);
  double* tolerances = h.test_tolerances;
  bool any_missing_parameter = false, any_dependent = false, any_overflow = false;
  if (!print_switch) start_output(c, table, "Vrel.Pelkanor.TestStmts");
  int32_t s = 1;
  for (TestRequest* q = c->test_head; q; q = q->next, ++s) {
    const auto* set = static_cast<const TestHypothesisSet*>(q->hypotheses);
    if (set == nullptr) continue;
    const int32_t m = set->equations;
    const std::string label = statement_label(q, s);
    OutputObject* group = nullptr;
    if (print_switch) {
      OutputAttribute it[6];
      item_host_string(&it[0], ATTR_NAME,
                       q->label_length > 0 ? host_make_string(label.data(), static_cast<int64_t>(label.size()))
                                           : host_make_format_string("Test%i", -1, s));
      item_host_string(&it[1], ATTR_LABEL,
                       q->label_length > 0 ? host_make_message_string(372, 269, static_cast<int32_t>(label.size()), label.data())
                                           : host_make_message_string(372, 270, s));
      item_int(&it[2], 286, 1);
      item_host_string(&it[3], 288, host_make_string("Label", -1));
      item_int_high(&it[4], 435, 0);
      item_object(&it[5], ATTR_NEW_OBJECT, nullptr);
      send_object_message(c->root_output, MSG_OPEN_GROUP, 6, it);
      group = it[5].value.object;
    }
    char status = ' ';
    double chisq = missing(), pvalue = missing();
    int32_t df = 0;
    bool missing_parameter = q->error != 0;
    // An equation with a coefficient on a parameter outside the model, or
    // on one the fit did not estimate, is not tested, on every route and
    // whatever the coefficient's size (it carries the ratio of units);
    // only the cancellation of the statement's own numbers in one entry is
    // no coefficient.
    for (int32_t e = 0; e < m && !missing_parameter; ++e) {
      const double* l = set->rows + static_cast<int64_t>(e) * p;
      const double* size = set->sizes + static_cast<int64_t>(e) * p;
      for (int32_t i = 0; i < p && !missing_parameter; ++i)
        missing_parameter = std::fabs(l[i]) > kCancellation * size[i] && c->parameter_status[i] != '1';
    }
    if (missing_parameter) {
      status = '#';
      any_missing_parameter = true;
    } else {
      const int64_t order = int64_t{m} + 1;
      double* bordered = h.test_matrix;
      double* work = tolerances + order;
      std::memset(bordered, 0, sizeof(double) * static_cast<size_t>(order * (order + 1) / 2));
      compute_packed_quadratic_form(c->covariance, p, set->rows, m, bordered, work, 0);
      double* border = bordered + int64_t{m} * (m + 1) / 2;
      for (int32_t e = 0; e < m; ++e)
        border[e] = compute_dot_product(set->rows + static_cast<int64_t>(e) * p, c->estimates, p) + set->constants[e];
      if (q->print) {
        add_note(c->root_output,
                 q->label_length > 0 ? host_make_message_string(372, 345, static_cast<int32_t>(label.size()), label.data())
                                     : host_make_message_string(372, 346, s),
                 2, 'c');
        emit_matrix(c, "TestPrint1", 265, 267, bordered, m);
      }
      // Coefficients so large that the covariance of the equations or
      // their values overflow leave nothing to test; the sweep would call
      // the equations dependent.
      bool overflow = false;
      for (int64_t k = 0; k < order * (order + 1) / 2 - 1; ++k) overflow = overflow || !std::isfinite(bordered[k]);
      if (!overflow) {
        for (int32_t e = 0; e < m; ++e) tolerances[e] = bordered[int64_t{e} * (e + 3) / 2] * c->singular;
        std::memset(h.test_status, '0', static_cast<size_t>(order));
        for (int32_t e = 0; e < m; ++e) host_sweep_packed(bordered, e, static_cast<int32_t>(order), h.test_status, work, tolerances[e]);
        for (int32_t e = 0; e < m; ++e) df += h.test_status[e] == '1';
      }
      double& corner = bordered[order * (order + 1) / 2 - 1];
      if (overflow) {
        status = '+';
        any_overflow = true;
        corner = missing();
      } else if (df < m) {
        status = '*';
        any_dependent = true;
        corner = missing();
        df = 0;
      } else {
        corner = -corner;
        chisq = corner;
      }
      if (q->print) emit_matrix(c, "TestPrint2", 266, 268, bordered, m);
      pvalue = df > 0 ? compute_chisq_upper_prob(chisq, df) : missing();
    }
    std::memset(&row[0], ' ', sizeof(double));
    reinterpret_cast<char*>(&row[0])[0] = status;
    row[1] = chisq;
    row[2] = df;
    row[3] = pvalue;
    put_padded_text(r.label, kReportLabelBuffer, label.data(), static_cast<int64_t>(label.size()));
    if (!print_switch) {
      add_row(table);
      continue;
    }
    OutputAttribute dynamic[2];
    item_host_string(&dynamic[0], ATTR_DYNAMIC_NAME, host_make_string("TestLabel", -1));
    item_host_string(&dynamic[1], ATTR_DYNAMIC_VALUE,
                     q->label_length > 0 ? host_make_string(label.data(), static_cast<int64_t>(label.size()))
                                         : host_make_format_string("%i", -1, s));
    start_output(c, table, "Vrel.Pelkanor.OneTestStmt", 2, dynamic);
    add_row(table);
    OutputObject* title =
        status == ' ' ? nullptr : create_title(c, label0(status == '#' ? 347 : status == '+' ? 349 : 348));
    finish_output(c, table, title);
    if (title) release_output_object(title);
    if (group) release_output_object(group);
  }
  if (!print_switch) {
    OutputObject* title = nullptr;
    if (any_missing_parameter || any_dependent || any_overflow) {
      std::string text;
      auto append = [&](int32_t number) {
        const char* t = nullptr;
        const int64_t length = catalogue_text_or_stop(0, number, &t);
        if (!text.empty()) text += "\n";
        text.append(t, static_cast<size_t>(length));
      };
      if (any_missing_parameter) append(347);
      if (any_dependent) append(348);
      if (any_overflow) append(349);
      title = create_title(c, host_make_string(text.data(), static_cast<int64_t>(text.size())));
    }
    finish_output(c, table, title);
    if (title) release_output_object(title);
  }
}
