#include "reading/mesh_reader.h"

#include "reading/images_ahead.h"
#include "reading/obj_reader.h"
#include "reading/opacity.h"
#include "reading/ply_reader.h"
#include "reading/stl_reader.h"
#include "reading/texture_images.h"

#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>
#include <assimp/Importer.hpp>
#include <assimp/importerdesc.h>
#include <assimp/material.h>
#include <assimp/mesh.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovra_view {

namespace {

constexpr std::size_t max_nodes = 10000000; // a bound on the walk even if a node tree loops

// The share of a read's progress that reading the file stands for; converting the format
// library's meshes into the arrays is the rest. On a binary PLY of millions of triangles the
// reading takes about four times the conversion.
constexpr double file_share = 0.8;

// Reports `fraction` of the reading of the file to `progress`, if there is one.
class FileProgress {
public:
  explicit FileProgress(const ReadProgress* progress) : progress_(progress) {}
  // The furthest that any stream on the file has reached, over the file's size: the format
  // library reads the first bytes more than once to find the format, and the furthest point
  // never goes back.
  void reached(std::size_t position, std::size_t size) {
    if (progress_ == nullptr || size == 0 || position <= furthest_)
      return;
    furthest_ = std::min(position, size);
    (*progress_)(file_share * static_cast<double>(furthest_) / static_cast<double>(size));
  }

private:
  const ReadProgress* progress_;
  std::size_t furthest_ = 0;
};

// A stream on the file being read that tells how far the format library has read it. assimp's
// own progress reports say little while it parses (a PLY or an STL only its start and its
// end), but its readers read the file as they parse it, a piece at a time, so the bytes read
// follow the work. A reader that asks for the whole file at once (STL does) is given it a piece
// at a time, so that reading a big file from disk shows too.
class WatchedStream : public Assimp::IOStream {
public:
  WatchedStream(Assimp::IOStream* stream, FileProgress& progress)
      : stream_(stream), progress_(progress), size_(stream->FileSize()) {}
  ~WatchedStream() override { delete stream_; }

  std::size_t Read(void* buffer, std::size_t size, std::size_t count) override {
    constexpr std::size_t piece = 8u << 20;
    std::size_t read = 0;
    if (size != 0 && count > piece / size && count <= SIZE_MAX / size)
      read = read_in_pieces(buffer, size * count, piece) / size;
    else
      read = stream_->Read(buffer, size, count);
    progress_.reached(stream_->Tell(), size_);
    return read;
  }
  std::size_t Write(const void* buffer, std::size_t size, std::size_t count) override {
    return stream_->Write(buffer, size, count);
  }
  aiReturn Seek(std::size_t offset, aiOrigin origin) override { return stream_->Seek(offset, origin); }
  std::size_t Tell() const override { return stream_->Tell(); }
  std::size_t FileSize() const override { return size_; }
  void Flush() override { stream_->Flush(); }

private:
  // Reads `bytes` as fread does, `piece` at a time, reporting after each; returns the bytes read.
  std::size_t read_in_pieces(void* buffer, std::size_t bytes, std::size_t piece) {
    char* at = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < bytes) {
      const std::size_t want = std::min(piece, bytes - done);
      const std::size_t got = stream_->Read(at + done, 1, want);
      done += got;
      if (got < want)
        break;
      progress_.reached(stream_->Tell(), size_);
    }
    return done;
  }

  Assimp::IOStream* stream_;
  FileProgress& progress_;
  std::size_t size_;
};

// The file system as assimp's own, but the streams on the file being read are watched.
class WatchedFiles : public Assimp::DefaultIOSystem {
public:
  WatchedFiles(std::string path, const ReadProgress& progress) : path_(std::move(path)), progress_(&progress) {}
  Assimp::IOStream* Open(const char* file, const char* mode) override {
    Assimp::IOStream* stream = DefaultIOSystem::Open(file, mode);
    if (stream == nullptr || file == nullptr || path_ != file)
      return stream;
    return new WatchedStream(stream, progress_);
  }
  void Close(Assimp::IOStream* stream) override { delete stream; }

private:
  std::string path_;
  FileProgress progress_;
};

// How far the conversion has come: vertices and faces written over those there are, reported
// after the file's share every 64 Ki of them, so that the reports cost nothing beside the
// work.
class ConversionProgress {
public:
  ConversionProgress(const ReadProgress* progress, std::size_t total) : progress_(progress), total_(total) {}
  void add(std::size_t n) {
    done_ += n;
    if (done_ >= next_) {
      next_ = done_ + (1u << 16);
      report();
    }
  }
  void report() const {
    if (progress_ != nullptr && total_ > 0)
      (*progress_)(file_share +
                   (1 - file_share) * static_cast<double>(std::min(done_, total_)) / static_cast<double>(total_));
  }

private:
  const ReadProgress* progress_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::size_t next_ = 1u << 16;
};

struct PlacedMesh {
  const aiMesh* mesh;
  aiMatrix4x4 transform; // from the mesh's own coordinates to the file's
};

// Every mesh the node tree names, with the product of the transforms above it; meshes that
// no node names are placed as they stand. The walk keeps its own stack and a bound on the
// nodes it visits, so neither a deep nor a looping tree can exhaust the stack or run forever.
std::vector<PlacedMesh> place_meshes(const aiScene& scene) {
  std::vector<PlacedMesh> placed;
  if (scene.mMeshes == nullptr)
    return placed;
  std::vector<bool> named(scene.mNumMeshes, false);
  std::vector<std::pair<const aiNode*, aiMatrix4x4>> pending;
  std::size_t visits = 0;
  if (scene.mRootNode != nullptr)
    pending.emplace_back(scene.mRootNode, scene.mRootNode->mTransformation);
  while (!pending.empty()) {
    const auto [node, transform] = pending.back();
    pending.pop_back();
    if (++visits > max_nodes)
      break;
    for (unsigned i = 0; node->mMeshes != nullptr && i < node->mNumMeshes; ++i) {
      const unsigned m = node->mMeshes[i];
      if (m < scene.mNumMeshes && scene.mMeshes[m] != nullptr) {
        placed.push_back({scene.mMeshes[m], transform});
        named[m] = true;
      }
    }
    for (unsigned i = 0; node->mChildren != nullptr && i < node->mNumChildren; ++i) {
      const aiNode* child = node->mChildren[i];
      if (child != nullptr && child != node)
        pending.emplace_back(child, transform * child->mTransformation);
    }
  }
  for (unsigned m = 0; m < scene.mNumMeshes; ++m)
    if (!named[m] && scene.mMeshes[m] != nullptr)
      placed.push_back({scene.mMeshes[m], aiMatrix4x4()});
  return placed;
}

bool has_faces_of(const aiMesh& mesh, unsigned corners) {
  for (unsigned f = 0; mesh.mFaces != nullptr && f < mesh.mNumFaces; ++f)
    if (mesh.mFaces[f].mNumIndices == corners)
      return true;
  return false;
}

// Triangles if any mesh has one, else lines if any has one, else the vertices as points.
Primitive choose_primitive(const std::vector<PlacedMesh>& placed) {
  bool lines = false;
  for (const PlacedMesh& p : placed) {
    if (has_faces_of(*p.mesh, 3))
      return Primitive::triangles;
    lines = lines || has_faces_of(*p.mesh, 2);
  }
  return lines ? Primitive::lines : Primitive::points;
}

unsigned corners_of(Primitive primitive) {
  switch (primitive) {
  case Primitive::triangles: return 3;
  case Primitive::lines: return 2;
  case Primitive::points: break;
  }
  return 1;
}

bool real_channel(float c) { return c >= 0 && c <= 1; } // false for NaN too

bool has_any_texture(const aiMaterial& material) {
  for (int type = aiTextureType_NONE + 1; type <= AI_TEXTURE_TYPE_MAX; ++type)
    if (material.GetTextureCount(static_cast<aiTextureType>(type)) > 0)
      return true;
  return false;
}

// The diffuse colour of a material that the file itself defines. The stand-in that assimp
// adds to formats without materials does not count: its diffuse depends on the format.
bool file_material_colour(const aiScene& scene, const aiMesh& mesh, aiColor3D& colour) {
  if (scene.mMaterials == nullptr || mesh.mMaterialIndex >= scene.mNumMaterials)
    return false;
  const aiMaterial* material = scene.mMaterials[mesh.mMaterialIndex];
  if (material == nullptr)
    return false;
  aiString name;
  if (material->Get(AI_MATKEY_NAME, name) != AI_SUCCESS || name.length == 0 ||
      std::string(name.C_Str()) == AI_DEFAULT_MATERIAL_NAME)
    return false;
  aiColor4D diffuse;
  if (material->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) != AI_SUCCESS)
    return false;
  // A black diffuse beside a texture leaves the colour to the texture, which is not drawn
  // (3DS writes such materials); as the mesh's colour it would only hide the mesh.
  const bool black = diffuse.r == 0 && diffuse.g == 0 && diffuse.b == 0;
  if (black && has_any_texture(*material))
    return false;
  colour = aiColor3D(file_channel(diffuse.r), file_channel(diffuse.g), file_channel(diffuse.b));
  return true;
}

// Whether the first colour set holds colours the file gave, to every vertex. assimp hands over
// sets that do not: Blender files without a colour layer give -1 in every channel, and AMF
// gives transparent black (0, 0, 0, 0) to every vertex the file names no colour for. So a set
// with any channel outside 0 to 1 (or NaN), or with any vertex transparent black, counts as
// absent: colours that only part of the mesh carries would paint the rest black.
bool has_real_vertex_colours(const aiMesh& mesh) {
  if (!mesh.HasVertexColors(0))
    return false;
  const aiColor4D* colours = mesh.mColors[0];
  for (unsigned k = 0; k < mesh.mNumVertices; ++k) {
    const aiColor4D& c = colours[k];
    if (!real_channel(c.r) || !real_channel(c.g) || !real_channel(c.b))
      return false;
    if (c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0)
      return false;
  }
  return true;
}

// Writes the mesh's vertices and their colours from `v` and `c` on; returns how many it wrote.
// A textured mesh without a colour of its own is white, so that its texture shows as it is.
std::size_t put_vertices(const aiScene& scene, const PlacedMesh& placed, bool textured, float* v, float* c,
                         ConversionProgress& progress) {
  const aiMesh& mesh = *placed.mesh;
  const aiColor4D* vertex_colours = has_real_vertex_colours(mesh) ? mesh.mColors[0] : nullptr;
  const float fallback = textured ? 1.0f : default_grey;
  aiColor3D uniform(fallback, fallback, fallback);
  file_material_colour(scene, mesh, uniform);
  for (unsigned k = 0; k < mesh.mNumVertices; ++k, v += 3, c += 3) {
    const aiVector3D p = placed.transform * mesh.mVertices[k];
    v[0] = p.x;
    v[1] = p.y;
    v[2] = p.z;
    if (vertex_colours != nullptr) {
      const aiColor4D& colour = vertex_colours[k];
      c[0] = file_channel(colour.r);
      c[1] = file_channel(colour.g);
      c[2] = file_channel(colour.b);
    } else {
      c[0] = uniform.r;
      c[1] = uniform.g;
      c[2] = uniform.b;
    }
    progress.add(1);
  }
  return mesh.mNumVertices;
}

std::size_t faces_of(const aiMesh& mesh, unsigned corners) {
  std::size_t n = 0;
  for (unsigned f = 0; mesh.mFaces != nullptr && f < mesh.mNumFaces; ++f)
    n += mesh.mFaces[f].mNumIndices == corners;
  return n;
}

// Writes the mesh's normals from `n` on, turned as its vertices are (by the inverse transpose
// of the placement, and negated where the placement mirrors, so that they stay on the side the
// winding faces); zeros, which the canvas takes for none, where the mesh has none or the
// placement flattens it.
void put_normals(const PlacedMesh& placed, float* n) {
  const aiMesh& mesh = *placed.mesh;
  aiMatrix3x3 turn(placed.transform);
  const float determinant = turn.Determinant();
  const bool usable = mesh.mNormals != nullptr && std::isfinite(determinant) && determinant != 0;
  if (usable)
    turn.Inverse().Transpose();
  const float side = determinant < 0 ? -1.0f : 1.0f;
  for (unsigned k = 0; k < mesh.mNumVertices; ++k, n += 3) {
    const aiVector3D v = usable ? turn * mesh.mNormals[k] : aiVector3D(0, 0, 0);
    n[0] = side * v.x;
    n[1] = side * v.y;
    n[2] = side * v.z;
  }
}

// The up axis the file declares, into the mesh: FBX's scene settings, which the format library
// passes on without turning the scene; Blender's own axes, Z up.
void take_declared_up(const aiScene& scene, const std::string& format, Mesh& mesh) {
  int axis = -1, sign = 1;
  if (scene.mMetaData != nullptr && scene.mMetaData->Get("UpAxis", axis) &&
      (!scene.mMetaData->Get("UpAxisSign", sign) || (sign != 1 && sign != -1)))
    sign = 1;
  if (format == "BLEND")
    axis = 2, sign = 1;
  if (axis < 0 || axis > 2)
    return;
  mesh.file_up_axis = axis;
  mesh.file_up_sign = sign;
}

// Writes the faces with `corners` corners, numbered from `base`, from `out` on; a face naming a
// vertex the mesh does not have is counted and left out. Returns how many indices it wrote.
// The format library's arrays are left to it: on a malformed file it can hold pointers that it
// did not allocate, which only its own teardown, in the reading process, may trip over.
std::size_t put_faces(const aiMesh& mesh, unsigned corners, std::size_t base, unsigned* out, std::size_t& bad_faces,
                      ConversionProgress& progress) {
  const unsigned* start = out;
  for (unsigned f = 0; mesh.mFaces != nullptr && f < mesh.mNumFaces; ++f) {
    const aiFace& face = mesh.mFaces[f];
    progress.add(1);
    if (face.mNumIndices != corners)
      continue;
    bool whole = face.mIndices != nullptr;
    for (unsigned c = 0; whole && c < corners; ++c)
      whole = face.mIndices[c] < mesh.mNumVertices;
    if (!whole) {
      ++bad_faces;
      continue;
    }
    for (unsigned c = 0; c < corners; ++c)
      *out++ = static_cast<unsigned>(base + face.mIndices[c]);
  }
  return static_cast<std::size_t>(out - start);
}

// Whether a placed mesh gives the chosen primitive anything: vertices, and faces of its
// corner count unless the primitive is points.
bool is_used(const PlacedMesh& p, Primitive primitive, unsigned corners) {
  return p.mesh->mVertices != nullptr && (primitive == Primitive::points || has_faces_of(*p.mesh, corners));
}

// What the placed meshes that are used hold: the room the arrays take, the faces to convert,
// and whether any of them gives normals that are kept.
struct Totals {
  std::size_t vertices = 0;
  std::size_t index_room = 0;
  std::size_t faces = 0;
  bool normals = false;
};

Totals totals_of(const std::vector<PlacedMesh>& placed, Primitive primitive, unsigned corners, bool keep_normals) {
  Totals totals;
  for (const PlacedMesh& p : placed)
    if (is_used(p, primitive, corners)) {
      totals.vertices += p.mesh->mNumVertices;
      totals.normals =
          totals.normals || (keep_normals && primitive == Primitive::triangles && p.mesh->mNormals != nullptr);
      if (primitive != Primitive::points) {
        totals.index_room += corners * faces_of(*p.mesh, corners);
        totals.faces += p.mesh->mFaces != nullptr ? p.mesh->mNumFaces : 0;
      }
    }
  return totals;
}

// The base-colour textures of the file's materials, each decoded once and numbered in the order
// first used, into the mesh's textures; a texture that cannot be read adds one warning and
// leaves its faces untextured. Image files are looked for beside the model at `model_path`,
// none when it is empty (bytes read from memory).
class TextureTable {
public:
  TextureTable(const aiScene& scene, std::string model_path, Mesh& out, ImagesAhead* ahead)
      : scene_(scene), model_path_(std::move(model_path)), out_(out), ahead_(ahead) {}

  // The texture a placed mesh's faces take, and the coordinate set they take it with; -1 for none.
  int texture_of(const aiMesh& mesh, unsigned& uv_set) {
    uv_set = 0;
    if (scene_.mMaterials == nullptr || mesh.mMaterialIndex >= scene_.mNumMaterials ||
        scene_.mMaterials[mesh.mMaterialIndex] == nullptr)
      return -1;
    const aiMaterial& material = *scene_.mMaterials[mesh.mMaterialIndex];
    aiString name;
    aiTextureMapMode modes[2] = {aiTextureMapMode_Wrap, aiTextureMapMode_Wrap};
    unsigned set = 0;
    if (!base_colour_texture(material, name, set, modes))
      return -1;
    uv_set = set < AI_MAX_NUMBER_OF_TEXTURECOORDS && mesh.HasTextureCoords(set) ? set : 0;
    if (!mesh.HasTextureCoords(uv_set))
      return -1;
    const bool repeat_u = modes[0] != aiTextureMapMode_Clamp && modes[0] != aiTextureMapMode_Decal;
    const bool repeat_v = modes[1] != aiTextureMapMode_Clamp && modes[1] != aiTextureMapMode_Decal;
    const std::string key = std::string(name.C_Str()) + (repeat_u ? "\n1" : "\n0") + (repeat_v ? "1" : "0");
    if (const auto found = numbers_.find(key); found != numbers_.end())
      return found->second;
    return numbers_[key] = load(name.C_Str(), repeat_u, repeat_v);
  }

private:
  static bool base_colour_texture(const aiMaterial& material, aiString& name, unsigned& set, aiTextureMapMode* modes) {
    for (const aiTextureType type : {aiTextureType_DIFFUSE, aiTextureType_BASE_COLOR})
      if (material.GetTextureCount(type) > 0 &&
          material.GetTexture(type, 0, &name, nullptr, &set, nullptr, nullptr, modes) == AI_SUCCESS && name.length > 0)
        return true;
    return false;
  }

  // Decodes the named image, embedded or beside the model; its number, or -1 with a warning.
  int load(const std::string& name, bool repeat_u, bool repeat_v) {
    TextureImage image;
    image.name = printable_name(name);
    image.repeat_u = repeat_u;
    image.repeat_v = repeat_v;
    std::string why;
    if (const aiTexture* embedded = scene_.GetEmbeddedTexture(name.c_str()))
      why = decode_embedded(*embedded, image, ahead_);
    else if (const std::string file = model_path_.empty() ? "" : find_texture_file(model_path_, name); file.empty())
      why = "no such file beside the model";
    else
      why = read_texture_file(file, image);
    if (!why.empty()) {
      out_.texture_warnings.push_back(unreadable_texture_line(image.name, why));
      return -1;
    }
    out_.textures.push_back(std::move(image));
    return static_cast<int>(out_.textures.size() - 1);
  }

  // An image the file holds: compressed bytes (mHeight 0, mWidth bytes), decoded while the file
  // was read where `ahead` did, or texels, rows from the top.
  static std::string decode_embedded(const aiTexture& texture, TextureImage& image, ImagesAhead* ahead) {
    if (texture.pcData == nullptr)
      return "the file holds no pixels for it";
    if (texture.mHeight == 0) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(texture.pcData);
      if (ahead != nullptr)
        if (std::optional<std::string> why = ahead->take(bytes, texture.mWidth, image))
          return *why;
      return decode_texture(bytes, texture.mWidth, image);
    }
    const std::uint64_t w = texture.mWidth, h = texture.mHeight;
    if (w > largest_texture_side || h > largest_texture_side || 4 * w * h > largest_texture_bytes)
      return "its size is beyond what is drawn";
    image.width = texture.mWidth;
    image.height = texture.mHeight;
    image.rgba.resize(static_cast<std::size_t>(4 * w * h));
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const aiTexel& t = texture.pcData[(h - 1 - y) * w + x];
        unsigned char* p = &image.rgba[4 * (y * w + x)];
        p[0] = t.r, p[1] = t.g, p[2] = t.b, p[3] = t.a;
      }
    return {};
  }

  const aiScene& scene_;
  std::string model_path_;
  Mesh& out_;
  ImagesAhead* ahead_;
  std::map<std::string, int> numbers_; // by name and wrap modes
};

// Writes the texture coordinates of a placed mesh whose vertices start at `base`, and the
// texture its faces take, into `out`'s arrays, made for all `vertex_total` vertices at the first.
void put_texture_coordinates(const aiMesh& mesh, int texture, unsigned uv_set, std::size_t base,
                             std::size_t vertex_total, Mesh& out) {
  if (out.uvs.empty()) {
    out.uvs.assign(2 * vertex_total, 0.0f);
    out.vertex_textures.assign(vertex_total, -1);
  }
  const aiVector3D* uv = mesh.mTextureCoords[uv_set];
  for (unsigned k = 0; k < mesh.mNumVertices; ++k) {
    out.uvs[2 * (base + k)] = uv[k].x;
    out.uvs[2 * (base + k) + 1] = uv[k].y;
    out.vertex_textures[base + k] = texture;
  }
}

// Whether any mesh that is used lets light through, so that opacities are kept at all.
template <class Used>
bool any_translucent(const aiScene& scene, const std::vector<PlacedMesh>& placed, const Used& used) {
  return std::any_of(placed.begin(), placed.end(), [&](const PlacedMesh& p) {
    return used(p) && lets_light_through(scene, *p.mesh, has_real_vertex_colours(*p.mesh));
  });
}

// One entry's value as text; nested metadata, which only a few formats give, as its count.
std::string metadata_value(const aiMetadataEntry& entry) {
  char text[96];
  const void* data = entry.mData;
  if (data == nullptr)
    return "?";
  switch (entry.mType) {
  case AI_BOOL: return *static_cast<const bool*>(data) ? "yes" : "no";
  case AI_INT32: std::snprintf(text, sizeof text, "%d", *static_cast<const std::int32_t*>(data)); break;
  case AI_UINT64:
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(*static_cast<const std::uint64_t*>(data)));
    break;
  case AI_FLOAT: std::snprintf(text, sizeof text, "%g", static_cast<double>(*static_cast<const float*>(data))); break;
  case AI_DOUBLE: std::snprintf(text, sizeof text, "%g", *static_cast<const double*>(data)); break;
  case AI_AISTRING: {
    const aiString& string = *static_cast<const aiString*>(data);
    return std::string(string.data, std::min<std::size_t>(string.length, MAXLEN));
  }
  case AI_AIVECTOR3D: {
    const aiVector3D& v = *static_cast<const aiVector3D*>(data);
    std::snprintf(text, sizeof text, "%g %g %g", static_cast<double>(v.x), static_cast<double>(v.y),
                  static_cast<double>(v.z));
    break;
  }
  case AI_AIMETADATA:
    std::snprintf(text, sizeof text, "%u entries", static_cast<const aiMetadata*>(data)->mNumProperties);
    break;
  default: return "?";
  }
  return text;
}

// The file's metadata as lines to show, the source's (its generator, copyright, format version)
// first, then the rest in the file's order, bounded in number and length. A file without any
// of its own gives none.
std::vector<std::string> file_metadata(const aiScene& scene) {
  std::vector<std::string> source, rest;
  const aiMetadata* meta = scene.mMetaData;
  if (meta == nullptr || meta->mKeys == nullptr || meta->mValues == nullptr)
    return {};
  for (unsigned i = 0; i < meta->mNumProperties && source.size() + rest.size() < 4 * metadata_lines; ++i) {
    const std::string key(meta->mKeys[i].data, std::min<std::size_t>(meta->mKeys[i].length, MAXLEN));
    if (key == "SourceAsset_Format")
      continue; // the format library's own name for its reader, not the file's
    const std::string line = bounded_metadata_line(key + ": " + metadata_value(meta->mValues[i]));
    (key.rfind("SourceAsset", 0) == 0 ? source : rest).push_back(line);
  }
  source.insert(source.end(), rest.begin(), rest.end());
  if (source.size() > metadata_lines)
    source.resize(metadata_lines);
  return source;
}

ReadResult convert(const aiScene& scene, ArraySink& sink, const ReadProgress* report, bool keep_normals,
                   const std::string& model_path, ImagesAhead* ahead) {
  ReadResult result;
  TextureTable textures(scene, model_path, result.mesh, ahead);
  const std::vector<PlacedMesh> placed = place_meshes(scene);
  result.mesh.primitive = choose_primitive(placed);
  const Primitive primitive = result.mesh.primitive;
  const unsigned corners = corners_of(primitive);
  auto used = [&](const PlacedMesh& p) { return is_used(p, primitive, corners); };
  const Totals totals = totals_of(placed, primitive, corners, keep_normals);
  const std::size_t vertex_total = totals.vertices, index_room = totals.index_room, face_total = totals.faces;
  const bool normals = totals.normals;
  if (vertex_total > std::numeric_limits<unsigned>::max()) {
    result.error = "has more vertices than can be numbered";
    return result;
  }
  if (!sink.reserve(3 * vertex_total, index_room, normals ? 3 * vertex_total : 0, false)) {
    result.out_of_memory = true;
    result.error = "too large for memory";
    return result;
  }
  const bool translucent = primitive == Primitive::triangles && any_translucent(scene, placed, used);
  if (translucent)
    result.mesh.alphas.assign(vertex_total, 1.0f);
  ConversionProgress progress(report, vertex_total + face_total);
  std::size_t vertices = 0, indices = 0;
  for (const PlacedMesh& p : placed) {
    if (!used(p))
      continue;
    const std::size_t base = vertices;
    if (translucent)
      put_opacities(scene, *p.mesh, has_real_vertex_colours(*p.mesh), result.mesh.alphas.data() + base);
    if (normals)
      put_normals(p, sink.normals() + 3 * base);
    unsigned uv_set = 0;
    const int texture = primitive == Primitive::triangles ? textures.texture_of(*p.mesh, uv_set) : -1;
    if (texture >= 0)
      put_texture_coordinates(*p.mesh, texture, uv_set, base, vertex_total, result.mesh);
    vertices += put_vertices(scene, p, texture >= 0, sink.vertices() + 3 * base, sink.colors() + 3 * base, progress);
    if (primitive != Primitive::points)
      indices += put_faces(*p.mesh, corners, base, sink.indices() + indices, result.bad_faces, progress);
  }
  progress.report();
  sink.finish(indices);
  keep_meaningful_opacities(result.mesh.alphas);
  const std::size_t primitives = primitive == Primitive::points ? vertices : indices / corners;
  if (primitives == 0) {
    result.error = "holds no geometry";
    return result;
  }
  result.ok = true;
  return result;
}

// Moves the textures the conversion found from `from` into `to`, which takes the arrays.
void take_textures(Mesh& from, Mesh& to) {
  to.uvs.swap(from.uvs);
  to.vertex_textures.swap(from.vertex_textures);
  to.textures.swap(from.textures);
  to.texture_warnings.swap(from.texture_warnings);
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r')
      c = ' ';
  while (!text.empty() && (text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string upper_case(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The format the file was taken for, in capitals, as the importer that assimp chose for it (by
// its extension or, failing that, by its first bytes) names its formats: the file's own
// extension where the importer lists it, else the first it lists other than the container XML
// (IRRMESH for an Irrlicht mesh named .xml). Without an importer, the file's own extension;
// "mesh" when there is none either.
std::string format_taken_for(const Assimp::Importer& importer, const std::string& extension) {
  const std::string own = upper_case(extension);
  std::string format;
  const int index = importer.GetPropertyInteger("importerIndex", -1);
  if (const aiImporterDesc* desc = index >= 0 ? importer.GetImporterInfo(static_cast<std::size_t>(index)) : nullptr;
      desc != nullptr && desc->mFileExtensions != nullptr) {
    std::istringstream listed(upper_case(desc->mFileExtensions));
    for (std::string each; listed >> each;) {
      if (each == own && own != "XML")
        return own;
      if (format.empty() || format == "XML")
        format = each;
    }
  }
  if (format.empty())
    format = own;
  return format.empty() ? "mesh" : format;
}

// "a" or "an" before a format's name, read letter by letter (an OBJ, an STL, a PLY) unless it
// reads as a word (a RAW).
const char* article_for(const std::string& format) {
  if (format == "RAW" || format == "mesh")
    return "a";
  return std::string("AEFHILMNORSX").find(format.at(0)) != std::string::npos ? "an" : "a";
}

// Reads with `read` (a file or bytes in memory) and converts, turning every failure of the
// format library into one line. `extension` is the file's, for naming the format the file was
// taken for; `ahead`, when given, holds the embedded images decoded while the file was read.
template <class Read>
ReadResult read_with(Read read, const std::string& extension, const std::string& model_path, ArraySink* sink,
                     const ReadProgress* progress = nullptr, ImagesAhead* ahead = nullptr) {
  ReadResult failed;
  try {
    Assimp::Importer importer;
    const aiScene* scene = nullptr;
    std::string error;
    try {
      scene = read(importer);
      if (scene == nullptr)
        error = importer.GetErrorString();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (scene == nullptr) {
      failed.out_of_memory = error.find("bad_alloc") != std::string::npos;
      if (failed.out_of_memory) {
        failed.error = "too large for memory";
      } else if (error.find("No suitable reader found") != std::string::npos) {
        failed.error = "not a mesh format that can be read";
      } else {
        const std::string format = format_taken_for(importer, extension);
        failed.error = std::string("not ") + article_for(format) + " " + format + " file it can read (" +
                       one_line(error.empty() ? "the reader failed" : error) + ")";
      }
      return failed;
    }
    const std::string format = format_taken_for(importer, extension);
    const bool keep_normals = format != "STL";
    ReadResult converted;
    if (sink != nullptr) {
      converted = convert(*scene, *sink, progress, keep_normals, model_path, ahead);
    } else {
      Mesh mesh;
      VectorSink own(mesh);
      converted = convert(*scene, own, progress, keep_normals, model_path, ahead);
      mesh.primitive = converted.mesh.primitive;
      take_textures(converted.mesh, mesh);
      mesh.alphas.swap(converted.mesh.alphas);
      converted.mesh = std::move(mesh);
    }
    take_declared_up(*scene, format, converted.mesh);
    converted.mesh.file_metadata = file_metadata(*scene);
    return converted;
  } catch (const std::bad_alloc&) {
    failed.out_of_memory = true;
    failed.error = "too large for memory";
  } catch (const std::exception& e) {
    failed.error = one_line(e.what());
  }
  return failed;
}

// The extension of the file's name, without its dot; empty when it has none.
std::string extension_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return {};
  return path.substr(dot + 1);
}

// Whether the file's first bytes are a PLY's or an STL's, for one of our readers.
bool for_own_reader(int fd, std::size_t size) {
  char start[4096];
  const ssize_t got = pread(fd, start, sizeof start, 0);
  if (got <= 0)
    return false;
  const auto n = static_cast<std::size_t>(got);
  return starts_as_ply(start, n) || (n >= 84 && is_binary_stl(start, size)) || starts_as_ascii_stl(start, n);
}

// The bytes of a file for one of our readers, mapped for reading; empty when the file is not
// one of theirs or cannot be mapped (the format library then reads it, or says why). A file of
// another format is not mapped, so that its mapping does not take its size from the reading
// process's address space beside the format library's own reading. An OBJ file, which has no
// mark of its own, is known by its name.
class MappedFile {
public:
  explicit MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
      return;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        (has_obj_name(path) || for_own_reader(fd, static_cast<std::size_t>(st.st_size)))) {
      void* at = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        bytes_ = static_cast<const char*>(at);
        size_ = static_cast<std::size_t>(st.st_size);
        madvise(at, size_, MADV_WILLNEED);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (bytes_ != nullptr)
      munmap(const_cast<char*>(bytes_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  const char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }

private:
  const char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

ReadResult ran_out_of_memory() {
  ReadResult failed;
  failed.out_of_memory = true;
  failed.error = "too large for memory";
  return failed;
}

// Reads with our own PLY or STL reader where the bytes are a file of theirs; empty where they
// are not, or the reader leaves the file to the format library.
std::optional<ReadResult> read_ply_or_stl(const char* bytes, std::size_t size, ArraySink& sink,
                                          const ReadProgress* progress) {
  if (starts_as_ply(bytes, size))
    return read_ply(bytes, size, sink, progress);
  if (is_binary_stl(bytes, size) || starts_as_ascii_stl(bytes, size))
    return read_stl(bytes, size, sink, progress);
  return std::nullopt;
}

// Reads with our own OBJ, PLY or STL reader where the bytes are a file of theirs (an OBJ file
// known by `name`, the file's path or, for bytes in memory, a name with their extension);
// empty where they leave the file to the format library. `model_path` is where an OBJ file's
// materials and images are looked for beside it; none when empty.
std::optional<ReadResult> read_own(const char* bytes, std::size_t size, const std::string& name,
                                   const std::string& model_path, ArraySink& sink, const ReadProgress* progress) {
  if (bytes == nullptr)
    return std::nullopt;
  try {
    if (has_obj_name(name))
      if (std::optional<ReadResult> obj = read_obj(bytes, size, model_path, sink, progress))
        return obj;
    return read_ply_or_stl(bytes, size, sink, progress);
  } catch (const std::bad_alloc&) {
    return ran_out_of_memory();
  }
}

// The same into a Mesh's own vectors.
std::optional<ReadResult> read_own(const char* bytes, std::size_t size, const std::string& name,
                                   const std::string& model_path) {
  Mesh mesh;
  VectorSink own(mesh);
  std::optional<ReadResult> read = read_own(bytes, size, name, model_path, own, nullptr);
  if (read) {
    mesh.primitive = read->mesh.primitive;
    take_textures(read->mesh, mesh);
    mesh.alphas.swap(read->mesh.alphas);
    read->mesh = std::move(mesh);
  }
  return read;
}

} // namespace

bool VectorSink::reserve(std::size_t vertex_floats, std::size_t index_room, std::size_t normal_floats, bool grey) {
  grey_ = grey;
  mesh_.vertices.resize(vertex_floats);
  mesh_.colors.assign(vertex_floats, default_grey);
  mesh_.normals.resize(normal_floats);
  mesh_.indices.resize(index_room);
  return true;
}

std::string bounded_metadata_line(const std::string& text) {
  std::string line;
  for (const char c : text)
    line += c >= ' ' && c <= '~' ? c : '?';
  if (line.size() > metadata_line_length)
    line = line.substr(0, metadata_line_length - 3) + "...";
  return line;
}

ReadResult read_mesh_file(const std::string& path) {
  if (const MappedFile file(path); std::optional<ReadResult> own = read_own(file.bytes(), file.size(), path, path))
    return std::move(*own);
  ImagesAhead ahead(path);
  return read_with([&](Assimp::Importer& importer) { return importer.ReadFile(path, aiProcess_Triangulate); },
                   extension_of(path), path, nullptr, nullptr, &ahead);
}

ReadResult read_mesh_file(const std::string& path, ArraySink& sink, const ReadProgress& progress) {
  if (const MappedFile file(path); std::optional<ReadResult> own = read_own(file.bytes(), file.size(), path, path, sink,
                                                                            progress ? &progress : nullptr))
    return std::move(*own);
  ImagesAhead ahead(path);
  return read_with(
      [&](Assimp::Importer& importer) {
        if (progress)
          importer.SetIOHandler(new WatchedFiles(path, progress)); // the importer owns it
        return importer.ReadFile(path, aiProcess_Triangulate);
      },
      extension_of(path), path, &sink, progress ? &progress : nullptr, &ahead);
}

bool is_scan_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  const bool scan = !has_obj_name(path) && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                    for_own_reader(fd, static_cast<std::size_t>(st.st_size));
  ::close(fd);
  return scan;
}

std::optional<ReadResult> read_scan_file(const std::string& path, ArraySink& sink, const ReadProgress& progress) {
  const MappedFile file(path);
  const char* bytes = file.bytes();
  const std::size_t size = file.size();
  if (bytes == nullptr || has_obj_name(path))
    return std::nullopt;
  try {
    return read_ply_or_stl(bytes, size, sink, progress ? &progress : nullptr);
  } catch (const std::bad_alloc&) {
    return ran_out_of_memory();
  }
}

ReadResult read_mesh_file_with_assimp(const std::string& path) {
  return read_with([&](Assimp::Importer& importer) { return importer.ReadFile(path, aiProcess_Triangulate); },
                   extension_of(path), path, nullptr);
}

ReadResult read_mesh_bytes(const void* bytes, std::size_t size, const std::string& extension) {
  if (std::optional<ReadResult> own = read_own(static_cast<const char*>(bytes), size, "bytes." + extension, ""))
    return std::move(*own);
  return read_with(
      [&](Assimp::Importer& importer) {
        return importer.ReadFileFromMemory(bytes, size, aiProcess_Triangulate, extension.c_str());
      },
      extension, std::string(), nullptr);
}

} // namespace ovra_view
