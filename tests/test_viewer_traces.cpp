// Traces as files: what the writer writes, the reader reads back exactly; a trace that is
// damaged, truncated, reordered or not a trace at all is refused with its line. And the view
// history's undo and redo over sequences of changes.
#include "scratch_folder.h"
#include "trace.h"
#include "view_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace ovra_view;
using testing_support::ScratchFolder;

namespace {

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
  h.turn_y = -0.1f;
  h.vertices = 18;
  h.primitives = 6;
  h.kind = "triangles";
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
    w.add({-119, 0, 0, 0, 0, ovra::ev_key, 0, 0}, {view_number(3), ViewMode::hidden_line, false});
    EXPECT_EQ(w.finish(), "");
    return read_all(dir_ + "/t.trace");
  }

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
    TraceWriter w;
    ASSERT_EQ(w.open(dir_ + "/t.trace", header()), "");
    w.add({}, {});
  }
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
    EXPECT_EQ(r.reason.rfind(c.reason_start, 0), 0u) << c.what << ": " << r.reason;
  }
}

TEST(TraceViews, DifferencesAreWeighedByTheRecordedValue) {
  Matrix a = view_number(1), b = a;
  EXPECT_EQ(view_difference(a, b).amount, 0);
  b[13] += 0.01f;
  const ViewDifference d = view_difference(a, b);
  EXPECT_EQ(d.element, 13);
  EXPECT_NEAR(d.amount, 0.01 / (1 + a[13]), 1e-6);
  EXPECT_GT(d.amount, replay_tolerance);
  b = a;
  b[2] = NAN;
  EXPECT_GT(view_difference(a, b).amount, replay_tolerance) << "a NaN never matches";
}

// ---- Undo and redo ---------------------------------------------------------------------------

struct HistoryCase {
  const char* what;
  std::string script;     // c: a change to the next view; u: undo; r: redo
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
    int next = 1;
    for (std::size_t i = 0; i < c.script.size(); ++i) {
      Matrix target{};
      if (c.script[i] == 'c') {
        history.changed_from(current);
        current = view_number(static_cast<float>(next++));
      } else if ((c.script[i] == 'u' ? history.undo(current, target) : history.redo(current, target))) {
        current = target;
      }
      EXPECT_EQ(current, view_number(static_cast<float>(c.views[i]))) << c.what << ", step " << i + 1;
    }
  }
}

} // namespace
