// Stepping through several files in the window with Page Down and Page Up (Right and Left):
// the file next in the direction of the last step is read ahead and readied, so that a step
// to it has only to upload and draw. A file that cannot be read prints its one line and is
// skipped from then on.
#pragma once

#include "command_line/options.h"
#include "reading/file_sequence.h"
#include "window/scene.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace ovra_view {

class FileStepping {
public:
  // Steps through `files`, of which `current` is shown; those in `unreadable` were found so
  // already. Starts reading the next one.
  FileStepping(const Options& options, FileSequence& files, std::size_t current, const std::vector<bool>& unreadable);

  // Readable once the step's read (or the one read ahead) has ended.
  int fd() const { return files_.fd(); }
  void enforce_budget() { files_.enforce_budget(); }

  // A step key: on to the next readable file in `direction` (+1 or -1) from the one stepped
  // to last, wrapping around.
  void step(int direction);

  // Hands the readied scene of the file stepped to, once its read has ended, to `show`, then
  // reads the next one ahead. Returns whether it showed one.
  bool show_finished_step(const std::function<void(Scene)>& show);

  // After each frame drawn: with --verbose, the time from the key of a step to the first frame
  // of the file it shows (`shown`), and whether that file had been read ahead.
  void frame_drawn(const Scene& shown);

private:
  using Clock = std::chrono::steady_clock;

  std::optional<Scene> take_finished_step();
  void read_ahead();
  std::size_t next_file(std::size_t from, int direction) const;
  void aim_step(std::size_t from, int direction);
  void collect_read();

  struct Ahead {
    std::size_t index;
    Scene scene; // readied
  };

  const Options& options_;
  FileSequence& files_;
  std::size_t current_; // the file shown
  std::vector<bool> unreadable_;
  std::optional<std::size_t> target_; // the file a step waits for
  int direction_ = +1;                // of the last step, in which the next file is read ahead
  std::optional<Ahead> ahead_;        // at most one file is held ahead
  Clock::time_point step_key_time_;
  const char* step_reading_ = ""; // how far the file stepped to had been read at the key
  bool step_shown_ = false;       // a step's file is shown and its first frame not yet reported
};

} // namespace ovra_view
