// ovra-view's live window as the tests drive it: a session on a model with the pointer in the
// window, a session over several files, the picture a headless run of the same file draws to
// compare with, and a sphere slow enough to draw that input piles up. Include it where
// OVRA_VIEWER_PATH is defined.
#pragma once

#include "canvas_test.h"
#include "mesh_files.h"
#include "sphere.h"
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

inline const std::string model = "/usr/share/assimp/models/PLY/Wuson.ply";

class LiveViewer : public testing::Test {
protected:
  // Runs in a folder of its own, where screenshots and traces land.
  explicit LiveViewer(const std::vector<std::string>& extra = {})
      : viewer_(OVRA_VIEWER_PATH, with_model(extra), {}, folder_) {}
  static std::vector<std::string> with_model(std::vector<std::string> arguments) {
    arguments.push_back(model);
    return arguments;
  }
  void SetUp() override {
    ASSERT_TRUE(viewer_.wait_for_first_picture()) << "the viewer's window never showed a picture";
    // Keys go to the window under the pointer. A plain motion changes nothing in the picture.
    // --sync waits for the pointer to arrive, for 15 s when it is already there, as it is on a
    // new display (sdl12-compat centres its window around the pointer's first place). So the
    // pointer first goes to a corner, without waiting.
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer_.window(), "320", "240"}), 0);
  }
  void TearDown() override {
    if (HasFailure())
      viewer_.save(std::string("viewer.") + testing::UnitTest::GetInstance()->current_test_info()->name());
    xdotool({"mousemove", "1200", "1000"});
  }

  ScratchFolder scratch_{"ovra-view-live"};
  std::string folder_ = scratch_.path();
  WindowedProgram viewer_;
};

// The picture of `file` as a run of its own draws it to PNG.
inline Image headless_picture(const std::string& folder, const std::string& file,
                              const std::vector<std::string>& extra = {}) {
  const std::string png = folder + "/headless.png";
  std::vector<std::string> line = {OVRA_VIEWER_PATH, file, "-o", png};
  line.insert(line.end(), extra.begin(), extra.end());
  const ProcessResult r = run_process(line);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return load_png(png);
}

class LiveFiles : public testing::Test {
protected:
  void start(const std::vector<std::string>& files) {
    viewer_ = std::make_unique<WindowedProgram>(OVRA_VIEWER_PATH, files, std::vector<std::string>{}, folder_);
    ASSERT_TRUE(viewer_->wait_for_first_picture());
    ASSERT_EQ(xdotool({"mousemove", "0", "0"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer_->window(), "320", "240"}), 0);
  }
  void TearDown() override {
    if (viewer_ != nullptr) {
      if (HasFailure())
        viewer_->save(std::string("viewer.") + testing::UnitTest::GetInstance()->current_test_info()->name());
      xdotool({"key", "q"});
      EXPECT_TRUE(viewer_->wait_for_exit(10));
      EXPECT_EQ(viewer_->exit_status(), 0);
    }
    xdotool({"mousemove", "1200", "1000"});
    viewer_.reset();
  }
  std::string caption() const { return window_name(viewer_->window_id()); }

  ScratchFolder scratch_{"ovra-view-live"};
  std::string folder_ = scratch_.path();
  std::unique_ptr<WindowedProgram> viewer_;
};

// A grey sphere of about `triangles` triangles as a binary PLY file, written once per run.
inline std::string sphere_file(std::size_t triangles) {
  return write_once("/tmp/ovra-view-e2e-sphere-" + std::to_string(triangles) + ".ply", [&](const std::string& path) {
    const SphereMesh m = sphere_mesh(triangles);
    write_binary_ply(path, m.vertices, m.indices);
  });
}

// A sphere big enough that a frame takes tens of milliseconds.
inline std::string slow_sphere_file() { return sphere_file(400000); }

} // namespace testing_support
