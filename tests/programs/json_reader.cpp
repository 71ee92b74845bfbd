// The JSON reader of the end-to-end tests (see json_reader.h).
#include "tests/programs/json_reader.h"

#include <cstdlib>
#include <stdexcept>

namespace qor_json {

namespace {

// Lookups that find nothing return this one object by reference. Being static it outlives the
// call, so a chain such as json["steps"][0]["status"] can run through absent parts and still end
// on a valid value.
const Value& null_value() {
  static const Value v;
  return v;
}

// Recursive descent over the text. `i` is the offset of the next unread character, and `s` is a
// reference, so the text must outlive the parser. Reading s[i] at the very end gives the
// terminating '\0', which matches no bracket, comma or quote, so truncated input ends in fail().
struct Parser {
  const std::string& s;
  size_t i = 0;

  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(i));
  }
  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  // Moves past the word only on a full match. On a mismatch `i` stays put, so value() can try one
  // word after another.
  bool literal(const char* word) {
    const std::string w(word);
    if (s.compare(i, w.size(), w) != 0) return false;
    i += w.size();
    return true;
  }
  std::string string() {
    if (s[i] != '"') fail("string expected");
    ++i;
    std::string out;
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i >= s.size()) fail("bad escape");
      c = s[i++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        // Turns four hex digits into one to three UTF-8 bytes: 00e9 lies below 0x800 and becomes
        // 0xC3 0xA9.
        case 'u': {
          if (i + 4 > s.size()) fail("bad \\u escape");
          const unsigned code = static_cast<unsigned>(std::strtoul(s.substr(i, 4).c_str(), nullptr, 16));
          i += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        // Covers the escaped quote, backslash and slash, which stand for themselves.
        default: out += c; break;
      }
    }
    if (i >= s.size()) fail("unterminated string");
    ++i;
    return out;
  }
  Value value() {
    space();
    if (i >= s.size()) fail("value expected");
    Value v;
    const char c = s[i];
    if (c == '{') {
      v.kind = Value::kObject;
      ++i;
      space();
      if (s[i] == '}') {
        ++i;
        return v;
      }
      for (;;) {
        space();
        std::string key = string();
        space();
        if (s[i] != ':') fail("':' expected");
        ++i;
        // Members keep their input order and a repeated key is stored again; lookup by key then
        // returns the first one.
        v.members.emplace_back(std::move(key), value());
        space();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == '}') {
          ++i;
          return v;
        }
        fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      v.kind = Value::kArray;
      ++i;
      space();
      if (s[i] == ']') {
        ++i;
        return v;
      }
      for (;;) {
        v.items.push_back(value());
        space();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == ']') {
          ++i;
          return v;
        }
        fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      v.kind = Value::kString;
      v.text = string();
      return v;
    }
    if (literal("null")) return v;
    if (literal("true") || literal("false")) {
      v.kind = Value::kBool;
      // `i` is now just past the word. "true" ends in "ue" and "false" in "se", so the last but
      // one character tells them apart.
      v.boolean = s[i - 1] == 'e' && s[i - 2] == 'u';
      return v;
    }
    char* end = nullptr;
    // strtod stops at the first character that cannot belong to a number: for "12.5," it consumes
    // four characters and leaves the comma to the caller.
    v.number = std::strtod(s.c_str() + i, &end);
    if (end == s.c_str() + i) fail("number expected");
    // Non-finite numbers may be written as bare words by some writers.
    i = static_cast<size_t>(end - s.c_str());
    v.kind = Value::kNumber;
    return v;
  }
};

}  // namespace

const Value& Value::operator[](const std::string& key) const {
  for (const auto& [k, v] : members)
    if (k == key) return v;
  return null_value();
}

const Value& Value::operator[](size_t index) const {
  return kind == kArray && index < items.size() ? items[index] : null_value();
}

// The text must hold exactly one value, with white space allowed around it: "1 2" throws
// std::runtime_error at offset 2.
Value parse(const std::string& text) {
  Parser p{text};
  Value v = p.value();
  p.space();
  if (p.i != text.size()) p.fail("trailing text");
  return v;
}

}  // namespace qor_json
