// Pictures as the tests compare them: RGB pixels with rows from the top, as a window shows
// them, read from and written to PNG files, and the count of pixels where two differ.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// An RGB picture with rows from the top, as the window shows it.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  bool empty() const { return rgb.empty(); }
  const std::uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
  // Pixels whose three channels all lie within [lo, hi].
  int count_grey_between(int lo, int hi) const;
  int count_not_black() const;
  // Distinct grey levels among the non-black pixels.
  int distinct_levels() const;
  struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1; // inclusive; empty when x1 < x0
    bool empty() const { return x1 < x0; }
    double centre_x() const { return (x0 + x1) / 2.0; }
    double centre_y() const { return (y0 + y1) / 2.0; }
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
  };
  Box bounding_box_not_black() const;
  // The box around the pixels of any other colour than `background`.
  Box bounding_box_apart_from(const std::array<int, 3>& background) const;
};

bool save_png(const Image& image, const std::string& path);
// Reads an 8-bit RGB PNG; empty when the file is missing or of another kind.
Image load_png(const std::string& path);

// The number of pixels whose colour differs between the two pictures. Two pictures of
// different sizes, or with one of them empty (a file that could not be read), differ in every
// pixel of the larger and in at least one: so that neither "the same" (0) nor "nearly the
// same" (a few) can pass on them, while "clearly different" does.
int differing_pixels(const Image& a, const Image& b);

} // namespace testing_support
