// ovra-view run as a person runs it on mesh files, rendering to PNG with no display at all:
// Debian's assimp-testmodels (files nobody here wrote), small files of our own, every row of
// the command line, and the files that must fail with one line and status 2.
#include "canvas_test.h"
#include "mesh_files.h"
#include "sphere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

const std::string models = "/usr/share/assimp/models/";
const std::string data = OVRA_TEST_DATA "/";

// A scratch folder for the pictures of one test.
using Scratch = ScratchFolder;

// Runs the viewer without DISPLAY: a run that needs a display fails, which proves the others
// need none.
ProcessResult view(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"env",        "-u", "DISPLAY",         "-u",
                                   "XAUTHORITY", "-u", "SDL_VIDEODRIVER", OVRA_VIEWER_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv);
}

bool one_line_starting(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0 && text.find('\n') == text.size() - 1;
}

// Whether `err` is the one line `start` + "too large for memory" would be but for the race the
// sanitizer build can lose: without an address-space limit there, a read that runs out of
// memory is stopped by the watch on its resident memory, which a loaded machine can make come
// after the time budget.
bool lost_the_memory_race(const std::string& err, const std::string& start, const std::string& reason) {
#ifdef OVRA_SANITIZED
  return reason.rfind("too large for memory", 0) == 0 && one_line_starting(err, start + "took longer than");
#else
  (void)err, (void)start, (void)reason;
  return false;
#endif
}

// The picture of a file rendered headless, checked to have come out whole and silent.
Image render(const Scratch& scratch, const std::vector<std::string>& arguments, const std::string& name = "out.png") {
  std::vector<std::string> line = {"--output=" + (scratch / name)};
  line.insert(line.end(), arguments.begin(), arguments.end());
  const ProcessResult r = view(line);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  return load_png(scratch / name);
}

void expect_framed(const Image& picture, const std::string& what) {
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

// ---- Real files that nobody here wrote ------------------------------------------------------

class TestModels : public testing::TestWithParam<std::string> {};

TEST_P(TestModels, OpensFramedInsideAndSpanningHalfTheFrame) {
  Scratch scratch;
  const Image picture = render(scratch, {models + GetParam()});
  expect_framed(picture, GetParam());
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 480);
  if (HasFailure()) {
    mkdir("test-frames", 0755);
    std::string name = GetParam();
    for (char& c : name)
      c = c == '/' ? '_' : c;
    save_png(picture, "test-frames/" + name + ".png");
  }
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    AssimpTestModels, TestModels,
    testing::Values("OBJ/WusonOBJ.obj", "OBJ/box.obj", "OBJ/box_longline.obj", "OBJ/box_mat_with_spaces.obj",
                    "OBJ/box_without_lineending.obj", "OBJ/concave_polygon.obj", "OBJ/cube_mtllib_after_g.obj",
                    "OBJ/cube_usemtl.obj", "OBJ/cube_with_vertexcolors.obj", "OBJ/cube_with_vertexcolors_uni.obj",
                    "OBJ/empty_mat.obj", "OBJ/multiple_spaces.obj", "OBJ/point_cloud.obj", "OBJ/regr01.obj",
                    "OBJ/regr_3429812.obj", "OBJ/space_in_material_name.obj", "OBJ/spider.obj", "OBJ/testline.obj",
                    "OBJ/testmixed.obj", "OBJ/testpoints.obj", "OFF/Cube.off", "OFF/Wuson.off", "OFF/formatDetection",
                    "PLY/Wuson.ply", "PLY/cube.ply", "PLY/cube_binary.ply", "PLY/cube_uv.ply", "PLY/float-color.ply",
                    "PLY/issue623.ply", "PLY/points.ply", "PLY/pond.0.ply", "STL/3DSMaxExport.STL",
                    "STL/Spider_ascii.stl", "STL/Spider_binary.stl", "STL/Wuson.stl", "STL/formatDetection",
                    "STL/sphereWithHole.stl", "STL/triangle.stl", "STL/triangle_with_empty_solid.stl",
                    "STL/triangle_with_two_solids.stl"),
    test_name);

TEST(TestModelFolders, TheTableCoversEveryObjPlyStlAndOffModel) {
  // A model added to the package would otherwise go untested.
  int found = 0;
  for (const char* folder : {"OBJ", "OFF", "PLY", "STL"}) {
    DIR* d = opendir((models + folder).c_str());
    ASSERT_NE(d, nullptr) << "assimp-testmodels is not installed";
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      const std::string lower = [&] {
        std::string l = name;
        for (char& c : l)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return l;
      }();
      for (const char* ext : {".obj", ".off", ".ply", ".stl"})
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ext) == 0)
          ++found;
    }
    closedir(d);
  }
  // The 38 of the table that have an extension (its two formatDetection files have none),
  // and box_UTF16BE.obj, number_formats.obj and OFF/invalid.off, which fail, below.
  EXPECT_EQ(found, 38 + 3);
}

// ---- The whole package: every format folder -------------------------------------------------

struct PackageRow {
  std::string file;    // relative to the package's folder
  std::string outcome; // "picture" or "refused"
  std::string reason;  // for a refusal: the line after "ovra-view: FILE: "
};

std::vector<PackageRow> package_table() {
  std::vector<PackageRow> rows;
  std::ifstream table(data + "assimp-testmodels.tsv");
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    PackageRow row;
    std::getline(fields, row.file, '\t');
    std::getline(fields, row.outcome, '\t');
    std::getline(fields, row.reason);
    rows.push_back(row);
  }
  return rows;
}

// Files that only accompany a model: its textures, buffers, notes, material libraries and shaders.
bool accompanies_a_model(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.rfind("LICENSE", 0) == 0)
    return true;
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos)
    return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* companion : {"png", "jpg", "jpeg", "bmp", "tga", "dds", "gif", "bin", "txt", "mtl", "glsl", "vert",
                                "frag", "md", "material"})
    if (extension == companion)
      return true;
  return false;
}

std::vector<std::string> package_files() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(models))
    if (entry.is_regular_file()) {
      const std::string relative = entry.path().string().substr(models.size());
      if (!accompanies_a_model(relative))
        files.push_back(relative);
    }
  std::sort(files.begin(), files.end());
  return files;
}

std::string top_folder(const std::string& file) { return file.substr(0, file.find('/')); }

std::vector<std::string> package_folders() {
  std::vector<std::string> folders;
  for (const PackageRow& row : package_table())
    if (folders.empty() || folders.back() != top_folder(row.file))
      folders.push_back(top_folder(row.file));
  return folders;
}

TEST(AssimpPackage, TheTableListsEveryFileOfThePackageOnce) {
  // A file added to the package fails here until the table says what it must give.
  ASSERT_TRUE(std::filesystem::is_directory(models)) << "assimp-testmodels is not installed";
  std::vector<std::string> listed;
  for (const PackageRow& row : package_table()) {
    listed.push_back(row.file);
    EXPECT_TRUE(row.outcome == "picture" || (row.outcome == "refused" && !row.reason.empty()))
        << row.file << ": " << row.outcome;
  }
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end())) << "grouped by folder";
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end()) << "each file once";
  const std::vector<std::string> present = package_files();
  std::vector<std::string> unlisted, gone;
  std::set_difference(present.begin(), present.end(), listed.begin(), listed.end(), std::back_inserter(unlisted));
  std::set_difference(listed.begin(), listed.end(), present.begin(), present.end(), std::back_inserter(gone));
  for (const std::string& f : unlisted)
    ADD_FAILURE() << f << " is in the package but not in the table";
  for (const std::string& f : gone)
    ADD_FAILURE() << f << " is in the table but not in the package";
}

class PackageFolder : public testing::TestWithParam<std::string> {};

// Run from the package's folder, as a person in it would, so that messages name the file as given.
ProcessResult view_in_package(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {
      "env", "-C", models, "-u", "DISPLAY", "-u", "XAUTHORITY", "-u", "SDL_VIDEODRIVER", OVRA_VIEWER_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv);
}

TEST_P(PackageFolder, EveryFileGivesAVisiblePictureOrOneLine) {
  for (const PackageRow& row : package_table()) {
    if (top_folder(row.file) != GetParam())
      continue;
    Scratch scratch;
    const ProcessResult r = view_in_package({row.file, "--output=" + (scratch / "out.png")});
    if (row.outcome == "refused") {
      EXPECT_EQ(r.exit_status, 2) << row.file << ": " << r.err;
      if (!lost_the_memory_race(r.err, "ovra-view: " + row.file + ": ", row.reason)) {
        EXPECT_EQ(r.err, "ovra-view: " + row.file + ": " + row.reason + "\n") << row.file;
      }
      EXPECT_TRUE(scratch.empty()) << row.file << ": no picture on a refusal";
      continue;
    }
    EXPECT_EQ(r.exit_status, 0) << row.file << ": " << r.err;
    EXPECT_EQ(r.err, "") << row.file;
    const Image picture = load_png(scratch / "out.png");
    const Image::Box box = picture.bounding_box_not_black();
    const bool spans = !box.empty() && (box.width() >= picture.width / 5 || box.height() >= picture.height / 5);
    EXPECT_TRUE(spans) << row.file << ": the mesh spans " << box.width() << " x " << box.height() << " of "
                       << picture.width << " x " << picture.height;
    if (!spans && !picture.empty()) {
      mkdir("test-frames", 0755);
      std::string name = row.file;
      for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
      save_png(picture, "test-frames/" + name + ".png");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PackageFolder, testing::ValuesIn(package_folders()), test_name);

// ---- Colours --------------------------------------------------------------------------------

struct SourceColour {
  std::string file;
  std::vector<int> rgb; // the colour that fills the unlit mesh
  std::string why;
};

// The colour most of the mesh's pixels have.
std::vector<int> commonest_colour(const Image& picture) {
  std::map<std::vector<int>, int> counts;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      if (p[0] != 0 || p[1] != 0 || p[2] != 0)
        ++counts[{p[0], p[1], p[2]}];
    }
  std::vector<int> commonest;
  int most = 0;
  for (const auto& [colour, count] : counts)
    if (count > most) {
      most = count;
      commonest = colour;
    }
  return commonest;
}

TEST(Colours, EachMeshTakesTheFirstSourceThatHoldsARealColour) {
  const std::vector<SourceColour> table = {
      {"OBJ/concave_polygon.obj", {36, 47, 105}, "the material's Kd 0.141 0.184 0.412"},
      {"Collada/cube_with_2UVs.DAE", {138, 8, 110}, "the material ColorEffectR138G8B110"},
      {"BLEND/BlenderDefault_250.blend",
       {154, 154, 154},
       "vertex colours of -1 are no colours: the material's 0.604 instead"},
      {"AMF/test1.amf", {204, 204, 204}, "vertex colours all (0, 0, 0, 0) are filled in: grey 0.8"},
      {"3DS/cube_with_specular_texture.3DS",
       {204, 204, 204},
       "a black diffuse beside a texture stands for the texture: grey 0.8"},
      {"PLY/cube.ply", {204, 204, 204}, "assimp's own stand-in material does not count: grey 0.8"},
  };
  for (const SourceColour& row : table) {
    Scratch scratch;
    const Image picture = render(scratch, {models + row.file, "--unlit"});
    EXPECT_EQ(commonest_colour(picture), row.rgb) << row.file << ": " << row.why;
  }
}

// ---- Files that must fail -------------------------------------------------------------------

struct Refusal {
  std::string file;
  std::string reason; // after "ovra-view: FILE: "; empty: any reason
};

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, OneLineStatusTwoNoPictureQuicklyInLittleMemory) {
  Scratch scratch;
  const auto start = std::chrono::steady_clock::now();
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const ProcessResult r = view({GetParam().file, "--output=" + (scratch / "out.png")});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  EXPECT_EQ(r.exit_status, 2);
  const std::string start_of_line = "ovra-view: " + GetParam().file + ": " + GetParam().reason;
  EXPECT_TRUE(one_line_starting(r.err, start_of_line) ||
              lost_the_memory_race(r.err, "ovra-view: " + GetParam().file + ": ", GetParam().reason))
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(scratch.empty()) << "nothing is written";
#ifdef OVRA_SANITIZED
  // AddressSanitizer needs an address space that no limit allows, so the reader is bounded
  // only by watching its resident memory, which the sanitizer makes several times larger.
  std::printf("the bounds of 2 s and 500 MB are not checked in the sanitizer build (measured %.2f s, %ld MB)\n",
              seconds, after.ru_maxrss / 1024);
#else
  EXPECT_LT(seconds, 2.0);
  // The largest child so far: a bound on this run's peak, since earlier ones were smaller.
  EXPECT_LT(after.ru_maxrss, 500 * 1024) << "kilobytes at the peak";
#endif
}

std::string refusal_name(const testing::TestParamInfo<Refusal>& info) {
  std::string name;
  for (char c : info.param.file.substr(info.param.file.find_last_of('/') + 1))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    testing::Values(
        Refusal{models + "invalid/OutOfMemory.off", "too large for memory"},
        Refusal{models + "invalid/malformed.obj", "not an OBJ file it can read (OBJ: Invalid face index)"},
        // Taken for a Blender file by its first bytes: no reader
        // of assimp's claims the extension .wrl.
        Refusal{models + "WRL/Wuson.wrl", "not a BLEND file it can read (BLEND: BLENDER magic bytes are "
                                          "missing, couldn't find GZIP header either)"},
        Refusal{models + "FBX/transparentTest.fbx", "not an FBX file it can read (FBX-Tokenize (offset 0x23) block "
                                                    "offset is out of range)"},
        Refusal{models + "invalid/empty.obj", "the file is empty"},
        Refusal{models + "invalid/empty.ply", "the file is empty"},
        Refusal{models + "invalid/empty.off", "the file is empty"},
        Refusal{models + "invalid/empty.3ds", "the file is empty"},
        Refusal{models + "invalid/empty.ase", "the file is empty"},
        Refusal{models + "invalid/empty.lwo", "the file is empty"},
        Refusal{models + "invalid/empty.md5mesh", "the file is empty"},
        Refusal{models + "invalid/empty.raw", "the file is empty"},
        Refusal{models + "invalid/empty.smd", "the file is empty"},
        Refusal{models + "invalid/empty.x", "the file is empty"}, Refusal{models + "invalid/emptyIrrMesh.xml", ""},
        Refusal{models + "invalid/readme.txt", "not a mesh format that can be read"},
        Refusal{models + "OFF/invalid.off", "every face has zero area"},
        Refusal{models + "OBJ/box_UTF16BE.obj", "holds no geometry"},
        // Its one face joins three points on a line.
        Refusal{models + "OBJ/number_formats.obj", "every face has zero area"},
        Refusal{data + "missing.obj", "No such file or directory"}, Refusal{"/dev/null", "not a regular file"}),
    refusal_name);

TEST(Refused, MalformedButReadableFilesGiveASoundPicture) {
  // assimp reads this one despite its name; it must then be framed like any other.
  Scratch scratch;
  expect_framed(render(scratch, {models + "invalid/malformed2.obj"}), "malformed2.obj");
}

TEST(Refused, TheInvalidFolderIsCoveredWhole) {
  DIR* d = opendir((models + "invalid").c_str());
  ASSERT_NE(d, nullptr);
  int files = 0;
  while (dirent* e = readdir(d))
    files += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(files, 14 + 1) << "14 refusals above and malformed2.obj";
}

TEST(Refused, AModeTheFileCannotShow) {
  Scratch scratch;
  const ProcessResult r = view({data + "grid_points.ply", "--mode=triangles", "-o", scratch / "out.png"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_TRUE(one_line_starting(r.err, "ovra-view: " + data + "grid_points.ply: has no faces")) << r.err;
  EXPECT_TRUE(scratch.empty());
}

TEST(Refused, APngThatCannotBeWrittenNamesItsPath) {
  Scratch scratch;
  for (const std::string& png : {scratch / "missing/out.png", scratch.path()}) {
    const ProcessResult r = view({data + "pyramid.obj", "-o", png});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_TRUE(one_line_starting(r.err, "ovra-view: " + png + ": ")) << r.err;
  }
  EXPECT_TRUE(scratch.empty()) << "no temporary file is left behind";
}

// ---- Files of our own ------------------------------------------------------------------------

TEST(OwnFiles, OneMeshInFourFormatsGivesTheSamePixels) {
  Scratch scratch;
  const Image obj = render(scratch, {data + "pyramid.obj", "--turn=20,30"}, "obj.png");
  expect_framed(obj, "pyramid.obj");
  EXPECT_GE(obj.distinct_levels(), 2) << "lit: its faces differ in shade";
  for (const char* other : {"pyramid.off", "pyramid.ply", "pyramid.stl"})
    EXPECT_EQ(render(scratch, {data + other, "--turn=20,30"}, std::string(other) + ".png").rgb, obj.rgb) << other;
}

TEST(OwnFiles, VertexColoursShowUnlit) {
  Scratch scratch;
  const Image picture = render(scratch, {data + "two_colours.ply", "--unlit"});
  expect_framed(picture, "two_colours.ply");
  const Image::Box box = picture.bounding_box_not_black();
  // The left triangle's corner near the bottom left is red; the right one's near the top right blue.
  const std::uint8_t* red = picture.at(box.x0 + 5, box.y1 - 5);
  const std::uint8_t* blue = picture.at(box.x1 - 5, box.y0 + 5);
  EXPECT_EQ((std::vector<int>{red[0], red[1], red[2]}), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ((std::vector<int>{blue[0], blue[1], blue[2]}), (std::vector<int>{0, 0, 255}));
}

TEST(OwnFiles, FilesWithoutColoursAreGreyPointEightWhateverTheFormat) {
  Scratch scratch;
  for (const char* file : {"pyramid.obj", "pyramid.ply", "pyramid.stl", "pyramid.off"}) {
    const Image picture = render(scratch, {data + file, "--unlit"}, std::string(file) + ".png");
    EXPECT_EQ(picture.distinct_levels(), 1) << file;
    EXPECT_EQ(picture.count_grey_between(204, 204), picture.count_not_black()) << file << ": 0.8 of 255";
  }
}

TEST(OwnFiles, ASparsePointCloudIsDrawnInSquaresOfThreePixels) {
  Scratch scratch;
  const Image picture = render(scratch, {data + "grid_points.ply"});
  EXPECT_EQ(picture.count_not_black(), 35 * 3 * 3) << "35 points, none overlapping";
  expect_framed(picture, "grid_points.ply");
}

TEST(OwnFiles, RealBlackColoursStayBlack) {
  // A white square with a black one in front of its middle: the black is the file's own
  // colour, so it is drawn, and hides the white behind it.
  Scratch scratch;
  const Image picture = render(scratch, {data + "black_in_front.ply"});
  expect_framed(picture, "black_in_front.ply");
  const Image::Box box = picture.bounding_box_not_black();
  const std::uint8_t* middle = picture.at(static_cast<int>(box.centre_x()), static_cast<int>(box.centre_y()));
  EXPECT_EQ((std::vector<int>{middle[0], middle[1], middle[2]}), (std::vector<int>{0, 0, 0}));
  const std::uint8_t* rim = picture.at(box.x0 + 5, box.y0 + 5);
  EXPECT_GT(rim[0] + rim[1] + rim[2], 3 * 200) << "the white square, lit";
}

TEST(OwnFiles, FacesThatCannotBeDrawnAreLeftOutAndCounted) {
  Scratch scratch;
  // A square of two triangles and a third face naming the vertex one past the last.
  std::ofstream(scratch / "one-past-the-last.ply")
      << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 3\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 2\n3 1 3 4\n";
  const struct {
    std::string file;
    std::string counts;   // what is drawn, as the verbose lines count it
    std::string left_out; // what is left out, as they count it
  } table[] = {
      {data + "with_nan.obj", "6 vertices, 2 triangles",
       "0 faces naming missing vertices, 2 non-finite vertices and 2 triangles"},
      {scratch / "one-past-the-last.ply", "4 vertices, 2 triangles",
       "1 faces naming missing vertices, 0 non-finite vertices and 0 triangles"},
  };
  for (const auto& row : table) {
    const ProcessResult r = view({row.file, "--verbose", "--unlit", "-o", scratch / "out.png"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find(": " + row.counts + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": left out " + row.left_out + " using them\n"), std::string::npos) << r.err;
    const Image picture = load_png(scratch / "out.png");
    expect_framed(picture, row.file);
    const Image::Box box = picture.bounding_box_not_black();
    EXPECT_EQ(picture.count_not_black(), box.width() * box.height()) << row.file << ": the good triangles' square";
    EXPECT_NEAR(box.width(), box.height(), 2) << row.file;
    std::filesystem::remove(scratch / "out.png");
  }
}

TEST(OwnFiles, AMeshPlacedByTwoNodesIsDrawnAtBoth) {
  // One triangle a unit wide and tall, its right angle at the bottom left, under two nodes two
  // units apart: a unit's gap between the two.
  Scratch scratch;
  const std::string file = data + "two_placements.gltf";
  const ProcessResult r = view({file, "--verbose", "--unlit", "-o", scratch / "out.png"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find(file + ": 6 vertices, 2 triangles\n"), std::string::npos) << r.err;
  const Image picture = load_png(scratch / "out.png");
  expect_framed(picture, file);
  const Image::Box box = picture.bounding_box_not_black();
  // Across the bottom row: grey, the gap between them, grey again.
  const int width = box.width(), bottom = box.y1 - 1;
  auto drawn = [&](double x) { return picture.at(box.x0 + static_cast<int>(x * width), bottom)[0] != 0; };
  EXPECT_TRUE(drawn(0.1) && drawn(0.3)) << "the first placement";
  EXPECT_FALSE(drawn(0.5)) << "between them";
  EXPECT_TRUE(drawn(0.7) && drawn(0.9)) << "the second placement";
  EXPECT_NEAR(box.width(), 3 * box.height(), 4) << "the two side by side";
}

TEST(OwnFiles, ModesDrawFacesEdgesOrPoints) {
  Scratch scratch;
  const std::string cube = models + "STL/Wuson.stl";
  const Image filled = render(scratch, {cube, "--unlit", "--mode=triangles"}, "filled.png");
  const Image hidden = render(scratch, {cube, "--mode=hidden-line"}, "hidden.png");
  const Image lines = render(scratch, {cube, "--mode=lines"}, "lines.png");
  const Image points = render(scratch, {cube, "--mode=points"}, "points.png");
  const int area = filled.count_not_black();
  EXPECT_GT(area, 10000);
  EXPECT_LT(hidden.count_not_black(), area) << "hidden-line: faces black, only front edges";
  EXPECT_LT(lines.count_not_black(), area);
  EXPECT_GT(lines.count_not_black(), hidden.count_not_black()) << "lines: the hidden edges too";
  EXPECT_LT(points.count_not_black(), lines.count_not_black());
  EXPECT_GT(points.count_not_black(), 500);
  for (const Image* picture : {&hidden, &lines, &points}) {
    const Image::Box box = picture->bounding_box_not_black();
    const Image::Box outline = filled.bounding_box_not_black();
    EXPECT_NEAR(box.x0, outline.x0, 2);
    EXPECT_NEAR(box.x1, outline.x1, 2);
    EXPECT_NEAR(box.y0, outline.y0, 2);
    EXPECT_NEAR(box.y1, outline.y1, 2);
  }
}

// ---- Views and colours asked for -------------------------------------------------------------

std::vector<int> centre_colour(const Image& picture) {
  const std::uint8_t* p = picture.at(picture.width / 2, picture.height / 2);
  return {p[0], p[1], p[2]};
}

const std::vector<int> red_side{255, 0, 0}, green_side{0, 255, 0}, blue_side{0, 0, 255}, yellow_side{255, 255, 0},
    white_side{255, 255, 255}, cyan_side{0, 255, 255};

TEST(Views, EachNamedViewShowsItsSideOfTheCube) {
  // colour_cube.ply: +z red, -z green, +x blue, -x yellow, +y white, -y cyan.
  const struct {
    const char* view;
    std::vector<int> side;
  } table[] = {{"front", red_side},   {"back", green_side}, {"right", blue_side},
               {"left", yellow_side}, {"top", white_side},  {"bottom", cyan_side}};
  Scratch scratch;
  for (const auto& row : table) {
    const Image picture = render(scratch, {data + "colour_cube.ply", "--unlit", std::string("--view=") + row.view},
                                 std::string(row.view) + ".png");
    EXPECT_EQ(centre_colour(picture), row.side) << row.view;
    expect_framed(picture, row.view);
  }
  // From the front, right and top at once: those three sides and no other.
  const Image iso = render(scratch, {data + "colour_cube.ply", "--unlit", "--view=iso"}, "iso.png");
  std::map<std::vector<int>, int> seen;
  for (int y = 0; y < iso.height; ++y)
    for (int x = 0; x < iso.width; ++x)
      ++seen[{iso.at(x, y)[0], iso.at(x, y)[1], iso.at(x, y)[2]}];
  for (const auto& side : {red_side, blue_side, white_side})
    EXPECT_GT(seen[side], 5000) << side[0] << "," << side[1] << "," << side[2];
  // A hidden side can show in a pixel or two along the silhouette, where the edges meet.
  for (const auto& side : {green_side, yellow_side, cyan_side})
    EXPECT_LT(seen[side], 20) << side[0] << "," << side[1] << "," << side[2];
}

TEST(Views, UpNamesTheAxisThatPointsUpOnTheScreen) {
  // A post standing along z, as a Z-up program exports it; its -y side is red.
  Scratch scratch;
  const std::string post = scratch / "post.ply";
  {
    std::ofstream f(post);
    f << "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\nproperty float z\n"
         "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 4\n"
         "property list uchar int vertex_indices\nend_header\n";
    // Its -y side red, its +y side grey, both 0.2 wide and 1 tall along z.
    f << "0 0 0 255 0 0\n0.2 0 0 255 0 0\n0.2 0 1 255 0 0\n0 0 1 255 0 0\n"
         "0 0.2 0 128 128 128\n0.2 0.2 0 128 128 128\n0.2 0.2 1 128 128 128\n0 0.2 1 128 128 128\n"
         "3 0 1 2\n3 0 2 3\n3 4 6 5\n3 4 7 6\n";
  }
  const Image upright = render(scratch, {post, "--unlit", "--up=+Z"}, "z.png");
  const Image::Box box = upright.bounding_box_not_black();
  EXPECT_GT(box.height(), 3 * box.width()) << "standing: " << box.width() << " x " << box.height();
  EXPECT_EQ(centre_colour(upright), red_side) << "its -y side faces the viewer, as a Z-up front view shows it";
  const Image upside_down = render(scratch, {post, "--unlit", "--up=-Z"}, "minus-z.png");
  EXPECT_GT(upside_down.bounding_box_not_black().height(), 3 * upside_down.bounding_box_not_black().width());
  EXPECT_EQ(centre_colour(upside_down), (std::vector<int>{128, 128, 128})) << "turned the other way: +y faces";
  // As the file stands (+Y up), the post lies along the line of sight and is laid across.
  const Image::Box lying = render(scratch, {post, "--unlit"}, "y.png").bounding_box_not_black();
  EXPECT_GT(lying.width(), 3 * lying.height());
  // Sideways axes: +X up stands the cube's +x (blue) side at the top.
  const Image x_up = render(scratch, {data + "colour_cube.ply", "--unlit", "--up=+X", "--view=top"}, "x.png");
  EXPECT_EQ(centre_colour(x_up), blue_side);
}

TEST(Colours, ColorPaintsTheMeshAndBackgroundTheRest) {
  Scratch scratch;
  const struct {
    std::vector<std::string> options;
    std::vector<int> mesh, background;
  } table[] = {
      {{"--color=0.2,0.4,0.6"}, {51, 102, 153}, {0, 0, 0}},
      {{"--color=#336699"}, {51, 102, 153}, {0, 0, 0}},
      {{"--background=#336699"}, {255, 0, 0}, {51, 102, 153}},
      {{"--background=1,1,1", "--color=0,0,0"}, {0, 0, 0}, {255, 255, 255}},
  };
  int n = 0;
  for (const auto& row : table) {
    std::vector<std::string> line = {data + "colour_cube.ply", "--unlit"};
    line.insert(line.end(), row.options.begin(), row.options.end());
    const Image picture = render(scratch, line, std::to_string(++n) + ".png");
    EXPECT_EQ(centre_colour(picture), row.mesh) << row.options[0];
    const std::uint8_t* corner = picture.at(0, 0);
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), row.background) << row.options[0];
  }
}

TEST(Colours, EdgesAreDrawnOverTheFilledSurface) {
  Scratch scratch;
  const Image plain = render(scratch, {data + "colour_cube.ply", "--unlit"}, "plain.png");
  const Image edged = render(scratch, {data + "colour_cube.ply", "--unlit", "--edges"}, "edges.png");
  const Image lit = render(scratch, {data + "colour_cube.ply", "--edges", "--turn=20,-30"}, "lit.png");
  auto count = [](const Image& picture, std::vector<int> colour) {
    int n = 0;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        n += std::vector<int>{picture.at(x, y)[0], picture.at(x, y)[1], picture.at(x, y)[2]} == colour;
    return n;
  };
  const std::vector<int> edge{38, 38, 38}; // 0.15 of 255
  EXPECT_EQ(count(plain, edge), 0);
  // The front's outline and the diagonal that splits it into two triangles, about 1,700 pixels.
  EXPECT_GT(count(edged, edge), 1200);
  EXPECT_GT(count(edged, red_side), count(plain, red_side) * 9 / 10) << "the faces keep their colour";
  EXPECT_NEAR(plain.bounding_box_not_black().width(), edged.bounding_box_not_black().width(), 1);
  EXPECT_GT(count(lit, edge), 1500) << "lit, the edges stay unlit";
}

// A PNG's channel as netpbm decodes it (with `-alpha`, the alpha channel), as a PGM or PPM's
// bytes after its header; empty when it cannot be decoded.
std::string decoded_png(const std::string& path, bool alpha) {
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

TEST(Colours, TransparentGivesAnRgbaPngWhoseBackgroundIsSeeThrough) {
  Scratch scratch;
  for (const char* background : {"--background=0,0,0", "--background=1,1,1", "--background=#808080"}) {
    const Image opaque = render(scratch, {data + "colour_cube.ply", "--unlit", background}, "opaque.png");
    const ProcessResult r =
        view({data + "colour_cube.ply", "--unlit", background, "--transparent", "-o", scratch / "clear.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string alpha = decoded_png(scratch / "clear.png", true);
    const std::string rgb = decoded_png(scratch / "clear.png", false);
    ASSERT_EQ(alpha.size(), 640u * 480) << background << ": an alpha channel";
    ASSERT_EQ(rgb.size(), 3u * 640 * 480);
    const Image::Box box = render(scratch, {data + "colour_cube.ply", "--unlit"}, "box.png").bounding_box_not_black();
    int see_through = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x);
        const bool inside = x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
        see_through += alpha[i] == 0;
        if (inside) { // the cube's front, face on, fills its box
          EXPECT_EQ(static_cast<unsigned char>(alpha[i]), 255) << background << " at " << x << "," << y;
          EXPECT_EQ(static_cast<unsigned char>(rgb[3 * i]), opaque.at(x, y)[0]) << background;
        } else {
          EXPECT_EQ(alpha[i], 0) << background << " at " << x << "," << y;
        }
        if (HasFailure())
          return;
      }
    EXPECT_EQ(see_through, 640 * 480 - box.width() * box.height()) << background;
  }
}

// In a batch, the background is put back after each file's second frame, so that every PNG,
// not only the first, is see-through where a run of its own is.
TEST(Colours, TransparentGivesEveryPngOfABatchTheSeeThroughBackgroundOfARunOfItsOwn) {
  Scratch scratch;
  const std::vector<std::string> files = {data + "colour_cube.ply", data + "pyramid.obj", models + "PLY/Wuson.ply"};
  std::vector<std::string> line = {"--transparent", "--background=#336699", "--output=" + scratch / "batch/"};
  line.insert(line.end(), files.begin(), files.end());
  const ProcessResult r = view(line);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const std::string& file : files) {
    const std::string png = scratch / "batch/" + std::filesystem::path(file).stem().string() + ".png";
    const ProcessResult alone = view({"--transparent", "--background=#336699", "-o", scratch / "alone.png", file});
    ASSERT_EQ(alone.exit_status, 0) << alone.err;
    const std::string alpha = decoded_png(png, true);
    ASSERT_EQ(alpha.size(), 640u * 480) << png << ": an alpha channel";
    EXPECT_GT(std::count(alpha.begin(), alpha.end(), '\0'), 640 * 480 / 4) << png << ": see-through background";
    EXPECT_TRUE(alpha == decoded_png(scratch / "alone.png", true)) << png << ": the alpha of a run of its own";
    EXPECT_TRUE(decoded_png(png, false) == decoded_png(scratch / "alone.png", false))
        << png << ": the colours of a run of its own";
  }
}

// ---- Hostile files of our own ----------------------------------------------------------------

// Little-endian bytes of a float or an integer, for the binary formats.
template <class T> std::string bytes_of(T value) {
  std::string b(sizeof value, '\0');
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

std::string binary_ply(int vertices_claimed, int vertices_given) {
  std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices_claimed) +
                     "\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
                     "property list uchar int vertex_indices\nend_header\n";
  for (int v = 0; v < vertices_given; ++v)
    text += bytes_of(float(v)) + bytes_of(float(v % 2)) + bytes_of(0.0f);
  return text;
}

std::string binary_stl(std::uint32_t triangles_claimed, int triangles_given) {
  std::string text(80, ' ');
  text += bytes_of(triangles_claimed);
  for (int t = 0; t < triangles_given; ++t) {
    for (float f : {0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
      text += bytes_of(f);
    text += std::string(2, '\0');
  }
  return text;
}

const std::string one_triangle_obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

std::string ply_claiming_faces(const std::string& faces) {
  return "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
         "property float z\nelement face " +
         faces + "\nproperty list uchar int vertex_indices\nend_header\n" + std::string(36, '\0') + "\3" + bytes_of(0) +
         bytes_of(1) + bytes_of(2);
}

struct Hostile {
  std::string name;           // the file's name in the scratch folder
  std::string contents;       // empty with `special`
  std::string outcome;        // "picture", or the start of the reason after "ovra-view: FILE: ", or "" for
                              // either a picture or any one-line refusal, as the format library decides
  double at_most_seconds = 0; // for a refusal that must come before reading; 0: the budget's
};

// A name as the viewer's messages show it: its control characters escaped.
std::string as_shown(const std::string& name) {
  std::string shown;
  for (const char c : name)
    shown += c == '\n' ? std::string("\\n") : c == '\x1b' ? std::string("\\x1b") : std::string(1, c);
  return shown;
}

std::vector<Hostile> hostile_files() {
  const std::string long_line = "# " + std::string(10 << 20, 'x') + "\n";
  return {
      {"truncated-binary.ply", binary_ply(8, 2), ""},
      {"truncated-binary.stl", binary_stl(1000, 2), ""},
      {"count-past-the-end.ply",
       "ply\nformat ascii 1.0\nelement vertex 1000000000\nproperty float x\nproperty float y\n"
       "property float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n",
       "too large for memory"},
      {"count-past-the-end.off", "OFF\n2000000000 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "too large for memory"},
      {"count-past-the-end.stl", binary_stl(0xffffffffu, 1), "not an STL file"},
      // Counts whose bytes overflow 64 bits: refused from the header, with the figure they claim.
      {"claims-2^64-1-faces.ply", ply_claiming_faces("18446744073709551615"),
       "too large for memory (needs about 17179869184.0 GB", 2},
      {"claims-2^63-faces.ply", ply_claiming_faces("9223372036854775808"),
       "too large for memory (needs about 17179869184.0 GB", 2},
      {"claims-more-than-2^64-faces.ply", ply_claiming_faces("123456789012345678901234567890"),
       "too large for memory (needs about 17179869184.0 GB", 2},
      // 3 GB of zeros (sparse): its header's count disagrees with its size, so nothing is read.
      {"sparse-3-gigabytes.stl", "", "not an STL file: not ASCII, and not binary", 2},
      {"trailing-bytes.stl", binary_stl(1, 1) + "junk", "not an STL file: not ASCII, and not binary", 2},
      // Names whose control characters would break the one line, or drive the terminal.
      {"a new\nline.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\nnonsense\n",
       "not a PLY file it can read (Cannot parse string"},
      {"\x1b[2Jclears.off", "OFF\nnonsense\n", "not an OFF file it can read (OFF: There are no valid vertices)"},
      {"face-past-the-end.off", "OFF\n4 2 0\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 1 3 9\n", "picture"},
      // assimp's OFF reader moves an index past the end to the last vertex.
      {"only-faces-past-the-end.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", ""},
      {"negative-indices.obj", one_triangle_obj + "f -3 -2 -1\n", "picture"},
      {"negative-past-the-start.obj", one_triangle_obj + "f -1 -2 -9\n",
       "not an OBJ file it can read (OBJ: vertex index out of range)"},
      {"huge-index.obj", one_triangle_obj + "f 1 2 3\nf 1 2 99999999999\n",
       "not an OBJ file it can read (OBJ: vertex index out of range)"},
      {"infinite-and-nan.obj", one_triangle_obj + "v inf 0 0\nv nan 1 1\nv 1 1 0\nf 1 2 3\nf 2 4 6\nf 4 5 6\n",
       "picture"},
      {"all-non-finite.obj", "v inf 0 0\nv nan 1 1\nv 1 -inf 0\nf 1 2 3\n",
       "holds no geometry with finite coordinates"},
      {"ten-megabyte-line.obj", long_line + one_triangle_obj + "f 1 2 3\n", "picture"},
      {"ten-megabyte-vertex.obj", "v " + std::string(10 << 20, '1') + " 0 0\n" + one_triangle_obj + "f 2 3 4\n", ""},
      {"my pyramid, ü and ß.obj", "", "picture"},  // a copy of pyramid.obj
      {"a fifo.obj", "", "not a regular file"},    // made with mkfifo
      {"a folder.obj", "", "holds no mesh files"}, // made with mkdir: an empty folder
      // Found by the file fuzzer: assimp's triangulation asserts, and aborts, on this file.
      {"triangulation-abort.ply", "", "the reader failed (SIGABRT)"},
      // Found by the file fuzzer: assimp never finishes reading this one.
      {"endless-read.ply", "", "took longer than 10 s to read"},
  };
}

// Puts one hostile file in place and says where.
std::string make_hostile(const Scratch& scratch, const Hostile& h) {
  const std::string path = scratch / h.name;
  if (h.name == "a fifo.obj")
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  else if (h.name == "a folder.obj")
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
  else if (h.name == "sparse-3-gigabytes.stl")
    EXPECT_EQ(truncate((std::ofstream(path), path).c_str(), 3ll << 30), 0);
  else if (h.contents.empty())
    std::system(("cp '" + data + (h.name.rfind("my pyramid", 0) == 0 ? "pyramid.obj" : "hostile/" + h.name) + "' '" +
                 path + "'")
                    .c_str());
  else
    std::ofstream(path, std::ios::binary) << h.contents;
  return path;
}

// The memory the reader may use for a file of this size, as the viewer's budget gives it.
long budget_kilobytes(long long file_size) { return (256l << 10) + 64 * file_size / 1024; }

TEST(HostileFiles, OneLineOrASoundPictureWithinTheBudgets) {
  Scratch baseline_scratch;
  // What viewing a small sound file costs: the budget is what reading may add to it.
  const ProcessResult baseline = view({data + "pyramid.obj", "-o", baseline_scratch / "out.png"});
  ASSERT_EQ(baseline.exit_status, 0) << baseline.err;
  for (const Hostile& h : hostile_files()) {
    Scratch scratch;
    const std::string path = make_hostile(scratch, h);
    struct stat st {};
    stat(path.c_str(), &st);
    const long long size = S_ISREG(st.st_mode) ? st.st_size : 0;
    const ProcessResult r = view({path, "-o", scratch / "out.png"});
    const std::string said = r.err.empty() ? std::string("a picture") : r.err.substr(0, r.err.size() - 1);
    const long allowed_kilobytes = baseline.peak_kilobytes + budget_kilobytes(size);
    std::printf("%-30s %5.2f s %6ld MB of %ld MB allowed  %s\n", h.name.c_str(), r.seconds, r.peak_kilobytes / 1024,
                allowed_kilobytes / 1024, said.c_str());
    if (r.exit_status == 0) {
      EXPECT_TRUE(h.outcome.empty() || h.outcome == "picture") << h.name << " was expected to fail";
      EXPECT_EQ(r.err, "") << h.name;
      expect_framed(load_png(scratch / "out.png"), h.name);
    } else {
      EXPECT_EQ(r.exit_status, 2) << h.name << ": " << r.err << " (signal " << r.signal << ")";
      const std::string reason = h.outcome == "picture" ? "\x01(a picture)" : h.outcome;
      const bool raced = lost_the_memory_race(r.err, "ovra-view: " + as_shown(path) + ": ", h.outcome);
      EXPECT_TRUE(raced || one_line_starting(r.err, "ovra-view: " + as_shown(path) + ": " + reason))
          << h.name << ": " << r.err;
      EXPECT_FALSE(std::ifstream(scratch / "out.png").good()) << h.name << ": no picture on a refusal";
    }
#ifdef OVRA_SANITIZED
    const double slower = 3; // the sanitizers' start
#else
    const double slower = 1;
#endif
    if (h.at_most_seconds > 0) {
      EXPECT_LT(r.seconds, h.at_most_seconds * slower) << h.name << ": refused from the header, before any reading";
    }
    const double seconds_allowed = 10 + static_cast<double>(size) / (4 << 20);
    EXPECT_LT(r.seconds, seconds_allowed + 2 * slower) << h.name << ": the time budget and the start and drawing";
#ifndef OVRA_SANITIZED
    EXPECT_LT(r.peak_kilobytes, allowed_kilobytes) << h.name << ": kilobytes";
#endif
  }
#ifdef OVRA_SANITIZED
  std::printf("the memory budget is not checked in the sanitizer build, which needs several times the memory\n");
#endif
}

// ---- Meshes too large for the memory left -----------------------------------------------------

// A sphere of about `triangles` triangles as a binary PLY, whose header gives the counts, or as
// an OFF file, whose counts only the reading process reports.
std::string sphere_file(const Scratch& scratch, std::size_t triangles, const std::string& format) {
  const SphereMesh m = sphere_mesh(triangles);
  const std::string path = scratch / ("sphere-" + std::to_string(triangles) + "." + format);
  if (format == "ply")
    write_binary_ply(path, m.vertices, m.indices);
  else
    write_off(path, m.vertices, m.indices);
  return path;
}

// The viewer under an address-space limit, as on a smaller machine or under a job's limit. The
// viewer gives OpenGL fewer rasteriser threads the tighter the limit: two threads, which every
// limit here allows, keep OpenGL's share the same under each.
ProcessResult view_limited(std::uint64_t address_space_bytes, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {
      "env",           "-u", "DISPLAY", "LP_NUM_THREADS=2", "prlimit", "--as=" + std::to_string(address_space_bytes),
      OVRA_VIEWER_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv);
}

TEST(TooLargeForMemory, RefusedInOneLineBeforeTakingItAndAFileThatFitsStillRenders) {
#ifdef OVRA_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
  Scratch scratch;
  const std::string small = sphere_file(scratch, 20000, "ply");
  // What the viewer's own program and OpenGL take, read off its report of the room left under
  // a generous limit; the test's limit leaves 150 MB on top of that.
  const std::uint64_t generous = 8ull << 30;
  const ProcessResult probe = view_limited(generous, {"--verbose", small, "-o", scratch / "probe.png"});
  ASSERT_EQ(probe.exit_status, 0) << probe.err;
  const std::size_t at = probe.err.find(", ", probe.err.find("memory: needs about "));
  ASSERT_NE(at, std::string::npos) << probe.err;
  const std::string room = probe.err.substr(at + 2);
  const double available_gb = std::stod(room) * (room.find(" MB") < room.find(" GB") ? 1.0 / 1024 : 1.0);
  const auto used = generous - static_cast<std::uint64_t>(available_gb * (1ull << 30));
  const std::uint64_t limit = used + (150ull << 20);

  // About 180 MB for 2e6 triangles: the mesh, and the canvas's compact form of 40 bytes and more a
  // triangle. Under this limit the header's counts still fit the room left before OpenGL is set
  // up, so both are refused once read, with OpenGL's share taken; the file that claims more
  // below is refused on its header's word.
  for (const char* format : {"ply", "off"}) {
    const std::string big = sphere_file(scratch, 2000000, format);
    const ProcessResult whole = view({big, "-o", scratch / "whole.png"});
    ASSERT_EQ(whole.exit_status, 0) << format << ": without a limit it renders: " << whole.err;
    const ProcessResult r = view_limited(limit, {big, "-o", scratch / "big.png"});
    EXPECT_EQ(r.exit_status, 2) << format << ": " << r.err << " (signal " << r.signal << ")";
    EXPECT_TRUE(one_line_starting(r.err, "ovra-view: " + big + ": too large for memory (needs about 0."))
        << format << ": " << r.err;
    EXPECT_NE(r.err.find(" GB available)\n"), std::string::npos) << r.err;
    EXPECT_FALSE(std::ifstream(scratch / "big.png").good()) << format << ": no picture";
    std::printf("%s: refused in %.2f s, rendered without the limit in %.2f s\n", format, r.seconds, whole.seconds);
  }
  // A header that claims twenty million faces over a body of a few bytes: refused on the
  // header's word, before any reading could find the body short.
  const std::string claims = scratch / "claims.ply";
  std::ofstream(claims) << "ply\nformat binary_little_endian 1.0\nelement vertex 10000000\nproperty float x\n"
                           "property float y\nproperty float z\nelement face 20000000\n"
                           "property list uchar int vertex_indices\nend_header\n0123456789";
  const ProcessResult claimed = view_limited(limit, {claims, "-o", scratch / "claims.png"});
  EXPECT_EQ(claimed.exit_status, 2);
  EXPECT_TRUE(one_line_starting(claimed.err, "ovra-view: " + claims + ": too large for memory (needs about "))
      << claimed.err;
  const ProcessResult fits = view_limited(limit, {sphere_file(scratch, 200000, "ply"), "-o", scratch / "fits.png"});
  EXPECT_EQ(fits.exit_status, 0) << fits.err;
  expect_framed(load_png(scratch / "fits.png"), "a sphere of 2e5 triangles under the same limit");

  // In a batch, each file is weighed the same, and the batch goes on past those refused.
  const std::string fit = sphere_file(scratch, 200000, "ply");
  const ProcessResult batch =
      view_limited(limit, {"--output=" + scratch / "batch/", small, scratch / "sphere-2000000.ply",
                           scratch / "sphere-2000000.off", fit});
  EXPECT_EQ(batch.exit_status, 2) << batch.err;
  for (const char* file : {"sphere-2000000.ply", "sphere-2000000.off"}) {
    const std::string line = "ovra-view: " + scratch / file + ": too large for memory (needs about 0.";
    EXPECT_NE(batch.err.find(line), std::string::npos) << batch.err;
  }
  EXPECT_EQ(std::count(batch.err.begin(), batch.err.end(), '\n'), 2) << batch.err;
  expect_framed(load_png(scratch / "batch/sphere-20000.png"), "the small sphere, before the refused ones");
  expect_framed(load_png(scratch / "batch/sphere-200000.png"), "the sphere that fits, after them");
}

TEST(TooLargeForMemory, InABatchEachRefusalQuotesTheFiguresOfItsOwnFile) {
#ifdef OVRA_SANITIZED
  GTEST_SKIP() << "without an address-space limit the reader runs out of memory only when the watch on its "
                  "resident memory stops it, after seconds that a loaded machine can stretch past the time budget";
#endif
  Scratch scratch;
  // A header that claims a billion points over a body of three: refused on its header's word.
  const std::string claims = scratch / "claims.ply";
  std::ofstream(claims) << "ply\nformat ascii 1.0\nelement vertex 1000000000\nproperty float x\nproperty float y\n"
                           "property float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n";
  // Two billion vertices claimed in a format whose counts only its reader knows: it runs out of
  // memory before it counts anything, so no figures are known.
  const std::string past = scratch / "past.off";
  std::ofstream(past) << "OFF\n2000000000 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
  // The claim's line as a run of it alone gives it, up to the memory available, which can change.
  auto need = [](const std::string& line) { return line.substr(0, line.find(" GB, ")); };
  const ProcessResult claims_alone = view({claims, "-o", scratch / "alone.png"});
  ASSERT_TRUE(one_line_starting(claims_alone.err, "ovra-view: " + claims + ": too large for memory (needs about "))
      << claims_alone.err;
  // Each refused file follows one that was counted: the small pyramid, then the claim.
  const ProcessResult batch =
      view({"--output=" + scratch / "out/", data + "pyramid.ply", claims, past, data + "two_colours.ply"});
  EXPECT_EQ(batch.exit_status, 2) << batch.err;
  std::istringstream lines(batch.err);
  std::string claims_line, past_line, more;
  std::getline(lines, claims_line);
  std::getline(lines, past_line);
  EXPECT_EQ(need(claims_line), need(claims_alone.err)) << batch.err;
  EXPECT_EQ(past_line, "ovra-view: " + past + ": too large for memory") << "no figures of another file";
  EXPECT_FALSE(std::getline(lines, more)) << batch.err;
  EXPECT_EQ(names_in(scratch / "out"), (std::vector<std::string>{"pyramid.png", "two_colours.png"}));
}

// ---- The command line, as the program answers it ------------------------------------------------

TEST(ViewerProgram, HelpAndVersionOnTheStandardOutput) {
  for (const char* help : {"--help", "-h"}) {
    const ProcessResult r = view({help});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out.rfind("Usage: ovra-view [OPTION]... FILE|DIR...\n", 0), 0u) << r.out;
    for (const char* part : {"--output=PICTURE", "--size=WxH", "--mode=MODE", "--unlit", "--turn=X,Y", "--record=TRACE",
                             "--replay=TRACE", "--verbose", "--version", "Controls:", "Ctrl+Z", "Exit status"})
      EXPECT_NE(r.out.find(part), std::string::npos) << part;
    EXPECT_EQ(r.err, "");
  }
  for (const char* version : {"--version", "-V"}) {
    const ProcessResult r = view({version});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "ovra-view 1.0.0\n");
    EXPECT_EQ(r.err, "");
  }
}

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
    EXPECT_EQ(r.err.substr(first_line + 1), "Try 'ovra-view --help' for more information.\n") << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(ViewerProgram, SizesOptionOrderAndAFileNamedLikeAnOption) {
  Scratch scratch;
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
  const Image::Box box = back.bounding_box_not_black();
  const std::uint8_t* red = back.at(box.x1 - 5, box.y1 - 5);
  const std::uint8_t* blue = back.at(box.x0 + 5, box.y0 + 5);
  EXPECT_EQ((std::vector<int>{red[0], red[1], red[2]}), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ((std::vector<int>{blue[0], blue[1], blue[2]}), (std::vector<int>{0, 0, 255}));
  // Turned down by 90 degrees about the horizontal axis, it is seen edge on: almost nothing.
  const Image edge_on = render(scratch, {data + "two_colours.ply", "--turn=90,0"}, "edge.png");
  EXPECT_LT(edge_on.count_not_black(), 2 * 640);
}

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

TEST(ViewerProgram, RunsWithHugePagesForBigFilesUnlessTheTunableIsGiven) {
  Scratch scratch;
  const std::string big = models + "PLY/pond.0.ply"; // 2.2 MB
  const std::string out = "--output=" + (scratch / "out.png");
  auto huge_pages = [&](const std::string& file, const std::string& tunables) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY"};
    if (!tunables.empty())
      argv.push_back("GLIBC_TUNABLES=" + tunables);
    argv.insert(argv.end(), {OVRA_VIEWER_PATH, "--verbose", file, out});
    const ProcessResult r = run_process(argv);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const bool on = r.err.find("huge pages for the viewer's memory: on\n") != std::string::npos;
    EXPECT_TRUE(on || r.err.find("huge pages for the viewer's memory: off\n") != std::string::npos) << r.err;
    return on;
  };
  EXPECT_TRUE(huge_pages(big, ""));
  EXPECT_TRUE(huge_pages(big, "glibc.malloc.check=0")) << "other tunables are kept beside the one added";
  EXPECT_FALSE(huge_pages(big, "glibc.malloc.hugetlb=0"));
  EXPECT_FALSE(huge_pages(big, "glibc.malloc.check=0:glibc.malloc.hugetlb=0"));
  EXPECT_FALSE(huge_pages(data + "pyramid.obj", "")) << "a small file is not worth starting again for";
}

TEST(ViewerProgram, OutputNeverMapsAWindowEvenWithADisplay) {
  // A size no other test uses, so any window of it is this run's.
  Scratch scratch;
  const std::vector<std::string> line = {OVRA_VIEWER_PATH,   data + "pyramid.obj", "-s", "333x222", "-o",
                                         scratch / "out.png"};
  int windows_seen = 0;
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
  const std::vector<NoDisplay> table = {
      {{"-u", "DISPLAY"}, "DISPLAY is not set"},
      {{"DISPLAY="}, "DISPLAY is not set"},
      {{"DISPLAY=:1999"}, "cannot open display :1999"},
  };
  for (const NoDisplay& row : table) {
    std::vector<std::string> line = {"env", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER"};
    line.insert(line.end(), row.environment.begin(), row.environment.end());
    line.insert(line.end(), {OVRA_VIEWER_PATH, data + "pyramid.obj"});
    const ProcessResult r = run_process(line);
    EXPECT_EQ(r.exit_status, 1) << row.why;
    EXPECT_EQ(r.err, "ovra-view: no display found (" + row.why +
                         "), so no window can open; to render a picture instead, give --output=PICTURE.png\n");
    EXPECT_EQ(r.out, "");
  }
}

// ---- Several files: batches to PNG, lists, the thumbnailer ---------------------------------------

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(ViewerBatch, EachFileGetsThePictureARunOfItsOwnDraws) {
  Scratch scratch;
  const std::string missing = data + "missing.obj";
  const std::vector<std::string> files = {data + "pyramid.obj",     data + "colour_cube.ply", missing,
                                          models + "PLY/Wuson.ply", models + "OFF/Wuson.off", data + "two_colours.ply"};
  std::vector<std::string> line = {"--output=" + scratch / "pictures/nested/", "--turn=20,-30"};
  line.insert(line.end(), files.begin(), files.end());
  const ProcessResult r = view(line);
  EXPECT_EQ(r.exit_status, 2) << "one file failed, and the batch went on past it";
  const std::string folder = scratch / "pictures/nested";
  EXPECT_EQ(r.err, "ovra-view: " + missing + ": No such file or directory\n" + "ovra-view: " + models +
                       "OFF/Wuson.off: written to " + folder + "/Wuson-2.png, since " + folder + "/Wuson.png shows " +
                       models + "PLY/Wuson.ply\n");
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(names_in(folder), (std::vector<std::string>{"Wuson-2.png", "Wuson.png", "colour_cube.png", "pyramid.png",
                                                        "two_colours.png"}));
  const std::map<std::string, std::string> shown = {{"pyramid.png", files[0]},
                                                    {"colour_cube.png", files[1]},
                                                    {"Wuson.png", files[3]},
                                                    {"Wuson-2.png", files[4]},
                                                    {"two_colours.png", files[5]}};
  for (const auto& [png, file] : shown) {
    const Image alone = render(scratch, {"--turn=20,-30", file}, "alone.png");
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
  EXPECT_NE(r.err.find("ovra-view: 2 files to show; 2 other entries of the folders left out\n"), std::string::npos)
      << r.err;
  EXPECT_LT(r.err.find(parts + "/a.STL: reading"), r.err.find(parts + "/b.obj: reading")) << "in name order";
  const std::string last = "ovra-view: 2 files: 2 written to " + scratch / "out" + ", 0 failed\n";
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
  if (geteuid() == 0)
    line.insert(line.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search"});
  const ProcessResult r = run_process(line);
  chmod(locked.c_str(), 0700); // for the scratch folder's removal
  EXPECT_EQ(r.exit_status, 2) << "a script must see that a folder was left out: " << r.err;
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
    const std::string name = "part" + std::to_string(i) + sources[i].substr(sources[i].find('.'));
    std::filesystem::copy_file(data + sources[i], scratch / name);
    list += scratch / name + "\n";
    expected.push_back("part" + std::to_string(i) + ".png");
  }
  std::ofstream(scratch / "list.txt") << list;
  // Two shards, a line each in turn, rendered by two workers at once.
  const std::string viewer = std::string("env -u DISPLAY ") + OVRA_VIEWER_PATH;
  const std::string script = "cd '" + scratch.path() +
                             "' && split -n r/2 list.txt shard. && ls shard.* | xargs -P 2 -I{} " + viewer +
                             " --verbose --files-from={} --output=pictures/";
  const ProcessResult r = run_process({"bash", "-c", script});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(names_in(scratch / "pictures"), expected);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string file = scratch / ("part" + std::to_string(i) + sources[i].substr(sources[i].find('.')));
    EXPECT_EQ(count_of(r.err, "ovra-view: " + file + ": reading "), 1) << file << " rendered once, by one worker";
  }
  EXPECT_EQ(count_of(r.err, " files: 4 written to pictures, 0 failed\n"), 2) << r.err;

  // The standard input as the list.
  const ProcessResult piped = run_process(
      {"bash", "-c",
       "cd '" + scratch.path() + "' && head -n 2 list.txt | " + viewer + " --files-from=- --output=piped/"});
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(names_in(scratch / "piped"), (std::vector<std::string>{"part0.png", "part1.png"}));
}

// The thumbnailer entry's keys, as a file manager reads its key file.
std::map<std::string, std::string> thumbnailer_entry(const std::string& path) {
  std::ifstream file(path);
  std::map<std::string, std::string> keys;
  bool in_group = false;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] == '[')
      in_group = line == "[Thumbnailer Entry]";
    else if (in_group && line.find('=') != std::string::npos)
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  return keys;
}

// The Exec line split into words and its field codes filled in, as a file manager does.
std::vector<std::string> thumbnailer_command(const std::string& exec, const std::string& input,
                                             const std::string& output, int size) {
  std::vector<std::string> words;
  std::istringstream split(exec);
  for (std::string word; split >> word;) {
    std::string filled;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%' || i + 1 == word.size()) {
        filled += word[i];
        continue;
      }
      const char code = word[++i];
      filled += code == 'i' ? input : code == 'o' ? output : code == 's' ? std::to_string(size) : std::string(1, code);
    }
    words.push_back(filled);
  }
  return words;
}

// The colour type of a PNG's header: 2 for RGB, 6 for RGBA.
int png_colour_type(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[26] = {};
  file.read(header, sizeof header);
  return file ? header[25] : -1;
}

TEST(Thumbnailer, TheEntryRendersASquareThatTheMeshFillsAndNothingForAFileThatFails) {
  const std::map<std::string, std::string> entry = thumbnailer_entry(OVRA_THUMBNAILER);
  ASSERT_EQ(entry.count("Exec"), 1u) << "no Exec key in the [Thumbnailer Entry] group of " << OVRA_THUMBNAILER;
  EXPECT_EQ(entry.at("TryExec"), "ovra-view");
  for (const char* type :
       {"model/stl", "model/obj", "model/x-ply", "model/x-off", "model/3mf", "model/gltf-binary", "model/gltf+json"})
    EXPECT_NE((";" + entry.at("MimeType")).find(std::string(";") + type + ";"), std::string::npos) << type;
  Scratch scratch;
  const std::string bin = std::filesystem::path(OVRA_VIEWER_PATH).parent_path();
  for (const auto& [file, size] : std::vector<std::pair<std::string, int>>{
           {models + "PLY/Wuson.ply", 256}, {models + "STL/Spider_binary.stl", 128}, {data + "pyramid.obj", 100}}) {
    const std::string png = scratch / ("thumbnail-" + std::to_string(size) + ".png");
    std::vector<std::string> command = {"env", "-u", "DISPLAY", "PATH=" + bin + ":/usr/bin:/bin"};
    const std::vector<std::string> exec = thumbnailer_command(entry.at("Exec"), file, png, size);
    command.insert(command.end(), exec.begin(), exec.end());
    const ProcessResult r = run_process(command);
    ASSERT_EQ(r.exit_status, 0) << file << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(png_colour_type(png), 6) << "RGBA: no background around the mesh";
    const std::string alpha = decoded_png(png, true);
    ASSERT_EQ(alpha.size(), static_cast<std::size_t>(size) * size) << file << ": a square of the size asked for";
    Image::Box box{size, size, -1, -1};
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        if (alpha[static_cast<std::size_t>(y) * size + static_cast<std::size_t>(x)] != 0)
          box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    ASSERT_FALSE(box.empty()) << file;
    std::printf("%s at %d px: the mesh spans %d x %d px\n", file.c_str(), size, box.width(), box.height());
    EXPECT_GE(std::max(box.width(), box.height()), size * 93 / 100) << file << ": fills the square";
    EXPECT_TRUE(box.x0 > 0 && box.y0 > 0 && box.x1 < size - 1 && box.y1 < size - 1) << file << ": cut at an edge";
  }
  const std::string failed = scratch / "failed.png";
  std::ofstream(scratch / "broken.ply") << ""; // refused at once: the file is empty
  std::vector<std::string> command = {"env", "-u", "DISPLAY", "PATH=" + bin + ":/usr/bin:/bin"};
  const std::vector<std::string> exec = thumbnailer_command(entry.at("Exec"), scratch / "broken.ply", failed, 128);
  command.insert(command.end(), exec.begin(), exec.end());
  const ProcessResult r = run_process(command);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(failed)) << "no picture for a file that cannot be read";
}

// ---- Where pictures and traces go --------------------------------------------------------------

// --output names a link, a device or a chain of links: written through, as cp and a shell's
// redirection write, the links left as they are; what cannot take a picture gives one line.
TEST(ViewerOutputs, LinksAreWrittenThroughAndDevicesWrittenInto) {
  struct Destination {
    std::string name;
    std::string link_to; // empty: no link, the name itself
    std::string written; // the file that must then hold the picture; empty: none
    std::string refusal; // the reason after "ovra-view: NAME: ", for a run with status 2
  };
  Scratch scratch;
  std::ofstream(scratch / "old.png") << "an older file";
  ASSERT_EQ(mkdir((scratch / "sub").c_str(), 0755), 0);
  const std::vector<Destination> table = {
      {"to-a-file.png", "old.png", "old.png", ""},
      {"to-nothing-yet.png", "new.png", "new.png", ""},
      {"to-a-folder-above.png", "sub/../in-sub.png", "in-sub.png", ""},
      {"to-a-link.png", "to-a-file.png", "old.png", ""},
      {"to-the-null-device.png", "/dev/null", "", ""},
      {"to-a-full-device.png", "/dev/full", "", "No space left on device"},
      {"in-a-loop.png", "in-a-loop.png", "", "Too many levels of symbolic links"},
      {"to-a-folder.png", "sub", "", "Is a directory"},
      {"to-a-missing-folder.png", "missing/out.png", "", "No such file or directory"},
  };
  for (const Destination& d : table) {
    const std::string name = scratch / d.name;
    if (!d.link_to.empty()) {
      ASSERT_EQ(symlink(d.link_to.c_str(), name.c_str()), 0) << d.name;
    }
    const ProcessResult r = view({data + "pyramid.obj", "--output=" + name});
    if (d.refusal.empty()) {
      EXPECT_EQ(r.exit_status, 0) << d.name << ": " << r.err;
      EXPECT_EQ(r.err, "") << d.name;
    } else {
      EXPECT_EQ(r.exit_status, 2) << d.name;
      EXPECT_EQ(r.err, "ovra-view: " + name + ": " + d.refusal + "\n") << d.name;
    }
    struct stat st {};
    EXPECT_TRUE(d.link_to.empty() || (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
        << d.name << ": the link itself was replaced";
    if (!d.written.empty()) {
      EXPECT_FALSE(load_png(scratch / d.written).empty()) << d.name << ": no picture in " << d.written;
    }
  }
  DIR* folder = opendir(scratch.path().c_str());
  while (const dirent* e = folder ? readdir(folder) : nullptr)
    EXPECT_TRUE(std::string(e->d_name) == "." || std::string(e->d_name) == ".." || e->d_name[0] != '.')
        << e->d_name << ": a temporary outlived the run";
  if (folder)
    closedir(folder);
}

// A trace that cannot be written is refused before the file is read or the window opens, not
// once the session it would have kept is over.
TEST(ViewerOutputs, ATraceThatCannotBeWrittenIsRefusedBeforeAnyWindow) {
  Scratch scratch;
  for (const std::string& trace : {std::string("/nonexistent/session.trace"), scratch.path()}) {
    int windows_seen = 0;
    const ProcessResult r = run_watching_for_windows(
        {OVRA_VIEWER_PATH, "-s", "323x125", "--record=" + trace, data + "pyramid.obj"}, 323, 125, windows_seen);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_TRUE(one_line_starting(r.err, "ovra-view: " + trace + ": ")) << r.err;
    EXPECT_EQ(windows_seen, 0) << trace;
  }
}

// The bytes a file starts with.
std::string first_bytes(const std::string& path, std::size_t n) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(n, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

// A JPEG decoded by netpbm's jpegtopnm (libjpeg-turbo, a decoder the viewer does not use).
Image decoded_jpeg(const std::string& path) {
  const ProcessResult r = run_process({"jpegtopnm", path});
  Image image;
  std::istringstream ppm(r.out);
  std::string magic;
  int maximum = 0;
  ppm >> magic >> image.width >> image.height >> maximum;
  ppm.get();
  if (r.exit_status != 0 || magic != "P6" || maximum != 255)
    return {};
  image.rgb.resize(3 * static_cast<std::size_t>(image.width) * image.height);
  ppm.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  return static_cast<std::size_t>(ppm.gcount()) == image.rgb.size() ? image : Image{};
}

// A picture is written in the kind its name asks for, JPEG or PNG, or refused in one line before
// the file is read: never PNG bytes under a name that says otherwise.
TEST(ViewerOutputs, TheNameSaysWhatKindOfPictureIsWrittenOrItIsRefused) {
  struct Named {
    std::vector<std::string> options; // besides --output=NAME
    std::string name;
    std::string kind;    // "JPEG" or "PNG"; empty: refused with status 2
    std::string refusal; // the whole line, NAME standing for the path given
  };
  const std::vector<Named> table = {
      {{}, "out.jpg", "JPEG", ""},
      {{}, "out.jpeg", "JPEG", ""},
      {{}, "OUT.JPG", "JPEG", ""},
      {{"--view=iso"}, "Out.Jpeg", "JPEG", ""},
      {{}, "out.png", "PNG", ""},
      {{}, "no-extension", "PNG", ""},
      {{},
       "out.gif",
       "",
       "ovra-view: --output=NAME: cannot write GIF pictures; give a name ending in .png, .jpg or .jpeg"},
      {{},
       "out.WebP",
       "",
       "ovra-view: --output=NAME: cannot write WEBP pictures; give a name ending in .png, .jpg or .jpeg"},
      {{"--transparent"},
       "see-through.jpg",
       "",
       "ovra-view: --transparent needs a PNG: a JPEG has no transparent background"},
  };
  Scratch scratch;
  const Image reference = render(scratch, {data + "pyramid.obj"}, "reference.png");
  const Image iso = render(scratch, {data + "pyramid.obj", "--view=iso"}, "iso.png");
  for (const Named& row : table) {
    const std::string path = scratch / row.name;
    std::vector<std::string> line = {"--output=" + path, data + "pyramid.obj"};
    line.insert(line.end(), row.options.begin(), row.options.end());
    const ProcessResult r = view(line);
    if (row.kind.empty()) {
      EXPECT_EQ(r.exit_status, 2) << row.name;
      std::string expected = row.refusal;
      if (const std::size_t at = expected.find("NAME"); at != std::string::npos)
        expected.replace(at, 4, path);
      EXPECT_EQ(r.err, expected + "\nTry 'ovra-view --help' for more information.\n") << row.name;
      EXPECT_FALSE(std::filesystem::exists(path)) << row.name;
      continue;
    }
    EXPECT_EQ(r.exit_status, 0) << row.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << row.name;
    const Image& drawn = row.options.empty() ? reference : iso;
    if (row.kind == "PNG") {
      EXPECT_EQ(first_bytes(path, 8), "\x89PNG\r\n\x1a\n") << row.name;
      EXPECT_EQ(differing_pixels(load_png(path), drawn), 0) << row.name;
      continue;
    }
    EXPECT_EQ(first_bytes(path, 3), "\xff\xd8\xff") << row.name << ": a JPEG starts with its SOI marker";
    const Image jpeg = decoded_jpeg(path);
    ASSERT_EQ(jpeg.width, drawn.width) << row.name;
    ASSERT_EQ(jpeg.height, drawn.height) << row.name;
    // Lossy, but the same picture: close on average, and the mesh where the PNG has it.
    double total = 0;
    for (std::size_t i = 0; i < jpeg.rgb.size(); ++i)
      total += std::abs(int(jpeg.rgb[i]) - int(drawn.rgb[i]));
    EXPECT_LT(total / static_cast<double>(jpeg.rgb.size()), 2.0) << row.name << ": mean difference per channel";
    int mesh_differs = 0;
    for (int y = 0; y < jpeg.height; ++y)
      for (int x = 0; x < jpeg.width; ++x) {
        const std::uint8_t *a = jpeg.at(x, y), *b = drawn.at(x, y);
        const bool lit_a = a[0] + a[1] + a[2] > 96, lit_b = b[0] + b[1] + b[2] > 96;
        mesh_differs += lit_a != lit_b;
      }
    EXPECT_LT(mesh_differs, drawn.count_not_black() / 50) << row.name << ": pixels in the mesh in only one of them";
  }
}

// ---- Opened from a file manager --------------------------------------------------------------

// The [Desktop Entry] group of a desktop entry file, key by key.
std::map<std::string, std::string> desktop_entry(const std::string& path) {
  std::ifstream file(path);
  std::map<std::string, std::string> keys;
  bool in_group = false;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] == '[')
      in_group = line == "[Desktop Entry]";
    else if (in_group && line.find('=') != std::string::npos)
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  return keys;
}

// The Exec line's words with %F or %f filled in, as a file manager fills them.
std::vector<std::string> desktop_command(const std::string& exec, const std::vector<std::string>& files) {
  std::vector<std::string> words;
  std::istringstream split(exec);
  for (std::string word; split >> word;) {
    if (word == "%F" || word == "%f")
      words.insert(words.end(), files.begin(), word == "%F" ? files.end() : files.begin() + 1);
    else
      words.push_back(word);
  }
  return words;
}

// A program started as a file manager starts one: in a session of its own with no controlling
// terminal, its standard input /dev/null, its output and error streams files (or the error
// stream a pseudo-terminal), and the environment given changed.
class Launched {
public:
  Launched(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set,
           const std::vector<std::string>& unset, bool error_on_terminal = false) {
    int terminal = -1;
    if (error_on_terminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(master_);
      unlockpt(master_);
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int in = open("/dev/null", O_RDONLY);
      const int out = open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = error_on_terminal ? (terminal = open(ptsname(master_), O_RDWR | O_NOCTTY))
                                        : open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      for (const auto& [name, value] : set)
        setenv(name.c_str(), value.c_str(), 1);
      for (const std::string& name : unset)
        unsetenv(name.c_str());
      exec_or_exit(argv);
    }
  }
  ~Launched() {
    if (pid_ > 0 && status_ == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
      close(master_);
  }
  // The exit status once the program has ended, within `seconds`; -1 for a signal, -2 if it
  // is still running.
  int wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int status = 0; status_ == -2;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else if (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      else
        break;
    }
    return status_;
  }
  std::string err() const {
    std::ifstream in(dir_ + "/err");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // What the program wrote on the pseudo-terminal (its error stream), once it has ended.
  std::string terminal_text() const {
    std::string text;
    char buffer[4096];
    fcntl(master_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

private:
  ScratchFolder scratch_{"ovra-launched"};
  const std::string dir_ = scratch_.path();
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -2;
};

const std::string viewer_folder = std::filesystem::path(OVRA_VIEWER_PATH).parent_path();

TEST(DesktopEntry, ValidatesAndNamesTheThumbnailersTypesForTheViewerWithNoTerminal) {
  const ProcessResult r = run_process({"desktop-file-validate", OVRA_DESKTOP_ENTRY});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "") << "desktop-file-validate has no complaint, not even a hint";
  const std::map<std::string, std::string> entry = desktop_entry(OVRA_DESKTOP_ENTRY);
  EXPECT_EQ(entry.at("Type"), "Application");
  EXPECT_EQ(entry.at("Terminal"), "false");
  EXPECT_EQ(entry.at("TryExec"), "ovra-view");
  EXPECT_EQ(entry.at("MimeType"), thumbnailer_entry(OVRA_THUMBNAILER).at("MimeType"))
      << "opens what the thumbnailer draws";
  EXPECT_NE(entry.at("Exec").find("%F"), std::string::npos) << "takes every file selected";
}

// Started from a file manager on a file, with no terminal anywhere: the window opens and
// shows the mesh, and closes with status 0 on the close request.
TEST(DesktopEntry, ItsExecLineOpensTheWindowWithNoTerminal) {
  const std::vector<std::string> command =
      desktop_command(desktop_entry(OVRA_DESKTOP_ENTRY).at("Exec"), {models + "PLY/Wuson.ply"});
  Launched viewer(command, {{"PATH", viewer_folder + ":/usr/bin:/bin"}}, {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"});
  unsigned long window = 0;
  Image picture;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (picture.count_not_black() == 0 && viewer.wait(0) == -2 && std::chrono::steady_clock::now() < deadline) {
    const std::vector<unsigned long> windows = visible_top_level_windows(640, 480);
    if (windows.size() == 1) {
      window = windows[0];
      picture = grab_window(window);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(picture.count_not_black(), 1000) << "no window with the mesh: " << viewer.err();
  EXPECT_NE(window_name(window).find("Wuson.ply"), std::string::npos) << window_name(window);
  send_close_request(window);
  EXPECT_EQ(viewer.wait(30), 0) << viewer.err();
}

// Started so, what the viewer has to say goes to a desktop notification too, since nobody reads
// its error stream; a notify-send of our own on PATH records what it was given. It is not
// notified with a terminal to read the line on, without a desktop session, nor from a run that
// shows no window (the thumbnailer's); and a missing notify-send changes nothing.
TEST(DesktopEntry, WithNoTerminalMessagesAlsoComeAsADesktopNotification) {
  Scratch scratch;
  const std::string unreadable = scratch / "a&b<c>.wrl"; // taken for a Blender file, and refused
  std::filesystem::copy_file(models + "WRL/Wuson.wrl", unreadable);
  const std::string line = unreadable + ": not a BLEND file it can read (BLEND: BLENDER magic bytes are missing, "
                                        "couldn't find GZIP header either)";
  const std::string body = scratch.path() + "/a&amp;b&lt;c&gt;.wrl" + line.substr(unreadable.size());
  ASSERT_EQ(mkdir((scratch / "bin").c_str(), 0755), 0);
  const std::string record = scratch / "notified";
  std::ofstream(scratch / "bin/notify-send")
      << "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done >>'" << record << "'\n";
  ASSERT_EQ(chmod((scratch / "bin/notify-send").c_str(), 0755), 0);
  const std::string with_notify = scratch / "bin" + ":" + viewer_folder + ":/usr/bin:/bin";
  const std::string without_notify = viewer_folder + ":/usr/bin:/bin";
  const std::string exec = desktop_entry(OVRA_DESKTOP_ENTRY).at("Exec");
  struct Launch {
    std::string what;
    std::vector<std::string> command;
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    bool error_on_terminal;
    bool notified;
  };
  const std::map<std::string, std::string> session = {{"PATH", with_notify},
                                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  const std::vector<Launch> table = {
      {"from a file manager", desktop_command(exec, {unreadable}), session, {}, false, true},
      {"on a terminal", desktop_command(exec, {unreadable}), session, {}, true, false},
      {"without a session bus",
       desktop_command(exec, {unreadable}),
       {{"PATH", with_notify}},
       {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"},
       false,
       false},
      {"without notify-send",
       desktop_command(exec, {unreadable}),
       {{"PATH", without_notify}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
       {},
       false,
       false},
      {"to a picture", {"ovra-view", "--output=" + scratch / "out.png", unreadable}, session, {}, false, false},
  };
  for (const Launch& row : table) {
    std::remove(record.c_str());
    Launched viewer(row.command, row.set, row.unset, row.error_on_terminal);
    EXPECT_EQ(viewer.wait(60), 2) << row.what;
    std::string said = row.error_on_terminal ? viewer.terminal_text() : viewer.err();
    // A read slow enough for it (the sanitizers', a loaded machine's) shows its progress bar on
    // the terminal first, erased before the line.
    if (const std::size_t line_start = said.rfind("\rovra-view: ");
        row.error_on_terminal && line_start != std::string::npos)
      said.erase(0, line_start + 1);
    EXPECT_EQ(said, "ovra-view: " + line + (row.error_on_terminal ? "\r\n" : "\n")) << row.what;
    std::string notified;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(row.notified ? 20 : 1);
    while (notified.find(body) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      notified = first_bytes(record, 1 << 16);
    }
    if (row.notified)
      EXPECT_EQ(notified, "--app-name=ovra-view\n--icon=dialog-error\n--\novra-view\n" + body + "\n") << row.what;
    else
      EXPECT_EQ(notified, "") << row.what;
  }
}

} // namespace
