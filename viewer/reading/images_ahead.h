// The images a binary glTF file (GLB) embeds, decoded on threads of their own while the format
// library reads the rest of the file. The library hands them over only once it has read the
// whole file, and a photograph's JPEG then took about as long again on one core (85 ms for a
// 4096 x 4096 one). The images are found from the file's own JSON chunk; a decoded image is
// taken only for the very bytes the library gives for it, compared whole, so that where the two
// read a file differently, nothing is lost but the work done ahead.
#pragma once

#include "scene/mesh.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra_view {

// Where an embedded image lies in a GLB's binary chunk.
struct ImageSpan {
  std::uint64_t offset = 0, length = 0;
  bool operator==(const ImageSpan& other) const { return offset == other.offset && length == other.length; }
};

// The JPEG and PNG images that a GLB's JSON chunk `json` places in its binary chunk of
// `binary_length` bytes, each once; none where the text is not JSON or names anything that
// is not there. At most `most` of them.
std::vector<ImageSpan> embedded_image_spans(std::string_view json, std::uint64_t binary_length, std::size_t most);

class ImagesAhead {
public:
  // Starts decoding the images embedded in the GLB file at `path`; nothing for another file.
  explicit ImagesAhead(const std::string& path);
  ~ImagesAhead(); // waits for the decodings still under way
  ImagesAhead(const ImagesAhead&) = delete;
  ImagesAhead& operator=(const ImagesAhead&) = delete;

  // The decoding started for exactly these compressed bytes, once it is done: why the image
  // cannot be drawn (one line), or empty with its size and pixels in `image`. Nothing where no
  // decoding was started for them, or where it could not finish (memory ran out).
  std::optional<std::string> take(const unsigned char* bytes, std::size_t size, TextureImage& image);

  // How many decodings were started.
  std::size_t started() const { return images_.size(); }

private:
  struct Decoding;
  // Reads the `length` bytes at `at` and starts decoding them; false where it cannot.
  bool start_decoding(int fd, std::uint64_t at, std::uint64_t length);
  std::vector<std::unique_ptr<Decoding>> images_;
};

} // namespace ovra_view
