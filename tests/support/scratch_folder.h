// Folders that the tests write their files into: a fresh one under /tmp for each use, removed
// with everything in it when it goes, and the listing of a folder.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

class ScratchFolder {
public:
  // A new empty folder /tmp/PREFIX.XXXXXX; the test fails when it cannot be made.
  explicit ScratchFolder(const std::string& prefix = "ovra-test");
  ~ScratchFolder(); // removes the folder and all in it
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Whether the folder is there and holds nothing, hidden files included.
  bool empty() const;

private:
  std::string path_;
};

// The entries of a folder whose names do not start with a dot, sorted; empty when it cannot be
// read.
std::vector<std::string> names_in(const std::string& folder);
// Every entry of a folder, hidden ones included, sorted; empty when it cannot be read.
std::vector<std::string> all_names_in(const std::string& folder);

} // namespace testing_support
