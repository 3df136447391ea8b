// Fuzzes the texture decoding of the reading process on arbitrary bytes, as an image file
// beside a model or embedded in one gives them: a decoded image must have a size within the
// limits and exactly its pixels' bytes, rows from the bottom; a refused one must say why in one
// line and leave the image empty. The same bytes, taken as the textures' packing for a mesh
// of a few vertices, must be refused or give arrays that fit that mesh. And taken as a GLB's
// JSON chunk, they must place the images decoded ahead wholly inside its binary chunk.
#include "reading/images_ahead.h"
#include "reading/texture_images.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using namespace ovra_view;

void expect(bool kept, const char* promise) {
  if (!kept) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
  }
}

void check_decoding(const std::uint8_t* data, std::size_t size) {
  TextureImage image;
  const std::string why = decode_texture(data, size, image);
  if (!why.empty()) {
    expect(why.find('\n') == std::string::npos, "a refusal in one line");
    expect(image.rgba.empty() && image.width == 0 && image.height == 0, "a refused image left empty");
    return;
  }
  expect(image.width >= 1 && image.width <= largest_texture_side && image.height >= 1 &&
             image.height <= largest_texture_side,
         "a decoded size within the limits");
  expect(image.rgba.size() == std::size_t{4} * image.width * image.height, "four bytes a pixel, no more");
}

void check_unpacking(const std::uint8_t* data, std::size_t size) {
  Mesh mesh;
  const std::size_t vertices = size > 0 ? data[0] % 8 : 0;
  mesh.vertices.assign(3 * vertices, 0.0f);
  PackedBytes bytes(data, size);
  if (!unpack_textures(bytes, mesh)) {
    expect(mesh.uvs.empty() && mesh.textures.empty() && mesh.texture_warnings.empty(), "a refusal takes nothing");
    return;
  }
  expect(mesh.uvs.empty() || mesh.uvs.size() == 2 * vertices, "a coordinate for each vertex, or none");
  expect(mesh.vertex_textures.size() == mesh.uvs.size() / 2, "an image number for each coordinate");
  for (const TextureImage& image : mesh.textures)
    expect(image.rgba.size() == std::size_t{4} * image.width * image.height && image.width <= largest_texture_side &&
               image.height <= largest_texture_side,
           "each image's bytes for its size");
}

// The binary chunk's length comes from the first two bytes, so that spans both fit and do not.
void check_glb_json(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t most = 4;
  const std::uint64_t binary = size >= 2 ? data[0] | static_cast<std::uint64_t>(data[1]) << 8 : 0;
  const std::vector<ImageSpan> spans =
      embedded_image_spans(std::string_view(reinterpret_cast<const char*>(data), size), binary, most);
  expect(spans.size() <= most, "no more images than asked for");
  for (std::size_t i = 0; i < spans.size(); ++i) {
    expect(spans[i].length > 0 && spans[i].offset <= binary && spans[i].length <= binary - spans[i].offset,
           "an image wholly inside the binary chunk");
    for (std::size_t j = 0; j < i; ++j)
      expect(!(spans[i] == spans[j]), "each image once");
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_decoding(data, size);
  check_unpacking(data, size);
  check_glb_json(data, size);
  return 0;
}
