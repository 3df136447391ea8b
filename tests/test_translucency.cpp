// Translucency in the canvas: triangles given an opacity below 1 are blended over what is behind
// them, back to front in the current view, so that the picture depends neither on the order the
// triangles are given in nor on which side the view is turned to; opaque triangles hide what is
// behind them, translucent or not; opacity 0 is not seen; the stand-in blends as the mesh does;
// the hidden-line view stays opaque. The viewer's side is in test_viewer_translucency.cpp.
#include "canvas_test.h"
#include "sphere.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

using namespace testing_support;
using namespace ovra;

namespace {

using Floats = std::vector<float>;
using Uints = std::vector<unsigned int>;

// A square of side 2 at depth z (along the object's own z), of one colour and one opacity.
struct Square {
  float z;
  float red, green, blue, opacity;
};

// The squares as one mesh, in the order given.
struct SquareMesh {
  Floats vertices, colors, alphas;
  Uints indices;
};

SquareMesh mesh_of(const std::vector<Square>& squares) {
  SquareMesh mesh;
  for (const Square& s : squares) {
    const auto first = static_cast<unsigned int>(mesh.vertices.size() / 3);
    mesh.vertices.insert(mesh.vertices.end(), {-1, -1, s.z, 1, -1, s.z, 1, 1, s.z, -1, 1, s.z});
    for (int corner = 0; corner < 4; ++corner) {
      mesh.colors.insert(mesh.colors.end(), {s.red, s.green, s.blue});
      mesh.alphas.push_back(s.opacity);
    }
    mesh.indices.insert(mesh.indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
  }
  return mesh;
}

std::string colour_at_centre(const Image& frame) {
  const std::uint8_t* p = frame.at(frame.width / 2, frame.height / 2);
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// Whether the centre pixel is within one level of the colour, each channel from 0 to 1.
testing::AssertionResult centre_is(const Image& frame, float red, float green, float blue) {
  const std::uint8_t* p = frame.at(frame.width / 2, frame.height / 2);
  const float want[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(p[c]) - int(want[c] * 255.0f + 0.5f)) > 1)
      return testing::AssertionFailure() << "centre " << colour_at_centre(frame);
  return testing::AssertionSuccess();
}

class Translucency : public testing::Test {
protected:
  void SetUp() override {
    open_canvas();
    glout.background(0, 0, 0);
    glout.lighting(false);
  }
  void TearDown() override {
    save_last_frame_if_failed();
    glout.drawStandIn(false);
  }
  // The frame from in front of the squares (their +z side) or, turned, from behind them.
  static const Image& frame(bool from_behind, DrawMode mode = DRAW_TRIANGLES) {
    glLoadIdentity();
    glGetFloatv(GL_MODELVIEW_MATRIX, Access::InvProjMat());
    glout.translate_abs(0, 0, -6);
    if (from_behind)
      glout.rotate_abs_OC(0, 180, 0);
    glout.hiddenLine(mode == DRAW_WIREFRAME);
    glout.refresh();
    return last_frame();
  }
  static void upload(const std::vector<Square>& squares, DrawMode mode = DRAW_TRIANGLES) {
    const SquareMesh mesh = mesh_of(squares);
    glout.setCompactTriangles(mesh.vertices, mesh.colors, mesh.indices, mode, {}, mesh.alphas);
  }
};

const Square kHalfWhite{0.5f, 1, 1, 1, 0.5f};
const Square kHalfRedBehind{-0.5f, 1, 0, 0, 0.5f};
const Square kRedBehind{-0.5f, 1, 0, 0, 1};

// Half white over half red over black: 0.5 white + 0.5 (0.5 red); the other way round,
// 0.5 red + 0.5 (0.5 white).
constexpr float kWhiteOverRed[3] = {0.75f, 0.5f, 0.5f};
constexpr float kRedOverWhite[3] = {0.75f, 0.25f, 0.25f};

TEST_F(Translucency, TwoTranslucentSquaresBlendBackToFrontInEitherOrderAndFromEitherSide) {
  const std::vector<std::vector<Square>> orders = {{kHalfWhite, kHalfRedBehind}, {kHalfRedBehind, kHalfWhite}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order[0].red == order[0].green ? "white given first" : "red given first");
    upload(order);
    EXPECT_TRUE(centre_is(frame(false), kWhiteOverRed[0], kWhiteOverRed[1], kWhiteOverRed[2]));
    // Turned round, red is the nearer: sorted again for the new direction.
    EXPECT_TRUE(centre_is(frame(true), kRedOverWhite[0], kRedOverWhite[1], kRedOverWhite[2]));
    EXPECT_TRUE(centre_is(frame(false), kWhiteOverRed[0], kWhiteOverRed[1], kWhiteOverRed[2]));
  }
}

TEST_F(Translucency, OpaqueTrianglesShowThroughTranslucentOnesAndHideThoseBehind) {
  for (const auto& order : std::vector<std::vector<Square>>{{kHalfWhite, kRedBehind}, {kRedBehind, kHalfWhite}}) {
    upload(order);
    EXPECT_TRUE(centre_is(frame(false), 1, 0.5f, 0.5f)) << "half white over red";
    EXPECT_TRUE(centre_is(frame(true), 1, 0, 0)) << "red in front of half white";
  }
}

TEST_F(Translucency, OpacityZeroIsNotSeenAndOneIsOpaque) {
  upload({{0.5f, 1, 1, 1, 0}, kRedBehind});
  EXPECT_TRUE(centre_is(frame(false), 1, 0, 0));
  upload({{0.5f, 1, 1, 1, 1}, kHalfRedBehind});
  EXPECT_TRUE(centre_is(frame(false), 1, 1, 1));
  EXPECT_TRUE(centre_is(frame(true), 1, 0.5f, 0.5f)) << "half red over white";
}

TEST_F(Translucency, TheStandInBlendsAsTheMeshDoes) {
  upload({kRedBehind}); // the mesh: red alone
  const SquareMesh stand_in = mesh_of({kHalfRedBehind, kHalfWhite});
  ASSERT_TRUE(
      glout.setStandIn(stand_in.vertices, stand_in.colors, stand_in.indices, DRAW_TRIANGLES, {}, stand_in.alphas));
  glout.drawStandIn(true);
  EXPECT_TRUE(centre_is(frame(false), kWhiteOverRed[0], kWhiteOverRed[1], kWhiteOverRed[2]));
  EXPECT_TRUE(centre_is(frame(true), kRedOverWhite[0], kRedOverWhite[1], kRedOverWhite[2]));
  glout.drawStandIn(false);
  EXPECT_TRUE(centre_is(frame(false), 1, 0, 0)) << "the mesh's translucent part is its own";
}

TEST_F(Translucency, OpacitiesThatAreAllOneDrawTheFramesOfNone) {
  const SphereMesh sphere = sphere_mesh(2000, 2);
  glout.lighting(true);
  glout.setCompactTriangles(sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES);
  const Image without = frame(false);
  glout.setCompactTriangles(sphere.vertices, sphere.colors, sphere.indices, DRAW_TRIANGLES, {},
                            Floats(sphere.vertices.size() / 3, 1.0f));
  EXPECT_EQ(differing_pixels(without, frame(false)), 0);
  glout.lighting(false);
}

// Every other way of giving the canvas a mesh lets go of the translucent triangles held: a red
// square given next, by any of them, is drawn red, not under the half-white one before it.
TEST_F(Translucency, AnyOtherMeshGivenLetsGoOfTheTranslucentTriangles) {
  const SquareMesh red = mesh_of({kRedBehind});
  const Floats uvs(2 * red.vertices.size() / 3, 0.5f);
  const std::vector<int> image_of_vertex(red.vertices.size() / 3, 0);
  const std::vector<unsigned char> white(4, 255);
  const std::vector<GLcanvas::CompactTexture> images = {{1, 1, white.data(), true, true}};
  const std::vector<std::pair<const char*, std::function<void()>>> uploads = {
      {"setVertices", [&] { glout.setVertices(red.vertices, red.colors, red.indices, DRAW_TRIANGLES); }},
      {"compact", [&] { glout.setCompactTriangles(red.vertices, red.colors, red.indices, DRAW_TRIANGLES); }},
      {"compact with normals",
       [&] { glout.setCompactTriangles(red.vertices, red.colors, red.indices, DRAW_TRIANGLES, Floats{}); }},
      {"compact with textures", [&] {
         glout.setCompactTriangles(red.vertices, red.colors, red.indices, DRAW_TRIANGLES, Floats{}, uvs,
                                   image_of_vertex, images);
       }}};
  for (const auto& [name, upload_red] : uploads) {
    upload({kHalfWhite, kRedBehind});
    ASSERT_TRUE(centre_is(frame(false), 1, 0.5f, 0.5f)) << name << ": half white over red first";
    upload_red();
    EXPECT_TRUE(centre_is(frame(false), 1, 0, 0)) << name;
  }
}

TEST_F(Translucency, TheHiddenLineViewDrawsTranslucentFacesOpaque) {
  upload({kHalfWhite, kRedBehind}, DRAW_WIREFRAME);
  EXPECT_TRUE(centre_is(frame(false, DRAW_WIREFRAME), 0, 0, 0)) << "the black fill hides what is behind";
}

} // namespace
