// docs/statements.md against the statement grammar: every keyword that the
// grammar accepts in a documented form (not a "$" form, and not only after
// one) is on the page under its statement, and every keyword the page lists
// there is one the grammar accepts for that statement (or, for the
// post-fitting statements, one the post-fitting bridge accepts). Keywords of the
// shared rules (00_common.grm: variable lists, value lists, YES/NO, effects)
// belong to the page's sections that name no statement.
//
// The page lists a keyword in a "## " or "### " heading, or in the first or
// third cell of a table row (the form, and its values and default); the
// description cell between them is free text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bridges/postfit/postfit.h"
#include "tests/support/host_fixture.h"

namespace {

struct Keywords {
  std::set<std::string> shown;  // reached in a documented form
  std::set<std::string> all;    // reached in any form
};

struct Grammar {
  std::map<std::string, Keywords> statements;  // by statement keyword
  Keywords common;
};

enum class Kind { Word, Open, Close, Bar, Define, End, Other };
struct Token {
  Kind kind;
  std::string text;
};

bool keyword_start(char c) { return std::isupper(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  auto skip_parens = [&] {
    if (i < s.size() && s[i] == '(') {
      while (i < s.size() && s[i] != ')') ++i;
      ++i;
    }
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"' || c == '\'') {
      const size_t end = s.find(c, i + 1);
      i = end == std::string::npos ? s.size() : end + 1;
      out.push_back({Kind::Other, ""});
    } else if (c == '<' && i + 1 < s.size() && keyword_start(s[i + 1])) {
      i = s.find('>', i) + 1;
      out.push_back({Kind::Other, ""});
    } else if (c == '!' || c == '@') {
      ++i;
      while (i < s.size() && ident_char(s[i])) ++i;
      skip_parens();
      out.push_back({Kind::Other, ""});
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == '=') {
      i += 2;
      out.push_back({Kind::Define, ""});
    } else if (ident_char(c)) {
      // KEY/ALIAS/HIDDEN$ is one word.
      const size_t start = i;
      while (i < s.size() && (ident_char(s[i]) || s[i] == '$' || (s[i] == '/' && i + 1 < s.size() && ident_char(s[i + 1]))))
        ++i;
      out.push_back({Kind::Word, s.substr(start, i - start)});
    } else {
      ++i;
      const Kind k = c == ';'                          ? Kind::End
                     : (c == '(' || c == '[' || c == '{') ? Kind::Open
                     : (c == ')' || c == ']' || c == '}') ? Kind::Close
                     : c == '|'                        ? Kind::Bar
                                                       : Kind::Other;
      out.push_back({k, ""});
    }
  }
  return out;
}

std::vector<std::string> forms(const std::string& word) {
  std::vector<std::string> v;
  std::stringstream ss(word);
  std::string f;
  while (std::getline(ss, f, '/')) v.push_back(f);
  return v;
}

bool all_hidden(const Token& t) {
  if (t.kind != Kind::Word || !keyword_start(t.text[0])) return false;
  for (const std::string& f : forms(t.text))
    if (f.back() != '$') return false;
  return true;
}

struct Rule {
  std::vector<Token> body;
  bool common = false;
};

// Keywords and rule references of body[from, to): an alternative that starts
// with a keyword typed only in "$" forms hides everything in it.
void collect(const std::vector<Token>& body, size_t from, size_t to, bool hidden, Keywords& kw,
             std::vector<std::pair<std::string, bool>>& refs) {
  size_t alt = from;
  while (alt < to) {
    size_t end = alt;
    for (int depth = 0; end < to; ++end) {
      if (body[end].kind == Kind::Open) ++depth;
      if (body[end].kind == Kind::Close) --depth;
      if (body[end].kind == Kind::Bar && depth == 0) break;
    }
    const bool h = hidden || (alt < end && all_hidden(body[alt]));
    for (size_t t = alt; t < end; ++t) {
      const Token& tok = body[t];
      if (tok.kind == Kind::Open) {
        size_t close = t + 1;
        for (int depth = 1; close < end; ++close) {
          if (body[close].kind == Kind::Open) ++depth;
          if (body[close].kind == Kind::Close && --depth == 0) break;
        }
        collect(body, t + 1, close, h, kw, refs);
        t = close;
      } else if (tok.kind == Kind::Word && keyword_start(tok.text[0])) {
        for (const std::string& f : forms(tok.text)) {
          const bool dollar = f.back() == '$';
          const std::string name = dollar ? f.substr(0, f.size() - 1) : f;
          kw.all.insert(name);
          if (!h && !dollar) kw.shown.insert(name);
        }
      } else if (tok.kind == Kind::Word) {
        refs.emplace_back(tok.text, h);
      }
    }
    alt = end + 1;
  }
}

// files: (file name, text); the file named common_file holds the shared rules.
Grammar read_grammar(const std::vector<std::pair<std::string, std::string>>& files, const std::string& common_file) {
  std::map<std::string, Rule> rules;
  std::map<std::string, std::string> statements;  // rule -> keyword
  for (const auto& [name, text] : files) {
    std::vector<Token> tokens = tokenize(text);
    std::vector<Token> current;
    for (const Token& t : tokens) {
      if (t.kind != Kind::End) {
        current.push_back(t);
        continue;
      }
      auto define = std::find_if(current.begin(), current.end(), [](const Token& x) { return x.kind == Kind::Define; });
      if (define != current.end() && current[0].kind == Kind::Word) {
        std::string rule = current[0].text;
        if ((rule == "statement" || rule == "options") && current.size() > 1) rule = current[1].text;
        if (current[0].text == "statement" && current.size() > 2) {
          std::string keyword = forms(current[2].text)[0];
          if (keyword.back() == '$') keyword.pop_back();
          statements[rule] = keyword;
        }
        rules[rule] = {std::vector<Token>(define + 1, current.end()), name == common_file};
      }
      current.clear();
    }
  }
  auto resolve = [&](std::string r) {
    if (!rules.count(r) && r.size() > 5 && r.compare(r.size() - 5, 5, "_item") == 0) r.resize(r.size() - 5);
    return r;
  };
  Grammar g;
  std::vector<std::pair<std::string, bool>> ignored;
  for (auto& [name, rule] : rules)
    if (rule.common) collect(rule.body, 0, rule.body.size(), false, g.common, ignored);
  for (const auto& [rule_name, keyword] : statements) {
    Keywords& kw = g.statements[keyword];
    std::set<std::pair<std::string, bool>> seen;
    std::vector<std::pair<std::string, bool>> work{{rule_name, false}};
    while (!work.empty()) {
      auto [r, hidden] = work.back();
      work.pop_back();
      r = resolve(r);
      auto it = rules.find(r);
      if (it == rules.end() || it->second.common || !seen.insert({r, hidden}).second) continue;
      collect(it->second.body, 0, it->second.body.size(), hidden, kw, work);
    }
  }
  return g;
}

// Keywords in the backtick spans of a piece of the page.
void add_keywords(const std::string& text, std::set<std::string>& out) {
  size_t i = 0;
  while ((i = text.find('`', i)) != std::string::npos) {
    const size_t end = text.find('`', i + 1);
    if (end == std::string::npos) break;
    const std::string span = text.substr(i + 1, end - i - 1);
    for (size_t k = 0; k < span.size();) {
      if (!ident_char(span[k])) {
        ++k;
        continue;
      }
      const size_t start = k;
      while (k < span.size() && ident_char(span[k])) ++k;
      const std::string word = span.substr(start, k - start);
      if (keyword_start(word[0]) &&
          std::none_of(word.begin(), word.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); }))
        out.insert(word);
    }
    i = end + 1;
  }
}

// The page's keywords by section: a statement keyword, or "" for the sections
// that name no statement. Text before the first "## " heading is not read.
std::map<std::string, std::set<std::string>> read_page(const std::string& page, const Grammar& g) {
  std::map<std::string, std::set<std::string>> out;
  std::set<std::string>* section = nullptr;
  std::stringstream in(page);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      std::set<std::string> words;
      add_keywords(line, words);
      std::string key;
      for (const std::string& w : words)
        if (g.statements.count(w)) key = w;
      section = &out[key];
      section->insert(words.begin(), words.end());
    } else if (section && line.rfind("### ", 0) == 0) {
      add_keywords(line, *section);
    } else if (section && line.rfind("|", 0) == 0) {
      std::vector<std::string> cells;
      std::string cell;
      for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|' && line[i - 1] != '\\') {
          cells.push_back(cell);
          cell.clear();
        } else {
          cell += line[i];
        }
      }
      if (!cells.empty()) add_keywords(cells[0], *section);
      if (cells.size() > 2) add_keywords(cells[2], *section);
    }
  }
  return out;
}

std::string join(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& w : s) out += " " + w;
  return out;
}

// One line per section whose keywords differ from the grammar's.
std::vector<std::string> compare(const Grammar& g, const std::map<std::string, std::set<std::string>>& page) {
  std::vector<std::string> problems;
  std::set<std::string> everything = g.common.all;
  for (const auto& [k, kw] : g.statements) everything.insert(kw.all.begin(), kw.all.end());
  auto check = [&](const std::string& title, const Keywords& kw, const std::set<std::string>& allowed) {
    static const std::set<std::string> none;
    auto it = page.find(title == "common" ? "" : title);
    const std::set<std::string>& listed = it == page.end() ? none : it->second;
    std::set<std::string> missing, extra;
    std::set_difference(kw.shown.begin(), kw.shown.end(), listed.begin(), listed.end(), std::inserter(missing, missing.end()));
    std::set_difference(listed.begin(), listed.end(), allowed.begin(), allowed.end(), std::inserter(extra, extra.end()));
    if (!missing.empty()) problems.push_back(title + ": not on the page:" + join(missing));
    if (!extra.empty()) problems.push_back(title + ": not in the grammar:" + join(extra));
  };
  for (const auto& [keyword, kw] : g.statements) {
    std::set<std::string> allowed = kw.all;
    allowed.insert(g.common.all.begin(), g.common.all.end());
    // The grammar reads anything after the slash of the post-fitting
    // statements; the bridge decides which options run.
    const std::vector<std::string>& bridge = postfit::accepted_options(keyword);
    allowed.insert(bridge.begin(), bridge.end());
    check(keyword, kw, allowed);
  }
  check("common", g.common, everything);
  return problems;
}

std::string join_lines(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += s + "\n";
  return out;
}

TEST(StatementReference, ListsEveryKeywordOfTheGrammarAndNoOther) {
  const std::filesystem::path source(QOR_SOURCE_DIR);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(source / "module" / "statements" / "grammar"))
    if (entry.path().extension() == ".grm")
      files.emplace_back(entry.path().filename().string(), qor_test::read_file(entry.path().string()));
  ASSERT_GE(files.size(), 2u);
  const Grammar g = read_grammar(files, "00_common.grm");
  ASSERT_TRUE(g.statements.count("MODEL") && g.statements.at("MODEL").shown.count("SELECTION"));
  const std::string page = qor_test::read_file((source / "docs" / "statements.md").string());
  ASSERT_FALSE(page.empty());
  const std::vector<std::string> problems = compare(g, read_page(page, g));
  EXPECT_TRUE(problems.empty()) << join_lines(problems);
}

// The comparison on a small grammar: a keyword missing from the page or
// unknown to the grammar is reported; keywords typed only in "$" forms, or
// only after one, need not be listed.
TEST(StatementReference, ComparisonReportsMissingAndUnknownKeywords) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"00_common.grm", "start := PROC procstmt { stmt } ;\nyes := YES | NO$ ;\n"},
      {"01.grm",
       "statement procstmt PELKANOR max 9 := PELKANOR opts ';' ;\n"
       "options opts node PELKANOR := ALPHA '=' @num(1,0,1) | OLD$ '=' ( RED | BLUE ) | KEEP/KEPT$ [ '(' sub ')' ] ;\n"
       "sub := DEEP | SHALLOW$ ;\n"
       "statement hid_stmt SECRET$ max 2 := SECRET$ VALUE ';' ;\n"}};
  const Grammar g = read_grammar(files, "00_common.grm");
  const std::string common = "## Lists\n| `PROC`, `YES` | x | |\n";
  struct Case {
    const char* name;
    std::string page;
    std::string problems;
  };
  const Case cases[] = {
      {"complete", common + "## `PROC PELKANOR`\n| `ALPHA=` | level | number, `0.05` |\n| `KEEP` | keeps | `DEEP` |\n", ""},
      {"hidden forms may be listed apart",
       common + "## `PROC PELKANOR`\n| `ALPHA=` `KEEP(DEEP)` | | |\n### Accepted but undocumented\n| `OLD=` | | `RED` |\n", ""},
      {"a keyword missing", common + "## `PROC PELKANOR`\n| `ALPHA=` | no `KEEP` here |  |\n",
       "PELKANOR: not on the page: DEEP KEEP\n"},
      {"a keyword the grammar lacks", common + "## `PROC PELKANOR`\n| `ALPHA=`, `KEEP`, `DEEP`, `BETA=` | | |\n",
       "PELKANOR: not in the grammar: BETA\n"},
      {"the shared rules", "## `PROC PELKANOR`\n| `ALPHA=`, `KEEP`, `DEEP`, `ON` | | |\n",
       "PELKANOR: not in the grammar: ON\ncommon: not on the page: PROC YES\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_lines(compare(g, read_page(c.page, g))), c.problems) << c.name;
}

}  // namespace
