// The one canvas before and after the window opens: its start values, the view values that
// opening computes, and the OpenGL state read back from the live context.
#include "canvas_test.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace testing_support;
using ovra::GLcanvas;
using ovra::glout;

namespace {

constexpr double pi = 3.141592653589793;

bool gl_enabled(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }

// Compares all four values of one GL_LIGHT1 parameter, allowing for float rounding. It suits only
// parameters with four values: a scalar one would fill the first element and leave the rest 0.
void expect_light1(GLenum parameter, std::array<float, 4> expected) {
  std::array<float, 4> got{};
  glGetLightfv(GL_LIGHT1, parameter, got.data());
  for (int i = 0; i < 4; ++i)
    EXPECT_FLOAT_EQ(got[i], expected[i]) << "light parameter " << parameter << " element " << i;
}

} // namespace

// The process has a single canvas, so these start values hold only while no earlier test in the
// same process has opened it. That is why this test stands before those that call open_canvas.
TEST(CanvasBeforeOpen, ExistsOnceWithSdlStartedAndEveryStartValueZero) {
  EXPECT_EQ(&GLcanvas::instance(), &glout);
  EXPECT_EQ(&GLcanvas::instance(), &GLcanvas::instance());
  // SDL_WasInit returns those of the asked subsystems that are running, so comparing with the
  // whole mask requires both, not just one.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_TIMER | SDL_INIT_VIDEO), Uint32(SDL_INIT_TIMER | SDL_INIT_VIDEO))
      << "SDL is initialised while the canvas is created, before main";
  EXPECT_EQ(SDL_GetVideoSurface(), nullptr) << "no window before open";

  EXPECT_EQ(Access::Width(), 0);
  EXPECT_EQ(Access::Height(), 0);
  EXPECT_EQ(Access::fovx(), 0.0f);
  EXPECT_EQ(Access::fovy(), 0.0f);
  EXPECT_EQ(Access::DistancePerPixel(), 0.0f);
  // All zero here, not the identity: the matrix becomes the identity only on opening, as the next
  // test checks.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(Access::InvProjMat()[i], 0.0f) << "InvProjMat[" << i << "]";
  EXPECT_FALSE(Access::LeftButtonHeldDown());
  EXPECT_FALSE(Access::MiddleButtonHeldDown());
  EXPECT_FALSE(Access::RightButtonHeldDown());
  EXPECT_FALSE(Access::Lighting());
  EXPECT_EQ(Access::Mode(), ovra::DRAW_POINTS);
  EXPECT_TRUE(Access::Vertices().empty());
  EXPECT_TRUE(Access::Colors().empty());
  EXPECT_TRUE(Access::Indices().empty());
  EXPECT_TRUE(Access::Normals().empty());
  EXPECT_FALSE(Access::quit());
  // The canvas converts to a pointer that is not null even before there is a window.
  EXPECT_NE(static_cast<const void*>(glout), nullptr);
}

TEST(CanvasOpen, ComputesTheViewValues) {
  open_canvas(640, 480);
  EXPECT_EQ(Access::Width(), 640);
  EXPECT_EQ(Access::Height(), 480);
  EXPECT_EQ(Access::fovy(), 45.0f);
  // The tangent of the whole vertical angle, not of its half: atan(4/3), about 53.13 degrees.
  EXPECT_FLOAT_EQ(Access::fovx(), static_cast<float>(std::atan(4.0 / 3.0) * 180.0 / pi));
  EXPECT_NEAR(Access::fovx(), 53.13f, 0.01f);
  // The view's height at distance 1, divided among the pixel rows: 2 * tan(22.5 degrees) is about
  // 0.8284, and over 480 rows that gives about 0.001726.
  EXPECT_FLOAT_EQ(Access::DistancePerPixel(), static_cast<float>(2 * std::tan(22.5 / 180.0 * pi) / 480));
  // The indices divisible by 5 (0, 5, 10 and 15) are the diagonal of a 4 x 4 matrix, whether it is
  // stored by rows or by columns.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(Access::InvProjMat()[i], i % 5 == 0 ? 1.0f : 0.0f) << "InvProjMat[" << i << "]";
  const SDL_Surface* screen = SDL_GetVideoSurface();
  // An assertion that ends the test, since the lines below read through the pointer.
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->w, 640);
  EXPECT_EQ(screen->h, 480);
  EXPECT_TRUE(screen->flags & SDL_OPENGL);
  EXPECT_FALSE(screen->flags & SDL_FULLSCREEN);
  EXPECT_FALSE(screen->flags & SDL_RESIZABLE);
}

// The canvas is opened first because every query below needs a current OpenGL context.
TEST(CanvasOpen, LeavesTheFixedOpenGLState) {
  open_canvas(640, 480);
  GLint value = 0;
  glGetIntegerv(GL_MATRIX_MODE, &value);
  EXPECT_EQ(value, GL_MODELVIEW);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], 640);
  EXPECT_EQ(viewport[3], 480);
  const Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(modelview_matrix(), identity);

  EXPECT_TRUE(gl_enabled(GL_DEPTH_TEST));
  EXPECT_FALSE(gl_enabled(GL_LIGHTING));
  EXPECT_FALSE(gl_enabled(GL_CULL_FACE));
  // A light's own switch has no effect while GL_LIGHTING is off, so GL_LIGHT1 can be on here
  // although the scene is unlit.
  EXPECT_TRUE(gl_enabled(GL_LIGHT1));
  EXPECT_FALSE(gl_enabled(GL_LIGHT0));
  EXPECT_TRUE(gl_enabled(GL_COLOR_MATERIAL));
  // With these two settings the current colour sets the ambient and diffuse material of both
  // faces, so vertex colours still show once lighting is on.
  glGetIntegerv(GL_COLOR_MATERIAL_FACE, &value);
  EXPECT_EQ(value, GL_FRONT_AND_BACK);
  glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &value);
  EXPECT_EQ(value, GL_AMBIENT_AND_DIFFUSE);
  glGetIntegerv(GL_SHADE_MODEL, &value);
  EXPECT_EQ(value, GL_SMOOTH);
  glGetIntegerv(GL_FRONT_FACE, &value);
  EXPECT_EQ(value, GL_CCW);
  glGetIntegerv(GL_CULL_FACE_MODE, &value);
  EXPECT_EQ(value, GL_BACK);
  // OpenGL writes two values for this query, the front mode and then the back mode, so a single
  // GLint would be overrun.
  GLint polygon_mode[2];
  glGetIntegerv(GL_POLYGON_MODE, polygon_mode);
  EXPECT_EQ(polygon_mode[0], GL_FILL);
  EXPECT_EQ(polygon_mode[1], GL_FILL);
  glGetIntegerv(GL_PERSPECTIVE_CORRECTION_HINT, &value);
  EXPECT_EQ(value, GL_NICEST);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  for (float c : clear)
    EXPECT_EQ(c, 0.0f);
  GLfloat clear_depth = 0;
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clear_depth);
  EXPECT_EQ(clear_depth, 1.0f);
  GLint depth_bits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
  // A lower bound, because a driver may give more depth bits than were asked for.
  EXPECT_GE(depth_bits, 16);
  // Asked of SDL rather than GL: sdl12-compat may draw into a framebuffer object of its own,
  // which GL then reports as single-buffered, while the window is double-buffered.
  int double_buffered = 0;
  SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &double_buffered);
  EXPECT_EQ(double_buffered, 1);

  // The light was placed while the model-view matrix was the identity, so it reads back as given.
  expect_light1(GL_POSITION, {2, 0, 2, 0});
  expect_light1(GL_AMBIENT, {0.2f, 0.2f, 0.2f, 1});
  expect_light1(GL_DIFFUSE, {1, 1, 1, 0});
  expect_light1(GL_SPECULAR, {0, 0, 0, 1});
}

TEST(CanvasOpen, SetsTheFortyFiveDegreePerspective) {
  open_canvas(640, 480);
  // What gluPerspective(45, 4/3, 0.1, 1000) produces, written out.
  const double f = 1.0 / std::tan(22.5 / 180.0 * pi);
  const double aspect = static_cast<float>(640.0 / 480.0);
  const double n = 0.1, far = 1000.0;
  // Stored by columns, as OpenGL returns it: the -1 at index 11 is in the bottom row and copies -z
  // into w for the perspective division. Here f is about 2.4142, so the first element is about
  // 1.8107; elements 10 and 14 are about -1.0002 and -0.2000.
  const double expected[16] = {
      f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + n) / (n - far), -1, 0, 0, 2 * far * n / (n - far), 0};
  GLfloat projection[16];
  glGetFloatv(GL_PROJECTION_MATRIX, projection);
  // The tolerance absorbs the difference between these doubles and the floats read back from
  // OpenGL.
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(projection[i], expected[i], 1e-5) << "projection element " << i;
}
