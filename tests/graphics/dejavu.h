// DejaVu Sans (the face Debian gives for "Arial", wider than Arial) read
// with FreeType from the font files themselves, for the graph tests that
// measure the texts of a picture as a reader's browser draws them.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

#include "platform/shown_text.h"

// DejaVu Sans Book and Bold, read with FreeType.
class DejaVu {
 public:
  static constexpr const char* kFonts = "/usr/share/fonts/truetype/dejavu/";
  DejaVu() {
    if (FT_Init_FreeType(&library_) != 0) return;
    const char* files[2] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};
    for (int f = 0; f < 2; ++f)
      if (FT_New_Face(library_, (std::string(kFonts) + files[f]).c_str(), 0, &faces_[f]) != 0) faces_[f] = nullptr;
  }
  ~DejaVu() {
    for (FT_Face f : faces_)
      if (f) FT_Done_Face(f);
    if (library_) FT_Done_FreeType(library_);
  }
  DejaVu(const DejaVu&) = delete;
  DejaVu& operator=(const DejaVu&) = delete;
  bool ok() const { return faces_[0] && faces_[1]; }
  // Width in pixels of the UTF-8 text at the size; -1 when a character is
  // not in the face.
  double width(const std::string& text, double size, bool bold) const {
    FT_Face face = faces_[bold ? 1 : 0];
    double units = 0;
    FT_UInt previous = 0;
    for (size_t i = 0, n = 0; i < text.size(); i += n) {
      const FT_UInt g = FT_Get_Char_Index(face, character_at(text, i, &n));
      if (g == 0 || FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE) != 0) return -1;
      units += static_cast<double>(face->glyph->advance.x);
      FT_Vector kern{0, 0};
      if (previous != 0 && FT_Get_Kerning(face, previous, g, FT_KERNING_UNSCALED, &kern) == 0)
        units += static_cast<double>(kern.x);
      previous = g;
    }
    return units * size / face->units_per_EM;
  }
  // Ascent and descent (as fractions of the size) of the line a text takes.
  double ascent() const { return static_cast<double>(faces_[0]->ascender) / faces_[0]->units_per_EM; }
  double descent() const { return -static_cast<double>(faces_[0]->descender) / faces_[0]->units_per_EM; }

 private:
  FT_Library library_ = nullptr;
  FT_Face faces_[2] = {nullptr, nullptr};
};
