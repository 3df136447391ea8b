/*
 * Tests a mesh's colours against the background and repaints it in one grey only after every
 * colour has proved close, so a mesh that is refused keeps its colours untouched.
 */
#include "scene/visible_colours.h"

#include <cmath>
#include <cstddef>

namespace ovra_view {

namespace {

constexpr float light_grey = 0.8f; // the colour of a mesh whose file gives none
constexpr float dark_grey = 0.25f;

bool near_background(const float* colour, const std::array<float, 3>& background) {
  // One channel beyond the margin is enough: on black, (0.1, 0.1, 0.2) stands apart by its blue
  // alone.
  for (std::size_t i = 0; i < 3; ++i)
    if (std::fabs(colour[i] - background[i]) > background_margin)
      return false;
  return true;
}

} // namespace

std::array<float, 3> grey_apart_from(const std::array<float, 3>& background) {
  // Rec. 601 weights, which say how light the background looks.
  const float lightness = 0.299f * background[0] + 0.587f * background[1] + 0.114f * background[2];
  // Pure blue has a lightness of 0.114 and gets the light grey; white has 1 and gets the dark one.
  const float grey = whole_level(lightness > 0.5f ? dark_grey : light_grey);
  return {grey, grey, grey};
}

bool keep_apart_from_background(Mesh& mesh, const std::array<float, 3>& background) {
  if (mesh.of_one_color()) {
    if (mesh.vertices.empty() || !near_background(mesh.one_color.data(), background))
      return false;
    mesh.one_color = grey_apart_from(background);
    return true;
  }
  const std::size_t count = mesh.colors.size() / 3;
  for (std::size_t k = 0; k < count; ++k)
    if (!near_background(&mesh.colors[3 * k], background))
      return false;
  const std::array<float, 3> grey = grey_apart_from(background);
  // Colours lie as flat triples, so i % 3 is the channel.
  for (std::size_t i = 0; i < mesh.colors.size(); ++i)
    mesh.colors[i] = grey[i % 3];
  return true;
}

} // namespace ovra_view
