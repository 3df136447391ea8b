// Traces as files: what the writer writes, the reader reads back exactly; a trace that is
// damaged, truncated, reordered or not a trace at all is refused with its line. The view
// history's undo and redo over sequences of changes. And traces recorded in a live window:
// replayed without a display to the same picture, refused for another mesh or a changed number,
// written whole on SIGTERM; undo and redo through real keys.
#include "live_viewer.h"
#include "scene/view_history.h"
#include "scratch_folder.h"
#include "window/trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace ovra_view;
using testing_support::ScratchFolder;

namespace {

// Fills element i with n + 0.1 * i, so the views of two whole numbers already differ by about 1 in
// their first element. The last term pushes n = 1 to about 1.0000001, a value that six printed
// digits would lose, so a trace written with too few digits fails the exact comparisons.
Matrix view_number(float n) {
  Matrix m{};
  for (int i = 0; i < 16; ++i)
    m[static_cast<std::size_t>(i)] = n + 0.1f * static_cast<float>(i) + 1e-7f * n;
  return m;
}

TraceHeader header() {
  TraceHeader h;
  h.width = 320;
  h.height = 200;
  h.turn_x = 12.5f;
  // Has no exact binary form, so reading it back equal shows that enough digits were written.
  h.turn_y = -0.1f;
  h.vertices = 18;
  h.primitives = 6;
  h.kind = "triangles";
  // The space is deliberate: the name is the last field of the mesh line and has to be read to the
  // line's end, not to the next blank.
  h.file_name = "my pyramid.stl";
  h.start = {view_number(0), ViewMode::triangles, true};
  return h;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class TraceFiles : public testing::Test {
protected:
  // A trace of three events written by the writer, as text.
  std::string written() {
    TraceWriter w;
    EXPECT_EQ(w.open(dir_ + "/t.trace", header()), "");
    w.add({0, 5, 6, 1, 0, ovra::ev_mouse, 0, 0}, {view_number(1), ViewMode::triangles, true});
    w.add({0, 9, 6, 0, 0, ovra::ev_mouse, 4, -2}, {view_number(2), ViewMode::triangles, true});
    // Unlike the two before it, this event has a negative keycode, another mode and the light off,
    // so a reader that kept the start's mode or lighting would be caught.
    w.add({-119, 0, 0, 0, 0, ovra::ev_key, 0, 0}, {view_number(3), ViewMode::hidden_line, false});
    // Has to come before the file is read, since a writer dropped without it leaves no file
    // behind.
    EXPECT_EQ(w.finish(), "");
    return read_all(dir_ + "/t.trace");
  }

  // Must stay declared before dir_, which is initialised from it; members are built in the order
  // of their declaration.
  ScratchFolder scratch_{"ovra-trace"};
  std::string dir_ = scratch_.path();
};

TEST_F(TraceFiles, WhatIsWrittenReadsBackExactly) {
  const TraceReading r = parse_trace(written());
  ASSERT_TRUE(r.ok) << r.line << ": " << r.reason;
  const TraceHeader& h = r.trace.header;
  EXPECT_EQ(h.width, 320);
  EXPECT_EQ(h.height, 200);
  EXPECT_EQ(h.turn_x, 12.5f);
  EXPECT_EQ(h.turn_y, -0.1f);
  EXPECT_EQ(h.vertices, 18u);
  EXPECT_EQ(h.primitives, 6u);
  EXPECT_EQ(h.kind, "triangles");
  EXPECT_EQ(h.file_name, "my pyramid.stl");
  EXPECT_EQ(h.start.modelview, view_number(0));
  ASSERT_EQ(r.trace.steps.size(), 3u);
  const TraceStep& motion = r.trace.steps[1];
  EXPECT_EQ(motion.line, 7);
  EXPECT_EQ(motion.ev.pos_x, 9);
  EXPECT_EQ(motion.ev.rel_x, 4);
  EXPECT_EQ(motion.ev.rel_y, -2);
  EXPECT_EQ(motion.after.modelview, view_number(2)) << "nine digits give every float back";
  EXPECT_EQ(r.trace.steps[2].ev.keycode, -119);
  EXPECT_EQ(r.trace.steps[2].after.mode, ViewMode::hidden_line);
  EXPECT_FALSE(r.trace.steps[2].after.lit);
}

TEST_F(TraceFiles, ANameWithANewlineStaysOnItsLine) {
  TraceHeader h = header();
  // Written as it is, the newline would split the mesh line in two and the reader would meet
  // "lines.obj" where the start line belongs. The writer puts a question mark in its place.
  h.file_name = "two\nlines.obj";
  TraceWriter w;
  ASSERT_EQ(w.open(dir_ + "/t.trace", h), "");
  ASSERT_EQ(w.finish(), "");
  const TraceReading r = read_trace_file(dir_ + "/t.trace");
  ASSERT_TRUE(r.ok) << r.line << ": " << r.reason;
  EXPECT_EQ(r.trace.header.file_name, "two?lines.obj");
}

TEST_F(TraceFiles, AnUnfinishedTraceLeavesNothing) {
  {
    // The inner block ends the writer's life without finish(), so its destructor has run by the
    // time the folder is listed.
    TraceWriter w;
    ASSERT_EQ(w.open(dir_ + "/t.trace", header()), "");
    w.add({}, {});
  }
  // With -A, ls lists names that begin with a dot too, so a hidden temporary file would also fail
  // this.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir_ + "')\"").c_str()), 0) << "no file, no temporary";
  TraceWriter w;
  EXPECT_EQ(w.open(dir_ + "/missing/t.trace", header()), "No such file or directory");
}

TEST_F(TraceFiles, DamageIsRefusedWithItsLine) {
  const std::string good = written();
  std::vector<std::string> lines;
  std::istringstream in(good);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  // Stops the test here if the layout has changed, because the table below indexes lines up to 6
  // and replaces up to index 8.
  ASSERT_EQ(lines.size(), 9u);
  auto joined = [](std::vector<std::string> ls) {
    std::string t;
    for (const std::string& l : ls)
      t += l + "\n";
    return t;
  };
  auto with_line = [&](std::size_t i, const std::string& text) {
    std::vector<std::string> ls = lines;
    ls[i] = text;
    return joined(ls);
  };
  std::vector<std::string> swapped = lines;
  std::swap(swapped[5], swapped[6]);
  std::vector<std::string> without_end(lines.begin(), lines.end() - 1);
  struct Case {
    std::string what, text;
    int line;
    std::string reason_start;
  };
  // Two literals need their odd form. The one with \x7f is split because the E of ELF is a hex
  // digit and would join the escape. The name with a NUL is given its length, 27, because a string
  // built from the bare literal would stop at the NUL.
  const std::vector<Case> table = {
      {"empty", "", 1, "the trace is empty"},
      {"garbage",
       "\x7f"
       "ELF\x01\x01 binary junk\n",
       1, "not an ovra-view trace"},
      {"a later format", with_line(0, "ovra-view trace 2"), 1, "trace format 2"},
      {"a bad size", with_line(1, "size 0 200"), 2, "expected: size"},
      {"a bad turn", with_line(2, "turn nan 0"), 3, "expected: turn"},
      {"a bad kind", with_line(3, "mesh 18 6 quads x"), 4, "expected: mesh"},
      {"a short start", with_line(4, "start triangles 1 0 0"), 5, "expected: start"},
      {"reordered", joined(swapped), 6, "event 2 where event 1 should be"},
      {"an event cut short", with_line(6, lines[6].substr(0, lines[6].size() / 2)), 7, "expected: event N"},
      {"a field that is not a number",
       with_line(5, "event 1 0 5 6 one 0 2 0 0 triangles 1" + lines[5].substr(lines[5].find(" 1 0.") + 2)), 6,
       "expected: event N"},
      {"an unknown mode",
       with_line(7, "event 3 -119 0 0 0 0 1 0 0 wire 0" + lines[7].substr(lines[7].find(" 0 3") + 2)), 8,
       "expected: event N"},
      {"no end line", joined(without_end), 9, "the trace ends without its end line"},
      {"a wrong count", with_line(8, "end 4"), 9, "the end line counts 4 events"},
      {"more after the end", good + "event 4\n", 10, "more follows the end line"},
      {"a control character in the name", with_line(3, std::string("mesh 18 6 triangles a\0b.obj", 27)), 4,
       "the file name holds a control character"},
      {"an event with a field too many", with_line(5, lines[5] + " 0"), 6, "expected: event N"},
      {"an infinite element", with_line(5, lines[5].substr(0, lines[5].rfind(' ')) + " inf"), 6, "expected: event N"},
  };
  for (const Case& c : table) {
    const TraceReading r = parse_trace(c.text);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.line, c.line) << c.what << ": " << r.reason;
    // Searching backwards from position 0 can match at the start alone, so the table needs just
    // the opening words of a reason.
    EXPECT_EQ(r.reason.rfind(c.reason_start, 0), 0u) << c.what << ": " << r.reason;
  }
}

TEST(TraceViews, DifferencesAreWeighedByTheRecordedValue) {
  Matrix a = view_number(1), b = a;
  EXPECT_EQ(view_difference(a, b).amount, 0);
  b[13] += 0.01f;
  const ViewDifference d = view_difference(a, b);
  EXPECT_EQ(d.element, 13);
  // Element 13 of a is about 2.3, so the amount is 0.01 / 3.3, about 0.00303. Dividing by the
  // changed value's 3.31 instead would be off by about 9e-6, more than the 1e-6 allowed, so this
  // also pins down which argument does the weighing.
  EXPECT_NEAR(d.amount, 0.01 / (1 + a[13]), 1e-6);
  EXPECT_GT(d.amount, replay_tolerance);
  b = a;
  // Comparisons with NaN are false, so a plain search for the largest difference would pass over
  // it. The amount must come out as a number above the tolerance, as a NaN amount would fail the
  // check too.
  b[2] = NAN;
  EXPECT_GT(view_difference(a, b).amount, replay_tolerance) << "a NaN never matches";
}

// ---- Undo and redo ---------------------------------------------------------------------------

struct HistoryCase {
  const char* what;
  std::string script;     // c: a change to the next view; u: undo; r: redo
  // Needs as many numbers as the script has letters, since the loop reads one for each letter.
  std::vector<int> views; // the view after each letter, by number (0 is the first)
};

TEST(ViewHistoryTable, UndoAndRedoGiveTheViewsBack) {
  const std::vector<HistoryCase> table = {
      {"nothing to undo", "u", {0}},
      {"nothing to redo", "r", {0}},
      {"one change undone and redone", "cur", {1, 0, 1}},
      {"three changes back and forth", "cccuuurrr", {1, 2, 3, 2, 1, 0, 1, 2, 3}},
      {"past the first view", "cuuu", {1, 0, 0, 0}},
      {"a change after an undo drops the redo", "ccucr", {1, 2, 1, 3, 3}},
      {"undo after a dropped redo", "ccucuu", {1, 2, 1, 3, 1, 0}},
      {"a redo can be undone again", "ccuurur", {1, 2, 1, 0, 1, 0, 1}},
  };
  for (const HistoryCase& c : table) {
    ViewHistory history;
    Matrix current = view_number(0);
    // Grows with each change and is not wound back by an undo. In "ccucr" the views go 1, 2, 1, 3,
    // and the redo then leaves 3; had the number 2 been reused, a wrongly kept redo could not be
    // told from the new change.
    int next = 1;
    for (std::size_t i = 0; i < c.script.size(); ++i) {
      Matrix target{};
      if (c.script[i] == 'c') {
        // Takes the view that is about to be left, so it has to be called before current is
        // overwritten.
        history.changed_from(current);
        current = view_number(static_cast<float>(next++));
      } else if ((c.script[i] == 'u' ? history.undo(current, target) : history.redo(current, target))) {
        // Reached when the history had a step to give. Otherwise current stays as it was, which is
        // what "cuuu" expects of its last two letters.
        current = target;
      }
      EXPECT_EQ(current, view_number(static_cast<float>(c.views[i]))) << c.what << ", step " << i + 1;
    }
  }
}

} // namespace

// ==== The live window, driven through the X server ====

namespace live {

using namespace testing_support;

namespace {

// ---- Traces and undo -------------------------------------------------------------------------

class RecordingViewer : public LiveViewer {
protected:
  // The name is relative, yet trace_path() looks for it in folder_: the tests depend on the viewer
  // running in that folder.
  RecordingViewer() : LiveViewer({"--record=session.trace", "--verbose"}) {}
  std::string trace_path() const { return folder_ + "/session.trace"; }
  // Ends the session with Q and reads its trace.
  ovra_view::Trace finish() {
    // Waits for the program to end before reading, so that the trace is complete. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value; after a failure the
    // caller may get an empty trace.
    EXPECT_EQ(xdotool({"key", "q"}), 0);
    EXPECT_TRUE(viewer_.wait_for_exit(10.0));
    EXPECT_EQ(viewer_.exit_status(), 0) << viewer_.err();
    const ovra_view::TraceReading r = ovra_view::read_trace_file(trace_path());
    EXPECT_TRUE(r.ok) << r.line << ": " << r.reason;
    return r.trace;
  }
  ProcessResult replay(const std::vector<std::string>& extra = {}) {
    // Removes DISPLAY from the replay's environment, so the replay cannot lean on the X server
    // that the recording used.
    std::vector<std::string> line = {"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--replay=" + trace_path()};
    line.insert(line.end(), extra.begin(), extra.end());
    line.push_back(model);
    return run_process(line);
  }
};

TEST_F(RecordingViewer, ASessionReplaysWithoutADisplayToTheSamePicture) {
  viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "40", "15", "mouseup", "1"});
  viewer_.act({"mousedown", "2", "mousemove_relative", "--sync", "25", "0", "mouseup", "2"});
  // The "--" ends xdotool's options; without it -20 would be taken for one.
  viewer_.act({"mousedown", "3", "mousemove_relative", "--sync", "--", "-20", "10", "mouseup", "3"});
  // Holds buttons 1 and 3 together during the motion, then lets them go one after the other, so
  // the replay also has to follow which buttons are down.
  viewer_.act(
      {"mousedown", "1", "mousedown", "3", "mousemove_relative", "--sync", "15", "5", "mouseup", "3", "mouseup", "1"});
  viewer_.act({"click", "4"});
  viewer_.act({"key", "l"});
  viewer_.act({"key", "w"});
  viewer_.act({"key", "r"});
  viewer_.act({"key", "ctrl+z"});
  viewer_.act({"key", "ctrl+y"});
  viewer_.act({"key", "ctrl+z"});
  const Image last = viewer_.act({"key", "w"});
  // Ends the recording first, since the replay reads the file it leaves.
  const ovra_view::Trace trace = finish();
  EXPECT_NE(viewer_.err().find("frames drawn"), std::string::npos) << viewer_.err();
  const std::string png = folder_ + "/replayed.png";
  const ProcessResult r = replay({"--output=" + png});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "replay: " + std::to_string(trace.steps.size()) + " events, every view matches\n");
  EXPECT_EQ(r.err, "");
  const int differing = differing_pixels(load_png(png), last);
  std::printf("pixels that differ between the live window's last picture and the replay's: %d\n", differing);
  EXPECT_EQ(differing, 0);
}

TEST_F(RecordingViewer, ATraceOfAnotherMeshIsRefusedAsUnusable) {
  viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "0", "mouseup", "1"});
  finish();
  const std::string other = "/usr/share/assimp/models/OFF/Wuson.off";
  const ProcessResult r = run_process({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--replay=" + trace_path(), other});
  // Status 2 means that the trace cannot be used with this mesh; a replay that runs but gives
  // another view ends with 1. The 4 in the message is the trace's mesh line.
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_EQ(r.err.rfind("ovra-view: " + trace_path() + ":4: recorded on Wuson.ply with ", 0), 0u) << r.err;
  // The first newline is also the last character. The check before it matters: for empty text both
  // sides would be the same huge number and this would pass.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  EXPECT_EQ(r.out, "");
}

TEST_F(RecordingViewer, SigtermEndsTheSessionWithItsTraceWritten) {
  viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "0", "mouseup", "1"});
  ASSERT_EQ(kill(viewer_.pid(), SIGTERM), 0);
  ASSERT_TRUE(viewer_.wait_for_exit(10.0));
  // The shell's convention for a program ended by a signal: 128 + 15 = 143.
  EXPECT_EQ(viewer_.exit_status(), 128 + SIGTERM) << viewer_.err();
  const ovra_view::TraceReading r = ovra_view::read_trace_file(trace_path());
  ASSERT_TRUE(r.ok) << r.line << ": " << r.reason;
  // A lower bound, as the motion may arrive as more than one event.
  EXPECT_GE(r.trace.steps.size(), 3u) << "the drag's press, motion and release";
}

TEST_F(RecordingViewer, AChangedNumberIsNamedByItsLine) {
  viewer_.act({"mousedown", "1", "mousemove_relative", "--sync", "30", "0", "mouseup", "1"});
  const ovra_view::Trace trace = finish();
  // Guards the index below. With exactly three steps, 3 / 2 = 1 picks the motion.
  ASSERT_GE(trace.steps.size(), 3u);
  // The view after the middle event: its first matrix element, nudged by a hundredth.
  const ovra_view::TraceStep& victim = trace.steps[trace.steps.size() / 2];
  std::string text = read_text_file(trace_path());
  std::size_t at = 0;
  for (int line = 1; line < victim.line; ++line)
    at = text.find('\n', at) + 1;
  const std::size_t end = text.find('\n', at);
  std::string line = text.substr(at, end - at);
  // The mode and the light flag stand just before the matrix. The session pressed neither W nor L,
  // so they still read "triangles 1", and the first element starts right after them.
  const std::size_t mode = line.find(" triangles 1 ");
  ASSERT_NE(mode, std::string::npos) << line;
  const std::size_t element = mode + std::string(" triangles 1 ").size();
  const std::size_t element_end = line.find(' ', element);
  const float recorded = std::stof(line.substr(element, element_end - element));
  // std::to_string keeps six decimals, so its rounding is far smaller than the hundredth added.
  line.replace(element, element_end - element, std::to_string(recorded + 0.01f));
  text.replace(at, end - at, line);
  // The temporary stream closes at the end of the statement, so the new text is in the file before
  // the replay opens it.
  std::ofstream(trace_path()) << text;
  const ProcessResult r = replay();
  EXPECT_EQ(r.exit_status, 1);
  const std::string start = "ovra-view: " + trace_path() + ":" + std::to_string(victim.line) + ": event ";
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  EXPECT_NE(r.err.find("the view differs by"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  // Cut in half, the same trace cannot be read at all.
  std::ofstream(trace_path()) << text.substr(0, text.size() / 2);
  const ProcessResult cut = replay();
  EXPECT_EQ(cut.exit_status, 2);
  EXPECT_EQ(cut.err.rfind("ovra-view: " + trace_path() + ":", 0), 0u) << cut.err;
}

// Undo and redo through real keys, checked on the views the trace recorded after each event.
struct UndoCase {
  const char* name;
  std::vector<std::vector<std::string>> gestures; // xdotool arguments, one gesture each
  // Indexes count gestures from 0. In {drag_a, drag_b, undo, undo} the values -2, -2, 0, -1 say
  // that the first undo gives the view after drag_a and the second the view at the start.
  std::vector<int>
      same_as; // per gesture: the earlier gesture whose view it gives (-1: the first view), or -2 for a new view
  // Found by GoogleTest through the argument's type, so a failing case is shown by its name.
  friend void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }
};

// The gestures from here on release the buttons they press, so a case can chain them in any order.
const std::vector<std::string> drag_a = {"mousedown", "1", "mousemove_relative", "--sync", "30", "10", "mouseup", "1"};
const std::vector<std::string> drag_b = {"mousedown", "3", "mousemove_relative", "--sync", "20", "20", "mouseup", "3"};
const std::vector<std::string> roll = {"mousedown", "2", "mousemove_relative", "--sync", "25", "0", "mouseup", "2"};
const std::vector<std::string> undo = {"key", "ctrl+z"};
const std::vector<std::string> redo = {"key", "ctrl+y"};
const std::vector<std::string> wheel = {"click", "4"};
const std::vector<std::string> reset = {"key", "r"};
// A press and a release with no motion between them. The release still counts as the gesture's
// end, so it yields a view, one equal to the view before it.
const std::vector<std::string> click = {"click", "1"};

class LiveUndo : public RecordingViewer, public testing::WithParamInterface<UndoCase> {};

// The view after each gesture: after its last event.
std::vector<ovra_view::Matrix> views_after_gestures(const ovra_view::Trace& trace, const UndoCase& c) {
  // Every gesture ends in an event of its own kind: a button's release, a wheel press, or the
  // press of R, Z or Y.
  std::vector<ovra_view::Matrix> views;
  for (const ovra_view::TraceStep& step : trace.steps) {
    const ovra_view::TraceEvent& ev = step.ev;
    // A release carries the button's number negated. A drag's press and motions are passed over,
    // so it adds one view however many motions it was split into.
    const bool release = ev.type == ovra::ev_mouse && (ev.button == -1 || ev.button == -2 || ev.button == -3);
    // The wheel's own release, -4, is left out here and above; counting it would give two views
    // for one notch.
    const bool notch = ev.type == ovra::ev_mouse && ev.button == 4;
    // A key's release has a negative keycode and does not match, nor does the Q that ends the
    // session.
    const bool key = ev.type == ovra::ev_key && (ev.keycode == 'r' || ev.keycode == 'z' || ev.keycode == 'y');
    if (release || notch || key)
      views.push_back(step.after.modelview);
  }
  EXPECT_EQ(views.size(), c.gestures.size()) << c.name;
  return views;
}

TEST_P(LiveUndo, GivesBackTheViewsOfEarlierSteps) {
  const UndoCase& c = GetParam();
  // Sends the gestures without waiting for pictures, as the views are taken from the trace and not
  // from the screen.
  for (const auto& gesture : c.gestures)
    ASSERT_EQ(xdotool(gesture), 0);
  const ovra_view::Trace trace = finish();
  const std::vector<ovra_view::Matrix> views = views_after_gestures(trace, c);
  ASSERT_EQ(views.size(), c.same_as.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (c.same_as[i] == -2) {
      const ovra_view::Matrix& before = i == 0 ? trace.header.start.modelview : views[i - 1];
      // A new view must differ by more than 1e-3, while a view given back must agree within 1e-5
      // below. The gap between the two keeps rounding from passing for a change.
      EXPECT_GT(ovra_view::view_difference(before, views[i]).amount, 1e-3)
          << "gesture " << i + 1 << " changes the view";
      continue;
    }
    const ovra_view::Matrix& expected =
        c.same_as[i] == -1 ? trace.header.start.modelview : views[static_cast<std::size_t>(c.same_as[i])];
    EXPECT_LT(ovra_view::view_difference(expected, views[i]).amount, 1e-5) << "gesture " << i + 1;
  }
}

// In ResetIsAStep the reset returns to the first view (-1), the next undo gives the view after the
// roll (1) and the last one the view after the drag (0). The names become parts of test names, so
// they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, LiveUndo,
    testing::Values(UndoCase{"UndoADrag", {drag_a, undo}, {-2, -1}},
                    UndoCase{"BackAndForth", {drag_a, drag_b, undo, undo, redo, redo}, {-2, -2, 0, -1, 0, 1}},
                    UndoCase{"ANewChangeDropsTheRedo", {drag_a, undo, drag_b, redo}, {-2, -1, -2, 2}},
                    UndoCase{"WheelNotchesAreStepsOfTheirOwn", {wheel, wheel, undo, undo}, {-2, -2, 0, -1}},
                    UndoCase{"ResetIsAStep", {drag_a, roll, reset, undo, undo}, {-2, -2, -1, 1, 0}},
                    UndoCase{"NothingToUndoOrRedo", {undo, redo}, {-1, -1}},
                    UndoCase{"AClickWithoutMotionIsNoStep", {drag_a, click, undo}, {-2, 0, -1}}),
    [](const testing::TestParamInfo<UndoCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace live
