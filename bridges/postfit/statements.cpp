// Reads the captured texts of the post-fitting statements: a small tokenizer
// (names, numbers, quoted texts, punctuation) and one reader per statement.
// Anything a reader does not understand is kept as the statement's error
// text, so that the statement is refused by name rather than half run.
#include <cctype>
#include <cstdlib>

#include "bridges/postfit/postfit.h"
#include "module/frame/message_word.h"

namespace postfit {
namespace {

// Turns the captured text of one statement into a Statement. The whole text is first cut into a
// token list, then a single Cursor over that list is passed by reference from reader to reader, so
// each one starts where the last one stopped. The first word picks the reader, and the options
// after "/" come last. A reader may simply stop at a token it cannot use; parse_statement reports
// what is left over as the error. Names are in upper case from the tokenizer on, so the readers
// compare with upper-case words only.
constexpr size_t kLongestQuotedText = 65535;

// The text of a number keeps its spelling beside the parsed value, because option values are
// stored as text: ALPHA=0.10 gives "0.10".
struct Token {
  enum Kind { kName, kNumber, kText, kPunct, kEnd } kind = kEnd;
  std::string text;   // names upper case; texts without quotes
  double number = 0;
};

std::string upper(std::string s) {
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A digit, or a point, plus or minus sign that a digit (or a point and a
// digit) follows; "lib.name" keeps its point.
bool starts_number(const std::string& s, size_t i) {
  auto digit = [&](size_t k) { return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])); };
  if (digit(i)) return true;
  if (s[i] == '.') return digit(i + 1);
  // A sign belongs to the number even without a space before it, so "1-1" gives the two
  // coefficients 1 and -1, and "+.5" is one number. A sign with no number behind it becomes
  // punctuation.
  if (s[i] == '-' || s[i] == '+') return digit(i + 1) || (i + 1 < s.size() && s[i + 1] == '.' && digit(i + 2));
  return false;
}

// Stops at the first text it cannot cut and sets the error. Only a complete list ends in a kEnd
// token, and the readers rely on that token to stop their loops, so a list returned with an error
// must not reach them.
std::vector<Token> tokenize(const std::string& s, std::string* error) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '\'' || c == '"') {
      // The length limit is tested on the stored text: the outer quotes are not counted and a
      // doubled quote counts once.
      Token t{Token::kText, {}, 0};
      ++i;
      for (;;) {
        if (i >= s.size()) {
          *error = "an unclosed quoted text";
          return out;
        }
        if (s[i] == static_cast<char>(c)) {
          // A doubled quote of the opening kind stands for one such quote: 'it''s' gives it's. The
          // other kind needs no doubling, so "it's" gives the same text.
          if (i + 1 < s.size() && s[i + 1] == static_cast<char>(c)) {
            t.text += static_cast<char>(c);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text += s[i++];
      }
      // A quoted text holds at most 65,535 bytes, as everywhere in a
      // program: a longer one is refused, never cut.
      if (t.text.size() > kLongestQuotedText) {
        *error = "the quoted string '" + cut_for_message(t.text) + "' is longer than the " +
                 std::to_string(kLongestQuotedText) + " bytes a quoted string can hold";
        return out;
      }
      out.push_back(std::move(t));
    } else if (starts_number(s, i)) {
      char* end = nullptr;
      // strtod decides where the number ends, so "1e-2" is one token although it holds a sign.
      const double v = std::strtod(s.c_str() + i, &end);
      // Without this test a conversion that consumed nothing would leave i in place and the loop
      // would never end.
      if (end == s.c_str() + i) {
        *error = "the number at \"" + s.substr(i, 12) + "\"";
        return out;
      }
      out.push_back({Token::kNumber, s.substr(i, static_cast<size_t>(end - (s.c_str() + i))), v});
      i = static_cast<size_t>(end - s.c_str());
    } else if (std::isalpha(c) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      // Digits are taken after the first character, so X1 is one name and not a name followed by a
      // number.
      out.push_back({Token::kName, upper(s.substr(i, j - i)), 0});
      i = j;
    } else {
      // Any other byte is accepted here as one-character punctuation; whether it fits is left to
      // the reader that meets it.
      out.push_back({Token::kPunct, std::string(1, static_cast<char>(c)), 0});
      ++i;
    }
  }
  out.push_back({Token::kEnd, {}, 0});
  return out;
}

// Reading position in the token list. Both peek and next clamp the index to the last token, so
// looking ahead or reading past the end gives kEnd again instead of running off the vector. The
// list must therefore not be empty.
class Cursor {
 public:
  explicit Cursor(std::vector<Token> t) : t_(std::move(t)) {}
  const Token& peek(size_t k = 0) const { return t_[std::min(at_ + k, t_.size() - 1)]; }
  Token next() { return t_[std::min(at_++, t_.size() - 1)]; }
  bool punct(const char* p) const { return peek().kind == Token::kPunct && peek().text == p; }
  // A semicolon counts as the end too, so text after it is not looked at.
  bool end() const { return peek().kind == Token::kEnd || punct(";"); }

 private:
  std::vector<Token> t_;
  size_t at_ = 0;
};

// An effect name as written: names joined by "*", optionally nested
// within names in parentheses, "A*B(C D)" (a "|" bar is refused).
bool read_effect(Cursor& c, std::string* name) {
  if (c.peek().kind != Token::kName) return false;
  *name = c.next().text;
  // The name is rebuilt from tokens, so spacing and case do not matter: "a * b" becomes "A*B". The
  // look at the token after "*" leaves a star without a name unread.
  while (c.punct("*") && c.peek(1).kind == Token::kName) {
    c.next();
    *name += "*" + c.next().text;
  }
  // Spaces are gone by now, so "A (B)" is read as the nested effect A(B), not as two effects.
  if (c.punct("(") && c.peek(1).kind == Token::kName) {
    c.next();
    std::string within;
    while (c.peek().kind == Token::kName || c.punct("*")) {
      const Token t = c.next();
      // Stars inside the parentheses are dropped and the names joined by single spaces, so
      // "A(B*C)" and "A(B C)" give the same text.
      if (t.kind == Token::kName) within += (within.empty() ? "" : " ") + t.text;
    }
    if (!c.punct(")")) return false;
    c.next();
    *name += "(" + within + ")";
  }
  return true;
}

// The next option's name; false at the end or (with the error set) at text
// that is not a name.
bool next_option(Cursor& c, Statement* s, Option* o) {
  // An error already set ends the option loop here, which lets callers report a failure through
  // s->error alone.
  if (c.end() || !s->error.empty()) return false;
  if (c.peek().kind != Token::kName) {
    s->error = "the option text at \"" + cut_for_message(c.peek().text) + "\"";
    return false;
  }
  o->name = c.next().text;
  // The callers move the option into their list and pass the same object again, so each field has
  // to be reset before it is reused.
  o->value.clear();
  o->has_value = false;
  o->sub.clear();
  return true;
}

// Options after "/": NAME, NAME=value, NAME=(...), AT var=value ..., AT MEANS.
void read_options(Cursor& c, Statement* s) {
  // AT settings go to at, at_levels and at_means and are not added to options. Every other name is
  // stored without checking whether the statement accepts it.
  Option o;
  while (next_option(c, s, &o)) {
    if (o.name == "AT") {
      // MEANS followed by "=" is a variable of that name, not the keyword.
      if (c.peek().kind == Token::kName && c.peek().text == "MEANS" && !(c.peek(1).kind == Token::kPunct && c.peek(1).text == "=")) {
        c.next();
        s->at_means = true;
        continue;
      }
      // The pairs run on until a name without "=" follows: in "AT x=1 a='low' CL" the number goes
      // to at, the text to at_levels, and CL is left as the next option.
      while (c.peek().kind == Token::kName && c.peek(1).kind == Token::kPunct && c.peek(1).text == "=") {
        const std::string var = c.next().text;
        c.next();
        if (c.peek().kind == Token::kText) {
          s->at_levels.emplace_back(var, c.next().text);
          continue;
        }
        if (c.peek().kind != Token::kNumber) {
          s->error = "the AT value of " + var;
          return;
        }
        s->at.emplace_back(var, c.next().number);
      }
      if (s->at.empty() && s->at_levels.empty())
        s->error = "the AT option (AT MEANS, AT variable=number and AT variable='level' are read)";
      continue;
    }
    if (c.punct("=")) {
      c.next();
      o.has_value = true;
      if (c.punct("(")) {
        // Nested parentheses are kept by counting depth, and the outer pair stays in the value:
        // "=(a, b)" is stored as "( A , B )". Parentheses inside a quoted text do not count, as
        // the token kind is tested too.
        int depth = 0;
        do {
          const Token t = c.next();
          if (t.kind == Token::kEnd) break;
          if (t.kind == Token::kPunct && t.text == "(") ++depth;
          if (t.kind == Token::kPunct && t.text == ")") --depth;
          o.value += t.text + (depth > 0 ? " " : "");
        } while (depth > 0);
      } else {
        const Token t = c.next();
        if (t.kind == Token::kEnd || (t.kind == Token::kPunct && t.text == ";")) {
          s->error = "the value of " + o.name + "=";
          return;
        }
        // A quoted value keeps its case but loses its quotes, so it can no longer be told from a
        // name here.
        o.value = t.text;
        // A level after the value: SLICEBY=variable='level'.
        if (c.punct("=") && c.peek(1).kind == Token::kText) {
          c.next();
          o.sub = c.next().text;
        }
        // A parenthesized text after the value: SIMULATE(NSAMP=n), CONTROL('level').
        if (c.punct("(")) {
          // The tokens are joined by single spaces, so SIMULATE(NSAMP=1000) leaves "NSAMP = 1000"
          // in sub, and CONTROL('Low') leaves "Low". Reading stops at the first closing
          // parenthesis; nesting is not followed here.
          c.next();
          while (!c.end() && !c.punct(")")) {
            const Token u = c.next();
            o.sub += (o.sub.empty() ? "" : " ") + u.text;
          }
          if (!c.punct(")")) {
            s->error = "the parenthesized text after " + o.name + "=" + cut_for_message(o.value);
            return;
          }
          c.next();
        }
      }
    }
    s->options.push_back(std::move(o));
  }
}

// Rows separated by commas, each with an optional quoted label; `body`
// reads the rest of a row and gives false when it found nothing.
template <class Body>
void read_rows(Cursor& c, Statement* s, const char* empty, Body body) {
  // A comma promises another row, so one that nothing follows makes the body fail and sets the
  // error. Rows read before that stay in s->rows, so the error has to be tested before they are
  // used.
  for (;;) {
    Row row;
    if (c.peek().kind == Token::kText) row.label = c.next().text;
    if (!body(row)) {
      s->error = empty;
      return;
    }
    s->rows.push_back(std::move(row));
    if (!c.punct(",")) return;
    c.next();
  }
}

// ESTIMATE <'label'> effect values ... <, ...> </ options>
void read_estimate(Cursor& c, Statement* s) {
  read_rows(c, s, "a row without effects", [&](Row& row) {
    Term t;
    // A number ends one effect's name and the next name starts a new term: "a 1 -1 x 2" gives A
    // with {1, -1} and X with {2}. An effect without numbers is kept with an empty list.
    while (read_effect(c, &t.effect)) {
      while (c.peek().kind == Token::kNumber) t.values.push_back(c.next().number);
      row.terms.push_back(std::move(t));
      t = Term{};
    }
    return !row.terms.empty();
  });
}

// LSMESTIMATE effect <'label'> values <, <'label'> values ...> </ options>
void read_lsmestimate(Cursor& c, Statement* s) {
  std::string effect;
  if (!read_effect(c, &effect)) {
    s->error = "the effect name";
    return;
  }
  // The effect stands before the first label and is shared by all rows, so effects holds exactly
  // one name here.
  s->effects.push_back(effect);
  read_rows(c, s, "a row without coefficients", [&](Row& row) {
    while (c.peek().kind == Token::kNumber) row.values.push_back(c.next().number);
    return !row.values.empty();
  });
}

// Names joined by "*" or listed inside parentheses.
bool read_names(Cursor& c, std::vector<std::string>* out) {
  if (c.punct("(")) {
    c.next();
    while (c.peek().kind == Token::kName || c.punct("*")) {
      const Token t = c.next();
      if (t.kind == Token::kName) out->push_back(t.text);
    }
    if (!c.punct(")")) return false;
    c.next();
    return !out->empty();
  }
  if (c.peek().kind != Token::kName) return false;
  out->push_back(c.next().text);
  while (c.punct("*") && c.peek(1).kind == Token::kName) {
    c.next();
    out->push_back(c.next().text);
  }
  return true;
}

// The statistic a word names for a continuous AT value: 0 mean, 1 maximum,
// 2 minimum, 3 midrange; -1 for another word.
int32_t at_statistic(const std::string& w) {
  if (w == "MEAN" || w == "MEANS") return 0;
  if (w == "MAX" || w == "MAXIMUM") return 1;
  if (w == "MIN" || w == "MINIMUM") return 2;
  if (w == "MIDRANGE") return 3;
  return -1;
}

// AT [MEAN|MAX|MIN|MIDRANGE] [REF|ALL] [(variable=values ...)]: the
// settings of the continuous and CLASS variables, then per variable
// numbers, statistics, quoted level texts, ALL or REF.
bool read_plot_at(Cursor& c, EffectPlotSpec* p, std::string* error) {
  bool words = false;
  // Words are taken while they are known settings and no "=" follows. Of two words for the same
  // setting the later one wins, and an unknown word is left for the option loop.
  while (c.peek().kind == Token::kName && !(c.peek(1).kind == Token::kPunct && c.peek(1).text == "=")) {
    const std::string w = c.peek().text;
    if (at_statistic(w) >= 0) p->at_continuous = at_statistic(w);
    else if (w == "REF") p->at_class = 0;
    else if (w == "ALL") p->at_class = 1;
    else break;
    c.next();
    words = true;
  }
  if (!c.punct("(")) {
    // The words alone are a complete option, as in "AT MEAN REF"; the list is required only when
    // none was given.
    if (words) return true;
    *error = "AT without a parenthesized list of variables and values";
    return false;
  }
  c.next();
  while (c.peek().kind == Token::kName && c.peek(1).kind == Token::kPunct && c.peek(1).text == "=") {
    EffectPlotAt at;
    at.variable = c.next().text;
    c.next();
    if (c.peek().kind == Token::kName && c.peek().text == "ALL") {
      c.next();
      at.kind = 2;
    } else if (c.peek().kind == Token::kName && c.peek().text == "REF") {
      c.next();
      at.kind = 3;
    } else if (c.peek().kind == Token::kName && at_statistic(c.peek().text) >= 0) {
      at.kind = 4;
      // The "=" test keeps a variable that is named like a statistic out of the list: in "x=MIN
      // MAX mean=3" x gets the codes 2 and 1, and MEAN starts the next entry.
      while (c.peek().kind == Token::kName && at_statistic(c.peek().text) >= 0 &&
             !(c.peek(1).kind == Token::kPunct && c.peek(1).text == "="))
        at.numbers.push_back(at_statistic(c.next().text));
    } else if (c.peek().kind == Token::kText) {
      at.kind = 1;
      while (c.peek().kind == Token::kText) at.texts.push_back(c.next().text);
    } else if (c.peek().kind == Token::kNumber) {
      while (c.peek().kind == Token::kNumber) at.numbers.push_back(c.next().number);
    } else {
      *error = "the AT values of " + at.variable + " (numbers, MEAN, MIN, MAX, MIDRANGE, quoted levels, ALL or REF are read)";
      return false;
    }
    p->at.push_back(std::move(at));
  }
  // An empty list "()" is refused as well, so a list that was accepted holds at least one
  // variable.
  if (!c.punct(")") || p->at.empty()) {
    *error = "the AT list";
    return false;
  }
  c.next();
  return true;
}

// EFFECTPLOT <type> <(definitions)> </ options>
void read_effectplot(Cursor& c, Statement* s) {
  EffectPlotSpec& p = s->plot;
  // The type is optional and stays empty when the statement goes straight to "(" or "/". It is not
  // checked against known types here.
  if (c.peek().kind == Token::kName) p.type = c.next().text;
  if (c.punct("(")) {
    c.next();
    while (c.peek().kind == Token::kName && s->error.empty()) {
      const std::string name = c.next().text;
      if (!c.punct("=")) {
        s->error = "the definition " + name + " (X=, Y=, SLICEBY= and PLOTBY= are read)";
        return;
      }
      c.next();
      std::vector<std::string>* list = name == "X"         ? &p.x
                                       : name == "Y"       ? &p.y
                                       : name == "SLICEBY" ? &p.sliceby
                                       : name == "PLOTBY"  ? &p.plotby
                                                           : nullptr;
      if (!list) {
        s->error = "the definition " + name + "= (X=, Y=, SLICEBY= and PLOTBY= are read)";
        return;
      }
      if (!read_names(c, list)) s->error = "the variables of " + name + "=";
      // A second "=" would give values for the listed variables, as in "X=a=1 2", and is refused.
      if (c.punct("=")) s->error = "the value list of " + name + "=";
    }
    // Tested before the closing parenthesis, so that the more precise message set in the loop is
    // not replaced.
    if (!s->error.empty()) return;
    if (!c.punct(")")) {
      s->error = "the plot definition at \"" + cut_for_message(c.peek().text) + "\"";
      return;
    }
    c.next();
  }
  if (!c.punct("/")) return;
  c.next();
  Option o;
  while (next_option(c, s, &o)) {
    if (o.name == "AT") {
      // The result can be ignored: a failure sets s->error, and next_option then ends the loop.
      read_plot_at(c, &p, &s->error);
      continue;
    }
    // A parenthesized value (YRANGE=(a,b), OBS(...)) is kept as its tokens.
    const bool equals = c.punct("=");
    if (equals) c.next();
    // Unlike read_options, this takes a parenthesized value with or without "=".
    if (c.punct("(")) {
      int depth = 0;
      do {
        const Token t = c.next();
        if (t.kind == Token::kEnd) break;
        if (t.kind == Token::kPunct && t.text == "(") ++depth;
        if (t.kind == Token::kPunct && t.text == ")") --depth;
        // The outer parentheses are left out and inner ones kept, with a space after each token:
        // YRANGE=(0,5) is stored as "0 , 5 ", trailing space included.
        if (depth > 0 && !(t.kind == Token::kPunct && t.text == "(" && depth == 1)) o.value += t.text + " ";
      } while (depth > 0);
      o.has_value = true;
    } else if (equals) {
      const Token t = c.next();
      if (t.kind == Token::kEnd || (t.kind == Token::kPunct && t.text == ";")) {
        s->error = "the value of " + o.name + "=";
        return;
      }
      o.value = t.text;
      o.has_value = true;
    }
    p.options.push_back(std::move(o));
  }
}

}  // namespace

// Problems are reported in the result's error, not thrown. The raw text is kept in either case.
Statement parse_statement(const std::string& text) {
  Statement s;
  s.text = text;
  std::string error;
  Cursor c(tokenize(text, &error));
  if (c.peek().kind != Token::kName) return s;
  const std::string word = c.next().text;
  if (word == "ESTIMATE") s.keyword = "ESTIMATE";
  else if (word == "LSMEANS" || word == "LSMEAN") s.keyword = "LSMEANS";
  else if (word == "LSMESTIMATE") s.keyword = "LSMESTIMATE";
  else if (word == "SLICE") s.keyword = "SLICE";
  else if (word == "STORE" || word == "ITEMSTORE") s.keyword = "STORE";
  else if (word == "CODE") s.keyword = "CODE";
  else if (word == "EFFECTPLOT") s.keyword = "EFFECTPLOT";
  else return s;
  // Tested only after the keyword is known, so a statement the bridge does not serve comes back
  // with an empty keyword and no error, even when its text could not be cut into tokens.
  if (!error.empty()) {
    s.error = error;
    return s;
  }
  // Nothing after the keyword is interpreted for CODE; its reader has to work from the captured
  // text.
  if (s.keyword == "CODE") return s;
  if (s.keyword == "EFFECTPLOT") {
    read_effectplot(c, &s);
    if (s.error.empty() && !c.end()) s.error = "the text at \"" + cut_for_message(c.peek().text) + "\"";
    return s;
  }
  if (s.keyword == "ESTIMATE") {
    read_estimate(c, &s);
  } else if (s.keyword == "LSMESTIMATE") {
    read_lsmestimate(c, &s);
  } else if (s.keyword == "LSMEANS" || s.keyword == "SLICE") {
    // Effects are separated by spaces, so "a b*c" gives A and B*C.
    std::string effect;
    while (read_effect(c, &effect)) s.effects.push_back(effect);
  } else {  // STORE <OUT=> <library.>member </ LABEL='text'>
    // OUT is skipped only when "=" follows, so a store may itself be named OUT.
    if (c.peek().kind == Token::kName && c.peek().text == "OUT" && c.peek(1).text == "=") {
      c.next();
      c.next();
    }
    if (c.peek().kind != Token::kName) {
      s.error = "the store name";
      return s;
    }
    // The first name is taken as the member and moved to the library once a point and a second
    // name follow; a one-level name leaves store_library empty.
    s.store_member = c.next().text;
    if (c.punct(".") && c.peek(1).kind == Token::kName) {
      c.next();
      s.store_library = s.store_member;
      s.store_member = c.next().text;
    }
  }
  if (!s.error.empty()) return s;
  if (c.punct("/")) {
    c.next();
    read_options(c, &s);
  }
  // This is where text that a reader stopped at gets refused: in "LSMEANS a|b" the effect A is
  // read and the bar is reported.
  if (s.error.empty() && !c.end()) s.error = "the text at \"" + cut_for_message(c.peek().text) + "\"";
  return s;
}

const std::vector<std::string>& accepted_options(const std::string& keyword) {
  // The lists are static because callers receive a reference, which stays valid for the rest of
  // the run. STORE, CODE and EFFECTPLOT get the empty list.
  static const std::vector<std::string> estimate{"E", "CL", "EXP", "ILINK", "ALPHA", "ADJUST", "DIVISOR", "SEED"};
  static const std::vector<std::string> lsmeans{"E", "CL", "ILINK", "ALPHA", "ADJUST", "DIFF", "SEED", "AT"};
  static const std::vector<std::string> lsmestimate{"E",      "CL",      "EXP",  "ILINK", "ALPHA",
                                                    "ADJUST", "DIVISOR", "SEED", "AT"};
  static const std::vector<std::string> slice{"SLICEBY", "NOF", "DIFF", "CL", "ALPHA", "ADJUST", "SEED", "E", "AT"};
  static const std::vector<std::string> none;
  if (keyword == "ESTIMATE") return estimate;
  if (keyword == "LSMEANS") return lsmeans;
  if (keyword == "LSMESTIMATE") return lsmestimate;
  if (keyword == "SLICE") return slice;
  return none;
}

}  // namespace postfit
