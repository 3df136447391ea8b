// Colours: the colour each mesh takes from its file's sources, kept apart from the background,
// the colour and background asked for, the lights that keep colours in range, edges over the
// surface, and transparent backgrounds in RGBA pictures, alone or in a batch.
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
  // A path below the models folder, which the test puts in front.
  std::string file;
  std::vector<int> rgb; // the colour that fills the unlit mesh
  // Printed when the row fails, so it names the source the colour should have come from.
  std::string why;
};

// The colour most of the mesh's pixels have.
std::vector<int> commonest_colour(const Image& picture) {
  // Keyed by the three channels, so the map runs through the colours in ascending order of red,
  // then green, then blue.
  std::map<std::vector<int>, int> counts;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      // Pure black is taken for the background and not counted. A mesh painted black could
      // therefore not be measured here, and no row of the table expects one.
      if (p[0] != 0 || p[1] != 0 || p[2] != 0)
        ++counts[{p[0], p[1], p[2]}];
    }
  std::vector<int> commonest;
  int most = 0;
  // The strict comparison lets the earlier colour in the map win a tie: with equal counts, {36,
  // 47, 105} is kept over {204, 204, 204}.
  for (const auto& [colour, count] : counts)
    if (count > most) {
      most = count;
      commonest = colour;
    }
  // Empty when the whole picture is black, which equals no row's colour, so a mesh that was not
  // drawn fails the comparison.
  return commonest;
}

TEST(Colours, EachMeshTakesTheFirstSourceThatHoldsARealColour) {
  // The levels are the material's fractions times 255, rounded: 0.141 gives 35.96, so 36, 0.604
  // gives 154.02, so 154, and the default grey 0.8 gives 204.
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
    // Unlit, so that the pixels hold the mesh's colour itself and can be compared exactly, with no
    // shading to allow for.
    const Image picture = render(scratch, {models + row.file, "--unlit"});
    EXPECT_EQ(commonest_colour(picture), row.rgb) << row.file << ": " << row.why;
  }
}

TEST(Colours, ColorPaintsTheMeshAndBackgroundTheRest) {
  Scratch scratch;
  const std::string coloured = data + "colour_cube.ply", grey = models + "PLY/cube.ply";
  // Both spellings of a colour must give the same levels: 0.2, 0.4, 0.6 times 255 are 51, 102,
  // 153, which are also hexadecimal 33, 66, 99. The row with a background but no colour asked for
  // shows the red the cube has from its file.
  const struct {
    std::string file;
    std::vector<std::string> options;
    std::vector<int> mesh, background;
  } table[] = {
      {coloured, {"--color=0.2,0.4,0.6"}, {51, 102, 153}, {51, 51, 51}}, // the background's default dark grey
      {coloured, {"--color=#336699"}, {51, 102, 153}, {51, 51, 51}},
      {coloured, {"--background=#336699"}, {255, 0, 0}, {51, 102, 153}},
      {coloured, {"--background=1,1,1", "--color=0,0,0"}, {0, 0, 0}, {255, 255, 255}},
      {grey, {"--color=0.2,0.4,0.6"}, {51, 102, 153}, {51, 51, 51}}, // a file of one colour
  };
  int n = 0;
  for (const auto& row : table) {
    std::vector<std::string> line = {row.file, "--unlit"};
    line.insert(line.end(), row.options.begin(), row.options.end());
    // Rendered as given, because two things under test are defaults: the dark grey background when
    // none is asked for, and the file's own colour when no other is.
    const Image picture = render_as_given(scratch, line, std::to_string(++n) + ".png");
    // This relies on the framing: the mesh must cover the centre pixel and leave the corner pixel
    // to the background.
    EXPECT_EQ(centre_colour(picture), row.mesh) << row.options[0];
    const std::uint8_t* corner = picture.at(0, 0);
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), row.background) << row.options[0];
  }
}

// ---- Kept visible and in range -------------------------------------------------------------

// The pixels where two pictures of the same view on different backgrounds agree: the mesh's.
struct MeshPixels {
  int count = 0, white = 0; // white: 254 or more in every channel
  double mean_luminance = 0;
};

// The two backgrounds must differ, or their pixels would count as mesh too. An outline pixel
// blended with the background differs between the pictures and is left out as well.
MeshPixels mesh_pixels(const Image& a, const Image& b) {
  MeshPixels m;
  // Pictures of different sizes are not compared at all: the count stays 0, which the caller's
  // check for more than 10000 pixels turns into a failure.
  for (std::size_t i = 0; i + 2 < a.rgb.size() && a.rgb.size() == b.rgb.size(); i += 3) {
    if (!std::equal(&a.rgb[i], &a.rgb[i] + 3, &b.rgb[i]))
      continue;
    ++m.count;
    m.white += a.rgb[i] >= 254 && a.rgb[i + 1] >= 254 && a.rgb[i + 2] >= 254;
    // The weights add up to 1, so the luminance runs from 0 for black to 1 for white; a grey of
    // 128 gives about 0.5.
    m.mean_luminance += (0.299 * a.rgb[i] + 0.587 * a.rgb[i + 1] + 0.114 * a.rgb[i + 2]) / 255;
  }
  // Until here the mean is a sum; with no mesh pixels it stays 0 instead of being divided by zero.
  if (m.count > 0)
    m.mean_luminance /= m.count;
  return m;
}

TEST(Colours, TheLightsNeverBlowAMeshOutYetAWhiteMeshStaysBright) {
  const char* files[] = {"PLY/Wuson.ply", "Collada/duck.dae", "STL/Spider_binary.stl"};
  for (const char* file : files)
    for (const bool white : {false, true}) {
      Scratch scratch;
      std::vector<std::string> line = {models + file};
      if (white)
        line.push_back("--color=1,1,1");
      // Taken before the magenta background joins the line, so this picture has the default dark
      // grey one. The two backgrounds differ in all three channels, as mesh_pixels needs.
      const Image grey = render_as_given(scratch, line, "grey.png");
      line.push_back("--background=1,0,1");
      const MeshPixels mesh = mesh_pixels(grey, render(scratch, line, "magenta.png"));
      const std::string what = std::string(file) + (white ? " in white" : "");
      ASSERT_GT(mesh.count, 10000) << what;
      // Whole-number division rounds the limit down: 10,049 mesh pixels allow 200 white ones.
      EXPECT_LE(mesh.white, mesh.count / 50) << what << ": at most 2 % blown out";
      // Brightness is asked of the white mesh alone, since a file's own colours may rightly be
      // dark.
      if (white) {
        EXPECT_GE(mesh.mean_luminance, 0.45) << what;
      }
    }
}

// The share of the picture's pixels at least 24 levels away from the background in a channel,
// and how wide the box around them is.
std::pair<int, int> apart_from(const Image& picture, const std::vector<int>& background) {
  // The box starts inside out, so that the first pixel found sets both of its sides.
  int count = 0, x0 = picture.width, x1 = -1;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      bool apart = false;
      // One channel is enough: against a background of 51, a level of 27 or less, or of 75 or
      // more, sets the pixel apart.
      for (int i = 0; i < 3; ++i)
        apart = apart || std::abs(p[i] - background[static_cast<std::size_t>(i)]) >= 24;
      if (apart) {
        ++count;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
      }
    }
  // The first number is a count of pixels, not a fraction. With none found the width comes out as
  // minus the picture's width, -640 for 640 columns, so a test for a minimum width fails as it
  // should.
  return {count, x1 - x0 + 1};
}

TEST(Colours, AMeshIsNeverDrawnInItsBackgroundsColour) {
  Scratch scratch;
  // Three vertices of four without a colour: assimp gives them transparent black.
  const std::string part = scratch / "part.amf";
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the viewer reads it. The one coloured vertex is red, and red must not show in the result.
  std::ofstream(part) << "<?xml version=\"1.0\"?><amf><object id=\"1\"><mesh><vertices>"
                         "<vertex><color><r>1</r><g>0</g><b>0</b></color>"
                         "<coordinates><x>0</x><y>0</y><z>0</z></coordinates></vertex>"
                         "<vertex><coordinates><x>1</x><y>0</y><z>0</z></coordinates></vertex>"
                         "<vertex><coordinates><x>0</x><y>1</y><z>0</z></coordinates></vertex>"
                         "<vertex><coordinates><x>1</x><y>1</y><z>0</z></coordinates></vertex>"
                         "</vertices><volume><triangle><v1>0</v1><v2>1</v2><v3>2</v3></triangle>"
                         "<triangle><v1>1</v1><v2>3</v2><v3>2</v3></triangle></volume></mesh></object></amf>";
  const std::string black = scratch / "black.ply";
  std::ofstream(black) << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                          "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                          "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                          "0 0 0 0 0 0\n1 0 0 0 0 0\n1 1 0 0 0 0\n0 1 0 0 0 0\n4 0 1 2 3\n";
  // The background is held in 255ths and is both what the loop asks for and what the mesh must
  // stand out from.
  const struct {
    std::vector<std::string> line;
    std::vector<int> mesh, background;
    const char* why;
  } table[] = {
      {{part}, {204, 204, 204}, {0, 0, 0}, "colours of one vertex in four: grey 0.8 instead"},
      {{black}, {204, 204, 204}, {0, 0, 0}, "black on black: the default grey"},
      {{models + "PLY/cube.ply", "--background=0.8,0.8,0.8"},
       {64, 64, 64},
       {204, 204, 204},
       "on light grey, dark grey"},
      {{models + "PLY/cube.ply", "--background=0.2,0.3,0.2"}, {204, 204, 204}, {51, 77, 51}, "apart: kept"},
  };
  int n = 0;
  for (const auto& row : table) {
    std::vector<std::string> line = row.line;
    // Turned back into fractions: 204 becomes 0.800000 and 77 becomes 0.301961. Rows that already
    // name a background get the same level again, as 0.3 of 255 is 76.5, rounded to 77.
    line.insert(line.end(), {"--unlit", "--background=" + std::to_string(row.background[0] / 255.0) + "," +
                                            std::to_string(row.background[1] / 255.0) + "," +
                                            std::to_string(row.background[2] / 255.0)});
    const Image picture = render(scratch, line, std::to_string(++n) + ".png");
    EXPECT_EQ(centre_colour(picture), row.mesh) << row.line[0] << ": " << row.why;
  }
  // assimp places the two instances of each file 90 units apart, so each shows small: visible
  // on the default background, lit and unlit, spanning the frame.
  for (const char* file : {"AMF/test8.amf", "AMF/test9.amf"})
    for (const char* light : {"--turn=0,0", "--unlit"}) {
      const auto [count, width] = apart_from(render_as_given(scratch, {models + file, light}), {51, 51, 51});
      EXPECT_GT(count, 60) << file << " " << light;
      // Wider than half the frame means that both instances are seen, since one of them alone is
      // small.
      EXPECT_GT(width, 640 / 2) << file << " " << light;
    }
}

TEST(Colours, EdgesAreDrawnOverTheFilledSurface) {
  Scratch scratch;
  const Image plain = render(scratch, {data + "colour_cube.ply", "--unlit"}, "plain.png");
  const Image edged = render(scratch, {data + "colour_cube.ply", "--unlit", "--edges"}, "edges.png");
  const Image lit = render(scratch, {data + "colour_cube.ply", "--edges", "--turn=20,-30"}, "lit.png");
  // Counts exact matches, so a pixel blended from an edge and a face belongs to neither colour.
  auto count = [](const Image& picture, std::vector<int> colour) {
    int n = 0;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        n += std::vector<int>{picture.at(x, y)[0], picture.at(x, y)[1], picture.at(x, y)[2]} == colour;
    return n;
  };
  const std::vector<int> edge{38, 38, 38}; // 0.15 of 255
  // Without edges the level must not occur at all, or the counts below would not measure the
  // edges.
  EXPECT_EQ(count(plain, edge), 0);
  // The front's outline and the diagonal that splits it into two triangles, about 1,700 pixels.
  EXPECT_GT(count(edged, edge), 1200);
  // The lines may cover up to a tenth of the red face. Multiplying before dividing keeps the
  // whole-number arithmetic from rounding the share to 0.
  EXPECT_GT(count(edged, red_side), count(plain, red_side) * 9 / 10) << "the faces keep their colour";
  // Lines along the outline may reach a pixel past the faces, but must not move or resize the
  // mesh.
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
    // With true, decoded_png gives one byte a pixel, the alpha; with false, three, the colours.
    // The sizes are asserted before the loops index into them.
    const std::string alpha = decoded_png(scratch / "clear.png", true);
    const std::string rgb = decoded_png(scratch / "clear.png", false);
    ASSERT_EQ(alpha.size(), 640u * 480) << background << ": an alpha channel";
    ASSERT_EQ(rgb.size(), 3u * 640 * 480);
    // The box comes from a picture of its own because, on the white and grey backgrounds, the
    // pixels that are not black would be the whole frame.
    const Image::Box box = render(scratch, {data + "colour_cube.ply", "--unlit"}, "box.png").bounding_box_not_black();
    int see_through = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x);
        const bool inside = x >= box.x0 && x <= box.x1 && y >= box.y0 && y <= box.y1;
        see_through += alpha[i] == 0;
        if (inside) { // the cube's front, face on, fills its box
          // The cast matters where char is signed: an opaque 255 would otherwise read as -1.
          EXPECT_EQ(static_cast<unsigned char>(alpha[i]), 255) << background << " at " << x << "," << y;
          EXPECT_EQ(static_cast<unsigned char>(rgb[3 * i]), opaque.at(x, y)[0]) << background;
        } else {
          EXPECT_EQ(alpha[i], 0) << background << " at " << x << "," << y;
        }
        // Stops at the first wrong pixel, as a wrong background could otherwise report hundreds of
        // thousands of failures.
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
  // The trailing slash makes the output a folder, where each picture is named after its mesh:
  // pyramid.obj gives batch/pyramid.png. The files' stems must therefore differ.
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
    // Without this, a batch and a single run that were both wholly opaque would pass the
    // comparison below.
    EXPECT_GT(std::count(alpha.begin(), alpha.end(), '\0'), 640 * 480 / 4) << png << ": see-through background";
    // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two strings of
    // 307,200 bytes.
    EXPECT_TRUE(alpha == decoded_png(scratch / "alone.png", true)) << png << ": the alpha of a run of its own";
    EXPECT_TRUE(decoded_png(png, false) == decoded_png(scratch / "alone.png", false))
        << png << ": the colours of a run of its own";
  }
}

} // namespace
} // namespace headless
