// ovra-view run as a program with no display, as a script or a file manager runs it to render
// pictures: where the test files are, the run itself, and the checks that most runs share.
// Include it where OVRA_VIEWER_PATH and OVRA_TEST_DATA are defined.
#pragma once

#include "canvas_test.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline const std::string models = "/usr/share/assimp/models/";
inline const std::string data = OVRA_TEST_DATA "/";

// A scratch folder for the pictures of one test.
using Scratch = ScratchFolder;

// Runs the viewer without DISPLAY: a run that needs a display fails, which proves the others
// need none.
inline ProcessResult view(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"env",        "-u", "DISPLAY",         "-u",
                                   "XAUTHORITY", "-u", "SDL_VIDEODRIVER", OVRA_VIEWER_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv);
}

inline bool one_line_starting(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0 && text.find('\n') == text.size() - 1;
}

// Whether `err` is the one line `start` + "too large for memory" would be but for the race the
// sanitizer build can lose: without an address-space limit there, a read that runs out of
// memory is stopped by the watch on its resident memory, which a loaded machine can make come
// after the time budget.
inline bool lost_the_memory_race(const std::string& err, const std::string& start, const std::string& reason) {
#ifdef OVRA_SANITIZED
  return reason.rfind("too large for memory", 0) == 0 && one_line_starting(err, start + "took longer than");
#else
  (void)err, (void)start, (void)reason;
  return false;
#endif
}

// The picture of a file rendered headless as the arguments say, the background's default
// included, checked to have come out whole and silent.
inline Image render_as_given(const Scratch& scratch, const std::vector<std::string>& arguments,
                             const std::string& name = "out.png") {
  std::vector<std::string> line = {"--output=" + (scratch / name)};
  line.insert(line.end(), arguments.begin(), arguments.end());
  const ProcessResult r = view(line);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  return load_png(scratch / name);
}

// The same on a black background, where the pictures' checks take what is not black for the
// mesh. A --background among the arguments comes later, and wins.
inline Image render(const Scratch& scratch, const std::vector<std::string>& arguments,
                    const std::string& name = "out.png") {
  std::vector<std::string> line = {"--background=0,0,0"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return render_as_given(scratch, line, name);
}

inline void expect_framed(const Image& picture, const std::string& what) {
  ASSERT_FALSE(picture.empty()) << what;
  const Image::Box box = picture.bounding_box_not_black();
  ASSERT_FALSE(box.empty()) << what << ": a black picture";
  EXPECT_GT(box.x0, 0) << what << ": touches the left edge";
  EXPECT_GT(box.y0, 0) << what << ": touches the top edge";
  EXPECT_LT(box.x1, picture.width - 1) << what << ": touches the right edge";
  EXPECT_LT(box.y1, picture.height - 1) << what << ": touches the bottom edge";
  EXPECT_TRUE(box.width() >= picture.width / 2 || box.height() >= picture.height / 2)
      << what << ": spans only " << box.width() << " x " << box.height();
}

// A file's path as the name of its test: letters and digits kept, everything else '_'.
inline std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// The colour of the picture's centre pixel.
inline std::vector<int> centre_colour(const Image& picture) {
  const std::uint8_t* p = picture.at(picture.width / 2, picture.height / 2);
  return {p[0], p[1], p[2]};
}

// The sides of colour_cube.ply, unlit: +z red, -z green, +x blue, -x yellow, +y white, -y cyan.
inline const std::vector<int> red_side{255, 0, 0}, green_side{0, 255, 0}, blue_side{0, 0, 255},
    yellow_side{255, 255, 0}, white_side{255, 255, 255}, cyan_side{0, 255, 255};

// A PNG's channel as netpbm decodes it (with `-alpha`, the alpha channel), as a PGM or PPM's
// bytes after its header; empty when it cannot be decoded.
inline std::string decoded_png(const std::string& path, bool alpha) {
  std::vector<std::string> line = {"pngtopnm"};
  if (alpha)
    line.push_back("-alpha");
  line.push_back(path);
  const ProcessResult r = run_process(line);
  std::istringstream in(r.out);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  if (r.exit_status != 0 || !(in >> magic >> width >> height >> maximum) || maximum != 255)
    return {};
  in.get();
  return r.out.substr(static_cast<std::size_t>(in.tellg()));
}

// The bytes a file starts with.
inline std::string first_bytes(const std::string& path, std::size_t n) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(n, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

} // namespace testing_support
