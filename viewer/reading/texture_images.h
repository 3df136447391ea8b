// Base-colour textures in the reading process: an image file found beside the model as the
// model names it, or bytes embedded in the model, decoded into RGBA pixels; and the textures
// packed into the shared file after the arrays, and taken back from it by the viewer.
#pragma once

#include "scene/mesh.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovra_view {

// Images beyond these are refused before they are decoded: the driver's largest side, and the
// memory a decoded image may take.
constexpr std::uint32_t largest_texture_side = 16384;
constexpr std::uint64_t largest_texture_bytes = std::uint64_t{256} << 20;
// Compressed images beyond this, a file beside a model or one embedded in it, are not decoded
// at all: a PNG of the largest decoded size needs far less.
constexpr std::uint64_t largest_texture_file = std::uint64_t{256} << 20;

// Decodes PNG, JPEG, TGA or BMP bytes into `image`'s size and pixels (rows from the bottom,
// as texture coordinates count them); why not, one line, or empty when it is decoded. The
// header's size is checked against the limits above before any pixel is decoded.
std::string decode_texture(const unsigned char* bytes, std::size_t size, TextureImage& image);

// The file a model at `model_path` means by the image name it gives: the name with its
// backslashes taken as slashes, from the model's own folder unless it is absolute, each part
// matched in another letter case where the exact one is missing, else the name's last part in
// the model's folder. Empty when there is no such file.
std::string find_texture_file(const std::string& model_path, const std::string& name);

// Reads and decodes the image file at `path`: why not (a folder, not a regular file, empty,
// too large, unreadable, undecodable), or empty.
std::string read_texture_file(const std::string& path, TextureImage& image);

// The name as a warning line may show it: control characters as '?'.
std::string printable_name(const std::string& name);

// The warning line of a texture that cannot be read, named as printable_name shows it, and why.
std::string unreadable_texture_line(const std::string& shown_name, const std::string& why);

// The textures of a mesh as bytes, in pieces to be written one after the other: the texture
// coordinates, each vertex's image number, the images and the warnings.
struct PackedTextures {
  std::vector<std::string> headers; // what the pieces point into besides the mesh's arrays
  std::vector<std::pair<const void*, std::size_t>> pieces;
  std::uint64_t bytes = 0;
};
PackedTextures pack_textures(const Mesh& mesh);

// The bytes of a packing, read in order: how many are left, and reads of them. `prepare` readies
// fresh storage that a read of `bytes` is to fill (a source may make its pages present first).
class PackedSource {
public:
  virtual ~PackedSource() = default;
  virtual std::uint64_t left() const = 0;
  virtual void prepare(void* storage, std::uint64_t bytes) { (void)storage, (void)bytes; }
  // Reads `size` bytes, at most left(), into `out`; false when they cannot be read.
  virtual bool read(void* out, std::uint64_t size) = 0;
};

// A packing held in memory.
class PackedBytes : public PackedSource {
public:
  PackedBytes(const unsigned char* bytes, std::size_t size) : at_(bytes), left_(size) {}
  std::uint64_t left() const override { return left_; }
  bool read(void* out, std::uint64_t size) override;

private:
  const unsigned char* at_;
  std::uint64_t left_;
};

// Takes back what pack_textures wrote into `mesh`, which holds its vertices already, from `in`,
// which holds the packing and nothing after it; false, taking nothing, when it is not such a
// packing for this mesh. The images are read straight into their own storage.
bool unpack_textures(PackedSource& in, Mesh& mesh);

} // namespace ovra_view
