// Mesh files that the tests and benchmarks write for the viewer to read: one writer for each
// format they need, so that every file of a format has the same header and layout.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

// A small file of the given bytes, written as they stand.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A binary little-endian PLY file written a part at a time, so that a file larger than memory
// can be made: the header (with the counts given), then every vertex, then every triangle.
// Vertices carry 8-bit colours when the file is made `coloured`.
class BinaryPlyWriter {
public:
  BinaryPlyWriter(const std::string& path, std::size_t vertices, std::size_t triangles, bool coloured = false);
  ~BinaryPlyWriter(); // closes the file
  BinaryPlyWriter(const BinaryPlyWriter&) = delete;
  BinaryPlyWriter& operator=(const BinaryPlyWriter&) = delete;

  bool opened() const { return file_ != nullptr; }
  // `count` vertices of three coordinates each, and their colours (three bytes each) in a
  // coloured file.
  void vertices(const float* xyz, std::size_t count, const unsigned char* rgb = nullptr);
  // `count` triangles of three vertex indices each.
  void triangles(const unsigned* corners, std::size_t count);

private:
  std::FILE* file_ = nullptr;
  bool coloured_;
};

// A whole mesh (three coordinates a vertex, three indices a triangle, three colour bytes a
// vertex or none) as a binary little-endian PLY file.
void write_binary_ply(const std::string& path, const std::vector<float>& vertices, const std::vector<unsigned>& indices,
                      const std::vector<unsigned char>& colours = {});

// The same mesh, without colours, as an OFF file: text whose header gives only the counts.
void write_off(const std::string& path, const std::vector<float>& vertices, const std::vector<unsigned>& indices);

// Writes the file under a temporary name first and renames it into place, so that a run
// stopped halfway leaves no file that looks whole: for files that are kept between runs.
// Nothing is written when `path` is there already. Returns `path`.
template <class Write> std::string write_once(const std::string& path, Write write) {
  if (std::FILE* there = std::fopen(path.c_str(), "rb")) {
    std::fclose(there);
    return path;
  }
  const std::string part = path + ".part";
  write(part);
  std::rename(part.c_str(), path.c_str());
  return path;
}

} // namespace testing_support
