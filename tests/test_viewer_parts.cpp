// The viewer's parts that need no window: the command line, framing, the lines view's edges,
// carrying a view between poses, watching a file for saves, and PNG files that appear whole or
// not at all.
#include "canvas_test.h"
#include "file_list.h"
#include "file_loader.h"
#include "file_watch.h"
#include "framing.h"
#include "key_bindings.h"
#include "memory_need.h"
#include "options.h"
#include "png_file.h"
#include "report.h"
#include "scene_setup.h"
#include "standard_views.h"
#include "view_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ovra_view;

namespace {

// ---- Command line --------------------------------------------------------------------------

CommandLine parse(std::vector<std::string> arguments) {
  // The parser expects the program's name first, as in argv. It is added here so that the tables
  // hold just the arguments.
  arguments.insert(arguments.begin(), "ovra-view");
  return parse_command_line(arguments);
}

struct GoodLine {
  std::vector<std::string> arguments;
  Options expected;
};

TEST(ViewerCommandLine, EveryOptionInEveryFormAndPlace) {
  // Builds the expected options from the defaults with m.ply as the file, so each row states just
  // what its arguments change.
  auto options = [](auto change) {
    Options o;
    o.file = "m.ply";
    change(o);
    // Filled in after the change, so a row that renames the file gets matching operands. A row
    // with several files sets the operands itself, and one that reads its files from a list clears
    // the file and gets none.
    if (o.operands.empty() && !o.file.empty())
      o.operands = {o.file};
    return o;
  };
  // A bare -- ends the options, so "-m.ply" and even "--help" after it are files. The --up=Y row
  // expects no change at all, because +Y is the default.
  const std::vector<GoodLine> table = {
      {{"m.ply"}, options([](Options&) {})},
      {{"-o", "a.png", "m.ply"}, options([](Options& o) { o.output = "a.png"; })},
      {{"--output=a.png", "m.ply"}, options([](Options& o) { o.output = "a.png"; })},
      {{"m.ply", "--output", "a.png"}, options([](Options& o) { o.output = "a.png"; })},
      {{"-oa.png", "m.ply"}, options([](Options& o) { o.output = "a.png"; })},
      {{"-s", "1x8192", "m.ply"}, options([](Options& o) { o.width = 1, o.height = 8192; })},
      {{"--size=8192x1", "m.ply"}, options([](Options& o) { o.width = 8192, o.height = 1; })},
      {{"--mode=hidden-line", "m.ply"}, options([](Options& o) { o.mode = ViewMode::hidden_line; })},
      {{"-m", "points", "m.ply"}, options([](Options& o) { o.mode = ViewMode::points; })},
      {{"--mode", "lines", "m.ply"}, options([](Options& o) { o.mode = ViewMode::lines; })},
      {{"m.ply", "--mode=triangles"}, options([](Options& o) { o.mode = ViewMode::triangles; })},
      {{"--unlit", "m.ply"}, options([](Options& o) { o.unlit = true; })},
      {{"--turn=-30,12.5", "m.ply"}, options([](Options& o) { o.turn_x = -30, o.turn_y = 12.5f; })},
      {{"--record=t.trace", "m.ply"}, options([](Options& o) { o.record = "t.trace"; })},
      {{"--replay", "t.trace", "m.ply"}, options([](Options& o) { o.replay = "t.trace"; })},
      {{"-v", "m.ply"}, options([](Options& o) { o.verbose = true; })},
      {{"--verbose", "m.ply", "-s", "320x200"},
       options([](Options& o) { o.verbose = true, o.width = 320, o.height = 200; })},
      {{"--", "-m.ply"}, options([](Options& o) { o.file = "-m.ply"; })},
      {{"-v", "--", "--help"}, options([](Options& o) { o.file = "--help", o.verbose = true; })},
      {{"--up=+Z", "m.ply"}, options([](Options& o) { o.up_axis = 2, o.up_sign = 1; })},
      {{"--up", "-x", "m.ply"}, options([](Options& o) { o.up_axis = 0, o.up_sign = -1; })},
      {{"m.ply", "--up=Y"}, options([](Options&) {})},
      {{"--view=iso", "m.ply"}, options([](Options& o) { o.view = "iso"; })},
      {{"--view", "bottom", "m.ply"}, options([](Options& o) { o.view = "bottom"; })},
      {{"--color=0.2,0.4,1", "m.ply"}, options([](Options& o) {
         // A colour for the mesh sets a flag as well, which tells a colour that was asked for from
         // the default one. The background has no such flag.
         o.colored = true, o.color = {0.2f, 0.4f, 1};
       })},
      {{"--color", "#FF0033", "m.ply"}, options([](Options& o) {
         // FF is 255 and gives 1, and 33 is 51 and gives 51 / 255, or 0.2.
         o.colored = true, o.color = {1, 0, 51 / 255.0f};
       })},
      {{"--background=#336699", "m.ply"}, options([](Options& o) {
         // 33, 66 and 99 are 51, 102 and 153. Over 255 they are exactly 0.2, 0.4 and 0.6 before
         // rounding, so they equal these floats.
         o.background = {0.2f, 0.4f, 0.6f};
       })},
      {{"m.ply", "--background", "0,0,0.5"}, options([](Options& o) {
         o.background = {0, 0, 0.5f};
       })},
      {{"a.ply", "-v", "b.stl", "parts/"}, options([](Options& o) {
         // An option between two files does not end the files. All are kept in order, and file is
         // the first of them.
         o.file = "a.ply", o.operands = {"a.ply", "b.stl", "parts/"}, o.verbose = true;
       })},
      {{"--files-from=-"}, options([](Options& o) { o.file = "", o.files_from = "-"; })},
      {{"a.ply", "--files-from", "list.txt"}, options([](Options& o) { o.file = "a.ply", o.files_from = "list.txt"; })},
      {{"--fill", "-o", "t.png", "m.ply"}, options([](Options& o) { o.fill = true, o.output = "t.png"; })},
      {{"--lod=off", "m.ply"}, options([](Options& o) { o.lod = false; })},
      {{"--lod", "150000", "m.ply"}, options([](Options& o) { o.lod_budget = 150000; })},
      {{"m.ply", "--lod=1"}, options([](Options& o) { o.lod_budget = 1; })},
      {{"--camera=0,0,-1,0,0,1,0,0,1,0,0,0,0.5,0,-7.25,1", "m.ply"}, options([](Options& o) {
         // Column by column: a quarter turn about y, then the shift (0.5, 0, -7.25), with 1 as the
         // last element. It is a rigid view, which the option requires.
         o.has_camera = true, o.camera = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0.5f, 0, -7.25f, 1};
       })},
  };
  for (const GoodLine& row : table) {
    // The arguments joined into one string, to name the row in a failure message.
    std::string line;
    for (const std::string& a : row.arguments)
      line += a + " ";
    const CommandLine c = parse(row.arguments);
    ASSERT_EQ(c.action, CommandLine::run) << line << ": " << c.error;
    const Options& got = c.options;
    const Options& want = row.expected;
    // Compared field by field, so a failure names the option at fault. A new field in Options
    // needs its own line here, or no row will check it.
    EXPECT_EQ(got.file, want.file) << line;
    EXPECT_EQ(got.operands, want.operands) << line;
    EXPECT_EQ(got.files_from, want.files_from) << line;
    EXPECT_EQ(got.fill, want.fill) << line;
    EXPECT_EQ(got.lod, want.lod) << line;
    EXPECT_EQ(got.lod_budget, want.lod_budget) << line;
    EXPECT_EQ(got.output, want.output) << line;
    EXPECT_EQ(got.width, want.width) << line;
    EXPECT_EQ(got.height, want.height) << line;
    EXPECT_EQ(got.mode, want.mode) << line;
    EXPECT_EQ(got.unlit, want.unlit) << line;
    EXPECT_EQ(got.turn_x, want.turn_x) << line;
    EXPECT_EQ(got.turn_y, want.turn_y) << line;
    EXPECT_EQ(got.record, want.record) << line;
    EXPECT_EQ(got.replay, want.replay) << line;
    EXPECT_EQ(got.verbose, want.verbose) << line;
    EXPECT_EQ(got.up_axis, want.up_axis) << line;
    EXPECT_EQ(got.up_sign, want.up_sign) << line;
    EXPECT_EQ(got.view, want.view) << line;
    EXPECT_EQ(got.colored, want.colored) << line;
    EXPECT_EQ(got.color, want.color) << line;
    EXPECT_EQ(got.background, want.background) << line;
    EXPECT_EQ(got.has_camera, want.has_camera) << line;
    EXPECT_EQ(got.camera, want.camera) << line;
  }
}

TEST(ViewerCommandLine, TheCameraOptionReadsBackExactly) {
  // Views as a session leaves them: turned by arbitrary angles, moved, with all their rounding.
  std::mt19937 random(3);
  // The generator has a fixed seed, so every run tests the same fifty views.
  std::uniform_real_distribution<float> angle(-180, 180), shift(-3, 3);
  for (int i = 0; i < 50; ++i) {
    Options o;
    // A turn about x is present in every third view. The axis goes round 0, 1, 2 while the sign
    // alternates, so each of the six up directions occurs within six steps.
    o.turn_x = i % 3 == 0 ? angle(random) : 0;
    o.up_axis = i % 3;
    o.up_sign = i % 2 == 0 ? 1 : -1;
    const auto r = turn_matrix(angle(random), angle(random));
    Matrix view{};
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column)
        view[static_cast<std::size_t>(4 * column + row)] =
            static_cast<float>(r[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]);
    // Elements 12 to 14 hold the shift. Taking 6 from z puts it between -9 and -3, which keeps the
    // object in front of the eye.
    view[12] = shift(random), view[13] = shift(random), view[14] = shift(random) - 6, view[15] = 1;
    // Splits the printed text at white space, as a shell would if it were pasted into a command
    // line.
    std::istringstream words(camera_option(o, view));
    std::vector<std::string> arguments;
    for (std::string w; words >> w;)
      arguments.push_back(w);
    // A line without a file is refused, so one is added to the options printed.
    arguments.push_back("m.ply");
    const CommandLine c = parse(arguments);
    ASSERT_EQ(c.action, CommandLine::run) << c.error;
    EXPECT_TRUE(c.options.has_camera);
    // Exact equality, so the text must carry enough digits to bring every float back unchanged.
    EXPECT_EQ(c.options.camera, view) << "every element back bit for bit";
    EXPECT_EQ(c.options.turn_x, o.turn_x);
    EXPECT_EQ(c.options.up_axis, o.up_axis);
    EXPECT_EQ(c.options.up_sign, o.up_sign);
  }
}

TEST(ViewerCommandLine, HelpAndVersionWinOverEverythingElse) {
  // No file is given here, and none is asked for. In the rows below, the files before or after the
  // option change nothing.
  EXPECT_EQ(parse({"--help"}).action, CommandLine::help);
  EXPECT_EQ(parse({"-h", "a", "b"}).action, CommandLine::help);
  EXPECT_EQ(parse({"--version"}).action, CommandLine::version);
  EXPECT_EQ(parse({"x.ply", "-V"}).action, CommandLine::version);
}

TEST(ViewerCommandLine, BadLinesSayWhatIsWrong) {
  // The whole message is compared, including the argument it quotes. The sizes cover a side of 0,
  // one past 8192, a missing side, a sign and a number too long for an int. The last four cameras
  // have fifteen numbers, a first axis of length 2, and a final element of 0 or 2 where 1 belongs.
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{}, "no FILE given"},
      {{"--record=t", "a.ply", "b.ply"}, "--record takes one FILE"},
      {{"--replay=t", "--files-from=list"}, "--replay takes one FILE"},
      {{"--files-from=", "m.ply"}, "option '--files-from' needs a file name, or - for the standard input"},
      {{"--fill", "m.ply"}, "--fill needs --output"},
      {{"--lod=0", "m.ply"}, "invalid level of detail '0': expected off, or a number of triangles from 1"},
      {{"--lod=-5", "m.ply"}, "invalid level of detail '-5': expected off, or a number of triangles from 1"},
      {{"--lod=1e6", "m.ply"}, "invalid level of detail '1e6': expected off, or a number of triangles from 1"},
      {{"--lod=Off", "m.ply"}, "invalid level of detail 'Off': expected off, or a number of triangles from 1"},
      {{"--lod=9999999999999", "m.ply"},
       "invalid level of detail '9999999999999': expected off, or a number of triangles from 1"},
      {{"--size=0x480", "m.ply"}, "invalid size '0x480': expected WxH, each side from 1 to 8192"},
      {{"--size=9000x10", "m.ply"}, "invalid size '9000x10': expected WxH, each side from 1 to 8192"},
      {{"--size=abc", "m.ply"}, "invalid size 'abc': expected WxH, each side from 1 to 8192"},
      {{"-s", "640x", "m.ply"}, "invalid size '640x': expected WxH, each side from 1 to 8192"},
      {{"-s", "+640x480", "m.ply"}, "invalid size '+640x480': expected WxH, each side from 1 to 8192"},
      {{"-s", "99999999999x1", "m.ply"}, "invalid size '99999999999x1': expected WxH, each side from 1 to 8192"},
      {{"--mode=wire", "m.ply"}, "invalid mode 'wire': expected triangles, hidden-line, points or lines"},
      {{"--turn=10", "m.ply"}, "invalid turn '10': expected X,Y in degrees"},
      {{"--turn=nan,0", "m.ply"}, "invalid turn 'nan,0': expected X,Y in degrees"},
      {{"--turn=1e999,0", "m.ply"}, "invalid turn '1e999,0': expected X,Y in degrees"},
      {{"--turn=1,2,3", "m.ply"}, "invalid turn '1,2,3': expected X,Y in degrees"},
      {{"--bogus", "m.ply"}, "unrecognized option '--bogus'"},
      {{"-x", "m.ply"}, "unrecognized option '-x'"},
      // The argument refused is named, not the one before it.
      {{"--output=x.png", "-dash.ply"}, "unrecognized option '-d' in '-dash.ply'"},
      {{"m.ply", "-vx"}, "unrecognized option '-x' in '-vx'"},
      {{"-xv", "m.ply"}, "unrecognized option '-x' in '-xv'"},
      {{"-o", "out.png", "-vq", "m.ply"}, "unrecognized option '-q' in '-vq'"},
      {{"-s", "640x480", "-Vn", "m.ply"}, "unrecognized option '-n' in '-Vn'"},
      {{"--unlit", "--size=1x1", "-wv"}, "unrecognized option '-w' in '-wv'"},
      {{"--unlit=yes", "m.ply"}, "option '--unlit' takes no value"},
      {{"m.ply", "--size"}, "option '--size' needs a value"},
      {{"m.ply", "-o"}, "option '-o' needs a value"},
      {{"--record=a", "--replay=b", "m.ply"}, "--record and --replay cannot be used together"},
      {{"--view=top", "--turn=0,5", "m.ply"}, "--view and --turn cannot be used together"},
      {{"--up=+W", "m.ply"}, "invalid up axis '+W': expected +X, -X, +Y, -Y, +Z or -Z"},
      {{"--view=side", "m.ply"}, "invalid view 'side': expected front, back, left, right, top, bottom or iso"},
      {{"--color=1,0", "m.ply"}, "invalid colour '1,0': expected R,G,B from 0 to 1, or #RRGGBB"},
      {{"--background=#GG0000", "m.ply"}, "invalid colour '#GG0000': expected R,G,B from 0 to 1, or #RRGGBB"},
      {{"--camera=1,0,0,0,0,1,0,0,0,0,1,0,0,0,-6", "m.ply"},
       "invalid camera '1,0,0,0,0,1,0,0,0,0,1,0,0,0,-6': expected the sixteen numbers of a view, as the C key "
       "prints them"},
      {{"--camera=2,0,0,0,0,1,0,0,0,0,1,0,0,0,-6,1", "m.ply"},
       "invalid camera '2,0,0,0,0,1,0,0,0,0,1,0,0,0,-6,1': expected the sixteen numbers of a view, as the C key "
       "prints them"},
      {{"--camera=1,0,0,0,0,1,0,0,0,0,1,0,0,0,-6,0", "m.ply"},
       "invalid camera '1,0,0,0,0,1,0,0,0,0,1,0,0,0,-6,0': expected the sixteen numbers of a view, as the C key "
       "prints them"},
      {{"--camera=1,0,0,0,0,1,0,0,0,0,1,0,0,0,-6,2", "m.ply"},
       "invalid camera '1,0,0,0,0,1,0,0,0,0,1,0,0,0,-6,2': expected the sixteen numbers of a view, as the C key "
       "prints them"},
  };
  // An unknown letter in a group of short options wins even over -V, as the row with "-Vn" shows:
  // the whole line is an error.
  for (const auto& [arguments, message] : table) {
    const CommandLine c = parse(arguments);
    EXPECT_EQ(c.action, CommandLine::usage_error) << message;
    EXPECT_EQ(c.error, message);
  }
}

TEST(ViewerCommandLine, ParsingTwiceGivesTheSameResult) {
  // The video driver is chosen from a parse before main, and main parses again.
  const std::vector<std::string> line = {"ovra-view", "m.ply", "-s", "320x200", "--unlit"};
  const CommandLine first = parse_command_line(line);
  // A parser that kept its place between calls would miss arguments on this second pass.
  const CommandLine second = parse_command_line(line);
  EXPECT_EQ(second.action, CommandLine::run);
  EXPECT_EQ(second.options.file, first.options.file);
  EXPECT_EQ(second.options.width, 320);
  EXPECT_TRUE(second.options.unlit);
}

TEST(ViewerCommandLine, OnlyTheLiveWindowNeedsADisplay) {
  // Writing a picture and replaying a trace need no window. Recording does, since it takes place
  // in the live one.
  EXPECT_TRUE(parse({"m.ply"}).options.shows_window());
  EXPECT_FALSE(parse({"-o", "x.png", "m.ply"}).options.shows_window());
  EXPECT_FALSE(parse({"--replay=t", "m.ply"}).options.shows_window());
  EXPECT_TRUE(parse({"--record=t", "m.ply"}).options.shows_window());
}

// The manual page and --help say the same: every option and every control of the one is in
// the other.
std::string man_page_text() {
  // Reads the manual page's source and reduces it to plain text: "\fB\-\-size\fR" becomes
  // "--size", so option names can be found by a simple search.
  std::ifstream in(OVRA_MAN_PAGE);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // Each font escape is three characters long. Every pass of the inner loop removes one, so it
  // ends when none is left.
  for (const char* font : {"\\fI", "\\fR", "\\fB"})
    for (std::size_t at; (at = text.find(font)) != std::string::npos;)
      text.erase(at, 3);
  // A hyphen that must stay a hyphen is written with a backslash in a manual page. The replacement
  // is shorter and has no backslash, so the search cannot find it again.
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;)
    text.replace(at, 2, "-");
  return text;
}

TEST(ViewerManual, AgreesWithHelpOnEveryOptionAndControl) {
  const std::string man = man_page_text();
  ASSERT_FALSE(man.empty()) << "cannot read " << OVRA_MAN_PAGE;
  std::istringstream help(help_text());
  int options = 0;
  for (std::string line; std::getline(help, line);) {
    // Option lines start with a dash within their first six columns; others continue a line.
    const std::size_t first = line.find_first_not_of(' ');
    // For a line such as "  -o, --output=FILE" the first dash is at column 2 and the long name at
    // column 6. Text that merely mentions an option lies further right and is passed over.
    const std::size_t dashes = line.find("--");
    if (first == std::string::npos || first > 6 || line[first] != '-' || dashes == std::string::npos || dashes > 8)
      continue;
    // Cuts the name off before its value: "--output=FILE" becomes "--output".
    const std::string option = line.substr(dashes, line.find_first_of("= ", dashes) - dashes);
    EXPECT_NE(man.find(option), std::string::npos) << option << " is in --help but not in the manual page";
    ++options;
  }
  // The fixed count shows when the filter above has passed over a line. Adding an option means
  // raising this number and the one for the manual page.
  EXPECT_EQ(options, 22);
  std::istringstream page(man);
  int man_options = 0;
  // Options in the page stand on lines that begin with one of these bold macros followed by a
  // dash.
  for (std::string line; std::getline(page, line);)
    if (line.rfind(".BR --", 0) == 0 || line.rfind(".B --", 0) == 0 || line.rfind(".BR -", 0) == 0) {
      const std::size_t dashes = line.find("--");
      // Also stops at a quotation mark, which may close a macro's argument right after the name.
      const std::string option = line.substr(dashes, line.find_first_of("= \"", dashes) - dashes);
      EXPECT_NE(help_text().find(option), std::string::npos) << option << " is in the manual page but not in --help";
      ++man_options;
    }
  EXPECT_EQ(man_options, 22);
  std::istringstream controls(controls_text());
  std::string line;
  std::getline(controls, line); // the heading
  for (; std::getline(controls, line);) {
    // Control and action are parted by at least two spaces. The search starts at 2 to get past the
    // line's own indent, so single spaces within a control's name do no harm.
    const std::size_t gap = line.find("  ", 2);
    const std::string control = line.substr(2, gap - 2);
    const std::string action = line.substr(line.find_first_not_of(' ', gap));
    // The page must have the control on a .B line with the action as the whole of the next line,
    // so the two texts have to match to the letter.
    EXPECT_NE(man.find(".B " + control + "\n" + action + "\n"), std::string::npos)
        << "the manual page lacks the control '" << control << "': " << action;
  }
  // Goes through the bindings themselves as well, so one that controls_text left out would still
  // be looked for in the page.
  for (const Binding& binding : bindings())
    EXPECT_NE(man.find(std::string(".B ") + binding.input + "\n" + binding.action + "\n"), std::string::npos)
        << "the manual page lacks the binding '" << binding.input << "': " << binding.action;
  // README.md's controls table, between its markers, is the one the bindings make.
  std::ifstream readme_file(OVRA_README);
  std::stringstream readme;
  readme << readme_file.rdbuf();
  const std::string begin = "<!-- controls:begin -->\n", end = "<!-- controls:end -->";
  const std::size_t from = readme.str().find(begin), to = readme.str().find(end);
  // Checked before the block is cut out: with a marker missing or the two reversed, the positions
  // below would be meaningless.
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to)
      << OVRA_README << " lacks the lines " << begin << " and " << end;
  // Starts after the first marker's line end and stops right before the second marker, so the text
  // between must equal the generated table, line ends included.
  EXPECT_EQ(readme.str().substr(from + begin.size(), to - from - begin.size()), controls_markdown())
      << "make the block between the markers this";
}

// ---- Framing -------------------------------------------------------------------------------

Mesh triangles(std::vector<float> vertices, std::vector<unsigned> indices) {
  Mesh m;
  m.colors.assign(vertices.size(), 0.8f);
  m.vertices = std::move(vertices);
  m.indices = std::move(indices);
  return m;
}

TEST(ViewerFraming, NonFiniteVerticesAndTheirFacesAreLeftOut) {
  const float inf = INFINITY, nan = NAN;
  // Vertices 2 and 4 are bad, in x and in y. The second face uses one and the fourth uses the
  // other, so both go. In the faces left, 3 becomes 2 and 5 becomes 3: 1 5 3 turns into 1 3 2.
  Mesh m = triangles({0, 0, 0, 1, 0, 0, nan, 0, 0, 0, 1, 0, 0, inf, 0, 1, 1, 0}, {0, 1, 3, 0, 2, 3, 1, 5, 3, 4, 1, 5});
  m.colors[9] = 0.25f; // the colour of vertex 3, which becomes vertex 2
  const Omissions omitted = drop_non_finite(m);
  EXPECT_EQ(omitted.non_finite_vertices, 2u);
  EXPECT_EQ(omitted.non_finite_faces, 2u);
  EXPECT_EQ(m.vertices, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(m.indices, (std::vector<unsigned>{0, 1, 2, 1, 3, 2}));
  EXPECT_EQ(m.colors.size(), m.vertices.size());
  EXPECT_EQ(m.colors[6], 0.25f) << "colours move with their vertices";
  // Each coordinate is checked: here only z is not finite.
  for (const float bad : {nan, inf, -inf}) {
    // Vertex 2 is the bad one here, so the second face goes and vertex 3 moves down into its
    // place.
    Mesh z_only = triangles({0, 0, 0, 1, 0, 0, 0, 1, bad, 1, 1, 0}, {0, 1, 3, 0, 2, 3});
    EXPECT_EQ(drop_non_finite(z_only).non_finite_vertices, 1u) << bad;
    EXPECT_EQ(z_only.indices, (std::vector<unsigned>{0, 1, 2})) << bad;
  }
}

// A vertex no face uses is never drawn, and the framing fits only the drawn ones: a stray one
// far away (here at 1e30, against a triangle 1e-10 across) would be scaled past a float's range.
TEST(ViewerFraming, VerticesNoFaceUsesAreLeftOutBeforeFraming) {
  Mesh m = triangles({1e30f, 0, 0, 0, 0, 0, 1e-10f, 0, 0, 0, 1e-10f, 0}, {1, 2, 3});
  m.colors[3] = 0.25f; // the colour of vertex 1, which becomes vertex 0
  // An empty refusal means that the mesh can be shown. The vertices are changed in place, so the
  // checks below look at the framed mesh.
  const Readied r = ready_for_view(m, FirstView{ViewMode::automatic, 0, 0, 4.0 / 3});
  ASSERT_TRUE(r.refusal.empty()) << r.refusal;
  EXPECT_EQ(m.vertex_count(), 3u);
  EXPECT_EQ(m.indices, (std::vector<unsigned>{0, 1, 2}));
  EXPECT_EQ(m.colors[0], 0.25f) << "colours move with their vertices";
  // Scaling the stray vertex by the triangle's size would give about 1e40, past the largest float
  // of 3.4e38. A coordinate below the view distance also cannot reach the eye.
  for (float v : m.vertices) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_LT(std::fabs(v), view_distance);
  }

  // With every vertex in use, nothing is removed and the count returned is 0.
  Mesh all_used = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
  EXPECT_EQ(drop_unused(all_used), 0u);
  EXPECT_EQ(all_used.vertex_count(), 3u);
}

TEST(ViewerFraming, PointCloudsLoseOnlyTheirNonFinitePoints) {
  Mesh m;
  m.primitive = Primitive::points;
  // A cloud has no indices to renumber. The middle point goes and the last one closes up.
  m.vertices = {1, 2, 3, NAN, 0, 0, 4, 5, 6};
  m.colors.assign(9, 0.5f);
  EXPECT_EQ(drop_non_finite(m).non_finite_vertices, 1u);
  EXPECT_EQ(m.vertices, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

// Where a point lands on the screen, in units of the frame's half-width and half-height, for
// the view the viewer sets: the object turned as rotate_abs_OC(x, y, 0) turns it, 6 units away;
// and, third, how far in front of the eye it lies.
std::array<double, 3> on_screen(const float* p, double turn_x, double turn_y, double aspect) {
  const double pi = 3.141592653589793;
  const double a = turn_x * pi / 180, b = turn_y * pi / 180;
  // Rx(a) * Ry(b) * p
  const double y1 = p[1], x1 = std::cos(b) * p[0] + std::sin(b) * p[2], z1 = -std::sin(b) * p[0] + std::cos(b) * p[2];
  const double x = x1, y = std::cos(a) * y1 - std::sin(a) * z1, z = std::sin(a) * y1 + std::cos(a) * z1 - 6;
  const double t = std::tan(22.5 * pi / 180);
  return {x / -z / (t * aspect), y / -z / t, -z};
}

TEST(ViewerFraming, EveryVertexInsideAndTheWidestReachingNineTenths) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-1, 1);
  struct Case {
    std::array<float, 3> size;
    std::array<float, 3> offset;
    double turn_x, turn_y, aspect;
    // How far the widest point must reach: a box fitted by its corners leaves the points
    // inside it somewhat short of the frame, most for a box deep along the line of sight.
    double reach;
  };
  // The sizes are half-extents around the offset. They cover boxes far from the origin, tiny ones,
  // a tall narrow frame with strong turns, and coordinates of 1e30, whose squares no float can
  // hold.
  const std::vector<Case> table = {
      {{1, 1, 1}, {0, 0, 0}, 0, 0, 4.0 / 3, 0.5},
      {{1000, 10, 10}, {5e4f, -3, 2}, 0, 0, 4.0 / 3, 0.5},
      {{0.001f, 0.002f, 0.001f}, {1, 1, 1}, 30, 40, 1, 0.5},
      {{1, 1, 50}, {0, 0, 0}, 0, 0, 4.0 / 3, 0.15},
      {{3, 1, 2}, {-7, 7, 0}, -80, 170, 0.25, 0.5},
      {{1e30f, 1e30f, 1e30f}, {0, 0, 0}, 10, 10, 2, 0.5},
      // A needle along the line of sight, kept from the eye at the cost of its width (the viewer
      // lays such a mesh across first): the frame's edges alone would let its near end come up
      // to the eye.
      {{0.01f, 0.01f, 50}, {0, 0, 0}, 0, 0, 4.0 / 3, 0},
  };
  for (const Case& c : table) {
    Mesh m;
    m.primitive = Primitive::points;
    for (int i = 0; i < 400; ++i)
      for (int k = 0; k < 3; ++k)
        m.vertices.push_back(c.offset[k] + c.size[k] * coordinate(random));
    m.colors.assign(m.vertices.size(), 1);
    // Moves and scales the vertices in place for this turn and aspect, so the same two must go to
    // on_screen below.
    frame_mesh(m, c.turn_x, c.turn_y, c.aspect);
    double widest = 0;
    for (std::size_t v = 0; v < m.vertex_count(); ++v) {
      const auto s = on_screen(&m.vertices[3 * v], c.turn_x, c.turn_y, c.aspect);
      // Nine tenths of the frame is the bound, with a little slack for vertices stored as floats.
      ASSERT_LE(std::fabs(s[0]), 0.9 + 1e-6) << "size " << c.size[0] << ": vertex " << v << " outside";
      ASSERT_LE(std::fabs(s[1]), 0.9 + 1e-6) << "size " << c.size[0] << ": vertex " << v << " outside";
      // A separate limit from the frame's edges: a point close to the line of sight is within the
      // frame at any depth, so the edges alone would not keep it away from the eye.
      ASSERT_GE(s[2], 0.2 * view_distance - 1e-5) << "size " << c.size[0] << ": vertex " << v << " near the eye";
      widest = std::max({widest, std::fabs(s[0]), std::fabs(s[1])});
    }
    const Box box = drawn_box(m);
    // The tolerance follows the box's own size, since rounding grows with it. The small constant
    // covers a side of almost no length.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(box.low[k], -box.high[k], 1e-5 * (box.high[k] - box.low[k]) + 1e-9) << "centred on the origin";
    // Without this lower bound a mesh shrunk to a dot would pass every check above.
    EXPECT_GE(widest, c.reach) << "size " << c.size[0] << " spans too little";
  }
}

TEST(ViewerFraming, FaceOnCubeSpansNineTenthsOfTheHeight) {
  const Box box{{-1, -1, -1}, {1, 1, 1}};
  // The frame is wider than it is tall, so the height decides, and the nearer front face decides
  // over the back one. The scale comes to about 1.63.
  const double s = fit_scale(box, 0, 0, 4.0 / 3);
  // The front face at distance 6 - s spans s / (6 - s) / tan(22.5 degrees) of the half-height.
  EXPECT_NEAR(s / (6 - s) / std::tan(22.5 * 3.141592653589793 / 180), 0.9, 1e-9);
}

// One point has no extent to scale by. It is just moved to the centre, and the exact zeros show
// that no division by its size got in.
TEST(ViewerFraming, ASinglePointStaysAtTheOrigin) {
  Mesh m;
  m.primitive = Primitive::points;
  m.vertices = {5, 5, 5};
  m.colors = {1, 1, 1};
  frame_mesh(m, 0, 0, 1);
  EXPECT_EQ(m.vertices, (std::vector<float>{0, 0, 0}));
}

// The first mesh has its corners on one line, the second uses a vertex twice. The third keeps the
// flat face but adds one with area, and one is enough.
TEST(ViewerFraming, ZeroAreaFacesAreTold) {
  EXPECT_FALSE(any_face_with_area(triangles({0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2})));
  EXPECT_FALSE(any_face_with_area(triangles({0, 0, 0, 1, 0, 0}, {0, 1, 1})));
  EXPECT_TRUE(any_face_with_area(triangles({0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 0}, {0, 1, 2, 0, 1, 3})));
}

// A cube as an STL file holds it: 12 triangles, each with three corners of its own.
Mesh unshared_cube() {
  // Corner k is at the binary digits of k: 6 is 110, so x = 1, y = 1, z = 0.
  const float c[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
  const unsigned faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                 {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
  Mesh m;
  for (const auto& f : faces)
    for (unsigned k : f) {
      m.vertices.insert(m.vertices.end(), c[k], c[k] + 3);
      // The number of indices so far is also the number of the vertex just added, so the 36
      // indices run from 0 to 35 and no corner is shared.
      m.indices.push_back(static_cast<unsigned>(m.indices.size()));
    }
  m.colors.assign(m.vertices.size(), 0.8f);
  return m;
}

// The cross product of two sides, not brought to unit length. The tests use its direction, and its
// sign tells a turn from a mirror image.
std::array<double, 3> normal_of_first_triangle(const Mesh& m) {
  const float* a = &m.vertices[3 * m.indices[0]];
  const float* b = &m.vertices[3 * m.indices[1]];
  const float* c = &m.vertices[3 * m.indices[2]];
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

TEST(ViewerFraming, AMeshFlatAcrossXOrYTurnsItsFlatSideToTheViewer) {
  // Counter-clockwise seen from +x, and from +y.
  Mesh across_x = triangles({2, 0, 0, 2, 1, 0, 2, 0, 1}, {0, 1, 2});
  Mesh across_y = triangles({0, 3, 0, 0, 3, 1, 1, 3, 0}, {0, 1, 2});
  // The value returned is the axis the mesh was flat across, 0 for x and 1 for y, or -1 when
  // nothing was turned.
  EXPECT_EQ(face_flat_side(across_x), 0);
  EXPECT_EQ(face_flat_side(across_y), 1);
  for (const Mesh* m : {&across_x, &across_y}) {
    const Box box = drawn_box(*m);
    EXPECT_EQ(box.high[2] - box.low[2], 0) << "flat across z now";
    const auto n = normal_of_first_triangle(*m);
    // Exact zeros: turning by the cosine of 90 degrees would leave traces near 6e-17 here.
    EXPECT_EQ(n[0], 0);
    EXPECT_EQ(n[1], 0);
    EXPECT_GT(n[2], 0) << "the side that faced +x or +y faces the eye";
  }
  Mesh across_z = triangles({0, 0, 5, 1, 0, 5, 0, 1, 5}, {0, 1, 2});
  Mesh solid = unshared_cube();
  const Mesh cube_before = solid;
  // A mesh flat across z needs no turn and a solid one has no flat side. Both give -1, and the
  // vertices of the solid are compared to show that they were left alone.
  EXPECT_EQ(face_flat_side(across_z), -1) << "already facing the viewer";
  EXPECT_EQ(face_flat_side(solid), -1);
  EXPECT_EQ(solid.vertices, cube_before.vertices);
}

TEST(ViewerFraming, AMeshLongInDepthIsLaidAcrossTheScreen) {
  // A row of parts along z, seen end-on, would show only its nearest part.
  Mesh row = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -50, 1, 0, -50, 0, 1, -50}, {0, 1, 2, 3, 4, 5});
  EXPECT_TRUE(lay_depth_across(row));
  const Box box = drawn_box(row);
  EXPECT_EQ(box.high[0] - box.low[0], 50) << "its length now runs across";
  EXPECT_EQ(box.high[2] - box.low[2], 1);
  const auto n = normal_of_first_triangle(row);
  // A mirror image would have the same extents, so the normal is what proves a turn: +z goes to
  // -x.
  EXPECT_LT(n[0], 0) << "turned, not mirrored: the side that faced +z faces -x";
  EXPECT_EQ(n[2], 0);
  // Just within the ratio, and a plain cube, stay as they are.
  Mesh deep = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -4, 1, 0, -4, 0, 1, -4}, {0, 1, 2, 3, 4, 5});
  const Mesh deep_before = deep;
  Mesh solid = unshared_cube();
  const Mesh cube_before = solid;
  EXPECT_FALSE(lay_depth_across(deep));
  EXPECT_FALSE(lay_depth_across(solid));
  EXPECT_EQ(deep.vertices, deep_before.vertices);
  EXPECT_EQ(solid.vertices, cube_before.vertices);
}

TEST(ViewerStandardViews, EachSideAtTheViewDistanceOrFartherWhenItWouldNotFit) {
  const double aspect = 4.0 / 3;
  // A cube that fits from every side stays at the view distance; the front is the identity turn.
  const Box cube{{-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}};
  const Matrix front = standard_view_matrix(StandardView::front, cube, aspect);
  // Stored column by column, so the shift is in elements 12 to 14 and element 14 holds the
  // distance, negative because the eye looks along -z.
  EXPECT_EQ(front, (Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -view_distance, 1}));
  for (StandardView v : {StandardView::back, StandardView::left, StandardView::right, StandardView::top,
                         StandardView::bottom, StandardView::iso})
    EXPECT_EQ(standard_view_matrix(v, cube, aspect)[14], -view_distance);
  // The side each view turns to the eye, (0, 0, 1) in eye coordinates: the third row.
  const struct {
    StandardView view;
    std::array<float, 3> toward_eye;
  } sides[] = {{StandardView::back, {0, 0, -1}},
               {StandardView::right, {1, 0, 0}},
               {StandardView::left, {-1, 0, 0}},
               {StandardView::top, {0, 1, 0}},
               {StandardView::bottom, {0, -1, 0}}};
  for (const auto& row : sides) {
    const Matrix m = standard_view_matrix(row.view, cube, aspect);
    // The third row of a matrix stored by columns is elements 2, 6 and 10. It says which direction
    // of the object ends up pointing at the eye.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(m[static_cast<std::size_t>(4 * k + 2)], row.toward_eye[static_cast<std::size_t>(k)], 1e-6);
  }
  // Framed from the front, a box three times deeper than wide is too tall seen from the top:
  // it is seen from farther, just far enough for its corners to fit.
  const Box unit_deep{{-0.5, -0.5, -1.5}, {0.5, 0.5, 1.5}};
  // Scales the box so that it just fits from the front. The front view must then keep the plain
  // view distance.
  const double f = fit_scale(unit_deep, 0, 0, aspect);
  const Box deep{{-0.5 * f, -0.5 * f, -1.5 * f}, {0.5 * f, 0.5 * f, 1.5 * f}};
  EXPECT_NEAR(-standard_view_matrix(StandardView::front, deep, aspect)[14], view_distance, 1e-5);
  const double d = -standard_view_matrix(StandardView::top, deep, aspect)[14];
  EXPECT_GT(d, view_distance * 1.5);
  // Stepping back from view_distance to d looks the same as shrinking the box by their ratio. If d
  // is just far enough, the shrunken box seen from above, turned 90 degrees about x, fits with a
  // scale of exactly 1. More than 1 would mean that the view stands too far off.
  const double s = f * view_distance / d;
  const Box seen{{-0.5 * s, -0.5 * s, -1.5 * s}, {0.5 * s, 0.5 * s, 1.5 * s}};
  EXPECT_NEAR(fit_scale(seen, 90, 0, aspect), 1, 1e-5);
}

TEST(ViewerStandardViews, UpTurnsTheNamedAxisToTheScreensUp) {
  // The file's axis named by --up becomes +y; for +Z, the file's -y comes toward the eye.
  const struct {
    int axis, sign;
    std::array<float, 3> named_becomes, minus_y_becomes;
  } rows[] = {{1, 1, {0, 1, 0}, {0, -1, 0}},  {1, -1, {0, 1, 0}, {0, 1, 0}}, {2, 1, {0, 1, 0}, {0, 0, 1}},
              {2, -1, {0, 1, 0}, {0, 0, -1}}, {0, 1, {0, 1, 0}, {1, 0, 0}},  {0, -1, {0, 1, 0}, {-1, 0, 0}}};
  for (const auto& row : rows) {
    // Vertex 1 is to hold the named axis and starts at zero, with one coordinate set on the next
    // line. Vertex 2 is -y. The triangle itself does not matter.
    Mesh m = triangles({0, 0, 0, 0, 0, 0, 0, -1, 0}, {0, 1, 2});
    m.vertices[static_cast<std::size_t>(3 + row.axis)] = static_cast<float>(row.sign);
    turn_up_axis(m, row.axis, row.sign);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(m.vertices[static_cast<std::size_t>(3 + k)], row.named_becomes[static_cast<std::size_t>(k)])
          << row.axis << " " << row.sign;
      EXPECT_EQ(m.vertices[static_cast<std::size_t>(6 + k)], row.minus_y_becomes[static_cast<std::size_t>(k)])
          << row.axis << " " << row.sign;
    }
  }
}

TEST(ViewerPoints, PointsShrinkAsTheCloudGetsDenser) {
  // One point per 100 pixels or fewer: 3 pixels; up to one per 25: 2; more: 1.
  const struct {
    // The counts sit on both sides of each limit. 640 x 480 is 307200 pixels, which is 100 for
    // each of 3072 points and 25 for each of 12288, so one point more drops to the next size. A
    // single point in a single pixel gets size 1.
    std::size_t points;
    int width, height;
    float size;
  } table[] = {{35, 640, 480, 3},    {3072, 640, 480, 3},    {3073, 640, 480, 2}, {12288, 640, 480, 2},
               {12289, 640, 480, 1}, {1000000, 640, 480, 1}, {1, 10, 10, 3},      {1, 1, 1, 1}};
  for (const auto& row : table)
    EXPECT_EQ(point_size_for(row.points, row.width, row.height), row.size)
        << row.points << " points in " << row.width << "x" << row.height;
}

// ---- What the reading process hands back ------------------------------------------------------

TEST(ViewerReading, TheBudgetsGrowWithTheFile) {
  // Ten seconds and 256 MiB to begin with, then one second more for each 4 MiB of file and 64
  // bytes of memory for each byte of it: 8 MiB gives 12 seconds and 256 + 512 MiB.
  const struct {
    std::uint64_t file_size;
    double seconds;
    std::uint64_t memory_bytes; // before the machine's cap
  } table[] = {{0, 10, 256ull << 20},
               {4ull << 20, 11, (256ull << 20) + (256ull << 20)},
               {8ull << 20, 12, (256ull << 20) + (512ull << 20)}};
  for (const auto& row : table) {
    const ReadBudget budget = read_budget(row.file_size);
    EXPECT_EQ(budget.seconds, row.seconds) << row.file_size << " bytes";
    EXPECT_EQ(budget.memory_bytes, row.memory_bytes) << row.file_size << " bytes";
  }
}

// A shared file as the reading process leaves it: a header, then the arrays.
int result_file(const std::vector<float>& vertices, const std::vector<unsigned>& indices) {
  // The file exists in memory alone and has no name, so closing the descriptor is enough to be rid
  // of it. That is left to the caller.
  const int fd = memfd_create("ovra-view-test-result", MFD_CLOEXEC);
  // All fields start at zero, so those not set below have a known value.
  ResultHeader header{};
  header.magic = result_magic;
  header.ok = 1;
  header.primitive = static_cast<std::uint32_t>(Primitive::triangles);
  // The counts are of floats and not of vertices: three vertices give 9, and the colours need as
  // many.
  header.vertex_floats = vertices.size();
  header.color_floats = vertices.size();
  header.index_count = indices.size();
  const std::vector<float> colors(vertices.size(), 0.5f);
  // A write that comes out short counts as a failure, and later ones are then skipped, so a file
  // cut off here shows up in this helper and not as a refusal by take_result.
  bool written = write(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header);
  // Positions, colours, indices, without gaps. Afterwards the file offset stands at the end, and
  // take_result is given the descriptor like that.
  for (const auto& [data, bytes] : {std::pair<const void*, std::size_t>{vertices.data(), 4 * vertices.size()},
                                    {colors.data(), 4 * colors.size()},
                                    {indices.data(), 4 * indices.size()}})
    written = written && write(fd, data, bytes) == static_cast<ssize_t>(bytes);
  EXPECT_TRUE(written);
  return fd;
}

TEST(ViewerReading, AResultIsTakenOnlyWhenEveryIndexNamesAVertexItHolds) {
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // With three vertices the first index out of range is 3. The largest 32-bit value is there
  // because adding one to it would wrap round to 0.
  const struct {
    std::vector<unsigned> indices;
    bool ok;
  } table[] = {{{0, 1, 2}, true}, {{0, 1, 3}, false}, {{0, 1, 0xffffffffu}, false}};
  for (const auto& row : table) {
    const int fd = result_file(triangle, row.indices);
    const LoadResult r = take_result(fd);
    close(fd);
    EXPECT_EQ(r.ok, row.ok) << "last index " << row.indices.back();
    if (row.ok) {
      EXPECT_EQ(r.mesh.vertices, triangle);
      EXPECT_EQ(r.mesh.indices, row.indices);
    } else {
      // Whatever is wrong with the result, the reason given is this general one, and the mesh
      // stays empty.
      EXPECT_EQ(r.reason, "the reader failed");
      EXPECT_TRUE(r.mesh.vertices.empty()) << "nothing of a refused result is handed on";
    }
  }
}

TEST(ViewerReading, ABigResultIsTakenWholeAndItsFileGivesBackItsPages) {
  // 6e6 floats of positions (24 MB) and 6e6 indices: each array in more than one part.
  const std::size_t n = 6000000;
  std::vector<float> vertices(n);
  // The pattern repeats after 1000003 floats, not a round number, so a part copied to the wrong
  // place would most likely not match. The values go up to 500001 in halves, which a float holds
  // exactly.
  for (std::size_t i = 0; i < n; ++i)
    vertices[i] = static_cast<float>(i % 1000003) * 0.5f;
  std::vector<unsigned> indices(n);
  // There are n / 3 = 2000000 vertices, and the remainder keeps every index below that. The factor
  // spreads neighbouring indices far apart, and the product needs the 64 bits of size_t.
  for (std::size_t i = 0; i < n; ++i)
    indices[i] = static_cast<unsigned>((i * 7919) % (n / 3));
  const int fd = result_file(vertices, indices);
  // Taken before and after, because the size of a file and the memory behind it can differ: pages
  // can be given back while the length stays.
  struct stat before {};
  fstat(fd, &before);
  const LoadResult r = take_result(fd);
  struct stat after {};
  fstat(fd, &after);
  close(fd);
  ASSERT_TRUE(r.ok) << r.reason;
  // Compared inside EXPECT_TRUE, so that a failure prints this message and does not try to show
  // the arrays.
  EXPECT_TRUE(r.mesh.vertices == vertices) << "positions copied whole, part after part";
  EXPECT_TRUE(r.mesh.indices == indices) << "indices copied whole";
  EXPECT_EQ(r.mesh.colors, std::vector<float>(n, 0.5f));
  EXPECT_EQ(after.st_size, before.st_size) << "the file keeps its size";
  // st_blocks counts units of 512 bytes. Three arrays of 24 MB are 72 MB, above the 60 MiB asked
  // for, so the pages really were there before.
  EXPECT_GT(before.st_blocks * 512, 60ll << 20);
  EXPECT_LT(after.st_blocks * 512, 1ll << 20) << "the pages of what was copied are given back";
}

// ---- Memory ---------------------------------------------------------------------------------

TEST(ViewerMemory, CountsFromTheHeadersThatGiveThem) {
  char name[] = "/tmp/ovra-view-header.XXXXXX";
  // mkstemp creates the file and opens it. The descriptor is not needed, as each row below writes
  // the file again by name.
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  // A header of 80 bytes, the count 2, and two facets of 50 bytes. The lengths are given because a
  // string literal would end at its first zero byte.
  const std::string binary_stl_of_two = std::string(80, 's') + std::string("\x02\0\0\0", 4) + std::string(100, '\0');
  // A cloud's primitives are its points, so 5 vertices count as 5 of them, and an STL has three
  // vertices a facet. With the first byte gone, the STL's size no longer fits its count. The
  // endless header has 131072 characters without a line end.
  const struct {
    const char* what;
    std::string contents;
    bool known;
    MeshCounts counts;
  } table[] = {
      {"a PLY surface",
       "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nelement face 12\nproperty list uchar int "
       "vertex_indices\nend_header\n",
       true,
       {8, 12, Primitive::triangles}},
      {"a PLY cloud, CRLF",
       "ply\r\nformat ascii 1.0\r\nelement vertex 5\r\nend_header\r\n",
       true,
       {5, 5, Primitive::points}},
      {"a PLY without vertices", "ply\nformat ascii 1.0\nelement face 3\nend_header\n", false, {}},
      {"a PLY header that never ends", "ply\nelement vertex 5\n" + std::string(1 << 17, 'x'), false, {}},
      {"a binary STL", binary_stl_of_two, true, {6, 2, Primitive::triangles}},
      {"a binary STL a byte short", binary_stl_of_two.substr(1), false, {}},
      {"an ASCII STL", "solid x\nfacet normal 0 0 1\nendsolid x\n", false, {}},
      {"an OBJ", "v 0 0 0\n", false, {}},
  };
  for (const auto& row : table) {
    // The temporary name has no mesh extension, so the format has to be told from the content.
    std::ofstream(name, std::ios::binary) << row.contents;
    MeshCounts counts;
    EXPECT_EQ(counts_from_header(name, counts), row.known) << row.what;
    // When the header gives no counts, what is left in the structure is not looked at.
    if (row.known) {
      EXPECT_EQ(counts.vertices, row.counts.vertices) << row.what;
      EXPECT_EQ(counts.primitives, row.counts.primitives) << row.what;
      EXPECT_EQ(counts.primitive, row.counts.primitive) << row.what;
    }
  }
  unlink(name);
}

TEST(ViewerMemory, TheNeedFollowsTheCanvassCompactForm) {
  // A surface shown filled holds, besides the mesh, a vertex of 28 bytes for each vertex and for
  // each triangle, and 12 bytes of indices a triangle.
  const MeshCounts sphere{500000, 1000000, Primitive::triangles};
  const std::uint64_t filled = bytes_needed(sphere, ViewMode::triangles);
  // 42 MB for 1.5 million vertices of the compact form, 12 MB for its indices, and 24 MB for the
  // mesh itself, at 24 bytes a vertex for position and colour and 12 a triangle. That makes 78 MB
  // at least, with 120 MB as the upper bound.
  EXPECT_GE(filled, 28ull * 1500000 + 12ull * 1000000 + (24ull * 500000 + 12ull * 1000000));
  EXPECT_LT(filled, 120ull * 1000000);
  EXPECT_EQ(bytes_needed(sphere, ViewMode::automatic), filled);
  EXPECT_EQ(bytes_needed(sphere, ViewMode::hidden_line), filled);
  EXPECT_LT(bytes_needed(sphere, ViewMode::points), filled);
  // 5 << 29 bytes are 2.5 times 2^30 and 3 << 28 are 0.75 times. Three figures are shown once the
  // number reaches one, so 25 prints as 25.0.
  EXPECT_EQ(too_large_reason(5ull << 29, 3ull << 28), "too large for memory (needs about 2.50 GB, 0.75 GB available)");
  EXPECT_EQ(too_large_reason(25ull << 30, 1ull << 30), "too large for memory (needs about 25.0 GB, 1.00 GB available)");
  EXPECT_GT(bytes_available(), 0u);
}

TEST(ViewerMemory, TheRoomUnderTheTightestControlGroupLimit) {
  // Each case is a folder standing for "/": its proc/self/cgroup names the process's group, and
  // sys/fs/cgroup holds the groups' memory.max and memory.current.
  constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* what;
    std::string self;
    std::vector<std::pair<std::string, std::string>> files; // under sys/fs/cgroup
    // The smallest of limit minus use over the group and the groups above it, and 0 when more is
    // used than allowed. With 9000 - 8000 above and 5000 - 1500 in the group itself, the room is
    // 1000, although the group's own limit is the lower.
    std::uint64_t room;
  } table[] = {
      {"a limit, partly used",
       "0::/app.slice/view.scope\n",
       {{"app.slice/view.scope/memory.max", "8000000\n"}, {"app.slice/view.scope/memory.current", "3000000\n"}},
       5000000},
      {"no limit",
       "0::/app.slice/view.scope\n",
       {{"app.slice/view.scope/memory.max", "max\n"}, {"app.slice/view.scope/memory.current", "3000000\n"}},
       none},
      {"used beyond the limit",
       "0::/view.scope\n",
       {{"view.scope/memory.max", "4096\n"}, {"view.scope/memory.current", "10000\n"}},
       0},
      {"the group's own limit the tighter",
       "0::/a/b\n",
       {{"a/memory.max", "9000\n"},
        {"a/memory.current", "2000\n"},
        {"a/b/memory.max", "5000\n"},
        {"a/b/memory.current", "1500\n"}},
       3500},
      {"a limit above the tighter, counting its other groups' use too",
       "0::/a/b\n",
       {{"a/memory.max", "9000\n"},
        {"a/memory.current", "8000\n"},
        {"a/b/memory.max", "5000\n"},
        {"a/b/memory.current", "1500\n"}},
       1000},
      {"a limit two groups up, none between",
       "0::/a/b/c\n",
       {{"a/memory.max", "70000\n"}, {"a/memory.current", "20000\n"}, {"a/b/c/memory.current", "100\n"}},
       50000},
      {"the limit of the group named on the 0:: line of a mixed hierarchy",
       "12:memory:/other\n1:name=systemd:/other\n0::/mine\n",
       {{"mine/memory.max", "6000\n"},
        {"mine/memory.current", "1000\n"},
        {"other/memory.max", "2000\n"},
        {"other/memory.current", "1000\n"}},
       5000},
      {"only the older hierarchies",
       "12:memory:/app\n1:name=systemd:/app\n",
       {{"app/memory.max", "6000\n"}, {"app/memory.current", "1000\n"}},
       none},
      {"the root group, which has no limit files", "0::/\n", {}, none},
      {"a path that climbs out", "0::/a/../b\n", {{"b/memory.max", "6000\n"}, {"b/memory.current", "1000\n"}}, none},
      {"a limit file that says nothing readable",
       "0::/app\n",
       {{"app/memory.max", "lots\n"}, {"app/memory.current", "1000\n"}},
       none},
  };
  for (const auto& row : table) {
    char name[] = "/tmp/ovra-cgroup.XXXXXX";
    // Each row gets a fresh root, so files of one case cannot be found by the next.
    const std::filesystem::path root = mkdtemp(name);
    std::filesystem::create_directories(root / "proc/self");
    std::ofstream(root / "proc/self/cgroup") << row.self;
    for (const auto& [file, contents] : row.files) {
      const std::filesystem::path path = root / "sys/fs/cgroup" / file;
      // Makes the nested group folders as needed. Groups without a memory.max in the table simply
      // lack the file.
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << contents;
    }
    // The root is a parameter so that the test can stand in its own folder for the system's.
    EXPECT_EQ(cgroup_room(root.string()), row.room) << row.what;
    EXPECT_EQ(cgroup_room(root.string() + "/"), row.room) << row.what << ", the root given with its slash";
    std::filesystem::remove_all(root);
  }
}

TEST(ViewerEdges, EachEdgeOfACubeOnceEvenWhenCornersAreRepeated) {
  const Mesh cube = unshared_cube();
  // The cube has 36 vertices for its 8 corners, so the edges have to be told apart by position. By
  // index there would be 36 of them and not 18.
  const std::vector<unsigned> pairs = surface_edges(cube);
  ASSERT_EQ(pairs.size(), 2u * 18) << "12 sides and 6 diagonals";
  // Keyed by the coordinates of both ends, because the same edge can come with different indices.
  std::set<std::array<float, 6>> seen;
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    const float* a = &cube.vertices[3 * pairs[i]];
    const float* b = &cube.vertices[3 * pairs[i + 1]];
    std::array<float, 6> e{a[0], a[1], a[2], b[0], b[1], b[2]};
    // Puts the smaller end first, so that an edge given in either direction makes the same key.
    if (std::lexicographical_compare(b, b + 3, a, a + 3))
      e = {b[0], b[1], b[2], a[0], a[1], a[2]};
    EXPECT_TRUE(seen.insert(e).second) << "an edge twice";
    EXPECT_NE(std::vector<float>(a, a + 3), std::vector<float>(b, b + 3)) << "an edge without length";
  }
}

TEST(ViewerEdges, SharedVerticesAndDegenerateTriangles) {
  // Two triangles sharing an edge, and one whose corners coincide in pairs.
  const Mesh m = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2, 0, 0, 1});
  EXPECT_EQ(surface_edges(m), (std::vector<unsigned>{0, 1, 0, 2, 1, 2, 1, 3, 2, 3}));
}

// ---- Carrying the view ---------------------------------------------------------------------

using M4 = std::array<double, 16>;

// Matrices are stored by columns, element 4 * column + row. The product a * b applies b to a point
// first and then a.
M4 product(const M4& a, const M4& b) {
  M4 p{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k)
        p[4 * c + r] += a[4 * k + r] * b[4 * c + k];
  return p;
}

// A right-handed turn about one axis, which changes the other two. For x, i is 1 and j is 2, so
// the cosines go to elements 5 and 10, the sine to 6 and its negative to 9.
M4 rotation(int axis, double degrees) {
  const double a = degrees * 3.141592653589793 / 180;
  M4 m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  m[4 * i + i] = std::cos(a);
  m[4 * j + j] = std::cos(a);
  m[4 * i + j] = std::sin(a);
  m[4 * j + i] = -std::sin(a);
  return m;
}

// The shift fills the last column, elements 12 to 14.
M4 translation(double x, double y, double z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

Matrix as_float(const M4& m) {
  Matrix f{};
  for (int i = 0; i < 16; ++i)
    f[i] = static_cast<float>(m[i]);
  return f;
}

// A shift and then turns about the three axes, which together can reach any rigid pose. No scale
// enters, since move_between is asked to carry rigid poses.
M4 random_pose(std::mt19937& random) {
  std::uniform_real_distribution<double> angle(-180, 180), distance(-20, 20);
  return product(product(translation(distance(random), distance(random), distance(random)), rotation(0, angle(random))),
                 product(rotation(1, angle(random)), rotation(2, angle(random))));
}

// current * T(translate) * Rx * Ry * Rz must be the target, as translate_rel followed by
// rotate_rel_OC multiply it onto the canvas's matrix.
void expect_move_reaches(const M4& current, const M4& target, const std::string& what) {
  // Both poses are rounded to floats first, as the viewer holds them, while the check below is
  // done in doubles.
  const RelativeMove move = move_between(as_float(current), as_float(target));
  const M4 moved =
      product(product(current, translation(move.translate[0], move.translate[1], move.translate[2])),
              product(product(rotation(0, move.rotate[0]), rotation(1, move.rotate[1])), rotation(2, move.rotate[2])));
  // The tolerance grows with the element: 2e-5 for one near zero and about 4e-4 for a shift of 20.
  for (int i = 0; i < 16; ++i)
    ASSERT_NEAR(moved[i], target[i], 2e-5 * (1 + std::fabs(target[i]))) << what << ", element " << i;
}

TEST(ViewerPose, AMoveCarriesAnyRigidPoseToAnyOther) {
  std::mt19937 random(11);
  // Five hundred pairs from a fixed seed, the number of the pair being part of the message.
  for (int i = 0; i < 500; ++i)
    expect_move_reaches(random_pose(random), random_pose(random), "random poses " + std::to_string(i));
}

TEST(ViewerPose, PosesWhereTheMiddleAngleIsARightAngle) {
  std::mt19937 random(5);
  // With the middle turn at 90 degrees, the first and third turn about the same line, and many
  // pairs of angles give one pose. So the test compares the pose reached and not the angles. The
  // values just short of 90 try the same place with a cosine close to zero.
  for (double b : {90.0, -90.0, 89.9999, -89.9999}) {
    const M4 start = random_pose(random);
    // The target is built from the start by a known move, so that the turn between them has
    // exactly this middle angle.
    const M4 target = product(
        start, product(product(translation(1, 2, 3), rotation(0, 30)), product(rotation(1, b), rotation(2, -70))));
    expect_move_reaches(start, target, "middle angle " + std::to_string(b));
  }
  // From a pose to itself the move must be close to nothing, and not some other set of angles that
  // comes to the same, such as three half turns.
  const M4 same = random_pose(random);
  const RelativeMove none = move_between(as_float(same), as_float(same));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(none.translate[k], 0, 1e-5);
    EXPECT_NEAR(none.rotate[k], 0, 1e-3);
  }
}

// Where a point lands under a model-view matrix: the frame's x and y as shares of its
// half-width and half-height, and its distance in front of the eye.
std::array<double, 3> under_view(const std::array<float, 16>& view, const float* v, double aspect) {
  double p[3];
  for (int r = 0; r < 3; ++r)
    p[r] = view[static_cast<std::size_t>(12 + r)] + view[static_cast<std::size_t>(r)] * v[0] +
           view[static_cast<std::size_t>(4 + r)] * v[1] + view[static_cast<std::size_t>(8 + r)] * v[2];
  const double tan_y = std::tan(22.5 * 3.141592653589793 / 180);
  return {p[0] / (-p[2] * tan_y * aspect), p[1] / (-p[2] * tan_y), -p[2]};
}

TEST(ViewerFill, TheMeshReachesTheEdgesOnOneAxisCentredAndStaysInsideAndAwayFromTheEye) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-1, 1);
  Options turned;
  turned.turn_x = 35, turned.turn_y = -45;
  Options camera;
  camera.has_camera = true;
  // A quarter turn about y with the eye 9 units off and the object moved sideways, so the mesh
  // must be centred for the view and not merely at the origin.
  camera.camera = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0.5f, -0.25f, -9, 1};
  struct Case {
    const char* name;
    std::array<float, 3> size, offset;
    std::array<float, 16> view;
    double aspect;
  };
  const std::vector<Case> table = {
      {"a cube, front", {1, 1, 1}, {0, 0, 0}, first_view_of(Options{}), 1},
      {"a wide slab off centre", {3, 0.2f, 1}, {0.4f, -0.3f, 0}, first_view_of(Options{}), 1},
      {"a tall post in a wide window", {0.1f, 2, 0.1f}, {0, 0.5f, 0}, first_view_of(Options{}), 16.0 / 9},
      {"a box, turned", {1, 0.5f, 2}, {0, 0, 0}, first_view_of(turned), 1},
      {"a box, from a camera", {1, 2, 0.5f}, {0.2f, 0, 0}, first_view_of(camera), 4.0 / 3},
      // Deep along the line of sight: the near end, not the frame, sets the distance.
      {"a needle at the eye", {0.01f, 0.01f, 5}, {0, 0, 0}, first_view_of(Options{}), 1},
  };
  for (const Case& c : table) {
    Mesh m;
    m.primitive = Primitive::points;
    for (int i = 0; i < 500; ++i)
      for (std::size_t k = 0; k < 3; ++k)
        m.vertices.push_back(c.offset[k] + c.size[k] * coordinate(random));
    m.colors.assign(m.vertices.size(), 1);
    // Moves and scales the mesh and leaves the view as it is. The checks below therefore use the
    // same c.view.
    fill_frame(m, c.view, c.aspect);
    // Starts far outside any share of the frame, so the first vertex sets both ends.
    std::array<double, 2> low{1e9, 1e9}, high{-1e9, -1e9};
    double nearest = 1e9;
    for (std::size_t v = 0; v < m.vertex_count(); ++v) {
      const auto s = under_view(c.view, &m.vertices[3 * v], c.aspect);
      for (std::size_t a = 0; a < 2; ++a) {
        low[a] = std::min(low[a], s[a]);
        high[a] = std::max(high[a], s[a]);
      }
      nearest = std::min(nearest, s[2]);
    }
    // No vertex comes nearer to the eye than 0.5, whatever the frame would allow.
    EXPECT_GE(nearest, 0.5 - 1e-4) << c.name;
    for (std::size_t a = 0; a < 2; ++a) {
      EXPECT_GE(low[a], -fill_share - 1e-4) << c.name << ": axis " << a;
      EXPECT_LE(high[a], fill_share + 1e-4) << c.name << ": axis " << a;
    }
    // Here that nearest distance limits the size before any edge is reached, so neither axis is
    // expected to be tight.
    if (std::string(c.name) == "a needle at the eye")
      continue;
    // One axis is tight: both its ends at the bound, so the mesh is centred on it too.
    const bool across = high[0] - low[0] >= high[1] - low[1];
    const std::size_t tight = across ? 0 : 1;
    EXPECT_NEAR(high[tight], fill_share, 1e-3) << c.name;
    EXPECT_NEAR(low[tight], -fill_share, 1e-3) << c.name;
    // The other axis has equal room on both sides at the depth of its outermost points.
    EXPECT_NEAR(high[1 - tight] + low[1 - tight], 0, 0.2) << c.name << ": roughly centred on the other axis";
  }
}

// ---- The files of a run ------------------------------------------------------------------------

TEST(ViewerFileList, AFolderGivesItsMeshFilesInNameOrderInItsPlace) {
  char name[] = "/tmp/ovra-list.XXXXXX";
  const std::string dir = mkdtemp(name);
  // The capital letters of a.STL count as the extension, and d.mesh.xml has one of two parts. The
  // names that start with a dot and e.obj.bak must not get in.
  for (const char* file : {"b.ply", "a.STL", "c.txt", ".hidden.ply", "._a.STL", "d.mesh.xml", "e.obj.bak"})
    std::ofstream(dir + "/" + file) << "x";
  ASSERT_EQ(mkdir((dir + "/sub.obj").c_str(), 0700), 0) << "a folder named like a mesh file";
  // A link to a mesh file is listed under its own name, unlike the folder above, whose name alone
  // looks like a mesh.
  ASSERT_EQ(symlink((dir + "/b.ply").c_str(), (dir + "/link.off").c_str()), 0);
  std::istringstream nothing;
  // The files named directly are not among those made here and are still listed, so a path given
  // by name is passed on as it stands. An empty second argument means that no list is read.
  const FileList list = list_files({"first.obj", dir, "last.ply"}, "", nothing);
  EXPECT_EQ(list.error, "");
  EXPECT_EQ(list.paths, (std::vector<std::string>{"first.obj", dir + "/a.STL", dir + "/b.ply", dir + "/d.mesh.xml",
                                                  dir + "/link.off", "last.ply"}));
  EXPECT_EQ(list.ignored, 5u) << "c.txt, the two hidden files, e.obj.bak and the folder";
  EXPECT_EQ(list.folders, 1u);
  EXPECT_TRUE(list.unlisted.empty());

  // A list: one path a line, empty lines skipped, a Windows line end taken off, folders opened.
  std::istringstream lines("one.stl\n\ntwo words.obj\r\n" + dir + "/\n");
  // "-" reads the list from the stream passed in. What was given on the command line comes before
  // the list's entries.
  const FileList listed = list_files({"given.ply"}, "-", lines);
  EXPECT_EQ(listed.paths, (std::vector<std::string>{"given.ply", "one.stl", "two words.obj", dir + "/a.STL",
                                                    dir + "/b.ply", dir + "/d.mesh.xml", dir + "/link.off"}));
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(ViewerFileList, AListOrFolderThatCannotBeRead) {
  std::istringstream nothing;
  const FileList missing = list_files({"a.ply"}, "/nonexistent/list.txt", nothing);
  EXPECT_EQ(missing.error, "/nonexistent/list.txt: No such file or directory");
  EXPECT_TRUE(missing.paths.empty()) << "nothing is read from a run whose list is lost";
  // Opening a folder for reading can succeed and fail at the first read, so this is a different
  // way to fail from a missing file.
  EXPECT_EQ(list_files({}, "/tmp", nothing).error, "/tmp: Is a directory");
  if (geteuid() != 0) { // root lists any folder
    char name[] = "/tmp/ovra-locked.XXXXXX";
    const std::string dir = mkdtemp(name);
    // Taking away all permissions makes the folder unreadable to its owner. Root is not held back
    // by them, hence the condition.
    chmod(dir.c_str(), 0);
    const FileList locked = list_files({dir}, "", nothing);
    // A folder that cannot be opened is noted with its reason under unlisted.
    ASSERT_EQ(locked.unlisted.size(), 1u);
    EXPECT_EQ(locked.unlisted[0].reason, "Permission denied");
    rmdir(dir.c_str());
  }
}

// ---- Watching the file for saves ------------------------------------------------------------------

// Whether the watch has news within ten seconds.
bool news_soon(const FileWatch& watch) {
  pollfd p{watch.fd(), POLLIN, 0};
  return poll(&p, 1, 10000) == 1;
}

TEST(ViewerFileWatch, ASaveIsSeenHoweverTheFileIsNamed) {
  char name[] = "/tmp/ovra-watch.XXXXXX";
  const std::string dir = mkdtemp(name);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  const std::string file = dir + "/sub/part.obj";
  // The working folder belongs to the whole process. It is kept so that each row can go back, and
  // later tests do not start somewhere else.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  const struct {
    const char* what;
    std::string from; // the folder the name is given in
    std::string name;
  } table[] = {
      {"a name alone, in the file's folder", dir + "/sub", "part.obj"},
      {"a name after ./", dir + "/sub", "./part.obj"},
      {"a path from another folder", dir, "sub/part.obj"},
      {"a whole path", "/", file},
  };
  for (const auto& row : table) {
    // The file is there before the watch begins, so this write is not itself seen as a save.
    std::ofstream(file) << "v 0 0 0\n";
    // The relative name is resolved from this folder while the watch is made. Going back right
    // afterwards shows that the watch does not depend on the working folder from then on.
    ASSERT_EQ(chdir(row.from.c_str()), 0);
    FileWatch watch(row.name);
    ASSERT_EQ(chdir(here), 0);
    ASSERT_GE(watch.fd(), 0) << row.what;

    std::ofstream(file) << "v 1 0 0\n"; // saved in place
    ASSERT_TRUE(news_soon(watch)) << row.what;
    EXPECT_TRUE(watch.saved()) << row.what;
    // Asking takes in all the news so far, so a second question without a new save is answered
    // with no.
    EXPECT_FALSE(watch.saved()) << row.what << ": a save is seen once";

    // Other files of the folder, one whose name starts with the file's, are no save of it.
    std::ofstream(dir + "/sub/other.obj") << "v 0 0 0\n";
    // part.obj.bak begins with the whole name of the watched file, so a comparison of just the
    // first characters would take it for a save.
    std::ofstream(file + ".bak") << "v 0 0 0\n";
    // The watch does wake up, since something happened in the folder. It is saved() that tells
    // whose change it was.
    ASSERT_TRUE(news_soon(watch)) << row.what;
    EXPECT_FALSE(watch.saved()) << row.what << ": another file";

    // Saved as a new file renamed over the old one.
    std::ofstream(file + ".new") << "v 2 0 0\n";
    ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
    ASSERT_TRUE(news_soon(watch)) << row.what;
    EXPECT_TRUE(watch.saved()) << row.what << ": a save renamed into place";
  }
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

// ---- PNG files -----------------------------------------------------------------------------

class ViewerPng : public testing::Test {
protected:
  // Each test gets a folder of its own, so files() can be compared with the exact list of what the
  // test should leave.
  void SetUp() override {
    char name[] = "/tmp/ovra-png.XXXXXX";
    dir_ = mkdtemp(name);
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  // Lists the folder without its two standing entries. Temporary files left behind by a save would
  // show up here. A folder that cannot be opened gives an empty list.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    if (d)
      closedir(d);
    // readdir promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  static Image picture() {
    Image image{3, 2, {}, {}};
    // 3 x 2 pixels of three channels are 18 bytes, from 0 to 17 * 14 = 238. All differ, so swapped
    // rows or channels cannot go unnoticed.
    for (int i = 0; i < 18; ++i)
      image.rgb.push_back(static_cast<std::uint8_t>(i * 14));
    return image;
  }
  std::string dir_;
};

TEST_F(ViewerPng, WritesTheRowsFromTheTopAndReplacesAnOldFile) {
  const std::string path = dir_ + "/out.png";
  // Saves a smaller picture first, so the next save has an old file to replace.
  ASSERT_EQ(save_png(Image{1, 1, {9, 9, 9}, {}}, path), "");
  ASSERT_EQ(save_png(picture(), path), "");
  const testing_support::Image back = testing_support::load_png(path);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.rgb, picture().rgb);
  EXPECT_EQ(files(), std::vector<std::string>{"out.png"}) << "no temporary file is left";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Group and others may read the file. A temporary file from mkstemp is readable by its owner
  // alone, so renaming one into place without a change of mode would fail here. The test expects a
  // user mask that allows both.
  EXPECT_EQ(st.st_mode & 0044, 0044u) << "as readable as any file the user makes";
}

TEST_F(ViewerPng, FailuresSayWhyAndLeaveNothing) {
  EXPECT_EQ(save_png(picture(), dir_ + "/missing/out.png"), "No such file or directory");
  ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
  EXPECT_EQ(save_png(picture(), dir_ + "/folder"), "Is a directory");
  EXPECT_EQ(save_png(Image{}, dir_ + "/empty.png"), "no picture to write");
  // A picture of 2 x 2 needs 12 bytes and has three, so it counts as no picture and nothing is
  // read past them.
  EXPECT_EQ(save_png(Image{2, 2, {1, 2, 3}, {}}, dir_ + "/short.png"), "no picture to write");
  // The folder made by the test is all there is: neither the failed saves nor their temporary
  // files left anything.
  EXPECT_EQ(files(), std::vector<std::string>{"folder"});
}

TEST_F(ViewerPng, NumberedShotsTakeTheNextFreeNumberAndNeverReplace) {
  // Takes number 2 beforehand, so the first shot gets 1 and the second has to step over to 3.
  ASSERT_EQ(save_png(Image{1, 1, {1, 1, 1}, {}}, dir_ + "/cow-2.png"), "");
  std::string saved;
  ASSERT_EQ(save_png_numbered(picture(), dir_, "cow", saved), "");
  EXPECT_EQ(saved, dir_ + "/cow-1.png");
  ASSERT_EQ(save_png_numbered(picture(), dir_, "cow", saved), "");
  EXPECT_EQ(saved, dir_ + "/cow-3.png");
  // The picture saved first still has its one pixel, so the numbered shots did not write over it.
  EXPECT_EQ(testing_support::load_png(dir_ + "/cow-2.png").rgb, (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(files(), (std::vector<std::string>{"cow-1.png", "cow-2.png", "cow-3.png"}));
  // A missing folder is an error and not a number in use, so the search for a free one ends at
  // once.
  EXPECT_EQ(save_png_numbered(picture(), dir_ + "/missing", "cow", saved), "No such file or directory");
}

// ---- Messages --------------------------------------------------------------------------------

TEST(ViewerMessages, ControlCharactersAreEscapedAndEverythingElseKept) {
  // Line end, return and tab get their short escapes, other control bytes and 0x7f become \x and
  // two digits. Bytes above that pass, or UTF-8 names would be broken. A backslash is kept single,
  // so the text is meant for reading and cannot be turned back for certain. The 8 counts the zero
  // byte inside the string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.ply", "plain name.ply"},
      {"two\nlines.ply", "two\\nlines.ply"},
      {"back\rover", "back\\rover"},
      {"a\ttab", "a\\ttab"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"\xc3\xbc and \xc3\x9f", "\xc3\xbc and \xc3\x9f"}, // UTF-8 stays as it is
      {"C:\\models\\cow.obj", "C:\\models\\cow.obj"},
  };
  for (const auto& [given, shown] : cases)
    EXPECT_EQ(one_line(given), shown) << given;
}

} // namespace
