/*
 * Makes a uniquely named folder under /tmp and deletes the whole tree when the owning object goes.
 * The emptiness check and both listings share one directory reader.
 */
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <system_error>

namespace testing_support {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + ".XXXXXX";
  // mkdtemp replaces the six X characters in place, so the real path is known only after the call.
  if (mkdtemp(name.data()) == nullptr)
    ADD_FAILURE() << "cannot make a scratch folder " << name << ": " << std::strerror(errno);
  path_ = name;
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  // The overload with an error code does not throw on a failed removal; an exception leaving a
  // destructor would end the program.
  std::filesystem::remove_all(path_, error);
  if (error)
    ADD_FAILURE() << "cannot remove the scratch folder " << path_ << ": " << error.message();
}

// A missing folder also lists as empty, so its existence is checked first.
bool ScratchFolder::empty() const { return std::filesystem::is_directory(path_) && all_names_in(path_).empty(); }

namespace {

std::vector<std::string> entries(const std::string& folder, bool hidden_too) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && (hidden_too || name[0] != '.'))
        names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

std::vector<std::string> names_in(const std::string& folder) { return entries(folder, false); }
std::vector<std::string> all_names_in(const std::string& folder) { return entries(folder, true); }

} // namespace testing_support
