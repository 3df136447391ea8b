// Anti-aliasing in the canvas: with samples a pixel, the presented frame (read back before the
// swap) has levels between a quad's and the background's along its slanted edges, in every
// mode and for the stand-in; switched off, the frame is again the one drawn without it, pixel
// for pixel. The viewer's option and key are tested in test_viewer_antialias.cpp.
#include "canvas_test.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

using namespace testing_support;
using namespace ovra;

namespace {

using Floats = std::vector<float>;
using Uints = std::vector<unsigned int>;

constexpr int kQuadLevel = 204; // grey 0.8, unlit

// A light quad turned by 20 degrees about the line of sight, so that its edges cross the
// pixel grid at every fraction, on the black background.
void upload_slanted_quad(DrawMode mode) {
  const Floats vertices{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  glout.setCompactTriangles(vertices, Floats(12, 0.8f), {0, 1, 2, 0, 2, 3}, mode);
}

// Pixels strictly between the background and the quad: what only partly covered pixels give.
int intermediate_pixels(const Image& frame) {
  int count = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      if (frame.at(x, y)[0] > 0 && frame.at(x, y)[0] < kQuadLevel)
        ++count;
  return count;
}

// Whether the 3 x 3 pixels around (x, y) hold more than one level: an edge passes there.
bool near_an_edge(const Image& frame, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int nx = std::clamp(x + dx, 0, frame.width - 1), ny = std::clamp(y + dy, 0, frame.height - 1);
      if (std::memcmp(frame.at(nx, ny), frame.at(x, y), 3) != 0)
        return true;
    }
  return false;
}

// Pixels that anti-aliasing changed where the sharp frame has no edge nearby: it may only
// soften edges, never move or recolour anything else.
int changes_away_from_edges(const Image& sharp, const Image& smooth) {
  int count = 0;
  for (int y = 0; y < sharp.height; ++y)
    for (int x = 0; x < sharp.width; ++x)
      if (std::memcmp(sharp.at(x, y), smooth.at(x, y), 3) != 0 && !near_an_edge(sharp, x, y))
        ++count;
  return count;
}

class Antialias : public testing::Test {
protected:
  void SetUp() override {
    open_canvas();
    glout.translate_abs(0, 0, -4);
    glout.rotate_abs_OC(0, 0, 20);
    glout.lighting(false);
  }
  void TearDown() override {
    save_last_frame_if_failed();
    glout.antialias(0);
  }
  static Image frame() {
    glout.refresh();
    return last_frame();
  }
};

struct Case {
  const char* name;
  int asked;   // samples a pixel asked of antialias
  bool smooth; // whether the edges must have intermediate levels
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class AntialiasSamples : public Antialias, public testing::WithParamInterface<Case> {};

// The quad's outline is some 4 * 100 pixels long, each edge pixel partly covered: with
// anti-aliasing most of them fall between the two levels; without, none at all.
TEST_P(AntialiasSamples, EdgesHaveIntermediateLevelsOnlyWithSeveralSamples) {
  upload_slanted_quad(DRAW_TRIANGLES);
  const int made = glout.antialias(GetParam().asked);
  EXPECT_EQ(made, glout.antialiasSamples());
  const Image picture = frame();
  ASSERT_GT(picture.count_grey_between(kQuadLevel, kQuadLevel), 10000) << "the quad is not in the frame";
  if (GetParam().smooth) {
    EXPECT_GE(made, 2);
    EXPECT_GT(intermediate_pixels(picture), 300);
  } else {
    EXPECT_EQ(made, 0);
    EXPECT_EQ(intermediate_pixels(picture), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, AntialiasSamples,
                         testing::Values(Case{"off", 0, false}, Case{"one", 1, false}, Case{"negative", -3, false},
                                         Case{"two", 2, true}, Case{"four", 4, true},
                                         Case{"beyond_the_driver", 1000, true}),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST_F(Antialias, ACountBeyondTheDriversLargestIsHeldToIt) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &largest);
  EXPECT_EQ(glout.antialias(1000), largest);
}

// Switching off gives back the window's own frame exactly: a program that never asks for
// anti-aliasing, as the demo, draws what it drew before.
TEST_F(Antialias, SwitchedOffTheFrameIsTheOneDrawnWithoutIt) {
  upload_slanted_quad(DRAW_TRIANGLES);
  const Image before = frame();
  glout.antialias(4);
  const Image smooth = frame();
  glout.antialias(0);
  const Image after = frame();
  EXPECT_GT(differing_pixels(before, smooth), 300);
  EXPECT_EQ(differing_pixels(before, after), 0);
}

// The hidden-line view (its fill pushed back in depth), edges over the surface and the
// stand-in are drawn into the same multisampled frame, and keep their pictures but for the
// edges.
TEST_F(Antialias, EveryWayOfDrawingIsSmoothedAndKeepsItsPicture) {
  struct Way {
    const char* name;
    void (*set)();
  };
  const Way ways[] = {
      {"filled", [] { upload_slanted_quad(DRAW_TRIANGLES); }},
      {"hidden-line", [] { upload_slanted_quad(DRAW_WIREFRAME); }},
      {"edges over the surface",
       [] {
         upload_slanted_quad(DRAW_TRIANGLES);
         glout.edgesOverSurface(true);
       }},
      {"stand-in",
       [] {
         glout.setCompactTriangles({0, 0, 0}, {1, 1, 1}, {}, DRAW_TRIANGLES);
         glout.setStandIn({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0}, Floats(12, 0.8f), {0, 1, 2, 0, 2, 3},
                          DRAW_TRIANGLES);
         glout.drawStandIn(true);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.set();
    glout.antialias(0);
    const Image sharp = frame();
    glout.antialias(4);
    const Image smooth = frame();
    EXPECT_GT(intermediate_pixels(smooth), intermediate_pixels(sharp) + 100);
    EXPECT_EQ(changes_away_from_edges(sharp, smooth), 0);
    glout.edgesOverSurface(false);
    glout.drawStandIn(false);
  }
}

// The frame moved by `dx` pixels right and `dy` up, the pixels moved in from outside black.
Image moved(const Image& frame, int dx, int dy) {
  Image out = frame;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const int sx = x - dx, sy = y + dy; // rows run from the top
      const bool inside = sx >= 0 && sx < frame.width && sy >= 0 && sy < frame.height;
      for (int c = 0; c < 3; ++c)
        out.rgb[3 * (static_cast<std::size_t>(y) * frame.width + x) + c] = inside ? frame.at(sx, sy)[c] : 0;
    }
  return out;
}

// A whole pixel's shift moves the frame by that pixel (but for the rounding of an edge pixel
// here and there); shifts beyond a pixel are held to one; 0, 0 and NaN give back the frame as
// open set it up, exactly.
TEST_F(Antialias, SubpixelShiftMovesTheFrameWithinAPixelAndBack) {
  upload_slanted_quad(DRAW_TRIANGLES);
  const Image still = frame();
  glout.subpixelShift(1, 0);
  EXPECT_LE(differing_pixels(frame(), moved(still, 1, 0)), 8);
  glout.subpixelShift(0, -1);
  EXPECT_LE(differing_pixels(frame(), moved(still, 0, -1)), 8);
  glout.subpixelShift(5, 0);
  EXPECT_LE(differing_pixels(frame(), moved(still, 1, 0)), 8);
  glout.subpixelShift(0.5f, 0.5f);
  const Image half = frame();
  EXPECT_GT(differing_pixels(half, still), 100);
  EXPECT_EQ(changes_away_from_edges(still, half), 0);
  glout.subpixelShift(std::nanf(""), std::nanf(""));
  EXPECT_EQ(differing_pixels(frame(), still), 0);
  glout.subpixelShift(0.25f, 0);
  glout.subpixelShift(0, 0);
  EXPECT_EQ(differing_pixels(frame(), still), 0);
}

} // namespace
