#include "scene/memory_need.h"

#include "scene/scene_setup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace ovra_view {

namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// Bytes of a mesh as the viewer holds it: x, y, z and red, green, blue per vertex as floats,
// and the vertex numbers of each primitive.
template <class Number> Number mesh_bytes(Number vertices, Number primitives, Primitive primitive) {
  const Number corners = primitive == Primitive::triangles ? 3 : (primitive == Primitive::lines ? 2 : 0);
  return 24 * vertices + 4 * corners * primitives;
}

// The bytes of bytes_needed, in whole numbers for counts a machine can hold and in floating
// point for the counts a hostile header claims, which would overflow them.
template <class Number> Number need_of(Number v, Number p, Primitive primitive, ViewMode mode, bool normals) {
  const ViewMode resolved = mode == ViewMode::automatic ? natural_mode(primitive) : mode;
  const Number mesh = mesh_bytes(v, p, primitive) + (normals ? 12 * v : Number(0));
  // The viewer's own mesh, and the marks and renumbering of its first preparation.
  Number need = mesh + 5 * v;
  switch (resolved) {
  case ViewMode::triangles:
  case ViewMode::hidden_line:
    // The canvas's compact form, which reads the mesh in place: a vertex of 28 bytes (position,
    // normal, colour in bytes) for each vertex and at most one more for each triangle, whose
    // own last vertex carries its face normal, and its three indices.
    need += 28 * (v + p) + 12 * p;
    // With normals, each of those vertices holds its normal too, for smooth shading.
    if (normals)
      need += 12 * (v + p);
    break;
  case ViewMode::lines:
    // A surface's edges: sorting its corners, the edge list, and the pairs handed over with
    // copies of the vertices and colours; line files hand over their own pairs.
    need += primitive == Primitive::triangles ? 32 * v + 36 * p : mesh + 8 * p;
    break;
  case ViewMode::points:
  case ViewMode::automatic:
    need += 24 * v + 4 * v; // the copies handed over and the canvas's point list
    break;
  }
  return need + need / 20 + Number(16ull << 20);
}

std::uint64_t room_under(std::uint64_t limit, std::uint64_t used) { return limit > used ? limit - used : 0; }

// The process's address space now, from /proc; 0 when it cannot be read.
std::uint64_t address_space_used() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

bool opengl_is_open = false;

// What OpenGL is still to take of the address space.
std::uint64_t opengl_to_come() {
  return opengl_is_open ? opengl_drawing_bytes : opengl_bytes_needed(rasteriser_threads());
}

// A number from a control group's file, or `unlimited` for "max" or a file that is not there.
std::uint64_t cgroup_value(const std::string& file) {
  std::ifstream in(file);
  std::string word;
  if (!(in >> word) || word == "max")
    return unlimited;
  try {
    return std::stoull(word);
  } catch (const std::exception&) {
    return unlimited;
  }
}

std::uint64_t memory_available_to_all() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    unsigned long long kilobytes = 0;
    if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kilobytes) == 1)
      return kilobytes * 1024;
  }
  return unlimited;
}

// The vertex and face counts of a PLY header's `element vertex N` and `element face N` lines.
bool ply_counts(std::istream& in, MeshCounts& counts) {
  std::string line;
  if (!std::getline(in, line) || (line != "ply" && line != "ply\r"))
    return false;
  std::uint64_t vertices = 0, faces = 0;
  bool vertex_element = false;
  for (int lines = 0; std::getline(in, line) && lines < 10000; ++lines) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line == "end_header") {
      if (!vertex_element)
        return false;
      counts.vertices = vertices;
      counts.primitives = faces > 0 ? faces : vertices;
      counts.primitive = faces > 0 ? Primitive::triangles : Primitive::points;
      return true;
    }
    std::istringstream words(line);
    std::string keyword, name, number;
    words >> keyword >> name >> number;
    if (keyword != "element" || number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // A count past what 64 bits hold claims at least the most they do: strtoull saturates.
    const std::uint64_t count = std::strtoull(number.c_str(), nullptr, 10);
    if (name == "vertex") {
      vertices = count;
      vertex_element = true;
    } else if (name == "face") {
      faces = count;
    }
  }
  return false;
}

// A binary STL is 80 bytes of header, a 32-bit triangle count and 50 bytes per triangle; a
// file of exactly that size is one, whatever its first bytes say.
bool binary_stl_counts(std::istream& in, std::uint64_t file_size, MeshCounts& counts) {
  unsigned char count[4];
  in.clear();
  if (file_size < 84 || !in.seekg(80) || !in.read(reinterpret_cast<char*>(count), 4))
    return false;
  const std::uint64_t triangles = count[0] | count[1] << 8 | count[2] << 16 | std::uint64_t{count[3]} << 24;
  if (84 + 50 * triangles != file_size)
    return false;
  counts.vertices = 3 * triangles; // a binary STL shares no corners
  counts.primitives = triangles;
  counts.primitive = Primitive::triangles;
  return true;
}

} // namespace

std::uint64_t address_space_room() {
  rlimit rl{};
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
    return unlimited;
  return room_under(static_cast<std::uint64_t>(rl.rlim_cur), address_space_used());
}

bool address_space_limited() { return address_space_room() != unlimited; }

std::uint64_t opengl_bytes_needed(unsigned threads) {
  return opengl_opening_bytes + opengl_drawing_bytes + threads * opengl_thread_bytes;
}

unsigned rasteriser_threads_for(std::uint64_t room, unsigned most) {
  if (room == unlimited)
    return most;
  const std::uint64_t spare = room_under(room, opengl_bytes_needed(0));
  return static_cast<unsigned>(std::min<std::uint64_t>(most, spare / 2 / opengl_thread_bytes));
}

unsigned rasteriser_threads() {
  if (const char* given = std::getenv("LP_NUM_THREADS"); given != nullptr && *given != '\0') {
    char* end = nullptr;
    const unsigned long threads = std::strtoul(given, &end, 10);
    if (*end == '\0')
      return static_cast<unsigned>(std::min(threads, 32ul));
  }
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(std::clamp(processors, 1l, 32l));
}

void opengl_opened() { opengl_is_open = true; }

std::string opengl_refusal() {
  if (opengl_is_open)
    return {};
  const std::uint64_t needed = opengl_bytes_needed(rasteriser_threads()), room = address_space_room();
  if (needed <= room)
    return {};
  return "not enough address space for OpenGL: needs about " + readable_bytes(needed) + ", " + readable_bytes(room) +
         " available";
}

std::uint64_t bytes_needed(const MeshCounts& counts, ViewMode mode) {
  constexpr std::uint64_t exact_below = 1ull << 48; // a need of some 2^56 bytes at most
  if (counts.vertices < exact_below && counts.primitives < exact_below && counts.texture_bytes < exact_below)
    return need_of<std::uint64_t>(counts.vertices, counts.primitives, counts.primitive, mode, counts.normals) +
           3 * counts.texture_bytes;
  const long double need =
      need_of<long double>(static_cast<long double>(counts.vertices), static_cast<long double>(counts.primitives),
                           counts.primitive, mode, counts.normals);
  return need >= static_cast<long double>(unlimited) ? unlimited : static_cast<std::uint64_t>(need);
}

std::uint64_t cgroup_room(const std::string& root) {
  const std::string base = !root.empty() && root.back() == '/' ? root : root + "/";
  std::ifstream self(base + "proc/self/cgroup");
  std::string path;
  for (std::string line; std::getline(self, line);)
    if (line.rfind("0::", 0) == 0)
      path = line.substr(3);
  if (path.empty() || path.find("..") != std::string::npos)
    return unlimited;
  std::uint64_t room = unlimited;
  for (;;) {
    const std::string group = base + "sys/fs/cgroup" + (path == "/" ? std::string() : path);
    const std::uint64_t max = cgroup_value(group + "/memory.max");
    if (max != unlimited)
      room = std::min(room, room_under(max, cgroup_value(group + "/memory.current")));
    if (path == "/" || path.empty())
      break;
    const std::size_t slash = path.find_last_of('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return room;
}

std::uint64_t bytes_available() {
  // OpenGL's share counts against the address space only: most of it is reserved, not resident.
  const std::uint64_t room = address_space_room();
  const std::uint64_t for_mesh = room == unlimited ? unlimited : room_under(room, opengl_to_come());
  return std::min({for_mesh, cgroup_room(), memory_available_to_all()});
}

std::string readable_bytes(std::uint64_t bytes) {
  char text[32];
  if (bytes >= (1ull << 30))
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1ull << 30));
  else
    std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / (1ull << 20));
  return text;
}

std::string too_large_reason(std::uint64_t needed, std::uint64_t available) {
  // Two decimals below 10 GB, so that a need just above what is left does not read as equal.
  auto gigabytes = [](std::uint64_t bytes) {
    const double gb = static_cast<double>(bytes) / (1ull << 30);
    char text[32];
    std::snprintf(text, sizeof text, gb < 10 ? "%.2f" : "%.1f", gb);
    return std::string(text);
  };
  return "too large for memory (needs about " + gigabytes(needed) + " GB, " + gigabytes(available) + " GB available)";
}

bool counts_from_header(const std::string& path, MeshCounts& counts) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end <= 0)
    return false;
  // A header is read from its first bytes only, so that a file of one endless line costs no
  // more than they do.
  std::string start(static_cast<std::size_t>(std::min<std::streamoff>(end, 64 << 10)), '\0');
  in.seekg(0);
  if (!in.read(start.data(), static_cast<std::streamsize>(start.size())))
    return false;
  std::istringstream header(start);
  if (ply_counts(header, counts))
    return true;
  return binary_stl_counts(in, static_cast<std::uint64_t>(end), counts);
}

std::string stl_refusal(const std::string& path) {
  std::string extension = path.size() >= 4 ? path.substr(path.size() - 4) : std::string();
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::ifstream in(path, std::ios::binary);
  if (extension != ".stl" || !in)
    return {};
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  char start[84] = {};
  in.seekg(0);
  in.read(start, sizeof start);
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  // ASCII STL: "solid" after any blanks. A binary file may start so too; the reader tells.
  std::size_t first = 0;
  while (first < got && std::isspace(static_cast<unsigned char>(start[first])))
    ++first;
  if (got - first >= 5 && std::string(start + first, 5) == "solid")
    return {};
  if (end < 0 || got < sizeof start)
    return "not an STL file: not ASCII, and too short for a binary one's 84-byte header";
  const auto* count = reinterpret_cast<const unsigned char*>(start + 80);
  const std::uint64_t triangles = count[0] | count[1] << 8 | count[2] << 16 | std::uint64_t{count[3]} << 24;
  const std::uint64_t size = static_cast<std::uint64_t>(end), expected = 84 + 50 * triangles;
  if (size == expected)
    return {};
  return "not an STL file: not ASCII, and not binary, whose header's count of " + std::to_string(triangles) +
         (triangles == 1 ? " triangle" : " triangles") + " needs " + std::to_string(expected) +
         " bytes, where the file has " + std::to_string(size);
}

} // namespace ovra_view
