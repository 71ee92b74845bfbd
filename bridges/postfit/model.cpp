// The bridge's copy of a fitted model and the item store file that keeps
// it. The store is plain text: a header line, then tokens separated by
// blanks; texts are written as <length>:<bytes> so that any character
// survives, and numbers in hexadecimal floating point so that they read back
// bit for bit. The host replaces the file atomically (a temporary file in
// the same directory, then a rename); its path comes from the host, never
// from a shell.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bridges/postfit/postfit.h"

namespace postfit {

// Copies a host description into a Model that holds its own strings and vectors. It does not set
// the estimates, covariance, distribution, link or alpha that write_model later stores, so those
// have to be filled in separately.
Model model_from_description(const PostfitModel& d) {
  Model m;
  m.intercepts = d.intercept_count;
  // Set before the effects are copied, because the size of their multipliers depends on it. Zero
  // or a negative count is taken as one response function.
  m.functions = d.response_functions > 0 ? d.response_functions : 1;
  m.glm = d.glm_coding;
  m.stratified = d.stratified != 0;
  for (int32_t i = 0; i < d.parameter_count; ++i) {
    // A missing name or label becomes an empty string, so names and labels both keep one entry per
    // parameter and can be indexed together.
    m.names.emplace_back(d.parameter_names && d.parameter_names[i] ? d.parameter_names[i] : "");
    m.labels.emplace_back(d.parameter_labels && d.parameter_labels[i] ? d.parameter_labels[i] : "");
  }
  m.response = d.response_name ? d.response_name : "";
  for (int32_t i = 0; i < d.response_level_count; ++i) m.response_levels.emplace_back(d.response_levels[i]);
  for (int32_t v = 0; v < d.class_count; ++v) {
    ClassVariable c{d.classes[v].name ? d.classes[v].name : "", {}};
    for (int32_t l = 0; l < d.classes[v].level_count; ++l) c.levels.emplace_back(d.classes[v].levels[l]);
    m.classes.push_back(std::move(c));
  }
  for (int32_t v = 0; v < d.continuous_count; ++v)
    m.covariates.push_back({d.continuous[v].name ? d.continuous[v].name : "", d.continuous[v].mean});
  for (int32_t e = 0; e < d.effect_count; ++e) {
    const PostfitEffect& x = d.effects[e];
    Effect f;
    f.name = x.name ? x.name : "";
    f.first = x.first_parameter;
    f.columns = x.column_count;
    f.classes.assign(x.classes, x.classes + x.class_count);
    f.covariates.assign(x.continuous, x.continuous + x.continuous_count);
    // Without a cell table both the cell count and coded stay empty. With one, coded holds cells
    // times columns values, so 6 cells of 3 columns give 18, the same relation read_model checks.
    f.cells = x.cells ? x.cell_count : 0;
    if (x.cells) f.coded.assign(x.cells, x.cells + static_cast<size_t>(x.cell_count) * x.column_count);
    // A split is kept only if it has more than one part and the whole run fits in the effect list.
    // With 5 effects, a split of 3 at e = 3 would need 6, so it is dropped and the effect stands
    // alone.
    if (x.split_name && x.split_count > 1 && e + x.split_count <= d.effect_count) {
      f.split_name = x.split_name;
      f.split_count = x.split_count;
    }
    // One value per column and response function: 2 columns and 3 functions make 6. With a single
    // function they are ignored.
    if (x.multipliers && m.functions > 1)
      f.multipliers.assign(x.multipliers, x.multipliers + static_cast<size_t>(x.column_count) * m.functions);
    m.effects.push_back(std::move(f));
  }
  // Tells a host that gave no dependencies apart from one that gave an empty list, as both leave
  // the vector empty.
  m.dependencies_given = d.dependencies != nullptr;
  if (d.dependencies)
    for (int32_t k = 0; k < d.dependency_count; ++k) {
      // The rows lie one after another, each as wide as the parameter list. With 4 parameters, row
      // 2 covers elements 8 up to but not including 12.
      const size_t from = static_cast<size_t>(k) * d.parameter_count, to = from + d.parameter_count;
      m.dependencies.emplace_back(d.dependencies + from, d.dependencies + to);
      // Every dependency row gets an allowance row of the same width, zeros if the host gave none,
      // so both vectors can be walked with one index.
      if (d.dependency_allowances)
        m.allowances.emplace_back(d.dependency_allowances + from, d.dependency_allowances + to);
      else
        m.allowances.emplace_back(d.parameter_count, 0.0);
    }
  m.effect_columns_at = d.effect_columns_at;
  m.effect_columns_context = d.effect_columns_context;
  return m;
}

namespace {

constexpr const char* kHeader = "QORLMRBR-STORE 1";

// Builds the store text in memory. Each token ends in a blank, and line breaks are only for
// people, since Reader skips both alike.
class Writer {
 public:
  // The length counts bytes, so "ab c" is written as 4:ab c and its blank cannot be taken for a
  // separator.
  void text(const std::string& s) { out_ << s.size() << ':' << s << ' '; }
  void integer(int64_t v) { out_ << v << ' '; }
  // Without a precision to_chars writes the shortest form that reads back exactly, for example
  // 1p-1 for 0.5, and 64 bytes are ample for any double.
  void number(double v) {
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::hex);
    out_.write(buffer, r.ptr - buffer);
    out_ << ' ';
  }
  void line() { out_ << '\n'; }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// Takes the text apart in the order Writer put it together. Errors are not thrown but remembered
// in ok_, so callers may read several values and test ok() once; until then a value may be a mere
// placeholder.
class Reader {
 public:
  explicit Reader(std::string s) : s_(std::move(s)) {}
  bool ok() const { return ok_; }
  void skip() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n')) ++at_;
  }
  std::string word() {
    skip();
    const size_t from = at_;
    while (at_ < s_.size() && s_[at_] != ' ' && s_[at_] != '\n') ++at_;
    if (from == at_) ok_ = false;
    return s_.substr(from, at_ - from);
  }
  // The whole word must be a number from 0 to limit, so 12x and -1 both fail. A failure returns 0,
  // which makes a loop over a bad count run zero times. The default limit keeps casts to int32_t
  // from losing bits.
  int64_t integer(int64_t limit = INT32_MAX) {
    const std::string w = word();
    int64_t v = 0;
    auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    if (r.ec != std::errc() || r.ptr != w.data() + w.size() || v < 0 || v > limit) {
      ok_ = false;
      return 0;
    }
    return v;
  }
  double number() {
    const std::string w = word();
    if (!ok_) return 0;
    // Hexadecimal floating point written by to_chars has no "0x" prefix.
    double v = 0;
    auto r = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::hex);
    if (r.ec != std::errc() || r.ptr != w.data() + w.size()) ok_ = false;
    return v;
  }
  // Reads the length up to the colon, then takes that many bytes whatever they are. For 4:ab c at
  // position 0 the colon is at 1, the text starts at 2 and reading goes on at 6. A length that
  // runs past the end fails before anything is cut out.
  std::string text() {
    skip();
    size_t colon = s_.find(':', at_);
    if (colon == std::string::npos) {
      ok_ = false;
      return {};
    }
    int64_t n = 0;
    auto r = std::from_chars(s_.data() + at_, s_.data() + colon, n);
    if (r.ec != std::errc() || r.ptr != s_.data() + colon || n < 0 || colon + 1 + static_cast<size_t>(n) > s_.size()) {
      ok_ = false;
      return {};
    }
    at_ = colon + 1 + static_cast<size_t>(n);
    return s_.substr(colon + 1, static_cast<size_t>(n));
  }
  // The next text, leaving the position where it was.
  std::string peek_text() {
    const size_t at = at_;
    // The error state is restored too, so looking ahead at something that is not a text does not
    // spoil the reader.
    const bool ok = ok_;
    std::string t = text();
    at_ = at;
    ok_ = ok;
    return t;
  }
  bool at_end() {
    skip();
    return at_ >= s_.size();
  }
  void expect(const char* w) {
    if (word() != w) ok_ = false;
  }

 private:
  std::string s_;
  // Byte offset of the next unread character; it moves back only in peek_text.
  size_t at_ = 0;
  // Once false it stays false, apart from peek_text restoring the state it found.
  bool ok_ = true;
};

// Writes one model in exactly the order read_model expects; fields carry no names, so a change
// here needs the same change there. Stratification, splits, dependencies, allowances and the
// effect column callback are not stored, and a model read back lacks them.
void write_model(Writer& w, const Model& m) {
  w.text("model");
  w.integer(m.distribution);
  w.integer(m.link);
  w.number(m.alpha);
  w.integer(m.intercepts);
  w.integer(m.functions);
  w.integer(m.glm);
  w.text(m.response);
  w.integer(static_cast<int64_t>(m.response_levels.size()));
  for (const auto& l : m.response_levels) w.text(l);
  w.line();
  w.integer(m.size());
  for (int32_t i = 0; i < m.size(); ++i) {
    w.text(m.names[static_cast<size_t>(i)]);
    w.text(m.labels[static_cast<size_t>(i)]);
    w.number(m.beta[static_cast<size_t>(i)]);
  }
  w.line();
  // No count is written: the reader derives it from the number of parameters, so the covariance
  // must hold n(n+1)/2 values, 6 for 3 parameters.
  for (double v : m.covariance) w.number(v);
  w.line();
  w.integer(static_cast<int64_t>(m.classes.size()));
  for (const auto& c : m.classes) {
    w.text(c.name);
    w.integer(static_cast<int64_t>(c.levels.size()));
    for (const auto& l : c.levels) w.text(l);
  }
  w.line();
  w.integer(static_cast<int64_t>(m.covariates.size()));
  for (const auto& c : m.covariates) {
    w.text(c.name);
    w.number(c.mean);
  }
  w.line();
  w.integer(static_cast<int64_t>(m.effects.size()));
  for (const auto& e : m.effects) {
    w.text(e.name);
    w.integer(e.first);
    w.integer(e.columns);
    w.integer(static_cast<int64_t>(e.classes.size()));
    for (int32_t v : e.classes) w.integer(v);
    w.integer(static_cast<int64_t>(e.covariates.size()));
    for (int32_t v : e.covariates) w.integer(v);
    w.integer(e.cells);
    w.integer(static_cast<int64_t>(e.coded.size()));
    for (double v : e.coded) w.number(v);
    w.line();
  }
  w.integer(static_cast<int64_t>(m.proportions.size()));
  for (double v : m.proportions) w.number(v);
  w.line();
  // Slopes given by values, only when some effect has them, so that stores
  // of other models keep their form.
  bool multipliers = false;
  for (const auto& e : m.effects) multipliers = multipliers || !e.multipliers.empty();
  if (!multipliers) return;
  w.text("slopes");
  // One count per effect in the order of the effects, 0 for those without values. The number of
  // effects is not repeated.
  for (const auto& e : m.effects) {
    w.integer(static_cast<int64_t>(e.multipliers.size()));
    for (double v : e.multipliers) w.number(v);
  }
  w.line();
}

// Fills an empty Model, since it only appends to the vectors. On false the model may be partly
// filled and should be dropped.
bool read_model(Reader& r, Model* m) {
  if (r.text() != "model") return false;
  m->distribution = static_cast<int32_t>(r.integer());
  m->link = static_cast<int32_t>(r.integer());
  m->alpha = r.number();
  m->intercepts = static_cast<int32_t>(r.integer());
  m->functions = static_cast<int32_t>(r.integer());
  m->glm = static_cast<int32_t>(r.integer());
  m->response = r.text();
  // The limits refuse absurd counts, and the loops also test ok(), so a count larger than the file
  // can supply ends at the first missing token.
  const int64_t levels = r.integer(1 << 20);
  for (int64_t i = 0; i < levels && r.ok(); ++i) m->response_levels.push_back(r.text());
  const int64_t n = r.integer(1 << 16);
  for (int64_t i = 0; i < n && r.ok(); ++i) {
    m->names.push_back(r.text());
    m->labels.push_back(r.text());
    m->beta.push_back(r.number());
  }
  // One triangle of the symmetric matrix with its diagonal. The limit on n keeps the product well
  // inside 64 bits.
  for (int64_t i = 0; i < n * (n + 1) / 2 && r.ok(); ++i) m->covariance.push_back(r.number());
  const int64_t classes = r.integer(1 << 16);
  for (int64_t v = 0; v < classes && r.ok(); ++v) {
    ClassVariable c{r.text(), {}};
    const int64_t k = r.integer(1 << 20);
    for (int64_t l = 0; l < k && r.ok(); ++l) c.levels.push_back(r.text());
    m->classes.push_back(std::move(c));
  }
  const int64_t covariates = r.integer(1 << 16);
  for (int64_t v = 0; v < covariates && r.ok(); ++v) {
    Covariate c;
    c.name = r.text();
    c.mean = r.number();
    m->covariates.push_back(c);
  }
  const int64_t effects = r.integer(1 << 16);
  for (int64_t e = 0; e < effects && r.ok(); ++e) {
    Effect f;
    f.name = r.text();
    f.first = static_cast<int32_t>(r.integer());
    f.columns = static_cast<int32_t>(r.integer());
    const int64_t nc = r.integer(1 << 16);
    // Each entry must be an index into the classes read above. With no classes the limit is -1 and
    // any entry fails. Covariates below work the same way, which is why both lists come before the
    // effects.
    for (int64_t k = 0; k < nc && r.ok(); ++k) f.classes.push_back(static_cast<int32_t>(r.integer(classes - 1)));
    const int64_t nx = r.integer(1 << 16);
    for (int64_t k = 0; k < nx && r.ok(); ++k) f.covariates.push_back(static_cast<int32_t>(r.integer(covariates - 1)));
    f.cells = static_cast<int32_t>(r.integer());
    const int64_t coded = r.integer(int64_t{1} << 28);
    for (int64_t k = 0; k < coded && r.ok(); ++k) f.coded.push_back(r.number());
    // A column has one parameter, or one per response function; the
    // computations check the layout of each effect against its neighbours.
    if (r.ok() && (f.first < 0 || int64_t{f.first} + f.columns > n ||
                   (!f.coded.empty() && static_cast<int64_t>(f.coded.size()) != int64_t{f.cells} * f.columns)))
      return false;
    m->effects.push_back(std::move(f));
  }
  const int64_t props = r.integer(1 << 20);
  for (int64_t k = 0; k < props && r.ok(); ++k) m->proportions.push_back(r.number());
  // The slopes block is optional, so the next text is only looked at: in a store of several models
  // it may be the "model" that starts the next one, which must stay unread.
  if (r.ok() && !r.at_end() && r.peek_text() == "slopes") {
    r.text();
    for (auto& f : m->effects) {
      const int64_t count = r.integer(int64_t{1} << 28);
      // Either no multipliers or one per column and response function; 2 columns with 3 functions
      // allow 0 or 6.
      if (count != 0 && count != int64_t{f.columns} * m->functions) return false;
      for (int64_t k = 0; k < count && r.ok(); ++k) f.multipliers.push_back(r.number());
    }
  }
  return r.ok() && m->intercepts >= 0 && m->intercepts <= n;
}

}  // namespace

// Returns the whole store as a string and touches no file. The header goes out as a text because
// it contains a blank, which would split it into two words.
std::string store_text(const std::vector<Model>& groups, const std::string& label) {
  Writer w;
  w.text(kHeader);
  w.text(label);
  w.integer(static_cast<int64_t>(groups.size()));
  w.line();
  for (const Model& m : groups) write_model(w, m);
  return w.str();
}

// Returns an empty string on success, otherwise a phrase meant to follow the file's name. After a
// failure label and groups may already hold what was read before the damage.
std::string read_store(const std::string& path, std::vector<Model>* groups, std::string* label) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be opened";
  std::ostringstream all;
  all << in.rdbuf();
  Reader r(all.str());
  // An empty file ends here as well, because text() returns an empty string when it fails.
  if (r.text() != kHeader) return "is not a model store";
  *label = r.text();
  const int64_t count = r.integer(1 << 20);
  groups->clear();
  for (int64_t g = 0; g < count && r.ok(); ++g) {
    Model m;
    // Models are numbered from 1 in the message, so damage at g = 1 is reported as model 2.
    if (!read_model(r, &m)) return "is damaged (model " + std::to_string(g + 1) + ")";
    groups->push_back(std::move(m));
  }
  // Catches a bad label or count, with which the loop above never starts.
  if (!r.ok()) return "is damaged";
  return {};
}

}  // namespace postfit
