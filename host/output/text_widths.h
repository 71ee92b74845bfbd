// The room a text takes in a graph's picture. The pictures are SVG that a
// reader's browser draws with the reader's own fonts, so the drawer sizes,
// breaks and shortens its texts by the advance widths of the widest face
// such a browser is likely to use for "Arial, Helvetica, sans-serif"
// (DejaVu Sans, the face Debian gives for it), character by character.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host::output {

enum class Face { regular, bold };

// Width in pixels of the text at the font size (pixels) as a graph shows
// it (its UTF-8 read character by character, spelled out where a graph
// spells it out).
double text_width(std::string_view text, double size, Face face = Face::regular);

// Bytes of the longest start of the text, in whole characters, no wider
// than room; at least one character of a text that is not empty.
size_t fitting_start(std::string_view text, double room, double size, Face face = Face::regular);

// The text, when wider than room, with its middle given up to an ellipsis
// (its two ends tell similar texts apart).
std::string shortened(std::string_view text, double room, double size, Face face = Face::regular);

// The text broken at blanks into lines no wider than room, of about even
// width; a word wider than a line is cut between characters.
std::vector<std::string> broken_lines(std::string_view text, double room, double size, Face face = Face::regular);

}  // namespace host::output
