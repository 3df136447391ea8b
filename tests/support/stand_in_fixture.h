// The canvas as the stand-in tests set it up: lit, the stand-in off before and after each test,
// and the frame of the mesh (or of its stand-in) turned about its centre.
#pragma once

#include "canvas_test.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

namespace testing_support {

inline Image frame(float turn_x = 30, float turn_y = 40) {
  glLoadIdentity();
  glGetFloatv(GL_MODELVIEW_MATRIX, Access::InvProjMat());
  ovra::glout.translate_abs(0, 0, -6);
  ovra::glout.rotate_abs_OC(turn_x, turn_y, 0);
  ovra::glout.refresh();
  return last_frame();
}

class StandIn : public testing::Test {
protected:
  void SetUp() override {
    open_canvas();
    ovra::glout.lighting(true);
    ovra::glout.drawStandIn(false);
  }
  void TearDown() override {
    ovra::glout.drawStandIn(false);
    ovra::glout.lighting(true);
    save_last_frame_if_failed();
  }
};

} // namespace testing_support
