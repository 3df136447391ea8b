// Reading the shown file again, on the Up key or, with --watch, whenever it is saved: in a
// reading process of its own while input goes on. A read asked for while one is under way
// follows it, so that the last save is the one shown.
#pragma once

#include "command_line/options.h"
#include "reading/file_loader.h"
#include "reading/file_watch.h"
#include "window/scene.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ovra_view {

class Reloading {
public:
  Reloading() = default;
  ~Reloading() { stop(); }
  Reloading(const Reloading&) = delete;
  Reloading& operator=(const Reloading&) = delete;

  // --watch: watches `path` from now on, in place of any file watched before.
  void watch(const std::string& path) { watch_ = std::make_unique<FileWatch>(path); }
  // Whether the file watched was saved since the last call.
  bool saved() { return watch_ != nullptr && watch_->saved(); }
  // Readable once something happened to the watched file's folder; -1 when none is watched.
  int watch_fd() const { return watch_ != nullptr ? watch_->fd() : -1; }

  // Reads `path` again, or once more after the read under way.
  void read_again(const std::string& path);
  // Whether a read runs, whose budgets enforce_budget must see to.
  bool reading() const { return read_ && read_under_way(*read_); }
  void enforce_budget();
  // Readable once the read has ended; -1 when none runs.
  int fd() const { return read_ ? read_end_fd(*read_) : -1; }

  // Takes a read that has ended and hands its mesh, readied for `options` to take the place of
  // `shown`, to `show`; a file that fails prints its one line and `shown` stays. Then starts
  // the read asked for meanwhile. Returns whether it showed a mesh.
  bool show_finished(const Options& options, const Scene& shown, const std::function<void(Scene)>& show);

  // Stops a read under way, never leaving it behind, and forgets one asked for after it.
  void stop();

private:
  std::optional<LoadResult> take_finished();

  std::optional<PendingRead> read_; // a read not yet taken
  bool read_once_more_ = false;     // a save came while it ran
  std::unique_ptr<FileWatch> watch_;
};

} // namespace ovra_view
