// Stepping through several files in a live window: the page keys step both ways, wrapping
// around and skipping what cannot be read, and each file starts at its own first view with a
// history of its own. (The files of a run, and batches of them to PNG, are tested in
// test_viewer_batches.cpp.)
#include "canvas_test.h"
#include "live_viewer.h"
#include "window/trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

// ==== The live window, driven through the X server ====

namespace live {

using namespace testing_support;

namespace {

TEST_F(LiveFiles, PageKeysStepBothWaysWrappingAroundAndSkipWhatCannotBeRead) {
  const std::string missing = std::string(OVRA_TEST_DATA) + "/missing.obj";
  const std::string cube = OVRA_TEST_DATA "/colour_cube.ply";
  start({OVRA_TEST_DATA "/pyramid.obj", missing, cube, model});
  EXPECT_EQ(caption().rfind("pyramid.obj (1/4) - ", 0), 0u) << caption();
  const Image pyramid = viewer_->picture();
  const struct {
    const char* key;
    std::string caption;
    std::string file; // whose own headless picture the window must show, pixel for pixel
  } steps[] = {
      {"Next", "colour_cube.ply (3/4) - 12 triangles", cube},
      {"Right", "Wuson.ply (4/4) - 3,732 triangles", model},
      {"Next", "", OVRA_TEST_DATA "/pyramid.obj"}, // around to the first
      {"Left", "Wuson.ply (4/4) - 3,732 triangles", model},
      {"Prior", "colour_cube.ply (3/4) - 12 triangles", cube},
      {"Prior", "", OVRA_TEST_DATA "/pyramid.obj"}, // past the file that cannot be read
  };
  for (const auto& step : steps) {
    const Image shown = viewer_->act({"key", step.key});
    if (!step.caption.empty())
      EXPECT_EQ(caption(), step.caption) << step.key;
    else
      EXPECT_EQ(caption().rfind("pyramid.obj (1/4) - ", 0), 0u) << step.key << ": " << caption();
    EXPECT_EQ(differing_pixels(shown, headless_picture(folder_, step.file)), 0) << step.key << " to " << step.file;
  }
  EXPECT_EQ(differing_pixels(viewer_->picture(), pyramid), 0);
  const std::string line = "ovra-view: " + missing + ": No such file or directory\n";
  EXPECT_EQ(viewer_->err(), line) << "the file that cannot be read is told once, and nothing else is";
}

TEST_F(LiveFiles, EachFileStartsAtItsOwnFirstViewWithAHistoryOfItsOwn) {
  const std::string cube = OVRA_TEST_DATA "/colour_cube.ply";
  start({model, cube});
  const Image first = viewer_->picture();
  // Two turns, so that the bull's history holds a view other than the first one.
  viewer_->act({"mousedown", "1", "mousemove_relative", "--sync", "60", "25", "mouseup", "1"});
  const Image turned = viewer_->act({"mousedown", "1", "mousemove_relative", "--sync", "30", "0", "mouseup", "1"});
  EXPECT_GT(differing_pixels(turned, first), 1000);
  // The cube from its own first view, though the bull was turned; rounding in the carried matrix
  // may move a few edge pixels.
  const Image cube_shown = viewer_->act({"key", "Next"});
  EXPECT_LE(differing_pixels(cube_shown, headless_picture(folder_, cube)), 40);
  // Undo has nothing to undo on the cube: the bull's turn is not its history. W then shows the
  // cube's hidden lines from where it stands, its first view.
  const Image lines = viewer_->act({"key", "ctrl+z", "key", "w"});
  EXPECT_LE(differing_pixels(lines, headless_picture(folder_, cube, {"--mode=hidden-line"})), 40)
      << "undo crossed files";
  // Back on the bull: its first view, not the turned one, and still the hidden-line view.
  const Image back = viewer_->act({"key", "Prior"});
  EXPECT_LE(differing_pixels(back, headless_picture(folder_, model, {"--mode=hidden-line"})), 40);
}

} // namespace
} // namespace live
