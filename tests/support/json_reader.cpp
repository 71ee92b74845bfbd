// The JSON reader of the end-to-end tests (see json_reader.h): nlohmann-json
// parses the document, which is then held in the tests' own small tree so
// that every test reads tables and cells the same way.
#include "tests/support/json_reader.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qor_json {

namespace {

const Value& null_value() {
  static const Value v;
  return v;
}

// Members keep the order of the document.
Value convert(const nlohmann::ordered_json& j) {
  Value v;
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::boolean:
      v.kind = Value::kBool;
      v.boolean = j.get<bool>();
      break;
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      v.kind = Value::kNumber;
      v.number = j.get<double>();
      break;
    case nlohmann::ordered_json::value_t::string:
      v.kind = Value::kString;
      v.text = j.get<std::string>();
      break;
    case nlohmann::ordered_json::value_t::array:
      v.kind = Value::kArray;
      for (const auto& item : j) v.items.push_back(convert(item));
      break;
    case nlohmann::ordered_json::value_t::object:
      v.kind = Value::kObject;
      for (const auto& [key, item] : j.items()) v.members.emplace_back(key, convert(item));
      break;
    default: break;
  }
  return v;
}

}  // namespace

const Value& Value::operator[](const std::string& key) const {
  for (const auto& [k, v] : members)
    if (k == key) return v;
  return null_value();
}

const Value& Value::operator[](size_t index) const {
  return kind == kArray && index < items.size() ? items[index] : null_value();
}

Value parse(const std::string& text) {
  try {
    return convert(nlohmann::ordered_json::parse(text));
  } catch (const nlohmann::ordered_json::parse_error& e) {
    throw std::runtime_error(std::string("JSON: ") + e.what());
  }
}

}  // namespace qor_json
