// Estimability after a conditional (STRATA) fit. The conditional
// likelihood has no intercept, so an empty interaction cell or a level
// without used rows makes other directions undetermined than in the
// unconditional model, and no LS-mean (nor effect-plot setting) is
// determined at all. Under separation the fit's information vanishes in
// directions the design still determines: those stay estimated. Every
// fixture runs under EFFECT, REF and GLM coding, with the MODEL effects in
// another order and with a level renamed (which moves the reference level
// and the parameter the fit sets to 0): every run must print the same
// values and mark the same rows not estimable. R's values come from
// survival::clogit (tests/reference/estimability_strata.R and .out).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

constexpr double kNot = NAN;  // not estimable
const char* const kCodings[] = {"EFFECT", "REF", "GLM"};

struct Rename {
  const char* column;
  const char* from;
  const char* to;
};

// A value the fixture must print: R's number, or "not estimable".
struct Expected {
  const char* key;     // the row's key in the signature (see signature())
  const char* column;
  double value;
};

struct Fixture {
  const char* name;
  const char* data;
  const char* head;          // statements before MODEL; {P} is the coding
  const char* model;         // MODEL statement; {E} is the effect list
  const char* effects;
  const char* reordered;
  const char* keyed;         // statements whose rows are keyed by level texts
  const char* fixed;         // positional statements alike under every coding
  const char* by_coding[3];  // positional statements of EFFECT, REF, GLM
  Rename rename;
  std::vector<Expected> expected;
  // Rows of the final model's Type 3 (or joint) tests and global tests
  // that must agree too, by the start of their keys.
  std::vector<const char*> finals;
  // Rows of separated directions (key substrings): their estimates run
  // away and stop where the iterations stop, so only whether a number is
  // printed must agree.
  std::vector<const char*> unstable;
};

// One printed value: a number, or the kind of missing value ("." or ".A").
struct Cell {
  bool number = false;
  double value = 0;
  std::string missing;
};

using Signature = std::map<std::string, Cell>;  // "table|row key|column" -> value

Cell cell_of(const qor_json::Value& v) {
  Cell c;
  if (v.kind == qor_json::Value::kNumber) {
    c.number = true;
    c.value = v.number;
  } else {
    c.missing = "." + v["missing"].text;
  }
  return c;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The printed rows of the post-fitting tables, keyed by their texts (level
// names mapped back through `undo`). A comparison of two levels is keyed in
// one direction: a difference seen the other way round is negated, an
// odds ratio inverted (its limits swapped), so that a renamed level, which
// reorders the levels, still finds its row.
// A table's BY values as "name=value|" pieces (empty without BY).
std::string by_key(const qor_json::Value& table) {
  std::string key;
  const qor_json::Value& by = table["by"];
  if (by.kind != qor_json::Value::kObject) return key;
  for (const auto& [name, value] : by.members) {
    std::ostringstream s;
    if (value.kind == qor_json::Value::kNumber) s << value.number;
    else s << trim(value.text);
    key += name + "=" + s.str() + "|";
  }
  return key;
}

// The rows of the tables that evaluate combinations of the parameters,
// and the rows of the final model's tests that `finals` names (the last
// such table of each BY group is the final model's).
Signature signature(const Report& r, const Rename* undo, const std::vector<const char*>& finals) {
  Signature out;
  auto back = [&](const std::string& s) { return undo ? replace_all(trim(s), undo->to, undo->from) : trim(s); };
  const char* names[] = {"OddsRatiosWald", "LSMeans",          "Diffs",       "SliceTests", "SimpleDiffs", "LSMEstimates",
                         "Estimate",       "ContrastTest",     "ContrastEstimate", "ModelANOVA", "GlobalTests"};
  for (const char* name : names) {
    const bool final_tests = std::string(name) == "ModelANOVA" || std::string(name) == "GlobalTests";
    std::vector<const qor_json::Value*> tables = r.tables(name);
    if (final_tests) {
      if (finals.empty()) continue;
      std::map<std::string, const qor_json::Value*> last;
      for (const qor_json::Value* t : tables) last[by_key(*t)] = t;
      tables.clear();
      for (const auto& [by, t] : last) tables.push_back(t);
    }
    for (const qor_json::Value* t : tables) {
      const qor_json::Value& columns = (*t)["columns"];
      for (size_t i = 0; i < (*t)["rows"].size(); ++i) {
        const qor_json::Value& row = (*t)["rows"][i];
        std::string first, second, key;
        std::map<std::string, Cell> values;
        for (size_t k = 0; k < columns.size(); ++k) {
          const std::string col = columns[k]["name"].text;
          if (columns[k]["type"].text == "char") {
            if (col == "Effect" && std::string(name) == "OddsRatiosWald") continue;
            if (col == "DisplayLabel") continue;
            const std::string text = back(row[k].text);
            if (col[0] == '_' && col != "_VARIABLE" && col != "_AT" && col != "_DIFF_UNIT") second += text + " ";
            else if (col == "_DIFF_UNIT") {
              const size_t vs = text.find(" vs ");
              first = text.substr(0, vs);
              second = vs == std::string::npos ? "" : text.substr(vs + 4);
            } else if (col == "Effect" || col == "Slice" || col == "_VARIABLE" || col == "_AT" || col == "Label" ||
                       col == "Contrast" || col == "Type")
              key += text + "|";
            else first += text + " ";
          } else {
            values[col] = cell_of(row[k]);
          }
        }
        if (!second.empty() && second < first) {
          std::swap(first, second);
          for (auto& [col, v] : values) {
            if (!v.number) continue;
            if (col == "Estimate" || col == "zValue") v.value = -v.value;
            if (col == "OddsRatioEst") v.value = 1 / v.value;
          }
          if (values.count("LowerCL")) {
            std::swap(values["LowerCL"], values["UpperCL"]);
            for (const char* col : {"LowerCL", "UpperCL"})
              if (values[col].number) values[col].value = 1 / values[col].value;
          }
        }
        key = std::string(name) + "|" + by_key(*t) + key + trim(first) + (second.empty() ? "" : " / " + trim(second));
        if (final_tests && std::none_of(finals.begin(), finals.end(), [&](const char* prefix) {
              return (key + "|").rfind(prefix, 0) == 0;
            }))
          continue;
        for (const auto& [col, v] : values) {
          const std::string full = key + "|" + col;
          if (out.count(full)) ADD_FAILURE() << "two rows with the key " << full;
          out[full] = v;
        }
      }
    }
  }
  return out;
}

std::string format(const Cell& c) {
  if (!c.number) return c.missing;
  std::ostringstream s;
  s.precision(10);
  s << c.value;
  return s.str();
}

// Rows whose key holds a part of `unstable` compare only whether their
// estimate is a number. A fixture with separated directions compares the
// others to 1e-4: their variances cancel the separated directions' huge
// ones and keep fewer digits.
void expect_same(const Signature& a, const Signature& b, const std::string& what,
                 const std::vector<const char*>& unstable) {
  const double tolerance = unstable.empty() ? 1e-6 : 1e-4;
  for (const auto& [key, x] : a) {
    const auto it = b.find(key);
    if (it == b.end()) {
      ADD_FAILURE() << what << ": no row " << key;
      continue;
    }
    const Cell& y = it->second;
    const bool runs_away = std::any_of(unstable.begin(), unstable.end(),
                                       [&](const char* part) { return key.find(part) != std::string::npos; });
    if (runs_away) {
      const bool estimate = key.ends_with("|Estimate") || key.ends_with("|OddsRatioEst");
      if (estimate && x.number != y.number)
        ADD_FAILURE() << what << ": " << key << " is " << format(y) << ", not " << format(x);
      continue;
    }
    if (x.number != y.number || (!x.number && x.missing != y.missing) ||
        (x.number && std::fabs(x.value - y.value) > tolerance * std::max({1.0, std::fabs(x.value), std::fabs(y.value)})))
      ADD_FAILURE() << what << ": " << key << " is " << format(y) << ", not " << format(x);
  }
  for (const auto& [key, y] : b)
    if (!a.count(key)) ADD_FAILURE() << what << ": an extra row " << key << " = " << format(y);
}

// The CSV columns of an output data set, by name.
std::map<std::string, std::vector<std::string>> read_columns(const std::string& path) {
  std::map<std::string, std::vector<std::string>> out;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return out;
  const std::vector<std::string> names = qor_test::split_csv_line(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = qor_test::split_csv_line(line);
    for (size_t k = 0; k < names.size() && k < fields.size(); ++k) out[names[k]].push_back(fields[k]);
  }
  return out;
}

// The data set with `rename` applied to its column.
std::string renamed_data(const std::string& text, const Rename& rename) {
  std::istringstream in(text);
  std::string line, out;
  int column = -1;
  for (bool header = true; std::getline(in, line); header = false) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
    if (header) {
      for (size_t k = 0; k < fields.size(); ++k)
        if (fields[k] == rename.column) column = static_cast<int>(k);
    } else if (column >= 0 && static_cast<size_t>(column) < fields.size() && fields[static_cast<size_t>(column)] == rename.from) {
      fields[static_cast<size_t>(column)] = rename.to;
    }
    for (size_t k = 0; k < fields.size(); ++k) out += (k ? "," : "") + fields[k];
    out += "\n";
  }
  EXPECT_GE(column, 0) << rename.column;
  return out;
}

struct FixtureRun {
  Report report;
  Signature values;
  std::map<std::string, std::vector<std::string>> output;
};

// Runs one fixture under one coding: `variant` 0 as written, 1 with the
// effects reordered, 2 with a level renamed (positional statements left
// out: their coefficients follow the level order).
FixtureRun run_fixture(const Fixture& f, int coding, int variant) {
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  std::string data = qor_test::read_file(root + "/tests/programs/data/" + f.data + ".csv");
  if (variant == 2) data = renamed_data(data, f.rename);
  qor_test::write_file(work + "/" + f.data + ".csv", data);
  std::string program = "proc pelkanor data=" + std::string(f.data) + ";\n" + f.head + "\n" + f.model + "\n" + f.keyed + "\n";
  if (variant != 2) program += std::string(f.fixed) + "\n" + f.by_coding[coding] + "\n";
  program += "run;\n";
  program = replace_all(replace_all(program, "{P}", kCodings[coding]), "{E}", variant == 1 ? f.reordered : f.effects);
  qor_test::write_file(work + "/p.vrel", program);
  FixtureRun r;
  r.report = run_with_report(work + "/p.vrel", work, work + "/report.json");
  r.values = signature(r.report, variant == 2 ? &f.rename : nullptr, f.finals);
  r.output = read_columns(work + "/o.csv");
  std::filesystem::remove_all(work);
  return r;
}

// The positional CONTRAST of the separated inf2 fixtures, cell (s0, one)
// minus cell (s0, none) under EFFECT, REF and GLM coding.
const char* const kSeparatedContrast[3] = {
    "contrast 's0 one - s0 none' indc -1 1 spc*indc -1 1 0 0 / estimate=parm;",
    "contrast 's0 one - s0 none' indc -1 1 spc*indc -1 1 0 0 / estimate=parm;",
    "contrast 's0 one - s0 none' indc -1 1 0 spc*indc -1 1 0 0 0 0 0 0 / estimate=parm;"};

// inf2 in groups (or the g = 1 group alone): the cells (s1, two) and
// (s2, one) are separated and (s2, two) is empty. `by` is "" or "g=1|" and
// so on, the start of the keys of a BY group's rows.
Fixture separated_inf2(const char* name, const char* data, const char* head, const char* model,
                       std::vector<Expected> expected) {
  return {name,
          data,
          head,
          model,
          "spc indc spc*indc",
          "indc spc*indc spc",
          "oddsratio indc / at(spc=all);\nlsmeans spc*indc / diff;\noutput out=o p=p;",
          "",
          {kSeparatedContrast[0], kSeparatedContrast[1], kSeparatedContrast[2]},
          {"indc", "two", "atwo"},
          std::move(expected),
          {"GlobalTests|"},
          {"spc=s1|none / two", "spc=s1|one / two", "spc=s2|none / one", "s1 two", "s2 one"}};
}

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
    // infert with the cell spont=2 x induced=2 (s2, two) empty.
    {"inf2",
     "inf2",
     "class spc indc / param={P};\nstrata stratum;",
     "model case(event='1') = {E} / gconv=1e-12;",
     "spc indc spc*indc",
     "spc*indc indc spc",
     "oddsratio indc / at(spc=all);\nlsmeans spc*indc / diff;\nslice spc*indc / sliceby=indc diff;\n"
     "effectplot interaction(x=indc sliceby=spc) / link;\noutput out=o p=p h=h;",
     "lsmestimate spc*indc 'a' 1 -1 0 0 0 0 0 0 0, 'b' 1 0 0 0 0 0 0 0 0, 'c' 0 0 1 0 0 0 0 0 -1;",
     {"estimate 'none-two at s0' indc 2 1 spc*indc 2 1 0 0;\n"
      "estimate 'none-two at s2' indc 2 1 spc*indc -2 -1 -2 -1;\n"
      "contrast 'none-two at s0' indc 2 1 spc*indc 2 1 0 0 / estimate=parm;\n"
      "contrast 'none-two at s2' indc 2 1 spc*indc -2 -1 -2 -1 / estimate=parm;",
      "estimate 'none-two at s0' indc 1 0 spc*indc 1 0 0 0;\n"
      "estimate 'none-two at s2' indc 1 0;\n"
      "contrast 'none-two at s0' indc 1 0 spc*indc 1 0 0 0 / estimate=parm;\n"
      "contrast 'none-two at s2' indc 1 0 / estimate=parm;",
      "estimate 'none-two at s0' indc 1 0 -1 spc*indc 1 0 -1 0 0 0 0 0;\n"
      "estimate 'none-two at s2' indc 1 0 -1 spc*indc 0 0 0 0 0 0 1 0;\n"
      "contrast 'none-two at s0' indc 1 0 -1 spc*indc 1 0 -1 0 0 0 0 0 / estimate=parm;\n"
      "contrast 'none-two at s2' indc 1 0 -1 spc*indc 0 0 0 0 0 0 1 0 / estimate=parm;"},
     {"indc", "two", "atwo"},
     {// wald(f, s1none - s1one): exp -0.4533330298, limits 0.118820275 3.398986036
      {"OddsRatiosWald|indc|spc=s1|none / one", "OddsRatioEst", 0.6355064558},
      {"OddsRatiosWald|indc|spc=s1|none / one", "LowerCL", 0.118820275},
      {"OddsRatiosWald|indc|spc=s1|none / one", "UpperCL", 3.398986036},
      {"OddsRatiosWald|indc|spc=s2|none / two", "OddsRatioEst", kNot},
      {"OddsRatiosWald|indc|spc=s2|one / two", "OddsRatioEst", kNot},
      // wald(f, s0none - s0two) and wald(f, s0none - s2one)
      {"Estimate|none-two at s0|", "Estimate", -2.822326297},
      {"Estimate|none-two at s0|", "StdErr", 0.8015050355},
      {"ContrastEstimate|none-two at s0|PARM|", "Estimate", -2.822326297},
      {"Estimate|none-two at s2|", "Estimate", kNot},
      {"ContrastEstimate|none-two at s2|PARM|", "Estimate", kNot},
      {"Diffs|spc*indc|s0 none / s2 one", "Estimate", -6.502709028},
      {"Diffs|spc*indc|s0 none / s2 one", "StdErr", 1.532232123},
      {"Diffs|spc*indc|s0 none / s2 two", "Estimate", kNot},
      {"LSMeans|spc*indc|s0 none", "Estimate", kNot},
      {"LSMeans|spc*indc|s2 two", "Estimate", kNot},
      // joint(f, s0none = s1none = s2none)
      {"SliceTests|spc*indc|indc none|", "ChiSq", 24.68670579},
      // joint(f, s0two = s1two): the estimable part of a slice holding the empty cell
      {"SliceTests|spc*indc|indc two|", "ChiSq", 3.467096633},
      {"SliceTests|spc*indc|indc two|", "NumDF", 1},
      {"SimpleDiffs|indc two|spc*indc|s0 two / s2 two", "Estimate", kNot},
      // wald(f, s0none - s0one)
      {"LSMEstimates|spc*indc|a|", "Estimate", -1.463510435},
      {"LSMEstimates|spc*indc|a|", "StdErr", 0.6067975615},
      {"LSMEstimates|spc*indc|b|", "Estimate", kNot},
      {"LSMEstimates|spc*indc|c|", "Estimate", kNot}},
     {},
     {}},
    // infert without an empty cell: only the LS-means themselves are not
    // estimable.
    {"inf",
     "inf",
     "class indc / param={P};\nstrata stratum;",
     "model case(event='1') = {E} / gconv=1e-12;",
     "spont indc",
     "indc spont",
     "oddsratio indc;\nlsmeans indc / diff;\neffectplot interaction(x=indc) / link;\noutput out=o p=p h=h;",
     "estimate 'spont' spont 1;\nlsmestimate indc 'none' 1 0 0, 'none-one' 1 -1 0;",
     {"estimate 'none-two' indc 2 1;", "estimate 'none-two' indc 1 0;", "estimate 'none-two' indc 1 0 -1;"},
     {"indc", "none", "zero"},
     {// wald(f, -indcone), wald(f, -indctwo)
      {"Diffs|indc|none / one", "Estimate", -1.38041012},
      {"Diffs|indc|none / one", "StdErr", 0.4609910346},
      {"Estimate|none-two|", "Estimate", -2.831366282},
      {"LSMeans|indc|none", "Estimate", kNot},
      {"LSMEstimates|indc|none|", "Estimate", kNot},
      {"LSMEstimates|indc|none-one|", "Estimate", -1.38041012}},
     {},
     {}},
    // infert with g constant within every stratum: its main effect is not
    // determined, only how the indc comparisons change with it.
    {"infg",
     "inf",
     "class g indc / param={P};\nstrata stratum;",
     "model case(event='1') = {E} / gconv=1e-12;",
     "g indc g*indc",
     "g*indc indc g",
     "oddsratio indc / at(g=all);\noddsratio g / at(indc=all);\nlsmeans g*indc / diff;\noutput out=o p=p h=h;",
     "",
     {"estimate 'none-one at 1' indc 1 -1 g*indc 1 -1;\nestimate 'g at none' g 2 g*indc 2 0;",
      "estimate 'none-one at 1' indc 1 -1 g*indc 1 -1;\nestimate 'g at none' g 1 g*indc 1 0;",
      "estimate 'none-one at 1' indc 1 -1 0 g*indc 1 -1 0 0 0 0;\nestimate 'g at none' g 1 -1 g*indc 1 0 0 -1 0 0;"},
     {"g", "1", "3"},
     {// wald(f, -indcone), wald(f, -indctwo) in clogit(case ~ indc + indc:g2)
      {"OddsRatiosWald|indc|g=1|none / one", "OddsRatioEst", 0.3396548099},
      {"OddsRatiosWald|indc|g=1|none / one", "LowerCL", 0.1229368405},
      {"OddsRatiosWald|indc|g=1|none / two", "OddsRatioEst", 0.2775142867},
      {"OddsRatiosWald|g|indc=none|1 / 2", "OddsRatioEst", kNot},
      {"Estimate|none-one at 1|", "Estimate", -1.079825442},
      {"Estimate|none-one at 1|", "StdErr", 0.5185090711},
      {"Estimate|g at none|", "Estimate", kNot},
      {"Diffs|g*indc|1 none / 2 none", "Estimate", kNot}},
     {},
     {}},
    // cs3 in strata of 6: the cell c=r, s=1 is empty.
    {"cs3s",
     "cs3s",
     "strata st;\nclass c s / param={P};",
     "model y(event='1') = {E} / gconv=1e-12;",
     "c s c*s",
     "s c*s c",
     "oddsratio c / at(s=all);\noddsratio s / at(c=all);\nlsmeans c*s / diff;\nlsmeans c / diff;\n"
     "slice c*s / sliceby=s diff;\noutput out=o p=p h=h;",
     "lsmestimate c 'r-p' -1 0 1, 'p-q' 1 -1 0;",
     {"estimate 'p-r at 0' c 2 1 c*s 2 1;\nestimate 'p-r at 1' c 2 1 c*s -2 -1;",
      "estimate 'p-r at 0' c 1 0 c*s 1 0;\nestimate 'p-r at 1' c 1 0;",
      "estimate 'p-r at 0' c 1 0 -1 c*s 1 0 0 0 -1;\nestimate 'p-r at 1' c 1 0 -1 c*s 0 1 0 0 0;"},
     {"c", "r", "aaa"},
     {// wald(f, p0 - r0), wald(f, q0 - q1), joint(f, p0 = q0 = r0)
      {"OddsRatiosWald|c|s=0|p / r", "OddsRatioEst", 0.2667946097},
      {"OddsRatiosWald|c|s=0|p / r", "LowerCL", 0.05828315237},
      {"OddsRatiosWald|c|s=0|p / r", "UpperCL", 1.221268254},
      {"OddsRatiosWald|c|s=1|p / r", "OddsRatioEst", kNot},
      {"OddsRatiosWald|s|c=q|0 / 1", "OddsRatioEst", 1.0},
      {"OddsRatiosWald|s|c=r|0 / 1", "OddsRatioEst", kNot},
      {"Estimate|p-r at 0|", "Estimate", -1.321276169},
      {"Estimate|p-r at 1|", "Estimate", kNot},
      {"Diffs|c*s|p 0 / r 0", "Estimate", -1.321276169},
      {"Diffs|c*s|p 0 / r 1", "Estimate", kNot},
      {"Diffs|c|p / r", "Estimate", kNot},
      {"SliceTests|c*s|s 0|", "ChiSq", 2.915037641},
      {"SliceTests|c*s|s 1|", "ChiSq", 0.1748943791},  // joint(f, p1 = q1)
      {"LSMEstimates|c|r-p|", "Estimate", kNot}},
     {},
     {}},
    // cs3s with frequency 0 on every c=r row.
    {"cs3f",
     "cs3f",
     "freq f;\nstrata st;\nclass c / param={P};",
     "model y(event='1') = {E} / gconv=1e-12;",
     "c s",
     "s c",
     "oddsratio c;\nlsmeans c / diff;\noutput out=o p=p h=h;",
     "",
     {"estimate 'p-q' c 1 -1;\nestimate 'p-r' c 2 1;", "estimate 'p-q' c 1 -1;\nestimate 'p-r' c 1 0;",
      "estimate 'p-q' c 1 -1 0;\nestimate 'p-r' c 1 0 -1;"},
     {"c", "r", "aaa"},
     {// wald(f, -cq) on the rows with f > 0
      {"OddsRatiosWald|c|p / q", "OddsRatioEst", 0.6122602727},
      {"OddsRatiosWald|c|p / q", "LowerCL", 0.1984139716},
      {"OddsRatiosWald|c|p / q", "UpperCL", 1.88929559},
      {"OddsRatiosWald|c|p / r", "OddsRatioEst", kNot},
      {"Diffs|c|p / q", "Estimate", -0.4905978047},
      {"Diffs|c|p / q", "StdErr", 0.5749094725},
      {"Diffs|c|q / r", "Estimate", kNot},
      {"Estimate|p-q|", "Estimate", -0.4905978047},
      {"Estimate|p-r|", "Estimate", kNot}},
     {},
     {}},
    // inf2's g = 1 rows, separated, at the default GCONV and at a tight
    // one (which drives the separated estimates much further out).
    // R: the cells model; the Wald test of spc*indc (7 columns).
    separated_inf2("inf2g1_default", "inf2g1", "class spc indc / param={P};\nstrata stratum;",
                   "model case(event='1') = {E};",
                   {{"OddsRatiosWald|indc|spc=s0|none / one", "OddsRatioEst", 0.2174938201},
                    {"ContrastEstimate|s0 one - s0 none|PARM|", "Estimate", 1.525584842},
                    {"GlobalTests|Wald", "DF", 7}}),
    separated_inf2("inf2g1_gconv", "inf2g1", "class spc indc / param={P};\nstrata stratum;",
                   "model case(event='1') = {E} / gconv=1e-12;",
                   {{"OddsRatiosWald|indc|spc=s0|none / one", "OddsRatioEst", 0.2174938201},
                    {"OddsRatiosWald|indc|spc=s0|none / one", "LowerCL", 0.0461002981},
                    {"OddsRatiosWald|indc|spc=s0|none / one", "UpperCL", 1.026100996},
                    {"OddsRatiosWald|indc|spc=s2|none / two", "OddsRatioEst", kNot},
                    {"ContrastEstimate|s0 one - s0 none|PARM|", "Estimate", 1.525584842},
                    {"ContrastEstimate|s0 one - s0 none|PARM|", "StdErr", 0.7915201671},
                    {"Diffs|spc*indc|s0 none / s0 one", "Estimate", -1.525584842},
                    {"Diffs|spc*indc|s0 none / s2 two", "Estimate", kNot},
                    {"GlobalTests|Wald", "ChiSq", 12.96470118},
                    {"GlobalTests|Wald", "DF", 7}}),
    // The whole of inf2 by g: both groups separated.
    separated_inf2("inf2_by_g", "inf2_by_g", "by g;\nclass spc indc / param={P};\nstrata stratum;",
                   "model case(event='1') = {E} / gconv=1e-12;",
                   {{"OddsRatiosWald|g=1|indc|spc=s0|none / one", "OddsRatioEst", 0.2174938201},
                    {"OddsRatiosWald|g=2|indc|spc=s0|none / one", "OddsRatioEst", 0.1371114062},
                    {"OddsRatiosWald|g=2|indc|spc=s0|none / one", "LowerCL", 0.01432582545},
                    {"OddsRatiosWald|g=2|indc|spc=s0|none / one", "UpperCL", 1.312283035},
                    {"ContrastEstimate|g=2|s0 one - s0 none|PARM|", "Estimate", 1.9869615},
                    {"ContrastEstimate|g=2|s0 one - s0 none|PARM|", "StdErr", 1.152434388},
                    {"GlobalTests|g=1|Wald", "ChiSq", 12.96470118},
                    {"GlobalTests|g=2|Wald", "ChiSq", 15.17460935},
                    {"GlobalTests|g=2|Wald", "DF", 7}}),
    // lung rows of one group: every (e2, m) subject is an event and the
    // cell (e2, f) has no response.
    {"lby_g1",
     "lby_g1",
     "class ecog sex / param={P};\nstrata inst;",
     "model deade(event='1') = {E} / gconv=1e-12;",
     "ecog sex ecog*sex age",
     "age ecog*sex sex ecog",
     "oddsratio sex / at(ecog=all);\nlsmeans ecog*sex / diff;",
     "",
     {"", "", ""},
     {"ecog", "e0", "e9"},
     {// R: the cells model with age
      {"Diffs|ecog*sex|e0 f / e0 m", "Estimate", -2.765830127},
      {"Diffs|ecog*sex|e0 f / e0 m", "StdErr", 1.213285427},
      {"Diffs|ecog*sex|e0 f / e1 f", "Estimate", -1.764948792},
      {"Diffs|ecog*sex|e0 f / e1 f", "StdErr", 1.211182589},
      {"Diffs|ecog*sex|e1 f / e1 m", "Estimate", -0.4874394162},
      {"OddsRatiosWald|sex|ecog=e0|f / m", "OddsRatioEst", 0.06292384289},
      {"OddsRatiosWald|sex|ecog=e2|f / m", "OddsRatioEst", kNot},
      {"GlobalTests|Wald", "ChiSq", 7.486269165},
      {"GlobalTests|Wald", "DF", 5}},
     {"GlobalTests|"},
     {"e2 m"}},
    // inf.csv with g constant within every stratum, after a forward
    // selection: the final model's test of g has 0 DF under every coding.
    {"infg_selection",
     "inf",
     "class g indc / param={P};\nstrata stratum;",
     "model case(event='1') = {E} / selection=forward slentry=0.99 include=3 gconv=1e-12;",
     "g indc g*indc spont",
     "indc g g*indc spont",
     "oddsratio indc / at(g=all);",
     "",
     {"", "", ""},
     {"g", "1", "3"},
     {// R: clogit(case ~ indc + indc:g2 + spont)
      {"ModelANOVA|g|", "DF", 0},
      {"ModelANOVA|g|", "WaldChiSq", kNot},
      {"ModelANOVA|spont|", "WaldChiSq", 28.21632285},
      {"OddsRatiosWald|indc|g=1|none / one", "OddsRatioEst", 0.1521395182},
      {"OddsRatiosWald|indc|g=2|none / one", "OddsRatioEst", 0.4545821943},
      {"OddsRatiosWald|indc|g=2|none / one", "UpperCL", 1.575472798}},
     {"ModelANOVA|g|", "ModelANOVA|g*indc|", "ModelANOVA|spont|", "GlobalTests|"},
     {}},
  };
  return all;
}

}  // namespace

// Each fixture, each coding and each variant prints the same values and
// the same not-estimable rows; R's values where they are estimable. The
// LS-means are never estimable, with a note, and the LINK effect plot
// draws nothing; OUTPUT's P and H do not depend on the coding. One test
// per fixture, so that each stays short and they run side by side.
class EstimabilityStrata : public ::testing::TestWithParam<size_t> {};

TEST_P(EstimabilityStrata, EveryCodingOrderAndLevelNameGivesTheSameRows) {
  const Fixture& f = fixtures()[GetParam()];
  const std::string statements = f.keyed;
  const bool lsmeans = statements.find("lsmeans") != std::string::npos;
  std::vector<const char*> output_columns;
  for (const char* column : {"p", "h"})
    if (statements.find("output out=o") != std::string::npos &&
        statements.find(std::string(" ") + column + "=") != std::string::npos)
      output_columns.push_back(column);
  std::vector<FixtureRun> runs;
  for (int coding = 0; coding < 3; ++coding)
    for (int variant = 0; variant < 3; ++variant) {
      runs.push_back(run_fixture(f, coding, variant));
      const FixtureRun& r = runs.back();
      const std::string what = std::string(f.name) + " " + kCodings[coding] + " variant " + std::to_string(variant);
      EXPECT_LE(r.report.exit_status, 1) << what << "\n" << r.report.log;
      EXPECT_EQ(r.report.log.find("ERROR"), std::string::npos) << what << "\n" << r.report.log;
      if (lsmeans) {
        EXPECT_NE(r.report.log.find("are not estimable after a conditional (STRATA) fit"), std::string::npos)
            << what << "\n" << r.report.log;
      }
      for (size_t g = 0; g < r.report.json["graphs"].size(); ++g)
        EXPECT_NE(r.report.json["graphs"][g]["name"].text, "EffectPlot") << what;
      for (const char* column : output_columns) ASSERT_TRUE(r.output.count(column)) << what << " " << column;
    }
  // Codings against EFFECT as written; the variants against the same
  // coding as written (the rename leaves out the positional statements).
  for (int coding = 0; coding < 3; ++coding) {
    const FixtureRun& base = runs[static_cast<size_t>(coding * 3)];
    if (coding > 0) expect_same(runs[0].values, base.values, std::string(f.name) + " " + kCodings[coding], f.unstable);
    for (int variant = 1; variant < 3; ++variant) {
      const FixtureRun& other = runs[static_cast<size_t>(coding * 3 + variant)];
      Signature kept = base.values;
      for (auto it = kept.begin(); variant == 2 && it != kept.end();)
        it = (it->first.rfind("Estimate|", 0) == 0 || it->first.rfind("Contrast", 0) == 0 ||
              it->first.rfind("LSMEstimates|", 0) == 0)
                 ? kept.erase(it)
                 : std::next(it);
      expect_same(kept, other.values,
                  std::string(f.name) + " " + kCodings[coding] + (variant == 1 ? " reordered" : " renamed"), f.unstable);
    }
    for (int variant = 0; variant < 3; ++variant)
      for (const char* column : output_columns) {
        const auto& a = runs[0].output.at(column);
        const auto& b = runs[static_cast<size_t>(coding * 3 + variant)].output.at(column);
        ASSERT_EQ(a.size(), b.size()) << column;
        for (size_t i = 0; i < a.size(); ++i) {
          char* end = nullptr;
          const double x = std::strtod(a[i].c_str(), &end);
          if (a[i].empty() || *end != 0) {
            EXPECT_EQ(b[i], a[i]) << f.name << " " << kCodings[coding] << " " << column << i;
            continue;
          }
          EXPECT_NEAR(std::strtod(b[i].c_str(), nullptr), x, 1e-7)
              << f.name << " " << kCodings[coding] << " variant " << variant << " " << column << i;
        }
      }
  }
  for (const Expected& e : f.expected) {
    const std::string key = std::string(e.key) + "|" + e.column;
    const auto it = runs[0].values.find(key);
    if (it == runs[0].values.end()) {
      ADD_FAILURE() << "no row " << key;
      continue;
    }
    if (std::isnan(e.value)) {
      EXPECT_FALSE(it->second.number) << key << " = " << it->second.value;
    } else {
      EXPECT_TRUE(it->second.number) << key;
      EXPECT_NEAR(it->second.value, e.value, 2e-5 * std::max(1.0, std::fabs(e.value))) << key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EstimabilityStrata, ::testing::Range<size_t>(0, fixtures().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(fixtures()[info.param].name); });

// og.csv: 60 used rows and one row without a response in the cell (q, v),
// which no used row has; og3.csv: the same rows and one row without a
// response at x = 5 in (p, u). The LS-means hold x at its mean over the
// used rows under every coding (R: glm on the used rows, predicted there,
// tests/reference/estimability_means.R), as the effect plot of the same
// fit does; the plot leaves the cell (q, v) out with the same note under
// every coding.
TEST(EstimabilityMeans, LsMeansHoldCovariatesAtTheMeanOfTheUsedRows) {
  struct Mean {
    const char* a;
    const char* b;
    double estimate, se, plotted;
  };
  const Mean cells[] = {{"p", "u", 0.2480344788, 0.6176696902, 0.5616926601},
                        {"p", "v", 0.8543848551, 0.553250191, 0.7014861562},
                        {"q", "u", 0.5503984731, 0.3699448867, 0.6342280349},
                        {"q", "v", kNot, kNot, kNot}};
  const std::string root = QOR_SOURCE_DIR;
  for (const char* data : {"og", "og3"})
    for (const char* coding : kCodings) {
      const std::string what = std::string(data) + " " + coding;
      const std::string work = qor_test::make_temp_dir();
      qor_test::write_file(work + "/" + data + ".csv", qor_test::read_file(root + "/tests/programs/data/" + data + ".csv"));
      qor_test::write_file(work + "/p.vrel", "proc pelkanor data=" + std::string(data) + ";\n class a b / param=" + coding +
                                                 ";\n model y(event='1') = a b a*b x / gconv=1e-12;\n lsmeans a a*b;\n"
                                                 " effectplot interaction(x=a sliceby=b);\n output out=oo p=p xbeta=xb;\nrun;\n");
      const Report r = run_with_report(work + "/p.vrel", work, work + "/report.json");
      auto output = read_columns(work + "/oo.csv");
      std::filesystem::remove_all(work);
      // OUTPUT: og.csv's last row lies in the unseen cell, outside the
      // estimable functions under every coding (GLM coding cannot build
      // its design row): P and XBETA are .A alike.
      if (std::string(data) == "og") {
        ASSERT_EQ(output["p"].size(), 61u) << what;
        EXPECT_EQ(output["p"].back(), ".A") << what;
        EXPECT_EQ(output["xb"].back(), ".A") << what;
      }
      ASSERT_EQ(r.exit_status, 0) << what << "\n" << r.log;
      const auto means = r.tables("LSMeans");
      ASSERT_EQ(means.size(), 2u) << what;
      // a = p averages (p, u) and (p, v); a = q holds the unseen cell.
      EXPECT_NEAR(number(*means[0], 0, "Estimate"), 0.5512096669, 1e-6) << what;
      EXPECT_NEAR(number(*means[0], 0, "StdErr"), 0.41635383, 1e-6) << what;
      EXPECT_TRUE(std::isnan(number(*means[0], 1, "Estimate"))) << what;
      const qor_json::Value* fit = nullptr;
      for (size_t g = 0; g < r.json["graphs"].size(); ++g)
        for (size_t d = 0; d < r.json["graphs"][g]["data"].size(); ++d)
          if (r.json["graphs"][g]["data"][d]["name"].text == "PhantomFit") fit = &r.json["graphs"][g]["data"][d];
      ASSERT_NE(fit, nullptr) << what;
      EXPECT_EQ((*fit)["rows"].size(), 3u) << what;
      for (const Mean& m : cells) {
        const int row = find_row(*means[1], "a", m.a, "b", m.b);
        ASSERT_GE(row, 0) << what << " " << m.a << m.b;
        const int point = find_row(*fit, "_XVAR", m.a, "_GROUP", m.b);
        if (std::isnan(m.estimate)) {
          EXPECT_TRUE(std::isnan(number(*means[1], static_cast<size_t>(row), "Estimate"))) << what;
          EXPECT_LT(point, 0) << what;
          continue;
        }
        EXPECT_NEAR(number(*means[1], static_cast<size_t>(row), "Estimate"), m.estimate, 1e-6) << what << " " << m.a << m.b;
        EXPECT_NEAR(number(*means[1], static_cast<size_t>(row), "StdErr"), m.se, 1e-6) << what << " " << m.a << m.b;
        ASSERT_GE(point, 0) << what << " " << m.a << m.b;
        EXPECT_NEAR(number(*fit, static_cast<size_t>(point), "_PROB"), m.plotted, 1e-6) << what << " " << m.a << m.b;
      }
      EXPECT_NE(r.log.find("Some settings of the effect plots are not estimable and are left out."), std::string::npos)
          << what << "\n" << r.log;
    }
}
