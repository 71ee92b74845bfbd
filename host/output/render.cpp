// Renderers of emitted blocks: the fixed-width listing (titles centred over
// aligned columns, BY-group lines, notes), the self-contained HTML page and
// the JSON form of a block (raw values; missing values as null or
// {"missing": "A"}), built with nlohmann-json.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/output/output.h"

#include "host/log/log.h"

#include <nlohmann/json.hpp>
#include "host/text.h"

namespace host::output {
namespace {

std::string centred(const std::string& s, int32_t width) {
  int32_t pad = std::max<int32_t>(0, (width - static_cast<int32_t>(host::text::display_width(s))) / 2);
  return std::string(pad, ' ') + s;
}

std::string fit(const std::string& s, int32_t width, char justify) {
  int32_t n = static_cast<int32_t>(host::text::display_width(s));
  if (n >= width) return s;
  int32_t gap = width - n;
  if (justify == 'r') return std::string(gap, ' ') + s;
  if (justify == 'c') return std::string(gap / 2, ' ') + s + std::string(gap - gap / 2, ' ');
  return s + std::string(gap, ' ');
}

using host::text::rtrim;

// The longest start of a text that takes at most the width (a spanning
// header over the part of its columns that one panel holds).
std::string cut(const std::string& s, int32_t width) {
  if (static_cast<int32_t>(host::text::display_width(s)) <= width) return s;
  size_t end = 0;
  for (size_t i = 1; i <= s.size(); ++i) {
    if (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (static_cast<int32_t>(host::text::display_width(std::string_view(s).substr(0, i))) > width) break;
    end = i;
  }
  return s.substr(0, end);
}

// The text with its control characters spelled out but its line breaks
// kept (a note of several paragraphs).
std::string spelled_out_keeping_lines(std::string_view text) {
  std::string out;
  for (const std::string_view line : host::text::lines_of(text))
    out += (out.empty() ? "" : "\n") + host::text::spelled_out(line);
  return out;
}

std::vector<std::string> fold(std::string_view s, int32_t width);

// Splits a long text into lines of at most the width, each paragraph (the
// text's own line breaks) folded as a table cell is: at blanks, by the
// characters' display width, a word longer than the line cut between whole
// characters.
std::vector<std::string> wrap(const std::string& text, int32_t width) {
  std::vector<std::string> lines;
  std::vector<std::string_view> paras = host::text::lines_of(text);
  if (paras.back().empty()) paras.pop_back();  // a closing line break adds no line
  for (const std::string_view para : paras)
    for (std::string& line : fold(para, width)) lines.push_back(std::move(line));
  return lines;
}

// The parts of an equation that a line break may come between: the left
// side with its "=", then each term of the right side with its sign.
std::vector<std::string> equation_parts(const Equation& e) {
  auto num = [](double c) { return format_value(Value::of_number(c), ""); };
  // A coefficient that reads as 1 once formatted (a sweep gives
  // 0.99999999...) is left out, as an exact 1 is.
  const std::string left = num(e.left.coefficient);
  std::vector<std::string> parts{(e.left.coefficient != 0 && left != "1" ? left + " * " : "") + e.left.name + " ="};
  for (const auto& t : e.right) {
    double c = t.coefficient;
    const std::string a = num(std::fabs(c));
    const std::string term = a == "1" ? t.name : a + " * " + t.name;
    if (parts.size() == 1) parts.push_back(c < 0 ? "-" + term : term);
    else parts.push_back((c < 0 ? "- " : "+ ") + term);
  }
  if (parts.size() == 1) parts.push_back("0");
  return parts;
}

std::string equation_text(const Equation& e) {
  std::string s;
  for (const std::string& part : equation_parts(e)) s += (s.empty() ? "" : " ") + part;
  return s;
}


// A text for the page: spelled out as on the listing (valid UTF-8, no
// character that starts a line), markup characters escaped.
std::string html_escape(const std::string& s) {
  std::string o;
  for (char c : host::text::spelled_out(s)) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else if (c == '"') o += "&quot;";
    else o += c;
  }
  return o;
}

// A note's lines for the page, each escaped, parted by line breaks.
std::string html_lines(const std::string& text) {
  std::string out;
  for (const std::string_view line : host::text::lines_of(text))
    out += (out.empty() ? "" : "<br>") + html_escape(std::string(line));
  return out;
}

// A cell's text for the page: the blanks that align its parts in the
// listing's fixed-width font read as ragged gaps in a proportional one, so
// each run of them between words becomes one blank and trailing ones go;
// leading blanks (an indented row) stay.
std::string single_spaced(const std::string& s) {
  const size_t first = s.find_first_not_of(' '), last = s.find_last_not_of(' ');
  if (first == std::string::npos) return s;
  std::string o = s.substr(0, first + 1);
  for (size_t i = first + 1; i <= last; ++i)
    if (s[i] != ' ' || s[i - 1] != ' ') o += s[i];
  return o;
}

const char* type_name(int32_t type) {
  switch (type) {
    case 3: return "integer";
    case 5: return "number";
    default: return "char";
  }
}

// The header lines and rows of a laid-out table, centred in the line.
std::string render_columns(const LaidOutTable& t, int32_t line_size) {
  std::string out;
  int32_t width = 0;
  for (size_t c = 0; c < t.widths.size(); ++c) width += t.widths[c] + (c ? 2 : 0);
  int32_t indent = std::max<int32_t>(1, (line_size - width) / 2);
  std::string pad(static_cast<size_t>(indent), ' ');
  size_t header_rows = 0;
  bool any_header = false;
  for (const auto& h : t.header_lines) {
    header_rows = std::max(header_rows, h.size());
    for (const auto& line : h) any_header = any_header || !line.empty();
  }
  // A spanning header takes two rows (its text and a rule of dashes) above
  // the headers of its columns; every header block sits at the bottom, next
  // to the first row.
  auto groups = span_groups(t.spans);
  for (const auto& [first, count] : groups) {
    size_t tallest = 0;
    for (size_t c = first; c < first + count; ++c) tallest = std::max(tallest, t.header_lines[c].size());
    header_rows = std::max(header_rows, tallest + split_lines(t.spans[first]).size() + 1);
    any_header = true;
  }
  if (any_header) {
    // Each header line is built as a row is: one piece per column, each as
    // wide as its column in display characters, joined by two blanks; a
    // spanning header's text or rule is one piece over its columns and the
    // blanks between them.
    const size_t n = t.widths.size();
    std::vector<std::vector<std::string>> pieces(header_rows, std::vector<std::string>(n));
    std::vector<std::vector<size_t>> spanned(header_rows, std::vector<size_t>(n, 1));
    for (size_t c = 0; c < n; ++c) {
      const auto& h = t.header_lines[c];
      const size_t off = header_rows - h.size();
      for (size_t r = 0; r < header_rows; ++r)
        pieces[r][c] = r < off ? std::string(static_cast<size_t>(t.widths[c]), ' ')
                               : fit(h[r - off], t.widths[c], t.justify[c] == 'r' ? 'r' : 'l');
    }
    for (const auto& group : groups) {
      const size_t first = group.first, count = group.second;
      size_t last = first + count - 1, tallest = 0;
      int32_t span_width = 2 * static_cast<int32_t>(count - 1);
      for (size_t c = first; c <= last; ++c) {
        tallest = std::max(tallest, t.header_lines[c].size());
        span_width += t.widths[c];
      }
      const size_t rule = header_rows - tallest - 1;
      const std::vector<std::string> span_lines = split_lines(t.spans[first]);
      auto place = [&](size_t r, std::string text) {
        pieces[r][first] = std::move(text);
        spanned[r][first] = count;
      };
      for (size_t l = 0; l < span_lines.size(); ++l)
        place(rule - span_lines.size() + l, fit(cut(span_lines[l], span_width), span_width, 'c'));
      place(rule, std::string(static_cast<size_t>(span_width), '-'));
    }
    for (size_t r = 0; r < header_rows; ++r) {
      std::string line;
      for (size_t c = 0; c < n; c += spanned[r][c]) line += (c ? "  " : "") + pieces[r][c];
      out += rtrim(pad + line) + "\n";
    }
    out += "\n";
  }
  for (const auto& row : t.cells) {
    std::string line;
    for (size_t c = 0; c < t.widths.size(); ++c) line += (c ? "  " : "") + fit(row[c], t.widths[c], t.justify[c]);
    out += rtrim(pad + line) + "\n";
  }
  return out;
}

// The visible columns of a table (titles and footnotes aside).
LaidOutTable select_columns(const LaidOutTable& t, const std::vector<size_t>& columns) {
  LaidOutTable s;
  for (size_t c : columns) {
    s.header_lines.push_back(t.header_lines[c]);
    s.spans.push_back(c < t.spans.size() ? t.spans[c] : std::string());  // key/value tables have none
    s.justify.push_back(t.justify[c]);
    s.widths.push_back(t.widths[c]);
    s.ids.push_back(c < t.ids.size() ? t.ids[c] : 0);
  }
  s.cells.reserve(t.cells.size());
  for (const auto& row : t.cells) {
    std::vector<std::string> cells;
    cells.reserve(columns.size());
    for (size_t c : columns) cells.push_back(row[c]);
    s.cells.push_back(std::move(cells));
  }
  return s;
}

// Bytes of the character that starts at i, as display_width counts
// characters: a well-formed UTF-8 sequence, else one byte (Latin-1).
size_t character_bytes(std::string_view s, size_t i) {
  const size_t n = host::text::utf8_sequence_length(s, i);
  return n == 0 ? 1 : n;
}

// Bytes of the unit that starts at i, which a fold keeps on one line: an
// escape that spells out a character (\x85, \u2028, \n), else one character.
size_t unit_bytes(std::string_view s, size_t i) {
  if (s[i] == '\\' && i + 1 < s.size()) {
    auto hex = [&](size_t k) { return k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k])); };
    const char e = s[i + 1];
    if (e == 'x' && hex(i + 2) && hex(i + 3)) return 4;
    if (e == 'u' && hex(i + 2) && hex(i + 3) && hex(i + 4) && hex(i + 5)) return 6;
    if (e == 'r' || e == 'n' || e == 't') return 2;
  }
  return character_bytes(s, i);
}

// A text folded over lines of at most the width: each line ends at its
// last blank that fits, or (a word longer than the line) after as many
// whole characters as fit, an escape that spells out a character kept
// whole; blanks at the fold go. Nothing of the text is lost.
std::vector<std::string> fold(std::string_view s, int32_t width) {
  const auto w = static_cast<size_t>(std::max<int32_t>(width, 1));
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < s.size()) {
    size_t end = i, chars = 0, last_blank = std::string_view::npos;
    while (end < s.size() && chars < w) {
      if (s[end] == ' ') last_blank = end;
      // An escape is one unit: it goes whole onto the line, or (the line's
      // first unit) takes the line even when wider than it.
      const size_t bytes = unit_bytes(s, end);
      const size_t unit_chars = bytes > 1 && s[end] == '\\' ? bytes : host::text::display_width(s.substr(end, bytes));
      if (chars > 0 && chars + unit_chars > w) break;
      end += bytes;
      chars += unit_chars;
    }
    if (end < s.size() && s[end] == ' ') last_blank = end;
    const size_t stop = end >= s.size() || last_blank == std::string_view::npos || last_blank == i ? end : last_blank;
    lines.push_back(rtrim(s.substr(i, stop - i)));
    i = stop;
    while (i < s.size() && s[i] == ' ') ++i;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// A text centred in the line; one wider than the line is wrapped first,
// as a note is, and each of its lines centred.
std::string centred_lines(const std::string& text, int32_t line_size) {
  if (static_cast<int32_t>(host::text::display_width(text)) <= line_size) return centred(text, line_size) + "\n";
  std::string out;
  for (const std::string& line : wrap(text, line_size - 2)) out += centred(line, line_size) + "\n";
  return out;
}

// One panel of a table's listing: its columns, and the width of each (an
// identifying column narrower than its texts folds them over lines).
struct ListingPanel {
  std::vector<size_t> columns;
  std::vector<int32_t> widths;
};

// Panels of columns for a table wider than the line: one panel holding every
// column when it fits. The identifying columns are those the template marks,
// else the leading text (left-justified) columns (the first alone in a
// table of texts only). They lead every panel
// whenever they leave room beside them for the widest other column; the
// other columns follow in order, as many as fit, a run of columns under one
// spanning header kept together where a panel holds it. When the
// identifying columns are too wide for that, and one of them is a number
// (Case Number), the first panel holds them all, their texts folded over
// lines to fit the line, and the later panels repeat that number; else
// their texts are folded to half the line (more where every other column
// then fits beside them, less where the widest other column needs it) in
// every panel (below ten characters each where several of them need it to
// keep every line within the line). A label is never cut. A column whose
// header is wider than the room beside the leading columns has its header
// folded (not below its values' width or ten characters); a text column
// whose values are wider than that room has its values folded too (not
// below half the line), so that no line is longer than the line.
std::vector<ListingPanel> listing_panels(const LaidOutTable& t, int32_t line_size) {
  const size_t n = t.widths.size();
  auto width_of = [](const std::vector<int32_t>& widths) {
    int32_t w = 0;
    for (size_t k = 0; k < widths.size(); ++k) w += widths[k] + (k ? 2 : 0);
    return w;
  };
  auto widths_of = [&](const std::vector<size_t>& cols) {
    std::vector<int32_t> w;
    for (size_t c : cols) w.push_back(t.widths[c]);
    return w;
  };
  std::vector<size_t> all(n);
  for (size_t c = 0; c < n; ++c) all[c] = c;
  // One blank leads every line of a table.
  const int32_t room = line_size - 1;
  if (n == 0 || width_of(t.widths) <= room) return {{all, t.widths}};
  std::vector<size_t> ids;
  for (size_t c = 0; c < n; ++c)
    if (c < t.ids.size() && t.ids[c]) ids.push_back(c);
  if (ids.empty())
    for (size_t c = 0; c < n && t.justify[c] == 'l'; ++c) ids.push_back(c);
  // A table of texts only (a key and its value) is identified by its first.
  if (ids.size() == n) ids.resize(1);
  // The other columns, and the narrowest each can be: a header wider than
  // its cells folds over lines (down to ten characters) in a panel too
  // narrow for it.
  std::vector<size_t> others;
  std::vector<int32_t> narrowest(n, 0);
  int32_t widest_other = 0;
  for (size_t c = 0; c < n; ++c)
    if (std::find(ids.begin(), ids.end(), c) == ids.end()) {
      others.push_back(c);
      int32_t cells = 0;
      for (const auto& row : t.cells) cells = std::max<int32_t>(cells, host::text::display_width(row[c]));
      // A text column's values fold too: down to half the line.
      if (t.justify[c] != 'r') cells = std::min(cells, std::max<int32_t>(10, room / 2));
      narrowest[c] = std::max(cells, std::min<int32_t>(10, t.widths[c]));
      widest_other = std::max(widest_other, narrowest[c]);
    }
  // The identifying columns' widths within a budget: the text columns
  // wider than a common level are narrowed to it (none below ten
  // characters, or its own width), the highest level that fits. When even
  // ten characters each are too many, they are narrowed below ten, as far
  // as the budget needs.
  auto folded_to = [&](int32_t budget) {
    auto at_level = [&](int32_t level, int32_t floor) {
      std::vector<int32_t> w = widths_of(ids);
      for (size_t k = 0; k < w.size(); ++k)
        if (t.justify[ids[k]] != 'r') w[k] = std::max(std::min(floor, w[k]), std::min(w[k], level));
      return w;
    };
    int32_t floor = 10;
    while (floor > 1 && width_of(at_level(0, floor)) > budget) --floor;
    int32_t lo = 0, hi = width_of(widths_of(ids));
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo + 1) / 2;
      if (width_of(at_level(mid, floor)) <= budget) lo = mid;
      else hi = mid - 1;
    }
    return at_level(lo, floor);
  };
  // The columns that lead the first panel and those that lead the others.
  std::vector<size_t> first_lead = ids, lead = ids;
  std::vector<int32_t> first_widths = widths_of(ids), lead_widths = first_widths;
  if (!ids.empty() && width_of(first_widths) + 2 + widest_other > room) {
    std::vector<size_t> numbers;
    for (size_t c : ids)
      if (t.justify[c] == 'r') numbers.push_back(c);
    if (!numbers.empty() && numbers.size() < ids.size() && width_of(widths_of(numbers)) + 2 + widest_other <= room) {
      first_widths = folded_to(room);
      lead = numbers;
      lead_widths = widths_of(numbers);
    } else {
      // Half the line, or more where every other column then fits beside;
      // all the room beside the widest other column where they need it to
      // keep ten characters each.
      const int32_t beside_all = room - 2 - width_of(widths_of(others));
      int32_t budget = std::min(std::max(room / 2, beside_all), room - 2 - widest_other);
      std::vector<int32_t> least = widths_of(ids);
      for (size_t k = 0; k < ids.size(); ++k)
        if (t.justify[ids[k]] != 'r') least[k] = std::min(10, least[k]);
      if (width_of(least) > budget) budget = room - 2 - widest_other;
      first_widths = folded_to(std::max(0, budget));
      lead_widths = first_widths;
    }
  }
  // Runs of adjacent other columns under one spanning header.
  std::vector<std::vector<size_t>> runs;
  for (size_t k = 0; k < others.size(); ++k) {
    const size_t c = others[k];
    const bool joins = !runs.empty() && runs.back().back() + 1 == c && c < t.spans.size() && !t.spans[c].empty() &&
                       t.spans[c] == t.spans[runs.back().back()];
    if (joins) runs.back().push_back(c);
    else runs.push_back({c});
  }
  std::vector<ListingPanel> panels;
  ListingPanel panel{first_lead, first_widths};
  size_t own = 0;  // columns of the panel beyond the leading ones
  // The first panel of folded identifying columns is printed even when no
  // other column fits beside them.
  const bool first_of_its_own = first_lead != lead || first_widths != lead_widths;
  auto add = [&](const std::vector<size_t>& cols) {
    ListingPanel wider = panel;
    for (size_t c : cols) wider.columns.push_back(c), wider.widths.push_back(t.widths[c]);
    // A column alone beside the leading ones takes the room there is (and
    // more only when its values need it); the first panel of folded
    // identifying columns takes only columns that fit.
    const bool alone = own == 0 && cols.size() == 1 && !(panels.empty() && first_of_its_own);
    if (width_of(wider.widths) > room && alone)
      wider.widths.back() = std::min(t.widths[cols[0]], std::max(narrowest[cols[0]], room - 2 - width_of(panel.widths)));
    if (width_of(wider.widths) > room && !alone) return false;
    panel = std::move(wider);
    own += cols.size();
    return true;
  };
  auto next_panel = [&] {
    if (own > 0 || (panels.empty() && first_of_its_own)) panels.push_back(std::move(panel));
    panel = ListingPanel{lead, lead_widths};
    own = 0;
  };
  for (const auto& run : runs) {
    if (add(run)) continue;
    next_panel();
    if (add(run)) continue;
    // A run of columns under one header that no panel holds whole is dealt
    // out column by column.
    for (size_t c : run)
      if (!add({c})) {
        next_panel();
        add({c});
      }
  }
  if (own > 0 || panels.empty()) panels.push_back(std::move(panel));
  return panels;
}

// The table of one panel: its columns at the panel's widths, a folded
// column's texts (and header) over as many lines as they need, the other
// cells of the row on its first line; a spanning header that the panel's
// part of its columns cannot hold whole is left off.
LaidOutTable panel_table(const LaidOutTable& t, const ListingPanel& p) {
  LaidOutTable s = select_columns(t, p.columns);
  std::vector<size_t> folded;
  for (size_t k = 0; k < p.columns.size(); ++k)
    if (p.widths[k] < s.widths[k]) {
      folded.push_back(k);
      s.widths[k] = p.widths[k];
      std::vector<std::string> header;
      for (const std::string& line : s.header_lines[k])
        for (std::string& part : fold(line, p.widths[k])) header.push_back(std::move(part));
      s.header_lines[k] = std::move(header);
    }
  if (!folded.empty()) {
    std::vector<std::vector<std::string>> cells;
    for (auto& row : s.cells) {
      std::vector<std::vector<std::string>> parts(row.size());
      size_t lines = 1;
      for (size_t k : folded) {
        parts[k] = fold(row[k], s.widths[k]);
        lines = std::max(lines, parts[k].size());
      }
      for (size_t l = 0; l < lines; ++l) {
        std::vector<std::string> line(row.size());
        for (size_t k = 0; k < row.size(); ++k)
          if (std::find(folded.begin(), folded.end(), k) != folded.end()) line[k] = l < parts[k].size() ? parts[k][l] : "";
          else if (l == 0) line[k] = std::move(row[k]);
        cells.push_back(std::move(line));
      }
    }
    s.cells = std::move(cells);
  }
  for (const auto& [first, count] : span_groups(s.spans)) {
    int32_t width = 2 * static_cast<int32_t>(count - 1);
    for (size_t k = first; k < first + count; ++k) width += s.widths[k];
    bool whole = true;
    for (const std::string& line : split_lines(s.spans[first]))
      whole = whole && static_cast<int32_t>(host::text::display_width(line)) <= width;
    if (!whole)
      for (size_t k = first; k < first + count; ++k) s.spans[k].clear();
  }
  return s;
}

}  // namespace


std::string render_by_line(const ByGroup& by, int32_t line_size) {
  std::string text;
  for (const auto& v : by) text += (text.empty() ? "" : " ") + v.name + "=" + v.formatted;
  // A text too long for the line with two dashes at each end is folded,
  // each of its lines framed by dashes.
  std::string out;
  for (const std::string& part : fold(host::text::spelled_out(text), line_size - 6)) {
    const int32_t dashes = std::max<int32_t>(4, line_size - static_cast<int32_t>(host::text::display_width(part)) - 2);
    out += std::string(dashes / 2, '-') + " " + part + " " + std::string(dashes - dashes / 2, '-') + "\n";
  }
  return out + "\n";
}

std::vector<std::string> listing_lines(std::string_view text, int32_t line_size) {
  std::vector<std::string> lines;
  for (const std::string_view line : host::text::lines_of(text)) {
    const std::string shown = host::text::spelled_out(line);
    if (static_cast<int32_t>(host::text::display_width(shown)) <= line_size) lines.push_back(shown);
    else
      for (std::string& part : fold(shown, line_size)) lines.push_back(std::move(part));
  }
  return lines;
}

std::string render_listing(const Block& b, int32_t line_size) {
  std::string out;
  switch (b.kind) {
    case Block::kHeading:
    case Block::kNote: {
      for (const auto& line : wrap(spelled_out_keeping_lines(b.text), line_size - 2))
        out += (b.justify == 'l' ? " " + line : centred(line, line_size)) + "\n";
      out += "\n";
      return out;
    }
    case Block::kEquation: {
      LaidOutTable t = lay_out(b);
      for (const auto& title : t.titles) out += centred_lines(title, line_size);
      out += "\n";
      // An equation longer than the line is wrapped, as a footnote is.
      for (const auto& e : b.equations) out += centred_lines(host::text::spelled_out(equation_text(e)), line_size);
      out += "\n";
      return out;
    }
    default: break;
  }
  LaidOutTable t = lay_out(b);
  for (const auto& title : t.titles) out += centred_lines(title, line_size);
  if (!t.titles.empty()) out += "\n";
  // A table wider than the line is printed in panels of columns that fit,
  // each repeating the columns that identify the rows.
  const std::vector<ListingPanel> panels = listing_panels(t, line_size);
  for (size_t p = 0; p < panels.size(); ++p) {
    if (p) out += "\n";
    const bool whole = panels.size() == 1 && panels[p].widths == t.widths;
    out += render_columns(whole ? t : panel_table(t, panels[p]), line_size);
  }
  if (!t.footnotes.empty()) out += "\n";
  // A footnote longer than the line is wrapped, as a note is.
  for (const auto& f : t.footnotes) out += centred_lines(f, line_size);
  out += "\n";
  return out;
}

Json json_number(double v) {
  const char m = missing_class(v);
  if (m && m != '.') return Json{{"missing", std::string(1, m)}};
  if (m || !std::isfinite(v)) return nullptr;
  return v;
}

// A BY group's values, as every part of the report gives them: a numeric
// variable's value as a number (a missing one as a missing cell is), a
// character variable's as its text.
Json json_by(const std::optional<ByGroup>& by) {
  if (!by) return nullptr;
  Json o = Json::object();
  for (const ByValue& v : *by) o[v.name] = v.numeric ? json_number(v.number) : Json(v.formatted);
  return o;
}

namespace {

// The JSON value with every text (keys too) made valid UTF-8: bytes that are
// not UTF-8 are read as Latin-1, so that a name like "caf\xE9" keeps its
// letter instead of becoming a replacement character.
Json with_utf8_texts(const Json& j) {
  if (j.is_string()) return host::text::to_utf8(j.get_ref<const std::string&>());
  if (j.is_array()) {
    Json a = Json::array();
    for (const Json& e : j) a.push_back(with_utf8_texts(e));
    return a;
  }
  if (j.is_object()) {
    Json o = Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) o[host::text::to_utf8(it.key())] = with_utf8_texts(it.value());
    return o;
  }
  return j;
}

}  // namespace

std::string dump_json(const Json& j, int indent) {
  // Texts that are still not valid UTF-8 are written with replacement
  // characters rather than failing the whole report.
  return with_utf8_texts(j).dump(indent, ' ', false, Json::error_handler_t::replace);
}

namespace {

Json json_value(const Value& v) {
  switch (v.kind) {
    case Value::kInteger: return v.integer;
    case Value::kNumber: return json_number(v.number);
    case Value::kText: return v.text;
    default: return nullptr;
  }
}

Json json_column(const std::string& name, const std::string& label, const char* type) {
  return Json{{"name", name}, {"label", label}, {"type", type}};
}

}  // namespace

Json json_block_object(const Block& b) {
  Json o = {{"name", b.name}, {"template", b.template_path}, {"label", b.label}, {"by", json_by(b.by)}, {"step", b.step},
            {"path", b.path_labels}, {"sequence", b.sequence}};
  LaidOutTable t = lay_out(b);
  o["title"] = t.titles.empty() ? std::string() : t.titles.front();
  Json columns = Json::array();
  Json rows = Json::array();
  if (b.kind == Block::kFactoid) {
    // Columns Label<k>, Value<k> (and Value<k>_<j> for further values) of each entry block.
    int32_t blocks = 0;
    for (const auto& e : b.entries) blocks = std::max(blocks, e.block);
    std::vector<std::vector<const FactoidEntry*>> by_block(blocks);
    std::vector<size_t> nvals(blocks, 0);
    for (const auto& e : b.entries) {
      by_block[e.block - 1].push_back(&e);
      nvals[e.block - 1] = std::max(nvals[e.block - 1], e.values.size());
    }
    size_t count = 0;
    for (const auto& v : by_block) count = std::max(count, v.size());
    for (int32_t k = 0; k < blocks; ++k) {
      const std::string n = std::to_string(k + 1);
      columns.push_back(json_column("Label" + n, "", "char"));
      for (size_t j = 0; j < nvals[k]; ++j)
        columns.push_back(json_column("Value" + n + (j ? "_" + std::to_string(j + 1) : ""), "", "mixed"));
    }
    for (size_t r = 0; r < count; ++r) {
      Json row = Json::array();
      for (int32_t k = 0; k < blocks; ++k) {
        const FactoidEntry* e = r < by_block[k].size() ? by_block[k][r] : nullptr;
        row.push_back(e && e->has_label ? Json(e->label) : Json(nullptr));
        for (size_t j = 0; j < nvals[k]; ++j)
          row.push_back(e && j < e->values.size() ? json_value(e->values[j]) : Json(nullptr));
      }
      rows.push_back(std::move(row));
    }
  } else if (b.kind == Block::kEquation) {
    columns = Json::array({json_column("Equation", "", "integer"), json_column("Side", "", "char"),
                           json_column("Term", "", "char"), json_column("Coefficient", "", "number")});
    for (size_t i = 0; i < b.equations.size(); ++i) {
      auto term = [&](const char* side, const EquationTerm& t) {
        rows.push_back(Json::array({static_cast<int64_t>(i + 1), side, t.name, json_number(t.coefficient)}));
      };
      term("left", b.equations[i].left);
      for (const auto& r : b.equations[i].right) term("right", r);
    }
  } else {
    for (const auto& c : b.columns) columns.push_back(json_column(c.name, c.label, type_name(c.type)));
    for (const auto& r : b.rows) {
      Json row = Json::array();
      for (const auto& v : r) row.push_back(json_value(v));
      rows.push_back(std::move(row));
    }
  }
  o["columns"] = std::move(columns);
  o["rows"] = std::move(rows);
  o["footnotes"] = b.footnotes;
  return o;
}

std::string json_block(const Block& b) { return dump_json(json_block_object(b), -1); }

std::string step_outcome(int32_t status) {
  if (status == 0) return "completed";
  if (status >= 1 && status <= 4) return "completed with warnings";
  return "failed";
}

std::string html_page_start() {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>vrel report</title>\n<style>\n"
         "body{font-family:Arial,Helvetica,sans-serif;margin:1.5em;color:#111}\n"
         "h2{border-bottom:2px solid #446;padding-bottom:.2em}\n"
         "h2.failed{border-bottom-color:#b22}\n"
         "h3.by{background:#eef;padding:.3em}\n"
         "div.tw{overflow-x:auto;margin:.8em 0 1.6em 0}\n"
         "p.cap{font-weight:bold;text-align:center;margin:.8em 0 0 0;padding:.4em}p.cap+div.tw{margin-top:0}\n"
         "table.t{border-collapse:collapse;margin:0 auto}\n"
         "table.t th,table.t td{border:1px solid #99a;padding:.15em .6em;white-space:pre}\n"
         "table.t td.eq{white-space:normal;text-align:left;max-width:60em}td.eq span{white-space:pre}\n"
         "table.t th{background:#dde;vertical-align:bottom}\n"
         "table.t th.span{text-align:center}\n"
         // The first column stays in view while a table wider than its box
         // scrolls, so that a number is read beside its row's name (a pixel
         // to the left, over the edge of the collapsed border, which the
         // scrolled cells would show through).
         "table.t .k{position:sticky;left:-1px;z-index:1;box-shadow:inset -1px 0 #99a,inset 1px 0 #99a}"
         "table.t td.k{background:#fff}\n"
         // ... and folds within two fifths of the window, leaving the rest
         // to the numbers.
         "span.kf{display:inline-block;max-width:40vw;white-space:normal;overflow-wrap:break-word}\n"
         "table.t td.ki{background:#fff}\n"

         // A long text folds, as the listing folds it, within a quarter of
         // the window (at most 20em), breaking a word longer than that.
         "span.f{display:inline-block;max-width:min(20em,25vw);white-space:normal;overflow-wrap:break-word}\n"
         "td.r{text-align:right}td.l{text-align:left}td.c{text-align:center}\n"
         "p.note{text-align:center}p.note.l{text-align:left}p.head{text-align:center;font-weight:bold}\n"
         "p.foot{text-align:center;font-style:italic}\n"
         "pre.log{background:#f6f6f6;padding:.6em;white-space:pre-wrap;overflow-wrap:anywhere}\n"
         "pre.log .error{color:#a00;font-weight:bold}pre.log .warning{color:#8a5300}\n"
         "p.msg{font-family:monospace;white-space:pre-wrap;margin:.5em 0;padding:.35em .7em;border-left:5px solid}\n"
         "p.msg.error{background:#fde8e8;border-color:#b22;color:#700}\n"
         "p.msg.warning{background:#fff3d6;border-color:#d08a00;color:#5a3b00}\n"
         "p.note.warning{display:table;margin:.5em auto;background:#fff3d6;color:#5a3b00;padding:.2em .6em}\n"
         "p.reason{background:#fde8e8;border-left:5px solid #b22;padding:.35em .7em;color:#700}\n"
         "div.summary{border:1px solid #99a;background:#f4f4fa;padding:.3em 1em;margin-bottom:1.5em}\n"
         "div.summary p{margin:.3em 0}span.bad{color:#a00;font-weight:bold}span.warn{color:#8a5300;font-weight:bold}\n"
         "div.graph{text-align:center;margin:1em auto 2em auto}\n"
         // In a window narrower than a graph, the graph scales down to it
         // (the picture's viewBox keeps its proportions).
         "div.graph svg{max-width:100%;height:auto}\n"
         "</style></head><body>\n";
}

// The label columns after the first (a parameter's level, the response
// function) stay in view beside it while together they take at most three
// fifths of their box: their offsets are known only once the page is laid
// out (measured with the box scrolled back to its start; each overlaps the
// one before by a pixel, over the collapsed border).
std::string html_page_end() {
  return "<script>\n"
         "function qorKeys(){document.querySelectorAll('table.t').forEach(function(t){"
         "var box=t.parentNode,room=0.6*box.clientWidth,at=box.scrollLeft,cells=t.querySelectorAll('.ki'),"
         "r=t.querySelector('tbody tr'),lefts=[];"
         "cells.forEach(function(c){c.style.position=c.style.left=c.style.zIndex=c.style.boxShadow='';});"
         "if(!r||!r.cells[0].classList.contains('k'))return;"
         "box.scrollLeft=0;var x0=r.cells[0].getBoundingClientRect().left;"
         "for(var i=1;i<r.cells.length&&r.cells[i].classList.contains('ki');i++){"
         "var b=r.cells[i].getBoundingClientRect();lefts[i]=b.right-x0<=room?Math.floor(b.left-x0)-2:null;}"
         "box.scrollLeft=at;"
         "cells.forEach(function(c){var left=lefts[c.cellIndex];if(left==null)return;"
         "c.style.position='sticky';c.style.left=left+'px';c.style.zIndex='1';"
         "c.style.boxShadow='inset -1px 0 #99a,inset 1px 0 #99a';});});}\n"
         "qorKeys();window.addEventListener('resize',qorKeys);\n</script>\n</body></html>\n";
}

std::string html_step_anchor(int32_t number) { return "step-" + std::to_string(number); }

std::string html_message_anchor(int32_t step_number, bool error, int32_t k) {
  return (step_number > 0 ? html_step_anchor(step_number) : std::string("run")) + (error ? "-error-" : "-warning-") +
         std::to_string(k);
}

namespace {

std::string counted(int32_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// "2 ERRORs" linked to the first of them; a zero count is plain text.
std::string count_link(int32_t step_number, bool error, int32_t n) {
  const std::string text = counted(n, error ? "ERROR" : "WARNING");
  if (n == 0) return text;
  return std::string("<a href=\"#") + html_message_anchor(step_number, error, 1) + "\"><span class=\"" +
         (error ? "bad" : "warn") + "\">" + text + "</span></a>";
}

}  // namespace

std::string html_summary(const std::vector<StepHeading>& steps, int32_t other_errors, int32_t other_warnings) {
  if (steps.empty() && other_errors == 0 && other_warnings == 0) return "";
  std::string h = "<div class=\"summary\">\n";
  for (const StepHeading& s : steps) {
    std::string what = s.procedure;
    if (!s.data.empty()) what += ", " + s.data;
    const std::string outcome =
        s.running ? std::string("running") : step_outcome(s.status) + " (status " + std::to_string(s.status) + ")";
    h += "<p><a href=\"#" + html_step_anchor(s.number) + "\">Step " + std::to_string(s.number) + "</a> " +
         html_escape(what) + " &mdash; " +
         (!s.running && step_outcome(s.status) == "failed" ? "<span class=\"bad\">" + html_escape(outcome) + "</span>"
                                                            : html_escape(outcome)) +
         ": " + count_link(s.number, true, s.errors) + ", " + count_link(s.number, false, s.warnings) + "</p>\n";
  }
  if (other_errors > 0 || other_warnings > 0)
    h += "<p>Outside the steps: " + count_link(-1, true, other_errors) + ", " + count_link(-1, false, other_warnings) +
         "</p>\n";
  return h + "</div>\n";
}

std::string html_step_heading(const StepHeading& s) {
  std::string text = "Step " + std::to_string(s.number) + ": " + s.procedure;
  if (!s.data.empty()) text += ", " + s.data;
  const std::string outcome = step_outcome(s.status);
  text += ": " + outcome + " (status " + std::to_string(s.status) + ")";
  const bool failed = !s.running && outcome == "failed";
  std::string h = std::string("<h2 class=\"step") + (failed ? " failed" : "") + "\" id=\"" + html_step_anchor(s.number) +
                  "\">" + html_escape(text) + "</h2>\n";
  // A failed step says why under its heading: its first ERROR, linked to
  // where it stands in the section.
  if (failed) {
    if (!s.first_error.empty())
      h += "<p class=\"reason\">The step failed: <a href=\"#" + html_message_anchor(s.number, true, 1) + "\">ERROR: " +
           html_escape(s.first_error) + "</a></p>\n";
    else
      h += "<p class=\"reason\">The step failed with status " + std::to_string(s.status) +
           "; it wrote no ERROR line.</p>\n";
  }
  return h;
}

bool note_is_warning(const Block& b) {
  if (b.text.rfind("WARNING:", 0) == 0 || b.text.rfind("ERROR:", 0) == 0) return true;
  // A copy of a WARNING whose message may also be a NOTE is keyed "WARN"
  // and the number.
  if (b.name.size() == 8 && b.name.rfind("WARN", 0) == 0) return true;
  // Notes are keyed "NOTE" and the number of their message in the
  // procedure's catalogue; the separation notes by the label they print.
  if (b.name.size() != 8 || b.name.rfind("NOTE", 0) != 0) return false;
  if (b.name == "NOTE0316" || b.name == "NOTE0317") return true;
  const int32_t number = std::atoi(b.name.c_str() + 4);
  const std::string_view text = host::log::catalogue_text(372, number);
  return text.rfind("%2z", 0) == 0 || text.rfind("%1z", 0) == 0;
}

std::string HtmlBlocks::by_heading(int32_t step, const ByGroup* by) {
  auto by_text = [](const ByGroup& g) {
    std::string t;
    for (const auto& v : g) t += (t.empty() ? "" : " ") + v.name + "=" + v.formatted;
    return t;
  };
  if (step != step_) {
    step_ = step;
    by_.reset();
  }
  if (!by || (by_ && by_text(*by_) == by_text(*by))) return "";
  by_ = *by;
  return "<h3 class=\"by\">" + html_escape(by_text(*by)) + "</h3>\n";
}

std::string HtmlBlocks::render(const HtmlMessage& m) {
  // A message outside the BY groups leaves the current heading standing.
  const std::string h = by_heading(m.step, m.by && !m.by->empty() ? &*m.by : nullptr);
  const char* kind = m.error ? "error" : "warning";
  return h + "<p class=\"msg " + kind + "\" id=\"" + m.anchor + "\">" + (m.error ? "ERROR: " : "WARNING: ") +
         html_escape(m.text) + "</p>\n";
}

// A table's titles and the opening of its scrolling box: the titles stand
// above the box, centred on the page, so that they stay in view however
// wide the table is; the table is labelled by them.
std::string HtmlBlocks::table_start(const std::vector<std::string>& titles) {
  if (titles.empty()) return "<div class=\"tw\"><table class=\"t\">";
  const std::string id = "t" + std::to_string(++tables_);
  std::string cap;
  for (const auto& title : titles) cap += (cap.empty() ? "" : "<br>") + html_escape(title);
  return "<p class=\"cap\" id=\"" + id + "\">" + cap + "</p><div class=\"tw\"><table class=\"t\" aria-labelledby=\"" +
         id + "\">";
}

// Cells of more characters than this fold within their column.
constexpr size_t kFoldedCell = 40;

std::string HtmlBlocks::render(const Block& b) {
  std::string h = by_heading(b.step, b.by ? &*b.by : nullptr);
  switch (b.kind) {
    case Block::kHeading: return h + "<p class=\"head\">" + html_escape(b.text) + "</p>\n";
    case Block::kGraph:
      // Each graph's ids are its own: the page holds them all.
      return h + "<div class=\"graph\">" + render_graph_svg(b, "g" + std::to_string(++graphs_) + "-") + "</div>\n";
    case Block::kData: return h;
    case Block::kNote:
      return h + std::string("<p class=\"note") + (b.justify == 'l' ? " l" : "") + (note_is_warning(b) ? " warning" : "") +
             "\">" + html_lines(b.text) + "</p>\n";
    case Block::kEquation: {
      // An equation wraps between its terms, as the listing folds it.
      LaidOutTable t = lay_out(b);
      h += table_start(t.titles.empty() ? std::vector<std::string>{} : std::vector<std::string>{t.titles.front()});
      for (const auto& e : b.equations) {
        std::string cell;
        for (const std::string& part : equation_parts(e))
          cell += (cell.empty() ? "" : " ") + std::string("<span>") + html_escape(part) + "</span>";
        h += "<tr><td class=\"eq\">" + cell + "</td></tr>";
      }
      return h + "</table></div>\n";
    }
    default: break;
  }
  LaidOutTable t = lay_out(b);
  h += table_start(t.titles);
  bool any_header = false;
  for (const auto& hl : t.header_lines)
    for (const auto& line : hl) any_header = any_header || !line.empty();
  // The first column is the rows' key, unless a spanning header covers it;
  // the text columns next to it, up to the first number or spanning header,
  // name the row too (class ki, kept in view by the page's script).
  const auto groups = span_groups(t.spans);
  const bool key_column = t.header_lines.size() > 1 && (groups.empty() || groups.front().first != 0);
  size_t key_columns = key_column ? 1 : 0;
  while (key_column && key_columns + 1 < t.justify.size() && t.justify[key_columns] == 'l' &&
         (groups.empty() || groups.front().first > key_columns))
    ++key_columns;
  const auto key_class = [&](size_t c) -> std::string { return c == 0 && key_column ? "k" : c < key_columns ? "ki" : ""; };
  auto header_cell = [&](size_t c, const char* attributes) {
    std::string cell;
    for (const auto& line : t.header_lines[c]) cell += (cell.empty() ? "" : "<br>") + html_escape(line);
    const std::string key = key_class(c);
    return std::string("<th") + (key.empty() ? "" : " class=\"" + key + "\"") + attributes + ">" + cell + "</th>";
  };
  if (!groups.empty()) {
    // Two header rows: the spans over their columns' own headers; the
    // other columns' headers fill both rows.
    std::string top = "<tr>", bottom = "<tr>";
    size_t g = 0;
    for (size_t c = 0; c < t.header_lines.size();) {
      if (g < groups.size() && groups[g].first == c) {
        std::string span;
        for (const std::string& line : split_lines(t.spans[c])) span += (span.empty() ? "" : "<br>") + html_escape(line);
        top += "<th class=\"span\" colspan=\"" + std::to_string(groups[g].second) + "\">" + span + "</th>";
        for (size_t k = c; k < c + groups[g].second; ++k) bottom += header_cell(k, "");
        c += groups[g++].second;
      } else {
        top += header_cell(c++, " rowspan=\"2\"");
      }
    }
    h += "<thead>" + top + "</tr>" + bottom + "</tr></thead>";
  } else if (any_header) {
    h += "<thead><tr>";
    for (size_t c = 0; c < t.header_lines.size(); ++c) h += header_cell(c, "");
    h += "</tr></thead>";
  }
  h += "<tbody>";
  for (const auto& row : t.cells) {
    h += "<tr>";
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string text = single_spaced(row[c]);
      const bool key = c == 0 && key_column, folded = host::text::display_width(text) > kFoldedCell;
      h += std::string("<td class=\"") + t.justify[c] + (key_class(c).empty() ? "" : " " + key_class(c)) + "\">" +
           (folded || (key && t.justify[c] == 'l' && !text.empty())
                ? std::string("<span class=\"") + (folded ? "f" : "kf") + "\">" + html_escape(text) + "</span>"
                : html_escape(text)) +
           "</td>";
    }
    h += "</tr>";
  }
  h += "</tbody></table></div>\n";
  for (const auto& f : t.footnotes) h += "<p class=\"foot\">" + html_escape(f) + "</p>\n";
  return h;
}

std::string render_html(const std::vector<Block>& blocks, const std::vector<StepHeading>& steps) {
  std::string h = html_page_start();
  HtmlBlocks body;
  // Output made outside any step comes first; then each step in program
  // order under its heading, whatever order its blocks were kept in.
  for (const Block& b : blocks)
    if (b.step < 0 || b.step >= static_cast<int32_t>(steps.size())) h += body.render(b);
  for (size_t s = 0; s < steps.size(); ++s) {
    h += html_step_heading(steps[s]);
    for (const Block& b : blocks)
      if (b.step == static_cast<int32_t>(s)) h += body.render(b);
  }
  return h + html_page_end();
}

}  // namespace host::output
