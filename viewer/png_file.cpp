/*
 * Encodes a picture as PNG into an OutputFile and names the file only after the encoder has
 * succeeded. The steps run in a fixed order: check the arrays, open the output, encode, then place
 * it, number it or hand it over. Each step passes its failure up as text, and an empty string
 * means success. The OutputFile is local to each saver, so leaving early discards the partial
 * picture.
 */
#include "png_file.h"

#include "output_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ovra_view {

namespace {

// libpng's own handlers print; the caller reports the failure instead, in one line.
[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warned(png_structp, png_const_charp) {}

// Encodes the image into an open file; false when libpng or the file fails.
bool encode(const Image& image, FILE* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
  if (png == nullptr)
    return false;
  png_infop info = png_create_info_struct(png);
  // libpng must not return from an error, so png_failed jumps back to this point, where the
  // structs are freed. The jump point has to be set before the first call that writes.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  const bool with_alpha = !image.alpha.empty();
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               with_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(with_alpha ? 4 * static_cast<std::size_t>(image.width) : 0);
  for (int y = 0; y < image.height; ++y) {
    // The index of the row's first pixel, widened before multiplying so that a large picture does
    // not overflow int.
    const std::size_t start = static_cast<std::size_t>(y) * image.width;
    if (!with_alpha) {
      png_write_row(png, &image.rgb[3 * start]);
      continue;
    }
    for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x) {
      for (std::size_t c = 0; c < 3; ++c)
        row[4 * x + c] = image.rgb[3 * (start + x) + c];
      // Pixel x fills bytes 4x to 4x + 3: pixel 2 has its colours at 8, 9 and 10 and its alpha at
      // 11.
      row[4 * x + 3] = image.alpha[start + x];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Guards the unchecked indexing in encode. An empty `alpha` is valid and means RGB; a partly
// filled one is refused, as is a width or height of zero or less.
bool writable(const Image& image) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  return image.width > 0 && image.height > 0 && image.rgb.size() == 3 * pixels &&
         (image.alpha.empty() || image.alpha.size() == pixels);
}

// Opens `out` for `path` and encodes the picture into it.
std::string write_picture(const Image& image, const std::string& path, OutputFile& out) {
  if (!writable(image))
    return "no picture to write";
  if (std::string error = out.open(path); !error.empty())
    return error;
  // Reset after open, so that a nonzero value below stems from the encoding.
  errno = 0;
  if (!encode(image, out.stream())) {
    const int error = errno;
    return error != 0 ? std::strerror(error) : "cannot write the picture";
  }
  return {};
}

} // namespace

std::string save_png(const Image& image, const std::string& path) {
  OutputFile out;
  if (std::string error = write_picture(image, path, out); !error.empty())
    return error;
  return out.put_in_place();
}

std::string save_png_unnamed(const Image& image, const std::string& folder, OutputFile::Unnamed& picture) {
  OutputFile out;
  // The name is only where the file would go: it is handed over unnamed.
  if (std::string error = write_picture(image, folder + "/.picture.png", out); !error.empty())
    return error;
  return out.hand_over(picture);
}

std::string save_png_numbered(const Image& image, const std::string& folder, const std::string& stem,
                              std::string& saved) {
  auto name_of = [&](unsigned n) { return folder + "/" + stem + "-" + std::to_string(n) + ".png"; };
  OutputFile out;
  // On failure `saved` is left untouched, since only put_in_place_numbered is given it.
  if (std::string error = write_picture(image, name_of(1), out); !error.empty())
    return error;
  return out.put_in_place_numbered(name_of, saved);
}

} // namespace ovra_view
