// Batches to PNG as a person runs them, with no display: the same batch in one process and in
// several (--jobs) gives the same pictures, names and messages in the same order, and a file
// that crashes the reading process costs that file only.
#include "canvas_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

const std::string models = "/usr/share/assimp/models/";
const std::string data = OVRA_TEST_DATA "/";

using Scratch = ScratchFolder;

ProcessResult batch(const std::string& folder, const std::vector<std::string>& options,
                    const std::vector<std::string>& files) {
  std::vector<std::string> argv = {
      "env", "-u", "DISPLAY", "-u", "SDL_VIDEODRIVER", OVRA_VIEWER_PATH, "--output=" + folder + "/"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), files.begin(), files.end());
  return run_process(argv);
}

std::string with_folder_named(std::string text, const std::string& folder, const std::string& name) {
  for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + name.size()))
    text.replace(at, folder.size(), name);
  return text;
}

// Files that are drawn, refused before reading, refused by the format library, crash it, and
// share a stem (Wuson twice, pyramid three times), in an order that puts each kind between
// others.
const std::vector<std::string> mixed = {
    data + "pyramid.obj",        data + "colour_cube.ply",     data + "missing.obj",
    models + "PLY/Wuson.ply",    models + "OFF/Wuson.off",     data + "hostile/triangulation-abort.ply",
    data + "two_colours.ply",    data + "pyramid.ply",         models + "invalid/readme.txt",
    data + "pyramid.stl",        models + "invalid/empty.obj", models + "invalid/malformed.obj",
    data + "black_in_front.ply", models + "PLY/Wuson.ply",     data + "grid_points.ply"};

struct JobsCase {
  std::string name;
  std::vector<std::string> options; // besides --jobs
};

void PrintTo(const JobsCase& c, std::ostream* out) { *out << c.name; }

class BatchJobs : public testing::TestWithParam<JobsCase> {};

TEST_P(BatchJobs, ThreeJobsGiveThePicturesNamesAndMessagesOfOne) {
  Scratch scratch;
  const std::string one = scratch / "one", three = scratch / "three";
  std::vector<std::string> options = GetParam().options;
  options.push_back("--jobs=1");
  const ProcessResult by_one = batch(one, options, mixed);
  options.back() = "--jobs=3";
  const ProcessResult by_three = batch(three, options, mixed);
  EXPECT_EQ(by_one.exit_status, 2) << by_one.err;
  EXPECT_EQ(by_three.exit_status, 2) << by_three.err;
  EXPECT_EQ(with_folder_named(by_three.err, three, "OUT"), with_folder_named(by_one.err, one, "OUT"));
  for (const char* line : {"missing.obj: No such file or directory", "Wuson.off: written to OUT/Wuson-2.png",
                           "triangulation-abort.ply: the reader failed (SIGABRT)",
                           "pyramid.stl: written to "
                           "OUT/pyramid-3.png",
                           "Wuson.ply: written to OUT/Wuson-3.png", "readme.txt: not a mesh format"})
    EXPECT_NE(with_folder_named(by_three.err, three, "OUT").find(line), std::string::npos) << line << "\n"
                                                                                           << by_three.err;
  const std::vector<std::string> names = all_names_in(one);
  EXPECT_EQ(names.size(), 10u) << "the files that can be drawn, hidden temporaries none";
  ASSERT_EQ(all_names_in(three), names);
  for (const std::string& name : names)
    EXPECT_EQ(differing_pixels(load_png(three + "/" + name), load_png(one + "/" + name)), 0) << name;
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchJobs,
                         testing::Values(JobsCase{"AsGiven", {}},
                                         JobsCase{"TurnedWithEdges",
                                                  {"--turn=20,-30", "--edges", "--background=0.2,0.3,0.4"}}),
                         [](const testing::TestParamInfo<JobsCase>& param) { return param.param.name; });

class ReaderCrash : public testing::TestWithParam<std::string> {};

// After the crash, a fresh reading process reads the rest: each file after it comes out as a
// run of its own draws it.
TEST_P(ReaderCrash, TheFilesAfterTheCrashAreReadAndDrawn) {
  Scratch scratch;
  const std::string out = scratch / "out";
  const std::vector<std::string> files = {data + "pyramid.obj", data + "hostile/triangulation-abort.ply",
                                          data + "colour_cube.ply", models + "PLY/Wuson.ply", data + "two_colours.ply"};
  const ProcessResult r = batch(out, {GetParam()}, files);
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "ovra-view: " + files[1] + ": the reader failed (SIGABRT)\n");
  ASSERT_EQ(all_names_in(out),
            (std::vector<std::string>{"Wuson.png", "colour_cube.png", "pyramid.png", "two_colours.png"}));
  for (const std::string& file : {files[2], files[3], files[4]}) {
    const std::string alone = scratch / "alone.png";
    const ProcessResult single =
        run_process({"env", "-u", "DISPLAY", "-u", "SDL_VIDEODRIVER", OVRA_VIEWER_PATH, "--output=" + alone, file});
    ASSERT_EQ(single.exit_status, 0) << single.err;
    const std::string stem = file.substr(file.rfind('/') + 1, file.rfind('.') - file.rfind('/') - 1);
    EXPECT_EQ(differing_pixels(load_png(out + "/" + stem + ".png"), load_png(alone)), 0) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, ReaderCrash, testing::Values("--jobs=1", "--jobs=2"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return param.param == "--jobs=1" ? std::string("OneJob") : std::string("TwoJobs");
                         });

} // namespace
