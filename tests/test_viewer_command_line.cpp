// The command line: every option in every form and place, read back exactly, help and version
// winning over the rest, bad lines said and pointed to help, the manual page agreeing with the
// help; and the program as it answers them: its output streams, exit statuses, the run that
// needs no display, and the messages it prints with their control characters escaped.
#include "canvas_test.h"
#include "command_line/options.h"
#include "headless_viewer.h"
#include "mesh_files.h"
#include "messages/report.h"
#include "scene/framing.h"
#include "scene/view_pose.h"
#include "sphere.h"
#include "viewer_meshes.h"
#include "window/key_bindings.h"
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// ==== The viewer's parts, called in this process ====

namespace unit {

using namespace ovra_view;
using testing_support::triangles;
using testing_support::unshared_cube;

namespace {

// ---- Command line --------------------------------------------------------------------------

CommandLine parse(std::vector<std::string> arguments) {
  // parse_command_line takes a whole argv whose first element is the program's name, so the name
  // is put in front and the tables below list only what a user types after it. The vector is taken
  // by value, so the insertion changes a copy and the row itself stays as written for the failure
  // messages.
  arguments.insert(arguments.begin(), "ovra-view");
  return parse_command_line(arguments);
}

// One accepted command line and the complete Options it must give. Fields a row does not mention
// are expected at their defaults, so an option that also disturbs some other field fails its row.
struct GoodLine {
  std::vector<std::string> arguments;
  Options expected;
};

// Each row is parsed and compared with Options built by hand, never with the result of another
// parse, so a mistake shared by two spellings of one option still shows.
TEST(ViewerCommandLine, EveryOptionInEveryFormAndPlace) {
  // Builds a row's expected result: the defaults, the file m.ply, then the row's own change. A row
  // therefore states only what differs from plain "m.ply".
  auto options = [](auto change) {
    Options o;
    o.file = "m.ply";
    change(o);
    // A single file is also the only operand, so rows that set just the file need not repeat it:
    // file "-m.ply" gives operands {"-m.ply"}. The row with three operands sets its own list,
    // which is kept. The row with only --files-from clears the file, and its operands stay empty.
    if (o.operands.empty() && !o.file.empty())
      o.operands = {o.file};
    return o;
  };
  // Axes count X, Y, Z as 0, 1, 2, so "--up=+Z" is axis 2 with sign 1, and "--up=Y" changes
  // nothing because it is the default. A size is accepted with either side at 1 or 8192, the two
  // ends of the range. After "--", even "--help" is a file name. A repeated --overlay replaces the
  // earlier one instead of adding to it: "info,name" followed by "name" leaves info off.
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
         // A colour for the mesh also sets the colored flag, which tells a given colour from the
         // default; the background rows further down expect no such flag.
         o.colored = true, o.color = {0.2f, 0.4f, 1};
       })},
      {{"--color", "#FF0033", "m.ply"}, options([](Options& o) {
         // Hex digits are read in pairs and divided by 255: FF gives 1, 00 gives 0, and 33 is 51,
         // so blue is 51/255.
         o.colored = true, o.color = {1, 0, 51 / 255.0f};
       })},
      {{"--background=#336699", "m.ply"}, options([](Options& o) {
         // 33, 66 and 99 in hex are 51, 102 and 153, which over 255 make 0.2, 0.4 and 0.6. The
         // comparison is exact, so the parser's arithmetic must round to the very floats written
         // here.
         o.background = {0.2f, 0.4f, 0.6f};
       })},
      {{"m.ply", "--background", "0,0,0.5"}, options([](Options& o) {
         o.background = {0, 0, 0.5f};
       })},
      {{"a.ply", "-v", "b.stl", "parts/"}, options([](Options& o) {
         // With several operands, file is the first of them and operands holds all of them in the
         // order given; the option standing between them is not counted as one.
         o.file = "a.ply", o.operands = {"a.ply", "b.stl", "parts/"}, o.verbose = true;
       })},
      {{"--files-from=-"}, options([](Options& o) { o.file = "", o.files_from = "-"; })},
      {{"a.ply", "--files-from", "list.txt"}, options([](Options& o) { o.file = "a.ply", o.files_from = "list.txt"; })},
      {{"--fill", "-o", "t.png", "m.ply"}, options([](Options& o) { o.fill = true, o.output = "t.png"; })},
      {{"--lod=off", "m.ply"}, options([](Options& o) { o.lod = false; })},
      {{"--lod", "150000", "m.ply"}, options([](Options& o) { o.lod_budget = 150000; })},
      {{"m.ply", "--lod=1"}, options([](Options& o) { o.lod_budget = 1; })},
      {{"--overlay=fps", "m.ply"}, options([](Options& o) { o.overlays.fps = true; })},
      {{"--overlay", "name,info,fps", "m.ply"},
       options([](Options& o) { o.overlays.name = o.overlays.info = o.overlays.fps = true; })},
      {{"--overlay=info,name", "--overlay=name", "m.ply"}, options([](Options& o) { o.overlays.name = true; })},
      {{"--camera=0,0,-1,0,0,1,0,0,1,0,0,0,0.5,0,-7.25,1", "m.ply"}, options([](Options& o) {
         // The sixteen numbers go column by column: three columns of a rotation, each closed by a
         // 0, then the shift 0.5, 0, -7.25 closed by a 1.
         o.has_camera = true, o.camera = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0.5f, 0, -7.25f, 1};
       })},
  };
  for (const GoodLine& row : table) {
    // The row's words joined again, so that a failed check names the command line it came from.
    std::string line;
    for (const std::string& a : row.arguments)
      line += a + " ";
    const CommandLine c = parse(row.arguments);
    // Fatal on purpose: after a refused line the options mean nothing, and the parser's own error
    // text is more use than a run of field mismatches.
    ASSERT_EQ(c.action, CommandLine::run) << line << ": " << c.error;
    const Options& got = c.options;
    const Options& want = row.expected;
    // The fields are compared one at a time so that a failure names the one that differs. A field
    // added to Options needs its own line here, or the rows that set it would pass without being
    // checked.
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
    // Floats are compared exactly, which works because -30 and 12.5 both have exact binary forms.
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
    EXPECT_EQ(got.overlays.name, want.overlays.name) << line;
    EXPECT_EQ(got.overlays.info, want.overlays.info) << line;
    EXPECT_EQ(got.overlays.fps, want.overlays.fps) << line;
  }
}

// A round trip: camera_option writes a view as command line words, and parsing those words must
// give the view back. The generator has a fixed seed, so a failure comes back on the next run with
// the same standard library.
TEST(ViewerCommandLine, TheCameraOptionReadsBackExactly) {
  // Views as a session leaves them: turned by arbitrary angles, moved, with all their rounding.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> angle(-180, 180), shift(-3, 3);
  for (int i = 0; i < 50; ++i) {
    Options o;
    // Only every third view has a turn, so the option is tried with and without one. The axis goes
    // round in threes and the sign in twos, so any six views in a row cover all six up directions:
    // view 0 is +X with a turn, view 1 is -Y without, view 2 is +Z without.
    o.turn_x = i % 3 == 0 ? angle(random) : 0;
    o.up_axis = i % 3;
    o.up_sign = i % 2 == 0 ? 1 : -1;
    const auto r = turn_matrix(angle(random), angle(random));
    // Starts at zero so that elements 3, 7 and 11, the bottom row under the rotation, stay 0
    // without being set below.
    Matrix view{};
    // The rotation is stored by rows and the view by columns, so the element at row 0, column 2
    // goes to index 4 * 2 + 0 = 8. Swapping the two would store the inverse rotation.
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column)
        view[static_cast<std::size_t>(4 * column + row)] =
            static_cast<float>(r[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]);
    // Elements 12 to 14 are the shift. Taking 6 from the last puts it between -9 and -3. Element
    // 15 has to be 1, since the parser refuses a camera ending in anything else, as the table of
    // bad lines shows.
    view[12] = shift(random), view[13] = shift(random), view[14] = shift(random) - 6, view[15] = 1;
    // The text is split at white space, much as a shell would split it, so no value that
    // camera_option writes may contain a blank or need quotes.
    std::istringstream words(camera_option(o, view));
    std::vector<std::string> arguments;
    for (std::string w; words >> w;)
      arguments.push_back(w);
    arguments.push_back("m.ply");
    const CommandLine c = parse(arguments);
    ASSERT_EQ(c.action, CommandLine::run) << c.error;
    EXPECT_TRUE(c.options.has_camera);
    // Holds only if the numbers are written with enough digits: nine significant ones tell any two
    // floats apart, while the usual six would lose the last bits of most angles drawn here.
    EXPECT_EQ(c.options.camera, view) << "every element back bit for bit";
    EXPECT_EQ(c.options.turn_x, o.turn_x);
    EXPECT_EQ(c.options.up_axis, o.up_axis);
    EXPECT_EQ(c.options.up_sign, o.up_sign);
  }
}

// Checks that the two win both before and after other operands. They do not win inside a group of
// letters with an unknown one: the next test has "-Vn" refused because of its n.
TEST(ViewerCommandLine, HelpAndVersionWinOverEverythingElse) {
  EXPECT_EQ(parse({"--help"}).action, CommandLine::help);
  EXPECT_EQ(parse({"-h", "a", "b"}).action, CommandLine::help);
  EXPECT_EQ(parse({"--version"}).action, CommandLine::version);
  EXPECT_EQ(parse({"x.ply", "-V"}).action, CommandLine::version);
}

// The text is checked whole, as the parser returns it. The name in front and the line pointing to
// help are added by the program, and the tests that run it check those.
TEST(ViewerCommandLine, BadLinesSayWhatIsWrong) {
  // Many rows stand just past a limit: a side of 0 or 9000, a number too big for its type, a value
  // with a sign, an exponent or capitals where plain digits or words are wanted. "-dash.ply"
  // without "--" before it is read as a group of letters, so the first one, d, is what gets named.
  // The last four cameras fail for different reasons: fifteen numbers instead of sixteen, a first
  // column of length 2 that no rotation has, and a last element of 0 or of 2.
  const std::vector<std::pair<std::vector<std::string>, std::string>> table = {
      {{}, "no FILE given"},
      {{"--record=t", "a.ply", "b.ply"}, "--record takes one FILE"},
      {{"--replay=t", "--files-from=list"}, "--replay takes one FILE"},
      {{"--files-from=", "m.ply"}, "option '--files-from' needs a file name, or - for the standard input"},
      {{"--fill", "m.ply"}, "--fill needs --output"},
      {{"--lod=0", "m.ply"}, "invalid level of detail '0': expected off, or a number of triangles from 1"},
      {{"--overlay=", "m.ply"}, "invalid overlay '': expected name, info or fps, comma-separated"},
      {{"--overlay=name,", "m.ply"}, "invalid overlay 'name,': expected name, info or fps, comma-separated"},
      {{"--overlay=Name", "m.ply"}, "invalid overlay 'Name': expected name, info or fps, comma-separated"},
      {{"--overlay=name info", "m.ply"}, "invalid overlay 'name info': expected name, info or fps, comma-separated"},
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
  // Neither check is fatal, so one run reports every row whose message has changed.
  for (const auto& [arguments, message] : table) {
    const CommandLine c = parse(arguments);
    EXPECT_EQ(c.action, CommandLine::usage_error) << message;
    EXPECT_EQ(c.error, message);
  }
}

// A parser that kept its place in the line from one call to the next would begin the second parse
// at the end of the first and find no file or options.
TEST(ViewerCommandLine, ParsingTwiceGivesTheSameResult) {
  // The video driver is chosen from a parse before main, and main parses again.
  const std::vector<std::string> line = {"ovra-view", "m.ply", "-s", "320x200", "--unlit"};
  const CommandLine first = parse_command_line(line);
  const CommandLine second = parse_command_line(line);
  EXPECT_EQ(second.action, CommandLine::run);
  EXPECT_EQ(second.options.file, first.options.file);
  EXPECT_EQ(second.options.width, 320);
  EXPECT_TRUE(second.options.unlit);
}

// Writing a picture and replaying a trace both do without a window. Recording still has one, since
// the session it records is the one the user drives there.
TEST(ViewerCommandLine, OnlyTheLiveWindowNeedsADisplay) {
  EXPECT_TRUE(parse({"m.ply"}).options.shows_window());
  EXPECT_FALSE(parse({"-o", "x.png", "m.ply"}).options.shows_window());
  EXPECT_FALSE(parse({"--replay=t", "m.ply"}).options.shows_window());
  EXPECT_TRUE(parse({"--record=t", "m.ply"}).options.shows_window());
}

// The manual page and --help say the same: every option and every control of the one is in
// the other.
std::string man_page_text() {
  // The path comes from the build. If the file cannot be opened the text is simply empty, which
  // the test below checks first so that it does not report every option as missing.
  std::ifstream in(OVRA_MAN_PAGE);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  // A font change in the page's source is three characters: a backslash, f and a letter. Taking
  // these out, and then turning each escaped dash into a plain one, makes "\fB\-\-size\fR" read
  // "--size", which a plain search can find.
  for (const char* font : {"\\fI", "\\fR", "\\fB"})
    for (std::size_t at; (at = text.find(font)) != std::string::npos;)
      text.erase(at, 3);
  // Ends because the replacement has no backslash in it, so each round leaves one escape fewer.
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;)
    text.replace(at, 2, "-");
  return text;
}

// Compares in both directions, since an option can be missing on either side. The controls are
// then compared by their full wording, and last the table in the README.
TEST(ViewerManual, AgreesWithHelpOnEveryOptionAndControl) {
  const std::string man = man_page_text();
  ASSERT_FALSE(man.empty()) << "cannot read " << OVRA_MAN_PAGE;
  std::istringstream help(help_text());
  int options = 0;
  for (std::string line; std::getline(help, line);) {
    // Option lines start with a dash within their first six columns; others continue a line.
    const std::size_t first = line.find_first_not_of(' ');
    // A line such as "  -o, --output=PICTURE" has its first dash in column 2 and the long name in
    // column 6, so it counts. Two dashes further to the right belong to a description and do not
    // make a line an option's.
    const std::size_t dashes = line.find("--");
    if (first == std::string::npos || first > 6 || line[first] != '-' || dashes == std::string::npos || dashes > 8)
      continue;
    // The name ends before "=" or a blank, so "--size=WxH" gives "--size". If neither follows,
    // find_first_of returns npos, the length comes out huge, and substr stops at the end of the
    // line.
    const std::string option = line.substr(dashes, line.find_first_of("= ", dashes) - dashes);
    EXPECT_NE(man.find(option), std::string::npos) << option << " is in --help but not in the manual page";
    ++options;
  }
  // Guards the loop itself: were the layout of the help to change, the loop could skip every line
  // and the test would still pass. An option added to the help changes this count and the page's
  // count below.
  EXPECT_EQ(options, 30);
  std::istringstream page(man);
  int man_options = 0;
  // An entry starts with a bold macro and a dash, and may give the short letter first. The long
  // name is then looked for on the same line, so an entry that starts with a short letter must
  // carry its long name there too.
  for (std::string line; std::getline(page, line);)
    if (line.rfind(".BR --", 0) == 0 || line.rfind(".B --", 0) == 0 || line.rfind(".BR -", 0) == 0) {
      const std::size_t dashes = line.find("--");
      // A quote ends the name as well, because macro arguments in the page can be quoted.
      const std::string option = line.substr(dashes, line.find_first_of("= \"", dashes) - dashes);
      EXPECT_NE(help_text().find(option), std::string::npos) << option << " is in the manual page but not in --help";
      ++man_options;
    }
  EXPECT_EQ(man_options, 30);
  std::istringstream controls(controls_text());
  std::string line;
  std::getline(controls, line); // the heading
  for (; std::getline(controls, line);) {
    // Each line is two blanks, the control, at least two blanks, then the action. Only a double
    // blank ends the control, so one made of several words stays whole. The search starts at 2 to
    // pass over the indent.
    const std::size_t gap = line.find("  ", 2);
    const std::string control = line.substr(2, gap - 2);
    const std::string action = line.substr(line.find_first_not_of(' ', gap));
    // The page must have the control alone on a bold line with the action on the very next line,
    // word for word. Breaking a long action over two lines in the page would fail here.
    EXPECT_NE(man.find(".B " + control + "\n" + action + "\n"), std::string::npos)
        << "the manual page lacks the control '" << control << "': " << action;
  }
  // Checks the bindings straight from their table too, so one that the controls text failed to
  // print would still be missed in the page.
  for (const Binding& binding : bindings())
    EXPECT_NE(man.find(std::string(".B ") + binding.input + "\n" + binding.action + "\n"), std::string::npos)
        << "the manual page lacks the binding '" << binding.input << "': " << binding.action;
  // README.md's controls table, between its markers, is the one the bindings make.
  std::ifstream readme_file(OVRA_README);
  std::stringstream readme;
  readme << readme_file.rdbuf();
  const std::string begin = "<!-- controls:begin -->\n", end = "<!-- controls:end -->";
  // The opening marker includes its line break and the closing one is found at its start, so what
  // lies between is exactly the table. With the markers at 100 and 500 and an opening one of 24
  // characters, the block starts at 124 and is 376 long.
  const std::size_t from = readme.str().find(begin), to = readme.str().find(end);
  // Fatal because the subtraction below is unsigned: with a marker missing or the two swapped, it
  // would wrap round to a meaningless length.
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to)
      << OVRA_README << " lacks the lines " << begin << " and " << end;
  EXPECT_EQ(readme.str().substr(from + begin.size(), to - from - begin.size()), controls_markdown())
      << "make the block between the markers this";
}

// ---- Messages --------------------------------------------------------------------------------

TEST(ViewerMessages, ControlCharactersAreEscapedAndEverythingElseKept) {
  // Line breaks and tabs get their short escapes, other control characters a two-digit hex one, so
  // a file name can neither split a message nor send the terminal a command such as clearing the
  // screen. The name with a NUL is given its length of 8, since a string made from the bare
  // literal would stop at "nul". Backslashes already present are not doubled, so a Windows path
  // reads as it was typed.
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
} // namespace unit

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

// ---- The command line, as the program answers it ------------------------------------------------

TEST(ViewerProgram, HelpAndVersionOnTheStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    const ProcessResult r = view({help});
    EXPECT_EQ(r.exit_status, 0);
    // rfind from position 0 can only match at the start, so this asks whether the text begins with
    // the usage line.
    EXPECT_EQ(r.out.rfind("Usage: ovra-view [OPTION]... FILE|DIR...\n", 0), 0u) << r.out;
    for (const char* part : {"--output=PICTURE", "--size=WxH", "--mode=MODE", "--unlit", "--turn=X,Y", "--record=TRACE",
                             "--replay=TRACE", "--verbose", "--version", "Controls:", "Ctrl+Z", "Exit status"})
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    EXPECT_EQ(r.err, "");
  }
  for (const char* version : {"--version", "-V"}) {
    const ProcessResult r = view({version});
    EXPECT_EQ(r.exit_status, 0);
    // The whole output is compared, so this line has to change along with the program's version
    // number.
    EXPECT_EQ(r.out, "ovra-view 1.0.0\n");
    EXPECT_EQ(r.err, "");
  }
}

// A bad line must give status 2, exactly two lines on the error stream and nothing on the output
// stream, so that a script reading the output never takes a complaint for a result.
TEST(ViewerProgram, UsageErrorsSayWhatAndPointToHelp) {
  const std::vector<std::vector<std::string>> table = {
      {},
      {"--record=session.trace", data + "pyramid.obj", data + "pyramid.off"},
      {"--replay=session.trace", data},
      {"--output=/nonexistent-folder/one.png", data + "pyramid.obj", data + "pyramid.off"},
      {"--fill", data + "pyramid.obj"},
      {"--size=0x480", data + "pyramid.obj"},
      {"--size=9000x10", data + "pyramid.obj"},
      {"--size=abc", data + "pyramid.obj"},
      {"--mode=solid", data + "pyramid.obj"},
      {"--turn=1", data + "pyramid.obj"},
      {"--frobnicate", data + "pyramid.obj"},
      {data + "pyramid.obj", "--output"},
      {"--up=W", data + "pyramid.obj"},
      {"--up=++Z", data + "pyramid.obj"},
      {"--view=side", data + "pyramid.obj"},
      {"--view=top", "--turn=1,2", data + "pyramid.obj"},
      {"--color=1,1", data + "pyramid.obj"},
      {"--color=1,1,2", data + "pyramid.obj"},
      {"--color=#12345", data + "pyramid.obj"},
      {"--background=#12345g", data + "pyramid.obj"},
      {"--background=red", data + "pyramid.obj"},
      {"--transparent", data + "pyramid.obj"},
      {"--edges=yes", data + "pyramid.obj"},
  };
  for (const auto& arguments : table) {
    const ProcessResult r = view(arguments);
    EXPECT_EQ(r.exit_status, 2);
    const std::size_t first_line = r.err.find('\n');
    EXPECT_EQ(r.err.rfind("ovra-view: ", 0), 0u) << r.err;
    // All that follows the first line break must be the hint, which also proves the complaint
    // takes a single line. With no line break at all, npos + 1 is 0, the whole text is compared,
    // and the check fails as it should.
    EXPECT_EQ(r.err.substr(first_line + 1), "Try 'ovra-view --help' for more information.\n") << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(ViewerProgram, SizesOptionOrderAndAFileNamedLikeAnOption) {
  Scratch scratch;
  // A link gives the pyramid a file name that looks like an option without a second copy of the
  // mesh.
  ASSERT_EQ(symlink((data + "pyramid.obj").c_str(), (scratch / "--help").c_str()), 0);
  const std::vector<std::vector<std::string>> table = {
      {"-s", "320x200", data + "pyramid.obj"},
      {data + "pyramid.obj", "--size", "320x200"},
      {"--size=320x200", "--", scratch / "--help"},
  };
  for (const auto& arguments : table) {
    const Image picture = render(scratch, arguments);
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 200);
    expect_framed(picture, arguments.back());
  }
  // The smallest picture allowed, and next one with a side at the largest allowed: both ends must
  // be drawn as well as accepted.
  EXPECT_EQ(render(scratch, {"-s", "1x1", data + "pyramid.obj"}).width, 1);
  const Image tall = render(scratch, {"-s", "7x8192", data + "pyramid.obj"});
  EXPECT_EQ(tall.height, 8192);
}

TEST(ViewerProgram, TurnIsTheLeftDragsTurn) {
  Scratch scratch;
  const Image front = render(scratch, {data + "pyramid.obj"}, "front.png");
  const Image turned = render(scratch, {data + "pyramid.obj", "--turn=-30,60"}, "turned.png");
  EXPECT_NE(front.rgb, turned.rgb);
  expect_framed(turned, "turned");
  // A flat square turned half round the vertical axis shows its back: the red half, bottom
  // left from the front, is bottom right from behind (and the back faces are drawn too).
  const Image back = render(scratch, {data + "two_colours.ply", "--unlit", "--turn=0,180"}, "back.png");
  // The box is found by the pixels that are not black, so it relies on a black background. Samples
  // are taken 5 pixels inside its corners, clear of the square's edge, and --unlit keeps shading
  // from changing the pure red and blue. Rows count downwards, so y1 is the bottom.
  const Image::Box box = back.bounding_box_not_black();
  const std::uint8_t* red = back.at(box.x1 - 5, box.y1 - 5);
  const std::uint8_t* blue = back.at(box.x0 + 5, box.y0 + 5);
  EXPECT_EQ((std::vector<int>{red[0], red[1], red[2]}), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ((std::vector<int>{blue[0], blue[1], blue[2]}), (std::vector<int>{0, 0, 255}));
  // Turned down by 90 degrees about the horizontal axis, it is seen edge on: almost nothing.
  const Image edge_on = render(scratch, {data + "two_colours.ply", "--turn=90,0"}, "edge.png");
  // Fewer than 1,280 pixels, as many as two rows of 640, allows for a thin line where the square
  // is seen from its edge.
  EXPECT_LT(edge_on.count_not_black(), 2 * 640);
}

// Counts are fixed by the mesh and are checked in full, thousands separators included. Times and
// memory differ from run to run, so only the words around them are looked for.
TEST(ViewerProgram, VerboseReportsCountsAndTimes) {
  Scratch scratch;
  const ProcessResult r = view({"-v", models + "PLY/Wuson.ply", "-o", scratch / "out.png"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.err.find("11,184 vertices, 3,732 triangles"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("left out 0 faces"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Wuson.ply: memory: needs about "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" available\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("reading "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", upload "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", first frame "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// A window on a big file runs with huge pages for its memory (drags over big meshes are drawn
// faster), unless GLIBC_TUNABLES names the tunable already; a run without a window does not.
TEST(ViewerProgram, AWindowOnABigFileRunsWithHugePagesUnlessTheTunableIsGiven) {
  Scratch scratch;
  const std::string big = models + "PLY/pond.0.ply"; // 2.2 MB
  const std::string small = data + "pyramid.obj";
  const std::string huge_on = "huge pages for the viewer's memory: on\n";
  const std::string huge_off = "huge pages for the viewer's memory: off\n";
  // Runs with DISPLAY removed and returns whether the viewer reported huge pages as on. One of the
  // two reports must be there, so false means the viewer said "off" and not that it said nothing.
  auto headless = [&](const std::string& file, const std::string& tunables) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY"};
    if (!tunables.empty())
      argv.push_back("GLIBC_TUNABLES=" + tunables);
    argv.insert(argv.end(), {OVRA_VIEWER_PATH, "--verbose", file, "--output=" + (scratch / "out.png")});
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const bool on = r.err.find(huge_on) != std::string::npos;
    EXPECT_TRUE(on || r.err.find(huge_off) != std::string::npos) << r.err;
    return on;
  };
  EXPECT_FALSE(headless(big, "")) << "a PNG of a big file";
  // The tunable is honoured without a window too; what such a run does not do is ask for it by
  // itself.
  EXPECT_TRUE(headless(big, "glibc.malloc.hugetlb=1")) << "as the tunable asks";
  // The same question for a live window. The error stream is read only after the window has closed
  // and the program has ended, so the report cannot be missed by looking too early.
  auto windowed = [&](const std::string& file, const std::string& tunables) {
    std::vector<std::string> launcher = {"env"};
    if (!tunables.empty())
      launcher.push_back("GLIBC_TUNABLES=" + tunables);
    WindowedProgram viewer(OVRA_VIEWER_PATH, {"--verbose", file}, launcher);
    EXPECT_TRUE(viewer.wait_for_first_picture());
    EXPECT_TRUE(viewer.close_and_wait(30));
    const std::string err = viewer.err();
    const bool on = err.find(huge_on) != std::string::npos;
    EXPECT_TRUE(on || err.find(huge_off) != std::string::npos) << err;
    return on;
  };
  // The C library reads its tunables as a program starts, so the viewer can turn this one on only
  // by starting itself again with the variable set.
  EXPECT_TRUE(windowed(big, ""));
  EXPECT_TRUE(windowed(big, "glibc.malloc.check=0")) << "other tunables are kept beside the one added";
  EXPECT_FALSE(windowed(big, "glibc.malloc.hugetlb=0"));
  // Tunables are separated by colons, so the whole list has to be searched: a look at its first
  // entry alone would miss the user's 0 and override it.
  EXPECT_FALSE(windowed(big, "glibc.malloc.check=0:glibc.malloc.hugetlb=0")) << "named after another";
  EXPECT_FALSE(windowed(small, "")) << "a small file is not worth starting again for";
}

// Kills and reaps what children this process has (the processes in /proc whose parent it is).
void end_children_of_this_process() {
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Many entries of /proc are not processes and have no such file to read a line from; a process
    // may also end during the walk. Both are passed over.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
      continue;
    // The line reads: number, name in parentheses, state, parent. The name may itself hold blanks
    // and parentheses, so reading starts after the last closing one: "12 (a) b) S 77" gives state
    // S and parent 77.
    std::istringstream after_name(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    after_name >> state >> parent;
    if (parent == getpid())
      kill(static_cast<pid_t>(std::stol(entry.path().filename().string())), SIGKILL);
  }
  // Waits for any child, one at a time, until waitpid fails because none is left. SIGKILL cannot
  // be caught or ignored, so the children killed above do end.
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

// A run without a window ends before its memory is freed, which a process sharing that memory
// holds meanwhile; the reading process ends so too. Both helpers end soon after, whatever the
// run's status: none stays behind holding a mesh's memory. The test takes the orphans in.
TEST(ViewerProgram, ARunWithoutAWindowLeavesNoProcessBehind) {
  // Makes this process the new parent of any descendant whose own parent has ended. Without it
  // orphans would go to another process, waitpid here would never see them, and the test would
  // pass whatever was left behind.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Scratch scratch;
  struct Run {
    std::vector<std::string> arguments;
    int status;
  };
  // Covers a small mesh, a larger one with the verbose report, a file that does not exist, and
  // several files drawn into a folder. The failing run matters as much as the others, since it
  // leaves by another path.
  const std::vector<Run> table = {
      {{data + "pyramid.obj", "-o", scratch / "out.png"}, 0},
      {{models + "PLY/Wuson.ply", "--verbose", "-o", scratch / "wuson.png"}, 0},
      {{scratch / "missing.ply", "-o", scratch / "none.png"}, 2},
      {{data + "pyramid.obj", models + "PLY/Wuson.ply", "--output=" + scratch / "batch/"}, 0},
  };
  for (const Run& run : table) {
    std::vector<std::string> argv = {OVRA_VIEWER_PATH};
    argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.exit_status, run.status) << r.err;
    // Every orphan is reaped within the deadline: then this process has no child left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool none_left = false;
    while (!none_left && std::chrono::steady_clock::now() < deadline) {
      // Does not block, and has three answers: a process number means one orphan was reaped and
      // the loop asks again at once; 0 means children exist but none has ended, so it sleeps a
      // little; -1 with ECHILD means none is left, which is what the test waits for.
      const pid_t pid = waitpid(-1, nullptr, WNOHANG);
      none_left = pid < 0 && errno == ECHILD;
      if (pid == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(none_left) << run.arguments.front();
    // Clears away what outlived the deadline, or the next run would be blamed for this one's
    // processes.
    if (!none_left)
      end_children_of_this_process();
  }
  // Undone so that later tests in the same process do not take in orphans they know nothing about.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ViewerProgram, OutputNeverMapsAWindowEvenWithADisplay) {
  // A size no other test uses, so any window of it is this run's.
  Scratch scratch;
  const std::vector<std::string> line = {OVRA_VIEWER_PATH,   data + "pyramid.obj", "-s", "333x222", "-o",
                                         scratch / "out.png"};
  int windows_seen = 0;
  // The viewer is started directly, with DISPLAY left as it is, so it could open a window if it
  // tried. The number of windows seen in that size comes back through the last argument.
  const ProcessResult r = run_watching_for_windows(line, 333, 222, windows_seen);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(windows_seen, 0);
  EXPECT_EQ(load_png(scratch / "out.png").width, 333);
}

// A window with no display to show it on: the viewer says so, and how to render a picture
// instead, rather than the canvas library's "Couldn't initialize SDL: x11 not available" (which
// the library's own programs keep: test_fatal_setup, test_demo_e2e).
TEST(ViewerProgram, ALiveWindowWithoutADisplaySaysSoAndHowToRenderAPicture) {
  struct NoDisplay {
    std::vector<std::string> environment; // before the viewer's path, for env
    std::string why;
  };
  // An empty DISPLAY must read the same as one that is not set. The third row names a display that
  // no server is expected to answer for, so the failure comes from opening it and the message
  // gives its name.
  const std::vector<NoDisplay> table = {
      {{"-u", "DISPLAY"}, "DISPLAY is not set"},
      {{"DISPLAY="}, "DISPLAY is not set"},
      {{"DISPLAY=:1999"}, "cannot open display :1999"},
  };
  for (const NoDisplay& row : table) {
    // Removes the other ways SDL could find a screen or be told which driver to use, leaving
    // DISPLAY alone to decide. The -u options come first because env takes its options before any
    // NAME=value, and a row may add either.
    std::vector<std::string> line = {"env", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER"};
    line.insert(line.end(), row.environment.begin(), row.environment.end());
    line.insert(line.end(), {OVRA_VIEWER_PATH, data + "pyramid.obj"});
    const ProcessResult r = run_process(line);
    // Status 1, where a bad command line gives 2: this line was well formed and the surroundings
    // failed it.
    EXPECT_EQ(r.exit_status, 1) << row.why;
    EXPECT_EQ(r.err, "ovra-view: no display found (" + row.why +
                         "), so no window can open; to render a picture instead, give --output=PICTURE.png\n");
    EXPECT_EQ(r.out, "");
  }
}

} // namespace
} // namespace headless
