/*
 * Runs a program as a child process and works its window through X. The constructor forks, and the
 * wait for the first picture then finds the window id that input, screenshots and the close
 * request rely on, so it has to succeed first. The waits poll against deadlines on a steady clock.
 * Output goes to files that are read afresh at each request.
 */
#include "windowed_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {
using Clock = std::chrono::steady_clock;
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

WindowedProgram::WindowedProgram(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& launcher, const std::string& working_directory,
                                 int width, int height)
    : width_(width), height_(height) {
  park_pointer();
  pid_ = fork();
  if (pid_ == 0) {
    const int out = ::open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    // _exit skips the exit handlers and stdio buffers copied from the test process. Status 126
    // means the folder could not be entered, 127 below that the program could not be started.
    if (!working_directory.empty() && chdir(working_directory.c_str()) != 0)
      _exit(126);
    std::vector<std::string> argv = launcher;
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of argv, which must stay unchanged until execvp.
    std::vector<char*> args;
    for (std::string& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    // Returns only on failure. With a launcher, args[0] is the launcher's command and the program
    // is one of its arguments.
    execvp(args[0], args.data());
    _exit(127);
  }
}

WindowedProgram::~WindowedProgram() {
  // A child already reaped is left alone, since its process id may have been given to another
  // process. waitpid after the kill keeps a zombie from staying behind.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool WindowedProgram::wait_for_first_picture() {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const std::vector<unsigned long> windows = visible_top_level_windows(width_, height_);
    // With no window yet, or with several of this size, it cannot tell which is meant and keeps
    // polling.
    if (windows.size() == 1) {
      window_ = windows[0];
      const Image image = grab_window(window_);
      if (image.count_not_black() > 0) {
        give_keyboard_to_pointer_window(); // an SDL2 window that went before may hold it
        picture_ = stable_picture();
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

const Image& WindowedProgram::act(const std::vector<std::string>& xdotool_arguments) {
  // Grabbed before the input is sent, so that a quick change is not missed.
  const Image before = grab_window(window_);
  EXPECT_EQ(xdotool(xdotool_arguments), 0);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  bool changed = false;
  while (!changed && Clock::now() < deadline) {
    changed = grab_window(window_).rgb != before.rgb;
    if (!changed)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(changed) << "the picture did not change within 20 s of the input";
  // The first change may be one of several frames, so the picture kept is the settled one.
  picture_ = stable_picture();
  return picture_;
}

bool WindowedProgram::act_until_output(const std::vector<std::string>& xdotool_arguments, const std::string& text) {
  // Only what comes after the input counts: text printed before it would answer at once.
  const std::size_t printed_before = out().size();
  EXPECT_EQ(xdotool(xdotool_arguments), 0);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    // With 100 bytes printed earlier, a match has to begin at offset 100 or later.
    if (out().find(text, printed_before) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool WindowedProgram::wait_for_exit(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (Clock::now() < deadline) {
    // WNOHANG returns at once while the child still runs. This call also reaps the child, so an
    // exit can be collected only once.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // A child ended by a signal has no exit code and is reported as -1.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool WindowedProgram::close_and_wait(double seconds) {
  send_close_request(window_);
  return wait_for_exit(seconds);
}

std::string WindowedProgram::err() const { return read_text_file(dir_ + "/err"); }
std::string WindowedProgram::out() const { return read_text_file(dir_ + "/out"); }

void WindowedProgram::save(const std::string& name) const {
  // The folder is relative to the test's own working directory, which the child's chdir does not
  // change. An existing folder is fine, so the result is not looked at.
  mkdir("test-frames", 0755);
  save_png(picture_, "test-frames/" + name + ".png");
}

Image WindowedProgram::stable_picture() {
  Image last = grab_window(window_);
  // Two equal grabs 30 ms apart count as settled. A picture that keeps changing is given up after
  // 100 rounds, at least 3 s, and its latest grab is returned.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Image now = grab_window(window_);
    if (now.rgb == last.rgb)
      return now;
    last = std::move(now);
  }
  return last;
}

} // namespace testing_support
