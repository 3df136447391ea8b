// A program with a window, started as a child process and driven as a person drives it: real
// X input from xdotool, screenshots through the X server, the window manager's close request.
#pragma once

#include "canvas_test.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class WindowedProgram {
public:
  // Starts `program` with the arguments, behind `launcher` (a command such as valgrind with its
  // options) if given, in `working_directory` if given. Its output streams go to files.
  WindowedProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& launcher = {}, const std::string& working_directory = "",
                  int width = 640, int height = 480);
  ~WindowedProgram();
  WindowedProgram(const WindowedProgram&) = delete;
  WindowedProgram& operator=(const WindowedProgram&) = delete;

  // Waits up to a minute for the window and its first non-black picture; then keys go to the
  // window under the pointer.
  bool wait_for_first_picture();

  std::string window() const { return std::to_string(window_); }
  unsigned long window_id() const { return window_; }
  const Image& picture() const { return picture_; }

  // Sends real input, then waits until the picture has changed and settled. Fails the test
  // (and returns the unchanged picture) when it does not change within 20 seconds.
  const Image& act(const std::vector<std::string>& xdotool_arguments);
  // Sends real input that need not change the picture, then waits until the program has
  // written `text` on its standard output after the input (up to 20 seconds); false when it
  // never does.
  bool act_until_output(const std::vector<std::string>& xdotool_arguments, const std::string& text);

  // Sends the close request and waits up to `seconds` for the process to end.
  bool close_and_wait(double seconds);
  // Waits up to `seconds` for the process to end by itself.
  bool wait_for_exit(double seconds);
  int exit_status() const { return exit_status_; }
  pid_t pid() const { return pid_; }
  std::string err() const;
  std::string out() const;

  // Saves the last picture under test-frames/.
  void save(const std::string& name) const;

private:
  Image stable_picture();

  ScratchFolder scratch_{"ovra-program"}; // its output streams
  std::string dir_ = scratch_.path();
  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_status_ = -1;
  int width_;
  int height_;
  unsigned long window_ = 0;
  Image picture_;
};

std::string read_text_file(const std::string& path);

} // namespace testing_support
