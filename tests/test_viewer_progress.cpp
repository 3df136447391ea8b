// The progress bar of a long read: the real ovra-view on files of millions of triangles, its
// error output on a real pseudo-terminal, what it wrote played back on a model of the screen.
// A bar that grows and never goes back, fits the terminal and is gone when the read ends; no
// bar for a small file, and nothing at all when the error output is not a terminal.
#include "canvas_test.h"
#include "mesh_files.h"
#include "messages/progress_bar.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testing_support;

namespace {

const std::string data = OVRA_TEST_DATA "/";

// An OBJ of a `side` by `side` grid of vertices, two triangles to each square, and with `bad`
// a last face that names a vertex the file lacks: a few million triangles write in a second
// and take the format library several to read.
void write_grid_obj(const std::string& path, unsigned side, bool bad) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  for (unsigned j = 0; j < side; ++j)
    for (unsigned i = 0; i < side; ++i)
      std::fprintf(f, "v %u %u %.1f\n", i, j, static_cast<double>((i * j) % 7) * 0.1);
  for (unsigned j = 0; j + 1 < side; ++j)
    for (unsigned i = 0; i + 1 < side; ++i) {
      const unsigned a = j * side + i + 1; // OBJ counts vertices from 1
      std::fprintf(f, "f %u %u %u\nf %u %u %u\n", a, a + 1, a + side, a + 1, a + side + 1, a + side);
    }
  if (bad)
    std::fprintf(f, "f 1 2 %u\n", side * side + 7);
  ASSERT_EQ(std::fclose(f), 0);
}

// The same grid as an OFF file, which the format library reads, `side` by `side` vertices.
void write_grid_off(const std::string& path, unsigned side) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fprintf(f, "OFF\n%u %u 0\n", side * side, 2 * (side - 1) * (side - 1));
  for (unsigned j = 0; j < side; ++j)
    for (unsigned i = 0; i < side; ++i)
      std::fprintf(f, "%u %u %.1f\n", i, j, static_cast<double>((i * j) % 7) * 0.1);
  for (unsigned j = 0; j + 1 < side; ++j)
    for (unsigned i = 0; i + 1 < side; ++i) {
      const unsigned a = j * side + i; // OFF counts vertices from 0
      std::fprintf(f, "3 %u %u %u\n3 %u %u %u\n", a, a + 1, a + side, a + 1, a + side + 1, a + side);
    }
  ASSERT_EQ(std::fclose(f), 0);
}

struct TerminalRun {
  int exit_status = -1;
  std::string output; // all that the terminal received, as it received it
};

// Runs ovra-view with its error output on a new pseudo-terminal `columns` wide (0 for one that
// tells no width, as a serial line may), its standard output to /dev/null, and no display.
TerminalRun run_on_terminal(const std::vector<std::string>& arguments, unsigned short columns) {
  std::vector<std::string> argv = {OVRA_VIEWER_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("XAUTHORITY=", 0) != 0 &&
        entry.rfind("SDL_VIDEODRIVER=", 0) != 0)
      environment.push_back(entry);
  }
  environment.push_back("SDL_VIDEODRIVER=offscreen");
  std::vector<char*> args, envp;
  for (std::string& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  TerminalRun run;
  if (child < 0) {
    ADD_FAILURE() << "forkpty failed";
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buffer[4096];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "ovra-view did not end within 120 s";
      kill(child, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0)
      break; // EIO: every process that had the terminal has ended
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ::close(master);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// What a terminal shows after receiving `output`, its lines taken as unbounded (the bars' own
// widths are checked apart): carriage returns, line feeds and printable characters, which is
// all the viewer may write; anything else fails the test.
struct Screen {
  std::vector<std::string> lines{""};
  std::size_t row = 0, column = 0;
};

Screen play(const std::string& output) {
  Screen s;
  for (const char c : output) {
    if (c == '\r') {
      s.column = 0;
    } else if (c == '\n') {
      if (++s.row == s.lines.size())
        s.lines.emplace_back();
    } else if (c >= ' ' && c <= '~') {
      std::string& line = s.lines[s.row];
      if (line.size() <= s.column)
        line.resize(s.column + 1, ' ');
      line[s.column++] = c;
    } else {
      ADD_FAILURE() << "a byte no plain terminal output holds: " << static_cast<int>(static_cast<unsigned char>(c));
    }
  }
  for (std::string& line : s.lines)
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
  return s;
}

struct Bar {
  std::string name;
  std::size_t width = 0; // of the whole line
  int percent = 0;
};

// Reads "Reading NAME  [INNER] PERCENT%": NAME without spaces, INNER of '=', '>' and spaces,
// one or more spaces before the number. False for anything else.
bool parse_bar(const std::string& piece, std::string& name, std::string& inner, int& percent) {
  const std::string lead = "Reading ";
  if (piece.rfind(lead, 0) != 0)
    return false;
  const std::size_t open = piece.find("  [", lead.size());
  const std::size_t close = piece.rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open + 3)
    return false;
  name = piece.substr(lead.size(), open - lead.size());
  inner = piece.substr(open + 3, close - open - 3);
  const std::string tail = piece.substr(close + 1);
  const std::size_t digits = tail.find_first_not_of(' ');
  if (name.empty() || name.find(' ') != std::string::npos || inner.empty() ||
      inner.find_first_not_of("=> ") != std::string::npos || digits == 0 || digits == std::string::npos ||
      tail.back() != '%' || tail.size() - 1 == digits ||
      tail.find_first_not_of("0123456789", digits) != tail.size() - 1)
    return false;
  percent = std::stoi(tail.substr(digits, tail.size() - 1 - digits));
  return true;
}

// The bars drawn, in order: each a line of its own after a carriage return.
std::vector<Bar> bars_in(const std::string& output) {
  std::vector<Bar> bars;
  std::size_t start = 0;
  while (start <= output.size()) {
    const std::size_t end = std::min(output.find('\r', start), output.size());
    const std::string piece = output.substr(start, end - start);
    start = end + 1;
    if (piece.rfind("Reading ", 0) != 0)
      continue;
    std::string name, inner;
    int percent = 0;
    if (!parse_bar(piece, name, inner, percent)) {
      ADD_FAILURE() << "not a bar: " << piece;
      continue;
    }
    // The bar's filled length and the number tell the same fraction.
    const std::size_t filled = inner.find(' ') == std::string::npos ? inner.size() : inner.find(' ');
    EXPECT_EQ(inner.find_first_not_of("=>"), filled == inner.size() ? std::string::npos : filled) << piece;
    EXPECT_LE(std::abs(static_cast<double>(filled) / static_cast<double>(inner.size()) - percent / 100.0),
              1.0 / static_cast<double>(inner.size()) + 0.01)
        << piece;
    bars.push_back({name, piece.size(), percent});
  }
  return bars;
}

// The bars grow, never go back, and each fills the terminal's line but its last column.
void expect_growing_bars(const std::vector<Bar>& bars, const std::string& name, std::size_t columns,
                         const std::string& output) {
  ASSERT_GE(bars.size(), 2u) << "a read of seconds draws a bar, again and again: " << output;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    EXPECT_EQ(bars[i].name, name);
    EXPECT_EQ(bars[i].width, columns - 1);
    EXPECT_LE(bars[i].percent, 100);
    if (i > 0) {
      EXPECT_GE(bars[i].percent, bars[i - 1].percent) << "the bar went back";
    }
  }
  EXPECT_GT(bars.back().percent, bars.front().percent) << "the bar never moved";
}

// A whole read's bar goes on to its end: the reading process's conversion of what it read takes
// the last fifth of its share, and copying the arrays the last twentieth of the bar. The bar is
// erased as the read ends, so its last drawing can fall short of 100% by what the last tenth of
// a second, between two drawings, adds.
void expect_bar_near_its_end(const std::vector<Bar>& bars) {
  ASSERT_FALSE(bars.empty());
  EXPECT_GE(bars.back().percent, 90) << "the bar stalled before the end of a read that succeeded";
}

// Files of a few million triangles, written once for all the cases.
class LongRead : public testing::Test {
protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<ScratchFolder>("ovra-view-progress");
    folder_ = scratch_->path();
    // OFF, which the format library reads, in a second or two: the readers of our own (PLY,
    // STL, OBJ) read a file of this size well within a second, too soon for a bar to grow.
    big_ = folder_ + "/grid.off";
    write_grid_off(big_, 1800); // 6.5 million triangles, 200 MB
    // An OBJ whose last face names a vertex the file lacks, which our reader leaves to the
    // format library: the whole file is read before it fails.
    cut_ = folder_ + "/cut.obj";
    write_grid_obj(cut_, 1300, true);
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  // A folder of the test's own, for its pictures.
  void SetUp() override {
    out_ = folder_ + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directory(out_);
  }

  static std::unique_ptr<ScratchFolder> scratch_;
  static std::string folder_, big_, cut_;
  std::string out_;
};

std::unique_ptr<ScratchFolder> LongRead::scratch_;
std::string LongRead::folder_, LongRead::big_, LongRead::cut_;

TEST_F(LongRead, OnATerminalABarGrowsFitsTheWidthAndIsErasedBeforeTheNextLine) {
  const std::string png = out_ + "/grid.png";
  const TerminalRun run = run_on_terminal({"--verbose", big_, "--output=" + png}, 72);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_FALSE(load_png(png).empty());
  const std::vector<Bar> bars = bars_in(run.output);
  expect_growing_bars(bars, "grid.off", 72, run.output);
  expect_bar_near_its_end(bars);
  // The verbose lines follow the read: each starts at the first column of a line the bar has
  // left blank.
  const Screen screen = play(run.output);
  ASSERT_GE(screen.lines.size(), 2u) << run.output;
  for (std::size_t i = 0; i + 1 < screen.lines.size(); ++i)
    EXPECT_EQ(screen.lines[i].rfind("ovra-view: ", 0), 0u) << "line " << i << ": " << screen.lines[i];
  EXPECT_EQ(screen.lines.back(), "");
  EXPECT_EQ(screen.column, 0u);
}

TEST_F(LongRead, AFailedReadErasesTheBarAndGivesTheSameLineAsWithoutATerminal) {
  const TerminalRun run = run_on_terminal({cut_, "--output=" + out_ + "/cut.png"}, 100);
  EXPECT_EQ(run.exit_status, 2) << run.output;
  expect_growing_bars(bars_in(run.output), "cut.obj", 100, run.output);
  EXPECT_LT(bars_in(run.output).back().percent, 100) << "a read that failed never reached its end";
  const ProcessResult piped =
      run_process({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, cut_, "--output=" + out_ + "/cut.png"});
  EXPECT_EQ(piped.exit_status, 2);
  ASSERT_EQ(piped.err.rfind("ovra-view: " + cut_ + ": ", 0), 0u) << piped.err;
  const Screen screen = play(run.output);
  const std::vector<std::string> expected = {piped.err.substr(0, piped.err.size() - 1), ""};
  EXPECT_EQ(screen.lines, expected) << "nothing of the bar is left beside the line, which starts at column 0";
  EXPECT_FALSE(std::filesystem::exists(out_ + "/cut.png"));
}

TEST_F(LongRead, EachFileOfABatchHasItsOwnBarAndATerminalOfUnknownWidthCountsAsEighty) {
  const TerminalRun run = run_on_terminal({"--output=" + out_ + "/", data + "pyramid.obj", big_}, 0);
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_FALSE(load_png(out_ + "/pyramid.png").empty());
  EXPECT_FALSE(load_png(out_ + "/grid.png").empty());
  const std::vector<Bar> bars = bars_in(run.output);
  expect_growing_bars(bars, "grid.off", 80, run.output);
  expect_bar_near_its_end(bars);
  const Screen screen = play(run.output);
  EXPECT_EQ(screen.lines, std::vector<std::string>{""}) << "the terminal is left as it was";
  EXPECT_EQ(screen.column, 0u);
}

TEST_F(LongRead, AnErrorStreamThatIsNoTerminalGetsNothing) {
  const std::string png = out_ + "/grid.png";
  const ProcessResult r = run_process({"env", "-u", "DISPLAY", OVRA_VIEWER_PATH, big_, "--output=" + png});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(load_png(png).empty());
}

TEST_F(LongRead, ASmallFileOnATerminalShowsNoBar) {
  const std::string png = out_ + "/pyramid.png";
  const TerminalRun run = run_on_terminal({data + "pyramid.obj", "--output=" + png}, 80);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_FALSE(load_png(png).empty());
}

// ---- The bar's line ----------------------------------------------------------------------------

TEST(ProgressLine, FitsEveryWidthAndReachesTheEndOnlyAtTheEnd) {
  for (int columns : {-5, 0, 1, 2, 5, 12, 20, 26, 27, 40, 80, 200, 100000})
    for (double fraction : {-1.0, 0.0, 0.004, 0.5, 0.999, 1.0, 7.0, std::nan("")}) {
      const std::string line = ovra_view::progress_line("a-rather-long-name-of-a-mesh-file.ply", fraction, columns);
      EXPECT_LE(static_cast<int>(line.size()), std::max(columns, 1) - 1) << columns << " " << fraction;
      EXPECT_LE(line.size(), 512u);
    }
  // 37 columns leave a bar of 10.
  EXPECT_EQ(ovra_view::progress_line("bunny.ply", 0.45, 37), "Reading bunny.ply  [===>      ]  45%");
  EXPECT_EQ(ovra_view::progress_line("bunny.ply", 0.999, 37), "Reading bunny.ply  [========> ]  99%");
  EXPECT_EQ(ovra_view::progress_line("bunny.ply", 1, 37), "Reading bunny.ply  [==========] 100%");
  EXPECT_EQ(ovra_view::progress_line("bunny.ply", 0, 37), "Reading bunny.ply  [          ]   0%");
  EXPECT_EQ(ovra_view::progress_line("a-rather-long-name-of-a-mesh-file.ply", 0.5, 40),
            "Reading a-rather-...  [====>     ]  50%");
  EXPECT_EQ(ovra_view::progress_line("bunny.ply", 0.3, 8), " 30%") << "too narrow for a bar: the number alone";
}

// ---- A terminal whose width changes ------------------------------------------------------------

// A terminal's screen as xterm and the Linux console keep it: rows `columns` wide, and a cursor
// that a character in the last column leaves there with the wrap pending until the next
// character. Narrowing cuts every row to the new width. It takes carriage returns, line feeds
// and printable characters, which is all the bar may write.
class ResizedScreen {
public:
  explicit ResizedScreen(int columns) : columns_(static_cast<std::size_t>(columns)) {}

  void resize(int columns) {
    columns_ = static_cast<std::size_t>(columns);
    for (std::string& row : rows_)
      if (row.size() > columns_)
        row.resize(columns_);
    column_ = std::min(column_, columns_ - 1);
    wrap_pending_ = false;
  }

  void take(const std::string& bytes) {
    for (const char c : bytes) {
      if (c == '\r') {
        column_ = 0;
        wrap_pending_ = false;
      } else if (c == '\n') {
        next_row();
        wrap_pending_ = false;
      } else if (c >= ' ' && c <= '~') {
        if (wrap_pending_) {
          next_row();
          column_ = 0;
          wrap_pending_ = false;
        }
        std::string& row = rows_[row_];
        if (row.size() <= column_)
          row.resize(column_ + 1, ' ');
        row[column_] = c;
        if (column_ + 1 < columns_)
          ++column_;
        else
          wrap_pending_ = true;
      } else {
        ADD_FAILURE() << "a byte no plain terminal output holds: " << static_cast<int>(static_cast<unsigned char>(c));
      }
    }
  }

  // The rows as they read, without their trailing blanks.
  std::vector<std::string> rows() const {
    std::vector<std::string> shown = rows_;
    for (std::string& row : shown)
      row.erase(row.find_last_not_of(' ') + 1);
    return shown;
  }
  std::size_t row() const { return row_; }
  std::size_t column() const { return column_; }

private:
  void next_row() {
    if (++row_ == rows_.size())
      rows_.emplace_back();
  }

  std::size_t columns_;
  std::vector<std::string> rows_{""};
  std::size_t row_ = 0, column_ = 0;
  bool wrap_pending_ = false;
};

// All that reached the terminal's side of `master` since the last call. The pseudo-terminal
// hands bytes on a moment after they are written, so the test writes a mark of its own after
// the bar's and reads up to it.
std::string bytes_arrived(int master, int slave) {
  const char mark = '\x01';
  EXPECT_EQ(::write(slave, &mark, 1), 1);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.empty() || got.back() != mark) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the terminal received no more than: " << got;
      return got;
    }
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    const ssize_t n = poll(&p, 1, 100) == 1 ? ::read(master, buffer, sizeof buffer) : 0;
    if (n > 0)
      got.append(buffer, static_cast<std::size_t>(n));
  }
  got.pop_back();
  return got;
}

TEST(ProgressBarResized, ARedrawOrTheErasingAfterTheTerminalNarrowsLeavesNothingOfTheWiderLine) {
  constexpr double erase = -1;
  struct Step {
    unsigned short columns; // the terminal's width, set before the step
    double fraction;        // shown, or the bar erased
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } table[] = {
      {"a column narrower", {{80, 0.2}, {79, 0.3}, {79, erase}}},
      {"half as wide", {{80, 0.2}, {40, 0.3}, {40, erase}}},
      {"too narrow for a bar", {{100, 0.25}, {12, 0.3}, {12, erase}}},
      {"wider, then narrower than at first", {{40, 0.1}, {120, 0.2}, {30, 0.3}, {30, erase}}},
      {"narrowed as the read ends", {{80, 0.6}, {33, erase}}},
  };
  for (const auto& row : table) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = row.steps.front().columns;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ResizedScreen screen(size.ws_col);
    {
      ovra_view::ProgressBar bar("/meshes/grid.ply", slave);
      std::this_thread::sleep_for(std::chrono::milliseconds(450)); // past the wait before a first bar
      for (const Step& step : row.steps) {
        const std::string at = std::string(row.what) + ", " + std::to_string(step.columns) + " columns";
        if (step.columns != size.ws_col) {
          size.ws_col = step.columns;
          ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
          screen.resize(step.columns);
        }
        if (step.fraction == erase) {
          bar.erase();
          screen.take(bytes_arrived(master, slave));
          EXPECT_EQ(screen.rows(), std::vector<std::string>{""}) << at << ": the terminal is left as it was";
          EXPECT_EQ(screen.column(), 0u) << at;
          continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(110)); // past the least time between redraws
        bar.show(step.fraction);
        screen.take(bytes_arrived(master, slave));
        EXPECT_EQ(screen.rows(),
                  std::vector<std::string>{ovra_view::progress_line("grid.ply", step.fraction, step.columns)})
            << at << ": the new line alone, on the one row";
        EXPECT_EQ(screen.row(), 0u) << at;
      }
    }
    ::close(slave);
    ::close(master);
  }
}

} // namespace
