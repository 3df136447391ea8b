/*
 * Builds a wavy sheet mesh and a synthetic JPEG in memory and writes them to disk as an OBJ set or
 * as a single GLB. Both exporters take geometry from `sheet` and pixels from `jpeg`, so equal
 * arguments describe the same surface and picture in either format. All output goes through
 * `written_once`, which skips the generation when a readable file of that name is there. Nothing
 * random enters, so a deleted file is rebuilt from the same mesh and pixels.
 */
#include "textured_scan.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench_support {

namespace {

// Parallel arrays: vertex k owns `xyz[3k..3k+2]`, `normals[3k..3k+2]` and `uvs[2k..2k+1]`. `faces`
// holds three vertex numbers a triangle, counted from 0.
struct Sheet {
  std::vector<float> xyz, normals, uvs; // uvs with v = 0 at the bottom of the image
  std::vector<std::uint32_t> faces;
};

// Two triangles a square of a w x w grid over [-1, 1]^2, wound counter-clockwise seen from
// above, under the height 0.3 sin 3x cos 3y, with that surface's own normals.
Sheet sheet(std::size_t triangles) {
  // A grid of w x w squares has 2w² triangles, so w is the rounded root of half the request: 20000
  // gives w = 100 exactly, while 1000 gives w = 22 and 968 triangles. The lower bound of 1 keeps
  // the divisions by w valid when 0 is asked for.
  const auto w = static_cast<std::uint32_t>(std::max(1L, std::lround(std::sqrt(static_cast<double>(triangles) / 2))));
  Sheet s;
  for (std::uint32_t j = 0; j <= w; ++j)
    for (std::uint32_t i = 0; i <= w; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(w), v = static_cast<float>(j) / static_cast<float>(w);
      const float x = 2 * u - 1, y = 2 * v - 1;
      s.xyz.insert(s.xyz.end(), {x, y, 0.3f * std::sin(3 * x) * std::cos(3 * y)});
      // The slopes of the height along x and y. The upward normal is (-dx, -dy, 1) scaled to unit
      // length, so a change to the height formula needs the same change here.
      const float dx = 0.9f * std::cos(3 * x) * std::cos(3 * y), dy = -0.9f * std::sin(3 * x) * std::sin(3 * y);
      const float length = std::sqrt(dx * dx + dy * dy + 1);
      s.normals.insert(s.normals.end(), {-dx / length, -dy / length, 1 / length});
      s.uvs.insert(s.uvs.end(), {u, v});
    }
  for (std::uint32_t j = 0; j < w; ++j)
    for (std::uint32_t i = 0; i < w; ++i) {
      // Corners of one square: a and b on row j, c and d above them on row j + 1. With w = 2 the
      // first square has a = 0, b = 1, c = 3, d = 4 and gives the triangles 0 1 4 and 0 4 3.
      const std::uint32_t a = j * (w + 1) + i, b = a + 1, c = a + w + 1, d = c + 1;
      s.faces.insert(s.faces.end(), {a, b, d, a, d, c});
    }
  return s;
}

// Callback for the JPEG encoder, which may deliver its output in several pieces. `context` is the
// vector that `jpeg` passes in, and each piece is added at its end.
void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::vector<unsigned char> jpeg(int side) {
  const std::vector<unsigned char> rgb = photograph_like_image(side);
  std::vector<unsigned char> out;
  stbi_write_jpg_to_func(append_bytes, &out, side, side, 3, rgb.data(), 90);
  return out;
}

// Writes the file through `write` under a temporary name and renames it into place, so that a
// run cut short leaves no half file to be taken for a whole one.
std::string written_once(const std::string& path, const std::function<void(const std::string&)>& write) {
  // An existing file is returned as it is, without calling `write`. After a change to the
  // generators, old files must be deleted for the change to show.
  if (access(path.c_str(), R_OK) == 0)
    return path;
  // The temporary name lies in the same folder, so the rename stays within one file system.
  const std::string partial = path + ".part";
  write(partial);
  std::rename(partial.c_str(), path.c_str());
  return path;
}

// Both sizes are in the name, so that files for different arguments don't replace one another. The
// triangle count is the one requested, not the one `sheet` rounds to.
std::string stem(std::size_t triangles, int texture_side) {
  return "scan-" + std::to_string(triangles) + "-" + std::to_string(texture_side);
}

// Appends the data, then zeros until the whole buffer is a multiple of 4 long, so that the next
// part starts aligned. A 10-byte part put at offset 0 is followed by two zeros.
void put(std::vector<unsigned char>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  out.insert(out.end(), bytes, bytes + size);
  while (out.size() % 4 != 0)
    out.push_back(0);
}

// Writes the bytes in the machine's own order. GLB is little-endian, so this relies on a
// little-endian host.
void put_u32(FILE* f, std::uint32_t v) { std::fwrite(&v, 4, 1, f); }

} // namespace

std::vector<unsigned char> photograph_like_image(int side) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(side) * side * 3);
  // A fixed start makes the grain the same on every run; the unsigned arithmetic below wraps by
  // definition.
  std::uint32_t noise = 2024;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      noise = noise * 1664525u + 1013904223u;
      // The top six bits give 0 to 63, shifted to -32 to 31. One value serves all three channels,
      // so the grain changes brightness more than hue.
      const int grain = static_cast<int>(noise >> 26) - 32;
      const double u = x / static_cast<double>(side), v = y / static_cast<double>(side);
      unsigned char* p = &rgb[(static_cast<std::size_t>(y) * side + x) * 3];
      const int r = static_cast<int>(140 + 90 * std::sin(11 * u) * std::cos(5 * v));
      const int g = static_cast<int>(120 + 70 * std::cos(9 * v + 2 * u));
      const int b = static_cast<int>(90 + 60 * std::sin(7 * (u - v)));
      // The clamp is needed at both ends: red can reach 230 + 31 = 261 and blue 30 - 32 = -2,
      // which would wrap around in a byte.
      p[0] = static_cast<unsigned char>(std::clamp(r + grain, 0, 255));
      p[1] = static_cast<unsigned char>(std::clamp(g + grain, 0, 255));
      p[2] = static_cast<unsigned char>(std::clamp(b + grain, 0, 255));
    }
  return rgb;
}

// Each of the three files is checked on its own, so a missing one is restored without rewriting
// the others. The OBJ comes last, after the files it depends on.
std::string textured_scan_obj(const std::string& folder, std::size_t triangles, int texture_side) {
  const std::string name = stem(triangles, texture_side);
  written_once(folder + "/" + name + ".jpg", [&](const std::string& path) {
    const std::vector<unsigned char> bytes = jpeg(texture_side);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  });
  written_once(folder + "/" + name + ".mtl", [&](const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    // The texture is named without its folder, so the three files can be moved together.
    std::fprintf(f, "newmtl scan\nKa 0 0 0\nKd 1 1 1\nKs 0 0 0\nmap_Kd %s.jpg\n", name.c_str());
    std::fclose(f);
  });
  return written_once(folder + "/" + name + ".obj", [&](const std::string& path) {
    const Sheet s = sheet(triangles);
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "mtllib %s.mtl\n", name.c_str());
    for (std::size_t k = 0; k < s.xyz.size() / 3; ++k) {
      std::fprintf(f, "v %.6f %.6f %.6f\n", s.xyz[3 * k], s.xyz[3 * k + 1], s.xyz[3 * k + 2]);
      std::fprintf(f, "vt %.6f %.6f\n", s.uvs[2 * k], s.uvs[2 * k + 1]);
      std::fprintf(f, "vn %.5f %.5f %.5f\n", s.normals[3 * k], s.normals[3 * k + 1], s.normals[3 * k + 2]);
    }
    std::fprintf(f, "usemtl scan\n");
    for (std::size_t t = 0; t < s.faces.size(); t += 3) {
      // OBJ counts from 1. Position, texture coordinate and normal are written once per vertex, so
      // one number serves for all three: vertex 0 becomes 1/1/1.
      const std::uint32_t a = s.faces[t] + 1, b = s.faces[t + 1] + 1, c = s.faces[t + 2] + 1;
      std::fprintf(f, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
    }
    std::fclose(f);
  });
}

std::string textured_scan_glb(const std::string& folder, std::size_t triangles, int texture_side) {
  return written_once(folder + "/" + stem(triangles, texture_side) + ".glb", [&](const std::string& path) {
    Sheet s = sheet(triangles);
    for (std::size_t k = 1; k < s.uvs.size(); k += 2)
      s.uvs[k] = 1 - s.uvs[k]; // glTF counts v from the top of the image
    const std::vector<unsigned char> image = jpeg(texture_side);
    std::vector<unsigned char> bin;
    std::size_t offsets[6] = {};
    // The order fixes the buffer view numbers used in the JSON: 0 to 3 for the vertex data and
    // indices, 4 for the image. These are bare pointers, so `s` and `image` must not be resized
    // from here on.
    const std::pair<const void*, std::size_t> parts[5] = {
        {s.xyz.data(), s.xyz.size() * 4}, {s.normals.data(), s.normals.size() * 4},
        {s.uvs.data(), s.uvs.size() * 4}, {s.faces.data(), s.faces.size() * 4},
        {image.data(), image.size()},
    };
    for (int i = 0; i < 5; ++i) {
      // Taken before `put`, when the buffer already ends on a multiple of 4.
      offsets[i] = bin.size();
      put(bin, parts[i].first, parts[i].second);
    }
    const std::size_t vertices = s.xyz.size() / 3;
    // glTF requires the bounds of the POSITION accessor. The starting values lie far outside the
    // sheet, so the first vertex replaces them all.
    float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
    for (std::size_t k = 0; k < vertices; ++k)
      for (int c = 0; c < 3; ++c) {
        low[c] = std::min(low[c], s.xyz[3 * k + c]);
        high[c] = std::max(high[c], s.xyz[3 * k + c]);
      }
    // The lengths listed are those without padding, so the image view ends where the JPEG does.
    std::string views;
    for (int i = 0; i < 5; ++i)
      views += (i ? "," : "") + std::string("{\"buffer\":0,\"byteOffset\":") + std::to_string(offsets[i]) +
               ",\"byteLength\":" + std::to_string(parts[i].second) + "}";
    char bounds[256];
    std::snprintf(bounds, sizeof bounds, "\"min\":[%.7g,%.7g,%.7g],\"max\":[%.7g,%.7g,%.7g]", low[0], low[1], low[2],
                  high[0], high[1], high[2]);
    const std::string n = std::to_string(vertices);
    std::string json =
        "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":2},"
        "\"indices\":3,\"material\":0}]}],"
        "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},\"metallicFactor\":0}}],"
        "\"textures\":[{\"source\":0}],\"images\":[{\"bufferView\":4,\"mimeType\":\"image/jpeg\"}],"
        "\"accessors\":["
        "{\"bufferView\":0,\"componentType\":5126,\"count\":" +
        n + ",\"type\":\"VEC3\"," + bounds +
        "},"
        "{\"bufferView\":1,\"componentType\":5126,\"count\":" +
        n +
        ",\"type\":\"VEC3\"},"
        "{\"bufferView\":2,\"componentType\":5126,\"count\":" +
        n +
        ",\"type\":\"VEC2\"},"
        "{\"bufferView\":3,\"componentType\":5125,\"count\":" +
        std::to_string(s.faces.size()) + ",\"type\":\"SCALAR\"}],\"bufferViews\":[" + views +
        "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}]}";
    // GLB chunks must be multiples of 4 long, and JSON is padded with spaces. This has to come
    // before the lengths are written; `put` has already padded the binary chunk.
    while (json.size() % 4 != 0)
      json += ' ';
    FILE* f = std::fopen(path.c_str(), "wb");
    put_u32(f, 0x46546C67); // "glTF"
    put_u32(f, 2);
    // Length of the whole file: a 12-byte header and, for each of the two chunks, 8 bytes of
    // length and type before its data. With 1000 bytes of JSON and 5000 of binary data it is 6028.
    put_u32(f, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    put_u32(f, static_cast<std::uint32_t>(json.size()));
    put_u32(f, 0x4E4F534A); // "JSON"
    std::fwrite(json.data(), 1, json.size(), f);
    put_u32(f, static_cast<std::uint32_t>(bin.size()));
    put_u32(f, 0x004E4942); // "BIN"
    std::fwrite(bin.data(), 1, bin.size(), f);
    std::fclose(f);
  });
}

} // namespace bench_support
