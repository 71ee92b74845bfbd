// CSV data sets and their sidecar: reading (with the checks a statistician
// needs: every problem named by file, line and column) and atomic writing.
//
// Sidecar name.csv.meta, one attribute per line, "key=value":
//   memtype=PELKAMOD        label=Data set label
//   var.X.type=num|char     var.X.length=8     var.X.format=8.3
//   var.X.label=Label of X
// Blank lines and lines starting with "#" are ignored.
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "host/data/model.h"
#include "host/files.h"
#include "host/text.h"

namespace host::data {
namespace {

using host::text::upper;
using host::text::rtrim;

// Fields keep a carriage return; only blanks and tabs are trimmed.
std::string trim(std::string_view s) { return host::text::trim(s, " \t"); }


std::string where(const std::string& path, int64_t line, int64_t column) {
  std::string s = "File " + path + ", line " + std::to_string(line);
  if (column > 0) s += ", column " + std::to_string(column);
  return s + ": ";
}

// A number as CSV fields carry it; inf and nan are texts, not numbers.
bool parse_number(std::string_view text, double* value) {
  std::string t = trim(text);
  std::string_view v = t;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || !(std::isdigit(static_cast<unsigned char>(v[0])) || v[0] == '.' || v[0] == '-')) return false;
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d)) return false;
  *value = d;
  return true;
}

// A text written as a number whose value a double cannot hold (1e400,
// 1e-400): the column stays numeric and the value is an error, rather than
// the whole column turning into text.
bool number_out_of_range(std::string_view text) {
  std::string t = trim(text);
  std::string_view v = t;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  return r.ec == std::errc::result_out_of_range && r.ptr == v.data() + v.size();
}

struct Field {
  std::string text;
  int64_t line;
  bool quoted;
};
struct Record {
  std::vector<Field> fields;
  int64_t line;
};

// Splits the text into records; false with *error at an unterminated quote.
bool split_records(const std::string& path, const std::string& text, std::vector<Record>* records,
                   std::string* error) {
  size_t i = 0, n = text.size();
  int64_t line = 1;
  while (i < n) {
    Record rec;
    rec.line = line;
    // A trailing empty line ends the file.
    bool at_line_end = false;
    while (!at_line_end) {
      Field f{"", line, false};
      int64_t column = static_cast<int64_t>(rec.fields.size()) + 1;
      if (i < n && text[i] == '"') {
        f.quoted = true;
        int64_t open_line = line;
        ++i;
        bool closed = false;
        while (i < n) {
          char c = text[i];
          if (c == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              f.text += '"';
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          if (c == '\n') ++line;
          f.text += c;
          ++i;
        }
        if (!closed) {
          *error = where(path, open_line, column) + "a quoted field is not terminated.";
          return false;
        }
        // Text after the closing quote up to the separator is not allowed.
        if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
          *error = where(path, line, column) + "unexpected text after a closing quote.";
          return false;
        }
      } else {
        while (i < n && text[i] != ',' && text[i] != '\n') {
          if (text[i] == '"') {
            *error = where(path, line, column) + "a quote inside an unquoted field.";
            return false;
          }
          f.text += text[i++];
        }
        if (!f.text.empty() && f.text.back() == '\r') f.text.pop_back();
      }
      rec.fields.push_back(std::move(f));
      if (i < n && text[i] == '\r') ++i;
      if (i >= n) {
        at_line_end = true;
      } else if (text[i] == ',') {
        ++i;
      } else if (text[i] == '\n') {
        ++i;
        ++line;
        at_line_end = true;
      }
    }
    records->push_back(std::move(rec));
  }
  return true;
}

struct SidecarVar {
  std::string type, label, format;
  int32_t length = 0;
  int64_t line = 0;
};

bool read_sidecar(const std::string& path, DataSet* ds, std::map<std::string, SidecarVar>* vars,
                  std::string* error) {
  std::string text, why;
  bool missing = false;
  if (!host::files::read_regular_file(path, &text, &why, &missing)) {
    if (missing) return true;   // no sidecar: nothing to add
    *error = "File " + path + " " + why + ".";
    return false;
  }
  std::istringstream in(text);
  std::string line;
  int64_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim(line).empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *error = where(path, number, 0) + "expected key=value.";
      return false;
    }
    std::string key = trim(std::string_view(line).substr(0, eq));
    std::string value = line.substr(eq + 1);
    std::string ukey = upper(key);
    if (ukey == "MEMTYPE") {
      ds->member_type = upper(trim(value));
    } else if (ukey == "LABEL") {
      ds->label = value;
    } else if (ukey.rfind("VAR.", 0) == 0 && ukey.find('.', 4) != std::string::npos) {
      size_t dot = ukey.rfind('.');
      std::string name = ukey.substr(4, dot - 4);
      std::string attr = ukey.substr(dot + 1);
      SidecarVar& v = (*vars)[name];
      v.line = number;
      if (attr == "TYPE") {
        v.type = upper(trim(value));
        if (v.type != "NUM" && v.type != "CHAR") {
          *error = where(path, number, 0) + "the type of " + name + " must be num or char.";
          return false;
        }
      } else if (attr == "LENGTH") {
        std::string t = trim(value);
        int32_t len = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), len);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size() || len < 1 || len > 32767) {
          *error = where(path, number, 0) + "the length of " + name + " must be a whole number from 1 to 32767.";
          return false;
        }
        v.length = len;
      } else if (attr == "FORMAT") {
        v.format = trim(value);
        Format f;
        if (!v.format.empty() && !parse_format(v.format, &f)) {
          *error = where(path, number, 0) + "\"" + v.format + "\" is not a format this host knows.";
          return false;
        }
      } else if (attr == "LABEL") {
        v.label = value;
      } else {
        *error = where(path, number, 0) + "unknown attribute \"" + key + "\".";
        return false;
      }
    } else {
      *error = where(path, number, 0) + "unknown attribute \"" + key + "\".";
      return false;
    }
  }
  return true;
}

}  // namespace

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  if (std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

bool read_csv(const std::string& path, DataSet* ds, std::string* error) {
  std::string text, why;
  if (!host::files::read_regular_file(path, &text, &why)) {
    *error = "File " + path + " " + why + ".";
    return false;
  }
  // A text file has no NUL bytes and no control characters but tab, CR, LF
  // and form feed.
  {
    int64_t line = 1, column = 1;
    for (unsigned char c : text) {
      if (c == '\n') {
        ++line;
        column = 1;
        continue;
      }
      if (c == ',') ++column;
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\f') || c == 0x7F) {
        *error = where(path, line, column) + "the file is not a text file (byte 0x" +
                 [&] { char b[4]; std::snprintf(b, sizeof b, "%02X", c); return std::string(b); }() + ").";
        return false;
      }
    }
  }
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<Record> records;
  if (!split_records(path, text, &records, error)) return false;
  if (records.empty()) {
    *error = "File " + path + " is empty: it has no header row.";
    return false;
  }
  // Header.
  const Record& header = records[0];
  std::vector<std::string> names;
  // Upper-cased names seen so far and their columns: a map keeps wide files
  // (tens of thousands of columns) linear rather than quadratic.
  std::unordered_map<std::string, size_t> seen;
  for (size_t c = 0; c < header.fields.size(); ++c) {
    std::string name = trim(header.fields[c].text);
    int64_t col = static_cast<int64_t>(c) + 1;
    if (name.empty()) {
      *error = where(path, header.line, col) + "the header has an empty variable name.";
      return false;
    }
    if (!valid_name(name)) {
      *error = where(path, header.line, col) + "\"" + name + "\" is not a valid variable name.";
      return false;
    }
    const auto [at, fresh] = seen.emplace(upper(name), c);
    if (!fresh) {
      *error = where(path, header.line, col) + "the variable name " + name + " appears twice in the header (also column " +
               std::to_string(at->second + 1) + ").";
      return false;
    }
    names.push_back(name);
  }
  std::map<std::string, SidecarVar> side;
  if (!read_sidecar(path + ".meta", ds, &side, error)) return false;
  for (const auto& [name, v] : side) {
    if (seen.count(name) == 0) {
      *error = where(path + ".meta", v.line, 0) + "variable " + name + " is not in the data set.";
      return false;
    }
  }
  const size_t ncol = names.size();
  // Blank lines: ignored at the end of the file, and elsewhere when a row has
  // more than one field (with one column a blank line is a missing value).
  auto blank = [](const Record& rec) { return rec.fields.size() == 1 && rec.fields[0].text.empty() && !rec.fields[0].quoted; };
  while (records.size() > 1 && blank(records.back())) records.pop_back();
  if (ncol > 1) {
    std::vector<Record> kept;
    kept.reserve(records.size());
    for (size_t r = 0; r < records.size(); ++r)
      if (r == 0 || !blank(records[r])) kept.push_back(std::move(records[r]));
    records = std::move(kept);
  }
  for (size_t r = 1; r < records.size(); ++r) {
    const Record& rec = records[r];
    if (rec.fields.size() != ncol) {
      // The first column beyond the shorter of the two.
      int64_t col = static_cast<int64_t>(std::min(rec.fields.size(), ncol)) + 1;
      *error = where(path, rec.line, col) + "the row has " + std::to_string(rec.fields.size()) +
               " fields; the header has " + std::to_string(ncol) + ".";
      return false;
    }
  }
  // Types, lengths, values.
  ds->variables.assign(ncol, Variable{});
  ds->rows.assign(records.size() - 1, Row(ncol));
  ds->row_lines.resize(records.size() - 1);
  for (size_t r = 1; r < records.size(); ++r) ds->row_lines[r - 1] = records[r].line;
  for (size_t c = 0; c < ncol; ++c) {
    Variable& var = ds->variables[c];
    var.name = names[c];
    auto it = side.find(upper(names[c]));
    const SidecarVar* sv = it == side.end() ? nullptr : &it->second;
    bool numeric = true;
    if (sv && sv->type == "CHAR") {
      numeric = false;
    } else if (!(sv && sv->type == "NUM")) {
      for (size_t r = 1; r < records.size() && numeric; ++r) {
        const Field& f = records[r].fields[c];
        double d;
        if (!parse_missing_token(trim(f.text), &d) && !parse_number(f.text, &d) && !number_out_of_range(f.text))
          numeric = false;
      }
    }
    var.type = numeric ? kVarNumeric : kVarCharacter;
    if (sv) {
      var.label = sv->label;
      if (!sv->format.empty()) parse_format(sv->format, &var.format);
      if (numeric && var.format.name == "$") {
        *error = where(path + ".meta", sv->line, 0) + "variable " + var.name + " is numeric but has the character format " +
                 sv->format + ".";
        return false;
      }
      if (!numeric && !var.format.name.empty() && var.format.name != "$") {
        *error = where(path + ".meta", sv->line, 0) + "variable " + var.name + " is character but has the numeric format " +
                 sv->format + ".";
        return false;
      }
    }
    int32_t longest = 1;
    for (size_t r = 1; r < records.size(); ++r) {
      const Field& f = records[r].fields[c];
      Value& v = ds->rows[r - 1][c];
      if (numeric) {
        std::string t = trim(f.text);
        // Quotes do not matter: many writers quote every field.
        if (parse_missing_token(t, &v.number)) continue;
        if (number_out_of_range(t)) {
          *error = where(path, f.line, static_cast<int64_t>(c) + 1) + "the value " + t + " of variable " + var.name +
                   " is outside the range of numbers that can be held.";
          return false;
        }
        if (!parse_number(t, &v.number)) {
          *error = where(path, f.line, static_cast<int64_t>(c) + 1) + "variable " + var.name +
                   " is declared numeric but the value \"" + f.text + "\" is not a number.";
          return false;
        }
      } else {
        v.text = rtrim(f.text);
        longest = std::max(longest, static_cast<int32_t>(v.text.size()));
      }
    }
    if (numeric) {
      var.length = 8;
    } else {
      var.length = longest;
      if (sv && sv->length > 0) {
        if (sv->length < longest) {
          for (size_t r = 1; r < records.size(); ++r)
            if (static_cast<int32_t>(ds->rows[r - 1][c].text.size()) > sv->length) {
              *error = where(path, records[r].fields[c].line, static_cast<int64_t>(c) + 1) + "the value of " + var.name +
                       " is longer than its declared length " + std::to_string(sv->length) + ".";
              return false;
            }
        }
        var.length = sv->length;
      }
    }
  }
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(path, ec);
  if (!ec) {
    auto sys = std::chrono::file_clock::to_sys(mtime);
    ds->created = std::chrono::duration<double>(sys.time_since_epoch()).count();
  }
  return true;
}

namespace {

std::string csv_field(const std::string& text) {
  std::string t = rtrim(text);
  bool quote = t.find_first_of(",\"\r\n") != std::string::npos || (!t.empty() && (t[0] == ' ' || t[0] == '\t'));
  if (!quote) return t;
  std::string q = "\"";
  for (char c : t) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

bool write_csv(const DataSet& ds, std::string* error) {
  std::string csv;
  for (size_t c = 0; c < ds.variables.size(); ++c) {
    if (c) csv += ',';
    csv += ds.variables[c].name;
  }
  csv += '\n';
  for (const Row& row : ds.rows) {
    for (size_t c = 0; c < ds.variables.size(); ++c) {
      if (c) csv += ',';
      const Variable& v = ds.variables[c];
      if (v.type == kVarNumeric) csv += number_text(row[c].number);
      else csv += csv_field(row[c].text);
    }
    csv += '\n';
  }
  std::string meta = "memtype=" + ds.member_type + "\n";
  if (!ds.label.empty()) meta += "label=" + ds.label + "\n";
  for (const Variable& v : ds.variables) {
    std::string p = "var." + v.name + ".";
    meta += p + "type=" + (v.type == kVarNumeric ? "num" : "char") + "\n";
    meta += p + "length=" + std::to_string(v.length) + "\n";
    if (v.format.present()) meta += p + "format=" + format_text(v.format) + "\n";
    if (!v.label.empty()) meta += p + "label=" + v.label + "\n";
  }
  // Both files are complete before either replaces the previous pair.
  return host::files::write_pair_atomically(ds.path, csv, ds.path + ".meta", meta, error);
}

}  // namespace host::data
