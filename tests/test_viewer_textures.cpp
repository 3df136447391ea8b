// Textures: a material's base-colour image drawn with the file's texture coordinates, from an
// image file beside the model (named as files write names: backslashes, another letter case,
// an absolute path elsewhere) or embedded in it (GLB); the T key's and --no-textures's
// untextured picture; and images that cannot be read, each leaving its mesh untextured with
// one warning line and status 0.
#include "headless_viewer.h"
#include "mesh_files.h"
#include "output/png_file.h"
#include "reading/images_ahead.h"
#include "reading/mesh_reader.h"
#include "reading/texture_images.h"
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

using Colour = std::array<int, 3>;
using ovra_view::decode_texture;
using ovra_view::embedded_image_spans;
using ovra_view::ImagesAhead;
using ovra_view::ImageSpan;
using ovra_view::read_mesh_file;
using ovra_view::ReadResult;
using ovra_view::TextureImage;

// The checkerboard's four texels as its PNG holds them, rows from the top.
const Colour top_left{255, 0, 0}, top_right{0, 255, 0}, bottom_left{0, 0, 255}, bottom_right{255, 255, 0};
const Colour white{255, 255, 255};

void write_checkerboard_png(const std::string& path) {
  Image image;
  image.width = image.height = 2;
  for (const Colour& c : {top_left, top_right, bottom_left, bottom_right})
    image.rgb.insert(image.rgb.end(), c.begin(), c.end());
  ASSERT_TRUE(save_png(image, path));
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A square facing the front view, its texture coordinates from 0 to 1 across it, and a
// material of white whose base-colour image is `image`, as the MTL names it.
void write_textured_quad_obj(const Scratch& scratch, const std::string& image) {
  std::ofstream(scratch / "quad.mtl") << "newmtl board\nKd 1 1 1\nmap_Kd " << image << "\n";
  std::ofstream(scratch / "quad.obj") << "mtllib quad.mtl\n"
                                         "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                                         "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                         "usemtl board\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
}

// The colours at the centres of the four quarters of the mesh in the picture (on black):
// top left, top right, bottom left, bottom right.
std::array<Colour, 4> quarter_colours(const Image& picture) {
  const Image::Box box = picture.bounding_box_not_black();
  std::array<Colour, 4> colours{};
  if (box.empty())
    return colours;
  const int xs[2] = {box.x0 + box.width() / 4, box.x0 + 3 * box.width() / 4};
  const int ys[2] = {box.y0 + box.height() / 4, box.y0 + 3 * box.height() / 4};
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* p = picture.at(xs[i % 2], ys[i / 2]);
    colours[static_cast<std::size_t>(i)] = {p[0], p[1], p[2]};
  }
  return colours;
}

const std::array<Colour, 4> checkerboard{top_left, top_right, bottom_left, bottom_right};
const std::array<Colour, 4> untextured{white, white, white, white};

// Whether the quarters are the colours expected, within what filtering between texels gives
// a little way from a texel's centre.
testing::AssertionResult quarters_are(const std::array<Colour, 4>& seen, const std::array<Colour, 4>& expected) {
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      if (std::abs(seen[i][c] - expected[i][c]) > 6)
        return testing::AssertionFailure() << "quarter " << i << " is " << testing::PrintToString(seen[i]) << ", not "
                                           << testing::PrintToString(expected[i]);
  return testing::AssertionSuccess();
}

// ---- Images beside the model ----------------------------------------------------------------

struct ImageName {
  std::string written; // as the MTL names it
  std::string file;    // where the image is, in the model's folder
  std::string why;
};

TEST(Textures, AnImageBesideTheModelIsFoundAsFilesNameItAndDrawnInItsQuarters) {
  const std::vector<ImageName> table = {
      {"checker.png", "checker.png", "the name as it stands"},
      {"maps\\checker.png", "maps/checker.png", "a backslash between folders"},
      {"MAPS/Checker.PNG", "maps/checker.png", "another letter case"},
      {"/nowhere/at/all/checker.png", "checker.png", "an absolute path elsewhere: its last part here"},
  };
  for (const ImageName& row : table) {
    Scratch scratch;
    mkdir((scratch / "maps").c_str(), 0755);
    write_checkerboard_png(scratch / row.file);
    write_textured_quad_obj(scratch, row.written);
    const Image picture = render(scratch, {scratch / "quad.obj", "--unlit"});
    EXPECT_TRUE(quarters_are(quarter_colours(picture), checkerboard)) << row.written << ": " << row.why;
  }
}

// A JPEG's rows come from the top, as a PNG's do: the checkerboard as a JPEG of 64 x 64 (its
// quarters of one colour each, so that its compression keeps their middles) is drawn as the
// PNG is, the right way up.
TEST(Textures, AJpegIsDrawnTheRightWayUp) {
  Scratch scratch;
  ovra_view::Image image;
  image.width = image.height = 64;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const Colour& c = checkerboard[static_cast<std::size_t>((y / 32) * 2 + x / 32)];
      image.rgb.insert(image.rgb.end(), c.begin(), c.end());
    }
  ASSERT_EQ(ovra_view::save_jpeg(image, scratch / "checker.jpg"), "");
  write_textured_quad_obj(scratch, "checker.jpg");
  const Image picture = render(scratch, {scratch / "quad.obj", "--unlit"});
  EXPECT_TRUE(quarters_are(quarter_colours(picture), checkerboard));
}

TEST(Textures, TheSwitchOffDrawsTheMaterialsColourAlone) {
  Scratch scratch;
  write_checkerboard_png(scratch / "checker.png");
  write_textured_quad_obj(scratch, "checker.png");
  EXPECT_TRUE(
      quarters_are(quarter_colours(render(scratch, {scratch / "quad.obj", "--unlit", "--no-textures"})), untextured));
}

// ---- Images that cannot be read -------------------------------------------------------------

// The bytes of a PNG whose header claims 65535 x 65535 pixels, and no pixels.
std::string absurd_png() {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  const unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff, 8, 6, 0, 0, 0};
  png.append(reinterpret_cast<const char*>(ihdr), sizeof ihdr);
  return png + std::string(4, '\0'); // the CRC, which the decoder does not check
}

struct BadImage {
  std::string name;
  std::string why;
  void (*make)(const Scratch& scratch, const std::string& path);
};

TEST(Textures, AnImageThatCannotBeReadLeavesTheMeshUntexturedWithOneWarning) {
  const std::vector<BadImage> table = {
      {"missing.png", "no such file", [](const Scratch&, const std::string&) {}},
      {"truncated.png", "cut off in its pixels",
       [](const Scratch& s, const std::string& path) {
         write_checkerboard_png(s / "whole.png");
         const std::string whole = file_bytes(s / "whole.png");
         write_file(path, whole.substr(0, whole.size() / 2));
       }},
      {"absurd.png", "a header claiming 65535 x 65535",
       [](const Scratch&, const std::string& path) { write_file(path, absurd_png()); }},
      {"folder.png", "a folder", [](const Scratch&, const std::string& path) { mkdir(path.c_str(), 0755); }},
      {"fifo.png", "a FIFO that nothing writes",
       [](const Scratch&, const std::string& path) { mkfifo(path.c_str(), 0644); }},
      {"empty.png", "an empty file", [](const Scratch&, const std::string& path) { write_file(path, ""); }},
      {"text.png", "not an image", [](const Scratch&, const std::string& path) { write_file(path, "hello\n"); }},
  };
  for (const BadImage& row : table) {
    Scratch scratch;
    row.make(scratch, scratch / row.name);
    write_textured_quad_obj(scratch, row.name);
    const ProcessResult r =
        view({"--output=" + (scratch / "out.png"), "--background=0,0,0", "--unlit", scratch / "quad.obj"});
    EXPECT_EQ(r.exit_status, 0) << row.why << ": " << r.err;
    EXPECT_TRUE(one_line_starting(r.err, "ovra-view: " + (scratch / "quad.obj") + ": texture \"" + row.name +
                                             "\" cannot be read ("))
        << row.why << ": " << r.err;
    EXPECT_TRUE(quarters_are(quarter_colours(load_png(scratch / "out.png")), untextured)) << row.why;
  }
}

// ---- Images the file holds ------------------------------------------------------------------

template <class T> void append(std::string& to, const T* values, std::size_t count) {
  to.append(reinterpret_cast<const char*>(values), count * sizeof(T));
}

// A GLB of the same square, its image embedded in the binary chunk. glTF counts v from the
// image's top. A `second` image, when given, is embedded after it, and no material takes it.
std::string textured_quad_glb(const std::string& png, const std::string& second = "") {
  const float positions[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const float uvs[] = {0, 1, 1, 1, 1, 0, 0, 0};
  const std::uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  std::string bin;
  append(bin, positions, 12);
  append(bin, uvs, 8);
  append(bin, indices, 6); // 12 bytes, so that the image starts on a multiple of 4
  bin += png;
  while (bin.size() % 4 != 0)
    bin += '\0';
  const std::size_t second_at = bin.size();
  bin += second;
  while (bin.size() % 4 != 0)
    bin += '\0';
  const std::string second_image = second.empty() ? "" : R"(,{"bufferView":4,"mimeType":"image/png"})";
  const std::string second_view = second.empty() ? ""
                                                 : R"(,{"buffer":0,"byteOffset":)" + std::to_string(second_at) +
                                                       R"(,"byteLength":)" + std::to_string(second.size()) + "}";
  std::string json =
      R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2,"material":0}]}],)"
      R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
      R"("textures":[{"source":0}],"images":[{"bufferView":3,"mimeType":"image/png"})" +
      second_image + R"(],"buffers":[{"byteLength":)" + std::to_string(bin.size()) +
      R"(}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":32},)"
      R"({"buffer":0,"byteOffset":80,"byteLength":12},{"buffer":0,"byteOffset":92,"byteLength":)" +
      std::to_string(png.size()) + "}" + second_view +
      R"(],"accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[-1,-1,0],"max":[1,1,0]},)"
      R"({"bufferView":1,"componentType":5126,"count":4,"type":"VEC2"},)"
      R"({"bufferView":2,"componentType":5123,"count":6,"type":"SCALAR"}]})";
  while (json.size() % 4 != 0)
    json += ' ';
  std::string glb;
  const std::uint32_t header[] = {0x46546c67, 2, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size())};
  append(glb, header, 3);
  const std::uint32_t json_chunk[] = {static_cast<std::uint32_t>(json.size()), 0x4e4f534a};
  append(glb, json_chunk, 2);
  glb += json;
  const std::uint32_t bin_chunk[] = {static_cast<std::uint32_t>(bin.size()), 0x004e4942};
  append(glb, bin_chunk, 2);
  return glb + bin;
}

TEST(Textures, AnImageEmbeddedInAGlbIsDrawnInItsQuarters) {
  Scratch scratch;
  write_checkerboard_png(scratch / "checker.png");
  write_file(scratch / "quad.glb", textured_quad_glb(file_bytes(scratch / "checker.png")));
  EXPECT_TRUE(quarters_are(quarter_colours(render(scratch, {scratch / "quad.glb", "--unlit"})), checkerboard));
}

// The images a GLB's JSON places in its binary chunk of 1000 bytes, as they are decoded while
// the file is read: JPEG and PNG images of the first buffer, each once, only where they lie
// wholly inside the chunk; nothing from text that is not JSON or does not hold together.
TEST(ImagesAhead, TheImagesDecodedAheadAreThoseTheJsonPlacesInTheBinaryChunk) {
  const std::string buffers = R"("buffers":[{"byteLength":1000}])";
  auto glb_json = [&](const std::string& images, const std::string& views) {
    return "{" + buffers + R"(,"images":[)" + images + R"(],"bufferViews":[)" + views + "]}";
  };
  const std::string png = R"({"bufferView":0,"mimeType":"image/png"})";
  const std::string view = R"({"buffer":0,"byteOffset":100,"byteLength":200})";
  struct Row {
    const char* what;
    std::string json;
    std::vector<ImageSpan> spans;
  };
  const std::vector<Row> table = {
      {"a PNG", glb_json(png, view), {{100, 200}}},
      {"a JPEG, its offset left out",
       glb_json(R"({"bufferView":0,"mimeType":"image/jpeg"})", R"({"buffer":0,"byteLength":1000})"),
       {{0, 1000}}},
      {"two images of one view", glb_json(png + "," + png, view), {{100, 200}}},
      {"two views",
       glb_json(png + R"(,{"bufferView":1,"mimeType":"image/jpeg"})", view + R"(,{"buffer":0,"byteLength":8})"),
       {{100, 200}, {0, 8}}},
      {"an image file named by its uri", glb_json(R"({"uri":"a.png"})", view), {}},
      {"another type", glb_json(R"({"bufferView":0,"mimeType":"image/ktx2"})", view), {}},
      {"no type", glb_json(R"({"bufferView":0})", view), {}},
      {"a view past the last", glb_json(R"({"bufferView":1,"mimeType":"image/png"})", view), {}},
      {"a negative view", glb_json(R"({"bufferView":-1,"mimeType":"image/png"})", view), {}},
      {"a view as text", glb_json(R"({"bufferView":"0","mimeType":"image/png"})", view), {}},
      {"past the chunk's end", glb_json(png, R"({"buffer":0,"byteOffset":900,"byteLength":101})"), {}},
      {"an offset that wraps round",
       glb_json(png, R"({"buffer":0,"byteOffset":18446744073709551615,"byteLength":2})"),
       {}},
      {"an empty view", glb_json(png, R"({"buffer":0,"byteLength":0})"), {}},
      {"a length as a fraction", glb_json(png, R"({"buffer":0,"byteLength":10.5})"), {}},
      {"another buffer", glb_json(png, R"({"buffer":1,"byteLength":10})"), {}},
      {"a first buffer of its own file",
       R"({"buffers":[{"uri":"b.bin","byteLength":1000}],"images":[)" + png + R"(],"bufferViews":[)" + view + "]}",
       {}},
      {"an image that is not an object", glb_json("7," + png, view), {{100, 200}}},
      {"cut off", glb_json(png, view).substr(0, 60), {}},
      {"not JSON", "glTF", {}},
      {"an array", "[" + png + "]", {}},
  };
  for (const Row& row : table)
    EXPECT_EQ(embedded_image_spans(row.json, 1000, 16), row.spans) << row.what;
  EXPECT_EQ(embedded_image_spans(glb_json(png + R"(,{"bufferView":1,"mimeType":"image/jpeg"})",
                                          view + R"(,{"buffer":0,"byteLength":8})"),
                                 1000, 1),
            (std::vector<ImageSpan>{{100, 200}}))
      << "at most as many as asked for";
}

// Each image decoded while the file is read is handed over for its own bytes alone, once, and
// is the image that decoding those bytes afterwards gives; the file read whole gives the image
// its material takes.
TEST(ImagesAhead, AnImageDecodedWhileTheFileIsReadIsTakenForItsOwnBytesOnce) {
  Scratch scratch;
  write_checkerboard_png(scratch / "first.png");
  Image turned;
  turned.width = turned.height = 2;
  for (const Colour& c : {bottom_right, bottom_left, top_right, top_left})
    turned.rgb.insert(turned.rgb.end(), c.begin(), c.end());
  ASSERT_TRUE(save_png(turned, scratch / "second.png"));
  const std::string first = file_bytes(scratch / "first.png"), second = file_bytes(scratch / "second.png");
  ASSERT_EQ(first.size(), second.size()) << "two images of one length, told apart by their bytes alone";
  write_file(scratch / "two.glb", textured_quad_glb(first, second));
  auto bytes_of = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  ImagesAhead ahead(scratch / "two.glb");
  EXPECT_EQ(ahead.started(), 2u);
  for (const std::string* image : {&second, &first}) {
    TextureImage taken, decoded;
    const std::optional<std::string> why = ahead.take(bytes_of(*image), image->size(), taken);
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(*why, "");
    ASSERT_EQ(decode_texture(bytes_of(*image), image->size(), decoded), "");
    EXPECT_EQ(taken.width, decoded.width);
    EXPECT_EQ(taken.height, decoded.height);
    EXPECT_EQ(taken.rgba, decoded.rgba);
    TextureImage again;
    EXPECT_FALSE(ahead.take(bytes_of(*image), image->size(), again).has_value()) << "taken once";
  }
  const std::string other(first.size(), 'x');
  TextureImage none;
  EXPECT_FALSE(ahead.take(bytes_of(other), other.size(), none).has_value());
  EXPECT_EQ(ImagesAhead(scratch / "first.png").started(), 0u) << "a file that is not a GLB";
  EXPECT_EQ(ImagesAhead(scratch / "missing.glb").started(), 0u);

  const ReadResult read = read_mesh_file(scratch / "two.glb");
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.mesh.textures.size(), 1u);
  TextureImage material_image;
  ASSERT_EQ(decode_texture(bytes_of(first), first.size(), material_image), "");
  EXPECT_EQ(read.mesh.textures[0].rgba, material_image.rgba);
}

// Pixels of the logo's blue: blue well above red.
int bluish_pixels(const Image& picture) {
  int count = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.at(x, y);
      count += p[2] > p[0] + 40;
    }
  return count;
}

TEST(Textures, TheTestModelsTexturedBoxShowsItsLogo) {
  Scratch scratch;
  const std::string box = models + "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
  const Image textured = render(scratch, {box, "--turn=30,30"}, "textured.png");
  const Image plain = render(scratch, {box, "--turn=30,30", "--no-textures"}, "plain.png");
  EXPECT_GT(bluish_pixels(textured), textured.count_not_black() / 10);
  EXPECT_EQ(bluish_pixels(plain), 0);
}

// A square of `side` x `side` vertices, two triangles a cell, textured with checker.png where
// `textured`, else the same square without a material.
void write_grid_obj(const Scratch& scratch, int side, bool textured) {
  std::ofstream obj(scratch / "grid.obj");
  if (textured) {
    std::ofstream(scratch / "grid.mtl") << "newmtl board\nKd 1 1 1\nmap_Kd checker.png\n";
    obj << "mtllib grid.mtl\nusemtl board\n";
  }
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      obj << "v " << x << ' ' << y << " 0\nvt " << x / (side - 1.0) << ' ' << y / (side - 1.0) << '\n';
  for (int y = 0; y + 1 < side; ++y)
    for (int x = 0; x + 1 < side; ++x) {
      const int a = y * side + x + 1, b = a + 1, c = a + side, d = c + 1;
      obj << "f " << a << '/' << a << ' ' << b << '/' << b << ' ' << d << '/' << d << '\n';
      obj << "f " << a << '/' << a << ' ' << d << '/' << d << ' ' << c << '/' << c << '\n';
    }
}

// The window's context alone holds a mesh's images, so it draws a textured mesh's frames
// whatever its size: contexts started for one only cost their start and their memory.
TEST(Textures, ABigTexturedMeshStartsNoContextsToShareItsFramesOut) {
  Scratch scratch;
  write_checkerboard_png(scratch / "checker.png");
  constexpr int side = 364; // 263,538 triangles, enough for an untextured frame to be shared out
  const std::string tried = "ovra-view: whole frames drawn in ";
  for (const bool textured : {false, true}) {
    SCOPED_TRACE(textured ? "textured" : "untextured");
    write_grid_obj(scratch, side, textured);
    const ProcessResult r = view({"--verbose", "--output=" + (scratch / "out.png"), scratch / "grid.obj"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err.find(tried) != std::string::npos, !textured) << r.err;
  }
}

} // namespace

} // namespace headless

// ==== The live window, with real X input ====

namespace live {

using namespace testing_support;

namespace {

TEST(LiveTextures, TSwitchesTheTexturesOffAndOn) {
  const Scratch scratch("ovra-view-live-textures");
  headless::write_checkerboard_png(scratch / "checker.png");
  headless::write_textured_quad_obj(scratch, "checker.png");
  WindowedProgram viewer(OVRA_VIEWER_PATH, {"--unlit", "--background=0,0,0", scratch / "quad.obj"}, {}, scratch.path());
  ASSERT_TRUE(viewer.wait_for_first_picture());
  ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer.window(), "5", "5"}), 0);
  const Image textured = viewer.picture();
  const Image off = viewer.act({"key", "t"});
  const Image on = viewer.act({"key", "t"});
  EXPECT_TRUE(headless::quarters_are(headless::quarter_colours(textured), headless::checkerboard));
  EXPECT_TRUE(headless::quarters_are(headless::quarter_colours(off), headless::untextured));
  EXPECT_EQ(differing_pixels(on, textured), 0) << "T again puts the textures back";
  ASSERT_EQ(xdotool({"key", "q"}), 0);
  ASSERT_TRUE(viewer.wait_for_exit(10));
  EXPECT_EQ(viewer.exit_status(), 0);
}

} // namespace

} // namespace live
