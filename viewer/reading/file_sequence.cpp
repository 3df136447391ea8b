/*
 * Reads files from a list by index, one at a time. start begins a read, dropping one under way for
 * another index, and take waits for the result, starting the read itself if need be. All share
 * reading_, which counts only while pending_ is set.
 */
#include "reading/file_sequence.h"

#include <utility>

namespace ovra_view {

FileSequence::FileSequence(std::vector<std::string> paths, ViewMode mode, bool one_reader)
    : paths_(std::move(paths)), mode_(mode), one_reader_(one_reader) {}

FileSequence::~FileSequence() {
  stop();
  if (one_reader_)
    end_kept_reader();
}

void FileSequence::stop() {
  if (!pending_)
    return;
  stop_reading(reading_);
  pending_ = false;
}

void FileSequence::start(std::size_t i) {
  if (i >= paths_.size() || started(i))
    return;
  stop();
  // Cleared first because start_reading may already call admit, which sets it.
  counted_ = false;
  // Each count the reading reports (from the file's header, and then from the reader's
  // result) is weighed against the memory left before the viewer takes any of it.
  auto admit = [this](const MeshCounts& reported) {
    counts_ = reported;
    counted_ = true;
    const std::uint64_t needed = bytes_needed(reported, mode_), available = bytes_available();
    return needed > available ? too_large_reason(needed, available) : std::string();
  };
  // admit holds `this`, so the sequence must stay at its address while the read lasts.
  reading_ = start_reading(paths_[i], admit);
  reading_.keep_reader = one_reader_;
  pending_ = true;
  index_ = i;
}

bool FileSequence::ended(std::size_t i) { return started(i) && read_has_ended(reading_); }

LoadResult FileSequence::take(std::size_t i, ShowProgress show) {
  start(i);
  LoadResult loaded = finish_reading(reading_, show);
  reading_ = PendingRead{};
  pending_ = false;
  // A failed allocation gives only the bare reason; counts already reported let it be replaced
  // with one naming the bytes needed and available.
  if (!loaded.ok && loaded.reason == "too large for memory" && counted_)
    loaded.reason = too_large_reason(bytes_needed(counts_, mode_), bytes_available());
  return loaded;
}

int FileSequence::fd() const { return pending_ ? read_end_fd(reading_) : -1; }

void FileSequence::enforce_budget() {
  if (pending_)
    ovra_view::enforce_budget(reading_);
}

} // namespace ovra_view
