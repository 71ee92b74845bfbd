// A small JSON reader for the end-to-end tests: parses the runner's --json
// report into a tree and finds tables and cells by name.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qor_json {

struct Value {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // Member by key; a null value when absent.
  const Value& operator[](const std::string& key) const;
  const Value& operator[](size_t index) const;
  size_t size() const { return kind == kArray ? items.size() : members.size(); }
  bool is_null() const { return kind == kNull; }
};

// Parses a whole document; throws std::runtime_error with the offset on bad input.
Value parse(const std::string& text);

}  // namespace qor_json
