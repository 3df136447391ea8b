/*
 * Reads a file again while the earlier scene stays up: a read is started, polled for its end, then
 * its mesh is shown or the refusal reported.
 */
#include "window/reloading.h"

#include "messages/report.h"

namespace ovra_view {

void Reloading::read_again(const std::string& path) {
  if (reading()) {
    // Three requests during one read set the same flag, so a single further read follows.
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
  if (!read_ || !read_has_ended(*read_))
    return std::nullopt;
  LoadResult loaded = finish_reading(*read_);
  read_.reset();
  return loaded;
}

bool Reloading::show_finished(const Options& options, const Scene& shown, const std::function<void(Scene)>& show) {
  std::optional<LoadResult> loaded = take_finished();
  if (!loaded)
    return false;
  // Copied first, since `show` may replace the scene that `shown` refers to.
  const std::string path = shown.path;
  Scene again;
  const std::string refusal =
      loaded->ok ? prepare_again(options, shown, std::move(loaded->mesh), again) : loaded->reason;
  if (refusal.empty())
    show(std::move(again));
  else
    report_file(path, refusal);
  // Comes after take_finished() has emptied `read_`, and also after a refusal.
  if (read_once_more_) {
    read_once_more_ = false;
    read_again(path);
  }
  return refusal.empty();
}

void Reloading::stop() {
  if (read_)
    stop_reading(*read_);
  read_.reset();
  read_once_more_ = false;
}

} // namespace ovra_view
