// Watching the mesh file for saves, for --watch: inotify on its folder, so that a save that
// writes the file in place and one that writes a new file and renames it over the old both
// count. Never blocks.
#pragma once

#include <string>

namespace ovra_view {

class FileWatch {
public:
  // Watches `path`; without inotify (or its folder), fd() is -1 and nothing is ever seen.
  explicit FileWatch(const std::string& path);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // For select(): readable once something happened in the folder.
  int fd() const { return fd_; }

  // Takes what happened since the last call; true when the file was written and closed, or
  // renamed into place.
  bool saved();

private:
  int fd_ = -1;
  std::string name_; // the file's name in its folder
};

} // namespace ovra_view
