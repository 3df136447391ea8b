// The files a run is given: FILE and DIR operands and a --files-from list, turned into one
// list of paths in order. A folder stands for the mesh files directly in it (those with an
// extension assimp reads, in either case, whose names do not start with a dot), in name
// order; its other entries are counted, not listed. Paths are never opened here beyond
// listing folders, so a missing or unreadable file is reported when it is read, like any
// other.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace ovra_view {

struct FileList {
  std::vector<std::string> paths;
  // A folder that cannot be listed: its path and why, reported as a file that cannot be read.
  struct Unlisted {
    std::string path;
    std::string reason;
  };
  std::vector<Unlisted> unlisted;
  std::size_t ignored = 0; // entries of the folders that are not mesh files
  std::size_t folders = 0; // folders listed
  std::string error;       // the list file cannot be read: "LIST: REASON"; nothing else is listed
};

// Whether the name ends in an extension assimp reads (".ply", ".STL", ".mesh.xml").
bool is_mesh_file_name(const std::string& name);

// The paths of `operands` in order, a folder's mesh files in its place, then those of the
// list file `files_from` (one a line; empty lines skipped; "-" reads `standard_input`), whose
// folders are opened the same way.
FileList list_files(const std::vector<std::string>& operands, const std::string& files_from,
                    std::istream& standard_input);

} // namespace ovra_view
