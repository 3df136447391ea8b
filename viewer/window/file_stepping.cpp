#include "window/file_stepping.h"

#include "messages/report.h"

#include <cstdio>
#include <new>
#include <utility>

namespace ovra_view {

FileStepping::FileStepping(const Options& options, FileSequence& files, std::size_t current,
                           const std::vector<bool>& unreadable)
    : options_(options), files_(files), current_(current), unreadable_(unreadable) {
  unreadable_.resize(files.size(), false);
  read_ahead();
}

void FileStepping::step(int direction) {
  step_key_time_ = Clock::now();
  collect_read(); // a read that has just ended counts as read ahead
  aim_step(target_.value_or(current_), direction);
}

bool FileStepping::show_finished_step(const std::function<void(Scene)>& show) {
  std::optional<Scene> scene = take_finished_step();
  if (!scene)
    return false;
  show(std::move(*scene));
  read_ahead();
  return true;
}

// The readied scene of the file stepped to, once its read has ended.
std::optional<Scene> FileStepping::take_finished_step() {
  collect_read();
  if (!target_ || !ahead_ || ahead_->index != *target_)
    return std::nullopt;
  Scene scene = std::move(ahead_->scene);
  ahead_.reset();
  current_ = *target_;
  target_.reset();
  step_shown_ = true;
  return scene;
}

// Reads the next file in the direction of the last step, unless it is read already.
void FileStepping::read_ahead() {
  const std::size_t next = next_file(current_, direction_);
  if (next == current_ || (ahead_ && ahead_->index == next))
    return;
  ahead_.reset();
  files_.start(next);
}

void FileStepping::frame_drawn(const Scene& shown) {
  if (!step_shown_)
    return;
  step_shown_ = false;
  if (!options_.verbose)
    return;
  char text[96];
  std::snprintf(text, sizeof text, ": first frame %.3f s after the key (%s)",
                std::chrono::duration<double>(Clock::now() - step_key_time_).count(), step_reading_);
  note(shown.path + " " + shown.position + text);
}

// The next file from `from` in `direction` that is not known to be unreadable, wrapping
// around; `from` itself when there is none.
std::size_t FileStepping::next_file(std::size_t from, int direction) const {
  const std::size_t n = unreadable_.size();
  std::size_t i = from;
  for (std::size_t tried = 0; tried < n; ++tried) {
    i = direction > 0 ? (i + 1) % n : (i + n - 1) % n;
    if (!unreadable_[i])
      return i;
  }
  return from;
}

// Aims the step at the next readable file from `from`, reading it unless it is read ahead.
void FileStepping::aim_step(std::size_t from, int direction) {
  const std::size_t next = next_file(from, direction);
  direction_ = direction;
  if (next == current_) {
    target_.reset(); // back where it started: every other file is unreadable
    read_ahead();
    return;
  }
  const bool held = ahead_ && ahead_->index == next;
  step_reading_ = held ? "read ahead" : (files_.started(next) ? "read ahead in part" : "read after the key");
  target_ = next;
  if (!held) {
    ahead_.reset();
    files_.start(next);
  }
}

// Takes a read of the sequence that has ended and readies its scene.
void FileStepping::collect_read() {
  if (!files_.pending() || !files_.ended(files_.pending_index()))
    return;
  const std::size_t index = files_.pending_index();
  LoadResult loaded = files_.take(index);
  const std::string& path = files_.path(index);
  Scene scene;
  std::string refusal = loaded.reason;
  try {
    if (loaded.ok)
      refusal = prepare_scene(options_, path, loaded, scene);
  } catch (const std::bad_alloc&) {
    refusal = "too large for memory"; // the file shown stays
  }
  if (!refusal.empty()) {
    report_file(path, refusal);
    unreadable_[index] = true;
    if (target_ == index)
      aim_step(index, direction_);
    else
      read_ahead();
    return;
  }
  scene.position = position_text(index, files_.size());
  ahead_ = Ahead{index, std::move(scene)};
}

} // namespace ovra_view
