/*
 * Writes a session's events as a text trace and reads such a trace back. The text is five header
 * lines, one numbered line per event with the view that followed it, and an end line with their
 * count. The writer puts its file in place only when finished without an error. The reader takes
 * the lines strictly in that order and stops at the first one that breaks the format, giving its
 * number and the reason. Writer and reader share no table of the format, so a change to one side
 * needs the same change in the other.
 */
#include "window/trace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace ovra_view {

namespace {

// read_first_line checks these two words as separate literals, so they have to change together.
const char* const magic = "ovra-view trace";
constexpr int fields_per_event = 8;

// Starts with a space because it continues a line already begun, the start line or an event's.
// Words::view reads the same order back: mode, lighting as 0 or 1, then 16 elements.
void write_view(FILE* f, const ViewState& v) {
  std::fprintf(f, " %s %d", mode_name(v.mode), v.lit ? 1 : 0);
  // Nine significant digits are enough to bring any finite float back exactly.
  for (float m : v.modelview)
    std::fprintf(f, " %.9g", static_cast<double>(m));
}

// Without the cast, the bytes of a UTF-8 name would be negative where char is signed, and would
// count as control characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The file's name as the mesh line holds it: a control character (a newline above all, which
// would end the line) becomes '?'. The name is there for people; nothing matches on it.
std::string name_for_line(std::string name) {
  for (char& c : name)
    if (is_control(c))
      c = '?';
  return name;
}

// Reads the words of one line, each checked as it is taken.
class Words {
public:
  explicit Words(const std::string& line) : in_(line) {}

  bool word(std::string& w) { return static_cast<bool>(in_ >> w); }
  bool literal(const char* expected) {
    std::string w;
    return word(w) && w == expected;
  }
  // The whole word must be a number: "12x" leaves `end` at the x and is refused. strtoll reports
  // overflow only through errno and never clears it, hence the reset. `value` is written even when
  // the word is refused, so it counts only after true.
  bool integer(long long low, long long high, long long& value) {
    std::string w;
    if (!word(w))
      return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(w.c_str(), &end, 10);
    return *end == '\0' && errno == 0 && value >= low && value <= high;
  }
  bool integer(int low, int high, int& value) {
    long long v = 0;
    if (!integer(static_cast<long long>(low), static_cast<long long>(high), v))
      return false;
    // The bounds are ints, so a value within them survives the cast.
    value = static_cast<int>(v);
    return true;
  }
  bool finite_float(float& value) {
    std::string w;
    if (!word(w))
      return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtof(w.c_str(), &end);
    // strtof also accepts "nan" and "inf"; isfinite keeps them out of the turn and the matrices.
    return *end == '\0' && errno == 0 && std::isfinite(value);
  }
  bool view(ViewState& v) {
    std::string mode;
    int lit = 0;
    if (!word(mode) || !mode_from_name(mode, v.mode) || !integer(0, 1, lit))
      return false;
    v.lit = lit == 1;
    for (float& m : v.modelview)
      if (!finite_float(m))
        return false;
    return true;
  }
  // The rest of the line after one space, for a name that may hold spaces.
  std::string rest() {
    // With nothing left on the line this gives an empty name, which the mesh line accepts.
    std::string r;
    std::getline(in_ >> std::ws, r);
    return r;
  }
  // White space at the end of a line passes; another word does not.
  bool done() {
    std::string extra;
    return !(in_ >> extra);
  }

private:
  // Compares with the names write_view prints, for these four modes alone; another word is
  // refused.
  static bool mode_from_name(const std::string& name, ViewMode& mode) {
    for (ViewMode m : {ViewMode::triangles, ViewMode::hidden_line, ViewMode::points, ViewMode::lines})
      if (name == mode_name(m)) {
        mode = m;
        return true;
      }
    return false;
  }
  std::istringstream in_;
};

// Starts from a fresh reading, so a refusal carries none of the steps read before it.
TraceReading refused(int line, std::string reason) {
  TraceReading r;
  r.line = line;
  r.reason = std::move(reason);
  return r;
}

} // namespace

TraceWriter::~TraceWriter() = default; // a trace never finished is dropped with its file

// Write errors are not looked at here: the stream's error flag stays set, and finish() finds it.
std::string TraceWriter::open(const std::string& path, const TraceHeader& header) {
  if (std::string error = out_.open(path); !error.empty())
    return error;
  FILE* file = out_.stream();
  std::fprintf(file, "%s %d\nsize %d %d\nturn %.9g %.9g\nmesh %zu %zu %s %s\nstart", magic, trace_version, header.width,
               header.height, static_cast<double>(header.turn_x), static_cast<double>(header.turn_y), header.vertices,
               header.primitives, header.kind.c_str(), name_for_line(header.file_name).c_str());
  write_view(file, header.start);
  std::fputc('\n', file);
  return {};
}

void TraceWriter::add(const TraceEvent& ev, const ViewState& after) {
  FILE* file = out_.stream();
  if (file == nullptr)
    return;
  // Numbers each event as it is written; the reader insists on 1, 2, 3 and so on without gaps.
  std::fprintf(file, "event %d %d %d %d %d %d %d %d %d", ++events_, ev.keycode, ev.pos_x, ev.pos_y, ev.button, ev.time,
               ev.type, ev.rel_x, ev.rel_y);
  write_view(file, after);
  // Once set, a failure stays set, whatever later writes return.
  failed_ = failed_ || std::fputc('\n', file) == EOF;
}

std::string TraceWriter::finish() {
  FILE* file = out_.stream();
  if (file == nullptr)
    return "the trace was not opened";
  std::fprintf(file, "end %d\n", events_);
  if (failed_ || std::ferror(file)) {
    // Copied first, as discarding the file may change errno.
    const int error = errno;
    out_.discard();
    return error != 0 ? std::strerror(error) : "cannot write the trace";
  }
  return out_.put_in_place();
}

namespace {

// The trace's lines, taken one at a time, with the number of the last one taken.
class TraceLines {
public:
  explicit TraceLines(const std::string& text) : in_(text) {}
  bool next() {
    ++number_;
    return static_cast<bool>(std::getline(in_, line_));
  }
  const std::string& line() const { return line_; }
  int number() const { return number_; }

private:
  std::istringstream in_;
  std::string line_;
  int number_ = 0;
};

// Each reads one line of the header, saying why it is refused, or nothing.
std::string read_first_line(const std::string& line) {
  Words w(line);
  int version = 0;
  // Takes a wide range of versions, so that a trace in another format gets the message below that
  // names both, not this one.
  if (!w.literal("ovra-view") || !w.literal("trace") || !w.integer(0, 1 << 30, version) || !w.done())
    return "not an ovra-view trace";
  if (version != trace_version)
    return "trace format " + std::to_string(version) + ", this viewer reads format " + std::to_string(trace_version);
  return {};
}

std::string read_size_line(const std::string& line, TraceHeader& h) {
  Words w(line);
  if (!w.literal("size") || !w.integer(1, 8192, h.width) || !w.integer(1, 8192, h.height) || !w.done())
    return "expected: size WIDTH HEIGHT";
  return {};
}

std::string read_turn_line(const std::string& line, TraceHeader& h) {
  Words w(line);
  if (!w.literal("turn") || !w.finite_float(h.turn_x) || !w.finite_float(h.turn_y) || !w.done())
    return "expected: turn X Y";
  return {};
}

std::string read_mesh_line(const std::string& line, TraceHeader& h) {
  Words w(line);
  long long vertices = 0, primitives = 0;
  const long long most = 1ll << 40;
  if (!w.literal("mesh") || !w.integer(0, most, vertices) || !w.integer(0, most, primitives) || !w.word(h.kind) ||
      (h.kind != "triangles" && h.kind != "lines" && h.kind != "points"))
    return "expected: mesh VERTICES PRIMITIVES KIND NAME";
  h.vertices = static_cast<std::size_t>(vertices);
  h.primitives = static_cast<std::size_t>(primitives);
  // The name stands last because it may hold spaces, so there is no done() here: "mesh 8 12
  // triangles my part.ply" gives "my part.ply".
  h.file_name = w.rest();
  // The writer turns these into '?'. A name followed by a carriage return is refused here too,
  // though the other lines pass it as white space.
  if (std::any_of(h.file_name.begin(), h.file_name.end(), is_control))
    return "the file name holds a control character";
  return {};
}

std::string read_start_line(const std::string& line, TraceHeader& h) {
  Words w(line);
  if (!w.literal("start") || !w.view(h.start) || !w.done())
    return "expected: start MODE LIGHTING and 16 matrix elements";
  return {};
}

// Reads the header's five lines, in their order; says why it is refused, or nothing.
std::string read_header(TraceLines& lines, TraceHeader& h) {
  if (!lines.next())
    return "the trace is empty";
  if (std::string reason = read_first_line(lines.line()); !reason.empty())
    return reason;
  // In the order the lines must come; each name serves the message for a trace that ends before
  // that line.
  const std::pair<const char*, std::function<std::string(const std::string&)>> rest[] = {
      {"size", [&](const std::string& l) { return read_size_line(l, h); }},
      {"turn", [&](const std::string& l) { return read_turn_line(l, h); }},
      {"mesh", [&](const std::string& l) { return read_mesh_line(l, h); }},
      {"start", [&](const std::string& l) { return read_start_line(l, h); }},
  };
  for (const auto& [name, read] : rest) {
    if (!lines.next())
      return std::string("the trace ends before its ") + name + " line";
    if (std::string reason = read(lines.line()); !reason.empty())
      return reason;
  }
  return {};
}

// Reads the rest of an event line, after its word "event": its number, which must be
// `expected`, its fields and the view after it.
std::string read_event_line(Words& w, long long expected, TraceStep& step) {
  long long n = 0;
  if (!w.integer(1, 1ll << 40, n))
    return "expected: event N and its fields";
  if (n != expected)
    return "event " + std::to_string(n) + " where event " + std::to_string(expected) +
           " should be: the trace is out of order";
  TraceEvent& ev = step.ev;
  // The same order as the fields in TraceWriter::add; swapping two here would still parse, with
  // the values in the wrong places.
  int* fields[fields_per_event] = {&ev.keycode, &ev.pos_x, &ev.pos_y, &ev.button,
                                   &ev.time,    &ev.type,  &ev.rel_x, &ev.rel_y};
  for (int* f : fields)
    if (!w.integer(-(1 << 30), 1 << 30, *f))
      return "expected: event N, 8 event fields, MODE LIGHTING and 16 matrix elements";
  if (!w.view(step.after) || !w.done())
    return "expected: event N, 8 event fields, MODE LIGHTING and 16 matrix elements";
  return {};
}

// Reads the event lines up to the end line, which must count them; says why they are
// refused, or nothing.
std::string read_events(TraceLines& lines, std::vector<TraceStep>& steps) {
  for (;;) {
    // Running out of lines is a refusal, not an end, so a trace cut off between two events is
    // noticed.
    if (!lines.next())
      return "the trace ends without its end line: it is incomplete";
    Words w(lines.line());
    std::string what;
    if (!w.word(what))
      return "an empty line";
    if (what == "end") {
      long long count = 0;
      if (!w.integer(0, 1ll << 40, count) || !w.done())
        return "expected: end N";
      // The numbering already catches a gap between events; this catches events lost just before
      // the end line, such as "end 3" after two steps.
      if (count != static_cast<long long>(steps.size()))
        return "the end line counts " + std::to_string(count) + " events, the trace holds " +
               std::to_string(steps.size());
      return {};
    }
    if (what != "event")
      return "expected an event line or the end line, not '" + what + "'";
    TraceStep step;
    step.line = lines.number();
    // With two steps held, the next event must be number 3.
    if (std::string reason = read_event_line(w, static_cast<long long>(steps.size()) + 1, step); !reason.empty())
      return reason;
    steps.push_back(step);
  }
}

} // namespace

TraceReading parse_trace(const std::string& text) {
  TraceLines lines(text);
  TraceReading result;
  // The last line taken is the one at fault, so its number is the one to report.
  if (std::string reason = read_header(lines, result.trace.header); !reason.empty())
    return refused(lines.number(), std::move(reason));
  if (std::string reason = read_events(lines, result.trace.steps); !reason.empty())
    return refused(lines.number(), std::move(reason));
  if (lines.next() && !lines.line().empty())
    return refused(lines.number(), "more follows the end line");
  result.ok = true;
  return result;
}

TraceReading read_trace_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return refused(0, std::strerror(errno));
  if (S_ISDIR(st.st_mode))
    return refused(0, std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode))
    return refused(0, "not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return refused(0, std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return parse_trace(text.str());
}

ViewDifference view_difference(const Matrix& recorded, const Matrix& replayed) {
  ViewDifference d;
  for (int i = 0; i < 16; ++i) {
    // Close to an absolute difference for small elements and a relative one for large: 0 against
    // 0.001 gives 0.001, and 99 against 100 gives 1 / 100 = 0.01.
    const double amount =
        std::fabs(static_cast<double>(recorded[i]) - replayed[i]) / (1 + std::fabs(static_cast<double>(recorded[i])));
    // A NaN compares false with everything, so it is tested by itself and stored as infinity,
    // which no later finite difference can replace.
    if (amount > d.amount || std::isnan(amount)) {
      d.amount = std::isnan(amount) ? INFINITY : amount;
      d.element = i;
    }
  }
  return d;
}

} // namespace ovra_view
