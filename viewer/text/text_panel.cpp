/*
 * Rasterises lines of UTF-8 text into an RGBA picture. A panel is sized from the longest line in
 * code points times one fixed advance, filled with the translucent background, and then each glyph
 * is blended in along a baseline that steps down line by line. All calls share one FreeType face
 * and set its size anew before measuring, so they must not overlap. The fitting variant draws
 * whole panels at falling sizes until one fits.
 */
#include "text/text_panel.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>

namespace ovra_view {

const char* const panel_font_path = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

namespace {

constexpr unsigned char panel_grey = 24;   // the panel's colour, near black
constexpr unsigned char panel_alpha = 205; // about 80 % opaque: the mesh still shows through
constexpr unsigned char text_level = 240;  // the glyphs' colour, near white

// The font, loaded once for the program's run; FreeType's own memory is let go at exit.
class PanelFont {
public:
  // A failure is kept as text instead of thrown; face() then gives null, and callers read error().
  PanelFont() {
    if (FT_Init_FreeType(&library_) != 0) {
      error_ = "FreeType cannot start";
      return;
    }
    if (FT_New_Face(library_, panel_font_path, 0, &face_) != 0)
      error_ = std::string("cannot load the font ") + panel_font_path;
  }
  ~PanelFont() {
    if (face_ != nullptr)
      FT_Done_Face(face_);
    if (library_ != nullptr)
      FT_Done_FreeType(library_);
  }
  PanelFont(const PanelFont&) = delete;
  PanelFont& operator=(const PanelFont&) = delete;

  FT_Face face() const { return error_.empty() ? face_ : nullptr; }
  const std::string& error() const { return error_; }

private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  std::string error_;
};

PanelFont& panel_font() {
  // Built on the first call, so a font that failed to load is not tried again later in the run.
  static PanelFont font;
  return font;
}

// The code points of UTF-8 text; a byte that starts no valid sequence stands for itself.
std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits:
    // 0xc3 0xa9 has one, giving 3, then 3 * 64 + 0x29 = 0xe9.
    const int extra = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : byte >= 0xc0 ? 1 : 0;
    char32_t point = extra == 0 ? byte : byte & (0x3f >> extra);
    // A sequence cut off by the end of the text is invalid, which also keeps the loop below from
    // reading past it.
    bool valid = i + static_cast<std::size_t>(extra) < text.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      valid = (next & 0xc0) == 0x80;
      point = (point << 6) | (next & 0x3f);
    }
    // After an invalid sequence only its first byte is consumed, so a plain character following a
    // stray 0xe9 is still decoded.
    points.push_back(valid ? point : byte);
    i += valid ? static_cast<std::size_t>(extra) + 1 : 1;
  }
  return points;
}

// Lays a glyph's coverage over the panel at pen position (x, baseline): light text over the
// panel's colour, more opaque where the glyph covers it.
void blend_glyph(const FT_Bitmap& bitmap, int left, int top, RgbaImage& image) {
  for (unsigned row = 0; row < bitmap.rows; ++row)
    for (unsigned column = 0; column < bitmap.width; ++column) {
      const int x = left + static_cast<int>(column), y = top + static_cast<int>(row);
      if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        continue;
      // Rows lie `pitch` bytes apart, which need not equal the width.
      const unsigned coverage = bitmap.buffer[static_cast<std::ptrdiff_t>(row) * bitmap.pitch + column];
      unsigned char* pixel = &image.rgba[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                              static_cast<std::size_t>(x))];
      // The product is unsigned, so the difference must not be negative: channels start at
      // panel_grey and only move up toward text_level. Half coverage (128) takes 24 to 132, and
      // alpha 205 to 230.
      for (int c = 0; c < 3; ++c)
        pixel[c] = static_cast<unsigned char>(pixel[c] + (text_level - pixel[c]) * coverage / 255);
      pixel[3] = static_cast<unsigned char>(pixel[3] + (255 - pixel[3]) * coverage / 255);
    }
}

} // namespace

RgbaImage text_panel(const std::vector<std::string>& lines, int pixel_size, std::string& why) {
  FT_Face face = panel_font().face();
  if (face == nullptr || FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::max(pixel_size, 1))) != 0) {
    why = face == nullptr ? panel_font().error() : "the font has no such size";
    return {};
  }
  // FreeType gives these metrics in 64ths of a pixel; the shift leaves whole pixels.
  const int line_height = static_cast<int>(face->size->metrics.height >> 6);
  const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  const int advance = static_cast<int>(face->size->metrics.max_advance >> 6);
  const int margin = std::max(pixel_size / 2 + 2, 4);
  std::size_t longest = 0;
  for (const std::string& line : lines)
    longest = std::max(longest, code_points(line).size());
  RgbaImage image;
  image.width = 2 * margin + advance * static_cast<int>(longest);
  image.height = 2 * margin + line_height * static_cast<int>(lines.size());
  image.rgba.resize(4 * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = panel_grey;
    image.rgba[i + 3] = panel_alpha;
  }
  int baseline = margin + ascender;
  for (const std::string& line : lines) {
    int pen = margin;
    for (char32_t point : code_points(line)) {
      // bitmap_top counts upward from the baseline while rows count downward, hence the
      // subtraction.
      if (FT_Load_Char(face, point, FT_LOAD_RENDER) == 0)
        blend_glyph(face->glyph->bitmap, pen + face->glyph->bitmap_left, baseline - face->glyph->bitmap_top, image);
      // Moves on even when the glyph failed to load, so later columns stay aligned.
      pen += advance;
    }
    baseline += line_height;
  }
  return image;
}

RgbaImage fitting_text_panel(const std::vector<std::string>& lines, int width, int height, int largest, int smallest,
                             std::string& why) {
  for (int size = largest; size > smallest; --size) {
    RgbaImage image = text_panel(lines, size, why);
    // An empty picture means an error, already in `why`, and ends the search.
    if (image.rgba.empty() || (image.width <= width && image.height <= height))
      return image;
  }
  return text_panel(lines, smallest, why);
}

} // namespace ovra_view
