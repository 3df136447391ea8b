#include "reading/opacity.h"

#include <assimp/GltfMaterial.h>
#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace ovra_view {

namespace {

// How the mesh's material lets light through.
struct MaterialOpacity {
  float opacity = 1;        // for every vertex
  bool vertex_alpha = true; // whether the vertex colours' alpha counts too
  bool mask = false;        // glTF's MASK: opaque at or above `cutoff`, cut out below
  float cutoff = 0.5f;      // glTF's default
};

// Within 0 to 1, NaN taken for opaque.
float held_alpha(float a) { return std::isnan(a) ? 1.0f : std::clamp(a, 0.0f, 1.0f); }

const aiMaterial* material_of(const aiScene& scene, const aiMesh& mesh) {
  if (scene.mMaterials == nullptr || mesh.mMaterialIndex >= scene.mNumMaterials)
    return nullptr;
  return scene.mMaterials[mesh.mMaterialIndex];
}

// glTF's alpha is its base colour's; the format library hands it over as the diffuse colour's
// alpha too.
float base_colour_alpha(const aiMaterial& material) {
  aiColor4D base(1, 1, 1, 1);
  if (material.Get(AI_MATKEY_BASE_COLOR, base) != AI_SUCCESS)
    material.Get(AI_MATKEY_COLOR_DIFFUSE, base);
  return held_alpha(base.a);
}

MaterialOpacity opacity_of(const aiScene& scene, const aiMesh& mesh) {
  MaterialOpacity m;
  const aiMaterial* material = material_of(scene, mesh);
  if (material == nullptr)
    return m;
  float opacity = 1;
  if (material->Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS)
    m.opacity = held_alpha(opacity);
  aiString mode;
  if (material->Get(AI_MATKEY_GLTF_ALPHAMODE, mode) != AI_SUCCESS)
    return m;
  const std::string alpha_mode = mode.C_Str();
  if (alpha_mode == "BLEND" || alpha_mode == "MASK") {
    m.opacity = base_colour_alpha(*material);
    m.mask = alpha_mode == "MASK";
    float cutoff = 0.5f;
    if (m.mask && material->Get(AI_MATKEY_GLTF_ALPHACUTOFF, cutoff) == AI_SUCCESS && cutoff >= 0 && cutoff <= 1)
      m.cutoff = cutoff;
  } else {
    m.opacity = 1; // OPAQUE, glTF's default: alpha is not used at all
    m.vertex_alpha = false;
  }
  return m;
}

float vertex_opacity(const MaterialOpacity& m, const aiMesh& mesh, bool real_vertex_colours, unsigned k) {
  float a = m.opacity;
  if (m.vertex_alpha && real_vertex_colours)
    a *= held_alpha(mesh.mColors[0][k].a);
  if (m.mask)
    return a >= m.cutoff ? 1.0f : 0.0f;
  return a;
}

} // namespace

bool lets_light_through(const aiScene& scene, const aiMesh& mesh, bool real_vertex_colours) {
  const MaterialOpacity m = opacity_of(scene, mesh);
  for (unsigned k = 0; k < mesh.mNumVertices; ++k)
    if (vertex_opacity(m, mesh, real_vertex_colours, k) < 1)
      return true;
  return false;
}

void put_opacities(const aiScene& scene, const aiMesh& mesh, bool real_vertex_colours, float* out) {
  const MaterialOpacity m = opacity_of(scene, mesh);
  for (unsigned k = 0; k < mesh.mNumVertices; ++k)
    out[k] = vertex_opacity(m, mesh, real_vertex_colours, k);
}

void keep_meaningful_opacities(std::vector<float>& alphas) {
  const bool all_opaque = std::all_of(alphas.begin(), alphas.end(), [](float a) { return a >= 1; });
  const bool none_seen = std::all_of(alphas.begin(), alphas.end(), [](float a) { return a <= 0; });
  if (all_opaque || none_seen)
    std::vector<float>().swap(alphas);
}

} // namespace ovra_view
