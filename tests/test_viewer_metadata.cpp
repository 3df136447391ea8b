// The file's own metadata in the M overlay: the strings the format library gives for files of
// the test models and of our own, bounded in number and length and printable however hostile
// the file (huge values, control bytes, bytes outside ASCII); a result header from the reading
// process left in any state giving bounded lines all the same; and the M panel of a picture
// showing them.
#include "canvas_test.h"
#include "live_viewer.h"
#include "reading/file_loader.h"
#include "reading/mesh_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace reading {

using namespace ovra_view;
using namespace testing_support;

namespace {

// One triangle as a glTF file, its asset's generator (and copyright) as given: raw JSON text.
std::string gltf_triangle(const std::string& folder, const std::string& name, const std::string& asset_extra) {
  const std::string path = folder + "/" + name + ".gltf";
  std::ofstream out(path);
  out << R"({"asset":{"version":"2.0")" << asset_extra << R"(},"scene":0,"scenes":[{"nodes":[0]}],)"
      << R"("nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
      << R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}],)"
      << R"("bufferViews":[{"buffer":0,"byteLength":36}],)"
      << R"("buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,)"
      << R"(AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}]})";
  return path;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void expect_bounded(const std::vector<std::string>& lines, const std::string& what) {
  EXPECT_LE(lines.size(), metadata_lines) << what;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), metadata_line_length) << what << ": " << line;
    for (const char c : line)
      ASSERT_TRUE(c >= ' ' && c <= '~') << what << ": a byte " << int(static_cast<unsigned char>(c)) << " in " << line;
  }
}

TEST(FileMetadata, TheFormatLibrarysStringsAsLines) {
  const ScratchFolder scratch("ovra-metadata");
  const struct {
    std::string file;
    std::vector<std::string> lines; // among those given
  } table[] = {
      {"/usr/share/assimp/models/FBX/box.fbx",
       {"SourceAsset_Generator: FBX SDK/FBX Plugins version 2017.1", "UnitScaleFactor: 100", "UpAxis: 1"}},
      {"/usr/share/assimp/models/glTF2/BoxTextured-glTF/BoxTextured.gltf",
       {"SourceAsset_Generator: COLLADA2GLTF", "SourceAsset_FormatVersion: 2.0"}},
      {gltf_triangle(scratch.path(), "ours", R"(,"generator":"the tests","copyright":"nobody")"),
       {"SourceAsset_Generator: the tests", "SourceAsset_Copyright: nobody"}},
  };
  for (const auto& row : table) {
    const ReadResult r = read_mesh_file(row.file);
    ASSERT_TRUE(r.ok) << row.file << ": " << r.error;
    for (const std::string& line : row.lines)
      EXPECT_TRUE(has_line(r.mesh.file_metadata, line)) << row.file << " lacks " << line;
    EXPECT_EQ(r.mesh.file_metadata.front().rfind("SourceAsset_", 0), 0u) << row.file << ": the source first";
    expect_bounded(r.mesh.file_metadata, row.file);
  }
  const ReadResult ply = read_mesh_file(OVRA_TEST_DATA "/colour_cube.ply");
  ASSERT_TRUE(ply.ok);
  EXPECT_TRUE(ply.mesh.file_metadata.empty()) << "a PLY file has none of its own, only the reader's name";
}

TEST(FileMetadata, HugeAndBinaryValuesAreBounded) {
  const ScratchFolder scratch("ovra-metadata");
  std::string binary;
  for (int c = 1; c < 32; ++c) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", c);
    binary += escape;
  }
  binary += "\\u00ff\\u263a\xe2\x98\xba\\u001b[31m";
  const std::string huge(200000, 'x');
  const std::string file = gltf_triangle(scratch.path(), "hostile",
                                         R"(,"generator":")" + binary + huge + R"(","copyright":")" + huge + R"(")");
  const ReadResult r = read_mesh_file(file);
  ASSERT_TRUE(r.ok) << r.error;
  expect_bounded(r.mesh.file_metadata, "the hostile file");
  ASSERT_FALSE(r.mesh.file_metadata.empty());
  const auto generator_at =
      std::find_if(r.mesh.file_metadata.begin(), r.mesh.file_metadata.end(),
                   [](const std::string& line) { return line.rfind("SourceAsset_Generator", 0) == 0; });
  ASSERT_NE(generator_at, r.mesh.file_metadata.end());
  const std::string& generator = *generator_at;
  EXPECT_EQ(generator.rfind("SourceAsset_Generator: ?", 0), 0u) << generator;
  EXPECT_EQ(generator.size(), metadata_line_length);
  EXPECT_EQ(generator.substr(generator.size() - 3), "...") << "cut, and says so";
}

// A result header as a failing or hostile reading process may leave it: metadata of bytes
// outside ASCII, no newline and no terminating zero.
TEST(FileMetadata, AResultHeaderInAnyStateGivesBoundedLines) {
  const int fd = memfd_create("ovra-view-test-result", MFD_CLOEXEC);
  ResultHeader header{};
  header.magic = result_magic;
  header.ok = 1;
  header.primitive = static_cast<std::uint32_t>(Primitive::triangles);
  header.vertex_floats = header.color_floats = 9;
  header.index_count = 3;
  for (std::size_t i = 0; i < sizeof header.metadata; ++i)
    header.metadata[i] = static_cast<char>(i % 7 == 0 ? 0x1b : 0xe9);
  const float arrays[18] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const unsigned indices[3] = {0, 1, 2};
  ASSERT_EQ(write(fd, &header, sizeof header), static_cast<ssize_t>(sizeof header));
  ASSERT_EQ(write(fd, arrays, sizeof arrays), static_cast<ssize_t>(sizeof arrays));
  ASSERT_EQ(write(fd, indices, sizeof indices), static_cast<ssize_t>(sizeof indices));
  const LoadResult r = take_result(fd);
  close(fd);
  ASSERT_TRUE(r.ok) << r.reason;
  ASSERT_FALSE(r.mesh.file_metadata.empty());
  expect_bounded(r.mesh.file_metadata, "the header's metadata");
}

} // namespace
} // namespace reading

namespace headless {

using namespace testing_support;

namespace {

// Near-white pixels (the glyphs) in the window's top-right quarter, where the M panel is.
int text_top_right(const Image& image) {
  int count = 0;
  for (int y = 0; y < image.height / 2; ++y)
    for (int x = image.width / 2; x < image.width; ++x)
      count += image.at(x, y)[0] >= 200 && image.at(x, y)[1] >= 200 && image.at(x, y)[2] >= 200;
  return count;
}

TEST(MetadataPanel, TheMPanelShowsTheFilesMetadata) {
  const ScratchFolder scratch("ovra-metadata");
  const std::string with =
      reading::gltf_triangle(scratch.path(), "with", R"(,"generator":"a generator","copyright":"a copyright")");
  const std::string without = reading::gltf_triangle(scratch.path(), "without", "");
  const Image shown = headless_picture(scratch.path(), with, {"--overlay=info"});
  const Image plain = headless_picture(scratch.path(), without, {"--overlay=info"});
  // Only the panel differs: the triangle is the same.
  int differing = 0, outside = 0;
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x)
      if (std::memcmp(shown.at(x, y), plain.at(x, y), 3) != 0) {
        ++differing;
        outside += x < shown.width / 3 || y > shown.height / 2;
      }
  EXPECT_GT(differing, 100) << "the metadata's two lines";
  EXPECT_EQ(outside, 0) << "pixels away from the panel differ";
  EXPECT_GT(text_top_right(shown), text_top_right(plain) + 100) << "more text with the metadata";
  if (HasFailure()) {
    save_png(shown, "test-frames/metadata.with.png");
    save_png(plain, "test-frames/metadata.without.png");
  }
}

} // namespace
} // namespace headless
