// Translucency in ovra-view: a material's opacity below 1 (OBJ's d, 3DS) drawn blended over what
// is behind it, the same whichever order the file gives the faces in; glTF's alpha modes (MASK
// cut out at its cutoff, BLEND blended, OPAQUE ignoring alpha); --opacity on an opaque file, in
// an opaque and a transparent picture. The canvas's side is in test_translucency.cpp.
#include "canvas_test.h"
#include "headless_viewer.h"
#include "mesh_files.h"
#include "scene/framing.h"
#include "scene/smooth_normals.h"
#include "scene/stand_in.h"
#include "sphere.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace headless {

using namespace testing_support;

namespace {

std::string colour_at_centre(const Image& picture) {
  const std::uint8_t* p = picture.at(picture.width / 2, picture.height / 2);
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// Within two levels in each channel, for the rounding of blending.
bool near(const std::string& got, int r, int g, int b) {
  int c[3] = {0, 0, 0};
  if (std::sscanf(got.c_str(), "%d,%d,%d", &c[0], &c[1], &c[2]) != 3)
    return false;
  return std::abs(c[0] - r) <= 2 && std::abs(c[1] - g) <= 2 && std::abs(c[2] - b) <= 2;
}

// ---- OBJ: a half white square in front of a red one -----------------------------------------

const char* const kSquaresMaterials = "newmtl red\nKd 1 0 0\nd 1\n"
                                      "newmtl white\nKd 1 1 1\nd 0.5\n";
const char* const kRedSquare = "usemtl red\nv -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nf -4 -3 -2 -1\n";
const char* const kWhiteSquare = "usemtl white\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf -4 -3 -2 -1\n";

TEST(ViewerTranslucency, AHalfWhiteSquareBlendsOverARedOneInEitherFileOrder) {
  Scratch scratch;
  write_file(scratch / "squares.mtl", kSquaresMaterials);
  const struct {
    const char* name;
    std::string body;
  } orders[] = {{"red first", std::string(kRedSquare) + kWhiteSquare},
                {"white first", std::string(kWhiteSquare) + kRedSquare}};
  for (const auto& order : orders) {
    write_file(scratch / "squares.obj", std::string("mtllib squares.mtl\n") + order.body);
    const Image front = render(scratch, {"--unlit", scratch / "squares.obj"}, std::string(order.name) + ".png");
    ASSERT_FALSE(front.empty()) << order.name;
    EXPECT_TRUE(near(colour_at_centre(front), 255, 128, 128)) << order.name << ": " << colour_at_centre(front);
    // From behind, the red square is in front and hides the white one.
    const Image back = render(scratch, {"--unlit", "--turn=0,180", scratch / "squares.obj"}, "back.png");
    EXPECT_EQ(colour_at_centre(back), "255,0,0") << order.name;
  }
}

TEST(ViewerTranslucency, TheTranslucentCubeOfThe3dsTestModelIsNoLongerOpaque) {
  Scratch scratch;
  const std::string file = models + "3DS/cubes_with_alpha.3DS";
  // The package does not ship the file's texture image: each picture comes with its one
  // warning line, and status 0.
  auto picture = [&](std::vector<std::string> arguments, const std::string& name) {
    arguments.insert(arguments.begin(), {"--background=0,0,0", "--output=" + (scratch / name)});
    const ProcessResult r = view(arguments);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("texture \"BERETTA_.JPG\" cannot be read"), std::string::npos) << r.err;
    return load_png(scratch / name);
  };
  const Image own = picture({file}, "own.png");
  const Image opaque = picture({"--opacity=1", file}, "opaque.png");
  // The red cube's far faces show through its near ones: a good part of it differs.
  EXPECT_GT(differing_pixels(own, opaque), 5000);
}

// ---- --opacity ---------------------------------------------------------------------------

TEST(ViewerTranslucency, OpacityBlendsAnOpaqueFileWithTheBackground) {
  Scratch scratch;
  write_file(scratch / "square.obj", "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nf 1 2 3 4\n");
  const std::vector<std::string> white = {"--unlit", "--color=1,1,1", scratch / "square.obj"};
  std::vector<std::string> half = white;
  half.insert(half.begin(), "--opacity=0.5");
  EXPECT_EQ(colour_at_centre(render(scratch, white, "whole.png")), "255,255,255");
  const Image blended = render(scratch, half, "half.png");
  EXPECT_TRUE(near(colour_at_centre(blended), 128, 128, 128)) << colour_at_centre(blended);
  half.insert(half.begin(), "--background=0,0,1");
  const Image on_blue = render_as_given(scratch, half, "blue.png");
  EXPECT_TRUE(near(colour_at_centre(on_blue), 128, 128, 255)) << colour_at_centre(on_blue);
}

TEST(ViewerTranslucency, BadOpacitiesAreUsageErrors) {
  for (const char* bad :
       {"--opacity=", "--opacity=1.5", "--opacity=-0.1", "--opacity=half", "--opacity=0.5x", "--opacity=nan"}) {
    const ProcessResult r = view({bad, models + "3DS/cubes_with_alpha.3DS", "--output=/dev/null"});
    EXPECT_EQ(r.exit_status, 2) << bad;
    EXPECT_NE(r.err.find("invalid opacity"), std::string::npos) << bad << ": " << r.err;
  }
}

// ---- Opacities kept with their vertices ----------------------------------------------------

// A sphere whose opacity is a function of each vertex's height, after a vertex no face uses and
// one that is not finite, to be left out.
ovra_view::Mesh sphere_with_opacities() {
  const SphereMesh sphere = sphere_mesh(20000);
  ovra_view::Mesh mesh;
  mesh.vertices = sphere.vertices;
  mesh.colors = sphere.colors;
  mesh.indices = sphere.indices;
  // First, so that every vertex after them is renumbered.
  mesh.vertices.insert(mesh.vertices.begin(), {5, 5, 5, std::nanf(""), 0, 0});
  mesh.colors.insert(mesh.colors.end(), 6, 0.8f);
  for (unsigned& index : mesh.indices)
    index += 2;
  mesh.indices.insert(mesh.indices.end(), {2, 3, 1});
  for (std::size_t k = 0; k < mesh.vertices.size() / 3; ++k)
    mesh.alphas.push_back(0.25f + mesh.vertices[3 * k + 1] / 8);
  return mesh;
}

// Each vertex's opacity still the one its height gave it.
testing::AssertionResult opacities_follow_vertices(const ovra_view::Mesh& mesh) {
  if (mesh.alphas.size() != mesh.vertex_count())
    return testing::AssertionFailure() << mesh.alphas.size() << " opacities for " << mesh.vertex_count();
  for (std::size_t k = 0; k < mesh.vertex_count(); ++k)
    if (std::abs(mesh.alphas[k] - (0.25f + mesh.vertices[3 * k + 1] / 8)) > 1e-4f)
      return testing::AssertionFailure() << "vertex " << k << ": " << mesh.alphas[k];
  return testing::AssertionSuccess();
}

TEST(ViewerTranslucency, OpacitiesStayWithTheirVerticesThroughEveryStepThatRenumbersThem) {
  ovra_view::Mesh dropped = sphere_with_opacities();
  ovra_view::drop_non_finite(dropped);
  ovra_view::drop_unused(dropped);
  EXPECT_LT(dropped.vertex_count(), sphere_with_opacities().vertex_count());
  EXPECT_TRUE(opacities_follow_vertices(dropped)) << "left out";
  ovra_view::Mesh averaged = dropped;
  ovra_view::average_normals(averaged, 60);
  EXPECT_NE(averaged.vertex_count(), dropped.vertex_count());
  EXPECT_TRUE(opacities_follow_vertices(averaged)) << "split for normals";
  const ovra_view::Mesh stand_in = ovra_view::simplified(dropped, 2000);
  EXPECT_LT(stand_in.vertex_count(), dropped.vertex_count());
  EXPECT_TRUE(opacities_follow_vertices(stand_in)) << "simplified";
}

// ---- glTF's alpha modes --------------------------------------------------------------------

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    const std::size_t left = bytes.size() - i;
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += left > 1 ? digits[(n >> 6) & 63] : '=';
    out += left > 2 ? digits[n & 63] : '=';
  }
  return out;
}

// Two squares, a red opaque one behind and a white one in front whose base colour has the
// alpha and mode given, as a glTF file with its buffer in the file.
std::string squares_gltf(float alpha, const std::string& mode) {
  const float positions[24] = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const std::uint16_t corners[6] = {0, 1, 2, 0, 2, 3};
  std::vector<std::uint8_t> bytes(sizeof positions + sizeof corners);
  std::memcpy(bytes.data(), positions, sizeof positions);
  std::memcpy(bytes.data() + sizeof positions, corners, sizeof corners);
  const std::string a = std::to_string(alpha);
  return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0, 1]}],
  "nodes": [{"mesh": 0}, {"mesh": 1}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 2, "material": 0}]},
             {"primitives": [{"attributes": {"POSITION": 1}, "indices": 2, "material": 1}]}],
  "materials": [{"name": "red", "pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}},
                {"name": "white", "pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, )" +
         a + R"(]}, "alphaMode": ")" + mode + R"(", "alphaCutoff": 0.5}],
  "buffers": [{"byteLength": 108, "uri": "data:application/octet-stream;base64,)" +
         base64(bytes) + R"("}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 96},
                  {"buffer": 0, "byteOffset": 96, "byteLength": 12}],
  "accessors": [
    {"bufferView": 0, "byteOffset": 0, "componentType": 5126, "count": 4, "type": "VEC3",
     "min": [-1, -1, -1], "max": [1, 1, -1]},
    {"bufferView": 0, "byteOffset": 48, "componentType": 5126, "count": 4, "type": "VEC3",
     "min": [-1, -1, 0], "max": [1, 1, 0]},
    {"bufferView": 1, "componentType": 5123, "count": 6, "type": "SCALAR"}]}
)";
}

struct AlphaModeCase {
  const char* mode;
  float alpha;
  int r, g, b; // at the centre, over the red square
};

const AlphaModeCase kAlphaModes[] = {
    {"MASK", 0.3f, 255, 0, 0},       // below the cutoff: cut out
    {"MASK", 0.7f, 255, 255, 255},   // at or above it: opaque
    {"BLEND", 0.5f, 255, 128, 128},  // blended
    {"OPAQUE", 0.3f, 255, 255, 255}, // alpha not used
};

TEST(ViewerTranslucency, GltfAlphaModesCutOutBlendOrIgnoreTheAlpha) {
  Scratch scratch;
  for (const AlphaModeCase& c : kAlphaModes) {
    const std::string name = std::string(c.mode) + "-" + std::to_string(c.alpha);
    write_file(scratch / "squares.gltf", squares_gltf(c.alpha, c.mode));
    const Image picture = render(scratch, {"--unlit", scratch / "squares.gltf"}, name + ".png");
    ASSERT_FALSE(picture.empty()) << name;
    EXPECT_TRUE(near(colour_at_centre(picture), c.r, c.g, c.b)) << name << ": " << colour_at_centre(picture);
  }
}

} // namespace

} // namespace headless
