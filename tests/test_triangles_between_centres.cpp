// Triangles between pixel centres: the compact form's filled triangles that hold no pixel
// centre are left out before they reach OpenGL, and the frame stays the same pixel for pixel,
// whatever the view (near or far, from inside the mesh, half out of the window, far from the
// origin), the look, and whether one context or several draw it.
#include "canvas_test.h"
#include "stand_in_fixture.h"
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <random>

namespace {

using namespace ovra;
using namespace testing_support;

// Specks: triangles of a few thousandths of a unit (under half a pixel at the default distance),
// scattered through the cube from -1 to 1 shifted by `offset` along x, each of its own colour in
// whole 255ths, so that a speck left out while it held a centre shows; and a few big triangles
// through them.
TestMesh specks(std::size_t count, float offset) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> place(-1, 1), size(-0.0015f, 0.0015f);
  std::uniform_int_distribution<int> level(40, 255);
  TestMesh m;
  auto corner = [&m](float x, float y, float z, float r, float g, float b) {
    m.vertices.insert(m.vertices.end(), {x, y, z});
    m.colors.insert(m.colors.end(), {r, g, b});
    m.indices.push_back(static_cast<unsigned int>(m.indices.size()));
  };
  for (std::size_t t = 0; t < count; ++t) {
    const float x = offset + place(random), y = place(random), z = place(random);
    auto channel = [&] { return static_cast<float>(level(random)) / 255.0f; };
    const float r = channel(), g = channel(), b = channel();
    for (int k = 0; k < 3; ++k)
      corner(x + size(random), y + size(random), z + size(random), r, g, b);
  }
  for (float z : {-0.5f, 0.5f}) {
    corner(offset - 0.9f, -0.9f, z, 0.9f, 0.2f, 0.2f);
    corner(offset + 0.9f, -0.9f, z, 0.9f, 0.2f, 0.2f);
    corner(offset, 0.9f, z, 0.9f, 0.2f, 0.2f);
  }
  return m;
}

struct View {
  const char* name;
  float x, y, distance, turn_x, turn_y;
};

// The mesh is at the origin, but for the last view.
const View views[] = {
    {"at the default distance", 0, 0, 6, 30, 40},
    {"close by, corners behind the eye", 0, 0, 0.8f, 10, 20},
    {"from inside", 0, 0, 0.05f, 0, 0},
    {"half out of the window", 1.6f, 0.7f, 5, 30, 40},
    {"far away", 0, 0, 60, 30, 40},
};

struct Look {
  const char* name;
  bool hidden_line, edges, lit, smooth;
};

const Look looks[] = {
    {"filled, lit", false, false, true, false},           {"filled, unlit", false, false, false, false},
    {"smooth, from normals", false, false, true, true},   {"hidden-line", true, false, true, false},
    {"edges over the surface", false, true, true, false},
};

class BetweenCentres : public StandIn {
protected:
  void TearDown() override {
    glout.leaveOutTrianglesBetweenCentres(true);
    glout.drawOnCores(0);
    glout.hiddenLine(false);
    glout.edgesOverSurface(false);
    glout.antialias(0);
    StandIn::TearDown();
  }
  void upload(const TestMesh& m, bool smooth) const {
    std::vector<float> normals;
    if (smooth)
      for (std::size_t k = 0; k < m.vertices.size(); k += 3) // outwards from the cube's middle
        normals.insert(normals.end(), {m.vertices[k] - shift_, m.vertices[k + 1], m.vertices[k + 2]});
    glout.setCompactTriangles(m.vertices, m.colors, m.indices, DRAW_TRIANGLES, normals);
  }
  static void look(const Look& l) {
    glout.hiddenLine(l.hidden_line);
    glout.edgesOverSurface(l.edges);
    glout.lighting(l.lit);
  }
  Image frame_of(const View& v) const {
    glLoadIdentity();
    glGetFloatv(GL_MODELVIEW_MATRIX, Access::InvProjMat());
    glout.translate_abs(v.x, v.y, -v.distance);
    glout.rotate_abs_OC(v.turn_x, v.turn_y, 0);
    glTranslatef(-shift_, 0, 0);
    glout.refresh();
    return last_frame();
  }
  // Each frame left out or not, and what the first left out.
  struct Pair {
    Image left_out, whole;
    GLcanvas::TrianglesTested tested;
  };
  Pair both_ways(const View& v) const {
    Pair p;
    glout.leaveOutTrianglesBetweenCentres(false);
    p.whole = frame_of(v);
    EXPECT_EQ(glout.trianglesOfLastFrame().given, 0u) << "none tested when off";
    glout.leaveOutTrianglesBetweenCentres(true);
    p.left_out = frame_of(v);
    p.tested = glout.trianglesOfLastFrame();
    return p;
  }
  float shift_ = 0; // where the mesh's cube is along x, which the view takes back
};

constexpr std::size_t speck_count = 300000;

TEST_F(BetweenCentres, LeavesTheFrameAsItWasInEveryViewAndLook) {
  for (const Look& l : looks) {
    upload(specks(speck_count, 0), l.smooth);
    look(l);
    for (const View& v : views) {
      SCOPED_TRACE(std::string(l.name) + ", " + v.name);
      const Pair p = both_ways(v);
      EXPECT_EQ(differing_pixels(p.left_out, p.whole), 0);
      EXPECT_GT(p.whole.count_not_black(), 100) << "something is drawn";
      EXPECT_EQ(p.tested.given, speck_count + 2) << "each filled triangle tested once";
      EXPECT_LE(p.tested.drawn, p.tested.given);
    }
  }
  // Most specks at the default distance hold no centre.
  upload(specks(speck_count, 0), false);
  look(looks[0]);
  const Pair p = both_ways(views[0]);
  EXPECT_LT(p.tested.drawn, p.tested.given / 4);
  EXPECT_GE(p.tested.drawn, 2u) << "the big triangles are drawn";
}

// Corners far from the origin have coarse coordinates, which the renderer and the test round
// otherwise: the widening must cover it.
TEST_F(BetweenCentres, LeavesTheFrameAsItWasFarFromTheOrigin) {
  for (float offset : {3000.0f, 200000.0f}) {
    SCOPED_TRACE(offset);
    shift_ = offset;
    upload(specks(speck_count, offset), false);
    look(looks[0]);
    for (const View& v : {views[0], views[1]}) {
      SCOPED_TRACE(v.name);
      const Pair p = both_ways(v);
      EXPECT_EQ(differing_pixels(p.left_out, p.whole), 0);
      EXPECT_GT(p.whole.count_not_black(), 100);
    }
  }
}

TEST_F(BetweenCentres, LeavesTheSharedFrameAsItWas) {
  constexpr int contexts = 4;
  ASSERT_EQ(glout.drawOnCores(contexts), contexts);
  for (const Look& l : {looks[0], looks[3]}) {
    upload(specks(speck_count, 0), false);
    look(l);
    for (const View& v : {views[0], views[1]}) {
      SCOPED_TRACE(std::string(l.name) + ", " + v.name);
      const Pair p = both_ways(v);
      EXPECT_EQ(glout.contextsOfLastFrame(), contexts);
      EXPECT_EQ(differing_pixels(p.left_out, p.whole), 0);
      EXPECT_EQ(p.tested.given, speck_count + 2) << "the contexts' counts summed";
      EXPECT_GT(p.tested.context_seconds, 0);
    }
  }
}

// With several samples a pixel, a triangle between centres can still cover samples: nothing is
// left out.
TEST_F(BetweenCentres, NoneIsLeftOutWithMultisampling) {
  if (glout.antialias(4) == 0)
    GTEST_SKIP() << "no multisampled framebuffer here";
  upload(specks(speck_count, 0), false);
  look(looks[0]);
  const Pair p = both_ways(views[0]);
  EXPECT_EQ(differing_pixels(p.left_out, p.whole), 0);
  EXPECT_EQ(p.tested.given, 0u);
}

} // namespace
