#include "png_file.h"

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

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// libpng's own handlers print; the caller reports the failure instead, in one line.
[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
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

// Writes the picture under a fresh temporary name in `folder`; sets `temporary` to it.
std::string write_temporary(const Image& image, const std::string& folder, std::string& temporary) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (image.width <= 0 || image.height <= 0 || image.rgb.size() != 3 * pixels ||
      (!image.alpha.empty() && image.alpha.size() != pixels))
    return "no picture to write";
  std::string name = folder + "/.ovra-view-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0)
    return std::strerror(errno);
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return std::strerror(error);
  }
  errno = 0;
  const bool encoded = encode(image, file);
  const int write_error = errno;
  const bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  const int flush_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!encoded || !flushed || !closed) {
    ::unlink(name.c_str());
    const int error = !encoded ? write_error : flush_error;
    return error != 0 ? std::strerror(error) : "cannot write the picture";
  }
  // mkstemp makes the file private; a picture is as readable as any file the user creates.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(name.c_str(), 0666 & ~mask);
  temporary = name;
  return {};
}

} // namespace

std::string save_png(const Image& image, const std::string& path) {
  std::string temporary;
  const std::string error = write_temporary(image, folder_of(path), temporary);
  if (!error.empty())
    return error;
  return place_png(temporary, path);
}

std::string save_png_temporary(const Image& image, const std::string& folder, std::string& temporary) {
  return write_temporary(image, folder, temporary);
}

std::string place_png(const std::string& temporary, const std::string& path) {
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    return std::strerror(rename_error);
  }
  return {};
}

std::string save_png_numbered(const Image& image, const std::string& folder, const std::string& stem,
                              std::string& saved) {
  std::string temporary;
  const std::string error = write_temporary(image, folder, temporary);
  if (!error.empty())
    return error;
  // link() refuses an existing name, so two savers can never take the same N.
  for (unsigned n = 1; n < 1000000; ++n) {
    const std::string path = folder + "/" + stem + "-" + std::to_string(n) + ".png";
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      ::unlink(temporary.c_str());
      saved = path;
      return {};
    }
    if (errno != EEXIST) {
      const int link_error = errno;
      ::unlink(temporary.c_str());
      return std::strerror(link_error);
    }
  }
  ::unlink(temporary.c_str());
  return "no free screenshot number";
}

} // namespace ovra_view
