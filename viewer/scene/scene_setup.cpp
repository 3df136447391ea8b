/*
 * Takes a mesh from its read state to the canvas in two stages: readying, which changes the mesh
 * in place and may refuse it, then uploading, which picks the canvas call by mode, colours,
 * textures and opacities. A refusal travels as text in Readied, empty meaning the mesh can be
 * drawn, and the later steps are skipped once it is set. Uploading expects a resolved mode, so the
 * one from readying is to be passed on rather than the one requested.
 */
#include "scene/scene_setup.h"

#include "OpenGL_lib.h"
#include "scene/framing.h"
#include "scene/standard_views.h"
#include "scene/visible_colours.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ovra_view {

// Never returns automatic, which need_of in memory_need.cpp relies on when it resolves a mode.
ViewMode natural_mode(Primitive primitive) {
  switch (primitive) {
  case Primitive::triangles: return ViewMode::triangles;
  case Primitive::lines: return ViewMode::lines;
  case Primitive::points: break;
  }
  return ViewMode::points;
}

// Empty when the mode suits the primitive. Triangles pass in lines mode because indices_for
// derives their edges; automatic passes unchecked, so it must be resolved first.
std::string mode_refusal(ViewMode mode, Primitive primitive) {
  const bool needs_faces = mode == ViewMode::triangles || mode == ViewMode::hidden_line;
  if (needs_faces && primitive != Primitive::triangles)
    return std::string("has no faces to draw in --mode=") + mode_name(mode);
  if (mode == ViewMode::lines && primitive == Primitive::points)
    return "has no lines or faces to draw in --mode=lines";
  return {};
}

ovra::DrawMode draw_mode(ViewMode mode) {
  switch (mode) {
  case ViewMode::triangles: return ovra::DRAW_TRIANGLES;
  case ViewMode::hidden_line: return ovra::DRAW_WIREFRAME;
  case ViewMode::lines: return ovra::DRAW_LINES;
  case ViewMode::points:
  case ViewMode::automatic: break;
  }
  return ovra::DRAW_POINTS;
}

// The order matters: non-finite parts go first, so the emptiness and area checks see only what can
// be drawn. A refused mesh comes back unframed, but already without its non-finite parts.
Readied ready_for_view(Mesh& mesh, const FirstView& view) {
  Readied r;
  r.omitted = drop_non_finite(mesh);
  if (mesh.primitive_count() == 0) {
    r.refusal = "holds no geometry with finite coordinates";
    return r;
  }
  r.mode = view.requested == ViewMode::automatic ? natural_mode(mesh.primitive) : view.requested;
  r.refusal = mode_refusal(r.mode, mesh.primitive);
  if (!r.refusal.empty())
    return r;
  if (r.mode == ViewMode::triangles && !any_face_with_area(mesh)) {
    r.refusal = "every face has zero area, so there is nothing to fill (try --mode=lines)";
    return r;
  }
  drop_unused(mesh);
  frame_first_view(mesh, view.turn_x, view.turn_y, view.aspect);
  return r;
}

std::array<float, 16> first_view_of(const Options& options) {
  if (options.has_camera)
    return options.camera;
  const auto turn = turn_matrix(options.turn_x, options.turn_y);
  std::array<float, 16> view{};
  // Stored column by column: row r, column c lands at 4 * c + r, so turn[1][2] goes to view[9],
  // and element 14 is the shift along z.
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c)
      view[4 * c + r] = static_cast<float>(turn[r][c]);
  view[14] = -view_distance;
  view[15] = 1;
  return view;
}

Readied ready_for_options(Mesh& mesh, const Options& options) {
  // The axis the file declares up, unless --up names one.
  const bool file_up = !options.up_given && mesh.file_up_axis >= 0;
  turn_up_axis(mesh, file_up ? mesh.file_up_axis : options.up_axis, file_up ? mesh.file_up_sign : options.up_sign);
  const FirstView first{options.mode, options.turn_x, options.turn_y,
                        static_cast<double>(options.width) / options.height};
  const Readied readied = ready_for_view(mesh, first);
  // Both colour stores are written, since a mesh of one colour has an empty `colors` and the loop
  // then does nothing. Rounding to whole levels turns 0.5 into 128/255.
  if (readied.refusal.empty() && options.colored) {
    for (std::size_t i = 0; i < mesh.colors.size(); ++i)
      mesh.colors[i] = whole_level(options.color[i % 3]);
    for (std::size_t i = 0; i < 3; ++i)
      mesh.one_color[i] = whole_level(options.color[i]);
  } else if (readied.refusal.empty())
    keep_apart_from_background(mesh, options.background); // --color is taken as asked
  // A negative opacity means none was asked for, and leaves the file's own alphas alone.
  if (readied.refusal.empty() && options.opacity >= 0)
    apply_opacity(mesh, options.opacity);
  if (readied.refusal.empty() && options.fill)
    fill_frame(mesh, first_view_of(options), static_cast<double>(options.width) / options.height);
  return readied;
}

// Empty alphas mean opaque, so full opacity frees the array instead of filling it with ones, which
// also keeps the one-colour upload open to the mesh.
void apply_opacity(Mesh& mesh, float opacity) {
  if (opacity >= 1)
    std::vector<float>().swap(mesh.alphas);
  else
    mesh.alphas.assign(mesh.vertex_count(), opacity);
}

// A third of the side of each point's share of the window, held to 1 to 8 pixels: 2000 points in
// 1000 by 800 get 400 pixels each, side 20, so size 7. No points gives 8 without dividing by zero.
float point_size_for(std::size_t points, int width, int height) {
  const double pixels = static_cast<double>(width) * height;
  const double per_point = points == 0 ? pixels : pixels / static_cast<double>(points);
  return static_cast<float>(std::clamp(std::round(std::sqrt(per_point) / 3), 1.0, 8.0));
}

std::vector<unsigned int> indices_for(const Mesh& mesh, ViewMode mode) {
  if (mode == ViewMode::lines)
    return mesh.primitive == Primitive::triangles ? surface_edges(mesh) : mesh.indices;
  if (mode == ViewMode::points)
    return {};
  return mesh.indices;
}

namespace {

// The mesh's decoded images as the canvas reads them, pointing into the mesh.
std::vector<ovra::GLcanvas::CompactTexture> canvas_textures(const Mesh& mesh) {
  // The entries borrow each image's bytes, so the mesh's textures must stay in place while they
  // are used.
  std::vector<ovra::GLcanvas::CompactTexture> textures;
  for (const TextureImage& image : mesh.textures)
    textures.push_back({static_cast<int>(image.width), static_cast<int>(image.height), image.rgba.data(),
                        image.repeat_u, image.repeat_v});
  return textures;
}

} // namespace

bool uploads_textures(const Mesh& mesh, ViewMode mode) {
  return (mode == ViewMode::triangles || mode == ViewMode::hidden_line) && !mesh.textures.empty();
}

void upload_to_canvas(const Mesh& mesh, ViewMode mode) {
  const bool surface = mode == ViewMode::triangles || mode == ViewMode::hidden_line;
  // Passing the single colour avoids building three floats for every vertex.
  if (surface && mesh.of_one_color() && !uploads_textures(mesh, mode) && mesh.alphas.empty()) {
    ovra::glout.setCompactTriangles(mesh.vertices, mesh.one_color, mesh.indices, draw_mode(mode), mesh.normals);
    return;
  }
  // Filled only for a mesh of one colour; otherwise `colors` refers straight to the mesh's array
  // and nothing is copied.
  const std::vector<float> each = mesh.of_one_color() ? mesh.colors_per_vertex() : std::vector<float>();
  const std::vector<float>& colors = mesh.of_one_color() ? each : mesh.colors;
  // A textured mesh is drawn opaque: the canvas's textured form holds no opacities.
  if (uploads_textures(mesh, mode))
    ovra::glout.setCompactTriangles(mesh.vertices, colors, mesh.indices, draw_mode(mode), mesh.normals, mesh.uvs,
                                    mesh.vertex_textures, canvas_textures(mesh));
  else if (mode == ViewMode::triangles || mode == ViewMode::hidden_line)
    ovra::glout.setCompactTriangles(mesh.vertices, colors, mesh.indices, draw_mode(mode), mesh.normals, mesh.alphas);
  else
    ovra::glout.setVertices(mesh.vertices, colors, indices_for(mesh, mode), draw_mode(mode));
}

void upload_giving_arrays_up(Mesh& mesh, ViewMode mode) {
  const bool surface = mode == ViewMode::triangles || mode == ViewMode::hidden_line;
  // These cases keep the mesh's arrays; only a plain opaque surface gives them up.
  if (!surface || uploads_textures(mesh, mode) || !mesh.alphas.empty()) {
    upload_to_canvas(mesh, mode);
    return;
  }
  Mesh arrays = mesh.hand_over_arrays();
  // Asked of `arrays`, because the hand-over leaves mesh.colors empty and the mesh would answer
  // true whatever its colours were.
  if (arrays.of_one_color())
    ovra::glout.setCompactTriangles(arrays.vertices, arrays.one_color, std::move(arrays.indices), draw_mode(mode),
                                    arrays.normals);
  else
    ovra::glout.setCompactTriangles(arrays.vertices, arrays.colors, std::move(arrays.indices), draw_mode(mode),
                                    arrays.normals);
}

} // namespace ovra_view
