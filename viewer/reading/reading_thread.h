// Reading a PLY or STL file in a thread of the viewer's own, with the readers of our own: their
// arrays are written once, on every core, straight into the memory the viewer draws from,
// where a reading process would write them into shared memory for the viewer to copy. Both
// copies take fresh pages, and on a big scan the first touch of fresh memory costs more than
// reading the file. The readers are fuzzed and linear in the file; the format library, which is
// neither, keeps its reading process.
#pragma once

#include "reading/mesh_reader.h"
#include "scene/mesh.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace ovra_view {

class ReadingThread {
public:
  // Starts reading `path`; its arrays may take at most `memory_bytes` (a larger reservation
  // fails the read as too large for memory). Throws std::system_error when no thread or
  // pipe can be had.
  ReadingThread(const std::string& path, std::uint64_t memory_bytes);
  // Cancels the read and waits for the thread.
  ~ReadingThread();
  ReadingThread(const ReadingThread&) = delete;
  ReadingThread& operator=(const ReadingThread&) = delete;

  // Readable once the read has ended.
  int fd() const { return pipe_[0]; }
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  // How far the read has come, from 0 to 1.
  double progress() const { return progress_.load(std::memory_order_relaxed) / 1000.0; }
  // The readers leave the rest of their work undone at their next piece; the result is then
  // thrown away.
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  // Whether the read has ended with the readers leaving the file to the format library.
  bool left_to_library() const { return ended() && !cancelled() && !result_; }

  // Waits for the end of the read and gives its result, its mesh holding the arrays: empty when
  // the readers leave the file to the format library, or the read was cancelled. Call once.
  std::optional<ReadResult> take();

private:
  class Sink;
  void run(const std::string& path, std::uint64_t memory_bytes);

  int pipe_[2] = {-1, -1};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> ended_{false};
  std::atomic<unsigned> progress_{0}; // thousandths
  std::optional<ReadResult> result_;
  std::thread thread_;
};

} // namespace ovra_view
