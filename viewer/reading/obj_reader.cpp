#include "reading/obj_reader.h"

#include "reading/opacity.h"
#include "reading/texture_images.h"
#include "scene/all_cores.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <strings.h>

namespace ovra_view {

namespace {

constexpr float material_grey = 0.6f;                     // a material that names no diffuse colour, as assimp has it
constexpr std::size_t piece_bytes = std::size_t{1} << 20; // each piece shared out between cores
constexpr std::size_t largest_mtl_file = std::size_t{64} << 20;
constexpr long long no_negative = std::numeric_limits<long long>::max();

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The words of one line, one at a time.
class Words {
public:
  Words(const char* at, const char* end) : at_(at), end_(end) {}
  bool next(std::string_view& word) {
    while (at_ < end_ && is_blank(*at_))
      ++at_;
    const char* start = at_;
    while (at_ < end_ && !is_blank(*at_))
      ++at_;
    word = std::string_view(start, static_cast<std::size_t>(at_ - start));
    return !word.empty();
  }
  // The rest of the line, without the blanks around it.
  std::string_view rest() {
    while (at_ < end_ && is_blank(*at_))
      ++at_;
    const char* last = end_;
    while (last > at_ && is_blank(last[-1]))
      --last;
    return std::string_view(at_, static_cast<std::size_t>(last - at_));
  }

private:
  const char* at_;
  const char* end_;
};

bool to_float(std::string_view word, float& value) {
  if (!word.empty() && word[0] == '+')
    word.remove_prefix(1);
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size();
}

bool to_integer(std::string_view word, long long& value) {
  if (!word.empty() && word[0] == '+')
    word.remove_prefix(1);
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  return error == std::errc() && end == word.data() + word.size() && value != 0;
}

// The numbers after a statement's keyword, at most `most`; how many, or -1 where a word is not one.
int numbers(Words& words, float* out, int most) {
  int n = 0;
  for (std::string_view word; words.next(word);) {
    if (n == most || !to_float(word, out[n]))
      return -1;
    ++n;
  }
  return n;
}

// One corner of a face: its vertex, coordinate and normal as the file numbers them (from 1, or
// from -1 back from the last one given), 0 where it names none.
struct Corner {
  long long v = 0, vt = 0, vn = 0;
};

bool to_corner(std::string_view word, Corner& c) {
  const std::size_t first = word.find('/');
  if (!to_integer(word.substr(0, first), c.v))
    return false;
  c.vt = c.vn = 0;
  if (first == std::string_view::npos)
    return true;
  const std::size_t second = word.find('/', first + 1);
  const std::string_view vt = word.substr(first + 1, second == std::string_view::npos ? word.npos : second - first - 1);
  if (!vt.empty() && !to_integer(vt, c.vt))
    return false;
  if (second == std::string_view::npos)
    return !vt.empty();
  return to_integer(word.substr(second + 1), c.vn);
}

// The corners of a face line, three or four; false for any other count or a corner that
// cannot be read.
bool face_corners(Words& words, Corner* corners, int& count) {
  count = 0;
  for (std::string_view word; words.next(word);) {
    if (count == 4 || !to_corner(word, corners[count]))
      return false;
    ++count;
  }
  return count >= 3;
}

// What one kind of number (vertex, coordinate or normal) a piece's corners name: the largest
// number from the front, and the smallest from the back, counted as a number from the front
// within the piece (the vertices before the piece are added once they are known).
struct Named {
  long long largest = 0;
  long long smallest_from_back = no_negative;
  bool any = false;

  void add(long long number, std::size_t given_so_far) {
    if (number == 0)
      return;
    any = true;
    if (number > 0)
      largest = std::max(largest, number);
    else
      smallest_from_back = std::min(smallest_from_back, static_cast<long long>(given_so_far) + number + 1);
  }
  // Whether every number names one of `total` given, `before` of them ahead of the piece.
  bool fits(std::size_t before, std::size_t total) const {
    return largest <= static_cast<long long>(total) &&
           (smallest_from_back == no_negative || static_cast<long long>(before) + smallest_from_back >= 1);
  }
};

// Where a piece's material changes: from its triangle `from` on (counted within the piece).
struct MaterialUse {
  std::size_t from = 0;
  std::string name;
};

// What a first reading of a piece finds.
struct PieceCount {
  bool taken = true; // false: the piece holds what the reader leaves to assimp
  std::size_t v = 0, vt = 0, vn = 0, corners = 0, triangles = 0;
  std::size_t coloured = 0; // vertices given with a colour
  bool colour_out_of_range = false;
  Named named_v, named_vt, named_vn;
  std::vector<MaterialUse> materials;
  std::vector<std::string> libraries;
};

enum class Statement { none, v, vt, vn, f, usemtl, mtllib, ignored, unknown };

Statement statement_of(std::string_view keyword) {
  if (keyword.empty() || keyword[0] == '#')
    return Statement::none;
  static const std::pair<std::string_view, Statement> known[] = {
      {"v", Statement::v},       {"vt", Statement::vt},         {"vn", Statement::vn},
      {"f", Statement::f},       {"usemtl", Statement::usemtl}, {"mtllib", Statement::mtllib},
      {"o", Statement::ignored}, {"g", Statement::ignored},     {"s", Statement::ignored}};
  for (const auto& [word, statement] : known)
    if (keyword == word)
      return statement;
  return Statement::unknown;
}

// Calls `line(begin, end)` for each line from `at` to `end`, without its line end; false, at
// once, where `line` returns false.
template <class Line> bool each_line(const char* at, const char* end, const Line& line) {
  while (at < end) {
    const char* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (stop == nullptr)
      stop = end;
    if (!line(at, stop))
      return false;
    at = stop + 1;
  }
  return true;
}

bool count_line(const char* at, const char* end, PieceCount& c) {
  if (std::memchr(at, '\0', static_cast<std::size_t>(end - at)) != nullptr || (end > at && end[-1] == '\\'))
    return false; // a byte no text holds, or a line continued on the next
  Words words(at, end);
  std::string_view keyword;
  words.next(keyword);
  float values[6];
  switch (statement_of(keyword)) {
  case Statement::none:
  case Statement::ignored: return true;
  case Statement::v: {
    const int n = numbers(words, values, 6);
    if (n != 3 && n != 6)
      return false;
    if (n == 6) {
      ++c.coloured;
      for (int i = 3; i < 6; ++i)
        if (!(values[i] >= 0 && values[i] <= 1))
          c.colour_out_of_range = true;
    }
    ++c.v;
    return true;
  }
  case Statement::vt: {
    const int n = numbers(words, values, 3);
    ++c.vt;
    return n == 2 || n == 3;
  }
  case Statement::vn: ++c.vn; return numbers(words, values, 3) == 3;
  case Statement::f: {
    Corner corners[4];
    int count = 0;
    if (!face_corners(words, corners, count))
      return false;
    for (int k = 0; k < count; ++k) {
      c.named_v.add(corners[k].v, c.v);
      c.named_vt.add(corners[k].vt, c.vt);
      c.named_vn.add(corners[k].vn, c.vn);
    }
    c.corners += static_cast<std::size_t>(count);
    c.triangles += static_cast<std::size_t>(count - 2);
    return true;
  }
  case Statement::usemtl: c.materials.push_back({c.triangles, std::string(words.rest())}); return true;
  case Statement::mtllib: c.libraries.emplace_back(words.rest()); return true;
  case Statement::unknown: break;
  }
  return false;
}

// A material as the MTL file gives it.
struct Material {
  float diffuse[3] = {material_grey, material_grey, material_grey};
  float opacity = 1;
  std::string texture; // map_Kd's image, empty for none
  bool clamp = false;
  int image = -1; // its number in the mesh's textures, once loaded
};

// map_Kd's options and how many values each takes (-o, -s and -t take up to three numbers).
int option_values(std::string_view option) {
  for (const char* one : {"-blendu", "-blendv", "-boost", "-texres", "-clamp", "-bm", "-imfchan", "-type", "-cc"})
    if (option == one)
      return 1;
  if (option == "-mm")
    return 2;
  if (option == "-o" || option == "-s" || option == "-t")
    return 3;
  return -1;
}

// map_Kd's line after the keyword: the options, then the image's name (which may hold blanks).
void take_texture(Words& words, Material& m) {
  for (;;) {
    Words ahead = words;
    std::string_view word;
    const int values = ahead.next(word) && word.size() > 1 && word[0] == '-' ? option_values(word) : -1;
    if (values < 0)
      break;
    words = ahead;
    for (int i = 0; i < values; ++i) {
      Words after = words;
      std::string_view value;
      float number = 0;
      if (!after.next(value) || (i > 0 && !to_float(value, number)))
        break;
      if (word == "-clamp")
        m.clamp = value == "on";
      words = after;
    }
  }
  m.texture = std::string(words.rest());
}

// The materials of an MTL file's text, by name.
void read_materials(const std::string& text, std::map<std::string, Material>& materials) {
  Material* current = nullptr;
  each_line(text.data(), text.data() + text.size(), [&](const char* at, const char* end) {
    Words words(at, end);
    std::string_view keyword;
    words.next(keyword);
    if (keyword == "newmtl") {
      current = &materials[std::string(words.rest())];
      *current = Material();
    } else if (current == nullptr) {
    } else if (keyword == "Kd") {
      float rgb[3];
      if (numbers(words, rgb, 3) == 3)
        std::copy(rgb, rgb + 3, current->diffuse);
    } else if (keyword == "d" || keyword == "Tr") {
      float value[1];
      if (numbers(words, value, 1) == 1)
        current->opacity = keyword == "d" ? value[0] : 1 - value[0];
    } else if (keyword.size() == 6 && strncasecmp(keyword.data(), "map_Kd", 6) == 0) {
      take_texture(words, *current);
    }
    return true;
  });
}

// The text of a small file, or empty when it cannot be read or is too large to be an MTL.
std::string small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0 || static_cast<std::uint64_t>(size) > largest_mtl_file)
    return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  in.read(&text[0], size);
  return in ? text : std::string();
}

// The pieces of the file: about piece_bytes each, cut after a line's end.
std::vector<std::pair<const char*, const char*>> pieces_of(const char* bytes, std::size_t size) {
  std::vector<std::pair<const char*, const char*>> pieces;
  const char* end = bytes + size;
  for (const char* at = bytes; at < end;) {
    const char* cut = at + std::min(piece_bytes, static_cast<std::size_t>(end - at));
    if (cut < end) {
      const void* newline = std::memchr(cut, '\n', static_cast<std::size_t>(end - cut));
      cut = newline != nullptr ? static_cast<const char*>(newline) + 1 : end;
    }
    pieces.emplace_back(at, cut);
    at = cut;
  }
  return pieces;
}

// The file as the first reading found it, with what the pieces start from.
struct Layout {
  std::vector<std::pair<const char*, const char*>> pieces;
  std::vector<PieceCount> counts;
  std::vector<std::size_t> v_before, vt_before, vn_before, corners_before, triangles_before;
  std::size_t v = 0, vt = 0, vn = 0, corners = 0, triangles = 0;
  bool vertex_colours = false; // every vertex has one within 0 to 1
  bool normals = false, uvs = false;
};

bool lay_out(const char* bytes, std::size_t size, Layout& l) {
  l.pieces = pieces_of(bytes, size);
  l.counts.resize(l.pieces.size());
  on_all_cores(l.pieces.size(), [&](std::size_t p) {
    PieceCount& c = l.counts[p];
    c.taken = each_line(l.pieces[p].first, l.pieces[p].second,
                        [&c](const char* at, const char* end) { return count_line(at, end, c); });
  });
  std::size_t coloured = 0;
  bool out_of_range = false;
  for (const PieceCount& c : l.counts) {
    if (!c.taken)
      return false;
    l.v_before.push_back(l.v);
    l.vt_before.push_back(l.vt);
    l.vn_before.push_back(l.vn);
    l.corners_before.push_back(l.corners);
    l.triangles_before.push_back(l.triangles);
    l.v += c.v;
    l.vt += c.vt;
    l.vn += c.vn;
    l.corners += c.corners;
    l.triangles += c.triangles;
    coloured += c.coloured;
    out_of_range = out_of_range || c.colour_out_of_range;
    l.normals = l.normals || c.named_vn.any;
    l.uvs = l.uvs || c.named_vt.any;
  }
  if (coloured != 0 && coloured != l.v)
    return false; // only some vertices coloured: the format library decides what the rest get
  l.vertex_colours = coloured != 0 && !out_of_range;
  for (std::size_t p = 0; p < l.counts.size(); ++p) {
    const PieceCount& c = l.counts[p];
    if (!c.named_v.fits(l.v_before[p], l.v) || !c.named_vt.fits(l.vt_before[p], l.vt) ||
        !c.named_vn.fits(l.vn_before[p], l.vn))
      return false;
  }
  return l.triangles > 0;
}

// The vertices, coordinates and normals the file gives, in its order.
struct Given {
  std::vector<float> v, colours, vt, vn;
};

void take_given(const Layout& l, std::size_t p, Given& g) {
  std::size_t v = l.v_before[p], vt = l.vt_before[p], vn = l.vn_before[p];
  each_line(l.pieces[p].first, l.pieces[p].second, [&](const char* at, const char* end) {
    Words words(at, end);
    std::string_view keyword;
    words.next(keyword);
    float values[6] = {0, 0, 0, 0, 0, 0};
    switch (statement_of(keyword)) {
    case Statement::v:
      numbers(words, values, 6);
      std::copy(values, values + 3, &g.v[3 * v]);
      if (l.vertex_colours)
        for (int i = 0; i < 3; ++i)
          g.colours[3 * v + static_cast<std::size_t>(i)] = file_channel(values[3 + i]);
      ++v;
      break;
    case Statement::vt:
      numbers(words, values, 3);
      std::copy(values, values + 2, &g.vt[2 * vt]);
      ++vt;
      break;
    case Statement::vn:
      numbers(words, values, 3);
      std::copy(values, values + 3, &g.vn[3 * vn]);
      ++vn;
      break;
    default: break;
    }
    return true;
  });
}

// What a face's corners take from its material.
struct Look {
  float colour[3] = {default_grey, default_grey, default_grey};
  float opacity = 1;
  int image = -1;
};

// A vertex as the faces name it: its position, coordinate and normal, numbered from 0 (`none`
// for a coordinate or normal the corner does not name), and the look of its face. Corners of
// the same key are one vertex.
struct CornerKey {
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t v = 0, vt = none, vn = none;
  std::int32_t look = 0;

  bool operator==(const CornerKey& o) const { return v == o.v && vt == o.vt && vn == o.vn && look == o.look; }
};

// Whether the numbers of what the file gives fit a key, `none` apart.
bool keys_fit(const Layout& l) { return std::max({l.v, l.vt, l.vn}) < CornerKey::none; }

// A piece's faces with their corners joined: each key once, in the order the faces first name
// it, and the piece's triangles numbering those from 0.
struct JoinedPiece {
  std::vector<CornerKey> vertices;
  std::vector<unsigned> triangles;
};

// The keys a piece has met, by an open-addressed table of their numbers in the piece (plus 1;
// 0 for an empty slot) at least twice as large as the piece has corners.
class CornerTable {
public:
  explicit CornerTable(std::size_t corners) {
    std::size_t size = 16;
    while (size < 2 * corners)
      size *= 2;
    slots_.assign(size, 0);
  }

  unsigned number_of(const CornerKey& key, std::vector<CornerKey>& vertices) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash(key) & mask;; at = (at + 1) & mask) {
      const unsigned slot = slots_[at];
      if (slot == 0) {
        vertices.push_back(key);
        slots_[at] = static_cast<unsigned>(vertices.size());
        return static_cast<unsigned>(vertices.size() - 1);
      }
      if (vertices[slot - 1] == key)
        return slot - 1;
    }
  }

private:
  static std::size_t hash(const CornerKey& key) {
    std::uint64_t h = key.v * 0x9e3779b97f4a7c15ull;
    h ^= (key.vt + 0x632be59bd9b4e019ull * key.vn + (static_cast<std::uint64_t>(key.look) << 40)) + (h >> 29);
    return static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ull ^ (h >> 32));
  }

  std::vector<unsigned> slots_;
};

// The file's faces in two passes over each piece: joined, each piece on its own (a vertex that
// faces of two pieces name is one in each), then written as the arrays the viewer takes, the
// faces' triangles fanned from their first corner in the file's order.
class CornerWriter {
public:
  CornerWriter(const Layout& l, const Given& g, const std::vector<Look>& looks, ArraySink& sink, Mesh& out)
      : l_(l), g_(g), looks_(looks), sink_(sink), out_(out) {}

  // Throws std::bad_alloc when memory runs out.
  void join_piece(std::size_t p, const std::vector<int>& piece_looks_start, int look_at_start, JoinedPiece& out) const {
    std::size_t v = l_.v_before[p], vt = l_.vt_before[p], vn = l_.vn_before[p];
    std::size_t t = 0;
    const std::vector<MaterialUse>& uses = l_.counts[p].materials;
    std::size_t next_use = 0;
    int look = look_at_start;
    CornerTable table(l_.counts[p].corners);
    out.vertices.reserve(l_.counts[p].corners / 2 + 1);
    out.triangles.reserve(3 * l_.counts[p].triangles);
    each_line(l_.pieces[p].first, l_.pieces[p].second, [&](const char* at, const char* end) {
      Words words(at, end);
      std::string_view keyword;
      words.next(keyword);
      switch (statement_of(keyword)) {
      case Statement::v: ++v; break;
      case Statement::vt: ++vt; break;
      case Statement::vn: ++vn; break;
      case Statement::f: {
        while (next_use < uses.size() && uses[next_use].from <= t)
          look = piece_looks_start[next_use++];
        Corner corners[4];
        int count = 0;
        face_corners(words, corners, count);
        unsigned numbers[4];
        for (int k = 0; k < count; ++k)
          numbers[k] = table.number_of(key_of(corners[k], v, vt, vn, look), out.vertices);
        for (int k = 1; k + 1 < count; ++k, ++t)
          out.triangles.insert(out.triangles.end(), {numbers[0], numbers[k], numbers[k + 1]});
        break;
      }
      default: break;
      }
      return true;
    });
  }

  // Writes the piece's vertices from number `first` on, and its triangles where the file's
  // order puts them.
  void write_piece(std::size_t p, const JoinedPiece& joined, std::size_t first) const {
    for (std::size_t i = 0; i < joined.vertices.size(); ++i)
      put_vertex(joined.vertices[i], first + i);
    unsigned* triangles = sink_.indices() + 3 * l_.triangles_before[p];
    const auto offset = static_cast<unsigned>(first);
    for (std::size_t i = 0; i < joined.triangles.size(); ++i)
      triangles[i] = joined.triangles[i] + offset;
  }

private:
  static std::uint32_t resolved(long long number, std::size_t given_so_far) {
    if (number == 0)
      return CornerKey::none;
    return static_cast<std::uint32_t>(number > 0 ? number - 1 : static_cast<long long>(given_so_far) + number);
  }

  static CornerKey key_of(const Corner& c, std::size_t v, std::size_t vt, std::size_t vn, int look) {
    CornerKey key;
    key.v = resolved(c.v, v);
    key.vt = resolved(c.vt, vt);
    key.vn = resolved(c.vn, vn);
    key.look = look;
    return key;
  }

  void put_vertex(const CornerKey& key, std::size_t k) const {
    const Look& look = looks_[static_cast<std::size_t>(key.look)];
    std::copy(&g_.v[3 * std::size_t{key.v}], &g_.v[3 * std::size_t{key.v}] + 3, sink_.vertices() + 3 * k);
    const float* colour = l_.vertex_colours ? &g_.colours[3 * std::size_t{key.v}] : look.colour;
    std::copy(colour, colour + 3, sink_.colors() + 3 * k);
    if (l_.normals) {
      float* n = sink_.normals() + 3 * k;
      if (key.vn != CornerKey::none)
        std::copy(&g_.vn[3 * std::size_t{key.vn}], &g_.vn[3 * std::size_t{key.vn}] + 3, n);
      else
        n[0] = n[1] = n[2] = 0;
    }
    if (!out_.uvs.empty()) {
      const bool coordinate = key.vt != CornerKey::none;
      out_.uvs[2 * k] = coordinate ? g_.vt[2 * std::size_t{key.vt}] : 0;
      out_.uvs[2 * k + 1] = coordinate ? g_.vt[2 * std::size_t{key.vt} + 1] : 0;
      out_.vertex_textures[k] = look.image;
    }
    if (!out_.alphas.empty())
      out_.alphas[k] = look.opacity;
  }

  const Layout& l_;
  const Given& g_;
  const std::vector<Look>& looks_;
  ArraySink& sink_;
  Mesh& out_;
};

// The materials the file names, each made a look: its number in `looks` by name; look 0 is the
// one of faces before any material.
class Looks {
public:
  // The MTL files are found as images are, beside the model.
  Looks(const std::string& model_path, const Layout& l, Mesh& out) : model_path_(model_path), out_(out), uvs_(l.uvs) {
    looks_.emplace_back();
    if (model_path_.empty())
      return;
    for (const PieceCount& c : l.counts)
      for (const std::string& library : c.libraries)
        read_materials(small_file(library_file(library)), materials_);
  }

  // The MTL file a model names, found as its images are; where it is missing, the model's own
  // name with ".mtl" for ".obj", as the format library looks for it.
  std::string library_file(const std::string& library) const {
    std::string file = find_texture_file(model_path_, library);
    if (file.empty() && has_obj_name(model_path_))
      file = find_texture_file(model_path_, model_path_.substr(0, model_path_.size() - 4) + ".mtl");
    return file;
  }

  // A material that no MTL file defines is one of the defaults, as the format library makes it.
  int number_of(const std::string& name) {
    if (const auto found = numbers_.find(name); found != numbers_.end())
      return found->second;
    Material& material = materials_[name];
    looks_.push_back(look_of(material));
    return numbers_[name] = static_cast<int>(looks_.size() - 1);
  }
  const std::vector<Look>& all() const { return looks_; }

private:
  Look look_of(Material& m) {
    Look look;
    look.opacity = std::isnan(m.opacity) ? 1 : std::clamp(m.opacity, 0.0f, 1.0f);
    look.image = uvs_ && !m.texture.empty() ? image_of(m) : -1;
    const bool black = m.diffuse[0] == 0 && m.diffuse[1] == 0 && m.diffuse[2] == 0;
    for (int i = 0; i < 3; ++i)
      look.colour[i] =
          black && !m.texture.empty() ? (look.image >= 0 ? 1.0f : default_grey) : file_channel(m.diffuse[i]);
    return look;
  }

  // The image a material names, decoded once for each name and wrap; -1 with a warning where
  // it cannot be read.
  int image_of(const Material& m) {
    const std::string key = m.texture + (m.clamp ? "\n0" : "\n1");
    if (const auto found = images_.find(key); found != images_.end())
      return found->second;
    TextureImage image;
    image.name = printable_name(m.texture);
    image.repeat_u = image.repeat_v = !m.clamp;
    const std::string file = find_texture_file(model_path_, m.texture);
    const std::string why = file.empty() ? "no such file beside the model" : read_texture_file(file, image);
    if (!why.empty()) {
      out_.texture_warnings.push_back(unreadable_texture_line(image.name, why));
      return images_[key] = -1;
    }
    out_.textures.push_back(std::move(image));
    return images_[key] = static_cast<int>(out_.textures.size() - 1);
  }

  std::string model_path_;
  Mesh& out_;
  bool uvs_ = false;
  std::map<std::string, Material> materials_;
  std::map<std::string, int> numbers_;
  std::map<std::string, int> images_;
  std::vector<Look> looks_;
};

} // namespace

bool has_obj_name(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".obj") == 0;
}

std::optional<ReadResult> read_obj(const char* bytes, std::size_t size, const std::string& model_path, ArraySink& sink,
                                   const ReadProgress* progress) {
  if (size >= 2 && (static_cast<unsigned char>(bytes[0]) >= 0xef))
    return std::nullopt; // a byte order mark: UTF-8 or UTF-16 text, left to the format library
  Layout l;
  if (!lay_out(bytes, size, l))
    return std::nullopt;
  ReadResult result;
  result.mesh.primitive = Primitive::triangles;
  const std::size_t corners = l.corners;
  if (corners > std::numeric_limits<unsigned>::max() || !keys_fit(l)) {
    result.error = "has more vertices than can be numbered";
    return result;
  }
  Looks looks(model_path, l, result.mesh);
  // The look each piece starts with, and the looks of its changes of material, in order.
  std::vector<int> start_look(l.counts.size());
  std::vector<std::vector<int>> change_looks(l.counts.size());
  int look = 0;
  bool translucent = false, textured = false;
  for (std::size_t p = 0; p < l.counts.size(); ++p) {
    start_look[p] = look;
    for (const MaterialUse& use : l.counts[p].materials)
      change_looks[p].push_back(look = looks.number_of(use.name));
  }
  for (const Look& each : looks.all()) {
    translucent = translucent || each.opacity < 1;
    textured = textured || each.image >= 0;
  }
  Given given;
  given.v.resize(3 * l.v);
  given.colours.resize(l.vertex_colours ? 3 * l.v : 0);
  given.vt.resize(2 * l.vt);
  given.vn.resize(3 * l.vn);
  on_all_cores(l.pieces.size(), [&](std::size_t p) { take_given(l, p, given); });
  // Two passes over the pieces: progress counts both.
  std::atomic<std::size_t> done{0};
  const auto report = [&] {
    if (progress != nullptr && *progress)
      (*progress)(static_cast<double>(done.load()) / static_cast<double>(2 * l.pieces.size()));
  };
  CornerWriter writer(l, given, looks.all(), sink, result.mesh);
  std::vector<JoinedPiece> joined(l.pieces.size());
  std::atomic<bool> short_of_memory{false};
  on_all_cores(
      l.pieces.size(),
      [&](std::size_t p) {
        try {
          writer.join_piece(p, change_looks[p], start_look[p], joined[p]);
        } catch (const std::bad_alloc&) {
          short_of_memory = true;
        }
        ++done;
      },
      report);
  std::vector<std::size_t> first_vertex(l.pieces.size());
  std::size_t vertices = 0;
  for (std::size_t p = 0; p < joined.size(); ++p) {
    first_vertex[p] = vertices;
    vertices += joined[p].vertices.size();
  }
  if (short_of_memory || !sink.reserve(3 * vertices, 3 * l.triangles, l.normals ? 3 * vertices : 0, false)) {
    result.out_of_memory = true;
    result.error = "too large for memory";
    return result;
  }
  if (textured) {
    result.mesh.uvs.assign(2 * vertices, 0.0f);
    result.mesh.vertex_textures.assign(vertices, -1);
  }
  if (translucent)
    result.mesh.alphas.assign(vertices, 1.0f);
  on_all_cores(
      l.pieces.size(),
      [&](std::size_t p) {
        writer.write_piece(p, joined[p], first_vertex[p]);
        joined[p] = JoinedPiece();
        ++done;
      },
      report);
  sink.finish(3 * l.triangles);
  keep_meaningful_opacities(result.mesh.alphas);
  result.ok = true;
  return result;
}

} // namespace ovra_view
