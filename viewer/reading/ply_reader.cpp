#include "reading/ply_reader.h"

#include "scene/all_cores.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace ovra_view {

namespace {

constexpr std::size_t piece_records = 1u << 16; // records in each piece shared out between cores
constexpr std::size_t header_limit = 1u << 20;  // a header longer than this is left to assimp

enum class Type : std::uint8_t { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

std::size_t size_of(Type type) {
  switch (type) {
  case Type::int8:
  case Type::uint8: return 1;
  case Type::int16:
  case Type::uint16: return 2;
  case Type::int32:
  case Type::uint32:
  case Type::float32: return 4;
  case Type::float64: break;
  }
  return 8;
}

bool is_integer(Type type) { return type != Type::float32 && type != Type::float64; }

bool type_named(const std::string& name, Type& type) {
  static const std::pair<const char*, Type> names[] = {
      {"char", Type::int8},     {"int8", Type::int8},       {"uchar", Type::uint8},    {"uint8", Type::uint8},
      {"short", Type::int16},   {"int16", Type::int16},     {"ushort", Type::uint16},  {"uint16", Type::uint16},
      {"int", Type::int32},     {"int32", Type::int32},     {"uint", Type::uint32},    {"uint32", Type::uint32},
      {"float", Type::float32}, {"float32", Type::float32}, {"double", Type::float64}, {"float64", Type::float64}};
  for (const auto& [each, t] : names)
    if (name == each) {
      type = t;
      return true;
    }
  return false;
}

struct Property {
  std::string name;
  Type type = Type::float32; // of the value, or of a list's items
  bool list = false;
  Type count_type = Type::uint8;
  std::size_t offset = 0; // from the record's start, for the scalars before the first list
};

struct Element {
  std::string name;
  std::uint64_t count = 0;
  std::vector<Property> properties;
  bool has_list() const {
    return std::any_of(properties.begin(), properties.end(), [](const Property& p) { return p.list; });
  }
  // The size of a record without lists.
  std::size_t record_size() const {
    std::size_t size = 0;
    for (const Property& p : properties)
      size += size_of(p.type);
    return size;
  }
  int find(const char* wanted) const {
    for (std::size_t i = 0; i < properties.size(); ++i)
      if (properties[i].name == wanted)
        return static_cast<int>(i);
    return -1;
  }
};

enum class Encoding { ascii, little, big };

struct Header {
  Encoding encoding = Encoding::ascii;
  std::vector<Element> elements;
  std::size_t body = 0; // where the body starts
};

// A value of `type` at `at`, in the file's byte order (`swap` when it is not the machine's).
template <class T> T load(const char* at, bool swap) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, at, sizeof(T));
  if (swap)
    std::reverse(raw, raw + sizeof(T));
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

double as_double(const char* at, Type type, bool swap) {
  switch (type) {
  case Type::int8: return load<std::int8_t>(at, swap);
  case Type::uint8: return load<std::uint8_t>(at, swap);
  case Type::int16: return load<std::int16_t>(at, swap);
  case Type::uint16: return load<std::uint16_t>(at, swap);
  case Type::int32: return load<std::int32_t>(at, swap);
  case Type::uint32: return load<std::uint32_t>(at, swap);
  case Type::float32: return load<float>(at, swap);
  case Type::float64: break;
  }
  return load<double>(at, swap);
}

// An integer value (a list's count, a vertex number); never called for floating types.
std::int64_t as_integer(const char* at, Type type, bool swap) {
  switch (type) {
  case Type::int8: return load<std::int8_t>(at, swap);
  case Type::uint8: return load<std::uint8_t>(at, swap);
  case Type::int16: return load<std::int16_t>(at, swap);
  case Type::uint16: return load<std::uint16_t>(at, swap);
  case Type::int32: return load<std::int32_t>(at, swap);
  default: break;
  }
  return load<std::uint32_t>(at, swap);
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

// One header line into `header`; false for a line this reader does not know.
bool take_header_line(const std::vector<std::string>& w, Header& header, bool& format_seen) {
  if (w.empty() || w[0] == "obj_info")
    return true;
  if (w[0] == "comment") // a texture file is left to assimp, which makes a material of it
    return w.size() < 2 || w[1] != "TextureFile";
  if (w[0] == "format" && w.size() == 3 && !format_seen) {
    format_seen = true;
    if (w[1] == "ascii")
      header.encoding = Encoding::ascii;
    else if (w[1] == "binary_little_endian")
      header.encoding = Encoding::little;
    else if (w[1] == "binary_big_endian")
      header.encoding = Encoding::big;
    else
      return false;
    return w[2] == "1.0";
  }
  if (w[0] == "element" && w.size() == 3) {
    Element e;
    e.name = w[1];
    const auto [end, error] = std::from_chars(w[2].data(), w[2].data() + w[2].size(), e.count);
    header.elements.push_back(e);
    return error == std::errc() && end == w[2].data() + w[2].size();
  }
  if (w[0] != "property" || header.elements.empty())
    return false;
  Property p;
  if (w.size() == 3 && type_named(w[1], p.type)) {
    p.name = w[2];
  } else if (w.size() == 5 && w[1] == "list" && type_named(w[2], p.count_type) && type_named(w[3], p.type) &&
             is_integer(p.count_type)) {
    p.list = true;
    p.name = w[4];
  } else {
    return false;
  }
  header.elements.back().properties.push_back(p);
  return true;
}

// Each scalar's place in its record, up to the first list.
void place_properties(Header& header) {
  for (Element& e : header.elements) {
    std::size_t offset = 0;
    for (Property& p : e.properties) {
      if (p.list)
        break;
      p.offset = offset;
      offset += size_of(p.type);
    }
  }
}

// The header, up to the line end_header; false when it is not one this reader takes.
bool read_header(const char* bytes, std::size_t size, Header& header) {
  std::size_t at = 0;
  bool format_seen = false, first = true;
  while (at < std::min(size, header_limit)) {
    const char* end = static_cast<const char*>(std::memchr(bytes + at, '\n', size - at));
    if (end == nullptr)
      return false;
    std::string line(bytes + at, end);
    at = static_cast<std::size_t>(end - bytes) + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (first) {
      first = false;
      if (line != "ply")
        return false;
      continue;
    }
    if (line == "end_header") {
      header.body = at;
      place_properties(header);
      return format_seen;
    }
    if (!take_header_line(words_of(line), header, format_seen))
      return false;
  }
  return false;
}

// Where the roles the viewer reads are among a vertex's properties, -1 where it has none.
struct VertexRoles {
  int position[3] = {-1, -1, -1};
  int normal[3] = {-1, -1, -1};
  int colour[4] = {-1, -1, -1, -1};
  bool has_normals() const { return normal[0] >= 0 && normal[1] >= 0 && normal[2] >= 0; }
  bool has_colours() const { return colour[0] >= 0 && colour[1] >= 0 && colour[2] >= 0; }
};

// 1 over the largest value of a colour's type, or 0 for a type this reader leaves to assimp.
double colour_scale(Type type) {
  switch (type) {
  case Type::uint8: return 1.0 / 255;
  case Type::uint16: return 1.0 / 65535;
  case Type::float32:
  case Type::float64: return 1;
  default: break;
  }
  return 0;
}

bool find_roles(const Element& vertex, VertexRoles& roles) {
  const char* positions[] = {"x", "y", "z"};
  const char* normals[] = {"nx", "ny", "nz"};
  const char* colours[] = {"red", "green", "blue", "alpha"};
  for (int i = 0; i < 3; ++i) {
    roles.position[i] = vertex.find(positions[i]);
    roles.normal[i] = vertex.find(normals[i]);
    if (roles.position[i] < 0)
      return false;
  }
  for (int i = 0; i < 4; ++i) {
    roles.colour[i] = vertex.find(colours[i]);
    if (roles.colour[i] >= 0 && colour_scale(vertex.properties[roles.colour[i]].type) == 0)
      return false;
  }
  return !vertex.has_list();
}

// The element's index in the header, or -1; false when it comes more than once.
bool find_element(const Header& header, const char* name, int& index) {
  index = -1;
  for (std::size_t i = 0; i < header.elements.size(); ++i)
    if (header.elements[i].name == name) {
      if (index >= 0)
        return false;
      index = static_cast<int>(i);
    }
  return true;
}

// The list of vertex numbers among a face's properties; -1 when the face is one this reader
// leaves to assimp.
int face_list(const Element& face) {
  for (const char* own : {"red", "green", "blue", "material_index"})
    if (face.find(own) >= 0)
      return -1;
  int list = face.find("vertex_indices");
  if (list < 0)
    list = face.find("vertex_index");
  if (list < 0 || !face.properties[list].list || !is_integer(face.properties[list].type))
    return -1;
  return list;
}

// What the reading of a binary body works from: the header's elements found, and where each
// element's records start.
struct Layout {
  bool swap = false;
  int vertex = -1, face = -1, edge = -1;
  int face_list = -1; // the vertex numbers' list among the face's properties
  int edge_ends[2] = {-1, -1};
  VertexRoles roles;
  std::vector<const char*> starts; // of each element
  // The faces' pieces: where each starts, and the triangles and lines before it.
  struct Piece {
    const char* start;
    std::uint64_t triangles_before, lines_before;
  };
  std::vector<Piece> face_pieces;
  std::uint64_t triangles = 0, face_lines = 0;
  bool uniform_guess = false; // face pieces placed as if every face had the first's corners
  std::uint64_t guessed_corners = 0;
  const char* face_end = nullptr; // the body's end, which no face passes
  std::uint64_t vertex_count = 0;
};

// Whether the header names what this reader takes, into `layout`.
bool find_parts(const Header& header, Layout& layout) {
  if (!find_element(header, "vertex", layout.vertex) || !find_element(header, "face", layout.face) ||
      !find_element(header, "edge", layout.edge) || layout.vertex < 0)
    return false;
  for (const Element& e : header.elements)
    if (e.name == "material")
      return false;
  if (!find_roles(header.elements[layout.vertex], layout.roles))
    return false;
  if (layout.face >= 0 && (layout.face_list = face_list(header.elements[layout.face])) < 0)
    return false;
  if (layout.edge >= 0) {
    const Element& edge = header.elements[layout.edge];
    layout.edge_ends[0] = edge.find("vertex1");
    layout.edge_ends[1] = edge.find("vertex2");
    if (layout.edge_ends[0] < 0 || layout.edge_ends[1] < 0 || edge.has_list() ||
        !is_integer(edge.properties[layout.edge_ends[0]].type) ||
        !is_integer(edge.properties[layout.edge_ends[1]].type))
      layout.edge = -1; // edges without both ends are skipped as any element
  }
  return true;
}

// A record of an element with lists, read from `at` without passing `end`: where the list
// `list` (if any) has its items and how many; null when the record does not fit.
struct Record {
  const char* items = nullptr;
  std::uint64_t count = 0;
};

const char* walk_record(const Element& e, int list, const char* at, const char* end, bool swap, Record& record) {
  for (std::size_t i = 0; i < e.properties.size(); ++i) {
    const Property& p = e.properties[i];
    const std::size_t item = size_of(p.type);
    if (!p.list) {
      if (static_cast<std::size_t>(end - at) < item)
        return nullptr;
      at += item;
      continue;
    }
    const std::size_t count_size = size_of(p.count_type);
    if (static_cast<std::size_t>(end - at) < count_size)
      return nullptr;
    const std::int64_t n = as_integer(at, p.count_type, swap);
    at += count_size;
    if (n < 0 || static_cast<std::uint64_t>(n) > static_cast<std::size_t>(end - at) / item)
      return nullptr;
    if (static_cast<int>(i) == list)
      record = {at, static_cast<std::uint64_t>(n)};
    at += static_cast<std::size_t>(n) * item;
  }
  return at;
}

std::uint64_t triangles_of(std::uint64_t corners) { return corners >= 3 ? corners - 2 : 0; }

// Places the faces' pieces as if every face had as many corners as the first, which the
// reading of each piece checks: false when the faces cannot be so placed.
bool guess_face_pieces(const Element& face, const char* at, const char* end, Layout& layout, const char*& after) {
  const int lists = static_cast<int>(
      std::count_if(face.properties.begin(), face.properties.end(), [](const Property& p) { return p.list; }));
  Record first;
  const char* first_end = walk_record(face, layout.face_list, at, end, layout.swap, first);
  if (lists != 1 || first_end == nullptr)
    return false;
  const auto record = static_cast<std::size_t>(first_end - at);
  if (face.count > static_cast<std::size_t>(end - at) / record)
    return false;
  const std::uint64_t k = first.count;
  for (std::uint64_t f = 0; f < face.count; f += piece_records)
    layout.face_pieces.push_back({at + f * record, f * triangles_of(k), f * (k == 2)});
  layout.triangles = face.count * triangles_of(k);
  layout.face_lines = face.count * (k == 2);
  layout.uniform_guess = true;
  layout.guessed_corners = k;
  after = at + face.count * record;
  return true;
}

// Places the faces' pieces by walking every face; `fit` is told how many faces fit the file.
const char* walk_face_pieces(const Element& face, const char* at, const char* end, Layout& layout, std::uint64_t& fit) {
  for (std::uint64_t f = 0; f < face.count; ++f) {
    if (f % piece_records == 0)
      layout.face_pieces.push_back({at, layout.triangles, layout.face_lines});
    Record r;
    const char* next = walk_record(face, layout.face_list, at, end, layout.swap, r);
    if (next == nullptr) {
      fit = f;
      return at;
    }
    at = next;
    layout.triangles += triangles_of(r.count);
    layout.face_lines += r.count == 2;
  }
  return at;
}

// Where each element of the body starts. When the body is shorter than the header says: the
// element that does not fit, and whether it is the vertices with at least half of them there.
struct ShortBody {
  std::string element;
  bool mostly_there = false;
};

// Walks the records of an element with lists; returns how many fit before `end`.
std::uint64_t walk_records(const Element& e, const char*& at, const char* end, bool swap) {
  Record unused;
  for (std::uint64_t r = 0; r < e.count; ++r) {
    const char* next = walk_record(e, -1, at, end, swap, unused);
    if (next == nullptr)
      return r;
    at = next;
  }
  return e.count;
}

ShortBody place_elements(const Header& header, const char* bytes, std::size_t size, bool guess, Layout& layout) {
  const char* at = bytes + header.body;
  const char* const end = bytes + size;
  layout.starts.assign(header.elements.size(), nullptr);
  for (std::size_t i = 0; i < header.elements.size(); ++i) {
    const Element& e = header.elements[i];
    layout.starts[i] = at;
    std::uint64_t fit = e.count;
    if (!e.has_list()) {
      const std::size_t record = e.record_size();
      if (record > 0)
        fit = std::min<std::uint64_t>(e.count, static_cast<std::size_t>(end - at) / record);
      at += record * fit;
    } else if (static_cast<int>(i) == layout.face) {
      const char* after = nullptr;
      if (!(guess && guess_face_pieces(e, at, end, layout, after)))
        after = walk_face_pieces(e, at, end, layout, fit);
      at = after;
    } else {
      fit = walk_records(e, at, end, layout.swap);
    }
    if (fit < e.count)
      return {e.name, e.name == "vertex" && fit >= e.count - fit};
  }
  return {};
}

// Counts the pieces done on every thread and reports them from the calling one.
class PieceProgress {
public:
  PieceProgress(const ReadProgress* progress, std::size_t total) : progress_(progress), total_(total) {}
  void done() { ++done_; }
  void report() const {
    if (progress_ != nullptr && total_ > 0)
      (*progress_)(static_cast<double>(done_.load()) / static_cast<double>(total_));
  }

private:
  const ReadProgress* progress_;
  std::size_t total_;
  std::atomic<std::size_t> done_{0};
};

bool real_channel(double c) { return c >= 0 && c <= 1; }

// Writes one vertex's position, normal and colour; false when its colour is not one the file
// can be said to give (outside 0 to 1, NaN, or transparent black).
bool put_vertex(const Element& e, const Layout& l, const char* record, std::size_t k, ArraySink& sink) {
  auto value = [&](int property) {
    return as_double(record + e.properties[property].offset, e.properties[property].type, l.swap);
  };
  float* v = sink.vertices() + 3 * k;
  float* n = sink.normals();
  for (int i = 0; i < 3; ++i)
    v[i] = static_cast<float>(value(l.roles.position[i]));
  if (n != nullptr)
    for (int i = 0; i < 3; ++i)
      n[3 * k + i] = static_cast<float>(value(l.roles.normal[i]));
  if (!l.roles.has_colours())
    return true; // the sink gives every vertex the default grey
  float* c = sink.colors() + 3 * k;
  double rgba[4] = {0, 0, 0, 1};
  for (int i = 0; i < 4; ++i)
    if (l.roles.colour[i] >= 0)
      rgba[i] = value(l.roles.colour[i]) * colour_scale(e.properties[l.roles.colour[i]].type);
  for (int i = 0; i < 3; ++i)
    c[i] = file_channel(rgba[i]);
  const bool black = rgba[0] == 0 && rgba[1] == 0 && rgba[2] == 0 && rgba[3] == 0;
  return real_channel(rgba[0]) && real_channel(rgba[1]) && real_channel(rgba[2]) && !black;
}

void put_vertices(const Element& e, const Layout& l, ArraySink& sink, PieceProgress& progress) {
  const std::size_t record = e.record_size();
  std::atomic<bool> all_real{true};
  const std::size_t pieces = (e.count + piece_records - 1) / piece_records;
  on_all_cores(
      pieces,
      [&](std::size_t p) {
        if (sink.cancelled())
          return;
        bool real = true;
        for (std::size_t k = p * piece_records; k < std::min<std::size_t>(e.count, (p + 1) * piece_records); ++k)
          real = put_vertex(e, l, l.starts[l.vertex] + k * record, k, sink) && real;
        if (!real)
          all_real = false;
        progress.done();
      },
      [&] { progress.report(); });
  progress.report(); // the pieces the other threads did last
  if (!all_real)
    std::fill(sink.colors(), sink.colors() + 3 * e.count, default_grey);
}

// What the reading of one piece of faces wrote.
struct PieceOutput {
  std::size_t room_start = 0, written = 0, bad = 0;
};

// Writes one face's triangles (fanned) or line from `out` on; counts it bad when it names a
// vertex past the mesh's end or before its start. Returns how many indices it wrote.
std::size_t put_face(const Record& r, Type type, bool swap, std::uint64_t vertices, Primitive primitive, unsigned* out,
                     std::size_t& bad) {
  const bool used = primitive == Primitive::triangles ? r.count >= 3 : r.count == 2;
  if (!used)
    return 0;
  const std::size_t item = size_of(type);
  for (std::uint64_t i = 0; i < r.count; ++i) {
    const std::int64_t v = as_integer(r.items + i * item, type, swap);
    if (v < 0 || static_cast<std::uint64_t>(v) >= vertices) {
      ++bad;
      return 0;
    }
  }
  auto corner = [&](std::uint64_t i) { return static_cast<unsigned>(as_integer(r.items + i * item, type, swap)); };
  if (r.count == 2) {
    out[0] = corner(0), out[1] = corner(1);
    return 2;
  }
  for (std::uint64_t i = 1; i + 1 < r.count; ++i, out += 3)
    out[0] = corner(0), out[1] = corner(i), out[2] = corner(i + 1);
  return 3 * (r.count - 2);
}

// Writes the faces' triangles or lines, each piece into its own room; false when a face has
// other corners than the layout guessed.
bool put_faces(const Element& face, const Layout& l, Primitive primitive, ArraySink& sink,
               std::vector<PieceOutput>& outputs, PieceProgress& progress) {
  const Property& list = face.properties[l.face_list];
  const char* const end = l.starts[l.face] == nullptr ? nullptr : l.face_end;
  const std::uint64_t vertices = l.vertex_count;
  std::atomic<bool> as_guessed{true};
  outputs.assign(l.face_pieces.size(), {});
  on_all_cores(
      l.face_pieces.size(),
      [&](std::size_t p) {
        if (sink.cancelled())
          return;
        const Layout::Piece& piece = l.face_pieces[p];
        PieceOutput& o = outputs[p];
        o.room_start = primitive == Primitive::triangles ? 3 * piece.triangles_before : 2 * piece.lines_before;
        unsigned* out = sink.indices() + o.room_start;
        const char* at = piece.start;
        for (std::size_t f = p * piece_records; f < std::min<std::uint64_t>(face.count, (p + 1) * piece_records); ++f) {
          Record r;
          at = walk_record(face, l.face_list, at, end, l.swap, r);
          if (l.uniform_guess && r.count != l.guessed_corners) {
            as_guessed = false;
            break;
          }
          o.written += put_face(r, list.type, l.swap, vertices, primitive, out + o.written, o.bad);
        }
        progress.done();
      },
      [&] { progress.report(); });
  progress.report();
  return as_guessed;
}

// Writes the edge element's lines from `out` on; returns how many indices it wrote.
std::size_t put_edges(const Element& edge, const Layout& l, unsigned* out, std::size_t& bad) {
  const std::size_t record = edge.record_size();
  const Property& a = edge.properties[l.edge_ends[0]];
  const Property& b = edge.properties[l.edge_ends[1]];
  std::size_t written = 0;
  for (std::uint64_t k = 0; k < edge.count; ++k) {
    const char* at = l.starts[l.edge] + k * record;
    const std::int64_t ends[2] = {as_integer(at + a.offset, a.type, l.swap), as_integer(at + b.offset, b.type, l.swap)};
    if (ends[0] < 0 || ends[1] < 0 || static_cast<std::uint64_t>(ends[0]) >= l.vertex_count ||
        static_cast<std::uint64_t>(ends[1]) >= l.vertex_count) {
      ++bad;
      continue;
    }
    out[written++] = static_cast<unsigned>(ends[0]);
    out[written++] = static_cast<unsigned>(ends[1]);
  }
  return written;
}

// Moves each piece's indices down to follow the one before, closing the gaps the faces left
// out left; returns the indices there are.
std::size_t close_gaps(const std::vector<PieceOutput>& outputs, unsigned* indices, std::size_t& bad) {
  std::size_t at = 0;
  for (const PieceOutput& o : outputs) {
    if (o.room_start != at && o.written > 0)
      std::memmove(indices + at, indices + o.room_start, o.written * sizeof(unsigned));
    at += o.written;
    bad += o.bad;
  }
  return at;
}

Primitive primitive_of(const Layout& l, std::uint64_t edges) {
  if (l.triangles > 0)
    return Primitive::triangles;
  return l.face_lines + edges > 0 ? Primitive::lines : Primitive::points;
}

ReadResult failure(const std::string& why) {
  ReadResult r;
  r.error = "not a PLY file it can read (" + why + ")";
  return r;
}

// Reads a binary body (or an ASCII one rewritten as binary) laid out in `l`. Empty when the
// faces' guessed layout was wrong, for a reading again without the guess.
std::optional<ReadResult> read_laid_out(const Header& h, Layout& l, ArraySink& sink, const ReadProgress* report) {
  const Element& vertex = h.elements[l.vertex];
  const std::uint64_t edges = l.edge >= 0 ? h.elements[l.edge].count : 0;
  const Primitive primitive = primitive_of(l, edges);
  const std::uint64_t room = primitive == Primitive::triangles ? 3 * l.triangles
                             : primitive == Primitive::lines   ? 2 * (l.face_lines + edges)
                                                               : 0;
  if (vertex.count > std::numeric_limits<unsigned>::max()) {
    ReadResult r;
    r.error = "has more vertices than can be numbered";
    return r;
  }
  const bool normals = primitive == Primitive::triangles && l.roles.has_normals();
  ReadResult result;
  result.mesh.primitive = primitive;
  if (!sink.reserve(3 * vertex.count, room, normals ? 3 * vertex.count : 0, !l.roles.has_colours())) {
    result.out_of_memory = true;
    result.error = "too large for memory";
    return result;
  }
  l.vertex_count = vertex.count;
  PieceProgress progress(report, (vertex.count + piece_records - 1) / piece_records + l.face_pieces.size());
  put_vertices(vertex, l, sink, progress);
  std::vector<PieceOutput> outputs;
  if (l.face >= 0 && primitive != Primitive::points &&
      !put_faces(h.elements[l.face], l, primitive, sink, outputs, progress))
    return std::nullopt;
  std::size_t indices = close_gaps(outputs, sink.indices(), result.bad_faces);
  if (primitive == Primitive::lines && edges > 0)
    indices += put_edges(h.elements[l.edge], l, sink.indices() + indices, result.bad_faces);
  sink.finish(indices);
  if ((primitive == Primitive::points ? vertex.count : indices) == 0) {
    result.error = "holds no geometry";
    return result;
  }
  result.ok = true;
  return result;
}

// Reads a binary body. Vertices a little short (at least half of them there) are left to the
// format library, which reads what there is as it always has (assimp-testmodels' pond.0.ply
// lacks two); any other body shorter than its header says fails at once, before any array is
// allocated (the format library reads past the end of short faces, and crashes).
std::optional<ReadResult> read_binary(const Header& h, const char* bytes, std::size_t size, bool swap, ArraySink& sink,
                                      const ReadProgress* progress) {
  for (bool guess : {true, false}) {
    Layout l;
    l.swap = swap;
    find_parts(h, l);
    const ShortBody short_body = place_elements(h, bytes, size, guess, l);
    if (!short_body.element.empty() && l.uniform_guess)
      continue; // the elements after the faces placed by a wrong guess: place them again
    if (short_body.mostly_there)
      return std::nullopt;
    if (!short_body.element.empty())
      return failure("the file ends before its " + short_body.element + " element's end");
    l.face_end = bytes + size;
    if (std::optional<ReadResult> r = read_laid_out(h, l, sink, progress))
      return *r;
  }
  return failure("its faces could not be read"); // unreachable: the second reading places every face
}

// The words of an ASCII body, one at a time.
class Words {
public:
  Words(const char* at, const char* end) : at_(at), end_(end) {}
  const char* at() const { return at_; }
  // The next word, or false at the body's end.
  bool next(const char*& word, std::size_t& length) {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n'))
      ++at_;
    word = at_;
    while (at_ < end_ && !(*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n'))
      ++at_;
    length = static_cast<std::size_t>(at_ - word);
    return length > 0;
  }

private:
  const char* at_;
  const char* end_;
};

template <class T> void append(std::vector<char>& out, T value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// Appends `value` as `type`; false when the type cannot hold it.
bool append_as(std::vector<char>& out, Type type, double value) {
  auto fits = [&](double low, double high) { return value >= low && value <= high; };
  switch (type) {
  case Type::int8: return fits(-128, 127) && (append(out, static_cast<std::int8_t>(value)), true);
  case Type::uint8: return fits(0, 255) && (append(out, static_cast<std::uint8_t>(value)), true);
  case Type::int16: return fits(-32768, 32767) && (append(out, static_cast<std::int16_t>(value)), true);
  case Type::uint16: return fits(0, 65535) && (append(out, static_cast<std::uint16_t>(value)), true);
  case Type::int32: return fits(-2147483648.0, 2147483647.0) && (append(out, static_cast<std::int32_t>(value)), true);
  case Type::uint32: return fits(0, 4294967295.0) && (append(out, static_cast<std::uint32_t>(value)), true);
  case Type::float32: {
    const double most = std::numeric_limits<float>::max();
    append(out, static_cast<float>(std::isfinite(value) && std::fabs(value) > most ? value * HUGE_VALF : value));
    return true;
  }
  case Type::float64: break;
  }
  append(out, value);
  return true;
}

// What the reading of a word as a number found.
enum class Word { number, none, not_a_number };

// The next word as a number of `type`, appended.
Word take_number(Words& words, Type type, std::vector<char>& out, double* value = nullptr) {
  const char* word;
  std::size_t length;
  if (!words.next(word, length))
    return Word::none;
  double number = 0;
  if (*word == '+')
    ++word, --length;
  const auto [end, error] = std::from_chars(word, word + length, number);
  if (error != std::errc() || end != word + length)
    return Word::not_a_number;
  if (is_integer(type))
    number = std::trunc(number);
  if (value != nullptr)
    *value = number;
  return append_as(out, type, number) ? Word::number : Word::not_a_number;
}

// One record of `e` from the words, appended as binary.
Word take_record(const Element& e, Words& words, std::vector<char>& out) {
  for (const Property& p : e.properties) {
    double count = 0;
    Word w = take_number(words, p.list ? p.count_type : p.type, out, &count);
    for (double i = 0; p.list && w == Word::number && i < count; ++i)
      w = take_number(words, p.type, out);
    if (w != Word::number)
      return w;
  }
  return Word::number;
}

// The ASCII body rewritten as a binary one in the machine's byte order, so that one reading
// serves both. When it cannot be: the element that ends early, and whether it is left to the
// format library (a word that is not a number, or at least half of the vertices there).
// Tells the share of the body rewritten as it goes; a read that is no longer wanted ends early,
// as a file cut short would.
ShortBody ascii_to_binary(const Header& h, const char* bytes, std::size_t size, const ArraySink& sink,
                          const ReadProgress* progress, std::vector<char>& out) {
  Words words(bytes + h.body, bytes + size);
  for (const Element& e : h.elements)
    for (std::uint64_t r = 0; r < e.count && !e.properties.empty(); ++r) {
      if (const Word w = take_record(e, words, out); w != Word::number)
        return {e.name, w == Word::not_a_number || (e.name == "vertex" && r >= e.count - r)};
      if (r % 65536 != 65535)
        continue;
      if (sink.cancelled())
        return {e.name, false};
      if (progress != nullptr)
        (*progress)(static_cast<double>(words.at() - bytes) / static_cast<double>(size));
    }
  return {};
}

// The share of an ASCII file's reading that rewriting it as binary takes: nearly all of it.
constexpr double ascii_share = 0.9;

} // namespace

bool starts_as_ply(const char* bytes, std::size_t size) {
  return size >= 4 && std::memcmp(bytes, "ply", 3) == 0 && (bytes[3] == '\n' || bytes[3] == '\r');
}

std::optional<ReadResult> read_ply(const char* bytes, std::size_t size, ArraySink& sink, const ReadProgress* progress) {
  Header header;
  Layout parts;
  if (!starts_as_ply(bytes, size) || !read_header(bytes, size, header) || !find_parts(header, parts))
    return std::nullopt;
  if (header.encoding != Encoding::ascii)
    return read_binary(header, bytes, size, header.encoding == Encoding::big, sink, progress);
  std::vector<char> binary;
  const ReadProgress rewriting = [progress](double done) { (*progress)(ascii_share * done); };
  const ShortBody unread = ascii_to_binary(header, bytes, size, sink, progress ? &rewriting : nullptr, binary);
  if (unread.mostly_there)
    return std::nullopt;
  if (!unread.element.empty())
    return failure("the file ends before its " + unread.element + " element's end");
  header.body = 0;
  const ReadProgress reading = [progress](double done) { (*progress)(ascii_share + (1 - ascii_share) * done); };
  return read_binary(header, binary.data(), binary.size(), false, sink, progress ? &reading : nullptr);
}

} // namespace ovra_view
