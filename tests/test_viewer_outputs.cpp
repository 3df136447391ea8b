// Outputs: PNG files that appear whole or not at all, numbered shots that never replace one
// another, and where pictures and traces go: through links, into devices, the kind of picture
// said by its name or refused.
#include "canvas_test.h"
#include "headless_viewer.h"
#include "mesh_files.h"
#include "output/png_file.h"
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
using testing_support::all_names_in;
using testing_support::ScratchFolder;
using testing_support::triangles;
using testing_support::unshared_cube;

namespace {

// ---- PNG files -----------------------------------------------------------------------------

class ViewerPng : public testing::Test {
protected:
  std::vector<std::string> files() const { return all_names_in(dir_); }
  static Image picture() {
    Image image{3, 2, {}, {}};
    for (int i = 0; i < 18; ++i)
      image.rgb.push_back(static_cast<std::uint8_t>(i * 14));
    return image;
  }
  ScratchFolder scratch_{"ovra-png"};
  std::string dir_ = scratch_.path();
};

TEST_F(ViewerPng, WritesTheRowsFromTheTopAndReplacesAnOldFile) {
  const std::string path = dir_ + "/out.png";
  ASSERT_EQ(save_png(Image{1, 1, {9, 9, 9}, {}}, path), "");
  ASSERT_EQ(save_png(picture(), path), "");
  const testing_support::Image back = testing_support::load_png(path);
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.rgb, picture().rgb);
  EXPECT_EQ(files(), std::vector<std::string>{"out.png"}) << "no temporary file is left";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0044, 0044u) << "as readable as any file the user makes";
}

TEST_F(ViewerPng, FailuresSayWhyAndLeaveNothing) {
  EXPECT_EQ(save_png(picture(), dir_ + "/missing/out.png"), "No such file or directory");
  ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0755), 0);
  EXPECT_EQ(save_png(picture(), dir_ + "/folder"), "Is a directory");
  EXPECT_EQ(save_png(Image{}, dir_ + "/empty.png"), "no picture to write");
  EXPECT_EQ(save_png(Image{2, 2, {1, 2, 3}, {}}, dir_ + "/short.png"), "no picture to write");
  EXPECT_EQ(files(), std::vector<std::string>{"folder"});
}

TEST_F(ViewerPng, NumberedShotsTakeTheNextFreeNumberAndNeverReplace) {
  ASSERT_EQ(save_png(Image{1, 1, {1, 1, 1}, {}}, dir_ + "/cow-2.png"), "");
  std::string saved;
  ASSERT_EQ(save_png_numbered(picture(), dir_, "cow", saved), "");
  EXPECT_EQ(saved, dir_ + "/cow-1.png");
  ASSERT_EQ(save_png_numbered(picture(), dir_, "cow", saved), "");
  EXPECT_EQ(saved, dir_ + "/cow-3.png");
  EXPECT_EQ(testing_support::load_png(dir_ + "/cow-2.png").rgb, (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(files(), (std::vector<std::string>{"cow-1.png", "cow-2.png", "cow-3.png"}));
  EXPECT_EQ(save_png_numbered(picture(), dir_ + "/missing", "cow", saved), "No such file or directory");
}

} // namespace
} // namespace unit

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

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
    std::vector<std::string> line = {"--output=" + path, data + "pyramid.obj", "--background=0,0,0"};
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

// A strip of exactly `count` triangles, zigzagging along x.
void write_strip_ply(const std::string& path, std::size_t count) {
  std::vector<float> vertices;
  std::vector<unsigned> indices;
  for (std::size_t v = 0; v < count + 2; ++v)
    vertices.insert(vertices.end(), {static_cast<float>(v / 2), static_cast<float>(v % 2), 0});
  for (std::size_t t = 0; t < count; ++t)
    indices.insert(indices.end(), {unsigned(t), unsigned(t + 1), unsigned(t + 2)});
  write_binary_ply(path, vertices, indices);
}

// A picture is one frame, whose contexts cost their start and end whatever their share: it
// takes one for each 2^18 triangles, at most one a core, unless --threads says how many.
TEST(ViewerOutputs, APictureTakesAContextForEach262144TrianglesUpToTheCores) {
  Scratch scratch;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const struct {
    std::size_t triangles;
    std::vector<std::string> options;
    int asked;
  } table[] = {
      {262145, {}, std::min(cores, 2)},
      {3 * 262144 + 1, {}, std::min(cores, 4)},
      {262145, {"--threads=3"}, 3},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::to_string(row.triangles) + " triangles");
    write_strip_ply(scratch / "strip.ply", row.triangles);
    std::vector<std::string> line = {"--verbose", "--output=" + (scratch / "out.png"), scratch / "strip.ply"};
    line.insert(line.end(), row.options.begin(), row.options.end());
    const ProcessResult r = view(line);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("(" + std::to_string(row.asked) + " asked)"), std::string::npos) << r.err;
  }
}

} // namespace
} // namespace headless
