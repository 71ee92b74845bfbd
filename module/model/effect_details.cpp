// The DETAILS tables of constructed effects, written per BY group once the
// design is built: level information of multimember and collection effects,
// the details and scaling of polynomials, and the knots and basis columns of
// splines. Texts are labels of catalogue 848.
#include "module/model/effect_details.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "module/model/spline_options.h"

namespace {

// Writes the output tables and factoids that describe a finished design, reading the records
// without changing them. print_constructed_effect_info opens an outer group and hands the chosen
// effects, by kind, to one of the writers above it. The writers build tables through Table, whose
// columns are bound by address to the writer's local variables: a row is made by storing new
// values in those variables and then calling row(). The calls must therefore come in the order
// constructor, column, start, row, finish, and the bound variables must neither move nor go out of
// scope before finish.
constexpr int32_t kLabels = 848;

HostString* label(int32_t n) { return host_make_label_string(kLabels, n); }
HostString* counted(const char* text, int32_t length) { return host_make_string(text, length); }

// A table being built: parent is the object it sits under, object the table definition that takes
// columns and rows, and handle what start() gets back and finish() has to return.
struct Table {
  OutputObject* parent;
  OutputObject* object = nullptr;
  OutputObject* handle = nullptr;
  HostString* title = nullptr;

  // label_text serves twice: it is passed on when the object is created, and it is kept in title
  // so that start() can send it as the dynamic value Header.
  Table(OutputObject* p, const char* name, HostString* label_text, HostString* second) : parent(p), title(label_text) {
    OutputAttribute extra[2];
    item_int(&extra[0], 148, -1);
    item_host_string(&extra[1], 310, second);
    object = create_named_object(parent, "data", name, label_text, 2, extra);
  }
  // Packs just the items that apply, so n is at once the next free slot and the count sent. A null
  // name or role, or a type of 0, leaves its item out.
  void column(int32_t type, const char* name, const void* bound, int32_t width = 0, const char* role = nullptr) {
    OutputAttribute it[6];
    int32_t n = 0;
    if (type != 0) item_int(&it[n++], ATTR_COLUMN_TYPE, type);
    if (name != nullptr) item_host_string(&it[n++], ATTR_NAME, host_make_string(name, -1));
    // Text and control columns are the ones that carry a width, and a width of 0 is raised to 1.
    if (type == COLUMN_TEXT || type == COLUMN_CONTROL) item_int(&it[n++], ATTR_WIDTH, std::max(width, 1));
    if (role != nullptr) item_host_string(&it[n++], ATTR_TEMPLATE, host_make_string(role, -1));
    // What is handed over is the address, not a value; that is why the writers can change a
    // variable between two rows without another call.
    item_bound(&it[n++], ATTR_BOUND_ADDRESS, bound);
    send_object_message(object, MSG_ADD_COLUMN, n, it);
  }
  // Closes the column list, so column() must not be called after it, and starts the output under
  // the given template path.
  void start(const char* path) {
    send_object_message(object, MSG_END_COLUMNS, 0, nullptr);
    OutputAttribute dyn[2];
    item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("Header", -1));
    item_host_string(&dyn[1], ATTR_DYNAMIC_VALUE, title);
    handle = start_table_output(parent, object, path, 2, dyn);
  }
  // The message carries no data: the row takes what the bound variables hold at this moment.
  void row() { send_object_message(object, MSG_ADD_ROW, 0, nullptr); }
  // Ends the output and releases the object. Table has no destructor that would do this, so a
  // writer must reach finish() once start() has run.
  void finish() {
    end_rows_and_finish(parent, object, handle);
    release_output_object(object);
  }
};

// The group comes back through the last attribute of the message, and the caller has to release it
// with release_output_object.
OutputObject* open_group(OutputObject* parent, HostString* name, int32_t kind, HostString* group_label,
                         const char* type = nullptr) {
  OutputAttribute it[5];
  int32_t n = 0;
  item_host_string(&it[n++], ATTR_NAME, name);
  item_int(&it[n++], 286, kind);
  if (group_label != nullptr) item_host_string(&it[n++], ATTR_LABEL, group_label);
  if (type != nullptr) item_host_string(&it[n++], 288, host_make_string(type, -1));
  // n is not advanced here, so it[n] still names this slot when the new object is read back below;
  // the count sent is n + 1 for the same reason.
  item_object(&it[n], ATTR_NEW_OBJECT, nullptr);
  send_object_message(parent, MSG_OPEN_GROUP, n + 1, it);
  return it[n].value.object;
}

void factoid_entry(OutputObject* factoid, HostString* entry_label, HostString* value) {
  OutputAttribute e[2];
  item_host_string(&e[0], ATTR_LABEL, entry_label);
  item_host_string(&e[1], ATTR_DYNAMIC_VALUE, value);
  send_object_message(factoid, MSG_ADD_ENTRY, 2, e);
}

HostString* integer_text(int64_t v) {
  const std::string s = std::to_string(v);
  return host_make_string(s.data(), static_cast<int32_t>(s.size()));
}

// The argument is an index into spec->others; CLASS variables have their own array, spec->classes,
// and their own index.
const ModelVariableInfo* info(const DesignSpec* spec, int32_t other) { return spec->others[other].descriptor; }
HostString* name_of(const ModelVariableInfo* v) { return host_make_string(v->name, v->name_length); }

void level_info(OutputObject* parent, const DesignEffect& e) {
  // The Values text: labels joined by the delimiter, cut with "..." at 253.
  constexpr int32_t kRoom = 253;
  std::string values;
  // A first label longer than 253 leaves the text empty, and the Values column is then left out
  // below.
  if (e.column_count > 0 && e.labels != nullptr && e.label_lengths[0] <= kRoom) {
    int32_t room = kRoom;
    values.assign(e.labels[0] ? e.labels[0] : "", static_cast<size_t>(e.label_lengths[0]));
    room -= e.label_lengths[0];
    for (int32_t c = 1; c < e.column_count; ++c) {
      values += static_cast<char>(e.delimiter);
      // room is what remains of the 253 after the labels and delimiters so far. After a first
      // label of 200 it is 53, so a second one of 51 is still taken (252 in total), while one of
      // 52 is replaced by the dots.
      if (e.label_lengths[c] >= room - 1) {
        values += "...";
        room -= 4;
        break;
      }
      values.append(e.labels[c] ? e.labels[c] : "", static_cast<size_t>(e.label_lengths[c]));
      room -= e.label_lengths[c] + 1;
    }
  }
  const int32_t w = static_cast<int32_t>(values.size());
  // One writer serves both kinds; they differ in the table name and the title message.
  const bool mm = e.kind == kEffectMultimember;
  Table t(parent, mm ? "MMLevelInfo" : "CollectionLevelInfo",
          host_make_message_string(kLabels, mm ? 906 : 908, e.group_name_length, e.group_name), label(907));
  int32_t levels = e.column_count;
  // Sized from the finished text and never empty, so its address can be bound and copied to even
  // when there are no labels.
  std::vector<char> buffer(static_cast<size_t>(std::max(w, 1)) + 1, ' ');
  std::memcpy(buffer.data(), values.data(), values.size());
  t.column(COLUMN_INTEGER, "Levels", &levels);
  if (w > 0) t.column(COLUMN_TEXT, "Values", buffer.data(), w);
  OutputAttribute dyn[2];
  item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("WD", -1));
  // The value sent here stops at 50, while the column itself keeps the full width w.
  item_int(&dyn[1], ATTR_DYNAMIC_VALUE, std::min(w, 50));
  send_object_message(t.object, MSG_SET_DYNAMIC, 2, dyn);
  t.start("Vrel.VARCULLER.LevelInfo");
  t.row();
  t.finish();
}

// A factoid "Vrel.VARCULLER.<name>" titled `title`, with its short label.
OutputObject* open_factoid(OutputObject* parent, const char* name, HostString* title, HostString* short_label) {
  OutputAttribute extra[4];
  item_host_string(&extra[0], ATTR_TEMPLATE, host_make_string((std::string("Vrel.VARCULLER.") + name).c_str(), -1));
  item_int(&extra[1], 148, -1);
  item_host_string(&extra[2], 267, title);
  item_host_string(&extra[3], 310, short_label);
  // The caller takes the object over: it adds the entries, sends MSG_END_ROWS and releases it, as
  // polynomial_info and lag_info do.
  return create_named_object(parent, "factoid", name, title, 4, extra);
}

// Writes a factoid with the options first and then, for a standardized polynomial, a table with
// one row per variable.
void polynomial_info(OutputObject* parent, const DesignSpec* spec, const DesignEffect& e) {
  const PolynomialOptions* p = e.polynomial;
  OutputObject* f = open_factoid(parent, "PolynomialDetails",
                                 host_make_message_string(kLabels, 950, e.group_name_length, e.group_name), label(963));
  factoid_entry(f, label(951), integer_text(p->variable_count));
  factoid_entry(f, label(952), integer_text(p->degree));
  // The largest exponent is shown when it differs from the degree, since otherwise it would repeat
  // the entry before.
  if (p->max_exponent != p->degree) factoid_entry(f, label(953), integer_text(p->max_exponent));
  factoid_entry(f, label(954), integer_text(p->monomial_count));
  if (p->standardization != 0) {
    // The three labels follow the source of the centres and scales: 1 for the plain moments, 2 for
    // the weighted moments, and anything else for the range of the variable.
    factoid_entry(f, label(955), label(p->method == 1 ? 956 : p->method == 2 ? 957 : 958));
    factoid_entry(f, label(959), label(p->standardization == 1 ? 960 : p->standardization == 2 ? 961 : 962));
  }
  send_object_message(f, MSG_END_ROWS, 0, nullptr);
  release_output_object(f);
  // Without standardization there are no centres or scales to tabulate.
  if (p->standardization == 0) return;

  // M stays null when the range is the source; the columns on observations and sums are then not
  // defined, and the row loop skips their values.
  const MomentSums* M = p->method == 1 ? spec->moments : p->method == 2 ? spec->weighted_moments : nullptr;
  // standardization is a pair of bits: 1 centres, 2 scales, 3 does both.
  const bool centring = (p->standardization & 1) != 0, scaling = (p->standardization & 2) != 0;
  int32_t width = 1;
  for (int32_t j = 0; j < p->variable_count; ++j) width = std::max(width, info(spec, p->monomial_variables[j])->name_length);
  std::vector<char> name(static_cast<size_t>(width) + 1, ' ');
  // Every statistic has a fixed slot, whichever columns are defined, so the row loop may fill a
  // slot that no column is bound to.
  double v[10] = {};
  Table t(parent, "PolynomialScaling", host_make_message_string(kLabels, 940, e.group_name_length, e.group_name),
          label(941));
  t.column(COLUMN_TEXT, "Variable", name.data(), width);
  t.column(COLUMN_NUMBER, "Minimum", &v[0]);
  t.column(COLUMN_NUMBER, "Maximum", &v[1]);
  if (M != nullptr) {
    t.column(COLUMN_NUMBER, "nObs", &v[2]);
    t.column(COLUMN_NUMBER, "SumFreqs", &v[3]);
    if (p->method == 2) t.column(COLUMN_NUMBER, "SumWeights", &v[4]);
    if (centring) t.column(COLUMN_NUMBER, "Sum", &v[5]);
    if (scaling) t.column(COLUMN_NUMBER, "SumSq", &v[6]);
  }
  if (centring) t.column(COLUMN_NUMBER, "Center", &v[7]);
  if (scaling) t.column(COLUMN_NUMBER, "Scale", &v[8]);
  t.start("Vrel.VARCULLER.PolynomialScaling");
  for (int32_t j = 0; j < p->variable_count; ++j) {
    const int32_t k = p->monomial_variables[j];
    const DesignVariable& dv = spec->others[k];
    // Blanks the previous row's name first; otherwise a short name would keep the tail of a longer
    // one. The last element is spare and stays as it is.
    std::fill(name.begin(), name.end() - 1, ' ');
    std::memcpy(name.data(), dv.descriptor->name, static_cast<size_t>(dv.descriptor->name_length));
    const double c = dv.centre, h = dv.half_range;
    // centre and half_range describe the observed range, so the minimum and maximum are got back
    // from them.
    v[0] = c - h;
    v[1] = c + h;
    if (M != nullptr) {
      v[2] = M->observation_count;
      v[3] = M->frequency_sum;
      v[4] = M->factor_sum;
      // The sums were gathered about the centre c, so they are shifted back to the raw scale here.
      // For values 1, 1 and 3 with c = 2 the stored sum is -1 and the stored sum of squares 3;
      // this gives 3 * 2 - 1 = 5 and 2 * (-2 + 3 * 2) + 3 = 11.
      v[5] = M->factor_sum * c + M->sums[k];
      v[6] = c * (2 * M->sums[k] + c * M->factor_sum) + M->sums_of_squares[k];
    }
    // centres and scales are indexed by the place j in the polynomial, whereas the moment sums use
    // the index k into spec->others.
    if (centring) v[7] = p->centres[j];
    if (scaling) v[8] = p->scales[j];
    t.row();
  }
  t.finish();
}

// The knot source of variable v at scale s of a spline statement whose first
// effect is at `first`.
const DesignEffect& knot_source(const DesignSpec* spec, int32_t first, int32_t v, int32_t scale_offset) {
  const DesignEffect& E = spec->effects[first];
  const int32_t G = E.statement_effect_count;
  const int32_t V = E.input_count > 0 ? E.input_count : 1;
  // A statement that made a single effect keeps the knots of all its variables in that effect.
  if (G < 2) return E;
  // The effects of a statement lie in V runs of G / V effects, one run per variable. With G = 12
  // and V = 2, variable 1 at offset 4 is found at first + 6 + 4.
  return spec->effects[first + v * (G / V) + scale_offset];
}

// Writes a table of knots with a column per variable, then a group with one table of basis columns
// per variable. first must be the statement's first effect, because the others are reached by
// their distance from it.
void spline_info(OutputObject* parent, const DesignSpec* spec, int32_t first) {
  const DesignEffect& E = spec->effects[first];
  const SplineOptions* o = E.spline;
  const bool multiscale = o->knot_method == 2;
  // Without scales both ends are 0, so the loops over s run once and need no special case.
  const int32_t start = multiscale ? o->start_scale : 0, end = multiscale ? o->end_scale : 0;
  const int32_t G = E.statement_effect_count;
  const int32_t V = G < 2 ? E.continuous_count : std::max(E.input_count, 1);
  const int32_t d = o->degree;
  const bool bspline = o->basis == 1;
  std::vector<int32_t> offsets;
  for (int32_t s = start, at = 0; s <= end; ++s) {
    offsets.push_back(at);
    // Adds the number of effects a scale takes up: one when it is not split, else one per basis
    // column. For degree 3, split, scales 0 and 1 have 5 and 6 columns, so their offsets are 0 and
    // 5.
    at += o->split ? d + (1 << s) + 1 : 1;
  }
  auto source = [&](int32_t v, int32_t s) -> std::pair<const double*, int32_t> {
    const DesignEffect& e = knot_source(spec, first, v, offsets[static_cast<size_t>(s - start)]);
    // A lone effect has one knot array per variable; an effect of a larger statement is asked for
    // its own variable, at index 0.
    const int32_t k = G < 2 ? v : 0;
    return {e.spline->knots[k], e.spline->knot_counts[k]};
  };
  auto variable = [&](int32_t v) { return info(spec, G < 2 ? E.continuous[v] : knot_source(spec, first, v, 0).continuous[0]); };

  // Knots.
  {
    Table t(parent, "SplineKnots", host_make_message_string(kLabels, 900, E.group_name_length, E.group_name), label(903));
    int32_t number = 0, scale = 0, scale_number = 0, boundary = 0;
    // Sized once and not resized later, because the columns below hold the addresses of its
    // elements.
    std::vector<double> values(static_cast<size_t>(std::max(V, 1)));
    char control[2] = " ";
    t.column(COLUMN_INTEGER, "KnotNumber", &number);
    if (multiscale) {
      t.column(COLUMN_INTEGER, "Scale", &scale);
      t.column(COLUMN_INTEGER, "ScaleKnotNumber", &scale_number);
    }
    if (bspline) t.column(COLUMN_INTEGER, "Boundary", &boundary);
    for (int32_t v = 0; v < V; ++v) {
      const ModelVariableInfo* vi = variable(v);
      const std::string name(vi->name, static_cast<size_t>(vi->name_length));
      t.column(COLUMN_NUMBER, name.c_str(), &values[static_cast<size_t>(v)], 0, "Variable");
    }
    t.column(COLUMN_CONTROL, "Control", control, 1);
    t.start("Vrel.VARCULLER.SplineKnots");
    for (int32_t s = start; s <= end; ++s) {
      // The count of variable 0 is used for all the variables, so they must have equally many
      // knots at a scale, as place_spline_knots gives them.
      const int32_t K = source(0, s).second;
      for (int32_t k = 0; k < K; ++k) {
        // number runs on through the scales, whereas scale_number starts again at 1 in each.
        ++number;
        scale = s;
        scale_number = k + 1;
        for (int32_t v = 0; v < V; ++v) values[static_cast<size_t>(v)] = source(v, s).first[k];
        // The outer d knots on each side are boundary knots: with d = 3 and 9 knots, indexes 0 to
        // 2 and 6 to 8. Degree 0 has one, the last.
        boundary = bspline && (k < d || k >= K - d || (d == 0 && k == K - 1)) ? 1 : 0;
        t.row();
        control[0] = ' ';
      }
      // Marks the first row of the next scale; the mark is cleared as soon as that row is out.
      control[0] = '-';
    }
    t.finish();
  }

  // Basis columns.
  OutputObject* group = open_group(parent, host_make_string("BasisDetails", -1), 0, label(904));
  for (int32_t v = 0; v < V; ++v) {
    const ModelVariableInfo* vi = variable(v);
    HostString* title = V == 1 ? host_make_message_string(kLabels, 901, E.group_name_length, E.group_name)
                               : host_make_message_string(kLabels, 902, vi->name_length, vi->name, E.group_name_length,
                                                          E.group_name);
    HostString* vname = name_of(vi);
    // The column is bound to the address of this pointer, so shown has to live as long as the
    // table.
    HostString* shown = vname;
    if (bspline) {
      // Counts the columns of the last scale, which has the most, so that the width below suits
      // all the scales.
      const int32_t b = source(0, end).second - std::max(d, 1) + 1;
      // Room for two knot numbers and a hyphen: b = 7 gives a width of 4 and b = 100 a width of 7.
      const int32_t W = static_cast<int32_t>(2 * std::log10(b + 0.5) + 3);
      Table t(group, "BSplineDetails", title, name_of(vi));
      int32_t column = 0, scale = 0, scale_column = 0, first_knot = 0, last_knot = 0;
      double left = 0, right = 0;
      std::vector<char> text(static_cast<size_t>(W) + 1, ' ');
      char control[2] = " ";
      t.column(COLUMN_HOST_STRING, "Variable", &shown);
      t.column(COLUMN_INTEGER, "Column", &column);
      if (multiscale) {
        t.column(COLUMN_INTEGER, "Scale", &scale);
        t.column(COLUMN_INTEGER, "ScaleColumn", &scale_column);
      }
      t.column(COLUMN_NUMBER, "Left", &left);
      t.column(COLUMN_NUMBER, "Right", &right);
      t.column(COLUMN_TEXT, "SupportingKnots", text.data(), W);
      t.column(COLUMN_INTEGER, "StartKnot", &first_knot);
      t.column(COLUMN_INTEGER, "endKnot", &last_knot);
      t.column(COLUMN_CONTROL, "Control", control, 1);
      t.start("Vrel.VARCULLER.BSplineDetails");
      const DesignVariable& dv = spec->others[G < 2 ? E.continuous[v] : knot_source(spec, first, v, 0).continuous[0]];
      for (int32_t s = start; s <= end; ++s) {
        const auto [knots, K] = source(v, s);
        // n is the index of the last column. There are K - d + 1 columns, or K for degree 0, which
        // is how place_spline_knots counts them.
        const int32_t n = K - std::max(d, 1);
        for (int32_t m = 0; n >= 0 && m <= n; ++m) {
          std::fill(text.begin(), text.end() - 1, ' ');
          char buffer[32];
          if (d > 0) {
            // Knot numbers start at 1, and the support of a column is cut off at the first and
            // last knot. With d = 3 and 7 knots, columns 0, 1 and 4 give 1-4, 1-5 and 4-7.
            first_knot = std::max(m, 1);
            last_knot = d + m + (m == n ? 0 : 1);
            left = knots[m > 0 ? m - 1 : 0];
            right = m == n ? knots[d + m - 1] : knots[d + m];
            std::snprintf(buffer, sizeof buffer, "%d-%d", first_knot, last_knot);
          } else {
            first_knot = m;
            last_knot = m + 1;
            // For degree 0 a column covers the stretch between two neighbouring knots. Column 0
            // has no knot on its left, so it starts at the variable's minimum and its text shows
            // no first number.
            left = m == 0 ? dv.centre - dv.half_range : knots[m - 1];
            right = knots[m];
            if (m == 0) std::snprintf(buffer, sizeof buffer, " -%d", 1);
            else std::snprintf(buffer, sizeof buffer, "%d-%d", m, m + 1);
          }
          // Copies no terminator and at most W characters; the rest of the field keeps its blanks.
          std::memcpy(text.data(), buffer, std::min<size_t>(std::strlen(buffer), static_cast<size_t>(W)));
          ++column;
          scale = s;
          scale_column = m + 1;
          t.row();
          control[0] = ' ';
        }
        control[0] = '-';
      }
      t.finish();
    } else {
      Table t(group, "TPFSplineDetails", title, name_of(vi));
      int32_t column = 0, power = 0;
      // Starts as a missing value, which is what the rows for the constant and the plain powers
      // show, as they have no knot.
      double knot = std::bit_cast<double>(kMissingBitsUnderscore);
      t.column(COLUMN_HOST_STRING, "Variable", &shown);
      t.column(COLUMN_INTEGER, "Column", &column);
      t.column(COLUMN_INTEGER, "Power", &power);
      t.column(COLUMN_NUMBER, "BreakKnot", &knot);
      t.start("Vrel.VARCULLER.TPFSplineDetails");
      // tpf_terms of 2 adds the constant and the powers, 1 just the powers, and 0 neither. The
      // rows must keep the order in which compute_effect_vector fills the columns.
      if (o->tpf_terms == 2) {
        column = 1;
        t.row();
      }
      if (o->tpf_terms >= 1)
        for (int32_t q = 1; q <= (o->natural_cubic ? 1 : d); ++q) {
          ++power;
          ++column;
          t.row();
        }
      const auto [knots, count] = source(v, start);
      const int32_t K = source(0, start).second;
      (void)count;
      power = d;
      // A natural cubic spline has two columns fewer than knots, because its last two knots enter
      // every term.
      for (int32_t k = 0; k < (o->natural_cubic ? K - 2 : K); ++k) {
        // A repeated knot lowers the power by one each time, down to 0: knots 1, 1, 2 with degree
        // 3 give powers 3, 2 and 3.
        power = k == 0 || knots[k] != knots[k - 1] ? d : std::max(power - 1, 0);
        ++column;
        knot = knots[k];
        t.row();
      }
      t.finish();
    }
  }
  release_output_object(group);
}

// Text of level l of a CLASS variable, without trailing blanks.
std::string level_string(const DesignVariable& v, int32_t l) {
  // A level out of range or without a text gives an empty string, so callers may pass an index
  // unchecked.
  if (l < 0 || l >= v.level_count || v.level_texts == nullptr || v.level_texts[l] == nullptr) return {};
  // The stored text need not end within its width: the copy brings its own terminator, which keeps
  // the strlen below within bounds.
  std::string t(v.level_texts[l], static_cast<size_t>(std::max(v.formatted_width, 0)));
  t = t.substr(0, std::strlen(t.c_str()));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

bool numeric(const DesignVariable& v) { return v.descriptor != nullptr && v.descriptor->type == 1; }

void lag_info(OutputObject* parent, const DesignSpec* spec, const DesignEffect& e) {
  const LagOptions* lag = e.lag;
  OutputObject* f = open_factoid(parent, "LagInfo",
                                 host_make_message_string(kLabels, 980, e.group_name_length, e.group_name), label(981));
  auto class_name = [&](int32_t k) { return name_of(spec->classes[k].descriptor); };
  factoid_entry(f, label(982), integer_text(lag->lag));
  factoid_entry(f, label(983), class_name(lag->period));
  factoid_entry(f, label(984), class_name(lag->lagged));
  // design_role is an index into spec->others, negative when there is none, while period, lagged
  // and within index spec->classes.
  if (lag->design_role >= 0) factoid_entry(f, label(985), name_of(info(spec, lag->design_role)));
  // A single WITHIN variable gets a plain label; several are numbered from 1.
  if (lag->within_count == 1) {
    factoid_entry(f, label(986), class_name(lag->within[0]));
  } else {
    for (int32_t i = 0; i < lag->within_count; ++i)
      factoid_entry(f, host_make_message_string(kLabels, 987, i + 1), class_name(lag->within[i]));
  }
  send_object_message(f, MSG_END_ROWS, 0, nullptr);
  release_output_object(f);
}

// The lag tables of a lag effect: a row per WITHIN group (the groups of
// nonzero design role first, then those of design role 0), a column per
// period, each cell the lagged variable's value (or, with levels, its level
// number) in that group and period.
void lag_design(OutputObject* parent, const DesignSpec* spec, const DesignEffect& e) {
  const LagOptions* lag = e.lag;
  // There is nothing to show without a lag table; expand_constructed_effects skips building one
  // under kSpecRequestReading.
  if (lag->lag_table == nullptr) return;
  const bool levels = lag->levels != 0;
  const DesignVariable& lagged = spec->classes[lag->lagged];
  const DesignVariable& period = spec->classes[lag->period];
  const int32_t w = lag->within_count, P = lag->period_levels;
  const bool secondary = lag->design_role >= 0;
  const char* lagged_name = lagged.descriptor ? lagged.descriptor->name : "";
  const int32_t lagged_length = lagged.descriptor ? lagged.descriptor->name_length : 0;
  Table t(parent, levels ? "LagDesignLevels" : "LagDesign",
          host_make_message_string(kLabels, levels ? 970 : 972, lagged_length, lagged_name, e.group_name_length,
                                   e.group_name),
          label(971));
  char control[2] = " ";
  // Rows show 1 for the primary groups and 0 for the secondary ones; the column exists when the
  // effect has a design role.
  int32_t role = 1;
  if (secondary) {
    t.column(COLUMN_CONTROL, "Control", control, 1);
    t.column(COLUMN_INTEGER, "Role", &role);
  }
  // WITHIN columns: a number, or the level text for a character variable.
  std::vector<double> within_values(static_cast<size_t>(w));
  // Each inner buffer gets its final size before its address is bound and is later overwritten in
  // place.
  std::vector<std::vector<char>> within_texts(static_cast<size_t>(w));
  for (int32_t j = 0; j < w; ++j) {
    const DesignVariable& v = spec->classes[lag->within[j]];
    const auto slot = static_cast<size_t>(j);
    const std::string name = std::string(v.descriptor->name, static_cast<size_t>(v.descriptor->name_length));
    if (levels || numeric(v)) {
      t.column(COLUMN_NUMBER, name.c_str(), &within_values[slot], 0, levels ? "Subject" : "WithinNumVar");
    } else {
      within_texts[slot].assign(static_cast<size_t>(std::max(v.formatted_width, 1)) + 1, ' ');
      t.column(COLUMN_TEXT, name.c_str(), within_texts[slot].data(), std::max(v.formatted_width, 1),
               "WithinCharVar");
    }
  }
  // Period columns.
  const bool numeric_cells = levels || numeric(lagged);
  const int32_t text_width = std::max(lagged.formatted_width, 1);
  std::vector<double> cells(static_cast<size_t>(std::max(P, 1)));
  // One block with a slot of text_width + 1 characters per period: for a width of 8 the slots
  // start at 0, 9 and 18.
  std::vector<char> cell_texts(static_cast<size_t>(std::max(P, 1)) * (static_cast<size_t>(text_width) + 1), ' ');
  for (int32_t i = 0; i < P; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Period%d", i + 1);
    const std::string heading = levels ? std::to_string(i + 1) : level_string(period, i);
    // The message is put together here instead of through t.column because these columns also need
    // a label as heading.
    OutputAttribute it[7];
    int32_t n = 0;
    item_int(&it[n++], ATTR_COLUMN_TYPE, numeric_cells ? COLUMN_NUMBER : COLUMN_TEXT);
    item_host_string(&it[n++], ATTR_NAME, host_make_string(name, -1));
    item_host_string(&it[n++], ATTR_LABEL, host_make_string(heading.data(), static_cast<int32_t>(heading.size())));
    if (!numeric_cells) item_int(&it[n++], ATTR_WIDTH, text_width);
    item_host_string(&it[n++], ATTR_TEMPLATE,
                     host_make_string(levels ? "Period" : numeric_cells ? "PeriodNumVar" : "PeriodCharVar", -1));
    item_bound(&it[n++], ATTR_BOUND_ADDRESS,
               numeric_cells ? static_cast<const void*>(&cells[static_cast<size_t>(i)])
                             : static_cast<const void*>(&cell_texts[static_cast<size_t>(i) * (text_width + 1)]));
    send_object_message(t.object, MSG_ADD_COLUMN, n, it);
  }
  t.start(levels ? "Vrel.VARCULLER.LagDesignLevels" : "Vrel.VARCULLER.LagDesign");
  // Writes the rows of one table; it is run for the primary groups and then, with a design role,
  // for the secondary ones.
  auto rows = [&](int32_t count, const int32_t* table, const int32_t* keys) {
    for (int32_t k = 0; k < count; ++k) {
      for (int32_t j = 0; j < w; ++j) {
        const DesignVariable& v = spec->classes[lag->within[j]];
        // Without keys there is a single WITHIN variable and the group number is itself the level
        // index.
        const int32_t l = keys != nullptr ? keys[static_cast<int64_t>(k) * w + j] : k;
        const auto slot = static_cast<size_t>(j);
        if (levels) {
          within_values[slot] = l + 1;
        } else if (numeric(v)) {
          within_values[slot] = v.levels != nullptr && l < v.level_count ? v.levels[l].value : missing_dot();
        } else {
          std::fill(within_texts[slot].begin(), within_texts[slot].end() - 1, ' ');
          const std::string text = level_string(v, l);
          std::memcpy(within_texts[slot].data(), text.data(), std::min(text.size(), within_texts[slot].size() - 1));
        }
      }
      for (int32_t i = 0; i < P; ++i) {
        // Cells hold the level index plus one, with 0 for a period that has no value; hence the c
        // - 1 below and the missing value or blanks for 0.
        const int32_t c = table[static_cast<int64_t>(k) * P + i];
        const auto at = static_cast<size_t>(i);
        if (levels) {
          cells[at] = c > 0 ? c : missing_dot();
        } else if (numeric_cells) {
          cells[at] = c > 0 && lagged.levels != nullptr ? lagged.levels[c - 1].value : missing_dot();
        } else {
          char* text = &cell_texts[at * (text_width + 1)];
          std::memset(text, ' ', static_cast<size_t>(text_width));
          if (c > 0) {
            const std::string value = level_string(lagged, c - 1);
            std::memcpy(text, value.data(), std::min<size_t>(value.size(), static_cast<size_t>(text_width)));
          }
        }
      }
      t.row();
      control[0] = ' ';
    }
  };
  rows(lag->group_count, lag->lag_table, lag->group_keys);
  if (secondary && lag->secondary_table != nullptr) {
    // Both variables are bound, so the next row already shows role 0 and carries the mark that
    // sets the secondary groups off.
    role = 0;
    control[0] = '-';
    rows(lag->secondary_count, lag->secondary_table, lag->secondary_keys);
  }
  t.finish();
}

}  // namespace

void print_constructed_effect_info(OutputObject* parent, const DesignSpec* spec) {
  if (parent == nullptr || spec == nullptr) return;
  bool any = false;
  // Looks ahead for an effect with details, so that no empty outer group is opened.
  for (int32_t i = 0; i < spec->effect_count; ++i) any = any || (spec->effects[i].details && spec->effects[i].kind != 0);
  if (!any) return;
  OutputObject* outer = open_group(parent, host_make_string("ConstructedEffectInfo", -1), 0, label(905));
  for (int32_t i = 0; i < spec->effect_count; ++i) {
    const DesignEffect& e = spec->effects[i];
    // A statement can spread over several effects; the one that owns the lists stands for the
    // whole statement and gets the group.
    if (!e.owns_lists || !e.details || e.kind == 0) continue;
    OutputObject* group = open_group(outer, counted(e.group_name, e.group_name_length), 1, nullptr, "ConstructedEffect");
    switch (e.kind) {
      case kEffectMultimember:
      case kEffectCollection: level_info(group, e); break;
      case kEffectPolynomial: polynomial_info(group, spec, e); break;
      // Gets the index instead of the record, since it also has to reach the neighbouring effects.
      case kEffectSpline: spline_info(group, spec, i); break;
      case kEffectLag:
        lag_info(group, spec, e);
        lag_design(group, spec, e);
        break;
      default: break;
    }
    release_output_object(group);
  }
  release_output_object(outer);
}
