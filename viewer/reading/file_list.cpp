/*
 * Expands operands, and then the lines of an optional list, into one flat list of paths in the
 * order given. A folder contributes its mesh files, sorted and without descending into subfolders;
 * any other path is taken as it stands. A folder that cannot be opened is noted and the rest goes
 * on, whereas a list that cannot be read empties the result and leaves only the error.
 */
#include "reading/file_list.h"

#include <assimp/Importer.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace ovra_view {

namespace {

// Changes only ASCII letters, whatever the locale, so the bytes of a UTF-8 name pass through
// unaltered.
std::string lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// assimp's own list, "*.3ds;*.obj;...", as ".3ds", ".obj", ...
std::vector<std::string> mesh_extensions() {
  std::string list;
  Assimp::Importer().GetExtensionList(list);
  std::vector<std::string> extensions;
  // In "*.3ds;*.obj" the first pattern ends at 5 and the next starts at 6; the last has no
  // semicolon, so it ends at the list's size and the loop stops.
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find(';', start);
    end = end == std::string::npos ? list.size() : end;
    std::string pattern = list.substr(start, end - start);
    if (pattern.rfind("*", 0) == 0)
      pattern.erase(0, 1);
    if (!pattern.empty())
      extensions.push_back(lower(pattern));
    start = end + 1;
  }
  return extensions;
}

// stat follows links, so a link to a folder counts as one.
bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Regular files (or links to them) directly in `folder`, by name in byte order.
void add_folder(const std::string& folder, FileList& list) {
  // An empty name fails here, which is why folder.back() below has a character to look at.
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) {
    list.unlisted.push_back({folder, std::strerror(errno)});
    return;
  }
  ++list.folders;
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    // Hidden files are no one's models: editors' backups, and the "._NAME" companions that
    // macOS leaves beside every file it copies to a shared drive.
    if (name[0] == '.') {
      ++list.ignored;
      continue;
    }
    struct stat st {};
    const bool regular = stat((prefix + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && is_mesh_file_name(name))
      names.push_back(name);
    else
      ++list.ignored;
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    list.paths.push_back(prefix + name);
}

// Neither existence nor extension is checked for a path that is not a folder.
void add_operand(const std::string& path, FileList& list) {
  if (is_folder(path))
    add_folder(path, list);
  else
    list.paths.push_back(path);
}

} // namespace

// assimp is asked once, on the first call. A name must be longer than the extension: "a.OBJ"
// matches, ".obj" alone does not.
bool is_mesh_file_name(const std::string& name) {
  static const std::vector<std::string> extensions = mesh_extensions();
  const std::string lowered = lower(name);
  for (const std::string& extension : extensions)
    if (lowered.size() > extension.size() &&
        lowered.compare(lowered.size() - extension.size(), extension.size(), extension) == 0)
      return true;
  return false;
}

FileList list_files(const std::vector<std::string>& operands, const std::string& files_from,
                    std::istream& standard_input) {
  FileList list;
  for (const std::string& operand : operands)
    add_operand(operand, list);
  if (files_from.empty())
    return list;
  std::ifstream file;
  if (files_from != "-") {
    if (is_folder(files_from)) {
      list = FileList{};
      list.error = files_from + ": " + std::strerror(EISDIR);
      return list;
    }
    file.open(files_from);
    if (!file) {
      list = FileList{};
      list.error = files_from + ": " + std::strerror(errno);
      return list;
    }
  }
  std::istream& lines = files_from == "-" ? standard_input : file;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') // a list written on Windows
      line.pop_back();
    if (!line.empty())
      add_operand(line, list);
  }
  // Reaching the end sets eof and fail but not bad, so this singles out a real read error.
  if (lines.bad()) {
    list = FileList{};
    list.error = files_from + ": cannot be read";
  }
  return list;
}

} // namespace ovra_view
