// grammarc: the grammar compiler. Reads the statement grammar source
// (module/statements/grammar/*.grm), expands its option shorthands into plain
// productions with semantic actions, checks that the grammar is LL(1) and
// that slot numbers and flag bits stay within each statement's node, and
// writes the tables the module hands to the host parser (a C++ file compiled
// into the module) plus the option map that the tests read.
//
// Source notation (one file or several, concatenated):
//   # comment
//   rule := seq | seq ;                 plain EBNF rule
//   options rule [node NAME] [context "text with % for the option"]
//           [base "expected effects of the context"] := alt | alt ;
//       an option list: rule := rule_item rule | (empty); every alternative
//       is one option and enters the option map
//   statement rule NAME max N := seq ;  a statement whose node has slots 0..N
//       (NAME is the statement keyword; the rule body starts with it)
// Sequence elements:
//   KEYWORD, KEY/ALIAS/HIDDEN$          keywords (a "$" form is typed without it)
//   <INT> <NBR> <QS> <NAME> <DS> <MISSING> <END> <ANY>   token classes
//   '(' ')' '=' ...                     punctuation
//   rule                                nonterminal
//   ( a | b )  [ optional ]  { repeated }
//   !K(a,b,...)                         semantic action of kind K
//   @macro(args)                        shorthands, see expand_macro()
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  std::fprintf(stderr, "grammarc: %s: %s\n", where.c_str(), what.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------------------
// Lexer of the grammar source.
struct Tok {
  enum Kind { Ident, Keyword, Class, Punct, Str, Num, Op, Action, Macro, End } kind;
  std::string text;
  std::string file;
  int line;
};

std::vector<Tok> lex(const std::string& file, const std::string& src) {
  std::vector<Tok> out;
  int line = 1;
  size_t i = 0;
  auto push = [&](Tok::Kind k, std::string t) { out.push_back({k, std::move(t), file, line}); };
  while (i < src.size()) {
    char c = src[i];
    if (c == '\n') { ++line; ++i; continue; }
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    if (c == '#') { while (i < src.size() && src[i] != '\n') ++i; continue; }
    if (c == '\'') {
      size_t j = src.find('\'', i + 1);
      if (j == std::string::npos) fail(file + ":" + std::to_string(line), "unterminated punctuation quote");
      push(Tok::Punct, src.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    if (c == '"') {
      size_t j = src.find('"', i + 1);
      if (j == std::string::npos) fail(file + ":" + std::to_string(line), "unterminated string");
      push(Tok::Str, src.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    if (c == '<') {
      size_t j = src.find('>', i);
      push(Tok::Class, src.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    if (c == ':' && i + 1 < src.size() && src[i + 1] == '=') { push(Tok::Op, ":="); i += 2; continue; }
    if (c == '!' || c == '@') {
      size_t j = i + 1;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
      std::string name = src.substr(i + 1, j - i - 1);
      std::string args;
      if (j < src.size() && src[j] == '(') {
        size_t k = src.find(')', j);
        args = src.substr(j + 1, k - j - 1);
        j = k + 1;
      }
      push(c == '!' ? Tok::Action : Tok::Macro, name + "|" + args);
      i = j;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && i + 1 < src.size() && std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
      size_t j = i + 1;
      while (j < src.size() && (std::isdigit(static_cast<unsigned char>(src[j])) || src[j] == '.')) ++j;
      push(Tok::Num, src.substr(i, j - i));
      i = j;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_' || src[j] == '$' || src[j] == '/'))
        ++j;
      std::string w = src.substr(i, j - i);
      // A keyword group starts with an upper-case letter or "_" followed by upper case.
      bool kw = std::isupper(static_cast<unsigned char>(c)) || (c == '_' && j > i + 1 && std::isupper(static_cast<unsigned char>(src[i + 1])));
      push(kw ? Tok::Keyword : Tok::Ident, w);
      i = j;
      continue;
    }
    if (std::string("()[]{}|;").find(c) != std::string::npos) { push(Tok::Op, std::string(1, c)); ++i; continue; }
    fail(file + ":" + std::to_string(line), std::string("unexpected character '") + c + "'");
  }
  out.push_back({Tok::End, "", file, line});
  return out;
}

// ---------------------------------------------------------------------------
// Grammar model: EBNF expressions, desugared into productions.
struct Expr {
  enum Kind { Seq, Alt, Opt, Rep, Term, NonTerm, Action } kind;
  std::vector<std::unique_ptr<Expr>> items;
  std::string text;             // Term: terminal name; NonTerm: rule name
  std::vector<int> args;        // Action: kind, then arguments
  int line = 0;
  std::string file;
};
using ExprP = std::unique_ptr<Expr>;

struct OptionBlock {
  std::string rule, node, context, base;
  int line;
};

struct StatementDecl {
  std::string rule, keyword;
  int max_slot;
  int line;
};

struct RuleDef {
  ExprP body;
  std::string file;
  int line;
  bool option_list = false;
};

std::map<std::string, RuleDef> g_rules;
std::vector<std::string> g_rule_order;
std::vector<OptionBlock> g_option_blocks;
std::vector<StatementDecl> g_statements;

class SourceParser {
 public:
  explicit SourceParser(std::vector<Tok> toks) : t_(std::move(toks)) {}

  void parse_all() {
    while (t_[p_].kind != Tok::End) parse_rule();
  }

 private:
  std::vector<Tok> t_;
  size_t p_ = 0;

  const Tok& cur() const { return t_[p_]; }
  std::string where() const { return cur().file + ":" + std::to_string(cur().line); }
  bool is_op(const char* s) const { return cur().kind == Tok::Op && cur().text == s; }
  void expect_op(const char* s) {
    if (!is_op(s)) fail(where(), std::string("expected '") + s + "' but found '" + cur().text + "'");
    ++p_;
  }

  void parse_rule() {
    std::string head = cur().text;
    int line = cur().line;
    std::string file = cur().file;
    bool option_list = false;
    if (cur().kind == Tok::Ident && head == "options") {
      ++p_;
      OptionBlock b;
      b.rule = cur().text;
      b.line = line;
      ++p_;
      while (cur().kind == Tok::Ident && (cur().text == "node" || cur().text == "context" || cur().text == "base")) {
        std::string k = cur().text;
        ++p_;
        if (k == "node") b.node = cur().text;
        else if (k == "context") b.context = cur().text;
        else b.base = cur().text;
        ++p_;
      }
      g_option_blocks.push_back(b);
      head = b.rule;
      option_list = true;
    } else if (cur().kind == Tok::Ident && head == "statement") {
      ++p_;
      StatementDecl s;
      s.rule = cur().text;
      ++p_;
      s.keyword = cur().text;
      ++p_;
      if (cur().text != "max") fail(where(), "statement needs 'max N'");
      ++p_;
      s.max_slot = std::atoi(cur().text.c_str());
      ++p_;
      s.line = line;
      g_statements.push_back(s);
      head = s.rule;
    } else {
      if (cur().kind != Tok::Ident) fail(where(), "a rule name (lower case) was expected, found '" + head + "'");
      ++p_;
    }
    expect_op(":=");
    ExprP body = parse_alt();
    expect_op(";");
    if (g_rules.count(head)) fail(file + ":" + std::to_string(line), "rule '" + head + "' defined twice");
    g_rules[head] = RuleDef{std::move(body), file, line, option_list};
    g_rule_order.push_back(head);
  }

  ExprP make(Expr::Kind k) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->line = cur().line;
    e->file = cur().file;
    return e;
  }

  ExprP parse_alt() {
    auto alt = make(Expr::Alt);
    alt->items.push_back(parse_seq());
    while (is_op("|")) {
      ++p_;
      alt->items.push_back(parse_seq());
    }
    if (alt->items.size() == 1) return std::move(alt->items[0]);
    return alt;
  }

  ExprP parse_seq() {
    auto seq = make(Expr::Seq);
    for (;;) {
      const Tok& k = cur();
      if (k.kind == Tok::End || (k.kind == Tok::Op && (k.text == "|" || k.text == ";" || k.text == ")" || k.text == "]" || k.text == "}")))
        break;
      seq->items.push_back(parse_element());
    }
    return seq;
  }

  ExprP parse_element() {
    const Tok k = cur();
    ++p_;
    switch (k.kind) {
      case Tok::Keyword: {
        // KEY/ALIAS/ALIAS$: alternatives of one keyword.
        std::vector<std::string> forms;
        std::stringstream ss(k.text);
        std::string f;
        while (std::getline(ss, f, '/')) forms.push_back(f);
        auto term = [&](const std::string& w) {
          auto e = std::make_unique<Expr>();
          e->kind = Expr::Term;
          e->text = w;
          e->line = k.line;
          e->file = k.file;
          return e;
        };
        if (forms.size() == 1) return term(forms[0]);
        auto alt = std::make_unique<Expr>();
        alt->kind = Expr::Alt;
        alt->line = k.line;
        alt->file = k.file;
        for (auto& w : forms) {
          auto s = std::make_unique<Expr>();
          s->kind = Expr::Seq;
          s->line = k.line;
          s->items.push_back(term(w));
          alt->items.push_back(std::move(s));
        }
        alt->text = "keywords";
        return alt;
      }
      case Tok::Class:
      case Tok::Punct: {
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Term;
        e->text = k.kind == Tok::Class ? "<" + k.text + ">" : k.text;
        e->line = k.line;
        e->file = k.file;
        return e;
      }
      case Tok::Ident: {
        auto e = std::make_unique<Expr>();
        e->kind = Expr::NonTerm;
        e->text = k.text;
        e->line = k.line;
        e->file = k.file;
        return e;
      }
      case Tok::Action: {
        auto e = std::make_unique<Expr>();
        e->kind = Expr::Action;
        e->line = k.line;
        e->file = k.file;
        size_t bar = k.text.find('|');
        e->args.push_back(std::atoi(k.text.substr(0, bar).c_str()));
        for (int v : split_ints(k.text.substr(bar + 1), k)) e->args.push_back(v);
        return e;
      }
      case Tok::Macro:
        return expand_macro(k);
      case Tok::Op:
        if (k.text == "(") {
          ExprP e = parse_alt();
          expect_op(")");
          return e;
        }
        if (k.text == "[") {
          auto e = make(Expr::Opt);
          e->items.push_back(parse_alt());
          expect_op("]");
          return e;
        }
        if (k.text == "{") {
          auto e = make(Expr::Rep);
          e->items.push_back(parse_alt());
          expect_op("}");
          return e;
        }
        break;
      default:
        break;
    }
    fail(k.file + ":" + std::to_string(k.line), "unexpected '" + k.text + "'");
  }

  static std::vector<int> split_ints(const std::string& s, const Tok& k) {
    std::vector<int> v;
    std::stringstream ss(s);
    std::string f;
    while (std::getline(ss, f, ',')) {
      size_t a = f.find_first_not_of(' ');
      if (a == std::string::npos) continue;
      f = f.substr(a);
      if (f == "_") { v.push_back(INT32_MIN); continue; }
      char* end = nullptr;
      long x = std::strtol(f.c_str(), &end, 10);
      if (*end && *end != ' ') fail(k.file + ":" + std::to_string(k.line), "bad number '" + f + "' in " + k.text);
      if (x < -32768 || x > 32767) fail(k.file + ":" + std::to_string(k.line), "argument " + f + " does not fit 16 bits");
      v.push_back(static_cast<int>(x));
    }
    return v;
  }

  // Shorthands. Each becomes a sequence of actions and terminals:
  //   @flag(b,...)       set flag bits               !5(b) ...
  //   @set(s,v)          keyword value               !33(s,v)
  //   @fix(s,v)          value without a literal     !38(s,v)
  //   @num(s[,lo[,hi]])  number into slot s          !6(s,1) number !20(lo,hi)
  //   @int(s[,lo[,hi]])  integer into slot s         !6(s,1) <INT> !20(lo,hi)
  //   @text(s)           text of the next token      !6(s,3)
  //   @qtext(s)          quoted text into slot s     !6(s,3) <QS>
  //   @in(s) @out(s)     data set into slot s        !30(208) <DS> !17(s,1|2)
  //   @outstmt(s)        statement-level output      !30(208) <DS> !18(s,2)
  //   @list(s,k)         open list s of kind k       !8(s,k)
  //   @code(c)           code of the open list       !22(c)
  //   @lcode(s,c)        code into list s            !24(s,c)
  //   @item(s[,lo,hi])   number item of slot s       !7(s,1) number !20
  //   @qitem(s)          quoted item of slot s       !7(s,5) <QS>
  //   Lists that go with the items of another list (the items of slot b
  //   read since the last mark, or else b's last element):
  //   @per(a,b,src[,src2]) !31(a,b,src,0[,src2]): a gets the 1-based position
  //                      of each item in b; src (and src2) repeat their last
  //                      item so that they stay parallel to a
  //   @owner(a,b,src)    !31(a,b,src,1): a gets, for each item, the 1-based
  //                      position of the last item of src (its owner)
  //   @total(a,b,src)    !31(a,b,src,2): a gets, for each item, the count of
  //                      src (running totals)
  //   @mark(a,b)         !31(a,b,-1): the items of b start here
  //   @group(a,b)        !31(a,b,-2): a gets the group number (1, 2, ...)
  //   @count(a,b)        !31(a,b,-3): a gets the number of items once
  //   @vars(s)           variable list into slot s   !8(s,3) varlist
  //   @var(s)            one variable into slot s    !8(s,3) onevar
  //   @names(s) @name(s) new names into slot s       !8(s,9) namelist|onename
  //   @values(s[,lo,hi]) value list into slot s      !8(s,4) valuelist
  //   @eff(op,...)       effect-building action      !39(op,...)
  //   @node(n) @proc @end                            !3(n) !2 !4
  ExprP expand_macro(const Tok& k) {
    size_t bar = k.text.find('|');
    std::string name = k.text.substr(0, bar);
    std::vector<int> a = split_ints(k.text.substr(bar + 1), k);
    auto seq = std::make_unique<Expr>();
    seq->kind = Expr::Seq;
    seq->line = k.line;
    seq->file = k.file;
    auto act = [&](std::vector<int> v) {
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Action;
      e->args = std::move(v);
      e->line = k.line;
      e->file = k.file;
      seq->items.push_back(std::move(e));
    };
    auto sym = [&](Expr::Kind kind, const std::string& t) {
      auto e = std::make_unique<Expr>();
      e->kind = kind;
      e->text = t;
      e->line = k.line;
      e->file = k.file;
      seq->items.push_back(std::move(e));
    };
    auto need = [&](size_t n) {
      if (a.size() < n) fail(k.file + ":" + std::to_string(k.line), "@" + name + " needs " + std::to_string(n) + " arguments");
    };
    auto range = [&](size_t from) {
      if (a.size() > from + 1 && a[from + 1] != INT32_MIN) act({20, a[from], a[from + 1]});
      else if (a.size() > from && a[from] != INT32_MIN) act({20, a[from]});
    };
    if (name == "flag") {
      need(1);
      for (int b : a) act({5, b});
    } else if (name == "set") { need(2); act({33, a[0], a[1]}); }
    else if (name == "fix") { need(2); act({38, a[0], a[1]}); }
    else if (name == "num") { need(1); act({6, a[0], 1}); sym(Expr::NonTerm, "number"); range(1); }
    else if (name == "int") { need(1); act({6, a[0], 1}); sym(Expr::Term, "<INT>"); range(1); }
    else if (name == "text") { need(1); act({6, a[0], 3}); }
    else if (name == "qtext") { need(1); act({6, a[0], 3}); sym(Expr::Term, "<QS>"); }
    else if (name == "in" || name == "out") {
      need(1);
      act({30, 208});
      sym(Expr::Term, "<DS>");
      act({17, a[0], name == "in" ? 1 : 2});
    } else if (name == "outstmt") { need(1); act({30, 208}); sym(Expr::Term, "<DS>"); act({18, a[0], 2}); }
    else if (name == "list") { need(2); act({8, a[0], a[1]}); }
    else if (name == "code") { need(1); act({22, a[0]}); }
    else if (name == "lcode") { need(2); act({24, a[0], a[1]}); }
    else if (name == "item") { need(1); act({7, a[0], 1}); sym(Expr::NonTerm, "number"); range(1); }
    else if (name == "qitem") { need(1); act({7, a[0], 5}); sym(Expr::Term, "<QS>"); }
    else if (name == "per") {
      need(3);
      std::vector<int> v{31, a[0], a[1], a[2], 0};
      if (a.size() > 3) v.push_back(a[3]);
      act(v);
    } else if (name == "owner") { need(3); act({31, a[0], a[1], a[2], 1}); }
    else if (name == "total") { need(3); act({31, a[0], a[1], a[2], 2}); }
    else if (name == "mark") { need(2); act({31, a[0], a[1], -1}); }
    else if (name == "group") { need(2); act({31, a[0], a[1], -2}); }
    else if (name == "count") { need(2); act({31, a[0], a[1], -3}); }
    else if (name == "vars") { need(1); act({8, a[0], 3}); sym(Expr::NonTerm, "varlist"); }
    else if (name == "var") { need(1); act({8, a[0], 3}); sym(Expr::NonTerm, "onevar"); }
    else if (name == "names") { need(1); act({8, a[0], 9}); sym(Expr::NonTerm, "namelist"); }
    else if (name == "name") { need(1); act({8, a[0], 9}); sym(Expr::NonTerm, "onename"); }
    else if (name == "values") {
      need(1);
      act({8, a[0], 4});
      if (a.size() >= 3) act({20, a[1], a[2]});
      sym(Expr::NonTerm, "valuelist");
    } else if (name == "eff") { need(1); std::vector<int> v{39}; v.insert(v.end(), a.begin(), a.end()); act(v); }
    else if (name == "node") { need(1); act({3, a[0]}); }
    else if (name == "proc") act({2});
    else if (name == "end") act({4});
    else fail(k.file + ":" + std::to_string(k.line), "unknown shorthand @" + name);
    return seq;
  }
};

// ---------------------------------------------------------------------------
// Desugared grammar.
struct Production {
  int lhs;                 // nonterminal index
  std::vector<int> rhs;    // >0 terminal, >=kNtBase nonterminal, <0 action
  std::string file;
  int line;
};

constexpr int kNtBase = 10000;  // symbols >= this are nonterminals during compilation

std::vector<std::string> g_terminals = {
    "",  // 0 unused
    "<END>", "<NAME>", "<QS>", "<INT>", "<NBR>", "<COMPOUND>", "<FMT>", "<DATE>", "<TIME>", "<DATETIME>",
    "<MISSING>", "<VLIT>", "<CAT>", "<DS>", "<ANY>", "<RESERVED2>", "<RESERVED3>", "<RESERVED4>", "<RESERVED5>",
    "(", ")", "*", "+", ",", "-", "/", "0", "1", ":", "=", "@", ";", "[", "]", "{", "|", "}", ".", "<", ">"};
const int kFirstKeyword = static_cast<int>(g_terminals.size());
std::map<std::string, int> g_terminal_index;
std::vector<std::string> g_nonterminals;
std::map<std::string, int> g_nt_index;
std::vector<Production> g_prods;
std::vector<std::vector<int>> g_actions;  // kind, args
std::map<std::vector<int>, int> g_action_index;

int terminal(const std::string& t, const Expr& e) {
  auto it = g_terminal_index.find(t);
  if (it != g_terminal_index.end()) return it->second;
  if (t.size() > 1 && t[0] == '<') fail(e.file + ":" + std::to_string(e.line), "unknown token class " + t);
  if (!(std::isupper(static_cast<unsigned char>(t[0])) || t[0] == '_'))
    fail(e.file + ":" + std::to_string(e.line), "unknown punctuation '" + t + "'");
  g_terminals.push_back(t);
  int id = static_cast<int>(g_terminals.size()) - 1;
  g_terminal_index[t] = id;
  return id;
}

int nonterminal(const std::string& n) {
  auto it = g_nt_index.find(n);
  if (it != g_nt_index.end()) return it->second;
  g_nonterminals.push_back(n);
  int id = static_cast<int>(g_nonterminals.size()) - 1;
  g_nt_index[n] = id;
  return id;
}

int action(const std::vector<int>& a) {
  auto it = g_action_index.find(a);
  if (it != g_action_index.end()) return it->second;
  g_actions.push_back(a);
  int id = static_cast<int>(g_actions.size());  // 1-based
  g_action_index[a] = id;
  return id;
}

int g_fresh = 0;

void lower(const Expr& e, std::vector<int>& out, const std::string& owner);

// Lowers an expression that needs a nonterminal of its own.
int fresh_rule(const Expr& e, const std::string& owner) {
  std::string name = owner + "~" + std::to_string(++g_fresh);
  int nt = nonterminal(name);
  auto add = [&](const Expr* body, bool recurse) {
    Production p{nt, {}, e.file, e.line};
    if (body) lower(*body, p.rhs, owner);
    if (recurse) p.rhs.push_back(kNtBase + nt);
    g_prods.push_back(p);
  };
  if (e.kind == Expr::Alt) {
    for (auto& it : e.items) add(it.get(), false);
  } else if (e.kind == Expr::Opt) {
    if (e.items[0]->kind == Expr::Alt)
      for (auto& it : e.items[0]->items) add(it.get(), false);
    else add(e.items[0].get(), false);
    add(nullptr, false);
  } else if (e.kind == Expr::Rep) {
    if (e.items[0]->kind == Expr::Alt)
      for (auto& it : e.items[0]->items) add(it.get(), true);
    else add(e.items[0].get(), true);
    add(nullptr, false);
  }
  return nt;
}

void lower(const Expr& e, std::vector<int>& out, const std::string& owner) {
  switch (e.kind) {
    case Expr::Seq:
      for (auto& it : e.items) lower(*it, out, owner);
      break;
    case Expr::Term:
      out.push_back(terminal(e.text, e));
      break;
    case Expr::NonTerm:
      if (!g_rules.count(e.text) && e.text != "number" &&
          !(e.text.size() > 5 && e.text.compare(e.text.size() - 5, 5, "_item") == 0 &&
            g_rules.count(e.text.substr(0, e.text.size() - 5)) && g_rules[e.text.substr(0, e.text.size() - 5)].option_list))
        fail(e.file + ":" + std::to_string(e.line), "rule '" + e.text + "' is not defined");
      out.push_back(kNtBase + nonterminal(e.text));
      break;
    case Expr::Action:
      out.push_back(-action(e.args));
      break;
    case Expr::Alt:
    case Expr::Opt:
    case Expr::Rep:
      out.push_back(kNtBase + fresh_rule(e, owner));
      break;
  }
}

// ---------------------------------------------------------------------------
// Option map: per option and form, a sample text and the effects it must have.
struct Effects {
  std::set<int> flags;
  std::map<int, std::string> slots;  // slot -> description
  std::map<int, int> list_kind;
  std::map<int, std::vector<std::string>> list_items;
  int open_list = -1;
  int pending_slot = -1, pending_mode = 0;  // literal that goes to a slot
  bool pending_item = false;
  std::string text;                          // sample text
  std::vector<int> ranges;                   // last range seen
};

std::string fmt_num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.10g", v);
  return b;
}

int list_slot_kind(int k) {
  switch (k) {
    case 1: return 6;
    case 3: return 3;
    case 4: return 7;
    case 9: return 9;
    case 15: return 15;
    case 5: return 8;
    default: return 6;
  }
}

// Picks a sample number for a literal followed by range action args.
double sample_number(const std::vector<int>& range, bool integer) {
  if (range.size() >= 2) {
    if (integer) return range[0];
    return range[0] + (range[1] - range[0]) / 4.0;
  }
  if (range.size() == 1) return range[0] + (integer ? 1 : 0.5);
  return integer ? 3 : 0.25;
}

std::string join_effects(const Effects& f) {
  std::string s;
  for (int b : f.flags) s += "flag " + std::to_string(b) + "; ";
  for (auto& [slot, d] : f.slots) s += "slot " + std::to_string(slot) + " " + d + "; ";
  for (auto& [slot, k] : f.list_kind) {
    s += "slot " + std::to_string(slot) + " list " + std::to_string(list_slot_kind(k));
    if (auto li = f.list_items.find(slot); li != f.list_items.end())
      for (auto& it : li->second) s += " " + it;
    s += "; ";
  }
  if (!s.empty()) s.resize(s.size() - 2);
  return s;
}

struct Sample {
  std::string keyword;   // the option keyword as typed
  std::string text;
  std::string effects;
};

// Walks a sequence, choosing the first alternative of nested choices; the
// index vector chooses alternatives at the outermost choice points.
class SampleWalker {
 public:
  Effects f;
  bool ok = true;
  void keyword_literal(const std::string& kw) {
    if (f.pending_slot >= 0 && f.pending_mode == 3) literal(kw, "text " + kw);
  }

  void walk(const Expr& e) {
    switch (e.kind) {
      case Expr::Seq:
        for (size_t i = 0; i < e.items.size(); ++i) {
          // Number literals look ahead for the range that follows them.
          if (i + 1 < e.items.size() && e.items[i + 1]->kind == Expr::Action && e.items[i + 1]->args[0] == 20)
            next_range_.assign(e.items[i + 1]->args.begin() + 1, e.items[i + 1]->args.end());
          else if (e.items[i]->kind != Expr::Seq)
            next_range_.clear();
          walk(*e.items[i]);
        }
        break;
      case Expr::Alt:
        walk(*e.items[0]);
        break;
      case Expr::Opt:
      case Expr::Rep:
        break;  // the sample leaves optional parts out
      case Expr::Term:
        terminal_text(e.text);
        break;
      case Expr::NonTerm:
        nonterminal_text(e.text);
        break;
      case Expr::Action:
        act(e.args);
        break;
    }
  }

 private:
  std::vector<int> next_range_;
  std::vector<int> list_range_;

  void word(const std::string& w) {
    if (!f.text.empty() && f.text.back() != '(' && w != ")" && w != "=" && f.text.back() != '=') f.text += " ";
    f.text += w;
  }

  void literal(const std::string& shown, const std::string& kindtext) {
    if (f.pending_slot >= 0) {
      if (f.pending_item) {
        if (!f.list_kind.count(f.pending_slot)) f.list_kind[f.pending_slot] = f.pending_mode == 5 ? 5 : 4;
        f.list_items[f.pending_slot].push_back(shown);
      } else {
        f.slots[f.pending_slot] = kindtext;
      }
      f.pending_slot = -1;
    }
    (void)shown;
  }

  void terminal_text(std::string t) {
    if (t == "<INT>" || t == "<NBR>") {
      double v = sample_number(next_range_, t == "<INT>");
      word(fmt_num(v));
      literal(fmt_num(v), "num " + fmt_num(v));
      return;
    }
    if (t == "<QS>") { word("'abc'"); literal("abc", "text abc"); return; }
    if (t == "<NAME>") { word("x1"); literal("x1", "text X1"); return; }
    if (t == "<DS>") { word("work.sample"); return; }
    if (t == "<MISSING>") { word("."); literal(".", "missing"); return; }
    if (t == "<ANY>" || t == "<END>") { ok = false; return; }
    if (!t.empty() && t.back() == '$') t.pop_back();
    word(t);
    if (f.pending_slot >= 0 && f.pending_mode == 3) literal(t, "text " + t);
  }

  void nonterminal_text(const std::string& n) {
    if (n == "number") { terminal_text("<NBR>"); return; }
    if (n == "varlist" || n == "onevar" || n == "velem") {
      word("x1");
      if (f.open_list >= 0) f.list_items[f.open_list].push_back("1");
      return;
    }
    if (n == "namelist" || n == "onename" || n == "rangename") {
      word("nn");
      if (f.open_list >= 0) f.list_items[f.open_list].push_back("NN");
      return;
    }
    if (n == "valuelist" || n == "vitems") {
      std::string v = list_range_.empty() ? "2" : fmt_num(list_range_[0]);
      word(v);
      if (f.open_list >= 0) f.list_items[f.open_list].push_back(v);
      return;
    }
    auto it = g_rules.find(n);
    if (it == g_rules.end()) { ok = false; return; }
    walk(*it->second.body);
  }

  void act(const std::vector<int>& a) {
    switch (a[0]) {
      case 5: f.flags.insert(a[1]); break;
      case 33:
      case 38: f.slots[a[1]] = "kw " + std::to_string(a[2]); break;
      case 6: f.pending_slot = a[1]; f.pending_mode = a[2]; f.pending_item = false; break;
      case 7: f.pending_slot = a[1]; f.pending_mode = a[2]; f.pending_item = true; break;
      case 17:
      case 18: f.slots[a[1]] = "dataset"; break;
      case 20:
        list_range_.assign(a.begin() + 1, a.end());
        break;
      case 8:
        list_range_.clear();
        f.open_list = a[1];
        if (!f.list_kind.count(a[1])) f.list_kind[a[1]] = a[2];
        break;
      case 22:
        if (f.open_list >= 0) f.list_items[f.open_list].push_back("c" + std::to_string(a[1]));
        break;
      case 24:
        if (!f.list_kind.count(a[1])) f.list_kind[a[1]] = 1;
        f.list_items[a[1]].push_back("c" + std::to_string(a[2]));
        break;
      case 31:
        if (a.size() > 3 && a[3] == -3) {
          if (!f.list_kind.count(a[1])) f.list_kind[a[1]] = 1;
          f.list_items[a[1]].push_back("n1");
        } else if (a.size() <= 3 || a[3] != -1) {
          f.slots[a[1]] = "per";
        }
        break;
      default:
        break;
    }
  }
};

struct MapEntry {
  std::string block, node, context, base, option, forms, text, effects;
  int line;
};
std::vector<MapEntry> g_map;

void build_option_map() {
  for (const OptionBlock& b : g_option_blocks) {
    const RuleDef& r = g_rules[b.rule];
    // The options, with alternatives that name a rule of options replaced by
    // that rule's alternatives.
    std::vector<const Expr*> alts;
    std::function<void(const Expr*)> collect = [&](const Expr* e) {
      if (e->kind == Expr::Alt && e->text != "keywords") {
        for (auto& it : e->items) collect(it.get());
        return;
      }
      const Expr* single = e;
      if (e->kind == Expr::Seq && e->items.size() == 1) single = e->items[0].get();
      if (single->kind == Expr::NonTerm && g_rules.count(single->text)) {
        collect(g_rules[single->text].body.get());
        return;
      }
      alts.push_back(e);
    };
    collect(r.body.get());
    for (const Expr* alt : alts) {
      // The option keyword(s): the first element.
      if (alt->kind != Expr::Seq || alt->items.empty()) continue;
      size_t h = 0;
      auto only_actions = [](const Expr* e) {
        if (e->kind == Expr::Action) return true;
        if (e->kind != Expr::Seq) return false;
        for (auto& it : e->items)
          if (it->kind != Expr::Action) return false;
        return true;
      };
      while (h < alt->items.size() && only_actions(alt->items[h].get())) ++h;
      if (h >= alt->items.size()) continue;
      const Expr* head = alt->items[h].get();
      std::vector<std::string> forms;
      if (head->kind == Expr::Term) forms.push_back(head->text);
      else if (head->kind == Expr::Alt && head->text == "keywords")
        for (auto& s : head->items) forms.push_back(s->items[0]->text);
      else continue;  // raw alternative: not an option of the map
      std::string all;
      for (auto& w : forms) all += (all.empty() ? "" : "/") + w;
      // Top-level choices in the body give one sample each.
      std::vector<int> choice_points;
      for (size_t i = h + 1; i < alt->items.size(); ++i)
        if (alt->items[i]->kind == Expr::Alt && alt->items[i]->text != "keywords") choice_points.push_back(static_cast<int>(i));
      int branches = 1;
      int cp = -1;
      if (!choice_points.empty()) {
        cp = choice_points[0];
        branches = static_cast<int>(alt->items[cp]->items.size());
      }
      for (size_t fi = 0; fi < forms.size(); ++fi) {
        for (int br = 0; br < (fi == 0 ? branches : 1); ++br) {
          SampleWalker w;
          std::string kw = forms[fi];
          if (kw.back() == '$') kw.pop_back();
          w.f.text = kw;
          for (size_t i = 0; i < h; ++i) w.walk(*alt->items[i]);
          w.f.text = kw;
          w.keyword_literal(kw);
          for (size_t i = h + 1; i < alt->items.size(); ++i) {
            const Expr* it = alt->items[i].get();
            if (static_cast<int>(i) == cp) w.walk(*it->items[br]);
            else w.walk(*it);
          }
          if (!w.ok) continue;
          MapEntry m{b.rule, b.node, b.context, b.base, forms[0], all, w.f.text, join_effects(w.f), b.line};
          (void)kw;
          g_map.push_back(m);
        }
      }
    }
  }
}

// Walking element by element loses the look-ahead of a range that follows a
// literal; re-walk whole sequences instead where the head is followed by a
// plain sequence. (The walker handles ranges inside sequences.)

// ---------------------------------------------------------------------------
// LL(1) analysis.
std::vector<std::set<int>> g_first;
std::vector<std::set<int>> g_follow;
std::vector<bool> g_nullable;

void analyse() {
  size_t n = g_nonterminals.size();
  g_first.assign(n, {});
  g_follow.assign(n, {});
  g_nullable.assign(n, false);
  bool changed = true;
  auto seq_first = [&](const std::vector<int>& rhs, size_t from, std::set<int>& out) {
    for (size_t i = from; i < rhs.size(); ++i) {
      int s = rhs[i];
      if (s < 0) continue;
      if (s < kNtBase) { out.insert(s); return false; }
      out.insert(g_first[s - kNtBase].begin(), g_first[s - kNtBase].end());
      if (!g_nullable[s - kNtBase]) return false;
    }
    return true;
  };
  while (changed) {
    changed = false;
    for (auto& p : g_prods) {
      std::set<int> f;
      bool nul = seq_first(p.rhs, 0, f);
      size_t before = g_first[p.lhs].size();
      g_first[p.lhs].insert(f.begin(), f.end());
      if (g_first[p.lhs].size() != before) changed = true;
      if (nul && !g_nullable[p.lhs]) { g_nullable[p.lhs] = true; changed = true; }
    }
  }
  changed = true;
  while (changed) {
    changed = false;
    for (auto& p : g_prods) {
      for (size_t i = 0; i < p.rhs.size(); ++i) {
        int s = p.rhs[i];
        if (s < kNtBase) continue;
        int nt = s - kNtBase;
        std::set<int> f;
        bool nul = seq_first(p.rhs, i + 1, f);
        size_t before = g_follow[nt].size();
        g_follow[nt].insert(f.begin(), f.end());
        if (nul) g_follow[nt].insert(g_follow[p.lhs].begin(), g_follow[p.lhs].end());
        if (g_follow[nt].size() != before) changed = true;
      }
    }
  }
}

std::vector<std::map<int, int>> g_table;  // per nonterminal: terminal -> production
std::vector<int> g_default;               // per nonterminal: empty production or -1

std::string display_nt(int nt) { return g_nonterminals[nt]; }

bool build_table() {
  size_t n = g_nonterminals.size();
  g_table.assign(n, {});
  g_default.assign(n, -1);
  bool ok = true;
  for (size_t pi = 0; pi < g_prods.size(); ++pi) {
    const Production& p = g_prods[pi];
    std::set<int> f;
    bool nul = true;
    for (int s : p.rhs) {
      if (s < 0) continue;
      if (s < kNtBase) { f.insert(s); nul = false; break; }
      f.insert(g_first[s - kNtBase].begin(), g_first[s - kNtBase].end());
      if (!g_nullable[s - kNtBase]) { nul = false; break; }
    }
    if (nul) {
      f.insert(g_follow[p.lhs].begin(), g_follow[p.lhs].end());
      if (g_default[p.lhs] < 0) g_default[p.lhs] = static_cast<int>(pi);
    }
    for (int t : f) {
      auto [it, fresh] = g_table[p.lhs].emplace(t, static_cast<int>(pi));
      if (!fresh && it->second != static_cast<int>(pi)) {
        const Production& q = g_prods[it->second];
        std::fprintf(stderr,
                     "grammarc: LL(1) conflict in rule %s on %s: %s:%d and %s:%d both apply\n",
                     display_nt(p.lhs).c_str(), g_terminals[t].c_str(), q.file.c_str(), q.line, p.file.c_str(),
                     p.line);
        ok = false;
      }
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Bounds: every slot and flag an action names must fit the node of the
// statement it belongs to.
bool check_bounds() {
  bool ok = true;
  // Map each production to its statement by walking from each statement rule.
  std::map<int, std::vector<int>> prods_of;
  for (size_t i = 0; i < g_prods.size(); ++i) prods_of[g_prods[i].lhs].push_back(static_cast<int>(i));
  for (const StatementDecl& s : g_statements) {
    std::set<int> seen;
    std::vector<int> work{g_nt_index.at(s.rule)};
    int max_flag = 8 * 40 - 1;
    while (!work.empty()) {
      int nt = work.back();
      work.pop_back();
      if (!seen.insert(nt).second) continue;
      for (int pi : prods_of[nt]) {
        for (int sym : g_prods[pi].rhs) {
          if (sym >= kNtBase) work.push_back(sym - kNtBase);
          if (sym >= 0) continue;
          const std::vector<int>& a = g_actions[-sym - 1];
          int slot = -1, slot2 = -1;
          switch (a[0]) {
            case 6: case 7: case 8: case 17: case 18: case 24: case 33: case 38: slot = a[1]; break;
            case 31:
              slot = a[1];
              slot2 = a[2];
              if (a.size() > 3 && a[3] > slot2) slot2 = a[3];
              if (a.size() > 5 && a[5] > slot2) slot2 = a[5];
              break;
            case 5:
              if (a[1] < 0 || a[1] > max_flag) {
                std::fprintf(stderr, "grammarc: %s:%d: flag %d of %s is beyond the node's flag bytes\n",
                             g_prods[pi].file.c_str(), g_prods[pi].line, a[1], s.keyword.c_str());
                ok = false;
              }
              break;
            default: break;
          }
          for (int sl : {slot, slot2})
            if (sl >= 0 && sl > s.max_slot) {
              std::fprintf(stderr, "grammarc: %s:%d: slot %d is beyond the highest slot %d of %s\n",
                           g_prods[pi].file.c_str(), g_prods[pi].line, sl, s.max_slot, s.keyword.c_str());
              ok = false;
            }
        }
      }
    }
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Output.
void write_words(std::ostream& o, const char* type, const char* name, const std::vector<long>& v) {
  o << "extern const " << type << " " << name << "[" << std::max<size_t>(v.size(), 1) << "] = {";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i % 16 == 0) o << "\n  ";
    o << v[i] << ",";
  }
  if (v.empty()) o << "0";
  o << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_cpp, out_map;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) out_cpp = argv[++i];
    else if (a == "-m" && i + 1 < argc) out_map = argv[++i];
    else inputs.push_back(a);
  }
  if (inputs.empty() || out_cpp.empty()) {
    std::fputs("usage: grammarc -o tables.cpp [-m options.map] grammar.grm ...\n", stderr);
    return 2;
  }
  for (size_t i = 1; i < g_terminals.size(); ++i) g_terminal_index[g_terminals[i]] = static_cast<int>(i);
  std::sort(inputs.begin(), inputs.end());
  for (const std::string& f : inputs) {
    std::ifstream in(f);
    if (!in) fail(f, "cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    SourceParser(lex(f, ss.str())).parse_all();
  }
  if (!g_rules.count("start")) fail("grammar", "no rule 'start'");
  // Nonterminal 0 is the start; production 0: start' -> start <END>.
  nonterminal("$start");
  nonterminal("number");
  {
    Expr dummy;
    g_prods.push_back({0, {kNtBase + nonterminal("start"), terminal("<END>", dummy)}, "builtin", 0});
    g_prods.push_back({g_nt_index["number"], {terminal("<INT>", dummy)}, "builtin", 0});
    g_prods.push_back({g_nt_index["number"], {terminal("<NBR>", dummy)}, "builtin", 0});
  }
  for (const std::string& name : g_rule_order) {
    RuleDef& r = g_rules[name];
    int nt = nonterminal(name);
    if (r.option_list) {
      // rule := item rule | empty, where item is the alternatives.
      int item = nonterminal(name + "_item");
      auto add_alt = [&](const Expr& e) {
        Production p{item, {}, e.file, e.line};
        lower(e, p.rhs, name);
        g_prods.push_back(p);
      };
      if (r.body->kind == Expr::Alt) for (auto& it : r.body->items) add_alt(*it);
      else add_alt(*r.body);
      g_prods.push_back({nt, {kNtBase + item, kNtBase + nt}, r.file, r.line});
      g_prods.push_back({nt, {}, r.file, r.line});
      continue;
    }
    auto add_alt = [&](const Expr& e) {
      Production p{nt, {}, e.file, e.line};
      lower(e, p.rhs, name);
      g_prods.push_back(p);
    };
    if (r.body->kind == Expr::Alt) for (auto& it : r.body->items) add_alt(*it);
    else add_alt(*r.body);
  }
  analyse();
  bool ok = build_table();
  ok = check_bounds() && ok;
  for (size_t i = 0; i < g_nonterminals.size(); ++i) {
    bool has = false;
    for (auto& p : g_prods) if (p.lhs == static_cast<int>(i)) has = true;
    if (!has) { std::fprintf(stderr, "grammarc: rule %s has no productions\n", g_nonterminals[i].c_str()); ok = false; }
  }
  if (!ok) return 1;

  // Symbols: terminals 1..T, then nonterminals T+1..T+N (the start first).
  const int T = static_cast<int>(g_terminals.size()) - 1;
  const int N = static_cast<int>(g_nonterminals.size());
  const int first_nt = T + 1;
  if (first_nt + N > 32767) fail("grammar", "too many symbols for 16-bit tables");
  auto sym_code = [&](int s) -> long {
    if (s < 0) return s;
    if (s >= kNtBase) return first_nt + (s - kNtBase);
    return s;
  };
  std::vector<long> rhs, offsets, lhs;
  for (auto& p : g_prods) {
    offsets.push_back(static_cast<long>(rhs.size()));
    lhs.push_back(p.lhs);
    rhs.push_back(static_cast<long>(p.rhs.size()));
    for (auto it = p.rhs.rbegin(); it != p.rhs.rend(); ++it) rhs.push_back(sym_code(*it));
  }
  std::vector<long> parse_table, displacement, nt_index, pairs;
  for (int i = 0; i < N; ++i) {
    displacement.push_back(static_cast<long>(parse_table.size()));
    nt_index.push_back(static_cast<long>(pairs.size()));
    pairs.push_back(static_cast<long>(g_table[i].size()));
    pairs.push_back(g_default[i]);
    for (auto& [t, pi] : g_table[i]) {
      parse_table.push_back(t);
      parse_table.push_back(pi);
    }
  }
  std::vector<long> kinds, arg_index, args;
  for (auto& a : g_actions) {
    kinds.push_back(a[0]);
    if (a.size() == 1) arg_index.push_back(-1);
    else {
      arg_index.push_back(static_cast<long>(args.size()));
      args.push_back(static_cast<long>(a.size() - 1));
      for (size_t i = 1; i < a.size(); ++i) args.push_back(a[i]);
    }
  }
  std::vector<long> vocab, vocab_off, codes, classes, symbols;
  // The vocabulary names the token classes as the host knows them; the
  // first reserved class stands for any token up to the end of a statement.
  static const char* const kClassNames[] = {"",         "ENDJB",     "NAMEX",    "QS",        "INT",       "NBR",      "COMPOUND",
                                            "FMT",      "DATE",      "TIME",     "DATETIME",  "MISSING",   "VLITERAL", "CATNAME",
                                            "QORDS",    "ANY",       "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5"};
  for (int t = 1; t <= T; ++t) {
    vocab_off.push_back(static_cast<long>(vocab.size()));
    const std::string w = t <= 19 ? kClassNames[t] : g_terminals[t];
    vocab.push_back(static_cast<long>(w.size()));
    for (char c : w) vocab.push_back(static_cast<unsigned char>(c));
    codes.push_back(t);  // word i holds i + 1
    classes.push_back(t <= 19 ? 10 : (t < kFirstKeyword ? 50 : 127));
    symbols.push_back(0);
  }
  for (int i = 0; i < N; ++i) symbols.push_back(2 | (g_nullable[i] ? 1 : 0));
  if (parse_table.size() > 32767 * 2 || rhs.size() > 32767 || vocab.size() > 32767 || pairs.size() > 32767)
    fail("grammar", "tables exceed 16-bit offsets");

  std::ofstream o(out_cpp);
  o << "// Generated by grammarc from the statement grammar; do not edit.\n"
       "#include \"module/statements/grammar_tables.h\"\n\n";
  write_words(o, "int16_t", "kGrammarRhs", rhs);
  write_words(o, "int16_t", "kGrammarProductionOffsets", offsets);
  write_words(o, "int16_t", "kGrammarLeftSides", lhs);
  write_words(o, "int16_t", "kGrammarParseTable", parse_table);
  write_words(o, "int16_t", "kGrammarActionKinds", kinds);
  write_words(o, "int16_t", "kGrammarActionArgIndex", arg_index);
  write_words(o, "int16_t", "kGrammarActionArgs", args);
  write_words(o, "uint8_t", "kGrammarVocabulary", vocab);
  write_words(o, "int16_t", "kGrammarVocabularyOffsets", vocab_off);
  write_words(o, "int16_t", "kGrammarTerminalCodes", codes);
  write_words(o, "uint8_t", "kGrammarTerminalClasses", classes);
  write_words(o, "uint8_t", "kGrammarSymbols", symbols);
  write_words(o, "int16_t", "kGrammarNonterminalIndex", nt_index);
  write_words(o, "int16_t", "kGrammarPairList", pairs);
  write_words(o, "int32_t", "kGrammarDisplacements", displacement);
  o << "extern const GrammarCounts kGrammarCounts = {" << T << ", " << N << ", " << g_prods.size() << ", "
    << g_actions.size() << ", " << parse_table.size() / 2 << ", " << vocab.size() << ", " << pairs.size() << "};\n";

  if (!out_map.empty()) {
    build_option_map();
    std::ofstream m(out_map);
    m << "# block\tnode\tcontext\tbase\toption\tforms\tsample\teffects\tline\n";
    for (auto& e : g_map)
      m << e.block << "\t" << e.node << "\t" << e.context << "\t" << e.base << "\t" << e.option << "\t" << e.forms << "\t"
        << e.text << "\t" << e.effects << "\t" << e.line << "\n";
  }
  return 0;
}
