// Files the viewer writes (pictures, traces) appear whole or not at all. A file is written
// unnamed in its destination's folder and given its name only once it is complete, so that a
// run ended at any moment, even by SIGKILL, leaves nothing behind; where the folder's file
// system has no unnamed files, it is written under a hidden temporary name, removed on every
// failure. A symbolic link is written through, as cp and a shell's redirection do: its target
// is replaced. A target that is not a regular file (a device, a FIFO) is written straight into.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace ovra_view {

class OutputFile {
public:
  OutputFile() = default;
  ~OutputFile(); // a file never put in place is dropped
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Starts the file that is to replace `path`. Returns why it cannot be written, or nothing.
  std::string open(const std::string& path);
  // Where to write, between open and put_in_place; null when open failed.
  FILE* stream() const { return file_; }
  // Flushes the file to the disk and gives it its name, replacing any file there. Returns why
  // not (the file is then dropped), or nothing.
  std::string put_in_place();
  // The same, under the first name `name_of(1)`, `name_of(2)`, ... that no file has yet, never
  // replacing one; sets `placed` to it.
  std::string put_in_place_numbered(const std::function<std::string(unsigned)>& name_of, std::string& placed);
  // Drops the file: nothing of it is left.
  void discard();

  // For a file written in one process and named in another: flushes it and hands it over, as
  // `unnamed`. The receiver names it with put_in_place(unnamed, path), or drops it with
  // discard(unnamed). Returns why it cannot be handed over (the file is then dropped).
  struct Unnamed {
    int fd = -1;           // the unnamed file, or -1
    std::string temporary; // else its hidden name, where the file system has no unnamed files
  };
  std::string hand_over(Unnamed& unnamed);
  static std::string put_in_place(Unnamed& unnamed, const std::string& path);
  static void discard(Unnamed& unnamed);

private:
  std::string flush_and_close();

  FILE* file_ = nullptr;
  std::string target_;    // where the file goes, links followed
  std::string temporary_; // its hidden name meanwhile; empty for an unnamed file or a direct write
  bool direct_ = false;   // written straight into a target that is not a regular file
};

// Why a file cannot be written at `path` (its folder missing or not writable, a folder in its
// place), found before any work is done for it; empty when it can.
std::string cannot_write(const std::string& path);

} // namespace ovra_view
