/*
 * Turns the argument strings into an Options value and an action, and writes the texts that go the
 * other way: the help, a mode's name, and the options that bring back a view. parse_command_line
 * runs getopt_long over copies of the strings and hands each code to apply_option, which tries the
 * switches, then the look options, then its own cases. Value parsers answer true or false, their
 * callers word the message, and the first error ends the parse. Rules that span several options
 * wait until the last option is read, so the order on the command line does not matter to them.
 * getopt's globals (optind, optopt, optarg) are shared state, and the error helpers must read them
 * before the next call changes them.
 */
#include "command_line/options.h"

#include "output/png_file.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace ovra_view {

// Also stands in for the program's own argument when the argument list is empty, and opens the
// usage line of the help.
const char* const program_name = "ovra-view";
const char* const program_version = "1.0.0";

namespace {

// parse_side takes at most four digits, so a bound above 9999 needs its length check changed too.
// The size error and the help spell the number out as well.
constexpr int max_side = 8192;

// Codes for options with no single-letter form. They start at 256, past the value of any letter,
// so that one switch can handle both kinds without a clash.
enum LongOnly {
  opt_unlit = 256,
  opt_turn,
  opt_record,
  opt_replay,
  opt_up,
  opt_view,
  opt_color,
  opt_background,
  opt_camera,
  opt_transparent,
  opt_edges,
  opt_watch,
  opt_files_from,
  opt_fill,
  opt_lod,
  opt_jobs,
  opt_overlay,
  opt_antialias,
  opt_shading,
  opt_threads,
  opt_no_textures,
  opt_opacity,
  opt_grid,
  opt_axes
};

// The third field is null throughout, so getopt_long returns the fourth as its code; a row with a
// letter there shares its case with the short option. The row of nulls ends the table for
// getopt_long and for is_long_option_code. getopt_long also takes unambiguous beginnings of names,
// so a new row can make a shortening that used to work ambiguous.
const option long_options[] = {{"output", required_argument, nullptr, 'o'},
                               {"size", required_argument, nullptr, 's'},
                               {"mode", required_argument, nullptr, 'm'},
                               {"unlit", no_argument, nullptr, opt_unlit},
                               {"turn", required_argument, nullptr, opt_turn},
                               {"record", required_argument, nullptr, opt_record},
                               {"replay", required_argument, nullptr, opt_replay},
                               {"verbose", no_argument, nullptr, 'v'},
                               {"up", required_argument, nullptr, opt_up},
                               {"view", required_argument, nullptr, opt_view},
                               {"color", required_argument, nullptr, opt_color},
                               {"background", required_argument, nullptr, opt_background},
                               {"camera", required_argument, nullptr, opt_camera},
                               {"transparent", no_argument, nullptr, opt_transparent},
                               {"edges", no_argument, nullptr, opt_edges},
                               {"watch", no_argument, nullptr, opt_watch},
                               {"files-from", required_argument, nullptr, opt_files_from},
                               {"fill", no_argument, nullptr, opt_fill},
                               {"lod", required_argument, nullptr, opt_lod},
                               {"jobs", required_argument, nullptr, opt_jobs},
                               {"overlay", required_argument, nullptr, opt_overlay},
                               {"antialias", required_argument, nullptr, opt_antialias},
                               {"shading", required_argument, nullptr, opt_shading},
                               {"threads", required_argument, nullptr, opt_threads},
                               {"no-textures", no_argument, nullptr, opt_no_textures},
                               {"opacity", required_argument, nullptr, opt_opacity},
                               {"grid", no_argument, nullptr, opt_grid},
                               {"axes", no_argument, nullptr, opt_axes},
                               {"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, 'V'},
                               {nullptr, 0, nullptr, 0}};

// A side of at most four digits from 1 to 8192; no sign, no spaces.
bool parse_side(const std::string& text, int& side) {
  // The length check comes before the conversion and keeps it well inside an int. Leading zeros
  // count as digits: 0640 is 640, but 00640 is refused.
  if (text.empty() || text.size() > 4)
    return false;
  for (char c : text)
    if (c < '0' || c > '9')
      return false;
  // Stored before the range is checked, so a refused 9000 is left in `side`. The command line's
  // caller never sees it, since an error is returned with fresh options.
  side = std::atoi(text.c_str());
  return side >= 1 && side <= max_side;
}

// --lod's value: "off", or a budget of at least one primitive, in digits only.
bool parse_lod(const std::string& text, Options& options) {
  // The budget is left as it was; `lod` alone says that none is wanted. A number in a later --lod
  // turns it on again.
  if (text == "off") {
    options.lod = false;
    return true;
  }
  // Twelve digits at most keep std::stoull from throwing for a number out of range, and the digits
  // test keeps it from throwing on words or wrapping a negative number round to a huge one.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const std::size_t budget = std::stoull(text);
  // Zero can still arrive here, as 0 or 000, since the test above looks at the characters only.
  if (budget == 0)
    return false;
  options.lod = true;
  options.lod_budget = budget;
  return true;
}

// --antialias's value: "off", or samples a pixel from 1 (none smoothed) to 16, in digits only.
bool parse_antialias(const std::string& text, int& samples) {
  // Off is kept as 0 samples, a value that cannot be typed as a number: 0 fails the range test
  // below.
  if (text == "off") {
    samples = 0;
    return true;
  }
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  samples = std::atoi(text.c_str());
  return samples >= 1 && samples <= 16;
}

// --opacity's value: a number from 0 to 1, written whole (no trailing characters).
bool parse_opacity(const std::string& text, float& opacity) {
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  // The range is written as a negated test so that NaN, which strtof reads from "nan", is refused:
  // every comparison with it is false. The end pointer refuses 0.5x, where strtof stops at the x.
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0 && value <= 1))
    return false;
  opacity = value;
  return true;
}

// Splits at the first lower-case x: 640x480 gives 640 and 480. In 1x2x3 the second side is "2x3",
// which parse_side refuses for its x.
bool parse_size(const std::string& text, int& width, int& height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos)
    return false;
  return parse_side(text.substr(0, x), width) && parse_side(text.substr(x + 1), height);
}

// The strict number reader under the turn, colour and camera parsers: the whole text must be one
// number, and `value` is written only on success.
bool parse_finite(const std::string& text, float& value) {
  // strtod skips leading spaces by itself, so without this test "30, 45" would pass as a turn.
  if (text.empty() || text.front() == ' ')
    return false;
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  const double d = std::strtod(text.c_str(), &end);
  // Three different refusals: 12abc stops at the a, 1e999 overflows and sets ERANGE, and inf or
  // nan are read by strtod without an error but are not finite.
  if (*end != '\0' || errno == ERANGE || !std::isfinite(d))
    return false;
  value = static_cast<float>(d);
  return true;
}

// 30,-45 gives x 30 and y -45. Exactly two numbers are taken: in 1,2,3 the second part is "2,3",
// where parse_finite stops at the comma.
bool parse_turn(const std::string& text, float& x, float& y) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos)
    return false;
  return parse_finite(text.substr(0, comma), x) && parse_finite(text.substr(comma + 1), y);
}

// Compares with mode_name's own strings, so the names read and the names given out cannot drift
// apart. The automatic mode is not in the list and so cannot be asked for by name.
bool parse_mode(const std::string& text, ViewMode& mode) {
  for (ViewMode m : {ViewMode::triangles, ViewMode::hidden_line, ViewMode::points, ViewMode::lines})
    if (text == mode_name(m)) {
      mode = m;
      return true;
    }
  return false;
}

// [+-]X, Y or Z, in either case; no sign means +.
bool parse_up(const std::string& text, int& axis, int& sign) {
  std::string t = text;
  sign = 1;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    sign = t[0] == '-' ? -1 : 1;
    t = t.substr(1);
  }
  // One letter must be left once the sign is off: a bare + leaves none and ++Y leaves two, and
  // both are refused.
  if (t.size() != 1)
    return false;
  // Setting this bit turns an ASCII capital into its small letter: X, 0x58, becomes x, 0x78. So -Z
  // ends as sign -1 and axis 'z' - 'x', which is 2.
  const char c = static_cast<char>(t[0] | 0x20);
  if (c < 'x' || c > 'z')
    return false;
  axis = c - 'x';
  return true;
}

// Since auto is a name like the others, a later --shading=auto undoes an earlier flat or smooth.
bool parse_shading(const std::string& text, Shading& shading) {
  const struct {
    const char* name;
    Shading shading;
  } names[] = {{"auto", Shading::automatic}, {"flat", Shading::flat}, {"smooth", Shading::smooth}};
  for (const auto& n : names)
    if (text == n.name) {
      shading = n.shading;
      return true;
    }
  return false;
}

// Only checks the name; apply_option stores the text itself. A view added here has to be added to
// the error message and the help too.
bool parse_view(const std::string& text) {
  for (const char* name : {"front", "back", "left", "right", "top", "bottom", "iso"})
    if (text == name)
      return true;
  return false;
}

// The digit's value, or -1 for any other character. F becomes f with the bit set, then 5 + 10 =
// 15.
int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// R,G,B with each channel from 0 to 1, or #RRGGBB.
bool parse_colour(const std::string& text, std::array<float, 3>& colour) {
  // Only a # with exactly six characters after it is read as hexadecimal. A shorter form such as
  // #fff falls through to the comma form, which refuses it for want of a comma.
  if (text.size() == 7 && text[0] == '#') {
    for (int k = 0; k < 3; ++k) {
      const int high = hex_digit(text[1 + 2 * k]), low = hex_digit(text[2 + 2 * k]);
      if (high < 0 || low < 0)
        return false;
      // Dividing by 255 makes ff exactly 1. For #333333 each channel is 16 * 3 + 3 = 51, and 51 /
      // 255 is 0.2.
      colour[k] = static_cast<float>(16 * high + low) / 255.0f;
    }
    return true;
  }
  // Read into a local first, so that a bad second or third channel leaves `colour` as it was.
  std::array<float, 3> parsed{};
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    // The last channel runs to the end of the text, so a fourth number ends up inside the third
    // piece and parse_finite refuses it.
    const std::size_t comma = k < 2 ? text.find(',', start) : text.size();
    if (comma == std::string::npos ||
        !parse_finite(text.substr(start, comma - start), parsed[static_cast<std::size_t>(k)]) ||
        parsed[static_cast<std::size_t>(k)] < 0 || parsed[static_cast<std::size_t>(k)] > 1)
      return false;
    start = comma + 1;
  }
  colour = parsed;
  return true;
}

// Sixteen finite numbers, comma-separated, that make a rigid view: the upper 3 x 3 a rotation
// (within a rounding's reach), the last row 0, 0, 0, 1. The view is reached through the canvas's
// own turns, which can only make rigid changes.
bool parse_camera(const std::string& text, std::array<float, 16>& m) {
  std::size_t start = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    const std::size_t comma = k < 15 ? text.find(',', start) : text.size();
    if (comma == std::string::npos || !parse_finite(text.substr(start, comma - start), m[k]))
      return false;
    start = comma + 1;
  }
  // The matrix is stored by columns, so its last row is at 3, 7, 11 and 15, and the shift at 12 to
  // 14 may be any finite numbers. The comparison is exact because a 0 or 1 comes back from its
  // printed form unchanged.
  if (m[3] != 0 || m[7] != 0 || m[11] != 0 || m[15] != 1)
    return false;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      // The dot product of columns a and b: near 1 for a column with itself, near 0 for two
      // different ones. A column scaled by 1.001 gives 1.002001, off by about 0.002, and is
      // refused.
      double dot = 0;
      for (int r = 0; r < 3; ++r)
        dot += static_cast<double>(m[static_cast<std::size_t>(4 * a + r)]) * m[static_cast<std::size_t>(4 * b + r)];
      if (std::fabs(dot - (a == b ? 1 : 0)) > 1e-4)
        return false;
    }
  return true;
}

// Starts from a fresh CommandLine, so options applied before the error are dropped and the result
// carries only the action and the message.
CommandLine usage_error(std::string message) {
  CommandLine result;
  result.action = CommandLine::usage_error;
  result.error = std::move(message);
  return result;
}

// --jobs's value, and --threads's: a number of processes or threads from 1 to 256, in digits only.
bool parse_jobs(const std::string& text, int& jobs) {
  // Three digits at most, so 999 is the largest number converted. The result goes through a local,
  // and a refused value leaves `jobs` unchanged.
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int number = std::atoi(text.c_str());
  if (number < 1 || number > 256)
    return false;
  jobs = number;
  return true;
}

// --overlay's value: one or more of name, info and fps, comma-separated.
bool parse_overlays(const std::string& text, OverlayChoice& overlays) {
  // Collected apart and assigned whole at the end: a second --overlay replaces the first one's
  // choice rather than adding to it, and a bad word changes nothing.
  OverlayChoice chosen;
  std::size_t start = 0;
  for (;;) {
    // For name,fps the comma is at 4, so the first word is name and the next starts at 5 and runs
    // to the end. An empty word, from an empty value or a trailing comma, matches no name and is
    // refused.
    const std::size_t comma = text.find(',', start);
    const std::string word = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (word == "name")
      chosen.name = true;
    else if (word == "info")
      chosen.info = true;
    else if (word == "fps")
      chosen.fps = true;
    else
      return false;
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  overlays = chosen;
  return true;
}

// Sets what an option without a value stands for; false for an option that takes one.
bool apply_switch(int code, Options& options) {
  // The result says whether the code was handled here, which is how apply_option knows to look
  // further. No option sets these fields back, so giving a switch twice is the same as giving it
  // once.
  switch (code) {
  case opt_unlit: options.unlit = true; return true;
  case 'v': options.verbose = true; return true;
  case opt_transparent: options.transparent = true; return true;
  case opt_edges: options.edges = true; return true;
  case opt_watch: options.watch = true; return true;
  case opt_fill: options.fill = true; return true;
  case opt_no_textures: options.textures = false; return true;
  case opt_grid: options.grid = true; return true;
  case opt_axes: options.axes = true; return true;
  default: return false;
  }
}

// Applies one of the options of how the mesh looks (--mode, --shading, --color, --background,
// --antialias, --overlay); false, with `error` untouched, for any other option.
bool apply_look_option(int code, const std::string& value, Options& options, std::string& error) {
  // A refused value still returns true, with `error` set: the code was recognised. Returning false
  // would send it on to apply_option's own switch, where it would pass without a message.
  switch (code) {
  case 'm':
    if (!parse_mode(value, options.mode))
      error = "invalid mode '" + value + "': expected triangles, hidden-line, points or lines";
    return true;
  case opt_shading:
    if (!parse_shading(value, options.shading))
      error = "invalid shading '" + value + "': expected auto, flat or smooth";
    return true;
  case opt_overlay:
    if (!parse_overlays(value, options.overlays))
      error = "invalid overlay '" + value + "': expected name, info or fps, comma-separated";
    return true;
  case opt_antialias:
    if (!parse_antialias(value, options.antialias))
      error = "invalid anti-aliasing '" + value + "': expected off, or samples a pixel from 1 to 16";
    return true;
  case opt_opacity:
    if (!parse_opacity(value, options.opacity))
      error = "invalid opacity '" + value + "': expected a number from 0 to 1";
    return true;
  case opt_color:
  case opt_background:
    // Both options share one parser and one message; only the field written differs.
    if (!parse_colour(value, code == opt_color ? options.color : options.background))
      error = "invalid colour '" + value + "': expected R,G,B from 0 to 1, or #RRGGBB";
    // Only --color marks the mesh as coloured, and the `||` keeps that mark when --background
    // comes after it.
    options.colored = options.colored || code == opt_color;
    return true;
  default: return false;
  }
}

// Applies one parsed option; returns an error message, or nothing when the value is good.
std::string apply_option(int code, const std::string& value, Options& options) {
  std::string error;
  // When either helper takes the code its message is the answer, empty for a good value. The order
  // matters: the look options are tried only for codes that are not switches.
  if (apply_switch(code, options) || apply_look_option(code, value, options, error))
    return error;
  switch (code) {
  // Stored unchecked: whether the name is acceptable also depends on --transparent, which may come
  // later, so output_name_error judges it after the loop.
  case 'o': options.output = value; break;
  case 's':
    if (!parse_size(value, options.width, options.height))
      return "invalid size '" + value + "': expected WxH, each side from 1 to 8192";
    break;
  case opt_turn:
    if (!parse_turn(value, options.turn_x, options.turn_y))
      return "invalid turn '" + value + "': expected X,Y in degrees";
    break;
  case opt_record: options.record = value; break;
  case opt_replay: options.replay = value; break;
  case opt_up:
    if (!parse_up(value, options.up_axis, options.up_sign))
      return "invalid up axis '" + value + "': expected +X, -X, +Y, -Y, +Z or -Z";
    // Kept apart because the axis and sign alone cannot tell an axis that was asked for from a
    // default that happens to be the same.
    options.up_given = true;
    break;
  case opt_view:
    if (!parse_view(value))
      return "invalid view '" + value + "': expected front, back, left, right, top, bottom or iso";
    options.view = value;
    break;
  case opt_lod:
    if (!parse_lod(value, options))
      return "invalid level of detail '" + value + "': expected off, or a number of triangles from 1";
    break;
  case opt_jobs:
    if (!parse_jobs(value, options.jobs))
      return "invalid number of jobs '" + value + "': expected 1 to 256";
    break;
  case opt_threads:
    if (!parse_jobs(value, options.threads))
      return "invalid number of threads '" + value + "': expected 1 to 256";
    break;
  case opt_files_from:
    // Refused because an empty files_from means elsewhere that the option was not given:
    // combination_error would then ask for a FILE.
    if (value.empty())
      return "option '--files-from' needs a file name, or - for the standard input";
    options.files_from = value;
    break;
  case opt_camera:
    // The matrix is filled in place as it is read, so has_camera must be set only after the whole
    // of it has passed.
    if (!parse_camera(value, options.camera))
      return "invalid camera '" + value + "': expected the sixteen numbers of a view, as the C key prints them";
    options.has_camera = true;
    break;
  // A code with no case ends here without an error, so a row added to long_options without a case
  // to match would be accepted and do nothing.
  default: break;
  }
  return {};
}

// The argument getopt_long has just refused, without any "=value".
std::string last_argument(const std::vector<char*>& argv) {
  // getopt_long has already stepped past a long option it refuses, or a last argument that lacks
  // its value, so the text is one before optind. Cutting at the = leaves the option as typed.
  const std::string text = argv[static_cast<std::size_t>(optind - 1)];
  return text.substr(0, text.find('='));
}

// The table's letters count as well. After a '?', a code found here means a long option given a
// value it does not take, since a known letter is not refused that way.
bool is_long_option_code(int code) {
  for (const option* o = long_options; o->name != nullptr; ++o)
    if (o->val == code)
      return true;
  return false;
}

// What was wrong with the option getopt_long refused with '?'. `before` is optind as it was
// before the call: getopt_long leaves optind on an argument of single-letter options until
// its last letter is taken, so the argument refused is the one at optind when optind has not
// moved, and the one before it when it has.
std::string refusal(const std::vector<char*>& argv, int before) {
  // A long option given a value it does not take has its own code; an unknown one, 0.
  const bool long_option = optopt == 0 || is_long_option_code(optopt);
  // With --edges=1 optopt holds the code of --edges, and the message says it takes no value; with
  // --foo=1 it is 0, and --foo is unrecognized.
  if (long_option)
    return (optopt != 0 ? "option '" + last_argument(argv) + "' takes no value"
                        : "unrecognized option '" + last_argument(argv) + "'");
  const std::string letter = std::string("-") + static_cast<char>(optopt);
  // Take x as an unknown letter in the first argument. In -xv letters remain, optind stays at 1
  // and the argument is at optind; in -vx the x is the last letter, optind has moved to 2 and the
  // argument is one before.
  const std::string text = argv[static_cast<std::size_t>(optind == before ? optind : optind - 1)];
  // A letter alone needs no context; one out of a group is shown with the group, as '-x' in '-vx'.
  if (text == letter)
    return "unrecognized option '" + letter + "'";
  return "unrecognized option '" + letter + "' in '" + text + "'";
}

} // namespace

// parse_mode matches against these strings, so changing one changes what --mode accepts; the mode
// error and the help repeat them by hand.
const char* mode_name(ViewMode mode) {
  switch (mode) {
  case ViewMode::triangles: return "triangles";
  case ViewMode::hidden_line: return "hidden-line";
  case ViewMode::points: return "points";
  case ViewMode::lines: return "lines";
  // Leaves the switch for the return below it, which also gives a value outside the enumeration a
  // name.
  case ViewMode::automatic: break;
  }
  return "automatic";
}

namespace {

// getopt_long's argv: it permutes the array it is given, so it works on copies of the strings.
struct ArgumentCopies {
  // All the strings must be in place before their pointers are taken, since a later push_back
  // could move them. The pointers lead into this object's own strings, so a copy of the object
  // would still point at the first one's.
  explicit ArgumentCopies(const std::vector<std::string>& arguments) : strings(arguments) {
    // getopt_long starts reading at index 1, so there has to be an entry at 0 even when no
    // arguments came.
    if (strings.empty())
      strings.push_back(program_name);
    for (std::string& a : strings)
      argv.push_back(a.data());
    // C's argv ends with a null pointer. argc counts the strings and so leaves it out.
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }

  std::vector<std::string> strings;
  std::vector<char*> argv;
};

// Why the options, each good alone, do not go together, or nothing.
std::string combination_error(const Options& options) {
  // The checks run in order and the first that applies gives the message, so a run with several
  // conflicts hears of one at a time.
  if (options.operands.empty() && options.files_from.empty())
    return "no FILE given";
  if (options.names_several() && (!options.record.empty() || !options.replay.empty()))
    return std::string(options.record.empty() ? "--replay" : "--record") + " takes one FILE";
  if (!options.record.empty() && !options.replay.empty())
    return "--record and --replay cannot be used together";
  // Judged by the angles and not by whether --turn was given: --turn=0,0 goes with --view.
  if (!options.view.empty() && (options.turn_x != 0 || options.turn_y != 0))
    return "--view and --turn cannot be used together";
  if (options.transparent && options.output.empty())
    return "--transparent needs --output";
  if (options.fill && options.output.empty())
    return "--fill needs --output";
  return {};
}

// A picture is written in the kind its name says, or refused: never PNG bytes under another
// name. Says why --output's name is refused, or nothing; a folder takes a picture a file.
std::string output_name_error(const Options& options) {
  const std::string& output = options.output;
  // An empty name means no picture was asked for, and a trailing slash means a folder, whether or
  // not it exists yet.
  if (output.empty() || output.back() == '/')
    return {};
  struct stat st {};
  // An existing folder counts as one without the slash. When stat fails, as for a picture not yet
  // made, the name is judged as a file's.
  if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return {};
  if (const std::string kind = unwritable_picture_kind(output); !kind.empty())
    return "--output=" + output + ": cannot write " + kind + " pictures; give a name ending in .png, .jpg or .jpeg";
  // Comes after the folder tests, so a folder whose name ends like a JPEG's is not refused.
  if (options.transparent && names_a_jpeg(output))
    return "--transparent needs a PNG: a JPEG has no transparent background";
  return {};
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  // Has to outlive the loop: getopt_long reorders these pointers, optarg points into their
  // strings, and the operands are copied out of them at the end.
  ArgumentCopies copies(arguments);
  std::vector<char*>& argv = copies.argv;
  CommandLine result;
  bool help = false;
  bool version = false;
  optind = 0; // makes glibc start afresh, whatever an earlier parse left behind
  // Stops getopt_long from printing messages of its own; the wording comes from refusal and
  // last_argument.
  opterr = 0;
  for (;;) {
    int index = -1;
    const int before = optind == 0 ? 1 : optind; // 0 asks glibc to start afresh, at 1
    // The leading colon makes a missing value come back as ':' instead of '?', which keeps the two
    // errors apart. A letter followed by a colon takes a value.
    const int code = getopt_long(copies.argc(), argv.data(), ":o:s:m:vhV", long_options, &index);
    if (code == -1)
      break;
    if (code == '?')
      return usage_error(refusal(argv, before));
    if (code == ':') // only the last argument can lack its value
      return usage_error("option '" + last_argument(argv) + "' needs a value");
    // Help and version are only noted here and the loop goes on, so a bad option after --help is
    // still a usage error.
    if (code == 'h')
      help = true;
    else if (code == 'V')
      version = true;
    else if (std::string error = apply_option(code, optarg ? optarg : "", result.options); !error.empty())
      return usage_error(error);
  }
  // Answered before the checks on combinations, so --help works without a FILE. Help wins when
  // both are given.
  if (help || version) {
    result.action = help ? CommandLine::help : CommandLine::version;
    return result;
  }
  // permuted: the operands are last
  result.options.operands.assign(argv.begin() + optind, argv.begin() + copies.argc());
  // Run only now that every option is in, since either half of a conflicting pair may come first.
  if (std::string error = combination_error(result.options); !error.empty())
    return usage_error(error);
  if (std::string error = output_name_error(result.options); !error.empty())
    return usage_error(error);
  // The first operand, or empty when the files come from --files-from alone.
  result.options.file = result.options.operands.empty() ? std::string() : result.options.operands[0];
  return result;
}

// Writes options that parse_command_line reads back to the same view, each part followed by a
// space except the last.
std::string camera_option(const Options& options, const std::array<float, 16>& view) {
  std::string text;
  char number[32];
  // +Y is left out. Otherwise the letter is counted from X: axis 2 with sign -1 gives --up=-Z.
  if (options.up_axis != 1 || options.up_sign != 1)
    text += std::string("--up=") + (options.up_sign > 0 ? "+" : "-") + static_cast<char>('X' + options.up_axis) + " ";
  // The longest float in this form, such as -1.23456789e+38, takes 15 characters, so two of them,
  // the comma and the ending NUL fill the 32 bytes of `number` exactly. More digits would need a
  // larger buffer.
  if (options.turn_x != 0 || options.turn_y != 0) {
    std::snprintf(number, sizeof number, "%.9g,%.9g", static_cast<double>(options.turn_x),
                  static_cast<double>(options.turn_y));
    text += std::string("--turn=") + number + " ";
  }
  text += "--camera=";
  for (std::size_t k = 0; k < 16; ++k) {
    // Nine significant digits read back as the very same float.
    std::snprintf(number, sizeof number, k == 0 ? "%.9g" : ",%.9g", static_cast<double>(view[k]));
    text += number;
  }
  return text;
}

namespace {

// --help's lines for the options, in the order it lists them.
const char* const options_help =
    "  -o, --output=PICTURE  render one frame to PICTURE and exit; needs no display; a PNG (8-bit\n"
    "                       RGB), or a JPEG for a name ending in .jpg or .jpeg; with several files,\n"
    "                       --output=DIR/ (made if missing) gets DIR/STEM.png for each\n"
    "  -s, --size=WxH       window or image size in pixels, default 640x480; each side 1 to 8192\n"
    "  -m, --mode=MODE      triangles (the default for a surface), hidden-line, points, or lines\n"
    "                       (every edge, not hidden)\n"
    "      --unlit          start with lighting off\n"
    "      --turn=X,Y       before the first frame, turn the object X degrees about the horizontal\n"
    "                       axis and Y degrees about the vertical axis, as a left drag does\n"
    "      --record=TRACE   write every event of the session and the view after it to TRACE\n"
    "      --replay=TRACE   take the events from TRACE and check each view against the recorded one\n"
    "      --up=AXIS        the file's axis that points up on the screen: +Y, -Y, +Z, -Z, +X or\n"
    "                       -X; the default is the axis the file declares (FBX, Blender: +Z,\n"
    "                       Collada), else +Y\n"
    "      --shading=HOW    auto (the default): smooth where the file gives normals, flat where\n"
    "                       it gives none; flat; or smooth, which on a file without normals\n"
    "                       averages the faces' normals at each shared corner, keeping edges\n"
    "                       sharper than 60 degrees (the K key)\n"
    "      --view=NAME      the first view: front (the default), back, left, right, top,\n"
    "                       bottom or iso (not with --turn)\n"
    "      --color=R,G,B    draw the whole mesh in one colour: 0.2,0.2,0.2 or #333333\n"
    "      --background=R,G,B  the background colour, default dark grey (0.2,0.2,0.2)\n"
    "      --camera=M0,...,M15  start at a view the C key printed (with its --up and --turn)\n"
    "      --transparent    with --output: an RGBA PNG whose background is transparent (not a JPEG)\n"
    "      --edges          draw the edges over the filled surface (the E key)\n"
    "      --no-textures    draw materials' colours without their texture maps (the T key)\n"
    "      --grid           a ground grid under the model, across the up axis, its spacing a\n"
    "                       round step (1, 2 or 5 times a power of ten) of the file's units\n"
    "                       (the G key)\n"
    "      --axes           the file's X, Y and Z axes as a gizmo in the bottom-right corner,\n"
    "                       turning with the view (the X key)\n"
    "      --watch          read the file again whenever it is saved, keeping the view\n"
    "      --files-from=LIST  the files, one a line (- for the standard input), after any FILE\n"
    "      --fill           with --output: move nearer until the mesh fills the image, as a\n"
    "                       thumbnail does\n"
    "      --lod=off|N      while the view moves in the window, draw a simplified stand-in of\n"
    "                       at most N triangles (or lines, or points), and the whole mesh the\n"
    "                       moment it stops; off draws the whole mesh always; the default is\n"
    "                       what this machine draws in about 25 ms, judged on the first frame\n"
    "                       and then on the stand-in's own\n"
    "      --overlay=LIST   write over the picture, in the window and in pictures: name (the\n"
    "                       file's name and place), info (counts, the box's size in the file's\n"
    "                       units), fps (the last frames' times), comma-separated; N, M and Z\n"
    "                       switch each in the window\n"
    "      --jobs=N         with --output=DIR/, render the files in N processes at once (default:\n"
    "                       one a core, or one with progress bars when the error stream is a\n"
    "                       terminal); the PNGs and messages are those one process gives\n"
    "      --threads=N      draw each whole frame of a big mesh in N contexts at once, one a\n"
    "                       thread (default: one a core, for --output one a 262,144\n"
    "                       triangles up to that; 1: the window's context alone)\n"
    "      --antialias=off|N  smooth the edges with N samples a pixel (1 to 16, held to what the\n"
    "                       driver offers), in the window and in --output; off (the default)\n"
    "                       does not; the A key switches it in the window, on at 4 after off\n"
    "      --opacity=A      draw the whole mesh with opacity A (0 to 1) in place of the file's\n"
    "                       own, translucent and sorted back to front\n"
    "  -v, --verbose        print counts, the memory needed and available, and the times of\n"
    "                       reading, upload and first frame on the standard error stream; the\n"
    "                       stand-in's size and build time, and when the window closes, how\n"
    "                       many frames drew it; with several files, the files a folder holds\n"
    "                       that are not meshes, each step's time to its first frame, and a\n"
    "                       batch's counts\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n";

// --help's last paragraph.
const char* const exit_status_help =
    "Exit status: 0 on success; 1 when there is no display for the window, the window cannot be\n"
    "set up or a replayed view differs; 2 for a bad option, a FILE, PICTURE or TRACE that cannot\n"
    "be read or written (or a PICTURE named for a kind other than PNG and JPEG), a TRACE recorded\n"
    "on another mesh, or a FILE too large for the memory left (weighed before it is taken: from\n"
    "the header of a PLY or binary STL, else from the counts once read). Of several files, a\n"
    "window skips those that cannot be read (status 2 when none can), and a batch to DIR/ goes\n"
    "on past them and ends with status 2.\n";

} // namespace

// Joins the usage, the options, the window's controls and the exit statuses. The limits and
// defaults in the text are written by hand, so a change to a parser's range has to be made there
// too.
std::string help_text() {
  return std::string("Usage: ") + program_name +
         " [OPTION]... FILE|DIR...\n"
         "Show the mesh in FILE (OBJ, PLY, STL, OFF and the other formats assimp reads) in a window,\n"
         "or render it to a PNG or a JPEG without a display. A folder stands for the mesh files\n"
         "directly in it, in name order; with several files the window steps through them, and a\n"
         "run with --output=DIR/ renders each to DIR/STEM.png.\n"
         "\n" +
         std::string(options_help) + "\n" + controls_text() + "\n" + exit_status_help;
}

} // namespace ovra_view
