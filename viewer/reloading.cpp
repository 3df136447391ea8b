/*
 * Keeps at most one read of the file running, in a child process; requests made meanwhile collapse
 * into one flag, which follow_up turns into a single new read.
 */
#include "reloading.h"

#include <csignal>
#include <poll.h>

namespace ovra_view {

namespace {

bool has_ended(int done) {
  pollfd p{done, POLLIN, 0};
  // The zero timeout makes poll return at once.
  return poll(&p, 1, 0) > 0;
}

} // namespace

void Reloading::read_again(const std::string& path) {
  if (reading()) {
    read_once_more_ = true;
    return;
  }
  read_ = start_reading(path);
}

void Reloading::enforce_budget() {
  if (reading())
    ovra_view::enforce_budget(*read_);
}

std::optional<LoadResult> Reloading::take_finished() {
  if (!read_ || (reading() && !has_ended(read_->done)))
    return std::nullopt;
  LoadResult loaded = finish_reading(*read_);
  read_.reset();
  return loaded;
}

void Reloading::follow_up(const std::string& path) {
  if (!read_once_more_)
    return;
  // Cleared first, since read_again sets it anew if a read is running.
  read_once_more_ = false;
  read_again(path);
}

void Reloading::stop() {
  if (reading()) {
    kill(read_->child, SIGKILL);
    finish_reading(*read_);
  }
  read_.reset();
  read_once_more_ = false;
}

} // namespace ovra_view
