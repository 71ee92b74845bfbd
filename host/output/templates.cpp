// Templates (titles, column headers, formats, justification, hidden columns)
// read from host/output/templates/*.tpl, value formatting, and the layout
// of a block into display cells that the listing and the HTML share.
//
// Template files: lines of
//   template PATH                      starts a template
//   title TEXT                         a title line ({dyn}, {dyn?text}, {dyn?text|else})
//   nolabeltitle                       the object's label is not shown as a title
//   format FORMAT                      default format of numeric columns
//   column PATTERN [header="A|B"] [format=F] [justify=l|r|c] [span="TEXT"] [hidden] [id]
// PATTERN may end in '*'. An "id" column identifies the row: a table wider than
// the listing's line is printed in panels of columns, each repeating it. '#' starts a comment line. Adjacent visible columns
// whose span texts (after the dynamics) are equal and not empty get one
// header centred over them all.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/files.h"
#include "host/output/output.h"
#include "host/text.h"

namespace host::output {

std::optional<double> Value::as_number() const {
  if (kind == kInteger) return static_cast<double>(integer);
  if (kind == kNumber) return number;
  return std::nullopt;
}

std::string Value::as_text() const {
  switch (kind) {
    case kInteger: return std::to_string(integer);
    case kNumber: return format_value(*this, "");
    case kText: return text;
    default: return "";
  }
}

char missing_class(double v) {
  uint64_t bits = std::bit_cast<uint64_t>(v);
  if (((bits >> 52) & 0x7FF) != 0x7FF) return 0;
  unsigned code = ~static_cast<unsigned>((bits >> 40) & 0xFF) & 0xFFu;
  if (code == 0x2D || code == '_') return '_';
  if (code >= 'A' && code <= 'Z') return static_cast<char>(code);
  return '.';
}

std::string missing_text(char cls) {
  switch (cls) {
    case '_': return "";          // cells that do not apply print blank
    case 'I': return "Infty";
    case 'M': return "-Infty";
    case '.': return ".";
    default: return std::string(1, cls);
  }
}

namespace {

using host::text::trim;

// Shortest text of at most 12 characters that shows the number well.
std::string best(double v) {
  char buf[64];
  if (v == std::floor(v) && std::fabs(v) < 1e12) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
  }
  for (int p = 10; p >= 1; --p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, v);
    if (std::strlen(buf) <= 12) return buf;
  }
  return buf;
}

// The format of a column that prints in E notation when one of its values
// would not show in fixed decimals: a nonzero value that rounds to 0 (as
// R's summary prints a coefficient of -4.7e-05) or one too large for its
// digits to be read; then every value of the column is in E, so that a
// column has one format.
std::string column_format(const std::string& format, const std::vector<std::vector<Value>>& rows, size_t column) {
  if (format.size() < 3 || format[0] != 'f' || format[1] != '.' || !std::isdigit(static_cast<unsigned char>(format[2])))
    return format;
  constexpr double kLargestFixed = 1e12;
  const int decimals = std::clamp(std::atoi(format.c_str() + 2), 0, 15);
  const double smallest = 0.5 * std::pow(10.0, -decimals);
  for (const auto& row : rows) {
    if (column >= row.size() || row[column].kind != Value::kNumber) continue;
    const double x = std::fabs(row[column].number);
    if (!std::isfinite(x) || missing_class(row[column].number) != 0) continue;
    if ((x > 0 && x < smallest) || x >= kLargestFixed) return "e." + std::to_string(std::max(decimals, 1));
  }
  return format;
}

bool matches(const std::string& pattern, const std::string& name) {
  if (!pattern.empty() && pattern.back() == '*')
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == name;
}

using host::files::data_dir;

}  // namespace

std::string format_value(const Value& v, const std::string& format) {
  if (v.kind == Value::kText) return v.text;
  if (v.kind == Value::kNone) return "";
  double x = v.kind == Value::kInteger ? static_cast<double>(v.integer) : v.number;
  if (char m = missing_class(x)) return missing_text(m);
  if (std::isnan(x)) return ".";
  if (v.kind == Value::kInteger && format.empty()) return std::to_string(v.integer);
  char buf[64];
  if (format == "pvalue") {
    if (x < 0.0001) return "<.0001";
    std::snprintf(buf, sizeof buf, "%.4f", x);
    return buf;
  }
  // Odds ratios and their limits: three decimals within a bounded range,
  // so that a huge or tiny ratio does not blow the column up.
  if (format == "oddsratio") {
    if (x > 999.999) return ">999.999";
    if (x < 0.001) return "<0.001";
    std::snprintf(buf, sizeof buf, "%.3f", std::round(x * 1000) / 1000);
    return buf;
  }
  // Host format names: "w.d" shows d decimals, "Dw." significant digits.
  if (!format.empty() && std::isdigit(static_cast<unsigned char>(format[0])) && format.find('.') != std::string::npos)
    return format_value(v, "f." + std::to_string(std::atoi(format.c_str() + format.find('.') + 1)));
  if (!format.empty() && format[0] == 'D') return best(x);
  // Beyond 1e16 a double's fixed-point digits are noise (and past 1e63 they
  // no longer fit the buffer): such numbers show in E notation.
  constexpr double kFixedLimit = 1e16;
  if (format == "int") {
    std::snprintf(buf, sizeof buf, std::fabs(x) < kFixedLimit || !std::isfinite(x) ? "%.0f" : "%.4E", x);
    return buf;
  }
  if (format.size() > 2 && format[0] == 'f' && format[1] == '.' && std::isfinite(x) && std::fabs(x) >= kFixedLimit) {
    std::snprintf(buf, sizeof buf, "%.*E", std::clamp(std::atoi(format.c_str() + 2), 4, 15), x);
    return buf;
  }
  if (format.size() > 2 && (format[0] == 'f' || format[0] == 'e') && format[1] == '.') {
    int d = std::clamp(std::atoi(format.c_str() + 2), 0, 15);
    // Halves round away from zero (36.125 shows as 36.13 at two decimals).
    double scale = std::pow(10.0, d);
    if (format[0] == 'f' && std::fabs(x) * scale < 1e15) x = std::round(x * scale) / scale;
    std::snprintf(buf, sizeof buf, format[0] == 'f' ? "%.*f" : "%.*E", d, x);
    std::string s = buf;
    if (s == "-0" || (s.rfind("-0.", 0) == 0 && s.find_first_not_of("-0.") == std::string::npos)) s.erase(0, 1);
    return s;
  }
  return best(x);
}

std::vector<Template> parse_templates(const std::string& text) {
  std::vector<Template> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t sp = t.find(' ');
    std::string word = t.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : trim(t.substr(sp + 1));
    if (word == "template") {
      out.emplace_back();
      out.back().path = rest;
      continue;
    }
    if (out.empty()) continue;
    Template& tp = out.back();
    if (word == "title") tp.titles.push_back(rest);
    else if (word == "nolabeltitle") tp.no_label_title = true;
    else if (word == "format") tp.default_format = rest;
    else if (word == "column") {
      size_t p = rest.find(' ');
      std::string pattern = rest.substr(0, p);
      ColumnStyle st;
      std::string opts = p == std::string::npos ? "" : rest.substr(p + 1);
      size_t i = 0;
      while (i < opts.size()) {
        while (i < opts.size() && opts[i] == ' ') ++i;
        size_t eq = opts.find('=', i), blank = opts.find(' ', i);
        if (eq == std::string::npos || (blank != std::string::npos && blank < eq)) {
          std::string flag = opts.substr(i, blank == std::string::npos ? std::string::npos : blank - i);
          if (flag == "hidden") st.hidden = true;
          else if (flag == "id") st.id = true;
          else if (flag == "sci") st.scientific = true;
          i = blank == std::string::npos ? opts.size() : blank;
          continue;
        }
        std::string key = opts.substr(i, eq - i);
        std::string val;
        size_t j = eq + 1;
        if (j < opts.size() && opts[j] == '"') {
          size_t close = opts.find('"', j + 1);
          val = opts.substr(j + 1, close == std::string::npos ? std::string::npos : close - j - 1);
          j = close == std::string::npos ? opts.size() : close + 1;
        } else {
          size_t end = opts.find(' ', j);
          val = opts.substr(j, end == std::string::npos ? std::string::npos : end - j);
          j = end == std::string::npos ? opts.size() : end;
        }
        if (key == "header") st.header = val;
        else if (key == "format") st.format = val;
        else if (key == "justify" && !val.empty()) st.justify = val[0];
        else if (key == "span") st.span = val;
        i = j;
      }
      tp.columns.emplace_back(pattern, st);
    }
  }
  return out;
}

std::vector<std::string> read_data_files(const std::string& folder, const std::string& extension) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(data_dir() + "/" + folder, ec))
    if (e.path().extension() == extension) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> texts;
  for (const auto& f : files) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    texts.push_back(s.str());
  }
  return texts;
}

const Template* find_template(const std::string& path) {
  static std::once_flag once;
  static std::vector<Template> all;
  std::call_once(once, [] {
    for (const std::string& text : read_data_files("host/output/templates", ".tpl"))
      for (auto& t : parse_templates(text)) all.push_back(std::move(t));
  });
  for (const auto& t : all)
    if (t.path == path) return &t;
  return nullptr;
}

ColumnStyle column_style(const Template* t, const std::string& column) {
  ColumnStyle st;
  if (t) {
    st.format = t->default_format;
    for (const auto& [pattern, style] : t->columns)
      if (matches(pattern, column)) {
        ColumnStyle s = style;
        if (s.format.empty()) s.format = t->default_format;
        return s;
      }
  }
  return st;
}

std::string expand(const std::string& text, const std::map<std::string, Value>& dynamics, bool literal_values) {
  std::string out;
  // A value's bars stay bars where the text is cut into lines at '|' (a
  // response named a|b heads its column on one line).
  auto value_text = [&](const std::string& v) { return literal_values ? literal_bars(v) : v; };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') {
      out += text[i];
      continue;
    }
    size_t close = text.find('}', i);
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    std::string inner = text.substr(i + 1, close - i - 1);
    size_t q = inner.find('?');
    std::string name = inner.substr(0, q);
    // {name:FORMAT} shows a number dynamic under a format (f.4).
    std::string format;
    if (const size_t colon = name.find(':'); q == std::string::npos && colon != std::string::npos) {
      format = name.substr(colon + 1);
      name.resize(colon);
    }
    auto it = dynamics.find(name);
    if (q == std::string::npos) {
      if (it != dynamics.end()) out += value_text(format.empty() ? it->second.as_text() : format_value(it->second, format));
    } else {
      std::string choice = inner.substr(q + 1);
      size_t bar = choice.find('|');
      bool on = false;
      if (it != dynamics.end()) {
        auto n = it->second.as_number();
        on = n ? (*n != 0 && !std::isnan(*n)) : !it->second.as_text().empty();
      }
      if (on) out += choice.substr(0, bar);
      else if (bar != std::string::npos) out += choice.substr(bar + 1);
    }
    i = close;
  }
  return out;
}

std::string literal_bars(std::string_view s) {
  std::string out;
  for (char ch : s) out += ch == '|' ? std::string("||") : std::string(1, ch);
  return out;
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '|') {
      lines.back() += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '|') {
      lines.back() += '|';
      ++i;
    } else {
      lines.emplace_back();
    }
  }
  return lines;
}

namespace {

using host::text::rtrim;
using host::text::spelled_out;

}  // namespace

std::vector<std::pair<size_t, size_t>> span_groups(const std::vector<std::string>& spans) {
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t k = 0; k < spans.size();) {
    size_t end = k + 1;
    while (end < spans.size() && spans[end] == spans[k]) ++end;
    if (!spans[k].empty()) groups.emplace_back(k, end - k);
    k = end;
  }
  return groups;
}

LaidOutTable lay_out(const Block& b) {
  LaidOutTable t;
  const Template* tp = find_template(b.template_path);
  if (tp)
    for (const auto& title : tp->titles) {
      std::string line = trim(expand(title, b.dynamics));
      if (!line.empty()) t.titles.push_back(spelled_out(line));
    }
  if (t.titles.empty() && !(tp && tp->no_label_title) && !b.label.empty()) t.titles.push_back(spelled_out(b.label));

  if (b.kind == Block::kFactoid) {
    // Blocks of entries side by side: label and values of entry k of every block on row k.
    int32_t blocks = 0;
    for (const auto& e : b.entries) blocks = std::max(blocks, e.block);
    std::vector<std::vector<const FactoidEntry*>> by_block(blocks);
    size_t values = 0;
    for (const auto& e : b.entries) {
      if (e.block >= 1) by_block[e.block - 1].push_back(&e);
      values = std::max(values, e.values.size());
    }
    size_t rows = 0;
    for (const auto& v : by_block) rows = std::max(rows, v.size());
    for (int32_t k = 0; k < blocks; ++k) {
      bool any_label = false;
      size_t nvals = 0;
      for (const auto* e : by_block[k]) {
        any_label = any_label || e->has_label;
        nvals = std::max(nvals, e->values.size());
      }
      if (any_label) {
        t.header_lines.push_back({""});
        t.justify.push_back('l');
      }
      for (size_t j = 0; j < nvals; ++j) {
        t.header_lines.push_back({""});
        t.justify.push_back('l');
      }
      for (size_t r = 0; r < rows; ++r) {
        if (t.cells.size() <= r) t.cells.resize(r + 1);
        const FactoidEntry* e = r < by_block[k].size() ? by_block[k][r] : nullptr;
        if (any_label) t.cells[r].push_back(e ? spelled_out(e->label) : "");
        for (size_t j = 0; j < nvals; ++j) {
          std::string cell;
          if (e && j < e->values.size()) {
            const Value& v = e->values[j];
            std::string fmt;
            if (e->decimals >= 0 && e->decimals < 99) fmt = "f." + std::to_string(e->decimals);
            cell = spelled_out(format_value(v, fmt));
          }
          t.cells[r].push_back(cell);
        }
      }
    }
    for (auto& row : t.cells) row.resize(t.justify.size());
    t.widths.assign(t.justify.size(), 0);
    for (const auto& row : t.cells)
      for (size_t c = 0; c < row.size(); ++c) t.widths[c] = std::max<int32_t>(t.widths[c], host::text::display_width(row[c]));
    (void)values;
    return t;
  }

  // Tables: visible columns, their headers, formats and widths.
  std::vector<size_t> visible;
  std::vector<ColumnStyle> styles;
  for (size_t c = 0; c < b.columns.size(); ++c) {
    const ColumnInfo& col = b.columns[c];
    ColumnStyle st = column_style(tp, col.name);
    auto dyn = col.dynamics.find("printClass");
    if (dyn != col.dynamics.end() && dyn->second.as_number() == 0.0) st.hidden = true;
    if (col.type == 1 && !tp) st.hidden = true;  // control characters group rows; not shown
    if (col.type == 1 && tp && column_style(tp, col.name).header == std::nullopt) st.hidden = true;
    if (st.hidden) continue;
    visible.push_back(c);
    styles.push_back(st);
  }
  for (size_t k = 0; k < visible.size(); ++k) {
    const ColumnInfo& col = b.columns[visible[k]];
    std::string header = styles[k].header ? expand(*styles[k].header, b.dynamics, true)
                                          : (col.label.empty() ? col.name : col.label);
    // A heading made of a dynamic the table did not send is the label's.
    if (styles[k].header && !styles[k].header->empty() && header.empty())
      header = col.label.empty() ? col.name : col.label;
    std::vector<std::string> lines = split_lines(spelled_out(header));
    std::string span = spelled_out(trim(expand(styles[k].span, b.dynamics, true)));
    // A column with the dynamic G_Heading = 1 takes the first line of its
    // label as a heading shared with its neighbours of the same text.
    auto grouped = col.dynamics.find("G_Heading");
    if (span.empty() && !styles[k].header && lines.size() > 1 && grouped != col.dynamics.end() &&
        grouped->second.as_number() == 1.0) {
      // The line is text already cut at '|': its own bars are doubled again
      // for the span, which is cut into lines too.
      span = literal_bars(trim(lines.front()));
      lines.erase(lines.begin());
    }
    t.header_lines.push_back(std::move(lines));
    t.spans.push_back(std::move(span));
    char j = styles[k].justify;
    if (!j) j = (col.type == 3 || col.type == 5) ? 'r' : 'l';
    t.justify.push_back(j);
    t.ids.push_back(styles[k].id ? 1 : 0);
  }
  std::vector<std::string> formats(visible.size());
  for (size_t k = 0; k < visible.size(); ++k) {
    const ColumnInfo& col = b.columns[visible[k]];
    formats[k] = expand(styles[k].format, b.dynamics);
    if (formats[k].empty() && col.decimals >= 0 && col.decimals < 99) formats[k] = "f." + std::to_string(col.decimals);
    if (styles[k].scientific) formats[k] = column_format(formats[k], b.rows, visible[k]);
  }
  for (const auto& row : b.rows) {
    std::vector<std::string> cells;
    for (size_t k = 0; k < visible.size(); ++k) {
      const Value& v = visible[k] < row.size() ? row[visible[k]] : Value{};
      cells.push_back(spelled_out(v.kind == Value::kText ? rtrim(v.text) : format_value(v, formats[k])));
    }
    t.cells.push_back(std::move(cells));
  }
  // A column with no header text and no cell text (an indicator column
  // left unset) is left out rather than shown as an empty gap.
  for (size_t k = visible.size(); k-- > 0;) {
    bool empty = t.spans[k].empty();
    for (const auto& h : t.header_lines[k]) empty = empty && trim(h).empty();
    for (const auto& row : t.cells) empty = empty && trim(row[k]).empty();
    if (!empty) continue;
    visible.erase(visible.begin() + static_cast<std::ptrdiff_t>(k));
    t.header_lines.erase(t.header_lines.begin() + static_cast<std::ptrdiff_t>(k));
    t.spans.erase(t.spans.begin() + static_cast<std::ptrdiff_t>(k));
    t.justify.erase(t.justify.begin() + static_cast<std::ptrdiff_t>(k));
    t.ids.erase(t.ids.begin() + static_cast<std::ptrdiff_t>(k));
    for (auto& row : t.cells) row.erase(row.begin() + static_cast<std::ptrdiff_t>(k));
  }
  t.widths.assign(visible.size(), 0);
  for (size_t k = 0; k < visible.size(); ++k) {
    for (const auto& h : t.header_lines[k]) t.widths[k] = std::max<int32_t>(t.widths[k], host::text::display_width(h));
    for (const auto& row : t.cells) t.widths[k] = std::max<int32_t>(t.widths[k], host::text::display_width(row[k]));
  }
  // A span text wider than its columns widens them evenly.
  for (const auto& [first, count] : span_groups(t.spans)) {
    int32_t width = 2 * static_cast<int32_t>(count - 1);
    for (size_t k = first; k < first + count; ++k) width += t.widths[k];
    int32_t span_width = 0;
    for (const std::string& line : split_lines(t.spans[first]))
      span_width = std::max<int32_t>(span_width, static_cast<int32_t>(host::text::display_width(line)));
    int32_t extra = span_width - width;
    for (size_t k = first; extra > 0 && k < first + count; ++k)
      t.widths[k] += extra / static_cast<int32_t>(count) + (static_cast<int32_t>(k - first) < extra % static_cast<int32_t>(count) ? 1 : 0);
  }
  // A footnote's line breaks (a table's several footnotes sent as one
  // text) part it into lines; any other control character is spelled out.
  for (const std::string& f : b.footnotes) {
    size_t from = 0;
    for (size_t nl; (nl = f.find('\n', from)) != std::string::npos; from = nl + 1)
      t.footnotes.push_back(spelled_out(std::string_view(f).substr(from, nl - from)));
    t.footnotes.push_back(spelled_out(std::string_view(f).substr(from)));
  }
  return t;
}

}  // namespace host::output
