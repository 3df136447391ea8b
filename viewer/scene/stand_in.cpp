#include "scene/stand_in.h"

#include "scene/all_cores.h"
#include "scene/framing.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <new>
#include <thread>
#include <unistd.h>

namespace ovra_view {

std::size_t measured_budget(std::size_t primitives, double first_frame_seconds) {
  if (!(first_frame_seconds > 0))
    return least_stand_in_budget;
  const double per_second = static_cast<double>(primitives) / first_frame_seconds;
  const double budget = per_second * stand_in_frame_seconds;
  if (!(budget < 1e15)) // more than any mesh holds
    return static_cast<std::size_t>(1e15);
  return std::max(least_stand_in_budget, static_cast<std::size_t>(budget));
}

double seconds_if_all_drawn(double seconds, std::size_t given, std::size_t drawn, double testing_seconds) {
  if (given == 0 || drawn == 0 || drawn >= given || !(testing_seconds >= 0) || !(seconds > testing_seconds))
    return seconds;
  const double drawing = (seconds - testing_seconds) / static_cast<double>(drawn);
  const double testing = testing_seconds / static_cast<double>(given);
  return static_cast<double>(given) * (drawing + testing);
}

std::size_t refined_budget(std::size_t count, double seconds, std::size_t earlier, double earlier_seconds) {
  if (!(earlier != count && earlier_seconds > 0 && seconds > 0 &&
        (earlier_seconds - seconds) * (static_cast<double>(earlier) - static_cast<double>(count)) > 0))
    return measured_budget(count, seconds);
  const double per_primitive =
      (earlier_seconds - seconds) / (static_cast<double>(earlier) - static_cast<double>(count));
  const double fixed = seconds - per_primitive * static_cast<double>(count);
  const double budget = (stand_in_frame_seconds - fixed) / per_primitive;
  if (!(budget > static_cast<double>(least_stand_in_budget)))
    return least_stand_in_budget;
  return budget < 1e15 ? static_cast<std::size_t>(budget) : static_cast<std::size_t>(1e15);
}

std::uint64_t stand_in_bytes_needed(std::uint64_t vertices, std::uint64_t primitives, Primitive primitive) {
  constexpr std::uint64_t per_vertex = 48; // the grid's cell of each vertex, its hash table, renumbering
  const std::uint64_t corners = primitive == Primitive::triangles ? 3 : (primitive == Primitive::lines ? 2 : 0);
  const std::uint64_t per_primitive = 4 * corners + (primitive == Primitive::lines ? 12 + per_vertex : 0);
  return per_vertex * vertices + per_primitive * primitives;
}

namespace {

// The mesh made of the given primitives (`corners` vertex numbers each, none for points, where
// `picked` lists vertices), renumbered over the vertices they use, in order of first use.
Mesh gathered(const Mesh& mesh, const std::vector<unsigned int>& picked) {
  Mesh out;
  out.primitive = mesh.primitive;
  constexpr unsigned int unused = 0xffffffffu;
  std::vector<unsigned int> number(mesh.vertices.size() / 3, unused);
  unsigned int next = 0;
  for (const unsigned int k : picked)
    if (number[k] == unused)
      number[k] = next++;
  out.vertices.resize(3 * std::size_t{next});
  out.colors.resize(3 * std::size_t{next});
  const bool normals = mesh.normals.size() == mesh.vertices.size();
  out.normals.resize(normals ? 3 * std::size_t{next} : 0);
  const bool alphas = mesh.alphas.size() == number.size();
  out.alphas.resize(alphas ? next : 0);
  for (std::size_t k = 0; k < number.size(); ++k) {
    if (number[k] == unused)
      continue;
    std::copy_n(mesh.vertices.begin() + 3 * k, 3, out.vertices.begin() + 3 * std::size_t{number[k]});
    // The stand-in's few vertices each take their colour, as the canvas's stand-in needs.
    const float* color = mesh.of_one_color() ? mesh.one_color.data() : &mesh.colors[3 * k];
    std::copy_n(color, 3, out.colors.begin() + 3 * std::size_t{number[k]});
    if (normals)
      std::copy_n(mesh.normals.begin() + 3 * k, 3, out.normals.begin() + 3 * std::size_t{number[k]});
    if (alphas)
      out.alphas[number[k]] = mesh.alphas[k];
  }
  if (mesh.primitive != Primitive::points) {
    out.indices.resize(picked.size());
    for (std::size_t i = 0; i < picked.size(); ++i)
      out.indices[i] = number[picked[i]];
  }
  return out;
}

// Meshes up to this size are simplified keeping their topology first, which keeps thin parts
// and the gaps between parts that the grid would merge, in at most about a second here.
constexpr std::size_t careful_limit = 1000000;

// A big mesh joined on a fine grid of its box: the first vertex to reach a cell stands for every
// vertex in it, and the triangles left are those whose corners fall in three cells, over those
// vertices alone. The grid simplifier then walks these, on a grid several times coarser, instead
// of every vertex of the mesh for each of its trial grids (2.5 s on one core at 1e8 triangles).
struct FineGrid {
  std::vector<unsigned int> indices; // the triangles left, over `positions`
  std::vector<float> positions;      // x, y, z of each cell's vertex
  std::vector<unsigned int> vertex;  // the mesh's number of each cell's vertex
};

constexpr std::uint64_t no_cell = ~std::uint64_t{0};

// The cell of each vertex, a table of the cells (cell number and first vertex, open addressing),
// filled on every core. False when the cells are too many for the table.
bool fill_cells(const Mesh& mesh, unsigned cells_a_side, std::vector<std::atomic<std::uint64_t>>& table,
                unsigned int* slot_of) {
  // Cubes, as many along the box's longest side as asked: a thin side has few.
  const Box box = vertex_box(mesh);
  const double longest = std::max({box.high[0] - box.low[0], box.high[1] - box.low[1], box.high[2] - box.low[2]});
  const float scale = longest > 0 ? static_cast<float>((cells_a_side - 1) / longest) : 0.0f;
  const float low[3] = {static_cast<float>(box.low[0]), static_cast<float>(box.low[1]), static_cast<float>(box.low[2])};
  const auto top = static_cast<float>(cells_a_side - 1);
  const std::size_t vertices = mesh.vertices.size() / 3, mask = table.size() - 1;
  std::atomic<std::size_t> filled{0};
  std::atomic<bool> full{false};
  constexpr std::size_t piece = std::size_t{1} << 18;
  on_all_cores((vertices + piece - 1) / piece, [&](std::size_t p) {
    // A file's vertices come in order along its surface: most fall in the cell of the one before.
    std::uint64_t last_cell = no_cell;
    unsigned int last_slot = 0;
    for (std::size_t k = p * piece; k < std::min(vertices, (p + 1) * piece) && !full.load(std::memory_order_relaxed);
         ++k) {
      std::uint64_t cell = 0;
      for (int c = 0; c < 3; ++c) {
        const float t = (mesh.vertices[3 * k + c] - low[c]) * scale + 0.5f;
        const unsigned at = !(t >= 1) ? 0u : t < top ? static_cast<unsigned>(t) : cells_a_side - 1; // NaN: the first
        cell = cell * cells_a_side + at;
      }
      if (cell == last_cell) {
        slot_of[k] = last_slot;
        continue;
      }
      last_cell = cell;
      const std::uint64_t entry = cell << 32 | k;
      for (std::size_t slot = (cell * 0x9E3779B97F4A7C15ull >> 20) & mask;; slot = (slot + 1) & mask) {
        std::uint64_t seen = table[slot].load(std::memory_order_relaxed);
        if (seen == no_cell) {
          if (table[slot].compare_exchange_strong(seen, entry, std::memory_order_relaxed)) {
            if (filled.fetch_add(1, std::memory_order_relaxed) > table.size() / 2)
              full.store(true, std::memory_order_relaxed);
            slot_of[k] = last_slot = static_cast<unsigned int>(slot);
            break;
          }
        }
        if (seen >> 32 == cell) {
          slot_of[k] = last_slot = static_cast<unsigned int>(slot);
          break;
        }
      }
    }
  });
  return !full.load();
}

// The mesh on a grid of `cells_a_side` cells along each side of its box; false when its vertices
// fill more cells than the table holds (the mesh is then simplified whole).
bool on_fine_grid(const Mesh& mesh, unsigned cells_a_side, FineGrid& grid) {
  const std::size_t vertices = mesh.vertices.size() / 3;
  // A surface fills about pi cells_a_side^2 cells; room for twice as many, at most one a vertex.
  const std::size_t expected = std::min(vertices, std::size_t{8} * cells_a_side * cells_a_side);
  std::size_t slots = std::size_t{1} << 16;
  while (slots < 2 * expected && slots < (std::size_t{1} << 24))
    slots *= 2;
  std::vector<std::atomic<std::uint64_t>> table(slots);
  on_all_cores(slots >> 16, [&table](std::size_t p) {
    for (std::size_t slot = p << 16; slot < (p + 1) << 16; ++slot)
      table[slot].store(no_cell, std::memory_order_relaxed);
  });
  const std::unique_ptr<unsigned int[]> slot_of(new unsigned int[vertices]); // each written once
  if (!fill_cells(mesh, cells_a_side, table, slot_of.get()))
    return false;
  // Each cell's number over the cells taken, and its vertex.
  std::vector<unsigned int> number(slots);
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const std::uint64_t entry = table[slot].load(std::memory_order_relaxed);
    if (entry == no_cell)
      continue;
    const auto k = static_cast<unsigned int>(entry & 0xffffffffu);
    number[slot] = static_cast<unsigned int>(grid.vertex.size());
    grid.vertex.push_back(k);
    grid.positions.insert(grid.positions.end(), &mesh.vertices[3 * std::size_t{k}],
                          &mesh.vertices[3 * std::size_t{k} + 3]);
  }
  // The triangles whose corners fall in three cells, piece by piece on every core.
  constexpr std::size_t piece = std::size_t{1} << 20;
  const std::size_t triangles = mesh.indices.size() / 3;
  std::vector<std::vector<unsigned int>> kept((triangles + piece - 1) / piece);
  on_all_cores(kept.size(), [&](std::size_t p) {
    for (std::size_t t = p * piece; t < std::min(triangles, (p + 1) * piece); ++t) {
      const unsigned int a = number[slot_of[mesh.indices[3 * t]]], b = number[slot_of[mesh.indices[3 * t + 1]]],
                         c = number[slot_of[mesh.indices[3 * t + 2]]];
      if (a != b && b != c && a != c)
        kept[p].insert(kept[p].end(), {a, b, c});
    }
  });
  for (const auto& part : kept)
    grid.indices.insert(grid.indices.end(), part.begin(), part.end());
  return true;
}

// The grid's own cells for a budget: several times finer along each side than the grid the
// simplifier settles on, which holds about `budget` triangles.
unsigned fine_cells_for(std::size_t budget) {
  const double side = 2 * std::sqrt(static_cast<double>(budget));
  return static_cast<unsigned>(std::clamp(side, 64.0, 1024.0));
}

std::vector<unsigned int> simplified_sloppy(const unsigned int* indices, std::size_t count, const float* positions,
                                            std::size_t vertices, std::size_t budget) {
  // The simplifier may write as many indices as it reads, but writes few: left uninitialised,
  // only the pages it writes are touched (1.2 GB of them would be zeroed at 1e8 triangles).
  const std::unique_ptr<unsigned int[]> kept(new unsigned int[count]);
  const std::size_t n = meshopt_simplifySloppy(kept.get(), indices, count, positions, vertices, 3 * sizeof(float),
                                               3 * budget, 1.0f, nullptr);
  return std::vector<unsigned int>(kept.get(), kept.get() + n);
}

std::vector<unsigned int> simplified_triangles(const Mesh& mesh, std::size_t budget) {
  const float* positions = mesh.vertices.data();
  const std::size_t vertices = mesh.vertices.size() / 3;
  if (mesh.indices.size() / 3 <= careful_limit) {
    std::vector<unsigned int> careful(mesh.indices.size());
    constexpr float most_error = 0.01f; // of the mesh's size
    careful.resize(meshopt_simplify(careful.data(), mesh.indices.data(), mesh.indices.size(), positions, vertices,
                                    3 * sizeof(float), 3 * budget, most_error, 0, nullptr));
    if (careful.size() <= 3 * budget)
      return careful;
    // The grid reaches any budget; from what the careful pass left.
    return simplified_sloppy(careful.data(), careful.size(), positions, vertices, budget);
  }
  FineGrid grid;
  if (!on_fine_grid(mesh, fine_cells_for(budget), grid))
    return simplified_sloppy(mesh.indices.data(), mesh.indices.size(), positions, vertices, budget);
  std::vector<unsigned int> kept = grid.indices.size() <= 3 * budget
                                       ? std::move(grid.indices)
                                       : simplified_sloppy(grid.indices.data(), grid.indices.size(),
                                                           grid.positions.data(), grid.vertex.size(), budget);
  for (unsigned int& k : kept)
    k = grid.vertex[k];
  return kept;
}

// Points spread evenly over the cloud's volume, as vertex numbers.
std::vector<unsigned int> thinned_points(const std::vector<float>& positions, std::size_t budget) {
  std::vector<unsigned int> kept(positions.size() / 3);
  const std::size_t n =
      meshopt_simplifyPoints(kept.data(), positions.data(), positions.size() / 3, 3 * sizeof(float), budget);
  kept.resize(n);
  return kept;
}

// The segments whose midpoints an even thinning keeps, so that they spread as the lines do.
std::vector<unsigned int> thinned_lines(const Mesh& mesh, std::size_t budget) {
  const std::size_t segments = mesh.indices.size() / 2;
  std::vector<float> midpoints(3 * segments);
  for (std::size_t s = 0; s < segments; ++s) {
    const float* a = &mesh.vertices[3 * std::size_t{mesh.indices[2 * s]}];
    const float* b = &mesh.vertices[3 * std::size_t{mesh.indices[2 * s + 1]}];
    for (int i = 0; i < 3; ++i)
      midpoints[3 * s + i] = 0.5f * (a[i] + b[i]);
  }
  std::vector<unsigned int> kept;
  for (const unsigned int s : thinned_points(midpoints, budget)) {
    kept.push_back(mesh.indices[2 * std::size_t{s}]);
    kept.push_back(mesh.indices[2 * std::size_t{s} + 1]);
  }
  return kept;
}

} // namespace

Mesh simplified(const Mesh& mesh, std::size_t budget) {
  budget = std::max<std::size_t>(budget, 1);
  if (mesh.primitive_count() <= budget)
    return mesh;
  std::vector<unsigned int> picked;
  switch (mesh.primitive) {
  case Primitive::triangles: picked = simplified_triangles(mesh, budget); break;
  case Primitive::lines: picked = thinned_lines(mesh, budget); break;
  case Primitive::points: picked = thinned_points(mesh.vertices, budget); break;
  }
  if (picked.empty()) { // nothing fits a grid this coarse: the first primitives stand in
    const std::size_t corners = mesh.primitive == Primitive::triangles ? 3 : mesh.primitive == Primitive::lines ? 2 : 1;
    if (mesh.primitive == Primitive::points)
      for (unsigned int k = 0; k < budget; ++k)
        picked.push_back(k);
    else
      picked.assign(mesh.indices.begin(), mesh.indices.begin() + static_cast<std::ptrdiff_t>(corners * budget));
  }
  return gathered(mesh, picked);
}

// What the building thread and the window share: the thread's result, and a pipe that it
// writes one byte to when it is done, for the window's wait on its input.
struct StandInBuilder::Job {
  int pipe_ends[2] = {-1, -1};
  std::atomic<bool> done{false};
  StandIn result;

  ~Job() {
    for (const int end : pipe_ends)
      if (end >= 0)
        close(end);
  }
};

void StandInBuilder::start(Mesh source, std::size_t budget) {
  abandon();
  auto job = std::make_shared<Job>();
  if (pipe2(job->pipe_ends, O_CLOEXEC) != 0)
    return; // no stand-in: the full mesh is drawn throughout
  job_ = job;
  std::thread([job, budget, source = std::move(source)]() mutable {
    const auto start = std::chrono::steady_clock::now();
    try {
      job->result.mesh = simplified(source, budget);
    } catch (const std::bad_alloc&) {
      job->result.mesh = Mesh{}; // too little memory for one: none is drawn
    }
    source = Mesh{}; // freed now, not when the window next looks
    job->result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    job->done = true;
    const char byte = 1;
    (void)!write(job->pipe_ends[1], &byte, 1);
  }).detach();
}

int StandInBuilder::fd() const { return job_ != nullptr ? job_->pipe_ends[0] : -1; }

std::optional<StandIn> StandInBuilder::take() {
  if (job_ == nullptr || !job_->done)
    return std::nullopt;
  StandIn result = std::move(job_->result);
  job_.reset();
  return result;
}

void StandInBuilder::abandon() { job_.reset(); }

} // namespace ovra_view
