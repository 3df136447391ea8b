// The viewer on a desktop: the thumbnailer entry, which renders a square picture that the mesh
// fills, and the desktop entry, whose command line opens the window with no terminal and whose
// messages then also come as a desktop notification.
#include "canvas_test.h"
#include "headless_viewer.h"
#include "mesh_files.h"
#include "sphere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// ==== ovra-view run as a program, with no display ====

namespace headless {

using namespace testing_support;

namespace {

std::map<std::string, std::string> thumbnailer_entry(const std::string& path) {
  std::ifstream file(path);
  std::map<std::string, std::string> keys;
  bool in_group = false;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] == '[')
      in_group = line == "[Thumbnailer Entry]";
    else if (in_group && line.find('=') != std::string::npos)
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  return keys;
}

// The Exec line split into words and its field codes filled in, as a file manager does.
std::vector<std::string> thumbnailer_command(const std::string& exec, const std::string& input,
                                             const std::string& output, int size) {
  std::vector<std::string> words;
  std::istringstream split(exec);
  for (std::string word; split >> word;) {
    std::string filled;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%' || i + 1 == word.size()) {
        filled += word[i];
        continue;
      }
      const char code = word[++i];
      filled += code == 'i' ? input : code == 'o' ? output : code == 's' ? std::to_string(size) : std::string(1, code);
    }
    words.push_back(filled);
  }
  return words;
}

// The colour type of a PNG's header: 2 for RGB, 6 for RGBA.
int png_colour_type(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char header[26] = {};
  file.read(header, sizeof header);
  return file ? header[25] : -1;
}

TEST(Thumbnailer, TheEntryRendersASquareThatTheMeshFillsAndNothingForAFileThatFails) {
  const std::map<std::string, std::string> entry = thumbnailer_entry(OVRA_THUMBNAILER);
  ASSERT_EQ(entry.count("Exec"), 1u) << "no Exec key in the [Thumbnailer Entry] group of " << OVRA_THUMBNAILER;
  EXPECT_EQ(entry.at("TryExec"), "ovra-view");
  for (const char* type :
       {"model/stl", "model/obj", "model/x-ply", "model/x-off", "model/3mf", "model/gltf-binary", "model/gltf+json"})
    EXPECT_NE((";" + entry.at("MimeType")).find(std::string(";") + type + ";"), std::string::npos) << type;
  Scratch scratch;
  const std::string bin = std::filesystem::path(OVRA_VIEWER_PATH).parent_path();
  for (const auto& [file, size] : std::vector<std::pair<std::string, int>>{
           {models + "PLY/Wuson.ply", 256}, {models + "STL/Spider_binary.stl", 128}, {data + "pyramid.obj", 100}}) {
    const std::string png = scratch / ("thumbnail-" + std::to_string(size) + ".png");
    std::vector<std::string> command = {"env", "-u", "DISPLAY", "PATH=" + bin + ":/usr/bin:/bin"};
    const std::vector<std::string> exec = thumbnailer_command(entry.at("Exec"), file, png, size);
    command.insert(command.end(), exec.begin(), exec.end());
    const ProcessResult r = run_process(command);
    ASSERT_EQ(r.exit_status, 0) << file << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(png_colour_type(png), 6) << "RGBA: no background around the mesh";
    const std::string alpha = decoded_png(png, true);
    ASSERT_EQ(alpha.size(), static_cast<std::size_t>(size) * size) << file << ": a square of the size asked for";
    Image::Box box{size, size, -1, -1};
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        if (alpha[static_cast<std::size_t>(y) * size + static_cast<std::size_t>(x)] != 0)
          box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    ASSERT_FALSE(box.empty()) << file;
    std::printf("%s at %d px: the mesh spans %d x %d px\n", file.c_str(), size, box.width(), box.height());
    EXPECT_GE(std::max(box.width(), box.height()), size * 93 / 100) << file << ": fills the square";
    EXPECT_TRUE(box.x0 > 0 && box.y0 > 0 && box.x1 < size - 1 && box.y1 < size - 1) << file << ": cut at an edge";
  }
  const std::string failed = scratch / "failed.png";
  std::ofstream(scratch / "broken.ply") << ""; // refused at once: the file is empty
  std::vector<std::string> command = {"env", "-u", "DISPLAY", "PATH=" + bin + ":/usr/bin:/bin"};
  const std::vector<std::string> exec = thumbnailer_command(entry.at("Exec"), scratch / "broken.ply", failed, 128);
  command.insert(command.end(), exec.begin(), exec.end());
  const ProcessResult r = run_process(command);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(failed)) << "no picture for a file that cannot be read";
}

// ---- Opened from a file manager --------------------------------------------------------------

// The [Desktop Entry] group of a desktop entry file, key by key.
std::map<std::string, std::string> desktop_entry(const std::string& path) {
  std::ifstream file(path);
  std::map<std::string, std::string> keys;
  bool in_group = false;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] == '[')
      in_group = line == "[Desktop Entry]";
    else if (in_group && line.find('=') != std::string::npos)
      keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  return keys;
}

// The Exec line's words with %F or %f filled in, as a file manager fills them.
std::vector<std::string> desktop_command(const std::string& exec, const std::vector<std::string>& files) {
  std::vector<std::string> words;
  std::istringstream split(exec);
  for (std::string word; split >> word;) {
    if (word == "%F" || word == "%f")
      words.insert(words.end(), files.begin(), word == "%F" ? files.end() : files.begin() + 1);
    else
      words.push_back(word);
  }
  return words;
}

// A program started as a file manager starts one: in a session of its own with no controlling
// terminal, its standard input /dev/null, its output and error streams files (or the error
// stream a pseudo-terminal), and the environment given changed.
class Launched {
public:
  Launched(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set,
           const std::vector<std::string>& unset, bool error_on_terminal = false) {
    int terminal = -1;
    if (error_on_terminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(master_);
      unlockpt(master_);
    }
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int in = open("/dev/null", O_RDONLY);
      const int out = open((dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = error_on_terminal ? (terminal = open(ptsname(master_), O_RDWR | O_NOCTTY))
                                        : open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      for (const auto& [name, value] : set)
        setenv(name.c_str(), value.c_str(), 1);
      for (const std::string& name : unset)
        unsetenv(name.c_str());
      exec_or_exit(argv);
    }
  }
  ~Launched() {
    if (pid_ > 0 && status_ == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
      close(master_);
  }
  // The exit status once the program has ended, within `seconds`; -1 for a signal, -2 if it
  // is still running.
  int wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int status = 0; status_ == -2;) {
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else if (std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      else
        break;
    }
    return status_;
  }
  std::string err() const {
    std::ifstream in(dir_ + "/err");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // What the program wrote on the pseudo-terminal (its error stream), once it has ended.
  std::string terminal_text() const {
    std::string text;
    char buffer[4096];
    fcntl(master_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

private:
  ScratchFolder scratch_{"ovra-launched"};
  const std::string dir_ = scratch_.path();
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -2;
};

const std::string viewer_folder = std::filesystem::path(OVRA_VIEWER_PATH).parent_path();

TEST(DesktopEntry, ValidatesAndNamesTheThumbnailersTypesForTheViewerWithNoTerminal) {
  const ProcessResult r = run_process({"desktop-file-validate", OVRA_DESKTOP_ENTRY});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "") << "desktop-file-validate has no complaint, not even a hint";
  const std::map<std::string, std::string> entry = desktop_entry(OVRA_DESKTOP_ENTRY);
  EXPECT_EQ(entry.at("Type"), "Application");
  EXPECT_EQ(entry.at("Terminal"), "false");
  EXPECT_EQ(entry.at("TryExec"), "ovra-view");
  EXPECT_EQ(entry.at("MimeType"), thumbnailer_entry(OVRA_THUMBNAILER).at("MimeType"))
      << "opens what the thumbnailer draws";
  EXPECT_NE(entry.at("Exec").find("%F"), std::string::npos) << "takes every file selected";
}

// Started from a file manager on a file, with no terminal anywhere: the window opens and
// shows the mesh, and closes with status 0 on the close request.
TEST(DesktopEntry, ItsExecLineOpensTheWindowWithNoTerminal) {
  const std::vector<std::string> command =
      desktop_command(desktop_entry(OVRA_DESKTOP_ENTRY).at("Exec"), {models + "PLY/Wuson.ply"});
  Launched viewer(command, {{"PATH", viewer_folder + ":/usr/bin:/bin"}}, {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"});
  unsigned long window = 0;
  Image picture;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (picture.count_not_black() == 0 && viewer.wait(0) == -2 && std::chrono::steady_clock::now() < deadline) {
    const std::vector<unsigned long> windows = visible_top_level_windows(640, 480);
    if (windows.size() == 1) {
      window = windows[0];
      picture = grab_window(window);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(picture.count_not_black(), 1000) << "no window with the mesh: " << viewer.err();
  EXPECT_NE(window_name(window).find("Wuson.ply"), std::string::npos) << window_name(window);
  send_close_request(window);
  EXPECT_EQ(viewer.wait(30), 0) << viewer.err();
}

// Started so, what the viewer has to say goes to a desktop notification too, since nobody reads
// its error stream; a notify-send of our own on PATH records what it was given. It is not
// notified with a terminal to read the line on, without a desktop session, nor from a run that
// shows no window (the thumbnailer's); and a missing notify-send changes nothing.
TEST(DesktopEntry, WithNoTerminalMessagesAlsoComeAsADesktopNotification) {
  Scratch scratch;
  const std::string unreadable = scratch / "a&b<c>.wrl"; // taken for a Blender file, and refused
  std::filesystem::copy_file(models + "WRL/Wuson.wrl", unreadable);
  const std::string line = unreadable + ": not a BLEND file it can read (BLEND: BLENDER magic bytes are missing, "
                                        "couldn't find GZIP header either)";
  const std::string body = scratch.path() + "/a&amp;b&lt;c&gt;.wrl" + line.substr(unreadable.size());
  ASSERT_EQ(mkdir((scratch / "bin").c_str(), 0755), 0);
  const std::string record = scratch / "notified";
  std::ofstream(scratch / "bin/notify-send")
      << "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done >>'" << record << "'\n";
  ASSERT_EQ(chmod((scratch / "bin/notify-send").c_str(), 0755), 0);
  const std::string with_notify = scratch / "bin" + ":" + viewer_folder + ":/usr/bin:/bin";
  const std::string without_notify = viewer_folder + ":/usr/bin:/bin";
  const std::string exec = desktop_entry(OVRA_DESKTOP_ENTRY).at("Exec");
  struct Launch {
    std::string what;
    std::vector<std::string> command;
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    bool error_on_terminal;
    bool notified;
  };
  const std::map<std::string, std::string> session = {{"PATH", with_notify},
                                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  const std::vector<Launch> table = {
      {"from a file manager", desktop_command(exec, {unreadable}), session, {}, false, true},
      {"on a terminal", desktop_command(exec, {unreadable}), session, {}, true, false},
      {"without a session bus",
       desktop_command(exec, {unreadable}),
       {{"PATH", with_notify}},
       {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"},
       false,
       false},
      {"without notify-send",
       desktop_command(exec, {unreadable}),
       {{"PATH", without_notify}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
       {},
       false,
       false},
      {"to a picture", {"ovra-view", "--output=" + scratch / "out.png", unreadable}, session, {}, false, false},
  };
  for (const Launch& row : table) {
    std::remove(record.c_str());
    Launched viewer(row.command, row.set, row.unset, row.error_on_terminal);
    EXPECT_EQ(viewer.wait(60), 2) << row.what;
    std::string said = row.error_on_terminal ? viewer.terminal_text() : viewer.err();
    // A read slow enough for it (the sanitizers', a loaded machine's) shows its progress bar on
    // the terminal first, erased before the line.
    if (const std::size_t line_start = said.rfind("\rovra-view: ");
        row.error_on_terminal && line_start != std::string::npos)
      said.erase(0, line_start + 1);
    EXPECT_EQ(said, "ovra-view: " + line + (row.error_on_terminal ? "\r\n" : "\n")) << row.what;
    std::string notified;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(row.notified ? 20 : 1);
    while (notified.find(body) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      notified = first_bytes(record, 1 << 16);
    }
    if (row.notified)
      EXPECT_EQ(notified, "--app-name=ovra-view\n--icon=dialog-error\n--\novra-view\n" + body + "\n") << row.what;
    else
      EXPECT_EQ(notified, "") << row.what;
  }
}

} // namespace
} // namespace headless
