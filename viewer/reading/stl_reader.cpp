#include "reading/stl_reader.h"

#include "scene/all_cores.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace ovra_view {

namespace {

constexpr std::size_t header_size = 80, facet_size = 50;
constexpr std::size_t piece_facets = 1u << 16;

std::uint32_t facet_count(const char* bytes) {
  std::uint32_t n;
  std::memcpy(&n, bytes + header_size, sizeof n);
  return n;
}

// The colour of a facet whose last two bytes have their top bit set: 5 bits a channel, as
// whole levels, red in the lowest where the header names a colour, blue there otherwise.
void put_facet_colour(std::uint16_t bits, bool red_lowest, float* c) {
  for (int i = 0; i < 3; ++i)
    c[red_lowest ? i : 2 - i] = whole_level(static_cast<float>((bits >> (5 * i)) & 31) / 31.0f);
}

// The header's "COLOR=" and the bytes after it (red, green, blue), when it has it.
bool header_colour(const char* bytes, float* colour) {
  const std::string_view header(bytes, header_size);
  const std::size_t at = header.find("COLOR=");
  if (at == std::string_view::npos || at + 6 + 4 > header_size)
    return false;
  for (int i = 0; i < 3; ++i)
    colour[i] = whole_level(static_cast<unsigned char>(header[at + 6 + i]) / 255.0f);
  return true;
}

// What facets without a colour of their own are given, where others have one.
struct FacetColours {
  float unmarked[3] = {0.6f, 0.6f, 0.6f}; // the header's colour where it names one
  bool red_lowest = false;
};

// A facet's corners and colour, as a file gives them.
struct FacetSource {
  virtual ~FacetSource() = default;
  virtual void corners(std::size_t facet, float* nine) const = 0;
  // The facet's colour; true when it is the facet's own, not the file's.
  virtual bool colour(std::size_t facet, float* three) const = 0;
};

struct BinaryFacets : FacetSource {
  const char* bytes;
  FacetColours colours;
  BinaryFacets(const char* b, const FacetColours& c) : bytes(b), colours(c) {}
  const char* facet(std::size_t f) const { return bytes + header_size + 4 + f * facet_size; }
  void corners(std::size_t f, float* nine) const override { std::memcpy(nine, facet(f) + 12, 36); }
  bool colour(std::size_t f, float* three) const override {
    std::uint16_t bits;
    std::memcpy(&bits, facet(f) + 48, sizeof bits);
    if (bits & 0x8000) {
      put_facet_colour(bits, colours.red_lowest, three);
      return true;
    }
    std::copy(colours.unmarked, colours.unmarked + 3, three);
    return false;
  }
};

struct AsciiFacets : FacetSource {
  const std::vector<float>& all;
  explicit AsciiFacets(const std::vector<float>& corners) : all(corners) {}
  void corners(std::size_t f, float* nine) const override { std::copy(&all[9 * f], &all[9 * f] + 9, nine); }
  bool colour(std::size_t, float* three) const override {
    std::fill(three, three + 3, default_grey);
    return false;
  }
};

// A piece's facets with the corners that have the same position and colour joined into one
// vertex: its vertices in order of first use, and three numbers a facet into them. A file
// repeats each shared corner in every facet that has it, six times over in a closed mesh:
// joined, a million facets are half a million vertices instead of three million, which the
// reading process hands over, the viewer frames and the canvas prepares. Positions and colours
// are compared bit for bit; a corner shared by two pieces is a vertex of each.
struct JoinedPiece {
  std::vector<float> positions, colours;
  std::vector<unsigned> corners;
  bool marked = false; // a facet has a colour of its own
};

std::uint64_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

std::size_t corner_hash(const float* p, const float* c) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 3; ++i)
    h = (h ^ bits_of(p[i])) * 0xff51afd7ed558ccdull;
  for (int i = 0; i < 3; ++i)
    h = (h ^ bits_of(c[i])) * 0xc4ceb9fe1a85ec53ull;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

void join_piece(const FacetSource& facets, std::size_t first, std::size_t last, JoinedPiece& out) {
  const std::size_t corners = 3 * (last - first);
  std::size_t slots = 16;
  while (slots < 2 * corners)
    slots *= 2;
  std::vector<unsigned> table(slots, 0); // a vertex's number + 1; 0 for an empty slot
  out.corners.reserve(corners);
  for (std::size_t f = first; f < last; ++f) {
    float nine[9], colour[3];
    facets.corners(f, nine);
    out.marked = facets.colour(f, colour) || out.marked;
    for (int k = 0; k < 3; ++k) {
      const float* p = nine + 3 * k;
      std::size_t slot = corner_hash(p, colour) & (slots - 1);
      for (;; slot = (slot + 1) & (slots - 1)) {
        const unsigned held = table[slot];
        if (held == 0) {
          table[slot] = static_cast<unsigned>(out.positions.size() / 3 + 1);
          out.corners.push_back(table[slot] - 1);
          out.positions.insert(out.positions.end(), p, p + 3);
          out.colours.insert(out.colours.end(), colour, colour + 3);
          break;
        }
        const float* q = &out.positions[3 * std::size_t{held - 1}];
        const float* d = &out.colours[3 * std::size_t{held - 1}];
        if (std::memcmp(p, q, 12) == 0 && std::memcmp(colour, d, 12) == 0) {
          out.corners.push_back(held - 1);
          break;
        }
      }
    }
  }
}

// `grey`: no facet has a colour of its own, and the file has none.
ReadResult reserved(ArraySink& sink, std::size_t vertices, std::size_t facets, bool grey) {
  ReadResult result;
  result.mesh.primitive = Primitive::triangles;
  if (!sink.reserve(3 * vertices, 3 * facets, 0, grey)) {
    result.out_of_memory = true;
    result.error = "too large for memory";
  } else {
    result.ok = true;
  }
  return result;
}

// The facets joined a piece on each core, then written, each piece at its place. Their corners,
// and so the vertices joined from them, must be numbered in 32 bits.
ReadResult read_facets(const FacetSource& facets, std::size_t count, ArraySink& sink, const ReadProgress* progress) {
  if (3 * count > std::numeric_limits<unsigned>::max()) {
    ReadResult result;
    result.error = "has more vertices than can be numbered";
    return result;
  }
  const std::size_t pieces = (count + piece_facets - 1) / piece_facets;
  std::vector<JoinedPiece> joined(pieces);
  std::atomic<std::size_t> done{0};
  auto report = [&] {
    if (progress != nullptr && *progress && pieces > 0)
      (*progress)(static_cast<double>(done.load()) / static_cast<double>(pieces));
  };
  on_all_cores(
      pieces,
      [&](std::size_t p) {
        if (sink.cancelled())
          return;
        join_piece(facets, p * piece_facets, std::min(count, (p + 1) * piece_facets), joined[p]);
        ++done;
      },
      report);
  report(); // the pieces the other threads did last
  std::vector<std::size_t> first_vertex(pieces + 1, 0);
  bool marked = false;
  for (std::size_t p = 0; p < pieces; ++p) {
    first_vertex[p + 1] = first_vertex[p] + joined[p].positions.size() / 3;
    marked = marked || joined[p].marked;
  }
  ReadResult result = reserved(sink, first_vertex[pieces], count, !marked);
  if (!result.ok)
    return result;
  on_all_cores(pieces, [&](std::size_t p) {
    JoinedPiece& piece = joined[p];
    std::copy(piece.positions.begin(), piece.positions.end(), sink.vertices() + 3 * first_vertex[p]);
    if (marked)
      std::copy(piece.colours.begin(), piece.colours.end(), sink.colors() + 3 * first_vertex[p]);
    unsigned* corners = sink.indices() + 3 * p * piece_facets;
    for (std::size_t k = 0; k < piece.corners.size(); ++k)
      corners[k] = static_cast<unsigned>(first_vertex[p] + piece.corners[k]);
    std::vector<float>().swap(piece.positions); // given back once written
    std::vector<float>().swap(piece.colours);
    std::vector<unsigned>().swap(piece.corners);
  });
  sink.finish(3 * count);
  return result;
}

ReadResult read_binary(const char* bytes, ArraySink& sink, const ReadProgress* progress) {
  const std::size_t facets = facet_count(bytes);
  FacetColours colours;
  colours.red_lowest = header_colour(bytes, colours.unmarked);
  ReadResult result = read_facets(BinaryFacets(bytes, colours), facets, sink, progress);
  if (result.ok && facets == 0) {
    result.ok = false;
    result.error = "holds no geometry";
  }
  return result;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The corners of an ASCII file, each "vertex" word's three numbers; false when a corner cannot
// be read, or the read is no longer wanted.
bool ascii_corners(const char* at, const char* end, const ArraySink& sink, const ReadProgress* progress,
                   std::vector<float>& corners) {
  const char* const start = at;
  for (std::size_t words = 0; at < end; ++words) {
    if (words % 65536 == 65535) {
      if (sink.cancelled())
        return false;
      if (progress != nullptr)
        (*progress)(static_cast<double>(at - start) / static_cast<double>(end - start));
    }
    while (at < end && is_space(*at))
      ++at;
    const char* word = at;
    while (at < end && !is_space(*at))
      ++at;
    if (std::string_view(word, static_cast<std::size_t>(at - word)) != "vertex")
      continue;
    for (int i = 0; i < 3; ++i) {
      while (at < end && is_space(*at))
        ++at;
      if (at < end && *at == '+')
        ++at;
      float value = 0;
      const auto [after, error] = std::from_chars(at, end, value);
      if (error != std::errc() || (after < end && !is_space(*after)))
        return false;
      corners.push_back(value);
      at = after;
    }
  }
  return true;
}

// The share of an ASCII file's reading that finding its corners takes: nearly all of it.
constexpr double ascii_share = 0.9;

std::optional<ReadResult> read_ascii(const char* bytes, std::size_t size, ArraySink& sink,
                                     const ReadProgress* progress) {
  std::vector<float> corners;
  const ReadProgress finding = [progress](double done) { (*progress)(ascii_share * done); };
  if (!ascii_corners(bytes, bytes + size, sink, progress ? &finding : nullptr, corners) || corners.empty() ||
      corners.size() % 9 != 0)
    return std::nullopt;
  const ReadProgress joining = [progress](double done) { (*progress)(ascii_share + (1 - ascii_share) * done); };
  return read_facets(AsciiFacets(corners), corners.size() / 9, sink, progress ? &joining : nullptr);
}

} // namespace

bool is_binary_stl(const char* bytes, std::size_t size) {
  return size >= header_size + 4 &&
         size - header_size - 4 == static_cast<std::uint64_t>(facet_count(bytes)) * facet_size;
}

bool starts_as_ascii_stl(const char* bytes, std::size_t size) {
  std::size_t at = 0;
  while (at < size && is_space(bytes[at]))
    ++at;
  if (size - at < 5 || std::memcmp(bytes + at, "solid", 5) != 0)
    return false;
  const std::string_view start(bytes, std::min<std::size_t>(size, 4096));
  return start.find("facet") != std::string_view::npos;
}

std::optional<ReadResult> read_stl(const char* bytes, std::size_t size, ArraySink& sink, const ReadProgress* progress) {
  if (is_binary_stl(bytes, size))
    return read_binary(bytes, sink, progress);
  if (starts_as_ascii_stl(bytes, size))
    return read_ascii(bytes, size, sink, progress);
  return std::nullopt;
}

} // namespace ovra_view
