// Flat and smooth shading, and the up axis a file declares: the canvas's compact form drawing
// per-vertex normals smooth (and flat when switched off, or where a normal cannot be used),
// the averaged normals of a file without them (smooth on a curve, sharp at a crease, finite on
// degenerate faces), the normals handed back by the reading process, --shading on files
// written by the test, the K key in a live window, and a Blender file standing upright.
#include "canvas_test.h"
#include "headless_viewer.h"
#include "reading/file_loader.h"
#include "scene/smooth_normals.h"
#include "sphere.h"
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace testing_support;
using Floats = std::vector<float>;

// A low-poly sphere of radius 2: 7 slices by 5 stacks, 70 triangles, wound to face outward
// (sphere_mesh winds them inward), as files whose normals point outward wind them.
SphereMesh low_poly_sphere() {
  SphereMesh sphere = sphere_mesh(60);
  // Swapping the second and third corners reverses a triangle's winding without touching its
  // positions: (a, b, c) becomes (a, c, b). The smooth tests depend on it, because normals that
  // point against their face's winding are expected to shade flat.
  for (std::size_t t = 0; t < sphere.indices.size(); t += 3)
    std::swap(sphere.indices[t + 1], sphere.indices[t + 2]);
  return sphere;
}

// The outward normals of a sphere centred on the origin: its positions, made unit by the canvas.
Floats sphere_normals(const SphereMesh& sphere) { return sphere.vertices; }

// A cube of side 2 with eight shared corners, its faces wound outward.
SphereMesh shared_cube() {
  SphereMesh cube;
  // The bits of i pick the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5, binary 101, is
  // (1, -1, 1). The index table below counts on this numbering.
  for (int i = 0; i < 8; ++i)
    cube.vertices.insert(cube.vertices.end(), {i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
  cube.colors.assign(cube.vertices.size(), 0.8f);
  // Six indices a face, in the order z = -1, z = +1, y = -1, y = +1, x = -1, x = +1. The corners
  // are shared between faces, so one normal per corner could not serve all three faces that meet
  // there.
  cube.indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                  2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return cube;
}

// The mesh as an OBJ file, with a `vn` line per vertex when `normals` are given.
void write_obj(const std::string& path, const SphereMesh& mesh, const Floats& normals = {}) {
  std::ofstream out(path);
  for (std::size_t v = 0; v < mesh.vertices.size(); v += 3)
    out << "v " << mesh.vertices[v] << ' ' << mesh.vertices[v + 1] << ' ' << mesh.vertices[v + 2] << '\n';
  for (std::size_t v = 0; v < normals.size(); v += 3)
    out << "vn " << normals[v] << ' ' << normals[v + 1] << ' ' << normals[v + 2] << '\n';
  for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
    out << 'f';
    for (int c = 0; c < 3; ++c) {
      // OBJ counts vertices from 1, so index 0 is written as 1.
      const unsigned k = mesh.indices[t + static_cast<std::size_t>(c)] + 1;
      out << ' ' << k;
      // The double slash leaves out the texture coordinate. The normal takes the vertex's own
      // number, as in "f 1//1 2//2 3//3", so `normals` must hold one normal per vertex in the same
      // order as the vertices.
      if (!normals.empty())
        out << "//" << k;
    }
    out << '\n';
  }
}

// Distinct grey levels among the lit pixels: flat shading gives at most one a visible face.
int levels(const Image& picture) { return picture.distinct_levels(); }

// ==== The canvas in this process ====

class CanvasShading : public testing::Test {
protected:
  // The smoothing switch belongs to the one canvas all these tests draw on, so it is turned on
  // again here in case the test before left it off.
  void SetUp() override {
    open_canvas();
    ovra::glout.smoothShading(true);
  }
  void TearDown() override { save_last_frame_if_failed(); }

  // Draws whatever the canvas holds at the moment, so a test can flip a switch and draw again
  // without handing over the mesh. The matrix goes back to identity before the move and the turn,
  // because pictures are compared pixel by pixel and must all have the same view.
  static Image frame() {
    glLoadIdentity();
    glGetFloatv(GL_MODELVIEW_MATRIX, Access::InvProjMat());
    ovra::glout.translate_abs(0, 0, -6);
    ovra::glout.rotate_abs_OC(20, 30, 0);
    ovra::glout.lighting(true);
    ovra::glout.refresh();
    return last_frame();
  }
  // Leaves the normals argument out altogether, which makes this the reference picture that the
  // other ways of getting flat shading are compared with.
  static Image flat_frame(const SphereMesh& m) {
    ovra::glout.setCompactTriangles(m.vertices, m.colors, m.indices, ovra::DRAW_TRIANGLES);
    return frame();
  }
  static Image frame_with(const SphereMesh& m, const Floats& normals) {
    ovra::glout.setCompactTriangles(m.vertices, m.colors, m.indices, ovra::DRAW_TRIANGLES, normals);
    return frame();
  }
};

TEST_F(CanvasShading, ASphereWithNormalsHasManyMoreGreyLevelsThanItsFaces) {
  const SphereMesh sphere = low_poly_sphere();
  const Image flat = flat_frame(sphere);
  const Image smooth = frame_with(sphere, sphere_normals(sphere));
  const int faces = static_cast<int>(sphere.indices.size() / 3);
  EXPECT_LE(levels(flat), faces) << "flat: a level a face at most";
  EXPECT_GT(levels(smooth), 2 * levels(flat)) << "smooth: the light varies across each face";
  EXPECT_GT(levels(smooth), faces);
  // Normals change the light on a pixel, not which pixels the mesh covers. An equal count also
  // shows that no lit pixel was turned fully black.
  EXPECT_EQ(smooth.count_not_black(), flat.count_not_black()) << "the same silhouette";
}

TEST_F(CanvasShading, SwitchedOffOrWithoutNormalsItDrawsTheFlatFrame) {
  const SphereMesh sphere = low_poly_sphere();
  const Image flat = flat_frame(sphere);
  EXPECT_EQ(differing_pixels(frame_with(sphere, {}), flat), 0) << "no normals: the compact form as it was";
  // The picture is not needed. The call puts normals in the canvas, so that the switch below has
  // something to switch off.
  frame_with(sphere, sphere_normals(sphere));
  ovra::glout.smoothShading(false);
  EXPECT_EQ(differing_pixels(frame(), flat), 0) << "switched off: flat, without preparing again";
  ovra::glout.smoothShading(true);
  EXPECT_GT(levels(frame()), 2 * levels(flat)) << "and back on";
  // The canvas still holds the normals and smoothing is on, so this picture would differ from the
  // one taken below, without normals, if the hidden-line view used them.
  ovra::glout.hiddenLine(true);
  const Image hidden_smooth = frame();
  flat_frame(sphere);
  ovra::glout.hiddenLine(true);
  EXPECT_EQ(differing_pixels(frame(), hidden_smooth), 0) << "the hidden-line view takes no normals";
  // Turned off again because the canvas outlives this test.
  ovra::glout.hiddenLine(false);
}

TEST_F(CanvasShading, UnusableNormalsShadeTheirTrianglesFlat) {
  const SphereMesh sphere = low_poly_sphere();
  const Image flat = flat_frame(sphere);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Each function gets its own copy of good normals and returns it spoiled. The 1e-38 row is
  // finite and not zero, but its square, 1e-76, is zero in float, so a length worked out in float
  // would be zero too. The last row keeps three floats, far fewer than the vertices need.
  const struct {
    const char* name;
    std::function<Floats(Floats)> spoil;
  } table[] = {
      {"NaN", [nan](Floats n) { return Floats(n.size(), nan); }},
      {"infinite", [inf](Floats n) { return Floats(n.size(), inf); }},
      {"zero", [](Floats n) { return Floats(n.size(), 0.0f); }},
      {"too small to make unit", [](Floats n) { return Floats(n.size(), 1e-38f); }},
      {"pointing inward",
       [](Floats n) {
         // These normals stay finite and keep their length. Only their direction against the
         // face's winding makes them unusable.
         for (float& x : n)
           x = -x;
         return n;
       }},
      {"only one vertex has one", [](Floats n) { return Floats(n.begin(), n.begin() + 3); }},
  };
  for (const auto& row : table) {
    const Image got = frame_with(sphere, row.spoil(sphere_normals(sphere)));
    EXPECT_EQ(differing_pixels(got, flat), 0) << row.name << ": every triangle flat from its face normal";
  }
  // A few bad ones among good ones: those triangles flat, the rest smooth, nothing else drawn.
  Floats some = sphere_normals(sphere);
  // A step of 21 floats is seven vertices, so x alone becomes NaN in vertices 0, 7, 14 and so on.
  // One bad component has to be enough to rule out the whole normal.
  for (std::size_t v = 0; v < some.size(); v += 21)
    some[v] = nan;
  const Image mixed = frame_with(sphere, some);
  EXPECT_EQ(mixed.count_not_black(), flat.count_not_black());
  EXPECT_GT(levels(mixed), levels(flat));
}

TEST_F(CanvasShading, AStandInWithNormalsIsShadedAsTheMeshIs) {
  const SphereMesh sphere = low_poly_sphere();
  const Image flat = flat_frame(sphere);
  const Image smooth = frame_with(sphere, sphere_normals(sphere));
  ovra::glout.drawStandIn(true);
  ASSERT_TRUE(ovra::glout.setStandIn(sphere.vertices, sphere.colors, sphere.indices, ovra::DRAW_TRIANGLES,
                                     sphere_normals(sphere)));
  EXPECT_EQ(differing_pixels(frame(), smooth), 0) << "smooth, as the mesh";
  ovra::glout.smoothShading(false);
  EXPECT_EQ(differing_pixels(frame(), flat), 0) << "and flat with it";
  ovra::glout.smoothShading(true);
  ASSERT_TRUE(ovra::glout.setStandIn(sphere.vertices, sphere.colors, sphere.indices, ovra::DRAW_TRIANGLES));
  EXPECT_EQ(differing_pixels(frame(), flat), 0) << "without normals: flat";
  ovra::glout.drawStandIn(false);
}

// ==== The averaged normals of a file without them ====

TEST(AveragedNormals, SmoothOnACurveAndSharpAtACrease) {
  SphereMesh sphere = low_poly_sphere();
  ovra_view::Mesh curve;
  curve.vertices = sphere.vertices;
  curve.colors = sphere.colors;
  curve.indices = sphere.indices;
  // Works on the mesh in place: it fills in the normals and, where faces meet more sharply than
  // the crease, splits a vertex and points the indices at the copies. Vertex counts taken before
  // the call may therefore no longer hold.
  ovra_view::average_normals(curve, ovra_view::crease_degrees);
  // Neighbouring faces meet at 51 degrees at most, within the crease: no corner is split.
  EXPECT_EQ(curve.vertex_count(), sphere.vertices.size() / 3);
  ASSERT_EQ(curve.normals.size(), curve.vertices.size());
  for (std::size_t v = 0; v < curve.vertices.size(); v += 3) {
    const float* p = &curve.vertices[v];
    const float* n = &curve.normals[v];
    // The position has length 2, so dividing the dot product by 2 leaves the cosine of the angle
    // between the normal and the true outward direction. 0.85 allows about 32 degrees.
    const double outward = (p[0] * n[0] + p[1] * n[1] + p[2] * n[2]) / 2;
    EXPECT_GT(outward, 0.85) << "vertex " << v / 3 << ": its normal is near the sphere's";
  }

  const SphereMesh box = shared_cube();
  ovra_view::Mesh cube;
  cube.vertices = box.vertices;
  cube.colors = box.colors;
  cube.indices = box.indices;
  ovra_view::average_normals(cube, ovra_view::crease_degrees);
  // Eight corners times three faces is 24. The two triangles of a face lie in one plane and go on
  // sharing their corners; with no sharing at all there would be 36.
  EXPECT_EQ(cube.vertex_count(), 24u) << "each corner split in three, one a face";
  for (std::size_t t = 0; t < cube.indices.size(); t += 3)
    for (int c = 0; c < 3; ++c) {
      const float* n = &cube.normals[3 * std::size_t{cube.indices[t + static_cast<std::size_t>(c)]}];
      const double axis = std::max({std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])});
      // A component of exactly 1 means the normal lies along an axis, as a cube face's does.
      // Averaged over the three faces of a corner, it would have about 0.58 in each component.
      EXPECT_EQ(axis, 1.0) << "triangle " << t / 3 << ": its face's own normal";
    }
}

TEST(AveragedNormals, FacesWithoutAreaGiveFiniteUnitNormals) {
  ovra_view::Mesh mesh;
  // Vertex 3 lies on the line through 0 and 1, and vertex 4 belongs only to the face that is a
  // single point. Neither touches a face with area, so no face can give them a direction, yet they
  // too must get a unit normal.
  mesh.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 5, 5, 5};
  mesh.colors.assign(mesh.vertices.size(), 0.5f);
  // A face, a face along a line, a face of one point twice, a face of one point thrice.
  mesh.indices = {0, 1, 2, 0, 1, 3, 2, 2, 0, 4, 4, 4};
  ovra_view::average_normals(mesh, ovra_view::crease_degrees);
  ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
  for (std::size_t v = 0; v < mesh.normals.size(); v += 3) {
    const float* n = &mesh.normals[v];
    EXPECT_TRUE(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2])) << "vertex " << v / 3;
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6) << "vertex " << v / 3;
  }
  EXPECT_EQ(mesh.indices.size(), 12u) << "every face kept";
}

// ==== The normals handed back by the reading process ====

// A shared file as the reading process leaves it, with `normal_floats` announced and that many
// written after the colours.
int result_with_normals(std::uint64_t normal_floats, std::size_t written) {
  // One triangle, so nine floats is the right size for the normals. The announced count goes into
  // the header and the written count into the data, which lets a test make the two disagree.
  const Floats vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const Floats colors(vertices.size(), 0.5f);
  const Floats normals(written, 0.25f);
  const std::vector<unsigned> indices = {0, 1, 2};
  // A file in memory leaves nothing on disk to clean up. The caller owns the descriptor and must
  // close it.
  const int fd = memfd_create("ovra-view-test-result", MFD_CLOEXEC);
  ovra_view::ResultHeader header{};
  header.magic = ovra_view::result_magic;
  header.ok = 1;
  header.vertex_floats = header.color_floats = vertices.size();
  header.normal_floats = normal_floats;
  header.index_count = indices.size();
  // The header counts axes from 1, so 3 is expected to come back as axis 2 with sign +1.
  header.up_axis = 3; // +Z
  bool whole = write(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header);
  // The arrays follow the header without gaps, in the order vertices, colours, normals, indices. A
  // wrong normal count would thus also shift where the indices are read. After a failed write the
  // rest are skipped and the check below fails.
  for (const auto& [data, bytes] : {std::pair<const void*, std::size_t>{vertices.data(), 4 * vertices.size()},
                                    {colors.data(), 4 * colors.size()},
                                    {normals.data(), 4 * normals.size()},
                                    {indices.data(), 4 * indices.size()}})
    whole = whole && write(fd, data, bytes) == static_cast<ssize_t>(bytes);
  EXPECT_TRUE(whole);
  return fd;
}

// With three vertices the count must be 9, or 0 for none. 6 and 12 match their data but not the
// vertices; 9 with 6 written leaves the file 12 bytes short; 2^40 floats would take 4 TiB and must
// be refused by comparing sizes, not by trying to allocate.
TEST(ReadNormals, AreTakenOnlyWhenTheirCountIsOnePerVertexAndTheFileHoldsThem) {
  const struct {
    std::uint64_t announced;
    std::size_t written;
    bool ok;
  } table[] = {{9, 9, true}, {0, 0, true}, {6, 6, false}, {9, 6, false}, {12, 12, false}, {1ull << 40, 9, false}};
  for (const auto& row : table) {
    const int fd = result_with_normals(row.announced, row.written);
    const ovra_view::LoadResult r = ovra_view::take_result(fd);
    // Closed before the result is looked at, so the mesh must not need the descriptor to stay
    // open.
    close(fd);
    EXPECT_EQ(r.ok, row.ok) << row.announced << " announced, " << row.written << " written";
    if (r.ok) {
      EXPECT_EQ(r.mesh.normals, Floats(row.written, 0.25f));
      EXPECT_EQ(r.mesh.indices, (std::vector<unsigned>{0, 1, 2})) << "the indices after the normals";
      EXPECT_EQ(r.mesh.file_up_axis, 2);
      EXPECT_EQ(r.mesh.file_up_sign, 1);
    } else {
      EXPECT_EQ(r.reason, "the reader failed");
    }
  }
}

// ==== ovra-view run as a program, with no display ====

TEST(Shading, AutoIsSmoothFromTheFilesNormalsAndFlatGivesTheFacetedPicture) {
  const Scratch scratch("ovra-view-shading");
  const SphereMesh sphere = low_poly_sphere();
  write_obj(scratch / "with.obj", sphere, sphere_normals(sphere));
  // The same positions and faces as with.obj, which is what allows the flat pictures of the two
  // files to be compared pixel by pixel.
  write_obj(scratch / "without.obj", sphere);
  const Image faceted = render(scratch, {"--turn=20,30", scratch / "without.obj"}, "faceted.png");
  const Image smooth = render(scratch, {"--turn=20,30", scratch / "with.obj"}, "smooth.png");
  const Image flat = render(scratch, {"--turn=20,30", "--shading=flat", scratch / "with.obj"}, "flat.png");
  const int faces = static_cast<int>(sphere.indices.size() / 3);
  EXPECT_LE(levels(faceted), faces);
  EXPECT_GT(levels(smooth), 2 * levels(faceted)) << "auto: smooth where the file gives normals";
  EXPECT_EQ(differing_pixels(flat, faceted), 0) << "--shading=flat: the picture of a file without normals";
}

TEST(Shading, SmoothAveragesAFileWithoutNormalsButKeepsACubesEdges) {
  const Scratch scratch("ovra-view-shading");
  const SphereMesh sphere = low_poly_sphere();
  write_obj(scratch / "sphere.obj", sphere);
  write_obj(scratch / "cube.obj", shared_cube());
  const Image faceted = render(scratch, {"--turn=20,30", scratch / "sphere.obj"}, "faceted.png");
  const Image averaged = render(scratch, {"--turn=20,30", "--shading=smooth", scratch / "sphere.obj"}, "averaged.png");
  EXPECT_GT(levels(averaged), 2 * levels(faceted)) << "a sphere without normals, made smooth";
  const Image cube_flat = render(scratch, {"--turn=20,30", scratch / "cube.obj"}, "cube-flat.png");
  const Image cube_smooth = render(scratch, {"--turn=20,30", "--shading=smooth", scratch / "cube.obj"}, "cube.png");
  // The turn shows three sides of the cube, each with one normal and so one level. This makes sure
  // the comparison below is made on a picture with edges in it.
  EXPECT_EQ(levels(cube_flat), 3) << "three faces seen";
  EXPECT_EQ(differing_pixels(cube_smooth, cube_flat), 0) << "its edges are sharper than the crease: kept";
}

TEST(UpAxis, ABlenderFileStandsUprightUnlessUpSaysOtherwise) {
  const Scratch scratch("ovra-view-up");
  const std::string human = models + "BLEND/HUMAN.blend";
  const Image::Box upright = render(scratch, {human}, "upright.png").bounding_box_not_black();
  // Comparing height with width tells a standing figure from one seen end-on without depending on
  // the picture's size.
  EXPECT_GT(upright.height(), 2 * upright.width()) << "a standing figure, Blender's +Z up";
  const Image::Box given = render(scratch, {"--up=+Y", human}, "given.png").bounding_box_not_black();
  EXPECT_LT(given.height(), 2 * given.width()) << "--up=+Y overrides: the figure seen from above its head";
}

// ==== The live window ====

TEST(LiveShading, KSwitchesBetweenFlatAndSmooth) {
  const Scratch scratch("ovra-view-live-shading");
  const SphereMesh sphere = low_poly_sphere();
  write_obj(scratch / "with.obj", sphere, sphere_normals(sphere));
  write_obj(scratch / "without.obj", sphere);
  // The first file starts smooth from its own normals. The second starts flat, so there K has to
  // bring in averaged normals that the file does not have.
  for (const std::string file : {"with.obj", "without.obj"}) {
    WindowedProgram viewer(OVRA_VIEWER_PATH, {"--turn=20,30", scratch / file}, {}, scratch.path());
    ASSERT_TRUE(viewer.wait_for_first_picture()) << file;
    // With --sync xdotool waits until the pointer has arrived, so it rests in the same place for
    // all three pictures.
    ASSERT_EQ(xdotool({"mousemove", "--sync", "--window", viewer.window(), "5", "5"}), 0);
    const Image first = viewer.picture();
    const Image second = viewer.act({"key", "k"});
    const Image third = viewer.act({"key", "k"});
    const bool starts_smooth = file == "with.obj";
    // Which picture should be smooth depends on how the file started, so the two names are bound
    // to suit and the same checks serve both files.
    const Image& smooth = starts_smooth ? first : second;
    const Image& flat = starts_smooth ? second : first;
    EXPECT_GT(levels(smooth), 2 * levels(flat)) << file;
    EXPECT_LE(levels(flat), static_cast<int>(sphere.indices.size() / 3)) << file;
    EXPECT_EQ(differing_pixels(third, first), 0) << file << ": K again goes back";
    // Keys are sent without naming a window, so this viewer has to be gone before the next turn of
    // the loop opens another.
    ASSERT_EQ(xdotool({"key", "q"}), 0);
    ASSERT_TRUE(viewer.wait_for_exit(10));
    EXPECT_EQ(viewer.exit_status(), 0);
  }
}

} // namespace
