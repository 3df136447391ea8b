#include "output/png_file.h"

#include "output/output_file.h"

#include <jpeglib.h>
#include <png.h>

#include <cctype>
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
// Unlike an error, a warning returns to libpng, which goes on with the picture.
void png_warned(png_structp, png_const_charp) {}

// Encodes the image into an open file; false when libpng or the file fails.
bool encode(const Image& image, FILE* file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
  if (png == nullptr)
    return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  const bool with_alpha = !image.alpha.empty();
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               with_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // libpng's default (every filter tried on each row, zlib's level 6) took 45 ms for a 640 x 480
  // textured render, most of a small file's run; the "up" filter at level 1 takes 5.5 ms for a
  // file a fifth larger (and 1.7 ms, against 6.7, for a plain grey mesh).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(with_alpha ? 4 * static_cast<std::size_t>(image.width) : 0);
  for (int y = 0; y < image.height; ++y) {
    const std::size_t start = static_cast<std::size_t>(y) * image.width;
    if (!with_alpha) {
      png_write_row(png, &image.rgb[3 * start]);
      continue;
    }
    for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x) {
      for (std::size_t c = 0; c < 3; ++c)
        row[4 * x + c] = image.rgb[3 * (start + x) + c];
      row[4 * x + 3] = image.alpha[start + x];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// libjpeg's own error handler prints and ends the process; this one jumps back instead.
struct JpegErrors {
  // Must stay the first member: libjpeg keeps only a pointer to it, and jpeg_failed casts that
  // pointer back to the whole JpegErrors to reach `back`.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void jpeg_failed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }
void jpeg_quiet(j_common_ptr) {}

// Encodes the image's colours into an open file as a JPEG; false when libjpeg or the file fails.
bool encode_jpeg(const Image& image, FILE* file) {
  jpeg_compress_struct info{};
  JpegErrors errors{};
  // jpeg_std_error fills in every handler, so the two replacements come after it. All of this
  // precedes jpeg_create_compress, which can itself fail and needs a handler by then.
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_failed;
  errors.manager.output_message = jpeg_quiet;
  if (setjmp(errors.back)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so in_color_space has to be set before this,
  // and the quality after it, or the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 92, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // jpeg_write_scanlines advances next_scanline, which both picks the row and ends the loop. The
    // cast is needed because libjpeg's row type is not const, though compression only reads the
    // row.
    JSAMPROW row = const_cast<JSAMPROW>(&image.rgb[3 * static_cast<std::size_t>(info.next_scanline) * image.width]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::ferror(file) == 0;
}

// The cast to unsigned char matters for names with bytes above 127: where char is signed they are
// negative, and tolower is undefined for such values.
std::string lower_case(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The encoders index the arrays without checking, so the sizes must match here first: a 2 by 3
// picture needs 18 bytes of `rgb` and either 0 or 6 of `alpha`.
bool writable(const Image& image) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  return image.width > 0 && image.height > 0 && image.rgb.size() == 3 * pixels &&
         (image.alpha.empty() || image.alpha.size() == pixels);
}

// Opens `out` for `path` and encodes the picture into it, as a PNG or a JPEG.
std::string write_picture(const Image& image, const std::string& path, OutputFile& out, bool jpeg = false) {
  if (!writable(image))
    return "no picture to write";
  if (std::string error = out.open(path); !error.empty())
    return error;
  // Cleared so that a failure inside a library, which may set no errno, gets the general message
  // and not the text of some earlier error.
  errno = 0;
  if (!(jpeg ? encode_jpeg(image, out.stream()) : encode(image, out.stream()))) {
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

bool names_a_jpeg(const std::string& path) {
  const std::string name = lower_case(path);
  return ends_with(name, ".jpg") || ends_with(name, ".jpeg");
}

std::string unwritable_picture_kind(const std::string& path) {
  const std::string name = lower_case(path);
  // The dot is part of the match, so "scan.TIFF" passes over "tif" and gives "TIFF", while a file
  // called just "gif" gives nothing.
  for (const char* kind : {"gif", "bmp", "tif", "tiff", "webp", "tga", "ppm", "pgm", "pnm", "exr", "avif", "heic"})
    if (ends_with(name, std::string(".") + kind)) {
      std::string upper = kind;
      for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return upper;
    }
  return {};
}

std::string save_jpeg(const Image& image, const std::string& path) {
  OutputFile out;
  if (std::string error = write_picture(image, path, out, true); !error.empty())
    return error;
  return out.put_in_place();
}

std::string save_picture(const Image& image, const std::string& path) {
  return names_a_jpeg(path) ? save_jpeg(image, path) : save_png(image, path);
}

std::string save_png_numbered(const Image& image, const std::string& folder, const std::string& stem,
                              std::string& saved) {
  auto name_of = [&](unsigned n) { return folder + "/" + stem + "-" + std::to_string(n) + ".png"; };
  OutputFile out;
  // The first name serves to open the file; if it is taken, put_in_place_numbered tries 2, 3 and
  // so on with the picture already encoded.
  if (std::string error = write_picture(image, name_of(1), out); !error.empty())
    return error;
  return out.put_in_place_numbered(name_of, saved);
}

} // namespace ovra_view
