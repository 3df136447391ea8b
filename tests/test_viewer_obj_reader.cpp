// The OBJ reader of our own: small files written here, each read as the format library reads
// it (the same corners in the same order, colours, normals, texture coordinates, textures and
// opacities); the files it leaves to the format library; a file of several pieces, cut
// between its cores' shares; and every OBJ file of Debian's assimp-testmodels.
#include "headless_viewer.h"
#include "mesh_files.h"
#include "reading/mesh_reader.h"
#include "reading/obj_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace ovra_view;
using namespace testing_support;

// A 2 x 2 image of four colours.
void write_small_png(const std::string& path) {
  Image image;
  image.width = image.height = 2;
  image.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  ASSERT_TRUE(save_png(image, path));
}

// Reads the file with our reader alone: whether it took it.
bool taken_by_own_reader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Mesh mesh;
  VectorSink sink(mesh);
  return read_obj(bytes.data(), bytes.size(), path, sink, nullptr).has_value();
}

// A triangle as the viewer draws it: each corner's position, colour, normal, texture
// coordinate, image and opacity, in the triangle's order.
using Triangle = std::vector<float>;

std::size_t rank_of_name(const Mesh& m, int image) {
  std::size_t rank = 0;
  for (const TextureImage& each : m.textures)
    rank += each.name < m.textures[static_cast<std::size_t>(image)].name;
  return rank;
}

std::vector<Triangle> triangles_of(const Mesh& m) {
  std::vector<Triangle> all;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    Triangle triangle;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t k = m.indices[t + i];
      auto put = [&](const std::vector<float>& array, std::size_t n) {
        for (std::size_t c = 0; c < n; ++c)
          triangle.push_back(array.empty() ? 0.0f : array.at(n * k + c));
      };
      put(m.vertices, 3);
      put(m.colors, 3);
      put(m.normals, 3);
      put(m.uvs, 2);
      put(m.alphas, 1);
      // The image by its place among the names of the images, whatever order they were read in.
      const int image = m.vertex_textures.empty() ? -1 : m.vertex_textures.at(k);
      triangle.push_back(image < 0 ? -1.0f : static_cast<float>(rank_of_name(m, image)));
    }
    all.push_back(triangle);
  }
  std::sort(all.begin(), all.end());
  return all;
}

// Our reading and the format library's of the same file: the same triangles, whatever order
// the format library puts its groups in, and the same textures.
void expect_read_as_the_format_library_reads(const std::string& path, const std::string& what) {
  ASSERT_TRUE(taken_by_own_reader(path)) << what << ": left to the format library";
  const ReadResult own = read_mesh_file(path), assimp = read_mesh_file_with_assimp(path);
  ASSERT_TRUE(own.ok) << what << ": " << own.error;
  ASSERT_TRUE(assimp.ok) << what << ": " << assimp.error;
  EXPECT_EQ(own.mesh.primitive, assimp.mesh.primitive) << what;
  // Corners joined where the format library makes one vertex of each.
  EXPECT_LE(own.mesh.vertices.size(), assimp.mesh.vertices.size()) << what;
  EXPECT_EQ(own.mesh.normals.empty(), assimp.mesh.normals.empty()) << what;
  EXPECT_EQ(own.mesh.uvs.empty(), assimp.mesh.uvs.empty()) << what;
  EXPECT_EQ(own.mesh.alphas.empty(), assimp.mesh.alphas.empty()) << what;
  const std::vector<Triangle> ours = triangles_of(own.mesh), theirs = triangles_of(assimp.mesh);
  ASSERT_EQ(ours.size(), theirs.size()) << what;
  std::size_t differ = 0;
  for (std::size_t t = 0; t < ours.size(); ++t)
    for (std::size_t i = 0; i < ours[t].size(); ++i)
      differ += !(std::fabs(ours[t][i] - theirs[t][i]) <= 1e-6f * std::max(1.0f, std::fabs(theirs[t][i])));
  EXPECT_EQ(differ, 0u) << what << ": values of triangles that differ";
  ASSERT_EQ(own.mesh.textures.size(), assimp.mesh.textures.size()) << what;
  for (const TextureImage& image : own.mesh.textures) {
    const auto same = std::find_if(assimp.mesh.textures.begin(), assimp.mesh.textures.end(),
                                   [&](const TextureImage& each) { return each.name == image.name; });
    ASSERT_NE(same, assimp.mesh.textures.end()) << what << ": " << image.name;
    EXPECT_TRUE(image.rgba == same->rgba) << what << ": " << image.name;
    EXPECT_EQ(image.repeat_u, same->repeat_u) << what << ": " << image.name;
  }
  std::vector<std::string> ours_said = own.mesh.texture_warnings, theirs_said = assimp.mesh.texture_warnings;
  std::sort(ours_said.begin(), ours_said.end());
  std::sort(theirs_said.begin(), theirs_said.end());
  EXPECT_EQ(ours_said, theirs_said) << what;
}

struct ObjCase {
  std::string name, obj, mtl; // the MTL is written beside as case.mtl when not empty
};

void PrintTo(const ObjCase& c, std::ostream* out) { *out << c.name; }

const char* const square = "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n";

std::vector<ObjCase> obj_cases() {
  const std::string coords = "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
  return {
      {"Triangles", std::string(square) + "f 1 2 3\nf 1 3 4\n", ""},
      {"AQuad", std::string(square) + "f 1 2 3 4\n", ""},
      {"CountedFromTheBack", std::string(square) + "f -4 -3 -2\nf -4 -2 -1\n", ""},
      {"VerticesNamedBeforeTheyAreGiven", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", ""},
      {"Normals", std::string(square) + "vn 0 0 1\nvn 0 0.6 0.8\nf 1//1 2//1 3//2\nf 1//1 3//2 4//2\n", ""},
      {"SomeCornersWithoutNormals", std::string(square) + "vn 0 0 1\nf 1//1 2//1 3//1\nf 1 3 4\n", ""},
      {"VertexColours", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n", ""},
      {"CommentsGroupsObjectsSmoothingAndWindowsLineEnds",
       "# a comment\r\no thing\r\ng part\r\ns 1\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", ""},
      {"NoLastLineEnd", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3", ""},
      {"NumbersWrittenEveryWay", "v +1 -.5 2.5e-1\nv 1. 0 1E2\nv 0.0 1 -0\nf 1 2 3\n", ""},
      {"MaterialColours", "mtllib case.mtl\n" + std::string(square) + "usemtl red\nf 1 2 3\nusemtl blue\nf 1 3 4\n",
       "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n"},
      {"AMaterialWithoutADiffuseColour", "mtllib case.mtl\n" + std::string(square) + "usemtl plain\nf 1 2 3\n",
       "newmtl plain\nKs 1 1 1\n"},
      {"Opacities", "mtllib case.mtl\n" + std::string(square) + "usemtl half\nf 1 2 3\nusemtl clear\nf 1 3 4\n",
       "newmtl half\nKd 1 1 1\nd 0.5\nnewmtl clear\nKd 1 1 1\nTr 0.25\n"},
      {"ATexture", "mtllib case.mtl\n" + std::string(square) + coords + "usemtl board\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
       "newmtl board\nKd 1 1 1\nmap_Kd board.png\n"},
      {"ATextureWithOptionsClamped",
       "mtllib case.mtl\n" + std::string(square) + coords + "usemtl board\nf 1/1/1 2/2/1 3/3/1\nvn 0 0 1\n",
       "newmtl board\nKd 0.5 0.5 0.5\nmap_Kd -s 1 1 1 -clamp on -bm 0.5 board.png\n"},
      {"ATextureUnderABlackDiffuse",
       "mtllib case.mtl\n" + std::string(square) + coords + "usemtl board\nf 1/1 2/2 3/3\n",
       "newmtl board\nKd 0 0 0\nmap_Kd board.png\n"},
      {"AMissingTexture", "mtllib case.mtl\n" + std::string(square) + coords + "usemtl board\nf 1/1 2/2 3/3\n",
       "newmtl board\nKd 1 1 1\nmap_Kd gone.png\n"},
  };
}

class ObjFiles : public testing::TestWithParam<ObjCase> {};

TEST_P(ObjFiles, ReadAsTheFormatLibraryReadsThem) {
  const ObjCase& c = GetParam();
  Scratch scratch("ovra-obj-reader");
  write_file(scratch / "case.obj", c.obj);
  if (!c.mtl.empty())
    write_file(scratch / "case.mtl", c.mtl);
  write_small_png(scratch / "board.png");
  expect_read_as_the_format_library_reads(scratch / "case.obj", c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjFiles, testing::ValuesIn(obj_cases()),
                         [](const testing::TestParamInfo<ObjCase>& each) { return each.param.name; });

// Faces before any material are the viewer's grey, as a mesh without a colour of its own is
// (the format library gives them the colour of some material of the MTL file, an accident of
// its numbering); faces of a material that no MTL file defines, or whose MTL file is missing,
// take the grey of 0.6 that the format library gives such a material.
TEST(ObjMaterials, FacesWithoutAMaterialAreTheViewersGrey) {
  Scratch scratch("ovra-obj-grey");
  write_file(scratch / "case.mtl", "newmtl zeta\nKd 1 0 0\nnewmtl alpha\nKd 0 0 1\n");
  const struct {
    const char* why;
    std::string obj;
    std::vector<float> first, last; // the colours of the first and the last face
  } cases[] = {
      {"faces before any material",
       "mtllib case.mtl\n" + std::string(square) + "f 1 2 3\nusemtl zeta\nf 1 3 4\n",
       {0.8f, 0.8f, 0.8f},
       {1, 0, 0}},
      {"a material no file defines",
       "mtllib case.mtl\n" + std::string(square) + "usemtl alpha\nf 1 2 3\nusemtl beta\nf 1 3 4\n",
       {0, 0, 1},
       {0.6f, 0.6f, 0.6f}},
      {"a missing MTL file",
       "mtllib absent.mtl\n" + std::string(square) + "usemtl zeta\nf 1 2 3\nf 1 3 4\n",
       {0.6f, 0.6f, 0.6f},
       {0.6f, 0.6f, 0.6f}},
  };
  for (const auto& c : cases) {
    write_file(scratch / "grey.obj", c.obj);
    const ReadResult r = read_mesh_file(scratch / "grey.obj");
    ASSERT_TRUE(r.ok) << c.why << ": " << r.error;
    ASSERT_EQ(r.mesh.indices.size(), 6u) << c.why;
    for (std::size_t i = 0; i < 9; ++i) {
      const std::size_t first = r.mesh.indices[i / 3], last = r.mesh.indices[3 + i / 3];
      EXPECT_FLOAT_EQ(r.mesh.colors.at(3 * first + i % 3), whole_level(c.first[i % 3])) << c.why << ", first face";
      EXPECT_FLOAT_EQ(r.mesh.colors.at(3 * last + i % 3), whole_level(c.last[i % 3])) << c.why << ", last face";
    }
  }
}

// Corners are one vertex where they name the same vertex, coordinate and normal in faces of the
// same material, however they number it; any difference keeps them apart.
TEST(ObjJoining, CornersAreOneVertexWhereTheyNameTheSameOfEverything) {
  Scratch scratch("ovra-obj-joining");
  write_file(scratch / "case.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
  const std::string coords = "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 0.5\n";
  const std::string normals = "vn 0 0 1\nvn 0 1 0\n";
  const struct {
    const char* why;
    std::string faces;
    std::size_t vertices;
  } cases[] = {
      {"two triangles sharing an edge", "f 1 2 3\nf 1 3 4\n", 4},
      {"a quad", "f 1 2 3 4\n", 4},
      {"numbered from the front and from the back", "f 1 2 3\nf -4 -2 -1\n", 4},
      {"the same coordinates", "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n", 4},
      {"another coordinate at a shared vertex", "f 1/1 2/2 3/3\nf 1/5 3/3 4/4\n", 5},
      {"a coordinate at a shared vertex on one face only", "f 1/1 2/2 3/3\nf 1 3/3 4/4\n", 5},
      {"another normal at a shared vertex", "f 1//1 2//1 3//1\nf 1//2 3//1 4//1\n", 5},
      {"coordinates and normals", "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n", 4},
      {"another material", "f 1 2 3\nusemtl blue\nf 1 3 4\n", 6},
      {"the same material again", "f 1 2 3\nusemtl red\nf 1 3 4\n", 4},
  };
  for (const auto& c : cases) {
    // Every face of a material: the format library's colour for faces of none is an accident.
    write_file(scratch / "joined.obj",
               "mtllib case.mtl\n" + std::string(square) + coords + normals + "usemtl red\n" + c.faces);
    const ReadResult r = read_mesh_file(scratch / "joined.obj");
    ASSERT_TRUE(r.ok) << c.why << ": " << r.error;
    EXPECT_EQ(r.mesh.vertices.size(), 3 * c.vertices) << c.why;
    EXPECT_EQ(r.mesh.colors.size(), 3 * c.vertices) << c.why;
    EXPECT_EQ(r.mesh.indices.size(), 6u) << c.why;
    expect_read_as_the_format_library_reads(scratch / "joined.obj", c.why);
  }
}

// What the reader leaves to the format library, which reads or refuses it as it always has.
TEST(ObjLeftToTheFormatLibrary, WhatTheReaderDoesNotTake) {
  const struct {
    const char* why;
    std::string obj;
  } cases[] = {
      {"a face of five corners", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 0.5 0\nf 1 2 3 4 5\n"},
      {"a line", "v 0 0 0\nv 1 0 0\nl 1 2\n"},
      {"points", "v 0 0 0\nv 1 0 0\np 1 2\n"},
      {"no faces", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"},
      {"a vertex with a weight", "v 0 0 0 1\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"only some vertices coloured", "v 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"a vertex the file does not have", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n"},
      {"a vertex before the first", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 -2 -1\n"},
      {"vertex 0", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n"},
      {"a coordinate the file does not have", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n"},
      {"a word that is no number", "v 0 0 zero\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"a statement it does not know", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvp 0.5\nf 1 2 3\n"},
      {"a continued line", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 \\\n3\n"},
      {"a byte order mark", "\xef\xbb\xbfv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
  };
  Scratch scratch("ovra-obj-left");
  for (const auto& c : cases) {
    write_file(scratch / "left.obj", c.obj);
    EXPECT_FALSE(taken_by_own_reader(scratch / "left.obj")) << c.why;
  }
}

// A file named as an OBJ that the OBJ reader does not take is still read by its content, as a
// PLY by the PLY reader of our own.
TEST(ObjLeftToTheFormatLibrary, APlyNamedAsAnObjIsReadAsThePlyItIs) {
  Scratch scratch("ovra-obj-named");
  write_file(scratch / "named.obj", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                    "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                    "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
  EXPECT_FALSE(taken_by_own_reader(scratch / "named.obj"));
  const ReadResult r = read_mesh_file(scratch / "named.obj");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.mesh.vertices, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(r.mesh.indices, (std::vector<unsigned>{0, 1, 2}));
}

// Big enough to be cut into several pieces: materials that change across the cuts, corners
// counted from the back across them, and coordinates and normals on every corner.
TEST(ObjPieces, AFileOfSeveralPiecesReadsAsTheFormatLibraryReadsIt) {
  Scratch scratch("ovra-obj-pieces");
  write_file(scratch / "case.mtl", "newmtl a\nKd 0.9 0.2 0.1\nd 0.75\nnewmtl b\nKd 0.1 0.8 0.3\n");
  std::ostringstream obj;
  obj << "mtllib case.mtl\n";
  const int side = 300;
  for (int j = 0; j <= side; ++j)
    for (int i = 0; i <= side; ++i) {
      obj << "v " << i * 0.01 << ' ' << j * 0.01 << ' ' << std::sin(i * 0.1) * 0.2 << '\n';
      obj << "vt " << i / double(side) << ' ' << j / double(side) << "\nvn 0 0 1\n";
    }
  for (int j = 0; j < side; ++j) {
    obj << "usemtl " << (j % 7 < 3 ? "a" : "b") << '\n';
    for (int i = 0; i < side; ++i) {
      const int a = j * (side + 1) + i + 1, b = a + 1, c = a + side + 1, d = c + 1;
      if ((i + j) % 5 == 0) // counted from the back: the last vertex given is number -1
        obj << "f " << a - (side + 1) * (side + 1) - 1 << ' ' << b << ' ' << d << '\n';
      else
        obj << "f " << a << '/' << a << '/' << a << ' ' << b << '/' << b << '/' << b << ' ' << d << '/' << d << '/' << d
            << ' ' << c << '/' << c << '/' << c << '\n';
    }
  }
  write_file(scratch / "case.obj", obj.str());
  ASSERT_GT(std::filesystem::file_size(scratch / "case.obj"), std::uintmax_t{3} << 20);
  expect_read_as_the_format_library_reads(scratch / "case.obj", "several pieces");
}

// Every OBJ file of the package gives what it gave through the format library alone: the
// reader's files the same arrays, and the others what the format library makes of them.
TEST(PackageFiles, EveryObjFileReadsAsTheFormatLibraryReadsIt) {
  std::size_t files = 0, taken = 0;
  for (const auto& entry : std::filesystem::directory_iterator(models + "OBJ")) {
    const std::string path = entry.path();
    if (!has_obj_name(path))
      continue;
    ++files;
    if (!taken_by_own_reader(path)) {
      const ReadResult own = read_mesh_file(path), assimp = read_mesh_file_with_assimp(path);
      EXPECT_EQ(own.ok, assimp.ok) << path;
      EXPECT_EQ(own.mesh.vertices, assimp.mesh.vertices) << path;
      continue;
    }
    ++taken;
    expect_read_as_the_format_library_reads(path, path);
  }
  EXPECT_GE(files, 20u);
  EXPECT_GE(taken, 10u);
}

} // namespace
