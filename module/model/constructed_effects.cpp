// The constructed effects of the EFFECT statements: one DesignEffect per
// statement (or one per basis column, scale or monomial when a spline or a
// polynomial is split), the variables they need added to the specification,
// the effect groups that model terms refer to, the spline option record with
// its defaults and conflict resolution, and the monomial tables and names of
// polynomial effects.
#include "module/model/constructed_effects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/frame/host_access.h"
#include "module/frame/statement_slots.h"
#include "module/model/build_model.h"
#include "module/model/effect_term.h"
#include "module/model/spline_options.h"

using namespace statement_slots;

namespace {

constexpr int32_t kCatalogue = 174;

// Knot methods of SplineOptions.
enum : uint8_t { kEqual = 1, kMultiscale = 2, kList = 3, kRangeFractions = 4, kPercentiles = 5, kListWithBoundary = 6 };

// An option slot that was not given defaults to NaN, so a finite value means the user set a bound.
// An infinite bound counts as not given too.
bool present(double x) { return std::isfinite(x); }

// Returns 1 so that callers can record the code and leave in one statement, as in return
// fail(spec, code).
int32_t fail(DesignSpec* spec, int32_t code) {
  raise_spec_code(spec, code);
  return 1;
}

// Whether p parameters outgrow the fit's work arrays, whose packed blocks of
// (p + 1)(p + 2) / 2 doubles keep their byte size in a signed 32-bit count.
// An effect's column count is known from its options before its knots,
// basis or monomials are built, so a larger effect is refused first.
bool too_many_parameters(int64_t p) { return 4.0 * (static_cast<double>(p) + 1) * (static_cast<double>(p) + 2) >= 2147483647.0; }

// The number of monomials of degree 1 to D in n variables with no exponent
// above M, or `cap` when it is larger. The counts per degree are kept
// capped: a sum of capped counts reaches the cap exactly when the true sum
// does. The caller keeps n * M small, so the window sums stay in range.
int64_t monomial_count(int64_t n, int64_t D, int64_t M, int64_t cap) {
  // No monomial can have a degree above n * M, so a larger D would only lengthen the table with
  // zero counts.
  D = std::min(D, n * M);
  if (n <= 0 || D <= 0) return 0;
  // ways[k]: monomials of total degree k over the variables so far.
  std::vector<int64_t> ways(static_cast<size_t>(D) + 1, 0), next(ways.size());
  // Before any variable is taken there is one monomial, the empty product of degree 0. Each pass
  // of the loop below then adds one variable.
  ways[0] = 1;
  for (int64_t v = 0; v < n; ++v) {
    // The window holds the sum of ways[k - M] to ways[k], one term for each exponent 0 to M the
    // new variable can take. For n = 2, D = 2, M = 2 the table goes from 1,0,0 to 1,1,1 to 1,2,3,
    // and the total is 2 + 3 = 5. With M = 1 it ends as 1,2,1 and the total is 3: the two
    // variables and their product.
    int64_t window = 0;
    for (int64_t k = 0; k <= D; ++k) {
      window += ways[static_cast<size_t>(k)];
      if (k - M - 1 >= 0) window -= ways[static_cast<size_t>(k - M - 1)];
      next[static_cast<size_t>(k)] = std::min(cap, window);
    }
    // The new counts go to a second table because the window still subtracts old entries M + 1
    // places back. Updating in place would subtract counts that already include this variable.
    ways.swap(next);
  }
  int64_t total = 0;
  // Degree 0 is left out, since the constant is not a column of the effect.
  for (int64_t k = 1; k <= D; ++k) total = std::min(cap, total + ways[static_cast<size_t>(k)]);
  return total;
}

// The common exit for spline and polynomial effects that too_many_parameters turns down. It is
// reached in the first pass, before any effect record is allocated.
int32_t refuse_too_many_parameters(DesignSpec* spec) {
  host_issue_message(372, 563);
  return fail(spec, kStopSetupFailure);
}

// The text is copied by length and the extra byte is not written here, so the terminator rests on
// spec_alloc handing out zero-filled memory. With length 0, text is not read.
char* copy_text(const char* text, int64_t length) {
  char* out = static_cast<char*>(spec_alloc(length + 1));
  if (length > 0) std::memcpy(out, text, static_cast<size_t>(length));
  return out;
}

// A count of zero or less gives null, so an empty list is a null pointer with a zero count.
// Callers leave many fields and elements unset and rely on them being zero, so the storage must
// come zero-filled.
template <typename T>
T* take_array(int64_t count) {
  return count > 0 ? static_cast<T*>(spec_alloc(checked_bytes(count, sizeof(T)))) : nullptr;
}

// Shell sort with halving gaps from the smallest power of two not below the count.
void shell_sort(double* x, int32_t n) {
  // For n = 10 the gaps are 16, 8, 4, 2, 1. The pass with 16 does nothing, and the last one, with
  // gap 1, is a plain insertion sort that guarantees the order. With n = 0 no element is touched.
  int32_t gap = 1;
  while (gap < n) gap *= 2;
  for (; gap >= 1; gap /= 2)
    for (int32_t i = gap; i < n; ++i) {
      const double v = x[i];
      int32_t j = i;
      // The comparison is strict, so an element stops behind an equal one and is not moved further
      // than needed.
      while (j >= gap && x[j - gap] > v) {
        x[j] = x[j - gap];
        j -= gap;
      }
      x[j] = v;
    }
}

// Drops repeats beyond the degree-th of each run of a sorted list; gives the
// new count and whether something was dropped.
int32_t thin_sorted(double* x, int32_t n, int32_t degree, bool* dropped) {
  *dropped = false;
  // An empty list must leave here, because x[0] is read next.
  if (n <= 0) return n;
  // repeats counts the copies after the first, so a run keeps at most degree + 1 equal values. For
  // degree 1 the list 2, 2, 2, 5 becomes 2, 2, 5: the third 2 raises repeats to 2 and is skipped,
  // and 3 is returned.
  int32_t kept = 1, repeats = 0;
  double run = x[0];
  for (int32_t i = 1; i < n; ++i) {
    if (x[i] == run) {
      if (++repeats > degree) {
        *dropped = true;
        continue;
      }
    } else {
      run = x[i];
      repeats = 0;
    }
    // Compacts in place. This works because kept never exceeds i, so no value is overwritten
    // before it has been read.
    x[kept++] = x[i];
  }
  return kept;
}

// Unlike fail this does not end the setup: the caller goes on, often with the option replaced by
// one that fits.
void warn(DesignSpec* spec) { raise_spec_code(spec, 4); }

// One EFFECT statement as gathered before the two passes of build_constructed_effects. The name
// still belongs to the parser, so records take their own copy through copy_text. The type is
// compared with the kEffect codes.
struct Statement {
  StatementNode* node;
  const char* name;
  int32_t name_length;
  int32_t type;
  std::vector<int32_t> variables;  // data-set numbers, repeats removed
};

// Searches by data-set number and gives the position in spec->classes, or -1. Entries without a
// descriptor are passed over.
int32_t find_class(const DesignSpec* spec, int32_t number) {
  for (int32_t j = 0; j < spec->class_count; ++j)
    if (spec->classes[j].descriptor != nullptr && spec->classes[j].descriptor->number == number) return j;
  return -1;
}

// Index of the variable among the other variables, appending it when
// missing; -1 after a failed description, -2 - index for a character one.
int32_t add_other(DesignSpec* spec, void* data_set, int32_t number) {
  // A variable that is already listed is reused, so effects naming the same variable share one
  // index. Character variables are reported as -2 - index: index 0 gives -2 and index 3 gives -5,
  // which never collides with -1, and the caller gets the index back with the same formula.
  for (int32_t k = 0; k < spec->other_count; ++k)
    if (spec->others[k].descriptor != nullptr && spec->others[k].descriptor->number == number)
      return spec->others[k].descriptor->type == 2 ? -2 - k : k;
  // The array grows by one record and moves, so a pointer or reference into spec->others does not
  // survive this call. Callers hold indexes instead.
  auto* grown = take_array<DesignVariable>(spec->other_count + 1);
  if (spec->other_count > 0) std::memcpy(static_cast<void*>(grown), spec->others, sizeof(DesignVariable) * spec->other_count);
  DesignVariable* old = spec->others;
  spec->others = grown;
  // The count goes up before the variable is described, so after a failure the new record is still
  // part of the list.
  const int32_t k = spec->other_count++;
  if (old != nullptr) spec_free(old);
  if (!describe_variable(spec, data_set, number, &spec->others[k])) return -1;
  return spec->others[k].descriptor->type == 2 ? -2 - k : k;
}

// Gives the index of a CLASS variable, appending it when the specification lacks it; lag effects
// use this for their period and within variables. As in add_other the array moves, so only indexes
// may be kept across calls.
int32_t add_class(DesignSpec* spec, void* data_set, int32_t number) {
  const int32_t found = find_class(spec, number);
  if (found >= 0) return found;
  auto* grown = take_array<DesignVariable>(spec->class_count + 1);
  if (spec->class_count > 0) std::memcpy(static_cast<void*>(grown), spec->classes, sizeof(DesignVariable) * spec->class_count);
  DesignVariable* old = spec->classes;
  spec->classes = grown;
  const int32_t j = spec->class_count++;
  if (old != nullptr) spec_free(old);
  DesignVariable& v = spec->classes[j];
  // The variable was not in the list, so it has no options of its own. It gets reference coding
  // with the last level as reference.
  v.param = kParamReference;
  v.order = 'U';
  v.ref_index = kRefLast;
  v.cprefix = v.lprefix = -1;
  if (!describe_variable(spec, data_set, number, &v)) return -1;
  // The width is worked out from the descriptor, so this must follow describe_variable.
  v.formatted_width = formatted_width_for(spec->width_setting, v.descriptor);
  // Formatted values lie end to end: the offset is the total width so far, which then grows by
  // this variable. With a total of 12 and a width of 8, the offset is 12 and the new total 20.
  v.offset = spec->total_width;
  spec->total_width += v.formatted_width;
  spec->largest_width = std::max(spec->largest_width, v.formatted_width);
  return j;
}

// Goes with var_length: a variable without a descriptor gives an empty text and length 0, so the
// pair can be passed to a message or an append without a test.
const char* var_name(const DesignVariable& v) { return v.descriptor ? v.descriptor->name : ""; }
int32_t var_length(const DesignVariable& v) { return v.descriptor ? v.descriptor->name_length : 0; }

// ---- spline counting --------------------------------------------------------

struct SplineCount {
  int32_t degree;        // D (3 for natural cubic)
  int32_t knots;         // K
  bool natural;
  bool tpf;
  int32_t tpf_terms;
  bool split_switch;
  bool split;            // made of several effects
  int32_t start, end;
  uint8_t method;
};

// The number of basis columns for one variable; scale matters only for the multiscale method.
// Degree 3 with 3 knots gives 3 + 3 + 1 = 7 columns without tpf. Both passes of
// build_constructed_effects use it, the first to count effects and the second to create them.
int32_t spline_scale_columns(const SplineCount& s, int32_t scale) {
  const int32_t d = s.degree;
  // A scale s brings 2^s knots in place of the knot count, so degree 3 at scale 2 has 3 + 4 + 1 =
  // 8 columns.
  if (s.method == kMultiscale) return d + (1 << scale) + 1;
  if (s.natural) {
    // Two of the knots bring no column of their own in the natural form. With tpf_terms 2 they are
    // made up by the two extra terms, so 5 knots give 3 + 1 + 1 = 5 columns. The max keeps the
    // count from going negative below 2 knots.
    int32_t c = std::max(s.knots - 2, 0);
    if (!s.tpf) return c + d + 1;
    if (s.tpf_terms >= 1) c += 1;
    if (s.tpf_terms == 2) c += 1;
    return c;
  }
  if (!s.tpf) return s.knots + d + 1;
  // One column per knot, then d more when tpf_terms is at least 1 and a last one when it is 2. For
  // 3 knots and degree 3 the settings 0, 1 and 2 give 3, 6 and 7 columns.
  int32_t c = s.knots;
  if (s.tpf_terms >= 1) c += d;
  if (s.tpf_terms == 2) c += 1;
  return c;
}

// ---- polynomial -------------------------------------------------------------

int64_t monomial_text(const DesignSpec* spec, const PolynomialOptions* p, const int32_t* vars, int32_t degree,
                      std::string* out) {
  // The caller passes the same string for monomial after monomial, so the previous text has to go
  // first.
  out->clear();
  const bool standard = p->standardization != 0;
  // Takes one run of equal indexes per turn. Equal ones must be adjacent, which build_monomials
  // ensures. With variables x and y, the default symbols and the entries x, x, y, the text is
  // x^2*y; with label_style 1 it is x*x*y.
  for (int32_t i = 0; i < degree;) {
    int32_t c = 1;
    while (i + c < degree && vars[i + c] == vars[i]) ++c;
    const DesignVariable& v = spec->others[vars[i]];
    auto one = [&] {
      // The prefix marks a standardized variable and is repeated for each factor, as in s_x^2*s_y.
      if (standard && p->prefix_length > 0) out->append(p->prefix, static_cast<size_t>(p->prefix_length));
      out->append(var_name(v), static_cast<size_t>(var_length(v)));
    };
    if (i > 0) out->append(p->product_symbol ? p->product_symbol : "", static_cast<size_t>(p->product_length));
    if (p->label_style == 1) {
      for (int32_t r = 0; r < c; ++r) {
        if (r > 0) out->append(p->product_symbol ? p->product_symbol : "", static_cast<size_t>(p->product_length));
        one();
      }
    } else {
      one();
      if (c > 1) {
        out->append(p->exponent_symbol ? p->exponent_symbol : "", static_cast<size_t>(p->exponent_length));
        *out += std::to_string(c);
      }
    }
    i += c;
  }
  return static_cast<int64_t>(out->size());
}

// Degree of monomial m and its entries.
const int32_t* monomial_entries(const PolynomialOptions* p, int32_t m, int32_t* degree) {
  // Monomials are numbered through all degrees, and one of degree k takes k entries. For two
  // variables and degree 2, per_degree is 2, 3 and degree_start is 0, 2, 5. Monomial 3 then has k
  // = 2 and offset 1 * 2 + 2 * (3 - 2) = 4, where the product of the two variables is stored. The
  // result points into the table of p and is not a copy.
  int32_t k = 1;
  while (k < p->degree && m >= p->degree_start[k]) ++k;
  *degree = k;
  int64_t offset = 0;
  for (int32_t d = 1; d < k; ++d) offset += static_cast<int64_t>(d) * p->per_degree[d - 1];
  offset += static_cast<int64_t>(k) * (m - p->degree_start[k - 1]);
  return p->monomial_variables + offset;
}

// Builds the monomial tables of a polynomial over the other-variable indexes
// `vars`, degree D and largest exponent M.
void build_monomials(PolynomialOptions* p, const std::vector<int32_t>& vars, int32_t D, int32_t M) {
  // D must be at least 1, since by_degree[0] is filled without a test. Work is done on positions 0
  // to n - 1, which are turned into other-variable indexes only when the table is stored.
  const int32_t n = static_cast<int32_t>(vars.size());
  p->variable_count = n;
  p->degree = D;
  p->max_exponent = M;
  // Enumerate as lists of positions, degree by degree.
  std::vector<std::vector<std::vector<int32_t>>> by_degree(static_cast<size_t>(D));
  // The monomials of degree 1 are the variables themselves, in statement order. Each higher degree
  // is made by multiplying those of the degree below.
  for (int32_t j = 0; j < n; ++j) by_degree[0].push_back({j});
  auto count_of = [](const std::vector<int32_t>& m, int32_t j) {
    return static_cast<int32_t>(std::count(m.begin(), m.end(), j));
  };
  // Row k - 1, column j holds the number of the first monomial of degree k that variable j
  // multiplies to make degree k + 1. There is no row for degree D, as nothing is built from it.
  std::vector<int32_t> first_terms(static_cast<size_t>(n) * std::max(D - 1, 0));
  int32_t start = 0;
  for (int32_t k = 1; k < D; ++k) {
    // The outer vector already has its D elements, so this reference stays valid while monomials
    // are appended to the next degree.
    const auto& lower = by_degree[static_cast<size_t>(k - 1)];
    const int32_t end = start + static_cast<int32_t>(lower.size());
    for (int32_t j = 0; j < n; ++j) {
      // The number just past this degree means that variable j multiplies nothing, and the loop
      // that appends then runs zero times.
      int32_t first = end;
      for (size_t t = 0; t < lower.size(); ++t) {
        const auto& m = lower[t];
        // Variable j may only go in front of a monomial with no earlier variable, so that each
        // product appears once, and with fewer than M factors j. The lists are in lexicographic
        // order, so those that qualify form the tail from the first match on. For two variables
        // and M = 2, j = 0 multiplies both variables and j = 1 only the second, giving 00, 01, 11.
        // With M = 1 only 01 remains.
        if (*std::min_element(m.begin(), m.end()) >= j && count_of(m, j) < M) {
          first = start + static_cast<int32_t>(t);
          break;
        }
      }
      first_terms[static_cast<size_t>(k - 1) * n + j] = first;
      for (int32_t t = first - start; t < static_cast<int32_t>(lower.size()); ++t) {
        // Putting j in front keeps the positions in ascending order, so repeated factors stay
        // adjacent, as monomial_text requires.
        std::vector<int32_t> m{j};
        m.insert(m.end(), lower[static_cast<size_t>(t)].begin(), lower[static_cast<size_t>(t)].end());
        by_degree[static_cast<size_t>(k)].push_back(m);
      }
    }
    start = end;
  }
  p->per_degree = take_array<int32_t>(D);
  // One element more than there are degrees, so that degree_start[D] is the total. The first
  // element is not written and must be zero from the allocation.
  p->degree_start = take_array<int32_t>(D + 1);
  int64_t entries = 0;
  for (int32_t k = 0; k < D; ++k) {
    p->per_degree[k] = static_cast<int32_t>(by_degree[static_cast<size_t>(k)].size());
    p->degree_start[k + 1] = p->degree_start[k] + p->per_degree[k];
    // A monomial of degree k + 1 needs k + 1 entries. Two variables with degree 2 take 1 * 2 + 2 *
    // 3 = 8.
    entries += static_cast<int64_t>(k + 1) * p->per_degree[k];
  }
  p->monomial_count = p->degree_start[D];
  p->monomial_variables = take_array<int32_t>(std::max<int64_t>(entries, 1));
  int64_t at = 0;
  // Stores the lists degree by degree without separators; monomial_entries depends on this layout
  // to find one again.
  for (int32_t k = 0; k < D; ++k)
    for (const auto& m : by_degree[static_cast<size_t>(k)])
      for (int32_t j : m) p->monomial_variables[at++] = vars[static_cast<size_t>(j)];
  // Sized for D rows although D - 1 are filled; the last one stays as allocated.
  p->first_term = take_array<int32_t>(std::max<int64_t>(static_cast<int64_t>(n) * D, 1));
  std::copy(first_terms.begin(), first_terms.end(), p->first_term);
}

}  // namespace

// The binomial coefficient a over k for 0 <= k <= a, or INT_MAX when it does not fit. For a = 5
// and k = 2, b starts at 2.5 and the one step gives 2.5 / 1 * 4 = 10.
int32_t count_combinations(int32_t a, int32_t k) {
  if (k == 0 || a == k) return 1;
  if (k == 1 || a == k + 1) return a;
  // Uses the symmetry of the coefficient to take the smaller k and so fewer steps: 5 over 3 is
  // computed as 5 over 2.
  if (a / 2 < k) k = a - k;
  double b = static_cast<double>(a) / k;
  for (int32_t ap = a - 1, kp = k - 1; kp >= 1; --ap, --kp) {
    // Tested before the multiplication, so that b stays within the range of the final cast.
    if (b / kp > static_cast<double>(INT_MAX / ap)) return INT_MAX;
    b = (b / kp) * ap;
  }
  // The intermediate quotients need not be whole numbers, so the result is rounded; plain
  // truncation could lose one.
  return static_cast<int32_t>(std::floor(b + 0.5));
}

// Fills a zeroed option record from the statement's slots and settles conflicts before any knots
// are read. Returns 0 when the record can be used. Otherwise the result is nonzero (1, or 3 for a
// percentile out of range), a code has been raised on spec, and the caller hands the value on.
int32_t setup_spline_options(DesignSpec* spec, SplineOptions* o, int32_t variable_count, void* statement,
                             const char* name, int32_t name_length) {
  auto* node = static_cast<StatementNode*>(statement);
  o->natural_cubic = flag(node, 1);
  o->degree = static_cast<int32_t>(slot_number(node, 5, 3));
  o->knot_min = slot_number(node, 6, std::nan(""));
  o->knot_max = slot_number(node, 7, std::nan(""));
  o->knot_method = static_cast<uint8_t>(slot_number(node, 13, kEqual));
  const int32_t basis_slot = static_cast<int32_t>(slot_number(node, 10, 0));
  // Splitting by column implies separation by variable: separate gives each variable its own
  // effect, and split also gives each basis column one.
  o->split = flag(node, 3) || (spec->flags2 & kSpecSplitSplines) != 0;
  o->separate = flag(node, 2) || o->split;
  // Basis.
  if (basis_slot == 1 && o->natural_cubic) {
    host_issue_message(kCatalogue, 88, name_length, name);
    warn(spec);
    // A natural cubic spline cannot keep basis 1, so an explicit request for it is changed with a
    // warning. Left unspecified, the basis becomes 2 for a natural cubic spline and 1 otherwise,
    // without a message.
    o->basis = 2;
  } else if (basis_slot == 0) {
    o->basis = o->natural_cubic ? 2 : 1;
  } else {
    o->basis = static_cast<uint8_t>(basis_slot);
  }
  // Flag 6 takes precedence over flag 5 when both are set. The values 0, 1 and 2 are those that
  // spline_scale_columns turns into extra columns.
  o->tpf_terms = flag(node, 6) ? 0 : flag(node, 5) ? 1 : 2;
  o->data_boundary = flag(node, 7);
  const bool bounds = present(o->knot_min) || present(o->knot_max);
  // Reversed bounds are kept (each still applies only beyond the data), but
  // they are surely a slip, so they are named.
  if (present(o->knot_min) && present(o->knot_max) && o->knot_min > o->knot_max) {
    host_issue_message(kCatalogue, 97, o->knot_min, o->knot_max, name_length, name);
    warn(spec);
  }
  if (o->basis == 2) {
    // Basis 2 has no multiscale form, so the method falls back to equally spaced knots. The first
    // pass of build_constructed_effects makes the same replacement when it counts effects, and the
    // two must stay alike.
    if (o->knot_method == kMultiscale) {
      host_issue_message(kCatalogue, 26);
      warn(spec);
      o->knot_method = kEqual;
    }
    if (bounds) {
      host_issue_message(kCatalogue, 27);
      warn(spec);
    }
    if (o->data_boundary) {
      host_issue_message(kCatalogue, 28);
      warn(spec);
    }
    if (o->knot_method == kListWithBoundary) {
      host_issue_message(kCatalogue, 60);
      warn(spec);
      // The list is kept, but its outer values lose their special role and become ordinary knots.
      o->knot_method = kList;
    }
  } else {
    if (o->data_boundary && bounds) {
      host_issue_message(kCatalogue, 29);
      warn(spec);
      // The data boundary wins over given bounds, which go back to NaN and so count as not given.
      o->knot_min = o->knot_max = std::nan("");
    }
    // Such a list brings its own boundary knots, so separate bounds are dropped. bounds was
    // computed before the previous test cleared the values, so both messages can appear for one
    // statement.
    if (o->knot_method == kListWithBoundary && bounds) {
      host_issue_message(kCatalogue, 68);
      warn(spec);
      o->knot_min = o->knot_max = std::nan("");
    }
  }
  // Must come before the knot lists are read, because thin uses the degree to decide how many
  // equal knots may stay.
  if (o->natural_cubic && o->degree != 3) {
    host_issue_message(kCatalogue, 87, name_length, name);
    warn(spec);
    o->degree = 3;
  }
  // One knot array for a record that serves a single variable, otherwise one for each variable of
  // the effect.
  const int32_t entries = o->separate ? 1 : variable_count;
  o->knot_counts = take_array<int32_t>(entries);
  o->knots = take_array<double*>(entries);
  // Sorts first, since thin_sorted recognizes repeats only among neighbours. The message names the
  // number of equal knots that may stay: 4 for degree 3.
  auto thin = [&](double* list, int32_t n) {
    shell_sort(list, n);
    bool dropped = false;
    const int32_t kept = thin_sorted(list, n, o->degree, &dropped);
    if (dropped) {
      host_issue_message(kCatalogue, 62, name_length, name, o->degree + 1);
      warn(spec);
    }
    return kept;
  };
  switch (o->knot_method) {
    case kEqual:
      o->knot_count = static_cast<int32_t>(slot_number(node, 8, 3));
      break;
    case kMultiscale:
      o->start_scale = static_cast<int32_t>(slot_number(node, 11, 0));
      o->end_scale = static_cast<int32_t>(slot_number(node, 12, 7));
      // Multiscale effects are separated by variable even when the statement does not ask for it.
      o->separate = 1;
      break;
    case kList:
    case kRangeFractions:
    case kListWithBoundary: {
      const int32_t n = slot_count(node, 9);
      // Room for at least one value, so that knot_list is not null whenever a list method is used,
      // even with an empty list.
      o->knot_list = take_array<double>(std::max(n, 1));
      if (n > 0) std::memcpy(o->knot_list, slot_doubles(node, 9), sizeof(double) * static_cast<size_t>(n));
      o->knot_count = thin(o->knot_list, n);
      // The list has to hold degree boundary knots on either side of the interior ones, so degree
      // 3 needs at least 6. The test uses the count after thinning.
      if (o->knot_method == kListWithBoundary && o->basis == 1 && o->knot_count < 2 * o->degree) {
        host_issue_message(kCatalogue, 61, o->degree, 2 * o->degree);
        return fail(spec, kStopSetupFailure);
      }
      break;
    }
    // Slot 8 holds either a list of percentiles or just a number of knots. A list is checked,
    // copied and thinned, while a number sets percentile_form to 2 and leaves percentile_list
    // null. An empty list or an absent value falls back to 3 knots with a warning.
    case kPercentiles: {
      const OptionValueSlot* s = slot(node, 8);
      if (s != nullptr && s->kind == kSlotNumberList) {
        const int32_t n = slot_count(node, 8);
        const double* v = slot_doubles(node, 8);
        for (int32_t i = 0; i < n; ++i)
          if (v[i] < 0 || v[i] > 100) {
            host_issue_message(kCatalogue, 96, v[i]);
            raise_spec_code(spec, kStopSetupFailure);
            return 3;
          }
        if (n <= 0) {
          host_issue_message(kCatalogue, 95, 0);
          warn(spec);
          o->percentile_form = 2;
          o->knot_count = 3;
        } else {
          o->percentile_list = take_array<double>(n);
          std::memcpy(o->percentile_list, v, sizeof(double) * static_cast<size_t>(n));
          o->knot_count = thin(o->percentile_list, n);
        }
      } else if (s != nullptr && s->kind == kSlotAbsent) {
        host_issue_message(kCatalogue, 95, 0);
        warn(spec);
        o->percentile_form = 2;
        o->knot_count = 3;
      } else {
        o->percentile_form = 2;
        o->knot_count = static_cast<int32_t>(slot_number(node, 8, 3));
      }
      break;
    }
    default:
      o->knot_method = kEqual;
      o->knot_count = 3;
      break;
  }
  // thin still lets up to degree + 1 equal knots through, but a natural cubic spline accepts no
  // repeats. The list is sorted, so comparing neighbours finds them.
  if (o->natural_cubic && o->knot_list != nullptr)
    for (int32_t i = 1; i < o->knot_count; ++i)
      if (o->knot_list[i] == o->knot_list[i - 1]) {
        host_issue_message(kCatalogue, 90, name_length, name);
        return fail(spec, kStopSetupFailure);
      }
  return 0;
}

// Gives a polynomial effect its texts: a split effect is named after its monomial, while a whole
// one takes the statement's name and one label per monomial. Other kinds are left alone, and so is
// an effect that already has its name or labels.
int32_t build_effect_name(DesignSpec* spec, DesignEffect* e, const char* name, int32_t name_length) {
  if (e->kind != kEffectPolynomial || e->polynomial == nullptr) return 0;
  const PolynomialOptions* p = e->polynomial;
  std::string text;
  if (e->split_member) {
    if (e->name != nullptr) return 0;
    // The field serves as an input here. The caller must set it just before this call, because
    // build_constructed_effects later overwrites it in the first record with the number of
    // effects.
    const int32_t m = e->statement_effect_count;  // position of the monomial, set by the caller
    int32_t degree = 0;
    const int32_t* vars = monomial_entries(p, m, &degree);
    monomial_text(spec, p, vars, degree, &text);
    // For a statement named p, the monomial x^2 becomes p_x^2, which keeps effects of different
    // statements apart.
    if (p->include_name) text = std::string(name, static_cast<size_t>(name_length)) + "_" + text;
    e->name = copy_text(text.data(), static_cast<int64_t>(text.size()));
    e->name_length = static_cast<int32_t>(text.size());
    e->longest_label = 0;
    return 0;
  }
  if (e->labels != nullptr) return 0;
  e->name = copy_text(name, name_length);
  e->name_length = name_length;
  e->labels = take_array<char*>(p->monomial_count);
  e->label_lengths = take_array<int32_t>(p->monomial_count);
  e->longest_label = 0;
  for (int32_t m = 0; m < p->monomial_count; ++m) {
    int32_t degree = 0;
    const int32_t* vars = monomial_entries(p, m, &degree);
    const int64_t length = monomial_text(spec, p, vars, degree, &text);
    e->labels[m] = copy_text(text.data(), length);
    e->label_lengths[m] = static_cast<int32_t>(length);
    // The longest label starts at 0 and is raised monomial by monomial, giving the width that the
    // longest text needs.
    e->longest_label = std::max(e->longest_label, static_cast<int32_t>(length));
  }
  return 0;
}

// Gathers the EFFECT statements, then goes over them twice: the first pass checks options and
// counts effects, the second fills the records. Counting first lets the effects array be allocated
// once, so references to its elements stay valid. Returns 0 on success, also when there is no
// parser access or no EFFECT statement, and a nonzero value after a failure.
int32_t build_constructed_effects(DesignSpec* spec, void* data_set, void* ps) {
  const EffectParserAccess* P = g_effect_parser_access;
  if (P == nullptr || ps == nullptr) return 0;
  std::vector<Statement> statements;
  for (void* node = P->first_statement(ps); node != nullptr; node = P->next_statement(node)) {
    // The blank is part of the comparison, so a longer keyword that merely begins with EFFECT does
    // not match.
    if (std::memcmp(P->statement_keyword(node), "EFFECT ", 7) != 0) continue;
    Statement s{static_cast<StatementNode*>(node), "", 0, 0, {}};
    if (P->get_listed_name(node, 1, 0, &s.name, &s.name_length) != 0 || s.name == nullptr) {
      s.name = "";
      s.name_length = 0;
    }
    s.type = static_cast<int32_t>(slot_number(s.node, 2, 0));
    // Repeats are dropped and the first occurrence keeps its place, so the order of the variables
    // is that of the statement.
    const int32_t n = slot_count(s.node, 3);
    const int32_t* items = slot_ints(s.node, 3);
    for (int32_t i = 0; i < n; ++i)
      if (std::find(s.variables.begin(), s.variables.end(), items[i]) == s.variables.end()) s.variables.push_back(items[i]);
    statements.push_back(std::move(s));
  }
  if (statements.empty()) return 0;
  const bool never_split = (spec->flags2 & kSpecNeverSplit) != 0;

  // First pass: checks and the number of effect records.
  int64_t total = 0;
  int32_t lag_groups = 0;
  for (Statement& s : statements) {
    StatementNode* node = s.node;
    const int32_t n = static_cast<int32_t>(s.variables.size());
    // The later code reads the first variable or builds tables from the list, so an empty one has
    // to stop here.
    if (n == 0) {
      host_issue_message(kCatalogue, 67, s.name_length, s.name);
      return fail(spec, kStopDataSetError);
    }
    switch (s.type) {
      case kEffectSpline: {
        // These reads mirror setup_spline_options, including defaults such as 3 knots, degree 3
        // and scales 0 to 7. A default or a conflict rule changed in one place must be changed in
        // the other, because the count made here sizes the effects array.
        SplineCount c{};
        c.method = static_cast<uint8_t>(slot_number(node, 13, kEqual));
        c.natural = flag(node, 1);
        const int32_t basis = static_cast<int32_t>(slot_number(node, 10, 0));
        c.tpf = basis == 2 || (c.natural);
        c.tpf_terms = flag(node, 6) ? 0 : flag(node, 5) ? 1 : 2;
        c.degree = c.natural ? 3 : static_cast<int32_t>(slot_number(node, 5, 3));
        c.start = static_cast<int32_t>(slot_number(node, 11, 0));
        c.end = static_cast<int32_t>(slot_number(node, 12, 7));
        if (c.tpf && c.method == kMultiscale) c.method = kEqual;
        // A reversed range would contain no scale and so produce no effect.
        if (c.method == kMultiscale && c.start > c.end) {
          host_issue_message(kCatalogue, 81, c.start, c.end, s.name_length, s.name);
          return fail(spec, kStopSetupFailure);
        }
        const OptionValueSlot* pl = slot(node, 8);
        if (c.method == kPercentiles && pl != nullptr && pl->kind == kSlotNumberList) {
          auto* v = static_cast<double*>(pl->second);
          int32_t count = slot_count(node, 8);
          for (int32_t i = 0; i < count; ++i)
            if (v[i] < 0 || v[i] > 100) {
              host_issue_message(kCatalogue, 96, v[i]);
              return fail(spec, kStopSetupFailure);
            }
          if (count > 0) {
            // Sorts the statement's own list in place, and the shortened count is stored back in
            // the slot. setup_spline_options therefore finds the list already thinned and does not
            // report the same repeats again.
            shell_sort(v, count);
            bool dropped = false;
            const int32_t kept = thin_sorted(v, count, c.degree, &dropped);
            if (dropped) {
              host_issue_message(kCatalogue, 62, s.name_length, s.name, c.degree + 1);
              warn(spec);
              node->slots[8].value.list.count = kept;
            }
          }
        }
        switch (c.method) {
          case kEqual: c.knots = static_cast<int32_t>(slot_number(node, 8, 3)); break;
          case kList: case kRangeFractions: case kListWithBoundary: c.knots = slot_count(node, 9); break;
          case kPercentiles:
            c.knots = pl != nullptr && pl->kind == kSlotNumberList ? slot_count(node, 8)
                                                                   : static_cast<int32_t>(slot_number(node, 8, 3));
            // An empty list counts as 3 knots, the value setup_spline_options falls back to.
            if (c.knots == 0 && pl != nullptr && pl->kind == kSlotNumberList) c.knots = 3;
            break;
          default: c.knots = 0; break;
        }
        // Fewer than 3 knots are counted as 2. This issues a message but raises no code, so the
        // setup goes on.
        if (c.natural && c.knots < 3) {
          host_issue_message(kCatalogue, 86);
          c.knots = 2;
        }
        // Computed in 64 bits so that a very large knot count reaches the size test below without
        // overflowing. With degree 3, 3 knots and neither flag it is 3 + 3 + 1 = 7.
        const int64_t wide = (c.natural ? int64_t{c.knots} : int64_t{c.knots} + c.degree + 1) -
                             (flag(node, 6) ? int64_t{c.degree} + 1 : flag(node, 5) ? 1 : 0);
        if (too_many_parameters(wide * n)) return refuse_too_many_parameters(spec);
        int32_t columns = static_cast<int32_t>(wide);
        if (columns < 1) {
          host_issue_message(kCatalogue, 73, s.name_length, s.name);
          return fail(spec, kStopSetupFailure);
        }
        c.split_switch = flag(node, 3) || (spec->flags2 & kSpecSplitSplines) != 0;
        // never_split overrides the statement's own options and the multiscale method, leaving one
        // record for the statement.
        c.split = !never_split && (flag(node, 2) || c.split_switch || c.method == kMultiscale);
        if (!c.split) {
          total += 1;
        } else {
          // The other methods pass through the loop once, with a scale that spline_scale_columns
          // ignores. Degree 3 with scales 0 to 2 gives 3 effects per variable, or 5 + 6 + 8 = 19
          // when each column is an effect.
          const int32_t first = c.method == kMultiscale ? c.start : 0;
          const int32_t last = c.method == kMultiscale ? c.end : 0;
          int64_t per_variable = 0;
          for (int32_t sc = first; sc <= last; ++sc) per_variable += c.split_switch ? spline_scale_columns(c, sc) : 1;
          total += n * per_variable;
        }
        break;
      }
      case kEffectPolynomial: {
        const int32_t d = static_cast<int32_t>(slot_number(node, 15, 1));
        // Columns: at least the n * M pure powers, exactly the monomials.
        const int64_t most = std::min<int64_t>(static_cast<int32_t>(slot_number(node, 21, d)), d);
        // The order matters: the first test bounds n * most, which monomial_count needs to keep
        // its sums in range. The cap of 1000000 lies above 23169, the smallest count that
        // too_many_parameters refuses, so a capped result is still refused.
        if (too_many_parameters(n * most) || too_many_parameters(monomial_count(n, d, most, 1000000)))
          return refuse_too_many_parameters(spec);
        // One effect for a polynomial that stays whole, otherwise one per monomial. Without a
        // tighter exponent limit, 2 variables and degree 2 give 4 over 2, less the constant, which
        // is 5.
        total += never_split || flag(node, 20) ? 1 : count_combinations(n + d, d) - 1;
        break;
      }
      case kEffectLag:
        // Only sizes spec->lag_groups: a lag effect counts when it has two or more within
        // variables or when slot 25 is given. lag_group_count itself starts at 0 below.
        if (slot_count(node, 23) >= 2 || slot_given(node, 25)) ++lag_groups;
        total += 1;
        break;
      default:
        total += 1;
        break;
    }
    // Called for its check alone, after each statement, before the total is narrowed to 32 bits.
    checked_bytes(total, 1);
  }

  spec->effect_count = static_cast<int32_t>(total);
  spec->effects = take_array<DesignEffect>(total);
  spec->group_count = static_cast<int32_t>(statements.size());
  spec->groups = take_array<EffectGroup>(spec->group_count);
  spec->lag_group_count = 0;
  spec->lag_groups = take_array<LagOptions*>(lag_groups);
  bool need_moments = false, need_weighted = false;

  // Second pass: the effect records.
  int32_t next = 0;
  // The records of a statement are contiguous and start at next, which moves on by the number
  // actually made.
  for (size_t si = 0; si < statements.size(); ++si) {
    Statement& s = statements[si];
    StatementNode* node = s.node;
    const int32_t first = next;
    // The first record of the statement. When the effect is split it also holds the lists that the
    // later records point into.
    DesignEffect& E = spec->effects[first];
    E.kind = s.type;
    E.owns_lists = 1;
    E.details = flag(node, 4);
    int32_t made = 1;
    // Turns data-set numbers into other-variable indexes. It returns false only when a variable
    // could not be described. A character variable is reported and the loop goes on, so one run
    // names them all; the caller must test the character flag itself.
    auto others_of = [&](const std::vector<int32_t>& numbers, std::vector<int32_t>* out, bool* character) {
      *character = false;
      for (int32_t number : numbers) {
        const int32_t k = add_other(spec, data_set, number);
        if (k == -1) return false;
        if (k <= -2) {
          *character = true;
          host_issue_message(kCatalogue, 25, var_length(spec->others[-2 - k]), var_name(spec->others[-2 - k]),
                             s.name_length, s.name);
          out->push_back(-2 - k);
        } else {
          out->push_back(k);
        }
      }
      return true;
    };
    auto set_continuous = [&](DesignEffect& e, const std::vector<int32_t>& list) {
      e.continuous_count = static_cast<int32_t>(list.size());
      e.continuous = take_array<int32_t>(e.continuous_count);
      std::copy(list.begin(), list.end(), e.continuous);
    };
    auto set_classes = [&](DesignEffect& e, const std::vector<int32_t>& list) {
      e.class_count = static_cast<int32_t>(list.size());
      e.classes = take_array<int32_t>(e.class_count);
      std::copy(list.begin(), list.end(), e.classes);
    };
    switch (s.type) {
      case kEffectMultimember: {
        E.name = copy_text(s.name, s.name_length);
        E.name_length = s.name_length;
        E.zero_when_all_missing = flag(node, 8);
        E.standardized_weights = flag(node, 9);
        const int32_t w = slot_count(node, 4);
        // Weights are optional, but when given there must be one for each variable left after
        // repeats were removed.
        if (w != 0 && w != static_cast<int32_t>(s.variables.size())) {
          host_issue_message(kCatalogue, 23, s.name_length, s.name);
          return fail(spec, kStopSetupFailure);
        }
        std::vector<int32_t> classes;
        // Failure is put off until the loop ends, so that each variable missing from the CLASS
        // list gets its message.
        bool bad = false;
        for (int32_t number : s.variables) {
          const int32_t j = find_class(spec, number);
          if (j < 0) {
            ModelVariableInfo info{};
            if (g_model_data_access != nullptr) g_model_data_access->get_variable_info(data_set, number, &info);
            host_issue_message(kCatalogue, 24, info.name_length, info.name ? info.name : "", s.name_length, s.name);
            bad = true;
          } else {
            classes.push_back(j);
          }
        }
        if (bad) return fail(spec, kStopSetupFailure);
        for (int32_t j : classes) spec->classes[j].multimember_member = 1;
        set_classes(E, classes);
        if (w > 0) {
          std::vector<int32_t> numbers(slot_ints(node, 4), slot_ints(node, 4) + w), weights;
          bool character = false;
          if (!others_of(numbers, &weights, &character)) return 1;
          if (character) return fail(spec, kStopSetupFailure);
          set_continuous(E, weights);
        }
        E.member_table = take_array<void*>(E.class_count);
        break;
      }
      case kEffectCollection: {
        E.name = copy_text(s.name, s.name_length);
        E.name_length = s.name_length;
        std::vector<int32_t> classes, numbers, continuous;
        // A variable found in the CLASS list goes there and the rest are treated as numeric, so a
        // character variable outside the CLASS list ends the setup.
        for (int32_t number : s.variables) {
          const int32_t j = find_class(spec, number);
          if (j >= 0) classes.push_back(j);
          else numbers.push_back(number);
        }
        bool character = false;
        if (!others_of(numbers, &continuous, &character)) return 1;
        if (character) return fail(spec, kStopSetupFailure);
        set_classes(E, classes);
        set_continuous(E, continuous);
        break;
      }
      case kEffectSpline: {
        std::vector<int32_t> continuous;
        bool character = false;
        if (!others_of(s.variables, &continuous, &character)) return 1;
        if (character) return fail(spec, kStopSetupFailure);
        set_continuous(E, continuous);
        const int32_t n = E.continuous_count;
        E.input_count = n;
        auto* o = take_array<SplineOptions>(1);
        E.spline = o;
        const int32_t result = setup_spline_options(spec, o, n, node, s.name, s.name_length);
        if (result != 0) return result;
        // One record covers the whole statement. Both switches are cleared so that the options
        // agree with that when never_split overrules them.
        if (!o->separate || never_split) {
          o->separate = 0;
          o->split = 0;
          E.name = copy_text(s.name, s.name_length);
          E.name_length = s.name_length;
          break;
        }
        // Counts again from the settled options, since by now conflicts are resolved and repeated
        // knots are gone.
        SplineCount c{};
        c.degree = o->natural_cubic ? 3 : o->degree;
        c.knots = o->knot_count;
        c.natural = o->natural_cubic;
        c.tpf = o->basis == 2;
        c.tpf_terms = o->tpf_terms;
        c.method = o->knot_method;
        const int32_t scales = o->knot_method == kMultiscale ? o->end_scale - o->start_scale + 1 : 1;
        std::vector<int32_t> columns(static_cast<size_t>(scales));
        int32_t per_variable = 0;
        for (int32_t sc = 0; sc < scales; ++sc) {
          int32_t cols = 1;
          if (o->split) {
            // Each scale has its own column count, while the other methods have a single one. A
            // boundary list of 8 knots at degree 3 without tpf holds 2 interior knots and gives 8
            // - 3 + 1 = 6 columns.
            if (o->knot_method == kMultiscale) cols = c.degree + (1 << (o->start_scale + sc)) + 1;
            else if (o->knot_method == kListWithBoundary && !c.tpf) cols = c.knots - c.degree + (c.degree == 0 ? 0 : 1);
            else cols = spline_scale_columns(c, 0);
          }
          columns[static_cast<size_t>(sc)] = cols;
          per_variable += cols;
        }
        const int32_t G = n * per_variable;
        int32_t k = 0;
        for (int32_t v = 0; v < n; ++v) {
          for (int32_t sc = 0; sc < scales; ++sc) {
            const int32_t cols = columns[static_cast<size_t>(sc)];
            // The first column of each variable and scale is the master of the others. With first
            // = 4, two variables and 7 columns each, the masters are 4 and 11. Without column
            // splitting each effect is its own master.
            const int32_t master = first + k;
            for (int32_t j = 1; j <= cols; ++j, ++k) {
              if (first + k >= spec->effect_count) break;
              DesignEffect& e = spec->effects[first + k];
              // Parts are added only where they are needed to tell effects apart: _ and the
              // variable for two or more variables, _S and the scale for two or more scales, : and
              // the number for two or more columns. A statement spl can thus give spl_x_S2:3.
              std::string name(s.name, static_cast<size_t>(s.name_length));
              if (n >= 2) (name += "_").append(var_name(spec->others[continuous[v]]),
                                                static_cast<size_t>(var_length(spec->others[continuous[v]])));
              if (scales >= 2) name += "_S" + std::to_string(o->start_scale + sc);
              if (cols >= 2) name += ":" + std::to_string(j);
              e.name = copy_text(name.data(), static_cast<int64_t>(name.size()));
              e.name_length = static_cast<int32_t>(name.size());
              e.kind = kEffectSpline;
              e.group_size = G;
              e.split_member = 1;
              e.master = master;
              e.later_column = j >= 2 && o->split ? 1 : 0;
              e.input_count = n;
              e.details = E.details;
              // Record 0 is E, which already has the full variable list and the original options.
              // The later ones point at their variable inside E's list and take a copy of the
              // options with knot arrays of their own. Pointers such as knot_list stay shared,
              // which is why owns_lists is set for the first record only.
              if (k >= 1) {
                e.continuous = E.continuous + v;
                auto* copy = take_array<SplineOptions>(1);
                *copy = *o;
                copy->knot_counts = take_array<int32_t>(1);
                copy->knots = take_array<double*>(1);
                e.spline = copy;
              }
              // Each effect uses one variable, and this applies to E as well although its list
              // still holds all n. input_count keeps the number in the statement.
              e.continuous_count = 1;
              if (o->knot_method == kMultiscale) {
                // Each record needs its own array here: the copy above carries over the pointer of
                // the first record, and writing through it would change that record's scale.
                e.spline->scale = take_array<int32_t>(1);
                e.spline->scale[0] = o->start_scale + sc;
              }
            }
          }
        }
        E.owns_lists = 1;
        made = k;
        break;
      }
      case kEffectPolynomial: {
        std::vector<int32_t> numbers;
        // A polynomial takes numeric variables only, so one that is also a CLASS variable ends the
        // setup.
        for (int32_t number : s.variables) {
          if (find_class(spec, number) >= 0) {
            host_issue_message(kCatalogue, 69, s.name_length, s.name);
            return fail(spec, kStopSetupFailure);
          }
          numbers.push_back(number);
        }
        std::vector<int32_t> vars;
        bool character = false;
        if (!others_of(numbers, &vars, &character)) return 1;
        if (character) return fail(spec, kStopSetupFailure);
        auto* p = take_array<PolynomialOptions>(1);
        const int32_t D = static_cast<int32_t>(slot_number(node, 15, 1));
        const int32_t M = static_cast<int32_t>(slot_number(node, 21, D));
        build_monomials(p, vars, D, std::min(M, D));
        p->no_separation = flag(node, 20);
        // Flags and slots are numbered independently, so flag 21 has nothing to do with slot 21,
        // the largest exponent read above.
        if (flag(node, 21)) {
          p->standardization = static_cast<uint8_t>(slot_number(node, 16, 3));
          p->method = static_cast<uint8_t>(slot_number(node, 20, 3));
        }
        if (flag(node, 23) && flag(node, 24)) host_issue_message(kCatalogue, 72);
        // When both flags are given, flag 23 wins and the style stays 0, after the message.
        p->label_style = flag(node, 24) && !flag(node, 23) ? 1 : 0;
        p->include_name = flag(node, 25);
        int32_t length = 0;
        const char* text = nullptr;
        if (p->standardization != 0) {
          // Three sources in order of precedence: flag 22 asks for no prefix, slot 17 supplies a
          // text, and otherwise s_ is used. Without standardization no prefix is set at all.
          if (flag(node, 22)) {
            p->prefix = copy_text("", 0);
          } else if ((text = slot_text(node, 17, &length)) != nullptr) {
            p->prefix = copy_text(text, length);
            p->prefix_length = length;
          } else {
            p->prefix = copy_text("s_", 2);
            p->prefix_length = 2;
          }
          const int32_t n = p->variable_count;
          // standardization is a bit mask: 1 asks for centres and 2 for scales, so the default 3
          // allocates both.
          if (p->standardization & 1) p->centres = take_array<double>(n);
          if (p->standardization & 2) p->scales = take_array<double>(n);
          // Only noted here. The sums are set up once after the pass, when the variables of all
          // effects are known.
          if (p->method == 1) need_moments = true;
          if (p->method == 2) need_weighted = true;
        }
        if ((text = slot_text(node, 18, &length)) != nullptr) {
          p->exponent_symbol = copy_text(text, length);
          p->exponent_length = length;
        } else {
          p->exponent_symbol = copy_text("^", 1);
          p->exponent_length = 1;
        }
        if (flag(node, 26)) {
          p->product_symbol = copy_text("", 0);
        } else if ((text = slot_text(node, 19, &length)) != nullptr) {
          p->product_symbol = copy_text(text, length);
          p->product_length = length;
        } else {
          p->product_symbol = copy_text("*", 1);
          p->product_length = 1;
        }
        p->work = take_array<double>(p->variable_count);
        E.input_count = p->variable_count;
        // One value per monomial in a single array. A whole polynomial uses it directly, while
        // each split effect points at its own element.
        double* shared = take_array<double>(p->monomial_count);
        if (p->no_separation || never_split) {
          set_continuous(E, vars);
          E.polynomial = p;
          E.column_count = E.value_count = p->monomial_count;
          E.values = shared;
          build_effect_name(spec, &E, s.name, s.name_length);
          break;
        }
        made = 0;
        for (int32_t m = 0; m < p->monomial_count && first + m < spec->effect_count; ++m, ++made) {
          DesignEffect& e = spec->effects[first + m];
          int32_t degree = 0;
          e.kind = kEffectPolynomial;
          // Points into the monomial table instead of a list of its own, so the effect must
          // neither change nor free it. A repeated factor is listed repeatedly: for x^2 the count
          // is 2 and both entries are x.
          e.continuous = const_cast<int32_t*>(monomial_entries(p, m, &degree));
          e.continuous_count = degree;
          e.input_count = p->variable_count;
          e.values = shared + m;
          e.column_count = e.value_count = 1;
          e.split_member = 1;
          e.group_size = p->monomial_count;
          // All monomials of the statement share the first record as master, and only that record
          // is marked as owner of the shared storage.
          e.master = first;
          e.later_column = m > 0 ? 1 : 0;
          e.owns_lists = m == 0 ? 1 : 0;
          e.details = E.details;
          e.polynomial = p;
          e.statement_effect_count = m;  // monomial position, read by build_effect_name
          build_effect_name(spec, &e, s.name, s.name_length);
        }
        break;
      }
      case kEffectLag: {
        E.name = copy_text(s.name, s.name_length);
        E.name_length = s.name_length;
        auto* lag = take_array<LagOptions>(1);
        E.lag = lag;
        lag->lag = static_cast<int32_t>(slot_number(node, 22, 1));
        if (slot_count(node, 24) == 0) {
          host_issue_message(kCatalogue, 76, s.name_length, s.name);
          return fail(spec, kStopSetupFailure);
        }
        if (slot_count(node, 23) == 0) {
          host_issue_message(kCatalogue, 75, s.name_length, s.name);
          return fail(spec, kStopSetupFailure);
        }
        // The period and within variables are added to the CLASS list when they are not there yet.
        // Only indexes are stored, since each addition can move spec->classes.
        lag->period = add_class(spec, data_set, slot_ints(node, 24)[0]);
        if (lag->period < 0) return 1;
        lag->within_count = slot_count(node, 23);
        lag->within = take_array<int32_t>(lag->within_count);
        for (int32_t i = 0; i < lag->within_count; ++i) {
          lag->within[i] = add_class(spec, data_set, slot_ints(node, 23)[i]);
          if (lag->within[i] < 0) return 1;
        }
        // Unlike the period and within variables, the lagged variable is not added: it must
        // already be in the CLASS list.
        const int32_t lagged = find_class(spec, s.variables[0]);
        if (lagged < 0) {
          ModelVariableInfo info{};
          if (g_model_data_access != nullptr) g_model_data_access->get_variable_info(data_set, s.variables[0], &info);
          host_issue_message(kCatalogue, 74, info.name_length, info.name ? info.name : "", s.name_length, s.name);
          return fail(spec, kStopSetupFailure);
        }
        // -1 means that no such variable was given; otherwise this is an index among the other
        // variables, and a character variable is refused.
        lag->design_role = -1;
        if (slot_count(node, 25) > 0) {
          const int32_t k = add_other(spec, data_set, slot_ints(node, 25)[0]);
          if (k == -1) return 1;
          if (k <= -2) {
            host_issue_message(kCatalogue, 25, var_length(spec->others[-2 - k]), var_name(spec->others[-2 - k]),
                               s.name_length, s.name);
            return fail(spec, kStopSetupFailure);
          }
          lag->design_role = k;
          lag->design_role_work = take_array<int64_t>(3);
        }
        lag->levels = flag(node, 1);
        lag->position = -1;
        set_classes(E, {lagged});
        lag->lagged = lagged;
        break;
      }
      default:
        break;
    }
    // Delimiter of the DETAILS tables.
    E.delimiter = ' ';
    // Without DETAILS the slot is not looked at and the blank stays. A longer text supplies its
    // first character and an empty one leaves the blank, each with a message.
    if (E.details && slot_given(node, 14)) {
      int32_t length = 0;
      const char* text = slot_text(node, 14, &length);
      if (length == 1) {
        E.delimiter = static_cast<uint8_t>(text[0]);
      } else if (length > 1) {
        E.delimiter = static_cast<uint8_t>(text[0]);
        host_issue_message(kCatalogue, 64, s.name_length, s.name);
      } else {
        host_issue_message(kCatalogue, 65, s.name_length, s.name);
      }
    }
    spec->groups[si].first = first;
    spec->groups[si].count = made;
    // Replaces the monomial position that build_effect_name read from the first record, so it has
    // to come after the names are built.
    E.statement_effect_count = made;
    // The first record of a split effect is named after its column or monomial, so the statement's
    // name is stored separately. In the other case both fields share one text, which must not be
    // freed twice.
    if (made >= 2 || E.kind == kEffectPolynomial) {
      E.group_name = copy_text(s.name, s.name_length);
      E.group_name_length = s.name_length;
    } else {
      E.group_name = E.name;
      E.group_name_length = E.name_length;
    }
    next = first + made;
  }

  // Moment sums of standardized polynomials.
  auto make_moments = [&]() {
    auto* m = take_array<MomentSums>(1);
    // Marks the numeric variables of all effects, not just those of polynomials. Marking also
    // absorbs repeats, as a variable can occur in several effects or several times in one
    // monomial.
    std::vector<uint8_t> marked(static_cast<size_t>(spec->other_count));
    for (int32_t e = 0; e < spec->effect_count; ++e)
      for (int32_t k = 0; k < spec->effects[e].continuous_count; ++k) marked[static_cast<size_t>(spec->effects[e].continuous[k])] = 1;
    for (int32_t k = 0; k < spec->other_count; ++k) m->variable_count += marked[static_cast<size_t>(k)];
    m->variables = take_array<int32_t>(m->variable_count);
    int32_t at = 0;
    // Gives the marked variables in ascending index order. The sums below are sized by
    // other_count, not by this shorter list.
    for (int32_t k = 0; k < spec->other_count; ++k)
      if (marked[static_cast<size_t>(k)]) m->variables[at++] = k;
    m->sums = take_array<double>(spec->other_count);
    m->sums_of_squares = take_array<double>(spec->other_count);
    return m;
  };
  // Must follow the second pass, since the marks come from the finished effect lists. The two
  // kinds of sums get separate records, because different statements can ask for different ones.
  if (need_moments) spec->moments = make_moments();
  if (need_weighted) spec->weighted_moments = make_moments();
  return 0;
}
