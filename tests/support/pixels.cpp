/*
 * Measures and compares RGB pictures held as three bytes a pixel, and moves them to and from PNG
 * files. The counts walk the bytes in steps of three, while the bounding box goes by coordinates
 * because it needs positions. A picture that fails to load comes back empty, and the comparison
 * counts that as a difference.
 */
#include "pixels.h"

#include <algorithm>
#include <cstdio>
#include <set>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "window_capture.h"

namespace testing_support {

int Image::count_grey_between(int lo, int hi) const {
  int n = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] >= lo && rgb[i] <= hi && rgb[i + 1] >= lo && rgb[i + 1] <= hi && rgb[i + 2] >= lo && rgb[i + 2] <= hi)
      ++n;
  return n;
}

int Image::count_not_black() const {
  int n = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] | rgb[i + 1] | rgb[i + 2])
      ++n;
  return n;
}

int Image::distinct_levels() const {
  // Each colour is packed into one number, so colours that differ in any channel count apart: (1,
  // 0, 0) becomes 65536 and (0, 0, 1) becomes 1.
  std::set<int> levels;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (rgb[i] | rgb[i + 1] | rgb[i + 2])
      levels.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
  return static_cast<int>(levels.size());
}

Image::Box Image::bounding_box_not_black() const { return bounding_box_apart_from({0, 0, 0}); }

Image::Box Image::bounding_box_apart_from(const std::array<int, 3>& background) const {
  // The box starts inside out, so that the first pixel that counts sets all four sides: in a 640 x
  // 480 picture x0 starts at 640 and x1 at -1.
  Box box{width, height, -1, -1};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = at(x, y);
      if (p[0] == background[0] && p[1] == background[1] && p[2] == background[2])
        continue;
      box.x0 = std::min(box.x0, x);
      box.y0 = std::min(box.y0, y);
      box.x1 = std::max(box.x1, x);
      box.y1 = std::max(box.y1, y);
    }
  // No pixel counted. The default box has width 0, where the starting values would give -1 - 640 +
  // 1 = -640.
  if (box.x1 < 0)
    return Box{};
  return box;
}

bool save_png(const Image& image, const std::string& path) {
  return window_capture::write_png({image.width, image.height, image.rgb}, path);
}

namespace {

Image read_png(FILE* file) {
  Image image;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // No error handler was given, so libpng jumps back to this point when reading fails, and a
  // damaged file ends as an empty picture.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Image{};
  }
  png_init_io(png, file);
  png_read_info(png, info);
  // Only this kind has rows of exactly 3 * width bytes, which is what the buffer is sized for.
  if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8) {
    image.width = static_cast<int>(png_get_image_width(png, info));
    image.height = static_cast<int>(png_get_image_height(png, info));
    image.rgb.resize(3 * static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
      png_read_row(png, &image.rgb[3 * static_cast<std::size_t>(y) * image.width], nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

} // namespace

Image load_png(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return Image{};
  Image image = read_png(file);
  std::fclose(file);
  return image;
}

int differing_pixels(const Image& a, const Image& b) {
  // The 1 keeps two empty pictures from counting as the same. A 640 x 480 picture against an empty
  // one gives 307200.
  if (a.width != b.width || a.height != b.height || a.empty() || b.empty())
    return std::max({1, a.width * a.height, b.width * b.height});
  int n = 0;
  // The comparison yields 0 or 1, so a pixel counts once however many of its channels differ.
  for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  return n;
}

} // namespace testing_support
