// Colours: the colour each mesh takes from its file's sources, the colour and background asked
// for, edges over the surface, and transparent backgrounds in RGBA pictures, alone or in a batch.
#include "canvas_test.h"
#include "headless_viewer.h"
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

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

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

} // namespace
} // namespace headless
