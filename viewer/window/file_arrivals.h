// The files the window shows next, besides the first: the file shown read again (the Up key,
// or --watch when it is saved) and, with several files, the steps to the others with the next
// one read ahead. Each arrives as a readied scene, handed to the viewer's show functions from
// the live loop, which waits on their reading processes.
#pragma once

#include "command_line/options.h"
#include "reading/file_sequence.h"
#include "window/file_stepping.h"
#include "window/reloading.h"
#include "window/scene.h"
#include "window/wait_source.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ovra_view {

class FileArrivals {
public:
  explicit FileArrivals(const Options& options) : options_(options) {}

  // Lets steps go through `files`, of which `current` is shown.
  void step_through(FileSequence& files, std::size_t current, const std::vector<bool>& unreadable) {
    stepping_.emplace(options_, files, current, unreadable);
  }
  // With several files, starts reading the next one in `direction` (+1 or -1); else nothing.
  void step(int direction) {
    if (stepping_)
      stepping_->step(direction);
  }
  // Reads the file at `path` again, once a read of it under way has ended.
  void read_again(const std::string& path) { reloading_.read_again(path); }

  // A file is shown: with --watch, its saves are watched from now on.
  void watch(const std::string& path) {
    if (options_.watch)
      reloading_.watch(path);
  }
  // Another file is to be shown: a read of the old one again is stopped.
  void leave_file() { reloading_.stop(); }

  // Whether a reading process runs, whose budgets enforce_budgets must see to while the loop
  // waits for input.
  bool reading() const { return reloading_.reading() || (stepping_ && stepping_->fd() >= 0); }
  void enforce_budgets();

  // What the live loop waits on for the files: the watch, the read again, a step's read. The
  // file read again of `shown` goes to `show` (keeping the view, lighting and the history), a
  // step's file to `show_other`.
  std::vector<WaitSource> wait_sources(const Scene& shown, std::function<void(Scene)> show,
                                       std::function<void(Scene)> show_other);

  // After each frame of the live window: a step's report, once its file is drawn.
  void frame_drawn(const Scene& shown) {
    if (stepping_)
      stepping_->frame_drawn(shown);
  }

private:
  const Options& options_;
  Reloading reloading_;
  std::optional<FileStepping> stepping_;
};

} // namespace ovra_view
