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

// Writes a piece of facets: three corners of their own each, numbered in order, and their
// colours; returns whether any facet has a colour of its own.
bool put_facets(const char* bytes, std::size_t first, std::size_t last, const FacetColours& colours, ArraySink& sink) {
  bool marked = false;
  for (std::size_t f = first; f < last; ++f) {
    const char* facet = bytes + header_size + 4 + f * facet_size;
    std::memcpy(sink.vertices() + 9 * f, facet + 12, 36);
    float* c = sink.colors() + 9 * f;
    std::uint16_t bits;
    std::memcpy(&bits, facet + 48, sizeof bits);
    if (bits & 0x8000) {
      put_facet_colour(bits, colours.red_lowest, c);
      marked = true;
    } else {
      std::copy(colours.unmarked, colours.unmarked + 3, c);
    }
    std::copy(c, c + 3, c + 3);
    std::copy(c, c + 3, c + 6);
    unsigned* corner = sink.indices() + 3 * f;
    for (unsigned k = 0; k < 3; ++k)
      corner[k] = static_cast<unsigned>(3 * f + k);
  }
  return marked;
}

ReadResult reserved(ArraySink& sink, std::size_t facets) {
  ReadResult result;
  result.mesh.primitive = Primitive::triangles;
  if (3 * facets > std::numeric_limits<unsigned>::max()) {
    result.error = "has more vertices than can be numbered";
  } else if (!sink.reserve(9 * facets, 3 * facets, 0)) {
    result.out_of_memory = true;
    result.error = "too large for memory";
  } else {
    result.ok = true;
  }
  return result;
}

ReadResult read_binary(const char* bytes, ArraySink& sink, const ReadProgress* progress) {
  const std::size_t facets = facet_count(bytes);
  ReadResult result = reserved(sink, facets);
  if (!result.ok)
    return result;
  FacetColours colours;
  colours.red_lowest = header_colour(bytes, colours.unmarked);
  const std::size_t pieces = (facets + piece_facets - 1) / piece_facets;
  std::atomic<std::size_t> done{0};
  std::atomic<bool> marked{false};
  on_all_cores(
      pieces,
      [&](std::size_t p) {
        if (put_facets(bytes, p * piece_facets, std::min(facets, (p + 1) * piece_facets), colours, sink))
          marked = true;
        ++done;
      },
      [&] {
        if (progress != nullptr && *progress)
          (*progress)(static_cast<double>(done.load()) / static_cast<double>(pieces));
      });
  if (!marked) // no facet has a colour of its own: the file has none
    std::fill(sink.colors(), sink.colors() + 9 * facets, default_grey);
  sink.finish(3 * facets);
  if (facets == 0) {
    result.ok = false;
    result.error = "holds no geometry";
  }
  return result;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The corners of an ASCII file, each "vertex" word's three numbers; false when a corner cannot
// be read.
bool ascii_corners(const char* at, const char* end, std::vector<float>& corners) {
  while (at < end) {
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

std::optional<ReadResult> read_ascii(const char* bytes, std::size_t size, ArraySink& sink) {
  std::vector<float> corners;
  if (!ascii_corners(bytes, bytes + size, corners) || corners.empty() || corners.size() % 9 != 0)
    return std::nullopt;
  const std::size_t facets = corners.size() / 9;
  ReadResult result = reserved(sink, facets);
  if (!result.ok)
    return result;
  std::copy(corners.begin(), corners.end(), sink.vertices());
  std::fill(sink.colors(), sink.colors() + corners.size(), default_grey);
  for (std::size_t k = 0; k < 3 * facets; ++k)
    sink.indices()[k] = static_cast<unsigned>(k);
  sink.finish(3 * facets);
  return result;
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
    return read_ascii(bytes, size, sink);
  return std::nullopt;
}

} // namespace ovra_view
