// The room a text takes in a graph's picture, from the advance widths of
// DejaVu Sans (host/output/font_widths.h), and the texts fitted to a room:
// shortened with an ellipsis or broken into lines. Kerning, which narrows
// a text by a little, is not counted.
#include "host/output/text_widths.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "host/output/font_widths.h"
#include "host/text.h"

namespace host::output {
namespace {

// Advance of a character in 2048ths of an em.
double advance(char32_t cp, Face face) {
  namespace fw = font_widths;
  const int f = face == Face::bold ? 1 : 0;
  if (cp >= 0x20 && cp <= 0xFF) return fw::kLatin1[f][cp - 0x20];
  if (cp < 0x20) return 0;
  // Combining marks stand over the character before them.
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
      (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F))
    return 0;
  const auto* e = std::lower_bound(std::begin(fw::kExtras), std::end(fw::kExtras), cp,
                                   [](const fw::Extra& x, char32_t c) { return x.code < c; });
  if (e != std::end(fw::kExtras) && e->code == cp) return f == 1 ? e->bold : e->book;
  return character_columns(cp) == 2 ? fw::kWide[f] : fw::kOther[f];
}

// Width in 2048ths of an em of the character that starts at text[i], as
// the graph shows it; its length in bytes in *bytes.
double character_advance(std::string_view text, size_t i, Face face, size_t* bytes) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x20 && c < 0x7F) {
    *bytes = 1;
    return advance(c, face);
  }
  character_at(text, i, bytes);
  const std::string shown = text::spelled_out(text.substr(i, *bytes));
  double a = 0;
  for (size_t k = 0, n = 0; k < shown.size(); k += n) a += advance(character_at(shown, k, &n), face);
  return a;
}

constexpr double kEm = 2048;
const std::string kEllipsis = "\u2026";

}  // namespace

double text_width(std::string_view text, double size, Face face) {
  double a = 0;
  for (size_t i = 0, n = 0; i < text.size(); i += n) a += character_advance(text, i, face, &n);
  return a * size / kEm;
}

size_t fitting_start(std::string_view text, double room, double size, Face face) {
  const double limit = room * kEm / size;
  double a = 0;
  size_t i = 0;
  for (size_t n = 0; i < text.size(); i += n) {
    a += character_advance(text, i, face, &n);
    if (a > limit && i > 0) break;
  }
  return i;
}

std::string shortened(std::string_view text, double room, double size, Face face) {
  if (text_width(text, size, face) <= room) return std::string(text);
  const double budget = std::max(0.0, room - text_width(kEllipsis, size, face));
  // The start takes half the room and the end the rest, in whole characters.
  size_t head = 0;
  double used = 0;
  for (size_t n = 0; head < text.size(); head += n) {
    const double w = character_advance(text, head, face, &n) * size / kEm;
    if (used + w > budget / 2) break;
    used += w;
  }
  std::vector<std::pair<size_t, double>> after;  // the characters after the start: where each starts, its width
  for (size_t i = head, n = 0; i < text.size(); i += n) after.emplace_back(i, character_advance(text, i, face, &n) * size / kEm);
  size_t tail = text.size();
  for (; !after.empty() && used + after.back().second <= budget; after.pop_back()) {
    used += after.back().second;
    tail = after.back().first;
  }
  return std::string(text.substr(0, head)) + kEllipsis + std::string(text.substr(tail));
}

std::vector<std::string> broken_lines(std::string_view text, double room, double size, Face face) {
  std::vector<std::string> lines;
  std::string rest = text::trim(text, " ");
  for (double width; (width = text_width(rest, size, face)) > room;) {
    // Each line about the same width: the blank nearest the line's share,
    // with what goes before it within the room.
    const double share = width / std::ceil(width / room);
    size_t blank = std::string::npos;
    double best = 0, before = 0;
    for (size_t i = 0, n = 0; i < rest.size(); i += n) {
      if (rest[i] == ' ' && i > 0) {
        if (before > room) break;
        if (blank == std::string::npos || std::fabs(before - share) < best) blank = i, best = std::fabs(before - share);
      }
      before += character_advance(rest, i, face, &n) * size / kEm;
    }
    const size_t cut = blank == std::string::npos ? fitting_start(rest, room, size, face) : blank;
    lines.push_back(text::trim(rest.substr(0, cut), " "));
    rest = text::trim(rest.substr(cut), " ");
  }
  if (!rest.empty()) lines.push_back(std::move(rest));
  return lines;
}

}  // namespace host::output
