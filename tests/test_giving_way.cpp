// Frames that give way: refreshGivingWay draws the frame refresh draws, asking between slices of
// the compact triangles whether to go on, and an abandoned frame is never presented and leaves
// nothing behind that changes the next one.
#include "canvas_test.h"
#include "stand_in_fixture.h"
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <limits>

namespace {

using namespace ovra;
using namespace testing_support;

// More triangles than a few slices hold, so that a frame asks several times.
constexpr std::size_t triangles = 200000;

// Places the view as frame() does, without drawing.
void place_view() {
  // Loads the identity and reads it back into the canvas's stored matrix, so that no earlier
  // rotation or shift carries over into the view. glLoadIdentity acts on the current matrix, so
  // this relies on the modelview matrix being the selected one.
  glLoadIdentity();
  glGetFloatv(GL_MODELVIEW_MATRIX, Access::InvProjMat());
  glout.translate_abs(0, 0, -6);
  glout.rotate_abs_OC(30, 40, 0);
}

struct Look {
  const char* name;
  bool hidden_line;
  bool edges;
};

// Each entry sets both switches through look(), so moving to the next look also clears the one
// before it.
const Look looks[] = {{"filled", false, false}, {"hidden-line", true, false}, {"edges over the surface", false, true}};

class GivingWay : public StandIn {
protected:
  // The ball is uploaded after the base set-up, so it is the compact mesh that the tests start
  // with.
  void SetUp() override {
    StandIn::SetUp();
    const TestMesh ball = sphere(triangles);
    glout.setCompactTriangles(ball.vertices, ball.colors, ball.indices, DRAW_TRIANGLES);
  }
  // Both switches live in the shared glout and would otherwise carry over into the next test.
  void TearDown() override {
    glout.hiddenLine(false);
    glout.edgesOverSurface(false);
    StandIn::TearDown();
  }
  static void look(const Look& l) {
    glout.hiddenLine(l.hidden_line);
    glout.edgesOverSurface(l.edges);
  }
};

TEST_F(GivingWay, ACompletedFrameIsTheFrameRefreshDraws) {
  for (const Look& l : looks) {
    SCOPED_TRACE(l.name);
    look(l);
    // Kept as a copy, because the frames drawn below replace the last one presented.
    const Image expected = frame();
    place_view();
    int asked = 0;
    const int before = frames_presented();
    // The counter is raised before it is compared, so the answer is yes each time and the callback
    // merely counts the questions.
    EXPECT_TRUE(glout.refreshGivingWay(0, [&asked] { return ++asked > 0; }));
    EXPECT_EQ(frames_presented(), before + 1);
    EXPECT_EQ(differing_pixels(last_frame(), expected), 0);
    EXPECT_GE(asked, 4) << "a slice time of 0 asks after every slice";
  }
}

TEST_F(GivingWay, AnAbandonedFrameIsNeverShownAndLeavesTheNextFrameAsItWas) {
  for (const Look& l : looks) {
    SCOPED_TRACE(l.name);
    look(l);
    const Image expected = frame();
    // With 1 the very first answer is no; with 3 the answers run yes, yes, no, so the frame is
    // dropped after some slices have been let through.
    for (const int stop_at : {1, 3}) {
      place_view();
      glout.background(1, 0, 1); // a frame presented by mistake would show it
      int asked = 0;
      const int before = frames_presented();
      EXPECT_FALSE(glout.refreshGivingWay(0, [&asked, stop_at] { return ++asked < stop_at; }));
      EXPECT_EQ(asked, stop_at) << "nothing more is asked, or drawn, once the answer is no";
      EXPECT_EQ(frames_presented(), before) << "an abandoned frame is not swapped";
      // The expected image was drawn before the background turned magenta, so black has to be back
      // before the two are compared.
      glout.background(0, 0, 0);
      EXPECT_EQ(differing_pixels(frame(), expected), 0) << "after giving way at question " << stop_at;
    }
  }
  for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY})
    EXPECT_FALSE(glIsEnabled(array)) << "client array " << array << " left enabled";
  // OpenGL returns two values here, the front mode and the back mode, hence the array of two.
  GLint polygon_mode[2] = {};
  glGetIntegerv(GL_POLYGON_MODE, polygon_mode);
  EXPECT_EQ(polygon_mode[0], GL_FILL);
}

TEST_F(GivingWay, SliceTimesAskLessOftenAndTheStandInIsDrawnWholeWithoutAsking) {
  int asked = 0;
  place_view();
  EXPECT_TRUE(glout.refreshGivingWay(1e9, [&asked] { return ++asked > 0; }));
  EXPECT_EQ(asked, 0) << "no slice lasts a billion seconds";
  // The view is not placed again for these two, since only the number of questions is checked and
  // not the pixels.
  for (const double odd : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
    asked = 0;
    EXPECT_TRUE(glout.refreshGivingWay(odd, [&asked] { return ++asked > 0; }));
    EXPECT_GE(asked, 4) << odd << " counts as 0";
  }

  const TestMesh cubes = demo_cubes();
  ASSERT_TRUE(glout.setStandIn(cubes.vertices, cubes.colors, cubes.indices, DRAW_TRIANGLES));
  glout.drawStandIn(true);
  const Image stand_in = frame();
  place_view();
  asked = 0;
  // This callback would answer no, as the raised counter is never below 0. A single question would
  // thus abandon the frame, so the true result and the zero count both show that none was asked.
  EXPECT_TRUE(glout.refreshGivingWay(0, [&asked] { return ++asked < 0; }));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(differing_pixels(last_frame(), stand_in), 0);
}

} // namespace
