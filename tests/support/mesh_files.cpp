/*
 * Writes triangle meshes to disk, as binary PLY or as OFF text. The PLY header goes out when the
 * writer is constructed, so the counts given there must match what is handed over later, and the
 * vertices must come before the triangles, since nothing in the body marks where one part ends. A
 * file that did not open turns the later calls into no-ops.
 */
#include "mesh_files.h"

#include <algorithm>
#include <fstream>

namespace testing_support {

BinaryPlyWriter::BinaryPlyWriter(const std::string& path, std::size_t vertices, std::size_t triangles, bool coloured)
    : file_(std::fopen(path.c_str(), "wb")), coloured_(coloured) {
  if (file_ == nullptr)
    return;
  std::fprintf(file_,
               "ply\nformat binary_little_endian 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
               "property float z\n%selement face %zu\nproperty list uchar int vertex_indices\nend_header\n",
               vertices, coloured ? "property uchar red\nproperty uchar green\nproperty uchar blue\n" : "", triangles);
}

BinaryPlyWriter::~BinaryPlyWriter() {
  if (file_ != nullptr)
    std::fclose(file_);
}

void BinaryPlyWriter::vertices(const float* xyz, std::size_t count, const unsigned char* rgb) {
  if (file_ == nullptr)
    return;
  if (!coloured_) {
    // The floats go out in the machine's own byte order, which agrees with the header on a
    // little-endian machine.
    std::fwrite(xyz, sizeof(float), 3 * count, file_);
    return;
  }
  // Colours belong inside each vertex record, 12 bytes of position and then 3 of colour, so the
  // coordinates cannot go out in one write. rgb must not be null here.
  for (std::size_t v = 0; v < count; ++v) {
    std::fwrite(xyz + 3 * v, sizeof(float), 3, file_);
    std::fwrite(rgb + 3 * v, 1, 3, file_);
  }
}

void BinaryPlyWriter::triangles(const unsigned* corners, std::size_t count) {
  if (file_ == nullptr)
    return;
  // Each face is its corner count, one byte, then its indices: gathered so that a file of
  // millions of faces takes few writes.
  std::vector<unsigned char> faces(13 * count);
  // A record takes 1 + 3 * 4 = 13 bytes, so two faces fill 26.
  unsigned char* out = faces.data();
  for (std::size_t t = 0; t < count; ++t) {
    *out++ = 3;
    const auto* bytes = reinterpret_cast<const unsigned char*>(corners + 3 * t);
    out = std::copy(bytes, bytes + 3 * sizeof(unsigned), out);
  }
  std::fwrite(faces.data(), 1, faces.size(), file_);
}

void write_binary_ply(const std::string& path, const std::vector<float>& vertices, const std::vector<unsigned>& indices,
                      const std::vector<unsigned char>& colours) {
  BinaryPlyWriter ply(path, vertices.size() / 3, indices.size() / 3, !colours.empty());
  ply.vertices(vertices.data(), vertices.size() / 3, colours.empty() ? nullptr : colours.data());
  ply.triangles(indices.data(), indices.size() / 3);
}

void write_off(const std::string& path, const std::vector<float>& vertices, const std::vector<unsigned>& indices) {
  std::ofstream f(path);
  f << "OFF\n" << vertices.size() / 3 << " " << indices.size() / 3 << " 0\n";
  // The bound leaves out an incomplete last triple, in step with the rounded-down count in the
  // header: 10 floats announce 3 vertices, and the loop stops at v = 9.
  for (std::size_t v = 0; v + 2 < vertices.size(); v += 3)
    f << vertices[v] << " " << vertices[v + 1] << " " << vertices[v + 2] << "\n";
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
    f << "3 " << indices[t] << " " << indices[t + 1] << " " << indices[t + 2] << "\n";
}

} // namespace testing_support
