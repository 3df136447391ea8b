// Fuzzes the trace reader on arbitrary text. A refused trace must say why in one line and
// name a line of the text; an accepted one must hold only what a recording can hold, and
// written out again it must read back the same, field for field.
#include "window/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace ovra_view;

// Aborting rather than returning an error makes a broken promise a crash, which the fuzzer reports
// along with the input that caused it.
void expect(bool kept, const char* promise) {
  if (!kept) {
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
  }
}

// Matrices compare exactly, without tolerance, so the written text must carry enough digits to
// restore each float. A NaN would differ even from itself, hence check_accepted runs first.
bool same_view(const ViewState& a, const ViewState& b) {
  return a.mode == b.mode && a.lit == b.lit && a.modelview == b.modelview;
}

bool finite_view(const ViewState& v) {
  return std::all_of(v.modelview.begin(), v.modelview.end(), [](float m) { return std::isfinite(m); });
}

bool same_event(const TraceEvent& a, const TraceEvent& b) {
  return a.keycode == b.keycode && a.pos_x == b.pos_x && a.pos_y == b.pos_y && a.button == b.button &&
         a.time == b.time && a.type == b.type && a.rel_x == b.rel_x && a.rel_y == b.rel_y;
}

void check_accepted(const Trace& trace) {
  const TraceHeader& h = trace.header;
  expect(h.width >= 1 && h.width <= 8192 && h.height >= 1 && h.height <= 8192, "a window size the viewer opens");
  expect(std::isfinite(h.turn_x) && std::isfinite(h.turn_y), "a finite turn");
  expect(h.kind == "triangles" || h.kind == "lines" || h.kind == "points", "a kind of primitive");
  expect(finite_view(h.start), "a finite first view");
  int line = 5;
  for (const TraceStep& step : trace.steps) {
    expect(step.line > line, "events in the order of their lines");
    line = step.line;
    expect(finite_view(step.after), "a finite view after each event");
  }
}

// Writes the trace as a recording would and reads it back.
TraceReading rewritten(const Trace& trace) {
  // The process number keeps fuzzers running in parallel off each other's file. The name is built
  // once and reused for each input, which works because the file is read back and unlinked before
  // the function returns.
  static const std::string path = "/dev/shm/ovra-fuzz-trace-" + std::to_string(getpid());
  TraceWriter writer;
  expect(writer.open(path, trace.header).empty(), "the trace can be written");
  for (const TraceStep& step : trace.steps)
    writer.add(step.ev, step.after);
  // Finishing comes before the read, so that the reader gets the whole trace and a late write
  // error is reported as such, not as a mismatch.
  expect(writer.finish().empty(), "the trace can be finished");
  TraceReading again = read_trace_file(path);
  ::unlink(path.c_str());
  return again;
}

void check_round_trip(const Trace& trace) {
  const TraceReading again = rewritten(trace);
  expect(again.ok, "a trace written from an accepted one is accepted");
  const TraceHeader &a = trace.header, &b = again.trace.header;
  expect(a.width == b.width && a.height == b.height && a.turn_x == b.turn_x && a.turn_y == b.turn_y,
         "size and turn read back the same");
  expect(a.vertices == b.vertices && a.primitives == b.primitives && a.kind == b.kind && a.file_name == b.file_name,
         "the mesh line reads back the same");
  expect(same_view(a.start, b.start), "the first view reads back the same");
  // This must precede the loop, which indexes both lists by the first one's size and would run
  // past the end of a shorter second one.
  expect(trace.steps.size() == again.trace.steps.size(), "as many events read back");
  for (std::size_t i = 0; i < trace.steps.size(); ++i) {
    expect(same_event(trace.steps[i].ev, again.trace.steps[i].ev), "each event reads back the same");
    expect(same_view(trace.steps[i].after, again.trace.steps[i].after), "each view reads back the same");
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The explicit size keeps zero bytes within the text and needs no terminator after the data.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TraceReading reading = parse_trace(text);
  if (!reading.ok) {
    expect(!reading.reason.empty(), "a refusal says why");
    expect(reading.reason.find('\n') == std::string::npos, "the reason is one line");
    const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    // The bound leaves room for a line just past the end: "a\nb" has one newline and two lines, so
    // 1 to 3 pass; an empty text allows 1 and 2.
    expect(reading.line >= 1 && reading.line <= lines + 2, "a refusal names a line of the text");
    return 0;
  }
  check_accepted(reading.trace);
  check_round_trip(reading.trace);
  return 0;
}
