// The viewer's stand-in: the simplified copy of a mesh that a live window draws while the view
// moves. Its copies keep the mesh's kind, their budget and the colours of the vertices they
// keep; budgets come from the frames drawn; and drawn by the canvas in place of the mesh, a copy
// keeps the silhouette of the sphere and of the test models. In a live window: drawn while a
// drag or the wheel moves the view and the whole mesh after, saved whole by S, never drawn for a
// file left or a mesh within the budget. (The canvas's own drawing of a stand-in is tested in
// test_stand_in.cpp.)
#include "canvas_test.h"
#include "stand_in_fixture.h"
#include "test_meshes.h"

#include "live_viewer.h"
#include "reading/mesh_reader.h"
#include "scene/scene_setup.h"
#include "scene/stand_in.h"
#include "window/trace.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using namespace ovra;
using namespace testing_support;

// ---- The viewer's simplified copies -----------------------------------------------------------

using ovra_view::Mesh;
using ovra_view::Primitive;

Mesh mesh_of(TestMesh m, Primitive primitive) {
  Mesh out;
  out.vertices = std::move(m.vertices);
  out.colors = std::move(m.colors);
  out.indices = std::move(m.indices);
  out.primitive = primitive;
  if (primitive == Primitive::points)
    out.indices.clear();
  return out;
}

// Colours that vary with the position, so that a vertex's colour tells where it came from.
void paint_by_position(Mesh& m) {
  for (std::size_t i = 0; i < m.colors.size(); ++i)
    m.colors[i] = std::round((0.5f + 0.2f * m.vertices[i]) * 255) / 255;
}

// The vertices of `original`, by position, with their colours.
std::map<std::tuple<float, float, float>, std::tuple<float, float, float>> colour_by_position(const Mesh& m) {
  std::map<std::tuple<float, float, float>, std::tuple<float, float, float>> colours;
  for (std::size_t k = 0; k + 2 < m.vertices.size(); k += 3)
    colours[{m.vertices[k], m.vertices[k + 1], m.vertices[k + 2]}] = {m.colors[k], m.colors[k + 1], m.colors[k + 2]};
  return colours;
}

TEST(StandInMesh, KeepsItsKindItsBudgetAndTheColoursOfItsVertices) {
  Mesh lines = mesh_of(sphere(60000), Primitive::lines);
  lines.indices = ovra_view::indices_for(mesh_of(sphere(60000), Primitive::triangles), ovra_view::ViewMode::lines);
  const struct {
    const char* name;
    Mesh mesh;
    std::size_t budget;
  } cases[] = {
      {"triangles", mesh_of(sphere(200000), Primitive::triangles), 20000},
      {"triangles past the careful simplifier's reach", mesh_of(sphere(1500000), Primitive::triangles), 20000},
      {"a triangle soup", mesh_of(sphere(60000), Primitive::triangles), 20000},
      {"points", mesh_of(sphere(200000), Primitive::points), 20000},
      {"lines", lines, 20000},
      {"a budget of one", mesh_of(sphere(5000), Primitive::triangles), 1},
  };
  for (auto row : cases) {
    Mesh& m = row.mesh;
    if (std::string(row.name) == "a triangle soup") { // every corner a vertex of its own, as STL gives
      Mesh soup;
      soup.primitive = Primitive::triangles;
      for (const unsigned k : m.indices) {
        soup.vertices.insert(soup.vertices.end(), &m.vertices[3 * k], &m.vertices[3 * k + 3]);
        soup.colors.insert(soup.colors.end(), 3, 0.8f);
        soup.indices.push_back(static_cast<unsigned>(soup.indices.size()));
      }
      m = std::move(soup);
    }
    paint_by_position(m);
    const Mesh s = ovra_view::simplified(m, row.budget);
    EXPECT_EQ(s.primitive, m.primitive) << row.name;
    EXPECT_LE(s.primitive_count(), row.budget) << row.name;
    EXPECT_GE(s.primitive_count(), row.budget > 1 ? row.budget / 3 : 1) << row.name << ": near the budget";
    EXPECT_EQ(s.colors.size(), s.vertices.size()) << row.name;
    // Only the vertices it uses, each one of the mesh's with its colour.
    std::vector<bool> used(s.vertex_count(), m.primitive == Primitive::points);
    for (const unsigned k : s.indices) {
      ASSERT_LT(k, s.vertex_count()) << row.name;
      used[k] = true;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << row.name << ": an unused vertex";
    const auto colours = colour_by_position(m);
    for (std::size_t k = 0; k < s.vertex_count(); ++k) {
      const auto found = colours.find({s.vertices[3 * k], s.vertices[3 * k + 1], s.vertices[3 * k + 2]});
      ASSERT_NE(found, colours.end()) << row.name << ": vertex " << k << " is not the mesh's";
      EXPECT_EQ(found->second, std::make_tuple(s.colors[3 * k], s.colors[3 * k + 1], s.colors[3 * k + 2]))
          << row.name << ": vertex " << k;
    }
    if (m.primitive == Primitive::lines) { // each segment one of the mesh's
      std::set<std::pair<std::tuple<float, float, float>, std::tuple<float, float, float>>> segments;
      auto at = [](const Mesh& mesh, unsigned k) {
        return std::make_tuple(mesh.vertices[3 * k], mesh.vertices[3 * k + 1], mesh.vertices[3 * k + 2]);
      };
      for (std::size_t i = 0; i + 1 < m.indices.size(); i += 2)
        segments.insert({at(m, m.indices[i]), at(m, m.indices[i + 1])});
      for (std::size_t i = 0; i + 1 < s.indices.size(); i += 2)
        EXPECT_TRUE(segments.count({at(s, s.indices[i]), at(s, s.indices[i + 1])})) << "segment " << i / 2;
    }
  }
  // Within the budget, the mesh itself.
  const Mesh small = mesh_of(sphere(5000), Primitive::triangles);
  const Mesh same = ovra_view::simplified(small, 1000000);
  EXPECT_EQ(same.vertices, small.vertices);
  EXPECT_EQ(same.indices, small.indices);
}

TEST(StandInMesh, BudgetsComeFromTheFramesDrawn) {
  using ovra_view::least_stand_in_budget;
  using ovra_view::measured_budget;
  using ovra_view::refined_budget;
  // From the first frame: primitives a second times 25 ms, never below the least.
  EXPECT_EQ(measured_budget(1000000, 0.1), 250000u);
  EXPECT_EQ(measured_budget(10000000, 1.0), 250000u);
  EXPECT_EQ(measured_budget(10000, 0.1), least_stand_in_budget);
  EXPECT_EQ(measured_budget(1000000, 0.0), least_stand_in_budget) << "a frame too quick to time";
  EXPECT_EQ(measured_budget(1000000, std::nan("")), least_stand_in_budget);
  // From a stand-in's frames alone: in proportion.
  EXPECT_EQ(refined_budget(200000, 0.050, 0, 0), 100000u);
  // From two stand-ins: a frame of 5 ms plus 0.2 us a primitive gives 100,000 for 25 ms.
  EXPECT_NEAR(static_cast<double>(refined_budget(200000, 0.045, 50000, 0.015)), 100000, 1);
  EXPECT_NEAR(static_cast<double>(refined_budget(50000, 0.015, 200000, 0.045)), 100000, 1);
  // A fixed time beyond the frame time leaves the least budget; frames that do not grow with
  // the size tell nothing beyond the proportion.
  EXPECT_EQ(refined_budget(100000, 0.050, 50000, 0.040), least_stand_in_budget);
  EXPECT_EQ(refined_budget(100000, 0.050, 50000, 0.060), refined_budget(100000, 0.050, 0, 0));
}

// A first frame that left out most of its triangles, as one whose triangles were all drawn:
// each costs the test's time and what a drawn one cost.
TEST(StandInMesh, AFirstFrameThatLeftTrianglesOutCountsThemAsDrawn) {
  using ovra_view::seconds_if_all_drawn;
  const struct {
    const char* name;
    double seconds;
    std::size_t given, drawn;
    double testing, expected;
  } table[] = {
      {"a hundredth drawn", 0.2, 1000000, 10000, 0.1, 1000000 * (0.1 / 10000 + 0.1 / 1000000)},
      {"all drawn", 0.2, 1000000, 1000000, 0.1, 0.2},
      {"none tested", 0.2, 0, 0, 0, 0.2},
      {"none drawn, which tells nothing of drawing", 0.2, 1000, 0, 0.1, 0.2},
      {"a test longer than the frame", 0.2, 1000, 10, 0.3, 0.2},
      {"a NaN test time", 0.2, 1000, 10, std::nan(""), 0.2},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_NEAR(seconds_if_all_drawn(row.seconds, row.given, row.drawn, row.testing), row.expected,
                1e-9 * row.expected);
  }
}

// The silhouette of the stand-in, against the mesh's: the pixels that differ from the
// background, which must agree on at least 97 % of their union, unlit from several sides; the
// worst side's frames are saved.
double silhouette_agreement(std::string& where) {
  glout.lighting(false);
  double worst = 1;
  const float turns[][2] = {{0, 0}, {30, 40}, {-60, 120}, {90, 0}, {10, 250}};
  for (const auto& turn : turns) {
    glout.drawStandIn(false);
    const Image full = frame(turn[0], turn[1]);
    glout.drawStandIn(true);
    const Image simple = frame(turn[0], turn[1]);
    long both = 0, either = 0;
    for (std::size_t i = 0; i < full.rgb.size(); i += 3) {
      const bool a = full.rgb[i] || full.rgb[i + 1] || full.rgb[i + 2];
      const bool b = simple.rgb[i] || simple.rgb[i + 1] || simple.rgb[i + 2];
      both += a && b;
      either += a || b;
    }
    const double agreement = either > 0 ? static_cast<double>(both) / static_cast<double>(either) : 0;
    if (agreement < worst) {
      worst = agreement;
      where = "turned " + std::to_string(turn[0]) + ", " + std::to_string(turn[1]);
      save_png(full, "test-frames/stand-in-full.png");
      save_png(simple, "test-frames/stand-in-simplified.png");
    }
  }
  glout.drawStandIn(false);
  glout.lighting(true);
  return worst;
}

void upload_with_stand_in(const Mesh& mesh, const Mesh& stand_in) {
  glout.setCompactTriangles(mesh.vertices, mesh.colors, mesh.indices, DRAW_TRIANGLES);
  ASSERT_TRUE(glout.setStandIn(stand_in.vertices, stand_in.colors, stand_in.indices, DRAW_TRIANGLES));
}

TEST_F(StandIn, TheSphereOfAMillionTrianglesKeepsItsSilhouette) {
  Mesh ball = mesh_of(sphere(1000000), Primitive::triangles);
  const Mesh s = ovra_view::simplified(ball, ovra_view::least_stand_in_budget);
  upload_with_stand_in(ball, s);
  std::string where;
  EXPECT_GE(silhouette_agreement(where), 0.97) << where;
}

// Past the careful simplifier's reach, the mesh is first joined on a fine grid on every core.
TEST_F(StandIn, TheSphereOfThreeMillionTrianglesKeepsItsSilhouette) {
  Mesh ball = mesh_of(sphere(3000000), Primitive::triangles);
  const Mesh s = ovra_view::simplified(ball, ovra_view::least_stand_in_budget);
  EXPECT_LE(s.primitive_count(), ovra_view::least_stand_in_budget);
  upload_with_stand_in(ball, s);
  std::string where;
  EXPECT_GE(silhouette_agreement(where), 0.97) << where;
}

// The test models big enough to have a stand-in, read and framed as ovra-view does, each
// simplified to the least budget, as the slowest machine would.
TEST_F(StandIn, TheTestModelsKeepTheirSilhouettes) {
  std::ifstream table(std::string(OVRA_TEST_DATA) + "/assimp-testmodels.tsv");
  ASSERT_TRUE(table) << "no table of the test models";
  int compared = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#' || line.find("\tpicture") == std::string::npos)
      continue;
    const std::string file = line.substr(0, line.find('\t'));
    ovra_view::ReadResult read = ovra_view::read_mesh_file("/usr/share/assimp/models/" + file);
    if (!read.ok || read.mesh.primitive != Primitive::triangles || read.mesh.primitive_count() < 20000)
      continue;
    ovra_view::Options options;
    const ovra_view::Readied readied = ovra_view::ready_for_options(read.mesh, options);
    if (!readied.refusal.empty() || readied.mode != ovra_view::ViewMode::triangles)
      continue;
    const std::size_t budget = ovra_view::least_stand_in_budget;
    const Mesh s = ovra_view::simplified(read.mesh, budget);
    upload_with_stand_in(read.mesh, s);
    std::string where;
    EXPECT_GE(silhouette_agreement(where), 0.97) << file << " (" << read.mesh.primitive_count()
                                                 << " triangles, stand-in " << s.primitive_count() << "), " << where;
    ++compared;
    std::printf("%s: %zu triangles, stand-in %zu\n", file.c_str(), read.mesh.primitive_count(), s.primitive_count());
  }
  EXPECT_GE(compared, 5) << "models compared";
}

} // namespace

// ==== The live window, driven through the X server ====

namespace live {

using namespace testing_support;

namespace {

// ---- The stand-in while the view moves ------------------------------------------------------

// The closing report of --verbose: frames drawn, how many of them with the stand-in, and the
// whole frames that gave way to input.
struct FrameCounts {
  long frames = -1;
  long with_stand_in = -1;
  long given_way = -1;
};

FrameCounts frame_counts(const std::string& err) {
  FrameCounts c;
  const std::size_t at = err.find(" frames drawn, ");
  if (at == std::string::npos)
    return c;
  const std::size_t line = err.rfind('\n', at) + 1;
  std::sscanf(err.c_str() + line,
              "ovra-view: %*d events applied, %ld frames drawn, %ld of them with the stand-in; %ld whole frames gave way",
              &c.frames, &c.with_stand_in, &c.given_way);
  return c;
}

// A live window on a mesh, in a folder of its own, with the pointer in it.
class StandInSession {
public:
  explicit StandInSession(const std::vector<std::string>& arguments)
      : file_(arguments.back()), viewer_(OVRA_VIEWER_PATH, with_verbose_and_trace(arguments, folder_), {}, folder_) {}
  ~StandInSession() { xdotool({"mousemove", "1200", "1000"}); }

  // Waits for the first picture, and for the stand-in's build when `stand_in` is set.
  ::testing::AssertionResult start(bool stand_in) {
    if (!viewer_.wait_for_first_picture())
      return ::testing::AssertionFailure() << "no first picture";
    xdotool({"mousemove", "0", "0"});
    xdotool({"mousemove", "--sync", "--window", viewer_.window(), "200", "240"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stand_in && viewer_.err().find("stand-in of") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "no stand-in was built: " << viewer_.err();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionSuccess();
  }

  // A left drag of `motions` steps of 4 by 1 pixels, about 60 a second, in one xdotool run.
  void drag(int motions) {
    std::vector<std::string> gesture = {"mousedown", "1"};
    for (int i = 0; i < motions; ++i)
      gesture.insert(gesture.end(), {"mousemove_relative", "4", "1", "sleep", "0.016"});
    gesture.insert(gesture.end(), {"mouseup", "1"});
    ASSERT_EQ(xdotool(gesture), 0);
  }

  // The picture once nothing has been drawn for a while: the last frame, whichever it is. It
  // has settled when it stays the same for three seconds, longer than a whole frame takes
  // even under the sanitizers, where the contexts of whole frames start slowly.
  Image settled_picture() {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Image last = grab_window(viewer_.window_id());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto same_since = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      Image now = grab_window(viewer_.window_id());
      if (differing_pixels(now, last) != 0) {
        last = std::move(now);
        same_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - same_since > std::chrono::seconds(3)) {
        break;
      }
    }
    return last;
  }

  // What --output draws, without a display, for the view after the recorded session's events
  // up to the first release of a button (all of them when `whole`): the session's trace, cut
  // there, replayed. The replay applies the very same steps, so the view is the same to the bit.
  Image headless_picture(bool whole, const std::vector<std::string>& extra = {}) {
    std::ifstream recorded(folder_ + "/session.trace");
    std::string text, line;
    int events = 0;
    while (std::getline(recorded, line) && line.rfind("end ", 0) != 0) {
      text += line + "\n";
      if (line.rfind("event ", 0) != 0)
        continue;
      ++events;
      std::istringstream fields(line);
      std::string word, n, keycode, x, y, button;
      fields >> word >> n >> keycode >> x >> y >> button;
      if (!whole && button == "-1")
        break;
    }
    std::ofstream(folder_ + "/cut.trace") << text << "end " << events << "\n";
    const std::string png = folder_ + "/headless.png";
    std::vector<std::string> command = {"env", "-u", "DISPLAY", OVRA_VIEWER_PATH};
    command.insert(command.end(), extra.begin(), extra.end());
    command.insert(command.end(), {"--replay=" + folder_ + "/cut.trace", "--output=" + png, file_});
    const ProcessResult r = run_process(command);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return load_png(png);
  }

  // The trace as written, once the session has ended.
  ovra_view::Trace trace() const {
    const ovra_view::TraceReading r = ovra_view::read_trace_file(folder_ + "/session.trace");
    EXPECT_TRUE(r.ok) << r.line << ": " << r.reason;
    return r.trace;
  }

  FrameCounts quit() {
    EXPECT_EQ(xdotool({"key", "q"}), 0);
    EXPECT_TRUE(viewer_.wait_for_exit(60));
    EXPECT_EQ(viewer_.exit_status(), 0);
    return frame_counts(viewer_.err());
  }

  WindowedProgram& viewer() { return viewer_; }

private:
  static std::vector<std::string> with_verbose_and_trace(std::vector<std::string> arguments,
                                                         const std::string& folder) {
    arguments.insert(arguments.begin(), {"--verbose", "--record=" + folder + "/session.trace"});
    return arguments;
  }
  ScratchFolder scratch_{"ovra-view-live"};
  std::string folder_ = scratch_.path();
  std::string file_;
  WindowedProgram viewer_;
};

TEST(LiveStandIn, ADragDrawsItAndTheReleaseTheWholeMeshAsTheHeadlessPictureThenUndoGoesBack) {
  StandInSession session({"--lod=50000", sphere_file(1000000)});
  ASSERT_TRUE(session.start(true));
  const Image first = session.viewer().picture();
  session.drag(40);
  const Image released = session.settled_picture();
  EXPECT_GT(differing_pixels(released, first), 1000) << "the drag turned the sphere";
  const Image undone = session.viewer().act({"key", "ctrl+z"});
  const FrameCounts counts = session.quit();
  EXPECT_GE(counts.with_stand_in, 5) << "the frames during the drag: " << session.viewer().err();
  EXPECT_LE(counts.with_stand_in, counts.frames - 3) << "the first, the release's and the undo's are whole";
  EXPECT_EQ(differing_pixels(released, session.headless_picture(false)), 0)
      << "the frame after the release is the whole mesh's";
  // Undo gives the start view, as the trace recorded it, and its picture is the whole mesh's.
  const ovra_view::Trace trace = session.trace();
  ASSERT_FALSE(trace.steps.empty());
  EXPECT_LT(ovra_view::view_difference(trace.header.start.modelview, trace.steps.back().after.modelview).amount, 1e-5);
  EXPECT_LE(differing_pixels(undone, first), 640 * 480 / 10000) << "the start view, to float rounding";
  EXPECT_EQ(differing_pixels(undone, session.headless_picture(true)), 0);
}

// A press that comes while the whole mesh's frame after a release is being drawn (about 70 ms
// here, in one context: on every core it would be done before the press) abandons that frame,
// so the second drag is drawn with the stand-in at once; the frame after the second release is
// still the whole mesh's, and it stays on the screen.
TEST(LiveStandIn, ASecondDragDuringTheWholeFrameAfterAReleaseMakesItGiveWay) {
  StandInSession session({"--threads=1", "--lod=50000", sphere_file(1000000)});
  ASSERT_TRUE(session.start(true));
  std::vector<std::string> gestures;
  for (int drag = 0; drag < 2; ++drag) {
    gestures.insert(gestures.end(), {"mousedown", "1"});
    for (int i = 0; i < 10; ++i)
      gestures.insert(gestures.end(), {"mousemove_relative", "4", "1", "sleep", "0.016"});
    gestures.insert(gestures.end(), {"mouseup", "1", "sleep", "0.015"});
  }
  ASSERT_EQ(xdotool(gestures), 0);
  const Image rested = session.settled_picture();
  const FrameCounts counts = session.quit();
  EXPECT_GE(counts.given_way, 1) << "the first release's whole frame: " << session.viewer().err();
  EXPECT_GE(counts.with_stand_in, 2) << session.viewer().err();
  EXPECT_EQ(differing_pixels(rested, session.headless_picture(true, {"--threads=1"})), 0)
      << "the frame after the last release";
}

TEST(LiveStandIn, WheelNotchesDrawItAndTheirEndTheWholeMesh) {
  StandInSession session({"--lod=50000", sphere_file(1000000)});
  ASSERT_TRUE(session.start(true));
  ASSERT_EQ(xdotool({"click", "--repeat", "4", "--delay", "60", "5"}), 0);
  const Image rested = session.settled_picture();
  EXPECT_GT(differing_pixels(rested, session.viewer().picture()), 1000) << "the sphere moved away";
  const FrameCounts counts = session.quit();
  EXPECT_GE(counts.with_stand_in, 1) << session.viewer().err();
  EXPECT_EQ(differing_pixels(rested, session.headless_picture(true)), 0) << "the frame after the notches";
}

// S while the button is held, the stand-in on the screen: the screenshot is the whole mesh's
// frame of that view, as --output draws it.
TEST(LiveStandIn, SInTheMiddleOfADragSavesTheWholeMesh) {
  StandInSession session({"--lod=50000", sphere_file(1000000)});
  ASSERT_TRUE(session.start(true));
  WindowedProgram& viewer = session.viewer();
  const Image held = viewer.act({"mousedown", "1", "mousemove_relative", "--sync", "40", "10"});
  const bool saved = viewer.act_until_output({"key", "s"}, ".png\n");
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  ASSERT_TRUE(saved) << viewer.err();
  const std::string out = viewer.out();
  const Image screenshot = load_png(out.substr(0, out.find('\n')));
  session.settled_picture();
  const FrameCounts counts = session.quit();
  EXPECT_GE(counts.with_stand_in, 1) << "the drag drew the stand-in: " << viewer.err();
  // No motion came after S: the release's view is the screenshot's.
  const Image whole = session.headless_picture(false);
  EXPECT_GT(differing_pixels(held, whole), 1000) << "the stand-in on the screen is not the whole mesh";
  EXPECT_EQ(differing_pixels(screenshot, whole), 0) << out;
}

// The threads of a process, from /proc; -1 when it cannot be read.
int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0)
      return std::stoi(line.substr(8));
  return -1;
}

// A step to the next file while the stand-in of the first is still being built lets that build
// go: once it has ended, a drag on the second file still draws the second file, whole.
TEST_F(LiveFiles, AStandInStillBuildingForTheFileLeftIsNeverDrawn) {
  const std::string sphere = sphere_file(1000000); // its stand-in takes a second or more to build
  const std::string cube = OVRA_TEST_DATA "/colour_cube.ply";
  start({"--verbose", "--lod=2000", sphere, cube});
  // The build starts right after the first frame, on a thread of its own.
  const int building = thread_count(viewer_->pid());
  viewer_->act({"key", "Next"});
  EXPECT_EQ(caption(), "colour_cube.ply (2/2) - 12 triangles");
  ASSERT_EQ(viewer_->err().find("stand-in of"), std::string::npos)
      << "the build ended before the step, which this test needs to come first: " << viewer_->err();
  viewer_->act({"mousedown", "1", "mousemove_relative", "--sync", "40", "10"});
  // The abandoned build ends on its own; the drag goes on after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (thread_count(viewer_->pid()) >= building && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_LT(thread_count(viewer_->pid()), building) << "the build's thread never ended";
  const Image dragged = viewer_->act({"mousemove_relative", "--sync", "10", "0"});
  const bool printed = viewer_->act_until_output({"key", "c"}, "\n");
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
  ASSERT_TRUE(printed);
  const std::string camera = viewer_->out().substr(0, viewer_->out().find('\n'));
  EXPECT_EQ(differing_pixels(dragged, headless_picture(folder_, cube, {camera})), 0)
      << "the drag's frame is the cube's, whole, from " << camera;
  EXPECT_EQ(viewer_->err().find("stand-in of"), std::string::npos) << viewer_->err();
}

// A mesh within the budget, and --lod=off, have no stand-in: a drag draws the whole mesh.
TEST(LiveStandIn, IsNeverDrawnForAMeshWithinTheBudgetNorWithLodOff) {
  const std::vector<std::vector<std::string>> runs = {
      {model},                                // 11,184 triangles, below any budget
      {"--lod=1000000", sphere_file(400000)}, // within the budget asked for
      {"--lod=off", sphere_file(1000000)},
  };
  for (const auto& arguments : runs) {
    StandInSession session(arguments);
    ASSERT_TRUE(session.start(false));
    session.drag(20);
    ASSERT_EQ(xdotool({"click", "4"}), 0);
    session.settled_picture();
    const FrameCounts counts = session.quit();
    EXPECT_EQ(counts.with_stand_in, 0) << arguments.front() << ": " << session.viewer().err();
    EXPECT_GE(counts.frames, 3) << arguments.front();
    EXPECT_EQ(session.viewer().err().find("stand-in of"), std::string::npos) << session.viewer().err();
  }
}

} // namespace
} // namespace live
