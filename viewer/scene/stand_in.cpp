#include "scene/stand_in.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    std::copy_n(mesh.colors.begin() + 3 * k, 3, out.colors.begin() + 3 * std::size_t{number[k]});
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

std::vector<unsigned int> simplified_triangles(const Mesh& mesh, std::size_t budget) {
  const float* positions = mesh.vertices.data();
  const std::size_t vertices = mesh.vertices.size() / 3;
  // The simplifier may write as many indices as it reads, but writes few: left uninitialised,
  // only the pages it writes are touched (1.2 GB of them would be zeroed at 1e8 triangles).
  const std::unique_ptr<unsigned int[]> kept(new unsigned int[mesh.indices.size()]);
  auto first = [&kept](std::size_t n) { return std::vector<unsigned int>(kept.get(), kept.get() + n); };
  std::vector<unsigned int> careful;
  if (mesh.indices.size() / 3 <= careful_limit) {
    constexpr float most_error = 0.01f; // of the mesh's size
    const std::size_t n = meshopt_simplify(kept.get(), mesh.indices.data(), mesh.indices.size(), positions, vertices,
                                           3 * sizeof(float), 3 * budget, most_error, 0, nullptr);
    if (n <= 3 * budget)
      return first(n);
    careful = first(n);
  }
  // The grid reaches any budget; from what the careful pass left, when it stopped short.
  const std::vector<unsigned int>& source = careful.empty() ? mesh.indices : careful;
  return first(meshopt_simplifySloppy(kept.get(), source.data(), source.size(), positions, vertices, 3 * sizeof(float),
                                      3 * budget, 1.0f, nullptr));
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
