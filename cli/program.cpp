// Program reader: statements, comments and quoted strings.
#include "cli/program.h"

#include <algorithm>
#include <cctype>

namespace vrel {

// Scans the text once, moving offset, line and column together, and appends one Statement for each
// ";" that does not end a "*" comment. On failure the statements found before the error stay in
// out. data_set_names() below works on the text of one such statement and relies on comments being
// gone from it already.
bool split_statements(const std::string& p, std::vector<Statement>* out, std::string* error) {
  size_t i = 0;
  int line = 1, col = 1;
  // Every move of i goes through here, because changing i directly would leave line and col
  // behind. After a newline the next character is column 1 of the next line.
  auto advance = [&](size_t n) {
    for (size_t k = 0; k < n && i < p.size(); ++k, ++i) {
      if (p[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
  };
  auto where = [](int l, int c) { return "line " + std::to_string(l) + ", column " + std::to_string(c); };
  // A NUL byte is no character of a program (a binary or damaged file),
  // wherever it stands: inside a quoted string or a comment it would be
  // kept by one reader and end the text for another.
  if (const size_t nul = p.find('\0'); nul != std::string::npos) {
    advance(nul);
    *error = "The program has a NUL byte at " + where(line, col) + ": it is not a text file.";
    return false;
  }
  while (i < p.size()) {
    // Blanks and block comments between statements.
    if (std::isspace(static_cast<unsigned char>(p[i]))) {
      advance(1);
      continue;
    }
    if (p.compare(i, 2, "/*") == 0) {
      int l0 = line, c0 = col;
      size_t close = p.find("*/", i + 2);
      if (close == std::string::npos) {
        *error = "The comment starting at " + where(l0, c0) + " is not closed.";
        return false;
      }
      advance(close + 2 - i);
      continue;
    }
    Statement st;
    st.line = line;
    st.column = col;
    st.offset = i;
    const bool comment_statement = p[i] == '*';
    std::string text;
    bool closed = false;
    while (i < p.size()) {
      char c = p[i];
      if (!comment_statement && (c == '\'' || c == '"')) {
        int l0 = line, c0 = col;
        size_t j = i + 1;
        bool done = false;
        while (j < p.size()) {
          if (p[j] == c) {
            // Both quotes of a pair are stepped over, so 'it''s' is one string and not two.
            if (j + 1 < p.size() && p[j + 1] == c) {
              j += 2;  // doubled quote inside the string
              continue;
            }
            done = true;
            break;
          }
          ++j;
        }
        if (!done) {
          *error = "The quoted string starting at " + where(l0, c0) + " is not closed.";
          return false;
        }
        // The string is copied with its quotes and doubled quotes intact, and a ";" inside it does
        // not end the statement.
        text.append(p, i, j + 1 - i);
        advance(j + 1 - i);
        continue;
      }
      if (!comment_statement && p.compare(i, 2, "/*") == 0) {
        int l0 = line, c0 = col;
        size_t close = p.find("*/", i + 2);
        if (close == std::string::npos) {
          *error = "The comment starting at " + where(l0, c0) + " is not closed.";
          return false;
        }
        text += ' ';
        advance(close + 2 - i);
        continue;
      }
      if (c == ';') {
        advance(1);
        closed = true;
        break;
      }
      text += c;
      advance(1);
    }
    st.end = i;
    if (!closed) {
      // Trailing blanks are not a statement; anything else lacks its ";".
      size_t k = 0;
      while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
      if (k == text.size()) break;
      *error = "The statement starting at " + where(st.line, st.column) + " does not end with \";\".";
      return false;
    }
    // Dropped only after its ";" was found, so an unclosed "*" comment is still an error.
    if (comment_statement) continue;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    st.text = text;
    // The keyword stays empty when the text starts with another character, as in "%let", and for a
    // lone ";", which is still stored as a statement with empty text.
    size_t k = 0;
    while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_')) {
      st.keyword += static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
      ++k;
    }
    out->push_back(std::move(st));
  }
  return true;
}

std::vector<std::string> data_set_names(const std::string& text) {
  // The options of the procedure's statements that name a data set.
  static const char* const kOptions[] = {"DATA",  "IN",     "INEST",     "INMODEL", "INSCORE", "OUT",
                                         "OUTEST", "OUTMODEL", "OUTSCORE", "OUTDESIGN", "DESIGN", "OUTSUFF",
                                         "OUTROC", "OUTR",   "OUTDIST",   "OUTSAMPLE", "PRIOR"};
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::vector<std::string> names;
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  // Returns an empty string and leaves i alone when no letter or underscore stands at i; the
  // callers depend on this to tell that a name is absent.
  auto word = [&] {
    const size_t b = i;
    if (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_'))
      while (i < text.size() && word_char(text[i])) ++i;
    return text.substr(b, i - b);
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const size_t close = text.find(c, i + 1);
      // A doubled quote needs no case here: 'a''b' is skipped as two adjacent strings. An unclosed
      // quote skips the rest of the text.
      i = close == std::string::npos ? text.size() : close + 1;
      continue;
    }
    std::string option = word();
    if (option.empty()) {
      ++i;
      continue;
    }
    for (char& ch : option) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (std::find_if(std::begin(kOptions), std::end(kOptions), [&](const char* o) { return option == o; }) ==
        std::end(kOptions))
      continue;
    blanks();
    // word() has already moved past the option, so going on here cannot loop forever.
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    blanks();
    std::string name = word();
    // For DATA='x' no name is read and i stays at the quote, so the next pass skips the string.
    if (name.empty()) continue;
    if (i < text.size() && text[i] == '.') {
      ++i;
      const std::string member = word();
      if (member.empty()) continue;
      name += "." + member;
    }
    // Names keep their case and duplicates: "data = Lib.a out=b" gives "Lib.a" and "b".
    names.push_back(name);
  }
  return names;
}

}  // namespace vrel
