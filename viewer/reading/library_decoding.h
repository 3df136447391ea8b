// PNG and JPEG images decoded with libpng and libjpeg (libjpeg-turbo), for the textures.
// stb_image decodes them too, but fuzzing the textures found, within a minute each, its JPEG
// decoder writing past its Huffman table on a file whose code counts exceed it, and its PNG
// decoder copying into a null buffer on an empty data chunk; the two libraries have neither.
// They are no slower: the best of five decodes of a 2048 x 2048 picture took 67 ms from a
// 4.3 MB PNG (stb_image 69 ms) and 35 ms from a 2.7 MB JPEG (stb_image 47 ms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovra_view {

// Whether the bytes start as a JPEG, or a PNG, does.
bool looks_like_jpeg(const unsigned char* bytes, std::size_t size);
bool looks_like_png(const unsigned char* bytes, std::size_t size);

// Decodes the PNG into RGBA pixels, rows from the bottom, as decode_jpeg does a JPEG.
std::string decode_png(const unsigned char* bytes, std::size_t size, std::uint32_t largest_side,
                       std::uint64_t largest_bytes, std::vector<unsigned char>& rgba, std::uint32_t& width,
                       std::uint32_t& height);

// Decodes the JPEG into RGBA pixels, rows from the bottom (each put in its place as it comes,
// saving a pass that turns the image over), refusing before it decodes a pixel a size beyond
// `largest_side` or `largest_bytes` decoded; why not, one line, or empty.
std::string decode_jpeg(const unsigned char* bytes, std::size_t size, std::uint32_t largest_side,
                        std::uint64_t largest_bytes, std::vector<unsigned char>& rgba, std::uint32_t& width,
                        std::uint32_t& height);

} // namespace ovra_view
