// Reading a window's picture from the X server and writing it as a PNG file. Shared by the
// screenshot tool and the tests. Colours come straight from the pixel masks: the OpenGL
// window may have a DirectColor visual, whose colormap would give the wrong colours.
#pragma once

#include <png.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace window_capture {

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels; // rows from the top, three bytes per pixel
};

inline int mask_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The window's picture; empty when it cannot be read.
inline Rgb grab(Display* display, Window window) {
  Rgb image;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes))
    return image;
  XImage* x = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                        static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (x == nullptr)
    return image;
  image.width = attributes.width;
  image.height = attributes.height;
  image.pixels.resize(3 * static_cast<std::size_t>(image.width) * image.height);
  const unsigned long masks[3] = {x->red_mask, x->green_mask, x->blue_mask};
  for (int y = 0; y < image.height; ++y)
    for (int px = 0; px < image.width; ++px) {
      const unsigned long pixel = XGetPixel(x, px, y);
      std::uint8_t* out = &image.pixels[3 * (static_cast<std::size_t>(y) * image.width + px)];
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<std::uint8_t>((pixel & masks[c]) >> mask_shift(masks[c]));
    }
  XDestroyImage(x);
  return image;
}

inline bool write_png(const Rgb& image, const std::string& path) {
  if (image.pixels.empty())
    return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&image.pixels[3 * static_cast<std::size_t>(y) * image.width]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

} // namespace window_capture
