// A mesh never drawn in its background's colour: the colours a file gives a mesh are its own,
// but when every one of them is close to the background, the mesh would vanish wherever it is
// unlit, so it takes a grey that stands apart from the background instead.
#pragma once

#include "scene/mesh.h"

#include <array>

namespace ovra_view {

// How far, in every channel, a colour may come to the background before it counts as the
// background's: 0.15, a little more than one light's step on a dark face.
constexpr float background_margin = 0.15f;

// The grey a mesh takes on this background: the default light grey, or on a light background
// a dark one.
std::array<float, 3> grey_apart_from(const std::array<float, 3>& background);

// Paints the whole mesh in grey_apart_from(background) when every vertex colour is within
// background_margin of the background in each channel; leaves it as it is otherwise. Returns
// whether it painted.
bool keep_apart_from_background(Mesh& mesh, const std::array<float, 3>& background);

} // namespace ovra_view
