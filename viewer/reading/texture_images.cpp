/*
 * Finds the image file a model names, decodes it into RGBA rows, and carries a mesh's texture data
 * as one run of bytes. A name goes through find_texture_file to a path, read_texture_file loads
 * that file, and decode_texture chooses a decoder by the bytes, not by the file's extension.
 * Failures come back as a short reason, empty on success, which unreadable_texture_line can put in
 * a sentence. pack_textures and unpack_textures are mirror images: counts, texture coordinates,
 * vertex textures, images, then warnings, so a change to the order or to a field in one must be
 * made in the other.
 */
#include "reading/texture_images.h"

#include "reading/library_decoding.h"

#include <stb/stb_image.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace ovra_view {

namespace {

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The entry of `folder` named `part` in any letter case; empty when there is none.
std::string entry_in_any_case(const std::string& folder, const std::string& part) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr)
    return {};
  std::string found;
  while (const dirent* entry = readdir(dir))
    if (same_ignoring_case(entry->d_name, part)) {
      // With several entries that differ only in case, the first one readdir gives is taken.
      found = entry->d_name;
      break;
    }
  closedir(dir);
  return found;
}

// `relative` from `folder`, each part in the case the folder holds it where the exact case is
// missing; empty when a part is missing in every case.
std::string path_in_any_case(std::string folder, const std::string& relative) {
  // Walks the parts between slashes, starting each search from the folder reached so far. For
  // "Tex/a.png" the last find gives npos, which min turns into the length 9; start then becomes 10
  // and the loop ends.
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string part = relative.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".")
      continue;
    const std::string prefix = folder.empty() ? "" : folder + "/";
    // ".." is taken without a look at the disk, and an exact match is preferred, so folders are
    // listed only for parts whose case differs.
    if (part == ".." || exists(prefix + part)) {
      folder = prefix + part;
      continue;
    }
    const std::string entry = entry_in_any_case(folder, part);
    if (entry.empty())
      return {};
    folder = prefix + entry;
  }
  return folder;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "m/a.obj" gives "m", "a.obj" gives "." and "/a.obj" gives "/", where cutting at the slash
  // would leave an empty name.
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// Turns the decoded rows, top first, into rows from the bottom.
void flip_rows(std::vector<unsigned char>& rgba, std::size_t width, std::size_t height) {
  const std::size_t row = 4 * width;
  std::vector<unsigned char> swap(row);
  // Half the height, rounded down, swaps each pair once: with 5 rows, 0 and 4 then 1 and 3 change
  // places, and row 2 stays.
  for (std::size_t y = 0; y < height / 2; ++y) {
    unsigned char* top = rgba.data() + y * row;
    unsigned char* bottom = rgba.data() + (height - 1 - y) * row;
    std::memcpy(swap.data(), top, row);
    std::memcpy(top, bottom, row);
    std::memcpy(bottom, swap.data(), row);
  }
}

// Why stb_image refused an image, in one line: its reasons are short words, but not always
// printable ones.
std::string undecodable() {
  const char* reason = stbi_failure_reason();
  std::string shown = reason != nullptr ? printable_name(reason) : "";
  // printable_name has turned control characters into "?", so those at the end are dropped here; a
  // reason made up of nothing else gives the plain message.
  while (!shown.empty() && shown.back() == '?')
    shown.pop_back();
  return shown.empty() ? "not an image it can decode" : "not an image it can decode (" + shown + ")";
}

} // namespace

std::string decode_texture(const unsigned char* bytes, std::size_t size, TextureImage& image) {
  // stb_image takes the length as an int, so a larger size could not be passed on.
  if (size == 0 || size > static_cast<std::size_t>(INT32_MAX))
    return "not an image it can decode";
  if (looks_like_jpeg(bytes, size)) {
    std::string why =
        decode_jpeg(bytes, size, largest_texture_side, largest_texture_bytes, image.rgba, image.width, image.height);
    if (!why.empty())
      image.width = image.height = 0;
    return why;
  }
  if (looks_like_png(bytes, size))
    return decode_png(bytes, size, largest_texture_side, largest_texture_bytes, image.rgba, image.width, image.height);
  const int length = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  // Reads only the image's header, so that the size is checked before stb_image allocates and
  // decodes the pixels.
  if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0)
    return undecodable();
  // The byte count needs 64 bits: 40000 x 40000 pixels take 6,400,000,000 bytes.
  const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  if (width <= 0 || height <= 0 || w > largest_texture_side || h > largest_texture_side ||
      4 * w * h > largest_texture_bytes)
    return "its size, " + std::to_string(width) + " x " + std::to_string(height) + ", is beyond what is drawn";
  // The last argument asks for four channels whatever the file holds, which the 4 in the copy
  // below relies on; `channels` still gets the file's own count.
  stbi_uc* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, 4);
  if (pixels == nullptr)
    return undecodable();
  // The pixels belong to stb_image and no destructor frees them, so a failed copy must release
  // them before returning.
  try {
    image.rgba.assign(pixels, pixels + 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    stbi_image_free(pixels);
    return "too large for memory";
  }
  stbi_image_free(pixels);
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  flip_rows(image.rgba, image.width, image.height);
  return {};
}

// Tries the name as written, then in any case below the model's folder, then its last part alone
// beside the model. "C:\tex\Wood.PNG" becomes "C:/tex/Wood.PNG", which does not start with a
// slash; with no "C:" folder beside the model, "Wood.PNG" is looked for there.
std::string find_texture_file(const std::string& model_path, const std::string& name) {
  std::string written = name;
  for (char& c : written)
    if (c == '\\')
      c = '/';
  if (written.empty())
    return {};
  const std::string folder = folder_of(model_path);
  const bool absolute = written[0] == '/';
  if (absolute && is_regular_file(written))
    return written;
  if (!absolute) {
    const std::string exact = folder + "/" + written;
    // Existing is enough here: a folder of that name is returned too, and read_texture_file then
    // says why it cannot be read.
    if (exists(exact))
      return exact;
    if (const std::string found = path_in_any_case(folder, written); !found.empty())
      return found;
  }
  const std::string last = written.substr(written.find_last_of('/') + 1);
  if (last.empty())
    return {};
  if (exists(folder + "/" + last))
    return folder + "/" + last;
  const std::string entry = entry_in_any_case(folder, last);
  return entry.empty() ? std::string() : folder + "/" + entry;
}

std::string read_texture_file(const std::string& path, TextureImage& image) {
  // Not blocking, so that a FIFO in the image's place cannot hold the read up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return std::strerror(errno);
  // Asked of the open descriptor, not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = std::strerror(EISDIR);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (st.st_size == 0)
    why = "the file is empty";
  else if (static_cast<std::uint64_t>(st.st_size) > largest_texture_file)
    why = "the file is too large";
  std::vector<unsigned char> bytes;
  if (why.empty()) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    // A file that shrank after fstat ends the loop early; the bytes are cut to what was read, and
    // the decoder judges them.
    bytes.resize(done);
  }
  ::close(fd);
  return why.empty() ? decode_texture(bytes.data(), bytes.size(), image) : why;
}

std::string unreadable_texture_line(const std::string& shown_name, const std::string& why) {
  return "texture \"" + shown_name + "\" cannot be read (" + why + "); its faces are drawn without it";
}

// Replaces control characters byte for byte, which keeps a name with line breaks on one line.
// Bytes from 0x80 up are kept, so UTF-8 names stay readable.
std::string printable_name(const std::string& name) {
  std::string shown = name;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';
  return shown;
}

namespace {

// The packing's fixed-size fields, written as they lie in memory: the shared file never leaves
// the machine.
struct PackedCounts {
  std::uint64_t uv_floats;
  std::uint64_t vertex_textures;
  std::uint32_t images;
  std::uint32_t warnings;
};

struct PackedImage {
  std::uint32_t width, height, repeat_u, repeat_v, name_length;
};

// Copies the value's raw bytes, so T must be trivially copyable, hold no pointers and have the
// same layout for writer and reader.
template <class T> std::string bytes_of(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads the packing in order, each read checked against what is left.
class PackedReader {
public:
  explicit PackedReader(PackedSource& in) : in_(in) {}
  bool take(void* out, std::uint64_t size) {
    if (size > in_.left())
      return false;
    return size == 0 || in_.read(out, size); // an empty array's data may be null
  }
  template <class T> bool take_array(std::vector<T>& values, std::uint64_t count) {
    // Dividing avoids overflow: with 4-byte elements a count of 2^62 would multiply to 2^64, wrap
    // to 0 and pass.
    if (count > in_.left() / sizeof(T))
      return false;
    // The order matters: reserve gets fresh storage, prepare sees it before anything is written
    // there, and resize then stays within the capacity, so the address given to prepare remains
    // the one filled.
    std::vector<T>().swap(values);
    values.reserve(static_cast<std::size_t>(count));
    in_.prepare(values.data(), count * sizeof(T));
    values.resize(static_cast<std::size_t>(count));
    return take(values.data(), count * sizeof(T));
  }
  bool take_text(std::string& text, std::uint32_t length) {
    // Checked before resizing, so a wrong length cannot cause an allocation larger than what is
    // left.
    if (length > in_.left())
      return false;
    text.resize(length);
    return take(text.data(), length);
  }
  bool at_end() const { return in_.left() == 0; }

private:
  PackedSource& in_;
};

bool take_image(PackedReader& in, TextureImage& image) {
  PackedImage packed{};
  if (!in.take(&packed, sizeof packed) || packed.width == 0 || packed.height == 0 ||
      packed.width > largest_texture_side || packed.height > largest_texture_side || packed.repeat_u > 1 ||
      packed.repeat_v > 1 || !in.take_text(image.name, packed.name_length))
    return false;
  image.width = packed.width;
  image.height = packed.height;
  image.repeat_u = packed.repeat_u != 0;
  image.repeat_v = packed.repeat_v != 0;
  // The 64-bit 4 comes first so that the whole product is computed in 64 bits.
  return in.take_array(image.rgba, std::uint64_t{4} * packed.width * packed.height);
}

} // namespace

PackedTextures pack_textures(const Mesh& mesh) {
  PackedTextures packed;
  // Pieces are given the addresses of the headers' bytes, and a short string keeps its bytes
  // inside itself, so the vector must not reallocate. Two images and one warning need 4 headers; 7
  // are reserved.
  packed.headers.reserve(1 + 2 * mesh.textures.size() + 2 * mesh.texture_warnings.size());
  auto add = [&](const void* data, std::size_t size) {
    packed.pieces.emplace_back(data, size);
    packed.bytes += size;
  };
  auto add_header = [&](std::string header) {
    packed.headers.push_back(std::move(header));
    add(packed.headers.back().data(), packed.headers.back().size());
  };
  add_header(bytes_of(PackedCounts{mesh.uvs.size(), mesh.vertex_textures.size(),
                                   static_cast<std::uint32_t>(mesh.textures.size()),
                                   static_cast<std::uint32_t>(mesh.texture_warnings.size())}));
  // The 4 is the element size in bytes and must equal the sizeof(T) that take_array reads with.
  add(mesh.uvs.data(), 4 * mesh.uvs.size());
  add(mesh.vertex_textures.data(), 4 * mesh.vertex_textures.size());
  for (const TextureImage& image : mesh.textures) {
    add_header(bytes_of(PackedImage{image.width, image.height, image.repeat_u, image.repeat_v,
                                    static_cast<std::uint32_t>(image.name.size())}) +
               image.name);
    add(image.rgba.data(), image.rgba.size());
  }
  for (const std::string& warning : mesh.texture_warnings)
    add_header(bytes_of(static_cast<std::uint32_t>(warning.size())) + warning);
  return packed;
}

// Does not check `size` against what is left, and left_ would wrap if it were larger;
// PackedReader::take makes that check first.
bool PackedBytes::read(void* out, std::uint64_t size) {
  std::memcpy(out, at_, static_cast<std::size_t>(size));
  at_ += size;
  left_ -= size;
  return true;
}

// The mesh's vertices must already be in place, since the counts are checked against them.
bool unpack_textures(PackedSource& source, Mesh& mesh) {
  PackedReader in(source);
  PackedCounts counts{};
  if (!in.take(&counts, sizeof counts))
    return false;
  const std::uint64_t vertices = mesh.vertices.size() / 3;
  // All or nothing: 100 vertices go with 200 uv floats and 100 vertex textures, or with none of
  // either.
  const bool textured = counts.uv_floats == 2 * vertices && counts.vertex_textures == vertices;
  if (!textured && (counts.uv_floats != 0 || counts.vertex_textures != 0))
    return false;
  // Everything is gathered here and swapped in only at the end, so a failure leaves `mesh` as it
  // was.
  Mesh taken;
  if (!in.take_array(taken.uvs, counts.uv_floats) || !in.take_array(taken.vertex_textures, counts.vertex_textures))
    return false;
  // Nothing is reserved from the count: each image uses up bytes of the source, so a count too
  // high fails once they run out.
  for (std::uint32_t i = 0; i < counts.images; ++i)
    if (!take_image(in, taken.textures.emplace_back()))
      return false;
  for (std::uint32_t i = 0; i < counts.warnings; ++i) {
    std::uint32_t length = 0;
    if (!in.take(&length, sizeof length) || !in.take_text(taken.texture_warnings.emplace_back(), length))
      return false;
  }
  // Bytes left over mean the packing does not match its counts, so it is refused.
  if (!in.at_end())
    return false;
  mesh.uvs.swap(taken.uvs);
  mesh.vertex_textures.swap(taken.vertex_textures);
  mesh.textures.swap(taken.textures);
  mesh.texture_warnings.swap(taken.texture_warnings);
  return true;
}

} // namespace ovra_view
