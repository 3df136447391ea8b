#include "reading/reading_thread.h"

#include "scene/all_cores.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace ovra_view {

namespace {

// `values` sized to `count`, in fresh storage made present on every core before it is
// written, as the arrays taken from a reading process are.
template <class T> void make_fresh(std::vector<T>& values, std::size_t count, T value = T()) {
  std::vector<T>().swap(values);
  values.reserve(count);
  make_present_on_all_cores(values.data(), count * sizeof(T));
  values.resize(count, value);
}

} // namespace

// The arrays go into a mesh's own vectors, as long as they fit in the memory allowed: the
// reading process's address-space limit plays that part for the format library.
class ReadingThread::Sink : public ArraySink {
public:
  Sink(Mesh& mesh, std::uint64_t memory_bytes, const std::atomic<bool>& cancel_flag)
      : mesh_(mesh), memory_bytes_(memory_bytes), cancel_flag_(cancel_flag) {}
  // A mesh whose every vertex is grey has no colours: Mesh::one_color stands for them.
  bool reserve(std::size_t vertex_floats, std::size_t index_room, std::size_t normal_floats, bool grey) override {
    grey_ = grey;
    const std::uint64_t bytes = 4 * ((grey ? 1 : 2) * std::uint64_t{vertex_floats} + normal_floats + index_room);
    if (bytes > memory_bytes_)
      return false;
    try {
      make_fresh(mesh_.vertices, vertex_floats);
      make_fresh(mesh_.colors, grey ? 0 : vertex_floats);
      make_fresh(mesh_.normals, normal_floats);
      make_fresh(mesh_.indices, index_room);
    } catch (const std::bad_alloc&) {
      mesh_ = Mesh();
      return false;
    }
    return true;
  }
  float* vertices() override { return mesh_.vertices.data(); }
  float* colors() override { return grey_ ? nullptr : mesh_.colors.data(); }
  float* normals() override { return mesh_.normals.empty() ? nullptr : mesh_.normals.data(); }
  unsigned* indices() override { return mesh_.indices.data(); }
  void finish(std::size_t index_count) override { mesh_.indices.resize(index_count); }
  bool cancelled() const override { return cancel_flag_.load(std::memory_order_relaxed); }

private:
  Mesh& mesh_;
  std::uint64_t memory_bytes_;
  const std::atomic<bool>& cancel_flag_;
  bool grey_ = false;
};

ReadingThread::ReadingThread(const std::string& path, std::uint64_t memory_bytes) {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  try {
    thread_ = std::thread(&ReadingThread::run, this, path, memory_bytes);
  } catch (...) {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    throw;
  }
}

ReadingThread::~ReadingThread() {
  cancel();
  if (thread_.joinable())
    thread_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

std::optional<ReadResult> ReadingThread::take() {
  if (thread_.joinable())
    thread_.join();
  return std::move(result_);
}

void ReadingThread::run(const std::string& path, std::uint64_t memory_bytes) {
  try {
    Mesh arrays;
    Sink sink(arrays, memory_bytes, cancelled_);
    const ReadProgress progress = [this](double fraction) {
      progress_.store(static_cast<unsigned>(std::clamp(fraction, 0.0, 1.0) * 1000), std::memory_order_relaxed);
    };
    std::optional<ReadResult> read = read_scan_file(path, sink, progress);
    if (read && read->ok) {
      read->mesh.vertices.swap(arrays.vertices);
      read->mesh.colors.swap(arrays.colors);
      read->mesh.normals.swap(arrays.normals);
      read->mesh.indices.swap(arrays.indices);
    }
    if (!cancelled_.load(std::memory_order_relaxed))
      result_ = std::move(read);
  } catch (const std::bad_alloc&) {
    result_.emplace();
    result_->out_of_memory = true;
    result_->error = "too large for memory";
  }
  ended_.store(true, std::memory_order_release);
  [[maybe_unused]] const ssize_t n = ::write(pipe_[1], "", 1);
}

} // namespace ovra_view
