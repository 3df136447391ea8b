#include "reading/images_ahead.h"

#include "output/whole_io.h"
#include "reading/texture_images.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ovra_view {

namespace {

using Json = nlohmann::json;

// A GLB starts with "glTF", its version (2) and its length, then its chunks, each a length and
// a type: the JSON first, the binary one after it (little-endian throughout).
constexpr std::uint32_t glb_magic = 0x46546C67;
constexpr std::uint32_t json_chunk = 0x4E4F534A;
constexpr std::uint32_t binary_chunk = 0x004E4942;
constexpr std::size_t header_bytes = 12, chunk_header_bytes = 8;

// JSON chunks beyond this are left to the format library alone; a model's is some kilobytes.
constexpr std::uint64_t largest_json = std::uint64_t{16} << 20;
// A model's few images are decoded ahead; more than this, the rest after the format library.
constexpr std::size_t most_images_ahead = 16;

std::uint32_t little_endian_32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The member `name` of `object` when it is an unsigned integer, else `absent`.
std::optional<std::uint64_t> unsigned_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned())
    return std::nullopt;
  return found->get<std::uint64_t>();
}

const Json* array_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_array() ? &*found : nullptr;
}

bool is_drawn_image_type(const Json& image) {
  const auto type = image.find("mimeType");
  if (type == image.end() || !type->is_string())
    return false;
  const std::string& name = type->get_ref<const std::string&>();
  return name == "image/jpeg" || name == "image/png";
}

// The span of the image's buffer view in the binary chunk, where it has one that is there.
std::optional<ImageSpan> span_of(const Json& image, const Json& views, const Json& buffers,
                                 std::uint64_t binary_length) {
  if (!image.is_object() || !is_drawn_image_type(image))
    return std::nullopt;
  const std::optional<std::uint64_t> view_number = unsigned_member(image, "bufferView");
  if (!view_number || *view_number >= views.size() || !views[*view_number].is_object())
    return std::nullopt;
  const Json& view = views[*view_number];
  // The binary chunk is the first buffer, one without a "uri" of its own.
  const std::optional<std::uint64_t> buffer = unsigned_member(view, "buffer");
  if (!buffer || *buffer != 0 || buffers.empty() || !buffers[0].is_object() || buffers[0].contains("uri"))
    return std::nullopt;
  const std::uint64_t offset = unsigned_member(view, "byteOffset").value_or(0);
  const std::optional<std::uint64_t> length = unsigned_member(view, "byteLength");
  if (!length || *length == 0 || *length > largest_texture_file || offset > binary_length ||
      *length > binary_length - offset)
    return std::nullopt;
  return ImageSpan{offset, *length};
}

// The JSON chunk of the GLB open as `fd`, and where its binary chunk starts and how long it is;
// false for a file that is not a GLB as these are.
bool read_glb_chunks(int fd, std::uint64_t file_size, std::string& json, std::uint64_t& binary_at,
                     std::uint64_t& binary_length) {
  unsigned char start[header_bytes + chunk_header_bytes];
  if (file_size < sizeof start || !read_all_at(fd, start, sizeof start, 0) || little_endian_32(start) != glb_magic ||
      little_endian_32(start + 4) != 2 || little_endian_32(start + 16) != json_chunk)
    return false;
  const std::uint64_t json_length = little_endian_32(start + 12);
  const std::uint64_t binary_header_at = sizeof start + json_length;
  if (json_length > largest_json || binary_header_at + chunk_header_bytes > file_size)
    return false;
  json.resize(static_cast<std::size_t>(json_length));
  unsigned char binary_header[chunk_header_bytes];
  if (!read_all_at(fd, json.data(), json.size(), sizeof start) ||
      !read_all_at(fd, binary_header, sizeof binary_header, static_cast<off_t>(binary_header_at)) ||
      little_endian_32(binary_header + 4) != binary_chunk)
    return false;
  binary_at = binary_header_at + chunk_header_bytes;
  binary_length = std::min<std::uint64_t>(little_endian_32(binary_header), file_size - binary_at);
  return true;
}

} // namespace

std::vector<ImageSpan> embedded_image_spans(std::string_view json, std::uint64_t binary_length, std::size_t most) {
  std::vector<ImageSpan> spans;
  const Json root = Json::parse(json.begin(), json.end(), nullptr, false);
  if (!root.is_object())
    return spans;
  const Json* images = array_member(root, "images");
  const Json* views = array_member(root, "bufferViews");
  const Json* buffers = array_member(root, "buffers");
  if (images == nullptr || views == nullptr || buffers == nullptr)
    return spans;
  for (const Json& image : *images) {
    if (spans.size() == most)
      break;
    const std::optional<ImageSpan> span = span_of(image, *views, *buffers, binary_length);
    if (span && std::find(spans.begin(), spans.end(), *span) == spans.end())
      spans.push_back(*span);
  }
  return spans;
}

struct ImagesAhead::Decoding {
  std::vector<unsigned char> bytes;
  TextureImage image;
  std::string why;
  bool finished = false; // false when memory ran out on the way
  bool taken = false;
  std::thread thread;
};

ImagesAhead::ImagesAhead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  struct stat st {};
  std::string json;
  std::uint64_t binary_at = 0, binary_length = 0;
  try {
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        read_glb_chunks(fd, static_cast<std::uint64_t>(st.st_size), json, binary_at, binary_length)) {
      // A thread an image, whatever the cores: the decodings take what the format library
      // leaves, and every image they decode is kept with the mesh in any case.
      for (const ImageSpan& span : embedded_image_spans(json, binary_length, most_images_ahead))
        if (!start_decoding(fd, binary_at + span.offset, span.length))
          break; // no room or no thread for more: the rest are decoded after the format library
    }
  } catch (const std::bad_alloc&) { // no room for the JSON: the format library reads it all
  }
  ::close(fd);
}

bool ImagesAhead::start_decoding(int fd, std::uint64_t at, std::uint64_t length) {
  try {
    // Held before its thread starts, so that nothing can fail between the two.
    images_.push_back(std::make_unique<Decoding>());
    Decoding& d = *images_.back();
    d.bytes.resize(static_cast<std::size_t>(length));
    if (read_all_at(fd, d.bytes.data(), d.bytes.size(), static_cast<off_t>(at))) {
      d.thread = std::thread([&d] {
        try {
          d.why = decode_texture(d.bytes.data(), d.bytes.size(), d.image);
          d.finished = true;
        } catch (const std::bad_alloc&) { // left to the decoding after the format library's
        }
      });
      return true;
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  if (!images_.empty() && !images_.back()->thread.joinable())
    images_.pop_back();
  return false;
}

ImagesAhead::~ImagesAhead() {
  for (const std::unique_ptr<Decoding>& d : images_)
    if (d->thread.joinable())
      d->thread.join();
}

std::optional<std::string> ImagesAhead::take(const unsigned char* bytes, std::size_t size, TextureImage& image) {
  for (const std::unique_ptr<Decoding>& d : images_) {
    if (d->taken || d->bytes.size() != size || std::memcmp(d->bytes.data(), bytes, size) != 0)
      continue;
    if (d->thread.joinable())
      d->thread.join();
    d->taken = true;
    if (!d->finished)
      return std::nullopt;
    image.width = d->image.width;
    image.height = d->image.height;
    image.rgba = std::move(d->image.rgba);
    return std::move(d->why);
  }
  return std::nullopt;
}

} // namespace ovra_view
