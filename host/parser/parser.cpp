// The host's statement parser: tokenizer, LL(1) driver over the module's
// grammar tables, the semantic actions that fill statement nodes and their
// option-value slots, hook calls, traces, syntax-error messages and the
// parser's host services.
#include "host/parser/parser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "host/data/libraries.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/text.h"
#include "host/vector/services.h"
#include "platform/edit_distance.h"
#include "platform/formula_functions.h"

namespace host::parser {
namespace {

// ---------------------------------------------------------------------------
// Memory for nodes, slots, lists and texts: kept until the next step starts
// (the module reads the nodes until its step ends), released by
// release_step_memory.
struct Arena {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  void* alloc(size_t n) {
    blocks.push_back(std::make_unique<uint8_t[]>(n ? n : 1));
    std::memset(blocks.back().get(), 0, n ? n : 1);
    return blocks.back().get();
  }
};
Arena& arena() {
  static Arena a;
  return a;
}

using host::text::upper;

// ---------------------------------------------------------------------------
// Default data-set hooks: a name record and the CSV header of the data set.
struct NamedDataSet {
  std::string name;     // LIB.MEMBER, upper case
  std::string options;
  bool output;
};

std::string csv_path(const std::string& name) {
  std::string lib = "WORK", mem = name;
  if (size_t dot = name.find('.'); dot != std::string::npos) {
    lib = name.substr(0, dot);
    mem = name.substr(dot + 1);
  }
  auto dir = host::library_dir(lib);
  if (!dir) return "";
  return *dir + "/" + host::text::lower(mem) + ".csv";
}

std::vector<VarInfo> csv_variables(void* ds) {
  std::vector<VarInfo> vars;
  auto* d = static_cast<NamedDataSet*>(ds);
  if (!d) return vars;
  std::ifstream in(csv_path(d->name));
  std::string line;
  if (!in || !std::getline(in, line)) return vars;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::stringstream ss(line);
  std::string field;
  while (std::getline(ss, field, ',')) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
    vars.push_back({field, true});
  }
  // A column is numeric when every non-missing value reads as a number.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::stringstream row(line);
    for (size_t i = 0; i < vars.size() && std::getline(row, field, ','); ++i) {
      if (field.empty() || field == "." || (field.size() == 2 && field[0] == '.')) continue;
      char* end = nullptr;
      std::strtod(field.c_str(), &end);
      if (!end || *end) vars[i].numeric = false;
    }
  }
  return vars;
}

// A word of the program as a message echoes it: a long one cut (a token of
// megabytes would otherwise fill the log and every report), its control
// characters spelled out (host::text::spelled_out) so that it cannot start a
// log line of its own.
std::string shown(std::string_view text) { return host::text::spelled_out(host::text::cut_for_message(text)); }

DataSetHooks default_hooks() {
  DataSetHooks h;
  h.open = [](const std::string& name, const std::string& options, bool output, std::string*) -> void* {
    // Name records live for the process: statements of any step may point at them.
    static std::vector<std::unique_ptr<NamedDataSet>> keep;
    keep.push_back(std::make_unique<NamedDataSet>(
        NamedDataSet{upper(name.find('.') == std::string::npos ? "WORK." + name : name), options, output}));
    return keep.back().get();
  };
  h.variables_of = csv_variables;
  h.name_of = [](void* ds) { return ds ? static_cast<NamedDataSet*>(ds)->name : std::string(); };
  return h;
}

DataSetHooks& hooks_store() {
  static DataSetHooks h = default_hooks();
  return h;
}

bool g_dump = false;
int32_t g_record_text = 0;                 // tokenizer option 30
TokenTextBuffer* g_text_buffer = nullptr;  // where option 30 records

// ---------------------------------------------------------------------------
// Tokenizer.
constexpr size_t kLongestName = 32;

class Tokenizer {
 public:
  Tokenizer(const std::string& text, int32_t first_line, int32_t first_column)
      : s_(text), line_(first_line), col_(first_column) {}

  // Mode 208/108: the next token is a data-set name with its options. The
  // other modes of the grammar need nothing different from this tokenizer.
  void set_mode(int32_t m) { mode_ = m; }

  // Where the tokenizer stands, to read tokens again after a look-ahead that
  // was made in another mode.
  struct State {
    size_t p;
    int32_t line, col, mode;
    bool fold_sign, after_name, at_statement_start;
  };
  State state() const { return {p_, line_, col_, mode_, fold_sign_, after_name_, at_statement_start_}; }
  void restore(const State& s) {
    p_ = s.p;
    line_ = s.line;
    col_ = s.col;
    mode_ = s.mode;
    fold_sign_ = s.fold_sign;
    after_name_ = s.after_name;
    at_statement_start_ = s.at_statement_start;
  }

  ParserToken next(std::string* error) {
    skip_blanks();
    ParserToken t{};
    t.line = line_;
    t.column = col_;
    start_ = p_;
    if (p_ >= s_.size()) {
      t.token_class = kTokEndOfStep;
      t.status = -1;
      return finish(t, "");
    }
    char c = s_[p_];
    if (mode_ == 208 || mode_ == 108) {
      mode_ = 0;
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return data_set_name(t);
    }
    if (c == '\'' || c == '"') return quoted(t, error);
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && p_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_ + 1]))))
      return number(t, false, error);
    if (c == '-' && p_ + 1 < s_.size() && fold_sign_ &&
        (std::isdigit(static_cast<unsigned char>(s_[p_ + 1])) ||
         (s_[p_ + 1] == '.' && p_ + 2 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_ + 2]))))) {
      advance(1);
      return number(t, true, error);
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = p_;
      while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) advance(1);
      t.token_class = kTokName;
      // Names hold at most 32 characters; cutting a longer one could name
      // another variable.
      if (p_ - b > kLongestName && error != nullptr)
        *error = "The name " + host::text::cut_for_message(std::string_view(s_).substr(b, p_ - b)) +
                 " is longer than 32 characters. A CSV column of that name is read under its first 32 characters, " +
                 s_.substr(b, kLongestName) + ".";
      return finish(t, s_.substr(b, p_ - b));
    }
    if (c == '.' && !after_name_) {
      // Missing-value literals: ".", "._", ".A" to ".Z".
      size_t b = p_;
      advance(1);
      if (p_ < s_.size() && (s_[p_] == '_' || std::isalpha(static_cast<unsigned char>(s_[p_]))) &&
          !(p_ + 1 < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_ + 1])) || s_[p_ + 1] == '_')))
        advance(1);
      t.token_class = kTokMissing;
      t.number = std::nan("");
      return finish(t, s_.substr(b, p_ - b));
    }
    advance(1);
    t.token_class = kTokPunctuation;
    return finish(t, std::string(1, c));
  }

 private:
  const std::string& s_;
  size_t p_ = 0;
  int32_t line_;
  int32_t col_;
  int32_t mode_ = 0;
  bool fold_sign_ = true;   // a "-" before a digit starts a negative number
  bool after_name_ = false;
  bool at_statement_start_ = true;
  size_t start_ = 0;  // where the token being read begins
  std::vector<std::unique_ptr<std::string>> texts_;

  void advance(size_t n) {
    for (size_t i = 0; i < n && p_ < s_.size(); ++i, ++p_) {
      if (s_[p_] == '\n') {
        ++line_;
        col_ = 1;
      } else {
        ++col_;
      }
    }
  }

  void skip_blanks() {
    for (;;) {
      while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) advance(1);
      if (p_ + 1 < s_.size() && s_[p_] == '/' && s_[p_ + 1] == '*') {
        size_t e = s_.find("*/", p_ + 2);
        advance((e == std::string::npos ? s_.size() : e + 2) - p_);
        continue;
      }
      // A statement that begins with "*" is a comment up to its ";".
      if (at_statement_start_ && p_ < s_.size() && s_[p_] == '*') {
        size_t e = s_.find(';', p_);
        advance((e == std::string::npos ? s_.size() : e + 1) - p_);
        continue;
      }
      break;
    }
  }

  ParserToken finish(ParserToken t, std::string text) {
    texts_.push_back(std::make_unique<std::string>(std::move(text)));
    t.text = texts_.back()->c_str();
    t.length = static_cast<int32_t>(texts_.back()->size());
    t.offset = static_cast<int32_t>(start_);
    t.end = static_cast<int32_t>(p_);
    // A sign folds into a number after an operator or an opening
    // parenthesis, or after another number (value lists, coefficient rows);
    // after a name or ")" it stays a minus (ranges a-b, equations).
    after_name_ = t.token_class == kTokName;
    fold_sign_ = !(t.token_class == kTokName || t.token_class == kTokNameLiteral ||
                   (t.token_class == kTokPunctuation && t.length == 1 && (t.text[0] == ')' || t.text[0] == '}')));
    at_statement_start_ = t.token_class == kTokPunctuation && t.length == 1 && t.text[0] == ';';
    return t;
  }

  ParserToken number(ParserToken t, bool negative, std::string* error) {
    size_t b = p_;
    bool integer = true;
    while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) advance(1);
    if (p_ < s_.size() && s_[p_] == '.') {
      integer = false;
      advance(1);
      while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) advance(1);
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      size_t q = p_ + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) {
        integer = false;
        advance(q - p_);
        while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) advance(1);
      }
    }
    std::string text = (negative ? "-" : "") + s_.substr(b, p_ - b);
    t.number = std::strtod(text.c_str(), nullptr);
    // Integer options are 32-bit counts: a longer integer literal is a
    // number, so that where an integer is expected it is a syntax error
    // rather than a value that wraps when the procedure stores it.
    if (integer && std::fabs(t.number) > 2147483647.0) integer = false;
    t.token_class = integer ? kTokInteger : kTokNumber;
    if (!std::isfinite(t.number) && error != nullptr)
      *error = "The number " + host::text::cut_for_message(text) + " is too large.";
    return finish(t, text);
  }

  ParserToken quoted(ParserToken t, std::string* error) {
    char q = s_[p_];
    advance(1);
    std::string v;
    for (;;) {
      if (p_ >= s_.size()) {
        *error = "The quoted string that starts here is not closed.";
        t.token_class = kTokQuoted;
        return finish(t, v);
      }
      if (s_[p_] == q) {
        if (p_ + 1 < s_.size() && s_[p_ + 1] == q) {
          v += q;
          advance(2);
          continue;
        }
        advance(1);
        break;
      }
      v += s_[p_];
      advance(1);
    }
    t.token_class = kTokQuoted;
    // 'name'n is a name literal.
    if (p_ < s_.size() && (s_[p_] == 'n' || s_[p_] == 'N') &&
        !(p_ + 1 < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_ + 1])) || s_[p_ + 1] == '_'))) {
      advance(1);
      t.token_class = kTokNameLiteral;
      // No name holds a control character; the literal is echoed with its
      // control characters spelled out, so that it cannot start a log line
      // of its own.
      const bool control = std::any_of(v.begin(), v.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
      });
      if (control && error != nullptr)
        *error = "The name '" + shown(v) + "'n holds a control character, which no name can hold.";
      else if (v.size() > kLongestName && error != nullptr)
        *error = "The name '" + shown(v) + "'n is longer than 32 characters.";
    }
    return finish(t, v);
  }

  ParserToken data_set_name(ParserToken t) {
    size_t b = p_;
    auto word = [&] {
      while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) advance(1);
    };
    word();
    if (p_ + 1 < s_.size() && s_[p_] == '.' && (std::isalpha(static_cast<unsigned char>(s_[p_ + 1])) || s_[p_ + 1] == '_')) {
      advance(1);
      word();
    }
    std::string name = s_.substr(b, p_ - b);
    size_t save_p = p_;
    int32_t save_line = line_, save_col = col_;
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) advance(1);
    if (p_ < s_.size() && s_[p_] == '(') {
      // Data-set options: the balanced text inside the parentheses.
      size_t ob = p_ + 1;
      int depth = 0;
      while (p_ < s_.size()) {
        if (s_[p_] == '(') ++depth;
        else if (s_[p_] == ')' && --depth == 0) break;
        else if (s_[p_] == ';') break;
        advance(1);
      }
      if (p_ < s_.size() && s_[p_] == ')') {
        texts_.push_back(std::make_unique<std::string>(s_.substr(ob, p_ - ob)));
        t.ds_options = texts_.back()->c_str();
        advance(1);
      } else {
        p_ = save_p;
        line_ = save_line;
        col_ = save_col;
      }
    } else {
      p_ = save_p;
      line_ = save_line;
      col_ = save_col;
    }
    t.token_class = kTokDataSet;
    return finish(t, name);
  }
};

// ---------------------------------------------------------------------------
// The grammar seen through the descriptor.
struct Grammar {
  const GrammarDescriptor* d;
  int32_t terminals;
  int32_t first_nt;
  std::map<std::string, int32_t> keywords;  // upper-case text -> terminal
  int32_t punct[128] = {};                  // punctuation character -> terminal

  explicit Grammar(const GrammarDescriptor* g) : d(g), terminals(g->terminal_count), first_nt(g->first_nonterminal) {
    for (int32_t t = 1; t <= terminals; ++t) {
      std::string w = text(t);
      if (d->terminal_classes[t - 1] == 127) {
        bool hidden = !w.empty() && w.back() == '$';
        if (hidden) w.pop_back();
        if (!hidden || !keywords.count(w)) keywords[w] = t;
      } else if (d->terminal_classes[t - 1] == 50 && w.size() == 1) {
        punct[static_cast<unsigned char>(w[0]) & 127] = t;
      }
    }
  }
  std::string text(int32_t t) const {
    const uint8_t* e = d->vocabulary + d->vocabulary_offsets[t - 1];
    return std::string(reinterpret_cast<const char*>(e + 1), e[0]);
  }
  // Parse-table row of a nonterminal: production for terminal t, or -1.
  int32_t lookup(int32_t nt, int32_t t) const {
    int32_t idx = d->nonterminal_index[nt];
    int32_t n = d->pair_list[idx];
    const int16_t* row = d->parse_table + d->displacements[nt];
    int32_t lo = 0, hi = n - 1;
    while (lo <= hi) {
      int32_t m = (lo + hi) / 2;
      if (row[2 * m] == t) return row[2 * m + 1];
      if (row[2 * m] < t) lo = m + 1;
      else hi = m - 1;
    }
    return -1;
  }
  std::vector<int32_t> row_terminals(int32_t nt) const {
    std::vector<int32_t> v;
    int32_t n = d->pair_list[d->nonterminal_index[nt]];
    const int16_t* row = d->parse_table + d->displacements[nt];
    for (int32_t i = 0; i < n; ++i) v.push_back(row[2 * i]);
    return v;
  }
  const int16_t* production(int32_t p) const { return d->rhs + d->production_offsets[p]; }
};

// Terminal numbers of the token classes (fixed by the grammar's first
// terminals).
enum : int32_t { kTEnd = 1, kTName = 2, kTQs = 3, kTInt = 4, kTNbr = 5, kTMissing = 11, kTVlit = 12, kTDs = 14, kTAny = 15 };
// Integer options are kept in 32 bits.
constexpr double kIntegerBound = 2147483647.0;

// The catalogue message that says expressions are made in the data first;
// the module's effect builder issues it too.
constexpr struct {
  int32_t catalogue, number;
} kExpressionNote = {174, 4170};
// The advice on an option written among the effects without the "/" before
// it (selection=stepwise), which the module's effect builder gives on an
// unknown name followed by "=".
constexpr struct {
  int32_t catalogue, number;
} kOptionWithoutSlashNote = {174, 4100};
// The catalogue of the notes on R's functions of a formula
// (platform/formula_functions.h).
constexpr int32_t kFormulaNoteCatalogue = 174;
// The catalogue message that a character variable in an effect must be a
// CLASS variable (the module's effect builder issues it).
constexpr struct {
  int32_t catalogue, number;
} kClassNote = {174, 4102};
// The advice on a column of dates that may follow it.
constexpr struct {
  int32_t catalogue, number;
} kDateColumnNote = {372, 5820};

struct ListState {
  int32_t element_start = 0;
  int32_t group_start = -1;
  int32_t groups = 0;
  double range_lo = NAN, range_hi = NAN;
};

// ---------------------------------------------------------------------------
// Variable lists: the data-set variables (1-based numbers, in data-set order)
// that a list element names. form: 1 name, 2 a1-a3 (numbered), 3 a--b,
// 4 a-NUMERIC-b, 5 a-CHARACTER-b, 6 prefix:, 7 _NUMERIC_, 8 _CHARACTER_,
// 9 _ALL_. False with a message when a name is unknown or a range is empty.
bool list_variables(void* data_set, const std::vector<std::string>& names, int32_t form, std::vector<int32_t>* out,
                    std::string* why) {
  DataSetHooks& h = hooks_store();
  std::vector<VarInfo> vars;
  if (data_set && h.variables_of) vars = h.variables_of(data_set);
  if (!data_set || vars.empty()) {
    *why = "No input data set with variables is available to look up " +
           (names.empty() ? std::string("the variable list") : shown(upper(names[0]))) + ".";
    return false;
  }
  auto find = [&](const std::string& n) -> int32_t {
    std::string u = upper(n);
    for (size_t i = 0; i < vars.size(); ++i)
      if (upper(vars[i].name) == u) return static_cast<int32_t>(i);
    return -1;
  };
  auto missing = [&](const std::string& n) {
    *why = "Variable " + shown(upper(n)) + " not found in " + (h.name_of ? h.name_of(data_set) : "the data set") + ".";
    return false;
  };
  if (form == 1) {
    if (names.empty()) return false;
    int32_t i = find(names[0]);
    if (i < 0) return missing(names[0]);
    out->push_back(i + 1);
    return true;
  }
  if (form >= 7) {
    for (size_t i = 0; i < vars.size(); ++i)
      if (form == 9 || (form == 7) == vars[i].numeric) out->push_back(static_cast<int32_t>(i + 1));
    return true;
  }
  if (form == 6) {
    std::string pre = upper(names.empty() ? "" : names[0]);
    for (size_t i = 0; i < vars.size(); ++i)
      if (upper(vars[i].name).compare(0, pre.size(), pre) == 0) out->push_back(static_cast<int32_t>(i + 1));
    if (out->empty()) {
      *why = "No variable of the input data set begins with " + shown(pre) + ".";
      return false;
    }
    return true;
  }
  if (names.size() < 2) {
    *why = "A variable range needs two names.";
    return false;
  }
  if (form == 2) {
    // a1-a9: the same prefix with numbered suffixes, every one required.
    auto split = [](const std::string& n, std::string* p, long* k) {
      size_t e = n.size();
      while (e > 0 && std::isdigit(static_cast<unsigned char>(n[e - 1]))) --e;
      if (e == n.size()) return false;
      *p = upper(n.substr(0, e));
      *k = std::strtol(n.c_str() + e, nullptr, 10);
      return true;
    };
    std::string p1, p2;
    long k1 = 0, k2 = 0;
    if (!split(names[0], &p1, &k1) || !split(names[1], &p2, &k2) || p1 != p2 || k1 > k2) {
      *why = "The numbered range " + shown(upper(names[0])) + "-" + shown(upper(names[1])) +
             " needs two names with the same prefix and ascending numbers.";
      return false;
    }
    for (long k = k1; k <= k2; ++k) {
      int32_t i = find(p1 + std::to_string(k));
      if (i < 0) return missing(p1 + std::to_string(k));
      out->push_back(i + 1);
    }
    return true;
  }
  // a--b, a-NUMERIC-b, a-CHARACTER-b: positions in the data set.
  int32_t i1 = find(names[0]), i2 = find(names[1]);
  if (i1 < 0) return missing(names[0]);
  if (i2 < 0) return missing(names[1]);
  if (i1 > i2) {
    *why = "In the range " + shown(upper(names[0])) + "--" + shown(upper(names[1])) +
           " the first variable comes after the second in the data set.";
    return false;
  }
  for (int32_t i = i1; i <= i2; ++i)
    if (form == 3 || (form == 4) == vars[static_cast<size_t>(i)].numeric) out->push_back(i + 1);
  return true;
}

// ---------------------------------------------------------------------------
// One run of the parser over one step.
class Run {
 public:
  Run(const GrammarDescriptor* g, ParseState* st, int32_t trace, const ParserHookTable* hooks, const std::string& text,
      int32_t first_line, int32_t first_column)
      : g_(g), st_(st), trace_(trace), hooks_(hooks), tok_(text, first_line, first_column), text_(text) {}

  int32_t parse();
  // Reads the text against the grammar alone: only the actions that steer
  // the parse or name the statement being read run, on a state of its own;
  // no data set is opened, no name looked up, no hook called, nothing
  // recorded for the module.
  void grammar_only() { grammar_only_ = true; }
  // The token source seen by the module: outside the effect actions the
  // current token is the one last read; inside them it is the look-ahead
  // (the name the action is about), as the effect builder expects. "Next"
  // is the token after the current one; dropping passes over it for the
  // following looks without taking it from the input.
  const ParserToken& current() {
    if (in_effect_action_) {
      look();
      return ahead_;
    }
    return current_;
  }
  const ParserToken* peek_after_current() {
    look();
    size_t index = (in_effect_action_ ? 1 : 0) + dropped_;
    if (index == 0) return &ahead_;
    return peek_extra(index - 1);
  }
  void drop_next() { ++dropped_; }
  void rerecord() { copy_recorded_text(); }
  // The token after a given one (the current token, the look-ahead or one
  // read beyond it), read ahead without taking it from the input.
  // A caller walking the tokens asks for the one after the token it was
  // given last, so the position of that token is tried first: a walk over a
  // long statement stays linear.
  const ParserToken* token_after(const ParserToken* t) {
    look();
    if (t == &ahead_) {
      after_hint_ = 0;
      return peek_extra(0);
    }
    // The token may have moved down by one when a token was taken meanwhile.
    for (size_t i : {after_hint_, after_hint_ - 1})
      if (i < extra_.size() && t == &extra_[i].token) {
        after_hint_ = i + 1;
        return peek_extra(i + 1);
      }
    for (size_t i = 0; i < extra_.size(); ++i)
      if (t == &extra_[i].token) {
        after_hint_ = i + 1;
        return peek_extra(i + 1);
      }
    return &ahead_;
  }

 private:
  Grammar g_;
  ParseState* st_;
  int32_t trace_;
  const ParserHookTable* hooks_;
  Tokenizer tok_;
  ParserToken current_{};
  ParserToken before_current_{};  // the token matched before current_
  int32_t statement_matches_ = 0;  // tokens of the current statement matched so far
  ParserToken ahead_{};
  bool have_ahead_ = false;
  Tokenizer::State ahead_state_{};  // the tokenizer before the look-ahead was read
  struct Extra {
    ParserToken token;
    Tokenizer::State before;
    std::string error;  // the tokenizer's error, reported when the token is taken
  };
  std::deque<Extra> extra_;  // tokens read beyond the look-ahead by the module's peeks
  size_t after_hint_ = 0;    // index in extra_ of the token token_after returned last
  const std::string& text_;
  bool statement_boundary_ = true;
  const int64_t log_start_ = host::log::lines_written();  // the first log line of this step's parse
  int32_t statement_start_ = 0;
  int32_t recorded_end_ = -1;  // end of the last recorded token
  bool in_effect_action_ = false;
  size_t dropped_ = 0;
  std::vector<int16_t> stack_;
  std::vector<int32_t> expected_from_;  // nonterminals passed by empty productions since the last match
  bool errors_ = false;
  bool grammar_only_ = false;
  bool statement_failed_ = false;
  bool join_next_name_ = false;
  std::string last_keyword_;
  std::string statement_keyword_;  // the keyword that opened the current statement
  // What the effect list read last, for a syntax error right after it: the
  // separators of the item being read and of the last finished one (bit 0
  // bars, bits 1-7 the variable-list shorthands), and whether an effect was
  // the last thing read.
  uint32_t item_separators_ = 0, last_item_separators_ = 0;
  bool after_effect_ = false;
  // The token was refused although an optional part passed over just before
  // may be followed by it elsewhere in the grammar.
  bool refused_after_optional_ = false;
  // An integer beyond 32 bits where an integer option belongs: its range
  // message comes at the option's range check (wide_literal_ waits for it).
  // EXACTOPTIONS checks its counts against the bound itself, so there the
  // value goes on (exact_options_ while its options are read; the depth of
  // parentheses at which the PROC statement's EXACTOPTIONS( ) group ends).
  bool wide_literal_ = false;
  bool exact_options_ = false;
  int32_t paren_depth_ = 0;
  // The name before the "(" read last in the statement, while its ")" is
  // not read: R's poly(x, 2) is a syntax error inside the call.
  std::string open_call_;
  int32_t formula_call_note_ = 0;  // the note on the first R formula function the MODEL statement calls
  bool in_model_effects_ = false;  // after the "=" of a MODEL statement
  int32_t exact_options_depth_ = -1;
  std::vector<std::string> statement_names_;
  bool statement_names_ready_ = false;

  // Semantic state.
  int32_t open_list_ = -1;
  int32_t pending_slot_ = -1, pending_mode_ = 0;
  bool pending_item_ = false;
  int32_t value_part_ = 0;  // 19: 1 value, 2 TO, 3 BY
  double vl_from_ = 0, vl_to_ = NAN, vl_by_ = NAN;
  bool negate_next_ = false;
  bool have_literal_ = false;
  double last_number_ = 0;
  ParserToken literal_tok_{};
  std::vector<std::string> element_names_;
  bool collecting_names_ = false;
  int32_t element_form_ = 1;
  bool by_descending_ = false, by_notsorted_ = false;
  std::map<std::pair<StatementNode*, int32_t>, ListState> lists_;
  ParserToken keyword_tok_{};
  // A statement name read as a name at the start of a line inside the
  // statement (none: no text).
  ParserToken keyword_inside_{};
  // A "name:" label read before a statement; the statement's set-up action
  // (kind 23) stores it in its label slot.
  std::string pending_label_;
  ParserToken label_tok_{};

  // At the start of a statement, "name :" is the statement's label.
  void take_statement_label() {
    if (!statement_boundary_ || ahead_.token_class != kTokName) return;
    const ParserToken* next = peek_after_current_ahead();
    if (next == nullptr || next->token_class != kTokPunctuation || next->text == nullptr || next->text[0] != ':') return;
    pending_label_ = ahead_.text;
    label_tok_ = ahead_;
    extra_.pop_front();
    have_ahead_ = false;
    look();
  }
  const ParserToken* peek_after_current_ahead() { return peek_extra(0); }

  void look() {
    if (have_ahead_) return;
    have_ahead_ = true;
    if (!extra_.empty()) {
      ahead_ = extra_.front().token;
      ahead_state_ = extra_.front().before;
      const std::string err = extra_.front().error;
      extra_.pop_front();
      if (!err.empty()) error_at(ahead_, err);
      return;
    }
    ahead_state_ = tok_.state();
    std::string err;
    ahead_ = tok_.next(&err);
    if (!err.empty()) error_at(ahead_, err);
  }

  const ParserToken* peek_extra(size_t i) {
    while (extra_.size() <= i) {
      if (!extra_.empty() && extra_.back().token.token_class == kTokEndOfStep) return &extra_.back().token;
      if (extra_.empty() && ahead_.token_class == kTokEndOfStep) return &ahead_;
      Tokenizer::State before = tok_.state();
      std::string err;
      ParserToken t = tok_.next(&err);
      extra_.push_back({t, before, err});
    }
    return &extra_[i].token;
  }

  // A tokenizer mode applies to the next token: tokens already read ahead
  // in the old mode are read again.
  void set_mode(int32_t mode) {
    if (have_ahead_) tok_.restore(ahead_state_);
    else if (!extra_.empty()) tok_.restore(extra_.front().before);
    have_ahead_ = false;
    extra_.clear();
    tok_.set_mode(mode);
  }

  // With tokenizer option 30 on, the attached buffer holds the statement as
  // read so far.
  void record_text(const ParserToken& t) {
    if (statement_boundary_) {
      statement_start_ = t.offset;
      statement_boundary_ = false;
    }
    if (t.token_class == kTokPunctuation && t.text[0] == ';') statement_boundary_ = true;
    recorded_end_ = t.end;
    if (!grammar_only_) copy_recorded_text();
  }

  // Copies the statement as read so far into the attached buffer (again,
  // when a larger buffer is attached in the middle of a statement).
  void copy_recorded_text() {
    TokenTextBuffer* b = g_text_buffer;
    if (!g_record_text || !b || !b->text || b->capacity <= 0) return;
    if (recorded_end_ < statement_start_) return;
    size_t n = std::min<size_t>(static_cast<size_t>(recorded_end_ - statement_start_), static_cast<size_t>(b->capacity - 1));
    // Only the text added since the last copy is copied when the buffer
    // still holds that copy, so that a long statement costs linear time.
    const bool extends = b == copied_.buffer && b->text == copied_.text && statement_start_ == copied_.start &&
                         b->length == copied_.length && static_cast<size_t>(copied_.length) <= n;
    const size_t from = extends ? static_cast<size_t>(copied_.length) : 0;
    std::memcpy(b->text + from, text_.data() + statement_start_ + from, n - from);
    b->text[n] = 0;
    b->length = static_cast<int32_t>(n);
    copied_ = {b, b->text, statement_start_, b->length};
  }
  struct CopiedText {
    const TokenTextBuffer* buffer = nullptr;
    const char* text = nullptr;
    int32_t start = -1;
    int32_t length = 0;
  } copied_;

  // A number token written as an integer (too long for 32 bits).
  static bool wide_integer(const ParserToken& t) {
    if (t.token_class != kTokNumber || t.length <= 0) return false;
    for (int32_t i = t.text[0] == '-' ? 1 : 0; i < t.length; ++i)
      if (!std::isdigit(static_cast<unsigned char>(t.text[i]))) return false;
    return true;
  }

  // Candidate terminals of the look-ahead, most specific first.
  std::vector<int32_t> candidates(const ParserToken& t) const {
    std::vector<int32_t> c;
    switch (t.token_class) {
      case kTokEndOfStep: c.push_back(kTEnd); return c;
      case kTokName: {
        auto it = g_.keywords.find(upper(t.text));
        if (it != g_.keywords.end()) c.push_back(it->second);
        c.push_back(kTName);
        break;
      }
      case kTokNameLiteral: c.push_back(kTName); break;
      case kTokQuoted: c.push_back(kTQs); break;
      case kTokInteger:
        if (t.length == 1 && (t.text[0] == '0' || t.text[0] == '1') && g_.punct[static_cast<int>(t.text[0])])
          c.push_back(g_.punct[static_cast<int>(t.text[0])]);
        c.push_back(kTInt);
        c.push_back(kTNbr);
        break;
      case kTokNumber:
        c.push_back(kTNbr);
        // An integer written beyond 32 bits is read where an integer
        // belongs too, so that its option's range message can name the bound.
        if (wide_integer(t)) c.push_back(kTInt);
        break;
      case kTokMissing: c.push_back(kTMissing); break;
      case kTokDataSet: c.push_back(kTDs); break;
      case kTokPunctuation: {
        const unsigned char ch = static_cast<unsigned char>(t.text[0]);
        if (ch < 128 && g_.punct[ch]) c.push_back(g_.punct[ch]);
        break;
      }
      default: break;
    }
    if (!(t.token_class == kTokPunctuation && t.text[0] == ';')) c.push_back(kTAny);
    return c;
  }

  std::string describe_terminal(int32_t t) const {
    switch (t) {
      case kTEnd: return "the end of the step";
      case kTName: return "a name";
      case kTQs: return "a quoted string";
      case kTInt: return "an integer";
      case kTNbr: return "a number";
      case kTMissing: return "a missing value";
      case kTDs: return "a data-set name";
      case kTAny: return "";
      default: break;
    }
    std::string w = g_.text(t);
    if (g_.d->terminal_classes[t - 1] == 127) {
      if (!w.empty() && w.back() == '$') return "";  // hidden forms are not advertised
      return w;
    }
    return "\"" + w + "\"";
  }

  static std::string describe_token(const ParserToken& t) {
    if (t.token_class == kTokEndOfStep) return "the end of the step";
    const std::string text = shown(std::string_view(t.text, static_cast<size_t>(t.length)));
    if (t.token_class == kTokQuoted) return "'" + text + "'";
    if (t.token_class == kTokDataSet) return text;
    return "\"" + text + "\"";
  }

  void error_at(const ParserToken& t, const std::string& what) {
    std::string msg = "Line " + std::to_string(t.line) + ", column " + std::to_string(t.column) + ": " + what;
    host::log::write(host::log::kError, 0, 0, msg);
    fail_statement();
  }
  // The statement fails after an ERROR already written.
  void fail_statement() {
    errors_ = true;
    statement_failed_ = true;
    st_->error = 2000;
  }
  static size_t logged_errors() { return static_cast<size_t>(host::log::lines_of(host::log::kError)); }

  // The terminals that may come where `top` (a terminal or a nonterminal)
  // refused the token: what the optional parts passed over just before
  // could have begun, what `top` begins, and, where `top` may be empty,
  // what the symbols below it on the stack accept. Sets
  // refused_after_optional_ when the token is one that only follows an
  // optional part elsewhere in the grammar.
  std::vector<int32_t> expected_here(int32_t top, const ParserToken& t) {
    std::vector<int32_t> exp, loose;
    auto empty_production = [&](int32_t prod) {
      const int16_t* rhs = g_.production(prod);
      for (int32_t i = 0; i < rhs[0]; ++i)
        if (rhs[1 + i] > 0) return false;
      return true;
    };
    // The nonterminal's beginnings; true when it may be empty.
    auto add_row = [&](int32_t nt) {
      bool nullable = false;
      for (int32_t term : g_.row_terminals(nt)) {
        loose.push_back(term);
        if (empty_production(g_.lookup(nt, term))) nullable = true;
        else exp.push_back(term);
      }
      return nullable;
    };
    for (int32_t nt : expected_from_) add_row(nt);
    bool more = false;
    if (top < g_.first_nt) exp.push_back(top);
    else more = add_row(top - g_.first_nt);
    for (size_t i = stack_.size(); more && i-- > 0;) {
      const int32_t symbol = stack_[i];
      if (symbol < 0) continue;
      if (symbol < g_.first_nt) {
        exp.push_back(symbol);
        more = false;
      } else {
        more = add_row(symbol - g_.first_nt);
      }
    }
    refused_after_optional_ = false;
    for (int32_t c : candidates(t))
      if (c != kTAny && std::find(loose.begin(), loose.end(), c) != loose.end() &&
          std::find(exp.begin(), exp.end(), c) == exp.end())
        refused_after_optional_ = true;
    return exp;
  }

  // The part of a statement that refused the token, named when the token
  // is one that may come there elsewhere in the grammar: a variable-list
  // shorthand beside bars, an effect, or the token before it. Empty
  // otherwise.
  std::string refusing_construct(const ParserToken& t, const std::string& found) {
    if (statement_boundary_) return "";
    const bool separator = t.token_class == kTokPunctuation && t.length == 1 && std::strchr("|-:", t.text[0]) != nullptr;
    const bool shorthand = (last_item_separators_ & 0xFEu) != 0, bars = (last_item_separators_ & 1u) != 0;
    if (after_effect_ && separator && (shorthand || (bars && t.text[0] != '|')))
      return "a variable-list shorthand cannot be combined with bars or another shorthand";
    if (!refused_after_optional_) return "";
    if (after_effect_) return "an effect cannot be followed by " + found + " here";
    return found + " cannot follow " + describe_token(current_) + " here";
  }

  // A syntax error, then, in a MODEL statement that calls one of R's
  // formula functions (factor(x) + z), the note on what is written for it:
  // the grammar reads factor(x) as an effect, so without the error the
  // effect builder would give the note once the data set is open.
  void syntax_error(const ParserToken& t, std::vector<int32_t> expected) {
    report_syntax_error(t, std::move(expected));
    if (formula_call_note_ != 0 && keyword_of_statement() == "MODEL" &&
        !noted_in_this_step(kFormulaNoteCatalogue, formula_call_note_))
      host::log::issue(kFormulaNoteCatalogue, formula_call_note_);
  }

  void report_syntax_error(const ParserToken& t, std::vector<int32_t> expected) {
    // Read against the grammar alone, a statement name that began a line
    // inside the statement is most often the next statement, its ";"
    // missing (the parse with the data set says so of the name it cannot
    // find).
    if (grammar_only_ && keyword_inside_.text != nullptr) {
      const std::string word = upper(keyword_inside_.text);
      error_at(keyword_inside_, shown(word) + " is read as a name of the " + keyword_of_statement() +
                                    " statement. A \";\" may be missing before " + shown(word) + ".");
      keyword_inside_ = ParserToken{};
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    // What was refused is never offered.
    for (int32_t c : candidates(t))
      if (c != kTAny) expected.erase(std::remove(expected.begin(), expected.end(), c), expected.end());
    // Token classes first, then punctuation, then keywords alphabetically.
    std::vector<std::string> classes, puncts, keywords;
    for (int32_t e : expected) {
      std::string d = describe_terminal(e);
      if (d.empty()) continue;
      std::vector<std::string>& to = e <= 19 ? classes : d[0] == '"' ? puncts : keywords;
      if (std::find(to.begin(), to.end(), d) == to.end()) to.push_back(d);
    }
    std::sort(keywords.begin(), keywords.end());
    std::vector<std::string> words = classes;
    words.insert(words.end(), puncts.begin(), puncts.end());
    words.insert(words.end(), keywords.begin(), keywords.end());
    const std::string found = describe_token(t);
    std::string what;
    const std::vector<std::string>& names = statement_names();
    const std::string word = t.token_class == kTokName ? upper(t.text) : std::string();
    // Habits from other tools get a message that says what to write instead.
    if (statement_boundary_ && (word == "PREDICT" || word == "ANOVA")) {
      error_at(t, "Syntax error at " + found + ": " + word + " is not a statement name of the " + procedure_keyword() +
                      " step; " +
                      (word == "PREDICT"
                           ? "R's predict() is the SCORE statement (SCORE DATA=new OUT=scored; for other rows) or "
                             "the OUTPUT statement (OUTPUT OUT=o P=p; for the rows fitted)."
                           : "R's anova() and car::Anova() tests are the Wald tests of the \"Type 3 Analysis of "
                             "Effects\" table (printed when an effect has several parameters; an effect of one "
                             "parameter has its test in the estimates table), the TEST statement (equations in the "
                             "parameters) and the CONTRAST statement."));
      return;
    }
    if (statement_boundary_ && word == "WHERE") {
      error_at(t, "Syntax error at " + found + ": WHERE is not supported in the " + procedure_keyword() +
                      " step; subset the data first (a CSV file that holds only the rows to analyse) and name it in "
                      "DATA=.");
      return;
    }
    if (t.token_class == kTokPunctuation && t.length == 1 && t.text[0] == '+' &&
        std::find(expected.begin(), expected.end(), int32_t{kTName}) != expected.end()) {
      const ParserToken* next = peek_extra(0);
      const bool zero = keyword_of_statement() == "MODEL" && next->token_class == kTokInteger && next->number == 0;
      error_at(t, "Syntax error at " + found + " in the " + keyword_of_statement() +
                      " statement: effects are separated by blanks, not by \"+\" (R's a*b is written a b a*b, or "
                      "a|b)" + (zero ? "; " + std::string(kNointHint) : "."));
      return;
    }
    if (const std::string hint = r_habit_hint(t, word, expected); !hint.empty()) {
      if (hint == kAlreadySaid) {
        fail_statement();
        return;
      }
      error_at(t, "Syntax error at " + found + (statement_boundary_ ? "" : " in the " + keyword_of_statement() +
                                                                           " statement") + ": " + hint);
      if (expression_hint_) note_expression_once();
      if (factor_hint_) host::log::issue(kFormulaNoteCatalogue, formula_function_note("FACTOR"));
      return;
    }
    const auto expects = [&](int32_t terminal) {
      return terminal > 0 && std::find(expected.begin(), expected.end(), terminal) != expected.end();
    };
    if (t.token_class == kTokPunctuation && t.length == 1 && t.text[0] == '~' && expects(g_.punct[static_cast<int>('=')]) &&
        keyword_of_statement() == "MODEL") {
      error_at(t, "Syntax error at " + found + " in the " + keyword_of_statement() +
                      " statement: the response and the effects are separated by \"=\", not by \"~\" (R's y ~ a + b "
                      "is written y = a b).");
      return;
    }
    if (const std::string hint = response_comparison_hint(t); !hint.empty()) {
      error_at(t, "Syntax error at " + found + " in the " + keyword_of_statement() +
                      " statement: a program computes no expressions; " + hint);
      return;
    }
    // A file name where a data-set name belongs: DATA='mroz.csv'.
    if (t.token_class == kTokQuoted && expects(kTDs)) {
      error_at(t, "Syntax error at " + found + "; expected a data-set name.");
      const std::string option = last_keyword_.empty() ? "DATA" : last_keyword_;
      host::log::write(host::log::kNote, 0, 0, host::file_name_hint(t.text, option, option.rfind("OUT", 0) == 0));
      return;
    }
    // A misspelled option: the nearest keyword expected here, when it is
    // close enough to be what was meant.
    const std::string nearest_option =
        !statement_boundary_ && !word.empty() && !last_keyword_.empty() &&
                std::isalpha(static_cast<unsigned char>(word[0]))
            ? nearest_word(word, keywords)
            : std::string();
    if (const std::string construct = refusing_construct(t, found); !construct.empty()) {
      what = "Syntax error at " + found + " in the " + keyword_of_statement() + " statement: " + construct;
    } else if (!nearest_option.empty()) {
      what = "Syntax error at " + found + " in the " + keyword_of_statement() + " statement: " + word +
             " is not an option here; the nearest is " + nearest_option;
    } else if (statement_boundary_ && t.token_class == kTokName &&
        std::find(names.begin(), names.end(), word) == names.end()) {
      // A name where a statement must start: most often a misspelled
      // statement name.
      const std::string nearest = nearest_statement_name(word);
      what = "Syntax error at " + found + ": " + shown(word) + " is not a statement name of the " +
             procedure_keyword() + " step" + (nearest.empty() ? "" : "; the nearest is " + nearest);
    } else if (t.token_class == kTokName && !last_keyword_.empty() && std::isalpha(static_cast<unsigned char>(t.text[0]))) {
      what = "Syntax error at " + found + " in the " + keyword_of_statement() + " statement";
    } else {
      what = "Syntax error at " + found;
    }
    error_at(t, expected_list(what + "; expected " + (words.size() > 1 ? "one of: " : ""), words) + ".");
    // Operators of R's formulas and expressions (y>0, x^2, !x), and a
    // function of a name where a variable's options belong (factor(y)).
    const bool call = t.token_class == kTokName && current_.token_class == kTokPunctuation && current_.length == 1 &&
                      current_.text[0] == '(' && before_current_.token_class == kTokName &&
                      (keyword_of_statement() == "MODEL" || keyword_of_statement() == "CLASS");
    if (const int32_t note = call ? 0 : formula_function_note(open_call_); note != 0 && keyword_of_statement() == "MODEL") {
      // R's function whose arguments the grammar refused (poly(x, 2)): what
      // is written here instead, as the effect builder says for the function
      // when its call parses.
      if (!noted_in_this_step(kFormulaNoteCatalogue, note)) host::log::issue(kFormulaNoteCatalogue, note);
    } else if (call ||
               (t.token_class == kTokPunctuation && t.length == 1 && std::strchr("<>^!", t.text[0]) != nullptr)) {
      note_expression_once();
    }
    // An option among the effects (R's selection=stepwise), read before the
    // data set is opened: the effect builder's advice, once.
    if (after_effect_ && t.token_class == kTokPunctuation && t.length == 1 && t.text[0] == '=' &&
        current_.token_class == kTokName &&
        !noted_in_this_step(kOptionWithoutSlashNote.catalogue, kOptionWithoutSlashNote.number)) {
      const int32_t length = current_.length;
      host::log::issue(kOptionWithoutSlashNote.catalogue, kOptionWithoutSlashNote.number, length, current_.text, length,
                       current_.text);
    }
  }

  // R's words and forms where the program has its own, which the spelling
  // distance cannot find: what to write instead, or empty.
  std::string r_habit_hint(const ParserToken& t, const std::string& word, const std::vector<int32_t>& expected) {
    const auto is_punct = [](const ParserToken& p, char c) {
      return p.token_class == kTokPunctuation && p.length == 1 && p.text[0] == c;
    };
    const std::string statement = keyword_of_statement();
    expression_hint_ = false;
    factor_hint_ = false;
    if (const std::string hint = python_habit_hint(t, statement); !hint.empty()) return hint;
    if (is_punct(t, '#'))
      return "a comment is written /* ... */, or as a statement * ... ; (\"#\" begins no comment here).";
    // R's y ~ . (every other column of the data frame).
    if (statement == "MODEL" && is_punct(current_, '=') && t.length == 1 && t.text[0] == '.' &&
        (t.token_class == kTokPunctuation || t.token_class == kTokMissing))
      return "R's y ~ . (every other column) is not written here: list the effects. _NUMERIC_ stands for the numeric "
             "variables other than the response, the OFFSET=, FREQ, WEIGHT, STRATA and BY variables and R's row names (the "
             "column whose header was empty, read as X); it takes in every other numeric column, identifiers "
             "included.";
    // A crossing written in TEST: the parameter of a crossing of continuous
    // variables joins their names; a CLASS variable's adds its levels,
    // which the parser does not know.
    if (statement == "TEST" && is_punct(t, '*') && current_.token_class == kTokName) {
      const ParserToken* next = peek_extra(0);
      if (next->token_class == kTokName) {
        const std::string a(current_.text, static_cast<size_t>(current_.length)),
            b(next->text, static_cast<size_t>(next->length));
        return "a parameter is named without \"*\": write " + shown(a + b) + " for the crossing " +
               shown(a + "*" + b) + " (where a CLASS variable is crossed, the error for that name lists the "
               "parameters, one per level); a coefficient is written before the name, as in 2*" + shown(a) + ".";
      }
    }
    // R's -1 and 0 + in a formula: no intercept.
    if (statement == "MODEL" && t.token_class == kTokInteger &&
        ((t.number == 1 && is_punct(current_, '-')) || t.number == -1 || t.number == 0))
      return kNointHint;
    // R's dotted names: the CSV reader renames such a column.
    if (t.offset > 0 && t.offset == current_.end && current_.token_class == kTokName &&
        (is_punct(t, '.') || ((t.token_class == kTokNumber || t.token_class == kTokInteger) && t.text[0] == '.'))) {
      const std::string name(current_.text, static_cast<size_t>(current_.length));
      const ParserToken* next = is_punct(t, '.') ? peek_extra(0) : nullptr;
      const std::string rest = next == nullptr ? std::string(t.text + 1, static_cast<size_t>(t.length - 1))
                               : next->token_class == kTokName && next->offset == t.end
                                   ? std::string(next->text, static_cast<size_t>(next->length))
                                   : std::string();
      if (!rest.empty())
        return "a name has no \".\"; the CSV reader reads a column " + shown(name + "." + rest) + " as the variable " +
               shown(name + "_" + rest) + ".";
    }
    if (statement == "CLASS" && t.token_class == kTokName && is_punct(current_, '(') &&
        before_current_.token_class == kTokName &&
        upper(std::string(before_current_.text, static_cast<size_t>(before_current_.length))) == "RELEVEL") {
      const ParserToken* comma = peek_extra(0);
      const ParserToken* level = peek_extra(1);
      const std::string value = is_punct(*comma, ',') && level->token_class == kTokQuoted
                                    ? std::string(level->text, static_cast<size_t>(level->length))
                                    : std::string("...");
      const std::string variable = shown(std::string_view(t.text, static_cast<size_t>(t.length)));
      return "R's relevel(" + variable + ", ...) is written " + variable + "(ref='" + shown(value) +
             "') in the CLASS statement.";
    }
    // REF= after the "/" takes FIRST or LAST; a level is given per variable.
    if (statement == "CLASS" && t.token_class == kTokQuoted && (last_keyword_ == "REF" || last_keyword_ == "REFERENCE") &&
        std::find(expected.begin(), expected.end(), int32_t{kTName}) == expected.end()) {
      std::string first = class_statement_first_name();
      return "after the \"/\" REF= takes FIRST or LAST; a level is given per variable, in parentheses after it: " +
             shown(first.empty() ? std::string("x") : first) + "(ref='" +
             shown(std::string(t.text, static_cast<size_t>(t.length))) + "').";
    }
    if (t.token_class != kTokName || word.empty()) return "";
    // The optimisation techniques are the NLOPTIONS statement's; the MODEL
    // statement's TECHNIQUE= picks the information matrix of its own fit.
    static const char* const kNloTechniques[] = {"TRUREG", "TR",  "NEWRAP", "NRA",    "NRRIDG", "NRR", "LEVMAR",
                                                 "LM",     "DBLDOG", "DD", "QUANEW", "QN",  "HYQUAN", "HQN",
                                                 "CONGRA", "CG",  "NMSIMP", "NMS",    "QUADAS", "QAS", "LICOMP", "LCP"};
    if (statement == "MODEL" && (last_keyword_ == "TECHNIQUE" || last_keyword_ == "TECH") &&
        std::find_if(std::begin(kNloTechniques), std::end(kNloTechniques),
                     [&](const char* n) { return word == n; }) != std::end(kNloTechniques))
      return "TECHNIQUE= of the MODEL statement takes FISHER or NEWTON; " + word +
             " is a technique of the optimisation bridge: write NLO among the MODEL options and TECHNIQUE=" + word +
             " on the NLOPTIONS statement (NLOPTIONS TECHNIQUE=" + word + ";).";
    struct RWord {
      const char* statement;  // empty: any statement
      bool in_proc;           // also in the procedure's own statement
      const char* word;
      const char* hint;
    };
    static const RWord kRWords[] = {
        {"MODEL", true, "FAMILY",
         "R's family= is not needed: the model follows the response's levels (binary, ordinal or nominal), and the "
         "link is the MODEL option LINK= (LOGIT, PROBIT, CLOGLOG)."},
        {"MODEL", false, "HOSMER", "the Hosmer-Lemeshow test is the MODEL option LACKFIT."},
        {"MODEL", false, "WEIGHTS",
         "R's weights= is the WEIGHT statement: write WEIGHT w; beside the MODEL statement (a FREQ statement counts "
         "each row as that many observations)."},
        {"MODEL", false, "SUBSET",
         "R's subset= has no counterpart here: write the rows to fit to a CSV file of their own (a subset of the "
         "data) and name it in DATA=."},
        {"MODEL", false, "AUC",
         "the area under the ROC curve is the c statistic of the \"Association of Predicted Probabilities and "
         "Observed Responses\" table, printed for a binary response; PLOTS=ROC on the PROC statement draws the "
         "curve."},
        {"SCORE", false, "NEWDATA", "the data set to score is named by DATA=."},
        {"SCORE", false, "TYPE",
         "no TYPE= is needed: the P_ variables of the scored data set are probabilities (R's type='response')."},
        {"OUTPUT", false, "RESIDUALS", "residuals are named by their kind: RESCHI= (Pearson), RESDEV= (deviance)."},
        {"CLASS", false, "TREATMENT", "R's treatment contrasts are PARAM=REF."},
        {"", false, "PROFILE", "profile-likelihood confidence limits are PL."},
    };
    const bool in_proc = statement_keyword_.empty() || statement_keyword_ == "PROC";
    for (const RWord& r : kRWords)
      if (word == r.word && (r.statement[0] == '\0' || (in_proc ? r.in_proc : statement == r.statement)))
        return r.hint;
    return "";
  }
  static constexpr const char* kNointHint =
      "R's -1 and 0 + (no intercept) are the MODEL option NOINT: write y = a b / NOINT.";
  // A hint that stands for no message: the statement failed on the token
  // before, with a message that says what to do.
  static constexpr const char* kAlreadySaid = "\x01";
  bool expression_hint_ = false;  // the hint given is followed by the expressions NOTE
  bool factor_hint_ = false;      // the hint given is followed by the NOTE on R's factor()

  // The forms of statsmodels' and patsy's formulas (and R's cbind) that
  // the MODEL statement refuses: what to write instead, or empty.
  std::string python_habit_hint(const ParserToken& t, const std::string& statement) {
    const auto is_punct = [](const ParserToken& p, char c) {
      return p.token_class == kTokPunctuation && p.length == 1 && p.text[0] == c;
    };
    if (statement != "MODEL") return "";
    const auto text_of = [](const ParserToken& p) { return std::string(p.text, static_cast<size_t>(p.length)); };
    const std::string events_trials = "s/n with n = s + f, a column of the CSV file (s/f would read f as the trials)";
    // Successes and failures: R's cbind(s, f), statsmodels' s + f ~.
    if (is_punct(current_, '(') && before_current_.token_class == kTokName && upper(text_of(before_current_)) == "CBIND")
      return "R's cbind(s, f) of successes and failures is written " + events_trials + ".";
    if (is_punct(t, '+') && statement_matches_ == 2 && current_.token_class == kTokName)
      return "statsmodels' s + f of successes and failures is written " + events_trials + ".";
    // Python's power x**2.
    if (is_punct(t, '*') && is_punct(current_, '*') && current_.end == t.offset &&
        before_current_.token_class == kTokName) {
      const std::string x = shown(text_of(before_current_));
      const ParserToken* power = peek_extra(0);
      if (power->token_class == kTokInteger && power->number >= 2 && power->number <= 4) {
        std::string product = x;
        for (int32_t k = 1; k < static_cast<int32_t>(power->number); ++k) product += "*" + x;
        return "Python's " + x + "**" + std::to_string(static_cast<int32_t>(power->number)) + " is written " +
               product + ".";
      }
      expression_hint_ = true;
      return "Python's ** is not computed in a program.";
    }
    // A function of a module (np.log(x)): an expression, not a dotted name.
    if (is_punct(t, '.') && t.offset == current_.end && current_.token_class == kTokName) {
      const ParserToken* function = peek_extra(0);
      const ParserToken* open = peek_extra(1);
      if (function->token_class == kTokName && function->offset == t.end && is_punct(*open, '(')) {
        // R's as.factor(x): the note says it is a CLASS variable.
        if (upper(text_of(current_)) == "AS" && upper(text_of(*function)) == "FACTOR") {
          factor_hint_ = true;
          return "R's as.factor(...) is an expression, which a program does not compute.";
        }
        expression_hint_ = true;
        return shown(text_of(current_) + "." + text_of(*function)) + "(...) is an expression, which a program does "
               "not compute.";
      }
    }
    // patsy's column of a CLASS variable's coding, sex[T.male]: after the
    // module's message on the name (a character variable not in CLASS),
    // nothing more is said.
    if (is_punct(t, '[') && t.offset == current_.end && current_.token_class == kTokName) {
      const auto last = host::log::last_message();
      if (last == std::pair{kClassNote.catalogue, kClassNote.number} ||
          last == std::pair{kDateColumnNote.catalogue, kDateColumnNote.number})
        return kAlreadySaid;
      const std::string x = shown(text_of(current_));
      return "patsy's " + x + "[T.level] is a column of a CLASS variable's coding: write the effect " + x +
             ", with " + x + " in a CLASS statement.";
    }
    return "";
  }

  // The first variable named in the CLASS statement being read.
  std::string class_statement_first_name() const {
    const size_t begin = static_cast<size_t>(std::max(statement_start_, 0));
    if (begin >= text_.size()) return "";
    size_t i = begin;
    const auto word_char = [&](size_t k) {
      return k < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[k])) || text_[k] == '_');
    };
    while (word_char(i)) ++i;  // the keyword CLASS
    while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
    const size_t b = i;
    while (word_char(i)) ++i;
    return text_.substr(b, i - b);
  }

  // The message followed by the words expected, as many as keep it within
  // one line of the log (at most 40), and the count of the others: a long
  // word echoed at its start leaves room for fewer.
  static std::string expected_list(std::string message, const std::vector<std::string>& words) {
    constexpr size_t kMostBytes = 360, kMostWords = 40;
    const std::string more_room = " and 999 more";
    size_t listed = 0;
    for (; listed < words.size() && listed < kMostWords; ++listed) {
      const size_t after = message.size() + (listed ? 2 : 0) + words[listed].size() +
                           (listed + 1 < words.size() ? more_room.size() : 0);
      if (listed > 0 && after > kMostBytes) break;
      message += (listed ? ", " : "") + words[listed];
    }
    if (words.size() > listed) message += " and " + std::to_string(words.size() - listed) + " more";
    return message;
  }

  // R's way of naming the event of a binary response, deny == "yes" or
  // deny != "yes", right after MODEL: what to write instead, or empty. The
  // error comes at the second "=" of "==" (the first one is read as the
  // MODEL statement's own) or at the "!" of "!=".
  std::string response_comparison_hint(const ParserToken& t) {
    if (t.token_class != kTokPunctuation || t.length != 1 || keyword_of_statement() != "MODEL") return "";
    const auto is_punct = [](const ParserToken& p, char c) {
      return p.token_class == kTokPunctuation && p.length == 1 && p.text[0] == c;
    };
    const ParserToken* response = nullptr;
    const ParserToken* value = nullptr;
    bool equal = true;
    if (t.text[0] == '=' && statement_matches_ == 3 && is_punct(current_, '=') && current_.end == t.offset &&
        before_current_.token_class == kTokName) {
      response = &before_current_;
      value = peek_extra(0);
    } else if (t.text[0] == '!' && statement_matches_ == 2 && current_.token_class == kTokName) {
      const ParserToken* next = peek_extra(0);
      if (!is_punct(*next, '=') || next->offset != t.end) return "";
      response = &current_;
      value = peek_extra(1);
      equal = false;
    } else {
      return "";
    }
    // A name after the operator is a variable in R, not a level.
    if (value->token_class != kTokQuoted && value->token_class != kTokInteger && value->token_class != kTokNumber)
      return "";
    const std::string name = shown(std::string_view(response->text, static_cast<size_t>(response->length)));
    // The value as written (its own quotes kept) and as EVENT= takes it.
    const std::string written = shown(std::string_view(text_).substr(static_cast<size_t>(value->offset),
                                                                     static_cast<size_t>(value->end - value->offset)));
    std::string level;
    for (const char c : shown(std::string_view(value->text, static_cast<size_t>(value->length))))
      level += c == '\'' ? std::string("''") : std::string(1, c);
    const std::string r = "R's " + name + (equal ? " == " : " != ") + written;
    if (equal) return r + " is written " + name + "(event='" + level + "').";
    return r + " makes the level other than '" + level + "' the event: write " + name +
           "(event='...') with that level.";
  }

  // The NOTE that expressions are not computed, once in a step: the effect
  // builder gives it for a name followed by "(" (log(x), I(x^2)), which may
  // come first.
  void note_expression_once() {
    if (!noted_in_this_step(kExpressionNote.catalogue, kExpressionNote.number))
      host::log::issue(kExpressionNote.catalogue, kExpressionNote.number);
  }
  // Whether the message was written since this parse began.
  bool noted_in_this_step(int32_t catalogue, int32_t number) const {
    return host::log::written_since(log_start_, catalogue, number);
  }

  // The statement the parser is in, named by the keyword that opened it:
  // statements such as CLASS and WEIGHT keep their options in the PROC
  // statement's node, so the node's own keyword would name the procedure.
  std::string keyword_of_statement() const {
    if (!statement_keyword_.empty() && statement_keyword_ != "PROC") return statement_keyword_;
    return procedure_keyword();
  }
  std::string procedure_keyword() const {
    const StatementNode* n = st_->first ? st_->first : st_->current;
    if (!n) return "PROC";
    std::string k(n->keyword, kStatementKeywordBytes);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    return k;
  }

  // The keywords that can open a statement of the step: the terminals of
  // the statement list's row (see recover()).
  const std::vector<std::string>& statement_names() {
    if (statement_names_ready_) return statement_names_;
    statement_names_ready_ = true;
    const int16_t* p0 = g_.production(0);
    const int32_t start_nt = p0[2] - g_.first_nt;
    auto proc = g_.keywords.find("PROC");
    if (proc == g_.keywords.end()) return statement_names_;
    const int32_t prod = g_.lookup(start_nt, proc->second);
    if (prod < 0) return statement_names_;
    const int32_t list_sym = g_.production(prod)[1];
    if (list_sym < g_.first_nt) return statement_names_;
    for (int32_t t : g_.row_terminals(list_sym - g_.first_nt)) {
      if (t <= 0 || t > g_.terminals || g_.d->terminal_classes[t - 1] != 127) continue;
      std::string w = g_.text(t);
      if (w.empty() || w.back() == '$') continue;
      statement_names_.push_back(w);
    }
    return statement_names_;
  }

  // A word that ends a statement when it opens the next one: a step
  // boundary or a statement name of the step.
  // Whether nothing but blanks stands before the token on its line.
  bool starts_line(const ParserToken& t) const {
    for (size_t i = static_cast<size_t>(std::max(t.offset, 0)); i-- > 0;) {
      if (text_[i] == '\n') return true;
      if (text_[i] != ' ' && text_[i] != '\t' && text_[i] != '\r') return false;
    }
    return true;
  }

  bool is_boundary_word(const std::string& word) {
    const std::vector<std::string>& names = statement_names();
    return word == "RUN" || word == "QUIT" || word == "PROC" || word == "DATA" ||
           std::find(names.begin(), names.end(), word) != names.end();
  }

  // The statement name nearest to a word (optimal string alignment distance,
  // ties to the first alphabetically); empty when the step has none or the
  // word is longer than any name can be (its distance to every name would
  // only measure its length, at a cost that grows with it).
  std::string nearest_statement_name(const std::string& word) {
    std::string best;
    if (word.size() > kLongestName) return best;
    size_t best_distance = SIZE_MAX;
    for (const std::string& name : statement_names()) {
      const size_t d = edit_distance(word, name);
      if (d < best_distance || (d == best_distance && name < best)) {
        best = name;
        best_distance = d;
      }
    }
    return best;
  }
  // The word of the list nearest to a misspelled one, when at most one edit
  // (two for words of six letters or more) away; empty otherwise, and for a
  // word longer than any name.
  static std::string nearest_word(const std::string& word, const std::vector<std::string>& list) {
    std::string best;
    if (word.size() > kLongestName) return best;
    size_t best_distance = word.size() >= 6 ? 2 : 1;
    for (const std::string& w : list) {
      if (w.empty() || !std::isalpha(static_cast<unsigned char>(w[0]))) continue;
      const size_t d = edit_distance(word, w);
      if (d < best_distance || (d == best_distance && (best.empty() || w < best))) {
        best = w;
        best_distance = d;
      }
    }
    return best;
  }
  // Skips to the end of the statement after an error and resumes with the
  // next statement; the statement's end hook still runs.
  bool recover() {
    // The rest of a MODEL statement's effects is not read, so R's forms in
    // it get their notes here: a formula function the note of its own, any
    // other call or ^ the note on expressions.
    const bool model_effects = in_model_effects_ && keyword_of_statement() == "MODEL";
    for (;;) {
      look();
      if (ahead_.token_class == kTokEndOfStep) break;
      bool semi = ahead_.token_class == kTokPunctuation && ahead_.text[0] == ';';
      if (model_effects && ahead_.token_class == kTokPunctuation && ahead_.length == 1) {
        if (ahead_.text[0] == '(' && current_.token_class == kTokName) {
          const int32_t note =
              formula_function_note(upper(std::string(current_.text, static_cast<size_t>(current_.length))));
          if (note == 0) note_expression_once();
          else if (!noted_in_this_step(kFormulaNoteCatalogue, note)) host::log::issue(kFormulaNoteCatalogue, note);
        } else if (ahead_.text[0] == '^') {
          note_expression_once();
        }
      }
      current_ = ahead_;
      have_ahead_ = false;
      record_text(current_);
      if (semi) break;
    }
    reset_statement_state();
    call_hook(kHookStatement, false);
    // Resume at the statement list of the start rule: production 0 is
    // $start -> start <END> and start -> PROC procstmt list (stored last to
    // first, so the list is its first stored symbol).
    const int16_t* p0 = g_.production(0);
    const int32_t start_nt = p0[2] - g_.first_nt;
    int32_t list_sym = -1;
    auto proc = g_.keywords.find("PROC");
    if (proc != g_.keywords.end())
      if (int32_t prod = g_.lookup(start_nt, proc->second); prod >= 0) list_sym = g_.production(prod)[1];
    stack_.clear();
    stack_.push_back(static_cast<int16_t>(kTEnd));
    if (ahead_.token_class != kTokEndOfStep && list_sym > 0) stack_.push_back(static_cast<int16_t>(list_sym));
    return true;
  }

  void reset_statement_state() {
    st_->open_slot = -1;
    statement_failed_ = false;
    join_next_name_ = false;
    open_list_ = -1;
    pending_slot_ = -1;
    pending_item_ = false;
    value_part_ = 0;
    negate_next_ = false;
    collecting_names_ = false;
    by_descending_ = by_notsorted_ = false;
    have_literal_ = false;
    set_mode(0);
  }

  void call_hook(int32_t entry, bool begin) {
    if (!hooks_) return;
    ParserHookFn f = begin ? hooks_->entry[entry].begin : hooks_->entry[entry].end;
    if (f) f(st_, begin ? &keyword_tok_ : &current_);
  }

  void trace(const std::string& s) { host::log::write(host::log::kPlain, 0, 0, s); }

  // ---- slots --------------------------------------------------------------
  OptionValueSlot* slot(int32_t s) {
    StatementNode* n = st_->current;
    if (!n || s < 0 || s > n->highest_slot) {
      // The grammar compiler keeps every slot within its statement's node;
      // a slot beyond it is never written.
      return nullptr;
    }
    return &n->slots[s];
  }

  template <class T>
  T* list_append(OptionValueSlot* sl, uint8_t kind) {
    if (sl->kind != kind) {
      if (sl->kind != 0 && sl->kind != kind) return nullptr;
      sl->kind = kind;
    }
    sl->given = 1;
    SlotListHeader& h = sl->value.list;
    if (h.count >= h.capacity) {
      int32_t cap = h.capacity ? h.capacity * 2 : 8;
      void* items = arena().alloc(sizeof(T) * static_cast<size_t>(cap));
      if (h.count) std::memcpy(items, sl->second, sizeof(T) * static_cast<size_t>(h.count));
      sl->second = items;
      h.capacity = cap;
    }
    return static_cast<T*>(sl->second) + h.count++;
  }

  // The longest quoted string: a slot holds a text with a 16-bit length.
  static constexpr size_t kLongestText = 65535;
  // A quoted string longer than that fails its statement, once, whether a
  // slot takes it or the statement's text goes on to the post-fitting
  // bridge (an ESTIMATE label, an LSMEANS AT value): a text is never cut.
  void refuse_long_text(const std::string& t, const ParserToken& from) {
    if (from.offset == long_text_refused_at_) return;
    long_text_refused_at_ = from.offset;
    error_at(from, "The quoted string '" + shown(t) + "' is longer than the " + std::to_string(kLongestText) +
                       " bytes a quoted string can hold.");
  }
  int32_t long_text_refused_at_ = -1;

  // A text as a slot holds it: a 16-bit length, then the bytes. A longer
  // text is refused (the statement fails) rather than cut, since a cut
  // text can name another level or label.
  void* text_block(const std::string& t, const ParserToken& from) {
    const bool fits = t.size() <= kLongestText;
    if (!fits) refuse_long_text(t, from);
    const uint16_t n = fits ? static_cast<uint16_t>(t.size()) : 0;
    auto* b = static_cast<uint8_t*>(arena().alloc(size_t{n} + 3));
    std::memcpy(b, &n, 2);
    std::memcpy(b + 2, t.data(), n);
    return b;
  }

  void append_name(OptionValueSlot* sl, const std::string& name) {
    if (sl->kind != 0 && sl->kind != kSlotNameList) return;
    sl->kind = kSlotNameList;
    sl->given = 1;
    auto* head = static_cast<NameBlockList*>(sl->second);
    NameBlockList* last = head;
    while (last && last->next) last = last->next;
    size_t n = std::min<size_t>(name.size(), 255);
    if (!last || last->capacity - last->used < static_cast<int32_t>(n + 1)) {
      const int32_t cap = 256;
      auto* b = static_cast<NameBlockList*>(arena().alloc(offsetof(NameBlockList, names) + cap));
      b->capacity = cap;
      b->first_index = sl->value.list.count;
      b->last_index = sl->value.list.count - 1;
      if (last) last->next = b;
      else sl->second = b;
      last = b;
    }
    uint8_t* names = block_names(last);
    names[last->used] = static_cast<uint8_t>(n);
    std::memcpy(names + last->used + 1, name.data(), n);
    last->used += static_cast<int32_t>(n + 1);
    last->last_index = sl->value.list.count;
    sl->value.list.count++;
  }

  // ---- literals -------------------------------------------------------------
  bool numeric_token(const ParserToken& t) const {
    return t.token_class == kTokInteger || t.token_class == kTokNumber || t.token_class == kTokMissing;
  }

  void take_literal(const ParserToken& t) {
    if (numeric_token(t)) {
      double v = t.number;
      if (negate_next_) v = -v;
      negate_next_ = false;
      have_literal_ = true;
      last_number_ = v;
      literal_tok_ = t;
      if (value_part_) {
        if (value_part_ == 1) vl_from_ = v;
        else if (value_part_ == 2) vl_to_ = v;
        else vl_by_ = v;
        value_part_ = 0;
        return;
      }
    }
    if (pending_slot_ < 0) return;
    OptionValueSlot* sl = slot(pending_slot_);
    pending_slot_ = -1;
    if (!sl) return;
    if (pending_item_) {
      if (pending_mode_ == 5) {
        if (auto* it = list_append<void*>(sl, kSlotTextList)) *it = text_block(t.text, t);
      } else if (numeric_token(t)) {
        if (auto* it = list_append<double>(sl, kSlotNumberList)) *it = last_number_;
      }
      return;
    }
    if (pending_mode_ == 1 && numeric_token(t)) {
      sl->kind = kSlotNumber;
      sl->given = 1;
      sl->value.number = last_number_;
    } else {
      std::string text = t.text;
      if (t.token_class == kTokName) text = upper(text);
      sl->kind = kSlotText;
      sl->given = 1;
      sl->value.number = static_cast<double>(text.size());
      sl->second = text_block(text, t);
    }
  }

  // ---- name elements ----------------------------------------------------------
  void end_name_element(int32_t a) {
    collecting_names_ = false;
    if (open_list_ < 0) return;
    OptionValueSlot* sl = slot(open_list_);
    if (!sl) return;
    ListState& ls = lists_[{st_->current, open_list_}];
    ls.element_start = sl->value.list.count;
    if (a == 2 || sl->kind == kSlotNameList) {
      if (a == 2 && element_form_ == 2 && element_names_.size() == 2) {
        std::vector<std::string> names;
        if (!expand_numbered_range(element_names_[0], element_names_[1], &names)) {
          error_at(current_, "\"" + shown(element_names_[0]) + "-" + shown(element_names_[1]) +
                                 "\" is not a range of names: both names need the same prefix and a number at the end, the first not above the second.");
          return;
        }
        for (auto& n : names) append_name(sl, n);
        return;
      }
      for (auto& n : element_names_) append_name(sl, n);
      return;
    }
    std::vector<int32_t> numbers;
    if (!expand_variables(numbers)) return;
    for (int32_t v : numbers) {
      if (int32_t* it = list_append<int32_t>(sl, kSlotVariableList)) *it = by_descending_ ? -v : v;
    }
    by_descending_ = false;
  }

  // d1-d3 gives d1, d2, d3: the same prefix, numbers at the end, ascending.
  static bool expand_numbered_range(const std::string& first, const std::string& last, std::vector<std::string>* out) {
    auto split = [](const std::string& s, std::string* prefix, long* number) {
      size_t i = s.size();
      while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
      if (i == s.size() || s.size() - i > 9) return false;
      *prefix = s.substr(0, i);
      *number = std::stol(s.substr(i));
      return true;
    };
    std::string p1, p2;
    long n1 = 0, n2 = 0;
    if (!split(first, &p1, &n1) || !split(last, &p2, &n2) || upper(p1) != upper(p2) || n1 > n2 || n2 - n1 >= 100000)
      return false;
    for (long k = n1; k <= n2; ++k) out->push_back(p1 + std::to_string(k));
    return true;
  }

  bool expand_variables(std::vector<int32_t>& out) {
    std::string why;
    if (!list_variables(st_->input_data_set, element_names_, element_form_, &out, &why)) {
      // A statement name read as a variable most often means that the ";"
      // of the list's statement is missing.
      const std::string word = current_.text ? upper(current_.text) : std::string();
      if (!word.empty() && is_boundary_word(word) && why.rfind("Variable " + word + " ", 0) == 0)
        why += " A \";\" may be missing before " + word + ".";
      error_at(current_, why);
      return false;
    }
    return true;
  }


  // ---- value lists --------------------------------------------------------------
  void end_value_item() {
    if (open_list_ < 0) return;
    OptionValueSlot* sl = slot(open_list_);
    if (!sl) return;
    ListState& ls = lists_[{st_->current, open_list_}];
    std::vector<double> values;
    if (std::isnan(vl_to_)) {
      values.push_back(vl_from_);
    } else {
      double by = std::isnan(vl_by_) ? 1.0 : vl_by_;
      if (by == 0 || (vl_to_ - vl_from_) * by < 0) {
        error_at(current_, "In the value list, " + fmt(vl_from_) + " TO " + fmt(vl_to_) + " BY " + fmt(by) +
                               " never reaches its end value.");
        return;
      }
      double n = std::floor((vl_to_ - vl_from_) / by + 1e-9);
      if (n > 1e6) {
        error_at(current_, "The value list " + fmt(vl_from_) + " TO " + fmt(vl_to_) + " has too many values.");
        return;
      }
      for (double k = 0; k <= n; ++k) values.push_back(vl_from_ + k * by);
    }
    for (double v : values) {
      if (!std::isnan(ls.range_lo) && (v < ls.range_lo || (!std::isnan(ls.range_hi) && v > ls.range_hi))) {
        range_error(v, ls.range_lo, ls.range_hi);
        return;
      }
      if (double* it = list_append<double>(sl, kSlotNumberList)) *it = v;
    }
    vl_to_ = vl_by_ = NAN;
  }

  static std::string fmt(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.12g", v);
    return b;
  }

  void range_error(double v, double lo, double hi) {
    std::string opt = last_keyword_.empty() ? "" : " for " + last_keyword_ + "=";
    std::string need = std::isnan(hi) ? "at least " + fmt(lo) : "between " + fmt(lo) + " and " + fmt(hi);
    error_at(literal_tok_, "The value " + fmt(v) + opt + " is out of range: it must be " + need + ".");
  }

  void run_action(int32_t a);
  void per_item(int32_t a, int32_t b, int32_t src, int32_t mode, int32_t src2);
  void begin_statement(int32_t highest);
  void open_list(int32_t list, int32_t form);
  void open_data_set(int32_t index, bool output);
  bool claim_output_name(const std::string& name, const std::string& file);
  std::map<std::string, std::string> output_names_;  // output data set -> the option that names it
  std::map<std::string, std::pair<std::string, std::string>> output_files_;  // its file -> the name, the option
  void effect_action(const int16_t* args);
};

// Lists that go with the items of slot b read since the last mark (or else
// b's last element). src -1 sets the mark; -2 gives each item its group
// number (1, 2, ...); -3 appends the number of items once. Otherwise mode 0
// appends each item's 1-based position in b and repeats the last item of src
// (and src2) so that those lists stay parallel to a; mode 1 appends, per
// item, the 1-based position of src's last item (the item's owner); mode 2
// appends, per item, the count of src (running totals).
void Run::per_item(int32_t a, int32_t b, int32_t src, int32_t mode, int32_t src2) {
  OptionValueSlot* sa = slot(a);
  OptionValueSlot* sb = slot(b);
  if (!sa || !sb) return;
  ListState& ls = lists_[{st_->current, b}];
  const int32_t nb = sb->value.list.count;
  if (src == -1) {
    ls.group_start = nb;
    return;
  }
  const int32_t from = std::min(ls.group_start >= 0 ? ls.group_start : ls.element_start, nb);
  ls.group_start = -1;
  auto append = [&](int32_t v) {
    if (int32_t* it = list_append<int32_t>(sa, kSlotCodeList)) *it = v;
  };
  auto count_of = [&](int32_t s) -> int32_t {
    OptionValueSlot* sv = slot(s);
    return sv && sv->kind != kSlotNumber && sv->kind != kSlotKeyword && sv->kind != kSlotText && sv->kind != kSlotDataSet
               ? sv->value.list.count
               : 0;
  };
  if (src == -3) {
    append(nb - from);
    return;
  }
  if (src == -2) {
    const int32_t group = ++lists_[{st_->current, a}].groups;
    for (int32_t i = from; i < nb; ++i) append(group);
    return;
  }
  for (int32_t i = from; i < nb; ++i) append(mode == 0 ? i + 1 : count_of(src));
  if (mode != 0) return;
  for (int32_t s : {src, src2}) {
    OptionValueSlot* sv = s >= 0 ? slot(s) : nullptr;
    if (!sv) continue;
    while (sv->value.list.count > 0 && sv->value.list.count < sa->value.list.count) {
      const int32_t last = sv->value.list.count - 1;
      switch (sv->kind) {
        case kSlotNumberList: {
          double v = static_cast<double*>(sv->second)[last];
          if (double* it = list_append<double>(sv, kSlotNumberList)) *it = v;
          break;
        }
        case kSlotTextList: {
          void* v = static_cast<void**>(sv->second)[last];
          if (void** it = list_append<void*>(sv, kSlotTextList)) *it = v;
          break;
        }
        case kSlotCodeList:
        case kSlotVariableList: {
          int32_t v = static_cast<int32_t*>(sv->second)[last];
          if (int32_t* it = list_append<int32_t>(sv, sv->kind)) *it = v;
          break;
        }
        default:
          sv->value.list.count = sa->value.list.count;  // not a list this can extend
          break;
      }
    }
  }
}

// Starts the node of a new statement with slots up to `highest`, read from
// its keyword token, at the end of the statement list.
void Run::begin_statement(int32_t highest) {
  auto* node = static_cast<StatementNode*>(arena().alloc(sizeof(StatementNode)));
  node->slots = static_cast<OptionValueSlot*>(arena().alloc(sizeof(OptionValueSlot) * static_cast<size_t>(highest + 1)));
  node->highest_slot = highest;
  std::memset(node->keyword, ' ', kStatementKeywordBytes);
  std::string kw = upper(keyword_tok_.text ? keyword_tok_.text : "");
  std::memcpy(node->keyword, kw.data(), std::min<size_t>(kw.size(), kStatementKeywordBytes));
  node->line = keyword_tok_.line;
  node->column = keyword_tok_.column;
  if (st_->last) st_->last->next = node;
  else if (st_->first) {
    StatementNode* t = st_->first;
    while (t->next) t = t->next;
    t->next = node;
  } else st_->first = node;
  st_->last = node;
  st_->current = node;
  reset_statement_state();
  call_hook(kHookStatement, true);
}

// Opens list slot `list` for the elements that follow; `form` gives the
// kind of its elements (codes, variables, numbers, names or effects).
void Run::open_list(int32_t list, int32_t form) {
  open_list_ = list;
  st_->open_slot = open_list_;
  OptionValueSlot* sl = slot(open_list_);
  if (!sl) return;
  uint8_t k = form == 1 ? kSlotCodeList : form == 3 ? kSlotVariableList : form == 4 ? kSlotNumberList
            : form == 9 ? kSlotNameList : form == 15 ? kSlotEffectList : kSlotCodeList;
  if (sl->kind == 0) {
    sl->kind = k;
    sl->given = 1;
  }
  ListState& ls = lists_[{st_->current, open_list_}];
  ls.element_start = sl->value.list.count;
  ls.range_lo = ls.range_hi = NAN;
  have_literal_ = false;
}

// Opens the data set named by the current token into slot `index`, for
// output or input; an input data set in slot 26 of the first statement is
// the step's input.
void Run::open_data_set(int32_t index, bool output) {
  OptionValueSlot* sl = slot(index);
  if (!sl) return;
  std::string why;
  DataSetHooks& h = hooks_store();
  const size_t errors_before = logged_errors();
  void* ds = h.open ? h.open(current_.text, current_.ds_options ? current_.ds_options : "", output, &why) : nullptr;
  if (!ds) {
    // An ERROR written while opening already says why (the file's line and
    // column); a second line would only repeat that it failed.
    if (logged_errors() > errors_before) fail_statement();
    else error_at(current_, "The data set " + shown(upper(current_.text)) + " cannot be opened" + (why.empty() ? "." : ": " + why));
    return;
  }
  if (output && !claim_output_name(h.name_of ? h.name_of(ds) : upper(current_.text), h.file_of ? h.file_of(ds) : "")) return;
  sl->kind = kSlotDataSet;
  sl->given = 1;
  sl->value.pointer = ds;
  if (!output && st_->current == st_->first && index == 26) st_->input_data_set = ds;
}

// An output data set's name belongs to the option that first named it in the
// step. The same option of the same statement may name it again (several
// OUTPUT statements, the last one kept), but a data set of another kind
// under that name would silently replace the first: the step is refused.
bool Run::claim_output_name(const std::string& name, const std::string& file) {
  std::string statement(st_->current ? st_->current->keyword : "", st_->current ? kStatementKeywordBytes : 0);
  statement.erase(statement.find_last_not_of(' ') + 1);
  if (st_->current == st_->first) statement = "PROC " + statement;
  const std::string option = last_keyword_ + "=";
  const std::string what = option + " of the " + statement + " statement";
  // ROCOPTIONS(OUT=) of the PROC statement and OUTROC= of the MODEL
  // statement name one data set, the ROC points.
  auto kind = [](const std::string& w) {
    return w.rfind("OUT= of the PROC ", 0) == 0 || w == "OUTROC= of the MODEL statement" ? std::string("ROC") : w;
  };
  auto [it, first] = output_names_.emplace(name, what);
  if (!first && kind(it->second) != kind(what)) {
    error_at(current_, "The data set " + name + " is named by " + it->second + " and by " + what +
                           ": one step cannot write two different data sets under one name.");
    return false;
  }
  // Two librefs of one directory give one file two names.
  if (file.empty()) return true;
  auto [at, fresh] = output_files_.emplace(file, std::make_pair(name, what));
  if (fresh || kind(at->second.second) == kind(what)) return true;
  error_at(current_, "The data set " + name + " named by " + what + " is the file " + file + " of the data set " +
                         at->second.first + " named by " + at->second.second +
                         ": one step cannot write two different data sets to one file.");
  return false;
}

// Runs the module's semantic action on the token ahead, with the errors it
// raises placed at that token.
void Run::effect_action(const int16_t* args) {
  look();
  in_effect_action_ = true;
  dropped_ = 0;
  // An error the module raises on this token (an unknown variable)
  // is placed at it; a step or procedure word where a name belongs
  // most often means a missing ";".
  std::string word = ahead_.text ? upper(ahead_.text) : std::string();
  const bool boundary = is_boundary_word(word);
  host::log::set_error_site(
      "Line " + std::to_string(ahead_.line) + ", column " + std::to_string(ahead_.column) + ": ",
      boundary ? " A \";\" may be missing before " + word + "." : "");
  struct Leave {
    bool& flag;
    ~Leave() {
      flag = false;
      host::log::set_error_site("", "");
    }
  } leave{in_effect_action_};
  st_->semantic_action(st_, &ahead_, args);
}

void Run::run_action(int32_t a) {
  const int32_t kind = g_.d->action_kinds[a - 1];
  const int32_t ai = g_.d->action_arg_index[a - 1];
  const int16_t* args = ai >= 0 ? g_.d->action_args + ai : nullptr;
  const int32_t n = args ? args[0] : 0;
  auto arg = [&](int32_t i) -> int32_t { return i < n ? args[1 + i] : 0; };
  if (trace_ & 1) {
    std::string s = "SEM: action " + std::to_string(a) + " kind " + std::to_string(kind);
    for (int32_t i = 0; i < n; ++i) s += (i ? "," : " (") + std::to_string(arg(i));
    trace(n ? s + ")" : s);
  }
  // After an error in a statement only its end matters; the statements after
  // it are read in full so that their mistakes are reported too. The
  // tokenizer's mode still follows the grammar, so that a data-set name after
  // the error is read as one.
  if (statement_failed_ && kind != 4 && kind != 3 && kind != 2 && kind != 30) return;
  // Read against the grammar alone: statements begun and ended (their
  // keywords and labels name them in messages), the tokenizer's modes and
  // what an effect list read last.
  if (grammar_only_ && kind != 2 && kind != 3 && kind != 4 && kind != 23 && kind != 30 && kind != 39) return;
  switch (kind) {
    case 1:
    case 11:
    case 13:
    case 16:
    case 35:
    case 36:
      break;
    case 2:
      st_->current = st_->first;
      reset_statement_state();
      call_hook(kHookStatement, true);
      break;
    case 3:
      begin_statement(arg(0));
      break;
    case 4:
      if (!pending_label_.empty()) {
        error_at(label_tok_, "A label such as \"" + shown(pending_label_) + ":\" is allowed only before the MODEL and TEST statements.");
        pending_label_.clear();
      }
      reset_statement_state();
      call_hook(kHookStatement, false);
      break;
    case 23:
      // Statement set-up: a label read before the statement goes to its slot.
      if (!pending_label_.empty() && arg(1) == 1) {
        if (OptionValueSlot* sl = slot(arg(0))) {
          sl->kind = kSlotText;
          sl->given = 1;
          sl->value.number = static_cast<double>(pending_label_.size());
          sl->second = text_block(pending_label_, label_tok_);
        }
        pending_label_.clear();
      }
      break;
    case 5:
      if (StatementNode* nd = st_->current; nd && arg(0) >= 0 && arg(0) < 8 * kStatementFlagBytes)
        nd->flags[arg(0) / 8] |= static_cast<uint8_t>(0x80u >> (arg(0) % 8));
      break;
    case 7:
      if (arg(1) == 8 || arg(1) == 9) {
        // Fixed items: 9 adds 1 (a TEST variable without a coefficient, SD
        // in UNITS), 8 adds -1 (-SD).
        if (OptionValueSlot* sl = slot(arg(0)))
          if (double* it = list_append<double>(sl, kSlotNumberList)) *it = arg(1) == 9 ? 1.0 : -1.0;
        break;
      }
      [[fallthrough]];
    case 6:
      pending_slot_ = arg(0);
      pending_mode_ = arg(1);
      pending_item_ = kind == 7;
      break;
    case 8:
      open_list(arg(0), arg(1));
      break;
    case 10:
      element_form_ = arg(0);
      break;
    case 17:
    case 18:
      open_data_set(arg(0), arg(1) == 2);
      break;
    case 19:
      if (arg(0) >= 1 && arg(0) <= 3) {
        if (arg(0) == 1) {
          vl_to_ = vl_by_ = NAN;
          if (open_list_ >= 0) lists_[{st_->current, open_list_}].element_start = slot(open_list_) ? slot(open_list_)->value.list.count : 0;
        }
        value_part_ = arg(0);
      } else if (arg(0) == 4) {
        end_value_item();
      }
      break;
    case 20: {
      double lo = arg(0), hi = n >= 2 ? arg(1) : NAN;
      if (have_literal_ && wide_literal_) {
        have_literal_ = wide_literal_ = false;
        range_error(last_number_, std::max(lo, -kIntegerBound), std::isnan(hi) ? kIntegerBound : std::min(hi, kIntegerBound));
      } else if (have_literal_) {
        have_literal_ = false;
        if (last_number_ < lo || (!std::isnan(hi) && last_number_ > hi) || std::isnan(last_number_))
          range_error(last_number_, lo, hi);
      } else if (open_list_ >= 0) {
        ListState& ls = lists_[{st_->current, open_list_}];
        ls.range_lo = lo;
        ls.range_hi = hi;
      }
      break;
    }
    case 21:
      negate_next_ = !negate_next_;
      break;
    // Keyword codes are stored negated as list entries (0 stays 0).
    case 22:
      if (open_list_ >= 0)
        if (OptionValueSlot* sl = slot(open_list_))
          if (int32_t* it = list_append<int32_t>(sl, kSlotCodeList)) *it = -arg(0);
      break;
    case 24:
      if (OptionValueSlot* sl = slot(arg(0)))
        if (int32_t* it = list_append<int32_t>(sl, kSlotCodeList)) *it = -arg(1);
      break;
    case 25:
      end_name_element(arg(0));
      break;
    case 29:
      if (arg(0) == 2) by_descending_ = true;
      else if (arg(0) == 3) by_notsorted_ = true;
      else if (arg(0) == 0 && by_notsorted_ && open_list_ >= 0)
        if (OptionValueSlot* sl = slot(open_list_))
          if (int32_t* it = list_append<int32_t>(sl, kSlotVariableList)) *it = 0;
      break;
    case 30:
      set_mode(arg(0));
      break;
    case 31:
      per_item(arg(0), arg(1), n >= 3 ? arg(2) : -1, n >= 4 ? arg(3) : 0, n >= 5 ? arg(4) : -1);
      break;
    case 33:
    case 38:
      if (OptionValueSlot* sl = slot(arg(0))) {
        sl->kind = kSlotKeyword;
        sl->given = 1;
        sl->value.number = arg(1);
      }
      break;
    case 34:
      element_names_.clear();
      element_form_ = 1;
      collecting_names_ = true;
      break;
    case 39:
      if (arg(0) == 10 && arg(1) >= 0 && arg(1) < 8) item_separators_ |= 1u << arg(1);
      if (arg(0) == 6) {
        last_item_separators_ = item_separators_;
        item_separators_ = 0;
      }
      if (arg(0) == 4 || arg(0) == 6) after_effect_ = true;
      if (st_->semantic_action && !grammar_only_) effect_action(args);
      break;
    default:
      break;
  }
}

int32_t Run::parse() {
  stack_.clear();
  // Production 0: $start -> start <END>, stored last to first.
  const int16_t* p0 = g_.production(0);
  for (int32_t i = 0; i < p0[0]; ++i) stack_.push_back(p0[1 + i]);
  while (!stack_.empty()) {
    int16_t top = stack_.back();
    stack_.pop_back();
    if (top < 0) {
      run_action(-top);
      continue;
    }
    look();
    take_statement_label();
    if (top < g_.first_nt) {
      std::vector<int32_t> cands = candidates(ahead_);
      bool ok = std::find(cands.begin(), cands.end(), top) != cands.end();
      if (!ok) {
        syntax_error(ahead_, expected_here(top, ahead_));
        expected_from_.clear();
        if (ahead_.token_class == kTokEndOfStep) break;
        recover();
        continue;
      }
      if (trace_ & 2) trace("SYN: match " + describe_terminal(top) + " with " + describe_token(ahead_));
      before_current_ = current_;
      current_ = ahead_;
      current_.terminal = top;
      have_ahead_ = false;
      const bool opens_statement = statement_boundary_;
      record_text(current_);
      expected_from_.clear();
      if (opens_statement) {
        statement_keyword_.clear();
        keyword_inside_ = ParserToken{};
        statement_matches_ = 0;
        exact_options_ = wide_literal_ = false;
        paren_depth_ = 0;
        open_call_.clear();
        formula_call_note_ = 0;
        in_model_effects_ = false;
      }
      ++statement_matches_;
      after_effect_ = false;
      if (g_.d->terminal_classes[top - 1] == 127) {
        last_keyword_ = upper(current_.text);
        keyword_tok_ = current_;
        if (opens_statement) statement_keyword_ = last_keyword_;
        if (g_.text(top) == "EXACTOPTIONS") {
          exact_options_ = true;
          exact_options_depth_ = opens_statement ? -1 : paren_depth_;
        }
      }
      if (current_.token_class == kTokPunctuation && current_.length == 1) {
        if (current_.text[0] == '(') ++paren_depth_;
        if (current_.text[0] == ')' && --paren_depth_ == exact_options_depth_ && exact_options_) exact_options_ = false;
        if (current_.text[0] == '(') {
          open_call_ = before_current_.token_class == kTokName
                         ? upper(std::string(before_current_.text, static_cast<size_t>(before_current_.length)))
                         : std::string();
          if (formula_call_note_ == 0 && in_model_effects_) formula_call_note_ = formula_function_note(open_call_);
        }
        if (current_.text[0] == '=' && paren_depth_ == 0 && statement_keyword_ == "MODEL") in_model_effects_ = true;
        else if (current_.text[0] == ')')
          open_call_.clear();
      }
      if (top == kTName && !opens_statement && keyword_inside_.text == nullptr && starts_line(current_) &&
          is_boundary_word(upper(current_.text)))
        keyword_inside_ = current_;
      if (collecting_names_ && top == kTName) {
        // A compound name (lib.member) is one name.
        if (join_next_name_ && !element_names_.empty()) element_names_.back() += "." + std::string(current_.text);
        else element_names_.push_back(current_.text);
        join_next_name_ = false;
      } else if (collecting_names_ && current_.token_class == kTokPunctuation && current_.text[0] == '.') {
        join_next_name_ = true;
      }
      if (current_.token_class == kTokQuoted && static_cast<size_t>(current_.length) > kLongestText)
        refuse_long_text(std::string(current_.text, static_cast<size_t>(current_.length)), current_);
      take_literal(current_);
      if (top == kTInt && current_.token_class == kTokNumber && !exact_options_ && !grammar_only_) {
        // The option's range check follows (its message names the bound),
        // or the integer has none but the 32-bit range.
        const bool ranged = !stack_.empty() && stack_.back() < 0 && g_.d->action_kinds[-stack_.back() - 1] == 20;
        if (ranged) {
          wide_literal_ = true;
        } else {
          // Named only when it is an option's value (the @n of a bar list is not).
          have_literal_ = false;
          const std::string keyword = last_keyword_;
          if (!(before_current_.token_class == kTokPunctuation && before_current_.length == 1 &&
                before_current_.text[0] == '='))
            last_keyword_.clear();
          range_error(last_number_, -kIntegerBound, kIntegerBound);
          last_keyword_ = keyword;
        }
      }
      if (top == kTEnd) break;
      continue;
    }
    const int32_t nt = top - g_.first_nt;
    int32_t prod = -1;
    for (int32_t t : candidates(ahead_)) {
      prod = g_.lookup(nt, t);
      if (prod >= 0) break;
    }
    if (prod < 0) {
      syntax_error(ahead_, expected_here(top, ahead_));
      expected_from_.clear();
      if (ahead_.token_class == kTokEndOfStep) break;
      recover();
      continue;
    }
    const int16_t* rhs = g_.production(prod);
    if (trace_ & 2) trace("SYN: rule " + std::to_string(nt + g_.first_nt) + " -> production " + std::to_string(prod));
    bool empty = true;
    for (int32_t i = 0; i < rhs[0]; ++i)
      if (rhs[1 + i] > 0) empty = false;
    if (empty) expected_from_.push_back(nt);
    for (int32_t i = 0; i < rhs[0]; ++i) stack_.push_back(rhs[1 + i]);
  }
  if (g_dump && !grammar_only_) std::fputs(dump_statements(st_).c_str(), stdout);
  return errors_ ? 1 : 0;
}

// The running parse (for the token services).
Run* g_run = nullptr;

}  // namespace

int32_t step_first_column(const host::StepSource& step) {
  // The runner knows the column; reading the program again for every step
  // would make a program of many steps quadratic.
  if (step.first_column > 0) return step.first_column;
  // The step's text starts with its PROC statement; find where that line of
  // the program has it so that columns on the first line are the program's.
  std::ifstream in(step.program_file, std::ios::binary);
  std::string line;
  for (int32_t i = 0; in && i < step.first_line; ++i)
    if (!std::getline(in, line)) return 1;
  std::string first = step.text.substr(0, step.text.find_first_of(" \t\r\n;"));
  size_t at = first.empty() ? std::string::npos : line.find(first);
  return at == std::string::npos ? 1 : static_cast<int32_t>(at) + 1;
}

void set_data_set_hooks(DataSetHooks hooks) { hooks_store() = std::move(hooks); }
void reset_data_set_hooks() { hooks_store() = default_hooks(); }
void set_dump(bool on) { g_dump = on; }

void release_step_memory() { arena().blocks.clear(); }

bool grammar_holds(const GrammarDescriptor* grammar, const std::string& text, int32_t first_line, int32_t first_column) {
  ParseState scratch{};
  Run run(grammar, &scratch, 0, nullptr, text, first_line, first_column);
  run.grammar_only();
  return run.parse() == 0;
}

int32_t run_on_text(const GrammarDescriptor* grammar, ParseState* state, int32_t trace_mode, const ParserHookTable* hooks,
                    const std::string& text, int32_t first_line, int32_t first_column) {
  Run run(grammar, state, trace_mode, hooks, text, first_line, first_column);
  Run* saved = g_run;
  g_run = &run;
  struct Restore {
    Run* saved;
    ~Restore() { g_run = saved; }
  } restore{saved};
  return run.parse();
}

std::vector<std::string> listed_names(const OptionValueSlot& slot) {
  std::vector<std::string> v;
  if (slot.kind != kSlotNameList) return v;
  for (auto* b = static_cast<const NameBlockList*>(slot.second); b; b = b->next) {
    const uint8_t* names = block_names(b);
    for (int32_t off = 0; off < b->used; off += 1 + names[off])
      v.emplace_back(reinterpret_cast<const char*>(names + off + 1), names[off]);
  }
  return v;
}

std::string slot_text(const OptionValueSlot& slot) {
  if (slot.kind != kSlotText || !slot.second) return "";
  uint16_t n;
  std::memcpy(&n, slot.second, 2);
  return std::string(static_cast<const char*>(slot.second) + 2, n);
}

std::string dump_statements(const ParseState* state) {
  std::string out;
  DataSetHooks& h = hooks_store();
  for (const StatementNode* n = state ? state->first : nullptr; n; n = n->next) {
    std::string kw(n->keyword, kStatementKeywordBytes);
    while (!kw.empty() && kw.back() == ' ') kw.pop_back();
    out += "Statement " + kw + " (line " + std::to_string(n->line) + ")\n";
    std::string flags;
    for (int32_t b = 0; b < 8 * kStatementFlagBytes; ++b)
      if (statement_flag(n, b)) flags += " " + std::to_string(b);
    if (!flags.empty()) out += "  flags:" + flags + "\n";
    std::vector<VarInfo> vars;
    if (state->input_data_set && h.variables_of) vars = h.variables_of(state->input_data_set);
    for (int32_t s = 0; s <= n->highest_slot; ++s) {
      const OptionValueSlot& sl = n->slots[s];
      if (!sl.kind) continue;
      out += "  slot " + std::to_string(s) + ": ";
      char buf[64];
      switch (sl.kind) {
        case kSlotNumber: std::snprintf(buf, sizeof buf, "number %.12g", sl.value.number); out += buf; break;
        case kSlotKeyword: std::snprintf(buf, sizeof buf, "value %.12g", sl.value.number); out += buf; break;
        case kSlotText: out += "text '" + slot_text(sl) + "'"; break;
        case kSlotDataSet: out += "data set " + (h.name_of ? h.name_of(sl.value.pointer) : std::string("?")); break;
        case kSlotVariableList: {
          out += "variables";
          for (int32_t i = 0; i < sl.value.list.count; ++i) {
            int32_t v = static_cast<const int32_t*>(sl.second)[i];
            int32_t a = v < 0 ? -v : v;
            std::string name = a >= 1 && a <= static_cast<int32_t>(vars.size()) ? vars[static_cast<size_t>(a - 1)].name : "#" + std::to_string(a);
            out += v == 0 ? " (NOTSORTED)" : " " + std::string(v < 0 ? "DESCENDING " : "") + name;
          }
          break;
        }
        case kSlotCodeList:
          out += "codes";
          for (int32_t i = 0; i < sl.value.list.count; ++i) out += " " + std::to_string(static_cast<const int32_t*>(sl.second)[i]);
          break;
        case kSlotNumberList:
          out += "numbers";
          for (int32_t i = 0; i < sl.value.list.count; ++i) {
            std::snprintf(buf, sizeof buf, " %.12g", static_cast<const double*>(sl.second)[i]);
            out += buf;
          }
          break;
        case kSlotTextList:
          out += "texts";
          for (int32_t i = 0; i < sl.value.list.count; ++i) {
            OptionValueSlot tmp{};
            tmp.kind = kSlotText;
            tmp.second = static_cast<void* const*>(sl.second)[i];
            out += " '" + slot_text(tmp) + "'";
          }
          break;
        case kSlotNameList:
          out += "names";
          for (auto& nm : listed_names(sl)) out += " " + nm;
          break;
        case kSlotEffectList: out += "effects (" + std::to_string(sl.value.list.count) + ")"; break;
        default: out += "kind " + std::to_string(sl.kind); break;
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace host::parser

// ---------------------------------------------------------------------------
// Host services.
namespace hostimpl {

using host::parser::g_run;

int32_t host_register_step_record(void*, HostProcedureRecord*) { return 0; }
int32_t host_get_print_file(void*, uint64_t* print_file) {
  if (print_file) *print_file = 0;
  return 0;
}
uint64_t host_get_print_setting_1(int32_t) { return 0; }
uint64_t host_get_print_setting_2(int32_t) { return 0; }
uint64_t host_get_print_setting_3(int32_t) { return 0; }

int32_t host_run_parser(const GrammarDescriptor* grammar, ParseState* state, int32_t trace_mode, const ParserHookTable* hooks,
                        int64_t, int64_t) {
  const host::StepSource* step = host::current_step();
  if (!grammar || !state || !step) return 1;
  // The step's text is read against the grammar first, before any data set
  // of the step is opened: a statement that fails the grammar is reported
  // without reading DATA= (which may be large, or missing) for nothing.
  // Names are looked up in the data set by the parse that follows. A
  // parse traced (DEBUG=SYN or SEM) is the one parse, as it runs.
  const int32_t first_column = host::parser::step_first_column(*step);
  if (trace_mode == 0 && !host::parser::grammar_holds(grammar, step->text, step->first_line, first_column)) {
    // The step then ends as at a statement that fails while it is read:
    // the error flag set and the module's statement-end hook called.
    state->error = 2000;
    if (hooks && hooks->entry[kHookStatement].end) {
      static const ParserToken kNoToken{};
      hooks->entry[kHookStatement].end(state, &kNoToken);
    }
    return 1;
  }
  int32_t rc = host::parser::run_on_text(grammar, state, trace_mode, hooks, step->text, step->first_line, first_column);
  // The BY statement's variables go to the input data set, whose BY groups
  // the step will walk.
  host::parser::DataSetHooks& h = host::parser::hooks_store();
  if (rc == 0 && state->first && state->input_data_set && h.set_by && state->first->highest_slot >= 0) {
    const OptionValueSlot& by = state->first->slots[0];
    if (by.kind == kSlotVariableList && by.value.list.count > 0) {
      const auto* items = static_cast<const int32_t*>(by.second);
      std::vector<int32_t> numbers;
      bool notsorted = false;
      for (int32_t i = 0; i < by.value.list.count; ++i) {
        if (items[i] == 0) notsorted = true;
        else numbers.push_back(items[i]);
      }
      // A variable named twice in the BY list would be written twice to the
      // output data sets' BY columns: refuse the list before the step runs.
      std::string twice;
      for (size_t i = 0; i < numbers.size() && twice.empty(); ++i)
        for (size_t j = 0; j < i && twice.empty(); ++j)
          if (std::abs(numbers[i]) == std::abs(numbers[j])) {
            const auto vars = h.variables_of ? h.variables_of(state->input_data_set) : std::vector<host::parser::VarInfo>{};
            const size_t k = static_cast<size_t>(std::abs(numbers[i])) - 1;
            twice = k < vars.size() ? vars[k].name : std::to_string(k + 1);
          }
      if (!twice.empty()) {
        host::log::error("The BY statement names the variable " + host::text::upper(twice) +
                         " more than once; each BY variable can be listed only once.");
        state->error = 2000;
        rc = 1;
      } else if (!h.set_by(state->input_data_set, numbers, notsorted)) {
        state->error = 3000;
        rc = 1;
      }
    }
  }
  return rc;
}

// The token source is one handle for the process; it reaches whichever parse
// is running when it is used (none: no token).
namespace {
int g_token_source_handle;
host::parser::Run* running(void* source) { return source == &g_token_source_handle ? g_run : nullptr; }
}  // namespace

void* host_get_token_source() { return &g_token_source_handle; }
const ParserToken* host_get_token(void* source) {
  host::parser::Run* run = running(source);
  return run ? &run->current() : nullptr;
}
const ParserToken* host_get_next_token(void* source) {
  host::parser::Run* run = running(source);
  return run ? run->peek_after_current() : nullptr;
}
int32_t host_drop_token(void* source) {
  host::parser::Run* run = running(source);
  if (!run) return -1;
  run->drop_next();
  return 0;
}
int32_t host_get_tokenizer_option(void* source, int32_t option) {
  if (source != &g_token_source_handle) return -1;
  return option == kTokenizerRecordText ? host::parser::g_record_text : 0;
}
int32_t host_set_tokenizer_option(void* source, int32_t option, int32_t value) {
  if (source != &g_token_source_handle || option != kTokenizerRecordText) return -1;
  host::parser::g_record_text = value;
  return 0;
}
int32_t host_attach_token_buffer(void* source, TokenTextBuffer* buffer) {
  if (source != &g_token_source_handle) return -1;
  host::parser::g_text_buffer = buffer;
  // A buffer attached during a statement receives the statement so far.
  if (buffer && g_run) g_run->rerecord();
  return 0;
}
const ParserToken* host_get_next_token_alt(void* source, const ParserToken* token, const void*) {
  host::parser::Run* run = running(source);
  return run ? run->token_after(token) : nullptr;
}

const char* host_get_token_text_at(const OptionValueSlot* list, int32_t index, int32_t* length) {
  if (!list || list->kind != kSlotTextList || index < 0 || index >= list->value.list.count) return nullptr;
  const auto* block = static_cast<const uint8_t*>(static_cast<void* const*>(list->second)[index]);
  uint16_t n;
  std::memcpy(&n, block, 2);
  if (length) *length = n;
  return reinterpret_cast<const char*>(block + 2);
}

int32_t host_get_token_text(const ParserToken* token, char* buffer, int64_t capacity) {
  if (!token || !buffer || capacity <= 0) return -1;
  int64_t n = std::min<int64_t>(token->length, capacity - 1);
  std::memcpy(buffer, token->text, static_cast<size_t>(n));
  buffer[n] = 0;
  return n < token->length ? -1 : static_cast<int32_t>(n);
}
double host_get_token_number(const ParserToken* token) { return token ? token->number : 0.0; }

int32_t host_list_variables(ParseState* state, const char* first, int32_t first_length, const char* second,
                            int32_t second_length, int32_t form, int32_t** numbers) {
  if (!state || !numbers) return -1;
  std::vector<std::string> names;
  if (first) names.emplace_back(first, static_cast<size_t>(std::max(first_length, 0)));
  if (second) names.emplace_back(second, static_cast<size_t>(std::max(second_length, 0)));
  std::vector<int32_t> out;
  std::string why;
  if (!host::parser::list_variables(state->input_data_set, names, form, &out, &why)) {
    host::log::write(host::log::kError, 0, 0, why);
    *numbers = nullptr;
    return -1;
  }
  auto* items = static_cast<int32_t*>(host::parser::arena().alloc(sizeof(int32_t) * std::max<size_t>(out.size(), 1)));
  std::copy(out.begin(), out.end(), items);
  *numbers = items;
  return static_cast<int32_t>(out.size());
}

int32_t host_find_parse_list(StatementNode* node, int32_t slot, int32_t element_size) {
  if (!node || slot < 0 || slot > node->highest_slot || element_size <= 0) return -1;
  OptionValueSlot& sl = node->slots[slot];
  if (sl.kind == 0) sl.kind = kSlotVariableList;
  SlotListHeader& h = sl.value.list;
  if (h.count >= h.capacity) {
    int64_t cap = h.capacity ? int64_t{h.capacity} * 2 : 8;
    if (cap > INT32_MAX) return -2;
    void* items = host::parser::arena().alloc(static_cast<size_t>(cap * element_size));
    if (h.count) std::memcpy(items, sl.second, static_cast<size_t>(h.count) * static_cast<size_t>(element_size));
    sl.second = items;
    h.capacity = static_cast<int32_t>(cap);
  }
  return h.count++;
}

}  // namespace hostimpl
