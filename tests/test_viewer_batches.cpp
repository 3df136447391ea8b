// Several files in one run: the files of a run (folders opened in name order, lists read, what
// cannot be read said); batches to PNG, each file getting the picture a run of its own draws,
// with several workers over shards of one list; the same batch in one process and in several
// (--jobs) giving the same pictures, names and messages in the same order; and a file that
// crashes the reading process costing that file only. (Stepping through the files in a live
// window is tested in test_viewer_e2e.cpp.)
#include "canvas_test.h"
#include "headless_viewer.h"
#include "reading/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ==== The viewer's parts, called in this process ====

namespace unit {

using namespace ovra_view;
using testing_support::ScratchFolder;

namespace {

// ---- The files of a run ------------------------------------------------------------------------

TEST(ViewerFileList, AFolderGivesItsMeshFilesInNameOrderInItsPlace) {
  const ScratchFolder scratch("ovra-list");
  const std::string& dir = scratch.path();
  // The names are created out of order, so the sorted result cannot come from the order of
  // creation. Two start with a dot yet end in a mesh extension, d.mesh.xml has an extension of two
  // parts, and e.obj.bak holds a mesh extension that is not its last.
  for (const char* file : {"b.ply", "a.STL", "c.txt", ".hidden.ply", "._a.STL", "d.mesh.xml", "e.obj.bak"})
    std::ofstream(dir + "/" + file) << "x";
  ASSERT_EQ(mkdir((dir + "/sub.obj").c_str(), 0700), 0) << "a folder named like a mesh file";
  // The link is listed under its own name beside its target b.ply, so two paths that lead to one
  // file both stay in the list.
  ASSERT_EQ(symlink((dir + "/b.ply").c_str(), (dir + "/link.off").c_str()), 0);
  std::istringstream nothing;
  const FileList list = list_files({"first.obj", dir, "last.ply"}, "", nothing);
  EXPECT_EQ(list.error, "");
  // No files named first.obj or last.ply are made here: a path that is not a folder passes into
  // the list as given, and the folder's files take the folder's place between the two.
  EXPECT_EQ(list.paths, (std::vector<std::string>{"first.obj", dir + "/a.STL", dir + "/b.ply", dir + "/d.mesh.xml",
                                                  dir + "/link.off", "last.ply"}));
  EXPECT_EQ(list.ignored, 5u) << "c.txt, the two hidden files, e.obj.bak and the folder";
  // Only the folder that was opened counts here; sub.obj inside it is not descended into and
  // counts among the ignored entries.
  EXPECT_EQ(list.folders, 1u);
  EXPECT_TRUE(list.unlisted.empty());

  // A list: one path a line, empty lines skipped, a Windows line end taken off, folders opened.
  std::istringstream lines("one.stl\n\ntwo words.obj\r\n" + dir + "/\n");
  // With "-" the paths come from the stream passed in, and they follow the ones given directly.
  // The folder's line ends in a slash, which must not be doubled in the paths made from it.
  const FileList listed = list_files({"given.ply"}, "-", lines);
  EXPECT_EQ(listed.paths, (std::vector<std::string>{"given.ply", "one.stl", "two words.obj", dir + "/a.STL",
                                                    dir + "/b.ply", dir + "/d.mesh.xml", dir + "/link.off"}));
}

// The two failures are reported apart: a list that cannot be read sets error for the whole run,
// while a folder that cannot be opened becomes an entry of unlisted with its reason.
TEST(ViewerFileList, AListOrFolderThatCannotBeRead) {
  std::istringstream nothing;
  const FileList missing = list_files({"a.ply"}, "/nonexistent/list.txt", nothing);
  EXPECT_EQ(missing.error, "/nonexistent/list.txt: No such file or directory");
  EXPECT_TRUE(missing.paths.empty()) << "nothing is read from a run whose list is lost";
  // A folder named as the list is an error, although the same folder given among the paths would
  // be opened for its files.
  EXPECT_EQ(list_files({}, "/tmp", nothing).error, "/tmp: Is a directory");
  if (geteuid() != 0) { // root lists any folder
    const ScratchFolder scratch("ovra-locked");
    const std::string& dir = scratch.path();
    chmod(dir.c_str(), 0);
    const FileList locked = list_files({dir}, "", nothing);
    ASSERT_EQ(locked.unlisted.size(), 1u);
    EXPECT_EQ(locked.unlisted[0].reason, "Permission denied");
    // Removing an empty folder needs rights on its parent only, so this works although the
    // folder's own mode is 0.
    rmdir(dir.c_str());
  }
}

} // namespace
} // namespace unit

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

// ---- Several files: batches to PNG, lists, the thumbnailer ---------------------------------------

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after the start of the last match, so overlapping matches
  // count too: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// One batch draws five files and meets one missing file in the middle; then each PNG is compared
// with the picture of a separate run that has the same turn. Any state left over from an earlier
// file, such as its camera or colours, would show as differing pixels.
TEST(ViewerBatch, EachFileGetsThePictureARunOfItsOwnDraws) {
  Scratch scratch;
  const std::string missing = data + "missing.obj";
  const std::vector<std::string> files = {data + "pyramid.obj",     data + "colour_cube.ply", missing,
                                          models + "PLY/Wuson.ply", models + "OFF/Wuson.off", data + "two_colours.ply"};
  // Neither pictures nor nested exists yet, so the run has to create both levels. The folder is
  // named in the messages without its trailing slash.
  std::vector<std::string> line = {"--output=" + scratch / "pictures/nested/", "--turn=20,-30"};
  line.insert(line.end(), files.begin(), files.end());
  const ProcessResult r = view(line);
  EXPECT_EQ(r.exit_status, 2) << "one file failed, and the batch went on past it";
  const std::string folder = scratch / "pictures/nested";
  EXPECT_EQ(r.err, "ovra-view: " + missing + ": No such file or directory\n" + "ovra-view: " + models +
                       "OFF/Wuson.off: written to " + folder + "/Wuson-2.png, since " + folder + "/Wuson.png shows " +
                       models + "PLY/Wuson.ply\n");
  EXPECT_EQ(r.out, "");
  // The expected names are in byte order: capitals come before small letters, and '-' before '.',
  // which puts Wuson-2.png ahead of Wuson.png.
  ASSERT_EQ(names_in(folder), (std::vector<std::string>{"Wuson-2.png", "Wuson.png", "colour_cube.png", "pyramid.png",
                                                        "two_colours.png"}));
  // The name without a number goes to the file that comes first on the command line, here the PLY,
  // and the OFF with the same stem gets the 2.
  const std::map<std::string, std::string> shown = {{"pyramid.png", files[0]},
                                                    {"colour_cube.png", files[1]},
                                                    {"Wuson.png", files[3]},
                                                    {"Wuson-2.png", files[4]},
                                                    {"two_colours.png", files[5]}};
  for (const auto& [png, file] : shown) {
    const Image alone = render_as_given(scratch, {"--turn=20,-30", file}, "alone.png");
    EXPECT_EQ(differing_pixels(load_png(folder + "/" + png), alone), 0) << png << " against " << file << " alone";
  }
}

TEST(ViewerBatch, AFolderGivesItsMeshFilesInNameOrderAndVerboseCountsThem) {
  Scratch scratch;
  const std::string parts = scratch / "parts";
  ASSERT_EQ(mkdir(parts.c_str(), 0700), 0);
  std::filesystem::copy_file(data + "pyramid.obj", parts + "/b.obj");
  std::filesystem::copy_file(data + "pyramid.stl", parts + "/a.STL");
  std::filesystem::copy_file(data + "pyramid.ply", parts + "/.hidden.ply");
  std::ofstream(parts + "/notes.txt") << "not a mesh\n";
  const ProcessResult r = view({"-v", "--output=" + scratch / "out/", parts});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(names_in(scratch / "out"), (std::vector<std::string>{"a.png", "b.png"}));
  // The two entries left out are .hidden.ply and notes.txt.
  EXPECT_NE(r.err.find("ovra-view: 2 files to show; 2 other entries of the folders left out\n"), std::string::npos)
      << r.err;
  EXPECT_LT(r.err.find(parts + "/a.STL: reading"), r.err.find(parts + "/b.obj: reading")) << "in name order";
  const std::string last = "ovra-view: 2 files: 2 written to " + scratch / "out" + ", 0 failed\n";
  // Only the end of the messages is compared. The min keeps the start offset from wrapping below
  // zero when the output is shorter than the expected line, in which case the whole output is
  // compared and shown.
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), last.size())), last) << r.err;
}

TEST(ViewerBatch, NothingReadableGivesStatusTwoAndNoPictureOrWindow) {
  Scratch scratch;
  ASSERT_EQ(mkdir((scratch / "empty").c_str(), 0700), 0);
  const std::string a = data + "missing-a.obj", b = data + "missing-b.ply";
  struct Row {
    std::vector<std::string> arguments;
    std::string err;
  };
  // The last row also names a readable mesh, so it shows that a lost list stops the run before
  // anything is drawn. The rows share one output folder, which must still be empty after each of
  // them.
  const std::vector<Row> table = {
      {{"--output=" + scratch / "out/", a, b},
       "ovra-view: " + a + ": No such file or directory\novra-view: " + b + ": No such file or directory\n"},
      {{"--output=" + scratch / "out/", scratch / "empty"},
       "ovra-view: " + scratch / "empty" + ": holds no mesh files\n"},
      {{"--files-from=" + scratch / "no-list.txt", "--output=" + scratch / "out/", data + "pyramid.obj"},
       "ovra-view: " + scratch / "no-list.txt" + ": No such file or directory\n"},
  };
  for (const Row& row : table) {
    const ProcessResult r = view(row.arguments);
    EXPECT_EQ(r.exit_status, 2) << row.err;
    EXPECT_EQ(r.err, row.err);
    EXPECT_TRUE(names_in(scratch / "out").empty()) << row.err;
  }
  // In a window, on this test's display: none may open. A size no other test uses, so any
  // window of it is this run's.
  for (const std::vector<std::string>& files : {std::vector<std::string>{a, b}, {scratch / "empty"}}) {
    std::vector<std::string> line = {OVRA_VIEWER_PATH, "-s", "321x123"};
    line.insert(line.end(), files.begin(), files.end());
    int windows_seen = 0;
    const ProcessResult r = run_watching_for_windows(line, 321, 123, windows_seen);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    // Two missing files make two lines, and the one empty folder makes one.
    EXPECT_EQ(count_of(r.err, "\n"), static_cast<int>(files.size())) << "a line for each: " << r.err;
    EXPECT_EQ(windows_seen, 0);
  }
}

TEST(ViewerBatch, AFolderThatCannotBeListedIsSaidAndFailsTheBatchThatGoesOnPastIt) {
  Scratch scratch;
  const std::string locked = scratch / "locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  std::filesystem::copy_file(data + "pyramid.obj", locked + "/inside.obj");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  // Root lists any folder: the viewer runs without the capabilities that let it, as a user would.
  std::vector<std::string> line = {
      "env", "-u", "DISPLAY", OVRA_VIEWER_PATH, "--output=" + scratch / "out/", locked, data + "pyramid.obj"};
  // On exec a root process gains only capabilities that its bounding set still holds. The prefix
  // goes in front of env, so that the viewer started through env is limited as well.
  if (geteuid() == 0)
    line.insert(line.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search"});
  const ProcessResult r = run_process(line);
  chmod(locked.c_str(), 0700); // for the scratch folder's removal
  EXPECT_EQ(r.exit_status, 2) << "a script must see that a folder was left out: " << r.err;
  // The file inside the locked folder is not named, since the viewer cannot learn of it; the
  // folder's own line is the whole output.
  EXPECT_EQ(r.err, "ovra-view: " + locked + ": Permission denied\n");
  EXPECT_EQ(names_in(scratch / "out"), std::vector<std::string>{"pyramid.png"}) << "the file beside it is drawn";
}

TEST(ViewerBatch, TwoWorkersOverShardsOfOneListRenderEveryFileOnce) {
  Scratch scratch;
  // Eight files of distinct stems, as a batch system would hand out, and one list of them.
  std::string list;
  const std::vector<std::string> sources = {"pyramid.obj",     "pyramid.ply",     "pyramid.stl",        "pyramid.off",
                                            "colour_cube.ply", "two_colours.ply", "black_in_front.ply", "with_nan.obj"};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // The sources include pyramid four times, and two processes writing to one folder would both
    // claim pyramid.png. The index makes the stems differ: the first source becomes part0.obj and
    // the second part1.ply.
    const std::string name = "part" + std::to_string(i) + sources[i].substr(sources[i].find('.'));
    std::filesystem::copy_file(data + sources[i], scratch / name);
    list += scratch / name + "\n";
    // The names are built in sorted order, which holds while the index has one digit; with more
    // than ten files, part10 would sort before part2.
    expected.push_back("part" + std::to_string(i) + ".png");
  }
  // The temporary stream is closed at the end of this statement, so the list is completely on disk
  // before the shell reads it.
  std::ofstream(scratch / "list.txt") << list;
  // Two shards, a line each in turn, rendered by two workers at once.
  const std::string viewer = std::string("env -u DISPLAY ") + OVRA_VIEWER_PATH;
  // split deals the lines out in turn, so one shard gets parts 0, 2, 4 and 6 and the other 1, 3, 5
  // and 7. xargs then starts one viewer for each shard, two at a time, and its own exit status is
  // non-zero if either viewer fails.
  const std::string script = "cd '" + scratch.path() +
                             "' && split -n r/2 list.txt shard. && ls shard.* | xargs -P 2 -I{} " + viewer +
                             " --verbose --files-from={} --output=pictures/";
  const ProcessResult r = run_process({"bash", "-c", script});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(names_in(scratch / "pictures"), expected);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string file = scratch / ("part" + std::to_string(i) + sources[i].substr(sources[i].find('.')));
    // A count of 0 would mean that a file was skipped, and 2 that both workers read it.
    EXPECT_EQ(count_of(r.err, "ovra-view: " + file + ": reading "), 1) << file << " rendered once, by one worker";
  }
  EXPECT_EQ(count_of(r.err, " files: 4 written to pictures, 0 failed\n"), 2) << r.err;

  // The standard input as the list.
  const ProcessResult piped = run_process(
      {"bash", "-c",
       "cd '" + scratch.path() + "' && head -n 2 list.txt | " + viewer + " --files-from=- --output=piped/"});
  // The status of a pipeline is that of its last command, here the viewer.
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(names_in(scratch / "piped"), (std::vector<std::string>{"part0.png", "part1.png"}));
}

// The thumbnailer entry's keys, as a file manager reads its key file.

// ---- Batches in several processes -----------------------------------------------------------

ProcessResult batch(const std::string& folder, const std::vector<std::string>& options,
                    const std::vector<std::string>& files) {
  // Both variables are removed so that the run depends neither on a display of the caller nor on a
  // video driver chosen for SDL in its environment. The slash added to the folder asks for a batch
  // into it.
  std::vector<std::string> argv = {
      "env", "-u", "DISPLAY", "-u", "SDL_VIDEODRIVER", OVRA_VIEWER_PATH, "--output=" + folder + "/"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), files.begin(), files.end());
  return run_process(argv);
}

std::string with_folder_named(std::string text, const std::string& folder, const std::string& name) {
  // The search goes on after the inserted name, so a name that contains the folder's text is not
  // replaced again. The folder must not be empty, since an empty text is found everywhere and the
  // loop would not end.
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

// The name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores only.
struct JobsCase {
  std::string name;
  std::vector<std::string> options; // besides --jobs
};

void PrintTo(const JobsCase& c, std::ostream* out) { *out << c.name; }

class BatchJobs : public testing::TestWithParam<JobsCase> {};

// The same 15 files are run with one job and with three, and the status, messages, file names and
// pixels must agree. Comparing the messages as one text checks their order too, which could
// otherwise depend on the job that finishes first.
TEST_P(BatchJobs, ThreeJobsGiveThePicturesNamesAndMessagesOfOne) {
  Scratch scratch;
  const std::string one = scratch / "one", three = scratch / "three";
  std::vector<std::string> options = GetParam().options;
  // The jobs option has to stay last, because the second run replaces it through back().
  options.push_back("--jobs=1");
  const ProcessResult by_one = batch(one, options, mixed);
  options.back() = "--jobs=3";
  const ProcessResult by_three = batch(three, options, mixed);
  EXPECT_EQ(by_one.exit_status, 2) << by_one.err;
  EXPECT_EQ(by_three.exit_status, 2) << by_three.err;
  // The two runs write to different folders, and the messages quote them, so both paths become OUT
  // before the comparison.
  EXPECT_EQ(with_folder_named(by_three.err, three, "OUT"), with_folder_named(by_one.err, one, "OUT"));
  // Equal messages could still be equally wrong, so some are looked for by their text. The third
  // pyramid gets the suffix -3, and so does Wuson.ply on its second appearance: a file given twice
  // is drawn twice.
  for (const char* line : {"missing.obj: No such file or directory", "Wuson.off: written to OUT/Wuson-2.png",
                           "triangulation-abort.ply: the reader failed (SIGABRT)",
                           "pyramid.stl: written to "
                           "OUT/pyramid-3.png",
                           "Wuson.ply: written to OUT/Wuson-3.png", "readme.txt: not a mesh format"})
    EXPECT_NE(with_folder_named(by_three.err, three, "OUT").find(line), std::string::npos) << line << "\n"
                                                                                           << by_three.err;
  const std::vector<std::string> names = all_names_in(one);
  // Of the 15 files five give no picture: missing.obj, triangulation-abort.ply, readme.txt,
  // empty.obj and malformed.obj.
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

// The parameter is the complete --jobs option, passed on to the viewer as it stands.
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
  // The whole output is compared, so the crash may cost one line for its own file and no message
  // about the others.
  EXPECT_EQ(r.err, "ovra-view: " + files[1] + ": the reader failed (SIGABRT)\n");
  ASSERT_EQ(all_names_in(out),
            (std::vector<std::string>{"Wuson.png", "colour_cube.png", "pyramid.png", "two_colours.png"}));
  for (const std::string& file : {files[2], files[3], files[4]}) {
    const std::string alone = scratch / "alone.png";
    const ProcessResult single =
        run_process({"env", "-u", "DISPLAY", "-u", "SDL_VIDEODRIVER", OVRA_VIEWER_PATH, "--output=" + alone, file});
    ASSERT_EQ(single.exit_status, 0) << single.err;
    // The stem lies between the last slash and the last dot: for PLY/Wuson.ply the two are 6
    // apart, which leaves the 5 letters of Wuson.
    const std::string stem = file.substr(file.rfind('/') + 1, file.rfind('.') - file.rfind('/') - 1);
    EXPECT_EQ(differing_pixels(load_png(out + "/" + stem + ".png"), load_png(alone)), 0) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, ReaderCrash, testing::Values("--jobs=1", "--jobs=2"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           // The option itself cannot name a test because of its dashes and equals
                           // sign.
                           return param.param == "--jobs=1" ? std::string("OneJob") : std::string("TwoJobs");
                         });

} // namespace
} // namespace headless
