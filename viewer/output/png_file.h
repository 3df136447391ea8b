// Writing frames as PNG files (8-bit RGB or RGBA), or as JPEG files where the name asks for one,
// that appear whole or not at all (see output_file.h): a reader never sees half a file, and a
// failed or ended write leaves nothing.
#pragma once

#include "output/output_file.h"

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

// The two halves of save_png, for a picture encoded in one process and named in another: the
// picture written whole, unnamed, in `folder` (see OutputFile::hand_over); then given its name,
// replacing any file there, with OutputFile::put_in_place, or dropped with OutputFile::discard.
std::string save_png_unnamed(const Image& image, const std::string& folder, OutputFile::Unnamed& picture);

// Whether `path` names a JPEG: it ends in .jpg or .jpeg, in any case.
bool names_a_jpeg(const std::string& path);

// The kind of picture other than PNG and JPEG that `path` names by its ending (such as "GIF"
// for .gif), which the viewer cannot write; empty for any other name.
std::string unwritable_picture_kind(const std::string& path);

// Writes `path` as a baseline JPEG of quality 92 (RGB; an alpha channel is not kept), replacing
// any file there. Returns why it failed, or an empty string.
std::string save_jpeg(const Image& image, const std::string& path);

// save_jpeg for a name that names a JPEG, else save_png.
std::string save_picture(const Image& image, const std::string& path);

// Writes FOLDER/STEM-N.png for the smallest N from 1 whose file does not exist yet, never
// replacing one, and sets `saved` to its path. Returns why it failed, or an empty string.
std::string save_png_numbered(const Image& image, const std::string& folder, const std::string& stem,
                              std::string& saved);

} // namespace ovra_view
