// Reading mesh files: what the reading process hands back, taken only when it is whole and
// sound; every file of Debian's assimp-testmodels package, each giving a visible picture or one
// line; our own files in every format; and files that must fail, broken or hostile, each with
// one line and status 2 within the time and memory budgets.
#include "canvas_test.h"
#include "headless_viewer.h"
#include "mesh_files.h"
#include "messages/stop_signals.h"
#include "reading/file_loader.h"
#include "reading/mesh_reader.h"
#include "reading/reading_thread.h"
#include "scratch_folder.h"
#include "sphere.h"
#include "viewer_meshes.h"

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
#include <optional>
#include <poll.h>
#include <random>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// ==== The viewer's parts, called in this process ====

namespace unit {

using namespace ovra_view;
using testing_support::sphere_mesh;
using testing_support::SphereMesh;
using testing_support::triangles;
using testing_support::unshared_cube;
using testing_support::write_binary_ply;
using testing_support::write_file;

namespace {

// ---- What the reading process hands back ------------------------------------------------------

TEST(ViewerReading, TheBudgetsGrowWithTheFile) {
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

// A shared file as the reading process leaves it: a header, then the arrays; colours of 0.5, as
// many as `color_floats` (all of them by default; none for an all-grey mesh).
int result_file(const std::vector<float>& vertices, const std::vector<unsigned>& indices,
                std::optional<std::size_t> color_floats = std::nullopt) {
  const int fd = memfd_create("ovra-view-test-result", MFD_CLOEXEC);
  ResultHeader header{};
  header.magic = result_magic;
  header.ok = 1;
  header.primitive = static_cast<std::uint32_t>(Primitive::triangles);
  header.vertex_floats = vertices.size();
  header.color_floats = color_floats.value_or(vertices.size());
  header.index_count = indices.size();
  const std::vector<float> colors(header.color_floats, 0.5f);
  bool written = write(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header);
  for (const auto& [data, bytes] : {std::pair<const void*, std::size_t>{vertices.data(), 4 * vertices.size()},
                                    {colors.data(), 4 * colors.size()},
                                    {indices.data(), 4 * indices.size()}})
    written = written && write(fd, data, bytes) == static_cast<ssize_t>(bytes);
  EXPECT_TRUE(written);
  return fd;
}

TEST(ViewerReading, AResultIsTakenOnlyWhenEveryIndexNamesAVertexItHolds) {
  const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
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
      EXPECT_EQ(r.reason, "the reader failed");
      EXPECT_TRUE(r.mesh.vertices.empty()) << "nothing of a refused result is handed on";
    }
  }
  // A big result's indices are looked at in pieces: one past the last vertex is found in its
  // first piece and in its last.
  const std::size_t n = 3 * 1000003;
  const std::vector<float> vertices(n, 0.0f); // n / 3 vertices
  std::vector<unsigned> indices(n);
  for (std::size_t i = 0; i < n; ++i)
    indices[i] = static_cast<unsigned>(i % (n / 3));
  for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
    std::vector<unsigned> bad = indices;
    bad[at] = static_cast<unsigned>(n / 3);
    const int fd = result_file(vertices, bad);
    const LoadResult r = take_result(fd);
    close(fd);
    EXPECT_FALSE(r.ok) << "index " << at;
  }
  const int fd = result_file(vertices, indices);
  EXPECT_TRUE(take_result(fd).ok);
  close(fd);
}

TEST(ViewerReading, AResultWithoutColoursIsGreyAndOneWithColoursForSomeVerticesIsRefused) {
  const std::vector<float> square = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const std::vector<unsigned> indices = {0, 1, 2, 1, 3, 2};
  const struct {
    std::size_t color_floats;
    bool ok;
    float colour;
  } table[] = {{12, true, 0.5f}, {0, true, ovra_view::default_grey}, {6, false, 0}, {3, false, 0}, {24, false, 0}};
  for (const auto& row : table) {
    const int fd = result_file(square, indices, row.color_floats);
    const LoadResult r = take_result(fd);
    close(fd);
    EXPECT_EQ(r.ok, row.ok) << row.color_floats << " colour floats";
    if (row.ok) {
      EXPECT_EQ(r.mesh.colors_per_vertex(), std::vector<float>(12, row.colour)) << row.color_floats << " colour floats";
      EXPECT_EQ(r.mesh.of_one_color(), row.color_floats == 0) << "no array of one grey";
      EXPECT_EQ(r.mesh.indices, indices);
    } else {
      EXPECT_EQ(r.reason, "the reader failed");
    }
  }
}

TEST(ViewerReading, ABigResultIsTakenWholeAndItsFileGivesBackItsPages) {
  // 6e6 floats of positions (24 MB) and 6e6 indices: each array in more than one part.
  const std::size_t n = 6000000;
  std::vector<float> vertices(n);
  for (std::size_t i = 0; i < n; ++i)
    vertices[i] = static_cast<float>(i % 1000003) * 0.5f;
  std::vector<unsigned> indices(n);
  for (std::size_t i = 0; i < n; ++i)
    indices[i] = static_cast<unsigned>((i * 7919) % (n / 3));
  const int fd = result_file(vertices, indices);
  struct stat before {};
  fstat(fd, &before);
  const LoadResult r = take_result(fd);
  struct stat after {};
  fstat(fd, &after);
  close(fd);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_TRUE(r.mesh.vertices == vertices) << "positions copied whole, part after part";
  EXPECT_TRUE(r.mesh.indices == indices) << "indices copied whole";
  EXPECT_EQ(r.mesh.colors, std::vector<float>(n, 0.5f));
  EXPECT_EQ(after.st_size, before.st_size) << "the file keeps its size";
  EXPECT_GT(before.st_blocks * 512, 60ll << 20);
  EXPECT_LT(after.st_blocks * 512, 1ll << 20) << "the pages of what was copied are given back";
}

// ---- PLY and STL files read in the viewer's own thread ----------------------------------------

// The scans of each kind the thread reads, written once for the tests below: a coloured binary
// PLY, the same as ASCII, a binary STL and an ASCII STL, of about `triangles` triangles.
struct Scans {
  explicit Scans(std::size_t count) {
    const SphereMesh sphere = sphere_mesh(count);
    std::vector<unsigned char> colours(sphere.vertices.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
      colours[i] = static_cast<unsigned char>(i * 37 % 256);
    write_binary_ply(paths[0], sphere.vertices, sphere.indices, colours);
    std::ofstream ply(paths[1], std::ios::binary), stl(paths[3], std::ios::binary);
    ply << "ply\nformat ascii 1.0\nelement vertex " << sphere.vertices.size() / 3
        << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << sphere.indices.size() / 3
        << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (std::size_t v = 0; v < sphere.vertices.size(); v += 3)
      ply << sphere.vertices[v] << ' ' << sphere.vertices[v + 1] << ' ' << sphere.vertices[v + 2] << '\n';
    std::string binary(84, '\0');
    const auto facets = static_cast<std::uint32_t>(sphere.indices.size() / 3);
    std::memcpy(&binary[80], &facets, 4);
    stl << "solid sphere\n";
    for (std::size_t t = 0; t < sphere.indices.size(); t += 3) {
      ply << "3 " << sphere.indices[t] << ' ' << sphere.indices[t + 1] << ' ' << sphere.indices[t + 2] << '\n';
      char facet[50] = {};
      stl << "facet normal 0 0 0\nouter loop\n";
      for (int k = 0; k < 3; ++k) {
        const float* corner = &sphere.vertices[3 * std::size_t{sphere.indices[t + k]}];
        std::memcpy(facet + 12 + 12 * k, corner, 12);
        stl << "vertex " << corner[0] << ' ' << corner[1] << ' ' << corner[2] << '\n';
      }
      stl << "endloop\nendfacet\n";
      binary.append(facet, sizeof facet);
    }
    stl << "endsolid sphere\n";
    write_file(paths[2], binary);
  }
  testing_support::ScratchFolder scratch;
  const std::string paths[4] = {scratch / "binary.ply", scratch / "ascii.ply", scratch / "binary.stl",
                                scratch / "ascii.stl"};
};

const Scans& scans() {
  static const Scans written(300000);
  return written;
}

TEST(ReadingThread, APlyOrStlFileIsReadInTheViewersThreadIntoItsArraysWhole) {
  for (const std::string& path : scans().paths) {
    PendingRead pending = start_reading(path);
    EXPECT_NE(pending.thread, nullptr) << path;
    EXPECT_EQ(pending.child, -1) << path << ": no reading process";
    const LoadResult r = finish_reading(pending);
    ASSERT_TRUE(r.ok) << path << ": " << r.reason;
    const ReadResult direct = read_mesh_file(path);
    ASSERT_TRUE(direct.ok) << path;
    EXPECT_GT(r.mesh.primitive_count(), 250000u) << path;
    EXPECT_TRUE(r.mesh.vertices == direct.mesh.vertices) << path;
    EXPECT_TRUE(r.mesh.colors_per_vertex() == direct.mesh.colors) << path;
    EXPECT_EQ(r.mesh.of_one_color(), path.find("binary.ply") == std::string::npos) << path << ": only it has colours";
    EXPECT_TRUE(r.mesh.indices == direct.mesh.indices) << path;
    EXPECT_FALSE(read_under_way(pending)) << path;
    ReadingThread thread(path, 1ull << 32);
    EXPECT_TRUE(thread.take()) << path;
    EXPECT_EQ(thread.progress(), 1.0) << path << ": the progress bar is full at the end";
  }
}

TEST(ReadingThread, ACancelledReadLeavesAllItsWorkUndone) {
  for (const std::string& path : scans().paths) {
    ReadingThread thread(path, 1ull << 32);
    thread.cancel();
    EXPECT_FALSE(thread.take()) << path;
    EXPECT_EQ(thread.progress(), 0.0) << path << ": no piece read after the cancel";
    EXPECT_FALSE(thread.left_to_library()) << path;
  }
}

TEST(ReadingThread, EachBudgetEndsTheReadWithItsReason) {
  const std::string& ply = scans().paths[0];
  // The memory allowed: the arrays of 300,000 triangles need megabytes.
  ReadingThread small(ply, 1 << 20);
  std::optional<ReadResult> read = small.take();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->ok);
  EXPECT_TRUE(read->out_of_memory);
  // The time allowed, run out at once.
  PendingRead timed = start_reading(ply);
  ASSERT_NE(timed.thread, nullptr);
  timed.budget.seconds = 0;
  EXPECT_TRUE(enforce_budget(timed));
  const LoadResult late = finish_reading(timed);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.reason, "took longer than 0 s to read");
  EXPECT_TRUE(late.mesh.vertices.empty());
  // The memory left, put to the counts the read found: an ASCII STL's header gives none.
  MeshCounts counted;
  PendingRead admitted = start_reading(scans().paths[3], [&](const MeshCounts& counts) {
    counted = counts;
    return std::string("no room");
  });
  const LoadResult refused = finish_reading(admitted);
  EXPECT_EQ(refused.reason, "no room");
  EXPECT_TRUE(refused.mesh.vertices.empty());
  EXPECT_EQ(counted.primitives, read_mesh_file(scans().paths[3]).mesh.indices.size() / 3);
  EXPECT_EQ(counted.primitive, Primitive::triangles);
}

TEST(ReadingThread, AStopSignalEndsTheReadWithItsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string& ply = scans().paths[0];
  EXPECT_EXIT(
      {
        catch_stop_signals();
        PendingRead pending = start_reading(ply);
        raise(SIGTERM);
        const LoadResult r = finish_reading(pending);
        std::fprintf(stderr, "%s\n", r.reason.c_str());
        std::exit(pending.thread == nullptr && !r.ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "stopped by a signal");
}

} // namespace
} // namespace unit

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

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

// Whether the error output holds nothing but the warnings of textures that the package does
// not ship (many of its models name images it leaves out), one line each.
bool only_texture_warnings(const std::string& err, const std::string& file) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    const std::string start = "ovra-view: " + file + ": texture \"";
    const std::string end = "); its faces are drawn without it";
    if (line.rfind(start, 0) != 0 || line.size() < end.size() ||
        line.compare(line.size() - end.size(), end.size(), end) != 0)
      return false;
  }
  return err.empty() || err.back() == '\n';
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
    EXPECT_TRUE(only_texture_warnings(r.err, row.file)) << row.file << ": " << r.err;
    const Image picture = load_png(scratch / "out.png");
    const Image::Box box = picture.bounding_box_apart_from({51, 51, 51}); // the default background, dark grey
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

TEST(OwnFiles, ASparsePointCloudIsDrawnInRoundDotsOfEightPixels) {
  Scratch scratch;
  const Image picture = render(scratch, {data + "grid_points.ply"});
  // 35 points, none overlapping, each a disc of 8 pixels across: about 50 pixels of its
  // square's 64, as where its centre falls between pixels gives.
  EXPECT_GE(picture.count_not_black(), 35 * 44) << "35 dots";
  EXPECT_LE(picture.count_not_black(), 35 * 56) << "35 dots, not squares";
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
  // Black but for the edge of the key light's highlight, which lies far off a face seen head on.
  for (int channel = 0; channel < 3; ++channel)
    EXPECT_LE(middle[channel], 3) << "channel " << channel;
  const std::uint8_t* rim = picture.at(box.x0 + 5, box.y0 + 5);
  EXPECT_GT(rim[0] + rim[1] + rim[2], 3 * 170) << "the white square, lit";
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
      {data + "with_nan.obj", "4 vertices, 2 triangles",
       "0 faces naming missing vertices, 1 non-finite vertices and 2 triangles"},
      {scratch / "one-past-the-last.ply", "4 vertices, 2 triangles",
       "1 faces naming missing vertices, 0 non-finite vertices and 0 triangles"},
  };
  for (const auto& row : table) {
    const ProcessResult r = view({row.file, "--verbose", "--unlit", "--background=0,0,0", "-o", scratch / "out.png"});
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
  const ProcessResult r = view({file, "--verbose", "--unlit", "--background=0,0,0", "-o", scratch / "out.png"});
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
    const ProcessResult r = view({path, "--background=0,0,0", "-o", scratch / "out.png"});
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

} // namespace
} // namespace headless
