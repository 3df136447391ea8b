// Writing frames as PNG files (8-bit RGB or RGBA) that appear whole or not at all: the picture is
// written under a temporary name in the destination's folder and then renamed or linked into
// place, so a reader never sees half a file and a failed write leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovra_view {

// An RGB picture, rows from the top; with `alpha` (one byte a pixel), an RGBA one.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint8_t> alpha; // empty for RGB
};

// Writes `path`, replacing any file there. Returns why it failed, or an empty string.
std::string save_png(const Image& image, const std::string& path);

// The two halves of save_png, for a picture encoded in one process and named in another:
// writes it whole under a hidden temporary name in `folder`, setting `temporary`; then gives it
// its name. Each returns why it failed, or an empty string; a failed place_png removes it.
std::string save_png_temporary(const Image& image, const std::string& folder, std::string& temporary);
std::string place_png(const std::string& temporary, const std::string& path);

// Writes FOLDER/STEM-N.png for the smallest N from 1 whose file does not exist yet, never
// replacing one, and sets `saved` to its path. Returns why it failed, or an empty string.
std::string save_png_numbered(const Image& image, const std::string& folder, const std::string& stem,
                              std::string& saved);

} // namespace ovra_view
