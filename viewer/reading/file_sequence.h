// Reading the files of a run one after another, each in its bounded reading process, with at
// most one read under way: the next file is read while the current one is drawn or looked at,
// so that stepping to it, or drawing it in a batch, finds it read. A read started for another
// file stops the one under way, so no more than one file's memory is ever held ahead.
#pragma once

#include "command_line/options.h"
#include "reading/file_loader.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ovra_view {

class FileSequence {
public:
  // `mode` is the one the files are shown in, for weighing each against the memory left. With
  // `one_reader`, a reading process that has read a file reads the next (a batch's way); the
  // last one ends with the sequence.
  FileSequence(std::vector<std::string> paths, ViewMode mode, bool one_reader = false);
  ~FileSequence();
  FileSequence(const FileSequence&) = delete;
  FileSequence& operator=(const FileSequence&) = delete;

  std::size_t size() const { return paths_.size(); }
  const std::string& path(std::size_t i) const { return paths_[i]; }

  // Starts reading file `i` unless it is being read already; stops a read of another file.
  void start(std::size_t i);
  // Whether file `i` is being read, or has been and waits to be taken.
  bool started(std::size_t i) const { return pending_ && index_ == i; }
  // Whether a read is under way or waits to be taken, and of which file.
  bool pending() const { return pending_; }
  std::size_t pending_index() const { return index_; }
  // Whether file `i`'s read has ended, so that take(i) returns at once (see read_has_ended).
  bool ended(std::size_t i);
  // Waits for file `i`'s read, starting it when it is not under way, and takes its result:
  // the mesh, or the one-line reason it cannot be shown. `show` says whether the wait shows
  // its progress (see finish_reading).
  LoadResult take(std::size_t i, ShowProgress show = ShowProgress::never);

  // For select(): readable once the read under way has ended; -1 when none is under way.
  int fd() const;
  // Stops the read under way once it is over its budgets (see enforce_budget).
  void enforce_budget();

private:
  void stop();

  std::vector<std::string> paths_;
  ViewMode mode_;
  bool one_reader_;
  PendingRead reading_;
  bool pending_ = false;
  std::size_t index_ = 0;
  MeshCounts counts_; // what the read under way reported, for the reason it is too large
  bool counted_ = false;
};

} // namespace ovra_view
