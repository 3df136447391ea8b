// Whole frames on every core: drawOnCores shares a big compact mesh's frame out between
// offscreen contexts and composites their colour and depth; the frame is the one a single
// context draws, in every surface look and light, and it still gives way.
#include "canvas_test.h"
#include "stand_in_fixture.h"
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

namespace {

using namespace ovra;
using namespace testing_support;

constexpr int contexts = 4;

// Pixels where a line of one run and a face of a later one lie at exactly the same depth, which
// one context and the composite settle differently; none in these frames (measured), a few at
// most in a frame of 640 x 480.
constexpr int tie_pixels = 640 * 480 / 2000;

struct Look {
  const char* name;
  bool hidden_line, edges, lit, balanced, clipped;
};

const Look looks[] = {
    {"filled, lit", false, false, true, false, false},
    {"filled, unlit", false, false, false, false, false},
    {"balanced lights", false, false, true, true, false},
    {"hidden-line", true, false, true, false, false},
    {"edges over the surface", false, true, true, false, false},
    {"cut by a clip plane", false, false, true, false, true},
};

class OnCores : public StandIn {
protected:
  void SetUp() override {
    StandIn::SetUp();
    glout.drawOnCores(0);
  }
  void TearDown() override {
    glout.drawOnCores(0);
    glout.hiddenLine(false);
    glout.edgesOverSurface(false);
    glout.balancedLights(false, 0);
    glDisable(GL_CLIP_PLANE0);
    StandIn::TearDown();
  }
  static void look(const Look& l) {
    glout.hiddenLine(l.hidden_line);
    glout.edgesOverSurface(l.edges);
    glout.lighting(l.lit);
    glout.balancedLights(l.balanced, 40);
    // The right half of the window cut away, in eye coordinates.
    glLoadIdentity();
    const GLdouble left_half[4] = {-1, 0, 0, 0};
    glClipPlane(GL_CLIP_PLANE0, left_half);
    if (l.clipped)
      glEnable(GL_CLIP_PLANE0);
    else
      glDisable(GL_CLIP_PLANE0);
  }
  static void upload(const TestMesh& m) { glout.setCompactTriangles(m.vertices, m.colors, m.indices, DRAW_TRIANGLES); }
};

TEST_F(OnCores, TheCompositeIsTheFrameOfOneContextInEveryLook) {
  upload(sphere(600000));
  for (const Look& l : looks) {
    SCOPED_TRACE(l.name);
    look(l);
    glout.drawOnCores(0);
    const Image one = frame(20, 50);
    EXPECT_EQ(glout.contextsOfLastFrame(), 1);
    ASSERT_EQ(glout.drawOnCores(contexts), contexts) << "EGL's surfaceless contexts start here";
    EXPECT_EQ(glout.coresDrawing(), contexts);
    const Image shared = frame(20, 50);
    EXPECT_EQ(glout.contextsOfLastFrame(), contexts);
    EXPECT_LE(differing_pixels(shared, one), tie_pixels);
    EXPECT_GT(shared.count_not_black(), 10000) << "the sphere is drawn";
  }
}

TEST_F(OnCores, ASmallMeshTheStandInAndNoContextsDrawInTheWindowsContext) {
  upload(sphere(600000));
  const Image big = frame();
  ASSERT_EQ(glout.drawOnCores(contexts), contexts);
  const TestMesh cubes = demo_cubes();
  ASSERT_TRUE(glout.setStandIn(cubes.vertices, cubes.colors, cubes.indices, DRAW_TRIANGLES));
  glout.drawStandIn(true);
  const Image stand_in = frame();
  EXPECT_EQ(glout.contextsOfLastFrame(), 1) << "the stand-in is drawn in the window's context";
  glout.drawStandIn(false);
  EXPECT_LE(differing_pixels(frame(), big), tie_pixels);
  EXPECT_EQ(glout.contextsOfLastFrame(), contexts);
  EXPECT_EQ(glout.drawOnCores(1), 0) << "one context is the window's own";
  EXPECT_EQ(glout.coresDrawing(), 0);
  EXPECT_EQ(differing_pixels(frame(), big), 0);
  glout.drawOnCores(contexts);
  glout.drawStandIn(true);
  EXPECT_EQ(differing_pixels(frame(), stand_in), 0);
  glout.drawStandIn(false);
  upload(sphere(5000)); // below what is shared out
  const Image small_shared = frame();
  EXPECT_EQ(glout.contextsOfLastFrame(), 1);
  glout.drawOnCores(0);
  EXPECT_EQ(differing_pixels(frame(), small_shared), 0);
}

TEST_F(OnCores, ASharedFrameGivesWay) {
  upload(sphere(600000));
  const Image expected = frame();
  ASSERT_EQ(glout.drawOnCores(contexts), contexts);
  frame();
  const int before = frames_presented();
  int asked = 0;
  EXPECT_FALSE(glout.refreshGivingWay(0, [&asked] { return ++asked < 1; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(frames_presented(), before) << "an abandoned frame is not swapped";
  EXPECT_EQ(glout.contextsOfLastFrame(), contexts) << "the last frame completed was shared";
  EXPECT_LE(differing_pixels(frame(), expected), tie_pixels) << "the next frame is whole";
  EXPECT_TRUE(glout.refreshGivingWay(0, [] { return true; }));
  EXPECT_LE(differing_pixels(last_frame(), expected), tie_pixels);
}

// Only a software renderer's frames are shared out: the window here has llvmpipe, and the
// names graphics processors' drivers give (one of them naming LLVM, its shader compiler) are not
// software renderers.
TEST(SoftwareRenderer, NamedByMesasSoftwareDriversOnly) {
  const struct {
    const char* renderer;
    bool software;
  } table[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
               {"softpipe", true},
               {"Mesa X11 Software Rasterizer", true},
               {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
               {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
               {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false},
               {"D3D12 (Intel(R) Iris(R) Xe Graphics)", false},
               {"", false},
               {nullptr, false}};
  for (const auto& row : table)
    EXPECT_EQ(isSoftwareRenderer(row.renderer), row.software) << (row.renderer ? row.renderer : "null");
}

} // namespace
