#include "window/stand_in_control.h"

#include "OpenGL_lib.h"
#include "messages/report.h"
#include "scene/memory_need.h"
#include "scene/scene_setup.h"

#include <cstdio>
#include <utility>

namespace ovra_view {

namespace {

ovra::DrawMode stand_in_mode(Primitive p) {
  return p == Primitive::triangles ? ovra::DRAW_TRIANGLES
                                   : (p == Primitive::lines ? ovra::DRAW_LINES : ovra::DRAW_POINTS);
}

bool draws_surface(ViewMode mode) { return mode == ViewMode::triangles || mode == ViewMode::hidden_line; }

} // namespace

void StandInControl::after_first_frame(Scene& scene, ViewMode mode, double frame_seconds) {
  if (!due_)
    return;
  due_ = false;
  Mesh& mesh = scene.mesh;
  const std::size_t count = mesh.primitive_count();
  // The stand-in is drawn in the window's context alone, so the first frame is taken as one
  // context would have drawn it: a frame shared out between several as the seconds its
  // contexts took together, which errs on a stand-in too small (quick frames), never on one too
  // big, which its refinement only shrinks. Most of a big mesh's triangles were left out
  // between pixel centres, and few of a stand-in's are: each counts as drawn.
  const ovra::GLcanvas::TrianglesTested tested = ovra::glout.trianglesOfLastFrame();
  const double one_context_seconds = tested.context_seconds > 0 ? tested.context_seconds : frame_seconds;
  const std::size_t budget = policy_.first_budget(
      count, seconds_if_all_drawn(one_context_seconds, tested.given, tested.drawn, tested.seconds));
  if (count <= budget) {
    if (options_.verbose)
      note_file(scene.path, "no stand-in: " + grouped(count) + " " + primitive_name(mesh.primitive) +
                                " are within the budget of " + grouped(budget));
    if (draws_surface(mode))
      mesh.release_arrays();
    return;
  }
  const std::uint64_t needed = stand_in_bytes_needed(mesh.vertex_count(), count, mesh.primitive);
  if (needed > bytes_available()) {
    if (options_.verbose)
      note_file(scene.path, "no stand-in: it needs about " + readable_bytes(needed) + ", " +
                                readable_bytes(bytes_available()) + " available");
    if (draws_surface(mode))
      mesh.release_arrays();
    return;
  }
  start_build(scene, mode, budget);
}

void StandInControl::start_build(Scene& scene, ViewMode mode, std::size_t budget) {
  Mesh source = scene.mesh.hand_over_arrays();
  if (mode == ViewMode::lines || mode == ViewMode::points) {
    source.indices = indices_for(source, mode);
    source.primitive = mode == ViewMode::lines ? Primitive::lines : Primitive::points;
  }
  builder_.start(std::move(source), budget);
}

void StandInControl::after_stand_in_frame(const Scene& scene, double seconds) {
  const std::optional<Refinement> refinement = policy_.after_frame(seconds);
  if (refinement) {
    if (options_.verbose) {
      char text[48];
      std::snprintf(text, sizeof text, "%.1f ms", 1000 * refinement->typical_seconds);
      note_file(scene.path,
                std::string("the stand-in draws in ") + text + ": simplifying it to " + grouped(refinement->budget));
    }
    // The policy has already stopped judging when it asks for this, so the moved-from mesh is
    // reset just below.
    builder_.start(std::move(judged_), refinement->budget);
  }
  if (!policy_.judging())
    judged_ = Mesh{};
}

bool StandInControl::take_built(const Scene& scene) {
  std::optional<StandIn> built = builder_.take();
  if (!built)
    return false;
  Mesh& m = built->mesh;
  if (m.of_one_color())
    m.colors = m.colors_per_vertex(); // a stand-in's few vertices
  const bool held = m.primitive_count() > 0 && ovra::glout.setStandIn(m.vertices, m.colors, m.indices,
                                                                      stand_in_mode(m.primitive), m.normals, m.alphas);
  if (options_.verbose) {
    char text[48];
    std::snprintf(text, sizeof text, ", built in %.3f s", built->seconds);
    if (held)
      note_file(scene.path, "stand-in of " + grouped(m.primitive_count()) + " " + primitive_name(m.primitive) +
                                " for " + grouped(scene.mesh.primitive_count()) + text);
    else
      note_file(scene.path, "no stand-in: too little memory");
  }
  judged_ = policy_.judge_stand_in(held ? m.primitive_count() : 0) ? std::move(m) : Mesh{};
  held_ = held;
  return held;
}

} // namespace ovra_view
