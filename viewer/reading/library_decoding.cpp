#include "reading/library_decoding.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <new>
#include <png.h>

namespace ovra_view {

namespace {

// libjpeg's own error handler prints and ends the process; this one keeps the message and
// jumps back instead.
struct JpegErrors {
  // Must stay the first member: libjpeg holds a pointer to this part alone, and jpeg_failed casts
  // it back to the whole JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpeg_failed(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  info->err->format_message(info, errors->message);
  std::longjmp(errors->back, 1);
}
// Warnings, such as data that ends early, would be printed through this hook; decoding goes on
// after them.
void jpeg_quiet(j_common_ptr) {}

// The decoding between the checks, with no object of C++ alive across a jump: the pixels go
// into `rgba`, made to size before the first row is read. Returns the reason it stopped, or
// nullptr.
const char* decode_rows(jpeg_decompress_struct& info, std::uint32_t largest_side, std::uint64_t largest_bytes,
                        std::vector<unsigned char>& rgba) {
  jpeg_read_header(&info, TRUE);
  const std::uint64_t w = info.image_width, h = info.image_height;
  if (w == 0 || h == 0 || w > largest_side || h > largest_side || 4 * w * h > largest_bytes)
    return "its size is beyond what is drawn";
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  rgba.assign(static_cast<std::size_t>(4 * w * h), 0);
  // Each row goes where it lies counted from the bottom, as OpenGL takes an image.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgba.data() + 4 * w * (h - 1 - info.output_scanline);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return nullptr;
}

} // namespace

bool looks_like_jpeg(const unsigned char* bytes, std::size_t size) {
  return size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

bool looks_like_png(const unsigned char* bytes, std::size_t size) { return size >= 8 && png_sig_cmp(bytes, 0, 8) == 0; }

std::string decode_png(const unsigned char* bytes, std::size_t size, std::uint32_t largest_side,
                       std::uint64_t largest_bytes, std::vector<unsigned char>& rgba, std::uint32_t& width,
                       std::uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes, size) == 0)
    return std::string("not a PNG it can decode (") + image.message + ")";
  const std::uint64_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || w > largest_side || h > largest_side || 4 * w * h > largest_bytes) {
    png_image_free(&image);
    return "its size is beyond what is drawn";
  }
  image.format = PNG_FORMAT_RGBA;
  try {
    rgba.assign(static_cast<std::size_t>(4 * w * h), 0);
  } catch (const std::bad_alloc&) {
    png_image_free(&image);
    return "too large for memory";
  }
  // A negative stride writes the rows from the bottom.
  if (png_image_finish_read(&image, nullptr, rgba.data(), -static_cast<png_int_32>(4 * w), nullptr) == 0) {
    // png_image_finish_read releases libpng's state itself, even on failure, so no png_image_free
    // is needed here as it is in the refusals above.
    rgba.clear();
    return std::string("not a PNG it can decode (") + image.message + ")";
  }
  width = image.width;
  height = image.height;
  return {};
}

std::string decode_jpeg(const unsigned char* bytes, std::size_t size, std::uint32_t largest_side,
                        std::uint64_t largest_bytes, std::vector<unsigned char>& rgba, std::uint32_t& width,
                        std::uint32_t& height) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_failed;
  errors.manager.output_message = jpeg_quiet;
  // Set before the first libjpeg call that can fail, so that jpeg_failed has somewhere to land.
  // Since info starts zeroed, destroying it works even when its creation failed.
  if (setjmp(errors.back) != 0) {
    jpeg_destroy_decompress(&info);
    rgba.clear();
    std::string message = errors.message;
    for (char& c : message) // some of libjpeg's messages end their line
      if (static_cast<unsigned char>(c) < 0x20)
        c = ' ';
    return "not a JPEG it can decode (" + message + ")";
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  const char* stopped = nullptr;
  try {
    stopped = decode_rows(info, largest_side, largest_bytes, rgba);
  } catch (const std::bad_alloc&) {
    // Thrown by sizing rgba in decode_rows, so it crosses no libjpeg frame and shares the cleanup
    // below.
    stopped = "too large for memory";
  }
  width = info.image_width;
  height = info.image_height;
  jpeg_destroy_decompress(&info);
  if (stopped != nullptr) {
    rgba.clear();
    return stopped;
  }
  return {};
}

} // namespace ovra_view
